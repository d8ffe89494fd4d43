// code_box.cpp: the code box of kind 2 encoded script files: a caption, a
// prompt, a password field and OK and Cancel, laid out in memory. The code
// is kept in the clear only as long as the decoder needs it.
#include "dialogs/code_box.h"

#include "dialogs/dialog_map.h"
#include "dialogs/dialog_services.h"
#include "engine/messages.h"

#include <string.h>
#include <vector>

namespace {

// Builds a small password dialog template in memory, runs it modally and hands the typed code back
// in the caller's buffer. DlgAskCode assembles header and controls as a run of WORDs through
// AddItem, then passes a CodeBox on its stack to CodeProc as the WM_INITDIALOG parameter. CodeProc
// writes straight into the caller's buffer and ends with 1 when a code was typed. Any other ending
// makes DlgAskCode wipe the buffer.
enum { IDC_CODE_PROMPT = 100, IDC_CODE_EDIT = 101 };

struct CodeBox {
    ScriptContext* ctx;
    char*          out;
    int            size;
};

// Appends a DLGITEMTEMPLATE with a predefined class (atom) and a text.
void AddItem(std::vector<WORD>& t, DWORD style, short x, short y, short cx, short cy, WORD id, WORD atom,
             const wchar_t* text) {
    while (t.size() % 2) t.push_back(0);  // DWORD alignment
    // An item is 18 bytes, so 9 WORDs, then the class marker, the atom, the text with its
    // terminator and a zero data count. The header with its font name takes 26 WORDs and the empty
    // prompt 13, giving 39, so one padding WORD precedes the edit field.
    DLGITEMTEMPLATE item = {style | WS_CHILD | WS_VISIBLE, 0, x, y, cx, cy, id};
    const WORD* raw = reinterpret_cast<const WORD*>(&item);
    t.insert(t.end(), raw, raw + sizeof item / sizeof(WORD));
    t.push_back(0xFFFF);
    t.push_back(atom);
    for (const wchar_t* p = text; *p; ++p) t.push_back(WORD(*p));
    t.push_back(0);
    t.push_back(0);  // no creation data
}

INT_PTR CALLBACK CodeProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
    // Null until WM_INITDIALOG has stored the pointer; messages that arrive earlier must not touch
    // it.
    auto* box = reinterpret_cast<CodeBox*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
        box = reinterpret_cast<CodeBox*>(lp);
        wchar_t text[256];
        LoadMyStringW(box->ctx, box->ctx->host.libraryModule, MSG_ENCODED_SCRIPT_FILE, text, 256);
        SetWindowTextW(dialog, text);
        LoadMyStringW(box->ctx, box->ctx->host.libraryModule, MSG_ENTER_CODE_OF_ENCODED_SCRIPT_FILE, text, 256);
        SetDlgItemTextW(dialog, IDC_CODE_PROMPT, text);
        DlgApplyButtonNames(box->ctx, dialog);
        SendDlgItemMessageW(dialog, IDC_CODE_EDIT, EM_LIMITTEXT, WPARAM(box->size - 1), 0);
        CenterWindow(dialog);
        SetFocus(GetDlgItem(dialog, IDC_CODE_EDIT));
        // FALSE keeps the focus set above; TRUE would let the system move it to its own default
        // control.
        return FALSE;
    }
    case WM_COMMAND:
        if (LOWORD(wp) == IDOK) {
            GetDlgItemTextA(dialog, IDC_CODE_EDIT, box->out, box->size);
            // The field is emptied before the box closes, so the edit window does not keep the
            // code.
            SetDlgItemTextA(dialog, IDC_CODE_EDIT, "");
            // An empty code ends the box with 0, the same as Cancel.
            EndDialog(dialog, box->out[0] ? 1 : 0);
            return TRUE;
        }
        if (LOWORD(wp) == IDCANCEL) {
            SetDlgItemTextA(dialog, IDC_CODE_EDIT, "");
            EndDialog(dialog, 0);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

}  // namespace

int DlgAskCode(ScriptContext* ctx, char* out, int size) {
    if (!out || size <= 0) return 0;
    out[0] = 0;
    if (ctx->settings.quietMode) return 0;
    std::vector<WORD> t;
    // The item count of 4 must match the AddItem calls below, and DS_SETFONT makes the point size
    // and face name after the caption mandatory.
    DLGTEMPLATE head = {DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 4,
                        0, 0, 200, 66};
    const WORD* raw = reinterpret_cast<const WORD*>(&head);
    t.insert(t.end(), raw, raw + sizeof head / sizeof(WORD));
    t.push_back(0);  // no menu
    t.push_back(0);  // the dialog class
    t.push_back(0);  // the caption is set on WM_INITDIALOG
    t.push_back(8);
    for (const wchar_t* p = L"MS Shell Dlg"; *p; ++p) t.push_back(WORD(*p));
    t.push_back(0);
    // The atoms 0x0082, 0x0081 and 0x0080 are the system's predefined Static, Edit and Button
    // classes.
    AddItem(t, SS_LEFT, 8, 8, 184, 10, IDC_CODE_PROMPT, 0x0082, L"");
    AddItem(t, WS_BORDER | WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, 8, 22, 184, 12, IDC_CODE_EDIT, 0x0081, L"");
    AddItem(t, BS_DEFPUSHBUTTON | WS_TABSTOP, 88, 44, 50, 14, IDOK, 0x0080, L"OK");
    AddItem(t, BS_PUSHBUTTON | WS_TABSTOP, 142, 44, 50, 14, IDCANCEL, 0x0080, L"Cancel");
    CodeBox box = {ctx, out, size};
    HWND owner = ctx->host.hostWindow;
    // The system owns a dialog by the top-level window even when given a child, so the context is
    // registered under the root ancestor.
    DlgPointScope scope = DlgPointEnter(owner ? GetAncestor(owner, GA_ROOT) : nullptr, ctx);
    INT_PTR r = DialogBoxIndirectParamW(ctx->host.libraryModule, reinterpret_cast<DLGTEMPLATE*>(t.data()), owner,
                                        CodeProc, LPARAM(&box));
    DlgPointLeave(scope);
    // This covers Cancel, an empty code and the -1 of a box that could not be created.
    if (r != 1) {
        SecureZeroMemory(out, size_t(size));
        return 0;
    }
    return 1;
}
