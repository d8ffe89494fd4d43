// bi_debugtrace.cpp: the DebugTrace built-in: switches the debug trace on
// and off, names its file, sets its options, writes texts into it and asks
// for the header and the dumps.
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/numtext.h"
#include "engine/trace.h"

#include <string.h>

namespace {

const char* Text(ScriptContext* ctx, ArgumentPack* pack, int count, int j) {
    return OptText(ctx, pack, count, j, "");
}

// A non-empty text becomes the file name (a full path, except the debugger
// output's name); an empty text keeps the name there is. false with 1771
// when no name is left.
bool TakeFileName(ScriptContext* ctx, const char* text) {
    if (text[0]) {
        if (lstrcmpiA(text, TRACE_DEBUGGER_NAME) == 0) {
            lstrcpynA(ctx->trace.file, TRACE_DEBUGGER_NAME, sizeof ctx->trace.file);
        } else {
            char full[MAX_PATH];
            char* part = nullptr;
            DWORD n = GetFullPathNameA(text, sizeof full, full, &part);
            if (n == 0 || n >= sizeof full) lstrcpynA(full, text, sizeof full);
            lstrcpynA(ctx->trace.file, full, sizeof ctx->trace.file);
        }
    }
    if (!ctx->trace.file[0]) {
        SetError(ctx, MSG_DEBUGTRACE_FILE_NAME_NOT_SPECIFIED);
        return false;
    }
    return true;
}

void DeleteTraceFile(ScriptContext* ctx) {
    if (lstrcmpiA(ctx->trace.file, TRACE_DEBUGGER_NAME) != 0) DeleteFileA(ctx->trace.file);
}

void SetOption(ScriptContext* ctx, int bit, const char* text) {
    if (TextToInt(text) != 0) ctx->trace.options |= bit;
    else ctx->trace.options &= ~bit;
}

// Requests that write even when tracing is off still need a file.
bool NeedFile(ScriptContext* ctx) {
    if (ctx->trace.file[0]) return true;
    SetError(ctx, MSG_DEBUGTRACE_FILE_NAME_NOT_SPECIFIED);
    return false;
}

}  // namespace

// DebugTrace(request [, text [, extra]]): answers 1 when tracing was on
// before the call, else 0.
void BiDebugTrace(BUILTIN_ARGS) {
    (void)id, (void)wide;
    int request = ArgInt(pack, 1);
    const char* text = Text(ctx, pack, count, 2);
    const char* extra = Text(ctx, pack, count, 3);
    SetResultInt(result, ctx->trace.mode != 0 ? 1 : 0);
    switch (request) {
    case -1: break;
    case 0: ctx->trace.mode = 0; break;
    case 1:
    case 10:
        if (!TakeFileName(ctx, text)) break;
        if (request == 10) DeleteTraceFile(ctx);
        ctx->trace.mode = 1;
        break;
    case 2:
        if (!TakeFileName(ctx, text)) break;
        ctx->trace.mode = 2;
        break;
    case 3:
    case 4: TraceWriteText(ctx, request, text, 0); break;
    case 22:
        if (ctx->trace.mode == 0 && (ctx->udf.callDepth > 0 || ctx->udf.callNesting > 0))
            ctx->trace.mode = ctx->run.callerTraceMode;
        break;
    case 100:
    case 101:
        if (!text[0]) {
            SetError(ctx, MSG_DEBUGTRACE_FILE_NAME_NOT_SPECIFIED);
            break;
        }
        TakeFileName(ctx, text);
        if (request == 101) DeleteTraceFile(ctx);
        break;
    case 102: SetOption(ctx, 2, text); break;
    case 103: SetOption(ctx, 4, text); break;
    case 104: SetOption(ctx, 1, text); break;
    case 200:
        ctx->trace.mode = 0;
        ctx->trace.options = 0;
        if (text[0]) TakeFileName(ctx, text);
        else ctx->trace.file[0] = 0;
        break;
    case 203:
    case 204:
        if (NeedFile(ctx)) TraceWriteText(ctx, request - 200, text, 1);
        break;
    case 205:
        if (NeedFile(ctx)) TraceDumpFunctionTable(ctx, 1);
        break;
    case 206:
        if (NeedFile(ctx)) TraceDumpVariables(ctx, 1);
        break;
    case 207:
        if (NeedFile(ctx)) TraceDumpStructureStack(ctx, 1);
        break;
    case 208:
        if (NeedFile(ctx)) TraceHeader(ctx, 1);
        break;
    case 277:
        if (NeedFile(ctx)) TraceDumpInternalInfo(ctx, text, TextToInt(extra), 1);
        break;
    default: SetError(ctx, MSG_INVALID_REQUEST_NUMBER); break;
    }
    if (HasError(ctx)) SetResultInt(result, 0);
}
