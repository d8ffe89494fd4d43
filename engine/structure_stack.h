// structure_stack.h: the stack of open structures (If, While, For, ForEach,
// Switch, Gosub, user-defined function calls and Calls) that the statement
// executor keeps in the context, with its frame kinds and skipping states.
//
// Fields of a frame by kind (see StructureFrame in qel_types.h):
//   If, Else        resume = linePos
//   While, ForEach  resume = linePos (the opening line, run again each round)
//   For             resume = position of the character just before To
//   Switch          resume = high 16 bits, loopVariable = low 16 bits of the value
//   Gosub           resume = position of the line after the Gosub
//   function        resume = call type, loopVariable = returned flag
//   Call            resume = 0, loopVariable = returned flag
// For and ForEach keep the loop variable's index in loopVariable; ForEach
// keeps its temporary collection variable in collectionVariable.
#pragma once
#include "engine/context.h"

enum : int32_t {
    FRAME_FOR         = 490,
    FRAME_FOREACH     = 491,
    FRAME_SWITCH      = 684,
    FRAME_WHILE       = 716,
    FRAME_CALL        = 338,
    FRAME_IF          = 10001,
    FRAME_ELSE        = 10002,   // the same If frame after its Else
    FRAME_GOSUB_FALSE = 29000,   // Gosub kinds keep the single-line-if state at the call
    FRAME_GOSUB_TRUE  = 29001,
    FRAME_GOSUB_NONE  = 29003,
    FRAME_FUNCTION    = 29500,
};

// Skipping states; every state other than SKIP_NONE skips the next lines.
enum : uint8_t {
    SKIP_NONE     = 0,
    SKIP_BRANCH   = 1,   // this branch or round is skipped
    SKIP_ALL      = 2,   // the whole structure is skipped
    SKIP_CONTINUE = 4,
    SKIP_BREAK    = 8,
};

// What a push does with the context's nesting flag (Break and Continue are
// refused while it is 0).
enum FrameNesting { NESTING_KEEP = -1, NESTING_CLEAR = 0, NESTING_SET = 1 };

inline bool IsGosubFrame(int32_t kind) {
    return kind == FRAME_GOSUB_FALSE || kind == FRAME_GOSUB_TRUE || kind == FRAME_GOSUB_NONE;
}
inline bool IsLevelFrame(int32_t kind) { return kind == FRAME_FUNCTION || kind == FRAME_CALL; }

// Whether the level frame at index has had its returned value filled in
// (FrameReturnFilled, inline for the per-line driver).
inline bool ReturnFilledAt(const ScriptContext* ctx, int index) {
    if (index < 0 || index > MAX_FRAMES) return false;
    const StructureFrame& f = ctx->run.stack[index];
    return IsLevelFrame(f.kind) && f.loopVariable == 1;
}

// The innermost frame, or null when the stack is empty.
inline StructureFrame* TopFrame(ScriptContext* ctx) {
    int d = ctx->run.depth;
    if (d <= 0 || d > MAX_FRAMES + 1) return nullptr;
    return &ctx->run.stack[d - 1];
}

// The skipping state of the innermost structure (the state in which the
// next statement runs), 0 when there is none.
inline int32_t EnclosingSkip(ScriptContext* ctx) {
    StructureFrame* f = TopFrame(ctx);
    return f ? f->skip : 0;
}

// A free slot: no kind, no function.
inline void ClearFrameSlot(StructureFrame& f) {
    f.kind = 0;
    f.resume = 0;
    f.linePos = 0;
    f.buffer = nullptr;
    f.function = -1;
    f.bodyFlag = 0;
    f.skip = 0;
    f.flags = 0;
    f.loopVariable = 0;
    f.collectionVariable = 0;
}

// The error of a push past the spare slot (out of line: it is rare).
void FrameOverflow(ScriptContext* ctx);

// Pushes a frame of kind with the given positions and state, noting the
// running function and body flag. nesting: NESTING_KEEP leaves the nesting
// flag alone (If), otherwise it is saved in the frame and set to the value.
// The frame that makes the depth 101 is still written, then error 3353
// "Struct Error: Nesting of structures is too complex" is set; a push beyond
// that writes nothing. Answers the new frame (also the 101st), or null when
// nothing could be written. (Inline: every structure line that opens one.)
inline StructureFrame* PushFrame(ScriptContext* ctx, int32_t kind, int32_t resume, int32_t linePos, HGLOBAL buffer,
                                 uint8_t skip, FrameNesting nesting) {
    int d = ctx->run.depth;
    if (d < 0) d = 0;
    if (d > MAX_FRAMES) {
        // Only reachable when a handler let the run go on after the stack
        // overflowed once: the spare slot is taken already.
        FrameOverflow(ctx);
        return nullptr;
    }
    // Every field is written: the slot is as a cleared one then filled.
    StructureFrame& f = ctx->run.stack[d];
    f.kind = kind;
    f.resume = resume;
    f.linePos = linePos;
    f.buffer = buffer;
    f.function = ctx->udf.runningFunction;
    f.bodyFlag = int16_t(ctx->udf.bodyFlag);
    f.skip = skip;
    f.flags = 0;
    f.loopVariable = 0;
    f.collectionVariable = 0;
    if (nesting != NESTING_KEEP) {
        f.flags = ctx->run.nestingFlag;
        ctx->run.nestingFlag = uint8_t(nesting);
    }
    ctx->run.depth = d + 1;
    if (d + 1 > MAX_FRAMES) FrameOverflow(ctx);
    return &f;
}

// Pops the innermost frame, clearing its slot; restoreNesting puts back the
// nesting flag it saved.
inline void PopFrame(ScriptContext* ctx, bool restoreNesting) {
    int d = ctx->run.depth;
    if (d <= 0) return;
    if (d > MAX_FRAMES + 1) d = MAX_FRAMES + 1;
    StructureFrame& f = ctx->run.stack[d - 1];
    if (restoreNesting) ctx->run.nestingFlag = f.flags;
    ClearFrameSlot(f);
    ctx->run.depth = d - 1;
}

// Pushes the frame of a Gosub (also of the handler gosubs): the kind from the
// single-line-if state, which then becomes -1; resume is the line after the
// Gosub. Answers 1, or 0 with 3353 set when the stack is too deep (the frame
// count then stands above 100).
int PushGosubFrame(ScriptContext* ctx, int32_t resume, int32_t linePos, HGLOBAL script);

// For the user-defined function call and Call: pushes the level frame (kind
// FRAME_FUNCTION or FRAME_CALL, resume = call type or 0, returned flag 0,
// nesting flag saved and cleared). Answers the frame's index, or -1 with
// 3353 set (the depth is then back where it was).
int PushLevelFrame(ScriptContext* ctx, int32_t kind, int32_t resume, int32_t linePos, HGLOBAL script);

// Ends the level whose frame is at index (after its statement loop stopped,
// whether a Return filled it or not): the depth goes back to index, the
// nesting flag saved in the frame comes back and the slot is cleared.
// Answers the frame's returned flag (1 when a Return ended the level).
int LeaveLevelFrame(ScriptContext* ctx, int index);
