// clipboard.h: opening the clipboard for the clipboard built-ins and the
// screen snapshot: owned by the host's main window, tried again for about
// 30 seconds while another program holds it.
#pragma once
#include "engine/context.h"

// Opens the clipboard; false with the error id set after the 30th failed
// attempt or on a cancel request.
bool ClipboardOpenRetry(ScriptContext* ctx, int errorId);
