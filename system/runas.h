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

// The text form "S-1-..." of a SID into out (size characters); 0 when the
// SID is invalid or the size is not above 28 + 12 per sub-authority.
int ConvertMySidToTextW(ScriptContext* ctx, PSID sid, wchar_t* out, DWORD size);
// Logs the user on and records the token (non-empty user), or logs off.
int UserLogonW(ScriptContext* ctx, const wchar_t* domain, const wchar_t* user, const wchar_t* password, int type,
               int flags);
// Takes back the window-station and desktop grants made for logon SIDs.
void RunAsGrantsRemove(ScriptContext* ctx);
