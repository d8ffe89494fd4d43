// icons.h: the icon replacement that IntControl 37 shares with the
// IconReplace built-in.
#pragma once

struct ScriptContext;

// Overwrites icon images of the executable with images of the same size
// from the ICO file; answers the number written, 0 with the error word set
// on failure.
int IconReplace(ScriptContext* ctx, const char* exe, const char* ico, int index, int flags);
