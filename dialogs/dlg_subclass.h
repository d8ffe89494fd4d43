// dlg_subclass.h: the window procedures that template dialogs install on
// their controls (spinner input, self-painting push buttons, context menus
// and timer messages), and the owner-drawn items of the dialog.
#pragma once
#include "dialogs/dlg_types.h"

// Keeps the window's procedure in the record and installs proc; the
// window's user data then names the dialog.
void DlgSubclass(DialogDesc* d, DialogControl* c, HWND window, WNDPROC proc);

LRESULT CALLBACK DlgCheckSubclassProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK DlgEditSubclassProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK DlgComboEditSubclassProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK DlgSpinnerEditSubclassProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK DlgListBoxSubclassProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK DlgCalendarSubclassProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK DlgPushSubclassProc(HWND, UINT, WPARAM, LPARAM);

// Draws one item of a DROPLISTBOX.
int DlgDrawListItem(DialogDesc* d, DialogControl* c, const DRAWITEMSTRUCT* di);
// Draws a PICTURE control (its bitmap or its text).
int DlgDrawControlText(DialogDesc* d, DialogControl* c, const DRAWITEMSTRUCT* di);
