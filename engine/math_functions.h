// math_functions.h: the one-argument floating-point built-ins (Sin, Sqrt,
// Loge and the rest) and the floating-point error rules they share with the
// power operator: an error is noted as a pending message id and moved into
// the error word by the routine that ran the function.
#pragma once
#include "engine/context.h"

// Kinds of floating-point error (as a math library reports them).
enum MathErrorKind {
    MATH_DOMAIN = 1, MATH_SING = 2, MATH_OVERFLOW = 3, MATH_UNDERFLOW = 4, MATH_TLOSS = 5, MATH_PLOSS = 6,
};

// Notes an error of this kind in PendingMathError and answers the value the
// operation then yields (1.0, or 0.0 for an underflow).
double MathErrorHook(int kind);

// result := the function of the built-in id at x (float only).
void EvalMathFunction(ScriptContext* ctx, int id, resultants* result, double x);

// x ** y by the C library's power function, with its errors noted.
double MathPower(double x, double y);
