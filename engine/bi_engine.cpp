// bi_engine.cpp: the built-ins that read or change settings of the running
// context, end the script or talk to the user or a debugger: Debug,
// Decimals, ErrorMode, Exclusive, Sounds, ButtonNames, LastError,
// DllLastError, GetTickCount, Yields, Terminate, Message, DebugData and
// RunExit. The setters answer the previous value, so a script can save and
// restore a setting.
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/messages.h"
#include "engine/numtext.h"
#include "engine/process_state.h"
#include "engine/pump.h"
#include "engine/trace.h"
#include "engine/values.h"
#include "dialogs/dialog_services.h"
#include "system/system_services.h"

#include <string.h>

namespace {

const char* Text(ScriptContext* ctx, ArgumentPack* pack, int j) {
    const char* s = ArgText(ctx, pack, j);
    return s ? s : "";
}

const wchar_t* Wide(ScriptContext* ctx, ArgumentPack* pack, int j) {
    const wchar_t* s = ArgWide(ctx, pack, j);
    return s ? s : L"";
}

// Errors that an extender or the host reported keep their own number as
// the secondary one.
bool IsForeignError(int id) {
    return IsExtenderError(id) || (id >= CTRL_REPORTED_FIRST && id <= CTRL_REPORTED_LAST);
}

void CopyAnsiNames(ScriptContext* ctx, const char* ok, const char* cancel) {
    xstrcpy(ctx, ctx->dialogs.buttonOk, ok, 25);
    xstrcpy(ctx, ctx->dialogs.buttonCancel, cancel, 25);
    ctx->dialogs.buttonNamesSet = 1;
}

void CopyWideNames(ScriptContext* ctx, const wchar_t* ok, const wchar_t* cancel) {
    xstrcpyW(ctx, ctx->dialogs.buttonOkW, ok, 25);
    xstrcpyW(ctx, ctx->dialogs.buttonCancelW, cancel, 25);
    ctx->dialogs.buttonNamesSetW = 1;
}

}  // namespace

// Debug(mode [, variable text]): single-step on (1), off (0), or on also
// for the statements that are normally not shown (-1).
void BiDebug(BUILTIN_ARGS) {
    (void)id, (void)wide;
    int32_t mode = ArgInt(pack, 1);
    SetResultInt(result, ctx->run.debugStep);
    ctx->run.debugStep = mode > 0 ? 1 : (mode < 0 ? -1 : 0);
    if (count >= 2)
        xstrcpy(ctx, ctx->run.debugVarText, Text(ctx, pack, 2), int(sizeof ctx->run.debugVarText));
}

// Decimals(places): -3 to 8; above 8 is 8, below -3 is -1.
void BiDecimals(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    int32_t places = ArgInt(pack, 1);
    SetResultInt(result, ctx->settings.decimals);
    ctx->settings.decimals = places > 8 ? 8 : (places < -3 ? -1 : places);
}

// ErrorMode(mode): @OFF 0, @CANCEL 1, anything else @NOTIFY 2.
void BiErrorMode(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    int32_t mode = ArgInt(pack, 1);
    SetResultInt(result, ctx->err.errorMode);
    ctx->err.errorMode = mode == 0 ? 0 : (mode == 1 ? 1 : 2);
    TraceErrorModeChanged(ctx);
}

// Exclusive(flag): the message pump does not yield while it is on.
void BiExclusive(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    SetResultInt(result, ctx->run.exclusive);
    ctx->run.exclusive = ArgInt(pack, 1) ? 1 : 0;
}

// Sounds(flag): event sounds when boxes open.
void BiSounds(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    SetResultInt(result, ctx->settings.sounds);
    ctx->settings.sounds = ArgInt(pack, 1) ? 1 : 0;
}

// ButtonNames(ok, cancel): the captions of the OK and Cancel buttons of the
// next box of each form. The texts arrive wide on Windows NT; the other form
// is stored only when both texts convert, and a failed conversion is no error.
void BiButtonNames(BUILTIN_ARGS) {
    (void)id, (void)count;
    resultants* ok = ArgValue(pack, 1);
    resultants* cancel = ArgValue(pack, 2);
    if (wide) {
        CopyWideNames(ctx, Wide(ctx, pack, 1), Wide(ctx, pack, 2));
        if (ValueToText(ctx, ok) && ValueToText(ctx, cancel)) CopyAnsiNames(ctx, Text(ctx, pack, 1), Text(ctx, pack, 2));
    } else {
        CopyAnsiNames(ctx, Text(ctx, pack, 1), Text(ctx, pack, 2));
        if (ValueToTextW(ctx, ok) && ValueToTextW(ctx, cancel)) CopyWideNames(ctx, Wide(ctx, pack, 1), Wide(ctx, pack, 2));
    }
    SetError(ctx, 0);
    SetResultInt(result, 1);
}

// LastError(): the number of the last error, then no error is remembered.
void BiLastError(BUILTIN_ARGS) {
    (void)id, (void)count, (void)pack, (void)wide;
    int32_t number = ctx->err.lastError;
    if (IsForeignError(number)) number = ctx->err.secondaryError;
    ctx->err.lastError = 0;
    ctx->err.secondaryError = 0;
    SetResultInt(result, number);
}

// DllLastError(): the system's error code right after the last DllCall.
void BiDllLastError(BUILTIN_ARGS) {
    (void)id, (void)count, (void)pack, (void)wide;
    SetResultInt(result, ctx->extend.dllLastError);
}

void BiGetTickCount(BUILTIN_ARGS) {
    (void)ctx, (void)id, (void)count, (void)pack, (void)wide;
    SetResultInt(result, int32_t(GetTickCount()));
}

// Yields(count): lets other programs run that many times.
void BiYields(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    for (int32_t n = ArgInt(pack, 1); n > 0; --n) PumpMessages(ctx);
    SetResultInt(result, 1);
}

// Terminate(condition, title, text): with a true condition the script ends
// quietly (9012), after a box unless both texts are empty.
void BiTerminate(BUILTIN_ARGS) {
    (void)id, (void)count;
    SetResultInt(result, 1);
    if (!ArgInt(pack, 1)) return;
    bool empty = wide ? !Wide(ctx, pack, 2)[0] && !Wide(ctx, pack, 3)[0]
                      : !Text(ctx, pack, 2)[0] && !Text(ctx, pack, 3)[0];
    if (!empty) {
        char title[TEXTBUF], text[TEXTBUF];
        if (!wide) {
            const char* t = Text(ctx, pack, 2);
            const char* m = Text(ctx, pack, 3);
            xstrcpy(ctx, title, t[0] ? t : MessageText(ctx, MSG_MENU_BATCH_TERMINATED, 1), TEXTBUF);
            xstrcpy(ctx, text, m[0] ? m : MessageText(ctx, MSG_PROCESSING_FAILED_VALIDITY_CHECK, 1), TEXTBUF);
        }
        if (ctx->settings.sounds) PlayWaveForm(ctx, "SystemHand", 99);
        WinToForeground(ctx, ctx->host.ownerWindow, 0);
        int restore = UserInputAllow(ctx, 1);
        if (wide)
            MessageBoxCappedW(ctx, ctx->host.hostWindow, Wide(ctx, pack, 3), Wide(ctx, pack, 2), MB_SETFOREGROUND);
        else
            MessageBoxCapped(ctx, ctx->host.hostWindow, text, title, MB_SETFOREGROUND);
        if (restore >= 0) UserInputAllow(ctx, restore);
    }
    SetResultInt(result, 0);
    SetError(ctx, CTRL_HOST_STOP);
}

// Message(title, text): a box with an OK button; 1, or 0 when the system
// could not show it.
void BiMessage(BUILTIN_ARGS) {
    (void)id, (void)count;
    WinToForeground(ctx, ctx->host.ownerWindow, 0);
    int restore = UserInputAllow(ctx, 1);
    int answer;
    if (wide) {
        wchar_t title[TEXTBUF];
        xstrcpyW(ctx, title, Wide(ctx, pack, 1), TEXTBUF);
        if (ctx->settings.sounds) PlayWaveForm(ctx, "SystemAsterisk", 99);
        answer = MessageBoxCappedW(ctx, ctx->host.hostWindow, Wide(ctx, pack, 2), title, MB_SETFOREGROUND);
    } else {
        char title[TEXTBUF];
        xstrcpy(ctx, title, Text(ctx, pack, 1), TEXTBUF);
        if (ctx->settings.sounds) PlayWaveForm(ctx, "SystemAsterisk", 99);
        answer = MessageBoxCapped(ctx, ctx->host.hostWindow, Text(ctx, pack, 2), title, MB_SETFOREGROUND);
    }
    SetResultInt(result, answer ? 1 : 0);
    if (restore >= 0) UserInputAllow(ctx, restore);
}

// DebugData(title, text): to the debugger output, or in quiet mode to the
// log. The answer stays 0.
void BiDebugData(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide, (void)result;
    const char* title = Text(ctx, pack, 1);
    const char* text = Text(ctx, pack, 2);
    if (ctx->settings.quietMode) {
        MessageBoxOrLog(ctx, nullptr, text, title, MB_SETFOREGROUND);
        return;
    }
    OutputDebugStringA(MessageText(ctx, MSG_DEBUGDATA, 1));
    OutputDebugStringA(title);
    OutputDebugStringA(" ");
    OutputDebugStringA(text);
    OutputDebugStringA("\r\n");
}

void BiRunExit(BUILTIN_ARGS) {
    (void)id, (void)count, (void)pack, (void)wide, (void)result;
    SetError(ctx, MSG_RUNEXIT_NOT_SUPPORTED_IN_32_BIT_VERSION);
}
