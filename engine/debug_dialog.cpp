// debug_dialog.cpp: the single-step Debug dialog ("DEBUG"): the statement
// that just ran with what it did, its value and error, the statement that
// runs next, and a field to look at a variable. Next steps on, Run lets the
// script run freely, Cancel ends it.
#include "engine/trace.h"
#include "dialogs/dialog_services.h"
#include "engine/errors.h"
#include "engine/messages.h"
#include "engine/pump.h"
#include "engine/variables.h"
#include "system/system_services.h"

#include <stdio.h>
#include <string.h>

// Controls of the template "DEBUG".
#define IDC_DEBUG_LAST     10
#define IDC_DEBUG_DID      11
#define IDC_DEBUG_ERROR    12
#define IDC_DEBUG_NEXT     13
#define IDC_DEBUG_VARIABLE 14
#define IDC_DEBUG_NEXTHEAD 201
#define IDC_DEBUG_RUN      3
#define IDC_DEBUG_SHOWVAR  4

namespace {

// The statement that runs next, for the dialog being shown (the dialog is
// modal; a nested one keeps the outer one's line aside).
const char* g_nextLine = "";

// SetLineText's buffer is one byte longer, so lstrcpynA keeps up to 2042 characters and the
// closing NUL. A debugLine of up to 2049 characters loses its tail here.
const int kLineShown = 2042;

void SetMessage(ScriptContext* ctx, HWND dialog, int id, int message) {
    SetDlgItemTextA(dialog, id, MessageText(ctx, message, 1));
}

// Works on a local copy because WriteJumpMarkers changes the text it is given, and the caller's
// text may be the live script line. A null text shows as an empty field.
void SetLineText(HWND dialog, int id, const char* text) {
    char line[kLineShown + 1];
    lstrcpynA(line, text ? text : "", sizeof line);
    WriteJumpMarkers(line);
    SetDlgItemTextA(dialog, id, line);
}

// The window's own slot is zero until InitDialog fills it, so the lookup table is the fallback.
// The result can still be null, which DebugProc checks.
ScriptContext* ContextOf(HWND dialog) {
    auto* ctx = reinterpret_cast<ScriptContext*>(GetWindowLongPtrA(dialog, DWLP_USER));
    return ctx ? ctx : DlgPointLookup(dialog, 2);
}

// Puts the dialog back where SaveRect last saw it, size included. Without a saved place, its lower
// right corner goes to 95% of the screen: on 1920 x 1080 that is 1824, 1026, so a 400 x 300 dialog
// starts at 1424, 726.
void Place(ScriptContext* ctx, HWND dialog) {
    if (ctx->run.debugRectSet) {
        const int32_t* r = ctx->run.debugRect;
        SetWindowPos(dialog, HWND_TOPMOST, r[0], r[1], r[2] - r[0], r[3] - r[1], 0);
        return;
    }
    RECT r;
    GetWindowRect(dialog, &r);
    int width = r.right - r.left, height = r.bottom - r.top;
    int right = MulDiv(GetSystemMetrics(SM_CXSCREEN), 95, 100);
    int bottom = MulDiv(GetSystemMetrics(SM_CYSCREEN), 95, 100);
    SetWindowPos(dialog, HWND_TOPMOST, right - width, bottom - height, 0, 0, SWP_NOSIZE);
}

// Stores the edges, not a width and height; Place subtracts them again. If the rectangle cannot be
// read, the earlier one stays valid.
void SaveRect(ScriptContext* ctx, HWND dialog) {
    RECT r;
    if (!GetWindowRect(dialog, &r)) return;
    ctx->run.debugRect[0] = r.left;
    ctx->run.debugRect[1] = r.top;
    ctx->run.debugRect[2] = r.right;
    ctx->run.debugRect[3] = r.bottom;
    ctx->run.debugRectSet = 1;
}

void InitDialog(ScriptContext* ctx, HWND dialog) {
    SetWindowLongPtrA(dialog, DWLP_USER, LONG_PTR(ctx));
    DlgPointLookup(dialog, uintptr_t(ctx));
    SetMessage(ctx, dialog, IDOK, MSG_NEXT);
    SetMessage(ctx, dialog, IDCANCEL, MSG_CANCEL);
    SetMessage(ctx, dialog, IDC_DEBUG_RUN, MSG_RUN);
    SetMessage(ctx, dialog, IDC_DEBUG_SHOWVAR, MSG_SHOW_VAR);
    SetMessage(ctx, dialog, IDC_DEBUG_NEXTHEAD, MSG_NEXT_STATEMENT);
    Place(ctx, dialog);

    // On the first showing in a context, debugLine is replaced by the start message, and the
    // preset variable name goes into the field. Later showings leave both alone.
    if (!ctx->trace.debugShown) {
        ctx->trace.debugShown = 1;
        lstrcpynA(ctx->run.debugLine, MessageText(ctx, MSG_DEBUG_INITIALIZED, 1), TEXTBUF);
        if (ctx->run.debugVarText[0]) SetDlgItemTextA(dialog, IDC_DEBUG_VARIABLE, ctx->run.debugVarText);
    }
    SetLineText(dialog, IDC_DEBUG_LAST, ctx->run.debugLine);

    // The labels describe the error word, so it is kept while they are built and put back
    // afterwards.
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    char text[TEXTBUF + 64];
    StatementLabel(ctx, 1, text, sizeof text);
    SetDlgItemTextA(dialog, IDC_DEBUG_DID, text);
    if (ErrorLabel(ctx, 0, text, sizeof text)) {
        MessageBeep(0);
        SetDlgItemTextA(dialog, IDC_DEBUG_ERROR, text);
    }
    keep.Restore();

    SetLineText(dialog, IDC_DEBUG_NEXT, g_nextLine);
    if (ctx->settings.foregroundMethodDialog > 0) WinToForeground(ctx, dialog, 0);
}

// Show Var: the name in the field (up to the first "=" or blank outside
// square brackets) and its value, or that it is unknown.
void ShowVariable(ScriptContext* ctx, HWND dialog) {
    char field[TEXTBUF];
    GetDlgItemTextA(dialog, IDC_DEBUG_VARIABLE, field, TEXTBUF);
    int depth = 0;
    // Blanks inside brackets belong to the name: "a[1, 2] = 5" is cut to "a[1, 2]". Since the
    // answer is written back into this field as name = "value", the cut also lets Show Var be
    // pressed again on its own output. CharNextA steps over double-byte characters whole.
    for (char* p = field; *p; p = CharNextA(p)) {
        if (*p == '[') ++depth;
        else if (*p == ']' && depth > 0) --depth;
        else if (depth == 0 && (*p == '=' || *p == ' ')) {
            *p = 0;
            break;
        }
    }
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    char value[TEXTBUF];
    // Room for the worst case: two texts of 2049 characters, five characters of punctuation and
    // the NUL make 4104 bytes.
    char text[TEXTBUF * 2 + 16];
    if (VarValueText(ctx, field, value, sizeof value))
        snprintf(text, sizeof text, "%s = \"%s\"", field, value);
    else
        snprintf(text, sizeof text, "%s %s", field, MessageText(ctx, MSG_UNKNOWN_VARIABLE, 1));
    keep.Restore();
    SetDlgItemTextA(dialog, IDC_DEBUG_VARIABLE, text);
}

}  // namespace

// Next and Run end the dialog with 1, Cancel with 0, and ShowDebugDialog passes that on. Show Var
// leaves the dialog open.
extern "C" INT_PTR CALLBACK DebugProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* ctx = reinterpret_cast<ScriptContext*>(lParam);
        if (!ctx) {
            EndDialog(dialog, 1);
            return TRUE;
        }
        InitDialog(ctx, dialog);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    ScriptContext* ctx = ContextOf(dialog);
    if (!ctx) return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK:
        SaveRect(ctx, dialog);
        EndDialog(dialog, 1);
        return TRUE;
    case IDC_DEBUG_RUN:
        ctx->run.debugStep = 0;
        SaveRect(ctx, dialog);
        EndDialog(dialog, 1);
        return TRUE;
    case IDCANCEL:
        SetError(ctx, CTRL_CANCEL);
        EndDialog(dialog, 0);
        return TRUE;
    case IDC_DEBUG_SHOWVAR:
        ShowVariable(ctx, dialog);
        return TRUE;
    default: return FALSE;
    }
}

// Answers 1 when the script goes on and 0 after Cancel. With debugSkip set no dialog appears and
// the answer is 1, unless debugStep is -1, which shows it all the same.
int ShowDebugDialog(ScriptContext* ctx, const char* next) {
    if (ctx->run.debugSkip && ctx->run.debugStep != -1) return 1;
    const char* outer = g_nextLine;
    g_nextLine = next ? next : (ctx->run.linePointer ? ctx->run.linePointer : "");
    int restore = UserInputAllow(ctx, 1);
    INT_PTR answer =
        DoDialogBoxParamA(ctx, ctx->host.libraryModule, "DEBUG", ctx->host.hostWindow, DebugProc, LPARAM(ctx));
    g_nextLine = outer;
    if (answer != 0 && restore >= 0) UserInputAllow(ctx, restore);
    // Pumping messages can run other handlers, so the error word, which may be the CTRL_CANCEL
    // just set by DebugProc, is kept across it.
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    WaitWithPump(ctx, 20);
    PumpMessages(ctx);
    keep.Restore();
    if (ctx->run.currentCursor) SetCursor(ctx->run.currentCursor);
    return answer != 0 ? 1 : 0;
}
