// called_script.cpp: Call of a script file and the loading of the file. A
// called script runs in the caller's variables and functions but with
// handlers, trace and single-step of its own; an error it has reported
// reaches the caller as 9013 and ends the caller without a second report.
#include "engine/called_script.h"
#include "engine/builtins.h"
#include "engine/call_level.h"
#include "engine/encoded_script.h"
#include "engine/error_dialog.h"
#include "engine/errors.h"
#include "engine/parse_data.h"
#include "engine/script_text.h"
#include "engine/statement_loop.h"
#include "engine/structure_stack.h"
#include "engine/trace.h"
#include "engine/udf.h"
#include "engine/values.h"
#include "files/path_search.h"
#include "textdata/strprim.h"

#include <stdio.h>
#include <string.h>

namespace {

// A load failure: the box with the message as its text under "Execution
// Error"; the error word keeps the reason, so that the caller stops.
int LoadFailure(ScriptContext* ctx, int message) {
    ShowErrorDialog(ctx, nullptr, message, MSG_EXECUTION_ERROR, 13);
    SetError(ctx, message);
    return 0;
}

struct FileBlock {
    HGLOBAL handle = nullptr;
    char*   text = nullptr;
    ~FileBlock() {
        if (text) GlobalUnlock(handle);
        if (handle) GlobalFree(handle);
    }
    void Unlock() {
        if (text) GlobalUnlock(handle);
        text = nullptr;
    }
    bool Lock() {
        text = static_cast<char*>(GlobalLock(handle));
        return text != nullptr;
    }
};

uint32_t BoundedLength(const char* text, SIZE_T size) { return uint32_t(strnlen(text, size)); }

// Expands the #include lines of the (unlocked) text, relative names first
// in the file's own folder. Answers the new length, or -1 after the box of
// the failure. Out of line, so that its buffers are not part of every
// level of nested Calls.
__attribute__((noinline)) int ExpandFileIncludes(ScriptContext* ctx, HGLOBAL text, const char* path) {
    char folder[MAX_PATH] = "";
    const char* slash = LastSlash(path);
    if (slash && size_t(slash - path) + 1 < sizeof folder) {
        memcpy(folder, path, size_t(slash - path) + 1);
        folder[slash - path + 1] = 0;
    }
    char errorName[260];
    int r = ExpandIncludes(ctx, text, path, folder, errorName, 0);
    if (r > 0) return r;
    if (r == 0) {
        lstrcpynA(ctx->text.boxText, errorName, TEXTBUF);
        ShowErrorDialog(ctx, nullptr, 0, MSG_UNABLE_TO_ACCESS_OR_PROCESS_SPECIFIED, 13);
        SetError(ctx, MSG_UNABLE_TO_ACCESS_OR_PROCESS_SPECIFIED);
        return -1;
    }
    LoadFailure(ctx, r == -1 ? MSG_COULD_NOT_ALLOCATE_OR_LOCK_WORK_BUFFER : MSG_INCLUDE_FILES_TOO_DEEPLY_NESTED_16_LEVELS);
    return -1;
}

// The trace record and Debug step of the return from a Call, which name the
// called file as the current one.
__attribute__((noinline)) void TraceReturnFromScript(ScriptContext* ctx, const char* path) {
    char caller[sizeof ctx->udf.scriptFile];
    memcpy(caller, ctx->udf.scriptFile, sizeof caller);
    lstrcpynA(ctx->udf.scriptFile, path, sizeof ctx->udf.scriptFile);
    if (!TraceCallLeave(ctx, 14, path)) ctx->err.error = CTRL_CANCEL;
    memcpy(ctx->udf.scriptFile, caller, sizeof caller);
}

}  // namespace

int LoadAndRunScriptFile(ScriptContext* ctx, resultants* result, const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        lstrcpynA(ctx->text.boxText, path, TEXTBUF);
        ShowErrorDialog(ctx, nullptr, 0, MSG_SPECIFIED_MENU_BATCH_FILE_NOT_FOUND, 13);
        SetError(ctx, MSG_SPECIFIED_MENU_BATCH_FILE_NOT_FOUND);
        return 0;
    }
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    FileBlock block;
    if (size == INVALID_FILE_SIZE || high || size >= 0x7FFFFFF0u) {
        CloseHandle(file);
        return LoadFailure(ctx, MSG_FILE_I_O_ERROR_READING_BATCH_FILE);
    }
    block.handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(size) + 1);
    if (!block.handle) {
        CloseHandle(file);
        return LoadFailure(ctx, MSG_UNABLE_TO_ALLOCATE_MEMORY_FOR_MENU_BATCH);
    }
    if (!block.Lock()) {
        CloseHandle(file);
        return LoadFailure(ctx, MSG_UNABLE_TO_LOCK_MEMORY_FOR_MENU_BATCH);
    }
    DWORD got = 0;
    BOOL read = size ? ReadFile(file, block.text, size, &got, nullptr) : TRUE;
    CloseHandle(file);
    if (!read || got != size) return LoadFailure(ctx, MSG_FILE_I_O_ERROR_READING_BATCH_FILE);
    block.text[size] = 0;

    SIZE_T capacity = SIZE_T(size) + 1;
    if (IsEncodedScript(block.text, size)) {
        if (!DecodeScriptBuffer(ctx, block.text, size)) {
            // The decoder has shown its box.
            if (!HasError(ctx)) SetError(ctx, MSG_FILE_I_O_ERROR_READING_BATCH_FILE);
            return 0;
        }
    }
    uint32_t len = BoundedLength(block.text, capacity);
    if (len >= 2 && ((uint8_t(block.text[0]) == 0xFF && uint8_t(block.text[1]) == 0xFE) ||
                     (uint8_t(block.text[0]) == 0xFE && uint8_t(block.text[1]) == 0xFF))) {
        int n = ConvertUnicodeScript(ctx, block.text, size);
        if (n <= 0) return LoadFailure(ctx, MSG_ERROR_CONVERTING_UNICODE_BATCH_MENU_FILE);
        len = uint32_t(n);
    }
    NormalizeLineEnds(block.text);
    len = BoundedLength(block.text, capacity);

    if ((ctx->run.includeOptions & 1) && len > 0) {
        block.Unlock();
        if (ExpandFileIncludes(ctx, block.handle, path) < 0) return 0;
        if (!block.Lock()) return LoadFailure(ctx, MSG_UNABLE_TO_LOCK_MEMORY_FOR_MENU_BATCH);
        len = BoundedLength(block.text, GlobalSize(block.handle));
    }
    ScrambleScriptBuffer(ctx, block.text, len + 1);
    block.Unlock();

    int32_t lineStart = 0, position = 0;
    return RunStatementLoop(ctx, result, block.handle, len, &lineStart, &position);
}

void BiCall(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    const char* name = ArgText(ctx, pack, 1);
    if (!name) name = "";
    ++ctx->udf.callNesting;
    CallLevelSave* save = CallLevelBegin(ctx);
    if (!save) {
        --ctx->udf.callNesting;
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return;
    }
    auto giveUp = [&](int error) {
        CallLevelRestoreState(ctx, save);
        CallLevelEnd(save);
        --ctx->udf.callNesting;
        if (error) SetError(ctx, error);
    };

    if (wide && (pack->arg[2].type & VT_Q_WIDE)) ParseDataW(ctx, ArgWide(ctx, pack, 2));
    else ParseData(ctx, ArgText(ctx, pack, 2));
    if (HasError(ctx)) return giveUp(0);

    char* path = save->calledPath;
    if ((FileSearchPathA(ctx, path, name, MAX_PATH, 0) & 0xFFFF) != PATH_FOUND || !path[0]) return giveUp(MSG_CALL_FILE_NOT_FOUND);

    int frameIndex = PushLevelFrame(ctx, FRAME_CALL, 0, ctx->run.statementPos, ctx->run.statementBuffer);
    if (frameIndex < 0) return giveUp(MSG_STRUCT_ERROR_NESTING_OF_STRUCTURES_TOO);
    lstrcpynA(ctx->udf.scriptFile, path, sizeof ctx->udf.scriptFile);

    char nesting[16];
    snprintf(nesting, sizeof nesting, "%d", int(ctx->udf.callNesting));
    if (ctx->host.hostHooks & 8) CallHostHook(ctx, -5, path, "1", nullptr);
    if (ctx->host.hostHooks & 4) CallHostHook(ctx, -4, path, nesting, "1");
    auto leaveHooks = [&](const char* outcome) {
        if (ctx->host.hostHooks & 8) CallHostHook(ctx, -5, ctx->udf.scriptFile, outcome, nullptr);
        if (ctx->host.hostHooks & 4) CallHostHook(ctx, -4, path, nesting, outcome);
    };

    ctx->run.statementKind = 14;
    ctx->run.statementOutcome = 1;
    if (!TraceCallEnter(ctx, 14, 0, path)) {
        // The user ended the script in the Debug dialog.
        LeaveLevelFrame(ctx, frameIndex);
        CallLevelRestoreLine(ctx, save);
        leaveHooks("0");
        CallLevelRestoreFunction(ctx, save);
        giveUp(CTRL_CANCEL);
        return;
    }
    ReleaseValue(ctx, &ctx->run.lastResult, 0, VK_VALUE | VM_KEEPARRAY);
    InitValue(ctx, &ctx->run.lastResult, VK_VALUE, 0);
    CallLevelReset(ctx, 0);

    int loop = LoadAndRunScriptFile(ctx, result, path);
    if (!LeaveLevelFrame(ctx, frameIndex)) ResetLevelResult(ctx, result);

    uint16_t error = ctx->err.error;
    CallLevelRestoreState(ctx, save);
    --ctx->udf.callNesting;
    // Whatever stopped the called script, its end has been reported (or was
    // an Exit): the caller stops without a report of its own.
    bool reported = loop == 0 && error != 0 && error != CTRL_CANCEL;
    if (reported) {
        error = CTRL_REPORTED_BY_CALLED_SCRIPT;
        ctx->err.secondaryError = CTRL_REPORTED_BY_CALLED_SCRIPT;
    }
    ctx->err.error = error;
    CallLevelRestoreLine(ctx, save);
    leaveHooks(reported ? "-1" : "0");

    ctx->run.statementKind = 14;
    ctx->run.statementOutcome = 0;
    if (ctx->trace.mode | ctx->run.debugStep) TraceReturnFromScript(ctx, path);
    ReleaseValue(ctx, &ctx->run.lastResult, 0, VK_VALUE | VM_KEEPARRAY);
    InitValue(ctx, &ctx->run.lastResult, VK_VALUE, 0);
    CallLevelRestoreFunction(ctx, save);
    CallLevelEnd(save);
}
