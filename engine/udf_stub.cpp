// udf_stub.cpp: ---- Not built yet: the descriptor slots and the header
// parser of user-defined functions. Until they exist a #DefineFunction or
// #DefineSubroutine line ends the run with error 3046.
#include "engine/errors.h"
#include "engine/udf.h"

int UdfSlotAlloc(ScriptContext* ctx, int) {
    SetError(ctx, 3046);
    return 0;
}

int ParseUdfHeader(ScriptContext* ctx, const char*, UdfDescriptor*) {
    SetError(ctx, 3046);
    return 0;
}
