// bi_item_boxes.cpp: the item boxes: AskItemList, AskFileText, ItemSelect,
// TextSelect, TextBox and TextBoxSort. The user chooses one or more items of
// a delimited list or lines of a file.
#include "dialogs/box_support.h"
#include "engine/errors.h"

#include <vector>

namespace {

// The control id of the list in the dialog templates. AskTextDlg finds the list by it and compares
// it with the low word of WM_COMMAND.
enum { kList = 101 };
constexpr size_t kItemMax = 2047;

// Carries the request from AskBox to the dialog and the chosen text back in answer. It lives on
// the stack of AskBox, which holds because BoxRun returns only after the modal dialog has ended.
struct ItemBox {
    ScriptContext* ctx;
    int            mode;  // 0 the lines of a file, 1 a delimited list
    bool           sorted;
    int            kind;  // 0 single, 1 multiple, 2 extended
    bool           okNeedsSelection;
    // Splits source in list mode and, in both modes, joins the chosen items of a multiple
    // selection. For a file it is a tab.
    wchar_t        delimiter;
    std::wstring   title, source, answer;
};

// LB_ADDSTRING lets a list box with the sort style choose the place. LB_INSERTSTRING with index -1
// appends even in such a list, so unsorted items keep the order of the source.
void AddItem(HWND list, const ItemBox* box, const std::wstring& item) {
    SendMessageW(list, box->sorted ? LB_ADDSTRING : LB_INSERTSTRING, box->sorted ? 0 : WPARAM(-1),
                 reinterpret_cast<LPARAM>(item.c_str()));
}

// A delimiter ends an item even if the item is empty, but an empty rest after the last one is not
// added: "a,,b," split at the comma gives "a", "" and "b".
void FillFromList(HWND list, const ItemBox* box) {
    std::wstring item;
    for (wchar_t c : box->source) {
        if (c == box->delimiter) {
            AddItem(list, box, item);
            item.clear();
            continue;
        }
        item += c;
        // The test runs after each character, so an item of 3000 characters enters the list as its
        // first 2047, and the rest of the source is dropped with the items behind it.
        if (item.size() >= kItemMax) {
            // An over-long item is the last one read.
            AddItem(list, box, item);
            return;
        }
    }
    if (!item.empty()) AddItem(list, box, item);
}

// The lines of the file, whole: CR is dropped, LF ends a line. A file that
// starts with a UTF-16 byte-order mark is read as UTF-16.
bool FillFromFile(HWND list, ItemBox* box) {
    HANDLE file = CreateFileW(box->source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // A file that cannot be opened does not fail the call: the message goes into the list as an
    // item, and true lets the box open with it.
    if (file == INVALID_HANDLE_VALUE) {
        SendMessageW(list, LB_INSERTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(L"Error opening/finding file:"));
        SendMessageW(list, LB_INSERTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(L""));
        return true;
    }
    DWORD size = GetFileSize(file, nullptr);
    std::vector<char> bytes;
    try {
        // The resize can throw. The handle has no owner object, so the catch must close it before
        // it sets the error and answers false.
        bytes.resize(size_t(size));
    } catch (...) {
        CloseHandle(file);
        SetError(box->ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return false;
    }
    DWORD got = 0;
    // A failed read counts as zero bytes, so the box opens with an empty list.
    if (size && !ReadFile(file, bytes.data(), size, &got, nullptr)) got = 0;
    CloseHandle(file);
    bytes.resize(got);
    std::wstring text;
    if (bytes.size() >= 2 && (((unsigned char)bytes[0] == 0xFF && (unsigned char)bytes[1] == 0xFE) ||
                              ((unsigned char)bytes[0] == 0xFE && (unsigned char)bytes[1] == 0xFF))) {
        text.assign(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    } else {
        // The bytes of the file have no terminating zero, and BoxWiden needs one to find the end.
        bytes.push_back(0);
        text = BoxWiden(box->ctx, bytes.data());
    }
    std::wstring line;
    for (wchar_t c : text) {
        if (c == L'\r') continue;
        if (c == L'\n') {
            AddItem(list, box, line);
            line.clear();
            continue;
        }
        line += c;
    }
    // Adds a last line that has no LF. A file that ends in LF gets no extra empty item, while
    // empty lines inside it are kept.
    if (!line.empty()) AddItem(list, box, line);
    return true;
}

// LB_GETSELCOUNT answers LB_ERR for a single-selection list, so kind 0 has to ask for the current
// item instead.
bool HasSelection(HWND list, const ItemBox* box) {
    if (box->kind == 0) return SendMessageW(list, LB_GETCURSEL, 0, 0) != LB_ERR;
    return SendMessageW(list, LB_GETSELCOUNT, 0, 0) > 0;
}

std::wstring ItemText(HWND list, int index) {
    LRESULT n = SendMessageW(list, LB_GETTEXTLEN, WPARAM(index), 0);
    if (n == LB_ERR) return std::wstring();
    // LB_GETTEXTLEN leaves out the terminating zero that LB_GETTEXT writes, hence the one extra
    // element.
    std::vector<wchar_t> text(size_t(n) + 1);
    SendMessageW(list, LB_GETTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text.data()));
    return text.data();
}

// The chosen items; answers 1, or -1 with the error of a failed read.
INT_PTR TakeSelection(HWND list, ItemBox* box) {
    box->answer.clear();
    if (box->kind == 0) {
        LRESULT index = SendMessageW(list, LB_GETCURSEL, 0, 0);
        if (index != LB_ERR) box->answer = ItemText(list, int(index));
        return 1;
    }
    LRESULT n = SendMessageW(list, LB_GETSELCOUNT, 0, 0);
    // No selection is not an error here: the answer stays empty and the box ends as with OK.
    if (n <= 0) return 1;
    std::vector<int> items(static_cast<size_t>(n));
    // LB_GETSELITEMS answers how many indexes it stored. Any other number than the count just read
    // means the array cannot be trusted to hold the selection.
    if (SendMessageW(list, LB_GETSELITEMS, WPARAM(n), reinterpret_cast<LPARAM>(items.data())) != n) {
        SetError(box->ctx, MSG_ASK_MULTIPLE_ERROR_RETRIEVING_SELECTED_ITEMS);
        return -1;
    }
    // The delimiter goes between items only: with a comma, items "a" and "c" give "a,c".
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) box->answer += box->delimiter;
        box->answer += ItemText(list, items[i]);
    }
    return 1;
}

}  // namespace

// Ends with 1 when the selection was taken, 0 on cancel and -1 on an error already set; AskBox
// tells the three apart. Messages that arrive before WM_INITDIALOG find box null, so the later
// cases test it.
extern "C" INT_PTR CALLBACK AskTextDlg(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
    auto* box = reinterpret_cast<ItemBox*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        box = reinterpret_cast<ItemBox*>(lp);
        // Must come before BoxPlace: moving the window sends WM_SIZE at once, and that case lays
        // out the controls only if it finds the box.
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
        ScriptContext* ctx = box->ctx;
        BoxOpen(ctx, dialog, box->title.c_str());
        BoxPlace(ctx, dialog);
        HWND list = GetDlgItem(dialog, kList);
        if (ctx->settings.dialogLook == 1) {
            SendMessageW(list, WM_SETFONT, WPARAM(GetStockObject(SYSTEM_FIXED_FONT)), FALSE);
        } else {
            static const int ids[] = {kList, IDOK, IDCANCEL};
            BoxGuiFont(dialog, ids, 3);
        }
        if (ctx->settings.dialogFrameOptions & 2) {
            LONG style = GetWindowLongW(dialog, GWL_STYLE);
            SetWindowLongW(dialog, GWL_STYLE, style | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
            HICON icon = LoadIconW(GetModuleHandleW(nullptr), L"MYICON");
            if (icon) SendMessageW(dialog, WM_SETICON, ICON_BIG, LPARAM(icon));
            // Windows keeps the old frame after a style change until SWP_FRAMECHANGED makes it
            // recalculate; position, size and order stay as they are.
            SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
        }
        if (box->mode == 1) {
            FillFromList(list, box);
        } else if (!FillFromFile(list, box)) {
            // FillFromFile has set the error by now, so BoxRun does not take this -1 for a dialog
            // that failed to open.
            EndDialog(dialog, -1);
            return TRUE;
        }
        BoxShown(ctx, dialog, "SystemQuestion");
        // A freshly filled list has no selection, so OK starts disabled; LBN_SELCHANGE below
        // switches it with the selection.
        if (box->okNeedsSelection) EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
        return TRUE;
    }
    case WM_SIZE:
        // A minimized window is left alone. In a client area of 300 by 200 the list becomes 282 by
        // 130; at a height of 75 it would be 5 high, so it gets the minimum of 10.
        if (box && (wp == SIZE_RESTORED || wp == SIZE_MAXIMIZED)) {
            int cx = LOWORD(lp), cy = HIWORD(lp);
            SetWindowPos(GetDlgItem(dialog, kList), nullptr, 0, 0, cx - 18, cy - 70 > 10 ? cy - 70 : 10,
                         SWP_NOMOVE | SWP_NOZORDER);
            BoxPlaceButtons(dialog, cx, cy);
        }
        return FALSE;
    case WM_COMMAND: {
        if (!box) break;
        HWND list = GetDlgItem(dialog, kList);
        if (LOWORD(wp) == kList && HIWORD(wp) == LBN_SELCHANGE) {
            if (box->okNeedsSelection) EnableWindow(GetDlgItem(dialog, IDOK), HasSelection(list, box));
            return TRUE;
        }
        if (LOWORD(wp) == IDOK || (LOWORD(wp) == kList && HIWORD(wp) == LBN_DBLCLK)) {
            // An IDOK without the required selection is swallowed and the box stays open. A double
            // click in the list does not pass this test.
            if (LOWORD(wp) == IDOK && box->okNeedsSelection && !HasSelection(list, box)) return TRUE;
            EndDialog(dialog, TakeSelection(list, box));
            return TRUE;
        }
        // The dialog manager sends IDCANCEL for Esc and for the close box too, so these end the
        // box like the button.
        if (LOWORD(wp) == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        break;
    }
    }
    return FALSE;
}

namespace {

// The one launcher of the item boxes. kind: 2 single, 3 multiple, 4 extended.
void AskBox(ScriptContext* ctx, resultants* result, int wideResult, int mode, std::wstring title,
            std::wstring source, const std::wstring& delimiter, int sorted, int kind, int okNeedsSelection) {
    if (sorted != 0 && sorted != 1) {
        SetError(ctx, MSG_ASKBOX_ERROR_SORTED_UNSORTED_VALUE_INCORRECT);
        return;
    }
    if (kind < 2 || kind > 4) {
        SetError(ctx, MSG_ASKBOX_ERROR_SINGLE_MULTIPLE_VALUE_INCORRECT);
        return;
    }
    // AnsiDelimiter answers two characters for a delimiter that is too long, so wide and ANSI
    // calls are both refused here.
    if (delimiter.size() > 1) {
        SetError(ctx, MSG_INVALID_DELIMITER_MUST_BE_SINGLE_CHARACTER);
        return;
    }
    ItemBox box;
    box.ctx = ctx;
    box.mode = mode;
    box.sorted = sorted == 1;
    // Callers count kinds from 2, the box from 0. The range check above keeps this a valid index
    // into templates: kind 3 becomes 1 and picks BOXITEMM.
    box.kind = kind - 2;
    box.okNeedsSelection = okNeedsSelection != 0;
    box.delimiter = delimiter.empty() ? L'\t' : delimiter[0];
    box.title = title.substr(0, TEXTBUF - 1);
    box.source = std::move(source);
    static const wchar_t* const templates[3] = {L"BOXITEM", L"BOXITEMM", L"BOXITEMME"};
    INT_PTR answer = BoxRun(ctx, templates[box.kind], AskTextDlg, reinterpret_cast<LPARAM>(&box));
    if (answer == 0) {
        // An error set while the box was open is kept; only a plain cancel becomes CTRL_CANCEL.
        if (!HasError(ctx)) SetError(ctx, CTRL_CANCEL);
        return;
    }
    // The error is already set, by the dialog or by BoxRun, so no result is written.
    if (answer == -1) return;
    BoxResult(ctx, result, box.answer, wideResult);
}

// A one-character delimiter of an ANSI call: a double-byte character whole.
std::wstring AnsiDelimiter(ScriptContext* ctx, ArgumentPack* pack, int j) {
    const char* d = ArgText(ctx, pack, j);
    if (!d || !*d) return std::wstring();
    // Steps over one character in the script's code page, which may be two bytes. Anything but the
    // terminating zero behind it means more than one character.
    const char* next = CharNextExA(WORD(ctx->settings.codePage), d, 0);
    if (*next) return std::wstring(2, L' ');
    return BoxWiden(ctx, d);
}

}  // namespace

void BiAskItemList(BUILTIN_ARGS) {
    (void)id;
    // A wide call takes the delimiter as it is; an ANSI call needs AnsiDelimiter, which counts
    // characters and not bytes.
    std::wstring delimiter = wide ? BoxArgW(ctx, pack, 3, 1) : AnsiDelimiter(ctx, pack, 3);
    AskBox(ctx, result, wide, 1, BoxArgW(ctx, pack, 1, wide), BoxArgW(ctx, pack, 2, wide), delimiter,
           ArgInt(pack, 4), ArgInt(pack, 5), OptInt(pack, count, 6, 0));
}

void BiAskFileText(BUILTIN_ARGS) {
    (void)id;
    std::wstring tab(1, L'\t');
    AskBox(ctx, result, wide, 0, BoxArgW(ctx, pack, 1, wide), BoxArgW(ctx, pack, 2, wide), tab, ArgInt(pack, 3),
           ArgInt(pack, 4), OptInt(pack, count, 5, 0));
}

// Always sorted and single, and OK works without a selection. Arguments and result are ANSI
// whatever wide says.
void BiItemSelect(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    AskBox(ctx, result, 0, 1, BoxArgW(ctx, pack, 1, 0), BoxArgW(ctx, pack, 2, 0), AnsiDelimiter(ctx, pack, 3), 1, 2,
           0);
}

// As BiItemSelect, but the items keep the order of the list.
void BiTextSelect(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    AskBox(ctx, result, 0, 1, BoxArgW(ctx, pack, 1, 0), BoxArgW(ctx, pack, 2, 0), AnsiDelimiter(ctx, pack, 3), 0, 2,
           0);
}

// Argument 2 is a file name here, whose lines are shown in file order. The tab only fills the
// delimiter parameter: a single selection joins nothing.
void BiTextBox(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    AskBox(ctx, result, 0, 0, BoxArgW(ctx, pack, 1, 0), BoxArgW(ctx, pack, 2, 0), std::wstring(1, L'\t'), 0, 2, 0);
}

void BiTextBoxSort(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    AskBox(ctx, result, 0, 0, BoxArgW(ctx, pack, 1, 0), BoxArgW(ctx, pack, 2, 0), std::wstring(1, L'\t'), 1, 2, 0);
}
