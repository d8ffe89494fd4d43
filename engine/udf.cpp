// udf.cpp: calling user-defined functions. A function runs its stored body
// through the statement loop in a variable table of its own (a subroutine in
// the caller's); everything the call changes is kept and put back, and an
// error that the body has reported reaches the caller as 9015, so that no
// caller reports it a second time.
#include "engine/udf.h"
#include "engine/array_store.h"
#include "engine/call_level.h"
#include "engine/errors.h"
#include "engine/fast_text.h"
#include "engine/heap.h"
#include "engine/keywords.h"
#include "engine/line_values.h"
#include "engine/script_hold.h"
#include "engine/statement_loop.h"
#include "engine/structure_stack.h"
#include "engine/trace.h"
#include "engine/udf_params.h"
#include "engine/values.h"
#include "engine/var_frames.h"
#include "engine/variables.h"

#include <string.h>

namespace {

// A plain argument (an integer, float or ANSI text) made the parameter of
// folded name (all 31 bytes that FoldVarName writes) in a function's fresh
// table, in the entry that creating it by name would take (the next one,
// while the names so far are all new): the same entry SetVarValue makes,
// without the look-up. unlikeEarlier says that the name differs from those
// bound before it. False, with nothing changed, when the general way is to
// do it.
bool BindPlainParameter(ScriptContext* ctx, const char* folded, bool unlikeEarlier, const resultants& a) {
    const uint32_t plain = VT_Q_INT | VT_Q_FLOAT | VT_Q_TEXT;
    if (a.type == 0 || (a.type & ~plain) || a.wide) return false;
    VarEntry* t = ctx->host.varTable;
    int n = ctx->vars.count;
    if (!t || n + 1 >= ctx->vars.capacity) return false;
    if (!unlikeEarlier)
        for (int i = 1; i < n; ++i)
            if (QStrEq(t[i].name, folded)) return false;
    uint32_t text = 0;
    if (a.type & VT_Q_TEXT) {
        text = HeapDupText(ctx, a.text ? HeapPtr(ctx, a.text) : "");
        if (!text) return false;  // (the general way reports it)
    }
    VarEntry& e = t[n];
    memset(&e, 0, sizeof e);
    // (A folded name fills its 31 bytes, zeros after its end.)
    memcpy(e.name, folded, sizeof e.name);
    e.value.ival = a.ival;
    e.value.fval = a.fval;
    e.value.type = a.type;
    e.value.text = text;
    ctx->vars.count = uint16_t(n + 1);
    return true;
}

// Assigns the arguments to the parameters in the current table. An array
// argument is held once more while it is assigned, so that replacing a
// variable that holds the same array cannot free it on the way.
bool BindParameters(ScriptContext* ctx, UdfDescriptor* d, int index, ArgumentPack* args, bool freshTable) {
    const FoldedParams* names = freshTable && d->paramCount > 0 ? FoldedParamsOf(ctx, d, index) : nullptr;
    for (int j = 1; j <= d->paramCount && j <= UDF_MAX_PARAMS; ++j) {
        resultants& a = args->arg[j];
        if (freshTable) {
            char folded[31];
            if (!names) FoldVarName(d->params[j - 1], folded);
            if (BindPlainParameter(ctx, names ? names->names[j - 1] : folded, names && names->distinct, a)) continue;
        }
        // Once a parameter took the general way, so do the rest (an unset
        // one leaves a free entry that the next name may take).
        freshTable = false;
        ArrayBlockHeader* held = nullptr;
        if ((a.type & VT_Q_ARRAY) && a.text) {
            held = ArrayOf(&a);
            ArrayAddHolder(held);
        }
        SetVarValue(ctx, d->params[j - 1], a);
        if (held) {
            uint32_t slot = uint32_t(uintptr_t(held));
            ReleaseMyArray(ctx, &slot, 0);
        }
        if (HasError(ctx)) return false;
    }
    return true;
}

// Where the call stands for the structure stack: the calling statement for
// plain calls, the Dialog statement for dialog callbacks, nothing for
// handlers and COM events.
void CallSite(ScriptContext* ctx, int callType, int32_t* pos, HGLOBAL* buffer, int* function) {
    if (callType == UDF_CALL_PLAIN) {
        *pos = ctx->run.statementPos;
        *buffer = ctx->run.statementBuffer;
        *function = ctx->udf.runningFunction;
    } else if (callType == UDF_CALL_DIALOG) {
        *pos = ctx->run.dialogStatementPos;
        *buffer = ctx->run.dialogStatementBuffer;
        *function = ctx->run.dialogFunction;
    } else {
        *pos = 0;
        *buffer = nullptr;
        *function = -1;
    }
}

// (A number, as the line before the call mostly leaves it, holds nothing.)
void ReleaseLastResult(ScriptContext* ctx) { ReleaseToZero(ctx, &ctx->run.lastResult); }

}  // namespace

int CallUserFunction(ScriptContext* ctx, int id, resultants* result, ArgumentPack* args, UdfHandler* handler,
                     int callType) {
    int index = id - UDF_ID_BASE;
    UdfDescriptor* d = index >= 0 && index < ctx->udf.functionCount ? UdfAt(ctx, index) : nullptr;
    if (!d || !d->body) {
        SetError(ctx, MSG_ERROR_PROCESSING_USER_DEFINED_FUNCTION);
        return 0;
    }
    bool isFunction = d->subroutine == 0;
    // Hooks and the body's own loop come next: the caller's buffer is let go.
    ReleaseHeldScript(ctx);

    CallLevelSave* save = CallLevelBegin(ctx);
    if (!save) {
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_MEMORY_FOR_USER_DEFINED);
        return 0;
    }
    ++ctx->udf.callDepth;

    bool fileHook = false;
    int frameIndex = -1;
    // Undoes everything up to the body on the ways out before it runs.
    auto abandon = [&](int error) {
        if (frameIndex >= 0) LeaveLevelFrame(ctx, frameIndex);
        CallLevelRestoreState(ctx, save);
        CallLevelRestoreLine(ctx, save);
        --ctx->udf.callDepth;
        if (fileHook) CallHostHook(ctx, -5, ctx->udf.scriptFile, "0", nullptr);
        CallLevelRestoreFunction(ctx, save);
        CallLevelEnd(save);
        if (error) SetError(ctx, error);
        return 0;
    };

    int32_t sitePos;
    HGLOBAL siteBuffer;
    int siteFunction;
    CallSite(ctx, callType, &sitePos, &siteBuffer, &siteFunction);
    frameIndex = PushLevelFrame(ctx, FRAME_FUNCTION, callType, sitePos, siteBuffer);
    if (frameIndex < 0) return abandon(MSG_STRUCT_ERROR_NESTING_OF_STRUCTURES_TOO);
    ctx->run.stack[frameIndex].function = int16_t(siteFunction);

    int frame = 0;
    if (isFunction) {
        frame = VarFrameCreate(ctx, ctx->vars.capacity);
        if (!frame) return abandon(MSG_UNABLE_TO_ALLOCATE_MEMORY_FOR_USER_DEFINED);
    }

    // Mostly the same file: equal bytes need no compare by the locale.
    bool sameFile = FixedTextEq(d->sourceFile, ctx->udf.scriptFile);
    fileHook = !sameFile && lstrcmpiA(d->sourceFile, ctx->udf.scriptFile) != 0 && (ctx->host.hostHooks & 8);
    if (!sameFile) FixedTextCopy(ctx->udf.scriptFile, d->sourceFile);
    if (fileHook) CallHostHook(ctx, -5, ctx->udf.scriptFile, "1", nullptr);

    ctx->udf.runningFunction = int16_t(index);
    ctx->run.statementKind = 13;
    ctx->run.statementOutcome = 1;
    if (!TraceCallEnter(ctx, 13, callType, d->name)) {
        // The user ended the script in the Debug dialog.
        if (frame) VarFrameFree(ctx, frame);
        return abandon(CTRL_CANCEL);
    }
    ReleaseLastResult(ctx);
    CallLevelReset(ctx, 1);

    VarFrameSave callerFrame;
    if (isFunction) {
        if (!VarFrameEnterCall(ctx, frame, &callerFrame)) {
            VarFrameFree(ctx, frame);
            return abandon(MSG_UNABLE_TO_LOCK_MEMORY_FOR_USER_DEFINED);
        }
    }

    int loop;
    if (handler && handler->fn) {
        loop = handler->fn(ctx, result, handler->data);
    } else if (!BindParameters(ctx, d, index, args, isFunction && ctx->vars.count == 1)) {
        uint16_t e = ctx->err.error;
        if (isFunction) VarFrameLeaveCall(ctx, frame, &callerFrame);
        return abandon(e);
    } else {
        ArgumentPack* outer = d->runningArgs;
        d->runningArgs = args;
        int32_t lineStart = 0, position = 0;
        loop = RunStatementLoop(ctx, result, d->body, d->bodyLength, &lineStart, &position);
        d->runningArgs = outer;
    }

    bool returned = LeaveLevelFrame(ctx, frameIndex) != 0;
    frameIndex = -1;
    if (!returned) ResetLevelResult(ctx, result);
    bool restoreFailed = false;
    if (isFunction) {
        // A returned local array outlives the table: the result holds it
        // (as an expression value, owning no hold of its own) while the
        // function's variables let go of it.
        ArrayBlockHeader* kept = (result->type & VT_Q_ARRAY) && result->text ? ArrayOf(result) : nullptr;
        if (kept) ArrayAddHolder(kept);
        restoreFailed = !VarFrameLeaveCall(ctx, frame, &callerFrame);
        if (kept && kept->holders > 0) --kept->holders;
        // The function's variables and cells are gone: nothing may refer to them.
        result->cell = nullptr;
        result->variable = QEL_NO_VAR;
        result->frame = QEL_NO_FRAME;
    }

    uint16_t error = ctx->err.error;
    CallLevelRestoreState(ctx, save);
    --ctx->udf.callDepth;
    bool reported = loop == 0 && error != 0 && error != CTRL_NORMAL_END && error != CTRL_CANCEL;
    if (reported) {
        error = CTRL_REPORTED_IN_UDF;
        ctx->err.secondaryError = CTRL_REPORTED_IN_UDF;
    }
    ctx->err.error = error;
    CallLevelRestoreLine(ctx, save);
    if (fileHook)
        CallHostHook(ctx, -5, ctx->udf.scriptFile, reported ? "-1" : "0", nullptr);
    ctx->run.statementKind = 13;
    ctx->run.statementOutcome = 0;
    if (!TraceCallLeave(ctx, 13, d->name)) ctx->err.error = CTRL_CANCEL;
    ReleaseLastResult(ctx);
    CallLevelRestoreFunction(ctx, save);
    CallLevelEnd(save);
    if (restoreFailed) {
        SetError(ctx, MSG_UNABLE_TO_LOCK_MEMORY_FOR_USER_DEFINED);
        return 0;
    }
    return 1;
}

int CallDialogProcedure(ScriptContext* ctx, HWND dialogWindow, const char* name, int eventCode,
                        const ValueCore* value1, const ValueCore* value2, UdfHandler* handler) {
    if (!name || !name[0] || !IsCharAlphaA(name[0]) || ctx->udf.functionCount <= 0) return -1;
    int index = FindUserFunction(ctx, name);
    UdfDescriptor* d = UdfAt(ctx, index);
    if (!d || d->paramCount != 5) return -1;

    auto* pack = static_cast<ArgumentPack*>(HeapAlloc(GetProcessHeap(), 0, sizeof(ArgumentPack)));
    if (!pack) return -1;
    for (resultants& r : pack->arg) ClearValue(&r);
    if (!handler) {
        SetResultInt(&pack->arg[1], int32_t(uintptr_t(dialogWindow)));
        SetResultInt(&pack->arg[2], eventCode);
        // Value 1 passes its integer and ANSI text, value 2 also its wide text.
        auto copyForms = [&](resultants& to, const ValueCore* from, bool wide) {
            if (!from) return;
            to.ival = from->ival;
            to.type = from->type & (VT_Q_INT | VT_Q_TEXT | (wide ? VT_Q_WIDE : 0));
            if ((to.type & VT_Q_TEXT) && from->text) to.text = HeapDupText(ctx, HeapPtr(ctx, from->text));
            if ((to.type & VT_Q_WIDE) && from->wide) to.wide = HeapDupWide(ctx, HeapPtrW(ctx, from->wide));
            if (!to.type) to.type = VT_Q_INT;
        };
        copyForms(pack->arg[3], value1, false);
        SetResultInt(&pack->arg[4], 0);
        copyForms(pack->arg[5], value2, true);
    }

    HWND host = ctx->host.hostWindow;
    ctx->host.hostWindow = dialogWindow;
    resultants result;
    ClearValue(&result);
    CallUserFunction(ctx, UDF_ID_BASE + index, &result, pack, handler, UDF_CALL_DIALOG);
    ctx->host.hostWindow = host;
    for (resultants& r : pack->arg) ReleaseValue(ctx, &r, 0, VK_VALUE);
    HeapFree(GetProcessHeap(), 0, pack);

    int answer = -1;
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    if (ValueToInteger(ctx, &result, 1)) answer = result.ival;
    keep.Restore();
    ResetLevelResult(ctx, &result);
    return answer;
}
