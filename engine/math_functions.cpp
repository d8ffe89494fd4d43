// math_functions.cpp: the math built-ins and their floating-point errors.
// Domain, singularity and overflow are tested explicitly around each call:
// the C library's error callbacks cannot be relied on with this run time.
#include "engine/math_functions.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/keywords.h"
#include "engine/values.h"

#include <math.h>

double MathErrorHook(int kind) {
    switch (kind) {
    case MATH_DOMAIN: PendingMathError = MSG_FP_MATH_ARGUMENT_TO_FUNCTION_OUTSIDE_DOMAIN; return 1.0;
    case MATH_SING: PendingMathError = MSG_FP_MATH_ILLEGAL_VALUE_PASSED_TO_FUNCTION; return 1.0;
    case MATH_OVERFLOW: PendingMathError = MSG_FP_MATH_RESULT_TOO_LARGE_TO_BE; return 1.0;
    case MATH_UNDERFLOW: return 0.0;
    case MATH_TLOSS: PendingMathError = MSG_FP_MATH_TOTAL_LOSS_OF_SIGNIFICANCE_OCCURRED; return 1.0;
    case MATH_PLOSS: PendingMathError = MSG_FP_MATH_PARTIAL_LOSS_OF_SIGNIFICANCE; return 1.0;
    default: PendingMathError = MSG_FP_MATH_UNDOCUMENTED_LIBRARY_ERROR_PASSED_TO; return 1.0;
    }
}

namespace {

// An infinite answer of a finite argument is an overflow; a NaN answer of a
// number is a domain error.
double Checked(double x, double y) {
    if (isinf(y) && !isinf(x)) return MathErrorHook(MATH_OVERFLOW);
    if (isnan(y) && !isnan(x)) return MathErrorHook(MATH_DOMAIN);
    return y;
}

double Apply(int id, double x) {
    switch (id) {
    case KW_ACOS:
        if (x < -1.0 || x > 1.0) return MathErrorHook(MATH_DOMAIN);
        return acos(x);
    case KW_ASIN:
        if (x < -1.0 || x > 1.0) return MathErrorHook(MATH_DOMAIN);
        return asin(x);
    case KW_ATAN: return atan(x);
    case KW_CEILING: return ceil(x);
    case KW_COS:
        if (isinf(x)) return MathErrorHook(MATH_DOMAIN);
        return cos(x);
    case KW_COSH: return Checked(x, cosh(x));
    case KW_EXP: return Checked(x, exp(x));
    case KW_FABS: return fabs(x);
    case KW_FLOOR: return floor(x);
    case KW_LOG10:
    case KW_LOGE:
        if (x < 0.0) return MathErrorHook(MATH_DOMAIN);
        if (x == 0.0) return MathErrorHook(MATH_SING);
        return id == KW_LOG10 ? log10(x) : log(x);
    case KW_SIN:
        if (isinf(x)) return MathErrorHook(MATH_DOMAIN);
        return sin(x);
    case KW_SINH: return Checked(x, sinh(x));
    case KW_SQRT:
        if (x < 0.0) return MathErrorHook(MATH_DOMAIN);
        return sqrt(x);
    case KW_TAN:
        if (isinf(x)) return MathErrorHook(MATH_DOMAIN);
        return Checked(x, tan(x));
    case KW_TANH: return tanh(x);
    default: return NAN;
    }
}

bool IsMathId(int id) {
    switch (id) {
    case KW_ACOS: case KW_ASIN: case KW_ATAN: case KW_CEILING: case KW_COS: case KW_COSH: case KW_EXP:
    case KW_FABS: case KW_FLOOR: case KW_LOG10: case KW_LOGE: case KW_SIN: case KW_SINH: case KW_SQRT:
    case KW_TAN: case KW_TANH:
        return true;
    default:
        return false;
    }
}

}  // namespace

double MathPower(double x, double y) {
    if (x == 0.0 && y < 0.0) return MathErrorHook(MATH_SING);
    if (x < 0.0 && isfinite(y) && y != floor(y)) return MathErrorHook(MATH_DOMAIN);
    double r = pow(x, y);
    if (isinf(r) && isfinite(x) && isfinite(y)) return MathErrorHook(MATH_OVERFLOW);
    if (isnan(r) && !isnan(x) && !isnan(y)) return MathErrorHook(MATH_DOMAIN);
    return r;
}

void EvalMathFunction(ScriptContext* ctx, int id, resultants* result, double x) {
    PendingMathError = 0;
    if (IsMathId(id)) result->fval = Apply(id, x);
    if (PendingMathError) {
        SetError(ctx, PendingMathError);
        PendingMathError = 0;
    }
    if (isnan(result->fval)) SetError(ctx, MSG_FP_MATH_FUNCTION_RETURNED_INVALID_FLOATING);
    result->type = VT_Q_FLOAT;
}

// Acos, Asin, Atan, Ceiling, Cos, Cosh, Exp, Fabs, Floor, Log10, LogE, Sin,
// Sinh, Sqrt, Tan, Tanh (one float argument).
void BiMathFunction(BUILTIN_ARGS) {
    (void)count;
    (void)wide;
    EvalMathFunction(ctx, id, result, ArgFloat(pack, 1));
}
