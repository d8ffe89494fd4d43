// call_stack_stub.cpp: ---- Not built yet: the statistics report and the
// frame lines of the call-stack listing. Until they exist a frame line names
// only its number and kind, and the report ends in error 3046.
#include "engine/call_stack.h"
#include "engine/errors.h"

#include <stdio.h>

void CallStackLine(ScriptContext*, int index, const StructureFrame* frame, char* out, int size, int) {
    if (!out || size <= 0) return;
    snprintf(out, size_t(size), "%3d <frame %ld>", index + 1, frame ? long(frame->kind) : 0L);
}

int StatisticsReport(ScriptContext* ctx, resultants*, int, resultants*, int) {
    SetError(ctx, 3046);
    return 0;
}
