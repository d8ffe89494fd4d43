// win_builtins.h: the routines of the window built-ins that other parts
// reuse: the program name of a window, the console-window test, the posted
// system commands, messages sent with a text, WindowOnTop and WinWaitReady.
#pragma once
#include "engine/context.h"

// The program of a window's process: the host program's full path for the
// host's main window, else the program's base name (without folder and
// extension), "(16-bit application)" for a DOS box. Answers the length
// written, 0 on failure (noted in the last-error record).
int  WinExeNameGet(ScriptContext* ctx, HWND window, char* out, int capacity);
int  WinExeNameGetW(ScriptContext* ctx, HWND window, wchar_t* out, int capacity);
// 1 for a console or DOS window; with no window given the name is looked
// up. Not a window: 0, and 1227 unless quiet.
int  WinIsDos(ScriptContext* ctx, const char* spec, HWND window, int quiet);
// Posts WM_SYSCOMMAND with the command and waits WinCloseDelay when posted.
void WinPostCommand(ScriptContext* ctx, HWND window, WPARAM command);
// Sends the message with a copy of the text as lParam (SendMessageA/W,
// IntControl 22).
LRESULT DoSendMessageA(HWND window, UINT message, WPARAM wp, const char* text);
LRESULT DoSendMessageW(HWND window, UINT message, WPARAM wp, const wchar_t* text);
// WindowOnTop's modes 1, 0 and -1 on a window (IntControl 54).
int  WinOnTopSet(HWND window, int mode);
// WaitForInputIdle on the window's process for up to ms milliseconds, in
// steps that dispatch messages and end on a cancel request: 1 idle, 0
// otherwise (IntControl 36).
int  WinWaitIdle(ScriptContext* ctx, HWND window, int32_t ms);
