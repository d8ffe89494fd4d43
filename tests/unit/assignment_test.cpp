// Unit tests of assignment statements, variable pointers and the special
// forms (Drop, IsDefined, VarType, ObjectTypeGet, ?makepointer and the
// PtrGlobal family), including pointers into the tables of other frames.
#include <gtest/gtest.h>

#include "engine/array_store.h"
#include "engine/expression.h"
#include "engine/var_frames.h"
#include "engine/var_pointers.h"
#include "expr_support.h"
#include "test_context.h"

#include <string>

namespace {

// A one-dimension array of n cells held by the variable name.
ArrayBlockHeader* MakeArrayVar(ScriptContext* ctx, const char* name, uint32_t n) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + n * sizeof(ValueCore));
    ArrayBlockHeader* a = static_cast<ArrayBlockHeader*>(GlobalLock(h));
    a->dims[0] = n;
    a->dimCount = 1;
    a->cells = reinterpret_cast<ValueCore*>(reinterpret_cast<uint8_t*>(a) + 40);
    a->cellCount = n;
    a->cellBytes = n * sizeof(ValueCore);
    a->holders = 1;
    SetVarByName(ctx, name, a, 0, VT_Q_ARRAY);
    return a;
}

std::string ResultText(ScriptContext* ctx, const resultants& r) {
    return (r.type & VT_Q_TEXT) && r.text ? HeapPtr(ctx, r.text) : "";
}

}  // namespace

TEST(Assignment, PlainAndCompound) {
    TestContext tc;
    Evaluator ev(tc);
    EXPECT_EQ(ev.Value("x = 5"), "i:5");
    EXPECT_EQ(ev.Var("x"), "i:5");
    EXPECT_EQ(ev.Value("x += 2"), "i:7");
    EXPECT_EQ(ev.Value("x := \"a\""), "s:7a");
    EXPECT_EQ(ev.Var("x"), "s:7a");
    const ValueCase cases[] = {
        {"n = 10", "i:10"},     {"n -= 3", "i:7"},    {"n *= 2", "i:14"},   {"n /= 4", "i:3"},
        {"n mod= 2", "i:1"},    {"n <<= 4", "i:16"},  {"n >>= 2", "i:4"},   {"n |= 3", "i:7"},
        {"n &= 5", "i:5"},      {"n ^= 1", "i:4"},    {"N MOD= 3", "i:1"},  {"f = 1.5", "f:1.5"},
        {"f *= 2", "f:3.0"},    {"s = 'ab'", "s:ab"}, {"s := s", "s:abab"}, {"s += 1", "E3057"},
    };
    for (const ValueCase& c : cases) EXPECT_EQ(ev.Value(c.text), c.value) << c.text;
    // The failed compound assignment left the target holding 0.
    EXPECT_EQ(ev.Var("s"), "i:0");
    // A variable declared without a value.
    EXPECT_EQ(ev.Value("y += 1"), "E3052");
    EXPECT_EQ(ev.Var("y"), "i:0");
}

TEST(Assignment, FailuresAndStatementEnd) {
    TestContext tc;
    Evaluator ev(tc);
    ev.Run("x = 9");
    EXPECT_EQ(ev.Value("x = 1/0"), "E3062");
    EXPECT_EQ(ev.Var("x"), "i:0");  // the old value is gone
    EXPECT_EQ(ev.Value("x = 5 6"), "E3074");
    EXPECT_NE(ev.ExtraText().find("extra )"), std::string::npos);
    EXPECT_EQ(ev.Value("x = 5", 0), "E3069");  // as in If x = 5
    EXPECT_EQ(ev.Value("(x = 5)"), "E3069");
    ev.Run("x = 5");
    EXPECT_EQ(ev.Value("x == 5"), "i:1");   // an expression statement
    EXPECT_EQ(ev.Value("x + 1"), "i:6");
    EXPECT_EQ(ev.Var("x"), "i:5");
    EXPECT_EQ(ev.Value("x = "), "E3061");
    EXPECT_EQ(ev.Value("t = \"text\""), "s:text");
    EXPECT_EQ(ev.Value("t = t : t"), "s:texttext");
}

TEST(Assignment, WholeArrays) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    Evaluator ev(tc);
    ArrayBlockHeader* a = MakeArrayVar(ctx, "arr", 3);
    EXPECT_EQ(ev.Value("arr = arr"), "a:array");
    EXPECT_EQ(a->holders, 1u);
    EXPECT_EQ(ev.Value("b = arr"), "a:array");
    EXPECT_EQ(a->holders, 2u);
    EXPECT_EQ(ev.Value("VarType(b)"), "i:256");
    EXPECT_EQ(ev.Value("arr + 1"), "E3057");
    EXPECT_EQ(ev.Value("arr : 1"), "E3056");
    EXPECT_EQ(ev.Value("arr == 1"), "E3057");
    EXPECT_EQ(ev.Value("b = 1"), "i:1");   // b lets go of the array
    EXPECT_EQ(a->holders, 1u);
    EXPECT_EQ(ev.Value("arr[1] = 5"), "i:5");
    EXPECT_EQ(ev.Value("arr[1]"), "i:5");
    EXPECT_EQ(ev.Value("arr[1] = arr"), "E3647");
    EXPECT_EQ(a->holders, 1u);
    EXPECT_EQ(ev.Value("Drop(arr)"), "i:1");
    EXPECT_EQ(ev.Var("arr"), "absent");
}

TEST(Pointers, MakeFollowAndAssign) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    Evaluator ev(tc);
    ev.Run("x = 42");
    ASSERT_EQ(ev.Run("p = &x"), 0);
    std::string p = ResultText(ctx, ev.result());
    EXPECT_EQ(p.compare(0, 9, "#VAR$PTR#"), 0);
    EXPECT_EQ(p.size(), 38u);
    EXPECT_EQ(ev.Value("y = *p"), "i:42");
    EXPECT_EQ(ev.Value("y = *(&x) + 1"), "i:43");
    EXPECT_EQ(ev.Value("?GetViaPointer(p)"), "i:42");
    EXPECT_EQ(ev.Value("*p = 5"), "i:5");
    EXPECT_EQ(ev.Var("x"), "i:5");
    EXPECT_EQ(ev.Value("*p += 1"), "i:6");
    EXPECT_EQ(ev.Var("x"), "i:6");
    EXPECT_EQ(ev.Value("?setviapointer(p, 'set')"), "i:1");
    EXPECT_EQ(ev.Var("x"), "s:set");
    // A pointer made of a pointer read names the same variable.
    EXPECT_EQ(ev.Value("q = &*p"), ev.Value("p"));
    EXPECT_EQ(ev.Value("n = 5"), "i:5");
    EXPECT_EQ(ev.Value("y = *n"), "E3064");
    EXPECT_EQ(ev.Value("s = 'abc'"), "s:abc");
    EXPECT_EQ(ev.Value("y = *s"), "E3813");
    EXPECT_EQ(ev.Value("*s = 1"), "E3813");

    // A statement that begins with "*" assigns through the pointer; as an
    // expression statement it is the pointer variable itself.
    EXPECT_EQ(ev.Value("*p"), ev.Value("p"));
    // The name part is compared after lower-casing.
    std::string upper = p.substr(0, 37) + "X";
    SetVarByName(ctx, "pu", upper.c_str(), 0, VT_Q_TEXT);
    EXPECT_EQ(ev.Value("y = *pu"), "s:set");
    // Pointer texts that are too short or name no table.
    SetVarByName(ctx, "bad", "#VAR$PTR#0000000000000000000000000000", 0, VT_Q_TEXT);
    EXPECT_EQ(ev.Value("y = *bad"), "E3813");
    std::string wrong = p;
    wrong[20] = wrong[20] == '0' ? '1' : '0';
    SetVarByName(ctx, "wrong", wrong.c_str(), 0, VT_Q_TEXT);
    EXPECT_EQ(ev.Value("y = *wrong"), "E3814");
    // A valid table and an unknown name: reading fails, writing creates it.
    char made[VARPTR_MAX_LEN + 1];
    MakeVarPointerText(ctx, 0, "brandnew", made);
    SetVarByName(ctx, "pn", made, 0, VT_Q_TEXT);
    EXPECT_EQ(ev.Value("y = *pn"), "E3817");
    EXPECT_EQ(ev.Value("?setviapointer(pn, 3)"), "i:1");
    EXPECT_EQ(ev.Var("brandnew"), "i:3");
}

TEST(Pointers, OtherFramesAndStalePointers) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    Evaluator ev(tc);
    // A "function" frame with a variable z and a pointer to it.
    int id = VarFrameCreate(ctx, 50);
    ASSERT_GT(id, 0);
    VarFrameSave save;
    ASSERT_EQ(VarFrameSwitch(ctx, id, &save), 1);
    ctx->host.varTable[0].value.type = VT_Q_DECLARED;
    ctx->vars.count = 1;
    ev.Run("z = 7");
    ASSERT_EQ(ev.Run("&z"), 0);
    std::string pz = ResultText(ctx, ev.result());
    ASSERT_EQ(VarFrameRestore(ctx, &save), 1);
    EXPECT_EQ(ctx->vars.frameId, 0);

    SetVarByName(ctx, "pz", pz.c_str(), 0, VT_Q_TEXT);
    EXPECT_EQ(ev.Value("y = *pz"), "i:7");
    EXPECT_EQ(ev.Value("*pz = 8"), "i:8");
    EXPECT_EQ(ev.Value("IsDefined(*pz)"), "i:1");
    EXPECT_EQ(ev.Var("z"), "absent");   // z lives in the other table only
    ASSERT_EQ(VarFrameSwitch(ctx, id, &save), 1);
    EXPECT_EQ(ev.Var("z"), "i:8");
    ASSERT_EQ(VarFrameRestore(ctx, &save), 1);

    // The function returns; a new call takes the same slot with a new table.
    VarFrameFree(ctx, id);
    EXPECT_EQ(ev.Value("y = *pz"), "E3814");
    int again = VarFrameCreate(ctx, 50);
    EXPECT_EQ(again, id);
    EXPECT_EQ(ev.Value("y = *pz"), "E3814");
    EXPECT_EQ(ev.Value("*pz = 1"), "E3814");
    EXPECT_EQ(ev.Value("IsDefined(*pz)"), "i:-1");
    VarFrameFree(ctx, again);
}

TEST(SpecialForms, DropIsDefinedVarType) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    Evaluator ev(tc);
    ev.Run("a = 1");
    ev.Run("b = 'two'");
    EXPECT_EQ(ev.Value("r = Drop(a, b)"), "i:1");
    EXPECT_EQ(ev.Var("a"), "absent");
    EXPECT_EQ(ev.Var("b"), "absent");
    EXPECT_EQ(ev.Value("Drop(5)"), "E3102");
    EXPECT_EQ(ev.Value("Drop(a b)"), "E3066");
    EXPECT_EQ(ev.Value("Drop a"), "E3067");
    ev.Run("x = 3");
    EXPECT_EQ(ev.Value("x = Drop(x)"), "i:1");   // the target is not dropped
    EXPECT_EQ(ev.Var("x"), "i:1");
    ev.Run("v = 4");
    ev.Run("pv = &v");
    EXPECT_EQ(ev.Value("Drop(*pv)"), "i:1");
    EXPECT_EQ(ev.Var("v"), "absent");
    EXPECT_EQ(ev.Value("Drop(*x)"), "i:1");      // not a pointer: nothing is dropped
    EXPECT_EQ(ev.Var("x"), "i:1");

    const ValueCase cases[] = {
        {"IsDefined(undefinedname)", "i:0"}, {"IsDefined(5)", "i:-1"},   {"IsDefined(x)", "i:1"},
        {"VarType(x)", "i:1"},               {"VarType(nothing)", "i:0"}, {"VarType(\"x\")", "i:-1"},
        {"t = 'a'", "s:a"},                  {"VarType(t)", "i:2"},       {"VarType(1.5)", "i:-1"},
        {"f = 2.5", "f:2.5"},                {"VarType(f)", "i:32"},      {"IsDefined(x, y)", "E3066"},
        {"ObjectTypeGet(x)", "s:"},          {"VarType x", "E3067"},      {"IsDefined(x) + 1", "i:2"},
        {"pt = &t", nullptr},                {"VarType(*pt)", "i:2"},     {"VarType(*x)", "i:-1"},
    };
    for (const ValueCase& c : cases) {
        if (c.value) EXPECT_EQ(ev.Value(c.text), c.value) << c.text;
        else ev.Run(c.text);
    }
    EXPECT_EQ(ev.VarType("undefinedname"), uint32_t(VT_Q_DECLARED));
    (void)ctx;
}

TEST(SpecialForms, PointerFamily) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    Evaluator ev(tc);
    ASSERT_EQ(ev.Run("p = ?makepointer(fresh)"), 0);
    EXPECT_EQ(ResultText(ctx, ev.result()).compare(0, 9, "#VAR$PTR#"), 0);
    EXPECT_EQ(ev.Var("fresh"), "i:-1");
    EXPECT_EQ(ev.Value("?makepointer(5)"), "E3761");

    ASSERT_EQ(ev.Run("g = PtrGlobalDefine(glob)"), 0);
    EXPECT_EQ(ev.Value("PtrGlobalTest(glob)"), "i:1");
    EXPECT_EQ(ev.Value("PtrGlobalTest(h)"), "i:0");
    EXPECT_EQ(ev.Value("h = 1"), "i:1");
    EXPECT_EQ(ev.Value("PtrGlobal(h)"), "E3821");
    EXPECT_NE(ev.ExtraText().find("Not a global variable"), std::string::npos);
    EXPECT_EQ(ev.Value("PtrGlobal(5)"), "E3821");
    std::string mainPtr = ev.Value("PtrGlobal(glob)");

    // Inside a function: PtrGlobal reaches the main table; PtrGlobalDefine is refused.
    int id = VarFrameCreate(ctx, 50);
    VarFrameSave save;
    ASSERT_EQ(VarFrameSwitch(ctx, id, &save), 1);
    ctx->vars.count = 1;
    ctx->host.varTable[0].value.type = VT_Q_DECLARED;
    EXPECT_EQ(ev.Value("PtrGlobal(glob)"), mainPtr);
    EXPECT_EQ(ev.Value("y = *PtrGlobal(glob)"), "i:-1");
    EXPECT_EQ(ev.Value("PtrGlobalDefine(other)"), "E3821");
    EXPECT_NE(ev.ExtraText().find("main script"), std::string::npos);

    // PtrPersistent: given once, kept between calls, with a per-function prefix.
    ctx->udf.runningFunction = 3;
    ev.Run("local = 10");
    EXPECT_EQ(ev.Value("y = *PtrPersistent(count, local + 1)"), "i:11");
    ev.Run("pc = PtrPersistent(count, 0)");
    EXPECT_EQ(ev.Value("*pc = *pc + 1"), "i:12");
    EXPECT_EQ(ev.Value("y = *PtrPersistent(count, 99)"), "i:12");
    EXPECT_EQ(ev.Value("PtrPersistent(abcdefghijklmnopqrstuvwxyz, 1)"), "E3821");
    EXPECT_EQ(ev.Value("PtrPersistent(count)"), "E3066");
    ASSERT_EQ(VarFrameRestore(ctx, &save), 1);
    EXPECT_EQ(ev.Var("?03__count"), "i:12");
    ctx->udf.runningFunction = -1;
    VarFrameFree(ctx, id);
}

#include "engine/udf.h"

// With an error handler function armed, a failing right side is offered to
// it; a handler that cannot answer leaves the error and the target at 0.
TEST(Assignment, ErrorHandlerThatDoesNotAnswer) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    static UdfDescriptor handler;
    memset(&handler, 0, sizeof handler);
    strcpy(handler.name, "onerror");
    handler.nameLen = 7;
    handler.paramCount = 1;
    handler.pendingAssign = -1;
    ctx->udf.table[0] = &handler;
    ctx->udf.functionCount = 1;
    ctx->err.errorHandlerMode = 3;
    strcpy(ctx->err.errorHandler, "onerror");
    ctx->run.lineStart = -1;
    HGLOBAL script = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);

    Evaluator ev(tc);
    ev.Run("x = 5");
    char line[] = "x = 1/0";
    ctx->err.error = 0;
    TokenizerStart(ctx, line);
    get_token(ctx);
    resultants r;
    ClearValue(&r);
    ProcessSubExpression(ctx, &r, 1, 0, script);
    EXPECT_EQ(ctx->err.error, 3062);
    EXPECT_EQ(ctx->err.lastError, 3062);
    ReleaseValue(ctx, &r, 0, VK_VALUE | VM_KEEPARRAY);
    EXPECT_EQ(ev.Var("x"), "i:0");
    EXPECT_EQ(ev.Var("qlerrorarray"), "a:array");

    ctx->err.error = 0;
    ctx->err.errorHandlerMode = 0;
    ctx->udf.functionCount = 0;
    ctx->udf.table[0] = nullptr;
    GlobalFree(script);
}
