// array_bench: ArraySort called as the dispatcher calls it, on 100,000 rows
// of random, equal, sorted and reversed integer keys, on random texts by
// each comparison, and on a two-column array sorted by its second column;
// then the cell access of scripts: a loop that fills and sums an array.
#include "engine/array_store.h"
#include "engine/builtins.h"
#include "engine/evaluator.h"
#include "engine/heap.h"
#include "engine/values.h"
#include "bench_support.h"

#include <stdio.h>
#include <string.h>

#include <random>

// Times the array sort and the evaluator's cell access on an in-process context. SortOnce builds
// and fills a new array, times one handler call on it and releases it; Sort repeats that and
// prints the fastest round. CellLoop feeds statement texts to Run, and the variables they name
// must survive in the context from one statement to the next. The functions share g_ctx, which
// main sets before the first call.
void BiArraySort(BUILTIN_ARGS);

namespace {

ScriptContext* g_ctx;

using bench::Seconds;

enum Keys { RANDOM, EQUAL, SORTED, REVERSED, TEXTS };

// Sorts a fresh array of rows x cols by the last column; answers seconds.
double SortOnce(int rows, int cols, Keys keys, int options, std::mt19937& rng) {
    resultants a;
    ClearValue(&a);
    // One column makes a one-dimension array, with 0 passed as the second size; more columns make
    // a two-dimension array.
    if (CreateMyArray(g_ctx, &a, rows, cols > 1 ? cols : 0, 0, 0, 0, 0, cols > 1 ? 2 : 1) != 1) return -1;
    ValueCore* cells = ArrayOf(&a)->cells;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // Rows lie one after another: with 4 columns, row 2 column 3 is cell 2 * 4 + 3 = 11.
            // With one column the index is simply r.
            ValueCore& v = cells[r * cols + c];
            if (keys == TEXTS) {
                char t[16];
                snprintf(t, sizeof t, "key%06u", unsigned(rng() % 1000000));
                v.text = HeapDupText(g_ctx, t);
                v.type = VT_Q_TEXT;
                continue;
            }
            v.type = VT_Q_INT;
            switch (keys) {
            case EQUAL: v.ival = 42; break;
            case SORTED: v.ival = r; break;
            case REVERSED: v.ival = rows - r; break;
            default: v.ival = int32_t(rng() % 1000000); break;
            }
        }
    ArgumentPack pack;
    for (auto& x : pack.arg) ClearValue(&x);
    pack.arg[1] = a;
    SetResultInt(&pack.arg[2], options);
    // Columns count from 0, so 4 columns give sort column 3, and a single column gives 0.
    SetResultInt(&pack.arg[3], cols - 1);
    resultants r;
    ClearValue(&r);
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    BiArraySort(g_ctx, 260, 3, &r, &pack, 0);
    QueryPerformanceCounter(&t1);
    if (g_ctx->err.error) printf("  error %d\n", g_ctx->err.error);
    // Cleared so that an error in this round is not reported again by the next one.
    g_ctx->err.error = 0;
    ReleaseMyArray(g_ctx, &a.text, 0);
    return Seconds(t0, t1);
}

void Sort(const char* what, int rows, int cols, Keys keys, int options) {
    // Seeded once per call, outside the loop: the rounds sort different data, but each call starts
    // the same sequence, so the ascending and descending runs over random integers get the same
    // keys.
    std::mt19937 rng(2024);
    const int rounds = 3;
    double best = 1e9;
    for (int k = 0; k < rounds; ++k) {
        double s = SortOnce(rows, cols, keys, options, rng);
        if (s < best) best = s;
    }
    printf("  %-40s %7d rows: %9.3f ms  (%6.0f ns a row)\n", what, rows, best * 1e3, best * 1e9 / rows);
}

// Runs one statement as the statement executor does.
void Run(const char* text) {
    static char line[2100];
    // Copies at most 2099 characters and the terminating null; a longer statement would be cut.
    lstrcpynA(line, text, sizeof line);
    g_ctx->err.error = 0;
    TokenizerStart(g_ctx, line);
    get_token(g_ctx);
    resultants r;
    ClearValue(&r);
    ProcessSubExpression(g_ctx, &r, 1, 0, nullptr);
    ReleaseValue(g_ctx, &r, 0, VK_VALUE | VM_KEEPARRAY);
    if (g_ctx->err.error) printf("  error %d in %s\n", g_ctx->err.error, text);
}

// Cell writes and reads through the evaluator, statement by statement.
void CellLoop(int n) {
    // Formatting the statement texts falls inside the timed span, while creating and dropping the
    // array do not. With n = 20000 the sum reaches 199,990,000, which fits a 32-bit integer.
    char text[64];
    snprintf(text, sizeof text, "a = ArrDimension(%d)", n);
    Run(text);
    Run("s = 0");
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < n; ++i) {
        snprintf(text, sizeof text, "a[%d] = %d", i, i);
        Run(text);
    }
    for (int i = 0; i < n; ++i) {
        snprintf(text, sizeof text, "s = s + a[%d]", i);
        Run(text);
    }
    QueryPerformanceCounter(&t1);
    Run("Drop(a)");
    double s = Seconds(t0, t1);
    // Two loops of n make 2 * n statements: 40 ms for n = 20000 is 1 us a statement.
    printf("  %d cell assignments and %d cell reads: %8.3f ms  (%5.2f us a statement)\n", n, n, s * 1e3,
           s * 1e6 / (2 * n));
}

}  // namespace

int main() {
    TestContext context(64u << 20, 512u << 20, 100);
    g_ctx = context.get();
    printf("array_bench: ArraySort of one-dimension arrays\n");
    Sort("random integer keys", 100000, 1, RANDOM, 0);
    Sort("equal integer keys", 100000, 1, EQUAL, 0);
    Sort("sorted integer keys", 100000, 1, SORTED, 0);
    Sort("reversed integer keys", 100000, 1, REVERSED, 0);
    Sort("random integer keys, descending", 100000, 1, RANDOM, 16);
    Sort("random texts, as the language compares", 100000, 1, TEXTS, 0);
    Sort("random texts, logical", 100000, 1, TEXTS, 4);
    Sort("random texts, ordinal", 100000, 1, TEXTS, 8);
    printf("array_bench: ArraySort of 100000 x 4 rows by column 3\n");
    Sort("random integer keys", 100000, 4, RANDOM, 0);
    Sort("equal integer keys", 100000, 4, EQUAL, 0);
    printf("array_bench: cells through the evaluator\n");
    CellLoop(20000);
    return 0;
}
