// compiled_expr.cpp: compiling the hot statement shapes into postfix code
// over integers, and running it (see compiled_expr.h). The grammar and the
// integer rules are the general evaluator's: the same precedence levels,
// unary operators binding tighter than "**", wrapping arithmetic, both
// sides of "&&" and "||" evaluated.
#include "engine/compiled_expr.h"
#include "engine/charclass.h"
#include "engine/evaluator.h"
#include "engine/keywords.h"
#include "engine/numtext.h"
#include "engine/values.h"
#include "engine/variables.h"

#include <string.h>

namespace {

const int kMaxOps = 40;
const int kMaxVars = 8;
const int kMaxDepth = 16;

enum OpCode : uint8_t { OP_INT, OP_VAR, OP_UNARY, OP_BINARY };

struct CompiledOp {
    uint8_t code;
    uint8_t unused;
    uint16_t id;    // operator id
    int32_t arg;    // the integer, or the variable's number
};

struct CompiledVar {
    char     name[32];
    uint8_t  len;
    VarEntry* table;  // where the variable was last found
    int32_t  index;
};

}  // namespace

struct CompiledExpr {
    int        kind;
    int32_t    assignOp;   // KW_ASSIGN or a compound operator (assignments)
    int32_t    endOffset;  // where the token that ends the expression is read
    int        opCount;
    int        varCount;
    CompiledOp ops[kMaxOps];
    CompiledVar vars[kMaxVars];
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

// The base operator of a compound assignment, or -1 for one not compiled.
int CompoundBase(int id) {
    switch (id) {
    case KW_AND_ASSIGN: return KW_BITAND;
    case KW_MUL_ASSIGN: return KW_MUL;
    case KW_ADD_ASSIGN: return KW_PLUS;
    case KW_SUB_ASSIGN: return KW_MINUS;
    case KW_DIV_ASSIGN: return KW_DIV;
    case KW_SHL_ASSIGN: return KW_SHL;
    case KW_SHR_ASSIGN: return KW_SHR;
    case KW_XOR_ASSIGN: return KW_BITXOR;
    case KW_MOD_ASSIGN: return KW_MOD;
    case KW_OR_ASSIGN: return KW_BITOR;
    default: return -1;
    }
}

uint32_t PowerWrapped(uint32_t base, uint32_t exponent) {
    uint32_t result = 1;
    while (exponent) {
        if (exponent & 1) result *= base;
        base *= base;
        exponent >>= 1;
    }
    return result;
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

// ---- The compiler ----

struct Compiler {
    ScriptContext*    ctx;
    const KeptTokens& line;
    CompiledExpr*     out;
    int               pos;    // offset of the next token (before blanks)
    int               depth;  // values on the stack at run time
    int               maxDepth;
    int               nesting;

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
        CompiledOp& op = out->ops[out->opCount++];
        op.code = code;
        op.unused = 0;
        op.id = uint16_t(id);
        op.arg = arg;
        depth += stackChange;
        if (depth > maxDepth) maxDepth = depth;
        return depth <= kMaxDepth;
    }

    bool Variable(const CachedToken* k) {
        if (k->len > 30) return false;
        char name[32];
        for (int i = 0; i < k->len; ++i) name[i] = char(LowerByteCC(uint8_t(line.base[k->start + i])));
        name[k->len] = 0;
        int n = 0;
        while (n < out->varCount && strcmp(out->vars[n].name, name) != 0) ++n;
        if (n == out->varCount) {
            if (n >= kMaxVars) return false;
            CompiledVar& v = out->vars[out->varCount++];
            memcpy(v.name, name, size_t(k->len) + 1);
            v.len = uint8_t(k->len);
            v.table = nullptr;
            v.index = -1;
        }
        return Emit(OP_VAR, 0, n, 1);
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
        if (k->kind == TK_VARIABLE) {
            Take(k);
            return Variable(k);
        }
        if (k->kind != TK_KEYWORD) return false;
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

// A variable's integer: the remembered entry when it still holds the
// name, else a fresh look-up. false when it is missing or holds anything
// but a plain integer.
inline bool VarInt(ScriptContext* ctx, CompiledVar& v, int32_t* out) {
    VarEntry* tab = ctx->host.varTable;
    int i = v.index;
    if (v.table != tab || i < 0 || i >= ctx->vars.count || tab[i].value.type == 0 ||
        memcmp(tab[i].name, v.name, size_t(v.len) + 1) != 0) {
        if (!tab) return false;
        i = FindVarIndex(ctx, v.name);
        if (i == NO_VAR_INDEX) return false;
        v.table = tab;
        v.index = i;
    }
    const ValueCore& value = tab[i].value;
    if (value.type != VT_Q_INT) return false;
    *out = value.ival;
    return true;
}

inline bool SwitchedOff(ScriptContext* ctx, int id) {
    return (ctx->extend.builtinsOff[id >> 3] >> (id & 7)) & 1;
}

bool Evaluate(ScriptContext* ctx, CompiledExpr* c, int32_t* result) {
    if (PendingMathError) return false;
    int32_t stack[kMaxDepth + 1];
    int sp = 0;
    for (int n = 0; n < c->opCount; ++n) {
        const CompiledOp& op = c->ops[n];
        switch (op.code) {
        case OP_INT: stack[sp++] = op.arg; break;
        case OP_VAR:
            if (!VarInt(ctx, c->vars[op.arg], &stack[sp])) return false;
            ++sp;
            break;
        case OP_UNARY: {
            if (SwitchedOff(ctx, op.id)) return false;
            int32_t& x = stack[sp - 1];
            switch (op.id) {
            case KW_NOT: x = x == 0; break;
            case KW_MINUS: x = int32_t(0u - uint32_t(x)); break;
            case KW_BITNOT: x = ~x; break;
            default: break;  // unary plus
            }
            break;
        }
        default: {
            --sp;
            if (!IntBinary(op.id, stack[sp - 1], stack[sp], &stack[sp - 1])) return false;
            break;
        }
        }
    }
    *result = stack[0];
    return true;
}

// Leaves the current token at the end of the expression, read as the
// evaluator would have read it.
void ReadEnd(ScriptContext* ctx, CompiledExpr* c, char* base) {
    ctx->token.readPos = base + c->endOffset;
    get_token(ctx);
}

}  // namespace

CompiledExpr* CompileStatement(ScriptContext* ctx, const KeptTokens& line, int offset, int kind) {
    auto* c = static_cast<CompiledExpr*>(HeapAlloc(GetProcessHeap(), 0, sizeof(CompiledExpr)));
    if (!c) return nullptr;
    c->kind = kind;
    c->assignOp = 0;
    c->opCount = 0;
    c->varCount = 0;
    Compiler k{ctx, line, c, offset, 0, 0, 0};
    bool ok = true;
    bool end;
    if (kind == CK_ASSIGNMENT) {
        const CachedToken* target = k.Peek(&end);
        ok = target && target->kind == TK_VARIABLE && k.Variable(target);
        if (ok) {
            k.Take(target);
            int id;
            ok = k.PeekKeyword(&id) && (id == KW_ASSIGN || CompoundBase(id) >= 0);
            if (ok) {
                c->assignOp = id;
                k.Take(k.Peek(&end));
                k.depth = 0;  // the target is not on the stack
            }
        }
    }
    int firstOp = c->opCount;
    ok = ok && k.Expression(0);
    // A lone variable is left to the evaluator: its value stays linked to
    // the variable there.
    if (ok && c->opCount == firstOp + 1 && c->ops[firstOp].code == OP_VAR) ok = false;
    if (ok) {
        const CachedToken* next = k.Peek(&end);
        if (end) {
            c->endOffset = k.pos;
        } else if (kind == CK_CONDITION && next && next->kind == TK_KEYWORD && next->id == KW_THEN) {
            c->endOffset = k.pos;
        } else {
            ok = false;
        }
    }
    if (!ok) {
        HeapFree(GetProcessHeap(), 0, c);
        return nullptr;
    }
    if (kind == CK_ASSIGNMENT) {
        // The target was compiled as variable 0 ahead of the code: take its
        // push out of the code.
        memmove(&c->ops[0], &c->ops[1], sizeof(CompiledOp) * size_t(c->opCount - 1));
        --c->opCount;
    }
    return c;
}

void FreeCompiledExpr(CompiledExpr* c) {
    if (c) HeapFree(GetProcessHeap(), 0, c);
}

int RunCompiledCondition(ScriptContext* ctx, CompiledExpr* c, char* base, resultants* result) {
    int32_t z;
    if (!Evaluate(ctx, c, &z)) return 0;
    InitValue(ctx, result, VK_VALUE, z);
    ReadEnd(ctx, c, base);
    return 1;
}

int RunCompiledAssignment(ScriptContext* ctx, CompiledExpr* c, char* base, resultants* result) {
    VarEntry* tab = ctx->host.varTable;
    int index = ctx->token.varIndex;
    CompiledVar& target = c->vars[0];
    if (!tab || index < 0 || index >= ctx->vars.count || tab[index].value.type == 0 ||
        memcmp(tab[index].name, target.name, size_t(target.len) + 1) != 0)
        return 0;
    ValueCore* d = &tab[index].value;
    if (d->type & (VT_Q_ARRAY | VT_Q_VARIANT | VT_Q_FOREACH)) return 0;
    int32_t z;
    if (!Evaluate(ctx, c, &z)) return 0;
    if (c->assignOp != KW_ASSIGN) {
        // The old value is read after the right side, as the evaluator does.
        if (d->type != VT_Q_INT || !IntBinary(CompoundBase(c->assignOp), d->ival, z, &z)) return 0;
    }
    int frame = ctx->vars.frameId;
    SetPendingAssignTarget(ctx, (frame << 16) | index);
    ReleaseValue(ctx, d, index, VK_VAR | VM_KEEPVARIANT);
    InitValue(ctx, d, VK_VAR | VM_KEEPVARIANT, 0);
    d->ival = z;
    d->fval = 0.0;
    d->type = VT_Q_INT;
    d->wide = 0;
    d->text = 0;
    ctx->vars.frames[frame <= MAX_FRAMES ? frame : 0].lastAssigned = int16_t(index);
    InitValue(ctx, result, VK_VALUE, z);
    ReadEnd(ctx, c, base);
    return 1;
}
