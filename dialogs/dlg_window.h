// dlg_window.h: the window procedure of template dialogs, the callback
// protocol and the default actions that end a dialog.
#pragma once
#include "dialogs/dlg_types.h"
#include "engine/udf.h"

// Raises one event (control index or -1, event data or null). Answers 0
// when the dialog ends, 1 to go on with the default action, 2 without it.
// A filler binds the callback's parameters itself (COM events).
int DlgRaiseEvent(DialogDesc* d, int event, int index, const resultants* data, UdfHandler* filler = nullptr);
// Stores every control's value into its variable; false when a file list
// refuses to close. defValue receives the default button's value.
bool DlgStoreValues(DialogDesc* d, int* defValue);
// Keeps the window's position in dialog units for the next dialog.
void DlgRememberPosition(DialogDesc* d);
DialogDesc* DlgDescOf(HWND window);
