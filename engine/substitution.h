// substitution.h: %variable% substitution of a script line before it runs,
// and the run-time #include line that becomes a Call of the file.
#pragma once
#include "engine/context.h"

// Rewrites the line (a 2050-byte buffer) in place. Answers 0 on failure
// (error word set, line unchanged), 1 when nothing was substituted, 2 when
// at least one name was replaced.
int SubstituteVariables(ScriptContext* ctx, char* line);
