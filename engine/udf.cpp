// udf.cpp: calling user-defined functions. Until the function machinery is
// built, every call ends here in error 3046.
#include "engine/udf.h"
#include "engine/errors.h"

int CallUserFunction(ScriptContext* ctx, int, resultants*, ArgumentPack*, UdfHandler*, int) {
    SetError(ctx, 3046);
    return 0;
}
