// Unit tests of the launcher's command-template filler and file-name part,
// the SID text of run-as, and the bounds of the performance-data search of
// the process lookup.
#include <gtest/gtest.h>

#include <windows.h>
#include <winperf.h>

#include <string>
#include <vector>

#include "system/process_lookup.h"
#include "system/run.h"
#include "system/runas.h"
#include "test_context.h"

namespace {

// The buffer starts full of X, so the zero that ends the result has to come from the filler and
// not from a cleared buffer.
std::string Fill(TestContext& tc, const char* tmpl, const char* doc, const char* params, int n = RUN_COMMAND_MAX) {
    std::vector<char> out(n + 1, 'X');
    CommandTemplateFillA(tc.get(), tmpl, doc, params, out.data(), n);
    return out.data();
}

}  // namespace

TEST(CommandTemplate, Placeholders) {
    TestContext tc;
    // %1 is the document, %2 the first word of params, and %* what the numbered words have left:
    // with "a b c", "%1 %2 -x %*" takes a for %2 and leaves "b c". A quoted word counts as one and
    // keeps its quotes. A second %* finds nothing left, a number beyond the words gives nothing,
    // and %% or %q stays as written.
    struct Case {
        const char *tmpl, *doc, *params, *want;
    } cases[] = {
        {"%1", "report.txt", "", "report.txt"},
        {"%1 %2 -x %*", "d.xyz", "a b c", "d.xyz a -x b c"},
        {"%1 %*", "d", "  a   b", "d a   b"},
        {"%%1", "d", "a", "%%1"},
        {"%2 %3", "d", "\"a b\" c", "\"a b\" c"},
        {"%* %2", "d", "a b", " a"},
        {"%9 %*", "d", "1 2 3 4 5 6 7 8 9 10", "8 9 10 "},
        {"%2 %* %*", "d", "a b c", "a b c "},
        {"50%q", "d", "", "50%q"},
        {"%4", "d", "a", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Fill(tc, c.tmpl, c.doc, c.params), c.want) << c.tmpl << " / " << c.params;
    // A size of 6 has room for five characters and the zero, so "document tail" ends after
    // "docum".
    EXPECT_EQ(Fill(tc, "%1 tail", "document", "", 6), "docum") << "cut at the size less one";
    wchar_t wout[64];
    CommandTemplateFillW(tc.get(), L"app %1 %2 -x %*", L"d.xyz", L"a b c", wout, 64);
    EXPECT_STREQ(wout, L"app d.xyz a -x b c");
}

TEST(CommandTemplate, FileNamePart) {
    const char* name = nullptr;
    // Nothing follows the last separator in these paths, and a drive colon counts as one, so there
    // is no name to return. The calls that succeed are asserted before name is read.
    EXPECT_EQ(PathFileNamePart("", &name), 0);
    EXPECT_EQ(PathFileNamePart("c:\\dir\\", &name), 0);
    EXPECT_EQ(PathFileNamePart("c:", &name), 0);
    ASSERT_EQ(PathFileNamePart("c:\\dir/sub\\prog.exe", &name), 1);
    EXPECT_STREQ(name, "prog.exe");
    ASSERT_EQ(PathFileNamePart("prog", &name), 1);
    EXPECT_STREQ(name, "prog");
    TestContext tc;
    // The name matches the file despite its case and its missing extension, while notepad.com
    // brings an extension of its own that differs from the file's.
    EXPECT_EQ(ProgramSearchPathA(tc.get(), "NotePad", "c:\\windows\\notepad.exe", ".EXE"), 1);
    EXPECT_EQ(ProgramSearchPathA(tc.get(), "notepad.com", "c:\\windows\\notepad.exe", ".EXE"), 0);
}

TEST(RunAs, SidText) {
    TestContext tc;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    // The count of 5 makes the first five numbers the subauthorities; the zeros after them are
    // ignored.
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 5, 21, 1, 2, 3, 1001, 0, 0, 0, &sid));
    wchar_t text[120];
    // The room is judged by a bound, not by the actual text: five subauthorities give 28 + 60 =
    // 88, which is refused although this text has just 19 characters. 89 is the least that passes.
    EXPECT_EQ(ConvertMySidToTextW(tc.get(), sid, text, 28 + 12 * 5), 0) << "the exact need is too small";
    ASSERT_EQ(ConvertMySidToTextW(tc.get(), sid, text, 28 + 12 * 5 + 1), 1);
    EXPECT_STREQ(text, L"S-1-5-21-1-2-3-1001");
    FreeSid(sid);
    // An authority whose two high bytes are not zero is written in hexadecimal with two digits for
    // each of the six bytes, where the one above appears as a plain 5.
    SID_IDENTIFIER_AUTHORITY big = {{1, 2, 3, 4, 5, 6}};
    ASSERT_TRUE(AllocateAndInitializeSid(&big, 1, 7, 0, 0, 0, 0, 0, 0, 0, &sid));
    ASSERT_EQ(ConvertMySidToTextW(tc.get(), sid, text, 120), 1);
    EXPECT_STREQ(text, L"S-1-0x010203040506-7");
    FreeSid(sid);
}

namespace {

// A Process object with two counters (the id is the second, at offset 8)
// and the given instances.
std::vector<BYTE> PerfBlock(const std::vector<std::pair<std::wstring, DWORD>>& instances, DWORD objectIndex = 230,
                            DWORD idIndex = 784) {
    // The layout is the header, the object, its two counter definitions and then the instances,
    // which the loop appends. The zero fill leaves each field that is not set below at 0.
    std::vector<BYTE> b(sizeof(PERF_DATA_BLOCK) + sizeof(PERF_OBJECT_TYPE) + 2 * sizeof(PERF_COUNTER_DEFINITION), 0);
    auto* head = reinterpret_cast<PERF_DATA_BLOCK*>(b.data());
    // Four wide characters make 8 bytes, which fill the signature without a closing zero.
    memcpy(head->Signature, L"PERF", 8);
    head->HeaderLength = sizeof *head;
    head->NumObjectTypes = 1;
    size_t objAt = sizeof *head;
    // The object is looked up anew on each use because resizing the vector in the loop may move
    // the block and leave older pointers dangling. For the same reason head is taken again after
    // the loop, and defs is not used past it.
    auto obj = [&]() { return reinterpret_cast<PERF_OBJECT_TYPE*>(b.data() + objAt); };
    obj()->HeaderLength = sizeof(PERF_OBJECT_TYPE);
    obj()->DefinitionLength = sizeof(PERF_OBJECT_TYPE) + 2 * sizeof(PERF_COUNTER_DEFINITION);
    obj()->ObjectNameTitleIndex = objectIndex;
    obj()->NumCounters = 2;
    obj()->NumInstances = LONG(instances.size());
    auto* defs = reinterpret_cast<PERF_COUNTER_DEFINITION*>(b.data() + objAt + sizeof(PERF_OBJECT_TYPE));
    defs[0].ByteLength = sizeof *defs;
    defs[0].CounterNameTitleIndex = 6;
    defs[0].CounterSize = 8;
    defs[0].CounterOffset = 0;
    // The id sits second, so a search that took the first counter without comparing title indexes
    // would read the wrong bytes.
    defs[1].ByteLength = sizeof *defs;
    defs[1].CounterNameTitleIndex = idIndex;
    defs[1].CounterSize = 4;
    defs[1].CounterOffset = 8;
    for (auto& in : instances) {
        size_t nameBytes = (in.first.size() + 1) * 2;
        // The length is rounded up to a multiple of 8, which keeps the counter block behind it
        // aligned. For "notepad" the definition takes 24 bytes and the name with its zero 16,
        // giving 40; the 16 counter bytes make it 56 per instance.
        size_t instLen = (sizeof(PERF_INSTANCE_DEFINITION) + nameBytes + 7) & ~size_t(7);
        size_t at = b.size();
        b.resize(at + instLen + 16, 0);
        auto* inst = reinterpret_cast<PERF_INSTANCE_DEFINITION*>(b.data() + at);
        inst->ByteLength = DWORD(instLen);
        inst->NameOffset = sizeof(PERF_INSTANCE_DEFINITION);
        inst->NameLength = DWORD(nameBytes);
        memcpy(b.data() + at + inst->NameOffset, in.first.c_str(), nameBytes);
        auto* counters = reinterpret_cast<PERF_COUNTER_BLOCK*>(b.data() + at + instLen);
        counters->ByteLength = 16;
        // Counter offsets run from the start of the counter block, so the id goes to offset 8, as
        // its definition says.
        memcpy(b.data() + at + instLen + 8, &in.second, 4);
    }
    // Both total lengths can be set only now that the instances have been appended.
    obj()->TotalByteLength = DWORD(b.size() - objAt);
    head = reinterpret_cast<PERF_DATA_BLOCK*>(b.data());
    head->TotalByteLength = DWORD(b.size());
    return b;
}

// The block copied to the end of a page that is followed by a page without
// access, so that any read past the size given faults.
struct GuardedCopy {
    // The start of the allocation is kept apart from data because VirtualFree with MEM_RELEASE
    // accepts nothing but that address.
    BYTE* base = nullptr;
    BYTE* data = nullptr;
    GuardedCopy(const std::vector<BYTE>& b, size_t size) {
        base = static_cast<BYTE*>(VirtualAlloc(nullptr, 0x20000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(base + 0x10000, 0x10000, PAGE_NOACCESS, &old);
        // The last byte of the copy lies directly before the border at 0x10000; with a size of 0,
        // data is the border itself. The size may exceed neither the vector nor 0x10000.
        data = base + 0x10000 - size;
        memcpy(data, b.data(), size);
    }
    ~GuardedCopy() { VirtualFree(base, 0, MEM_RELEASE); }
};

}  // namespace

TEST(ProcessLookup, PerformanceDataSearch) {
    auto b = PerfBlock({{L"notepad", 100}, {L"qelhost", 200}});
    wchar_t name[64];
    const char* failure = nullptr;
    // The instance name carries no extension and is compared without regard to case, so QELHOST
    // finds the second instance and returns its id.
    EXPECT_EQ(PerfProcessSearch(b.data(), b.size(), 230, 784, L"QELHOST", L"qelhost.exe", 0, nullptr, 0, &failure), 200);
    EXPECT_EQ(PerfProcessSearch(b.data(), b.size(), 230, 784, L"notepad", L"notepad.exe", 0, nullptr, 0, &failure), 100);
    // Without names the search runs the other way: it looks for id 200 and writes the name of that
    // instance.
    EXPECT_EQ(PerfProcessSearch(b.data(), b.size(), 230, 784, nullptr, nullptr, 200, name, 64, &failure), 200);
    EXPECT_STREQ(name, L"qelhost");
    EXPECT_EQ(PerfProcessSearch(b.data(), b.size(), 230, 784, L"other", L"other.exe", 0, nullptr, 0, &failure), 0);
    EXPECT_EQ(PerfProcessSearch(b.data(), b.size(), 231, 784, L"notepad", nullptr, 0, nullptr, 0, &failure),
              PERF_SEARCH_NO_OBJECT);
    // Here the object is found but its id counter is not, which gives -1 and a text, unlike the
    // separate code for a missing object.
    EXPECT_EQ(PerfProcessSearch(b.data(), b.size(), 230, 785, L"notepad", nullptr, 0, nullptr, 0, &failure), -1);
    EXPECT_STREQ(failure, "'Performance counter not found'");
}

TEST(ProcessLookup, PerformanceDataNeverReadsPastItsSize) {
    auto b = PerfBlock({{L"notepad", 100}, {L"qelhost", 200}});
    for (size_t size = 0; size <= b.size(); ++size) {
        GuardedCopy g(b, size);
        int r = PerfProcessSearch(g.data, size, 230, 784, L"qelhost", nullptr, 0, nullptr, 0, nullptr);
        // Cuts at different places may give different results, so a short block is only required
        // not to yield 200. This holds even one byte short, where the id itself is complete but
        // its 16-byte counter block is not.
        if (size == b.size()) EXPECT_EQ(r, 200);
        else EXPECT_NE(r, 200) << "the last instance lies past size " << size;
    }
    // Counts and lengths that point outside the block.
    auto bad = b;
    // Two instances exist, so a walk that believed the count would run into the guarded page. It
    // has to stop at the end of the block and report that nothing was found.
    reinterpret_cast<PERF_OBJECT_TYPE*>(bad.data() + sizeof(PERF_DATA_BLOCK))->NumInstances = 1000;
    {
        GuardedCopy g(bad, bad.size());
        EXPECT_EQ(PerfProcessSearch(g.data, bad.size(), 230, 784, L"none", nullptr, 0, nullptr, 0, nullptr), 0);
    }
    bad = b;
    reinterpret_cast<PERF_OBJECT_TYPE*>(bad.data() + sizeof(PERF_DATA_BLOCK))->NumCounters = 1000;
    {
        GuardedCopy g(bad, bad.size());
        // Index 999 matches no definition, so the search cannot stop early and has to end at the
        // block's own limit.
        EXPECT_EQ(PerfProcessSearch(g.data, bad.size(), 230, 999, L"none", nullptr, 0, nullptr, 0, nullptr), -1);
    }
    bad = b;
    auto* first = reinterpret_cast<PERF_INSTANCE_DEFINITION*>(bad.data() + sizeof(PERF_DATA_BLOCK) +
                                                              sizeof(PERF_OBJECT_TYPE) + 2 * sizeof(PERF_COUNTER_DEFINITION));
    // The name bytes are still intact, yet an instance whose lengths reach beyond the block must
    // not be matched, so even "notepad" is not found.
    first->NameLength = 0x7FFFFFF0;
    first->ByteLength = 0x7FFFFFF0;
    {
        GuardedCopy g(bad, bad.size());
        EXPECT_EQ(PerfProcessSearch(g.data, bad.size(), 230, 784, L"notepad", nullptr, 0, nullptr, 0, nullptr), 0);
    }
}

#include "engine/errors.h"
#include "text_call.h"

void BiRun(BUILTIN_ARGS);

TEST(Launch, BothTwinsReadTheExitCode) {
    TestContext tc;
    // The context is shared by both passes, so each checks the results of its own calls only.
    for (bool wide : {false, true}) {
        TOut o = TextCall(tc, BiRun, {S("cmd.exe"), S("/c exit 13"), S(""), N(-1), N(36)}, wide, 630);
        EXPECT_EQ(o.error, 0);
        EXPECT_EQ(o.ival, 13) << (wide ? "wide" : "ansi");
        // In this form the return value is 1 and the exit code is left in the settings, whereas
        // the call above returns the code itself.
        o = TextCall(tc, BiRun, {S("cmd.exe"), S("/c exit 4")}, wide, 627);
        EXPECT_EQ(o.ival, 1);
        EXPECT_EQ(tc.get()->settings.runExitCode, 4);
        o = TextCall(tc, BiRun, {S("cmd.exe"), S("/c exit 4"), S(""), N(5), N(33)}, wide, 630);
        EXPECT_EQ(o.error, 3384);
        o = TextCall(tc, BiRun, {S("cmd.exe"), S("/c exit 4"), N(-1), N(37)}, wide, 624);
        EXPECT_EQ(o.error, 3383);
    }
}

TEST(Launch, FailureExplainedWithTheAttemptThatMattered) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    for (bool wide : {false, true}) {
        // Text left from an earlier call would satisfy the checks below, so it is cleared before
        // each attempt.
        ErrorInfoFree(ctx);
        ctx->err.errorMode = 1;
        TOut o = TextCall(tc, BiRun, {S("C:\\qel_no_folder\\none.exe"), S("-a")}, wide, 623);
        EXPECT_EQ(o.error, 1932);
        std::string info = ErrorInfoText(ctx);
        EXPECT_EQ(info.find("WinExec Error:\n\n    "), 0u) << info;
        // The header alone would pass the check above; a longer text proves that an explanation
        // follows it.
        EXPECT_GT(info.size(), strlen("WinExec Error:\n\n    ")) << "the system's text of the quoted attempt";
        ErrorInfoFree(ctx);
        ctx->err.errorMode = 0;
        o = TextCall(tc, BiRun, {S("C:\\qel_no_folder\\none.exe"), S("")}, wide, 623);
        EXPECT_EQ(o.error, 1932);
        EXPECT_STREQ(ErrorInfoText(ctx), "") << "no explanation under @OFF";
        ctx->err.errorMode = 1;
    }
    // A shortcut that cannot be read is explained with its own text.
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    // GetTempPathA returns a path that ends in a backslash, so the file name can follow directly.
    std::string link = std::string(dir) + "qel_broken_prog.lnk";
    HANDLE f = CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD written;
    WriteFile(f, "not a shortcut", 14, &written, nullptr);
    CloseHandle(f);
    ErrorInfoFree(ctx);
    TOut o = TextCall(tc, BiRun, {S(link), S("")}, true, 623);
    EXPECT_EQ(o.error, 1932);
    EXPECT_NE(std::string(ErrorInfoText(ctx)).find("Invalid shortcut (.LNK) file"), std::string::npos)
        << ErrorInfoText(ctx);
    DeleteFileA(link.c_str());
    ErrorInfoFree(ctx);
    ctx->err.errorMode = 1;
}

TEST(RunAs, LogonRunsUpToTheSystemCall) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    EXPECT_EQ(UserLogonW(ctx, L".", L"qel_no_such_user", L"secret", 7, 0), 0) << "logon type outside 2-5";
    // The refused logon type may have left a text, which must not be mistaken for that of the next
    // attempt.
    ErrorInfoFree(ctx);
    // Wine's LogonUserW answers with a token that carries no user, so the
    // profile step fails there; a real system refuses the logon itself.
    EXPECT_EQ(UserLogonW(ctx, L".", L"qel_no_such_user", L"secret", 2, 3), 0);
    std::string info = ErrorInfoText(ctx);
    EXPECT_TRUE(info.find("LogonUserW") != std::string::npos || info.find("ObtainUserSid") != std::string::npos)
        << info;
    EXPECT_EQ(info.find("secret"), std::string::npos) << "the password is never noted";
    // A failed logon must not leave a token behind in the context.
    EXPECT_EQ(ctx->extend.runAsToken, nullptr);
    EXPECT_EQ(UserLogonW(ctx, L"", L"", L"", 0, 0), 1) << "logoff without a logon";
    EXPECT_EQ(ctx->extend.runAsToken, nullptr);
    ErrorInfoFree(ctx);
}

void BiTerminateApp(BUILTIN_ARGS);
void BiAppExist(BUILTIN_ARGS);

TEST(ProcessLookup, AnsiTwinsFindAndEndAProgram) {
    TestContext tc;
    char windows[MAX_PATH], dir[MAX_PATH];
    GetSystemDirectoryA(windows, MAX_PATH);
    GetTempPathA(MAX_PATH, dir);
    // The copy has a name of its own, so finding and ending it by name cannot hit a Notepad that
    // is already running.
    std::string pad = std::string(dir) + "qelunit_pad.exe";
    ASSERT_TRUE(CopyFileA((std::string(windows) + "\\notepad.exe").c_str(), pad.c_str(), FALSE));
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi = {};
    // The quotes keep the path one word if the temporary folder has blanks in its name.
    std::string line = "\"" + pad + "\"";
    ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // The program gets up to ten seconds to finish starting before it is looked up.
    WaitForInputIdle(pi.hProcess, 10000);
    // The name is given in another case and without its extension, and is still found.
    TOut o = TextCall(tc, BiAppExist, {SA("QELUNIT_PAD"), N(0), N(0)}, false);
    EXPECT_EQ(o.ival, 1);
    o = TextCall(tc, BiAppExist, {SA(std::to_string(pi.dwProcessId)), N(2), N(0)}, false);
    EXPECT_EQ(o.ival, 1);
    o = TextCall(tc, BiTerminateApp, {S("qelunit_pad.exe"), N(3), N(0)}, false);
    EXPECT_EQ(o.ival, 1);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 5000), WAIT_OBJECT_0);
    // If the call did not end the program, it is ended here, so the next lookup finds none and the
    // copy can be deleted.
    if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 0);
    o = TextCall(tc, BiTerminateApp, {S("qelunit_pad.exe"), N(3), N(0)}, false);
    EXPECT_EQ(o.ival, 0) << "no such program: 0 without an error";
    EXPECT_EQ(o.error, 0);
    o = TextCall(tc, BiTerminateApp, {S("QelUnitNoSuchWindowTitle"), N(0), N(0)}, false);
    EXPECT_EQ(o.error, 1464);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Windows may hold the program file for a moment after the process ends, so the deletion is
    // tried up to 20 times, 100 ms apart.
    for (int i = 0; i < 20 && !DeleteFileA(pad.c_str()); ++i) Sleep(100);
}
