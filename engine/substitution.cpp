// substitution.cpp: %variable% substitution. The result is built in the
// context's substitution buffer and copied back only when it is complete,
// so a failing line is left as it was.
#include "engine/substitution.h"
#include "engine/charclass.h"
#include "engine/errors.h"
#include "engine/fast_text.h"
#include "engine/numtext.h"
#include "engine/variables.h"

#include <string.h>

namespace {

const int kMaxName = 30;

// The system's character tests, from the engine's tables.
bool IsNameByte(uint8_t c) { return c == '@' || c == '_' || IsAlnumByte(c); }

bool IsLead(uint8_t c) { return IsLeadByteCC(c); }

// The text of a name that is no variable with a value.
const char* PredefinedText(const char* name) {
    if (lstrcmpiA(name, "@crlf") == 0) return "\r\n";
    if (lstrcmpiA(name, "@tab") == 0) return "\t";
    if (lstrcmpiA(name, "@cr") == 0) return "\r";
    if (lstrcmpiA(name, "@lf") == 0) return "\n";
    return "";
}

bool IsAbsoluteName(const char* name) {
    if ((name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/')) return true;
    return IsCharAlphaA(name[0]) && name[1] == ':' && (name[2] == '\\' || name[2] == '/');
}

bool CanOpen(const char* path) {
    UINT old = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    SetErrorMode(old);
    if (f == INVALID_HANDLE_VALUE) return false;
    CloseHandle(f);
    return true;
}

// A run-time "#include name" line becomes Call("name", ``).
void RewriteRuntimeInclude(ScriptContext* ctx, char* line) {
    if (line[0] != '#') return;  // (most lines: not even measured)
    size_t len = strlen(line);
    if (len <= 9 || line[0] != '#' || (line[8] != ' ' && line[8] != '\t') || _strnicmp(line, "#include", 8) != 0)
        return;
    const char* p = line + 8;
    while (*p == ' ' || *p == '\t') ++p;
    const char* e = line + len;
    while (e > p && (e[-1] == ' ' || e[-1] == '\t')) --e;
    if (e > p && (*p == '"' || *p == '\'' || *p == '`')) {
        char q = *p++;
        if (e > p && e[-1] == q) --e;
    }
    size_t nameLen = size_t(e - p);
    if (nameLen > 260) nameLen = 260;
    char name[261];
    memcpy(name, p, nameLen);
    name[nameLen] = 0;

    char path[MAX_PATH + 1];
    const char* use = name;
    const char* slash = strrchr(ctx->udf.scriptFile, '\\');
    if (!IsAbsoluteName(name) && slash) {
        size_t folderLen = size_t(slash - ctx->udf.scriptFile) + 1;
        // The joined path never grows beyond a path's length; a folder that
        // would make it longer is not tried.
        if (folderLen + nameLen < MAX_PATH) {
            memcpy(path, ctx->udf.scriptFile, folderLen);
            memcpy(path + folderLen, name, nameLen + 1);
            if (CanOpen(path)) use = path;
        }
    }
    char call[TEXTBUF];
    lstrcpynA(call, "Call(\"", sizeof call);
    xstrcat(ctx, call, use, sizeof call);
    xstrcat(ctx, call, "\",``)", sizeof call);
    lstrcpynA(line, call, TEXTBUF);
}

}  // namespace

int SubstituteVariables(ScriptContext* ctx, char* line) {
    // Most lines hold no "%" byte at all (not even as the second byte of a
    // double-byte character): they stay as they are.
    const char* end = QStrChrOrEnd(line, '%');
    if (*end == 0 && size_t(end - line) <= MAX_LINE) {
        if (ctx->run.includeOptions & 2) RewriteRuntimeInclude(ctx, line);
        return 1;
    }
    char* out = ctx->text.substitution;
    char* name = ctx->text.varName;
    size_t n = 0;          // characters in out
    bool tooLong = false;  // the result would pass 2048 characters
    int answer = 1;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(line);
    auto put = [&](uint8_t c) {
        if (n >= MAX_LINE) {
            tooLong = true;
            return;
        }
        out[n++] = char(c);
    };
    while (*p && !tooLong) {
        if (*p != '%') {
            if (IsLead(*p) && p[1]) {
                if (n + 2 > MAX_LINE) {
                    tooLong = true;
                    break;
                }
                put(*p++);
            }
            put(*p++);
            continue;
        }
        if (p[1] == '%') {
            put('%');
            p += 2;
            continue;
        }
        // A name between two percent signs.
        const uint8_t* s = p + 1;
        int len = 0;
        while (*s) {
            if (IsLead(*s) && s[1]) {
                if (len + 2 > kMaxName) {
                    len = kMaxName + 1;
                    break;
                }
                name[len++] = char(*s++);
                name[len++] = char(*s++);
                continue;
            }
            if (!IsNameByte(*s)) break;
            if (len >= kMaxName) {
                len = kMaxName + 1;
                break;
            }
            name[len++] = char(*s++);
        }
        if (len > kMaxName) {
            SetError(ctx, MSG_SUBSTITUTED_VARIABLE_NAME_TOO_LONG);
            return 0;
        }
        if (*s != '%') {
            SetError(ctx, MSG_SUBSTITUTION_VARIABLE_NOT_FOLLOWED_BY_USE);
            return 0;
        }
        name[len] = 0;
        char value[TEXTBUF];
        ErrorWordKeeper keep(ctx, ErrorKeep::Always);
        if (!VarValueText(ctx, name, value, sizeof value)) lstrcpynA(value, PredefinedText(name), sizeof value);
        keep.Restore();
        out[n] = 0;
        size_t valueLen = strlen(value);
        if (n + valueLen > MAX_LINE) {
            tooLong = true;
            break;
        }
        memcpy(out + n, value, valueLen);
        n += valueLen;
        answer = 2;
        p = s + 1;
    }
    if (tooLong) {
        SetError(ctx, MSG_MISUSE_OF_SUBSTITUTION_2048_CHARACTERS);
        return 0;
    }
    out[n] = 0;
    memcpy(line, out, n + 1);
    if (ctx->run.includeOptions & 2) RewriteRuntimeInclude(ctx, line);
    return answer;
}
