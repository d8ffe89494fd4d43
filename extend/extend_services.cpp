// extend_services.cpp: the one place of the extender subsystem where what
// is not built yet ends with 3046.
#include "extend/extender_internal.h"
#include "engine/errors.h"

// ---- Not built yet: DLLServices services that need the window placement
// ---- and activation, other programs' menus and program launching (15 to
// ---- 19) end here with 3046 until those are built.
int DllServiceNotBuilt(ScriptContext* ctx) {
    SetError(ctx, MSG_FUNCTION_NOT_DEFINED);
    return 0;
}
