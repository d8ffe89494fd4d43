// Unit tests of the compiled-line cache: lines are known by buffer and
// position and checked against their text on every visit, names that
// depend on the function tables are resolved again when those change, a
// nested line does not disturb the line around it (even when it takes its
// place in the table), and a script's lines are served on later rounds.
#include <gtest/gtest.h>

#include "engine/errors.h"
#include "engine/evaluator.h"
#include "engine/hostif.h"
#include "engine/keywords.h"
#include "engine/compiled_expr.h"
#include "engine/line_cache.h"
#include "test_context.h"

#include <string>
#include <vector>

namespace {

struct Tok {
    int kind;
    int id;
    std::string text;
    bool operator==(const Tok& o) const { return kind == o.kind && id == o.id && text == o.text; }
};

// Reads a line's tokens as the statement executor does, with the line
// active in the cache; answers the tokens and how many came from it.
std::vector<Tok> Visit(ScriptContext* ctx, char* line, int32_t pos, HGLOBAL script, uint32_t* served,
                       bool substituted = false) {
    uint32_t before = LineCacheServed(ctx);
    ctx->err.error = 0;
    TokenizerStart(ctx, line);
    LineCacheScope scope(ctx, line, pos, script, substituted);
    std::vector<Tok> out;
    for (int guard = 0; guard < 200; ++guard) {
        get_token(ctx);
        if (HasError(ctx) || ctx->token.kind == TK_END) break;
        out.push_back({ctx->token.kind, ctx->token.kind == TK_KEYWORD ? ctx->token.id : -1, ctx->token.text});
    }
    *served = LineCacheServed(ctx) - before;
    return out;
}

HGLOBAL FakeScript(int n) { return reinterpret_cast<HGLOBAL>(uintptr_t(0x10000 + 16 * n)); }

// Runs text through the context as a host runs a script: in a buffer of
// its own, let go after the run. Answers what ProcessDaBatBuffer answers.
int RunText(TestContext& tc, const std::string& text) {
    HGLOBAL script = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, text.size() + 1);
    memcpy(GlobalLock(script), text.data(), text.size());
    GlobalUnlock(script);
    int r = ProcessDaBatBuffer(nullptr, tc.handle(), script, nullptr, nullptr);
    GlobalFree(script);
    return r;
}

}  // namespace

TEST(LineCache, KeyedByPlaceAndCheckedAgainstText) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    char line[64] = "While Count < 10 : \"a\"\"b\" ; note";
    uint32_t served = 0;
    std::vector<Tok> first = Visit(ctx, line, 100, FakeScript(1), &served);
    EXPECT_EQ(served, 0u);
    ASSERT_EQ(first.size(), 6u);
    std::vector<Tok> again = Visit(ctx, line, 100, FakeScript(1), &served);
    EXPECT_EQ(served, 6u);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again[5].text, "a\"b");

    // The same text elsewhere is another line; another text at the same
    // place (rewritten by a Goto or the host) is read afresh.
    Visit(ctx, line, 200, FakeScript(1), &served);
    EXPECT_EQ(served, 0u);
    Visit(ctx, line, 100, FakeScript(2), &served);
    EXPECT_EQ(served, 0u);
    char changed[64] = "While Count < 1e3 : \"a\"\"b\" ; note";
    std::vector<Tok> other = Visit(ctx, changed, 100, FakeScript(1), &served);
    EXPECT_EQ(served, 0u);
    ASSERT_EQ(other.size(), 6u);
    EXPECT_EQ(other[3].kind, TK_FLOAT);
    EXPECT_EQ(other[3].text, "1e3");
    Visit(ctx, changed, 100, FakeScript(1), &served);
    EXPECT_EQ(served, 6u);
}

TEST(LineCache, SubstitutedTextIsServedOnlyWhenKeptAlready) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    char line[32] = "x = 1 + 2";
    uint32_t served = 0;
    Visit(ctx, line, 10, FakeScript(1), &served, true);
    Visit(ctx, line, 10, FakeScript(1), &served, true);
    EXPECT_EQ(served, 0u);
    EXPECT_EQ(LineCacheLineCount(ctx), 0);
    Visit(ctx, line, 10, FakeScript(1), &served, false);
    Visit(ctx, line, 10, FakeScript(1), &served, true);
    EXPECT_EQ(served, 5u);
}

TEST(LineCache, NamesAreResolvedAgainWhenTablesChange) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    char line[32] = "value = 7 mod 3";
    uint32_t served = 0;
    Visit(ctx, line, 0, FakeScript(1), &served);
    Visit(ctx, line, 0, FakeScript(1), &served);
    EXPECT_EQ(served, 5u);
    // A new epoch or another count of functions: the line is read afresh
    // from its first name on, and kept again.
    LineCacheNewEpoch(ctx);
    std::vector<Tok> t = Visit(ctx, line, 0, FakeScript(1), &served);
    EXPECT_EQ(served, 0u);
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].kind, TK_VARIABLE);
    Visit(ctx, line, 0, FakeScript(1), &served);
    EXPECT_EQ(served, 5u);
    ctx->udf.functionCount = 0;
    ctx->extend.functionRowCount = 1;  // no rows block: nothing more is found
    Visit(ctx, line, 0, FakeScript(1), &served);
    EXPECT_EQ(served, 0u);
    ctx->extend.functionRowCount = 0;
    // Numbers and the engine's keywords do not depend on the tables.
    char fixed[32] = "While 7 mod 3";
    Visit(ctx, fixed, 0, FakeScript(1), &served);
    LineCacheNewEpoch(ctx);
    Visit(ctx, fixed, 0, FakeScript(1), &served);
    EXPECT_EQ(served, 4u);
}

TEST(LineCache, NestedLinesLeaveTheOuterLineIntact) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    char outer[32] = "a = b + c";
    char inner[32] = "d = 5";
    uint32_t served = 0;
    Visit(ctx, outer, 0, FakeScript(1), &served);
    Visit(ctx, outer, 0, FakeScript(1), &served);
    ASSERT_EQ(served, 5u);

    // Lines of a nested level run while the outer line is half read; with
    // enough of them the outer line loses its place in the table, and the
    // rest of it is read without the cache (and kept again next time).
    for (int crowd : {1, 20000}) {
        TokenizerStart(ctx, outer);
        LineCacheScope scope(ctx, outer, 0, FakeScript(1), false);
        uint32_t before = LineCacheServed(ctx);
        get_token(ctx);
        get_token(ctx);
        uint32_t innerServed = 0;
        for (int n = 0; n < crowd; ++n) {
            std::vector<Tok> in = Visit(ctx, inner, 1000 + n, FakeScript(2), &served);
            ASSERT_EQ(in.size(), 3u);
            innerServed += served;
        }
        // The tokenizer goes on where the outer line stood.
        ctx->token.readPos = outer + 3;
        get_token(ctx);
        EXPECT_EQ(ctx->token.kind, TK_VARIABLE);
        EXPECT_STREQ(ctx->token.text, "b");
        get_token(ctx);
        EXPECT_EQ(ctx->token.id, KW_PLUS);
        get_token(ctx);
        EXPECT_STREQ(ctx->token.text, "c");
        uint32_t outerServed = LineCacheServed(ctx) - before - innerServed;
        EXPECT_EQ(outerServed, crowd == 1 ? 5u : 2u);
    }
    Visit(ctx, outer, 0, FakeScript(1), &served);
    EXPECT_EQ(served, 0u);
    Visit(ctx, outer, 0, FakeScript(1), &served);
    EXPECT_EQ(served, 5u);
}

TEST(LineCache, LinesOfALoopAreServed) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    const char* text =
        "i = 0\n"
        "s = \"\"\n"
        "While i < 50\n"
        "   i = i + 1\n"
        "   s = \"x\" : i\n"
        "EndWhile\n";
    ASSERT_EQ(RunText(tc, text), 1);
    // 49 rounds at least of the first tokens of the While line, of the
    // compiled assignment and of EndWhile, and of all tokens of the line
    // with a ":" (which is not compiled); a compiled assignment that makes
    // up its line runs without its tokens being read, once a round.
    EXPECT_GE(LineCacheServed(ctx) + LineCachePlanned(ctx), 49u * 8u);
    EXPECT_GE(LineCachePlanned(ctx), 45u);
}

TEST(LineCache, ASecondRunRunsByPlansToo) {
    // A host that runs a script again (in a buffer of its own each time):
    // the lines of its loop run by their plans in every run, not only the
    // first.
    TestContext tc;
    ScriptContext* ctx = tc.get();
    const char* text =
        "t = 0\n"
        "For i = 1 To 2000\n"
        "   t = t + i\n"
        "Next\n";
    uint32_t planned[3];
    for (int run = 0; run < 3; ++run) {
        uint32_t before = LineCachePlanned(ctx);
        ASSERT_EQ(RunText(tc, text), 1);
        planned[run] = LineCachePlanned(ctx) - before;
    }
    EXPECT_GE(planned[0], 3900u);
    EXPECT_GE(planned[1], 3900u);
    EXPECT_GE(planned[2], 3900u);
}

TEST(LineCache, ManyLinesStayKept) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    // 200 lines that are not compiled (a ":" in each), run 5 times: after
    // the first round every token of every line comes from the cache.
    std::string text = "r = 0\nWhile r < 5\n";
    for (int n = 0; n < 200; ++n) text += "   v" + std::to_string(n) + " = \"\" : r\n";
    text += "   r = r + 1\nEndWhile\n";
    ASSERT_EQ(RunText(tc, text), 1);
    EXPECT_GE(LineCacheServed(ctx), 4u * 200u * 5u);
}

TEST(LineCache, WhichStatementsAreCompiled) {
    // The shapes the compiled code takes, and neighbours it must leave to
    // the evaluator. Conditions begin after their keyword.
    struct Case {
        const char* text;
        int kind;
        int skip;  // characters before the compiled part
        bool compiled;
    };
    const Case cases[] = {
        {"i = i + 1", CK_ASSIGNMENT, 0, true},
        {"i += 2 * -i", CK_ASSIGNMENT, 0, true},
        {"x = 5", CK_ASSIGNMENT, 0, true},
        {"x = @TRUE + (1 << 3) ** 2", CK_ASSIGNMENT, 0, true},
        {"a[i] = i * 2", CK_ASSIGNMENT, 0, true},
        {"t = t + a[i mod 3] mod 7", CK_ASSIGNMENT, 0, true},
        {"s = s : i : \",\" : i + 1", CK_ASSIGNMENT, 0, true},
        {"x = a + b + c + d + e + f + g", CK_ASSIGNMENT, 0, true},
        {"x = a + b + c + d + e + f + g + h", CK_ASSIGNMENT, 0, false},  // more names than the code keeps
        {"x = y", CK_ASSIGNMENT, 0, false},
        {"x = a[1]", CK_ASSIGNMENT, 0, false},
        {"s = \"x\" : i", CK_ASSIGNMENT, 0, false},
        {"s = s : s", CK_ASSIGNMENT, 0, false},
        {"x = 1.5 + 1", CK_ASSIGNMENT, 0, true},
        {"x = f * 2.5e1 - StrLen(y) / 3.0", CK_ASSIGNMENT, 0, true},
        {"a[1] = 1.5 + 1", CK_ASSIGNMENT, 0, false},
        {"s = s : 1.5", CK_ASSIGNMENT, 0, false},
        {"x = StrLen(y) + 1", CK_ASSIGNMENT, 0, true},
        {"x = a + StrSub(y, 1, StrLen(y) - 1)", CK_ASSIGNMENT, 0, true},
        {"x = StrIndex(y, \"a\", 0, @FWDSCAN)", CK_ASSIGNMENT, 0, true},
        {"x = StrLen(y) + a", CK_ASSIGNMENT, 0, false},  // an operand read after a call
        {"x = StrLen()", CK_ASSIGNMENT, 0, false},
        {"x = StrLen(y, 2)", CK_ASSIGNMENT, 0, false},
        {"x = StrLen(y : 1)", CK_ASSIGNMENT, 0, false},
        {"x = Drop(y)", CK_ASSIGNMENT, 0, false},
        {"a[1] = StrLen(y)", CK_ASSIGNMENT, 0, false},
        {"s = s : StrLen(y)", CK_ASSIGNMENT, 0, false},
        {"x = b[1, 2] + 1", CK_ASSIGNMENT, 0, false},
        {"x = &y + 1", CK_ASSIGNMENT, 0, false},
        {"x = 1 +", CK_ASSIGNMENT, 0, false},
        {"x = (1 + 2", CK_ASSIGNMENT, 0, false},
        {"x = 1 2", CK_ASSIGNMENT, 0, false},
        {"x := 1", CK_ASSIGNMENT, 0, false},
        {"While i < 5 && j != 2", CK_CONDITION, 5, true},
        {"If i > 1 Then", CK_CONDITION, 2, true},
        {"If i > 1 Then x = 1", CK_CONDITION, 2, true},
        {"Switch i mod 4", CK_CONDITION, 6, true},
        {"Case 3", CK_CONDITION, 4, true},
        {"If i Then", CK_CONDITION, 2, true},
        {"While i < StrLen(s)", CK_CONDITION, 5, true},
        {"While StrLen(s) > i", CK_CONDITION, 5, false},  // an operand read after a call
        {"If x > 1.5 Then", CK_CONDITION, 2, true},
        {"If a[1] Then", CK_CONDITION, 2, false},
        {"While i < 5 x", CK_CONDITION, 5, false},
        {"If i == \"a\" Then", CK_CONDITION, 2, false},
    };
    for (const Case& c : cases) {
        TestContext tc;
        ScriptContext* ctx = tc.get();
        char line[64];
        lstrcpynA(line, c.text, sizeof line);
        uint32_t served = 0;
        Visit(ctx, line, 0, FakeScript(1), &served);  // keeps the tokens
        TokenizerStart(ctx, line);
        LineCacheScope scope(ctx, line, 0, FakeScript(1), false);
        EXPECT_EQ(LineCacheCompiled(ctx, line + c.skip, c.kind) != nullptr, c.compiled) << c.text;
    }
}
