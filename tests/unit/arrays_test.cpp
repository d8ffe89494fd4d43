// Unit tests of array blocks that a script test cannot see: creation and its
// limits, holder counts through assignments, argument packs, functions and
// block replacement (also past the 255 a lock count could hold), the
// debugger's cell text, and the sort on 100,000 rows of equal, sorted and
// random keys on a thread with a small stack.
#include <gtest/gtest.h>

#include "script_buffer.h"

#include "engine/array_store.h"
#include "engine/builtins.h"
#include "engine/expression.h"
#include "engine/hostif.h"
#include "engine/values.h"
#include "engine/variables.h"
#include "expr_support.h"
#include "test_context.h"
#include "textdata/strprim.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

// Exercises arrays at two levels: directly through store calls such as CreateMyArray and
// ReleaseMyArray, and through script text run by an Evaluator or by RunScriptAsHost. The tests of
// shapes and holders note ArrayBlocksAlive() first and compare it again at the end, so a block
// that is never freed, or freed once too often, shows as a difference. The sort tests go round the
// evaluator: they fill the cells themselves, call BiArraySort on a thread of their own and then
// read the same cells back.
void BiArraySort(BUILTIN_ARGS);

namespace {

// Answers null both for an unknown name and for a variable that holds no array. The pointer takes
// no hold on the block, so it must be fetched again after any statement that replaces or drops the
// array.
ArrayBlockHeader* VarArray(ScriptContext* ctx, const char* name) {
    int i = FindVarIndex(ctx, name);
    if (i == NO_VAR_INDEX) return nullptr;
    const ValueCore& v = ctx->host.varTable[i].value;
    return (v.type & VT_Q_ARRAY) ? ArrayOf(&v) : nullptr;
}


}  // namespace

TEST(ArrayStore, CreateShapesAndLimits) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    struct Case {
        int d[5];
        int given;
        // An answer of 1 means a block with cells, 0 the empty array and -1 an error. The dims and
        // cells columns are compared only when the answer is not negative.
        int answer, error, dims;
        uint32_t cells;
    } cases[] = {
        {{4, 0, 0, 0, 0}, 1, 1, 0, 1, 4},
        {{2, 3, 0, 0, 0}, 2, 1, 0, 2, 6},
        {{2, 3, 4, 5, 6}, 5, 1, 0, 5, 720},
        {{2, 3, 4, 5, 6}, 2, 1, 0, 2, 6},        // sizes beyond the number given are 0
        {{3, 0, 0, 0, 0}, 3, 1, 0, 1, 3},        // trailing zeros are unused dimensions
        {{0, 5, 0, 0, 0}, 2, 0, 0, 0, 0},        // d1 = 0: the empty array, the rest not examined
        {{3, 0, 2, 0, 0}, 3, -1, 1630, 0, 0},
        {{-1, 0, 0, 0, 0}, 1, -1, 1628, 0, 0},
        {{0, -1, 0, 0, 0}, 2, -1, 1628, 0, 0},   // a negative size anywhere
        {{100000, 100000, 0, 0, 0}, 2, -1, 1644, 0, 0},
        // The product of five large sizes must not wrap around to a small one.
        {{65536, 65536, 65536, 65536, 65536}, 5, -1, 1644, 0, 0},
        {{2147483647, 2147483647, 2, 0, 0}, 3, -1, 1644, 0, 0},
        {{90909089, 0, 0, 0, 0}, 1, -1, 1631, 0, 0},  // within the limit, more than 32-bit Windows gives
    };
    long before = ArrayBlocksAlive();
    for (const Case& c : cases) {
        resultants r;
        ClearValue(&r);
        // The error code is compared in good cases too, so the code left by a failing case must
        // not carry over into the next one.
        ctx->err.error = 0;
        int answer = CreateMyArray(ctx, &r, c.d[0], c.d[1], c.d[2], c.d[3], c.d[4], 7, c.given);
        EXPECT_EQ(answer, c.answer) << c.d[0] << "," << c.d[1] << " given " << c.given;
        EXPECT_EQ(ctx->err.error, c.error) << c.d[0] << "," << c.d[1];
        if (answer < 0) {
            // ClearValue left the type as an int, so an int here shows that the failed call did
            // not touch the result.
            EXPECT_EQ(r.type, VT_Q_INT) << "no value change on error";
            continue;
        }
        ASSERT_EQ(r.type, VT_Q_ARRAY);
        ArrayBlockHeader* a = ArrayOf(&r);
        EXPECT_EQ(a->dimCount, c.dims);
        EXPECT_EQ(a->cellCount, c.cells);
        // A cell takes 44 bytes, so the 2 by 3 case has 6 cells and 264 bytes.
        EXPECT_EQ(a->cellBytes, c.cells * 44);
        EXPECT_EQ(a->elementType, 7);
        EXPECT_EQ(a->holders, 0u) << "a fresh array belongs to the temporary";
        // The cells start right behind the 40-byte header in the same block.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(a->cells), reinterpret_cast<uint8_t*>(a) + 40);
        // Sizes are stored as given even where they do not count as dimensions: {0, 5} keeps 0 and
        // 5 although dimCount is 0. Sizes beyond the number given are stored as 0, so {2, 3, 4, 5,
        // 6} with 2 given keeps 2, 3, 0, 0, 0.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(a->dims[i], i < c.given ? uint32_t(c.d[i]) : 0u);
        for (uint32_t i = 0; i < a->cellCount; ++i) EXPECT_EQ(a->cells[i].type, 0u);
        // Releasing answers 1 for an array with cells and 0 for the empty one, but sets the handle
        // to 0 in both cases.
        EXPECT_EQ(ReleaseMyArray(ctx, &r.text, 0), c.cells ? 1 : 0);
        EXPECT_EQ(r.text, 0u);
    }
    EXPECT_EQ(ArrayBlocksAlive(), before);
}

TEST(ArrayStore, HoldersPastALockCount) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    Evaluator ev(tc);
    long before = ArrayBlocksAlive();
    ASSERT_EQ(ev.Run("a = ArrDimension(3)"), 0);
    ArrayBlockHeader* a = VarArray(ctx, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->holders, 1u);
    char line[64];
    for (int i = 0; i < 300; ++i) {
        snprintf(line, sizeof line, "v%d = a", i);
        ASSERT_EQ(ev.Run(line), 0) << line;
    }
    // The variable a and v0 to v299 make 301 holders of one block.
    EXPECT_EQ(a->holders, 301u);
    // Assigning an array shares its block, so a write through the last holder must be visible
    // through the first.
    ASSERT_EQ(ev.Run("v299[2] = 'seen'"), 0);
    EXPECT_EQ(ev.Value("a[2]"), "s:seen");
    for (int i = 0; i < 300; ++i) {
        snprintf(line, sizeof line, "Drop(v%d)", i);
        ASSERT_EQ(ev.Run(line), 0) << line;
    }
    EXPECT_EQ(a->holders, 1u);
    EXPECT_EQ(ArrayBlocksAlive(), before + 1);
    // A call holds its array arguments while it runs and lets go afterwards.
    EXPECT_EQ(ev.Value("ArrInfo(a, 6)"), "i:3");
    EXPECT_EQ(a->holders, 1u);
    // A replaced block takes the holders along; the argument's extra hold goes.
    ASSERT_EQ(ev.Run("b = a"), 0);
    EXPECT_EQ(ev.Value("ArrayRedim(a, 7)"), "i:1");
    // ArrayRedim may move the cells to a new block, so the pointer in a from before the call must
    // not be used any more.
    ArrayBlockHeader* grown = VarArray(ctx, "a");
    EXPECT_EQ(grown, VarArray(ctx, "b"));
    EXPECT_EQ(grown->cellCount, 7u);
    EXPECT_EQ(grown->holders, 2u);
    EXPECT_EQ(ev.Value("b[2]"), "s:seen");
    EXPECT_EQ(ArrayBlocksAlive(), before + 1) << "the old block is gone";
    // A subscript that replaces the block reads from the new one.
    EXPECT_EQ(ev.Value("a[ArrayRedim(a, 9) + 1]"), "s:seen");
    // ArrayRedim answered 1, so the subscript above came to 2, the cell with 'seen', although the
    // block was replaced while the subscript was still being worked out.
    EXPECT_EQ(VarArray(ctx, "a")->cellCount, 9u);
    EXPECT_EQ(VarArray(ctx, "a")->holders, 2u);
    // A subscript that lets go of the array leaves no cell behind.
    ASSERT_EQ(ev.Run("c = ArrDimension(2)"), 0);
    // Drop answers 1, which would be a valid subscript for two cells, but the array is gone by
    // then. The read must end in an error and not reach into the freed block.
    EXPECT_EQ(ev.Value("c[Drop(c)]"), "E1637");
    EXPECT_EQ(ev.Run("Drop(a, b)"), 0);
    EXPECT_EQ(ArrayBlocksAlive(), before);
}

TEST(ArrayStore, HoldersThroughFunctions) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    ctx->settings.quietMode = 1;
    long before = ArrayBlocksAlive();
    // The recursion in down runs from n = 0 to 60, so 61 nested calls hold the same array. The one
    // in insertdeep runs from 0 to 30, and only the deepest call inserts, which changes the array
    // while all the outer calls still hold it.
    const char* script =
        "#DefineFunction down(arr, n)\n"
        "arr[n] = n\n"
        "If n < 60 Then Return down(arr, n + 1)\n"
        "copy = arr\n"
        "Return ArrInfo(copy, 1)\n"
        "#EndFunction\n"
        "#DefineFunction same(arr)\n"
        "Return arr\n"
        "#EndFunction\n"
        "#DefineFunction local()\n"
        "x = ArrDimension(5)\n"
        "y = x\n"
        "Return y\n"
        "#EndFunction\n"
        "#DefineFunction insertdeep(arr, n)\n"
        "If n < 30 Then insertdeep(arr, n + 1)\n"
        "Else ArrayInsert(arr, 0)\n"
        "Return 1\n"
        "#EndFunction\n"
        "a = ArrDimension(100)\n"
        "r = down(a, 0)\n"
        "b = same(a)\n"
        "c = same(ArrDimension(4))\n"
        "d = local()\n"
        "n = ArrInfo(local(), 6) + ArrInfo(same(ArrDimension(2)), 6)\n"
        "local()\n"
        "insertdeep(a, 0)\n"
        "e = a\n"
        "Drop(e)\n";
    ASSERT_EQ(RunScriptAsHost(tc, script), 1);
    EXPECT_EQ(ctx->run.lastRunError, 0);
    ArrayBlockHeader* a = VarArray(ctx, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, VarArray(ctx, "b"));
    // The variable e was a third holder until Drop(e) gave its hold back.
    EXPECT_EQ(a->holders, 2u) << "a and b";
    // The 100 cells from the start and the one that the deepest insertdeep call added, seen here
    // by the caller's variable.
    EXPECT_EQ(a->cellCount, 101u);
    ASSERT_NE(VarArray(ctx, "c"), nullptr);
    EXPECT_EQ(VarArray(ctx, "c")->holders, 1u);
    ASSERT_NE(VarArray(ctx, "d"), nullptr);
    // Inside local both x and y held the block; their holds must end with the call and leave only
    // that of d.
    EXPECT_EQ(VarArray(ctx, "d")->holders, 1u);
    EXPECT_EQ(ArrayBlocksAlive(), before + 3) << "a, c and d; every temporary is gone";
    ASSERT_EQ(RunScriptAsHost(tc, "Drop(a, b, c, d)\n"), 1);
    EXPECT_EQ(ArrayBlocksAlive(), before);
}

TEST(ArrayStore, CellTextOfTheDebugger) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    Evaluator ev(tc);
    ASSERT_EQ(ev.Run("a = ArrDimension(2, 3)"), 0);
    ASSERT_EQ(ev.Run("a[1, 2] = 42"), 0);
    ASSERT_EQ(ev.Run("a[0, 1] = 'text'"), 0);
    ASSERT_EQ(ev.Run("a[1, 0] = 2.5"), 0);
    int i = FindVarIndex(ctx, "a");
    struct Case {
        const char* subs;
        int answer;
        const char* text;
    } cases[] = {
        {"1, 2", 1, "42"},   {"0,1", 1, "text"},  {" \t1 ,0 ", 1, "2.5"}, {"0, 0", 1, ""},
        {"2, 0", 0, ""},     {"1", 0, ""},        {"1, 2, 0", 0, ""},     {"x, 1", 0, ""},
        {"-1, 0", 0, ""},    {"1 2", 0, ""},      {"", 0, ""},
        {"000000000000000000001, 0", 0, ""},  // a subscript of 21 characters
    };
    for (const Case& c : cases) {
        // The buffer starts with other text, so the refused subscripts also prove that a failing
        // call leaves an empty string behind.
        char out[16] = "junk";
        EXPECT_EQ(ArrayCellText(ctx, i, c.subs, out, sizeof out), c.answer) << c.subs;
        EXPECT_STREQ(out, c.text) << c.subs;
    }
    char small[3];
    // A short buffer cuts the text and still counts as success: three bytes take "te" and the
    // terminator. A buffer of size 0 has no room even for the terminator and is refused.
    EXPECT_EQ(ArrayCellText(ctx, i, "0, 1", small, sizeof small), 1);
    EXPECT_STREQ(small, "te");
    EXPECT_EQ(ArrayCellText(ctx, i, "0, 1", small, 0), 0);
    char out[32];
    // The upper-case A finds the variable a, so the lookup ignores case.
    EXPECT_EQ(VarValueText(ctx, "A[1, 2]", out, sizeof out), 1);
    EXPECT_STREQ(out, "42");
    EXPECT_EQ(VarValueText(ctx, "a", out, sizeof out), 1);
    EXPECT_STREQ(out, "<array>");
    EXPECT_EQ(VarValueText(ctx, "a[5, 5]", out, sizeof out), 0);
}

// The dot has to follow the closing bracket directly, while blanks before the opening one are
// allowed. Brackets nest, and a bracket inside any of the three kinds of quotes does not count.
TEST(ArrayStore, SubscriptThenDot) {
    struct Case {
        const char* text;
        int answer;
    } cases[] = {
        {"[1].x", 1},       {" \t[1, 2].name", 1}, {"[a[1]].x", 1},     {"[1] .x", 0},
        {"[1]", 0},         {"(1).x", 0},          {"[\"]\"].x", 1},    {"['a]'].x", 1},
        {"[`]`].x", 1},     {"[1.x", 0},           {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSubscriptThenDot(c.text), c.answer) << c.text;
    EXPECT_EQ(IsSubscriptThenDot(nullptr), 0);
}

// Under a double-byte code page a character is one cell, and a trail byte
// that looks like "]" closes no bracket.
TEST(ArrayStore, DoubleByteCharacters) {
    // In code page 932 the byte 0x81 leads a two-byte character, and its trail byte 0x5D is also
    // the code of "]". The setting outlives this test's objects, so the last line sets it back to
    // 0 for the tests that follow.
    SetAnsiCodePage(932);
    EXPECT_EQ(IsSubscriptThenDot("[\x81\x5D].x"), 1);
    EXPECT_EQ(IsSubscriptAssignment("[\x81\x5D] = 1"), 1);
    {
        TestContext tc;
        Evaluator ev(tc);
        ASSERT_EQ(ev.Run("a = ArrayFromStr('\x82\xA0x\x82\xA2')"), 0);
        // The text has five bytes but three characters, two of them double-byte, so it fills three
        // cells.
        EXPECT_EQ(ev.Value("ArrInfo(a, 1)"), "i:3");
        EXPECT_EQ(ev.Value("a[0]"), "s:\x82\xA0");
        EXPECT_EQ(ev.Value("a[2]"), "s:\x82\xA2");
        EXPECT_EQ(ev.Value("ArrayToStr(a)"), "s:\x82\xA0x\x82\xA2");
    }
    SetAnsiCodePage(0);
}

namespace {

// A thread procedure gets a single pointer, so this carries the arguments in and the result back
// out.
struct SortRun {
    ScriptContext* ctx;
    ArgumentPack* pack;
    int count;
    resultants result;
};

DWORD WINAPI SortOnThread(void* p) {
    auto* run = static_cast<SortRun*>(p);
    BiArraySort(run->ctx, 260, run->count, &run->result, run->pack, 0);
    return 0;
}

// Sorts a one-dimension array of ints (or texts) by ArraySort with options
// on a thread with a 64 KB stack; answers the milliseconds taken.
DWORD SortCells(ScriptContext* ctx, resultants& array, int options) {
    ArgumentPack* pack = new ArgumentPack;
    for (resultants& r : pack->arg) ClearValue(&r);
    // Script arguments start at index 1; arg[0] stays cleared. The copied value refers to the
    // caller's block, so the sort works on the caller's cells in place and the caller still has to
    // release the array.
    pack->arg[1] = array;
    SetResultInt(&pack->arg[2], options);
    SortRun run = {ctx, pack, 2, {}};
    ClearValue(&run.result);
    DWORD start = GetTickCount();
    // Without the reservation flag the size would only set the memory committed at the start, and
    // the stack could grow to the program's default. With it, a sort that recurses too deeply runs
    // out of stack.
    HANDLE t = CreateThread(nullptr, 64 * 1024, SortOnThread, &run, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    EXPECT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, 120000), WAIT_OBJECT_0);
    // Starts at 1 so that only a thread that reached its return 0 passes the check below.
    DWORD code = 1;
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    DWORD took = GetTickCount() - start;
    EXPECT_EQ(code, 0u) << "the sort crashed";
    EXPECT_EQ(ctx->err.error, 0);
    EXPECT_EQ(run.result.ival, 1);
    delete pack;
    return took;
}

}  // namespace

TEST(ArraySort, HundredThousandRows) {
    TestContext tc(64 << 20, 256 << 20);
    ScriptContext* ctx = tc.get();
    const int n = 100000;
    // A fixed seed gives the same keys in every run, so a failure can be repeated.
    std::mt19937 rng(12345);
    struct Case {
        const char* name;
        int kind;   // 0 equal, 1 sorted, 2 reversed, 3 random, 4 few distinct, 5 organ pipe, 6 sawtooth
        // The value 16 asks for descending order; the check below reverses its expected keys for
        // it.
        int options;
    } cases[] = {
        {"equal", 0, 0},  {"sorted", 1, 0},           {"reversed", 2, 0},      {"random", 3, 0},
        {"few", 4, 0},    {"random descending", 3, 16}, {"equal descending", 0, 16},
        {"organ pipe", 5, 0}, {"sawtooth", 6, 0},
    };
    for (const Case& c : cases) {
        resultants a;
        ClearValue(&a);
        ASSERT_EQ(CreateMyArray(ctx, &a, n, 0, 0, 0, 0, 0, 1), 1);
        ValueCore* cells = ArrayOf(&a)->cells;
        std::vector<int32_t> keys(n);
        for (int i = 0; i < n; ++i) {
            switch (c.kind) {
            case 0: keys[i] = 7; break;
            case 1: keys[i] = i; break;
            case 2: keys[i] = n - i; break;
            case 3: keys[i] = int32_t(rng() % 1000000); break;
            case 4: keys[i] = int32_t(rng() % 3); break;
            // Rises from 0 to 49999, then falls from 50000 to 1.
            case 5: keys[i] = i < n / 2 ? i : n - i; break;
            default: keys[i] = i % 1000; break;
            }
            cells[i].type = VT_Q_INT;
            cells[i].ival = keys[i];
        }
        DWORD ms = SortCells(ctx, a, c.options);
        printf("ArraySort of %d %s keys: %lu ms\n", n, c.name, (unsigned long)ms);
        // The keys are sorted separately by the standard library, so the comparison finds lost or
        // doubled values as well as wrong order.
        std::sort(keys.begin(), keys.end());
        if (c.options & 16) std::reverse(keys.begin(), keys.end());
        bool ordered = true;
        // Stops at the first difference, so a bad sort gives one failure and not thousands.
        for (int i = 0; i < n && ordered; ++i) ordered = cells[i].ival == keys[i];
        EXPECT_TRUE(ordered) << c.name;
        // A sort that turns quadratic on one of these patterns would need on the order of
        // 10,000,000,000 comparisons; the wide limit is there to catch that, not to measure speed.
        EXPECT_LT(ms, 20000u) << c.name;
        ReleaseMyArray(ctx, &a.text, 0);
    }
}

TEST(ArraySort, HundredThousandTexts) {
    TestContext tc(64 << 20, 256 << 20);
    ScriptContext* ctx = tc.get();
    const int n = 100000;
    std::mt19937 rng(99);
    // All three options must give the same ascending order for these keys, so one check serves
    // them all.
    for (int options : {0, 8, 4}) {
        resultants a;
        ClearValue(&a);
        ASSERT_EQ(CreateMyArray(ctx, &a, n, 0, 0, 0, 0, 0, 1), 1);
        ValueCore* cells = ArrayOf(&a)->cells;
        for (int i = 0; i < n; ++i) {
            char text[16];
            // Padding to seven digits makes text order and number order agree: 42 becomes
            // k0000042.
            snprintf(text, sizeof text, "k%07u", unsigned(rng() % 10000000));
            cells[i].text = HeapDupText(ctx, text);
            ASSERT_NE(cells[i].text, 0u);
            // The type is set only once the text exists, so no cell is marked as text with a
            // handle of 0.
            cells[i].type = VT_Q_TEXT;
        }
        DWORD ms = SortCells(ctx, a, options);
        printf("ArraySort of %d random texts, option %d: %lu ms\n", n, options, (unsigned long)ms);
        bool ordered = true;
        // Equal neighbours are allowed, because 100,000 draws from 10,000,000 numbers can repeat.
        for (int i = 1; i < n && ordered; ++i) ordered = strcmp(HeapPtr(ctx, cells[i - 1].text), HeapPtr(ctx, cells[i].text)) <= 0;
        EXPECT_TRUE(ordered) << options;
        ReleaseMyArray(ctx, &a.text, 0);
    }
}
