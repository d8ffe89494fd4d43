// system_services.cpp: the engine-facing services of the system subsystem.
#include "system/system_services.h"
#include "engine/errors.h"
#include "engine/process_state.h"

#include <string.h>

namespace {

// ---- Not built yet: every entry below that needs the rest of the system
// ---- subsystem ends here with 3046 until that subsystem is built.
int SystemNotBuilt(ScriptContext* ctx) {
    if (ctx) SetError(ctx, MSG_FUNCTION_NOT_DEFINED);
    return 0;
}

}  // namespace

