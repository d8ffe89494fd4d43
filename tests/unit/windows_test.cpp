// Unit tests of window identification and foreground activation on windows
// of the test process: the title-pattern rules in both text widths, the
// WindowId form, the ANSI twins of the window built-ins (the script tests
// run under Windows NT rules and take the wide ones), cancel requests that
// end searches and waits, and the foreground methods' effects on state
// (which window ends in the foreground is tested by a script test that runs
// alone).
#include <gtest/gtest.h>

#include <process.h>

#include "engine/keywords.h"
#include "system/win_find.h"
#include "system/win_foreground.h"
#include "text_call.h"

// These declarations must match the definitions of the built-ins. They share one parameter list
// through BUILTIN_ARGS, which lets TextCall take any of them.
void BiWinExist(BUILTIN_ARGS);
void BiWinItemizeEx(BUILTIN_ARGS);
void BiWinTitle(BUILTIN_ARGS);
void BiWinIdGet(BUILTIN_ARGS);
void BiWinWaitExist(BUILTIN_ARGS);
void BiWinWaitClose(BUILTIN_ARGS);
void BiWinExeName(BUILTIN_ARGS);
void BiWinState(BUILTIN_ARGS);
void BiWinPlace(BUILTIN_ARGS);
void BiWinPosition(BUILTIN_ARGS);
void BiWinItemProcId(BUILTIN_ARGS);
void BiWinItemize(BUILTIN_ARGS);

namespace {

// Registering the class again on later calls fails harmlessly, because the class from the first
// call is still there for CreateWindowExA. Without WS_VISIBLE the window stays hidden. The caller
// destroys it.
HWND MakeWindow(const char* title, DWORD style = WS_OVERLAPPEDWINDOW, DWORD ex = 0) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "QelWindowsTest";
    RegisterClassA(&wc);
    return CreateWindowExA(ex, "QelWindowsTest", title, style, 10, 10, 200, 100, nullptr, nullptr, wc.hInstance,
                           nullptr);
}

// The thread gets a bare pointer to this, so the object and its context must outlive the thread.
struct Canceller {
    ScriptContext* ctx;
    DWORD delay;
};

// The signature is the one _beginthreadex requires. Sleeping first lets the search or wait get
// under way before the request arrives.
unsigned __stdcall CancelLater(void* p) {
    auto* c = static_cast<Canceller*>(p);
    Sleep(c->delay);
    c->ctx->run.cancelRequest = 1;
    return 0;
}

}  // namespace

// A plain pattern matches the start of the title, a trailing tilde demands that the title end
// there, and a leading tilde lets the match begin anywhere. With both, "~bc~" must match "abcabc",
// so a search may not stop at the first "bc". A lone tilde is an ordinary character, and in "x~~"
// only the last one is special. Case matters, and an empty pattern matches any title.
TEST(WindowTitles, PatternRulesInBothWidths) {
    struct Case {
        const char* title;
        const char* pattern;
        bool match;
    } cases[] = {
        {"Notepad", "Note", true},       {"Note", "Note~", true},         {"Notepad", "Note~", false},
        {"Calculator", "Calc~", false},  {"Calculator", "Calc", true},    {"Calculator", "~ulat", true},
        {"Calculator", "~tor~", true},   {"Calculator", "~ulat~", false}, {"pad", "~pad~", true},
        {"~Tilde", "~", true},           {"Tilde~", "~", false},          {"Anything", "~~", false},
        {"Notepad", "notepad", false},   {"Note", "Notepad", false},      {"Anything", "", true},
        {"abcabc", "~bc~", true},        {"abcabd", "~bc~", false},       {"x~", "x~~", true},
    };
    for (const Case& c : cases) {
        char title[64];
        // The title goes into writable storage in both widths, while the pattern stays constant.
        strcpy(title, c.title);
        EXPECT_EQ(WinTitleMatch(title, c.pattern), c.match) << c.title << " / " << c.pattern;
        std::wstring wt = Widen(c.title), wp = Widen(c.pattern);
        EXPECT_EQ(WinTitleMatchW(&wt[0], wp.c_str()), c.match) << c.title << " / " << c.pattern << " (wide)";
    }
}

TEST(WindowIds, FormatAndDecode) {
    HWND w = MakeWindow("ZqUnitId");
    char id[32];
    // The form takes eight characters of prefix, eight hex digits and the terminator, 17 in all,
    // so 16 must be refused.
    EXPECT_EQ(WinIdFormat(w, id, 16), 0) << "no room for the terminator";
    ASSERT_EQ(WinIdFormat(w, id, 17), 1);
    char expect[32];
    snprintf(expect, sizeof expect, "#WIN$ID#%08lX", static_cast<unsigned long>(uintptr_t(w)));
    EXPECT_STREQ(id, expect);
    EXPECT_EQ(WinIdIs(id), 1);
    EXPECT_EQ(WinIdDecode(id), w);
    std::string lower = id;
    // Lowering starts at index 8 to leave the prefix alone, since a lower-case prefix is not
    // accepted.
    for (size_t i = 8; i < lower.size(); ++i) lower[i] = char(tolower(lower[i]));
    EXPECT_EQ(WinIdDecode(lower.c_str()), w) << "digits in either case";
    std::wstring wid = Widen(id);
    EXPECT_EQ(WinIdDecodeW(wid.c_str()), w);
    EXPECT_EQ(WinIdIs("#win$id#00000000"), 0);
    EXPECT_EQ(WinIdIs("#WIN$ID#0000000"), 0);
    EXPECT_EQ(WinIdDecode("#WIN$ID#0001004G"), nullptr);
    DestroyWindow(w);
    // Decoding checks more than syntax: the same text stops working once its window is destroyed.
    EXPECT_EQ(WinIdDecode(id), nullptr) << "a window that has gone";
}

TEST(WindowBuiltins, AnsiTwins) {
    TestContext tc;
    // With no retries, a lookup that finds nothing answers without waiting for the window to
    // appear.
    tc->settings.winFindRetries = 0;
    HWND shown = MakeWindow("ZqBiShown", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND hidden = MakeWindow("ZqBiHidden");
    EXPECT_EQ(TextCall(tc, BiWinExist, {S("ZqBiHid")}).ival, 1) << "hidden windows are found";
    EXPECT_EQ(TextCall(tc, BiWinExist, {S("ZqBiShown~")}).ival, 1);
    EXPECT_EQ(TextCall(tc, BiWinExist, {S("~iSho~")}).ival, 0);
    EXPECT_EQ(TextCall(tc, BiWinState, {S("ZqBiHidden")}).ival, -1);
    // The last argument decides whether hidden windows are listed: 1 gives both titles, 0 below
    // gives only the visible one.
    TOut list = TextCall(tc, BiWinItemizeEx, {S("ZqBi"), N(1), N(1)});
    EXPECT_TRUE(list.isText());
    EXPECT_EQ(list.text, "ZqBiHidden\tZqBiShown");
    EXPECT_EQ(TextCall(tc, BiWinItemizeEx, {S("ZqBi"), N(1), N(0)}).text, "ZqBiShown");
    TOut id = TextCall(tc, BiWinIdGet, {S("ZqBiShown")});
    EXPECT_TRUE(id.isText());
    // A window id can stand where a title is expected. From here on the window has its new title,
    // which the later lookups use.
    EXPECT_EQ(TextCall(tc, BiWinTitle, {S(id.text), S("ZqBiRenamed")}).ival, 1);
    char title[64];
    GetWindowTextA(shown, title, sizeof title);
    EXPECT_STREQ(title, "ZqBiRenamed");
    EXPECT_EQ(TextCall(tc, BiWinIdGet, {S("ZqBiNoSuch~")}).error, 1408);
    EXPECT_EQ(TextCall(tc, BiWinPlace, {N(100), N(100), N(500), N(500), S("ZqBiRenamed")}).ival, 1);
    TOut pos = TextCall(tc, BiWinPosition, {S("ZqBiRenamed")});
    EXPECT_TRUE(pos.isText());
    // The size comes back as it was placed, but the position reads 99,98 and not 100,100.
    EXPECT_EQ(pos.text, "99,98,500,500");
    // The hidden window is left out, so the list must be exactly one title. A visible window left
    // behind by another test in this process would break it.
    TOut mine = TextCall(tc, BiWinItemProcId, {N(int32_t(GetCurrentProcessId())), N(0), N(1)});
    EXPECT_TRUE(mine.isText());
    EXPECT_EQ(mine.text, "ZqBiRenamed");
    TOut entries = TextCall(tc, BiWinItemize, {}, false, KW_WINITEMNAMEID);
    // The desktop holds other windows as well, so the entry is searched for and the whole list is
    // not compared.
    EXPECT_NE(entries.text.find("ZqBiRenamed|" + id.text), std::string::npos);
    TOut exe = TextCall(tc, BiWinExeName, {S("ZqBiRenamed")});
    EXPECT_TRUE(exe.isText());
    // The test program's file name must contain unit_tests for this to hold.
    EXPECT_NE(exe.text.find("unit_tests"), std::string::npos) << exe.text;
    DestroyWindow(shown);
    DestroyWindow(hidden);
}

TEST(WindowWaits, CancelEndsSearchesAndWaits) {
    TestContext tc;
    HWND w = MakeWindow("ZqUnitStays");
    Canceller c{tc.get(), 300};
    // Nine retries would take nine seconds.
    tc->run.cancelRequest = 0;
    HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, CancelLater, &c, 0, nullptr));
    DWORD start = GetTickCount();
    EXPECT_EQ(WinFindEx(tc.get(), "ZqUnitNoSuch~", 9), nullptr);
    // Unsigned subtraction stays right even if the tick count wraps between the two readings.
    EXPECT_LT(GetTickCount() - start, 2500u);
    // The thread must be finished before the flag is cleared below. A late one would set it again
    // and end the next wait too early.
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);

    // A request left over from the step above would end this wait at once.
    tc->run.cancelRequest = 0;
    t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, CancelLater, &c, 0, nullptr));
    start = GetTickCount();
    EXPECT_EQ(TextCall(tc, BiWinWaitExist, {S("ZqUnitNoSuch~"), N(-1)}).ival, 0) << "no time limit";
    EXPECT_LT(GetTickCount() - start, 2000u);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);

    tc->run.cancelRequest = 0;
    // The same object serves all three threads, so the delay may change only while none is
    // running. The window stays open throughout, which leaves the cancel as the only thing that
    // can end this wait.
    c.delay = 2000;
    t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, CancelLater, &c, 0, nullptr));
    start = GetTickCount();
    EXPECT_EQ(TextCall(tc, BiWinWaitClose, {S("ZqUnitStays"), N(-1)}).ival, 0) << "cancel answers 0";
    EXPECT_LT(GetTickCount() - start, 4000u);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    tc->run.cancelRequest = 0;
    DestroyWindow(w);
}

TEST(Foreground, MethodsKeepStateAsDescribed) {
    TestContext tc;
    HWND plain = MakeWindow("ZqUnitPlain", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND top = MakeWindow("ZqUnitTop", WS_OVERLAPPEDWINDOW | WS_VISIBLE, WS_EX_TOPMOST);
    tc->settings.foregroundMethodDialog = -2;
    EXPECT_EQ(WinToForeground(tc.get(), plain, 0), 0) << "a negative method does nothing";
    tc->settings.foregroundMethodActivate = 1;
    // The results of these two calls are not checked, only the topmost style. A window that had
    // the style must keep it, and one that did not must not be left with it.
    WinToForeground(tc.get(), top, 1);
    EXPECT_TRUE(GetWindowLongA(top, GWL_EXSTYLE) & WS_EX_TOPMOST);
    WinToForeground(tc.get(), plain, 1);
    EXPECT_FALSE(GetWindowLongA(plain, GWL_EXSTYLE) & WS_EX_TOPMOST);
    // A minimised window is restored with SC_RESTORE, without a method.
    ShowWindow(plain, SW_MINIMIZE);
    tc->settings.winCloseDelay = 50;
    ActivateWindow(tc.get(), plain);
    EXPECT_FALSE(IsIconic(plain));
    DestroyWindow(plain);
    DestroyWindow(top);
}

TEST(WindowLists, DesktopsAndChildClasses) {
    TestContext tc;
    HWND parent = MakeWindow("ZqUnitParent", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // Both children go when the parent is destroyed, so their handles are not kept.
    CreateWindowA("STATIC", "s", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
    CreateWindowA("BUTTON", "b", WS_CHILD, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
    const char* classes[3] = {"Static", "Button", "Edit"};
    // Three digits, two blanks and the terminator fill the six bytes exactly.
    char states[6];
    EXPECT_EQ(WinChildClassStates(tc.get(), parent, classes, states), 1);
    // A visible child counts as 2, a hidden one as 1 and a class without a child as 0.
    EXPECT_STREQ(states, "2 1 0");
    EXPECT_EQ(WinChildClassStates(tc.get(), nullptr, classes, states), 0);
    EXPECT_STREQ(states, "0 0 0");

    resultants r;
    ClearValue(&r);
    ASSERT_TRUE(WinDesktopList(tc.get(), "", &r));
    std::string names = HeapPtr(tc.get(), r.text);
    // Tabs around both the list and the name make it match as a whole entry, even in first or last
    // place.
    EXPECT_NE(("\t" + names + "\t").find("\tDefault\t"), std::string::npos) << names;
    VFree(tc.get(), r.text);
    // The freed text offset must not stay in the value when it is used again.
    ClearValue(&r);
    ASSERT_TRUE(WinDesktopList(tc.get(), "Default", &r));
    std::string ids = HeapPtr(tc.get(), r.text);
    char id[20];
    WinIdFormat(parent, id, sizeof id);
    EXPECT_NE(ids.find(id), std::string::npos);
    EXPECT_NE(ids.back(), '\t');
    VFree(tc.get(), r.text);
    ClearValue(&r);
    // An unknown desktop is no failure: the call succeeds with an empty list.
    ASSERT_TRUE(WinDesktopList(tc.get(), "QelNoSuchDesktop", &r));
    EXPECT_STREQ(HeapPtr(tc.get(), r.text), "");
    VFree(tc.get(), r.text);
    DestroyWindow(parent);
}
