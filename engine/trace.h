// trace.h: the debug trace (the trace file and its records), its header and
// dumps, and the single-step Debug dialog. The hooks that the statement
// loop, the per-line driver, function calls and Calls make are inline
// guards: with tracing and single-stepping off each costs one test.
#pragma once
#include "engine/context.h"

// The name of an ErrorMode value as the trace writes it ("@OFF", ...).
const char* ErrorModeName(int mode);

// Record types of TraceRecord.
enum TraceRecordType {
    TR_LINE = 1,        // the previous statement's record
    TR_END = 2,         // normal end of a text; value 1: structure level not back
    TR_ERROR_END = 3,   // an error ended the run
    TR_CODE_END = 4,    // a control code ended the run
    TR_DUMP_BANNER = 5, // error-dump banner
    TR_CALL = 6,        // a function call or Call begins or returns
    TR_ERRORMODE = 7,   // ErrorMode changed
    TR_BANNER = 8,      // a message line (value: its message id)
};

// ---- Trace file: the file is opened for each record and closed again, so
// ---- the trace stays complete when the process dies. "*DEBUGDATA*" names
// ---- the debugger output instead of a file.
#define TRACE_DEBUGGER_NAME "*DEBUGDATA*"
HANDLE TraceFileOpen(ScriptContext* ctx);
void   TraceFileWrite(HANDLE file, const char* text);
void   TraceFileWriteBytes(HANDLE file, const char* bytes, DWORD count);
void   TraceFileClose(HANDLE file);

// The trace is on: mode 1 with a file named.
inline bool TraceOn(const ScriptContext* ctx) { return ctx->trace.mode == 1 && ctx->trace.file[0]; }

// One record (Types above). The error word is kept.
void TraceRecord(ScriptContext* ctx, int type, int value);
// Writes CR LF, text, CR LF (kind 3; kind 4 with a line of 80 "$" before and
// after). Only when the trace is on, or when force is set and a file is named.
void TraceWriteText(ScriptContext* ctx, int kind, const char* text, int force);
// The type word as text ("INT", "STRING/UNICODE", ...) into out (>= 200 bytes).
void DescribeValueType(ScriptContext* ctx, uint32_t flags, int variantType, char* out);

// ---- Header and dumps. force: write although tracing is off (a file name
// ---- must still be set).
void TraceWriteHeader(ScriptContext* ctx, HANDLE file);
void TraceHeader(ScriptContext* ctx, int force);
void TraceDumpFunctionTable(ScriptContext* ctx, int force);
void TraceDumpVariables(ScriptContext* ctx, int force);
void TraceDumpStructureStack(ScriptContext* ctx, int force);
void TraceDumpSettingsIni(ScriptContext* ctx);
// indexState: 0 not built yet, 1 intact, 2 damaged.
void TraceDumpKeywordLookup(ScriptContext* ctx, int indexState);
void TraceDumpInternalInfo(ScriptContext* ctx, const char* report, int parameter, int force);
// One statistics report in text form; 0 when the number names no report.
int  TraceWriteInfo(ScriptContext* ctx, HANDLE file, int report, int parameter);
void TraceExtenderLoaded(ScriptContext* ctx, const char* extenderFile);

// ---- Single-step dialog. Shows the Debug dialog for the statement that ran
// ---- last and the one that runs next (null: the current line). Answers 1
// ---- to go on, 0 when the user chose Cancel (the error word is then 9999).
int ShowDebugDialog(ScriptContext* ctx, const char* next = nullptr);
extern "C" INT_PTR CALLBACK DebugProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// ---- The work behind the hooks below.
void TraceBeforeLineWork(ScriptContext* ctx, const char* line);
void TraceLevelEndWork(ScriptContext* ctx, const char* line);
void TraceTextEndWork(ScriptContext* ctx, int levelNotBack);
int  TraceCallWork(ScriptContext* ctx, int kind, int entering, int callType, const char* name);

// ---- Texts that the trace and the Debug dialog share.
// The label of the last statement's kind and outcome with its value: the
// trace's form (dialog 0) or the Debug dialog's (dialog 1).
void StatementLabel(ScriptContext* ctx, int dialog, char* out, int size);
// The label of the last statement's error with its number (and, withText,
// its text in parentheses); answers 0 and leaves out empty when there is none.
int ErrorLabel(ScriptContext* ctx, int withText, char* out, int size);

// ---- Hooks.

// Per-line driver, before a statement runs: its trace record.
inline void TraceBeforeLine(ScriptContext* ctx, const char* line) {
    if (ctx->trace.mode) TraceBeforeLineWork(ctx, line);
}
// Per-line driver, when the run of a level ends (answer 0 or -1): the final
// trace records and dumps, and the Debug dialog's END OF JOB step.
inline void TraceLevelEnd(ScriptContext* ctx, const char* line) {
    if (ctx->trace.mode | ctx->run.debugStep) TraceLevelEndWork(ctx, line);
}
// Statement loop, at the normal end of a text: the end-of-job record and the
// END OF JOB step.
inline void TraceTextEnd(ScriptContext* ctx, int levelNotBack) {
    if (ctx->trace.mode | ctx->run.debugStep) TraceTextEndWork(ctx, levelNotBack);
}

// A user-defined function (kind 13, name: the function's name, callType of
// the call: 1 dialog callback, 3 COM event get their banner line first) or a
// Call (kind 14, name: the script's path) is entered or left: its trace
// record and the Debug step. Sets the statement kind and outcome itself.
// Answers 0 when the user ended the script in the Debug dialog (the error
// word is then 9999), else 1.
inline int TraceCallEnter(ScriptContext* ctx, int kind, int callType, const char* name) {
    if (!(ctx->trace.mode | ctx->run.debugStep)) return 1;
    return TraceCallWork(ctx, kind, 1, callType, name);
}
inline int TraceCallLeave(ScriptContext* ctx, int kind, const char* name) {
    if (!(ctx->trace.mode | ctx->run.debugStep)) return 1;
    return TraceCallWork(ctx, kind, 0, 0, name);
}

// ErrorMode changed: record type 7.
inline void TraceErrorModeChanged(ScriptContext* ctx) {
    if (ctx->trace.mode) {
        if (TraceOn(ctx)) TraceRecord(ctx, TR_ERRORMODE, 0);
    }
}

// The jump markers that a Goto or Gosub leaves in its line once it has run
// (a marker byte and four bytes of target) written out as "goto " and
// "gosub", in place; the text keeps its length.
void WriteJumpMarkers(char* text);
