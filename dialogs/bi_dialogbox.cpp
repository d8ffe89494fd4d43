// bi_dialogbox.cpp: DialogBox, a dialog drawn by the script as a text grid
// in a file. Bracketed fields become edits, radio buttons, check boxes,
// static and varying texts and file lists bound to script variables; the
// window (class ql9wcdlg) runs in a message loop of its own.
#include "dialogs/box_support.h"
#include "dialogs/dialog_services.h"
#include "engine/errors.h"
#include "engine/variables.h"
#include "files/path_search.h"
#include "system/system_services.h"
#include "system/win_foreground.h"

#include <string.h>
#include <string>
#include <vector>

namespace {

// Reads a text grid from a file, turns its bracketed parts into child windows and, on OK, writes
// their contents back to script variables. BiDialogBox fills a GridBox and passes it to the
// window, whose WM_CREATE runs FindFields, CreateControls and InitialFocus in that order. The
// GridBox is shared by the window procedure and the helpers, and BiDialogBox deletes it once the
// window is gone. A field's index in the vector also gives its control id, so the vector must not
// change after FindFields. OK goes through TakeValues, where a file list may keep the dialog open.
constexpr int kRows = 21, kCols = 60, kFieldsMax = 101, kFirstId = 100;

// The order matters: FindFields computes a type as the position of its sign in "#^+$\" plus one,
// so '#' is F_EDIT and '\' is F_FILES.
enum FieldType { F_TEXT, F_EDIT, F_RADIO, F_CHECK, F_VARTEXT, F_FILES };

struct Field {
    std::string name;
    int         type = F_TEXT;
    // For radio buttons and check boxes this is the character stored in the variable; for a file
    // list it is the height in rows added to '0'.
    char        value = '0';
    // Grid cells, counted from 0; column is the first cell behind the '['.
    int         column = 0, line = 0, length = 0;
    // An index into fields, or negative for no link.
    int         linkA = -100, linkB = -100;  // edit: its file list; file list: varying text, edit
    std::string caption;
};

struct GridBox {
    ScriptContext*     ctx;
    // One cell more per row for a closing NUL.
    char               grid[kRows][kCols + 1];
    int                width = 25, lastLine = 0;
    int                charWidth = 8, rowHeight = 12, rowPitch = 13, textOffset = 2;
    std::vector<Field> fields;
    bool               ok = false;
    // The mask that the last OK applied to a file list; TakeFileList compares with it to notice a
    // repeated OK.
    std::string        lastEditText;
    std::wstring       title;
};

// Null until WM_CREATE has stored the pointer, so messages that arrive earlier must allow for
// that.
GridBox* BoxOf(HWND window) { return reinterpret_cast<GridBox*>(GetWindowLongPtrA(window, GWLP_USERDATA)); }

// Text of a variable, or an empty string for "*", the name given to fields without one. An error
// raised by the lookup is cleared, so the dialog can still open.
std::string VarText(ScriptContext* ctx, const std::string& name) {
    char text[TEXTBUF] = "";
    if (name != "*") VarValueText(ctx, name.c_str(), text, TEXTBUF);
    SetError(ctx, 0);
    return text;
}

void SetVar(ScriptContext* ctx, const std::string& name, const std::string& text) {
    if (name != "*") SetVarByName(ctx, name.c_str(), text.c_str(), 0, VT_Q_TEXT);
}

// Scans the grid row by row for brackets, then links file lists with the edit and varying text of
// the same name. It expects width and lastLine to be set already.
void FindFields(GridBox* b) {
    for (int line = 0; line <= b->lastLine; ++line) {
        for (int col = 0; col < b->width && int(b->fields.size()) < kFieldsMax; ++col) {
            if (b->grid[line][col] != '[') continue;
            // A field without a ']' runs to the width of the grid.
            int start = col + 1, end = start;
            while (end < b->width && b->grid[line][end] != ']') ++end;
            std::string inside(b->grid[line] + start, size_t(end - start));
            Field f;
            f.column = start;
            f.line = line;
            f.length = end - start;
            size_t sign = inside.find_first_of("#^+$\\");
            // Without a sign, or with more than 30 characters before it, the whole inside is plain
            // text.
            if (sign == std::string::npos || sign > 30) {
                f.caption = inside;
            } else {
                f.name = inside.substr(0, sign);
                size_t last = f.name.find_last_not_of(' ');
                // Blanks behind the name are dropped, and a name of nothing but blanks becomes
                // "*".
                f.name = last == std::string::npos ? "*" : f.name.substr(0, last + 1);
                static const char signs[] = "#^+$\\";
                f.type = int(strchr(signs, inside[sign]) - signs) + 1;
                if (f.type == F_RADIO || f.type == F_CHECK) {
                    // "[size^2Big]" gives the name "size", the value '2' and the caption "Big".
                    // With nothing behind the sign the value is '0'.
                    f.value = sign + 1 < inside.size() ? inside[sign + 1] : '0';
                    f.caption = sign + 2 < inside.size() ? inside.substr(sign + 2) : "";
                }
                if (f.type == F_FILES) {
                    bool again = false;
                    for (const Field& g : b->fields)
                        if (g.type == F_FILES && _stricmp(g.name.c_str(), f.name.c_str()) == 0) again = true;
                    int height = 1;
                    // A file list is drawn as a stack of rows with the sign in the same column.
                    // Three such rows give height 3, stored as '3'.
                    for (int k = line + 1; k <= b->lastLine && b->grid[k][start + int(sign)] == '\\'; ++k) ++height;
                    f.value = char('0' + height);
                    // The lower rows of the stack repeat the name, so they are skipped here and
                    // add no field of their own.
                    if (again) {
                        col = end;
                        continue;
                    }
                }
            }
            b->fields.push_back(f);
            col = end;
        }
    }
    // Links between a file list and the edit and varying text of its name.
    for (size_t i = 0; i < b->fields.size(); ++i) {
        if (b->fields[i].type != F_FILES) continue;
        for (size_t j = 0; j < b->fields.size(); ++j) {
            if (_stricmp(b->fields[j].name.c_str(), b->fields[i].name.c_str()) != 0) continue;
            if (b->fields[j].type == F_EDIT) {
                // When several edits share the name, the last one stays linked to the list.
                b->fields[i].linkB = int(j);
                b->fields[j].linkA = int(i);
            } else if (b->fields[j].type == F_VARTEXT) {
                b->fields[i].linkA = int(j);
            }
        }
    }
}

HWND Control(HWND w, size_t i) { return GetDlgItem(w, kFirstId + int(i)); }

// Fills the list box of field i with files, folders and drives that match the mask. A linked
// varying text is passed along to show the directory.
void FillList(HWND w, GridBox* b, size_t i, std::string mask) {
    const Field& f = b->fields[i];
    char path[MAX_PATH];
    // DlgDirList alters the string it is given, so it gets a writable copy here and a fresh "*.*"
    // for the second try below.
    lstrcpynA(path, mask.empty() ? "*.*" : mask.c_str(), MAX_PATH);
    int status = f.linkA >= 0 && b->fields[size_t(f.linkA)].type == F_VARTEXT ? kFirstId + f.linkA : 0;
    // A mask that cannot be listed falls back to "*.*", and the linked edit is changed to agree
    // with the list.
    if (!DlgDirListA(w, path, kFirstId + int(i), status, DDL_DIRECTORY | DDL_DRIVES)) {
        lstrcpyA(path, "*.*");
        DlgDirListA(w, path, kFirstId + int(i), status, DDL_DIRECTORY | DDL_DRIVES);
        if (f.linkB >= 0) SetWindowTextA(Control(w, size_t(f.linkB)), "*.*");
    }
}

// Works in three passes: create the controls, check the radio buttons, fill the file lists. The
// later passes need the windows of the first one.
void CreateControls(HWND w, GridBox* b) {
    HINSTANCE module = b->ctx->host.libraryModule;
    HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
    for (size_t i = 0; i < b->fields.size(); ++i) {
        Field& f = b->fields[i];
        // Two cells of left margin, the same as for the painted text, so a control lies exactly
        // over the inside of its brackets: column 5 at 8 pixels per cell starts at 56.
        int x = b->charWidth * (f.column + 2), y = b->rowPitch * f.line + 2 * GetSystemMetrics(SM_CYBORDER);
        int cx = b->charWidth * f.length, cy = b->rowHeight;
        HWND c = nullptr;
        HMENU id = reinterpret_cast<HMENU>(uintptr_t(kFirstId + i));
        std::string value = VarText(b->ctx, f.name);
        switch (f.type) {
        case F_TEXT:
            c = CreateWindowExA(0, "STATIC", f.caption.c_str(), WS_CHILD | WS_VISIBLE, x, y, cx, cy, w, id, module,
                                nullptr);
            break;
        case F_VARTEXT:
            c = CreateWindowExA(0, "STATIC", value.c_str(), WS_CHILD | WS_VISIBLE, x, y, cx, cy, w, id, module,
                                nullptr);
            break;
        case F_EDIT: {
            DWORD style = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
            // A variable whose name begins with PW_, in either case, gets an edit that hides its
            // text.
            if (_strnicmp(f.name.c_str(), "PW_", 3) == 0) style |= ES_PASSWORD;
            c = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", value.c_str(), style, x, y, cx, cy, w, id, module,
                                nullptr);
            break;
        }
        case F_RADIO: {
            bool first = true;
            for (size_t k = 0; k < i; ++k)
                if (b->fields[k].type == F_RADIO && _stricmp(b->fields[k].name.c_str(), f.name.c_str()) == 0)
                    first = false;
            // The first button of a name opens a group, which bounds movement by arrow keys. The
            // style is not the automatic one, so the checks are set by the window procedure, by
            // name.
            c = CreateWindowExA(0, "BUTTON", f.caption.c_str(),
                                WS_CHILD | WS_VISIBLE | BS_RADIOBUTTON | WS_TABSTOP | (first ? WS_GROUP : 0), x, y,
                                cx, cy, w, id, module, nullptr);
            break;
        }
        case F_CHECK:
            c = CreateWindowExA(0, "BUTTON", f.caption.c_str(),
                                WS_CHILD | WS_VISIBLE | BS_CHECKBOX | WS_TABSTOP | WS_GROUP, x, y, cx, cy, w, id,
                                module, nullptr);
            if (!value.empty() && value[0] == f.value) SendMessageA(c, BM_SETCHECK, BST_CHECKED, 0);
            break;
        case F_FILES:
            // The height was stored as a character, so '3' gives three row pitches.
            c = CreateWindowExA(WS_EX_CLIENTEDGE, "LISTBOX", "Files",
                                WS_CHILD | WS_VISIBLE | LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER | WS_TABSTOP,
                                x, y, cx, b->rowPitch * (f.value - '0'), w, id, module, nullptr);
            break;
        }
        if (c) SendMessageA(c, WM_SETFONT, WPARAM(font), FALSE);
    }
    // Radio groups: the button of the variable's value, else the first one.
    for (size_t i = 0; i < b->fields.size(); ++i) {
        Field& f = b->fields[i];
        if (f.type != F_RADIO) continue;
        bool first = true, anyMatch = false;
        std::string value = VarText(b->ctx, f.name);
        for (size_t k = 0; k < b->fields.size(); ++k)
            if (b->fields[k].type == F_RADIO && _stricmp(b->fields[k].name.c_str(), f.name.c_str()) == 0) {
                if (k < i) first = false;
                if (!value.empty() && value[0] == b->fields[k].value) anyMatch = true;
            }
        // With buttons '1', '2' and '3', a variable "2" checks the second, while "9" matches none
        // and checks the first.
        bool checked = anyMatch ? (!value.empty() && value[0] == f.value) : first;
        if (checked) SendMessageA(Control(w, i), BM_SETCHECK, BST_CHECKED, 0);
    }
    // Comes last because FillList may write to linked controls that stand later in the grid.
    for (size_t i = 0; i < b->fields.size(); ++i)
        if (b->fields[i].type == F_FILES) FillList(w, b, i, VarText(b->ctx, b->fields[i].name));
}

// The first edit, check box, file list or checked radio button in grid order gets the focus; an
// edit also has its text selected. With none of these it goes to OK.
void InitialFocus(HWND w, GridBox* b) {
    for (size_t i = 0; i < b->fields.size(); ++i) {
        int t = b->fields[i].type;
        if (t == F_EDIT) {
            SetFocus(Control(w, i));
            SendMessageA(Control(w, i), EM_SETSEL, 0, -1);
            return;
        }
        if (t == F_CHECK || t == F_FILES || (t == F_RADIO && SendMessageA(Control(w, i), BM_GETCHECK, 0, 0))) {
            SetFocus(Control(w, i));
            return;
        }
    }
    SetFocus(GetDlgItem(w, IDOK));
}

// Text beyond TEXTBUF - 1 characters is cut off.
std::string WindowText(HWND c) {
    char text[TEXTBUF] = "";
    GetWindowTextA(c, text, TEXTBUF);
    return text;
}

// OK with a file list: answers true when the dialog stays open.
bool TakeFileList(HWND w, GridBox* b, size_t i) {
    Field& f = b->fields[i];
    int fileBoxNeedsFile = b->ctx->settings.fileBoxNeedsFile;
    if (f.linkB >= 0) {
        std::string text = WindowText(Control(w, size_t(f.linkB)));
        bool wild = text.find_first_of("*?") != std::string::npos;
        // A mask, or an empty edit while a file is required, is no final answer: the list is
        // filled again instead.
        if (wild || (text.empty() && fileBoxNeedsFile)) {
            // If no file is required, a second OK on the same mask, such as "*.txt" twice, falls
            // through to the selection in the list.
            if (!wild || fileBoxNeedsFile || text != b->lastEditText) {
                b->lastEditText = text;
                size_t cut = text.find_last_of("\\/:");
                // The edit keeps the part behind the last separator, while the list gets the whole
                // text: "C:\tmp\*.log" leaves "*.log" in the edit.
                std::string mask = cut == std::string::npos ? text : text.substr(cut + 1);
                if (mask.empty()) mask = "*.*";
                SetWindowTextA(Control(w, size_t(f.linkB)), mask.c_str());
                FillList(w, b, i, text.empty() ? mask : text);
                return true;
            }
        } else if (!text.empty()) {
            // A plain name typed by the user wins over the selection in the list and is stored
            // without a check that it exists.
            SetVar(b->ctx, f.name, text);
            return false;
        }
    }
    char entry[MAX_PATH] = "";
    bool selected = SendMessageA(Control(w, i), LB_GETCURSEL, 0, 0) != LB_ERR;
    // Nonzero means a folder or drive, whose entry already ends in a backslash or colon; adding
    // "*.*" makes a mask, and the dialog moves there and stays open.
    if (selected && DlgDirSelectExA(w, entry, MAX_PATH, kFirstId + int(i))) {
        SetVar(b->ctx, f.name, std::string(entry) + "*.*");
        FillList(w, b, i, std::string(entry) + "*.*");
        return true;
    }
    if (!selected || GetFileAttributesA(entry) == INVALID_FILE_ATTRIBUTES) {
        // The variable gets this marker even when the dialog stays open for want of a file.
        SetVar(b->ctx, f.name, "NOFILESELECTED");
        return fileBoxNeedsFile != 0;
    }
    SetVar(b->ctx, f.name, entry);
    return false;
}

// Stores the fields in grid order. The loop goes on after a file list asks to stay, so the other
// variables are already written while the dialog is still open.
void TakeValues(HWND w, GridBox* b) {
    bool stay = false;
    for (size_t i = 0; i < b->fields.size(); ++i) {
        Field& f = b->fields[i];
        HWND c = Control(w, i);
        switch (f.type) {
        case F_EDIT:
            // An edit tied to a file list is left to TakeFileList, which decides what the shared
            // variable receives.
            if (f.linkA < 0) SetVar(b->ctx, f.name, WindowText(c));
            break;
        case F_RADIO:
            if (SendMessageA(c, BM_GETCHECK, 0, 0) == BST_CHECKED) SetVar(b->ctx, f.name, std::string(1, f.value));
            break;
        case F_CHECK:
            SetVar(b->ctx, f.name,
                   SendMessageA(c, BM_GETCHECK, 0, 0) == BST_CHECKED ? std::string(1, f.value) : std::string("0"));
            break;
        case F_FILES:
            if (TakeFileList(w, b, i)) stay = true;
            break;
        }
    }
    if (!stay) DestroyWindow(w);
}

}  // namespace

extern "C" LRESULT CALLBACK MyDialogWndProc(HWND w, UINT message, WPARAM wp, LPARAM lp) {
    GridBox* b = BoxOf(w);
    switch (message) {
    case WM_CREATE: {
        // CreateWindowEx passes the GridBox along; it must be in the user data before the helpers
        // run, as later messages find it through BoxOf.
        b = reinterpret_cast<GridBox*>(reinterpret_cast<CREATESTRUCTA*>(lp)->lpCreateParams);
        SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(b));
        FindFields(b);
        int y = b->rowPitch * (b->lastLine + 1) + GetSystemMetrics(SM_CYCAPTION) / 2 + 3 * GetSystemMetrics(SM_CYBORDER);
        HINSTANCE module = b->ctx->host.libraryModule;
        // Two buttons of 10 cells share a window of width + 4 cells with three equal gaps. At
        // width 25 the gap is (25 - 16) / 3 = 3, so the buttons start at cells 3 and 16.
        CreateWindowExA(0, "BUTTON", "ok", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP,
                        b->charWidth * ((b->width - 16) / 3), y, b->charWidth * 10, b->rowHeight, w,
                        reinterpret_cast<HMENU>(IDOK), module, nullptr);
        CreateWindowExA(0, "BUTTON", "can", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | WS_TABSTOP,
                        b->charWidth * ((2 * b->width - 32) / 3 + 10), y, b->charWidth * 10, b->rowHeight, w,
                        reinterpret_cast<HMENU>(IDCANCEL), module, nullptr);
        DlgApplyButtonNames(b->ctx, w);
        HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
        SendDlgItemMessageA(w, IDOK, WM_SETFONT, WPARAM(font), FALSE);
        SendDlgItemMessageA(w, IDCANCEL, WM_SETFONT, WPARAM(font), FALSE);
        CenterWindow(w);
        CreateControls(w, b);
        BoxShown(b->ctx, w, "SystemQuestion");
        InitialFocus(w, b);
        return 0;
    }
    case WM_ACTIVATE:
        // Runs on each activation, so coming back from another window puts the focus on the first
        // field again.
        if (b && LOWORD(wp) != WA_INACTIVE) InitialFocus(w, b);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        if (b) {
            HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FIXED_FONT));
            if (b->ctx->settings.prettyDialogs) {
                SetTextColor(dc, RGB(0, 0, 0));
                SetBkMode(dc, TRANSPARENT);
            } else {
                SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
                SetBkColor(dc, GetSysColor(COLOR_WINDOW));
            }
            for (int line = 0; line <= b->lastLine; ++line) {
                char text[kCols + 1];
                // Works on a copy, because the grid must keep its brackets for the next paint; the
                // copy has no NUL, so TextOut gets the length.
                memcpy(text, b->grid[line], size_t(b->width));
                // Blanks the field and both its brackets. Column 5 with length 4 clears the six
                // cells 4 to 9; the limit stops a field without a ']' at the edge of the row.
                for (const Field& f : b->fields)
                    if (f.line == line)
                        memset(text + f.column - 1, ' ', size_t(f.length + 2 < b->width - f.column + 1 ? f.length + 2 : b->width - f.column + 1));
                TextOutA(dc, 2 * b->charWidth, b->rowPitch * line + 2 * GetSystemMetrics(SM_CYBORDER) + b->textOffset,
                         text, b->width);
            }
            // The old font has to be selected again before the device context is given back.
            SelectObject(dc, old);
        }
        EndPaint(w, &ps);
        return 0;
    }
    case WM_COMMAND: {
        if (!b) break;
        int id = LOWORD(wp);
        if (id == IDOK) {
            b->ok = true;
            if (b->fields.empty())
                DestroyWindow(w);
            else
                TakeValues(w, b);
            return 0;
        }
        if (id == IDCANCEL) {
            b->ok = false;
            DestroyWindow(w);
            return 0;
        }
        // An id below kFirstId wraps to a huge index, so the id itself is tested too.
        size_t i = size_t(id - kFirstId);
        if (id < kFirstId || i >= b->fields.size()) break;
        Field& f = b->fields[i];
        if (f.type == F_RADIO) {
            // Checks the clicked button and clears the others of its name, wherever they stand in
            // the grid.
            for (size_t k = 0; k < b->fields.size(); ++k)
                if (b->fields[k].type == F_RADIO && _stricmp(b->fields[k].name.c_str(), f.name.c_str()) == 0)
                    SendMessageA(Control(w, k), BM_SETCHECK, k == i ? BST_CHECKED : BST_UNCHECKED, 0);
        } else if (f.type == F_CHECK) {
            HWND c = Control(w, i);
            SendMessageA(c, BM_SETCHECK, SendMessageA(c, BM_GETCHECK, 0, 0) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
        } else if (f.type == F_FILES && (HIWORD(wp) == LBN_SELCHANGE || HIWORD(wp) == LBN_DBLCLK) && f.linkB >= 0) {
            char entry[MAX_PATH] = "";
            // One click on a folder only puts its mask into the linked edit; a double click opens
            // the folder and resets the edit to "*.*". A file's name goes into the edit either
            // way.
            if (DlgDirSelectExA(w, entry, MAX_PATH, id)) {
                if (HIWORD(wp) == LBN_DBLCLK) {
                    FillList(w, b, i, std::string(entry) + "*.*");
                    SetWindowTextA(Control(w, size_t(f.linkB)), "*.*");
                } else {
                    SetWindowTextA(Control(w, size_t(f.linkB)), (std::string(entry) + "*.*").c_str());
                }
            } else {
                SetWindowTextA(Control(w, size_t(f.linkB)), entry);
            }
        }
        return 0;
    }
    case WM_DESTROY:
        // Ends the message loop in BiDialogBox.
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(w, message, wp, lp);
}

// DialogBox(title, file): 1 after OK; Cancel ends the script.
void BiDialogBox(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    GridBox* b = new GridBox();
    b->ctx = ctx;
    LONG units = GetDialogBaseUnits();
    b->charWidth = LOWORD(units);
    // With base units of 8 by 16 and a border of one pixel, rows are 24 high, the pitch is 25 and
    // the text offset is 16 / 8 + 2 = 4.
    b->rowHeight = HIWORD(units) * 3 / 2;
    b->rowPitch = b->rowHeight + GetSystemMetrics(SM_CYBORDER);
    b->textOffset = HIWORD(units) / 8 + 2 * GetSystemMetrics(SM_CYBORDER);
    const char* name = ArgText(ctx, pack, 2);
    char path[MAX_PATH] = "";
    // When the search finds nothing, the name is tried as it was given.
    if (!name || FileSearchPathA(ctx, path, name, MAX_PATH, 0) <= 0) lstrcpynA(path, name ? name : "", MAX_PATH);
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        delete b;
        SetError(ctx, MSG_DIALOG_BOX_FILE_OPEN_ERROR);
        return;
    }
    std::string text;
    char chunk[TEXTBUF];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got) {
        // Ctrl-Z ends the block it stands in.
        const void* z = memchr(chunk, 26, got);
        text.append(chunk, z ? size_t(static_cast<const char*>(z) - chunk) : got);
    }
    CloseHandle(file);
    // The grid starts out blank, so the loop below stores just the visible characters.
    memset(b->grid, ' ', sizeof b->grid);
    for (int r = 0; r < kRows; ++r) b->grid[r][kCols] = 0;
    int line = 0, col = 0, widest = 0, last = 0;
    for (char c : text) {
        if (c == '\r') {
            col = 0;
            continue;
        }
        if (c == '\n') {
            ++line;
            col = 0;
            continue;
        }
        // Blanks and tabs move on by one cell without being stored, so trailing ones neither widen
        // the box nor break the size limit.
        if (c != ' ' && c != '\t') {
            if (col + 1 > kCols || line > kRows - 1) {
                delete b;
                SetError(ctx, MSG_DIALOG_BOX_BOX_TOO_LARGE_20X60_MAX);
                return;
            }
            if (col + 1 > widest) widest = col + 1;
            last = line;
            b->grid[line][col] = c;
        }
        ++col;
    }
    // At least 25 cells, which leaves room for the two buttons.
    b->width = widest < 25 ? 25 : widest;
    b->lastLine = last;
    b->title = BoxArgW(ctx, pack, 1, 0);
    std::string title = ArgText(ctx, pack, 1) ? ArgText(ctx, pack, 1) : "";
    DWORD style = 0x92C00000;
    if (ctx->settings.dialogFrameOptions & 1) style = 0x92CB0000;
    int cx = b->charWidth * (b->width + 4) + 2 * GetSystemMetrics(SM_CXBORDER);
    // lastLine + 1 rows of text and two more pitches for the buttons.
    int cy = b->rowPitch * (b->lastLine + 3) + 2 * GetSystemMetrics(SM_CYBORDER) + GetSystemMetrics(SM_CYCAPTION);
    int keep = UserInputAllow(ctx, 1);
    WinToForeground(ctx, ctx->host.ownerWindow, 0);
    // WM_CREATE runs inside this call, so the grid, width, lastLine and measures of b must be
    // complete before it.
    HWND w = CreateWindowExA(0, "ql9wcdlg", title.c_str(), style, 0, 0, cx, cy, ctx->host.hostWindow, nullptr,
                             ctx->host.libraryModule, b);
    if (!w) {
        // Read at once, before another call can replace the code.
        DWORD code = GetLastError();
        if (keep >= 0) UserInputAllow(ctx, keep);
        delete b;
        ErrorInfoSysCode(ctx, code, "CreateWindowEx");
        SetError(ctx, MSG_DIALOG_BOX_WINDOW_CREATION_FAILED);
        return;
    }
    if (ctx->settings.dialogFrameOptions & 1) {
        HICON icon = LoadIconA(GetModuleHandleA(nullptr), "MYICON");
        if (icon) SendMessageA(w, WM_SETICON, ICON_BIG, LPARAM(icon));
    }
    MSG msg;
    bool cancelled = false;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (ctx->run.cancelRequest) {
            cancelled = true;
            break;
        }
        // Gives the dialog its Tab, arrow, Enter and Escape keys; messages handled there must not
        // be dispatched again.
        if (IsWindow(w) && IsDialogMessageA(w, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // A cancel request leaves the loop with the window still open. It has to go before b is
    // deleted, since its procedure reads b.
    if (IsWindow(w)) DestroyWindow(w);
    bool ok = b->ok;
    delete b;
    if (cancelled) {
        SetResultInt(result, 0);
        return;
    }
    if (ok) {
        if (keep >= 0) UserInputAllow(ctx, keep);
        SetResultInt(result, 1);
        return;
    }
    SetError(ctx, CTRL_CANCEL);
}
