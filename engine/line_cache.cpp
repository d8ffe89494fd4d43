// line_cache.cpp: the compiled-line cache (see line_cache.h). Lines are
// kept in a set-associative table of the context's own: a line whose set
// is full replaces the line of the set used least recently, so the cache
// stays bounded however many lines a script has.
#include "engine/line_cache.h"
#include "engine/compiled_expr.h"
#include "engine/evaluator.h"
#include "engine/expression.h"
#include "engine/fast_text.h"
#include "engine/keywords.h"

#include <string.h>

// A compiled statement of a line, by the offset where it begins.
struct CompiledSlot {
    int16_t       offset;
    uint8_t       kind;
    uint8_t       tries;
    CompiledExpr* code;
};

struct CachedLine {
    HGLOBAL         script;
    int32_t         linePos;
    uint32_t        serial;
    uint32_t        lastUse;
    LineCacheTables tables;   // the tables that the kept names were resolved in
    uint16_t        textLen;
    uint16_t        count;
    uint16_t        capacity;
    CachedToken*    tokens;
    char*           text;     // the line as it was kept
    uint8_t*        at;       // per offset: 1 + index of the token that starts there, 0 none
    CompiledSlot    compiled[2];
};

namespace {

const int kSetBits = 8;
const int kWays = 4;
const int kSlots = kWays << kSetBits;
const int kMaxTokens = 254;  // what a byte of the offset index can name
const uint32_t kStackMargin = 64 * 1024;

struct LineCache {
    uint32_t    planned;      // first, as LineCacheNotePlanned counts here
    CachedLine* slots[kSlots];
    uint32_t    nextSerial;
    uint32_t    served;
    uint32_t    clock;        // counts visits, for the least recently used line
    CachedLine* active;       // never a freed line: replacing the active line clears it
    char*       base;         // the text the active line's offsets count from
    int         activeSlot;
};

inline LineCache* CacheOf(ScriptContext* ctx) { return static_cast<LineCache*>(ctx->run.lineCache); }

inline LineCacheTables CurrentTables(ScriptContext* ctx) {
    LineCacheTables t;
    t.epoch = ctx->run.lineCacheEpoch;
    t.udfCount = ctx->udf.functionCount;
    t.extenderRows = ctx->extend.functionRowCount;
    t.extenderTable = ctx->extend.functionRows;
    t.hostTable = ctx->host.hostFunctionTable;
    return t;
}

inline bool SameTables(const LineCacheTables& a, const LineCacheTables& b) {
    return a.epoch == b.epoch && a.udfCount == b.udfCount && a.extenderRows == b.extenderRows &&
           a.extenderTable == b.extenderTable && a.hostTable == b.hostTable;
}

// The first slot of the set of a line.
inline int SetOf(HGLOBAL script, int32_t linePos) {
    uint32_t h = uint32_t(uintptr_t(script)) ^ (uint32_t(linePos) * 0x9E3779B1u);
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return int(h & ((1u << kSetBits) - 1)) * kWays;
}

// The first n bytes of the kept text equal the line's; the compare stops at
// the first difference, so it never reads past the end of a shorter line.
inline bool SameText(const char* kept, const char* line, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (kept[i] != line[i]) return false;
    return true;
}

void ForgetCompiled(CachedLine* e) {
    for (CompiledSlot& c : e->compiled) {
        FreeCompiledExpr(c.code);
        c.code = nullptr;
        c.offset = -1;
        c.tries = 0;
    }
}

void ForgetTokens(CachedLine* e, const LineCacheTables& tables) {
    ForgetCompiled(e);
    e->count = 0;
    memset(e->at, 0, e->textLen);
    e->tables = tables;
}

CachedLine* NewLine(ScriptContext* ctx, LineCache* lc, const char* line, int len, HGLOBAL script, int32_t linePos) {
    int capacity = len < kMaxTokens ? len : kMaxTokens;
    size_t head = (sizeof(CachedLine) + 7) & ~size_t(7);
    size_t size = head + size_t(capacity) * sizeof(CachedToken) + size_t(len) + 1 + size_t(len);
    auto* raw = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, size));
    if (!raw) return nullptr;
    auto* e = reinterpret_cast<CachedLine*>(raw);
    e->script = script;
    e->linePos = linePos;
    e->serial = ++lc->nextSerial;
    e->lastUse = 0;
    e->textLen = uint16_t(len);
    e->capacity = uint16_t(capacity);
    e->tokens = reinterpret_cast<CachedToken*>(raw + head);
    e->text = reinterpret_cast<char*>(e->tokens + capacity);
    memcpy(e->text, line, size_t(len) + 1);
    e->at = reinterpret_cast<uint8_t*>(e->text + len + 1);
    for (CompiledSlot& c : e->compiled) c.code = nullptr;
    ForgetTokens(e, CurrentTables(ctx));
    return e;
}

void FreeLine(LineCache* lc, int slot) {
    CachedLine* e = lc->slots[slot];
    if (!e) return;
    if (lc->active == e) lc->active = nullptr;
    lc->slots[slot] = nullptr;
    ForgetCompiled(e);
    HeapFree(GetProcessHeap(), 0, e);
}

// The line a hint names, while it is still the one kept in its slot (a
// freed line's slot holds another, or a new line has a new serial), for
// the line at linePos of script; else null.
CachedLine* HintedLine(LineCache* lc, const LineCacheHint* hint, HGLOBAL script, int32_t linePos) {
    CachedLine* e = hint ? hint->line : nullptr;
    if (!e || lc->slots[hint->slot] != e || e->serial != hint->serial || e->script != script || e->linePos != linePos)
        return nullptr;
    return e;
}

}  // namespace

LineCacheScope::LineCacheScope(ScriptContext* ctx, char* line, int32_t linePos, HGLOBAL script, bool uncachedText,
                               LineCacheHint* hint)
    : ctx_(ctx), saved_(nullptr), savedSerial_(0), savedBase_(nullptr), savedSlot_(0) {
    LineCache* lc = CacheOf(ctx);
    if (!lc) {
        lc = static_cast<LineCache*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(LineCache)));
        if (!lc) return;
        ctx->run.lineCache = lc;
    }
    saved_ = lc->active;
    savedSerial_ = saved_ ? saved_->serial : 0;
    savedBase_ = lc->base;
    savedSlot_ = lc->activeSlot;
    // The rest of a line that is running already (Then, Else, Execute).
    if (saved_ && savedBase_ == line && saved_->script == script && saved_->linePos == linePos) return;
    lc->active = nullptr;
    if (!line || !line[0]) return;
    if (CachedLine* e = HintedLine(lc, hint, script, linePos)) {
        e->lastUse = ++lc->clock;
        lc->active = e;
        lc->base = line;
        lc->activeSlot = hint->slot;
        return;
    }
    int set = SetOf(script, linePos);
    int slot = -1;
    for (int w = 0; w < kWays; ++w) {
        CachedLine* x = lc->slots[set + w];
        if (x && x->script == script && x->linePos == linePos) {
            slot = set + w;
            break;
        }
    }
    if (slot < 0) {
        // An empty slot of the set, or the one used least recently.
        slot = set;
        for (int w = 0; w < kWays; ++w) {
            CachedLine* x = lc->slots[set + w];
            if (!x) {
                slot = set + w;
                break;
            }
            if (x->lastUse < lc->slots[slot]->lastUse) slot = set + w;
        }
    }
    CachedLine* e = lc->slots[slot];
    // The kept text and its end against the line: a shorter line differs
    // at its end, a longer one at the kept text's end.
    bool same = e && e->script == script && e->linePos == linePos && SameText(e->text, line, size_t(e->textLen) + 1);
    if (!same) {
        if (uncachedText) return;
        size_t len = QStrLen(line);
        if (len > MAX_LINE) return;
        FreeLine(lc, slot);
        e = NewLine(ctx, lc, line, int(len), script, linePos);
        if (!e) return;
        lc->slots[slot] = e;
    }
    e->lastUse = ++lc->clock;
    lc->active = e;
    lc->base = line;
    lc->activeSlot = slot;
    if (hint) *hint = LineCacheHint{e, e->serial, slot};
}

LineCacheScope::~LineCacheScope() {
    LineCache* lc = CacheOf(ctx_);
    if (!lc) return;
    // The line that was active may have been replaced by a line of a
    // nested level meanwhile.
    bool valid = saved_ && lc->slots[savedSlot_] == saved_ && saved_->serial == savedSerial_;
    lc->active = valid ? saved_ : nullptr;
    lc->base = savedBase_;
    lc->activeSlot = savedSlot_;
}

CachedToken* LineCacheFind(ScriptContext* ctx, const char* p, bool* keep) {
    *keep = false;
    LineCache* lc = CacheOf(ctx);
    if (!lc || !lc->active) return nullptr;
    CachedLine* e = lc->active;
    uintptr_t off = uintptr_t(p - lc->base);
    if (off >= e->textLen || LookupsWatched(ctx)) return nullptr;
    int i = e->at[off];
    if (!i) {
        *keep = e->count < e->capacity;
        return nullptr;
    }
    CachedToken* k = &e->tokens[i - 1];
    if (k->tables) {
        LineCacheTables now = CurrentTables(ctx);
        if (!SameTables(now, e->tables)) {
            ForgetTokens(e, now);
            *keep = true;
            return nullptr;
        }
    }
    ++lc->served;
    return k;
}

void LineCacheKeep(ScriptContext* ctx, const char* p, int len, int kind, int id) {
    LineCache* lc = CacheOf(ctx);
    if (!lc || !lc->active || len <= 0) return;
    CachedLine* e = lc->active;
    uintptr_t off = uintptr_t(p - lc->base);
    if (off >= e->textLen || off + uintptr_t(len) > e->textLen || e->at[off]) return;
    // Numbers and the engine's own keywords are found before any table of
    // functions is looked at; everything else depends on those tables.
    bool tables = !(kind == TK_INTEGER || kind == TK_FLOAT || (kind == TK_KEYWORD && id >= 0 && id < KEYWORD_COUNT));
    if (tables) {
        LineCacheTables now = CurrentTables(ctx);
        if (!SameTables(now, e->tables)) ForgetTokens(e, now);
    }
    if (e->count >= e->capacity) return;
    CachedToken& k = e->tokens[e->count];
    k.start = uint16_t(off);
    k.len = uint16_t(len);
    k.kind = uint8_t(kind);
    k.tables = tables ? 1 : 0;
    k.unused = 0;
    k.id = id;
    k.table = nullptr;
    k.index = -1;
    e->at[off] = uint8_t(++e->count);
}

bool LineCacheStackRoom() {
    // Twice the margin of the compiled paths: a statement's own frames
    // below the loop that asks stay well within the difference.
    return !EvalStackLow(2 * kStackMargin);
}

bool FastPathsAllowed(ScriptContext* ctx) {
    // What watches the evaluator at work sees it do all of it.
    return !LookupsWatched(ctx) && !ctx->trace.mode && !ctx->trace.options && !ctx->run.debugStep &&
           !EvalStackLow(kStackMargin);
}

CompiledExpr* LineCacheCompiled(ScriptContext* ctx, const char* p, int kind) {
    LineCache* lc = CacheOf(ctx);
    if (!lc || !lc->active || !p) return nullptr;
    if (!FastPathsAllowed(ctx)) return nullptr;
    CachedLine* e = lc->active;
    while (*p == ' ' || *p == '\t') ++p;
    uintptr_t off = uintptr_t(p - lc->base);
    if (off >= e->textLen) return nullptr;
    LineCacheTables now = CurrentTables(ctx);
    if (!SameTables(now, e->tables)) {
        ForgetTokens(e, now);
        return nullptr;
    }
    CompiledSlot* free = nullptr;
    for (CompiledSlot& c : e->compiled) {
        if (c.offset == int16_t(off) && c.kind == kind) {
            if (c.code || c.tries >= 2) return c.code;
            free = &c;
            break;
        }
        if (c.offset < 0 && !free) free = &c;
    }
    if (!free) return nullptr;
    // The first visit reads the tokens the second one compiles.
    free->offset = int16_t(off);
    free->kind = uint8_t(kind);
    ++free->tries;
    KeptTokens kept{lc->base, e->textLen, e->at, e->tokens};
    free->code = CompileStatement(ctx, kept, int(off), kind);
    return free->code;
}

namespace {

// The structure keywords whose expression the compiled paths may take.
bool TakesCondition(int id) {
    switch (id) {
    case KW_IF:
    case KW_ELSEIF:
    case KW_WHILE:
    case KW_SWITCH:
    case KW_SELECT:
    case KW_CASE: return true;
    default: return false;
    }
}

// Whether the keyword is among the line's kept tokens.
bool HasKeyword(const CachedLine* e, int id) {
    for (int n = 0; n < e->count; ++n)
        if (e->tokens[n].kind == TK_KEYWORD && e->tokens[n].id == id) return true;
    return false;
}

void SetPlan(LinePlan* plan, CompiledExpr* assignment, CompiledExpr* condition, int keyword, int keywordLen,
             bool bare, bool skipOnly) {
    plan->assignment = assignment;
    plan->condition = condition;
    plan->keyword = keyword;
    plan->keywordLen = keywordLen;
    plan->bare = bare;
    plan->skipOnly = skipOnly;
    plan->staysInside = false;
    plan->plainAssignment = false;
    plan->leanAssignment = false;
    plan->state = PLAN_READY;
}

}  // namespace

bool LineCachePlan(ScriptContext* ctx, const LineCacheHint* hint, HGLOBAL script, int32_t linePos, LinePlan* plan) {
    LineCache* lc = CacheOf(ctx);
    CachedLine* e = lc ? HintedLine(lc, hint, script, linePos) : nullptr;
    if (!e) return false;
    if (!SameTables(CurrentTables(ctx), e->tables) || !FastPathsAllowed(ctx)) return false;
    plan->tables = e->tables;
    for (CompiledSlot& c : e->compiled) {
        if (c.offset == 0 && c.kind == CK_ASSIGNMENT && c.code) {
            PinCompiledExpr(c.code);
            SetPlan(plan, c.code, nullptr, -1, 0, false, false);
            plan->staysInside = CompiledCallsStayInEngine(c.code);
            plan->plainAssignment = CompiledPlainAssignment(c.code);
            plan->leanAssignment = CompiledLeanAssignment(c.code);
            return true;
        }
    }
    // A keyword of the engine's own is found before any table is looked at.
    int i = e->textLen ? e->at[0] : 0;
    if (!i) return false;
    const CachedToken& k = e->tokens[i - 1];
    bool engineKeyword = k.kind == TK_KEYWORD && k.id >= 0 && k.id < KEYWORD_COUNT;
    uint32_t kind = engineKeyword ? KeywordKindOf(nullptr, k.id) : KK_NONE;
    if (k.kind == TK_VARIABLE || (engineKeyword && kind != KK_STRUCTURE && kind != KK_COMMAND)) {
        // In a branch being skipped only this first token is read.
        SetPlan(plan, nullptr, nullptr, -1, 0, false, true);
        return true;
    }
    if (!engineKeyword || kind != KK_STRUCTURE) return false;
    const char* rest = e->text + k.len;
    while (*rest == ' ' || *rest == '\t') ++rest;
    // The compiled expression after a keyword that takes one; such a line
    // is planned once its expression has been compiled (or has failed to).
    CompiledExpr* condition = nullptr;
    bool bare = *rest == 0 || *rest == ';';
    // (Return takes its value's compiled code, when it has a value; the
    // To of a For loop its limit's, when no step follows.)
    int codeKind = TakesCondition(k.id) || (k.id == KW_RETURN && !bare) ? CK_CONDITION
                   : k.id == KW_TO && !HasKeyword(e, KW_BY)           ? CK_FOR_OPERAND
                                                                       : -1;
    if (codeKind >= 0) {
        int16_t off = int16_t(rest - e->text);
        bool tried = false;
        for (CompiledSlot& c : e->compiled) {
            if (c.offset == off && c.kind == codeKind) {
                condition = c.code;
                tried = c.code || c.tries >= 2;
            }
        }
        if (!tried) return false;
    }
    if (condition) PinCompiledExpr(condition);
    SetPlan(plan, nullptr, condition, k.id, k.len, bare, false);
    return true;
}

void LinePlanRelease(LinePlan* plan) {
    if (plan->state == PLAN_READY && plan->assignment) UnpinCompiledExpr(plan->assignment);
    if (plan->state == PLAN_READY && plan->condition) UnpinCompiledExpr(plan->condition);
    plan->assignment = nullptr;
    plan->condition = nullptr;
    plan->state = PLAN_UNKNOWN;
    plan->tries = 0;
}

void LineCacheNewEpoch(ScriptContext* ctx) { ++ctx->run.lineCacheEpoch; }

void LineCacheFree(ScriptContext* ctx) {
    LineCache* lc = CacheOf(ctx);
    if (!lc) return;
    for (int i = 0; i < kSlots; ++i) FreeLine(lc, i);
    HeapFree(GetProcessHeap(), 0, lc);
    ctx->run.lineCache = nullptr;
}

int LineCacheLineCount(ScriptContext* ctx) {
    LineCache* lc = CacheOf(ctx);
    if (!lc) return 0;
    int n = 0;
    for (int i = 0; i < kSlots; ++i) n += lc->slots[i] != nullptr;
    return n;
}

uint32_t LineCacheServed(ScriptContext* ctx) {
    LineCache* lc = CacheOf(ctx);
    return lc ? lc->served : 0;
}

uint32_t LineCachePlanned(ScriptContext* ctx) {
    LineCache* lc = CacheOf(ctx);
    return lc ? lc->planned : 0;
}
