// dll_callbacks.h: DLL callbacks as DllCall sees them: a callback handle
// checked and its record locked for one native call.
#pragma once
#include "engine/context.h"

// Locks the record of callback handle, records the call's convention and
// gives the thunk's address. Null with 1839 (no such callback) or 1588.
HGLOBAL DllCallbackLockForCall(ScriptContext* ctx, int32_t handle, bool callerPops, void** thunk);
