// system_services.cpp: the engine-facing services of the system subsystem.
#include "system/system_services.h"
#include "engine/errors.h"
#include "engine/guard.h"
#include "engine/process_state.h"

#include <string.h>

namespace {

// ---- Not built yet: every entry below that needs the rest of the system
// ---- subsystem ends here with 3046 until that subsystem is built.
int SystemNotBuilt(ScriptContext* ctx) {
    if (ctx) SetError(ctx, MSG_FUNCTION_NOT_DEFINED);
    return 0;
}

struct ProbeArgs {
    volatile uint8_t* p;
    uint32_t n;
};

void ProbeReadAll(void* a) {
    auto* pa = static_cast<ProbeArgs*>(a);
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < pa->n; ++i) sink ^= pa->p[i];
    (void)sink;
}

void ProbeWriteAll(void* a) {
    auto* pa = static_cast<ProbeArgs*>(a);
    for (uint32_t i = 0; i < pa->n; ++i) pa->p[i] = pa->p[i];
}

}  // namespace

void WinToForeground(ScriptContext* ctx, HWND window, int) {
    // Plain activation; the configured foreground methods come with the
    // window subsystem.
    if (ctx && ctx->settings.foregroundMethodDialog < 0) return;
    if (window && IsWindow(window)) SetForegroundWindow(window);
}

int UserInputAllow(ScriptContext* ctx, int allow) {
    typedef BOOL(WINAPI * BlockInputFn)(BOOL);
    auto block = reinterpret_cast<BlockInputFn>(ctx->entry.blockInput);
    if (!block) return -1;
    block(allow ? FALSE : TRUE);
    return ctx->system.inputBlocked ? 0 : 1;
}

int PointerProbeRead(const void* address, uint32_t bytes) {
    if (!address) return 1;
    ProbeArgs a{static_cast<volatile uint8_t*>(const_cast<void*>(address)), bytes};
    return GuardedCall(ProbeReadAll, &a) ? 1 : 0;
}

int PointerProbeWrite(void* address, uint32_t bytes) {
    if (!address) return 1;
    ProbeArgs a{static_cast<volatile uint8_t*>(address), bytes};
    return GuardedCall(ProbeWriteAll, &a) ? 1 : 0;
}

void GetMyCounterIndex(const char*, char* out, int size) {
    // Performance-counter names are looked up with the process built-ins.
    if (size > 0) out[0] = 0;
}

int FileTrustVerify(ScriptContext* ctx, const char*) { return SystemNotBuilt(ctx); }
int ManifestResourceRead(ScriptContext* ctx, const char*, char* out, int size) {
    if (size > 0) out[0] = 0;
    return SystemNotBuilt(ctx);
}
int UACElevationLevel() { return 0; }

int WinPlatformCode() {
    if (g_win.isWindows9x) return 5;
    if (g_win.isWindowsNt) return 4;
    return 0;
}

void RegKeyTableFree(ScriptContext* ctx) {
    if (ctx->system.regKeys) {
        GlobalFree(ctx->system.regKeys);
        ctx->system.regKeys = nullptr;
    }
}

void DDEShutdown(ScriptContext* ctx) { ctx->system.ddeInUse = 0; }
