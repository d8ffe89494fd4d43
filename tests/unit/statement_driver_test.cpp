// Unit tests of the per-line driver and the error dialog: what each error
// mode does with minor, moderate and severe errors, the texts of the error
// dialog and its traceback and extra-information boxes, the quiet-mode log
// record, the handler variables and the handlers that find no label.
// A watcher thread answers the dialogs the way a person would.
#include <gtest/gtest.h>

#include "engine/error_dialog.h"
#include "engine/errors.h"
#include "engine/messages.h"
#include "engine/script_text.h"
#include "engine/statement_driver.h"
#include "engine/variables.h"
#include "test_context.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace {

// What the watcher saw of one dialog.
struct SeenBox {
    std::string caption;
    std::vector<std::pair<int, std::string>> controls;  // id, text (visible controls)
    std::vector<std::string> listItems;                 // of a list box
    std::vector<int> disabled;
    std::string Text(int id) const {
        for (const auto& c : controls)
            if (c.first == id) return c.second;
        return "<none>";
    }
};

std::string WindowText(HWND h) {
    char buf[4096] = "";
    DWORD_PTR got = 0;
    SendMessageTimeoutA(h, WM_GETTEXT, sizeof buf, LPARAM(buf), SMTO_ABORTIFHUNG, 2000, &got);
    return buf;
}

// Answers the dialogs of one thread: for each dialog in turn it records the
// texts and presses the next button of the list.
class Answerer {
public:
    Answerer(std::vector<int> buttons) : buttons_(std::move(buttons)), thread_(GetCurrentThreadId()) {
        worker_ = CreateThread(nullptr, 0, Main, this, 0, nullptr);
    }
    ~Answerer() { Finish(); }
    // Stops the watcher and answers what it saw.
    const std::vector<SeenBox>& Seen() {
        Finish();
        return seen_;
    }

private:
    void Finish() {
        if (!worker_) return;
        stop_ = true;
        WaitForSingleObject(worker_, 5000);
        CloseHandle(worker_);
        worker_ = nullptr;
    }
    static BOOL CALLBACK FindDialog(HWND h, LPARAM p) {
        auto* self = reinterpret_cast<Answerer*>(p);
        char cls[32];
        GetClassNameA(h, cls, sizeof cls);
        if (strcmp(cls, "#32770") == 0 && IsWindowVisible(h) && h != self->answered_) {
            self->found_ = h;
            return FALSE;
        }
        return TRUE;
    }
    static BOOL CALLBACK Collect(HWND h, LPARAM p) {
        auto* box = reinterpret_cast<SeenBox*>(p);
        if (!IsWindowVisible(h)) return TRUE;
        int id = GetDlgCtrlID(h);
        char cls[32];
        GetClassNameA(h, cls, sizeof cls);
        if (!IsWindowEnabled(h)) box->disabled.push_back(id);
        if (_stricmp(cls, "ListBox") == 0) {
            DWORD_PTR n = 0;
            SendMessageTimeoutA(h, LB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 2000, &n);
            for (DWORD_PTR i = 0; i < n; ++i) {
                char item[2048] = "";
                DWORD_PTR got = 0;
                SendMessageTimeoutA(h, LB_GETTEXT, i, LPARAM(item), SMTO_ABORTIFHUNG, 2000, &got);
                box->listItems.push_back(item);
            }
        }
        box->controls.push_back({id, WindowText(h)});
        return TRUE;
    }
    static DWORD WINAPI Main(void* p) {
        auto* self = static_cast<Answerer*>(p);
        DWORD start = GetTickCount();
        size_t next = 0;
        while (!self->stop_ && next < self->buttons_.size() && GetTickCount() - start < 20000) {
            Sleep(50);
            self->found_ = nullptr;
            EnumThreadWindows(self->thread_, FindDialog, LPARAM(self));
            HWND h = self->found_;
            if (!h) continue;
            Sleep(50);  // let its texts be set
            SeenBox box;
            box.caption = WindowText(h);
            EnumChildWindows(h, Collect, LPARAM(&box));
            self->seen_.push_back(box);
            self->answered_ = h;
            PostMessageA(h, WM_COMMAND, MAKEWPARAM(self->buttons_[next], BN_CLICKED), 0);
            ++next;
            Sleep(200);  // the answer takes effect before the next look
        }
        return 0;
    }

    std::vector<int> buttons_;
    DWORD thread_;
    HANDLE worker_ = nullptr;
    std::atomic<bool> stop_{false};
    HWND found_ = nullptr;
    HWND answered_ = nullptr;
    std::vector<SeenBox> seen_;
};

// A loaded one-line script (marked, scrambled) whose line is run with the
// given error standing in for what the statement raised.
class OneLine {
public:
    OneLine(TestContext& ctx, const std::string& text) : ctx_(ctx) {
        handle_ = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, text.size() + 1);
        memcpy(GlobalLock(handle_), text.c_str(), text.size() + 1);
        GlobalUnlock(handle_);
        lstrcpynA(ctx->udf.scriptFile, "main.qel", 260);
        length_ = ExpandIncludes(ctx.get(), handle_, "main.qel", nullptr, nullptr, 0);
        char* p = static_cast<char*>(GlobalLock(handle_));
        std::string plain = p;
        lineStart_ = int32_t(plain.rfind('\n') + 1);
        ScrambleScriptBuffer(ctx.get(), p, uint32_t(length_ + 1));
        GlobalUnlock(handle_);
        lstrcpynA(line_, plain.c_str() + lineStart_, TEXTBUF);
    }
    ~OneLine() { GlobalFree(handle_); }
    int Run(int error) {
        ctx_->run.linePointer = line_;
        ctx_->run.lineStart = lineStart_;
        ctx_->run.runningScript = handle_;
        ctx_->run.pendingLineError = error;
        resultants r;
        memset(&r, 0, sizeof r);
        int32_t next = length_;
        return DriveLine(ctx_.get(), &r, line_, 0, &next, lineStart_, handle_, uint32_t(length_), 0);
    }

private:
    TestContext& ctx_;
    HGLOBAL handle_;
    int length_;
    int32_t lineStart_;
    char line_[TEXTBUF];
};

std::string VarText(TestContext& ctx, const char* name) {
    char buf[TEXTBUF];
    if (!VarValueText(ctx.get(), name, buf, sizeof buf)) return "<undefined>";
    return buf;
}

const int kMinor = 1003, kModerate = 2038, kSevere = 3046;

}  // namespace

TEST(ErrorModes, WhatEachModeDoesWithEachSeverity) {
    struct Case {
        int mode;
        int error;
        int press;       // 0: no dialog expected
        bool twoButtons; // Continue and Exit
        int result;
    } cases[] = {
        {0, kMinor, 0, false, 1},        {0, kModerate, 1, true, 1}, {0, kModerate, 2, true, 0},
        {0, kSevere, 1, false, 0},       {1, kMinor, 1, false, 0},   {1, kModerate, 1, false, 0},
        {2, kMinor, 1, true, 1},         {2, kMinor, 2, true, 0},    {2, kSevere, 1, false, 0},
    };
    for (const Case& c : cases) {
        TestContext ctx;
        OneLine script(ctx, "x = 1");
        ctx->err.errorMode = c.mode;
        std::vector<SeenBox> seen;
        int r;
        {
            Answerer answer(c.press ? std::vector<int>{c.press} : std::vector<int>{});
            r = script.Run(c.error);
            seen = answer.Seen();
        }
        std::string what = "mode " + std::to_string(c.mode) + " error " + std::to_string(c.error);
        EXPECT_EQ(r, c.result) << what;
        ASSERT_EQ(seen.size(), c.press ? 1u : 0u) << what;
        EXPECT_EQ(ctx->err.error, c.result ? 0 : c.error) << what;
        EXPECT_EQ(ctx->err.lastError, c.error) << what;
        if (c.press) {
            EXPECT_EQ(seen[0].Text(IDCANCEL) != "<none>", c.twoButtons) << what;
            if (c.twoButtons) {
                EXPECT_EQ(seen[0].Text(IDOK), "&Continue");
                EXPECT_EQ(seen[0].Text(IDCANCEL), "&Exit");
            } else {
                EXPECT_EQ(seen[0].Text(IDOK), "&Ok");
            }
        } else {
            // A minor error passed over under @OFF: the script can read it.
            EXPECT_EQ(VarText(ctx, "qlerrortextstring"), MessageText(ctx.get(), c.error)) << what;
            EXPECT_EQ(VarText(ctx, "qlerrorhandlerline"), "x = 1");
            EXPECT_EQ(VarText(ctx, "qlerrorhandlerlinenumber"), "1");
            EXPECT_EQ(VarText(ctx, "qlerrorhandlerfile"), "main.qel");
            EXPECT_EQ(VarText(ctx, "qlerrorarray"), "<array>");
        }
    }
}

TEST(ErrorDialog, TextsTracebackAndMoreInfo) {
    TestContext ctx;
    OneLine script(ctx, "y = 2\nzz = foo(1)");
    ErrorInfoAppend(ctx.get(), "first piece");
    ErrorInfoAppend(ctx.get(), "second piece");
    std::vector<SeenBox> seen;
    int r;
    {
        Answerer answer({IDC_ERR_MOREINFO, IDOK, IDC_ERR_TRACEBACK, IDOK, IDOK});
        r = script.Run(kSevere);
        seen = answer.Seen();
    }
    EXPECT_EQ(r, 0);
    ASSERT_EQ(seen.size(), 5u);
    const SeenBox& d = seen[0];
    EXPECT_EQ(d.caption, "Error:  ");
    EXPECT_EQ(d.Text(IDC_ERR_LABEL), "Error:");
    EXPECT_EQ(d.Text(IDC_ERR_FILE), "main.qel");
    EXPECT_EQ(d.Text(IDC_ERR_HEADING), "3046:  Internal Error 3046. Function not defined");
    EXPECT_EQ(d.Text(IDC_ERR_LINEINFO), "On line 2 of main.qel");
    EXPECT_EQ(d.Text(IDC_ERR_FILEINFO), "");
    EXPECT_EQ(d.Text(IDC_ERR_LINE), "zz = foo(1)");
    EXPECT_EQ(d.Text(IDC_ERR_TRACEBACK), "&Traceback");
    EXPECT_EQ(d.Text(IDC_ERR_MOREINFO), "&More Error Info");
    EXPECT_EQ(d.Text(IDC_ERR_WEBPAGE), "<none>");  // hidden: no web page set
    EXPECT_NE(d.Text(IDC_ERR_HOST).find("QEL Version: "), std::string::npos);
    // The extra information: two pieces and their separator.
    EXPECT_EQ(seen[1].Text(0xFFFF), "first piece\n\n" + std::string(40, '-') + "\n\xA0\nsecond piece");
    EXPECT_EQ(seen[1].caption, "More Error Information");
    // The traceback: header, empty row, then the error row.
    const SeenBox& t = seen[3];
    EXPECT_EQ(t.caption, "Traceback");
    ASSERT_EQ(t.listItems.size(), 3u);
    EXPECT_EQ(t.listItems[0], "  # Type            Line# Error Line                       Source File");
    EXPECT_EQ(t.listItems[1], "");
    EXPECT_EQ(t.listItems[2], "  1 <error>             2 zz = foo(1)                      main.qel");
}

TEST(ErrorDialog, MoreInfoIsOffWithoutExtraText) {
    TestContext ctx;
    OneLine script(ctx, "x");
    std::vector<SeenBox> seen;
    {
        Answerer answer({IDOK});
        script.Run(kSevere);
        seen = answer.Seen();
    }
    ASSERT_EQ(seen.size(), 1u);
    std::vector<int> off = seen[0].disabled;
    EXPECT_NE(std::find(off.begin(), off.end(), IDC_ERR_MOREINFO), off.end());
}

TEST(ErrorDialog, QuietModeLogRecord) {
    TestContext ctx;
    char dir[MAX_PATH], log[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    GetTempFileNameA(dir, "qlg", 0, log);
    DeleteFileA(log);
    ctx->settings.quietMode = 1;
    lstrcpynA(ctx->settings.quietLogFile, log, MAX_PATH);
    OneLine script(ctx, "a = b + 1");
    EXPECT_EQ(script.Run(kModerate), 0);  // the log answers Cancel: the script ends
    EXPECT_EQ(script.Run(kSevere), 0);
    HANDLE f = CreateFileA(log, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    char buf[4096] = "";
    DWORD got = 0;
    ReadFile(f, buf, sizeof buf - 1, &got, nullptr);
    CloseHandle(f);
    DeleteFileA(log);
    std::string text(buf, got);
    // Each record: date and time, the owner's title (none here), the
    // heading, the statement line and the rule.
    std::string rec1 = "\r\n\r\n2038:  WinCloseNot Function Syntax error\r\n\r\na = b + 1\r\n\r\n<HR>\r\n\r\n";
    std::string rec2 = "\r\n\r\n3046:  Internal Error 3046. Function not defined\r\n\r\na = b + 1\r\n\r\n<HR>\r\n\r\n";
    ASSERT_GT(text.size(), 20u);
    EXPECT_EQ(text.substr(2, 1), "/");
    EXPECT_EQ(text.substr(8, 2), "  ");
    EXPECT_EQ(text.substr(18, 2), "  ");
    size_t second = text.find("<HR>\r\n\r\n") + 8;
    EXPECT_EQ(text.substr(20, second - 20), rec1);
    EXPECT_EQ(text.substr(second + 20), rec2);
    EXPECT_STREQ(ctx->err.lastBoxTitle, "3046:  Internal Error 3046. Function not defined");
    EXPECT_STREQ(ctx->err.lastBoxText, "a = b + 1");

    // Quiet mode without a log file writes nothing and still ends the script.
    ctx->settings.quietLogFile[0] = 0;
    EXPECT_EQ(script.Run(kModerate), 0);
}

TEST(Handlers, WithoutLabelsTheErrorIsReported) {
    TestContext ctx;
    OneLine script(ctx, "x = 1");
    // A goto error handler whose label is missing: disarmed, reported.
    ctx->err.errorHandlerMode = 1;
    {
        Answerer answer({IDOK});
        EXPECT_EQ(script.Run(kSevere), 0);
        EXPECT_EQ(answer.Seen().size(), 1u);
    }
    EXPECT_EQ(ctx->err.errorHandlerMode, 0);
    EXPECT_EQ(ctx->err.error, kSevere);
    EXPECT_EQ(VarText(ctx, "qlerrortextstring"), MessageText(ctx.get(), kSevere));

    // A function handler that does not exist: reported as without handler.
    ctx->err.errorHandlerMode = 3;
    lstrcpynA(ctx->err.errorHandler, "onerror", 31);
    {
        Answerer answer({IDOK});
        EXPECT_EQ(script.Run(kModerate), 0);
        EXPECT_EQ(answer.Seen().size(), 1u);
    }

    // A Cancel with the default handler and no :CANCEL label ends the run
    // quietly and leaves the handler armed.
    {
        Answerer answer({});
        EXPECT_EQ(script.Run(9999), 0);
        EXPECT_EQ(answer.Seen().size(), 0u);
    }
    EXPECT_EQ(ctx->err.error, 9999);
    EXPECT_EQ(ctx->err.cancelHandlerMode, -1);
    EXPECT_EQ(VarText(ctx, "qlerrortextstring"), "Cancel");
    EXPECT_EQ(VarText(ctx, "qlerroradditionalinfo"), "User pressed Cancel");

    // A gosub handler pushes its frame; the label is missing, so the frame
    // is taken back and the error is reported.
    ctx->run.depth = 0;
    ctx->run.nestingFlag = 1;
    ctx->err.errorHandlerMode = 2;
    {
        Answerer answer({IDOK});
        EXPECT_EQ(script.Run(kSevere), 0);
        EXPECT_EQ(answer.Seen().size(), 1u);
    }
    EXPECT_EQ(ctx->run.depth, 0);
    EXPECT_EQ(ctx->run.stack[0].kind, 29003);
    EXPECT_EQ(ctx->run.nestingFlag, 1);
    EXPECT_EQ(ctx->err.gosubHandlerKind, 2);
    EXPECT_EQ(ctx->err.errorHandlerMode, 0);

    // A full structure stack: the gosub handler cannot be called (3619,
    // reported instead of the error).
    ctx->run.depth = 100;
    ctx->err.errorHandlerMode = 2;
    {
        Answerer answer({IDOK});
        EXPECT_EQ(script.Run(kModerate), 0);
        ASSERT_EQ(answer.Seen().size(), 1u);
        EXPECT_EQ(answer.Seen()[0].Text(IDC_ERR_HEADING),
                  "3619:  Unable to call Error Handler: Nesting of structures is too complex");
    }
    ctx->run.depth = 0;
}

TEST(Handlers, ControlCodesAndPendingLineError) {
    TestContext ctx;
    OneLine script(ctx, "x = 1");
    // 9998: answered by a handler; the trace copy takes the secondary number.
    ctx->err.secondaryError = 1234;
    EXPECT_EQ(script.Run(9998), 1);
    EXPECT_EQ(ctx->err.error, 0);
    EXPECT_EQ(ctx->err.lastStatementError, 1234);
    EXPECT_EQ(ctx->err.secondaryError, 0);
    // 9000 (Exit) ends the level without a dialog.
    {
        Answerer answer({});
        EXPECT_EQ(script.Run(9000), 0);
        EXPECT_EQ(answer.Seen().size(), 0u);
    }
    // A pending over-long line error is raised for the line instead of it.
    {
        Answerer answer({IDOK});
        EXPECT_EQ(script.Run(3722), 0);
        ASSERT_EQ(answer.Seen().size(), 1u);
        EXPECT_EQ(answer.Seen()[0].Text(IDC_ERR_HEADING), "3722:  Line too long (>2048 characters)");
    }
    EXPECT_EQ(ctx->run.pendingLineError, 0);
}
