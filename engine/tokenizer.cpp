// tokenizer.cpp: reads one token at a time from the read position into the
// context's current token. There is no token list: the evaluator and the
// statement executor ask for the next token when they need it and may step
// back over the last one. Reading a variable name finds or creates the
// variable, so a name a statement mentions exists from then on. Tokens of
// a line that runs again come from the compiled-line cache: their kind,
// length and keyword id are served without scanning or look-up; what
// depends on the moment (variables, the pointer and chain flags, the
// unary "&") is still done here each time.
#include "engine/evaluator.h"
#include "engine/charclass.h"
#include "engine/errors.h"
#include "engine/keywords.h"
#include "engine/line_cache.h"
#include "engine/array_store.h"
#include "engine/variables.h"

#include <stdio.h>
#include <string.h>

namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether an "&" at the read position makes a pointer: it follows a keyword
// token other than ")" or "]" that is not an @constant.
bool UnaryAmpersand(ScriptContext* ctx, const char* p, int prevKind, int prevId) {
    if (p[0] != '&' || p[1] == '&') return false;
    if (prevKind != TK_KEYWORD || prevId == KW_RPAREN || prevId == KW_RBRACKET) return false;
    return KeywordKindOf(ctx, prevId) != KK_CONSTANT;
}

void Finish(ScriptContext* ctx, int unary) {
    CurrentToken& t = ctx->token;
    t.flags &= ~(TOKF_POINTER_PREFIX | TOKF_NEW_VARIABLE);
    if (unary) t.flags |= TOKF_NEW_VARIABLE;
}

// A number: digits, one point, one exponent with an optional sign. Answers
// the length, or 0 with the error word set.
int ScanNumber(ScriptContext* ctx, const char* p, int* kind) {
    int i = 0;
    bool dot = false, exponent = false, digitBefore = false;
    *kind = TK_INTEGER;
    for (;;) {
        char c = p[i];
        if (IsDigitByte(uint8_t(c))) {
            digitBefore = true;
            ++i;
        } else if (c == '.') {
            if (dot) {
                SetError(ctx, MSG_FP_MATH_TOO_MANY_DOTS);
                return 0;
            }
            // A point after the exponent ("1e5.3") is refused rather than read
            // as the part before it.
            if (exponent || (!digitBefore && !IsDigitByte(uint8_t(p[i + 1])))) {
                SetError(ctx, MSG_UNRECOGNIZABLE_ITEM_FOUND_ON_LINE);
                return 0;
            }
            dot = true;
            *kind = TK_FLOAT;
            ++i;
        } else if (c == 'e' || c == 'E') {
            if (exponent) {
                SetError(ctx, MSG_FP_MATH_TOO_MANY_ES);
                return 0;
            }
            char n = p[i + 1];
            int step = 1;
            if (n == '+' || n == '-') {
                n = p[i + 2];
                step = 2;
            }
            if (!IsDigitByte(uint8_t(n))) {
                SetError(ctx, MSG_UNRECOGNIZABLE_ITEM_FOUND_ON_LINE);
                return 0;
            }
            exponent = true;
            *kind = TK_FLOAT;
            i += step;
        } else {
            break;
        }
        if (i > TEXTBUF) {
            SetError(ctx, MSG_UNRECOGNIZABLE_ITEM_FOUND_ON_LINE);
            return 0;
        }
    }
    return i;
}

// A variable name at p (the keyword lookup found nothing).
bool ReadVariableName(ScriptContext* ctx, const char* p, int* length) {
    CurrentToken& t = ctx->token;
    int n = 0;
    while (IsAlnumByte(uint8_t(p[n])) || p[n] == '.' || p[n] == '@' || p[n] == '_') ++n;
    *length = n;
    bool persistent = (t.flags & TOKF_PERSISTENT) != 0;
    if (n > (persistent ? 25 : 30)) {
        SetError(ctx, MSG_VARIABLE_NAME_TOO_LONG);
        return false;
    }
    char name[32];
    for (int i = 0; i < n; ++i) name[i] = char(LowerByteCC(uint8_t(p[i])));
    name[n] = 0;
    if (persistent) {
        // The per-function prefix must still leave a name that fits 30 characters.
        char full[48];
        snprintf(full, sizeof full, "?%02x__%s", unsigned(uint16_t(ctx->udf.runningFunction)), name);
        if (strlen(full) > 30) {
            SetError(ctx, MSG_VARIABLE_NAME_TOO_LONG);
            return false;
        }
        strcpy(name, full);
    }
    strcpy(t.text, name);
    t.kind = TK_VARIABLE;
    t.varIndex = -1;
    if (t.flags & TOKF_POINTER_PREFIX) {
        VarEntry* tab = ctx->host.varTable;
        if (tab) {
            lstrcpynA(tab[0].name, name, sizeof tab[0].name);
            tab[0].name[0] = char(uint8_t(tab[0].name[0]) | 0x80);
            tab[0].marks = 0;
        }
        return true;
    }
    bool created = false;
    int i = FindOrCreateVar(ctx, name, &created);
    if (i == NO_VAR_INDEX) return false;
    if (ctx->host.varTable[i].value.type & VT_Q_FOREACH) {
        // The temporary variable of a running ForEach is the loop's own: a
        // script that names it (reads, assigns, points at or drops it)
        // would break the walk and free its texts twice.
        SetError(ctx, MSG_UNINITIALIZED_VARIABLE_UNDEFINED_FUNCTION_OR);
        return false;
    }
    t.varIndex = i;
    if (created) {
        ValueCore& v = ctx->host.varTable[i].value;
        v.ival = -1;
        v.type = (t.flags & TOKF_NEW_VARIABLE) ? VT_Q_INT : VT_Q_DECLARED;
    }
    return true;
}

// A quoted literal at p (p[0] is the quote). Answers the characters consumed.
int ReadStringLiteral(ScriptContext* ctx, const char* p) {
    CurrentToken& t = ctx->token;
    int i = ScanQuotedText(p, t.text);
    t.kind = TK_STRING;
    return i;
}

// A word followed by subscripts and a "." is a member of an array element
// only while the variable holds an array: such a token is not kept.
bool VariesWithArrays(const char* p) {
    int n = 0;
    while (n <= 30 && (IsAlnumByte(uint8_t(p[n])) || p[n] == '_' || (p[n] == '@' && n == 0))) ++n;
    return n <= 30 && p[n] == '[' && IsSubscriptThenDot(p + n);
}

inline void CopyText(char* to, const char* from, int n) {
    for (int i = 0; i < n; ++i) to[i] = from[i];
    to[n] = 0;
}

// The entry a kept variable token was found in last, when it still holds
// that variable: then the look-up would find it there again (a name is
// never in two entries) and nothing is to be made.
bool KnownVariable(ScriptContext* ctx, const char* p, CachedToken* k) {
    CurrentToken& t = ctx->token;
    VarEntry* tab = ctx->host.varTable;
    int i = k->index;
    if (!tab || k->table != tab || i <= 0 || i >= ctx->vars.count || (t.flags & (TOKF_POINTER_PREFIX | TOKF_PERSISTENT)))
        return false;
    const VarEntry& e = tab[i];
    if (e.value.type == 0 || (e.value.type & VT_Q_FOREACH)) return false;
    int n = k->len;
    for (int j = 0; j < n; ++j)
        if (uint8_t(e.name[j]) != LowerByteCC(uint8_t(p[j]))) return false;
    if (e.name[n]) return false;
    CopyText(t.text, e.name, n);
    t.kind = TK_VARIABLE;
    t.varIndex = i;
    return true;
}

// Serves a kept token at p, as the scan below would have read it.
int Replay(ScriptContext* ctx, char* p, CachedToken* k, int unary) {
    CurrentToken& t = ctx->token;
    int len = k->len;
    switch (k->kind) {
    case TK_VARIABLE:
        if (KnownVariable(ctx, p, k)) break;
        if (!ReadVariableName(ctx, p, &len)) return 0;
        if (t.varIndex > 0 && !(t.flags & (TOKF_POINTER_PREFIX | TOKF_PERSISTENT))) {
            k->table = ctx->host.varTable;
            k->index = t.varIndex;
        }
        break;
    case TK_STRING:
        len = ReadStringLiteral(ctx, p);
        break;
    case TK_KEYWORD:
        t.id = k->id;
        if (k->id == KW_Q_OLEOBJECT) {
            if (t.flags & TOKF_POINTER_PREFIX) t.flags |= TOKF_OBJECT_CHAIN;
            else t.flags &= ~TOKF_OBJECT_CHAIN;
        }
        // fall through
    default:
        CopyText(t.text, p, len);
        t.kind = k->kind;
        break;
    }
    t.readPos = p + len;
    Finish(ctx, unary);
    return unary;
}

}  // namespace

int ScanQuotedText(const char* p, char* out) {
    char q = p[0];
    int i = 1, k = 0;
    for (;;) {
        char c = p[i];
        if (c == 0) break;  // runs to the end of the line
        if (c == q) {
            if (p[i + 1] == q) {
                if (k < TEXTBUF - 1) out[k++] = q;
                i += 2;
                continue;
            }
            ++i;
            break;
        }
        if (IsLeadByteCC(uint8_t(c)) && p[i + 1]) {
            if (k < TEXTBUF - 2) {
                out[k++] = c;
                out[k++] = p[i + 1];
            }
            i += 2;
            continue;
        }
        if (k < TEXTBUF - 1) out[k++] = c;
        ++i;
    }
    out[k] = 0;
    return i;
}

int TokenizerPointerPrefix(ScriptContext* ctx) {
    CurrentToken& t = ctx->token;
    if (!t.readPos || *t.readPos != '*') return 0;
    ++t.readPos;
    t.flags |= TOKF_POINTER_PREFIX;
    return 1;
}

extern "C" int __cdecl get_token(ScriptContext* ctx) {
    CurrentToken& t = ctx->token;
    int prevKind = t.kind, prevId = t.id;
    t.kind = TK_END;
    char* p = t.readPos;
    if (!p) {
        t.start = nullptr;
        Finish(ctx, 0);
        return 0;
    }
    while (IsBlank(*p)) ++p;
    t.readPos = p;
    t.start = p;
    int unary = UnaryAmpersand(ctx, p, prevKind, prevId) ? 1 : 0;
    uint8_t c = uint8_t(*p);

    if (c == 0 || c == ';') {
        Finish(ctx, unary);
        return unary;
    }

    bool keep = false;
    if (CachedToken* k = LineCacheFind(ctx, p, &keep)) return Replay(ctx, p, k, unary);

    if (IsDigitByte(c) || c == '.') {
        int kind;
        int n = ScanNumber(ctx, p, &kind);
        if (!n) return 0;
        memcpy(t.text, p, size_t(n));
        t.text[n] = 0;
        t.kind = kind;
        t.readPos = p + n;
        if (keep) LineCacheKeep(ctx, p, n, kind, 0);
        Finish(ctx, unary);
        return unary;
    }

    if (IsAlphaByte(c) || c == '@' || c == '_') {
        uint16_t before = ctx->err.error;
        int len = 0;
        int found = LookupKeywordLen(ctx, 1, &len);
        if (ctx->err.error != before) return 0;
        if (found) {
            t.kind = TK_KEYWORD;
            if (t.id == KW_Q_OLEOBJECT) {
                // The member chain: letters, digits, "_" and ".", "@" only first.
                int n = 0;
                for (;;) {
                    uint8_t ch = uint8_t(p[n]);
                    if (IsAlnumByte(LowerByteCC(ch)) || ch == '_' || ch == '.' || (ch == '@' && n == 0)) ++n;
                    else break;
                    if (n > TEXTBUF) {
                        SetError(ctx, MSG_CHARACTER_STRING_TOO_LONG_2048_CHARS_X3F);
                        return 0;
                    }
                }
                len = n;
                if (t.flags & TOKF_POINTER_PREFIX) t.flags |= TOKF_OBJECT_CHAIN;
                else t.flags &= ~TOKF_OBJECT_CHAIN;
            }
            memcpy(t.text, p, size_t(len));
            t.text[len] = 0;
            t.readPos = p + len;
            if (keep && !VariesWithArrays(p)) LineCacheKeep(ctx, p, len, TK_KEYWORD, t.id);
            Finish(ctx, unary);
            return unary;
        }
        int len2 = 0;
        if (!ReadVariableName(ctx, p, &len2)) return 0;
        t.readPos = p + len2;
        if (keep && !VariesWithArrays(p)) LineCacheKeep(ctx, p, len2, TK_VARIABLE, 0);
        Finish(ctx, unary);
        return unary;
    }

    int len = 0;
    if (LookupKeywordLen(ctx, 0, &len)) {
        t.kind = TK_KEYWORD;
        memcpy(t.text, p, size_t(len));
        t.text[len] = 0;
        t.readPos = p + len;
        if (keep) LineCacheKeep(ctx, p, len, TK_KEYWORD, t.id);
        Finish(ctx, unary);
        return unary;
    }
    if (c == '"' || c == '\'' || c == '`') {
        int n = ReadStringLiteral(ctx, p);
        t.readPos = p + n;
        if (keep) LineCacheKeep(ctx, p, n, TK_STRING, 0);
        Finish(ctx, unary);
        return unary;
    }
    SetError(ctx, MSG_UNRECOGNIZABLE_ITEM_FOUND_ON_LINE);
    return 0;
}

extern "C" int __cdecl get_string_token(ScriptContext* ctx) {
    CurrentToken& t = ctx->token;
    t.kind = TK_END;
    char* p = t.readPos;
    if (!p) return 0;
    while (IsBlank(*p)) ++p;
    t.readPos = p;
    t.start = p;
    if (*p == 0 || *p == ';') return 0;
    uint8_t c = uint8_t(*p);
    if (!(IsAlnumByte(c) || c == '@' || c == '_')) {
        SetError(ctx, MSG_UNRECOGNIZABLE_ITEM_FOUND_ON_LINE);
        return 0;
    }
    int k = 0, i = 0;
    for (;;) {
        c = uint8_t(p[i]);
        int step;
        if (IsLeadByteCC(c) && p[i + 1]) step = 2;
        else if (IsAlnumByte(c) || c == '@' || c == '_') step = 1;
        else break;
        if (k + step > TEXTBUF) {
            SetError(ctx, MSG_CHARACTER_STRING_TOO_LONG_2048_CHARS_X3F);
            return 0;
        }
        memcpy(t.text + k, p + i, size_t(step));
        k += step;
        i += step;
    }
    t.text[k] = 0;
    t.kind = TK_STRING;
    t.id = -1;
    t.readPos = p + i;
    return 1;
}

extern "C" void __cdecl putback(ScriptContext* ctx) {
    CurrentToken& t = ctx->token;
    if (t.kind == TK_END || !t.start) return;
    t.readPos = t.start;
}
