// call_level.cpp: keeping and restoring the caller's state around a called
// level, and the file hooks.
#include "engine/call_level.h"
#include "engine/array_store.h"
#include "engine/call_pool.h"
#include "engine/errors.h"
#include "engine/fast_text.h"
#include "engine/udf.h"
#include "engine/values.h"
#include "extend/extend_services.h"

#include <string.h>

namespace {

// A negative runningFunction means no function runs; the test keeps such an index away from UdfAt.
UdfDescriptor* RunningDescriptor(ScriptContext* ctx) {
    return ctx->udf.runningFunction >= 0 ? UdfAt(ctx, ctx->udf.runningFunction) : nullptr;
}

}  // namespace

// Only reads the context, so a null return leaves the caller's state as it was. It must run before
// CallLevelReset, which overwrites the handlers, trace and step fields copied here.
CallLevelSave* CallLevelBegin(ScriptContext* ctx) {
    auto* s = static_cast<CallLevelSave*>(TakeCallRecord(ctx, sizeof(CallLevelSave)));
    if (!s) return nullptr;
    s->owner = ctx;
    // The positions are kept as plain pointers, so the text they point into must stay in place
    // until the level returns.
    s->linePointer = ctx->run.linePointer;
    s->readPos = ctx->token.readPos;
    s->tokenStart = ctx->token.start;
    s->tokenFlags = ctx->token.flags;
    s->evaluatorOuter = ctx->run.evaluatorOuter;
    s->statementPos = ctx->run.statementPos;
    s->statementBuffer = ctx->run.statementBuffer;
    s->depth = ctx->run.depth;
    s->nestingFlag = ctx->run.nestingFlag;
    s->mainPendingAssign = ctx->token.pendingAssign;
    UdfDescriptor* d = RunningDescriptor(ctx);
    // Kept apart from the main one because a recursive call shares this descriptor and may change
    // it; -1 when no function runs.
    s->callerPendingAssign = d ? d->pendingAssign : -1;
    s->lineStart = ctx->run.lineStart;
    s->runningScript = ctx->run.runningScript;
    s->lineFunction = ctx->run.lineFunction;
    s->runningFunction = ctx->udf.runningFunction;
    s->statementKind = ctx->run.statementKind;
    // Bytes behind the ending NUL keep whatever the record held before, so saved records can't be
    // compared as whole blocks.
    FixedTextCopy(s->scriptFile, ctx->udf.scriptFile);
    s->bodyFlag = ctx->udf.bodyFlag;
    s->cancelHandlerMode = ctx->err.cancelHandlerMode;
    s->errorHandlerMode = ctx->err.errorHandlerMode;
    memcpy(s->cancelHandler, ctx->err.cancelHandler, sizeof s->cancelHandler);
    memcpy(s->errorHandler, ctx->err.errorHandler, sizeof s->errorHandler);
    s->singleLineIf = ctx->run.singleLineIf;
    s->traceMode = ctx->trace.mode;
    s->callerTraceMode = ctx->run.callerTraceMode;
    s->debugStep = ctx->run.debugStep;
    // Texts: only their bytes are kept, not the whole buffers, on every call.
    FixedTextCopy(s->traceFile, ctx->trace.file);
    QStrCopyN(s->traceLastLine, ctx->trace.lastLine, sizeof s->traceLastLine);
    s->calledPath[0] = 0;
    return s;
}

// The descriptor's pending assignment is left out: runningFunction may still name the called
// function here, and CallLevelRestoreFunction sets both together.
void CallLevelRestoreState(ScriptContext* ctx, const CallLevelSave* s) {
    ctx->run.linePointer = s->linePointer;
    ctx->token.readPos = s->readPos;
    ctx->token.start = s->tokenStart;
    ctx->token.flags = s->tokenFlags;
    ctx->run.evaluatorOuter = s->evaluatorOuter;
    ctx->run.statementPos = s->statementPos;
    ctx->run.statementBuffer = s->statementBuffer;
    ctx->run.depth = s->depth;
    ctx->run.nestingFlag = s->nestingFlag;
    ctx->token.pendingAssign = s->mainPendingAssign;
    ctx->udf.bodyFlag = s->bodyFlag;
    ctx->err.cancelHandlerMode = s->cancelHandlerMode;
    ctx->err.errorHandlerMode = s->errorHandlerMode;
    memcpy(ctx->err.cancelHandler, s->cancelHandler, sizeof s->cancelHandler);
    memcpy(ctx->err.errorHandler, s->errorHandler, sizeof s->errorHandler);
    ctx->run.singleLineIf = s->singleLineIf;
    // Both modes are needed. With mode 2 and callerTraceMode 1, CallLevelReset makes them 0 and 2;
    // these two lines bring back 2 and 1.
    ctx->trace.mode = s->traceMode;
    ctx->run.callerTraceMode = s->callerTraceMode;
    ctx->run.debugStep = s->debugStep;
    FixedTextCopy(ctx->trace.file, s->traceFile);
    QStrCopyN(ctx->trace.lastLine, s->traceLastLine, sizeof s->traceLastLine);
}

void CallHostHook(ScriptContext* ctx, int id, const char* s1, const char* s2, const char* s3) {
    char dir[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(MAX_PATH, dir);
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    ExtenderCall(ctx, id, nullptr, s1, s2, s3, nullptr, nullptr, nullptr, 0);
    // 0 means the folder could not be read, and MAX_PATH or more is the size needed, with no
    // usable path in dir; in both cases the folder stays as the hook left it.
    if (n && n < MAX_PATH) SetCurrentDirectoryA(dir);
    keep.Restore();
}

void ResetLevelResult(ScriptContext* ctx, resultants* r) {
    // Must come first: the release below is told to keep arrays, and InitValue then wipes the type
    // and offset that identify this one. An array that isn't temporary is only dropped from the
    // result.
    if ((r->type & VT_Q_ARRAY) && r->text && ArrayIsTemporary(r)) ReleaseMyArray(ctx, &r->text, 0);
    ReleaseValue(ctx, r, 0, VK_VALUE | VM_KEEPARRAY);
    InitValue(ctx, r, VK_VALUE, 0);
}
