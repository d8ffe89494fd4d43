// environment.cpp: the Environment, EnvironSet and EnvItemize built-ins on
// the process environment (ANSI text).
#include "engine/builtins.h"
#include "engine/errors.h"

#include <string.h>
#include <string>
#include <vector>

void BiEnvironment(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    char name[TEXTBUF];
    lstrcpynA(name, OptText(ctx, pack, count, 1, ""), TEXTBUF);
    // Sized from the system's answer, so that long values come whole.
    DWORD need = GetEnvironmentVariableA(name, nullptr, 0);
    if (need == 0) {
        CharUpperA(name);
        need = GetEnvironmentVariableA(name, nullptr, 0);
    }
    if (need == 0) {
        SetResultText(ctx, result, "");
        return;
    }
    std::vector<char> value;
    for (int tries = 0; tries < 4; ++tries) {
        value.assign(need + 1, 0);
        DWORD got = GetEnvironmentVariableA(name, value.data(), need + 1);
        if (got <= need) {
            SetResultText(ctx, result, value.data(), int(got));
            return;
        }
        need = got;   // the variable grew in between
    }
    SetResultText(ctx, result, "");
}

void BiEnvironSet(BUILTIN_ARGS) {
    (void)id, (void)wide;
    const char* name = OptText(ctx, pack, count, 1, "");
    const char* value = OptText(ctx, pack, count, 2, "");
    // The system holds at most 32,767 characters in a variable; longer texts
    // are refused here, since not every system refuses them safely.
    if (strlen(name) > 32767 || strlen(value) > 32767) {
        SetResultInt(result, 0);
        return;
    }
    SetResultInt(result, SetEnvironmentVariableA(name, *value ? value : nullptr) ? 1 : 0);
}

void BiEnvItemize(BUILTIN_ARGS) {
    (void)id, (void)count, (void)pack, (void)wide;
    HGLOBAL saved = ctx->system.savedEnvironment;
    char* own = nullptr;
    const char* block;
    if (saved) {
        block = static_cast<const char*>(GlobalLock(saved));
    } else {
        own = GetEnvironmentStringsA();
        block = own;
    }
    std::string list;
    for (const char* p = block; p && *p; p += strlen(p) + 1) {
        list += p;
        list += '\n';
    }
    if (saved)
        GlobalUnlock(saved);
    else if (own)
        FreeEnvironmentStringsA(own);
    SetResultText(ctx, result, list.c_str(), int(list.size()));
}
