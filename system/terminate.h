// terminate.h: ending another program by window or program name, for the
// IntControl requests that lead into TerminateApp.
#pragma once
#include "engine/context.h"

// TerminateApp with an ANSI name: 1 or 0; errors 1464 (no such window) and
// 1615 (a name type above 3) set the error word.
int TerminateAppByName(ScriptContext* ctx, const char* name, int type, int flags);
