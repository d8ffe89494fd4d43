// com_services.cpp: the entries of the COM subsystem that are not built
// yet. Each fails cleanly with 3046 here, in one place, until its part is
// built: the event paths of controls hosted in dialogs (they need the
// dialog engine's control host).
#include "com/com_services.h"
#include "engine/errors.h"

namespace {

int ComNotBuilt(ScriptContext* ctx) {
    SetError(ctx, MSG_FUNCTION_NOT_DEFINED);
    return 0;
}

}  // namespace

int ComHostAddEvent(ScriptContext* ctx, HWND, HWND, const ValueCore*, const wchar_t*, const char*, int) {
    return ComNotBuilt(ctx);
}

int ComHostRemoveEvent(ScriptContext* ctx, HWND, const wchar_t*) { return ComNotBuilt(ctx); }
