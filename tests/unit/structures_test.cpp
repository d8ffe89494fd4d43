// Unit tests of the structure stack and the goto/gosub rewrite: the depth
// limit never writes past the stack, a level frame gives back the nesting
// flag, and a Goto or Gosub that finds its label leaves its marker byte and
// target in the scrambled buffer (a line changed by substitution does not).
#include <gtest/gtest.h>

#include "engine/errors.h"
#include "engine/script_text.h"
#include "engine/statement_loop.h"
#include "engine/structure_stack.h"
#include "engine/variables.h"
#include "script_buffer.h"
#include "test_context.h"

#include <string.h>

#include <string>

namespace {

std::string VarText(TestContext& ctx, const char* name) {
    char buf[TEXTBUF];
    if (!VarValueText(ctx.get(), name, buf, sizeof buf)) return "<undefined>";
    return buf;
}

int32_t MarkerTarget(const std::string& plain, size_t at) {
    int32_t t = 0;
    for (size_t i = 1; i <= 4; ++i) {
        uint8_t c = uint8_t(plain[at + i]);
        EXPECT_EQ(c & 0xC0, 0x40) << "byte " << i;
        t = (t << 6) | (c & 63);
    }
    return t;
}

}  // namespace

TEST(StructureStack, DepthLimitNeverWritesPastTheStack) {
    TestContext ctx;
    ctx->run.depth = 0;
    SetError(ctx.get(), 0);
    for (int i = 0; i < MAX_FRAMES; ++i)
        ASSERT_NE(PushFrame(ctx.get(), FRAME_IF, i, i, nullptr, SKIP_NONE, NESTING_KEEP), nullptr);
    EXPECT_EQ(ctx->err.error, 0);
    // The 101st frame is written into the spare slot, then refused.
    EXPECT_NE(PushFrame(ctx.get(), FRAME_WHILE, 0, 0, nullptr, SKIP_NONE, NESTING_SET), nullptr);
    EXPECT_EQ(ctx->err.error, 3353);
    EXPECT_EQ(ctx->run.depth, MAX_FRAMES + 1);
    // Beyond that nothing is written at all.
    SetError(ctx.get(), 0);
    EXPECT_EQ(PushFrame(ctx.get(), FRAME_WHILE, 0, 0, nullptr, SKIP_NONE, NESTING_SET), nullptr);
    EXPECT_EQ(ctx->err.error, 3353);
    EXPECT_EQ(ctx->run.depth, MAX_FRAMES + 1);

    // A level frame that does not fit is taken back at once.
    ctx->run.depth = MAX_FRAMES;
    SetError(ctx.get(), 0);
    ctx->run.nestingFlag = 1;
    EXPECT_EQ(PushLevelFrame(ctx.get(), FRAME_FUNCTION, 0, 0, nullptr), -1);
    EXPECT_EQ(ctx->err.error, 3353);
    EXPECT_EQ(ctx->run.depth, MAX_FRAMES);
    EXPECT_EQ(ctx->run.nestingFlag, 1);
    ctx->run.depth = 0;
}

TEST(StructureStack, LevelFrameSavesAndRestoresNesting) {
    TestContext ctx;
    ctx->run.depth = 0;
    SetError(ctx.get(), 0);
    PushFrame(ctx.get(), FRAME_WHILE, 0, 0, nullptr, SKIP_NONE, NESTING_SET);
    EXPECT_EQ(ctx->run.nestingFlag, 1);
    int index = PushLevelFrame(ctx.get(), FRAME_FUNCTION, 0, 0, nullptr);
    ASSERT_EQ(index, 1);
    EXPECT_EQ(ctx->run.nestingFlag, 0);  // Break inside the function cannot reach the While
    PushFrame(ctx.get(), FRAME_IF, 0, 0, nullptr, SKIP_NONE, NESTING_KEEP);
    ctx->run.stack[index].loopVariable = 1;  // as a Return fills it
    EXPECT_EQ(LeaveLevelFrame(ctx.get(), index), 1);
    EXPECT_EQ(ctx->run.depth, 1);
    EXPECT_EQ(ctx->run.nestingFlag, 1);
    EXPECT_EQ(ctx->run.stack[index].kind, 0);
    PopFrame(ctx.get(), true);
    EXPECT_EQ(ctx->run.nestingFlag, 0);
    EXPECT_EQ(ctx->run.depth, 0);
}

TEST(JumpRewrite, GotoAndGosubBecomeMarkers) {
    TestContext ctx;
    const std::string text =
        "n = 0\n:top\nn = n + 1\nIf n < 3 Then Goto top\nGosub sub\nExit\n:sub\ns = n\nReturn\n";
    ScriptBuffer script(ctx, text);
    script.Run();
    EXPECT_EQ(VarText(ctx, "n"), "3");
    EXPECT_EQ(VarText(ctx, "s"), "3");

    std::string plain = script.Plain();
    size_t at = text.find("Goto top");
    EXPECT_EQ(uint8_t(plain[at]), 0x9F);
    EXPECT_EQ(MarkerTarget(plain, at), int32_t(text.find(":top")));
    EXPECT_EQ(plain.substr(at + 5, 3), "top");  // the rest of the old text stays
    at = text.find("Gosub sub");
    EXPECT_EQ(uint8_t(plain[at]), 0x9E);
    EXPECT_EQ(MarkerTarget(plain, at), int32_t(text.find(":sub")));
    // Nothing else changed.
    EXPECT_EQ(plain.substr(0, text.find("Goto top")), text.substr(0, text.find("Goto top")));

    // The rewritten buffer runs alike.
    SetVarByName(ctx.get(), "s", nullptr, 0, VT_Q_INT);
    script.Run();
    EXPECT_EQ(VarText(ctx, "n"), "3");
    EXPECT_EQ(VarText(ctx, "s"), "3");
    EXPECT_EQ(script.Plain(), plain);
}

TEST(JumpRewrite, SubstitutedLineIsNotRewritten) {
    TestContext ctx;
    const std::string text = "t = \"top\"\nn = 0\n:top\nn = n + 1\nIf n < 3 Then Goto %t%\n";
    ScriptBuffer script(ctx, text);
    script.Run();
    EXPECT_EQ(VarText(ctx, "n"), "3");
    EXPECT_EQ(script.Plain(), text);
}
