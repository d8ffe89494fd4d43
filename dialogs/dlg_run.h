// dlg_run.h: the Dialog built-in and the request built-ins of running
// template dialogs.
#pragma once
#include "engine/builtins.h"

// Runs a level 61 or 62 template named by the context's dialog name;
// answers the result word.
int Dialog6(ScriptContext* ctx, int level);

// True while the modal loop of that dialog window is the thread's innermost
// one: the only loop a control host of the dialog may end with WM_QUIT.
bool DlgModalLoopWaiting(HWND dialog);

void BiDialog(BUILTIN_ARGS);
void BiDialogProcOptions(BUILTIN_ARGS);
void BiDialogControlState(BUILTIN_ARGS);
void BiDialogControlSet(BUILTIN_ARGS);
void BiDialogControlGet(BUILTIN_ARGS);
void BiDialogObject(BUILTIN_ARGS);
