// keywords.cpp: the keyword table and the name lookup. Words are found by a
// binary search within the rows of their first character, operators by a
// short scan of those rows; user-defined, extender and host functions are
// looked at only when the table has no match.
#include "engine/keywords.h"
#include "engine/array_store.h"
#include "engine/charclass.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/trace.h"
#include "engine/udf.h"
#include "engine/var_pointers.h"
#include "engine/variables.h"

#include <stdio.h>
#include <string.h>

const KeywordRecord kKeywordTable[KEYWORD_COUNT] = {
#include "keyword_table.inc"
};

namespace {

// Rows [start, end) of the table whose names begin with each byte 0..127.
struct KeywordIndex {
    bool     ready;
    uint16_t start[128];
    uint16_t end[128];
};
KeywordIndex g_index;
KeywordIndex g_indexCopy;   // the index as it was built, to tell damage

// For the keyword-lookup trace dump: 0 not built yet, 1 intact, 2 damaged.
int IndexState() {
    if (!g_index.ready) return 0;
    return memcmp(&g_index, &g_indexCopy, sizeof g_index) == 0 ? 1 : 2;
}

void IndexBox(ScriptContext* ctx, const char* text, const char* title) {
    MessageBoxOrLog(ctx, GetFocus(), text, title, MB_OK | MB_SETFOREGROUND);
}

// Built on the first lookup. The generator checks the order at build time;
// the two boxes catch a table that was changed by hand anyway.
void BuildIndex(ScriptContext* ctx) {
    for (int c = 0; c < 128; ++c) g_index.start[c] = g_index.end[c] = 0;
    int prev = -1;
    for (int i = 0; i < KEYWORD_COUNT; ++i) {
        int c = uint8_t(kKeywordTable[i].name[0]);
        if (c != prev) {
            if (c < prev) IndexBox(ctx, kKeywordTable[i].name, "FSOP782");
            if (int(kKeywordTable[i].id) != i) IndexBox(ctx, kKeywordTable[i].name, "FNP983");
            if (c < 128) g_index.start[c] = uint16_t(i);
            if (prev >= 0 && prev < 128) g_index.end[prev] = uint16_t(i);
            prev = c;
        }
    }
    if (prev >= 0 && prev < 128) g_index.end[prev] = KEYWORD_COUNT;
    // Characters without rows get empty ranges.
    for (int c = 0; c < 128; ++c)
        if (g_index.end[c] < g_index.start[c]) g_index.end[c] = g_index.start[c];
    g_index.ready = true;
    g_indexCopy = g_index;
}

// The lower-cased text at p equals name (of length n).
inline bool PrefixEqualsLower(const uint8_t* p, const char* name, int n) {
    for (int i = 0; i < n; ++i) {
        if (!p[i] || LowerByteCC(p[i]) != uint8_t(name[i])) return false;
    }
    return true;
}

// Whether a name of length n matched at p may stand as a word there.
inline bool EndsWord(const uint8_t* p, int n, int identifierMode) {
    return !identifierMode || !IsWordByte(p[n]);
}

// The longest of a list of records whose name matches the text at p.
int LongestRecordMatch(const KeywordRecord* rows, int count, const uint8_t* p, int identifierMode, int stopAtEmpty,
                       int* length) {
    int best = -1, bestLen = 0;
    for (int i = 0; i < count; ++i) {
        int n = rows[i].nameLen;
        if (n == 0) {
            if (stopAtEmpty) break;
            continue;
        }
        if (n > 33 || n <= bestLen) continue;
        if (PrefixEqualsLower(p, rows[i].name, n) && EndsWord(p, n, identifierMode)) {
            best = i;
            bestLen = n;
        }
    }
    *length = bestLen;
    return best;
}

// A word followed by subscripts and a "." names an element's member when
// the word is a variable holding an array, a COM array or a pointer to an array.
bool ArrayMemberWord(ScriptContext* ctx, const char* word) {
    int i = FindVarIndex(ctx, word);
    if (i == NO_VAR_INDEX) return false;
    const ValueCore& v = ctx->host.varTable[i].value;
    if ((v.type & VT_Q_ARRAY) && v.text) return true;
    if ((v.type & VT_Q_VARIANT) && (v.variant.vt & VT_ARRAY)) return true;
    if ((v.type & VT_Q_TEXT) && v.text) {
        // The text is copied first: the pointer test may switch tables.
        char text[80];
        const char* s = HeapPtr(ctx, v.text);
        size_t n = strlen(s);
        if (n < 38 || n > 67) return false;
        memcpy(text, s, n + 1);
        return IsVarPointerArray(ctx, text) != 0;
    }
    return false;
}

void DebugRangeBoxes(ScriptContext* ctx, int c, const char* rest) {
    char a[16], b[16], caption[80];
    snprintf(a, sizeof a, "%d", c < 128 ? g_index.start[c] : 0);
    snprintf(b, sizeof b, "%d", c < 128 ? g_index.end[c] : 0);
    lstrcpynA(caption, rest, sizeof caption);
    MessageBoxOrLog(ctx, ctx->host.hostWindow, a, "X'n'Y are:", MB_OK);
    MessageBoxOrLog(ctx, ctx->host.hostWindow, b, caption, MB_OK);
}

}  // namespace

namespace {

// strcmp's order on unsigned bytes, inline: the keyword search runs it for
// every word of every line.
inline int CompareWord(const char* a, const char* b) {
    const uint8_t* x = reinterpret_cast<const uint8_t*>(a);
    const uint8_t* y = reinterpret_cast<const uint8_t*>(b);
    while (*x && *x == *y) ++x, ++y;
    return int(*x) - int(*y);
}

}  // namespace

int LookupKeywordLen(ScriptContext* ctx, int identifierMode, int* length) {
    *length = 0;
    if (!g_index.ready) BuildIndex(ctx);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(ctx->token.readPos);
    if (!p || !*p) return 0;
    uint8_t first = LowerByteCC(p[0]);

    if (ctx->settings.debugWords[0] == 12) DebugRangeBoxes(ctx, first, reinterpret_cast<const char*>(p));
    if (ctx->trace.options & 4) TraceDumpKeywordLookup(ctx, IndexState());

    if (identifierMode) {
        // Member syntax: obj.name, and arr[1].name for an array variable.
        char word[32];
        int n = 0;
        while (n <= 30) {
            uint8_t c = p[n];
            if (IsAlnumByte(c) || c == '_' || (c == '@' && n == 0)) {
                if (n < 31) word[n] = char(LowerByteCC(c));
                ++n;
            } else {
                break;
            }
        }
        if (n <= 30) {
            word[n] = 0;
            if (p[n] == '.') {
                ctx->token.id = KW_Q_OLEOBJECT;
                *length = n;
                return 1;
            }
            if (p[n] == '[' && IsSubscriptThenDot(reinterpret_cast<const char*>(p + n)) &&
                ArrayMemberWord(ctx, word)) {
                ctx->token.id = KW_Q_OLEOBJECT;
                *length = n;
                return 1;
            }
        }
    }

    if (first < 128) {
        int lo = g_index.start[first], hi = g_index.end[first];
        if (identifierMode) {
            char word[32];
            int n = 0;
            while (IsWordByte(p[n])) {
                if (n < 31) word[n] = char(LowerByteCC(p[n]));
                if (++n > 30) break;
            }
            if (n <= 30) {
                word[n] = 0;
                while (lo < hi) {
                    int mid = (lo + hi) / 2;
                    int c = CompareWord(kKeywordTable[mid].name, word);
                    if (c == 0) {
                        int id = mid;
                        int len = kKeywordTable[mid].nameLen;
                        if (id == KW_MOD && p[len] == '=') {
                            id = KW_MOD_ASSIGN;
                            len = 4;
                        }
                        ctx->token.id = id;
                        *length = len;
                        return 1;
                    }
                    if (c < 0) lo = mid + 1;
                    else hi = mid;
                }
            }
        } else {
            int best = -1, bestLen = 0;
            for (int i = lo; i < hi; ++i) {
                int n = kKeywordTable[i].nameLen;
                if (n > bestLen && PrefixEqualsLower(p, kKeywordTable[i].name, n)) {
                    best = i;
                    bestLen = n;
                }
            }
            if (best >= 0) {
                ctx->token.id = best;
                *length = bestLen;
                return 1;
            }
        }
    }

    // User-defined functions.
    if (ctx->udf.functionCount > 0) {
        int best = -1, bestLen = 0;
        int count = ctx->udf.functionCount < MAX_UDF ? ctx->udf.functionCount : MAX_UDF;
        for (int i = 0; i < count; ++i) {
            UdfDescriptor* d = UdfAt(ctx, i);
            if (!d) continue;
            int n = d->nameLen;
            if (n <= bestLen || n > 30) continue;
            if (PrefixEqualsLower(p, d->name, n) && EndsWord(p, n, identifierMode)) {
                best = i;
                bestLen = n;
            }
        }
        if (best >= 0) {
            ctx->token.id = UDF_ID_BASE + best;
            *length = bestLen;
            return 1;
        }
    }

    // Extender functions.
    uint32_t rows = ctx->extend.functionRowCount;
    if (rows > 0 && ctx->extend.functionRows) {
        if (rows > EXTENDER_ROWS) rows = EXTENDER_ROWS;
        const KeywordRecord* t = static_cast<const KeywordRecord*>(GlobalLock(ctx->extend.functionRows));
        if (t) {
            int len = 0;
            int row = LongestRecordMatch(t, int(rows), p, identifierMode, 0, &len);
            GlobalUnlock(ctx->extend.functionRows);
            if (row >= 0) {
                ctx->token.id = EXTENDER_ID_BASE + row;
                *length = len;
                return 1;
            }
        }
    }

    // Host functions: words only.
    if (identifierMode && ctx->host.hostFunctionTable) {
        int len = 0;
        int row = LongestRecordMatch(ctx->host.hostFunctionTable, HOST_ID_LAST - HOST_ID_BASE + 1, p, 1, 1, &len);
        if (row >= 0) {
            ctx->token.id = HOST_ID_BASE + row;
            *length = len;
            return 1;
        }
    }
    return 0;
}

int LookupKeyword(ScriptContext* ctx, int identifierMode) {
    int len;
    return LookupKeywordLen(ctx, identifierMode, &len);
}

namespace {

// A copy of the record of a host or extender id; 0 when there is none.
int ForeignRecord(ScriptContext* ctx, int id, KeywordRecord* out) {
    if (id >= HOST_ID_BASE && id <= HOST_ID_LAST) {
        const KeywordRecord* t = ctx->host.hostFunctionTable;
        if (!t) return 0;
        int row = id - HOST_ID_BASE;
        for (int i = 0; i < row; ++i)
            if (t[i].nameLen == 0) return 0;
        if (t[row].nameLen == 0) return 0;
        *out = t[row];
        return 1;
    }
    if (id >= EXTENDER_ID_BASE && id <= EXTENDER_ID_LAST) {
        uint32_t row = uint32_t(id - EXTENDER_ID_BASE);
        if (row >= ctx->extend.functionRowCount || row >= EXTENDER_ROWS || !ctx->extend.functionRows) return 0;
        const KeywordRecord* t = static_cast<const KeywordRecord*>(GlobalLock(ctx->extend.functionRows));
        if (!t) return 0;
        *out = t[row];
        GlobalUnlock(ctx->extend.functionRows);
        return 1;
    }
    return 0;
}

}  // namespace

uint32_t KeywordKindOf(ScriptContext* ctx, int id) {
    if (id >= 0 && id < KEYWORD_COUNT) {
        // A built-in the host switched off (DLLServices service 24) is
        // known by its kind word's bit 0x2000 and no longer runs.
        bool off = ctx && (ctx->extend.builtinsOff[id >> 3] >> (id & 7) & 1);
        return kKeywordTable[id].kind | (off ? 0x2000u : 0u);
    }
    if (id >= UDF_ID_BASE && id <= UDF_ID_LAST) return KK_FUNCTION;
    KeywordRecord r;
    if (ForeignRecord(ctx, id, &r)) return r.kind;
    return KK_NONE;
}

int KeywordCallInfo(ScriptContext* ctx, int id, CallInfo* out) {
    KeywordRecord r;
    if (id >= 0 && id < KEYWORD_COUNT) {
        r = kKeywordTable[id];
    } else if (id >= UDF_ID_BASE && id <= UDF_ID_LAST) {
        UdfDescriptor* d = UdfAt(ctx, id - UDF_ID_BASE);
        if (!d) return 0;
        out->required = d->paramCount;
        out->optional = 0;
        out->argLow = out->argHigh = 0xFFFFFFFFu;
        out->kind = KK_FUNCTION;
        out->value = 0;
        return 1;
    } else if (!ForeignRecord(ctx, id, &r)) {
        return 0;
    }
    out->required = r.counts & 0xFF;
    out->optional = (r.counts >> 8) & 0xFF;
    out->argLow = r.argLow;
    out->argHigh = r.argHigh;
    out->kind = r.kind;
    out->value = r.counts;
    return 1;
}

void KeywordName(ScriptContext* ctx, int id, char* out) {
    out[0] = 0;
    if (id >= 0 && id < KEYWORD_COUNT) {
        lstrcpynA(out, kKeywordTable[id].name, 35);
        return;
    }
    if (id >= UDF_ID_BASE && id <= UDF_ID_LAST) {
        UdfDescriptor* d = UdfAt(ctx, id - UDF_ID_BASE);
        if (d) lstrcpynA(out, d->name, 31);
        return;
    }
    KeywordRecord r;
    if (ForeignRecord(ctx, id, &r)) {
        int n = r.nameLen < 34 ? r.nameLen : 33;
        memcpy(out, r.name, size_t(n));
        out[n] = 0;
    }
}
