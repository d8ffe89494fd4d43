// error_dialog.cpp: the run-time error dialog ("ERRORMSG" with OK,
// "ERRORMSGB" with Continue and Exit), its traceback list ("STACKINFO"),
// the extra-information box and the support web page. In quiet mode the
// report becomes a log record instead (MessageBoxOrLog).
#include "engine/error_dialog.h"
#include "dialogs/dialog_services.h"
#include "engine/call_stack.h"
#include "engine/errors.h"
#include "engine/messages.h"
#include "engine/statement_driver.h"
#include "engine/udf.h"
#include "files/overwrite.h"
#include "system/system_services.h"

#include <shellapi.h>
#include <stdio.h>
#include <string.h>

namespace {

const int kVersionStringId = 99;

void SetText(HWND dialog, int id, const char* text) { SetDlgItemTextA(dialog, id, text); }

void SetMessage(ScriptContext* ctx, HWND dialog, int id, int message) {
    SetDlgItemTextA(dialog, id, MessageText(ctx, message, 1));
}

// Copies the host's text up to its first NUL, cut to size. With no block, or one that cannot be
// locked, out is an empty string, so the caller can print it unchecked.
const char* HostText(ScriptContext* ctx, char* out, int size) {
    out[0] = 0;
    if (ctx->host.hostTexts) {
        const char* p = static_cast<const char*>(GlobalLock(ctx->host.hostTexts));
        if (p) {
            lstrcpynA(out, p, size);
            GlobalUnlock(ctx->host.hostTexts);
        }
    }
    return out;
}

// The running function's name for "Routine" texts, or "".
const char* LineFunctionName(ScriptContext* ctx) {
    UdfDescriptor* d = ctx->run.lineFunction >= 0 ? UdfAt(ctx, ctx->run.lineFunction) : nullptr;
    return d ? d->name : "";
}

// A script buffer that still exists: the handle names a live block.
bool IsLiveBuffer(HGLOBAL h) { return h && GlobalSize(h) != 0; }

// Spreads the error's place over two fields. With marker -1 the first names the line and the
// routine, and the second the file. With another marker the first names the line and the file, and
// the second the routine. A line of 0 leaves only the file or routine to show.
void FillLineTexts(ScriptContext* ctx, HWND dialog) {
    // Cleared first because the traceback's last row reads both texts; otherwise an error without
    // a known line would show the place of an earlier one.
    ctx->err.boxFile[0] = 0;
    ctx->err.boxLineNumber[0] = 0;
    int line = 0, marker = -1, bodyLine = 0;
    char file[MAX_PATH] = "";
    // A lineStart of -1 means there is no position to look up, and the script buffer may have been
    // freed by the time the error is shown.
    if (ctx->run.lineStart != -1 && IsLiveBuffer(ctx->run.runningScript)) {
        line = LocateScriptLine(ctx, ctx->run.runningScript, ctx->run.lineStart, file, sizeof file, nullptr, 0,
                                &bodyLine, &marker, ctx->run.lineFunction, ctx->udf.bodyFlag);
        lstrcpynA(ctx->err.boxFile, file, sizeof ctx->err.boxFile);
        snprintf(ctx->err.boxLineNumber, sizeof ctx->err.boxLineNumber, "%ld", long(line));
    }
    const char* function = LineFunctionName(ctx);
    char text[TEXTBUF];
    // Texts that hold the file name are shortened with "..." in their middle
    // to fit their control, so that a long path keeps its start and its name.
    auto setFitted = [&](int id) {
        HWND control = GetDlgItem(dialog, id);
        // The fitting shortens text itself, so text no longer holds the full path after this call.
        if (control) FitTextToWindow(ctx, control, text, sizeof text);
        SetText(dialog, id, text);
    };
    if (line > 0) {
        snprintf(text, sizeof text, "%s %s", MessageText(ctx, marker == 0 ? MSG_NEAR_LINE : MSG_ON_LINE, 1), ctx->err.boxLineNumber);
        if (marker == -1 && function[0]) {
            char more[300];
            snprintf(more, sizeof more, " %s %s \"%s\"", MessageText(ctx, MSG_OF, 1), MessageText(ctx, MSG_ROUTINE, 2), function);
            lstrcatA(text, more);
            SetText(dialog, IDC_ERR_LINEINFO, text);
        } else if (marker != -1 && file[0]) {
            char more[MAX_PATH + 40];
            snprintf(more, sizeof more, " %s %s", MessageText(ctx, MSG_OF, 1), file);
            lstrcatA(text, more);
            setFitted(IDC_ERR_LINEINFO);
        } else {
            SetText(dialog, IDC_ERR_LINEINFO, text);
        }
    } else if (file[0]) {
        snprintf(text, sizeof text, "%s %s", MessageText(ctx, MSG_IN, 1), file);
        setFitted(IDC_ERR_LINEINFO);
    }
    // Emptied so that the second field is blanked, not given the first field's text again, when
    // there is neither a file nor a routine to name.
    text[0] = 0;
    if (marker == -1 && file[0]) {
        snprintf(text, sizeof text, "%s %s", MessageText(ctx, MSG_IN, 1), file);
        setFitted(IDC_ERR_FILEINFO);
        return;
    }
    if (function[0])
        snprintf(text, sizeof text, "%s %s \"%s\"", MessageText(ctx, MSG_IN, 1), MessageText(ctx, MSG_ROUTINE, 2), function);
    SetText(dialog, IDC_ERR_FILEINFO, text);
}

// The stop icon of the template is the system's.
BOOL CALLBACK SetStopIcon(HWND child, LPARAM) {
    // The low style bits of a static control hold a type number, not separate flags, so they are
    // masked and compared as a whole. Answering TRUE keeps the enumeration going through the other
    // children.
    char cls[16];
    if (GetClassNameA(child, cls, sizeof cls) && lstrcmpiA(cls, "Static") == 0 &&
        (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
        SendMessageA(child, STM_SETICON, WPARAM(LoadIcon(nullptr, IDI_HAND)), 0);
    return TRUE;
}

// Expects boxText and boxHeading to be filled by the caller. FillLineTexts must run here, since
// the Traceback button can open a list that uses the file and line texts it stores.
void InitErrorDialog(ScriptContext* ctx, HWND dialog) {
    // Ties the context to this window; ErrorMsgProc fetches it with 0 on later messages and calls
    // with 1 just before the dialog ends.
    DlgPointLookup(dialog, uintptr_t(ctx));
    char title[600];
    char ownerTitle[501] = "";
    if (ctx->host.ownerWindow) GetWindowTextA(ctx->host.ownerWindow, ownerTitle, sizeof ownerTitle);
    snprintf(title, sizeof title, "%s  %s", MessageText(ctx, MSG_ERROR, 1), ownerTitle);
    SetWindowTextA(dialog, title);
    SetMessage(ctx, dialog, IDC_ERR_LABEL, MSG_ERROR);
    SetText(dialog, IDC_ERR_FILE, ctx->udf.scriptFile);
    SetText(dialog, IDC_ERR_HEADING, ctx->text.boxHeading);
    EnumChildWindows(dialog, SetStopIcon, 0);
    FillLineTexts(ctx, dialog);
    SetText(dialog, IDC_ERR_LINE, ctx->text.boxText);

    char host[4100], version[64] = "", text[4300];
    LoadStringA(ctx->host.libraryModule, kVersionStringId, version, sizeof version);
    snprintf(text, sizeof text, "%s\n%s %s", HostText(ctx, host, sizeof host), MessageText(ctx, MSG_QEL_VERSION, 1), version);
    SetText(dialog, IDC_ERR_HOST, text);

    SetMessage(ctx, dialog, IDC_ERR_MOREINFO, MSG_MORE_ERROR_INFO_BUTTON);
    SetMessage(ctx, dialog, IDC_ERR_TRACEBACK, MSG_TRACEBACK_BUTTON);
    // Only the template with two ways out has a Cancel button, so its presence decides whether the
    // buttons read Continue and Exit.
    if (GetDlgItem(dialog, IDCANCEL)) {
        SetMessage(ctx, dialog, IDOK, MSG_CONTINUE);
        SetMessage(ctx, dialog, IDCANCEL, MSG_EXIT);
    } else {
        DlgApplyButtonNames(ctx, dialog);
    }
    SetMessage(ctx, dialog, IDC_ERR_WEBPAGE, MSG_TECH_SUPPORT_WEB_PAGE);
    ShowWindow(GetDlgItem(dialog, IDC_ERR_WEBPAGE), ctx->err.webPageOffered ? SW_SHOW : SW_HIDE);
    EnableWindow(GetDlgItem(dialog, IDC_ERR_MOREINFO), ctx->err.extraInfo ? TRUE : FALSE);
    CenterWindow(dialog);
    if (ctx->settings.foregroundMethodDialog > 0) WinToForeground(ctx, dialog, 0);
    SetFocus(GetDlgItem(dialog, IDOK));
}

void ShowMoreInfo(ScriptContext* ctx, HWND dialog) {
    char text[1025];
    lstrcpynA(text, ErrorInfoText(ctx), sizeof text);
    if (text[0]) MessageBoxA(dialog, text, MessageText(ctx, MSG_MORE_ERROR_INFO_TITLE, 1), MB_ICONINFORMATION | MB_SETFOREGROUND);
}

// The list is owned by the host window, not by the error dialog, so the error dialog is brought
// back to the front afterwards. Input is allowed meanwhile, and a negative restore means there is
// no earlier state to put back.
void ShowTraceback(ScriptContext* ctx, HWND dialog) {
    int restore = UserInputAllow(ctx, 1);
    WinToForeground(ctx, ctx->host.ownerWindow, 0);
    DoDialogBoxParamA(ctx, ctx->host.libraryModule, "STACKINFO", ctx->host.hostWindow, TracebackProc, LPARAM(ctx));
    SetForegroundWindow(dialog);
    if (restore >= 0) UserInputAllow(ctx, restore);
}

// The file name without its folder, cut to 20 characters.
void BaseName(const char* path, char* out, int size) {
    // Each separator moves the start of the name, so "c:\work\test.txt" gives "test.txt".
    // CharNextA keeps the second byte of a double-byte character from being taken for a backslash.
    const char* name = path;
    for (const char* p = path; *p; p = CharNextA(p))
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    lstrcpynA(out, name, size < 21 ? size : 21);
}

// Lists a heading, a blank row, one row for each open frame and last the error itself, numbered
// one past the depth. The fixed-width font is needed for the padded columns to line up.
void InitTraceback(ScriptContext* ctx, HWND dialog) {
    SetWindowTextA(dialog, MessageText(ctx, MSG_TRACEBACK_TITLE, 1));
    HWND list = GetDlgItem(dialog, IDC_STACK_LIST);
    SendMessageA(list, WM_SETFONT, WPARAM(GetStockObject(SYSTEM_FIXED_FONT)), FALSE);
    char row[1400];
    snprintf(row, sizeof row, "%3s %-14s %6s %-32s %s", "#", "Type", "Line#", "Error Line", "Source File");
    SendMessageA(list, LB_ADDSTRING, 0, LPARAM(row));
    SendMessageA(list, LB_ADDSTRING, 0, LPARAM(""));
    int depth = ctx->run.depth;
    // The stack array has MAX_FRAMES + 1 entries, 101 in all; a larger depth would read past its
    // end.
    if (depth > MAX_FRAMES + 1) depth = MAX_FRAMES + 1;
    for (int i = 0; i < depth; ++i) {
        char line[1281];
        CallStackLine(ctx, i, &ctx->run.stack[i], line, sizeof line, 1);
        SendMessageA(list, LB_ADDSTRING, 0, LPARAM(line));
    }
    char shown[40];
    // The column is 32 wide. A longer text keeps 29 characters, as the 30 counts the NUL, and the
    // three dots fill it to exactly 32. A text of 32 is shown whole.
    if (strlen(ctx->text.boxText) > 32) {
        lstrcpynA(shown, ctx->text.boxText, 30);
        lstrcatA(shown, "...");
    } else {
        lstrcpynA(shown, ctx->text.boxText, sizeof shown);
    }
    char base[21];
    BaseName(ctx->err.boxFile, base, sizeof base);
    snprintf(row, sizeof row, "%3d %-14s %6s %-32s %s", ctx->run.depth + 1, "<error>", ctx->err.boxLineNumber, shown,
             base);
    SendMessageA(list, LB_ADDSTRING, 0, LPARAM(row));
    DlgApplyButtonNames(ctx, dialog);
    CenterWindow(dialog);
    if (ctx->settings.sounds) PlayWaveForm(ctx, "SystemAsterisk", 99);
    if (ctx->settings.foregroundMethodDialog > 0) WinToForeground(ctx, dialog, 0);
    SetFocus(GetDlgItem(dialog, IDOK));
}

// OpenUrlInBrowser asks this before it calls the shell, which would also open files or start
// programs given to it in the same way. Case does not matter.
bool IsWebAddress(const char* url) {
    return _strnicmp(url, "http://", 7) == 0 || _strnicmp(url, "https://", 8) == 0;
}

bool RegistryCommandExists(const char* key) {
    char value[MAX_PATH];
    LONG size = sizeof value;
    return RegQueryValueA(HKEY_CLASSES_ROOT, key, value, &size) == ERROR_SUCCESS && strlen(value) > 1;
}

}  // namespace

// Any command not handled here closes the dialog with its control id as the answer, so RunErrorBox
// sees IDOK, IDCANCEL or IDC_ERR_WEBPAGE. More Info and Traceback keep it open.
extern "C" INT_PTR CALLBACK ErrorMsgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* ctx = reinterpret_cast<ScriptContext*>(lParam);
        if (!ctx) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        InitErrorDialog(ctx, dialog);
        // TRUE would let Windows move the focus to the first control instead.
        return FALSE;  // the focus is set
    }
    if (message != WM_COMMAND) return FALSE;
    int id = LOWORD(wParam);
    // Notifications from the line field arrive as commands too; without this test they would close
    // the dialog.
    if (id == IDC_ERR_LINE) return TRUE;
    ScriptContext* ctx = DlgPointLookup(dialog, 0);
    if (id == IDC_ERR_MOREINFO) {
        if (ctx) ShowMoreInfo(ctx, dialog);
        return TRUE;
    }
    if (id == IDC_ERR_TRACEBACK) {
        if (ctx) ShowTraceback(ctx, dialog);
        return TRUE;
    }
    DlgPointLookup(dialog, 1);
    EndDialog(dialog, id);
    return TRUE;
}

// Any command except one from the list closes the window, so selecting a row does not. The answer
// carries no meaning, as ShowTraceback ignores it.
INT_PTR CALLBACK TracebackProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        ScriptContext* ctx = DlgPointLookup(dialog, 2);
        if (!ctx) ctx = reinterpret_cast<ScriptContext*>(lParam);
        if (!ctx) {
            EndDialog(dialog, 1);
            return TRUE;
        }
        InitTraceback(ctx, dialog);
        return FALSE;
    }
    if (message == WM_COMMAND) {
        if (LOWORD(wParam) == IDC_STACK_LIST) return TRUE;
        DlgPointLookup(dialog, 1);
        EndDialog(dialog, 1);
        return TRUE;
    }
    return FALSE;
}

// Shows boxText and boxHeading and answers with the id of the button chosen. With stop set the box
// offers no way to continue.
INT_PTR RunErrorBox(ScriptContext* ctx, HWND owner, bool stop) {
    UINT flags = stop ? (MB_ICONSTOP | MB_SETFOREGROUND) : (MB_OKCANCEL | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
    // Leaves before the input state, sound or foreground window is touched, as quiet mode puts no
    // dialog on the screen.
    if (ctx->settings.quietMode) return MessageBoxOrLog(ctx, owner, ctx->text.boxText, ctx->text.boxHeading, flags);
    int restore = UserInputAllow(ctx, 1);
    if (ctx->settings.sounds) PlayWaveForm(ctx, "SystemHand", 99);
    WinToForeground(ctx, ctx->host.ownerWindow, 0);
    // Reset for each error, so the button appears only when the settings give an address and a
    // browser was found this time.
    ctx->err.webPageOffered = 0;
    char browser[MAX_PATH] = "";
    if (ctx->settings.errorWebPage && ctx->settings.errorWebAddress[0])
        ctx->err.webPageOffered = FindBrowserCommand(ctx, browser, sizeof browser);
    INT_PTR answer = DoDialogBoxParamA(ctx, ctx->host.libraryModule, stop ? "ERRORMSG" : "ERRORMSGB", owner,
                                       ErrorMsgProc, LPARAM(ctx));
    if (answer == 0 || answer == -1) {
        // A dialog that cannot be made still reports the error.
        answer = MessageBoxOrLog(ctx, owner, ctx->text.boxText, ctx->text.boxHeading, flags);
        // Brings the message box's answer down to the two the dialog would give: anything but OK
        // counts as Exit.
        if (!stop) answer = answer == IDOK ? IDOK : IDCANCEL;
    }
    if (answer == IDC_ERR_WEBPAGE) OpenUrlInBrowser(ctx, browser, ctx->settings.errorWebAddress);
    if (restore >= 0) UserInputAllow(ctx, restore);
    return answer;
}

// Answers 1 when the script may go on, with the error word cleared, and 0 when it must stop. A
// severity of 13 or @CANCEL mode gives the box without Continue and so 0 in every case.
int ShowErrorDialog(ScriptContext* ctx, HWND owner, int titleId, int errorNumber, int severity) {
    if (!owner) owner = ctx->host.hostWindow;
    ctx->err.lastError = errorNumber;
    if (ctx->err.errorMode == 0 && severity == 1) {
        // A minor error passed over under @OFF leaves no error behind.
        SetError(ctx, 0);
        return 1;
    }
    // A titleId below 100 keeps the boxText the caller has prepared: the script decoder puts the
    // script's file name there and passes 1. An errorNumber of 219 gives a heading that starts
    // with "219:".
    if (titleId >= 100) lstrcpynA(ctx->text.boxText, MessageText(ctx, titleId, 2), TEXTBUF);
    if (errorNumber >= 100)
        snprintf(ctx->text.boxHeading, TEXTBUF, "%d:  %s", errorNumber, MessageText(ctx, errorNumber, 2));
    else
        ctx->text.boxHeading[0] = 0;
    bool stop = ctx->err.errorMode == 1 || severity == 13;
    INT_PTR answer = RunErrorBox(ctx, owner, stop);
    // Choosing the web page counts as ending the script, just like Exit; the error word then stays
    // set for the caller.
    if (stop || answer == IDCANCEL || answer == IDC_ERR_WEBPAGE) return 0;
    SetError(ctx, 0);
    return 1;
}

// Leaves out as an empty string whenever it has room; only the answer says whether a browser is
// registered.
int FindBrowserCommand(ScriptContext*, char* out, int size) {
    if (!out || size <= 0) return 0;
    out[0] = 0;
    // Addresses are handed to the shell itself; a registered command line
    // only tells that something can show them.
    return RegistryCommandExists("InternetShortcut\\shell\\open\\command") ||
                   RegistryCommandExists("http\\shell\\open\\command")
               ? 1
               : 0;
}

// The command text is ignored, since the shell picks the program. The flag suppresses the shell's
// own error box, so a failure shows only in the answer 0.
int OpenUrlInBrowser(ScriptContext* ctx, const char*, const char* url) {
    if (!url || !url[0] || !IsWebAddress(url)) return 0;
    SHELLEXECUTEINFOA info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.hwnd = ctx->host.hostWindow;
    info.lpFile = url;
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExA(&info) ? 1 : 0;
}
