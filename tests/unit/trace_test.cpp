// Unit tests of the texts of the debug trace that scripts reach only in
// part: the type names of values, the labels of every statement kind and
// outcome in the trace's form and the Debug dialog's, the error labels of
// the error kinds, the writing out of jump markers, and where the Debug
// dialog appears.
#include <gtest/gtest.h>

#include "engine/heap.h"
#include "engine/trace.h"
#include "engine/values.h"
#include "test_context.h"

#include <string.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// DescribeValueType gets the buffer without its size, so out must hold the longest joined type
// text. Returning a std::string copies the text before this frame's buffer goes.
std::string TypeText(TestContext& c, uint32_t flags, int vt = 0) {
    char out[200];
    DescribeValueType(c.get(), flags, vt, out);
    return out;
}

TEST(TraceTexts, DescribeValueType) {
    TestContext c;
    // Names of set flags are joined by slashes in a fixed order, whatever the order in the row:
    // float, text and wide give STRING/FLOAT/UNICODE. FILE and BINBUF take the place of INT
    // instead of joining it. The vt number is given only in the variant rows, where VT_BSTR
    // becomes VARIANT_BSTR. A bit without a name gives UNKNOWN, while no bits at all give
    // UNDEFINED.
    const struct {
        uint32_t flags;
        int vt;
        const char* want;
    } cases[] = {
        {0, 0, "UNDEFINED"},
        {VT_Q_DECLARED, 0, "UNINITIALIZED"},
        {VT_Q_INT, 0, "INT"},
        {VT_Q_INT | VT_Q_TEXT, 0, "INT/STRING"},
        {VT_Q_INT | VT_Q_FILE, 0, "FILE"},
        {VT_Q_INT | VT_Q_BINBUF, 0, "BINBUF"},
        {VT_Q_FLOAT | VT_Q_TEXT | VT_Q_WIDE, 0, "STRING/FLOAT/UNICODE"},
        {VT_Q_ARRAY, 0, "ARRAY"},
        {VT_Q_VARIANT | VT_Q_OBJECT, VT_DISPATCH, "COMOBJ"},
        {VT_Q_VARIANT, VT_BSTR, "VARIANT_BSTR"},
        {VT_Q_VARIANT | VT_Q_FOREACH, VT_I4, "VARIANT_I4/COMTEMP"},
        {0x10, 0, "UNKNOWN"},
    };
    for (const auto& k : cases) EXPECT_EQ(TypeText(c, k.flags, k.vt), k.want) << k.flags;
}

// Kind and outcome travel through the run state, not as arguments. The label also draws on
// lastResult, gosubHandlerKind and callName, which the caller must set beforehand. A dialog of 0
// asks for the trace's form, 1 for the dialog's.
std::string Label(TestContext& c, int kind, int outcome, int dialog) {
    c->run.statementKind = kind;
    c->run.statementOutcome = outcome;
    char out[TEXTBUF];
    StatementLabel(c.get(), dialog, out, sizeof out);
    return out;
}

TEST(TraceTexts, StatementLabels) {
    TestContext c;
    // A cleared value counts as an integer, so setting ival is enough to get "VALUE INT => 42".
    // This one value supplies the 42 in all rows that show it.
    ClearValue(&c->run.lastResult);
    c->run.lastResult.ival = 42;
    c->err.gosubHandlerKind = 0;
    lstrcpynA(c->trace.callName, "myfunc", sizeof c->trace.callName);
    // The two forms differ only where a value is shown with its type: kind 0, and kind 9 with
    // outcome 0. There the trace writes "VALUE INT => 42" and the dialog "VALUE=> 42". The other
    // rows repeat one text, so a change to either form alone shows up here.
    const struct {
        int kind, outcome;
        const char* trace;
        const char* dialog;
    } cases[] = {
        {0, 0, "VALUE INT => 42", "VALUE=> 42"},
        {1, 1, "==>TRUE=> 42", "==>TRUE=> 42"},
        {1, 0, "==>FALSE=> (skipped)", "==>FALSE=> (skipped)"},
        {2, 0, "STATEMENT SKIPPED", "STATEMENT SKIPPED"},
        {3, 1, "WHILE==>TRUE", "WHILE==>TRUE"},
        {3, 0, "WHILE==>FALSE", "WHILE==>FALSE"},
        {4, 0, "END OPERATOR", "END OPERATOR"},
        {5, 0, "SWITCH==>42", "SWITCH==>42"},
        {6, 1, "BREAKING", "BREAKING"},
        {6, 0, "BREAK IGNORED", "BREAK IGNORED"},
        {7, 1, "CONTINUING", "CONTINUING"},
        {7, 0, "CONTINUE IGNORED", "CONTINUE IGNORED"},
        {8, 1, "FOR TRUE==>42", "FOR TRUE==>42"},
        {8, 0, "FOR FALSE==>42", "FOR FALSE==>42"},
        {9, 1, "GOSUB", "GOSUB"},
        {9, 0, "RETURN VALUE INT => 42", "RETURN VALUE=> 42"},
        {10, 1, "IF DO==>TRUE", "IF DO==>TRUE"},
        {10, 0, "IF DO==>FALSE", "IF DO==>FALSE"},
        {11, 1, "ELSE DO==>TRUE", "ELSE DO==>TRUE"},
        {11, 0, "ELSE DO==>FALSE", "ELSE DO==>FALSE"},
        {12, 1, "CASE TRUE==>42", "CASE TRUE==>42"},
        {12, 0, "CASE FALSE==>42", "CASE FALSE==>42"},
        {13, 1, "CALLING UDF (myfunc)", "CALLING UDF (myfunc)"},
        {13, 0, "RETURNING FROM UDF (myfunc)", "RETURNING FROM UDF (myfunc)"},
        {14, 1, "CALLING SCRIPT (myfunc)", "CALLING SCRIPT (myfunc)"},
        {14, 0, "RETURNING FROM SCRIPT (myfunc)", "RETURNING FROM SCRIPT (myfunc)"},
        {15, 1, "ELSEIF DO==>TRUE", "ELSEIF DO==>TRUE"},
        {15, 0, "ELSEIF DO==>FALSE", "ELSEIF DO==>FALSE"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(Label(c, k.kind, k.outcome, 0), k.trace) << k.kind << "/" << k.outcome;
        EXPECT_EQ(Label(c, k.kind, k.outcome, 1), k.dialog) << k.kind << "/" << k.outcome;
    }
    // Handler gosubs name their handler.
    c->err.gosubHandlerKind = 1;
    EXPECT_EQ(Label(c, 9, 1, 0), "GOSUB Cancel handler");
    c->err.gosubHandlerKind = 2;
    EXPECT_EQ(Label(c, 9, 1, 1), "GOSUB Error handler");
    // Back to 0, the state in which a gosub is labelled plain "GOSUB".
    c->err.gosubHandlerKind = 0;

    // Texts are quoted, arrays are not shown.
    ReleaseValue(c.get(), &c->run.lastResult, 0, VK_VALUE);
    ClearValue(&c->run.lastResult);
    SetResultText(c.get(), &c->run.lastResult, "hello");
    EXPECT_EQ(Label(c, 0, 0, 0), "VALUE STRING => \"hello\"");
    // The text must be released before the next lines overwrite the type, since the type is what
    // tells that the value holds a text.
    ReleaseValue(c.get(), &c->run.lastResult, 0, VK_VALUE);
    ClearValue(&c->run.lastResult);
    // Only the type bit is set and there is no array block behind it, so the label has to come
    // from the type alone. For the same reason the value is afterwards cleared and not released.
    c->run.lastResult.type = VT_Q_ARRAY;
    EXPECT_EQ(Label(c, 0, 0, 0), "VALUE ARRAY => <array>");
    ClearValue(&c->run.lastResult);
    c->trace.callName[0] = 0;
}

// Sets both error numbers, then checks on each call that ErrorLabel's answer agrees with its text:
// nonzero exactly when something was written. The buffer is not filled beforehand, so ErrorLabel
// must end it properly even when there is no error to show.
std::string Error(TestContext& c, int copy, int secondary, int withText) {
    c->err.lastStatementError = uint16_t(copy);
    c->err.secondaryError = secondary;
    char out[TEXTBUF + 64];
    int any = ErrorLabel(c.get(), withText, out, sizeof out);
    EXPECT_EQ(any != 0, out[0] != 0);
    return out;
}

TEST(TraceTexts, ErrorLabels) {
    TestContext c;
    // The two texts differ, so a label that took its words from the wrong source would fail.
    lstrcpynA(c->err.userErrorText, "my own error", sizeof c->err.userErrorText);
    lstrcpynA(c->extend.errorText, "extender says no", sizeof c->extend.errorText);
    EXPECT_EQ(Error(c, 0, 0, 1), "");
    // 10000 and 19000 are not zero, yet they carry no error and must give no label, just as 0
    // does.
    EXPECT_EQ(Error(c, 10000, 0, 1), "");
    EXPECT_EQ(Error(c, 19000, 0, 1), "");
    EXPECT_EQ(Error(c, 3062, 0, 1), "QEL ERROR SUPPRESSED =>3062 (Attempt to divide by zero)");
    // Adding 10000 marks an error as terminal: 13062 is shown as 3062, while plain 3062 above is a
    // suppressed one.
    EXPECT_EQ(Error(c, 13062, 0, 1), "TERMINAL QEL ERROR=>3062 (Attempt to divide by zero)");
    EXPECT_EQ(Error(c, 13062, 0, 0), "TERMINAL QEL ERROR=>3062");
    // For user-defined and extender errors the number shown is the secondary one, here 77, and not
    // the code that was stored.
    EXPECT_EQ(Error(c, 19016, 77, 1), "TERMINAL USER-DEFINED ERROR=>77 (my own error)");
    EXPECT_EQ(Error(c, 1668, 12, 1), "USER-DEFINED ERROR SUPPRESSED =>12 (my own error)");
    EXPECT_EQ(Error(c, 9014, 5, 1), "EXTENDER ERROR SUPPRESSED =>5 (extender says no)");
    EXPECT_EQ(Error(c, 13215, 5, 0), "TERMINAL EXTENDER ERROR=>5");
    // The suppressed form stops after the arrow, although a secondary number is set and the text
    // was asked for. The terminal form below writes out both.
    EXPECT_EQ(Error(c, 9015, 3062, 1), "UDF ERROR SUPPRESSED =>");
    EXPECT_EQ(Error(c, 19015, 3062, 1), "TERMINAL UDF ERROR OCCURRED -- JOB EXITING=>3062 (Attempt to divide by zero)");
    // An error already reported by a called script counts by its secondary number.
    EXPECT_EQ(Error(c, 19013, 3062, 0), "TERMINAL QEL ERROR=>3062");
}

TEST(TraceTexts, JumpMarkers) {
    // A marker is a lead byte, 0x9F for goto or 0x9E for gosub, and four bytes that are dropped.
    // Its five bytes become the five characters "goto " or "gosub", so the line keeps its length.
    // That is why no space follows gosub: the label "sub" comes out as "gosubsub".
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"\x9F@@A@again", "goto again"},
        {"if x then \x9E@@BCsub", "if x then gosubsub"},
        {"\x9F@@A@a : \x9E@@@@b", "goto a : gosubb"},
        {"plain line", "plain line"},
        {"cut \x9F@@", "cut \x9F@@"},  // a marker without its four bytes stays
    };
    for (const auto& k : cases) {
        // WriteJumpMarkers rewrites the text in place, so each literal is first copied into a
        // writable buffer.
        char text[64];
        strcpy(text, k.in);
        WriteJumpMarkers(text);
        EXPECT_STREQ(text, k.want);
    }
}

// Presses Next in each Debug dialog of the test's thread, noting where it
// stood; the first one is moved first, as a person would move it.
class DebugDialogMover {
public:
    // Must be constructed on the thread that will show the dialogs, as its id is what the worker
    // searches. The worker starts in the body, when all members already have their first values.
    DebugDialogMover(int count) : count_(count), thread_(GetCurrentThreadId()) {
        worker_ = CreateThread(nullptr, 0, Main, this, 0, nullptr);
    }
    // The worker uses this object through a plain pointer, so it is told to stop and waited for
    // before the members go.
    ~DebugDialogMover() {
        stop_ = true;
        WaitForSingleObject(worker_, 5000);
        CloseHandle(worker_);
    }
    // Filled by the worker without a lock. Each rectangle is stored before the OK press for its
    // dialog is posted, and the test reads the list only after both dialogs have returned.
    std::vector<RECT> seen;

private:
    static BOOL CALLBACK Find(HWND h, LPARAM p) {
        auto* self = reinterpret_cast<DebugDialogMover*>(p);
        char title[32] = "";
        GetWindowTextA(h, title, sizeof title);
        // The dialog answered last may still be closing when the next search runs. Skipping it
        // keeps one dialog from being counted twice.
        if (IsWindowVisible(h) && h != self->last_ && strcmp(title, "DEBUG") == 0) {
            self->found_ = h;
            // FALSE ends the enumeration, so the first match stays in found_.
            return FALSE;
        }
        return TRUE;
    }
    static DWORD WINAPI Main(void* p) {
        auto* self = static_cast<DebugDialogMover*>(p);
        DWORD start = GetTickCount();
        // The 20 second limit ends the worker when a dialog never appears. The unsigned
        // subtraction stays right even if the tick count wraps round.
        while (!self->stop_ && int(self->seen.size()) < self->count_ && GetTickCount() - start < 20000) {
            Sleep(50);
            // Find writes only on a match, so without this reset an earlier handle would be taken
            // for a new dialog.
            self->found_ = nullptr;
            EnumThreadWindows(self->thread_, Find, LPARAM(self));
            HWND h = self->found_;
            if (!h) continue;
            Sleep(50);
            RECT r;
            GetWindowRect(h, &r);
            self->seen.push_back(r);
            // SWP_NOSIZE makes the two zeros count for nothing, so the size stays as it was and
            // the test can compare it with the second dialog's.
            if (self->seen.size() == 1) SetWindowPos(h, nullptr, 13, 17, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            self->last_ = h;
            // Posted, not sent, so the worker does not wait for the dialog's thread to handle the
            // press.
            PostMessageA(h, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
        return 0;
    }
    int count_;
    DWORD thread_;
    HANDLE worker_;
    std::atomic<bool> stop_{false};
    HWND found_ = nullptr;
    HWND last_ = nullptr;
};

TEST(DebugDialog, KeepsTheUsersPlace) {
    TestContext c;
    c->run.debugStep = 1;
    char line[] = "a = 1";
    c->run.linePointer = line;
    // Has to exist before the first ShowDebugDialog, which needs somebody to press its button
    // before it returns.
    DebugDialogMover mover(2);
    EXPECT_EQ(ShowDebugDialog(c.get(), "b = 2"), 1);
    EXPECT_EQ(ShowDebugDialog(c.get(), "c = 3"), 1);
    ASSERT_EQ(mover.seen.size(), 2u);
    // First: its right and bottom edges at 95 % of the screen.
    EXPECT_EQ(mover.seen[0].right, MulDiv(GetSystemMetrics(SM_CXSCREEN), 95, 100));
    // MulDiv rounds to the nearest whole number: a screen height of 768 gives 729.6 and so 730.
    EXPECT_EQ(mover.seen[0].bottom, MulDiv(GetSystemMetrics(SM_CYSCREEN), 95, 100));
    // Then where the user left it, with its size.
    EXPECT_EQ(mover.seen[1].left, 13);
    EXPECT_EQ(mover.seen[1].top, 17);
    EXPECT_EQ(mover.seen[1].right - mover.seen[1].left, mover.seen[0].right - mover.seen[0].left);
    c->run.debugStep = 0;
}

}  // namespace
