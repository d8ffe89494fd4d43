// Unit tests of user-defined functions that a script test cannot see: the
// parsing of definition headers, and the native stack that each call level
// uses, measured on a thread with the 1 MB stack of a host.
#include <gtest/gtest.h>

#include "engine/array_store.h"
#include "engine/hostif.h"
#include "engine/udf.h"
#include "engine/values.h"
#include "engine/variables.h"
#include "test_context.h"

#include <string.h>

#include <string>
#include <vector>

TEST(UdfHeader, Syntax) {
    // The rows fix the limits on both sides: 16 parameters pass and 17 fail, a name of 30
    // characters passes and one of 31 fails, for functions and parameters alike. Blanks may stand
    // before the name and around parameters, and the function name is folded to lower case. After
    // the closing bracket only blanks and a comment are allowed.
    struct Case {
        const char* text;
        int ok;
        const char* name;
        int params;
    } cases[] = {
        {" add (a, b)", 1, "add", 2},
        {"\tNoArgs()", 1, "noargs", 0},
        {"f( )", 1, "f", 0},
        {"f(a)   ; a comment", 1, "f", 1},
        {"f(a,\tb ,c)", 1, "f", 3},
        {"f(p1,p2,p3,p4,p5,p6,p7,p8,p9,p10,p11,p12,p13,p14,p15,p16)", 1, "f", 16},
        {"f(p1,p2,p3,p4,p5,p6,p7,p8,p9,p10,p11,p12,p13,p14,p15,p16,p17)", 0, "", 0},
        {"f(a, )", 0, "", 0},
        {"f(,a)", 0, "", 0},
        {"f(a) x", 0, "", 0},
        {"f(a b)", 0, "", 0},
        {"f(a", 0, "", 0},
        {"f", 0, "", 0},
        {"(a)", 0, "", 0},
        {"", 0, "", 0},
        {"abcdefghijabcdefghijabcdefghij(a)", 1, "abcdefghijabcdefghijabcdefghij", 1},
        {"abcdefghijabcdefghijabcdefghijk(a)", 0, "", 0},
        {"f(abcdefghijabcdefghijabcdefghijk)", 0, "", 0},
    };
    for (const Case& c : cases) {
        // Each row gets a new context, so slot 0 carries nothing over from the header parsed
        // before it.
        TestContext ctx;
        ASSERT_EQ(UdfSlotAlloc(ctx.get(), 0), 1);
        UdfDescriptor* d = UdfAt(ctx.get(), 0);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(ParseUdfHeader(ctx.get(), c.text, d), c.ok) << c.text;
        // For a refused header only the answer counts. The empty name and the 0 in those rows are
        // not compared with the descriptor.
        if (!c.ok) continue;
        EXPECT_STREQ(d->name, c.name) << c.text;
        EXPECT_EQ(d->paramCount, c.params) << c.text;
        EXPECT_EQ(d->nameLen, int(strlen(c.name))) << c.text;
        EXPECT_EQ(ctx->udf.definitionSkipped, 0);
    }
}

TEST(UdfHeader, ParameterNamesAndDuplicates) {
    TestContext ctx;
    ASSERT_EQ(UdfSlotAlloc(ctx.get(), 0), 1);
    UdfDescriptor* d = UdfAt(ctx.get(), 0);
    ASSERT_EQ(ParseUdfHeader(ctx.get(), "Join(First, second)", d), 1);
    EXPECT_STREQ(d->params[0], "First") << "parameter names stay as written";
    EXPECT_STREQ(d->params[1], "second");
    // Parsing alone does not make a function count as defined. Raising the count by hand puts slot
    // 0 among the names that the next header is checked against.
    ctx->udf.functionCount = 1;
    ASSERT_EQ(UdfSlotAlloc(ctx.get(), 1), 1);
    UdfDescriptor* e = UdfAt(ctx.get(), 1);
    // A repeated name is no syntax error, so the answer is still 1 and only definitionSkipped
    // tells of it. JOIN meets Join because both are folded to the same name.
    EXPECT_EQ(ParseUdfHeader(ctx.get(), "JOIN(x)", e), 1);
    EXPECT_EQ(ctx->udf.definitionSkipped, 1) << "a second definition of a name is passed over";
    EXPECT_EQ(ParseUdfHeader(ctx.get(), "other(x)", e), 1);
    // Each parse sets the flag anew, so a skipped definition does not affect the one after it.
    EXPECT_EQ(ctx->udf.definitionSkipped, 0);
}

TEST(UdfSlots, BlocksOfSixteen) {
    TestContext ctx;
    for (int i = 0; i < MAX_UDF; ++i) ASSERT_EQ(UdfSlotAlloc(ctx.get(), i), 1) << i;
    // Blocks are numbered from 0, so the last one is one less than their count.
    EXPECT_EQ(ctx->udf.lastBlock, MAX_UDF / 16 - 1);
    EXPECT_EQ(UdfSlotAlloc(ctx.get(), MAX_UDF), 0);
    // Slots of one block are neighbours, and a second allocation moves nothing.
    EXPECT_EQ(UdfAt(ctx.get(), 1), UdfAt(ctx.get(), 0) + 1);
    // Slot 17 is the second place in the second block, as 17 is 16 + 1, so this also covers a
    // block other than the first.
    UdfDescriptor* before = UdfAt(ctx.get(), 17);
    ASSERT_EQ(UdfSlotAlloc(ctx.get(), 17), 1);
    EXPECT_EQ(UdfAt(ctx.get(), 17), before);
}

namespace {

// The host function probe() notes where the stack stands when a script calls it.
std::vector<uintptr_t> g_probes;

int __stdcall ProbeCallback(HWND, HINSTANCE, uint32_t, int32_t code, void*, void*, void*, void*, int32_t, void*) {
    // The address of a local variable stands for the stack's depth at this moment. It is kept as a
    // plain number, since the variable itself is gone after the return, and volatile keeps it in
    // memory.
    volatile char here = 0;
    if (code == 0) g_probes.push_back(reinterpret_cast<uintptr_t>(&here));
    return 0;
}

struct ScriptRun {
    HGLOBAL context;
    const char* text;
    int answer;
};

DWORD WINAPI RunOnThread(void* p) {
    auto* run = static_cast<ScriptRun*>(p);
    // The table is passed on without a count. After the memset the second record stays all zero
    // behind the one keyword.
    KeywordRecord table[2];
    memset(table, 0, sizeof table);
    table[0].kind = 2;
    // The length must match the name below: "probe" has five letters.
    table[0].nameLen = 5;
    strcpy(table[0].name, "probe");
    size_t n = strlen(run->text);
    // One byte more than the text, already zero, supplies the closing null that the memcpy leaves
    // out.
    HGLOBAL script = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, n + 1);
    memcpy(GlobalLock(script), run->text, n);
    GlobalUnlock(script);
    run->answer = ProcessDaBatBuffer(nullptr, run->context, script, ProbeCallback, table);
    // The script block still belongs to this function after the run, whatever the answer was.
    GlobalFree(script);
    return 0;
}

// Runs the script on a thread whose stack is the 1 MB of a host's main thread.
void RunWithHostStack(TestContext& ctx, const char* text) {
    // Probes are gathered in a global, so those of an earlier run must go or the counts would be
    // wrong.
    g_probes.clear();
    // The answer starts at -1, so a run that never set it cannot be taken for the 1 of success.
    ScriptRun run = {ctx.handle(), text, -1};
    // Without the reservation flag the size would only be the part committed at the start, and the
    // reserved stack would come from the program's own header. The measurement needs exactly 1 MB
    // reserved.
    HANDLE t = CreateThread(nullptr, 1 << 20, RunOnThread, &run, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    // A failed ASSERT leaves only this helper, not the test that called it, so the tests check the
    // run's results themselves as well.
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(WaitForSingleObject(t, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    // RunOnThread itself returns 0, so another exit code means that the thread ended in some other
    // way.
    ASSERT_EQ(code, 0u) << "the run crashed";
    ASSERT_EQ(run.answer, 1);
}

// The table is locked and its address put into the context before the search, and the value is
// read before the unlock. A missing variable gives -999, which none of the tests expects, so it
// cannot pass for a real result.
int IntVar(TestContext& ctx, const char* name) {
    ctx->host.varTable = static_cast<VarEntry*>(GlobalLock(ctx->vars.tableHandle));
    int i = FindVarIndex(ctx.get(), name);
    int v = i == NO_VAR_INDEX ? -999 : ctx->host.varTable[i].value.ival;
    GlobalUnlock(ctx->vars.tableHandle);
    return v;
}

// A function that calls itself until level limit.
std::string DeepScript(int limit) {
    // Every level probes once and then calls the next, so a limit of 100 gives 100 probes and the
    // result 100. The added term is 0 * 15, which changes nothing in the value but leaves a nested
    // expression to be worked out after each call returns.
    return "#DefineFunction down(n)\n"
           "probe()\n"
           "If n >= " + std::to_string(limit) + " Then Return n\n"
           "Return down(n + 1) + 0 * (1 + (2 * (3 + 4)))\n"
           "#EndFunction\n"
           "r = down(1)\n";
}

}  // namespace

// A hundred nested calls must fit well inside a host's 1 MB stack, with room
// left for the error dialog and whatever the deepest level calls.
TEST(UdfStack, HundredLevelsFitAHostStack) {
    TestContext ctx;
    ctx->settings.quietMode = 1;
    std::string script = DeepScript(100);
    RunWithHostStack(ctx, script.c_str());
    EXPECT_EQ(ctx->run.lastRunError, 0);
    EXPECT_EQ(IntVar(ctx, "r"), 100);
    // Must hold before front and back are used, which an empty list does not allow.
    ASSERT_EQ(g_probes.size(), 100u);
    // The stack grows downwards, so the first probe has the highest address. A hundred levels have
    // 99 steps between them.
    uintptr_t perLevel = (g_probes.front() - g_probes.back()) / 99;
    RecordProperty("StackBytesPerLevel", int(perLevel));
    printf("native stack per call level: %u bytes\n", unsigned(perLevel));
    EXPECT_LT(perLevel, 4096u);
    // Steps of less than 4096 bytes each come to under 405504 over 99 levels. This states the
    // total, 409600 out of the 1048576 bytes of the host's stack.
    EXPECT_LT(g_probes.front() - g_probes.back(), 400u * 1024u);
}

TEST(UdfStack, TheLevelPastTheLimitIsAnError) {
    TestContext ctx;
    ctx->settings.quietMode = 1;
    // The limit of 1000 lies far beyond what the engine allows, so the engine and not the script
    // ends the recursion.
    std::string script = DeepScript(1000);
    RunWithHostStack(ctx, script.c_str());
    EXPECT_EQ(ctx->run.lastRunError, 9015) << "3353 reported inside, the caller stops silently";
    EXPECT_EQ(ctx->err.lastError, 3353) << "the error the deepest level reported";
    EXPECT_EQ(g_probes.size(), 100u) << "levels 1 to 100 run, the 101st is refused";
    EXPECT_EQ(IntVar(ctx, "r"), 0) << "the failed assignment leaves 0";
}

// The same for a script file that calls itself: 100 nested Calls fit.
TEST(UdfStack, NestedCallsFitAHostStack) {
    char dir[MAX_PATH], path[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    // With 0 as the number, the call picks an unused name and also creates the file, so the
    // CreateFileA below overwrites an existing empty one.
    GetTempFileNameA(dir, "qel", 0, path);
    // All levels share the variables of the calling script: each adds 1 to the same n and finds
    // its own path in self. The main script sets n to 0, so the hundredth level sees 100 and calls
    // no further.
    std::string self = "n = n + 1\nprobe()\nIf n < 100 Then Call(self, \"\")\n";
    HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(f, self.data(), DWORD(self.size()), &written, nullptr);
    // The file was opened without sharing, so it must be closed before the script can read it.
    CloseHandle(f);

    TestContext ctx;
    ctx->settings.quietMode = 1;
    std::string script = std::string("self = \"") + path + "\"\nn = 0\nCall(self, \"\")\n";
    RunWithHostStack(ctx, script.c_str());
    // Deleted before the checks, as a failed ASSERT would leave the test at once and the file
    // would remain.
    DeleteFileA(path);
    EXPECT_EQ(ctx->run.lastRunError, 0);
    EXPECT_EQ(IntVar(ctx, "n"), 100);
    ASSERT_EQ(g_probes.size(), 100u);
    uintptr_t perLevel = (g_probes.front() - g_probes.back()) / 99;
    printf("native stack per Call level: %u bytes\n", unsigned(perLevel));
    EXPECT_LT(perLevel, 4096u);
}

// A local array returned by a function is held by the variable that
// receives it and by nothing else; passed through a second function it is
// the same block with one more holder.
TEST(UdfValues, ReturnedArrayHolders) {
    TestContext ctx;
    ctx->settings.quietMode = 1;
    // The division by zero in make_array jumps to the handler label, which returns the local array
    // describing the error. Two calls make two separate blocks, so kept shows the plain return,
    // while one and copy show the way through a second function.
    RunWithHostStack(ctx,
                     "#DefineFunction make_array()\n"
                     "IntControl(73, 1, 0, \"\", \"\")\n"
                     "x = 1 / 0\n"
                     ":QLERRORHANDLER\n"
                     "Return qlerrorarray\n"
                     "#EndFunction\n"
                     "#DefineFunction pass_on(arr)\n"
                     "Return arr\n"
                     "#EndFunction\n"
                     "kept = make_array()\n"
                     "one = make_array()\n"
                     "copy = pass_on(one)\n");
    EXPECT_EQ(ctx->run.lastRunError, 0);
    VarEntry* t = static_cast<VarEntry*>(GlobalLock(ctx->vars.tableHandle));
    ctx->host.varTable = t;
    int kept = FindVarIndex(ctx.get(), "kept"), one = FindVarIndex(ctx.get(), "one"),
        copy = FindVarIndex(ctx.get(), "copy");
    ASSERT_NE(kept, NO_VAR_INDEX);
    ASSERT_NE(one, NO_VAR_INDEX);
    ASSERT_NE(copy, NO_VAR_INDEX);
    // The type is checked first, because only for an array does the text field hold the address of
    // an array block.
    ASSERT_TRUE(t[kept].value.type & VT_Q_ARRAY);
    auto* a = reinterpret_cast<ArrayBlockHeader*>(uintptr_t(t[kept].value.text));
    auto* b = reinterpret_cast<ArrayBlockHeader*>(uintptr_t(t[one].value.text));
    EXPECT_EQ(a->holders, 1u);
    EXPECT_EQ(a->cellCount, 12u);
    // Handing an array through a function shares the block and does not copy its cells.
    EXPECT_EQ(t[copy].value.text, t[one].value.text);
    // One each for the variables one and copy. What the parameter and the returned value held has
    // been given up again by now.
    EXPECT_EQ(b->holders, 2u);
    // The first cell holds the number of the error, here that of the division by zero.
    EXPECT_EQ(a->cells[0].ival, 3062) << "the cells are intact";
    GlobalUnlock(ctx->vars.tableHandle);
}

// Dialog procedures: only a function of exactly five parameters is called,
// with the window, the event code and the two values.
TEST(UdfDialogProcedure, FiveParametersOnly) {
    TestContext ctx;
    ctx->settings.quietMode = 1;
    // The script only defines functions. They stay in the context after the run, so the test can
    // call them directly from its own thread.
    RunWithHostStack(ctx,
                     "#DefineFunction proc5(win, event, v1, zero, v2)\n"
                     "Return event * 100 + v1 + zero + StrLen(v2)\n"
                     "#EndFunction\n"
                     "#DefineFunction proc4(win, event, v1, zero)\n"
                     "Return 1\n"
                     "#EndFunction\n"
                     "#DefineFunction texty(win, event, v1, zero, v2)\n"
                     "Return \"no number\"\n"
                     "#EndFunction\n");
    // The table stays locked until the last call is done, because the address put into the context
    // is valid only that long.
    ctx->host.varTable = static_cast<VarEntry*>(GlobalLock(ctx->vars.tableHandle));
    resultants v1, v2;
    ClearValue(&v1);
    ClearValue(&v2);
    v1.ival = 7;
    SetResultText(ctx.get(), &v2, "abc");
    // Not a real window. The number is merely handed on as win, which none of these functions
    // uses.
    HWND window = reinterpret_cast<HWND>(uintptr_t(0x1234));
    // 3 * 100 + 7 + 0 + 3 for the length of "abc" makes 310. The name in capitals finds proc5 all
    // the same.
    EXPECT_EQ(CallDialogProcedure(ctx.get(), window, "PROC5", 3, &v1, &v2, nullptr), 310);
    // 2 * 100 + 7 + 0 + 1 makes 208.
    EXPECT_EQ(CallDialogProcedure(ctx.get(), window, "proc5", 2, &v1, nullptr, nullptr), 208)
        << "without value 2 the integer 0 (one character)";
    // proc4 would return 1, so the -1 shows that it was never run.
    EXPECT_EQ(CallDialogProcedure(ctx.get(), window, "proc4", 3, &v1, &v2, nullptr), -1);
    EXPECT_EQ(CallDialogProcedure(ctx.get(), window, "nosuch", 3, &v1, &v2, nullptr), -1);
    EXPECT_EQ(CallDialogProcedure(ctx.get(), window, "9proc", 3, &v1, &v2, nullptr), -1);
    // The function has five parameters, but a text that is no number cannot serve as the answer
    // and counts as a failure.
    EXPECT_EQ(CallDialogProcedure(ctx.get(), window, "texty", 3, &v1, &v2, nullptr), -1);
    EXPECT_EQ(ctx->host.hostWindow, nullptr) << "the host window is the dialog only during the call";
    // Both depths must be back at 0 after the failed calls as well as the good ones.
    EXPECT_EQ(ctx->run.depth, 0);
    EXPECT_EQ(ctx->udf.callDepth, 0);
    // Only v2 holds a text that has to be released; v1 is a plain integer.
    ReleaseValue(ctx.get(), &v2, 0, VK_VALUE);
    GlobalUnlock(ctx->vars.tableHandle);
}
