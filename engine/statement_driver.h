// statement_driver.h: the per-line driver (DriveLine). The statement loop
// (RunStatementLoop) hands it each line; it runs the line through the
// statement executor (ExecuteStatement) and decides what the error word then
// means: go on, jump to the script's Cancel or error handler, show the error
// dialog, or end the run of this level. Also the handler variables (qlerrorarray and
// its companions) and the locating of a buffer position's source line.
#pragma once
#include "engine/context.h"
#include "engine/line_values.h"
#include "engine/structure_stack.h"

// Severity of an error id for the error dialog: 1 minor (up to 2000),
// 0 moderate (2001 to 3000), 13 severe (above 3000).
inline int ErrorSeverity(int id) { return id <= 2000 ? 1 : id <= 3000 ? 0 : 13; }

struct LineCacheHint;

// Drives one line through ExecuteStatement (its arguments). Answers 1 to go on with
// the next line, 0 to end the run of this level, -1 when a Return ended it.
// The statement's value is left in result. hint: where the line's kept
// tokens were found last, for a line whose text is known unchanged.
int DriveLine(ScriptContext* ctx, resultants* result, char* line, int32_t statementOffset, int32_t* nextPos,
              int32_t linePos, HGLOBAL script, uint32_t bufferEnd, int noRewrite, LineCacheHint* hint = nullptr);

// The common end of a driven line: no error, nothing to decide, a plain
// value that nobody takes as a returned value, which is moved into the last
// result (what FinishDrivenLine does then, without its checks). False when
// the line needs FinishDrivenLine. resultClear: result is already as
// SetValueToZero leaves it (a clean line before left it so). returnClear:
// the level frame above the stack is known to hold no returned value (a
// line that calls nothing, after a clean end at the same depth).
inline bool EndCleanLine(ScriptContext* ctx, resultants* result, const resultants& value, int r,
                         bool resultClear = false, bool returnClear = false) {
    const uint32_t plain = VT_Q_INT | VT_Q_TEXT | VT_Q_FLOAT | VT_Q_WIDE;
    if (r <= 0 || ctx->err.error != 0 || ctx->err.errorShown || (value.type & ~plain) != 0 ||
        (!returnClear && ReturnFilledAt(ctx, ctx->run.depth)))
        return false;
    // Field by field: the record was just made so.
    resultants& d = ctx->run.lastResult;
    MoveValueFields(&d, value);
    d.cell = nullptr;
    d.variable = QEL_NO_VAR;
    d.frame = QEL_NO_FRAME;
    ctx->err.lastStatementError = 0;
    if (!resultClear) SetValueToZero(result);
    result->spare = value.spare;
    return true;
}

// The end of a driven line (DriveLine's): what the statement's answer r,
// the error word and the statement's value (moved out of value) mean; as
// DriveLine answers.
int FinishDrivenLine(ScriptContext* ctx, resultants* result, resultants& value, int r, char* line,
                     int32_t statementOffset, int32_t* nextPos, int32_t linePos, HGLOBAL script, uint32_t bufferEnd);

// Makes qlerrorarray and, unless arrayOnly, the eight named handler
// variables describe the last error (or a Cancel). Answers 1, or 0 when the
// array cannot be made.
int SetErrorHandlerVars(ScriptContext* ctx, HGLOBAL script, int isCancel, int arrayOnly);

// Where a line's handler label is looked for (the arguments of DriveLine).
struct HandlerSite {
    int32_t* nextPos;
    int32_t linePos;
    int32_t statementOffset;
    uint32_t bufferEnd;
};

// Diverts the error in the error word, or a Cancel (9999), to the script's
// handler: mode 3 calls the handler function, 2 is a gosub to the handler
// label, 1 a goto to it (-1 for Cancel: a goto that stays armed). Without a
// site (inside an assignment) only a handler function can take over. Sets
// *varsSet (when given) once the handler variables are made. Answers 1 when
// the handler took over; else 0, and the error word holds what stands.
int DivertToHandler(ScriptContext* ctx, HGLOBAL script, const HandlerSite* site, bool* varsSet);

// Calls the Cancel or error handler function: 1 handled, go on; 0 not.
int CallErrorHandlerUdf(ScriptContext* ctx, int isCancel);

// The source line of a buffer position: answers its line number and gives
// the file (fileSize bytes), the line's text (lineSize bytes, may be null),
// the line within the function body and the kind of the last line marker
// before it (-1 none). function and bodyFlag say how the buffer's positions
// are to be unscrambled.
int LocateScriptLine(ScriptContext* ctx, HGLOBAL script, int32_t position, char* file, int fileSize, char* lineText,
                     int lineSize, int* bodyLine, int* markerKind, int function, int bodyFlag);
