// line_cache.h: the compiled-line cache. The tokens of a line are kept the
// first time the tokenizer reads them (their kind, length and resolved
// keyword id) and are served again on later visits of the same line
// without scanning or name look-up, so the evaluator sees exactly the
// tokens it would have read. A line is known by its script buffer and its
// position in it, and every visit compares its text with the kept copy: a
// line that a Goto or the host rewrote is read afresh. Names resolved to
// user-defined, extender or host functions (and every name that resolved
// to none) are kept together with the state of those tables and redone
// when it changes. The cache belongs to the context (run.lineCache).
#pragma once
#include "engine/context.h"

struct CachedLine;
struct CompiledExpr;

struct CachedToken {
    uint16_t start;  // offset in the line of the token's first character
    uint16_t len;    // characters the token takes
    uint8_t  kind;   // TokenKind
    uint8_t  tables; // 1: the look-up depended on the function tables
    uint16_t unused;
    int32_t  id;     // keyword id (keywords only)
    VarEntry* table; // variables: the table and entry the name was last found in
    int32_t  index;
};

// The state of the function tables a name look-up can reach.
struct LineCacheTables {
    uint32_t epoch;
    int32_t  udfCount;
    uint32_t extenderRows;
    void*    extenderTable;
    void*    hostTable;
};

// Diagnostics that report each name look-up must see every one of them.
inline bool LookupsWatched(const ScriptContext* ctx) {
    return ctx->settings.debugWords[0] == 12 || (ctx->trace.options & 4);
}

// Whether the function tables are still those t was taken from.
inline bool LineCacheTablesAreNow(const LineCacheTables& t, const ScriptContext* ctx) {
    return t.epoch == ctx->run.lineCacheEpoch && t.udfCount == ctx->udf.functionCount &&
           t.extenderRows == ctx->extend.functionRowCount && t.extenderTable == ctx->extend.functionRows &&
           t.hostTable == ctx->host.hostFunctionTable;
}

// Where a line was found last: a reader that has checked that the line's
// bytes are unchanged since then finds its kept line again without a search.
struct LineCacheHint {
    CachedLine* line;
    uint32_t    serial;
    int32_t     slot;
};

// Makes a line the one whose tokens the tokenizer serves and keeps, for
// the time of one statement; the line that was active before comes back
// when the scope ends (statements nest: Then, Else, Execute, calls).
class LineCacheScope {
public:
    // line: the whole line text (the statement may start inside it);
    // uncachedText: the text was made by %substitution%, so it is served
    // only when a kept copy of the same text is there already.
    // hint: where the same text of the line was found last (kept up to date
    // here), or null.
    LineCacheScope(ScriptContext* ctx, char* line, int32_t linePos, HGLOBAL script, bool uncachedText,
                   LineCacheHint* hint = nullptr);
    ~LineCacheScope();
    LineCacheScope(const LineCacheScope&) = delete;
    LineCacheScope& operator=(const LineCacheScope&) = delete;

private:
    ScriptContext* ctx_;
    CachedLine*    saved_;
    uint32_t       savedSerial_;
    char*          savedBase_;
    int            savedSlot_;
};

// The kept token at p (a position after blanks), or null; when the line is
// active but holds no token at p, *keep says whether the token read there
// may be kept (LineCacheKeep).
CachedToken* LineCacheFind(ScriptContext* ctx, const char* p, bool* keep);
// Keeps the token just read at p.
void LineCacheKeep(ScriptContext* ctx, const char* p, int len, int kind, int id);

// The function tables changed in a way their counts do not show (all
// user-defined functions dropped, a new run with new host tables).
void LineCacheNewEpoch(ScriptContext* ctx);
// Frees the cache of a context.
void LineCacheFree(ScriptContext* ctx);

// Whether the compiled paths may stand in for the evaluator: not while a
// trace, the keyword-lookup dump or the debugger watch it at work, nor
// near the end of the stack.
bool FastPathsAllowed(ScriptContext* ctx);

// What the statement driver knows of a line that has run before: it is
// one compiled assignment, or it begins with a structure keyword.
struct LinePlan {
    CompiledExpr* assignment;  // the line is this assignment, or null
    CompiledExpr* condition;   // the compiled expression after the keyword, or null
    int32_t       keyword;     // else the structure keyword it begins with, or -1
    int32_t       keywordLen;
    LineCacheTables tables;    // the tables it was made with
    uint8_t       state;       // PLAN_ states (a plan kept by a reader)
    uint8_t       tries;
    bool          bare;        // nothing but blanks or a comment follows the keyword
    bool          skipOnly;    // neither: the line begins with no structure keyword (only a
                               // branch being skipped runs it by its plan)
    bool          staysInside; // the assignment calls only built-ins that run nothing outside
    bool          plainAssignment;  // the assignment calls nothing (CompiledPlainAssignment)
    bool          leanAssignment;   // its calls have lean forms (CompiledLeanAssignment)
};
enum { PLAN_UNKNOWN = 0, PLAN_READY = 1, PLAN_NONE = 2 };

// The plan of the line the hint names (its statement beginning the line),
// when the hint is still good, the function tables are those its tokens
// were read with and the compiled paths may run; else false. The caller
// has checked that the line's text is the one the hint was made for.
bool LineCachePlan(ScriptContext* ctx, const LineCacheHint* hint, HGLOBAL script, int32_t linePos, LinePlan* plan);
// Counts a line run by its plan (LineCachePlanned), in the first field of
// the cache.
inline void LineCacheNotePlanned(ScriptContext* ctx) {
    if (ctx->run.lineCache) ++*static_cast<uint32_t*>(ctx->run.lineCache);
}

// A plan keeps its compiled assignment alive (pinned) until it is let go.
void LinePlanRelease(LinePlan* plan);

// Whether a plan made by LineCachePlan still holds (the caller has checked
// that the line's text is the planned one, and that the stack has room:
// LineCacheStackRoom): the names in the line were resolved with the
// function tables there are now, and nothing that watches the evaluator at
// work is on.
inline bool LinePlanHolds(ScriptContext* ctx, const LinePlan* plan) {
    return LineCacheTablesAreNow(plan->tables, ctx) && ctx->settings.debugWords[0] != 12 && !ctx->trace.options &&
           !ctx->trace.mode && !ctx->run.debugStep;
}
// Whether the stack has room for compiled paths in every statement run
// from here (a statement loop asks once).
bool LineCacheStackRoom();

// For tests: the number of lines kept and of tokens served from the cache.
int      LineCacheLineCount(ScriptContext* ctx);
uint32_t LineCacheServed(ScriptContext* ctx);
// ... and of lines run whole from their compiled form, their tokens unread.
uint32_t LineCachePlanned(ScriptContext* ctx);
