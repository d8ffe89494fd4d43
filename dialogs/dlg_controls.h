// dlg_controls.h: creating the windows of a template dialog's controls.
#pragma once
#include "dialogs/dlg_types.h"

// The creation pass: orders the controls (group boxes and their members
// first), creates every control and fills the file list; false with the
// error set and reported.
bool DlgCreateAllControls(DialogDesc* d, HWND dialog);
// Creates one control; 1, or 0 with the error set and reported.
int DlgCreateControl(DialogDesc* d, int index, HWND dialog);
// The date of a calendar as a YmdHms text (time 00:00:00); false when the
// control gives no date.
bool DlgCalendarText(ScriptContext* ctx, HWND calendar, char* out, int size);
// Applies a YmdHms text to a calendar; false when the text is no date.
bool DlgCalendarSet(HWND calendar, const char* text);
