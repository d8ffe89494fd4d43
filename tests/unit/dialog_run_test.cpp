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
#include <string>

namespace {

// Closes every template dialog of the thread as soon as it shows.
class Closer {
public:
    // The thread starts in the constructor body, when stop_, closed_, last_ and order_ already
    // have their initial values, so the worker cannot read them too early.
    explicit Closer(DWORD thread) : thread_(thread) { worker_ = CreateThread(nullptr, 0, Main, this, 0, nullptr); }
    // The worker uses this object through its raw pointer, so the destructor asks it to stop and
    // waits for it before the members go away.
    ~Closer() {
        stop_ = true;
        WaitForSingleObject(worker_, 5000);
        CloseHandle(worker_);
    }
    int closed() const { return closed_; }
    // The string is not guarded by a lock. The worker writes it before it posts WM_CLOSE, so read
    // it once the dialog has returned.
    std::wstring order() const { return order_; }

private:
    static BOOL CALLBACK Each(HWND h, LPARAM p) {
        auto* self = reinterpret_cast<Closer*>(p);
        wchar_t cls[32];
        GetClassNameW(h, cls, 32);
        // last_ keeps a dialog that is still closing from being counted and closed again at the
        // next poll, 2 ms later.
        if (lstrcmpW(cls, L"ql0wcdl3") == 0 && IsWindowVisible(h) && h != self->last_) {
            self->last_ = h;
            // The children in creation order, by their texts.
            std::wstring order;
            for (HWND c = GetWindow(h, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
                wchar_t t[64] = L"";
                DWORD_PTR got = 0;
                // The children belong to the dialog's thread, so the text is asked for with a
                // limit of one second each. A hung dialog then cannot block the worker for good.
                SendMessageTimeoutW(c, WM_GETTEXT, 64, LPARAM(t), SMTO_ABORTIFHUNG, 1000, &got);
                order += std::wstring(t) + L",";
            }
            self->order_ = order;
            // Posted and not sent, so the worker does not wait while the dialog handles its
            // closing. The child order must be stored before this point, because the test may go
            // on as soon as the dialog ends.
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
    std::wstring order_;
};

void SetText(ScriptContext* ctx, const char* name, const char* text) { SetVarByName(ctx, name, text, 0, VT_Q_TEXT); }

TEST(DialogRun, ManyDialogsLeaveTheContextMapAsItWas) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    HWND owner = CreateWindowExA(0, "STATIC", "host", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // The host window is set so that the dialogs run with a real owner, the case in which the
    // context map is keyed by a window.
    ctx->host.hostWindow = owner;
    SetText(ctx, "TFormat", "KVZDLGED,6.2");
    SetText(ctx, "TWidth", "60");
    SetText(ctx, "THeight", "20");
    SetText(ctx, "TNumControls", "1");
    SetText(ctx, "T001", "1,1,40,10,EDITBOX,E,v,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT");
    SetText(ctx, "v", "start");
    // The dialog name is the prefix of the template's variables: with "T" the reader finds
    // TFormat, TWidth and T001.
    lstrcpynA(ctx->dialogs.dialogName, "T", sizeof ctx->dialogs.dialogName);
    // The test compares with this count instead of 0, so entries that were there earlier do not
    // disturb it.
    int before = DlgPointUsedCount();
    {
        // Dialog6 blocks this thread until the dialog is closed, so the closing has to come from a
        // second thread that watches this one's windows.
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
    // Closing stores the edit box text back into v, and 200 such round trips must leave it
    // unchanged.
    EXPECT_STREQ(text, "start");
    DestroyWindow(owner);
    // tc is torn down after this line, and the context should not still hold the handle of a
    // destroyed window then.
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
    // No Closer runs here: the dialog has to fail by itself and return 0, since nothing would
    // close it if it came up.
    EXPECT_EQ(Dialog6(ctx, 62), 0);
    EXPECT_EQ(ctx->err.error, 1727);
    EXPECT_EQ(DlgPointUsedCount(), before);
    MSG msg;
    // A quit message left in the thread's queue would end the message loop of the next dialog run
    // on this thread. PM_NOREMOVE only looks and takes nothing out.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
}

}  // namespace

namespace {

TEST(DialogRun, GroupBoxMembersFollowTheirBoxAndThePositionIsRemembered) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    SetText(ctx, "GFormat", "KVZDLGED,6.2");
    SetText(ctx, "Gx", "20");
    SetText(ctx, "Gy", "30");
    SetText(ctx, "GWidth", "200");
    SetText(ctx, "GHeight", "100");
    SetText(ctx, "GNumControls", "5");
    const char* d = ",DEFAULT,DEFAULT,DEFAULT,DEFAULT,DEFAULT";
    // Tab orders would put the radio buttons first; the group box they lie
    // in brings them after it.
    SetText(ctx, "G001", (std::string("5,20,60,12,RADIOBUTTON,R1,v,One,1,1") + ",DEFAULT,DEFAULT,DEFAULT,DEFAULT").c_str());
    SetText(ctx, "G002", (std::string("5,35,60,12,RADIOBUTTON,R2,v,Two,2,2") + ",DEFAULT,DEFAULT,DEFAULT,DEFAULT").c_str());
    SetText(ctx, "G003", (std::string("100,10,40,12,STATICTEXT,S,DEFAULT,Label,DEFAULT,5") + ",DEFAULT,DEFAULT,DEFAULT,DEFAULT").c_str());
    // The box spans x 1 to 81 and y 10 to 60, so both radio buttons lie inside it and the label at
    // x 100 does not.
    SetText(ctx, "G004", (std::string("1,10,80,50,GROUPBOX,G,DEFAULT,Group,DEFAULT,9") + ",DEFAULT,DEFAULT,DEFAULT,DEFAULT").c_str());
    SetText(ctx, "G005", (std::string("100,50,40,14,PUSHBUTTON,B,DEFAULT,Go,3") + d).c_str());
    lstrcpynA(ctx->dialogs.dialogName, "G", sizeof ctx->dialogs.dialogName);
    std::wstring order;
    {
        Closer closer(GetCurrentThreadId());
        EXPECT_EQ(Dialog6(ctx, 62), 1);
        order = closer.order();
    }
    // Go has no tab order and comes first, then Label with 5 and Group with 9. One and Two have 1
    // and 2 but wait for their box, and keep their own order behind it.
    EXPECT_EQ(order, L"Go,Label,Group,One,Two,");
    EXPECT_EQ(ctx->dialogs.rememberedSet, 1);
    EXPECT_EQ(ctx->dialogs.rememberedX, 20);
    EXPECT_EQ(ctx->dialogs.rememberedY, 30);
}

}  // namespace

#include "dialogs/dlg_window.h"

namespace {

// Resizes the dialog by a few dialog units, then closes it.
struct Resizer {
    DWORD thread;
    // The size change to apply, in dialog units and not pixels.
    int dw, dh;
    // The 99s differ from the values the test expects, so a worker that never reached the dialog
    // shows up as a failed check.
    int seenWidth = 0, seenHeight = 0, changeWidth = 99, changeHeight = 99;
};

BOOL CALLBACK FindDialog(HWND h, LPARAM p) {
    wchar_t cls[32];
    GetClassNameW(h, cls, 32);
    if (lstrcmpW(cls, L"ql0wcdl3") == 0 && IsWindowVisible(h)) {
        *reinterpret_cast<HWND*>(p) = h;
        // Stops the enumeration at the first match. The caller reads the handle through p and must
        // set it to null before, since nothing is written when no dialog is found.
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI ResizeMain(void* p) {
    auto* r = static_cast<Resizer*>(p);
    // Polls for up to ten seconds, sleeping 5 ms after each miss. The unsigned difference of tick
    // counts stays right even when the counter wraps round.
    for (DWORD start = GetTickCount(); GetTickCount() - start < 10000; Sleep(5)) {
        HWND h = nullptr;
        EnumThreadWindows(r->thread, FindDialog, LPARAM(&h));
        if (!h) continue;
        DialogDesc* d = DlgDescOf(h);
        RECT w;
        GetWindowRect(h, &w);
        int before = d->unitWidth;
        // The call does not return before the dialog's thread has handled the new size, so the
        // descriptor can be read right after it. The position arguments are ignored because of
        // SWP_NOMOVE.
        SetWindowPos(h, nullptr, 0, 0, w.right - w.left + DlgUnitsToPixelsX(r->dw), w.bottom - w.top + DlgUnitsToPixelsY(r->dh),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        r->seenWidth = d->unitWidth - before;
        r->changeWidth = d->changeWidth;
        r->changeHeight = d->changeHeight;
        // Posted last, because the descriptor is only sure to be there while the dialog is still
        // running.
        PostMessageW(h, WM_CLOSE, 0, 0);
        return 0;
    }
    return 0;
}

// Runs a dialog of 100 by 50 units without controls while ResizeMain changes its size, and answers
// what Dialog6 returned. The fields of out are complete only after the wait for the thread.
int RunResized(int dw, int dh, Resizer* out) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    SetText(ctx, "SFormat", "KVZDLGED,6.2");
    SetText(ctx, "SWidth", "100");
    SetText(ctx, "SHeight", "50");
    SetText(ctx, "SMinWidth", "50");
    SetText(ctx, "SNumControls", "0");
    lstrcpynA(ctx->dialogs.dialogName, "S", sizeof ctx->dialogs.dialogName);
    // These three fields must be set before CreateThread, because the worker reads them as soon as
    // it starts.
    out->thread = GetCurrentThreadId();
    out->dw = dw;
    out->dh = dh;
    HANDLE t = CreateThread(nullptr, 0, ResizeMain, out, 0, nullptr);
    int r = Dialog6(ctx, 62);
    WaitForSingleObject(t, 5000);
    CloseHandle(t);
    return r;
}

TEST(DialogRun, SizeChangesAboveTwoDialogUnitsAreNoted) {
    Resizer small{}, large{};
    EXPECT_EQ(RunResized(1, 0, &small), 1);
    // One unit is below the threshold, so the stored width stays as it was. Three units are taken
    // over in full: the width grows by 3 and changeWidth is 3, while the untouched height reports
    // 0.
    EXPECT_EQ(small.seenWidth, 0);
    EXPECT_EQ(RunResized(3, 0, &large), 1);
    EXPECT_EQ(large.seenWidth, 3);
    EXPECT_EQ(large.changeWidth, 3);
    EXPECT_EQ(large.changeHeight, 0);
}

TEST(DialogRun, CloseBoxWithCloseValueZeroCancels) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    SetText(ctx, "TFormat", "KVZDLGED,6.1");
    SetText(ctx, "TWidth", "60");
    SetText(ctx, "THeight", "20");
    SetText(ctx, "TNumControls", "0");
    lstrcpynA(ctx->dialogs.dialogName, "T", sizeof ctx->dialogs.dialogName);
    // With 0 as the close value the close box counts as a cancel: the answer is 0, the error word
    // is 9999 and no position is remembered.
    ctx->settings.dialogCloseValue = 0;
    {
        Closer closer(GetCurrentThreadId());
        EXPECT_EQ(Dialog6(ctx, 61), 0);
    }
    EXPECT_EQ(ctx->err.error, 9999);
    EXPECT_EQ(ctx->dialogs.rememberedSet, 0);
}

}  // namespace
