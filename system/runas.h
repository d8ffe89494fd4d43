// runas.h: starting a program as another user: the password logon of
// process creation with its fall-backs, and the explicit logon and logoff
// that record a token in the context.
#pragma once
#include "engine/context.h"

BOOL ProcessCreateLogonW(ScriptContext* ctx, wchar_t* commandLine, DWORD flags, const wchar_t* directory,
                         STARTUPINFOW* si, PROCESS_INFORMATION* pi, const wchar_t* user, const wchar_t* domain,
                         const wchar_t* password, int logonFlags);
BOOL ProcessCreateLogonA(ScriptContext* ctx, char* commandLine, DWORD flags, const char* directory,
                         STARTUPINFOA* si, PROCESS_INFORMATION* pi, const char* user, const char* domain,
                         const char* password, int logonFlags);
