// structure_stack.cpp: pushing and popping frames of the structure stack.
// The stack is a fixed array in the context: no structure allocates memory,
// and a nesting deeper than the array ends in an error, never in an overrun.
#include "engine/structure_stack.h"
#include "engine/errors.h"

#include <string.h>

namespace {

void ClearFrame(StructureFrame& f) { ClearFrameSlot(f); }

}  // namespace

void FrameOverflow(ScriptContext* ctx) { SetError(ctx, MSG_STRUCT_ERROR_NESTING_OF_STRUCTURES_TOO); }

int PushGosubFrame(ScriptContext* ctx, int32_t resume, int32_t linePos, HGLOBAL script) {
    int32_t sli = ctx->run.singleLineIf;
    int32_t kind = sli == 0 ? FRAME_GOSUB_FALSE : sli == 1 ? FRAME_GOSUB_TRUE : FRAME_GOSUB_NONE;
    ctx->run.singleLineIf = -1;
    PushFrame(ctx, kind, resume, linePos, script, SKIP_NONE, NESTING_CLEAR);
    return ctx->run.depth <= MAX_FRAMES ? 1 : 0;
}

int PushLevelFrame(ScriptContext* ctx, int32_t kind, int32_t resume, int32_t linePos, HGLOBAL script) {
    int index = ctx->run.depth < 0 ? 0 : ctx->run.depth;
    StructureFrame* f = PushFrame(ctx, kind, resume, linePos, script, SKIP_NONE, NESTING_CLEAR);
    if (!f) return -1;
    if (ctx->run.depth > MAX_FRAMES) {
        // Too deep: the frame is taken back at once, the error stands.
        ctx->run.depth = index + 1;
        PopFrame(ctx, true);
        return -1;
    }
    return index;
}

int LeaveLevelFrame(ScriptContext* ctx, int index) {
    if (index < 0 || index > MAX_FRAMES) return 0;
    StructureFrame& f = ctx->run.stack[index];
    int returned = IsLevelFrame(f.kind) && f.loopVariable == 1;
    if (IsLevelFrame(f.kind)) ctx->run.nestingFlag = f.flags;
    ClearFrame(f);
    ctx->run.depth = index;
    return returned;
}
