// Unit tests of the runs of skipped lines (engine/skip_runs.h): a run the
// loop has passed before is passed again only while its bytes are the
// same; a line of it that the host rewrote between runs is read and run as
// it now reads, whatever it became.
#include <gtest/gtest.h>

#include "engine/error_event.h"
#include "engine/errors.h"
#include "engine/script_text.h"
#include "engine/statement_loop.h"
#include "engine/variables.h"
#include "script_buffer.h"
#include "test_context.h"

#include <string.h>

#include <string>

namespace {

int IntVar(TestContext& ctx, const char* name) {
    char buf[TEXTBUF];
    if (!VarValueText(ctx.get(), name, buf, sizeof buf)) return -999;
    return atoi(buf);
}

bool Known(TestContext& ctx, const char* name) { return FindVarIndex(ctx.get(), name) != NO_VAR_INDEX; }

// Every round skips the body of the If; the marked line is rewritten
// after two runs, the runs of its lines long since recorded.
const std::string kLoop =
    "n = 0\n"
    "s = 0\n"
    "While n < 6\n"
    "   n = n + 1\n"
    "   If n > 100\n"
    "      a = 1\n"
    "      b = 2222\n"
    "      c = 3\n"
    "   EndIf\n"
    "   s = s + n\n"
    "EndWhile\n";

}  // namespace

TEST(SkipRuns, LineRewrittenInsideARunIsReadAsItNowReads) {
    struct Case {
        const char* line;     // the same length as "      b = 2222"
        int         lastRun;  // what the run ends with: 1 done, 0 an error
        const char* made;     // a name the skipped line now makes, or null
        int         s;        // s after the run (0: the error stopped it first)
    };
    const Case cases[] = {
        {"      b = 2222", 1, nullptr, 21},
        {"      zq = 222", 1, "zq", 21},       // a new name, made though skipped
        {"      Case 222", 0, nullptr, 0},     // a Case outside a Switch fails even skipped
        {"      EndIf  ;", 0, nullptr, 0},     // the If ends early: "c = 3" runs, the EndIf fails
        {"      x%q% = 1", 1, "x", 21},        // a "%" in a skipped line: substituted, the error ignored
        {"      Break   ", 1, nullptr, 21},    // a skipped Break inside the While
        {"      ;b = 222", 1, nullptr, 21},    // a comment
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TestContext ctx;
        ctx->settings.quietMode = 1;
        ScriptBuffer script(ctx, kLoop);
        ASSERT_EQ(script.Run(), 1);
        ASSERT_EQ(script.Run(), 1);
        EXPECT_EQ(IntVar(ctx, "s"), 21);
        script.Write(kLoop.find("      b = 2222"), c.line);
        EXPECT_EQ(script.Run(), c.lastRun);
        if (c.lastRun) {
            EXPECT_EQ(IntVar(ctx, "s"), c.s);
            EXPECT_EQ(IntVar(ctx, "n"), 6);
        } else {
            EXPECT_EQ(IntVar(ctx, "n"), 1) << "the first round fails";
        }
        if (c.made) EXPECT_TRUE(Known(ctx, c.made));
        EXPECT_FALSE(Known(ctx, "zq") && !c.made);
        // Back as it was, the loop runs as before.
        script.Write(kLoop.find("      b = 2222"), "      b = 2222");
        EXPECT_EQ(script.Run(), 1);
        EXPECT_EQ(IntVar(ctx, "s"), 21);
    }
}

TEST(SkipRuns, ErrorLineOfARewrittenRunIsTheLineThatFailed) {
    TestContext ctx;
    ctx->settings.quietMode = 1;
    ScriptBuffer script(ctx, kLoop);
    ASSERT_EQ(script.Run(), 1);
    ASSERT_EQ(script.Run(), 1);
    size_t at = kLoop.find("      b = 2222");
    script.Write(at, "      Case 222");
    EXPECT_EQ(script.Run(), 0);
    EXPECT_EQ(ctx->err.lastError, MSG_CASE_ERROR_NO_MATCHING_SWITCH_FOUND);
    EXPECT_EQ(ctx->run.lineStart, int32_t(at + 6));
}

TEST(SkipRuns, NameDroppedBetweenRunsIsMadeAgainBySkippedLine) {
    TestContext ctx;
    ctx->settings.quietMode = 1;
    ScriptBuffer script(ctx, kLoop);
    ASSERT_EQ(script.Run(), 1);
    ASSERT_EQ(script.Run(), 1);
    ASSERT_TRUE(Known(ctx, "b"));
    // Its entry is taken by another name meanwhile.
    DropWild(ctx.get(), "b*");
    ASSERT_FALSE(Known(ctx, "b"));
    SetVarByName(ctx.get(), "other", nullptr, 5, VT_Q_INT);
    EXPECT_EQ(script.Run(), 1);
    EXPECT_TRUE(Known(ctx, "b")) << "the skipped line names it";
    EXPECT_EQ(IntVar(ctx, "other"), 5);
    EXPECT_EQ(IntVar(ctx, "s"), 21);
}
