// extend_services.cpp: the one place of the extender subsystem where what
// is not built yet ends with 3046.
#include "extend/extender_internal.h"
#include "engine/errors.h"

// ---- Not built yet: DLLServices service 16 (a document run through its
// ---- association) ends here with 3046 until program launching is built.
int DllServiceNotBuilt(ScriptContext* ctx) {
    SetError(ctx, MSG_FUNCTION_NOT_DEFINED);
    return 0;
}
