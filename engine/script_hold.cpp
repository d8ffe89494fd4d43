// script_hold.cpp: holding the running script buffer across lines, and the
// test of which statements can run outside code.
#include "engine/script_hold.h"
#include "engine/udf.h"

namespace {

// The body of the running function, when script is it. A body is fixed
// memory that the engine made itself (statement_loop.cpp): its handle is
// its address and its size is its length and the scrambled zero after it,
// so holding it needs no trip into the system.
const UdfDescriptor* RunningBody(ScriptContext* ctx, HGLOBAL script) {
    const UdfDescriptor* d = UdfAt(ctx, ctx->udf.runningFunction);
    return d && d->body == script ? d : nullptr;
}

}  // namespace

void ReleaseHeldScriptWork(ScriptContext* ctx) {
    // Outside code may run from now on: what was known of texts is not.
    ++ctx->run.textSerial;
    ++ctx->run.holdSerial;
    // (A block whose bytes are at its handle is fixed memory: a body held
    // without a lock, or a fixed block whose lock counts nothing; neither
    // needs letting go.)
    if (ctx->run.heldBytes != static_cast<const void*>(ctx->run.heldScript)) GlobalUnlock(ctx->run.heldScript);
    ctx->run.heldScript = nullptr;
    ctx->run.heldBytes = nullptr;
    ctx->run.heldSize = 0;
}

const uint8_t* HoldScriptWork(ScriptContext* ctx, HGLOBAL script) {
    ReleaseHeldScript(ctx);
    if (!script) return nullptr;
    ++ctx->run.holdSerial;
    if (const UdfDescriptor* d = RunningBody(ctx, script)) {
        ctx->run.heldScript = script;
        ctx->run.heldBytes = static_cast<const uint8_t*>(static_cast<void*>(script));
        ctx->run.heldSize = d->bodyLength + 1;
        return ctx->run.heldBytes;
    }
    const uint8_t* buf = static_cast<const uint8_t*>(GlobalLock(script));
    if (!buf) return nullptr;
    ctx->run.heldScript = script;
    ctx->run.heldBytes = buf;
    ctx->run.heldSize = uint32_t(GlobalSize(script));
    return buf;
}

namespace {

inline uint8_t ClassOf(char ch) { return kCallOutClasses.c[uint8_t(ch)]; }
inline bool IsBlankChar(char ch) { return (ClassOf(ch) & BC_BLANK) != 0; }
inline bool IsWordChar(char ch) { return (ClassOf(ch) & BC_WORD) != 0; }
inline char Lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? char(ch + 32) : ch; }

// The words that open, close or steer a structure, or jump inside the
// script: none of them runs outside code by itself.
enum StructureWord { SW_NONE, SW_IF, SW_ELSE, SW_OTHER };

// (Our own compare: the C library's is a call out of the module.)
bool Same(const char* a, const char* b) {
    for (; *a == *b; ++a, ++b)
        if (!*a) return true;
    return false;
}

StructureWord StructureWordOf(const char* s, int n) {
    if (n < 2 || n > 9) return SW_NONE;
    char w[10];
    for (int i = 0; i < n; ++i) w[i] = Lower(s[i]);
    w[n] = 0;
    static const char* const kWords[] = {"endif", "while", "endwhile", "for", "to", "next", "endfor", "switch",
                                         "select", "case", "break", "continue", "endswitch", "endselect", "end",
                                         "gosub", "return"};
    if (Same(w, "if") || Same(w, "elseif")) return SW_IF;
    if (Same(w, "else")) return SW_ELSE;
    for (const char* k : kWords)
        if (k[0] == w[0] && Same(k, w)) return SW_OTHER;
    return SW_NONE;
}

// The statement after the word "then" (outside quotes) of an If line, or
// null when there is none.
const char* AfterThen(const char* s) {
    char quote = 0;
    for (int i = 0; s[i]; ++i) {
        char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'' || c == '`') {
            quote = c;
            continue;
        }
        if ((c == 't' || c == 'T') && Lower(s[i + 1]) == 'h' && Lower(s[i + 2]) == 'e' && Lower(s[i + 3]) == 'n' &&
            !IsWordChar(s[i + 4]) && (i == 0 || !IsWordChar(s[i - 1])))
            return s + i + 4;
    }
    return nullptr;
}

bool MayCallOut(const char* s, int depth, bool scan) {
    // A call or an object member anywhere on the line (a '.' before a
    // letter; "1.5" is no member).
    for (const char* p = s; scan; ++p) {
        while (!(ClassOf(*p) & BC_STOP)) ++p;
        char c = *p;
        if (c == 0 || c == ';') break;  // the end, or a comment to the end of the line
        if (c == '(') return true;
        if (c == '.') {
            if (ClassOf(p[1]) & BC_ALPHA) return true;
            continue;
        }
        // A quoted text, to its closing quote.
        const char* q = p + 1;
        while (*q && *q != c) ++q;
        if (!*q) break;
        p = q;
    }
    while (IsBlankChar(*s)) ++s;
    int n = 0;
    while (IsWordChar(s[n])) ++n;
    if (n == 0) return *s == 0;  // "*p = ...", "[...]": an expression; an empty statement is left to the driver
    const char* rest = s + n;
    while (IsBlankChar(*rest)) ++rest;
    switch (StructureWordOf(s, n)) {
    case SW_IF: {
        const char* then = AfterThen(rest);
        if (!then) return false;
        while (IsBlankChar(*then)) ++then;
        return *then && *then != ';' && (depth > 4 || MayCallOut(then, depth + 1, scan));
    }
    case SW_ELSE: return *rest && *rest != ';' && (depth > 4 || MayCallOut(rest, depth + 1, scan));
    case SW_OTHER: return false;
    case SW_NONE: break;
    }
    // A word followed by an operator or an index is an expression or an
    // assignment; a word alone or before another word may be a command.
    char c = *rest;
    return c == 0 || c == ';' || IsWordChar(c) || c == '"' || c == '\'' || c == '`' || c == '%';
}

}  // namespace

bool StatementMayCallOut(const char* text, bool hasStops) { return MayCallOut(text, 0, hasStops); }
