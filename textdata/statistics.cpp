// statistics.cpp: Average, Max and Min over any number of numeric
// arguments (one handler that reads its own arguments from the token
// stream), and Random.
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/evaluator.h"
#include "engine/keywords.h"

#include <math.h>
#include <stdlib.h>

namespace {

bool AtToken(ScriptContext* ctx, int id) { return ctx->token.kind == TK_KEYWORD && ctx->token.id == id; }

void ReleaseScratch(ScriptContext* ctx, resultants* v) { ReleaseValue(ctx, v, 0, VK_VALUE | VM_KEEPARRAY); }

}  // namespace

// Average, Max, Min (expressions...): entered with "(" as the current token,
// left with its ")" as the current token. Max and Min start from their first
// argument and answer an integer while every argument is one.
void BiAverage(BUILTIN_ARGS) {
    const bool average = id == KW_AVERAGE, isMax = id == KW_MAX;
    double running = 0;
    bool notInteger = average;
    int n = 0;
    for (;;) {
        get_token(ctx);
        if (HasError(ctx)) return;
        resultants v;
        ClearValue(&v);
        ProcessSubExpression(ctx, &v, 0, 0, nullptr);
        if (HasError(ctx)) {
            ReleaseScratch(ctx, &v);
            return;
        }
        bool comma = AtToken(ctx, KW_COMMA);
        if (!comma && !AtToken(ctx, KW_RPAREN)) {
            ReleaseScratch(ctx, &v);
            return SetError(ctx, MSG_AVERAGE_FUNCTION_SYNTAX_ERROR);
        }
        if (!notInteger && !ValueToInteger(ctx, &v, 0)) {
            notInteger = true;
            // A value without an integer form is no failure here.
            if (HasError(ctx)) SetError(ctx, 0);
        }
        if (!ValueToFloat(ctx, &v)) {
            ReleaseScratch(ctx, &v);
            if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_VALID);
            return;
        }
        double x = v.fval;
        if (average) running += x;
        else if (n == 0 || (isMax ? x > running : x <= running)) running = x;
        ++n;
        ReleaseScratch(ctx, &v);
        if (!comma) break;
    }
    if (average) {
        SetResultFloat(result, running / n);
    } else if (!notInteger) {
        double r = running < 0 ? -floor(-running + 0.5) : floor(running + 0.5);
        SetResultInt(result, int32_t(r));
    } else {
        SetResultFloat(result, running);
    }
}

// Random (maximum): 0 to the maximum, both included, from 32 bits of three
// 15-bit draws.
void BiRandom(BUILTIN_ARGS) {
    int32_t m = ArgInt(pack, 1);
    if (m <= 0) return SetResultInt(result, 0);
    uint32_t a = uint32_t(rand()), b = uint32_t(rand()), c = uint32_t(rand());
    uint32_t bits = (a & 0x7FFF) | (b & 0x7FFF) << 15 | (c & 3) << 30;
    int64_t positive = int64_t(int32_t(bits)) & INT64_MAX;
    SetResultInt(result, int32_t(positive % (int64_t(m) + 1)));
}
