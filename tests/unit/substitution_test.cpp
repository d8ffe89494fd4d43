// Unit tests of %variable% substitution: replacement, "%%", names that are
// no variables, the predefined line-end names, the name and line length
// limits, and the run-time #include line.
#include <gtest/gtest.h>

#include "engine/errors.h"
#include "engine/substitution.h"
#include "engine/variables.h"
#include "test_context.h"

#include <string.h>

#include <string>

namespace {

struct Outcome {
    int answer;
    int error;
    std::string line;
};

Outcome Substitute(TestContext& ctx, const std::string& text) {
    char line[TEXTBUF];
    lstrcpynA(line, text.c_str(), sizeof line);
    SetError(ctx.get(), 0);
    int r = SubstituteVariables(ctx.get(), line);
    return {r, ctx->err.error, line};
}

}  // namespace

TEST(Substitution, Cases) {
    TestContext ctx;
    ctx->run.includeOptions = 1;
    SetVarByName(ctx.get(), "x", nullptr, 5, VT_Q_INT);
    SetVarByName(ctx.get(), "name", "World", 0, VT_Q_TEXT);
    std::string name30(30, 'n'), name31(31, 'n');
    SetVarByName(ctx.get(), name30.c_str(), "thirty", 0, VT_Q_TEXT);
    struct Case {
        std::string in;
        int answer;
        int error;
        std::string out;
    } cases[] = {
        {"y = %x% + 1", 2, 0, "y = 5 + 1"},
        {"Hello %NAME%!", 2, 0, "Hello World!"},
        {"a = \"100%%\"", 1, 0, "a = \"100%\""},
        {"a%nosuch%b", 2, 0, "ab"},
        {"[%@crlf%|%@TAB%|%@cr%|%@lf%]", 2, 0, "[\r\n|\t|\r|\n]"},
        {"p = %x", 0, 3048, "p = %x"},
        {"p = 5 %", 0, 3048, "p = 5 %"},
        {"p = %x-1%", 0, 3048, "p = %x-1%"},
        {"v = %" + name30 + "%", 2, 0, "v = thirty"},
        {"v = %" + name31 + "%", 0, 3047, "v = %" + name31 + "%"},
        {"no percent", 1, 0, "no percent"},
    };
    for (const Case& c : cases) {
        Outcome o = Substitute(ctx, c.in);
        EXPECT_EQ(o.answer, c.answer) << c.in;
        EXPECT_EQ(o.error, c.error) << c.in;
        EXPECT_EQ(o.line, c.out) << c.in;
    }
}

TEST(Substitution, LineLengthLimit) {
    TestContext ctx;
    SetVarByName(ctx.get(), "big", std::string(3000, 'b').c_str(), 0, VT_Q_TEXT);
    SetVarByName(ctx.get(), "fill", std::string(2040, 'f').c_str(), 0, VT_Q_TEXT);
    // A substitution that would make the line longer than 2048 characters
    // is refused, at the end of a line too.
    EXPECT_EQ(Substitute(ctx, "x = %big%").error, 3101);
    EXPECT_EQ(Substitute(ctx, "%big%").error, 3101);
    Outcome fits = Substitute(ctx, "a = \"%fill%\"");
    EXPECT_EQ(fits.error, 0);
    EXPECT_EQ(fits.line.size(), 2046u);
    EXPECT_EQ(Substitute(ctx, "abcdefgh%fill%").line.size(), 2048u);
    EXPECT_EQ(Substitute(ctx, "abcdefghi%fill%").error, 3101);
}

TEST(Substitution, RuntimeIncludeBecomesCall) {
    TestContext ctx;
    ctx->run.includeOptions = 3;
    char dir[MAX_PATH], file[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    GetTempFileNameA(dir, "qin", 0, file);  // exists in dir
    std::string folder = dir;
    if (folder.back() != '\\') folder += '\\';
    std::string base = std::string(file).substr(folder.size());
    lstrcpynA(ctx->udf.scriptFile, (folder + "main.qel").c_str(), 260);
    EXPECT_EQ(Substitute(ctx, "#include  '" + base + "'").line, "Call(\"" + folder + base + "\",``)");
    EXPECT_EQ(Substitute(ctx, "#include \"nosuch.qel\"  ").line, "Call(\"nosuch.qel\",``)");
    EXPECT_EQ(Substitute(ctx, "#include'" + base + "'").line, "#include'" + base + "'");
    ctx->run.includeOptions = 1;
    EXPECT_EQ(Substitute(ctx, "#include '" + base + "'").line, "#include '" + base + "'");
    DeleteFileA(file);
}
