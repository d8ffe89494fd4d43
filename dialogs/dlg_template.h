// dlg_template.h: reading a level 6.1 or 6.2 template from the script's
// variables into a DialogDesc and its controls, and releasing them.
#pragma once
#include "dialogs/dlg_types.h"

// Reads the header variables; null with the error set and reported.
DialogDesc* DlgParseHeader(ScriptContext* ctx, int level);
// Reads and checks the control lines; false with the error set and reported.
bool DlgParseControls(ScriptContext* ctx, DialogDesc* d);
// Destroys the window when it still exists and releases everything.
void DialogDescFree(HWND window, DialogDesc* d);
