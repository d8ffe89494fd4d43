// messages.cpp: LoadMyString and its wide twin.
#include "engine/messages.h"
#include "engine/context.h"
#include "engine/process_state.h"
#include "engine/settings_store.h"

#include <stdio.h>
#include <string.h>

namespace {

// Whether the language has been determined (0 no, 1 without a file, 2 with
// one) and the file's path; kept apart for the ANSI and the wide routine.
struct LanguageState {
    int  state = 0;
    char file[MAX_PATH] = "";
};
LanguageState gAnsi, gWide;

void DetermineLanguage(ScriptContext* ctx, LanguageState& ls) {
    char code[20];
    SettingsIniRead(ctx, "MAIN", "Language", "XXX", code, sizeof code);
    if (strcmp(code, "XXX") == 0) GetProfileStringA("INTL", "sLanguage", "enu", code, sizeof code);
    ls.state = 1;
    ls.file[0] = 0;
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(g_libraryModule, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    char* slash = strrchr(path, '\\');
    if (!slash) return;
    slash[1] = 0;
    char candidate[MAX_PATH];
    // A path that would not fit counts as no language file.
    if (snprintf(candidate, sizeof candidate, "%sKVZDLANG.%s", path, code) < int(sizeof candidate) &&
        GetFileAttributesA(candidate) != INVALID_FILE_ATTRIBUTES) {
        lstrcpynA(ls.file, candidate, MAX_PATH);
        ls.state = 2;
        return;
    }
    char found[MAX_PATH];
    char* part;
    DWORD m = SearchPathA(nullptr, "KVZDLANG", nullptr, MAX_PATH, found, &part);
    if (m > 0 && m < MAX_PATH) {
        lstrcpynA(ls.file, found, MAX_PATH);
        ls.state = 2;
    }
}

// Counts the conversion specifiers of a format text, in order, as a
// signature; a translation is used as a format only when its signature is
// the same as the built-in text's.
void FormatSignature(const char* s, char* sig, int size) {
    int n = 0;
    for (; *s && n < size - 1; ++s) {
        if (*s != '%') continue;
        ++s;
        if (*s == '%') continue;
        while (*s && strchr("-+ #0123456789.lhL", *s)) ++s;
        if (!*s) break;
        sig[n++] = *s;
    }
    sig[n] = 0;
}

void ApplySubstitutions(char* buf) {
    for (char* p = buf; *p; p = CharNextA(p)) {
        if (*p == '~') *p = '\n';
        else if (*p == '|') *p = '\t';
    }
}

int LoadText(ScriptContext* ctx, HINSTANCE module, int id, char* buf, int size, LanguageState& ls) {
    if (!buf || size <= 0) return 0;
    buf[0] = 0;
    if (ls.state == 0 || id == 0) DetermineLanguage(ctx, ls);
    if (!module) module = g_libraryModule;
    int len = 0;
    bool fromFile = false;
    if (id >= 100 && ls.state == 2) {
        char key[16];
        wsprintfA(key, "X%d", id);
        len = int(GetPrivateProfileStringA("MAIN", key, "XXX", buf, DWORD(size), ls.file));
        fromFile = strcmp(buf, "XXX") != 0;
        if (fromFile) {
            char builtin[2051], a[32], b[32];
            LoadStringA(module, UINT(id), builtin, sizeof builtin);
            FormatSignature(builtin, a, sizeof a);
            FormatSignature(buf, b, sizeof b);
            if (strcmp(a, b) != 0) fromFile = false;
        }
    }
    if (!fromFile) len = id > 0 ? LoadStringA(module, UINT(id), buf, size) : 0;
    if (len <= 0) buf[0] = 0;
    ApplySubstitutions(buf);
    return len;
}

}  // namespace

extern "C" int __cdecl LoadMyString(ScriptContext* ctx, HINSTANCE module, int id, char* buffer, int size) {
    return LoadText(ctx, module, id, buffer, size, gAnsi);
}

extern "C" int __cdecl LoadMyStringW(ScriptContext* ctx, HINSTANCE module, int id, wchar_t* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    char tmp[2051];
    int len = LoadText(ctx, module, id, tmp, sizeof tmp, gWide);
    UINT cp = ctx ? ctx->settings.codePage : CP_ACP;
    if (!MultiByteToWideChar(cp, 0, tmp, -1, buffer, size)) buffer[size - 1] = 0;
    return len;
}

const char* MessageText(ScriptContext* ctx, int id, int which) {
    char* buf = which == 2 ? ctx->text.message2 : ctx->text.message1;
    LoadMyString(ctx, ctx->host.libraryModule, id, buf, TEXTBUF);
    return buf;
}
