// Unit tests of values and number texts: the conversions that a careless
// version gets wrong.
#include <gtest/gtest.h>

#include "engine/heap.h"
#include "engine/numtext.h"
#include "engine/values.h"
#include "test_context.h"

#include <math.h>
#include <string>

namespace {

// The decimals setting stays on the context after the call, so a later direct FormatFloat on the
// same context uses it too. The return check is non-fatal, so the text is still handed back for
// comparison.
std::string Fmt(TestContext& ctx, int decimals, double x) {
    ctx->settings.decimals = decimals;
    char buf[FLOAT_TEXT_MAX];
    EXPECT_EQ(FormatFloat(ctx.get(), &x, buf), 1);
    return buf;
}

// The returned value owns a heap text and has only the text form marked in its type, so each
// conversion under test has to start from the text. Callers give it back with ReleaseValue.
resultants TextValue(TestContext& ctx, const char* s) {
    resultants r;
    ClearValue(&r);
    r.type = VT_Q_TEXT;
    r.text = HeapDupText(ctx.get(), s);
    return r;
}

}  // namespace

// With -1, at least one decimal is kept, and the exponent form takes over from 1e9 upwards and
// below 0.0001, so 999999999.0 is plain and 1000000000.0 is not. Exponents have three digits. Zero
// decimals round halves away from zero (2.5 gives 3, -2.5 gives -3), yet the exponent form keeps
// its point, as in 3.e+009.
TEST(NumberText, FormatFloatByDecimals) {
    TestContext ctx;
    struct Case {
        int d;
        double x;
        const char* text;
    } cases[] = {
        {-1, 3.5, "3.5"},
        {-1, 3.0, "3.0"},
        {-1, 0.0, "0.0"},
        {-1, 1.0 / 3.0, "0.33333333"},
        {-1, 1e10, "1.00000000e+010"},
        {-1, 0.00001, "1.00000000e-005"},
        {-1, 0.0001, "0.0001"},
        {-1, 0.00009, "9.00000000e-005"},
        {-1, 999999999.0, "999999999.0"},
        {-1, 1000000000.0, "1.00000000e+009"},
        {-1, -2.25, "-2.25"},
        {2, 2.0 / 3.0, "0.67"},
        {2, 1.5e11, "1.50e+011"},
        {2, 3.0, "3.00"},
        {0, 2.5, "3"},
        {0, -2.5, "-3"},
        {0, 3e9, "3.e+009"},
        {-3, 1.5, "1.500000e+000"},
        {-2, 0.5, "0.5"},
    };
    for (const Case& c : cases) EXPECT_EQ(Fmt(ctx, c.d, c.x), c.text) << "Decimals " << c.d << ", " << c.x;
}

TEST(NumberText, FormatFloatNan) {
    TestContext ctx;
    double x = NAN;
    char buf[FLOAT_TEXT_MAX];
    EXPECT_EQ(FormatFloat(ctx.get(), &x, buf), 0);
    EXPECT_EQ(ctx->err.error, 1599);
}

// Bad syntax answers 0 and leaves the error word at 0, so a caller can tell it from overflow,
// which also answers 0 but raises 1342. Underflow is no failure: 1e-400 succeeds as 0.0. A leading
// blank is accepted, a trailing one is not.
TEST(NumberText, TextToFloatSyntax) {
    TestContext ctx;
    double d = 0;
    for (const char* bad : {"1d5", "1.5x", "", ".", "1e", "0x10", "inf", "nan", "1.5 "}) {
        EXPECT_EQ(TextToFloat(ctx.get(), bad, &d), 0) << bad;
        EXPECT_EQ(ctx->err.error, 0) << bad;
    }
    struct {
        const char* text;
        double value;
    } good[] = {{".5", 0.5}, {"5.", 5.0}, {"-1e-3", -0.001}, {"1e-400", 0.0}, {" +2E2", 200.0}};
    for (auto& g : good) {
        ASSERT_EQ(TextToFloat(ctx.get(), g.text, &d), 1) << g.text;
        EXPECT_DOUBLE_EQ(d, g.value) << g.text;
    }
    EXPECT_EQ(TextToFloat(ctx.get(), "1e400", &d), 0);
    EXPECT_EQ(ctx->err.error, 1342);
}

TEST(NumberText, IntegerTexts) {
    char buf[40];
    IntToText(INT32_MIN, buf, 10);
    EXPECT_STREQ(buf, "-2147483648");
    IntToText(255, buf, 16);
    EXPECT_STREQ(buf, "FF");
    IntToText(0, buf, 10);
    EXPECT_STREQ(buf, "0");
    EXPECT_EQ(TextToInt("  -42x"), -42);
    // This is 2 to the power 32, one more than 32 bits can hold.
    EXPECT_EQ(TextToInt("4294967296"), 0);
    EXPECT_EQ(TextToInt("abc"), 0);
    // An empty text and a lone sign count as integer texts, so callers that need a digit must test
    // for that themselves.
    EXPECT_EQ(IsIntegerText(""), 1);
    EXPECT_EQ(IsIntegerText("+"), 1);
    EXPECT_EQ(IsIntegerText(" 12 "), 1);
    EXPECT_EQ(IsIntegerText("1.0"), 0);
    EXPECT_EQ(IsIntegerText("0x1"), 0);
    EXPECT_EQ(IsHexText("fF09"), 1);
    EXPECT_EQ(RadixTextToInt("ff", 16), 255);
    // The colon follows 9 in ASCII, so it catches a digit test that lets the next character
    // through. A bad digit answers -2 and a bad radix -1.
    EXPECT_EQ(RadixTextToInt("1:", 16), -2);
    EXPECT_EQ(RadixTextToInt("1", 1), -1);
    EXPECT_EQ(RadixTextToInt("", 10), 0);
}

TEST(NumberText, BoundedCopies) {
    TestContext ctx;
    char dst[5];
    xstrcpy(ctx.get(), dst, "0123456789", sizeof dst);
    EXPECT_STREQ(dst, "0123");
    // The size given to xstrcat is that of the whole array: three characters present, four
    // appended and the terminator make eight.
    char cat[8] = "abc";
    xstrcat(ctx.get(), cat, "defghij", sizeof cat);
    EXPECT_STREQ(cat, "abcdefg");
    xstrcpy(ctx.get(), nullptr, "x", 4);
    EXPECT_EQ(ctx->err.error, 3098);
    wchar_t w[4];
    // The size here counts wide characters, not bytes.
    xstrcpyW(ctx.get(), w, L"abcdef", 4);
    EXPECT_STREQ(w, L"abc");
}

TEST(Values, IntegerFromTextAndFloat) {
    TestContext ctx;
    struct {
        const char* text;
        int ok;
        int32_t value;
    } cases[] = {{"  12", 1, 12}, {"12 ", 0, 0}, {"+12", 1, 12}, {"-0", 1, 0}, {"", 0, 0}, {"1e3", 0, 0},
                 {"\t5", 0, 0},   {"-7", 1, -7}};
    for (auto& c : cases) {
        resultants r = TextValue(ctx, c.text);
        EXPECT_EQ(ValueToInteger(ctx.get(), &r, 1), c.ok) << "'" << c.text << "'";
        // The integer is compared only after a successful conversion.
        if (c.ok) EXPECT_EQ(r.ival, c.value) << c.text;
        ReleaseValue(ctx.get(), &r, 0, VK_VALUE);
    }
    resultants f;
    ClearValue(&f);
    // The two probes pin the upper limit: 2147483645.4 is refused even with rounding allowed,
    // while 2147483645.0 still passes.
    SetResultFloat(&f, 2147483645.4);
    EXPECT_EQ(ValueToInteger(ctx.get(), &f, 1), 0);
    SetResultFloat(&f, 2147483645.0);
    EXPECT_EQ(ValueToInteger(ctx.get(), &f, 1), 1);
    EXPECT_EQ(f.ival, 2147483645);
    EXPECT_EQ(f.type & VT_Q_FLOAT, 0u) << "rounding replaces the float form";
    SetResultFloat(&f, -2.5);
    EXPECT_EQ(ValueToInteger(ctx.get(), &f, 1), 1);
    EXPECT_EQ(f.ival, -3);
    SetResultFloat(&f, 2.5);
    EXPECT_EQ(ValueToInteger(ctx.get(), &f, 0), 0) << "no rounding allowed";
}

TEST(Values, TextOfIntegerWinsOverFloat) {
    TestContext ctx;
    resultants r;
    ClearValue(&r);
    // The two forms disagree on purpose, so the text shows which of them it was made from.
    r.ival = 42;
    r.fval = 42.5;
    r.type = VT_Q_INT | VT_Q_FLOAT;
    ASSERT_EQ(ValueToText(ctx.get(), &r), 1);
    EXPECT_STREQ(HeapPtr(ctx.get(), r.text), "42");
    ASSERT_EQ(ValueToTextW(ctx.get(), &r), 1);
    EXPECT_STREQ(HeapPtrW(ctx.get(), r.wide), L"42");
    ReleaseValue(ctx.get(), &r, 0, VK_VALUE);
    EXPECT_EQ(r.text, 0u);
    EXPECT_EQ(r.wide, 0u);
}

TEST(Values, FloatFromTextKeepsErrorWordClear) {
    TestContext ctx;
    resultants r = TextValue(ctx, "1e999");
    EXPECT_EQ(ValueToFloat(ctx.get(), &r), 0);
    // TextToFloat raises an error on overflow, but the same kind of text inside a value must only
    // answer 0 here.
    EXPECT_EQ(ctx->err.error, 0);
    ReleaseValue(ctx.get(), &r, 0, VK_VALUE);
    r = TextValue(ctx, "2.5e1");
    ASSERT_EQ(ValueToFloat(ctx.get(), &r), 1);
    EXPECT_DOUBLE_EQ(r.fval, 25.0);
    EXPECT_NE(r.type & VT_Q_TEXT, 0u) << "the text form stays";
    ReleaseValue(ctx.get(), &r, 0, VK_VALUE);
}

TEST(Values, CopyDuplicatesOrMovesTexts) {
    TestContext ctx;
    resultants a = TextValue(ctx, "hello");
    resultants b;
    ClearValue(&b);
    ASSERT_EQ(CopyValue(ctx.get(), &a, &b, 0, VK_VALUE | VD_VALUE | VM_KEEPARRAY), 1);
    EXPECT_NE(a.text, b.text);
    EXPECT_STREQ(HeapPtr(ctx.get(), b.text), "hello");
    // Releasing the source first proves that the copy does not share its text.
    ReleaseValue(ctx.get(), &a, 0, VK_VALUE);
    EXPECT_STREQ(HeapPtr(ctx.get(), b.text), "hello") << "the copy owns its text";
    ReleaseValue(ctx.get(), &b, 0, VK_VALUE);
}

TEST(Values, WideTextConvertsWithCodePage) {
    TestContext ctx;
    resultants r;
    ClearValue(&r);
    r.type = VT_Q_WIDE;
    r.wide = HeapDupWide(ctx.get(), L"caf\u00e9");
    ASSERT_EQ(ValueToText(ctx.get(), &r), 1);
    // One byte E9 is expected for the accented letter, so the test relies on a code page such as
    // Windows-1252.
    EXPECT_STREQ(HeapPtr(ctx.get(), r.text), "caf\xe9");
    ReleaseValue(ctx.get(), &r, 0, VK_VALUE);
}
