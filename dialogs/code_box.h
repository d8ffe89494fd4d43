// code_box.h: the box that asks the user for the code of an encoded script
// file of kind 2.
#pragma once
#include "engine/context.h"

// Shows the box (not in quiet mode, where nobody could answer it); answers
// 1 with the code in out, 0 when the user gave none or cancelled.
int DlgAskCode(ScriptContext* ctx, char* out, int size);
