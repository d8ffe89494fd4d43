// box_answerer.cpp: the host's watcher thread. It answers the message boxes
// and dialogs that appear while a script runs (the processor runs on the main
// thread and waits in their modal loops), writes one line per box with its
// title and texts, and ends the process when the run takes too long.
#include "host/host.h"

#include <commctrl.h>

#include <algorithm>
#include <map>

namespace {

constexpr DWORD kScanMs = 30;

struct Control {
    HWND         hwnd;
    int          id;
    bool         button;
    std::wstring text;
};

// A window that has been answered waits while it closes or works. It is a
// question again (with the next answer) when it is still there and enabled
// a moment after a box that its button opened has gone, or a while after the
// press when no box came up and it ignored the press.
enum BoxState {
    BOX_SEEN,      // seen once: answered on the next scan, when its texts are in place
    BOX_ANSWERED,  // a button was pressed
    BOX_WAITING,   // a box it opened has gone: asks again after the settle time
    BOX_LOOKED,    // recorded only, never pressed
};

constexpr DWORD kSettleMs = 500;
constexpr DWORD kIgnoredPressMs = 1500;

struct BoxRecord {
    BoxState state = BOX_SEEN;
    unsigned answerNumber = 0;
    DWORD    since = 0;
};

struct Watcher {
    BoxWatcherOptions options;
    size_t            nextAnswer = 0;
    unsigned          answers = 0;
    DWORD             processId = 0;
    DWORD             startTick = 0;
    std::map<HWND, BoxRecord> boxes;  // the visible windows of the last scan
};

Watcher g_watcher;

// The line place of the last error dialog ("On line 3 of FILE"), for the
// host's error line; written by the watcher, taken by the main thread.
CRITICAL_SECTION g_placeLock;
std::wstring     g_errorPlace;

struct PlaceLockInit {
    PlaceLockInit() { InitializeCriticalSection(&g_placeLock); }
} g_placeLockInit;

void NoteErrorPlace(const std::vector<Control>& controls) {
    for (const Control& c : controls) {
        if (c.button || (c.text.rfind(L"On line ", 0) != 0 && c.text.rfind(L"Near line ", 0) != 0)) continue;
        EnterCriticalSection(&g_placeLock);
        g_errorPlace = c.text;
        LeaveCriticalSection(&g_placeLock);
        return;
    }
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[256] = {0};
    GetClassNameW(hwnd, name, 256);
    return name;
}

// The text of a control of the main thread. Asking by message with a time
// limit keeps the watcher from hanging when the main thread does not pump.
std::wstring ControlText(HWND hwnd) {
    DWORD_PTR length = 0;
    if (SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 1000, &length)) {
        std::wstring text(length + 1, L'\0');
        DWORD_PTR got = 0;
        if (SendMessageTimeoutW(hwnd, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(&text[0]),
                                SMTO_ABORTIFHUNG, 1000, &got)) {
            text.resize(std::min<size_t>(got, length));
            return text;
        }
    }
    wchar_t buffer[4096] = {0};
    InternalGetWindowText(hwnd, buffer, 4096);
    return buffer;
}

bool HasTextAsCaption(HWND hwnd, const std::wstring& cls) {
    if (lstrcmpiW(cls.c_str(), L"Static") != 0) return true;
    // Icon, bitmap and metafile statics keep a resource name as their text.
    LONG type = GetWindowLongW(hwnd, GWL_STYLE) & SS_TYPEMASK;
    return type != SS_ICON && type != SS_BITMAP && type != SS_ENHMETAFILE;
}

BOOL CALLBACK CollectControl(HWND hwnd, LPARAM param) {
    auto* controls = reinterpret_cast<std::vector<Control>*>(param);
    if (!IsWindowVisible(hwnd)) return TRUE;
    std::wstring cls = ClassOf(hwnd);
    Control control;
    control.hwnd = hwnd;
    control.id = GetDlgCtrlID(hwnd);
    control.button = lstrcmpiW(cls.c_str(), L"Button") == 0;
    if (HasTextAsCaption(hwnd, cls)) control.text = ControlText(hwnd);
    controls->push_back(control);
    return TRUE;
}

// A caption compared as a person reads it: without "&" and case.
std::wstring Plain(const std::wstring& caption) {
    std::wstring out;
    for (wchar_t c : caption)
        if (c != L'&') out += c;
    size_t a = out.find_first_not_of(L" \t");
    size_t b = out.find_last_not_of(L" \t");
    out = a == std::wstring::npos ? std::wstring() : out.substr(a, b - a + 1);
    CharLowerBuffW(&out[0], DWORD(out.size()));
    return out;
}

const Control* FindById(const std::vector<Control>& controls, int id) {
    for (const Control& c : controls)
        if (c.id == id) return &c;
    return nullptr;
}

bool IsDialogWindow(HWND hwnd) {
    return ClassOf(hwnd) == L"#32770" || GetClassLongW(hwnd, GCL_CBWNDEXTRA) >= DLGWINDOWEXTRA;
}

// The button a person would get by pressing Enter: the default button, else
// OK, else Cancel. Only visible controls count: a message box keeps its
// unused buttons hidden, and may still name a hidden one as its default.
int DefaultButton(HWND hwnd, const std::vector<Control>& controls) {
    if (IsDialogWindow(hwnd)) {
        DWORD_PTR answer = 0;
        if (SendMessageTimeoutW(hwnd, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer) &&
            HIWORD(answer) == DC_HASDEFID && FindById(controls, LOWORD(answer)))
            return LOWORD(answer);
    }
    for (const Control& c : controls)
        if (c.button && (GetWindowLongW(c.hwnd, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            return c.id;
    return FindById(controls, IDOK) ? IDOK : IDCANCEL;
}

// A button without size (one that only catches Enter) takes no click: it
// gets the command that Enter would send.
bool Clickable(const Control* control) {
    RECT r;
    return control && control->button && GetClientRect(control->hwnd, &r) && r.right > 0 && r.bottom > 0;
}

void Press(HWND hwnd, const Control* control, int id) {
    if (Clickable(control))
        PostMessageW(control->hwnd, BM_CLICK, 0, 0);
    else
        PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(control ? control->hwnd : nullptr));
}

std::wstring TreeItemText(HWND tree, DWORD_PTR item) {
    wchar_t text[MAX_PATH] = {0};
    TVITEMW tv = {};
    tv.mask = TVIF_TEXT;
    tv.hItem = reinterpret_cast<HTREEITEM>(item);
    tv.pszText = text;
    tv.cchTextMax = MAX_PATH;
    DWORD_PTR got = 0;
    SendMessageTimeoutW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&tv), SMTO_ABORTIFHUNG, 1000, &got);
    return text;
}

// The label of the selected item of a tree view.
std::wstring SelectedTreeItem(HWND tree) {
    DWORD_PTR item = 0;
    if (!SendMessageTimeoutW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0, SMTO_ABORTIFHUNG, 1000, &item) || !item)
        return std::wstring();
    return TreeItemText(tree, item);
}

// Waits, at most 10 seconds, until a control of the window shows a text
// that holds `want` (case ignored; a tree view shows its selected item): a
// window that fills itself after it appears (the folder browser selects its
// start folder and then shows it as its status text) is recorded and
// answered in that state.
void WaitForText(HWND hwnd, const std::wstring& want) {
    std::wstring low = want;
    CharLowerBuffW(&low[0], DWORD(low.size()));
    DWORD start = GetTickCount();
    for (;;) {
        std::vector<Control> controls;
        EnumChildWindows(hwnd, CollectControl, reinterpret_cast<LPARAM>(&controls));
        for (Control& c : controls) {
            if (lstrcmpiW(ClassOf(c.hwnd).c_str(), L"SysTreeView32") == 0) c.text = SelectedTreeItem(c.hwnd);
            CharLowerBuffW(&c.text[0], DWORD(c.text.size()));
            if (c.text.find(low) != std::wstring::npos) return;
        }
        if (GetTickCount() - start > 10000 || !IsWindow(hwnd)) break;
        Sleep(kScanMs);
    }
    HostReport("NOANSWER ?" + WideToUtf8(want.c_str()) + " (never shown)");
}

// The steps of an answer "STEP;STEP;...;LAST" before its last one, carried out
// in order and each finished before the next: CAPTION or #id presses that
// button; #id=TEXT puts TEXT into control id (an edit field); #id+TEXT
// types TEXT key by key (WM_CHAR; an up-down control types into its edit);
// !KEY posts a key (F1 to F24, or the key of one character) to the focus;
// #id:ITEM chooses ITEM in list or drop-down list id, or the child ITEM of
// the selected item of a tree view; ?TEXT waits until the window shows TEXT
// (first in an answer, before the window is recorded). Answers the last
// step.
std::wstring RunSteps(HWND hwnd, const std::vector<Control>& controls, const std::wstring& spec) {
    size_t start = 0;
    for (;;) {
        size_t semi = spec.find(L';', start);
        if (semi == std::wstring::npos) return spec.substr(start);
        std::wstring step = spec.substr(start, semi - start);
        start = semi + 1;
        DWORD_PTR got = 0;
        if (step.size() > 1 && step[0] == L'?') {
            WaitForText(hwnd, step.substr(1));
            continue;
        }
        if (step.size() > 1 && step[0] == L'!') {
            // A key posted to the window with the focus: "!F5" a function
            // key, "!x" the key of a character (no modifier keys).
            std::wstring k = step.substr(1);
            WORD vk = 0;
            if (k.size() > 1 && (k[0] == L'F' || k[0] == L'f')) vk = WORD(VK_F1 + _wtoi(k.c_str() + 1) - 1);
            else vk = WORD(LOBYTE(VkKeyScanW(k[0])));
            GUITHREADINFO gui = {};
            gui.cbSize = sizeof gui;
            HWND focus = GetGUIThreadInfo(GetWindowThreadProcessId(hwnd, nullptr), &gui) && gui.hwndFocus
                             ? gui.hwndFocus
                             : hwnd;
            PostMessageW(focus, WM_KEYDOWN, vk, 1);
            PostMessageW(focus, WM_KEYUP, vk, LPARAM(0xC0000001));
            Sleep(200);
            continue;
        }
        size_t sep = step.find_first_of(L"=:+");
        if (step.size() > 1 && step[0] == L'#' && sep != std::wstring::npos) {
            int id = _wtoi(step.c_str() + 1);
            std::wstring value = step.substr(sep + 1);
            HWND target = GetDlgItem(hwnd, id);
            if (!target) {
                HostReport("NOANSWER " + WideToUtf8(step.c_str()) + " (no such control)");
                continue;
            }
            if (step[sep] == L'+') {
                // Typed key by key; an up-down control types into its edit.
                if (lstrcmpiW(ClassOf(target).c_str(), L"msctls_updown32") == 0) {
                    DWORD_PTR buddy = 0;
                    SendMessageTimeoutW(target, UDM_GETBUDDY, 0, 0, SMTO_ABORTIFHUNG, 2000, &buddy);
                    if (buddy) target = reinterpret_cast<HWND>(buddy);
                }
                for (wchar_t ch : value)
                    SendMessageTimeoutW(target, WM_CHAR, ch, 1, SMTO_ABORTIFHUNG, 2000, &got);
                continue;
            }
            if (step[sep] == L'=') {
                SendMessageTimeoutW(target, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value.c_str()), SMTO_ABORTIFHUNG,
                                    2000, &got);
                continue;
            }
            if (lstrcmpiW(ClassOf(target).c_str(), L"SysTreeView32") == 0) {
                // A child of the selected item of a tree view (the item is
                // opened first), found by its label, becomes selected.
                DWORD_PTR parent = 0, child = 0;
                SendMessageTimeoutW(target, TVM_GETNEXTITEM, TVGN_CARET, 0, SMTO_ABORTIFHUNG, 2000, &parent);
                if (parent)
                    SendMessageTimeoutW(target, TVM_EXPAND, TVE_EXPAND, LPARAM(parent), SMTO_ABORTIFHUNG, 5000, &got);
                SendMessageTimeoutW(target, TVM_GETNEXTITEM, TVGN_CHILD, LPARAM(parent), SMTO_ABORTIFHUNG, 2000, &child);
                while (child && TreeItemText(target, child) != value)
                    SendMessageTimeoutW(target, TVM_GETNEXTITEM, TVGN_NEXT, LPARAM(child), SMTO_ABORTIFHUNG, 2000,
                                        &child);
                if (child)
                    SendMessageTimeoutW(target, TVM_SELECTITEM, TVGN_CARET, LPARAM(child), SMTO_ABORTIFHUNG, 5000,
                                        &got);
                else
                    HostReport("NOANSWER " + WideToUtf8(step.c_str()) + " (no such item)");
                continue;
            }
            if (lstrcmpiW(ClassOf(target).c_str(), L"SysListView32") == 0) {
                // A row of a list view, found by its first column, becomes selected.
                LVFINDINFOW find = {};
                find.flags = LVFI_STRING;
                find.psz = value.c_str();
                DWORD_PTR row = DWORD_PTR(-1);
                SendMessageTimeoutW(target, LVM_FINDITEMW, WPARAM(-1), reinterpret_cast<LPARAM>(&find),
                                    SMTO_ABORTIFHUNG, 2000, &row);
                LVITEMW item = {};
                item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
                item.state = LVIS_SELECTED | LVIS_FOCUSED;
                if (LONG_PTR(row) >= 0)
                    SendMessageTimeoutW(target, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item),
                                        SMTO_ABORTIFHUNG, 2000, &got);
                continue;
            }
            bool combo = lstrcmpiW(ClassOf(target).c_str(), L"ComboBox") == 0;
            DWORD_PTR index = 0;
            SendMessageTimeoutW(target, combo ? CB_SELECTSTRING : LB_SELECTSTRING, WPARAM(-1),
                                reinterpret_cast<LPARAM>(value.c_str()), SMTO_ABORTIFHUNG, 2000, &index);
            if (!combo && (GetWindowLongW(target, GWL_STYLE) & (LBS_EXTENDEDSEL | LBS_MULTIPLESEL)) &&
                LONG_PTR(index) >= 0)
                SendMessageTimeoutW(target, LB_SETSEL, TRUE, LPARAM(index), SMTO_ABORTIFHUNG, 2000, &got);
            SendMessageTimeoutW(hwnd, WM_COMMAND, MAKEWPARAM(id, combo ? CBN_SELCHANGE : LBN_SELCHANGE),
                                reinterpret_cast<LPARAM>(target), SMTO_ABORTIFHUNG, 2000, &got);
            continue;
        }
        const Control* target = nullptr;
        if (step.size() > 1 && step[0] == L'#') {
            target = FindById(controls, _wtoi(step.c_str() + 1));
        } else {
            std::wstring want = Plain(step);
            for (const Control& c : controls)
                if (!c.text.empty() && Plain(c.text) == want) {
                    target = &c;
                    break;
                }
        }
        if (!target || !target->button) {
            HostReport("NOANSWER " + WideToUtf8(step.c_str()) + " (no such button)");
            continue;
        }
        SendMessageTimeoutW(target->hwnd, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 2000, &got);
    }
}

// Records the window and presses its button; answers false when it only
// recorded it.
bool Answer(HWND hwnd) {
    std::wstring spec;
    if (g_watcher.nextAnswer < g_watcher.options.answers.size())
        spec = g_watcher.options.answers[g_watcher.nextAnswer++];
    // "?TEXT;..." first waits until the window shows TEXT.
    while (spec.size() > 1 && spec[0] == L'?') {
        size_t semi = spec.find(L';');
        WaitForText(hwnd, spec.substr(1, semi == std::wstring::npos ? std::wstring::npos : semi - 1));
        spec = semi == std::wstring::npos ? std::wstring() : spec.substr(semi + 1);
    }
    wchar_t title[4096] = {0};
    InternalGetWindowText(hwnd, title, 4096);
    std::vector<Control> controls;
    EnumChildWindows(hwnd, CollectControl, reinterpret_cast<LPARAM>(&controls));

    std::string line = "BOX " + ShowLineEnds(WideToUtf8(title));
    for (const Control& c : controls)
        if (!c.text.empty()) line += " | " + ShowLineEnds(WideToUtf8(c.text.c_str()));
    HostReport(line);
    NoteErrorPlace(controls);

    if (spec == L"-") return false;  // look only: the script itself closes this window
    if (spec.find(L';') != std::wstring::npos) spec = RunSteps(hwnd, controls, spec);
    if (spec == L"-") return false;

    const Control* target = nullptr;
    int id = 0;
    if (!spec.empty()) {
        // "#id" presses that control, or sends its command when the window
        // has no such child; a caption must name a control.
        bool byId = spec[0] == L'#' && spec.size() > 1;
        if (byId) {
            id = _wtoi(spec.c_str() + 1);
            target = FindById(controls, id);
        } else {
            std::wstring want = Plain(spec);
            for (const Control& c : controls)
                if (!c.text.empty() && Plain(c.text) == want) {
                    target = &c;
                    id = c.id;
                    break;
                }
        }
        if (!target && !byId) {
            HostReport("NOANSWER " + WideToUtf8(spec.c_str()) + " (default button pressed)");
            spec.clear();
        } else if (target && !IsWindowEnabled(target->hwnd)) {
            HostReport("NOANSWER " + WideToUtf8(spec.c_str()) + " is disabled (default button pressed)");
            spec.clear();
        }
    }
    if (spec.empty()) {
        // A window without buttons (a progress or status box of the script)
        // is no question: a person would leave it alone, and so do we.
        if (std::none_of(controls.begin(), controls.end(), [](const Control& c) { return c.button; })) return false;
        id = DefaultButton(hwnd, controls);
        target = FindById(controls, id);
    }
    Press(hwnd, target, id);
    return true;
}

struct TopLevelScan {
    std::vector<HWND> windows;
};

BOOL CALLBACK CollectTopLevel(HWND hwnd, LPARAM param) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != g_watcher.processId || hwnd == g_watcher.options.hostWindow) return TRUE;
    if (!IsWindowVisible(hwnd) || (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD)) return TRUE;
    std::wstring cls = ClassOf(hwnd);
    if (cls == L"tooltips_class32" || cls == L"IME" || cls == L"MSCTFIME UI") return TRUE;
    // A dialog without title and controls is no question (the processor's
    // one-pass helper dialog of foreground activation).
    wchar_t title[2] = {0};
    if (cls == L"#32770" && !InternalGetWindowText(hwnd, title, 2) && !GetWindow(hwnd, GW_CHILD)) return TRUE;
    reinterpret_cast<TopLevelScan*>(param)->windows.push_back(hwnd);
    return TRUE;
}

void Scan() {
    TopLevelScan scan;
    EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&scan));
    DWORD now = GetTickCount();

    for (auto it = g_watcher.boxes.begin(); it != g_watcher.boxes.end();) {
        if (std::find(scan.windows.begin(), scan.windows.end(), it->first) != scan.windows.end()) {
            ++it;
            continue;
        }
        if (it->second.state == BOX_ANSWERED)
            for (auto& other : g_watcher.boxes)
                if (other.second.state == BOX_ANSWERED && other.second.answerNumber < it->second.answerNumber) {
                    other.second.state = BOX_WAITING;
                    other.second.since = now;
                }
        it = g_watcher.boxes.erase(it);
    }

    // EnumWindows lists the topmost window first; answer older boxes first.
    std::reverse(scan.windows.begin(), scan.windows.end());
    for (HWND hwnd : scan.windows) {
        auto found = g_watcher.boxes.find(hwnd);
        if (found == g_watcher.boxes.end()) {
            g_watcher.boxes[hwnd] = BoxRecord();
            continue;
        }
        BoxRecord& box = found->second;
        bool newest = box.answerNumber == g_watcher.answers && g_watcher.boxes.size() == 1;
        bool ask = box.state == BOX_SEEN ||
                   (box.state == BOX_WAITING && now - box.since >= kSettleMs && IsWindowEnabled(hwnd)) ||
                   (box.state == BOX_ANSWERED && newest && now - box.since >= kIgnoredPressMs &&
                    IsWindowEnabled(hwnd) && GetWindow(hwnd, GW_CHILD));  // without controls it is closing
        if (!ask) continue;
        box.answerNumber = ++g_watcher.answers;
        box.since = now;
        box.state = Answer(hwnd) ? BOX_ANSWERED : BOX_LOOKED;
    }
}

DWORD WINAPI WatcherMain(void*) {
    for (;;) {
        Sleep(kScanMs);
        if (g_watcher.options.timeoutMs &&
            GetTickCount() - g_watcher.startTick >= g_watcher.options.timeoutMs) {
            HostReport("TIMEOUT");
            HostAbort(3);
        }
        Scan();
    }
}

}  // namespace

std::wstring TakeErrorPlace() {
    EnterCriticalSection(&g_placeLock);
    std::wstring place;
    place.swap(g_errorPlace);
    LeaveCriticalSection(&g_placeLock);
    return place;
}

void StartBoxWatcher(const BoxWatcherOptions& options) {
    g_watcher.options = options;
    g_watcher.processId = GetCurrentProcessId();
    g_watcher.startTick = GetTickCount();
    HANDLE thread = CreateThread(nullptr, 0, WatcherMain, nullptr, 0, nullptr);
    if (thread) CloseHandle(thread);
}
