// Unit tests of the message pump and waits: dispatching, pumping switched
// off, cancel requests, WM_QUIT kept for the host, and timed waits.
#include <gtest/gtest.h>

#include "engine/pump.h"
#include "test_context.h"

#include <process.h>

namespace {

// The tests share this counter, so those that check it reset it first.
int g_received = 0;

LRESULT CALLBACK CountingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_USER + 7) {
        ++g_received;
        return 0;
    }
    return DefWindowProcA(h, m, w, l);
}

HWND MakeWindow() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = CountingProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "QelPumpTest";
    // From the second test on, this call fails because the class already exists. The result is
    // ignored, since the window can use the first registration.
    RegisterClassA(&wc);
    return CreateWindowA("QelPumpTest", "pump", 0, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
}

// It lives on the stack of the test, which must wait for the thread before it returns.
struct Poster {
    HWND window;
    ScriptContext* ctx;
    DWORD delay;
};

unsigned __stdcall PostLater(void* p) {
    auto* poster = static_cast<Poster*>(p);
    Sleep(poster->delay);
    // The request is set before the message is posted, so a wait woken by the message already sees
    // it.
    poster->ctx->run.cancelRequest = 1;
    PostMessageA(poster->window, WM_USER + 7, 0, 0);
    return 0;
}

}  // namespace

TEST(Pump, DispatchesAndCanBeSwitchedOff) {
    TestContext ctx;
    HWND w = MakeWindow();
    g_received = 0;
    PostMessageA(w, WM_USER + 7, 0, 0);
    ctx->dialogs.pumpOptions = 2;
    PumpMessages(ctx.get());
    EXPECT_EQ(g_received, 0) << "pumping is off";
    ctx->dialogs.pumpOptions = 0;
    // The message posted above is still queued, so a count of exactly 1 shows that the pump that
    // was off neither dispatched nor removed it.
    PumpMessagesQuick(ctx.get());
    EXPECT_EQ(g_received, 1);
    DestroyWindow(w);
}

TEST(Pump, CancelStopsBeforeRemovingAndQuitIsKept) {
    TestContext ctx;
    HWND w = MakeWindow();
    g_received = 0;
    PostMessageA(w, WM_USER + 7, 0, 0);
    ctx->run.cancelRequest = 1;
    PumpMessages(ctx.get());
    EXPECT_EQ(g_received, 0);
    MSG m;
    // PM_NOREMOVE leaves the message queued for the next pump to count.
    EXPECT_TRUE(PeekMessageA(&m, w, WM_USER + 7, WM_USER + 7, PM_NOREMOVE)) << "no message is lost to a cancel";
    ctx->run.cancelRequest = 0;
    PumpMessages(ctx.get());
    EXPECT_EQ(g_received, 1);

    PostQuitMessage(5);
    PumpMessages(ctx.get());
    // Removing WM_QUIT also keeps it from reaching the tests that follow on this thread.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "WM_QUIT is there for the host";
    EXPECT_EQ(m.wParam, 5u);
    DestroyWindow(w);
}

TEST(Pump, WaitEndsEarlyOnCancel) {
    TestContext ctx;
    HWND w = MakeWindow();
    Poster p{w, ctx.get(), 150};
    HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, PostLater, &p, 0, nullptr));
    DWORD start = GetTickCount();
    WaitWithPump(ctx.get(), 10000);
    DWORD took = GetTickCount() - start;
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    // The cancel comes after about 150 ms; the wide bounds allow for a slow machine and coarse
    // ticks, yet stay far below the full 10000.
    EXPECT_LT(took, 3000u);
    EXPECT_GE(took, 100u);
    DestroyWindow(w);
}

TEST(Pump, TimedWaits) {
    TestContext ctx;
    struct {
        double seconds;
        // A negative time waits for its absolute value: -0.3 has to take at least 250 ms, a little
        // under 300 for the coarse tick count.
        DWORD least, most;
    } cases[] = {{-0.3, 250, 1500}, {0.0, 0, 300}, {0.35, 300, 1500}};
    for (auto& c : cases) {
        DWORD start = GetTickCount();
        EXPECT_EQ(WaitLong(ctx.get(), c.seconds), 1);
        DWORD took = GetTickCount() - start;
        EXPECT_GE(took, c.least) << c.seconds;
        EXPECT_LE(took, c.most) << c.seconds;
    }
}
