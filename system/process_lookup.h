// process_lookup.h: finding a running process by program name or id.
#pragma once
#include "engine/context.h"

// The process id (> 0), 0 when no process matches, -1 when the lookup
// failed (the failing step is noted with RecordApiError; the error word is
// left alone). session: only the caller's session; byId: text is a decimal
// process id.
int ProcessFind(ScriptContext* ctx, const char* text, int session, int byId);
int ProcessFindW(ScriptContext* ctx, const wchar_t* name, int session);
