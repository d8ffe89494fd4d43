// waits.cpp: waitable-timer waits that keep the message pump alive.
#include "engine/waits.h"
#include "engine/errors.h"
#include "engine/pump.h"

namespace {
typedef HANDLE(WINAPI* CreateTimerFn)(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR);
typedef BOOL(WINAPI* SetTimerFn)(HANDLE, const LARGE_INTEGER*, LONG, PTIMERAPCROUTINE, LPVOID, BOOL);
typedef BOOL(WINAPI* CancelTimerFn)(HANDLE);

// The last error is read first, before another call can change it, and recorded only when it is
// not zero. The script error is set in either case.
void Failed(ScriptContext* ctx, const char* api) {
    DWORD code = GetLastError();
    if (code) RecordApiError(ctx, code, api, 1);
    SetError(ctx, MSG_FUNCTION_FAILED);
}
}  // namespace

int WaitableTimersAvailable(ScriptContext* ctx) {
    return ctx->entry.createWaitableTimerW && ctx->entry.setWaitableTimer && ctx->entry.cancelWaitableTimer;
}

int WaitableTimerWait(ScriptContext* ctx, int64_t units) {
    if (!WaitableTimersAvailable(ctx)) return 0;
    auto create = reinterpret_cast<CreateTimerFn>(ctx->entry.createWaitableTimerW);
    auto set = reinterpret_cast<SetTimerFn>(ctx->entry.setWaitableTimer);
    auto cancel = reinterpret_cast<CancelTimerFn>(ctx->entry.cancelWaitableTimer);
    // A manual-reset timer without a name: once due, it stays signalled until it is set again or
    // cancelled.
    HANDLE timer = create(nullptr, TRUE, nullptr);
    if (!timer) {
        Failed(ctx, "CreateWaitableTimerW");
        return 0;
    }
    // For units of 10,000,000 the due time becomes -10,000,000, one second from now. Zero or
    // negative units become -1, so the timer fires almost at once.
    LARGE_INTEGER due;
    // A relative due time is negative; zero would be an absolute time long past.
    due.QuadPart = units > 0 ? -units : -1;
    if (!set(timer, &due, 0, nullptr, nullptr, FALSE)) {
        Failed(ctx, "SetWaitableTimer");
        CloseHandle(timer);
        return 0;
    }
    int fired = 0;
    while (!ctx->run.cancelRequest) {
        // New input ends the wait as well, with WAIT_OBJECT_0 + 1, and falls through to the
        // pumping below. A cancel request is noticed only after such a wake-up, because the wait
        // itself has no timeout.
        DWORD r = MsgWaitForMultipleObjects(1, &timer, FALSE, INFINITE, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0) {
            fired = 1;
            break;
        }
        if (r == WAIT_ABANDONED_0) break;
        if (r == WAIT_FAILED) {
            Failed(ctx, "MsgWaitForMultipleObjects");
            break;
        }
        if (ctx->dialogs.pumpOptions & 2) {
            // Pumping is off: drop the input state only, and let others run.
            GetQueueStatus(QS_ALLINPUT);
            CheckUserBreak(ctx);
            Sleep(0);
        } else {
            PumpMessagesQuick(ctx);
        }
    }
    cancel(timer);
    CloseHandle(timer);
    return fired;
}
