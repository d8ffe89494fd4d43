// wow64.h: what a 32-bit processor does about 64-bit Windows: switching
// the file-system redirection off and back, and telling whether a window
// belongs to a native 64-bit process (IntControl 92 and 31).
#pragma once
#include "engine/context.h"

// "Disable": the old-value token to hand back to "Revert"; "Revert": non-zero
// on success; -1 for a failure, another word, or a 32-bit Windows.
int Wow64FsRedirection(ScriptContext* ctx, const char* word, intptr_t value);
// 1 when the window's process is a native 64-bit process, else 0.
int WinProcessIs64Bit(HWND window);
