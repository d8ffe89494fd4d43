// statement_driver.cpp: the per-line driver, the error and Cancel handlers,
// the handler variables and LocateScriptLine.
#include "engine/statement_driver.h"
#include "engine/structure_stack.h"
#include "engine/array_store.h"
#include "engine/error_dialog.h"
#include "engine/errors.h"
#include "engine/evaluator.h"
#include "engine/heap.h"
#include "engine/keywords.h"
#include "engine/line_cache.h"
#include "engine/labels.h"
#include "engine/line_values.h"
#include "engine/messages.h"
#include "engine/script_hold.h"
#include "engine/script_text.h"
#include "engine/statement_exec.h"
#include "engine/trace.h"
#include "engine/udf.h"
#include "engine/values.h"
#include "engine/variables.h"
#include "system/system_services.h"

#include <string.h>

namespace {

// SetErrorHandlerVars fills cells 0 to 11 one by one, so this count and those stores must change
// together.
const int kErrorArrayCells = 12;

// The go-on flag: an error that ErrorEvent or an extender call reported or
// passed over itself, after which the driver goes on with the next line.
int32_t& GoOnFlag(ScriptContext* ctx) { return ctx->err.errorShown; }

// Leaves out 0 (no error) and the control words, such as 9999 for Cancel. FinishDrivenLine asks it
// twice: before diverting an error, and again afterwards to see whether one still stands.
bool IsErrorId(int e) { return e >= 1 && e <= 8999; }

// The one-dimension array of the handler variables, held by nobody yet. A
// failure to make it leaves the error word as it was.
ArrayBlockHeader* MakeErrorArray(ScriptContext* ctx) {
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    resultants made;
    ClearValue(&made);
    int r = CreateMyArray(ctx, &made, kErrorArrayCells, 0, 0, 0, 0, 0, 1);
    keep.Restore();
    return r == 1 ? ArrayOf(&made) : nullptr;
}

void FreeUnheldArray(ScriptContext* ctx, ArrayBlockHeader* a) {
    uint32_t slot = uint32_t(uintptr_t(a));
    ReleaseMyArray(ctx, &slot, 1);
}

// The numbers behind errors that an extender, the host or ErrorEvent raised.
bool IsForeignError(int n) {
    // For such an error SetErrorHandlerVars takes the number from secondaryError and the message
    // from userErrorText, not from the message table.
    return IsExtenderError(n) || IsUserError(n);
}

// Pushes the gosub frame of a handler; false when the stack is full (the
// frame count then stands above 100).
bool PushHandlerFrame(ScriptContext* ctx, int32_t nextPos, int32_t linePos, HGLOBAL script, int handlerKind) {
    ctx->run.statementOutcome = 1;
    ctx->run.statementKind = 9;
    ctx->err.gosubHandlerKind = handlerKind;
    return PushGosubFrame(ctx, nextPos, linePos, script) != 0;
}

// The handler variables are set without disturbing the error word.
void SetHandlerVarsKeepingError(ScriptContext* ctx, HGLOBAL script, int isCancel, int arrayOnly) {
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    SetErrorHandlerVars(ctx, script, isCancel, arrayOnly);
    keep.Restore();
}

// Jumps to the handler label. When it is missing, a gosub frame pushed for
// the handler is taken back, as a Gosub statement takes back its own.
bool FindHandlerLabel(ScriptContext* ctx, const char* label, int32_t* nextPos, int32_t linePos,
                      int32_t statementOffset, HGLOBAL script, uint32_t bufferEnd, bool gosubPushed) {
    if (FindScriptLabel(ctx, label, nextPos, linePos, statementOffset, script, bufferEnd, 1)) return true;
    if (gosubPushed && ctx->run.depth > 0) {
        // Once decremented, depth indexes the frame just taken back, and the nesting flag is set
        // again from the flags kept in it.
        --ctx->run.depth;
        ctx->run.nestingFlag = uint8_t(ctx->run.stack[ctx->run.depth].flags);
    }
    return false;
}

}  // namespace

// The word is saved first because it is cleared before the handler gets control, and is put back
// when none takes over. Two outcomes replace it instead: a gosub frame that cannot be pushed
// leaves a nesting error, and a handler function that ended with CTRL_NORMAL_END leaves that
// standing.
int DivertToHandler(ScriptContext* ctx, HGLOBAL script, const HandlerSite* site, bool* varsSet) {
    int word = ctx->err.error;
    bool isCancel = word == CTRL_CANCEL;
    // A reference, because a label jump disarms the handler by writing 0 through it further down.
    int32_t& modeField = isCancel ? ctx->err.cancelHandlerMode : ctx->err.errorHandlerMode;
    int mode = modeField;
    // Comes before the test of site, since calling a function needs no position to jump to. Mode 3
    // never falls through to the label search, even when the function declines.
    if (mode == 3) {
        // Must precede the setting of the variables: SetErrorHandlerVars describes lastError and
        // does not read the error word.
        if (!isCancel) ctx->err.lastError = uint16_t(word);
        SetHandlerVarsKeepingError(ctx, script, isCancel, 1);
        if (varsSet) *varsSet = true;
        // The handler function has to start with a clear word: CallErrorHandlerUdf takes a word
        // that is not 0 after the call as a failure of the handler itself.
        SetError(ctx, 0);
        if (CallErrorHandlerUdf(ctx, isCancel)) return 1;
        // An error raised inside the handler gives way to the one that called it, so the first
        // error is what gets reported.
        if (ctx->err.error != CTRL_NORMAL_END) SetError(ctx, word);
        return 0;
    }
    if (!site) return 0;
    // -1: a Cancel goto that stays armed.
    bool labelJump = mode == 1 || (isCancel && mode == -1);
    // The frame is pushed while *nextPos still holds the position to come back to, before the
    // label search is handed the pointer to move it. A full stack returns before lastError, the
    // handler variables or the mode are touched.
    if (mode == 2) {
        if (!PushHandlerFrame(ctx, *site->nextPos, site->linePos, script, isCancel ? 1 : 2)) {
            SetError(ctx, isCancel ? MSG_UNABLE_TO_CALL_CANCEL_HANDLER_NESTING_OF
                                   : MSG_UNABLE_TO_CALL_ERROR_HANDLER_NESTING_OF);
            return 0;
        }
        labelJump = true;
    }
    // Mode 0, or any value not dealt with above, means no handler is armed; the error word stays
    // as it was.
    if (!labelJump) return 0;
    if (!isCancel) ctx->err.lastError = uint16_t(word);
    SetHandlerVarsKeepingError(ctx, script, isCancel, 0);
    if (varsSet) *varsSet = true;
    SetError(ctx, 0);
    // With mode 2 the top frame is the gosub frame just pushed, so this looks at mode 1 only,
    // where the top frame is still the structure around the failing line.
    if (!isCancel && mode == 1 && ctx->run.depth > 0) {
        // The handler's lines must not be skipped by the structure that was
        // looking for its branch.
        StructureFrame& top = ctx->run.stack[ctx->run.depth - 1];
        if (top.kind == 10001 || top.kind == 684) top.skip = 0;
    }
    // Disarmed before the search, so the handler is used up even when its label is missing, and an
    // error in the handler's own lines does not jump to it again. The script has to arm it anew;
    // only the Cancel mode -1 stays.
    if (mode != -1) modeField = 0;
    if (FindHandlerLabel(ctx, isCancel ? "CANCEL" : "QLERRORHANDLER", site->nextPos, site->linePos,
                         site->statementOffset, script, site->bufferEnd, mode == 2)) {
        SetError(ctx, 0);
        return 1;
    }
    // Whatever the label search left in the word is overwritten, so the user hears of the original
    // error and not of the missing label.
    SetError(ctx, word);
    return 0;
}

int DriveLine(ScriptContext* ctx, resultants* result, char* line, int32_t statementOffset, int32_t* nextPos,
              int32_t linePos, HGLOBAL script, uint32_t bufferEnd, int noRewrite, LineCacheHint* hint) {
    resultants value;
    SetValueToZero(&value);
    value.spare = 0;
    TraceBeforeLine(ctx, line);
    // Answering no to the dialog ends this level before the statement runs, with an empty last
    // result.
    if (ctx->run.debugStep) {
        if (!ShowDebugDialog(ctx, line)) {
            ReleaseValue(ctx, &ctx->run.lastResult, 0, VK_VALUE | VM_KEEPARRAY);
            InitValue(ctx, &ctx->run.lastResult, VK_VALUE, 0);
            return 0;
        }
        lstrcpynA(ctx->run.debugLine, line, TEXTBUF);
    } else {
        ctx->run.debugLine[0] = 0;
    }

    ReleaseToZero(ctx, &ctx->run.lastResult);
    ctx->run.statementKind = 0;
    ctx->run.debugSkip = 0;
    GoOnFlag(ctx) = 0;
    ctx->token.readPos = line + statementOffset;
    SetError(ctx, 0);

    int r;
    // A pending error takes the place of the statement: the line is not executed, but the error
    // goes through FinishDrivenLine as if the line had raised it, handlers included. It is cleared
    // here so that it strikes one line only.
    if (ctx->run.pendingLineError) {
        SetError(ctx, ctx->run.pendingLineError);
        ctx->run.pendingLineError = 0;
        r = 0;
    } else {
        r = ExecuteStatement(ctx, &value, line, statementOffset, nextPos, linePos, script, bufferEnd, noRewrite, hint);
    }
    return FinishDrivenLine(ctx, result, value, r, line, statementOffset, nextPos, linePos, script, bufferEnd);
}

// The order of the steps matters. The value is stored first, then r is settled from the control
// words, then Cancel and errors are offered to the handlers, and only an error that still stands
// reaches the dialog. Each step reads the error word as the one before left it.
int FinishDrivenLine(ScriptContext* ctx, resultants* result, resultants& value, int r, char* line, int32_t statementOffset,
               int32_t* nextPos, int32_t linePos, HGLOBAL script, uint32_t bufferEnd) {
    if (EndCleanLine(ctx, result, value, r)) return r;
    // A plain value that nobody takes as a returned value is moved into the
    // last result instead of copied: the statement loop would only release
    // it. Arrays and COM values keep the copy and its holds.
    const uint32_t plain = VT_Q_INT | VT_Q_TEXT | VT_Q_FLOAT | VT_Q_WIDE;
    bool move = (value.type & ~plain) == 0 && !ReturnFilledAt(ctx, ctx->run.depth);
    // Handlers and boxes of an error run outside code: the loop's lock goes first.
    if (ctx->err.error) ReleaseHeldScript(ctx);

    // Storing the value may change the error word. The keeper brings back the statement's own,
    // which is also what lastStatementError records before any handler alters the word.
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    if (move) ctx->run.lastResult = value;
    else CopyValue(ctx, &value, &ctx->run.lastResult, 0, VK_VALUE | VD_VALUE | VM_KEEPARRAY | VM_COPYVARIANT);
    // The copy owns its texts and its COM part: unlinked, so that releasing
    // it releases them too.
    ctx->run.lastResult.variable = QEL_NO_VAR;
    ctx->run.lastResult.frame = QEL_NO_FRAME;
    ctx->run.lastResult.cell = nullptr;
    keep.Restore();
    ctx->err.lastStatementError = keep.Kept();
    // After a move the last result owns the texts, so result is emptied to keep them from being
    // released twice; only spare is carried over.
    if (move) {
        SetValueToZero(result);
        result->spare = value.spare;
    } else {
        *result = value;
    }

    // Control words from CTRL_NORMAL_END up end this level unless a later step turns r back to 1.
    if (ctx->err.error >= CTRL_NORMAL_END) r = 0;
    if (GoOnFlag(ctx)) {
        r = 1;
        GoOnFlag(ctx) = 0;
    }

    // The statement counts as successful, while the error behind the replaced value, kept in
    // secondaryError, stays readable as lastStatementError.
    if (ctx->err.error == CTRL_HANDLER_REPLACED_VALUE) {
        SetError(ctx, 0);
        ctx->err.lastStatementError = uint16_t(ctx->err.secondaryError);
        ctx->err.secondaryError = 0;
        r = 1;
    }

    // Runs before the error step because DivertToHandler can swap the Cancel for a nesting error,
    // which the next step can then pick up.
    if (ctx->err.error == CTRL_CANCEL) {
        HandlerSite site{nextPos, linePos, statementOffset, bufferEnd};
        if (DivertToHandler(ctx, script, &site, nullptr)) r = 1;
    }

    bool handlerVarsSet = false;
    if (IsErrorId(ctx->err.error)) {
        HandlerSite site{nextPos, linePos, statementOffset, bufferEnd};
        if (DivertToHandler(ctx, script, &site, &handlerVarsSet)) r = 1;
    }

    if (IsErrorId(ctx->err.error)) {
        int err = ctx->err.error;
        lstrcpynA(ctx->text.boxText, line, TEXTBUF);
        int severity = ErrorSeverity(err);
        // Severity 1 means an id up to 2000: 1500 qualifies, 2500 (severity 0) and 3364 (severity
        // 13) do not. When handlerVarsSet is true, DivertToHandler has already recorded this same
        // error.
        if (ctx->err.errorMode == 0 && severity == 1 && !handlerVarsSet) {
            // Passed over: the script can still read what happened.
            ctx->err.lastError = err;
            SetHandlerVarsKeepingError(ctx, script, 0, 0);
        }
        r = ShowErrorDialog(ctx, ctx->host.hostWindow, 1, err, severity);
        // The extra text belongs to this error alone. It is freed only now because
        // SetErrorHandlerVars reads it above.
        ErrorInfoFree(ctx);
    }

    // Only a level that ends (0, or -1 for a Return) gives up its last result; otherwise it stays
    // for the next line to read.
    if (r != 0 && r != -1) return r;

    TraceLevelEnd(ctx, line);
    ReleaseValue(ctx, &ctx->run.lastResult, 0, VK_VALUE | VM_KEEPARRAY);
    InitValue(ctx, &ctx->run.lastResult, VK_VALUE, 0);
    return r;
}

int SetErrorHandlerVars(ScriptContext* ctx, HGLOBAL script, int isCancel, int arrayOnly) {
    ArrayBlockHeader* a = MakeErrorArray(ctx);
    if (!a) return 0;
    if (PointerProbeWrite(a->cells, a->cellBytes)) {
        FreeUnheldArray(ctx, a);
        return 0;
    }
    ArrayAddHolder(a);
    if (!SetVarByName(ctx, "qlerrorarray", a, 0, VT_Q_ARRAY)) {
        FreeUnheldArray(ctx, a);
        return 0;
    }

    // A plain error is its own number. For one reported by a called script, in a UDF, or raised by
    // an extender or user, lastError only says where it came from and secondaryError holds the
    // number.
    int number = ctx->err.lastError;
    bool userText = false;
    if (number == CTRL_REPORTED_BY_CALLED_SCRIPT) number = ctx->err.secondaryError;
    if (IsForeignError(ctx->err.lastError)) {
        number = ctx->err.secondaryError;
        userText = true;
    } else if (ctx->err.lastError == CTRL_REPORTED_IN_UDF) {
        number = ctx->err.secondaryError;
    }

    char file[MAX_PATH] = "";
    int lineNumber = 0, bodyLine = 0, markerKind = 0;
    // With lineStart at -1 no line is running: the file stays empty and the line numbers stay 0.
    if (ctx->run.lineStart != -1)
        lineNumber = LocateScriptLine(ctx, script, ctx->run.lineStart, file, sizeof file, nullptr, 0, &bodyLine,
                                      &markerKind, ctx->udf.runningFunction, ctx->udf.bodyFlag);

    const char* lineText = ctx->run.linePointer ? ctx->run.linePointer : "";
    char assignment[31] = "";
    UdfDescriptor* running = ctx->udf.runningFunction >= 0 ? UdfAt(ctx, ctx->udf.runningFunction) : nullptr;
    // The target is frame x 65536 + index; only one of the current frame names a variable here.
    int target = PendingAssignTarget(ctx);
    int index = target & 0xFFFF;
    if (target >= 0 && (target >> 16) == ctx->vars.frameId && index > 0 && index < ctx->vars.count &&
        ctx->host.varTable[index].value.type != 0)
        lstrcpynA(assignment, ctx->host.varTable[index].name, sizeof assignment);
    const char* message;
    const char* extra;
    if (isCancel) {
        message = "Cancel";
        extra = "User pressed Cancel";
    } else {
        message = userText ? ctx->err.userErrorText : MessageText(ctx, ctx->err.lastError, 1);
        extra = ErrorInfoText(ctx);
    }
    char messageCopy[TEXTBUF];
    lstrcpynA(messageCopy, message, sizeof messageCopy);
    char extraCopy[1025];
    lstrcpynA(extraCopy, extra, sizeof extraCopy);
    const char* segment = (running && ctx->udf.bodyFlag) ? running->name : "";

    ValueCore* c = a->cells;
    // Scripts reach these cells by index, so their order is an interface. The eight named
    // variables below repeat cells 1 to 8; the error number, body line and marker kind are found
    // in the array only.
    CellSetInt(&c[0], number);
    StoreStringValue(ctx, &c[1], lineText);
    CellSetInt(&c[2], ctx->run.lineStart);
    StoreStringValue(ctx, &c[3], assignment);
    StoreStringValue(ctx, &c[4], file);
    StoreStringValue(ctx, &c[5], messageCopy);
    StoreStringValue(ctx, &c[6], extraCopy);
    StoreStringValue(ctx, &c[7], segment);
    CellSetInt(&c[8], lineNumber);
    CellSetInt(&c[9], bodyLine);
    CellSetInt(&c[10], markerKind);
    CellSetInt(&c[11], 0);
    if (!arrayOnly) {
        SetVarByName(ctx, "qlerrorhandlerline", lineText, 0, VT_Q_TEXT);
        SetVarByName(ctx, "qlerrorhandleroffset", nullptr, ctx->run.lineStart, VT_Q_INT);
        SetVarByName(ctx, "qlerrorhandlerassignment", assignment, 0, VT_Q_TEXT);
        SetVarByName(ctx, "qlerrorhandlerfile", file, 0, VT_Q_TEXT);
        SetVarByName(ctx, "qlerrortextstring", messageCopy, 0, VT_Q_TEXT);
        SetVarByName(ctx, "qlerroradditionalinfo", extraCopy, 0, VT_Q_TEXT);
        SetVarByName(ctx, "qlerrorinsegment", segment, 0, VT_Q_TEXT);
        SetVarByName(ctx, "qlerrorhandlerlinenumber", nullptr, lineNumber, VT_Q_INT);
    }
    return 1;
}

// Finds the function by name, passes it qlerrorarray as its one argument and reads its integer
// result as two bits. The early exits answer 0 and leave the handler armed.
int CallErrorHandlerUdf(ScriptContext* ctx, int isCancel) {
    const char* name = isCancel ? ctx->err.cancelHandler : ctx->err.errorHandler;
    if (!name[0] || !IsCharAlphaA(name[0]) || ctx->udf.functionCount <= 0) return 0;
    size_t len = strlen(name);
    int index = -1;
    for (int i = 0; i < ctx->udf.functionCount && i < MAX_UDF; ++i) {
        // Case is ignored. Equal length is asked too because lstrcmpiA compares by locale rules,
        // not byte by byte.
        UdfDescriptor* d = UdfAt(ctx, i);
        if (d && strlen(d->name) == len && lstrcmpiA(d->name, name) == 0) {
            index = i;
            break;
        }
    }
    UdfDescriptor* d = UdfAt(ctx, index);
    if (!d || d->paramCount != 1) return 0;

    ArgumentPack* pack = static_cast<ArgumentPack*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ArgumentPack)));
    if (!pack) return 0;
    for (resultants& r : pack->arg) ClearValue(&r);
    int v = FindVarIndex(ctx, "qlerrorarray");
    ArrayBlockHeader* held = nullptr;
    if (v != NO_VAR_INDEX && (ctx->host.varTable[v].value.type & VT_Q_ARRAY) && ctx->host.varTable[v].value.text) {
        held = ArrayOf(&ctx->host.varTable[v].value);
        // The handler may assign qlerrorarray anew, which could otherwise free the block while the
        // argument still refers to it.
        ArrayAddHolder(held);  // for the time of the call
        pack->arg[1].type = VT_Q_ARRAY;
        pack->arg[1].text = ctx->host.varTable[v].value.text;
    } else {
        // With no array to pass, the handler still gets its one argument, as a text with offset 0.
        pack->arg[1].type = VT_Q_TEXT;
        pack->arg[1].text = 0;
    }
    resultants result;
    ClearValue(&result);
    {
        ArrayPackPin pin(pack);  // the handler may replace the array's block
        CallUserFunction(ctx, UDF_ID_BASE + index, &result, pack, nullptr, 2);
    }
    if (held) {
        // Taken from the pack and not from held, since the block may have been replaced during the
        // call.
        uint32_t slot = pack->arg[1].text;
        ReleaseMyArray(ctx, &slot, 0);
    }
    HeapFree(GetProcessHeap(), 0, pack);

    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    int answer = 0;
    if (keep.Kept() == 0 && ValueToInteger(ctx, &result, 1)) answer = result.ival;
    // Bit 1 keeps the handler armed, bit 2 declines the error: 0 is handled and disarmed, 1
    // handled and still armed, 2 declined and disarmed, 3 declined but still armed. A handler that
    // failed, or whose result has no integer form, counts as 0 here and is disarmed.
    if (!(answer & 1)) {
        if (isCancel) ctx->err.cancelHandlerMode = 0;
        else ctx->err.errorHandlerMode = 0;
    }
    ReleaseValue(ctx, &result, 0, VK_VALUE);
    keep.Restore();
    return (keep.Kept() == 0 && !(answer & 2)) ? 1 : 0;
}

// Scans from the start of the buffer up to position, counting line feeds and taking over line
// number and file name at each line marker, so the cost grows with the position.
int LocateScriptLine(ScriptContext* ctx, HGLOBAL script, int32_t position, char* file, int fileSize, char* lineText,
                     int lineSize, int* bodyLine, int* markerKind, int function, int bodyFlag) {
    if (bodyLine) *bodyLine = 0;
    if (markerKind) *markerKind = -1;
    if (lineText && lineSize > 0) lineText[0] = 0;
    const uint8_t* buf = script && GlobalSize(script) ? static_cast<const uint8_t*>(GlobalLock(script)) : nullptr;
    if (!buf) {
        if (file && fileSize > 0) lstrcpynA(file, ctx->udf.scriptFile, fileSize);
        return 0;
    }
    uint32_t size = uint32_t(GlobalSize(script));
    uint32_t key = 0;
    // The bytes of a function body are unscrambled by their place counted from bodyStart, those of
    // other text by their place in the buffer. A wrong function or bodyFlag therefore yields
    // garbage and no markers.
    if (function != -1 && bodyFlag) {
        UdfDescriptor* d = UdfAt(ctx, function);
        if (d) key = d->bodyStart;
    }
    bool inBody = function != -1 && bodyFlag;
    char name[MAX_PATH];
    lstrcpynA(name, ctx->udf.scriptFile, sizeof name);
    int32_t line = 1;
    int kind = -1;
    int32_t bodyFirst = -1;
    uint32_t end = position < 0 ? 0 : uint32_t(position);
    if (end > size) end = size;
    // Reading past the end gives 0, so the look-ahead at a marker cut short stays inside the
    // buffer and the copy loops stop.
    auto at = [&](uint32_t p) -> uint8_t { return p < size ? UnscrambleByte(buf[p], key + p) : 0; };
    bool atLineStart = true;
    int answer = -1;
    for (uint32_t p = 0; p < end; ++p) {
        uint8_t c = at(p);
        // The text ends before the position asked for: the answer is 0 and lineText stays empty.
        if (c == 0 || c == 26) {
            answer = 0;
            break;
        }
        if (atLineStart && c == ';' && at(p + 1) == uint8_t(LINE_MARKER_CHAR)) {
            // A line marker: kind, line number and file name of what follows.
            uint32_t m = p + 1;
            kind = at(m + 1) & 63;
            // Four six-bit digits, highest first: low bits 0, 0, 2 and 5 give 2 x 64 + 5 = 133.
            line = int32_t((at(m + 3) & 63) << 18 | (at(m + 4) & 63) << 12 | (at(m + 5) & 63) << 6 | (at(m + 6) & 63));
            uint32_t q = m + 7;
            int n = 0;
            while (q < size && at(q) != '\n' && at(q) != 0) {
                if (n < MAX_PATH - 1) name[n++] = char(at(q));
                ++q;
            }
            name[n] = 0;
            if (inBody && bodyFirst < 0) bodyFirst = line - 1;
            // A position inside the marker itself answers with the line the marker announces.
            if (q >= end) break;
            p = q;  // the marker's own LF does not count
            atLineStart = true;
            continue;
        }
        atLineStart = c == '\n';
        if (c == '\n') ++line;
    }
    if (answer != 0) {
        answer = line;
        if (lineText && lineSize > 0) {
            int n = 0;
            // The copy starts at position, not at the start of its line, so the caller gets the
            // whole line only when position is a line start.
            for (uint32_t p = end; n < lineSize - 1; ++p) {
                uint8_t c = at(p);
                if (c == 0 || c == '\n') break;
                lineText[n++] = char(c);
            }
            lineText[n] = 0;
        }
    }
    GlobalUnlock(script);
    if (file && fileSize > 0) lstrcpynA(file, name, fileSize);
    if (markerKind) *markerKind = kind;
    if (bodyLine) *bodyLine = bodyFirst >= 0 ? answer - bodyFirst : 0;
    return answer;
}
