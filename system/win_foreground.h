// win_foreground.h: bringing a window to the foreground by the configured
// method (before boxes and dialogs are shown, and when a window is
// activated for the script), and the activation of a window for WinActivate
// and the other window-driving built-ins.
#pragma once
#include "engine/context.h"

// activate != 0 takes ForegroundMethodActivate, else ForegroundMethodDialog;
// answers the method's result (non-zero on success), 0 for a negative method.
int  WinToForeground(ScriptContext* ctx, HWND window, int activate);
int  WinToForegroundW(ScriptContext* ctx, HWND window, int activate);
int  WinToForegroundEx(ScriptContext* ctx, HWND window, int activate, int wide);
// SwitchToThisWindow, looked up by name at each call; 0 when it is missing.
int  DoSwitchToThisWindow(HWND window);
// Restores a minimised window, reaches the modal popup of a disabled one,
// and applies the activation method.
void ActivateWindow(ScriptContext* ctx, HWND window);

extern "C" INT_PTR CALLBACK DummyDlgProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp);
