// messages.h: message texts by id, from the language file first and the
// string table second, with "~" made a line feed and "|" a tab.
#pragma once
#include <windows.h>
#include "message_ids.h"  // generated: MSG_* message ids

struct ScriptContext;

extern "C" {
int __cdecl LoadMyString(ScriptContext* ctx, HINSTANCE module, int id, char* buffer, int size);
int __cdecl LoadMyStringW(ScriptContext* ctx, HINSTANCE module, int id, wchar_t* buffer, int size);
}

// The text of a message from the processor's own string table into one of
// the context's message buffers (1 or 2); answers that buffer.
const char* MessageText(ScriptContext* ctx, int id, int which = 1);
