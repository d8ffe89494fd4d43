// Unit tests of function calls: argument collection and its errors, the
// router's argument conversion and result tidying, the dispatch of unbuilt
// built-ins and of host functions, and the math built-ins with their
// floating-point errors.
#include <gtest/gtest.h>

#include "engine/keywords.h"
#include "engine/router.h"
#include "expr_support.h"
#include "extend/extend_services.h"
#include "test_context.h"

#include <math.h>
#include <string>

// Drives function calls from two sides: as script expressions through an Evaluator, whose Value
// gives the result as text (f:, i: or E with the error number), and as direct calls of
// CallFunctionById with a hand-filled ArgumentPack. The error stays on the ScriptContext, so the
// direct calls clear it first. Error 3046 marks a call that got through argument handling to a
// built-in without an implementation, which makes it the sign of success in the conversion tests.
TEST(FunctionCalls, ArgumentCounts) {
    TestContext tc;
    Evaluator ev(tc);
    // Too few arguments end in 3061 or 3068 and too many in 3066; the comma in Sqrt(4,) already
    // counts as one too many.
    const ValueCase cases[] = {
        {"Sqrt(4)", "f:2.0"},
        {"sqrt( 9 ) + 1", "f:4.0"},
        {"Sqrt()", "E3061"},
        {"Sqrt(1, 2)", "E3066"},
        {"Sqrt 4", "E3067"},
        {"Sqrt(4", "E3068"},
        {"Sqrt(4 5)", "E3068"},
        {"Sqrt(4,)", "E3066"},
        {"?setviapointer(1)", "E3068"},
        {"Sqrt(Sqrt(16))", "f:2.0"},
        {"Sqrt(x = 1)", "E3069"},
        {"UacProtectedDirectory()", "E3046"},
    };
    for (const ValueCase& c : cases) EXPECT_EQ(ev.Value(c.text), c.value) << c.text;
    ev.Run("Sqrt(1, 2)");
    EXPECT_NE(ev.ExtraText().find("or missing parenthesis"), std::string::npos);
    ev.Run("Sqrt 4");
    EXPECT_NE(ev.ExtraText().find("sqrt not followed by open parenthesis"), std::string::npos);
    ev.Run("Sqrt(4 5)");
    EXPECT_NE(ev.ExtraText().find("may need more parameters"), std::string::npos);
}

TEST(FunctionCalls, RouterConversion) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    // An integer conversion rounds halves away from zero (2.5 to 3, -2.5 to -3) and refuses
    // trailing letters with 3057.
    struct Case {
        const char* text;
        int code;
        int error;
        int32_t ival;
    } cases[] = {
        {"12abc", ARG_INT, 3057, 0}, {"2.5", ARG_INT, 3046, 3},  {"-2.5", ARG_INT, 3046, -3},
        {" 7", ARG_INT, 3046, 7},    {"1e3", ARG_INT, 3046, 1000}, {"abc", ARG_FLOAT, 3340, 0},
        {"abc", ARG_TEXT, 3046, 0},  {"x", ARG_ARRAY, 3650, 0},  {"3", 9, 3046, 3},
    };
    for (const Case& c : cases) {
        ctx->err.error = 0;
        ErrorInfoFree(ctx);
        ArgumentPack pack;
        for (auto& a : pack.arg) ClearValue(&a);
        SetResultText(ctx, &pack.arg[1], c.text);
        resultants r;
        ClearValue(&r);
        CallFunctionById(ctx, "uacprotecteddirectory", KW_UACPROTECTEDDIRECTORY, &r, &pack, 0, 1, uint32_t(c.code), 0);
        EXPECT_EQ(ctx->err.error, c.error) << c.text;
        if (c.code == ARG_INT && c.error == 3046) {
            EXPECT_EQ(pack.arg[1].ival, c.ival) << c.text;
        }
        if (c.error == 3057) {
            EXPECT_NE(std::string(ErrorInfoText(ctx)).find("Argument number 1 could not be converted"),
                      std::string::npos);
        }
        ReleaseValue(ctx, &pack.arg[1], 0, VK_VALUE);
    }
    // An array argument for a text: no text form.
    ctx->err.error = 0;
    ArgumentPack pack;
    for (auto& a : pack.arg) ClearValue(&a);
    // Just the type is set, with no array behind it: 3056 has to come from the type alone, and
    // there is nothing to release.
    pack.arg[1].type = VT_Q_ARRAY;
    resultants r;
    ClearValue(&r);
    CallFunctionById(ctx, "uacprotecteddirectory", KW_UACPROTECTEDDIRECTORY, &r, &pack, 0, 1, ARG_TEXT, 0);
    EXPECT_EQ(ctx->err.error, 3056);
    ctx->err.error = 0;
}

TEST(FunctionCalls, NumericResultDropsItsText) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    Evaluator ev(tc);
    SetVarByName(ctx, "x", "abc", 0, VT_Q_TEXT);
    int i = FindVarIndex(ctx, "x");
    ctx->host.varTable[i].value.ival = 5;
    // The type is or-ed so that x is text and integer at once. A result taken from it must keep
    // the number alone, with its text offset at 0.
    ctx->host.varTable[i].value.type |= VT_Q_INT;
    ASSERT_EQ(ev.Run("?getviapointer(&x)"), 0);
    EXPECT_EQ(ev.result().type, uint32_t(VT_Q_INT));
    EXPECT_EQ(ev.result().text, 0u);
    EXPECT_EQ(ev.result().ival, 5);
}

TEST(FunctionCalls, MathFunctions) {
    TestContext tc;
    Evaluator ev(tc);
    // 1341 is an argument outside the function's domain, 1344 the logarithm of zero and 1342 an
    // overflow. An underflow is no error: Exp(-1000) gives 0.0. An error in the second operand
    // replaces the whole sum.
    const ValueCase cases[] = {
        {"Sqrt(-1)", "E1341"},        {"Loge(0)", "E1344"},          {"Loge(-1)", "E1341"},
        {"Log10(0)", "E1344"},        {"Exp(1000)", "E1342"},        {"Exp(-1000)", "f:0.0"},
        {"Floor(-1.5)", "f:-2.0"},    {"Ceiling(-1.5)", "f:-1.0"},   {"Fabs(-2)", "f:2.0"},
        {"Cos(0)", "f:1.0"},      {"Acos(2)", "E1341"},
        {"Asin(-1.5)", "E1341"},      {"Asin(1) * 2", "f:3.14159265"}, {"Atan(1) * 4", "f:3.14159265"},
        {"Log10(1000)", "f:3.0"},     {"Loge(@e)", "f:1.0"},         {"Cosh(1000)", "E1342"},
        {"Sinh(-1000)", "E1342"},     {"Tanh(1000)", "f:1.0"},       {"Tan(0)", "f:0.0"},
        {"Sqrt(\"16\")", "f:4.0"},    {"Sqrt(\"abc\")", "E3340"},    {"Exp(1) == @e", "i:1"},
        {"Sqrt(4) + Sqrt(-4)", "E1341"},
    };
    for (const ValueCase& c : cases) EXPECT_EQ(ev.Value(c.text), c.value) << c.text;
    ASSERT_EQ(ev.Run("Fabs(-2)"), 0);
    EXPECT_EQ(ev.result().type, uint32_t(VT_Q_FLOAT));
    ASSERT_EQ(ev.Run("Sin(@pi)"), 0);
    // The double nearest pi is not pi itself, so its sine is about 1.2e-16; a result rounded to 0
    // would fail here.
    EXPECT_NE(ev.result().fval, 0.0);
    EXPECT_LT(fabs(ev.result().fval), 1e-15);
}

// A host function table with one function and a host that answers it.
namespace {

struct HostSeen {
    int code;
    int count;
    std::string text1, text3;
    int32_t int2;
};
// Holds copies of what TestHost saw in the latest call, for HostFunctions to check afterwards.
HostSeen g_seen;

int __stdcall TestHost(HWND, HINSTANCE, uint32_t, int32_t code, void* answer, void* services, void*, void* records,
                       int32_t count, void*) {
    // Records count from 0, so r[0] is the script's first argument. The optional third is read
    // only when count says it is there.
    ExtenderArg* r = static_cast<ExtenderArg*>(records);
    g_seen.code = code;
    g_seen.count = count;
    g_seen.text1 = r[0].text ? static_cast<const char*>(r[0].text) : "(null)";
    g_seen.int2 = r[1].ival;
    g_seen.text3 = count >= 3 && r[2].text ? static_cast<const char*>(r[2].text) : "(none)";
    ExtenderArg v;
    memset(&v, 0, sizeof v);
    v.flags = VT_Q_INT;
    // The answer mixes both arguments, text length plus integer, and goes back through the
    // function passed in as answer.
    v.ival = int32_t(g_seen.text1.size()) + r[1].ival;
    auto fn = reinterpret_cast<int(__stdcall*)(int, int, ExtenderServices*, ExtenderArg*)>(answer);
    return fn(1, 0, static_cast<ExtenderServices*>(services), &v);
}

}  // namespace

TEST(FunctionCalls, HostFunctions) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    // Static storage outlives the bare pointer that the context keeps to the table. hostfn stands
    // second, so its expected code 1 cannot be mistaken for a zero default.
    static KeywordRecord host[4];
    memset(host, 0, sizeof host);
    host[0].kind = KK_FUNCTION;
    strcpy(host[0].name, "skip");
    host[0].nameLen = 4;
    host[1].kind = KK_FUNCTION;
    strcpy(host[1].name, "hostfn");
    host[1].nameLen = 6;
    host[1].counts = 2 | (1 << 8);          // two required, one optional
    host[1].argLow = 0x1 | (0x0 << 4) | (0xF << 8);  // text, integer, unconverted
    host[2].kind = KK_FUNCTION;
    strcpy(host[2].name, "toomany");
    host[2].nameLen = 7;
    host[2].counts = 10 | (10 << 8);        // a record that asks for 20 arguments
    ctx->host.hostFunctionTable = host;
    ctx->host.hostCallback = reinterpret_cast<HostCallbackFn>(TestHost);
    SetVarByName(ctx, "w", L"wide", 0, VT_Q_WIDE);
    Evaluator ev(tc);
    // The text "2.5" is rounded to 3 by the integer code, and 3 letters + 3 = 6.
    EXPECT_EQ(ev.Value("HostFn(\"abc\", \"2.5\")"), "i:6");
    EXPECT_EQ(g_seen.code, 1);
    EXPECT_EQ(g_seen.count, 2);
    EXPECT_EQ(g_seen.text1, "abc");
    EXPECT_EQ(g_seen.int2, 3);
    // A wide-only argument reaches a host function as ANSI text.
    EXPECT_EQ(ev.Value("hostfn(1, 2, w)"), "i:3");
    EXPECT_EQ(g_seen.text1, "1");
    EXPECT_EQ(g_seen.text3, "wide");
    EXPECT_EQ(ev.Value("hostfn(1)"), "E3068");
    EXPECT_EQ(ev.Value("hostfn(1, 2, 3, 4)"), "E3066");
    // The record's demand for 20 is refused although the call passes one argument.
    EXPECT_EQ(ev.Value("toomany(1)"), "E3070");
    ctx->host.hostFunctionTable = nullptr;
    ctx->host.hostCallback = nullptr;
}
