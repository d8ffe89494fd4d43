// expr_bench.cpp: how fast the evaluator runs typical statements (the
// tokenizer, keyword and variable lookup, the ladder, calls), measured in
// process on a context set up like a host's.
#include "engine/errors.h"
#include "engine/evaluator.h"
#include "engine/values.h"
#include "engine/variables.h"
#include "bench_support.h"

#include <stdio.h>
#include <string.h>

namespace {

double Seconds() {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / double(f.QuadPart);
}

void Run(ScriptContext* ctx, char* line) {
    resultants r;
    ClearValue(&r);
    ctx->err.error = 0;
    ClearPendingAssignTarget(ctx);
    TokenizerStart(ctx, line);
    int pointer = TokenizerPointerPrefix(ctx);
    get_token(ctx);
    ProcessSubExpression(ctx, &r, 1, pointer, nullptr);
    ReleaseValue(ctx, &r, 0, VK_VALUE | VM_KEEPARRAY);
}

}  // namespace

int main() {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    // A table with some variables in it, as a real script has.
    char setup[64];
    for (int i = 0; i < 60; ++i) {
        snprintf(setup, sizeof setup, "variable_number_%d = %d", i, i);
        Run(ctx, setup);
    }
    static const char* const statements[] = {
        "x = 1",
        "x = x + 1",
        "total = (variable_number_10 + variable_number_20) * (variable_number_30 - 4) / 3",
        "s = \"abc\" : x : \"def\"",
        "f = Sqrt(16) * 2.5 + Floor(7.5)",
        "b = x > 10 && variable_number_59 <= 100 || x == 3",
        "n = StrLen(s) + StrLen(\"hello world\")",
        "x += 1",
        "f = 2.5",
        "f = Sqrt(16)",
        "f = Abs(16)",
        "y = variable_number_59",
    };
    const int rounds = 200000;
    for (const char* s : statements) {
        char line[256];
        double best = 1e9;
        for (int rep = 0; rep < 3; ++rep) {
            double t0 = Seconds();
            for (int i = 0; i < rounds; ++i) {
                strcpy(line, s);
                Run(ctx, line);
            }
            double t = (Seconds() - t0) / rounds;
            if (t < best) best = t;
        }
        printf("%8.0f ns  %s%s\n", best * 1e9, s, ctx->err.error ? "  (error)" : "");
    }
    return 0;
}
