// error_dialog.h: showing a script error to the user.
#pragma once
#include "engine/context.h"

// Shows the error (title message id, error number, severity 1 minor,
// 0 moderate, 13 severe); answers 1 to go on with the script, 0 to end it.
int ShowErrorDialog(ScriptContext* ctx, HWND owner, int titleId, int errorNumber, int severity);
