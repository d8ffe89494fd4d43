// Unit tests of the expression evaluator: operator rules and precedence,
// integer wrapping, float forms, comparisons of mixed kinds, concatenation,
// unary operators, @constants, literal errors, and the refusal of nesting
// that would use up the stack.
#include <gtest/gtest.h>

#include "engine/expression.h"
#include "engine/keywords.h"
#include "expr_support.h"
#include "test_context.h"

#include <string>

namespace {

// Feeds expression texts to the evaluator and compares each outcome with an expected text, in
// which a type letter precedes the value or E precedes the error number. The table tests pass
// their rows through one Evaluator, whose Run frees the last value and clears the error word, so a
// failed row leaves no error behind for the next; variables, in contrast, stay in the TestContext.
// The nesting test builds context and evaluator inside a thread with a fixed stack and gets the
// outcome back through a struct.
void RunCases(TestContext& tc, const ValueCase* cases, size_t n) {
    Evaluator ev(tc);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(ev.Value(cases[i].text), cases[i].value) << cases[i].text;
}

}  // namespace

TEST(Evaluator, Arithmetic) {
    TestContext tc;
    // Integer results wrap at 32 bits: 3 ** 21 is 10460353203, and taking off 2 * 4294967296
    // leaves 1870418611. The shift count works modulo 32, so 1 << 33 equals 1 << 1. Powers group
    // from the left: (2 ** 3) ** 2 = 64. A float operand makes +, *, / and mod give a float, while
    // << and ^ refuse it. A float result that is too large is an error, one that is too small
    // becomes 0.0.
    const ValueCase cases[] = {
        {"7 / 2", "i:3"},
        {"-7 / 2", "i:-3"},
        {"7.0 / 2", "f:3.5"},
        {"7 mod -3", "i:1"},
        {"-7 mod 3", "i:-1"},
        {"7.5 mod 2", "f:1.5"},
        {"-7.5 mod 2", "f:-1.5"},
        {"2 ** 3 ** 2", "i:64"},
        {"2 ** 0", "i:1"},
        {"2 ** -1", "E1351"},
        {"2.0 ** -1", "f:0.5"},
        {"2 ** 31", "i:-2147483648"},
        {"3 ** 21", "i:1870418611"},
        {"1 << 33", "i:2"},
        {"-8 >> 1", "i:-4"},
        {"1.0 << 1", "E3063"},
        {"5 & 3", "i:1"},
        {"5 | 3", "i:7"},
        {"5 ^ 3", "i:6"},
        {"1.5 ^ 1", "E3063"},
        {"1 && 0", "i:0"},
        {"2 || 0", "i:1"},
        {"1.5 && 2", "i:1"},
        {"0.0 || 0", "i:0"},
        {"2147483647 + 1", "i:-2147483648"},
        {"-2147483648 - 1", "i:2147483647"},
        {"65536 * 65536", "i:0"},
        {"-2147483648 / -1", "i:-2147483648"},
        {"-2147483648 mod -1", "i:0"},
        {"4294967297", "i:1"},
        {"1 / 0", "E3062"},
        {"1 mod 0", "E3062"},
        {"1.5 / 0", "E3062"},
        {"1 / 0.0", "E3062"},
        {"2.5 mod 0", "E3062"},
        {"\"5\" + 3", "i:8"},
        {"\"5.5\" + 1", "f:6.5"},
        {"\" 12\" * 2", "i:24"},
        {"\"1e3\" + 0", "f:1000.0"},
        {"\"abc\" + 1", "E3057"},
        {"1 + \"\"", "E3057"},
        {"1e200 * 1e200", "E1342"},
        {"1e-200 * 1e-200", "f:0.0"},
        {"0.0 ** -1", "E1344"},
        {"(-8.0) ** (1.0/3)", "E1341"},
        {"10.0 ** 400", "E1342"},
        {"1e400", "E1342"},
    };
    RunCases(tc, cases, sizeof cases / sizeof cases[0]);
}

TEST(Evaluator, FloatTextForms) {
    TestContext tc;
    // A whole float keeps one decimal, which tells it from an integer. Other results are rounded
    // to eight decimals here, and 1e10 changes over to exponent form with three exponent digits.
    const ValueCase cases[] = {
        {"1.5 + 1", "f:2.5"},     {"3.0", "f:3.0"},         {"1 / 3.0", "f:0.33333333"},
        {"1e10 + 0", "f:1.00000000e+010"}, {".5", "f:0.5"}, {"5.", "f:5.0"},
        {"@pi * 2", "f:6.28318531"},       {"0.1 + 0.2", "f:0.3"},
    };
    RunCases(tc, cases, sizeof cases / sizeof cases[0]);
    Evaluator ev(tc);
    ASSERT_EQ(ev.Run("@pi * 2"), 0);
    // The shown text ends after eight decimals and would hide a loss of precision behind them, so
    // the stored double itself is compared.
    EXPECT_EQ(ev.result().fval, 6.283185307179586);
    EXPECT_EQ(ev.result().type, uint32_t(VT_Q_FLOAT));
}

TEST(Evaluator, Precedence) {
    TestContext tc;
    // Grouping decides most answers: 1 | 2 == 2 is 1 | (2 == 2) = 1, whereas (1 | 2) == 2 would be
    // 0. The colon joins after + but before ==, so 2 : 3 + 4 joins 2 and 7 to 27. Unary minus
    // binds tighter than **, which makes -2 ** 2 equal 4.
    const ValueCase cases[] = {
        {"2 + 3 * 4", "i:14"},       {"(2 + 3) * 4", "i:20"},     {"2 * 3 ** 2", "i:18"},
        {"10 - 4 - 3", "i:3"},       {"2 : 3 + 4", "s:27"},       {"1 + 2 == 3", "i:1"},
        {"1 < 2 == 1", "i:1"},       {"1 << 2 + 1", "i:8"},       {"1 | 2 == 2", "i:1"},
        {"3 & 1 && 0", "i:0"},       {"-2 ** 2", "i:4"},          {"3 - -3", "i:6"},
        {"!0 + 1", "i:2"},           {"2 ** 2 * 3", "i:12"},      {"1 : 2 == \"12\"", "i:1"},
        {"(1 + 2", "E3065"},         {"1 + 2)", "E3074"},         {"()", "E3061"},
        {"1 +", "E3061"},            {"5 = 3", "E3069"},          {"1 # 2", "E3054"},
    };
    RunCases(tc, cases, sizeof cases / sizeof cases[0]);
    Evaluator ev(tc);
    // Value gives just the error number, so the text runs once more to reach its message. Run
    // allows assignment by default; 5 is refused as a target even so.
    EXPECT_EQ(ev.Run("5 = 3"), 3069);
    EXPECT_NE(ev.ExtraText().find("use == instead"), std::string::npos);
}

TEST(Evaluator, Comparisons) {
    TestContext tc;
    // Equality of floats tolerates a tiny difference but > does not: 0.1 + 0.2 is slightly above
    // 0.3 as a double, and both rows answer 1. Two texts that both look like numbers compare by
    // value, so "9" < "10" holds; "10a" is no number, and then '9' sorts after '1'. The
    // twenty-digit texts differ in their last digit, which a double cannot hold, so a comparison
    // through doubles would call them equal.
    const ValueCase cases[] = {
        {"0.1 + 0.2 == 0.3", "i:1"},
        {"0.1 + 0.2 > 0.3", "i:1"},
        {"\"10\" == 10", "i:1"},
        {"10 == \"10\"", "i:1"},
        {"\"10\" == \"10.0\"", "i:1"},
        {"\"00123\" == \"123\"", "i:1"},
        {"\"12345678901234567890\" < \"12345678901234567891\"", "i:1"},
        {"\"99999999999999999999\" > \"100000000000000000000\"", "i:0"},
        {"\"-12345678901234567890\" < \"-12345678901234567889\"", "i:1"},
        {"\"-0000000000\" == \"0\"", "i:1"},
        {"1234567890 < \"1234567891\"", "i:1"},
        {"\"abc\" == \"ABC\"", "i:0"},
        {"\"abc\" < \"abd\"", "i:1"},
        {"\"9\" < \"10\"", "i:1"},
        {"\"9\" < \"10a\"", "i:0"},
        {"5 < \"abc\"", "i:1"},
        {"2.5 == \"2.5\"", "i:1"},
        {"2 == 2.0", "i:1"},
        {"2147483647 > -1", "i:1"},
        {"1 != 2", "i:1"},
        {"1 <> 1", "i:0"},
        {"3 >= 3", "i:1"},
        {"3 <= 2", "i:0"},
        {"1.5 < 2", "i:1"},
        {"\"b\" > \"a\"", "i:1"},
    };
    RunCases(tc, cases, sizeof cases / sizeof cases[0]);
}

TEST(Evaluator, ConcatenationAndWideTexts) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    const ValueCase cases[] = {
        {"1 : 2", "s:12"}, {"1 : 2.5", "s:12.5"}, {"\"a\" : 1 + 1", "s:a2"}, {"\"\" : \"\"", "s:"},
    };
    RunCases(tc, cases, sizeof cases / sizeof cases[0]);
    // A wide text joined with a number gives a wide text; it compares with ANSI texts.
    SetVarByName(ctx, "w", L"wide", 0, VT_Q_WIDE);
    Evaluator ev(tc);
    // The prefix w: proves the type of the result; a narrow text would show as s:wide1.
    EXPECT_EQ(ev.Value("w : 1"), "w:wide1");
    EXPECT_EQ(ev.Value("w == \"wide\""), "i:1");
    EXPECT_EQ(ev.Value("w < \"wider\""), "i:1");
    SetVarByName(ctx, "wn", L"42", 0, VT_Q_WIDE);
    EXPECT_EQ(ev.Value("wn + 1"), "i:43");
    EXPECT_EQ(ev.Value("wn == 42.0"), "i:1");
}

TEST(Evaluator, UnaryOperators) {
    TestContext tc;
    // Numeric texts are converted before the operator works: ~ "7" is ~7 = -8. The star stands
    // behind "0 +" because Run offers the start of a text to TokenizerPointerPrefix before it
    // reads the first token.
    const ValueCase cases[] = {
        {"!0", "i:1"},       {"!2.5", "i:0"},       {"!0.0", "i:1"},     {"~0", "i:-1"},
        {"~1.5", "E3064"},   {"-\"3\"", "i:-3"},    {"+\"2.5\"", "f:2.5"}, {"-1.5", "f:-1.5"},
        {"- - 4", "i:4"},    {"-2147483648", "i:-2147483648"},            {"!\"x\"", "E3057"},
        {"0 + *5", "E3064"},     {"&5", "E3818"},       {"~ \"7\"", "i:-8"},
    };
    RunCases(tc, cases, sizeof cases / sizeof cases[0]);
}

TEST(Evaluator, Constants) {
    TestContext tc;
    // Constant names ignore case, and @regclasses is 0x80000000 read as a signed integer.
    const ValueCase cases[] = {
        {"@true + 1", "i:2"},     {"@TRUE", "i:1"},           {"@regclasses", "i:-2147483648"},
        {"@crlf", "s:\r\n"},      {"@tab : @lf : @cr", "s:\t\n\r"}, {"@hidden", "i:-1"},
        {"@e", "f:2.71828183"},   {"@deg2rad * 180", "f:3.14159265"},
    };
    RunCases(tc, cases, sizeof cases / sizeof cases[0]);
    // Every float constant is the double its decimal text gives.
    struct {
        const char* name;
        // Compared for exact equality, so the digits matter: @deg2rad has fewer digits than pi /
        // 180 would give, and a computed value in its place would fail.
        double value;
    } floats[] = {{"@pi", 3.141592653589793},  {"@e", 2.718281828459045},  {"@deg2rad", 0.017453292519943},
                  {"@rad2deg", 57.29577951308232}, {"@planckjoules", 6.6256e-34}, {"@planckergs", 6.6252e-27},
                  {"@gftsec", 32.174},          {"@gmtsec", 9.80665},       {"@amc", 1.66043e-27},
                  {"@avogadro", 6.02252e+23},   {"@boltzmann", 1.38054e-23}, {"@electric", 8.8541853e-12},
                  {"@eulers", 0.5772156649015339}, {"@faraday", 96487.0},  {"@goldenratio", 1.618033988749895},
                  {"@gravitation", 6.67e-11},   {"@lightmtps", 299792500.0}, {"@magfield", 1.256637},
                  {"@parsec", 206.265},         {"@lightmps", 186272.0}};
    Evaluator ev(tc);
    for (auto& f : floats) {
        ASSERT_EQ(ev.Run(f.name), 0) << f.name;
        EXPECT_EQ(ev.result().type, uint32_t(VT_Q_FLOAT)) << f.name;
        EXPECT_EQ(ev.result().fval, f.value) << f.name;
    }
}

TEST(Evaluator, UndefinedNames) {
    TestContext tc;
    Evaluator ev(tc);
    EXPECT_EQ(ev.Value("nosuch + 1"), "E3052");  // the tokenizer has made it, without a value
    EXPECT_NE(ev.ExtraText().find("nosuch"), std::string::npos);
    // A literal without its closing quote runs to the end of the text and is no error.
    EXPECT_EQ(ev.Value("\"unterminated"), "s:unterminated");
}

// Nesting is refused with 3353 long before the stack runs out. The test runs
// on a thread with a 1 MB stack, the size a host's thread commonly has.
namespace {

// Carries the text into the thread and the outcome back; text is set before the thread starts, the
// other two fields are filled by it.
struct DeepRun {
    std::string text;
    // Starts at -1, which no error word can be, so a thread that never ran is not taken for
    // success.
    int error;
    std::string value;
};

// Context and evaluator are created here and not by the caller, so that their work is done on the
// limited stack. The value is shown only after a run without error.
DWORD WINAPI DeepThread(void* p) {
    DeepRun* run = static_cast<DeepRun*>(p);
    TestContext tc;
    Evaluator ev(tc);
    run->error = ev.Run(run->text.c_str());
    run->value = run->error ? "" : ShowValue(tc.get(), ev.result());
    return 0;
}

DeepRun RunOnSmallStack(const std::string& text) {
    DeepRun run{text, -1, ""};
    // With STACK_SIZE_PARAM_IS_A_RESERVATION the 1 << 20 bytes are the reserved size, the limit of
    // growth. Without the flag they would be the initial commit, and the reserve could be the
    // larger default of the executable.
    HANDLE h = CreateThread(nullptr, 1 << 20, DeepThread, &run, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    EXPECT_NE(h, nullptr);
    WaitForSingleObject(h, 60000);
    CloseHandle(h);
    return run;
}

// Nested(2, "(", "1", ")") gives "((1))"; an empty close suits prefix operators. Evaluator copies
// at most 4199 characters of a text, so parentheses fit up to depth 2099 and anything deeper would
// be cut off.
std::string Nested(int depth, const char* open, const char* inner, const char* close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
}

}  // namespace

TEST(Evaluator, DeepNestingIsRefused) {
    // Depth that ordinary scripts use works; the whole line of parentheses does not.
    DeepRun shallow = RunOnSmallStack(Nested(100, "(", "1", ")"));
    EXPECT_EQ(shallow.error, 0);
    EXPECT_EQ(shallow.value, "i:1");
    DeepRun deep = RunOnSmallStack(Nested(1020, "(", "1", ")"));
    EXPECT_EQ(deep.error, 3353);
    DeepRun unary = RunOnSmallStack(Nested(2000, "-", "1", ""));
    // Whether these depths fit depends on the stack used per level, so both outcomes pass. A real
    // stack overflow would end the whole test process.
    EXPECT_TRUE(unary.error == 0 || unary.error == 3353);
    DeepRun calls = RunOnSmallStack(Nested(340, "Sqrt(", "1", ")"));
    EXPECT_TRUE(calls.error == 0 || calls.error == 3353) << calls.error;

    // How deep one level of parentheses is: the largest depth that still
    // works within the evaluator's half of the 1 MB stack.
    int lo = 100, hi = 1020;
    // Bisection: depth lo works and depth hi is refused, as the runs above showed for 100 and
    // 1020. The loop ends when the two are neighbours, after about ten runs, each on a fresh
    // thread.
    while (lo + 1 < hi) {
        int mid = (lo + hi) / 2;
        if (RunOnSmallStack(Nested(mid, "(", "1", ")")).error == 0) lo = mid;
        else hi = mid;
    }
    // Half the stack divided by the depth reached: a depth of 400 would print 524288 / 400 = 1310
    // bytes.
    printf("[ info ] parentheses nest %d deep on a 1 MB stack (about %d bytes a level)\n", lo, (512 * 1024) / lo);
    EXPECT_GE(lo, 150);
}
