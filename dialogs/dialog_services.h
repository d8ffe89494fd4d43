// dialog_services.h: what the engine uses of the dialogs subsystem outside
// the built-ins: the window classes of the Dialog engine, the dialog-window
// map (dialog_map.h), button captions and centring.
#pragma once
#include "engine/context.h"
#include "dialogs/dialog_map.h"

extern "C" {
LRESULT CALLBACK MyDialogWndProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK MyDialogWndProc2(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK MyDialogWndProc3(HWND, UINT, WPARAM, LPARAM);
}

struct UdfHandler;
// Raises the COM event of a hosted control in the callback of the template
// dialog `dialog`; the filler binds the callback's parameters. Answers as
// the dialog's other events do: 0 when the dialog ends (or there is no such
// dialog), 1 when it goes on, 2 when it goes on and the event was dropped
// because a callback of the dialog was already running or asked so.
int DlgRaiseComEvent(HWND dialog, UdfHandler* filler);

void DlgApplyButtonNames(ScriptContext* ctx, HWND dialog);
void CenterWindow(HWND window);
INT_PTR DoDialogBoxParamA(ScriptContext* ctx, HINSTANCE module, const char* templ, HWND owner, DLGPROC proc,
                          LPARAM param);

// Grows a buffer from virtual memory to current + extra elements; 0 after
// 1588 (the old buffer is then freed).
int GrowVirtualBuffer(ScriptContext* ctx, int extra, int current, int elementSize, void** buffer);
// The message box of Message and Terminate, its text cut at 20,000
// characters (then "..."); shown in quiet mode too. Answers the
// button, or IDCANCEL with 1588 when the cut copy cannot be made.
int MessageBoxCapped(ScriptContext* ctx, HWND owner, const char* text, const char* caption, UINT flags);
int MessageBoxCappedW(ScriptContext* ctx, HWND owner, const wchar_t* text, const wchar_t* caption, UINT flags);
// The about box: request 0 a splash, 1 store the texts, 3 store and show,
// 10 show; DlgAboutForget frees the texts when the context ends.
void DlgAboutForget(ScriptContext* ctx);
int DoDllAbout(ScriptContext* ctx, HWND owner, int mode, const char* t1, const char* t2, const char* t3,
               const char* t4);
