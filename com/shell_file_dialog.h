// shell_file_dialog.h: the shell's file dialog objects (the newer open and
// save dialogs of Windows Vista and later) for AskFileName.
#pragma once
#include "engine/context.h"

// Runs one open or save dialog. flag: 100 save, 101 open, 102 open several,
// 103 save without the overwrite question. filter is "name|patterns|..."
// with fields fields (it is changed in place). The chosen path, or the
// chosen paths joined by the item delimiter, goes into result as a UTF-16
// string (empty when none was chosen; Cancel leaves 9999 in the error word).
// Answers 1 when a result was stored.
int AskFileNameShell(ScriptContext* ctx, const wchar_t* title, const wchar_t* folder, wchar_t* filter, int fields,
                     const wchar_t* defaultName, int flag, resultants* result);
