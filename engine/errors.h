// errors.h: the error word and the common reporting helpers: extra text for
// the next error report, noting failing Windows calls, and the message box
// that becomes a log record in quiet mode.
#pragma once
#include "engine/context.h"
#include "message_ids.h"  // generated: MSG_* message ids and CTRL_* control codes

// Severity classes of message ids.
inline bool IsMinorError(int id)    { return id <= 2000; }
inline bool IsModerateError(int id) { return id > 2000 && id <= 3000; }
inline bool IsSevereError(int id)   { return id > 3000 && id < 9000; }

// The control codes of errors already reported elsewhere (a called script,
// an extender, a user-defined function's body, ErrorEvent).
enum : int {
    CTRL_REPORTED_FIRST = CTRL_REPORTED_BY_CALLED_SCRIPT,
    CTRL_REPORTED_LAST  = CTRL_REPORTED_BY_ERROR_EVENT,
};

// Errors that an extender raised, in each severity class or already reported.
inline bool IsExtenderError(int n) {
    return n == MSG_CMD_EXTENDER_MINOR_ERROR_OCCURRED || n == MSG_CMD_EXTENDER_MODERATE_ERROR_OCCURRED ||
           n == MSG_CMD_EXTENDER_SEVERE_ERROR_OCCURRED || n == CTRL_REPORTED_BY_EXTENDER;
}
// Errors that ErrorEvent raised for the script, likewise.
inline bool IsUserError(int n) {
    return n == MSG_MINOR_USER_DEFINED_ERROR || n == MSG_MODERATE_USER_DEFINED_ERROR ||
           n == MSG_SEVERE_USER_DEFINED_ERROR || n == CTRL_REPORTED_BY_ERROR_EVENT;
}

inline void SetError(ScriptContext* ctx, int id) { ctx->err.error = uint16_t(id); }
inline bool HasError(ScriptContext* ctx) { return ctx->err.error != 0; }

// Adds a piece of extra text to the next error report.
void ErrorInfoAppend(ScriptContext* ctx, const char* text);
void ErrorInfoAppendW(ScriptContext* ctx, const wchar_t* text);
// Adds what failed and the system's error code as extra text (nothing for 0).
void ErrorInfoSysCode(ScriptContext* ctx, DWORD code, const char* what);
// Notes a failing Windows call in the settings file, and as extra text.
void RecordApiError(ScriptContext* ctx, DWORD code, const char* api, int addExtra);
// Drops the collected extra text.
void ErrorInfoFree(ScriptContext* ctx);
// The collected extra text, or "" (valid until the next append or free).
const char* ErrorInfoText(ScriptContext* ctx);

// The message box of the engine and the built-ins; in quiet mode a record in
// the error log instead, answering IDCANCEL.
int MessageBoxOrLog(ScriptContext* ctx, HWND owner, const char* text, const char* title, UINT flags);
