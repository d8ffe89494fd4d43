// pump.cpp: message dispatch, waits and Ctrl+Break.
#include "engine/pump.h"
#include "engine/errors.h"
#include "engine/waits.h"
#include "extend/extend_services.h"

#include "textdata/clock.h"
#include "textdata/datetime.h"

#include <math.h>
#include <stdio.h>

namespace {

// Keeps the thread's windows responsive while a script runs and notices when the user wants to
// stop it. PumpMessages and PumpMessagesQuick go through Pump, which takes messages off the queue,
// hands them to DispatchOne and calls CheckUserBreak. That check may set cancelRequest, which ends
// both the pump loop and WaitWithPump. Between lines, LinePumpDue limits how often this happens,
// while WaitLong uses a waitable timer or a clock wait topped up by WaitWithPump.
bool PumpingOff(ScriptContext* ctx) { return (ctx->dialogs.pumpOptions & 2) != 0; }

void DispatchOne(MSG& msg) {
    HWND w = msg.hwnd;
    // A message for a tab-stop control is offered to its parent, so that IsDialogMessageA can
    // handle Tab and the arrow keys for the dialog as a whole.
    if (w && (GetWindowLongA(w, GWL_STYLE) & WS_TABSTOP)) w = GetParent(w);
    if (w && IsWindow(w) && IsDialogMessageA(w, &msg)) return;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
}

// Dispatches waiting messages. The cancel request is tested before a message
// is removed, so none is lost to it; a WM_QUIT is posted again for the host.
void Pump(ScriptContext* ctx, DWORD pause, bool finalYield) {
    if (PumpingOff(ctx)) return;
    bool any = false;
    MSG msg;
    for (;;) {
        if (ctx->run.cancelRequest) {
            if (!any) CheckUserBreak(ctx);
            break;
        }
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) break;
        any = true;
        if (msg.message == WM_QUIT) {
            PostQuitMessage(int(msg.wParam));
            break;
        }
        DispatchOne(msg);
        CheckUserBreak(ctx);
        Sleep(pause);
    }
    if (!any) CheckUserBreak(ctx);
    if (finalYield && !ctx->run.exclusive) Sleep(0);
}

}  // namespace

void PumpMessages(ScriptContext* ctx) { Pump(ctx, 20, true); }

void PumpMessagesQuick(ScriptContext* ctx) { Pump(ctx, 0, false); }

namespace {

const DWORD kLinePumpInterval = 10;

bool DueAt(const ScriptContext* ctx, DWORD now) {
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFFA to 6 is 12 ms,
    // so a dispatch is due.
    return now - ctx->run.lastLinePump >= kLinePumpInterval || (ctx->host.hostHooks & 1);
}

}  // namespace

bool LinePumpDue(ScriptContext* ctx) {
    DWORD now = GetTickCount();
    if (!DueAt(ctx, now)) return false;
    ctx->run.lastLinePump = now;
    return true;
}

bool LinePumpWouldBeDue(const ScriptContext* ctx) { return DueAt(ctx, GetTickCount()); }

void PumpLineMessages(ScriptContext* ctx) {
    if (ctx->run.exclusive) PumpMessagesQuick(ctx);
    else PumpMessages(ctx);
}

void PumpBetweenLines(ScriptContext* ctx) {
    if (LinePumpDue(ctx)) PumpLineMessages(ctx);
}

void WaitWithPump(ScriptContext* ctx, uint32_t ms) {
    if (ms == 0) {
        Sleep(0);
        return;
    }
    DWORD start = GetTickCount();
    for (;;) {
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= ms) break;
        // Each wake-up shortens the next wait: with 500 ms asked and 120 gone, 380 remain. The
        // test above keeps the subtraction from wrapping below zero.
        DWORD r = MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - elapsed, QS_ALLINPUT);
        if (r == WAIT_TIMEOUT) break;
        PumpMessages(ctx);
        if (ctx->run.cancelRequest) break;
    }
    Sleep(0);
}

void CheckUserBreak(ScriptContext* ctx) {
    bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) || (GetAsyncKeyState(VK_CONTROL) & 0x8000);
    bool brk = (GetKeyState(VK_CANCEL) & 0x8000) || (GetAsyncKeyState(VK_CANCEL) & 0x8000);
    if (ctrl && brk && !(ctx->settings.terminationFlags & 8)) {
        ctx->run.cancelRequest = 1;
        ctx->run.cancelNotice = 1;
    }
    if (ctx->host.hostHooks & 1) {
        char dir[MAX_PATH];
        // Saved so that a directory change made during the hook does not last; a path that does
        // not fit the buffer is not restored.
        DWORD n = GetCurrentDirectoryA(MAX_PATH, dir);
        // The hook may end the run (a host stop); otherwise the error word stays.
        ErrorWordKeeper keep(ctx, ErrorKeep::UnlessStop);
        ExtenderCall(ctx, -1, nullptr, "1", "", "", "", "", nullptr, 0);
        if (n && n < MAX_PATH) SetCurrentDirectoryA(dir);
        keep.Restore();
    }
}

int WaitLong(ScriptContext* ctx, double seconds) {
    if (seconds >= 0 && WaitableTimersAvailable(ctx)) {
        // The timer wait takes units of 100 ns: 1.5 s becomes 15000000.
        WaitableTimerWait(ctx, int64_t(seconds * 10000000.0));
        return 1;
    }
    double w = trunc(seconds);
    double f = trunc((seconds - w) * 1000.0);
    DWORD start = GetTickCount();
    if (seconds < 0) {
        // For -2.5 s, w is -2 and f is -500, so the wait is 2500 ms.
        WaitWithPump(ctx, uint32_t(-(w * 1000.0 + f)));
        return 1;
    }
    // The wake-up moment by the UTC clock, so that a long wait does not drift.
    SYSTEMTIME now;
    GetSystemTime(&now);
    char base[40], duration[40], target[40];
    snprintf(base, sizeof base, "%04d:%02d:%02d:%02d:%02d:%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
             now.wMinute, now.wSecond);
    // Written as a negation so that a NaN is rejected too, before the conversion to long.
    if (!(w <= 2147483647.0)) {
        SetError(ctx, MSG_WAITLONG_COULD_NOT_PROPERLY_COMPUTE_TIME_FOR);
        return 0;
    }
    snprintf(duration, sizeof duration, "00:00:00:00:00:%02ld", long(w));
    if (!YmdHmsAdd(base, duration, target, 1)) {
        SetError(ctx, MSG_WAITLONG_COULD_NOT_PROPERLY_COMPUTE_TIME_FOR);
        return 0;
    }
    WaitUntil(ctx, target, 1);
    if (f >= 100) WaitWithPump(ctx, uint32_t(f));
    DWORD tick = GetTickCount();
    double total = w * 1000.0 + f;
    if (tick >= start && double(tick - start) < total) {
        double rest = total - double(tick - start);
        // The base time drops the milliseconds, so the target can come up to a second early: a 10
        // s wait begun at .900 may reach it after 9.1 s, and the other 900 ms are waited here.
        WaitWithPump(ctx, uint32_t(rest > 1000 ? 1000 : rest));
    }
    return 1;
}
