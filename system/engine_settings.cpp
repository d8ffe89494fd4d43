// engine_settings.cpp: defaults of the engine-wide options of a fresh context.
#include "system/engine_settings.h"
#include "engine/context.h"
#include "engine/process_state.h"

// Fills a context's settings with fixed starting values, a few of which depend on the Windows
// version flags in g_win, so those flags must be set before the call.
void EngineSettingsDefaults(ScriptContext* ctx) {
    EngineSettings& s = ctx->settings;
    s.fileBoxNeedsFile = 1;
    s.hiddenFilesInLists = 0;
    s.debugOutputLines = 0;
    s.terminationFlags = 0;
    s.exitText[0] = 0;
    s.dialogLook = 0;
    s.itemDelimiter = '\t';
    // The narrow and the wide delimiter must name the same character; IntControl 29 changes both
    // together.
    s.itemDelimiterW = L'\t';
    s.boxItemDelimiter = '\t';
    s.winListDelimiter = '\t';
    s.fileListDelimiter = '\t';
    s.itemBoxMultiSelect = 1;
    s.sendKeyDelay = 25;
    s.mousePressTime = 0;
    s.quietMode = 0;
    s.quietLogFile[0] = 0;
    s.fileShareRead = 1;
    s.fileShareWrite = 0;
    s.fourDigitYear = 1;
    s.sendKeyWaitIdle = 1;
    s.sendKeyConsoleQuick = 1;
    s.winFindRetries = 9;
    s.dialogFrameOptions = 0;
    s.dialogCloseValue = 1;
    // The error dialog's web-page button has no built-in address.
    s.errorWebPage = 0;
    s.errorWebAddress[0] = 0;
    s.runCreationFlags = 32;
    s.boxGuiFont = g_win.newerShell ? 1 : 0;
    s.fileLineTerminator = 1;
    if (g_win.is98OrMe) {
        s.foregroundMethodActivate = 3;
        s.foregroundMethodDialog = 3;
    } else if (g_win.isNt5) {
        s.foregroundMethodActivate = 5;
        s.foregroundMethodDialog = 4;
    } else {
        s.foregroundMethodActivate = 0;
        s.foregroundMethodDialog = 0;
    }
    for (int& v : s.boxPosition) v = 0;
    // Marks the zero coordinates above as not chosen by a script; IntControl 63 sets the flag to
    // 1.
    s.boxPositionSet = 0;
    s.runExitCode = 99999;
    // A marker below the normal range of 0 and up; IntControl 65 accepts -2 as well, so a script
    // can restore it.
    s.fileReadBufferSize = -2;
    s.winWaitDelay = 500;
    s.winCloseDelay = 100;
    s.runIdleWait = 10000;
    s.option85 = 0;
    s.executeErrorMode = 0;
    s.sendInputInUse = 0;
    s.wildcardMode = 0;
    // In milliseconds, as the limit of a DDE transaction.
    s.ddeWait = 3000;
    s.registryView = g_win.isWow64 ? 2 : 0;
    s.codePage = CP_ACP;
    for (int& w : s.debugWords) w = 0;
}
