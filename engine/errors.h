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

// While a level ends, the copy of the error word (lastStatementError) holds
// the word plus this mark, so that the trace and the Debug dialog show the
// end as terminal; the mark plus 9000 is a normal end.
enum : int { LEVEL_END_MARK = 10000 };

inline void SetError(ScriptContext* ctx, int id) { ctx->err.error = uint16_t(id); }
inline bool HasError(ScriptContext* ctx) { return ctx->err.error != 0; }

// How an ErrorWordKeeper puts the kept word back, given the word the work left.
enum class ErrorKeep {
    Aside,       // cleared for the work; back when the work set none (the default)
    Always,      // back whatever the work set
    UnlessNew,   // not cleared; back when the word is 0 at the end
    OverNew,     // a kept non-zero word wins; a kept 0 leaves the work's word
    UnlessStop,  // back unless the work ended the run (a host stop)
};

// Keeps the error word across a piece of work that must not change it, and
// puts it back when the scope ends (or at Restore()). Dismiss() keeps
// whatever the work left.
class ErrorWordKeeper {
public:
    explicit ErrorWordKeeper(ScriptContext* ctx, ErrorKeep how = ErrorKeep::Aside)
        : ctx_(ctx), kept_(ctx->err.error), how_(how) {
        if (how == ErrorKeep::Aside) ctx->err.error = 0;
    }
    ~ErrorWordKeeper() { Restore(); }
    ErrorWordKeeper(const ErrorWordKeeper&) = delete;
    ErrorWordKeeper& operator=(const ErrorWordKeeper&) = delete;

    uint16_t Kept() const { return kept_; }
    void Dismiss() { armed_ = false; }
    void Restore() {
        if (!armed_) return;
        armed_ = false;
        uint16_t now = ctx_->err.error;
        bool back = how_ == ErrorKeep::Always || (how_ == ErrorKeep::UnlessStop && now != CTRL_HOST_STOP) ||
                    ((how_ == ErrorKeep::Aside || how_ == ErrorKeep::UnlessNew) && now == 0) ||
                    (how_ == ErrorKeep::OverNew && kept_ != 0);
        if (back) ctx_->err.error = kept_;
    }

private:
    ScriptContext* ctx_;
    uint16_t kept_;
    ErrorKeep how_;
    bool armed_ = true;
};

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
