// bi_ask_boxes.cpp: the built-ins AskLine, AskPassword and AskTextBox: a
// line, a password or a block of text typed by the user.
#include "dialogs/box_support.h"
#include "engine/errors.h"

#include <stdio.h>
#include <vector>

namespace {

// Shows two kinds of input box for three built-ins and turns what was typed into a script result.
// AskLine and AskPassword share AskLineBox, GetVarBoxProc and LineResult, while AskTextBox has its
// own struct and a procedure that also lays out the box on resizing. In both, the struct's address
// travels through BoxRun into DWLP_USER and the procedure writes the answer back, so the struct
// must live until BoxRun returns. OK ends a dialog with 1 and Cancel with 0.
enum { kPrompt = 11, kEdit = 12 };

struct LineBox {
    ScriptContext* ctx;
    std::wstring   title, prompt, text;
    // Filled on OK only, with up to TEXTBUF - 1 characters and the closing zero.
    wchar_t        answer[TEXTBUF];
};

}  // namespace

extern "C" INT_PTR CALLBACK GetVarBoxProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
    auto* box = reinterpret_cast<LineBox*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        box = reinterpret_cast<LineBox*>(lp);
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
        BoxOpen(box->ctx, dialog, box->title.c_str());
        SetDlgItemTextW(dialog, kPrompt, box->prompt.c_str());
        SetDlgItemTextW(dialog, kEdit, box->text.c_str());
        // One less than the size of answer, so the line fits with its closing zero when OK fetches
        // it.
        SendDlgItemMessageW(dialog, kEdit, EM_LIMITTEXT, TEXTBUF - 1, 0);
        static const int ids[] = {kPrompt, kEdit, IDOK, IDCANCEL};
        BoxGuiFont(dialog, ids, 4);
        BoxShown(box->ctx, dialog, "SystemQuestion");
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wp) == IDOK) {
            GetDlgItemTextW(dialog, kEdit, box->answer, TEXTBUF);
            // No copy of a password stays in the control.
            SetDlgItemTextW(dialog, kEdit, L"");
            EndDialog(dialog, 1);
            return TRUE;
        }
        if (LOWORD(wp) == IDCANCEL) {
            SetDlgItemTextW(dialog, kEdit, L"");
            EndDialog(dialog, 0);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

namespace {

// The typed line as the result of its format: 0 ANSI, 1 UTF-16, 2 and 3
// hexadecimal digits, four per UTF-16 unit with its low byte first.
void LineResult(ScriptContext* ctx, resultants* result, const wchar_t* text, int format) {
    if (format == 1) {
        SetResultWide(ctx, result, text);
        return;
    }
    if (format == 0) {
        std::string narrow = BoxNarrow(ctx, text);
        SetResultText(ctx, result, narrow.c_str(), int(narrow.size()));
        // The narrow copy may hold a password, so it is wiped before the string gives up its
        // memory.
        SecureZeroMemory(&narrow[0], narrow.size());
        return;
    }
    std::string hex;
    for (const wchar_t* p = text; *p; ++p) {
        char unit[8];
        // The letter A (0041) gives 4100 and the euro sign (20AC) gives AC20. A character outside
        // the basic plane takes two units and so eight digits. Four digits and a zero fit the 8
        // bytes of unit.
        snprintf(unit, sizeof unit, "%02X%02X", unsigned(*p) & 0xFF, (unsigned(*p) >> 8) & 0xFF);
        hex += unit;
    }
    SetResultText(ctx, result, hex.c_str(), int(hex.size()));
}

void AskLineBox(ScriptContext* ctx, resultants* result, std::wstring title, std::wstring prompt,
                std::wstring text, bool password, int format) {
    LineBox* box = new LineBox();
    box->ctx = ctx;
    box->title = title.substr(0, TEXTBUF - 1);
    box->prompt = prompt.substr(0, TEXTBUF - 1);
    // A password box starts empty, whatever text was passed.
    if (!password) box->text = text.substr(0, TEXTBUF - 1);
    box->answer[0] = 0;
    // password changes only the template; both templates must carry the control ids that
    // GetVarBoxProc uses.
    INT_PTR answer = BoxRun(ctx, password ? L"PSWDASK" : L"LINEASK", GetVarBoxProc, reinterpret_cast<LPARAM>(box));
    // 0 is Cancel, and an error that is already set is kept. After -1 nothing is stored and no
    // error is set here.
    if (answer == 0) {
        if (!HasError(ctx)) SetError(ctx, CTRL_CANCEL);
    } else if (answer != -1) {
        LineResult(ctx, result, box->answer, format);
    }
    // Wiped on every outcome before the memory goes back to the heap, since delete does not clear
    // it.
    SecureZeroMemory(box->answer, sizeof box->answer);
    delete box;
}

}  // namespace

// AskLine(title, prompt, default [, format]): the line the user typed.
void BiAskLine(BUILTIN_ARGS) {
    (void)id;
    int32_t format = OptInt(pack, count, 4, 0);
    if (format < 0 || format > 3) {
        SetError(ctx, MSG_ASKLINE_INVALID_FORMAT);
        return;
    }
    AskLineBox(ctx, result, BoxArgW(ctx, pack, 1, wide), BoxArgW(ctx, pack, 2, wide), BoxArgW(ctx, pack, 3, wide),
               false, format);
}

// AskPassword(title, prompt): typed text that is not shown.
void BiAskPassword(BUILTIN_ARGS) {
    (void)id, (void)count;
    // There is no format argument here: a wide call gets UTF-16, another one ANSI.
    AskLineBox(ctx, result, BoxArgW(ctx, pack, 1, wide), BoxArgW(ctx, pack, 2, wide), std::wstring(), true,
               wide ? 1 : 0);
}

namespace {

struct TextBox {
    ScriptContext* ctx;
    std::wstring   title, prompt, text, answer;
    int32_t        flags;
    bool           focused;
};

// A private message above WM_USER (1024) that AskTextBoxDlg posts to itself.
constexpr UINT kCaretToEnd = 2027;

}  // namespace

extern "C" INT_PTR CALLBACK AskTextBoxDlg(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
    auto* box = reinterpret_cast<TextBox*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        box = reinterpret_cast<TextBox*>(lp);
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
        BoxOpen(box->ctx, dialog, box->title.c_str());
        SetDlgItemTextW(dialog, kPrompt, box->prompt.c_str());
        SetDlgItemTextW(dialog, kEdit, box->text.c_str());
        BoxPlace(box->ctx, dialog);
        static const int ids[] = {kPrompt, kEdit, IDOK, IDCANCEL};
        BoxGuiFont(dialog, ids, 4);
        BoxShown(box->ctx, dialog, "SystemQuestion");
        return TRUE;
    }
    case WM_SIZE:
        // box is still null if a WM_SIZE comes before WM_INITDIALOG. Minimizing is left out, as
        // its size is of no use for a layout.
        if (box && (wp == SIZE_RESTORED || wp == SIZE_MAXIMIZED)) {
            int cx = LOWORD(lp), cy = HIWORD(lp);
            RECT r;
            HWND prompt = GetDlgItem(dialog, kPrompt), edit = GetDlgItem(dialog, kEdit);
            GetWindowRect(prompt, &r);
            SetWindowPos(prompt, nullptr, 0, 0, cx - 18, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
            // The edit field gets the client height less 160, but at least 10. A client area of
            // 400 by 300 gives 382 by 140; at a height of 165 the difference of 5 is raised to 10.
            SetWindowPos(edit, nullptr, 0, 0, cx - 18, cy - 160 > 10 ? cy - 160 : 10, SWP_NOMOVE | SWP_NOZORDER);
            BoxPlaceButtons(dialog, cx, cy);
        }
        return FALSE;
    case kCaretToEnd:
        // A start of -1 drops the selection, so the first key typed does not replace the default
        // text.
        SendDlgItemMessageW(dialog, kEdit, EM_SETSEL, WPARAM(-1), -1);
        SendDlgItemMessageW(dialog, kEdit, EM_SCROLLCARET, 0, 0);
        return TRUE;
    case WM_COMMAND:
        // Only the first focus counts; when the user comes back to the field later, the caret
        // stays where it was.
        if (LOWORD(wp) == kEdit && HIWORD(wp) == EN_SETFOCUS && box && !box->focused) {
            box->focused = true;
            // Posted and not sent, so that it is handled after the focus change has finished.
            if (box->flags & 2) PostMessageW(dialog, kCaretToEnd, 0, 0);
            return TRUE;
        }
        if (LOWORD(wp) == IDOK) {
            HWND edit = GetDlgItem(dialog, kEdit);
            int n = GetWindowTextLengthW(edit);
            // One more for the closing zero, so an empty field still has a valid buffer.
            std::vector<wchar_t> text(size_t(n) + 1);
            GetWindowTextW(edit, text.data(), n + 1);
            box->answer = text.data();
            EndDialog(dialog, 1);
            return TRUE;
        }
        if (LOWORD(wp) == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

// AskTextBox(title, prompt, default, flags, unused): a block of text. Flags
// bit 0: no line wrap; bit 1: the caret after the default text.
void BiAskTextBox(BUILTIN_ARGS) {
    (void)id, (void)count;
    TextBox box;
    box.ctx = ctx;
    box.title = BoxArgW(ctx, pack, 1, wide).substr(0, TEXTBUF - 1);
    box.prompt = BoxArgW(ctx, pack, 2, wide).substr(0, TEXTBUF - 1);
    // Unlike the title and the prompt, the default text is not cut to TEXTBUF.
    box.text = BoxArgW(ctx, pack, 3, wide);
    box.flags = ArgInt(pack, 4);
    box.focused = false;
    // An edit control's wrapping is fixed by its style at creation, so bit 0 picks between two
    // templates.
    INT_PTR answer = BoxRun(ctx, (box.flags & 1) ? L"ASKTEXTBOX_NOWRAP" : L"ASKTEXTBOX_WRAP", AskTextBoxDlg,
                            reinterpret_cast<LPARAM>(&box));
    if (answer == 0) {
        if (!HasError(ctx)) SetError(ctx, CTRL_CANCEL);
        return;
    }
    // The box did not run to an answer, so result is left alone.
    if (answer == -1) return;
    BoxResult(ctx, result, box.answer, wide);
}
