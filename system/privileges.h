// privileges.h: enabling a named privilege on the right token (the thread's
// token while a run-as token is set, else the process's), with the previous
// state kept so that the operation that needed it can put it back.
#pragma once
#include "engine/context.h"

struct PrivilegeSaved {
    HANDLE           token;      // open while a restore is owed
    TOKEN_PRIVILEGES previous;   // the state before the enable
};

// 1 when the privilege is enabled, 0 when not (the failing call is noted
// with RecordApiError; the error word is left alone). With saved, the token
// stays open and PrivilegeRestore must follow the operation.
int  PrivilegeEnable(ScriptContext* ctx, const char* name, PrivilegeSaved* saved = nullptr);
// Puts the privilege back to the state PrivilegeEnable found and closes the
// token; harmless when nothing is owed.
void PrivilegeRestore(PrivilegeSaved* saved);
