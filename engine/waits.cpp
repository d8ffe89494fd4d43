// waits.cpp: waitable-timer waits that keep the message pump alive.
#include "engine/waits.h"
#include "engine/pump.h"

namespace {
typedef HANDLE(WINAPI* CreateTimerFn)(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR);
typedef BOOL(WINAPI* SetTimerFn)(HANDLE, const LARGE_INTEGER*, LONG, PTIMERAPCROUTINE, LPVOID, BOOL);
typedef BOOL(WINAPI* CancelTimerFn)(HANDLE);
}  // namespace

int WaitableTimersAvailable(ScriptContext* ctx) {
    return ctx->entry.createWaitableTimerW && ctx->entry.setWaitableTimer && ctx->entry.cancelWaitableTimer;
}

void WaitableTimerWait(ScriptContext* ctx, int64_t units) {
    auto create = reinterpret_cast<CreateTimerFn>(ctx->entry.createWaitableTimerW);
    auto set = reinterpret_cast<SetTimerFn>(ctx->entry.setWaitableTimer);
    auto cancel = reinterpret_cast<CancelTimerFn>(ctx->entry.cancelWaitableTimer);
    if (units <= 0) return;
    HANDLE timer = create(nullptr, TRUE, nullptr);
    if (!timer) return;
    LARGE_INTEGER due;
    due.QuadPart = -units;
    if (set(timer, &due, 0, nullptr, nullptr, FALSE)) {
        for (;;) {
            DWORD r = MsgWaitForMultipleObjects(1, &timer, FALSE, INFINITE, QS_ALLINPUT);
            if (r != WAIT_OBJECT_0 + 1) break;
            PumpMessages(ctx);
            if (ctx->run.cancelRequest) break;
        }
        cancel(timer);
    }
    CloseHandle(timer);
}
