// help.cpp: WinHelp, the help viewers: HTML help through "HH.EXE" and the
// commands of the Windows help engine.
#include <windows.h>
#include <shellapi.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "engine/builtins.h"
#include "engine/errors.h"

void BiWinHelp(BUILTIN_ARGS) {
    const char* file = ArgText(ctx, pack, 1);
    const char* command = ArgText(ctx, pack, 2);
    const char* param = ArgText(ctx, pack, 3);
    if (!file) file = "";
    if (!command) command = "";
    if (!param) param = "";
    HWND owner = ctx->host.hostWindow;
    if (lstrcmpiA(command, "HTML") == 0) {
        std::string target(file);
        // "a.chm" with "b.htm" gives "a.chm::/b.htm", the form in which HTML help names a page
        // inside a file.
        if (*param) target += std::string("::/") + param;
        if (target.size() > 1280) target.resize(1280);
        HINSTANCE r = ShellExecuteA(owner, nullptr, "HH.EXE", target.c_str(), nullptr, SW_SHOW);
        // ShellExecute reports success by a value above 32; lower values are error codes.
        SetResultInt(result, reinterpret_cast<INT_PTR>(r) > 32 ? 1 : 0);
        return;
    }
    static const struct {
        const char* name;
        UINT code;
    } kCommands[] = {
        {"CONTENTS", HELP_CONTENTS}, {"KEY", HELP_KEY},   {"PARTIALKEY", HELP_PARTIALKEY},
        {"COMMAND", HELP_COMMAND},   {"QUIT", HELP_QUIT}, {"HELPONHELP", HELP_HELPONHELP},
        {"CONTEXT", HELP_CONTEXT},
    };
    for (const auto& c : kCommands) {
        if (lstrcmpiA(command, c.name) != 0) continue;
        ULONG_PTR data = 0;
        // The meaning of the last WinHelpA argument depends on the command: a text pointer for
        // these three, a number for CONTEXT, and 0 for the rest.
        if (c.code == HELP_KEY || c.code == HELP_PARTIALKEY || c.code == HELP_COMMAND)
            data = reinterpret_cast<ULONG_PTR>(param);
        else if (c.code == HELP_CONTEXT)
            data = ULONG_PTR(strtol(param, nullptr, 10));
        SetResultInt(result, WinHelpA(owner, file, c.code, data) ? 1 : 0);
        return;
    }
    SetError(ctx, MSG_WINHELP_INVALID_SUBCOMMAND_REQUESTED);
}
