// error_dialog.h: showing a script error to the user: the error dialog with
// its traceback and extra information, and the support web page.
#pragma once
#include "engine/context.h"

// Shows the error (title message id, error number, severity 1 minor,
// 0 moderate, 13 severe); answers 1 to go on with the script (the error word
// has been cleared), 0 to end it.
int ShowErrorDialog(ScriptContext* ctx, HWND owner, int titleId, int errorNumber, int severity);

// Shows the error box for the texts already in the context's box text and
// heading (the dialog, or the quiet-mode log); stop: the one-button form.
// Answers the button that ended it (IDCANCEL when logged).
INT_PTR RunErrorBox(ScriptContext* ctx, HWND owner, bool stop);

// Whether a web browser can show the support page (out receives a browser
// program, or stays empty when URLs are opened directly).
int FindBrowserCommand(ScriptContext* ctx, char* out, int size);
// Opens an http or https address in the browser: 1 when it was opened.
int OpenUrlInBrowser(ScriptContext* ctx, const char* browser, const char* url);

// Controls of the dialog templates "ERRORMSG", "ERRORMSGB" and "STACKINFO".
#define IDC_ERR_LABEL     100
#define IDC_ERR_FILE      101
#define IDC_ERR_HEADING   102
#define IDC_ERR_LINEINFO  110
#define IDC_ERR_FILEINFO  111
#define IDC_ERR_LINE      120
#define IDC_ERR_HOST      130
#define IDC_ERR_MOREINFO  131
#define IDC_ERR_TRACEBACK 132
#define IDC_ERR_WEBPAGE   140
#define IDC_STACK_LIST    101

extern "C" {
INT_PTR CALLBACK ErrorMsgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
}
INT_PTR CALLBACK TracebackProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
