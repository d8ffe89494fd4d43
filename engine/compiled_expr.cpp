// compiled_expr.cpp: compiling the hot statement shapes into postfix code
// over integers, and running it (see compiled_expr.h). The grammar and the
// integer rules are the general evaluator's: the same precedence levels,
// unary operators binding tighter than "**", wrapping arithmetic, both
// sides of "&&" and "||" evaluated.
#include "engine/compiled_expr.h"
#include "engine/line_values.h"
#include "engine/script_hold.h"
#include "engine/array_store.h"
#include "engine/errors.h"
#include "engine/expression.h"
#include "engine/charclass.h"
#include "engine/evaluator.h"
#include "engine/fast_text.h"
#include "engine/guard.h"
#include "engine/heap.h"
#include "engine/keywords.h"
#include "engine/numtext.h"
#include "engine/router.h"
#include "engine/values.h"
#include "engine/variables.h"
#include "engine/structure_stack.h"
#include "textdata/text_lean.h"

#include <string.h>

namespace {

const int kMaxOps = 40;
const int kMaxVars = 8;
const int kMaxDepth = 16;

// OP_CELL takes the subscript from the stack and pushes the integer in
// that cell of a one-dimension array. Code with built-in calls runs on
// value records: OP_TEXT pushes a literal (id: its length, arg: where in
// the pool), OP_ARGVAR a variable that stands alone as a call's argument
// (id: where the argument starts in the line; count 1 when its texts are
// lent to the call, not copied), OP_MARK the place of a call's result
// before its arguments, OP_CALL calls built-in id with the top "count"
// values (arg: its number among the calls) and leaves its result in the
// mark's place, OP_FLOAT a float literal (its text in the pool at arg),
// which also makes the code run on value records.
enum OpCode : uint8_t { OP_INT, OP_VAR, OP_CELL, OP_UNARY, OP_BINARY, OP_TEXT, OP_ARGVAR, OP_CALL, OP_FLOAT, OP_MARK };

struct CompiledOp {
    uint8_t code;
    uint8_t count;  // OP_CALL: the arguments it takes
    uint16_t id;    // operator id
    int32_t arg;    // the integer, or the variable's number
};

// A built-in's argument codes, read once when compiled.
struct CompiledCall {
    uint32_t   argLow, argHigh;
    int        last;  // required plus optional arguments
    DirectCall direct;
    const LeanForm* lean;  // the built-in's lean form, or null
};
const int kMaxCalls = 6;

// A piece appended by "v = v : a : b ...": a text known when compiled, a
// variable (its integer or text), or the next integer the code leaves.
enum ItemKind : uint8_t { ITEM_TEXT, ITEM_VAR, ITEM_INT };

struct AppendItem {
    uint8_t  kind;
    uint8_t  var;
    uint16_t len;
    uint16_t at;  // ITEM_TEXT: where in the pool
};

const int kMaxItems = 8;
const int kPool = 192;

// The integer code as it runs: the postfix ops with an operand folded
// into the binary operator that takes it, and operators numbered densely.
// FC_BINK: top = top op k; FC_BINV: top = top op variable; FC_VARBINK:
// pushes variable op k. FC_VARF and FC_CELLF read the operand whose float
// field the code's last value brings along (see Evaluate).
// FC_VARCELL pushes the cell of array op whose subscript is variable var;
// FC_VBIN: top = variable op top, for a variable whose reading is put off
// to the operator that takes it (no code has effects a read could see).
enum FastCode : uint8_t { FC_INT, FC_VAR, FC_VARF, FC_CELL, FC_CELLF, FC_UNARY, FC_BIN, FC_BINK, FC_BINV, FC_VARBINK,
                          FC_VARCELL, FC_VBIN };

struct FastOp {
    uint8_t code;
    uint8_t op;   // IntOp (binary), or FC_VARCELL's array
    uint8_t var;  // the variable's number
    uint8_t unused;
    int32_t k;    // the constant
};

// The integer operators in a dense numbering.
enum IntOp : uint8_t { IO_BITAND, IO_BITXOR, IO_BITOR, IO_ANDAND, IO_OROR, IO_MUL, IO_PLUS, IO_MINUS, IO_DIV,
                       IO_MOD, IO_POWER, IO_SHL, IO_SHR, IO_NE, IO_LT, IO_LE, IO_EQ, IO_GT, IO_GE, IO_NONE };

struct CompiledVar {
    char     name[32];  // lower case, zero after its end
    uint8_t  len;
    uint8_t  words;     // the 32-bit words that hold the name and its end
    uint32_t lastMask;  // the bytes of the last of them that count
    VarEntry* table;  // where the variable was last found
    int32_t  index;
};

}  // namespace

struct CompiledExpr {
    int        kind;
    int32_t    assignOp;   // KW_ASSIGN or a compound operator (assignments)
    bool       cellTarget; // the assignment stores into a cell: the code first pushes its subscript
    bool       append;     // "v = v : ...": the pieces are appended to v's text
    int        itemCount;
    int        poolUsed;
    AppendItem items[kMaxItems];
    char       pool[kPool];
    int32_t    endOffset;  // where the token that ends the expression is read
    int        opCount;
    int        varCount;
    CompiledOp ops[kMaxOps];
    int        fastCount;  // the integer code's ops (0: code on value records)
    FastOp     fast[kMaxOps];
    CompiledVar vars[kMaxVars];
    int        callCount;
    int        firstCall;  // the op of the first call, -1 when none
    bool       records;    // the code runs on value records (calls, floats)
    bool       lean;       // the code can run lean (LeanCode)
    bool       leanSingle; // ... and the code is one call of literals and variables standing alone
    uint8_t    leanText[kMaxOps];  // lean code: 1 when the call that OP_ARGVAR op n is an argument of takes a text
    uint16_t   leanInts[kMaxOps];  // lean code, OP_CALL op n: bit j, argument j is an integer the call takes as text
    bool       endsStatement;  // nothing but blanks or a comment follows the expression
    uint8_t    thenLen;    // a condition followed by Then: the keyword's length there (else 0)
    bool       thenEnds;   // ... and nothing but blanks or a comment follows the Then
    CompiledCall calls[kMaxCalls];
    int        running;    // runs under way (a call may run script lines)
    bool       orphaned;   // freed by the cache while running: the last run frees it
};

namespace {

bool IsComparison(int id) {
    return id == KW_NE || id == KW_LT || id == KW_LE || id == KW_LTGT || id == KW_EQ || id == KW_GT || id == KW_GE;
}

// The binary operators of each precedence level, lowest first; the concat
// level (":") has none here, so that a ":" ends the expression and the
// statement is not compiled.
bool AtLevel(int level, int id) {
    switch (level) {
    case 0: return id == KW_ANDAND || id == KW_OROR;
    case 1: return id == KW_BITAND || id == KW_BITXOR || id == KW_BITOR;
    case 2: return IsComparison(id);
    case 3: return id == KW_SHL || id == KW_SHR;
    case 4: return id == KW_PLUS || id == KW_MINUS;
    case 5: return id == KW_MUL || id == KW_DIV || id == KW_MOD;
    case 6: return id == KW_POWER;
    default: return false;
    }
}
const int kLevels = 7;

// The base operator of a compound assignment, or -1 for one not compiled
// (":=" is left to the evaluator).
int CompoundBase(int id) {
    if (id == KW_CONCAT_ASSIGN) return -1;
    int base = CompoundBaseOp(id);
    return base == id ? -1 : base;
}

// The evaluator's integer result of x op y; false where it would report an
// error (the general path then reports it).
inline bool IntBinary(int op, int32_t x, int32_t y, int32_t* z) {
    uint32_t ux = uint32_t(x), uy = uint32_t(y);
    switch (op) {
    case KW_BITAND: *z = int32_t(ux & uy); return true;
    case KW_BITXOR: *z = int32_t(ux ^ uy); return true;
    case KW_BITOR: *z = int32_t(ux | uy); return true;
    case KW_ANDAND: *z = (x != 0 && y != 0); return true;
    case KW_OROR: *z = (x != 0 || y != 0); return true;
    case KW_MUL: *z = int32_t(ux * uy); return true;
    case KW_PLUS: *z = int32_t(ux + uy); return true;
    case KW_MINUS: *z = int32_t(ux - uy); return true;
    case KW_DIV:
        if (y == 0) return false;
        *z = (x == INT32_MIN && y == -1) ? INT32_MIN : x / y;
        return true;
    case KW_MOD:
        if (y == 0) return false;
        *z = y == -1 ? 0 : x % y;
        return true;
    case KW_POWER:
        if (y < 0) return false;
        *z = int32_t(PowerWrapped(ux, uy));
        return true;
    case KW_SHL: *z = int32_t(ux << (uy & 31)); return true;
    case KW_SHR: *z = x >> (uy & 31); return true;
    case KW_NE:
    case KW_LTGT: *z = x != y; return true;
    case KW_LT: *z = x < y; return true;
    case KW_LE: *z = x <= y; return true;
    case KW_EQ: *z = x == y; return true;
    case KW_GT: *z = x > y; return true;
    case KW_GE: *z = x >= y; return true;
    default: return false;
    }
}

// The dense number of a binary operator's keyword id.
uint8_t IntOpOf(int id) {
    switch (id) {
    case KW_BITAND: return IO_BITAND;
    case KW_BITXOR: return IO_BITXOR;
    case KW_BITOR: return IO_BITOR;
    case KW_ANDAND: return IO_ANDAND;
    case KW_OROR: return IO_OROR;
    case KW_MUL: return IO_MUL;
    case KW_PLUS: return IO_PLUS;
    case KW_MINUS: return IO_MINUS;
    case KW_DIV: return IO_DIV;
    case KW_MOD: return IO_MOD;
    case KW_POWER: return IO_POWER;
    case KW_SHL: return IO_SHL;
    case KW_SHR: return IO_SHR;
    case KW_NE:
    case KW_LTGT: return IO_NE;
    case KW_LT: return IO_LT;
    case KW_LE: return IO_LE;
    case KW_EQ: return IO_EQ;
    case KW_GT: return IO_GT;
    case KW_GE: return IO_GE;
    default: return IO_NONE;
    }
}

// IntBinary by the dense number.
inline bool IntOpApply(uint8_t op, int32_t x, int32_t y, int32_t* z) {
    uint32_t ux = uint32_t(x), uy = uint32_t(y);
    switch (op) {
    case IO_BITAND: *z = int32_t(ux & uy); return true;
    case IO_BITXOR: *z = int32_t(ux ^ uy); return true;
    case IO_BITOR: *z = int32_t(ux | uy); return true;
    case IO_ANDAND: *z = (x != 0 && y != 0); return true;
    case IO_OROR: *z = (x != 0 || y != 0); return true;
    case IO_MUL: *z = int32_t(ux * uy); return true;
    case IO_PLUS: *z = int32_t(ux + uy); return true;
    case IO_MINUS: *z = int32_t(ux - uy); return true;
    case IO_DIV:
        if (y == 0) return false;
        *z = (x == INT32_MIN && y == -1) ? INT32_MIN : x / y;
        return true;
    case IO_MOD:
        if (y == 0) return false;
        *z = y == -1 ? 0 : x % y;
        return true;
    case IO_POWER:
        if (y < 0) return false;
        *z = int32_t(PowerWrapped(ux, uy));
        return true;
    case IO_SHL: *z = int32_t(ux << (uy & 31)); return true;
    case IO_SHR: *z = x >> (uy & 31); return true;
    case IO_NE: *z = x != y; return true;
    case IO_LT: *z = x < y; return true;
    case IO_LE: *z = x <= y; return true;
    case IO_EQ: *z = x == y; return true;
    case IO_GT: *z = x > y; return true;
    case IO_GE: *z = x >= y; return true;
    default: return false;
    }
}

// ---- The compiler ----

struct Compiler {
    ScriptContext*    ctx;
    const KeptTokens& line;
    CompiledExpr*     out;
    int               pos;    // offset of the next token (before blanks)
    int               depth;  // values on the stack at run time
    int               maxDepth;
    int               nesting;
    bool              callsAllowed;

    // The kept token at pos, or null for the end of the statement (kind
    // TK_END in *end) or a token that is not kept (*end false).
    const CachedToken* Peek(bool* end) const {
        int p = pos;
        while (p < line.len && (line.base[p] == ' ' || line.base[p] == '\t')) ++p;
        *end = p >= line.len || line.base[p] == 0 || line.base[p] == ';';
        if (*end) return nullptr;
        int i = line.at[p];
        return i ? &line.tokens[i - 1] : nullptr;
    }
    bool PeekKeyword(int* id) const {
        bool end;
        const CachedToken* k = Peek(&end);
        if (!k || k->kind != TK_KEYWORD) return false;
        *id = k->id;
        return true;
    }
    void Take(const CachedToken* k) { pos = k->start + k->len; }

    bool Emit(uint8_t code, int id, int32_t arg, int stackChange) {
        if (out->opCount >= kMaxOps) return false;
        // Operands read after a call could have been changed by it: the
        // code declines only before its first call, so they come first.
        if (out->firstCall >= 0 && (code == OP_VAR || code == OP_CELL)) return false;
        if (code == OP_CALL && out->firstCall < 0) out->firstCall = out->opCount;
        CompiledOp& op = out->ops[out->opCount++];
        op.code = code;
        op.count = 0;
        op.id = uint16_t(id);
        op.arg = arg;
        depth += stackChange;
        if (depth > maxDepth) maxDepth = depth;
        return depth <= kMaxDepth;
    }

    // The number of the variable a token names, -1 when too many.
    int VarNumber(const CachedToken* k) {
        if (k->len > 30) return -1;
        char name[32];
        for (int i = 0; i < k->len; ++i) name[i] = char(LowerByteCC(uint8_t(line.base[k->start + i])));
        name[k->len] = 0;
        int n = 0;
        while (n < out->varCount && strcmp(out->vars[n].name, name) != 0) ++n;
        if (n == out->varCount) {
            if (n >= kMaxVars) return -1;
            CompiledVar& v = out->vars[out->varCount++];
            memset(v.name, 0, sizeof v.name);
            memcpy(v.name, name, size_t(k->len) + 1);
            v.len = uint8_t(k->len);
            // The name and its end in whole words, the last one masked.
            v.words = uint8_t((k->len + 4) / 4);
            int tail = (k->len + 1) & 3;
            v.lastMask = tail ? (1u << (8 * tail)) - 1 : 0xFFFFFFFFu;
            v.table = nullptr;
            v.index = -1;
        }
        return n;
    }

    bool Variable(const CachedToken* k) {
        int n = VarNumber(k);
        return n >= 0 && Emit(OP_VAR, 0, n, 1);
    }

    // "[expr]" after an array's name: one subscript only.
    bool Subscript() {
        int id;
        if (!PeekKeyword(&id) || id != KW_LBRACKET) return false;
        bool e;
        Take(Peek(&e));
        if (++nesting > 8 || !Expression(0)) return false;
        --nesting;
        if (!PeekKeyword(&id) || id != KW_RBRACKET) return false;
        Take(Peek(&e));
        return true;
    }

    bool Primary() {
        bool end;
        const CachedToken* k = Peek(&end);
        if (!k) return false;
        if (k->kind == TK_INTEGER) {
            char text[16];
            if (k->len >= int(sizeof text)) return false;
            memcpy(text, line.base + k->start, k->len);
            text[k->len] = 0;
            Take(k);
            return Emit(OP_INT, 0, TextToInt(text), 1);
        }
        if (k->kind == TK_FLOAT) {
            int n = k->len;
            if (!callsAllowed || out->poolUsed + n + 1 > kPool) return false;
            int at = out->poolUsed;
            memcpy(out->pool + at, line.base + k->start, size_t(n));
            out->pool[at + n] = 0;
            out->poolUsed += n + 1;
            out->records = true;
            Take(k);
            return Emit(OP_FLOAT, 0, at, 1);
        }
        if (k->kind == TK_VARIABLE) {
            Take(k);
            int id;
            if (PeekKeyword(&id) && id == KW_LBRACKET) {
                int n = VarNumber(k);
                return n >= 0 && Subscript() && Emit(OP_CELL, 0, n, 0);
            }
            return Variable(k);
        }
        if (k->kind != TK_KEYWORD) return false;
        if (k->id < KEYWORD_COUNT && (kKeywordTable[k->id].kind & 0xFFFF) == KK_FUNCTION) return Call(k);
        if (k->id >= UDF_ID_BASE && k->id <= UDF_ID_LAST) return UserCall(k);
        if (k->id == KW_LPAREN) {
            if (++nesting > 8) return false;
            Take(k);
            if (!Expression(0)) return false;
            int id;
            if (!PeekKeyword(&id) || id != KW_RPAREN) return false;
            bool e;
            Take(Peek(&e));
            --nesting;
            return true;
        }
        CallInfo ci;
        if (k->id < KEYWORD_COUNT && KeywordCallInfo(ctx, k->id, &ci) && ci.kind == KK_CONSTANT) {
            uint32_t base = ci.value & 0xFFFFF000u;
            if (base == CONST_FLOAT_BASE || base == CONST_TEXT_BASE) return false;
            Take(k);
            return Emit(OP_INT, 0, int32_t(ci.value), 1);
        }
        return false;
    }

    // A call's argument: a literal or a variable that stands alone, or an
    // expression of the compiled kind. *lone: the op of a variable that
    // stands alone, else -1.
    bool Argument(int* lone) {
        *lone = -1;
        bool end;
        const CachedToken* a = Peek(&end);
        if (!a) return false;
        int save = pos;
        Take(a);
        int next;
        bool alone = PeekKeyword(&next) && (next == KW_COMMA || next == KW_RPAREN);
        if (alone && a->kind == TK_STRING) {
            char text[TEXTBUF + 2];
            ScanQuotedText(line.base + a->start, text);
            int n = int(strlen(text));
            if (out->poolUsed + n + 1 > kPool) return false;
            int at = out->poolUsed;
            memcpy(out->pool + at, text, size_t(n) + 1);
            out->poolUsed += n + 1;
            return Emit(OP_TEXT, n, at, 1);
        }
        if (alone && a->kind == TK_VARIABLE) {
            int n = VarNumber(a);
            *lone = out->opCount;
            return n >= 0 && Emit(OP_ARGVAR, a->start, n, 1);
        }
        pos = save;
        return Expression(0);
    }

    // A built-in's call with its arguments, in the counts the built-in
    // takes (other counts are the evaluator's to report).
    bool Call(const CachedToken* k) {
        int id = k->id;
        CallInfo ci;
        if (!callsAllowed || !KeywordCallInfo(ctx, id, &ci) || (ci.kind & 0xFFFF) != KK_FUNCTION || ci.required == 255 ||
            id == KW_Q_OLEOBJECT || ci.required + ci.optional > 16 || out->callCount >= kMaxCalls || ++nesting > 8)
            return false;
        Take(k);
        int p;
        bool e;
        if (!PeekKeyword(&p) || p != KW_LPAREN) return false;
        Take(Peek(&e));
        if (!Emit(OP_MARK, 0, 0, 1)) return false;
        int count = 0, last = ci.required + ci.optional;
        int lone[16];
        if (PeekKeyword(&p) && p == KW_RPAREN) {
            Take(Peek(&e));
        } else {
            for (;;) {
                if (!Argument(&lone[count])) return false;
                ++count;
                if (!PeekKeyword(&p) || (p != KW_COMMA && p != KW_RPAREN)) return false;
                Take(Peek(&e));
                if (p == KW_RPAREN) break;
                if (count >= last) return false;
            }
        }
        if (count < ci.required || count > last) return false;
        --nesting;
        // A variable standing alone is lent to a built-in that only reads
        // its arguments, when no call between it and this one could change it.
        if (BuiltinOnlyReadsArguments(id)) {
            for (int j = 0; j < count; ++j) {
                int a = lone[j];
                if (a < 0) continue;
                bool callAfter = false;
                for (int n = a + 1; n < out->opCount; ++n) callAfter = callAfter || out->ops[n].code == OP_CALL;
                if (!callAfter) out->ops[a].count = 1;
            }
        }
        CompiledCall& call = out->calls[out->callCount];
        call.argLow = ci.argLow;
        call.argHigh = ci.argHigh;
        call.last = last;
        BuiltinDirectCall(id, ci.argLow, ci.argHigh, last, &call.direct);
        call.lean = call.direct.handler ? LeanFormOf(reinterpret_cast<BuiltinHandler>(call.direct.handler)) : nullptr;
        out->records = true;
        if (!Emit(OP_CALL, id, out->callCount, -count)) return false;
        out->ops[out->opCount - 1].count = uint8_t(count);
        ++out->callCount;
        return true;
    }

    // A user-defined function's call. Its body may change variables of
    // the caller (a subroutine) or free what they hold: it is compiled only
    // as the code's first call, when the values below it on the stack are
    // integers, floats and texts of their own.
    bool UserCall(const CachedToken* k) { return out->callCount == 0 && Call(k); }

    // Unary operators take a factor: "-x ** 2" is (-x) ** 2.
    bool Factor() {
        int id;
        if (PeekKeyword(&id) && id < KEYWORD_COUNT && (kKeywordTable[id].kind & 0xFFFF) == KK_UNARY) {
            if (id != KW_MINUS && id != KW_PLUS && id != KW_NOT && id != KW_BITNOT) return false;
            bool e;
            Take(Peek(&e));
            if (++nesting > 8) return false;
            if (!Factor()) return false;
            --nesting;
            return Emit(OP_UNARY, id, 0, 0);
        }
        return Primary();
    }

    // After "v = v": ": piece" repeated to the end of the statement; an
    // integer piece is anything above the concat level.
    bool AppendChain() {
        callsAllowed = false;
        int id;
        while (PeekKeyword(&id) && id == KW_CONCAT) {
            bool e;
            Take(Peek(&e));
            if (out->itemCount >= kMaxItems) return false;
            AppendItem& item = out->items[out->itemCount++];
            const CachedToken* k = Peek(&e);
            if (!k) return false;
            int save = pos;
            Take(k);
            // A piece that stands alone before the next ":" or the end.
            bool atEnd;
            Peek(&atEnd);
            int next;
            bool alone = atEnd || (PeekKeyword(&next) && next == KW_CONCAT);
            if (alone && k->kind == TK_STRING) {
                char text[TEXTBUF + 2];
                ScanQuotedText(line.base + k->start, text);
                int n = int(strlen(text));
                if (out->poolUsed + n > kPool) return false;
                item.kind = ITEM_TEXT;
                item.at = uint16_t(out->poolUsed);
                item.len = uint16_t(n);
                memcpy(out->pool + out->poolUsed, text, size_t(n));
                out->poolUsed += n;
                continue;
            }
            if (alone && k->kind == TK_VARIABLE) {
                int n = VarNumber(k);
                if (n <= 0) return false;  // not the target itself
                item.kind = ITEM_VAR;
                item.var = uint8_t(n);
                continue;
            }
            pos = save;
            item.kind = ITEM_INT;
            if (!Expression(3)) return false;
        }
        return true;
    }

    bool Expression(int level) {
        if (level == kLevels) return Factor();
        if (!Expression(level + 1)) return false;
        int id;
        while (PeekKeyword(&id) && AtLevel(level, id)) {
            bool e;
            Take(Peek(&e));
            if (!Expression(level + 1)) return false;
            if (!Emit(OP_BINARY, id, 0, -1)) return false;
        }
        return true;
    }
};

// ---- Running ----

// The entry still holds the name (and its end).
inline bool HoldsName(const VarEntry& e, const CompiledVar& v) {
    // A word at a time: the entry's name field and its marks byte are 32
    // bytes on a word boundary; bytes after the name's end do not count.
    static_assert(offsetof(VarEntry, name) % 4 == 0 && sizeof e.name == 31 &&
                      offsetof(VarEntry, marks) == offsetof(VarEntry, name) + 31,
                  "VarEntry name field");
    const char* name = reinterpret_cast<const char*>(&e) + offsetof(VarEntry, name);
    int last = v.words - 1;
    for (int j = 0; j < last; ++j) {
        uint32_t a, b;
        memcpy(&a, name + 4 * j, 4);
        memcpy(&b, v.name + 4 * j, 4);
        if (a != b) return false;
    }
    uint32_t a, b;
    memcpy(&a, name + 4 * last, 4);
    memcpy(&b, v.name + 4 * last, 4);
    return (a & v.lastMask) == b;
}

// A variable's value: the remembered entry when it still holds the name,
// else a fresh look-up (which never makes the variable); null when it is
// missing.
inline const ValueCore* VarValue(ScriptContext* ctx, CompiledVar& v) {
    VarEntry* tab = ctx->host.varTable;
    int i = v.index;
    if (v.table != tab || i < 0 || i >= ctx->vars.count || tab[i].value.type == 0 || !HoldsName(tab[i], v)) {
        if (!tab) return nullptr;
        i = FindVarIndex(ctx, v.name);
        if (i == NO_VAR_INDEX) return nullptr;
        v.table = tab;
        v.index = i;
    }
    return &tab[i].value;
}

// The cell s of the one-dimension array a variable's value holds (value
// null: the variable is missing); null when the evaluator would report an
// error (or do more than read a cell).
ValueCore* ArrayCellOf(const ValueCore* value, int32_t s, const ArrayBlockHeader** block) {
    if (!value || !(value->type & VT_Q_ARRAY) || (value->type & VT_Q_VARIANT) || !value->text) return nullptr;
    ArrayBlockHeader* a = ArrayOf(value);
    if (a->dimCount != 1 || !a->cells || s < 0 || uint32_t(s) >= a->dims[0] || uint32_t(s) >= a->cellCount)
        return nullptr;
    *block = a;
    return a->cells + s;
}

// Reads or writes a cell under the exception guard, as the evaluator
// probes a cell before it uses it (an extender may have spoilt a block).
struct CellAccess {
    ValueCore* cell;
    ValueCore  copy;
    bool       write;
};

void AccessCell(void* arg) {
    auto* c = static_cast<CellAccess*>(arg);
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(c->cell);
    if (c->write) {
        p[0] = p[0];
        p[sizeof(ValueCore) - 1] = p[sizeof(ValueCore) - 1];
    }
    c->copy = *c->cell;
}

// The integer in cell s of the array a variable holds: read directly in a
// block the engine made and knows live, under the guard in one an
// extender made. False when the code must decline.
bool ReadIntCell(ScriptContext* ctx, const ValueCore* value, int32_t s, int32_t* i, double* f) {
    const ArrayBlockHeader* block;
    ValueCore* cell = ArrayCellOf(value, s, &block);
    if (!cell) return false;
    if (ArrayBlockKnown(ctx, block)) {
        if (cell->type != VT_Q_INT) return false;
        *i = cell->ival;
        *f = cell->fval;
        return true;
    }
    CellAccess a{cell, {}, false};
    if (GuardedCall(AccessCell, &a) || a.copy.type != VT_Q_INT) return false;
    *i = a.copy.ival;
    *f = a.copy.fval;
    return true;
}

inline bool SwitchedOff(ScriptContext* ctx, int id) {
    return id < KEYWORD_COUNT && ((ctx->extend.builtinsOff[id >> 3] >> (id & 7)) & 1);
}

// A value of the compiled code: the integer, and the float field that an
// operand read from a variable or cell brings along (unary operators keep
// it, as the evaluator's do; every binary operator clears it).
struct IntValue {
    int32_t i;
    double  f;
};

// A variable's value for the code: variable 0 is target when the caller
// has just found it (an assignment's target).
inline const ValueCore* ReadVar(ScriptContext* ctx, CompiledExpr* c, int n, const ValueCore* target) {
    return n == 0 && target ? target : VarValue(ctx, c->vars[n]);
}

// Runs the code; the values left on the stack go to out (count of them).
// target: the value of variable 0 when the caller has just found it (an
// assignment's target), else null. The float field of the last value is
// that of the operand it was read from (unary operators keep it, as the
// evaluator's do; every binary operator clears it); the others' are 0.
__attribute__((noinline)) bool EvaluateCode(ScriptContext* ctx, CompiledExpr* c, IntValue* out, int count,
                                            const ValueCore* target) {
    if (PendingMathError) return false;
    // The top of the stack is held in acc; stack[0] takes the acc that was
    // there before the first value.
    int32_t stack[kMaxDepth + 2];
    int32_t acc = 0;
    // (Where the float field comes from: a double made of two word stores
    // and read back whole would stall.)
    static const double kNoFloat = 0.0;
    const double* f = &kNoFloat;
    double cellFloat;
    int sp = 0;
    const FastOp* op = c->fast;
    const FastOp* end = op + c->fastCount;
    for (; op < end; ++op) {
        switch (op->code) {
        case FC_INT:
            stack[sp++] = acc;
            acc = op->k;
            break;
        case FC_VAR:
        case FC_VARF: {
            const ValueCore* v = ReadVar(ctx, c, op->var, target);
            if (!v || v->type != VT_Q_INT) return false;
            stack[sp++] = acc;
            acc = v->ival;
            if (op->code == FC_VARF) f = &v->fval;
            break;
        }
        case FC_CELL:
        case FC_CELLF: {
            if (!ReadIntCell(ctx, ReadVar(ctx, c, op->var, target), acc, &acc, &cellFloat)) return false;
            if (op->code == FC_CELLF) f = &cellFloat;
            break;
        }
        case FC_UNARY:
            if (SwitchedOff(ctx, op->k)) return false;
            switch (op->k) {
            case KW_NOT: acc = acc == 0; break;
            case KW_MINUS: acc = int32_t(0u - uint32_t(acc)); break;
            case KW_BITNOT: acc = ~acc; break;
            default: break;  // unary plus
            }
            break;
        case FC_BIN:
            if (!IntOpApply(op->op, stack[--sp], acc, &acc)) return false;
            break;
        case FC_BINK:
            if (!IntOpApply(op->op, acc, op->k, &acc)) return false;
            break;
        case FC_BINV: {
            const ValueCore* v = ReadVar(ctx, c, op->var, target);
            if (!v || v->type != VT_Q_INT || !IntOpApply(op->op, acc, v->ival, &acc)) return false;
            break;
        }
        case FC_VARBINK: {
            const ValueCore* v = ReadVar(ctx, c, op->var, target);
            int32_t z;
            if (!v || v->type != VT_Q_INT || !IntOpApply(op->op, v->ival, op->k, &z)) return false;
            stack[sp++] = acc;
            acc = z;
            break;
        }
        case FC_VARCELL: {
            const ValueCore* v = ReadVar(ctx, c, op->var, target);
            int32_t z;
            if (!v || v->type != VT_Q_INT || !ReadIntCell(ctx, ReadVar(ctx, c, op->op, target), v->ival, &z, &cellFloat))
                return false;
            stack[sp++] = acc;
            acc = z;
            break;
        }
        default: {  // FC_VBIN
            const ValueCore* v = ReadVar(ctx, c, op->var, target);
            if (!v || v->type != VT_Q_INT || !IntOpApply(op->op, v->ival, acc, &acc)) return false;
            break;
        }
        }
    }
    // The values are stack[1..sp - 1] and acc (sp of them).
    for (int n = 0; n + 1 < count; ++n) {
        out[n].i = stack[n + 1];
        out[n].f = 0.0;
    }
    if (count > 0) {
        out[count - 1].i = acc;
        out[count - 1].f = *f;
    }
    return true;
}

// The commonest codes, "variable op constant", alone or followed by one
// more operator with a constant or a variable ("i mod 3 == 0", "s + i mod
// 7"), here, as the loop runs them; the rest in the loop.
inline bool Evaluate(ScriptContext* ctx, CompiledExpr* c, IntValue* out, int count, const ValueCore* target = nullptr) {
    int n = c->fastCount;
    int second = n == 2 ? c->fast[1].code : FC_BINK;
    if ((n == 1 || n == 2) && c->fast[0].code == FC_VARBINK && count == 1 &&
        (second == FC_BINK || second == FC_VBIN || second == FC_BINV)) {
        if (PendingMathError) return false;
        const FastOp& op = c->fast[0];
        const ValueCore* v = ReadVar(ctx, c, op.var, target);
        int32_t z;
        if (!v || v->type != VT_Q_INT || !IntOpApply(op.op, v->ival, op.k, &z)) return false;
        if (n == 2) {
            const FastOp& next = c->fast[1];
            if (second == FC_BINK) {
                if (!IntOpApply(next.op, z, next.k, &z)) return false;
            } else {
                const ValueCore* w = ReadVar(ctx, c, next.var, target);
                if (!w || w->type != VT_Q_INT) return false;
                if (!(second == FC_VBIN ? IntOpApply(next.op, w->ival, z, &z) : IntOpApply(next.op, z, w->ival, &z)))
                    return false;
            }
        }
        out[0].i = z;
        out[0].f = 0.0;
        return true;
    }
    return EvaluateCode(ctx, c, out, count, target);
}

// Turns the postfix ops of integer code into the form Evaluate runs.
void LowerIntCode(CompiledExpr* c) {
    // Which read's float field the last value brings along.
    int carrier[kMaxDepth + 2];
    int sp = 0;
    for (int n = 0; n < c->opCount; ++n) {
        switch (c->ops[n].code) {
        case OP_INT: carrier[sp++] = -1; break;
        case OP_VAR: carrier[sp++] = n; break;
        case OP_CELL: carrier[sp - 1] = n; break;
        case OP_BINARY: carrier[--sp - 1] = -1; break;
        default: break;  // unary operators keep it
        }
    }
    int fOp = sp > 0 ? carrier[sp - 1] : -1;
    const CompiledOp* ops = c->ops;
    int count = c->opCount, m = 0;
    // A variable that is the left operand of a later binary operator, with
    // only whole operands between (the variable untouched on the stack
    // meanwhile): deferredBy[n] is that operator's op, takenFrom[b] the
    // variable's.
    int deferredBy[kMaxOps], takenFrom[kMaxOps];
    for (int n = 0; n < count; ++n) deferredBy[n] = takenFrom[n] = -1;
    int depth = 0;
    for (int n = 0; n < count; ++n) {
        uint8_t code = ops[n].code;
        if (code == OP_VAR && n != fOp && n + 1 < count && ops[n + 1].code != OP_BINARY && ops[n + 1].code != OP_CELL &&
            !(ops[n + 1].code == OP_INT && n + 2 < count && ops[n + 2].code == OP_BINARY)) {
            int d = depth;  // the variable's place on the stack
            int at = d + 1;
            for (int j = n + 1; j < count; ++j) {
                uint8_t cj = ops[j].code;
                if (at == d + 1 && (cj == OP_UNARY || cj == OP_CELL || cj == OP_BINARY)) break;
                if (cj == OP_BINARY && at == d + 2) {
                    // (An operand just before the operator is folded into it instead.)
                    uint8_t before = ops[j - 1].code;
                    if (takenFrom[j] < 0 && before != OP_VAR && before != OP_INT) {
                        deferredBy[n] = j;
                        takenFrom[j] = n;
                    }
                    break;
                }
                at += cj == OP_INT || cj == OP_VAR ? 1 : cj == OP_BINARY ? -1 : 0;
            }
        }
        depth += code == OP_INT || code == OP_VAR ? 1 : code == OP_BINARY ? -1 : 0;
    }
    for (int n = 0; n < count; ++n) {
        const CompiledOp& op = ops[n];
        if (deferredBy[n] >= 0) continue;
        FastOp& f = c->fast[m++];
        f.code = FC_INT;
        f.op = IO_NONE;
        f.var = 0;
        f.unused = 0;
        f.k = op.arg;
        bool binaryNext = n + 1 < count && ops[n + 1].code == OP_BINARY;
        switch (op.code) {
        case OP_INT:
            if (binaryNext) {
                f.code = FC_BINK;
                f.op = IntOpOf(ops[++n].id);
            }
            break;
        case OP_VAR:
            f.var = uint8_t(op.arg);
            f.k = 0;
            if (n == fOp) {
                f.code = FC_VARF;
            } else if (n + 2 < count && ops[n + 1].code == OP_INT && ops[n + 2].code == OP_BINARY) {
                f.code = FC_VARBINK;
                f.k = ops[n + 1].arg;
                f.op = IntOpOf(ops[n + 2].id);
                n += 2;
            } else if (binaryNext) {
                f.code = FC_BINV;
                f.op = IntOpOf(ops[++n].id);
            } else if (n + 1 < count && ops[n + 1].code == OP_CELL && n + 1 != fOp) {
                f.code = FC_VARCELL;
                f.op = uint8_t(ops[++n].arg);
            } else {
                f.code = FC_VAR;
            }
            break;
        case OP_CELL:
            f.code = n == fOp ? FC_CELLF : FC_CELL;
            f.var = uint8_t(op.arg);
            f.k = 0;
            break;
        case OP_UNARY:
            f.code = FC_UNARY;
            f.k = op.id;
            break;
        default:
            f.code = FC_BIN;
            f.op = IntOpOf(op.id);
            if (takenFrom[n] >= 0) {
                f.code = FC_VBIN;
                f.var = uint8_t(ops[takenFrom[n]].arg);
            }
            break;
        }
    }
    c->fastCount = m;
}

// (A number holds nothing to let go of.)
inline void ReleaseTemp(ScriptContext* ctx, resultants* v) {
    if ((v->type & ~uint32_t(VT_Q_INT | VT_Q_FLOAT)) || v->wide) ReleaseValue(ctx, v, 0, VK_VALUE | VM_KEEPARRAY);
}

// InitValue(ctx, v, VK_VALUE, n), written in place.
inline void InitTemp(resultants* v, int32_t n) {
    SetValueToZero(v);
    v->ival = n;
}

inline bool PlainInt(const resultants& v) { return v.type == VT_Q_INT; }

// A variable's value lent to a call: the record CopyVariableValue makes,
// but with the variable's own texts (for a number without texts, the very
// same record).
void LendVariableValue(ScriptContext* ctx, const ValueCore& v, int index, resultants* r) {
    ViewVariableValue(ctx, v, index, r);
    r->spare = 0;
}

// One built-in call, as the evaluator's call makes it: the pack, the extra
// hold of array arguments, the router, the release of the pack. slot[0] is
// the place of the result (OP_MARK's), slot[1..count] the arguments. lent:
// bit j set when argument j + 1 holds texts of variable lentVar[j], which
// stay the variable's.
void CallBuiltin(ScriptContext* ctx, CompiledExpr* c, const CompiledOp& op, const CompiledCall& call,
                 resultants* slot, uint32_t lent, const uint8_t* lentVar) {
    int count = op.count, last = call.last;
    resultants* args = slot + 1;
    bool plain = true;
    for (int j = 0; j < count; ++j) plain = plain && !(args[j].type & (VT_Q_ARRAY | VT_Q_VARIANT));
    if (plain) {
        // No array to hold or rebind: the values stay where they are as the
        // pack's records 1..count (the pack's record 0, which no callee
        // reads, is the result's place), and only the records of optional
        // arguments left out are made.
        ArgumentPack* pack = reinterpret_cast<ArgumentPack*>(slot);
        uint32_t lentText[16], lentWide[16];
        for (int j = 0; j < count; ++j) {
            lentText[j] = args[j].text;
            lentWide[j] = args[j].wide;
        }
        for (int j = count + 1; j <= last; ++j) ClearValue(&pack->arg[j]);
        if (!call.direct.handler || !CallBuiltinDirect(ctx, call.direct, op.id, &pack->arg[0], pack, count))
            CallFunctionById(ctx, ctx->token.text, op.id, &pack->arg[0], pack, 0, count, call.argLow, call.argHigh);
        for (int j = 1; j <= last; ++j) {
            resultants& v = pack->arg[j];
            if (j <= count && ((lent >> (j - 1)) & 1)) {
                // Forms the call added are the pack's; the variable's own are not.
                if (v.text == lentText[j - 1]) v.text = 0;
                if (v.wide == lentWide[j - 1]) v.wide = 0;
            }
            if (v.text || v.wide || (v.type & (VT_Q_ARRAY | VT_Q_VARIANT))) ReleaseValue(ctx, &v, 0, VK_VALUE);
        }
        return;
    }
    // An array or COM value may reach outside code (a COM object's default
    // value, an extender's block): a held script goes first.
    ReleaseHeldScript(ctx);
    ClearValue(&slot[0]);
    // Lent texts become the arguments' own first, as the general call has them.
    for (int j = 0; j < count; ++j) {
        if (!((lent >> j) & 1)) continue;
        uint32_t text = args[j].text, wide = args[j].wide;
        if (!CopyVariableValue(ctx, c->vars[lentVar[j]].index, &args[j])) {
            // (Out of memory: what the failed copy left of the variable's own goes back.)
            if (args[j].text == text) args[j].text = 0;
            if (args[j].wide == wide) args[j].wide = 0;
            for (int k = 0; k < count; ++k)
                if (!((lent >> k) & 1) || k <= j) ReleaseTemp(ctx, &args[k]);
            return;
        }
    }
    ArgumentPack pack;
    for (int j = 0; j <= 16; ++j) ClearValue(&pack.arg[j]);
    ArrayPackPin pin(&pack);
    for (int j = 1; j <= count; ++j) {
        const resultants& a = args[j - 1];
        if (!(a.type & VT_Q_ARRAY)) {
            // (CopyValue's move of a value that is no array, in place.)
            resultants& d = pack.arg[j];
            d.variant = a.variant;
            d.fval = a.fval;
            d.ival = a.ival;
            d.type = a.type;
            d.text = a.text;
            d.wide = a.wide;
            d.cell = a.cell;
            d.variable = a.variable;
            d.frame = a.frame;
        } else {
            CopyValue(ctx, &args[j - 1], &pack.arg[j], 0, VK_VALUE | VD_VALUE | VM_LOCKARRAY);
        }
        ClearValue(&args[j - 1]);
    }
    CallWithPack(ctx, ctx->token.text, op.id, &slot[0], &pack, 0, count, last, call.argLow, call.argHigh);
}

// EvaluateWithCalls for code that is one call whose arguments are literals
// and variables standing alone (the mark, the arguments, the call): the
// same steps in the same order, without the stack machine. -1: the code is
// not of that shape.
int EvaluateSingleCall(ScriptContext* ctx, CompiledExpr* c, resultants* out) {
    int last = c->opCount - 1;
    const CompiledOp& call = c->ops[last];
    int count = last - 1;
    if (count != call.count || HasError(ctx)) return -1;
    for (int n = 1; n < last; ++n) {
        uint8_t code = c->ops[n].code;
        if (code != OP_ARGVAR && code != OP_TEXT && code != OP_INT) return -1;
    }
    if (SwitchedOff(ctx, call.id)) return 0;
    resultants slot[17];  // the result's place and the pack's records
    slot[0].type = VT_Q_INT;
    slot[0].text = 0;
    slot[0].wide = 0;
    uint32_t lent = 0;
    uint8_t lentVar[16];
    // What is let go of when an argument fails: the arguments made so far.
    auto unwind = [&](int made) {
        for (int j = 1; j <= made; ++j)
            if (!((lent >> (j - 1)) & 1)) ReleaseTemp(ctx, &slot[j]);
    };
    for (int j = 1; j <= count; ++j) {
        const CompiledOp& op = c->ops[j];
        resultants& top = slot[j];
        if (op.code == OP_INT) {
            InitTemp(&top, op.arg);
        } else if (op.code == OP_TEXT) {
            InitTemp(&top, 0);
            uint32_t off = HeapDupText(ctx, c->pool + op.arg, op.id);
            if (!off) {
                SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
                unwind(j);
                return 1;
            }
            top.text = off;
            top.type = VT_Q_TEXT;
        } else {
            CompiledVar& var = c->vars[op.arg];
            const ValueCore* v = VarValue(ctx, var);
            if (!v || !(v->type & VT_Q_HASVALUE) || (v->type & (VT_Q_ARRAY | VT_Q_VARIANT))) {
                unwind(j - 1);
                return 0;
            }
            if (op.count) {
                LendVariableValue(ctx, *v, var.index, &top);
                lent |= 1u << (j - 1);
                lentVar[j - 1] = uint8_t(op.arg);
            } else {
                ClearValue(&top);
                CopyVariableValue(ctx, var.index, &top);
                if (HasError(ctx)) {
                    unwind(j);
                    return 1;
                }
            }
        }
    }
    CallBuiltin(ctx, c, call, c->calls[call.arg], slot, lent, lentVar);
    if (HasError(ctx)) {
        ReleaseTemp(ctx, &slot[0]);
        return 1;
    }
    MoveValueFields(out, slot[0]);
    return 1;
}

// ---- Lean calls ----
// Code whose every call has a lean form (text_lean.h) runs first without
// value records: its operands are integers and ANSI texts as they are (the
// texts read where they lie), each call answers from them, and only the
// assignment's store writes anything. Lean forms only read, so the code
// may decline at any point before the store, leaving the work to the code
// on value records as before.

void SetInt(ValueCore* d, const IntValue& v);
void ResultInt(ScriptContext*, resultants* result, const IntValue& v);
void ReadEnd(ScriptContext* ctx, CompiledExpr* c, char* base);

// Whether the code can run lean: calls with lean forms, no float literal,
// a call's text result only as another call's argument or as an
// assignment's value, and every argument of the kind its call takes or an
// integer where it takes a text, which is then written as the router's
// conversion writes it (a text where it takes an integer, or a text under
// an operator, would need the evaluator's conversions every time). A
// variable's kind is known only when it is read: it is read for the kind
// its call takes (c->leanText).
bool LeanCode(CompiledExpr* c) {
    if (c->callCount == 0 || c->kind == CK_FOR_OPERAND) return false;
    enum { K_INT, K_TEXT, K_VAR };
    uint8_t kind[kMaxDepth + 1];  // what each entry of the stack holds
    int from[kMaxDepth + 1];      // K_VAR: its op
    int sp = 0;
    for (int n = 0; n < c->opCount; ++n) {
        const CompiledOp& op = c->ops[n];
        c->leanText[n] = 0;
        c->leanInts[n] = 0;
        switch (op.code) {
        case OP_FLOAT:
        case OP_CELL: return false;
        case OP_MARK: break;
        case OP_UNARY:
            if (kind[sp - 1] != K_INT) return false;
            break;
        case OP_BINARY:
            if (kind[sp - 1] != K_INT || kind[sp - 2] != K_INT) return false;
            --sp;
            break;
        case OP_CALL: {
            const LeanForm* f = c->calls[op.arg].lean;
            if (!f) return false;
            sp -= op.count;
            for (int j = 0; j < op.count; ++j) {
                uint8_t text = (f->textArgs >> j) & 1;
                if (kind[sp + j] == K_VAR) c->leanText[from[sp + j]] = text;
                else if (text && kind[sp + j] == K_INT) c->leanInts[n] |= uint16_t(1u << j);
                else if (kind[sp + j] != (text ? K_TEXT : K_INT)) return false;
            }
            kind[sp++] = f->textResult ? K_TEXT : K_INT;
            break;
        }
        case OP_TEXT: kind[sp++] = K_TEXT; break;
        case OP_ARGVAR:
            from[sp] = n;
            kind[sp++] = K_VAR;
            break;
        default: kind[sp++] = K_INT; break;  // OP_INT, OP_VAR (read as an integer)
        }
    }
    return sp == 1 && (kind[0] == K_INT || c->kind == CK_ASSIGNMENT);
}

// The operands of lean code on its stack: args[n].text null for an
// integer, whose float field (an operand read from a variable brings it
// along, as in Evaluate) is in f[n]; off[n] the heap block of a text.
// A call's text result that another call takes is copied into scratch,
// ended there as its texts are.
const int kLeanScratch = 1024;
struct LeanStack {
    LeanArg  args[kMaxDepth + 1];
    uint32_t off[kMaxDepth + 1];
    double   f[kMaxDepth + 1];
    int      used;
    char     scratch[kLeanScratch];
};

// An integer where a text is taken, as ValueToText writes it, into the
// scratch; false when it is full.
inline bool IntAsText(LeanStack& st, LeanArg& a) {
    if (st.used > kLeanScratch - 16) return false;
    char* to = st.scratch + st.used;
    IntToText(a.ival, to, 10);
    a.text = to;
    a.len = int32_t(QStrLen(to));
    st.used += a.len + 1;
    return true;
}

// A text a lean form built in the scratch becomes stack entry at, and the
// result that part of it.
inline void TakeBuilt(LeanStack& st, int at, LeanResult* text) {
    st.args[at].text = text->out;
    st.args[at].len = int32_t(text->len);
    st.off[at] = 0;
    text->arg = uint8_t(at);
    text->from = 0;
    text->map = LEAN_COPY;
}

// 0: declined; 1: an integer in *value; 2: a text result in *text, its
// argument numbered on the stack.
int EvaluateLean(ScriptContext* ctx, CompiledExpr* c, LeanStack& st, IntValue* value, LeanResult* text) {
    if (PendingMathError || HasError(ctx)) return 0;
    text->ival = 0;
    text->arg = 0;
    st.used = 0;
    if (c->leanSingle) {
        // One call: its operands straight into place, no stack.
        const CompiledOp& call = c->ops[c->opCount - 1];
        if (SwitchedOff(ctx, call.id)) return 0;
        const LeanForm* form = c->calls[call.arg].lean;
        int count = call.count;
        for (int j = 0; j < count; ++j) {
            const CompiledOp& op = c->ops[j + 1];
            LeanArg& a = st.args[j];
            bool wantText = (form->textArgs >> j) & 1;
            if (op.code == OP_TEXT) {
                if (!wantText) return 0;
                a.text = c->pool + op.arg;
                a.len = op.id;
                st.off[j] = 0;
            } else if (op.code == OP_INT) {
                a.text = nullptr;
                a.ival = op.arg;
                st.off[j] = 0;
                if (wantText && !IntAsText(st, a)) return 0;
            } else {
                const ValueCore* v = VarValue(ctx, c->vars[op.arg]);
                if (!v || v->wide) return 0;
                if (wantText && v->type == VT_Q_TEXT) {
                    a.text = v->text ? HeapPtr(ctx, v->text) : "";
                    a.len = -1;
                    st.off[j] = v->text;
                } else if (v->type == VT_Q_INT) {
                    a.text = nullptr;
                    a.ival = v->ival;
                    st.off[j] = 0;
                    if (wantText && !IntAsText(st, a)) return 0;
                } else {
                    return 0;
                }
            }
        }
        text->out = st.scratch + st.used;
        text->room = uint32_t(kLeanScratch - st.used);
        if (!form->fn(ctx, st.args, count, text)) return 0;
        if (form->textResult) {
            if (text->arg == LEAN_OUT) TakeBuilt(st, 0, text);
            return 2;
        }
        value->i = text->ival;
        value->f = 0.0;
        return 1;
    }
    int sp = 0;
    for (int n = 0; n < c->opCount; ++n) {
        const CompiledOp& op = c->ops[n];
        switch (op.code) {
        case OP_INT:
            st.args[sp].text = nullptr;
            st.args[sp].ival = op.arg;
            st.f[sp++] = 0.0;
            break;
        case OP_VAR: {
            const ValueCore* v = VarValue(ctx, c->vars[op.arg]);
            if (!v || v->type != VT_Q_INT) return 0;
            st.args[sp].text = nullptr;
            st.args[sp].ival = v->ival;
            st.f[sp++] = v->fval;
            break;
        }
        case OP_ARGVAR: {
            const ValueCore* v = VarValue(ctx, c->vars[op.arg]);
            if (!v || v->wide) return 0;
            if (c->leanText[n] && v->type == VT_Q_TEXT) {
                st.args[sp].text = v->text ? HeapPtr(ctx, v->text) : "";
                st.args[sp].len = -1;
                st.off[sp++] = v->text;
            } else {
                if (v->type != VT_Q_INT) return 0;
                st.args[sp].text = nullptr;
                st.args[sp].ival = v->ival;
                st.off[sp] = 0;
                if (c->leanText[n] && !IntAsText(st, st.args[sp])) return 0;
                sp++;
            }
            break;
        }
        case OP_TEXT:
            st.args[sp].text = c->pool + op.arg;
            st.args[sp].len = op.id;
            st.off[sp++] = 0;
            break;
        case OP_MARK: break;
        case OP_UNARY: {
            if (SwitchedOff(ctx, op.id) || st.args[sp - 1].text) return 0;
            int32_t& x = st.args[sp - 1].ival;
            switch (op.id) {
            case KW_NOT: x = x == 0; break;
            case KW_MINUS: x = int32_t(0u - uint32_t(x)); break;
            case KW_BITNOT: x = ~x; break;
            default: break;  // unary plus
            }
            break;
        }
        case OP_BINARY: {
            --sp;
            LeanArg& l = st.args[sp - 1];
            if (l.text || st.args[sp].text || !IntBinary(op.id, l.ival, st.args[sp].ival, &l.ival)) return 0;
            st.f[sp - 1] = 0.0;
            break;
        }
        case OP_CALL: {
            if (SwitchedOff(ctx, op.id)) return 0;
            // (The arguments are of the kinds the call takes: LeanCode.)
            const LeanForm* form = c->calls[op.arg].lean;
            int count = op.count, at = sp - count;
            for (uint32_t ints = c->leanInts[n]; ints; ints &= ints - 1) {
                int j = __builtin_ctz(ints);
                st.off[at + j] = 0;
                if (!IntAsText(st, st.args[at + j])) return 0;
            }
            text->ival = 0;
            text->arg = 0;
            text->out = st.scratch + st.used;
            text->room = uint32_t(kLeanScratch - st.used);
            if (!form->fn(ctx, st.args + at, count, text)) return 0;
            if (form->textResult && text->arg == LEAN_OUT) {
                // Built in the scratch already: the call's place holds it.
                TakeBuilt(st, at, text);
                st.used += int(text->len) + 1;
                if (n == c->opCount - 1) return 2;
                sp = at + 1;
                break;
            }
            if (form->textResult) {
                if (n == c->opCount - 1) {
                    text->arg = uint8_t(at + text->arg);
                    return 2;
                }
                // For the call that takes it.
                uint32_t len = text->len;
                if (len >= uint32_t(kLeanScratch - st.used)) return 0;
                char* to = st.scratch + st.used;
                LeanEmitText(to, st.args[at + text->arg].text + text->from, len, text->map);
                st.used += int(len) + 1;
                st.args[at].text = to;
                st.args[at].len = int32_t(len);
                st.off[at] = 0;
                sp = at + 1;
                break;
            }
            st.args[at].text = nullptr;
            st.args[at].ival = text->ival;
            st.f[at] = 0.0;
            sp = at + 1;
            break;
        }
        default: return 0;
        }
    }
    if (sp != 1 || st.args[0].text) return 0;
    value->i = st.args[0].ival;
    value->f = st.f[0];
    return 1;
}

// Runs lean code of "v = ..." into variable index and stores its result
// as StorePlain stores a call's result (a text into the target's block
// when it fits so, else into a block of its own size); "v op= ..." of an
// integer into an integer as AssignAt does. The statement's value, which
// only a trace shows (and lean code does not run under one), is the
// text's integer 0 rather than a copy of it. 0: declined, nothing changed.
// (Inline in its one caller: text lines in a loop run it every round.)
__attribute__((always_inline)) inline int RunLeanAssignment(ScriptContext* ctx, CompiledExpr* c, int index, char* base,
                                                             resultants* result) {
    if (ReturnFilledAt(ctx, ctx->run.depth)) return 0;
    LeanStack st;
    IntValue value;
    LeanResult r;
    int rc = EvaluateLean(ctx, c, st, &value, &r);
    if (!rc) return 0;
    VarEntry* tab = ctx->host.varTable;
    ValueCore* d = &tab[index].value;
    int frame = ctx->vars.frameId;
    if (c->assignOp != KW_ASSIGN) {
        // The old value is read after the right side, as the evaluator does.
        if (rc != 1 || d->type != VT_Q_INT || d->wide ||
            !IntBinary(CompoundBase(c->assignOp), d->ival, value.i, &value.i))
            return 0;
        value.f = 0.0;
        SetPendingAssignTarget(ctx, (frame << 16) | index);
        SetInt(d, value);
    } else if (rc == 1) {
        SetPendingAssignTarget(ctx, (frame << 16) | index);
        if ((d->type & VT_Q_TEXT) && d->text) VFree(ctx, d->text);
        if (d->wide) VFree(ctx, d->wide);
        SetInt(d, value);
    } else {
        uint32_t len = r.len, srcOff = st.off[r.arg];
        const char* src = st.args[r.arg].text + r.from;
        uint32_t room = (d->type & VT_Q_TEXT) && d->text && !d->wide ? HeapBlockRoom(ctx, d->text) : 0;
        if (room > len && room <= 2 * len + 64) {
            SetPendingAssignTarget(ctx, (frame << 16) | index);
            LeanEmitText(HeapPtr(ctx, d->text), src, len, r.map);
            ++ctx->run.textSerial;  // (the block holds another text now)
        } else {
            uint32_t block = VMalloc(ctx, len + 1);
            if (!block) return 0;  // (the general path reports it)
            // (The heap may have moved.)
            if (srcOff) src = HeapPtr(ctx, srcOff) + r.from;
            LeanEmitText(HeapPtr(ctx, block), src, len, r.map);
            SetPendingAssignTarget(ctx, (frame << 16) | index);
            if ((d->type & VT_Q_TEXT) && d->text) VFree(ctx, d->text);
            if (d->wide) VFree(ctx, d->wide);
            d->text = block;
            d->wide = 0;
        }
        d->ival = 0;
        d->fval = 0.0;
        d->type = VT_Q_TEXT;
        value = IntValue{0, 0.0};
    }
    ctx->vars.frames[frame <= MAX_FRAMES ? frame : 0].lastAssigned = int16_t(index);
    ResultInt(ctx, result, value);
    ReadEnd(ctx, c, base);
    return 1;
}

// Runs code with calls on value records into out. 0: declined before
// anything changed (only before the first call); 1: done, with the error
// word set when the evaluator would have stopped with an error there.
int EvaluateWithCalls(ScriptContext* ctx, CompiledExpr* c, char* base, resultants* out) {
    if (PendingMathError) return 0;
    if (c->callCount == 1 && c->firstCall == c->opCount - 1 && c->ops[0].code == OP_MARK) {
        int rc = EvaluateSingleCall(ctx, c, out);
        if (rc >= 0) return rc;
    }
    for (int n = 0; n < c->opCount; ++n) {
        const CompiledOp& op = c->ops[n];
        if (op.code == OP_VAR) {
            const ValueCore* v = VarValue(ctx, c->vars[op.arg]);
            if (!v || (v->type != VT_Q_INT && v->type != VT_Q_FLOAT)) return 0;
        } else if ((op.code == OP_UNARY || op.code == OP_CALL) && SwitchedOff(ctx, op.id)) {
            return 0;
        }
    }
    // (A call's pack reaches up to 16 records past its result's place.)
    resultants stack[kMaxDepth + 17];
    int sp = 0;
    uint32_t lent = 0;  // bit n: stack[n] holds texts lent by variable lentVar[n]
    uint8_t lentVar[kMaxDepth + 1];
    bool called = false;
    int rc = 1;
    for (int n = 0; n < c->opCount && rc == 1; ++n) {
        const CompiledOp& op = c->ops[n];
        resultants& top = stack[sp];
        switch (op.code) {
        case OP_INT:
            InitTemp(&top, op.arg);
            ++sp;
            break;
        case OP_VAR: {
            // (The evaluator's reading of a variable that is an operand: a
            // number, as checked above, whose copy holds no text to copy.)
            CompiledVar& var = c->vars[op.arg];
            const ValueCore* v = VarValue(ctx, var);
            LendVariableValue(ctx, *v, var.index, &top);
            ++sp;
            break;
        }
        case OP_FLOAT: {
            InitTemp(&top, 0);
            ++sp;
            double d = 0.0;
            TextToFloat(ctx, c->pool + op.arg, &d);
            top.fval = d;
            top.type = VT_Q_FLOAT;
            break;
        }
        case OP_TEXT: {
            InitTemp(&top, 0);
            ++sp;
            uint32_t off = HeapDupText(ctx, c->pool + op.arg, op.id);
            if (!off) {
                SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
                break;
            }
            top.text = off;
            top.type = VT_Q_TEXT;
            break;
        }
        case OP_ARGVAR: {
            CompiledVar& var = c->vars[op.arg];
            const ValueCore* v = VarValue(ctx, var);
            ClearValue(&top);
            ++sp;
            if (v && (v->type & VT_Q_HASVALUE) && !(v->type & (VT_Q_ARRAY | VT_Q_VARIANT))) {
                if (op.count) {
                    LendVariableValue(ctx, *v, var.index, &top);
                    lent |= 1u << (sp - 1);
                    lentVar[sp - 1] = uint8_t(op.arg);
                } else {
                    CopyVariableValue(ctx, var.index, &top);
                }
            } else if (!called) {
                rc = 0;
            } else {
                // The evaluator's own reading of the argument.
                ctx->token.readPos = base + op.id;
                get_token(ctx);
                if (!HasError(ctx)) ProcessSubExpression(ctx, &top, 0, 0, nullptr);
            }
            break;
        }
        case OP_UNARY:
            ApplyUnaryOp(ctx, op.id, &stack[sp - 1]);
            break;
        case OP_BINARY: {
            resultants& l = stack[sp - 2];
            resultants& r = stack[sp - 1];
            int32_t z;
            if (PlainInt(l) && PlainInt(r) && IntBinary(op.id, l.ival, r.ival, &z)) {
                l.ival = z;
                l.fval = 0.0;
                l.cell = nullptr;
                l.variable = QEL_NO_VAR;
                l.frame = QEL_NO_FRAME;
            } else if (IsComparison(op.id)) {
                CompareValues(ctx, op.id, &l, &r, 1, 0);
            } else {
                ApplyBinaryOp(ctx, op.id, &l, &r);
            }
            ReleaseTemp(ctx, &r);
            --sp;
            break;
        }
        case OP_MARK:
            // The result's place, a number until the call fills it.
            top.type = VT_Q_INT;
            top.text = 0;
            top.wide = 0;
            ++sp;
            break;
        default: {  // OP_CALL
            called = true;
            sp -= op.count;
            CallBuiltin(ctx, c, op, c->calls[op.arg], &stack[sp - 1], lent >> sp, lentVar + sp);
            lent &= (1u << sp) - 1;
            break;
        }
        }
        if (rc == 1 && HasError(ctx)) break;
    }
    if (rc == 1 && !HasError(ctx) && sp == 1) {
        MoveValueFields(out, stack[0]);
        return 1;
    }
    for (int n = 0; n < sp; ++n)
        if (!((lent >> n) & 1)) ReleaseTemp(ctx, &stack[n]);
    return rc;
}

// Makes a value record (or a variable's or cell's core) the integer.
void SetInt(ValueCore* d, const IntValue& v) {
    d->ival = v.i;
    d->fval = v.f;
    d->type = VT_Q_INT;
    d->wide = 0;
    d->text = 0;
}

// The statement's value: what InitValue makes of an integer, with the float field.
void ResultInt(ScriptContext*, resultants* result, const IntValue& v) {
    SetValueToZero(result);
    result->fval = v.f;
    result->ival = v.i;
}

// Leaves the current token at the end of the expression, read as the
// evaluator would have read it.
void ReadEnd(ScriptContext* ctx, CompiledExpr* c, char* base) {
    CurrentToken& t = ctx->token;
    char* p = base + c->endOffset;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == 0 || *p == ';') {
        // The end of the statement, as the tokenizer reads it there.
        t.kind = TK_END;
        t.readPos = p;
        t.start = p;
        t.flags &= ~(TOKF_POINTER_PREFIX | TOKF_NEW_VARIABLE);
        return;
    }
    t.readPos = p;
    if (c->thenLen && !LookupsWatched(ctx)) {
        // Then, which the line's text has there: the token as the tokenizer
        // leaves it, without the look-up (none is watched).
        t.start = p;
        for (int i = 0; i < c->thenLen; ++i) t.text[i] = p[i];
        t.text[c->thenLen] = 0;
        t.kind = TK_KEYWORD;
        t.id = KW_THEN;
        t.readPos = p + c->thenLen;
        t.flags &= ~(TOKF_POINTER_PREFIX | TOKF_NEW_VARIABLE);
        return;
    }
    get_token(ctx);
}

}  // namespace

CompiledExpr* CompileStatement(ScriptContext* ctx, const KeptTokens& line, int offset, int kind) {
    auto* c = static_cast<CompiledExpr*>(HeapAlloc(GetProcessHeap(), 0, sizeof(CompiledExpr)));
    if (!c) return nullptr;
    c->kind = kind;
    c->assignOp = 0;
    c->cellTarget = false;
    c->append = false;
    c->itemCount = 0;
    c->poolUsed = 0;
    c->opCount = 0;
    c->varCount = 0;
    c->callCount = 0;
    c->firstCall = -1;
    c->records = false;
    c->lean = false;
    c->leanSingle = false;
    c->fastCount = 0;
    c->endsStatement = false;
    c->thenLen = 0;
    c->thenEnds = false;
    c->running = 0;
    c->orphaned = false;
    Compiler k{ctx, line, c, offset, 0, 0, 0, kind != CK_FOR_OPERAND};
    bool ok = true;
    bool end;
    int id = 0;
    if (kind == CK_ASSIGNMENT) {
        const CachedToken* target = k.Peek(&end);
        ok = target && target->kind == TK_VARIABLE && k.VarNumber(target) == 0;
        if (ok) {
            k.Take(target);
            c->cellTarget = k.PeekKeyword(&id) && id == KW_LBRACKET;
            if (c->cellTarget) ok = k.Subscript();
        }
        if (ok) {
            ok = k.PeekKeyword(&id) && (id == KW_ASSIGN || CompoundBase(id) >= 0);
            if (ok) {
                c->assignOp = id;
                k.Take(k.Peek(&end));
            }
        }
    }
    int firstOp = c->opCount;
    if (ok && kind == CK_ASSIGNMENT && c->assignOp == KW_ASSIGN && !c->cellTarget) {
        // "v = v : ...": the target's own text first.
        const CachedToken* first = k.Peek(&end);
        int save = k.pos;
        if (first && first->kind == TK_VARIABLE && k.VarNumber(first) == 0) {
            k.Take(first);
            int id2;
            if (k.PeekKeyword(&id2) && id2 == KW_CONCAT) {
                c->append = true;
                ok = k.AppendChain();
            } else {
                k.pos = save;
            }
        }
    }
    ok = ok && (c->append || k.Expression(0));
    // A lone variable or cell is left to the evaluator (its value stays
    // linked to where it was read from there), but for a lone variable as a
    // condition, which the code on value records reads as the evaluator does.
    // A For line's operand is made a plain number at once, so it needs no link.
    if (ok && kind == CK_CONDITION && c->opCount == 1 && c->ops[0].code == OP_VAR) c->records = true;
    else if (ok && kind != CK_FOR_OPERAND && !c->append && c->opCount > firstOp && (c->ops[c->opCount - 1].code == OP_VAR || c->ops[c->opCount - 1].code == OP_CELL))
        ok = false;
    // Code on value records is compiled in conditions and plain assignments
    // to a variable only.
    if (ok && c->records) {
        ok = !c->cellTarget && !c->append;
        for (int n = 0; ok && n < c->opCount; ++n) ok = c->ops[n].code != OP_CELL;
    }
    if (ok) {
        const CachedToken* next = k.Peek(&end);
        if (end) {
            c->endOffset = k.pos;
            c->endsStatement = true;
        } else if (kind == CK_CONDITION && next && next->kind == TK_KEYWORD && next->id == KW_THEN) {
            c->endOffset = k.pos;
            if (next->len < 16) {
                c->thenLen = uint8_t(next->len);
                int p = next->start + next->len;
                while (p < line.len && (line.base[p] == ' ' || line.base[p] == '\t')) ++p;
                c->thenEnds = p >= line.len || line.base[p] == 0 || line.base[p] == ';';
            }
        } else if (kind == CK_FOR_OPERAND && next && next->kind == TK_KEYWORD && (next->id == KW_TO || next->id == KW_BY)) {
            c->endOffset = k.pos;
        } else {
            ok = false;
        }
    }
    if (ok && c->records) c->lean = LeanCode(c);
    if (c->lean) {
        int last = c->opCount - 1;
        c->leanSingle = c->ops[0].code == OP_MARK && c->ops[last].code == OP_CALL && c->ops[last].count == last - 1;
        for (int n = 1; n < last; ++n) {
            uint8_t code = c->ops[n].code;
            c->leanSingle = c->leanSingle && (code == OP_ARGVAR || code == OP_TEXT || code == OP_INT);
        }
    }
    if (!ok) {
        HeapFree(GetProcessHeap(), 0, c);
        return nullptr;
    }
    if (!c->records) LowerIntCode(c);
    return c;
}

void FreeCompiledExpr(CompiledExpr* c) {
    if (!c) return;
    if (c->running > 0) {
        c->orphaned = true;
        return;
    }
    HeapFree(GetProcessHeap(), 0, c);
}

bool CompiledCallsStayInEngine(const CompiledExpr* c) {
    bool any = false;
    for (int n = 0; n < c->opCount; ++n) {
        if (c->ops[n].code != OP_CALL) continue;
        if (!BuiltinOnlyReadsArguments(c->ops[n].id)) return false;
        any = true;
    }
    return any;
}

bool CompiledPlainAssignment(const CompiledExpr* c) {
    return c->kind == CK_ASSIGNMENT && !c->append && !c->records;
}

bool CompiledLeanAssignment(const CompiledExpr* c) {
    return c->kind == CK_ASSIGNMENT && !c->append && c->records && c->lean;
}

void PinCompiledExpr(CompiledExpr* c) { ++c->running; }

void UnpinCompiledExpr(CompiledExpr* c) {
    if (--c->running == 0 && c->orphaned) HeapFree(GetProcessHeap(), 0, c);
}

bool RunCompiledLimit(ScriptContext* ctx, CompiledExpr* c, int32_t* value) {
    if (c->kind != CK_FOR_OPERAND || c->records || !c->endsStatement) return false;
    if (c->fastCount == 1 && c->fast[0].code == FC_INT) {
        if (PendingMathError) return false;
        *value = c->fast[0].k;
        return true;
    }
    IntValue z;
    if (!Evaluate(ctx, c, &z, 1)) return false;
    *value = z.i;
    return true;
}

// A condition of integer code ending its statement, or followed by Then
// alone (then), into result.
static bool RunIntCondition(ScriptContext* ctx, CompiledExpr* c, resultants* result, bool then) {
    if (c->kind != CK_CONDITION || c->records || c->lean || !(then ? c->thenEnds : c->endsStatement)) return false;
    IntValue z;
    if (!Evaluate(ctx, c, &z, 1)) return false;
    ResultInt(ctx, result, z);
    return true;
}

bool RunCompiledTest(ScriptContext* ctx, CompiledExpr* c, resultants* result) {
    return RunIntCondition(ctx, c, result, false);
}

bool RunCompiledThenTest(ScriptContext* ctx, CompiledExpr* c, resultants* result) {
    return RunIntCondition(ctx, c, result, true);
}

void ReadCompiledEnd(ScriptContext* ctx, CompiledExpr* c, char* base) { ReadEnd(ctx, c, base); }

int RunCompiledCondition(ScriptContext* ctx, CompiledExpr* c, char* base, resultants* result) {
    if (c->lean) {
        LeanStack st;
        IntValue z;
        LeanResult r;
        if (EvaluateLean(ctx, c, st, &z, &r) == 1) {
            ResultInt(ctx, result, z);
            ReadEnd(ctx, c, base);
            return 1;
        }
    }
    if (c->records) {
        ++c->running;
        int32_t outer = ctx->run.evaluatorOuter;
        ctx->run.evaluatorOuter = 0;
        int rc = EvaluateWithCalls(ctx, c, base, result);
        ctx->run.evaluatorOuter = outer;
        if (rc && !HasError(ctx)) ReadEnd(ctx, c, base);
        if (--c->running == 0 && c->orphaned) HeapFree(GetProcessHeap(), 0, c);
        return rc;
    }
    IntValue z;
    if (!Evaluate(ctx, c, &z, 1)) return 0;
    ResultInt(ctx, result, z);
    ReadEnd(ctx, c, base);
    return 1;
}

// The length of a text that may be long: 64 bytes a round once the
// reading is aligned (aligned reads never cross into a page the text does
// not touch).
static size_t LongTextLen(const char* s) {
    const __m128i zero = _mm_setzero_si128();
    uintptr_t addr = uintptr_t(s);
    const char* p = reinterpret_cast<const char*>(addr & ~uintptr_t(15));
    unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(p)), zero)));
    mask >>= unsigned(addr & 15);
    if (mask) return size_t(__builtin_ctz(mask));
    for (p += 16; uintptr_t(p) & 63; p += 16) {
        mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(p)), zero)));
        if (mask) return size_t(p - s) + size_t(__builtin_ctz(mask));
    }
    for (;; p += 64) {
        const __m128i* q = reinterpret_cast<const __m128i*>(p);
        __m128i a = _mm_min_epu8(_mm_load_si128(q), _mm_load_si128(q + 1));
        __m128i b = _mm_min_epu8(_mm_load_si128(q + 2), _mm_load_si128(q + 3));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(a, b), zero))) break;
    }
    for (;; p += 16) {
        mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(p)), zero)));
        if (mask) return size_t(p - s) + size_t(__builtin_ctz(mask));
    }
}

// The length of the text at heap offset text. The compiled append keeps
// the length of the text it left: that is its length still while no heap
// block has been freed (a freed block may come back to another text) and
// the script buffer has been held all the while (outside code, which could
// write into a text, runs only after it is let go); both change
// run.textSerial.
static size_t KnownTextLen(ScriptContext* ctx, uint32_t text) {
    const RunState& run = ctx->run;
    if (run.heldScript && text == run.appendBlock && run.appendSerial == run.textSerial &&
        run.appendLength < HeapBlockRoom(ctx, text) && HeapPtr(ctx, text)[run.appendLength] == 0)
        return run.appendLength;
    return LongTextLen(HeapPtr(ctx, text));
}

static void RememberText(ScriptContext* ctx, uint32_t text, uint32_t length) {
    RunState& run = ctx->run;
    run.appendBlock = run.heldScript ? text : 0;
    run.appendLength = length;
    run.appendSerial = run.textSerial;
}

// "v = v : ...": the pieces go onto the end of v's text, in its own block
// while it has room, else in a new block with room to grow (as the
// evaluator's joins make it). The statement's value, which only the trace
// and the debugger show (and this path is not taken under either), is
// not made: making it would copy the whole text once more.
int RunAppend(ScriptContext* ctx, CompiledExpr* c, int index, char* base, resultants* result) {
    ValueCore* d = &ctx->host.varTable[index].value;
    if (d->type != VT_Q_TEXT || !d->text || d->wide) return 0;
    IntValue ints[kMaxItems];
    int intCount = 0;
    for (int n = 0; n < c->itemCount; ++n) intCount += c->items[n].kind == ITEM_INT;
    if (!Evaluate(ctx, c, ints, intCount)) return 0;
    // The pieces' texts: numbers formatted here, texts by offset (the heap
    // may move when it grows).
    char numbers[kMaxItems][16];
    uint32_t offsets[kMaxItems];
    uint32_t lens[kMaxItems];
    size_t old = KnownTextLen(ctx, d->text);
    size_t total = old;
    int nextInt = 0;
    for (int n = 0; n < c->itemCount; ++n) {
        const AppendItem& item = c->items[n];
        offsets[n] = 0;
        numbers[n][0] = 0;
        if (item.kind == ITEM_TEXT) {
            lens[n] = item.len;
        } else if (item.kind == ITEM_INT) {
            IntToText(ints[nextInt++].i, numbers[n], 10);
            lens[n] = uint32_t(QStrLen(numbers[n]));
        } else {
            const ValueCore* v = VarValue(ctx, c->vars[item.var]);
            if (!v) return 0;
            if (v->type == VT_Q_INT) {
                IntToText(v->ival, numbers[n], 10);
                lens[n] = uint32_t(QStrLen(numbers[n]));
            } else if (v->type == VT_Q_TEXT && !v->wide) {
                offsets[n] = v->text;
                lens[n] = v->text ? uint32_t(QStrLen(HeapPtr(ctx, v->text))) : 0;
            } else {
                return 0;
            }
        }
        total += lens[n];
    }
    if (total > 0x7FFFFFF0u) return 0;
    uint32_t block = d->text;
    if (HeapBlockRoom(ctx, block) <= total) {
        uint32_t want = uint32_t(total + 1);
        uint32_t ask = want >= 256 && want < 0x40000000u ? want + want / 2 : want;
        block = VMalloc(ctx, ask);
        if (!block && ask != want) block = VMalloc(ctx, want);
        if (!block) return 0;
        memcpy(HeapPtr(ctx, block), HeapPtr(ctx, d->text), old);
    }
    char* to = HeapPtr(ctx, block) + old;
    for (int n = 0; n < c->itemCount; ++n) {
        const AppendItem& item = c->items[n];
        const char* from = item.kind == ITEM_TEXT ? c->pool + item.at
                           : offsets[n]            ? HeapPtr(ctx, offsets[n])
                                                   : numbers[n];
        memcpy(to, from, lens[n]);
        to += lens[n];
    }
    *to = 0;
    int frame = ctx->vars.frameId;
    SetPendingAssignTarget(ctx, (frame << 16) | index);
    if (block != d->text) VFree(ctx, d->text);
    d->text = block;
    d->ival = 0;
    d->fval = 0.0;
    RememberText(ctx, block, uint32_t(total));
    ctx->vars.frames[frame <= MAX_FRAMES ? frame : 0].lastAssigned = int16_t(index);
    ResultInt(ctx, result, IntValue{0, 0.0});
    ReadEnd(ctx, c, base);
    return 1;
}

namespace {

// The store of FinishVariableAssignment in its plainest case: "=" of an
// integer, a float or an ANSI text, without an error, into a variable that
// holds no array or variant. False: the general store is needed.
bool StorePlain(ScriptContext* ctx, CompiledExpr* c, int index, resultants* result) {
    if (HasError(ctx) || c->assignOp != KW_ASSIGN || ctx->token.kind != TK_END) return false;
    uint32_t type = result->type;
    if ((type != VT_Q_INT && type != VT_Q_FLOAT && type != VT_Q_TEXT) || result->wide) return false;
    VarEntry* tab = ctx->host.varTable;
    if (!tab || index >= ctx->vars.count) return false;
    ValueCore* d = &tab[index].value;
    // (A call may have dropped the target, or made it an array meanwhile.)
    if (d->type == 0 || (d->type & (VT_Q_ARRAY | VT_Q_VARIANT | VT_Q_FOREACH))) return false;
    if (type == VT_Q_TEXT && result->text && (d->type & VT_Q_TEXT) && d->text && !d->wide) {
        // A new text that fits the old one's block (and does not leave most
        // of it unused) is copied into it: no block is given back and taken.
        const char* from = HeapPtr(ctx, result->text);
        uint32_t len = uint32_t(QStrLen(from));
        uint32_t room = HeapBlockRoom(ctx, d->text);
        if (room > len && room <= 2 * len + 64) {
            HeapCopyBytes(HeapPtr(ctx, d->text), from, size_t(len) + 1);
            ++ctx->run.textSerial;  // (the block holds another text now: what the append knew of it goes)
            d->ival = result->ival;
            d->fval = result->fval;
            d->type = type;
            int frame = ctx->vars.frameId;
            ctx->vars.frames[frame <= MAX_FRAMES ? frame : 0].lastAssigned = int16_t(index);
            return true;
        }
    }
    // The target is cleared first (a failed copy leaves 0), its variant kept.
    if ((d->type & VT_Q_TEXT) && d->text) VFree(ctx, d->text);
    if (d->wide) VFree(ctx, d->wide);
    d->fval = 0.0;
    d->ival = 0;
    d->type = VT_Q_INT;
    d->text = 0;
    d->wide = 0;
    uint32_t text = 0;
    if (type == VT_Q_TEXT && result->text) {
        const char* from = HeapPtr(ctx, result->text);
        text = HeapDupText(ctx, from, int(QStrLen(from)));
        if (!text) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return true;
        }
    }
    d->ival = result->ival;
    d->fval = result->fval;
    d->type = type;
    d->text = text;
    int frame = ctx->vars.frameId;
    ctx->vars.frames[frame <= MAX_FRAMES ? frame : 0].lastAssigned = int16_t(index);
    return true;
}

}  // namespace

// An assignment whose right side calls built-ins: the right side here,
// the rest (the compound operator, the error handler, the store) as the
// evaluator's assignment does it. zeroLater: as RunPlannedAssignment's.
int RunCallAssignment(ScriptContext* ctx, CompiledExpr* c, int index, char* base, resultants* result,
                      HGLOBAL script, bool* zeroLater) {
    ValueCore* d = &ctx->host.varTable[index].value;
    if (d->type & (VT_Q_ARRAY | VT_Q_VARIANT | VT_Q_FOREACH)) return 0;
    if (c->lean && RunLeanAssignment(ctx, c, index, base, result)) return 1;
    if (zeroLater && *zeroLater) {
        SetValueToZero(result);
        SetValueToZero(&ctx->run.lastResult);
        *zeroLater = false;
    }
    ++c->running;
    SetPendingAssignTarget(ctx, (int(ctx->vars.frameId) << 16) | index);
    int32_t outer = ctx->run.evaluatorOuter;
    ctx->run.evaluatorOuter = 1;
    int rc = EvaluateWithCalls(ctx, c, base, result);
    ctx->run.evaluatorOuter = outer;
    if (rc) {
        if (!HasError(ctx)) ReadEnd(ctx, c, base);
        if (!StorePlain(ctx, c, index, result)) FinishVariableAssignment(ctx, index, c->assignOp, result, script);
    }
    if (--c->running == 0 && c->orphaned) HeapFree(GetProcessHeap(), 0, c);
    return rc;
}

namespace {

// RunCompiledAssignment once its target is known to be entry index of the
// current table, holding the target's name. (Inline: the planned lane
// runs it for every assignment line.)
__attribute__((always_inline)) inline int AssignAt(ScriptContext* ctx, CompiledExpr* c, int index, char* base,
                                                    resultants* result, HGLOBAL script, bool* zeroLater = nullptr) {
    VarEntry* tab = ctx->host.varTable;
    CompiledVar& target = c->vars[0];
    target.table = tab;
    target.index = index;
    if (c->append) return RunAppend(ctx, c, index, base, result);
    if (c->records) return RunCallAssignment(ctx, c, index, base, result, script, zeroLater);
    ValueCore* d = &tab[index].value;
    IntValue z[2];
    IntValue& value = z[c->cellTarget ? 1 : 0];
    if (c->cellTarget) {
        // A cell of the array the target holds; the code pushes its
        // subscript first, then the right side.
        if (!Evaluate(ctx, c, z, 2, d)) return 0;
        const ArrayBlockHeader* block = nullptr;
        CellAccess a{ArrayCellOf(d, z[0].i, &block), {}, false};
        if (!a.cell) return 0;
        if (ArrayBlockKnown(ctx, block)) a.copy = *a.cell;
        else if (GuardedCall(AccessCell, &a)) return 0;
        if (a.copy.type & (VT_Q_ARRAY | VT_Q_VARIANT)) return 0;
        if (c->assignOp != KW_ASSIGN) {
            if (a.copy.type != VT_Q_INT || !IntBinary(CompoundBase(c->assignOp), a.copy.ival, value.i, &value.i))
                return 0;
            value.f = 0.0;
        }
        SetPendingAssignTarget(ctx, (int(ctx->vars.frameId) << 16) | index);
        // A cell that is empty or a plain integer holds nothing to let go
        // of, and SetInt sets every field that clearing it would.
        if ((a.copy.type & ~uint32_t(VT_Q_INT)) || a.copy.wide) {
            ReleaseValue(ctx, a.cell, QEL_CELL_VAR, VK_CELL | VM_KEEPVARIANT);
            InitValue(ctx, a.cell, VK_CELL | VM_KEEPVARIANT, 0);
        }
        SetInt(a.cell, value);
    } else {
        if (d->type & (VT_Q_ARRAY | VT_Q_VARIANT | VT_Q_FOREACH)) return 0;
        if (!Evaluate(ctx, c, z, 1, d)) return 0;
        if (c->assignOp != KW_ASSIGN) {
            // The old value is read after the right side, as the evaluator does.
            if (d->type != VT_Q_INT || !IntBinary(CompoundBase(c->assignOp), d->ival, value.i, &value.i)) return 0;
            value.f = 0.0;
        }
        int frame = ctx->vars.frameId;
        // (The main script's pending target is the tokenizer's.)
        if (ctx->udf.runningFunction < 0) ctx->token.pendingAssign = (frame << 16) | index;
        else SetPendingAssignTarget(ctx, (frame << 16) | index);
        // (An integer holds nothing to let go of; SetInt sets every field
        // that clearing the entry would.)
        if (d->type != VT_Q_INT || d->wide) ReleaseValue(ctx, d, index, VK_VAR | VM_KEEPVARIANT);
        SetInt(d, value);
        ctx->vars.frames[frame <= MAX_FRAMES ? frame : 0].lastAssigned = int16_t(index);
    }
    ResultInt(ctx, result, value);
    ReadEnd(ctx, c, base);
    return 1;
}

}  // namespace

int RunCompiledAssignment(ScriptContext* ctx, CompiledExpr* c, char* base, resultants* result, HGLOBAL script) {
    VarEntry* tab = ctx->host.varTable;
    int index = ctx->token.varIndex;
    if (!tab || index < 0 || index >= ctx->vars.count || tab[index].value.type == 0 || !HoldsName(tab[index], c->vars[0]))
        return 0;
    return AssignAt(ctx, c, index, base, result, script);
}

int RunPlannedAssignment(ScriptContext* ctx, CompiledExpr* c, char* line, resultants* result, HGLOBAL script,
                         bool run, bool* zeroLater) {
    if (c->kind != CK_ASSIGNMENT) return 0;
    VarEntry* tab = ctx->host.varTable;
    CompiledVar& v = c->vars[0];
    int i = v.index;
    // What the tokenizer asks of an entry it finds a kept name in again.
    if (!tab || v.table != tab || i <= 0 || i >= ctx->vars.count) return 0;
    const VarEntry& e = tab[i];
    if (e.value.type == 0 || (e.value.type & VT_Q_FOREACH) || !HoldsName(e, v)) return 0;
    // The tokenizer as its start and the read of the target leave it.
    TokenizerStart(ctx, line);
    CurrentToken& t = ctx->token;
    // (The kept name, which the entry holds, a word at a time; zeros follow its end.)
    for (int j = 0; j < v.words; ++j) memcpy(t.text + 4 * j, v.name + 4 * j, 4);
    t.kind = TK_VARIABLE;
    t.varIndex = i;
    t.readPos = line + v.len;
    return run ? AssignAt(ctx, c, i, line, result, script, zeroLater) : 1;
}
