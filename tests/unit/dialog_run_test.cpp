// Tests of running template dialogs in process: the context map stays as
// it was after many dialogs, and a control that cannot be created fails
// the dialog cleanly.
#include "dialogs/dialog_map.h"
#include "dialogs/dlg_run.h"
#include "engine/errors.h"
#include "engine/variables.h"
#include "test_context.h"

#include <gtest/gtest.h>
#include <atomic>

namespace {

// Closes every template dialog of the thread as soon as it shows.
class Closer {
public:
    explicit Closer(DWORD thread) : thread_(thread) { worker_ = CreateThread(nullptr, 0, Main, this, 0, nullptr); }
    ~Closer() {
        stop_ = true;
        WaitForSingleObject(worker_, 5000);
        CloseHandle(worker_);
    }
    int closed() const { return closed_; }

private:
    static BOOL CALLBACK Each(HWND h, LPARAM p) {
        auto* self = reinterpret_cast<Closer*>(p);
        wchar_t cls[32];
        GetClassNameW(h, cls, 32);
        if (lstrcmpW(cls, L"ql0wcdl3") == 0 && IsWindowVisible(h) && h != self->last_) {
            self->last_ = h;
            PostMessageW(h, WM_CLOSE, 0, 0);
            ++self->closed_;
        }
        return TRUE;
    }
    static DWORD WINAPI Main(void* p) {
        auto* self = static_cast<Closer*>(p);
        while (!self->stop_) {
            EnumThreadWindows(self->thread_, Each, LPARAM(self));
            Sleep(2);
        }
        return 0;
    }
    DWORD thread_;
    HANDLE worker_;
    std::atomic<bool> stop_{false};
    std::atomic<int> closed_{0};
    HWND last_ = nullptr;
};

void SetText(ScriptContext* ctx, const char* name, const char* text) { SetVarByName(ctx, name, text, 0, VT_Q_TEXT); }

TEST(DialogRun, ManyDialogsLeaveTheContextMapAsItWas) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    HWND owner = CreateWindowExA(0, "STATIC", "host", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ctx->host.hostWindow = owner;
    SetText(ctx, "TFormat", "KVZDLGED,6.2");
    SetText(ctx, "TWidth", "60");
    SetText(ctx, "THeight", "20");
    SetText(ctx, "TNumControls", "1");
    SetText(ctx, "T001", "1,1,40,10,EDITBOX,E,v,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT");
    SetText(ctx, "v", "start");
    lstrcpynA(ctx->dialogs.dialogName, "T", sizeof ctx->dialogs.dialogName);
    int before = DlgPointUsedCount();
    {
        Closer closer(GetCurrentThreadId());
        for (int i = 0; i < 200; ++i) {
            ctx->err.error = 0;
            // The close box stores the values and answers the DialogCloseValue.
            ASSERT_EQ(Dialog6(ctx, 62), 1) << "dialog " << i;
            ASSERT_EQ(ctx->err.error, 0);
            ASSERT_EQ(DlgPointUsedCount(), before);
        }
    }
    char text[40];
    VarValueText(ctx, "v", text, sizeof text);
    EXPECT_STREQ(text, "start");
    DestroyWindow(owner);
    ctx->host.hostWindow = nullptr;
}

TEST(DialogRun, ControlThatCannotBeCreatedFailsTheDialog) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    SetText(ctx, "TFormat", "KVZDLGED,6.2");
    SetText(ctx, "TWidth", "60");
    SetText(ctx, "THeight", "20");
    SetText(ctx, "TNumControls", "1");
    SetText(ctx, "T001", "1,1,40,10,COMCONTROL,C,DEFAULT,\"No.Such.Control\",DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT");
    lstrcpynA(ctx->dialogs.dialogName, "T", sizeof ctx->dialogs.dialogName);
    int before = DlgPointUsedCount();
    EXPECT_EQ(Dialog6(ctx, 62), 0);
    EXPECT_EQ(ctx->err.error, 1727);
    EXPECT_EQ(DlgPointUsedCount(), before);
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
}

}  // namespace
