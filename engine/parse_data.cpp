// parse_data.cpp: the parameter split of Call and ParseData.
#include "engine/parse_data.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/values.h"
#include "engine/variables.h"

#include <stdio.h>
#include <string.h>

namespace {

// Turns one text into numbered param variables, with a single template serving both ANSI and
// UTF-16 input. Split reads the old count, zeroes param0, drops the old words, then builds each
// new word in one heap buffer and hands it to the SetWord overload for its character type. The
// order matters: param0 is the only record of how many old words to remove, and it gets the new
// count only after the words are stored without an error.
template <class C> bool IsBlank(C c) { return c == C(' ') || c == C('\t'); }
template <class C> bool IsQuote(C c) { return c == C('"') || c == C('\'') || c == C('`'); }

template <class C> size_t TextLength(const C* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// The word count of the previous split: param0's integer value, or 0.
int PreviousCount(ScriptContext* ctx) {
    int i = FindVarIndex(ctx, "param0");
    if (i == NO_VAR_INDEX) return 0;
    resultants v;
    ClearValue(&v);
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    if (!CopyValue(ctx, &ctx->host.varTable[i].value, &v, i, VK_VAR | VD_VALUE | VM_KEEPARRAY)) return 0;
    // A param0 that is an array or holds no value counts as 0, so no old words are dropped then.
    int n = ((v.type & VT_Q_HASVALUE) && !(v.type & VT_Q_ARRAY) && ValueToInteger(ctx, &v, 0)) ? v.ival : 0;
    ReleaseValue(ctx, &v, 0, VK_VALUE | VM_KEEPARRAY);
    return n;
}

// Drops a variable: its value goes and the entry becomes free.
void DropVariable(ScriptContext* ctx, const char* name) {
    int i = FindVarIndex(ctx, name);
    if (i == NO_VAR_INDEX || i == 0) return;
    VarEntry& e = ctx->host.varTable[i];
    ReleaseValue(ctx, &e.value, i, VK_VAR);
    memset(&e, 0, sizeof e);
    // Only a freed last entry shrinks the count; one in the middle stays as a zeroed gap, so the
    // variables after it keep their index.
    if (i == ctx->vars.count - 1) --ctx->vars.count;
}

bool SetWord(ScriptContext* ctx, int n, const char* word) {
    char name[16];
    snprintf(name, sizeof name, "param%d", n);
    return SetVarByName(ctx, name, word, 0, VT_Q_TEXT) != 0;
}

bool SetWord(ScriptContext* ctx, int n, const wchar_t* word) {
    char name[16];
    snprintf(name, sizeof name, "param%d", n);
    return SetVarByName(ctx, name, word, 0, VT_Q_WIDE) != 0;
}

template <class C> int Split(ScriptContext* ctx, const C* text) {
    int previous = PreviousCount(ctx);
    SetVarByName(ctx, "param0", nullptr, 0, VT_Q_INT);
    if (HasError(ctx)) return 0;
    for (int i = 1; i <= previous; ++i) {
        char name[16];
        snprintf(name, sizeof name, "param%d", i);
        DropVariable(ctx, name);
    }
    if (!text) return 0;
    const C* p = text;
    while (IsBlank(*p)) ++p;
    if (!*p) return 0;

    size_t len = TextLength(p);
    // One buffer serves every word: each character written uses up at least one that was read, so
    // no word outgrows the text.
    C* word = static_cast<C*>(HeapAlloc(GetProcessHeap(), 0, (len + 1) * sizeof(C)));
    if (!word) {
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return 0;
    }
    int count = 0;
    while (*p) {
        size_t n = 0;
        // Only a blank outside quotes ends a word, so a"b ""c" d gives the two words ab "c and d,
        // and a lone "" gives an empty word that still counts.
        while (*p && !IsBlank(*p)) {
            if (IsQuote(*p)) {
                C q = *p++;
                for (;;) {
                    if (!*p) break;  // an open quote runs to the end
                    if (*p == q) {
                        if (p[1] == q) {
                            word[n++] = q;
                            p += 2;
                            continue;
                        }
                        ++p;
                        break;
                    }
                    word[n++] = *p++;
                }
            } else {
                word[n++] = *p++;
            }
        }
        word[n] = 0;
        ++count;
        if (!SetWord(ctx, count, word)) break;
        while (IsBlank(*p)) ++p;
    }
    HeapFree(GetProcessHeap(), 0, word);
    // After an error param0 is left at the 0 written before the split.
    if (HasError(ctx)) return count;
    SetVarByName(ctx, "param0", nullptr, count, VT_Q_INT);
    return count;
}

}  // namespace

int ParseData(ScriptContext* ctx, const char* text) { return Split(ctx, text); }

int ParseDataW(ScriptContext* ctx, const wchar_t* text) { return Split(ctx, text); }

void BiParseData(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    int n = wide ? ParseDataW(ctx, ArgWide(ctx, pack, 1))
                                                  : ParseData(ctx, ArgText(ctx, pack, 1));
    if (!HasError(ctx)) SetResultInt(result, n);
}
