// eval_binary.cpp: the evaluator's entry (ProcessSubExpression) and the
// guard of its native recursion; the levels of the precedence ladder above
// the factor level and their appliers: ApplyBinaryOp (arithmetic, bitwise
// and logical operators with the integer and float rules), CompareValues
// (comparisons with the numeric-or-text decision) and ConcatValues (":").
#include "engine/expression.h"
#include "engine/errors.h"
#include "engine/fast_text.h"
#include "engine/heap.h"
#include "engine/keywords.h"
#include "engine/math_functions.h"
#include "engine/messages.h"
#include "engine/numtext.h"
#include "engine/process_state.h"
#include "engine/values.h"
#include "com/com_services.h"

#include <math.h>
#include <string.h>

// Repeated multiplication modulo 2^32, by squaring.
uint32_t PowerWrapped(uint32_t base, uint32_t exponent) {
    // Each pass handles one bit of the exponent, lowest first, while base runs through the
    // squares. For 3 to the power 5 (binary 101) result becomes 3, base goes 9 then 81, and the
    // last bit gives 3 * 81 = 243. Exponent 0 answers 1 for any base. The unsigned type makes
    // overflow wrap instead of being undefined.
    uint32_t result = 1;
    while (exponent) {
        if (exponent & 1) result *= base;
        base *= base;
        exponent >>= 1;
    }
    return result;
}

namespace {

inline void ReleaseTemp(ScriptContext* ctx, resultants* v) { ReleaseValue(ctx, v, 0, VK_VALUE | VM_KEEPARRAY); }

// Cuts the tie to the variable or array cell the operand was read from, because the value is about
// to hold a computed result.
inline void Unlink(resultants* v) {
    v->cell = nullptr;
    v->variable = QEL_NO_VAR;
    v->frame = QEL_NO_FRAME;
}

typedef void (*LevelFn)(ScriptContext*, resultants*);
// An applier leaves its result in the left operand and reports failure through the error word;
// RunLevel goes by that word and ignores the int answer.
typedef int (*ApplyFn)(ScriptContext*, int, resultants*, resultants*);

// One left-associative level: operands from the next level, joined by this
// level's operators.
template <LevelFn Next, bool (*IsOp)(int), ApplyFn Apply>
inline void RunLevel(ScriptContext* ctx, resultants* r) {
    // With 10 - 3 - 2, Next reads 10, the first pass turns r into 7 and the second into 5. The
    // loop ends at the first token that is not an operator of this level, and that token stays
    // current for the level above.
    Next(ctx, r);
    while (!HasError(ctx) && ctx->token.kind == TK_KEYWORD && IsOp(ctx->token.id)) {
        int op = ctx->token.id;
        get_token(ctx);
        if (HasError(ctx)) return;
        resultants right;
        ClearValue(&right);
        Next(ctx, &right);
        // The right operand has been evaluated in full before the applier runs, so the logical
        // operators do not short-circuit: side effects on their right side happen whatever the
        // left side is.
        if (!HasError(ctx)) Apply(ctx, op, r, &right);
        // Done after an error too, since the operand may already own a text when Next fails.
        ReleaseTemp(ctx, &right);
    }
}

int ConcatApply(ScriptContext* ctx, int, resultants* left, resultants* right) {
    return ConcatValues(ctx, left, right);
}

// CompareValues answers the sign of the comparison, not success: equal operands give 0. The error
// word is therefore what tells whether it worked.
int CompareApply(ScriptContext* ctx, int op, resultants* left, resultants* right) {
    CompareValues(ctx, op, left, right, 1, 0);
    return !HasError(ctx);
}

// Both operators share one level and group from the left: 1 or 0 and 0 is read as (1 or 0) and 0,
// which is 0.
bool IsLogicalOp(int id) { return id == KW_ANDAND || id == KW_OROR; }
bool IsBitwiseOp(int id) { return id == KW_BITAND || id == KW_BITXOR || id == KW_BITOR; }
// Comparisons group from the left like the rest, so 3 > 2 > 1 compares the truth value 1 with 1
// and gives 0.
bool IsComparisonOp(int id) {
    return id == KW_NE || id == KW_LT || id == KW_LE || id == KW_LTGT || id == KW_EQ || id == KW_GT || id == KW_GE;
}
bool IsConcatOp(int id) { return id == KW_CONCAT; }
bool IsShiftOp(int id) { return id == KW_SHL || id == KW_SHR; }
bool IsAdditiveOp(int id) { return id == KW_PLUS || id == KW_MINUS; }
bool IsMultiplicativeOp(int id) { return id == KW_MUL || id == KW_DIV || id == KW_MOD; }
// Power groups from the left as well: 2 to the 3 to the 2 is 8 squared, 64, not 2 to the 9.
bool IsPowerOp(int id) { return id == KW_POWER; }

// ---- Operand classes of the arithmetic operators ----

enum NumClass { NC_INT, NC_FLOAT, NC_NONE };

// Integer is tried before float, so "12" counts as an integer and "1.5" as a float. ApplyBinaryOp
// reads ival straight after an NC_INT answer, so it relies on the conversion having left the
// number in the value itself. Arrays are refused first, whatever their element type.
NumClass ClassifyNumber(ScriptContext* ctx, resultants* v) {
    if (v->type & VT_Q_ARRAY) return NC_NONE;
    if (v->type & VT_Q_INT) return NC_INT;
    if (v->type & VT_Q_FLOAT) return NC_FLOAT;
    if (v->type & VT_Q_VARIANT) {
        if (ValueToInteger(ctx, v, 0)) return NC_INT;
        if (ValueToFloat(ctx, v)) return NC_FLOAT;
    }
    if (v->type & (VT_Q_TEXT | VT_Q_WIDE)) {
        if (ValueToInteger(ctx, v, 1)) return NC_INT;
        if (ValueToFloat(ctx, v)) return NC_FLOAT;
    }
    return NC_NONE;
}


// Turns an error noted in PendingMathError into the error word and clears the note, so that it is
// reported once. A pending error replaces a word already set; without one the word stays as it is.
void MovePendingMathError(ScriptContext* ctx) {
    if (PendingMathError) {
        SetError(ctx, PendingMathError);
        PendingMathError = 0;
    }
}

// ---- Texts of comparison operands ----

enum CmpClass { CK_INT, CK_FLOAT, CK_ANSI, CK_WIDE, CK_OTHER };

// The order of the tests decides for a value with several type bits: array comes first, then the
// numbers, then the texts. CompareValues turns variants into native values before asking.
CmpClass ClassifyCompare(const resultants* v) {
    if (v->type & VT_Q_ARRAY) return CK_OTHER;
    if (v->type & VT_Q_INT) return CK_INT;
    if (v->type & VT_Q_FLOAT) return CK_FLOAT;
    if (v->type & VT_Q_TEXT) return CK_ANSI;
    if (v->type & VT_Q_WIDE) return CK_WIDE;
    return CK_OTHER;
}

// Heap blocks a comparison makes for its own use, freed when it ends.
struct Scratch {
    ScriptContext* ctx;
    // Heap offsets, not addresses. CompareValues needs at most two ANSI and two wide conversions,
    // so four places are enough; a caller that makes more blocks must enlarge the array, because
    // Keep records no fifth one.
    uint32_t blocks[4];
    int n;
    explicit Scratch(ScriptContext* c) : ctx(c), n(0) {}
    ~Scratch() {
        for (int i = 0; i < n; ++i) VFree(ctx, blocks[i]);
    }
    void Keep(uint32_t off) {
        if (off && n < 4) blocks[n++] = off;
    }
};

// The ANSI form of a text operand (a wide text converted), or null when out of memory.
const char* AnsiText(Scratch& s, const resultants* v, CmpClass c) {
    ScriptContext* ctx = s.ctx;
    // An ANSI operand is answered in place without a copy, so the pointer is good only as long as
    // the value keeps its text.
    if (c == CK_ANSI) return v->text ? HeapPtr(ctx, v->text) : "";
    const wchar_t* w = v->wide ? HeapPtrW(ctx, v->wide) : L"";
    // The first call only measures; the length of -1 makes it count the ending NUL, so n is the
    // whole block size.
    int n = WideCharToMultiByte(ctx->settings.codePage, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return "";
    uint32_t off = VMalloc(ctx, uint32_t(n));
    if (!off) return nullptr;
    s.Keep(off);
    WideCharToMultiByte(ctx->settings.codePage, 0, w, -1, HeapPtr(ctx, off), n, nullptr, nullptr);
    return HeapPtr(ctx, off);
}

const wchar_t* WideOfAnsi(Scratch& s, const char* a) {
    ScriptContext* ctx = s.ctx;
    int n = MultiByteToWideChar(ctx->settings.codePage, 0, a, -1, nullptr, 0);
    if (n <= 0) return L"";
    // n counts characters with the ending NUL, and each takes two bytes.
    uint32_t off = VMalloc(ctx, uint32_t(n) * 2);
    if (!off) return nullptr;
    s.Keep(off);
    MultiByteToWideChar(ctx->settings.codePage, 0, a, -1, HeapPtrW(ctx, off), n);
    return HeapPtrW(ctx, off);
}

// The integer-text syntax of ValueToInteger: spaces, signs, digits.
bool IsIntegerSyntax(const char* s) {
    while (*s == ' ') ++s;
    while (*s == '+' || *s == '-') ++s;
    // At least one digit is required, so an empty text or a lone sign is not an integer; the end
    // test below also refuses "12 " and "12a".
    if (*s < '0' || *s > '9') return false;
    while (*s >= '0' && *s <= '9') ++s;
    return *s == 0;
}

bool IsFloatSyntax(ScriptContext* ctx, const char* s) {
    double d;
    return *s && TextToFloat(ctx, s, &d);
}

size_t CharCount(const char* s, CmpClass c, const resultants* v, ScriptContext* ctx) {
    // A wide operand is measured by its own characters rather than by its converted form. Spaces,
    // signs and leading zeros count too, so "0000000012" has 10 characters although its value is
    // small.
    if (c == CK_WIDE) return v->wide ? wcslen(HeapPtrW(ctx, v->wide)) : 0;
    return QStrLen(s);
}

// The text of a number operand, made the way ValueToText makes it.
const char* NumberText(ScriptContext* ctx, const resultants* v, CmpClass c, char* buf) {
    // The caller owns buf, which needs FLOAT_TEXT_MAX bytes. A null answer means that the float
    // could not be formatted.
    if (c == CK_INT) {
        IntToText(v->ival, buf, 10);
        return buf;
    }
    double x = v->fval;
    if (!FormatFloat(ctx, &x, buf)) return nullptr;
    return buf;
}

double FloatOf(ScriptContext* ctx, const resultants* v, CmpClass c, const char* text) {
    if (c == CK_INT) return double(v->ival);
    if (c == CK_FLOAT) return v->fval;
    double d = 0;
    TextToFloat(ctx, text, &d);
    return d;
}

int32_t IntOf(const resultants* v, CmpClass c, const char* text) {
    if (c == CK_INT) return v->ival;
    // Reached only for texts of at most 9 characters; the largest, 999999999, fits in 32 bits.
    return TextToInt(text);
}

int Sign(double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// Floats are equal when they print the same by the Decimals setting.
__attribute__((noinline)) int FloatEqualitySign(ScriptContext* ctx, double a, double b) {
    // If the setting leaves two decimals, 1.001 and 1.002 print alike and count as equal, which
    // hides small rounding differences of computed values. When a number cannot be printed the
    // answer is 1, not equal.
    char ta[FLOAT_TEXT_MAX], tb[FLOAT_TEXT_MAX];
    if (!FormatFloat(ctx, &a, ta) || !FormatFloat(ctx, &b, tb)) return 1;
    if (strcmp(ta, tb) == 0) return 0;
    return a < b ? -1 : 1;
}

int CompareWide(ScriptContext* ctx, const wchar_t* a, const wchar_t* b, int ignoreCase) {
    // The system's wide comparison is used on NT only. Elsewhere both texts go through the code
    // page, and the loop at the end needs no memory, so a comparison result comes out even when
    // the blocks cannot be had.
    if (IsWindowsNt) return ignoreCase ? lstrcmpiW(a, b) : lstrcmpW(a, b);
    // Without the wide comparison of the system, through the ANSI forms.
    Scratch s(ctx);
    char* x = nullptr;
    char* y = nullptr;
    int na = WideCharToMultiByte(ctx->settings.codePage, 0, a, -1, nullptr, 0, nullptr, nullptr);
    int nb = WideCharToMultiByte(ctx->settings.codePage, 0, b, -1, nullptr, 0, nullptr, nullptr);
    uint32_t oa = na > 0 ? VMalloc(ctx, uint32_t(na)) : 0, ob = nb > 0 ? VMalloc(ctx, uint32_t(nb)) : 0;
    s.Keep(oa);
    s.Keep(ob);
    if (oa && ob) {
        x = HeapPtr(ctx, oa);
        y = HeapPtr(ctx, ob);
        WideCharToMultiByte(ctx->settings.codePage, 0, a, -1, x, na, nullptr, nullptr);
        WideCharToMultiByte(ctx->settings.codePage, 0, b, -1, y, nb, nullptr, nullptr);
        return ignoreCase ? lstrcmpiA(x, y) : lstrcmpA(x, y);
    }
    for (;; ++a, ++b) {
        wchar_t p = *a, q = *b;
        if (ignoreCase) {
            // CharUpperW treats an argument whose high word is zero as a single character and
            // answers the converted character the same way, hence the casts.
            p = wchar_t(uintptr_t(CharUpperW(reinterpret_cast<LPWSTR>(uintptr_t(p)))));
            q = wchar_t(uintptr_t(CharUpperW(reinterpret_cast<LPWSTR>(uintptr_t(q)))));
        }
        // The first difference decides, by character code and not by the sorting rules of the
        // locale. A shorter text meets its NUL here and so sorts before a longer one with the same
        // beginning.
        if (p != q) return uint16_t(p) < uint16_t(q) ? -1 : 1;
        if (!p) return 0;
    }
}

}  // namespace

// ---- The levels ----

void EvalPower(ScriptContext* ctx, resultants* r) { RunLevel<EvalFactor, IsPowerOp, ApplyBinaryOp>(ctx, r); }
// The levels call each other through RunLevel, from loosest to tightest: logical, bitwise,
// comparison, concatenation, shift, additive, multiplicative, power, factor. Moving an operator to
// another Is...Op test changes how existing scripts group.
void EvalMultiplicative(ScriptContext* ctx, resultants* r) {
    RunLevel<EvalPower, IsMultiplicativeOp, ApplyBinaryOp>(ctx, r);
}
void EvalAdditive(ScriptContext* ctx, resultants* r) {
    RunLevel<EvalMultiplicative, IsAdditiveOp, ApplyBinaryOp>(ctx, r);
}
void EvalShift(ScriptContext* ctx, resultants* r) { RunLevel<EvalAdditive, IsShiftOp, ApplyBinaryOp>(ctx, r); }
// Joining binds looser than arithmetic, so 1 + 2 joined with 3 gives "33".
void EvalConcat(ScriptContext* ctx, resultants* r) { RunLevel<EvalShift, IsConcatOp, ConcatApply>(ctx, r); }

void EvalComparison(ScriptContext* ctx, resultants* r) {
    RunLevel<EvalConcat, IsComparisonOp, CompareApply>(ctx, r);
    // The level has just stopped at a token it does not own. If that is the assignment sign, the
    // script gets a specific error with a hint; the append keeps the error word set just before
    // it.
    if (!HasError(ctx) && ctx->token.kind == TK_KEYWORD && ctx->token.id == KW_ASSIGN) {
        SetError(ctx, MSG_ASSIGNMENT_NOT_LEGAL_HERE_USE_FOR_EQUALITY);
        ErrorInfoAppend(ctx, MessageText(ctx, MSG_TO_COMPARE_TWO_VALUES_USE_INSTEAD, 2));
    }
}

// Bitwise operators bind looser than comparisons: a bitwise-and b equal to c tests b against c
// first.
void EvalBitwise(ScriptContext* ctx, resultants* r) { RunLevel<EvalComparison, IsBitwiseOp, ApplyBinaryOp>(ctx, r); }
void EvalLogical(ScriptContext* ctx, resultants* r) { RunLevel<EvalBitwise, IsLogicalOp, ApplyBinaryOp>(ctx, r); }

// ---- Appliers ----

int ApplyBinaryOp(ScriptContext* ctx, int op, resultants* left, resultants* right) {
    if (op == KW_CONCAT) return ConcatValues(ctx, left, right);
    NumClass a = ClassifyNumber(ctx, left);
    if (a == NC_NONE) {
        // An error already set by the conversion is more precise and is kept; the general one is
        // only the fallback.
        if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_VALID);
        return 0;
    }
    NumClass b = ClassifyNumber(ctx, right);
    if (b == NC_NONE) {
        if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_VALID);
        return 0;
    }
    // From here on left is the result. Its old text is released, the offset cleared so that it is
    // not used again, and the link to its variable cut.
    ReleaseTemp(ctx, left);
    left->text = 0;
    Unlink(left);

    // One float operand makes the whole operation float: 7 / 2 is 3, but 7 / 2.0 is 3.5.
    if (a == NC_FLOAT || b == NC_FLOAT) {
        if (!ValueToFloat(ctx, left) || !ValueToFloat(ctx, right)) {
            SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_VALID);
            return 0;
        }
        double x = left->fval, y = right->fval, z = 0;
        left->type = VT_Q_FLOAT;
        // Cleared first so that an error left by earlier math is not charged to this operator.
        PendingMathError = 0;
        switch (op) {
        case KW_ANDAND:
        case KW_OROR:
            left->ival = op == KW_ANDAND ? (x != 0.0 && y != 0.0) : (x != 0.0 || y != 0.0);
            left->fval = 0.0;
            // A logical result is the integer 1 or 0 even for float operands.
            left->type = VT_Q_INT;
            MovePendingMathError(ctx);
            return !HasError(ctx);
        case KW_MUL: z = x * y; break;
        case KW_PLUS: z = x + y; break;
        case KW_MINUS: z = x - y; break;
        case KW_DIV:
            if (y == 0.0) {
                SetError(ctx, MSG_ATTEMPT_TO_DIVIDE_BY_ZERO);
                return 0;
            }
            z = x / y;
            break;
        case KW_POWER: z = MathPower(x, y); break;
        case KW_MOD: {
            if (y == 0.0) {
                SetError(ctx, MSG_ATTEMPT_TO_DIVIDE_BY_ZERO);
                return 0;
            }
            double q = x / y;
            // The quotient is cut towards zero, so the remainder takes the sign of the left
            // operand, as in the integer branch. For -7.5 mod 2 the quotient -3.75 becomes -3 and
            // the result is -7.5 + 6 = -1.5.
            double c = q > 0 ? floor(q) : ceil(q);
            z = x - c * y;
            break;
        }
        // Shifts and bitwise operators have no float meaning and end here, even when only one
        // operand is a float.
        default:
            SetError(ctx, MSG_BINARY_OPERATION_NOT_LEGAL_FOR_TYPE_OF);
            return 0;
        }
        // The range is kept narrower than that of a double: 1e200 * 1e200 is an error, while a
        // result such as 1e-301 quietly becomes 0.
        if (fabs(z) > 1e300) SetError(ctx, MSG_FP_MATH_RESULT_TOO_LARGE_TO_BE);
        else if (fabs(z) < 1e-300) z = 0.0;
        left->fval = z;
        MovePendingMathError(ctx);
        return !HasError(ctx);
    }

    int32_t x = left->ival, y = right->ival;
    // Unsigned copies make overflow wrap, where signed overflow would be undefined: 2147483647 + 1
    // gives -2147483648.
    uint32_t ux = uint32_t(x), uy = uint32_t(y);
    int32_t z = 0;
    left->type = VT_Q_INT;
    left->fval = 0.0;
    switch (op) {
    case KW_BITAND: z = int32_t(ux & uy); break;
    case KW_BITXOR: z = int32_t(ux ^ uy); break;
    case KW_BITOR: z = int32_t(ux | uy); break;
    case KW_ANDAND: z = (x != 0 && y != 0); break;
    case KW_OROR: z = (x != 0 || y != 0); break;
    case KW_MUL: z = int32_t(ux * uy); break;
    case KW_PLUS: z = int32_t(ux + uy); break;
    case KW_MINUS: z = int32_t(ux - uy); break;
    case KW_DIV:
        if (y == 0) {
            SetError(ctx, MSG_ATTEMPT_TO_DIVIDE_BY_ZERO);
            return 0;
        }
        // The true quotient 2147483648 does not fit, and the x86 division would raise an
        // exception; the wrapped value is answered instead.
        z = (x == INT32_MIN && y == -1) ? INT32_MIN : x / y;
        break;
    case KW_MOD:
        if (y == 0) {
            SetError(ctx, MSG_ATTEMPT_TO_DIVIDE_BY_ZERO);
            return 0;
        }
        // Any integer divides evenly by -1. Answering 0 directly avoids the same exception for
        // INT32_MIN.
        z = y == -1 ? 0 : x % y;
        break;
    case KW_POWER:
        if (y < 0) {
            SetError(ctx, MSG_FP_MATH_FACT_ARGS_MUST_BE_POSITIVE);
            return 0;
        }
        z = int32_t(PowerWrapped(ux, uy));
        break;
    // Only the low five bits of the count are used, so shifting 1 left by 33 shifts by 1 and gives
    // 2. The right shift below keeps the sign: -8 shifted by 1 is -4.
    case KW_SHL: z = int32_t(ux << (uy & 31)); break;
    case KW_SHR: z = x >> (uy & 31); break;
    default:
        SetError(ctx, MSG_BINARY_OPERATION_NOT_LEGAL_FOR_TYPE_OF);
        return 0;
    }
    left->ival = z;
    MovePendingMathError(ctx);
    return !HasError(ctx);
}

int ConcatValues(ScriptContext* ctx, resultants* left, resultants* right) {
    // One wide or variant operand makes the whole result wide, so no characters are lost in the
    // code page.
    bool wide = ((left->type | right->type) & (VT_Q_WIDE | VT_Q_VARIANT)) != 0;
    bool ok = wide ? (ValueToTextW(ctx, left) && ValueToTextW(ctx, right))
                   : (ValueToText(ctx, left) && ValueToText(ctx, right));
    if (!ok) {
        if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_STRING);
        return 0;
    }
    uint32_t off;
    if (wide) {
        const wchar_t* a = left->wide ? HeapPtrW(ctx, left->wide) : L"";
        const wchar_t* b = right->wide ? HeapPtrW(ctx, right->wide) : L"";
        size_t na = wcslen(a), nb = wcslen(b);
        // The limit keeps the byte size (na + nb + 1) * 2 below 2^31, so the 32-bit size passed to
        // VMalloc cannot wrap.
        if (na + nb > 0x3FFFFFF0u) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return 0;
        }
        off = VMalloc(ctx, uint32_t((na + nb + 1) * 2));
        if (!off) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return 0;
        }
        // The heap may have grown: take the addresses again.
        a = left->wide ? HeapPtrW(ctx, left->wide) : L"";
        b = right->wide ? HeapPtrW(ctx, right->wide) : L"";
        wchar_t* d = HeapPtrW(ctx, off);
        memcpy(d, a, na * 2);
        memcpy(d + na, b, nb * 2);
        d[na + nb] = 0;
    } else {
        const char* a = left->text ? HeapPtr(ctx, left->text) : "";
        const char* b = right->text ? HeapPtr(ctx, right->text) : "";
        size_t na = QStrLen(a), nb = QStrLen(b);
        if (na + nb > 0x7FFFFFF0u) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return 0;
        }
        // The left text is this value's own: when its block has room the
        // right one is appended in place, so a chain of joins copies a long
        // text once, not once a join.
        if (left->text && !(left->type & (VT_Q_WIDE | VT_Q_ARRAY | VT_Q_VARIANT)) &&
            HeapBlockRoom(ctx, left->text) > na + nb) {
            char* d = HeapPtr(ctx, left->text);
            memcpy(d + na, b, nb);
            d[na + nb] = 0;
            off = left->text;
            left->text = 0;  // kept through the release below
        } else {
            // A long result gets room to grow by the joins after it.
            uint32_t want = uint32_t(na + nb + 1);
            // A result of 300 bytes asks for 450, so the next joins can take the in-place path
            // above; short results ask for the exact size. If the larger block cannot be had, the
            // exact size is tried before giving up.
            uint32_t ask = want >= 256 && want < 0x40000000u ? want + want / 2 : want;
            off = VMalloc(ctx, ask);
            if (!off && ask != want) off = VMalloc(ctx, want);
            if (!off) {
                SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
                return 0;
            }
            a = left->text ? HeapPtr(ctx, left->text) : "";
            b = right->text ? HeapPtr(ctx, right->text) : "";
            char* d = HeapPtr(ctx, off);
            memcpy(d, a, na);
            memcpy(d + na, b, nb);
            d[na + nb] = 0;
        }
    }
    // The new text must be complete before this release, since it was copied from the block freed
    // here. In the in-place case left->text is already 0, which is what lets the block survive.
    ReleaseTemp(ctx, left);
    InitValue(ctx, left, VK_VALUE, 0);
    left->text = wide ? 0 : off;
    left->wide = wide ? off : 0;
    left->type = wide ? VT_Q_WIDE : VT_Q_TEXT;
    return 1;
}

// Compares integers of any length without converting them: first the signs, then the number of
// digits, then the digits themselves. It answers -1, 0 or 1.
int CompareNumericStrings(ScriptContext*, const char* a, const char* b) {
    struct Digits {
        bool negative;
        const char* d;
        size_t n;
    };
    auto parse = [](const char* s) {
        Digits r;
        while (*s == ' ') ++s;
        r.negative = *s == '-';
        if (*s == '+' || *s == '-') ++s;
        while (*s == '0' && s[1] >= '0' && s[1] <= '9') ++s;
        r.d = s;
        r.n = 0;
        while (s[r.n] >= '0' && s[r.n] <= '9') ++r.n;
        // A text without digits counts as 0.
        if (r.n == 0) {
            r.d = "0";
            r.n = 1;
        }
        return r;
    };
    Digits x = parse(a), y = parse(b);
    bool xZero = x.n == 1 && x.d[0] == '0', yZero = y.n == 1 && y.d[0] == '0';
    if (xZero && yZero) return 0;
    // A minus sign before zero is ignored, so "-0" equals "0" and is not below it.
    bool xNeg = x.negative && !xZero, yNeg = y.negative && !yZero;
    if (xNeg != yNeg) return xNeg ? -1 : 1;
    int mag;
    // Leading zeros are gone, so more digits means a larger magnitude: 1000000000 with 10 digits
    // beats 999999999 with 9. Equal lengths can be compared as bytes.
    if (x.n != y.n) mag = x.n < y.n ? -1 : 1;
    else {
        int c = memcmp(x.d, y.d, x.n);
        mag = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    // Among negative numbers the larger magnitude is the smaller value: for -12 and -5 mag is 1
    // and the answer -1.
    return xNeg ? -mag : mag;
}

// Kept out of line: its text buffers must not sit in the frames of the
// recursive levels.
__attribute__((noinline)) int CompareValues(ScriptContext* ctx, int op, resultants* left, resultants* right,
                                            int release, int ignoreCase) {
    if (left->type & VT_Q_VARIANT) ComValueToNative(ctx, left);
    if (right->type & VT_Q_VARIANT) ComValueToNative(ctx, right);
    CmpClass cl = ClassifyCompare(left), cr = ClassifyCompare(right);
    if (cl == CK_OTHER || cr == CK_OTHER) {
        SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_VALID);
        return 0;
    }

    // M_INT compares 32-bit values, M_FLOAT doubles, M_DIGITS integer texts that may not fit 32
    // bits, and M_TEXT the characters. Texts that both look like numbers compare as numbers: "10"
    // is above "9", while "10" against "9a" is a text comparison.
    enum { M_INT, M_FLOAT, M_TEXT, M_DIGITS } mode;
    Scratch scratch(ctx);
    const char* lt = nullptr;  // ANSI forms of text operands
    const char* rt = nullptr;
    bool lText = cl == CK_ANSI || cl == CK_WIDE, rText = cr == CK_ANSI || cr == CK_WIDE;
    // The number tests below work on ANSI text, so a wide operand is converted for them; M_TEXT
    // goes back to the original wide text.
    if (lText && !(lt = AnsiText(scratch, left, cl))) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return 0;
    }
    if (rText && !(rt = AnsiText(scratch, right, cr))) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return 0;
    }
    // The trial conversions may set an error when a text is no number, which here only means that
    // another mode applies.
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    if (!lText && !rText) {
        mode = (cl == CK_INT && cr == CK_INT) ? M_INT : M_FLOAT;
    } else if (lText && rText) {
        bool li = IsIntegerSyntax(lt), ri = IsIntegerSyntax(rt);
        if (li && ri) {
            // Ten digits can exceed 2147483647, so anything above 9 characters is compared digit
            // by digit.
            bool isLong = CharCount(lt, cl, left, ctx) > 9 || CharCount(rt, cr, right, ctx) > 9;
            mode = isLong ? M_DIGITS : M_INT;
        } else if ((li || IsFloatSyntax(ctx, lt)) && (ri || IsFloatSyntax(ctx, rt))) {
            mode = M_FLOAT;
        } else {
            mode = M_TEXT;
        }
    } else {
        // One number, one text.
        CmpClass numClass = lText ? cr : cl;
        const char* t = lText ? lt : rt;
        const resultants* tv = lText ? left : right;
        CmpClass tc = lText ? cl : cr;
        if (IsIntegerSyntax(t)) {
            // The integer 5 against "5" compares as integers and against "5.0" as floats. A float
            // operand against an integer text is a float comparison too.
            if (numClass == CK_INT) mode = CharCount(t, tc, tv, ctx) > 9 ? M_DIGITS : M_INT;
            else mode = M_FLOAT;
        } else if (IsFloatSyntax(ctx, t)) {
            mode = M_FLOAT;
        } else {
            mode = M_TEXT;
        }
    }
    // Restored here and not at the end of the scope: the keeper acts only once, so errors set
    // further down are not wiped by its destructor.
    keep.Restore();

    int sign = 0;
    switch (mode) {
    case M_INT: {
        int32_t a = IntOf(left, cl, lt), b = IntOf(right, cr, rt);
        sign = a < b ? -1 : a > b ? 1 : 0;
        break;
    }
    case M_FLOAT: {
        double a = FloatOf(ctx, left, cl, lt), b = FloatOf(ctx, right, cr, rt);
        // FloatOf may convert a text again and disturb the error word. The keeper is already
        // spent, so the word is put back by hand.
        ctx->err.error = keep.Kept();
        // Only the equality operators use the printed form; the ordering operators take the exact
        // difference. Two values that print alike can therefore be equal and still answer true to
        // a less-than test.
        if (op == KW_EQ || op == KW_NE || op == KW_LTGT) sign = FloatEqualitySign(ctx, a, b);
        else sign = Sign(a - b);
        break;
    }
    case M_DIGITS: {
        char la[16], ra[16];
        // A number operand in this mode is an integer; 16 bytes hold "-2147483648" with its NUL.
        const char* a = lText ? lt : (IntToText(left->ival, la, 10), la);
        const char* b = rText ? rt : (IntToText(right->ival, ra, 10), ra);
        sign = CompareNumericStrings(ctx, a, b);
        break;
    }
    case M_TEXT: {
        char la[FLOAT_TEXT_MAX], ra[FLOAT_TEXT_MAX];
        const char* a = lText ? lt : NumberText(ctx, left, cl, la);
        const char* b = rText ? rt : NumberText(ctx, right, cr, ra);
        if (!a || !b) return 0;
        // One wide operand is enough to compare both as wide text; a number or ANSI text on the
        // other side is then converted.
        if (cl != CK_WIDE && cr != CK_WIDE) {
            sign = ignoreCase ? lstrcmpiA(a, b) : lstrcmpA(a, b);
        } else {
            const wchar_t* wa = cl == CK_WIDE ? (left->wide ? HeapPtrW(ctx, left->wide) : L"") : WideOfAnsi(scratch, a);
            const wchar_t* wb =
                cr == CK_WIDE ? (right->wide ? HeapPtrW(ctx, right->wide) : L"") : WideOfAnsi(scratch, b);
            if (!wa || !wb) {
                SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
                return 0;
            }
            // Addresses of earlier scratch blocks stay valid: the heap region does not move.
            sign = CompareWide(ctx, wa, wb, ignoreCase);
        }
        break;
    }
    }

    int truth;
    switch (op) {
    case KW_NE:
    case KW_LTGT: truth = sign != 0; break;
    case KW_LT: truth = sign < 0; break;
    case KW_LE: truth = sign <= 0; break;
    case KW_EQ: truth = sign == 0; break;
    case KW_GT: truth = sign > 0; break;
    case KW_GE: truth = sign >= 0; break;
    default:
        SetError(ctx, MSG_BINARY_OPERATION_NOT_LEGAL_FOR_TYPE_OF);
        return sign;
    }
    // With release 0 the text blocks stay allocated and only the type bits go, so the caller
    // remains responsible for them.
    if (release) ReleaseTemp(ctx, left);
    else left->type &= ~(VT_Q_TEXT | VT_Q_WIDE);
    // The truth value goes into left while the sign is the answer: for "a" less than "b" left
    // becomes 1 and the function answers -1.
    InitValue(ctx, left, VK_VALUE, truth);
    MovePendingMathError(ctx);
    return sign;
}

// ---- The entry ----

extern "C" void __cdecl ProcessSubExpression(ScriptContext* ctx, resultants* result, int assignAllowed,
                                             int pointerPrefix, HGLOBAL script) {
    // Tested before any work, so nesting that is too deep ends with an error word instead of a
    // stack overflow; result is left untouched.
    if (EvalStackExhausted(ctx)) return;
    int32_t outer = ctx->run.evaluatorOuter;
    // Expressions can nest, so the outer setting is saved and put back once the inner evaluation
    // returns, with or without an error.
    ctx->run.evaluatorOuter = assignAllowed;
    EvalAssignment(ctx, result, assignAllowed, pointerPrefix, script);
    ctx->run.evaluatorOuter = outer;
}

// ---- The guard of the native recursion ----

namespace {

// The last thread's stack top (high half) and floor (low half), read and
// written as one word: threads that run scripts at the same time see their
// own pair or another's whole, never half of each (another's top makes a
// thread find its own).
alignas(8) uint64_t g_stackMemo;

}  // namespace

namespace {

// The stack lowest of the running thread, found on its first visit.
uintptr_t StackFloor(uintptr_t sp) {
    NT_TIB* tib;
    __asm__("movl %%fs:0x18, %0" : "=r"(tib));  // the thread's information block
    // The highest address of the stack differs between living threads, so it serves as the key of
    // the memo.
    uintptr_t top = reinterpret_cast<uintptr_t>(tib->StackBase);
    // One aligned 8-byte load (whole, as the store below writes it), its
    // halves taken in registers: a load of the word's upper half from a
    // copy on the stack would wait for the copy's store every time.
    // (In assembly: a vector variable would make the compiler realign
    // the stack in every call.)
    uint32_t lowest, memoTop;
    __asm__("movq %2, %%xmm0\n\tmovd %%xmm0, %0\n\tpsrlq $32, %%xmm0\n\tmovd %%xmm0, %1"
            : "=r"(lowest), "=r"(memoTop)
            : "m"(g_stackMemo)
            : "xmm0");
    if (memoTop == uint32_t(top)) return lowest;
    // A thread not seen before: find its stack reservation. The evaluator
    // may use half of it, so that the deepest expression still leaves room
    // for the error dialog and the rest of the run.
    MEMORY_BASIC_INFORMATION mbi;
    // A guess of 1 MB, used only when VirtualQuery fails. AllocationBase is the lowest address of
    // the whole reservation, including pages not yet committed.
    uintptr_t bottom = top > (1u << 20) ? top - (1u << 20) : 0;
    if (VirtualQuery(reinterpret_cast<void*>(sp), &mbi, sizeof mbi)) bottom = reinterpret_cast<uintptr_t>(mbi.AllocationBase);
    // With a stack from 0x100000 to 0x200000 the floor becomes 0x180000.
    lowest = uint32_t(bottom + (top - bottom) / 2);
    // Relaxed order is enough because the word carries all that its readers need. Threads taking
    // turns overwrite each other's pair and merely repeat the search.
    __atomic_store_n(&g_stackMemo, (uint64_t(uint32_t(top)) << 32) | lowest, __ATOMIC_RELAXED);
    return lowest;
}

}  // namespace

int EvalStackExhausted(ScriptContext* ctx) {
    uintptr_t sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // The stack grows downwards, so an address below the floor means that the evaluator has used
    // up its half.
    if (sp >= StackFloor(sp)) return 0;
    SetError(ctx, MSG_STRUCT_ERROR_NESTING_OF_STRUCTURES_TOO);
    return 1;
}

// Asks the same question margin bytes ahead of the floor and sets no error, so the caller decides
// what to do while EvalStackExhausted would still answer 0.
int EvalStackLow(uint32_t margin) {
    uintptr_t sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return sp < StackFloor(sp) + margin;
}
