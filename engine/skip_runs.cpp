// skip_runs.cpp: recording and passing runs of skipped lines (skip_runs.h).
//
// A run is known by its buffer, its first line's position and the state at
// its start that its lines can read: the structure stack's depth and top
// frame (and the Switch value, when a Case of the run was compared), the
// nesting flag, the single-line If state, the variable table, the function
// tables, and the tokenizer's lasting fields. Its lines' scrambled bytes
// are kept as one contiguous copy, compared at once. The variables its
// lines mention (a skipped line still reads its first name, which makes a
// variable that is missing) must all be where they were: then reading the
// lines again would make none. What the last line left (the statement's
// kind and outcome, the last result, the tokenizer, the line buffer, the
// frames) is copied back; the message dispatch's count of quiet lines goes
// on as it would have, and a run across which a dispatch would fall due is
// left to the lines one by one.
#include "engine/skip_runs.h"
#include "engine/call_pool.h"
#include "engine/errors.h"
#include "engine/evaluator.h"
#include "engine/keywords.h"
#include "engine/line_cache.h"
#include "engine/line_values.h"
#include "engine/pump.h"
#include "engine/read_cache.h"
#include "engine/statement_exec.h"
#include "engine/statement_loop.h"
#include "engine/structure_stack.h"
#include "extend/extend_tables.h"

#include <emmintrin.h>

namespace {

const uint32_t kSets = 64;         // a power of two
const int      kWays = 4;          // runs kept per set (a Case ladder needs one per value)
const uint32_t kMaxRaw = 768;      // bytes of a run
const int      kMaxVars = 8;       // names its lines mention
const int      kMaxPushed = 4;     // frames it may leave open
const int      kTokenText = 32;    // the tokenizer's text it may leave

struct RunVar {
    VarEntry* table;
    int32_t   index;
    uint8_t   len;
    char      name[31];
};

struct SkipRun {
    // Where it begins.
    HGLOBAL  script;
    uint32_t pos;
    uint32_t key;
    uint32_t lines;      // 0: the slot is free
    uint64_t seen;       // the hold serial under which raw was last found in the held bytes
    // The state at its start.
    VarEntry*       varTable;
    LineCacheTables tables;
    int16_t  function;
    int16_t  bodyFlag;
    int32_t  depth;
    int32_t  topKind;
    uint8_t  topSkip;
    uint8_t  topFlags;
    uint8_t  nesting;
    bool     valueDependent;  // a Case of the run was compared with the Switch value
    int32_t  topResume;
    int16_t  topLoopVariable;
    int32_t  singleLineIf;
    int32_t  tokenId;
    int32_t  tokenVarIndex;
    // Its lines.
    uint32_t rawLength;
    uint32_t end;           // the read position after its last line
    ReadCacheEntry* next;   // the entry of the line read after it last (a guess)
    int32_t  lastLineStart;
    int32_t  maxDepth;      // the deepest the stack went
    int      varCount;
    // What its last line left (what a pass reads first, then the
    // names, the line and the frames left open, in that order; its bytes last).
    int32_t  endDepth;
    int32_t  endTopKind;
    uint8_t  endTopSkip;
    uint8_t  endNesting;
    int32_t  endSingleLineIf;
    int32_t  statementKind;
    int32_t  statementOutcome;
    int32_t  enclosingState;
    resultants lastResult;
    uint32_t resultSpare;
    int32_t  tokenKind;
    int32_t  endTokenId;
    int32_t  endTokenVarIndex;
    uint32_t tokenFlags;
    uint16_t tokenReadOffset;
    uint16_t tokenStartOffset;
    char     tokenText[kTokenText];
    uint32_t textLength;
    RunVar   vars[kMaxVars];
    char     text[READ_CACHE_LINE];
    StructureFrame pushed[kMaxPushed];
    uint8_t  raw[kMaxRaw];  // (last: compared only under a new hold)
};

struct SkipRuns {
    SkipRun* sets[kSets];   // kWays runs each, made when first needed
    uint32_t begins[kSets][kWays];  // where each slot's run began (a quick look: it may be stale)
    uint32_t values[kSets][kWays];  // the same for the Switch value it holds for (ValueTag), or 0
    uint8_t  nextWay[kSets];
    // The run being recorded: its lines follow one another from its start.
    SkipRun* draft;
    int32_t  outerKind;     // the frame under the top one before the line, and its state
    uint8_t  outerSkip;
};

SkipRuns* Runs(ScriptContext* ctx, bool make) {
    if (void* link = SkipRunsLink(ctx)) return static_cast<SkipRuns*>(link);
    if (!make) return nullptr;
    void** slot = SkipRunsSlot(ctx, make);
    if (!slot) return nullptr;
    if (!*slot && make) *slot = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(SkipRuns));
    return static_cast<SkipRuns*>(*slot);
}

uint32_t SetOf(HGLOBAL script, uint32_t pos) {
    uint32_t h = uint32_t(uintptr_t(script));
    return (pos ^ (pos >> 7) ^ (h >> 4) ^ (h >> 12)) & (kSets - 1);
}

// Whether no built-in is switched off (a switched-off keyword reads as a name).
inline bool NoBuiltinOff(const ScriptContext* ctx) { return !ctx->extend.builtinsOffAny; }

// What both recording and passing ask of the context beyond the planned
// lane's conditions: nothing watching the lines (the plan's own
// conditions), no idle hook (which wants a look at the clock every line),
// no built-in switched off, a frame on the stack.
bool RunsAllowed(ScriptContext* ctx) {
    int d = ctx->run.depth;
    return d >= 1 && d <= MAX_FRAMES && !ctx->trace.options && !ctx->trace.mode && ctx->settings.debugWords[0] != 12 &&
           !ctx->run.debugStep && !(ctx->host.hostHooks & 3) && NoBuiltinOff(ctx);
}

void TablesNow(ScriptContext* ctx, LineCacheTables* t) {
    t->epoch = ctx->run.lineCacheEpoch;
    t->udfCount = ctx->udf.functionCount;
    t->extenderRows = ctx->extend.functionRowCount;
    t->extenderTable = ctx->extend.functionRows;
    t->hostTable = ctx->host.hostFunctionTable;
}

// A quick look at the Switch value a run holds for (the top frame's value
// words), never 0; runs that hold for one value are told apart by it
// before their start states are compared (a Case ladder fills a set).
// Values that differ in their low 31 bits get different tags.
inline uint32_t ValueTag(int32_t resume, int16_t loopVariable) {
    return (((uint32_t(resume) << 16) | uint32_t(uint16_t(loopVariable))) << 1) | 1u;
}

// Whether the run's start state is the context's now.
__attribute__((always_inline)) inline bool StartMatches(const SkipRun& r, ScriptContext* ctx) {
    int d = ctx->run.depth;
    if (r.depth != d) return false;
    const StructureFrame& f = ctx->run.stack[d - 1];
    if (r.valueDependent && (r.topResume != f.resume || r.topLoopVariable != f.loopVariable)) return false;
    if ( r.varTable != ctx->host.varTable || r.function != ctx->udf.runningFunction ||
        r.bodyFlag != int16_t(ctx->udf.bodyFlag) || r.nesting != ctx->run.nestingFlag ||
        r.singleLineIf != ctx->run.singleLineIf || r.tokenId != ctx->token.id ||
        r.tokenVarIndex != ctx->token.varIndex)
        return false;
    if (r.topKind != f.kind || r.topSkip != f.skip || r.topFlags != f.flags) return false;
    return LineCacheTablesAreNow(r.tables, ctx);
}

// Whether every name the run's lines mention is still in the entry it was in.
bool VarsInPlace(const SkipRun& r, ScriptContext* ctx) {
    VarEntry* tab = ctx->host.varTable;
    for (int i = 0; i < r.varCount; ++i) {
        const RunVar& v = r.vars[i];
        if (v.table != tab || v.index <= 0 || v.index >= ctx->vars.count) return false;
        const VarEntry& e = tab[v.index];
        if (e.value.type == 0 || (e.value.type & VT_Q_FOREACH)) return false;
        if (v.len < 16) {
            // The name and its end in one compare (an entry's name has 31 bytes).
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e.name));
            __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.name));
            unsigned want = (2u << v.len) - 1;
            if ((unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & want) != want) return false;
            continue;
        }
        for (int j = 0; j <= v.len; ++j)
            if (e.name[j] != v.name[j]) return false;
    }
    return true;
}

// Passes the run: the state its last line left, as line by line.
void Replay(ScriptContext* ctx, const SkipRun& r, resultants* result, char* line, int32_t* position,
            int32_t* lineStart, HGLOBAL script, uint32_t quiet) {
    if (ctx->run.lineCache) *static_cast<uint32_t*>(ctx->run.lineCache) += r.lines;
    // (Every field of the last result is written next.)
    if (!OwnsNothing(&ctx->run.lastResult)) ReleaseValue(ctx, &ctx->run.lastResult, 0, VK_VALUE | VM_KEEPARRAY);
    MoveValueFields(&ctx->run.lastResult, r.lastResult);
    StructureFrame* stack = ctx->run.stack;
    int d = r.depth, fd = r.endDepth;
    if (fd >= d) {
        stack[d - 1].kind = r.endTopKind;
        stack[d - 1].skip = r.endTopSkip;
        for (int i = d; i < fd; ++i) stack[i] = r.pushed[i - d];
    }
    for (int i = fd; i < r.maxDepth; ++i) ClearFrameSlot(stack[i]);
    ctx->run.depth = fd;
    ctx->run.nestingFlag = r.endNesting;
    ctx->run.singleLineIf = r.endSingleLineIf;
    ctx->run.statementKind = r.statementKind;
    ctx->run.statementOutcome = r.statementOutcome;
    ctx->run.enclosingState = r.enclosingState;
    ctx->run.statementPos = r.lastLineStart;
    ctx->run.statementBuffer = script;
    ctx->run.debugLine[0] = 0;
    ctx->run.debugSkip = 0;
    ctx->run.lineStart = r.lastLineStart;
    ctx->run.quietLines = quiet;
    ctx->err.errorShown = 0;
    ctx->err.lastStatementError = 0;
    SetError(ctx, 0);
    CurrentToken& t = ctx->token;
    t.kind = r.tokenKind;
    t.id = r.endTokenId;
    t.varIndex = r.endTokenVarIndex;
    t.flags = r.tokenFlags;
    t.readPos = line + r.tokenReadOffset;
    t.start = line + r.tokenStartOffset;
    // (Whole: the kept text ends in zeros, and the token's room is larger.)
    for (int i = 0; i < kTokenText; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t.text + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.tokenText + i)));
    if (ctx->host.varTable) ctx->host.varTable[0].name[0] = 0;
    for (uint32_t i = 0; i <= r.textLength; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.text + i)));
    *lineStart = r.lastLineStart;
    *position = int32_t(r.end);
    SetValueToZero(result);
    result->spare = r.resultSpare;
}

// The run that begins at pos and holds now, passed; null when there is
// none or it does not hold (nothing changed). (Inline, with the compare of
// the start state: every pass asks them.)
__attribute__((always_inline)) inline SkipRun* TryRun(ScriptContext* ctx, SkipRuns* runs, resultants* result,
                                                      char* line, int32_t* position, int32_t* lineStart, HGLOBAL script,
                                                      uint32_t length, uint32_t pos, uint32_t key) {
    uint32_t s = SetOf(script, pos);
    SkipRun* set = runs->sets[s];
    if (!set) return nullptr;
    const StructureFrame& top = ctx->run.stack[ctx->run.depth - 1];
    uint32_t value = ValueTag(top.resume, top.loopVariable);
    for (int w = 0; w < kWays; ++w) {
        SkipRun& r = set[w];
        if (runs->begins[s][w] != pos || (runs->values[s][w] && runs->values[s][w] != value) || r.lines == 0 ||
            r.script != script || r.pos != pos || r.key != key || !StartMatches(r, ctx))
            continue;
        // The bytes: all in the text or its scrambled zero.
        const uint8_t* buf = ctx->run.heldBytes;
        uint32_t held = ctx->run.heldSize;
        if (ctx->run.heldScript != script || !buf) return nullptr;
        uint32_t text = HeldTextLength(ctx, length);
        if (pos + r.rawLength > text + 1) return nullptr;
        if (r.seen != ctx->run.holdSerial) {
            if (!ReadCacheSameBytes(buf + pos, buf + held, r.raw, r.rawLength)) return nullptr;
            r.seen = ctx->run.holdSerial;
        }
        if (!VarsInPlace(r, ctx)) return nullptr;
        // A filled level frame just above the stack makes a line's end take
        // the long way.
        for (int i = r.depth; i <= r.maxDepth && i <= MAX_FRAMES; ++i)
            if (ReturnFilledAt(ctx, i)) return nullptr;
        if (ctx->run.cancelRequest) return nullptr;
        // The lines before the last count as quiet lines; the statement
        // loop counts the last. A look at the clock among them that finds a
        // dispatch due leaves them to be run one by one.
        uint32_t q = ctx->run.quietLines;
        uint32_t k = r.lines - 1;
        if (k) {
            if (q >= kQuietLinesPerClockLook) return nullptr;
            if (q + k >= kQuietLinesPerClockLook) {
                if (LinePumpWouldBeDue(ctx)) return nullptr;
                q = (q + k) % kQuietLinesPerClockLook;
            } else {
                q += k;
            }
        }
        Replay(ctx, r, result, line, position, lineStart, script, q);
        return &r;
    }
    return nullptr;
}

// Whether the line after "Case" is an integer literal and nothing else.
bool CaseIsLiteral(const char* line, int keywordLen) {
    const char* p = line + keywordLen;
    if (*p != ' ' && *p != '\t') return false;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '-') ++p;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        ++p;
        ++digits;
    }
    if (digits == 0 || digits > 9) return false;
    while (*p == ' ' || *p == '\t') ++p;
    return *p == 0;
}

// The structure keywords whose lines a run may hold: in a skipping state
// they read no expression (a Case is compared only when its value is a
// literal, checked apart).
bool KeywordInRuns(int id) {
    switch (id) {
    case KW_ELSE:
    case KW_ENDIF:
    case KW_ENDSWITCH:
    case KW_ENDSELECT:
    case KW_ENDWHILE:
    case KW_BREAK:
    case KW_CONTINUE:
    case KW_CASE:
    case KW_SWITCH:
    case KW_SELECT:
    case KW_WHILE: return true;
    default: return false;
    }
}

// A slot for a run beginning at pos in the state now: the one that holds
// such a run already, else a free one, else the next in turn.
SkipRun* SlotFor(SkipRuns* runs, ScriptContext* ctx, HGLOBAL script, uint32_t pos, uint32_t key) {
    uint32_t s = SetOf(script, pos);
    if (!runs->sets[s]) {
        runs->sets[s] = static_cast<SkipRun*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(SkipRun) * kWays));
        if (!runs->sets[s]) return nullptr;
    }
    SkipRun* set = runs->sets[s];
    for (int w = 0; w < kWays; ++w) {
        SkipRun& r = set[w];
        if (r.lines && r.script == script && r.pos == pos && r.key == key && StartMatches(r, ctx)) return &r;
    }
    for (int w = 0; w < kWays; ++w)
        if (!set[w].lines) return &set[w];
    SkipRun* r = &set[runs->nextWay[s] % kWays];
    runs->nextWay[s] = uint8_t((runs->nextWay[s] + 1) % kWays);
    return r;
}

void BeginRun(SkipRun* r, ScriptContext* ctx, HGLOBAL script, uint32_t pos, uint32_t key) {
    r->lines = 0;
    r->seen = ctx->run.holdSerial - 1;  // (its bytes are compared when it is first passed)
    r->script = script;
    r->pos = pos;
    r->key = key;
    r->varTable = ctx->host.varTable;
    TablesNow(ctx, &r->tables);
    r->function = ctx->udf.runningFunction;
    r->bodyFlag = int16_t(ctx->udf.bodyFlag);
    int d = ctx->run.depth;
    const StructureFrame& f = ctx->run.stack[d - 1];
    r->depth = d;
    r->topKind = f.kind;
    r->topSkip = f.skip;
    r->topFlags = f.flags;
    r->topResume = f.resume;
    r->topLoopVariable = f.loopVariable;
    r->valueDependent = false;
    r->nesting = ctx->run.nestingFlag;
    r->singleLineIf = ctx->run.singleLineIf;
    r->tokenId = ctx->token.id;
    r->tokenVarIndex = ctx->token.varIndex;
    r->rawLength = 0;
    r->next = nullptr;
    r->maxDepth = d;
    r->varCount = 0;
}

bool NoteVar(SkipRun* r, ScriptContext* ctx) {
    const CurrentToken& t = ctx->token;
    int len = 0;
    while (len < 31 && t.text[len]) ++len;
    if (len > 30 || t.varIndex <= 0) return false;
    for (int i = 0; i < r->varCount; ++i) {
        const RunVar& v = r->vars[i];
        if (v.index == t.varIndex && v.table == ctx->host.varTable) return true;
    }
    if (r->varCount >= kMaxVars) return false;
    RunVar& v = r->vars[r->varCount++];
    v.table = ctx->host.varTable;
    v.index = t.varIndex;
    v.len = uint8_t(len);
    for (int i = 0; i <= len; ++i) v.name[i] = t.text[i];
    return true;
}

// Adds the line just driven (read at from) to the run, with what it left;
// false when the line did more than be skipped, or the run has no room.
bool AddLine(SkipRun* r, SkipRuns* runs, ScriptContext* ctx, const ReadCacheEntry* e, const char* line,
             int32_t position, int32_t lineStart, uint32_t from, bool caseCompared, bool readsName) {
    int d = r->depth;
    int depth = ctx->run.depth;
    if (ctx->err.error || ctx->err.errorShown || ctx->err.lastStatementError || ctx->run.pendingLineError)
        return false;
    if (uint32_t(position) != from + e->advance || e->rawLength != e->advance) return false;
    if (depth < d - 1 || depth > MAX_FRAMES || depth - d > kMaxPushed || ReturnFilledAt(ctx, depth)) return false;
    // A pop of the run's first frame must leave the frame under it as it was.
    if (depth == d - 1 && d >= 2 &&
        (ctx->run.stack[d - 2].kind != runs->outerKind || ctx->run.stack[d - 2].skip != runs->outerSkip))
        return false;
    const resultants& v = ctx->run.lastResult;
    if ((v.type & ~uint32_t(VT_Q_INT)) || v.text || v.wide || v.cell) return false;
    const CurrentToken& t = ctx->token;
    int tl = 0;
    while (tl < kTokenText && t.text[tl]) ++tl;
    if (tl >= kTokenText) return false;
    if (t.readPos < line || t.start < line || t.readPos - line > 0xFFFF || t.start - line > 0xFFFF) return false;
    if (e->textLength >= READ_CACHE_LINE || r->rawLength + e->advance > kMaxRaw) return false;
    if (readsName) {
        if (t.kind == TK_VARIABLE) {
            // A name followed by subscripts may read differently with an array in it.
            if (*t.readPos == '[' || !NoteVar(r, ctx)) return false;
        } else if (t.kind != TK_KEYWORD && t.kind != TK_INTEGER && t.kind != TK_STRING && t.kind != TK_FLOAT) {
            return false;
        }
    }
    if (caseCompared && !r->valueDependent) {
        r->valueDependent = true;
        uint32_t set = SetOf(r->script, r->pos);
        runs->values[set][r - runs->sets[set]] = ValueTag(r->topResume, r->topLoopVariable);
    }
    r->seen = ctx->run.holdSerial - 1;
    for (uint32_t i = 0; i < e->advance; ++i) r->raw[r->rawLength + i] = e->raw[i];
    r->rawLength += e->advance;
    r->end = uint32_t(position);
    r->lastLineStart = lineStart;
    if (depth > r->maxDepth) r->maxDepth = depth;
    r->endDepth = depth;
    if (depth >= d) {
        r->endTopKind = ctx->run.stack[d - 1].kind;
        r->endTopSkip = ctx->run.stack[d - 1].skip;
        for (int i = d; i < depth; ++i) r->pushed[i - d] = ctx->run.stack[i];
    }
    r->endNesting = ctx->run.nestingFlag;
    r->endSingleLineIf = ctx->run.singleLineIf;
    r->statementKind = ctx->run.statementKind;
    r->statementOutcome = ctx->run.statementOutcome;
    r->enclosingState = ctx->run.enclosingState;
    r->lastResult = v;
    r->tokenKind = t.kind;
    r->endTokenId = t.id;
    r->endTokenVarIndex = t.varIndex;
    r->tokenFlags = t.flags;
    r->tokenReadOffset = uint16_t(t.readPos - line);
    r->tokenStartOffset = uint16_t(t.start - line);
    for (int i = 0; i < kTokenText; ++i) r->tokenText[i] = i <= tl ? t.text[i] : 0;
    for (uint32_t i = 0; i <= e->textLength; ++i) r->text[i] = line[i];
    r->textLength = e->textLength;
    ++r->lines;
    return true;
}

// Whether the line just driven ended as EndCleanLine ends a line: then the
// lane goes on as the statement loop would (nothing to give back, nothing
// to decide).
bool EndedCleanly(ScriptContext* ctx, const resultants* result, int r) {
    return r == 1 && !ctx->err.error && !ctx->err.errorShown && !ctx->err.lastStatementError &&
           OwnsNothing(result) && result->type == VT_Q_INT && !ReturnFilledAt(ctx, ctx->run.depth);
}

// The run under way goes on only with the line right after its last,
// nothing else having run in between.
bool DraftGoesOn(const SkipRun* r, ScriptContext* ctx, HGLOBAL script, uint32_t key, uint32_t pos) {
    return r->script == script && r->key == key && r->end == pos && ctx->run.statementPos == r->lastLineStart &&
           ctx->run.statementBuffer == script && ctx->run.depth == r->endDepth &&
           ctx->run.nestingFlag == r->endNesting && ctx->run.statementKind == r->statementKind &&
           ctx->run.singleLineIf == r->endSingleLineIf && ctx->run.stack[r->depth - 1].kind == r->endTopKind &&
           ctx->run.stack[r->depth - 1].skip == r->endTopSkip;
}

}  // namespace

ReadCacheEntry** PassSkippedRun(ScriptContext* ctx, resultants* result, char* line, int32_t* position,
                                int32_t* lineStart, HGLOBAL script, uint32_t length, uint32_t from) {
    if (!EnclosingSkip(ctx) || !RunsAllowed(ctx)) return nullptr;
    SkipRuns* runs = Runs(ctx, false);
    if (!runs) return nullptr;
    uint32_t key = RunningKeyOffset(ctx);
    // A run being recorded that goes on with the next line: that line is
    // driven and recorded.
    if (runs->draft) {
        if (DraftGoesOn(runs->draft, ctx, script, key, from)) return nullptr;
        runs->draft = nullptr;
    }
    SkipRun* r = TryRun(ctx, runs, result, line, position, lineStart, script, length, from, key);
    return r ? &r->next : nullptr;
}

int DriveSkippedLines(ScriptContext* ctx, resultants* result, char* line, ReadCacheEntry* entry, int32_t* position,
                      int32_t* lineStart, HGLOBAL script, uint32_t length, int32_t readFrom, bool& clean) {
    SkipRuns* runs = RunsAllowed(ctx) ? Runs(ctx, true) : nullptr;
    if (!runs) {
        if (SkipRuns* old = Runs(ctx, false)) old->draft = nullptr;
        int rr = DrivePlannedLine(ctx, result, line, &entry->lineHint, &entry->plan, position, *lineStart, script,
                                  length);
        clean = EndedCleanly(ctx, result, rr);
        return rr;
    }
    uint32_t pos = uint32_t(readFrom);
    uint32_t key = RunningKeyOffset(ctx);
    bool skipping = EnclosingSkip(ctx) != 0;
    // A line that runs ends the run under way (and may begin one).
    if (!skipping) runs->draft = nullptr;
    SkipRun* r = runs->draft;
    if (r && !DraftGoesOn(r, ctx, script, key, pos)) r = runs->draft = nullptr;
    if (!r && TryRun(ctx, runs, result, line, position, lineStart, script, length, pos, key)) {
        clean = true;
        return 1;
    }
    // What the line is: only lines that are skipped by their plan, or
    // structure keywords that read no expression here, join a run.
    const LinePlan& plan = entry->plan;
    int d = ctx->run.depth;
    StructureFrame& top = ctx->run.stack[d - 1];
    bool caseCompared = false;
    bool readsName = plan.assignment || plan.skipOnly;
    bool fits = line[0] != '#' && entry->callOut == 0 && entry->pos == pos && entry->script == script;
    if (!skipping) {
        fits = fits && SkipRunMayOpen(plan);
    } else if (fits && !readsName) {
        fits = KeywordInRuns(plan.keyword);
        if (fits && plan.keyword == KW_CASE && top.kind == FRAME_SWITCH &&
            (top.skip == SKIP_BRANCH || top.skip == SKIP_CONTINUE)) {
            caseCompared = true;
            fits = CaseIsLiteral(line, plan.keywordLen);
        }
    }
    if (!fits) {
        runs->draft = nullptr;
        int rr = DrivePlannedLine(ctx, result, line, &entry->lineHint, &entry->plan, position, *lineStart, script,
                                  length);
        clean = EndedCleanly(ctx, result, rr);
        return rr;
    }
    bool fresh = !r;
    if (fresh) {
        r = SlotFor(runs, ctx, script, pos, key);
        if (r) {
            BeginRun(r, ctx, script, pos, key);
            uint32_t set = SetOf(script, pos);
            runs->begins[set][r - runs->sets[set]] = pos;
            runs->values[set][r - runs->sets[set]] = 0;
        }
    }
    runs->draft = nullptr;
    if (r) {
        runs->outerKind = d >= 2 ? ctx->run.stack[d - 2].kind : 0;
        runs->outerSkip = d >= 2 ? ctx->run.stack[d - 2].skip : 0;
    }
    int rr = DrivePlannedLine(ctx, result, line, &entry->lineHint, &entry->plan, position, *lineStart, script, length);
    clean = EndedCleanly(ctx, result, rr);
    if (!r) return rr;
    // (The entry may have gone to another line while the line ran.)
    bool added = clean && entry->pos == pos && entry->script == script && ctx->run.statementPos == *lineStart &&
                 AddLine(r, runs, ctx, entry, line, *position, *lineStart, pos, caseCompared, readsName);
    if (!added) {
        // A run's recorded lines stay; one that has none is no run.
        if (fresh) r->lines = 0;
        return rr;
    }
    // The run ends with the line that left the skipping state or the
    // frame it began in.
    if (EnclosingSkip(ctx) != 0 && ctx->run.depth >= r->depth) runs->draft = r;
    return rr;
}

void FreeSkipRuns(ScriptContext* ctx) {
    void** slot = SkipRunsSlot(ctx, false);
    if (!slot || !*slot) return;
    SkipRuns* runs = static_cast<SkipRuns*>(*slot);
    for (SkipRun* s : runs->sets)
        if (s) HeapFree(GetProcessHeap(), 0, s);
    HeapFree(GetProcessHeap(), 0, runs);
    *slot = nullptr;
}
