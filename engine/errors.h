// errors.h: the error word and the common reporting helpers: extra text for
// the next error report, noting failing Windows calls, and the message box
// that becomes a log record in quiet mode.
#pragma once
#include "engine/context.h"

// Severity classes of message ids.
inline bool IsMinorError(int id)    { return id <= 2000; }
inline bool IsModerateError(int id) { return id > 2000 && id <= 3000; }
inline bool IsSevereError(int id)   { return id > 3000 && id < 9000; }

// Control codes that travel in the error word.
enum : int {
    CTRL_NORMAL_END     = 9000,
    CTRL_HOST_STOP      = 9012,
    CTRL_REPORTED_FIRST = 9013,
    CTRL_REPORTED_LAST  = 9016,
    CTRL_CANCEL         = 9999,
};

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
