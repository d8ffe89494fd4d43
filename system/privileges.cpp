// privileges.cpp: PrivilegeEnable and PrivilegeRestore.
#include "system/privileges.h"
#include "engine/errors.h"

// Switches one named privilege on in the token in effect, and puts it back afterwards. The
// enabling side clears the caller's record first and fills it only on success, so restoring after
// a failure does nothing. On success the open token passes to the record, and the restore closes
// it. Without a record the token is closed at once and the privilege simply stays enabled.
int PrivilegeEnable(ScriptContext* ctx, const char* name, PrivilegeSaved* saved) {
    if (saved) saved->token = nullptr;
    LUID luid;
    if (!LookupPrivilegeValueA(nullptr, name, &luid)) return 0;
    HANDLE token = nullptr;
    if (ctx && ctx->extend.runAsToken) {
        // TRUE checks the access to the token against the process's own identity, not that of the
        // impersonated user.
        if (!OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, TRUE, &token)) {
            RecordApiError(ctx, GetLastError(), "OpenThreadToken", 1);
            return 0;
        }
    } else if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        RecordApiError(ctx, GetLastError(), "OpenProcessToken", 1);
        return 0;
    }
    TOKEN_PRIVILEGES tp;
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Luid = luid;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    TOKEN_PRIVILEGES previous;
    DWORD size = sizeof previous;
    memset(&previous, 0, sizeof previous);
    // AdjustTokenPrivileges succeeds also when it assigned nothing; that
    // counts as a failure here.
    SetLastError(ERROR_SUCCESS);
    BOOL ok = AdjustTokenPrivileges(token, FALSE, &tp, sizeof previous, &previous, &size);
    DWORD code = GetLastError();
    if (!ok || code == ERROR_NOT_ALL_ASSIGNED) {
        RecordApiError(ctx, code, "AdjustTokenPrivileges", 1);
        CloseHandle(token);
        return 0;
    }
    if (saved) {
        saved->token = token;
        saved->previous = previous;
    } else {
        CloseHandle(token);
    }
    return 1;
}

void PrivilegeRestore(PrivilegeSaved* saved) {
    if (!saved || !saved->token) return;
    // An empty previous state means the privilege was already enabled.
    if (saved->previous.PrivilegeCount)
        AdjustTokenPrivileges(saved->token, FALSE, &saved->previous, 0, nullptr, nullptr);
    CloseHandle(saved->token);
    // Clearing the handle makes a second call return early instead of closing it twice.
    saved->token = nullptr;
}
