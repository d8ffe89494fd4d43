// extend_services.cpp: the one place of the extender subsystem where what
// is not built yet ends with 3046, and the clean-up entries of shut-down
// that are still kept here.
#include "extend/extender_internal.h"
#include "engine/array_store.h"
#include "engine/errors.h"
#include "engine/numtext.h"
#include "engine/variables.h"

#include <string.h>

// ---- Not built yet: extender arguments and answers that carry COM object
// ---- handles or need COM conversions end here with 3046 until the COM
// ---- subsystem is built.
int ExtendNotBuilt(ScriptContext* ctx) {
    SetError(ctx, MSG_FUNCTION_NOT_DEFINED);
    return 0;
}

// ---- Not built yet: DLLServices services that need the window placement
// ---- and activation, other programs' menus, program launching (15 to 19)
// ---- and COM values (50) end here with 3046 until those are built.
int DllServiceNotBuilt(ScriptContext* ctx) {
    SetError(ctx, MSG_FUNCTION_NOT_DEFINED);
    return 0;
}
