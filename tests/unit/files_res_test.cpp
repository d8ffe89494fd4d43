// Unit tests of the icon, shortcut, file-lock and named-pipe built-ins that
// the script tests cannot reach: IconInfo arrays, replacing an image of a
// 16-bit program, damaged copies of the fixture program through the
// built-ins, both twins of FileVerInfo and FileCompare, hot-key texts, the file-lock listing of a file this process
// holds, and pipe messages that a client thread sends.
#include "files_support.h"

#include <thread>

#include "files/hotkeys.h"
#include "fixture_path.h"
#include "text_call.h"

void BiFileVerInfo(BUILTIN_ARGS);
void BiFileCompare(BUILTIN_ARGS);

// The weak declaration lets the program link without a definition; the address is then null, and
// the tests check it before they use arrays.
extern "C" int __cdecl CreateMyArray(ScriptContext* ctx, resultants* result, int d1, int d2, int d3, int d4, int d5,
                                     int elementType, int dims) __attribute__((weak));

namespace {

bool HaveFixture() { return GetFileAttributesA(FixturePath("resfixture.exe").c_str()) != INVALID_FILE_ATTRIBUTES; }

// Only Wine's ntdll exports this function, so its presence tells the two platforms apart.
bool OnWine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

class ResFilesTest : public FilesTest {
protected:
    void SetFileTimeOf(const std::string& name, int year) {
        SYSTEMTIME st = {};
        st.wYear = WORD(year);
        st.wMonth = 6;
        st.wDay = 1;
        FILETIME ft;
        SystemTimeToFileTime(&st, &ft);
        // The right to write attributes is enough to set file times; the contents are not opened
        // for writing.
        HANDLE h = CreateFileA(P(name).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        SetFileTime(h, &ft, &ft, &ft);
        CloseHandle(h);
    }
};

}  // namespace

// Row 0 of the array holds the number of images and the headings, and each later row one image.
// For a program a further index comes first: e[0, 0, 0] counts the icons, and e[2, 0, 0] the
// images of the second icon. The steps share one evaluator, so later steps read the variables set
// before.
TEST_F(ResFilesTest, IconInfoArrays) {
    if (!CreateMyArray) GTEST_SKIP() << "array creation is not built yet";
    if (!HaveFixture()) GTEST_SKIP() << "no fixture program";
    std::string fx = FixturePath("");
    Run({
        {"a = IconInfo('" + fx + "fixture.ico', 1)", ""},
        {"a[0, 0]", "i:2"},
        {"a[0, 3]", "s:COLOR DEPTH"},
        {"a[1, 1]", "i:16"},
        {"a[2, 2]", "i:32"},
        {"a[2, 3]", "i:4"},
        // Bit count 0 in the directory: the bitmap header tells it.
        {"z = IconInfo('" + fx + "zerobits.ico', 1)", ""},
        {"z[1, 3]", "i:4"},
        {"z[2, 3]", "i:1"},
        {"m = IconInfo('{d}\\missing.ico', 1)", ""},
        {"m[0, 0]", "i:0"},
        {"e = IconInfo('" + fx + "resfixture.exe', 0)", ""},
        {"e[0, 0, 0]", "i:2"},
        {"e[1, 0, 0]", "i:1"},
        {"e[1, 0, 1]", "s:WIDTH"},
        {"e[1, 1, 3]", "i:4"},
        {"e[2, 0, 0]", "i:2"},
        {"e[2, 1, 1]", "i:16"},
        {"e[2, 2, 2]", "i:32"},
        {"e[2, 2, 3]", "i:4"},
        // A file that is no Windows program: the empty form, no error.
        {"t = IconInfo('" + fx + "fixture.ico', 0)", ""},
        {"t[0, 0, 0]", "i:0"},
        {"IconInfo('x', 2)", "E1759"},
    });
}

TEST_F(ResFilesTest, IconReplaceNe) {
    // A 16-bit program with two icon images: 0x20 bytes at 0x100 and 0x100
    // bytes at 0x200 (alignment shift 4). An image of the length, or of 8
    // bytes less, is written in place; the file keeps its size.
    std::string ne(0x400, '\0');
    auto put16 = [&](size_t at, uint16_t v) { memcpy(&ne[at], &v, 2); };
    ne[0] = 'M';
    ne[1] = 'Z';
    // A value of 0x40 or more here marks a program with a newer header, and the field at 60 gives
    // the position of that header, also 0x40.
    put16(24, 0x40);
    put16(60, 0x40);
    ne[0x40] = 'N';
    ne[0x41] = 'E';
    // Table positions count from the NE header: 0x40 + 0x40 puts the resource table at 0x80, and
    // the next table starts at 0x40 + 0x80 = 0xC0, which ends it.
    put16(0x40 + 0x24, 0x40);
    put16(0x40 + 0x26, 0x80);
    // The table opens with the alignment shift, then the type (icon, 3, with the high bit for a
    // numbered type) and the count. Entries of 12 bytes start at 0x8A and 0x96 with position and
    // length in units of 16: 0x10 and 0x02 mean 0x20 bytes at 0x100.
    put16(0x80, 4);
    put16(0x82, 0x8003);
    put16(0x84, 2);
    put16(0x8A, 0x10);
    put16(0x8C, 0x02);
    put16(0x96, 0x20);
    put16(0x98, 0x10);
    Write("ne.exe", ne);
    // Builds an icon file with one 16 by 16 image: a 6-byte header and one 16-byte entry make 22
    // bytes, so the image data starts at 22.
    auto ico = [](uint32_t size, char fill) {
        std::string b(22, '\0');
        b[2] = 1;
        b[4] = 1;
        b[6] = 16;
        b[7] = 16;
        memcpy(&b[14], &size, 4);
        uint32_t at = 22;
        memcpy(&b[18], &at, 4);
        return b + std::string(size, fill);
    };
    Write("small.ico", ico(0x100 - 8, 'x'));
    Write("exact.ico", ico(0x20, 'y'));
    // The 0x20 bytes of exact.ico fit image 1. For image 2, with room for 0x100, they are neither
    // the full length nor 8 less, so the answer is 0 and nothing is written. Image 3 does not
    // exist and raises an error.
    Run({
        {"ExeTypeInfo('ne.exe')", "i:3"},
        {"IconExtract('ne.exe', 'out.ico', 1)", "E1757"},
        {"IconReplace('ne.exe', 'small.ico', 2)", "i:1"},
        {"IconReplace('ne.exe', 'exact.ico', 1)", "i:1"},
        {"IconReplace('ne.exe', 'exact.ico', 2)", "i:0"},
        {"IconReplace('ne.exe', 'exact.ico', 3)", "E1466"},
    });
    std::string after = Read("ne.exe");
    ASSERT_EQ(after.size(), ne.size());
    EXPECT_EQ(after.substr(0x200, 0x100 - 8), std::string(0x100 - 8, 'x'));
    // The 8 bytes that the shorter image does not cover keep their old value, zero.
    EXPECT_EQ(after.substr(0x200 + 0x100 - 8, 8), std::string(8, '\0'));
    EXPECT_EQ(after.substr(0x100, 0x20), std::string(0x20, 'y'));
    EXPECT_EQ(after.substr(0, 0x100), ne.substr(0, 0x100));
}

TEST_F(ResFilesTest, DamagedProgramsThroughBuiltins) {
    if (!HaveFixture()) GTEST_SKIP() << "no fixture program";
    std::string good;
    {
        HANDLE h = CreateFileA(FixturePath("resfixture.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD size = GetFileSize(h, nullptr), got = 0;
        good.resize(size);
        ReadFile(h, &good[0], size, &got, nullptr);
        CloseHandle(h);
    }
    // The resource directory starts where the data directory says.
    uint32_t pe = 0, rva = 0;
    memcpy(&pe, &good[60], 4);
    uint16_t optSize = 0, sections = 0;
    // After the 4-byte signature comes the file header, with the section count at 6 and the
    // optional header's size at 20. The optional header starts at 24; in a 32-bit program its data
    // directories begin 96 bytes in, and the third, 16 bytes further, is the resource directory.
    memcpy(&sections, &good[pe + 6], 2);
    memcpy(&optSize, &good[pe + 20], 2);
    memcpy(&rva, &good[pe + 24 + 96 + 16], 4);
    size_t root = 0;
    // The directory gives a memory address, so the section that holds it is looked up to turn it
    // into a file position: distance from the section's start plus the section's place in the
    // file.
    for (uint16_t i = 0; i < sections; ++i) {
        size_t s = pe + 24 + optSize + 40 * i;
        uint32_t va, raw, ptr;
        memcpy(&va, &good[s + 12], 4);
        memcpy(&raw, &good[s + 16], 4);
        memcpy(&ptr, &good[s + 20], 4);
        if (rva >= va && rva < va + raw) root = ptr + (rva - va);
    }
    ASSERT_GT(root, 0u);
    std::string fx = FixturePath("");
    const int allowed[] = {0, 1303, 1305, 1306, 1308, 1309, 1310, 1311, 1313, 1314, 1466, 1680, 1757};
    int errors = 0, successes = 0;
    // Steps of 3 through 0x180 bytes give up to 128 damaged copies, each with a single byte
    // inverted, and move across the fields of the directory.
    for (size_t at = root; at < root + 0x180 && at < good.size(); at += 3) {
        std::string b = good;
        b[at] = char(b[at] ^ 0xFF);
        // Writing the file anew for every position keeps what IconReplace did in one round out of
        // the next.
        Write("bad.exe", b);
        for (const std::string& call :
             {std::string("IconExtract('bad.exe', 'out.ico', 2)"), std::string("IconExtract('bad.exe', 'out.ico', 1)"),
              "IconReplace('bad.exe', '" + fx + "replace.ico', 2, 1)",
              std::string(CreateMyArray ? "IconInfo('bad.exe', 0)" : "ExeTypeInfo('bad.exe')")}) {
            int e = ev_.Run(Sub(call).c_str(), 1);
            bool known = false;
            for (int a : allowed) known = known || e == a;
            EXPECT_TRUE(known) << call << " with byte " << at << " changed gave " << e;
            (e ? errors : successes)++;
        }
    }
    // Both outcomes must occur: without errors the damage reached nothing that matters, and
    // without successes the calls would fail for some other reason.
    EXPECT_GT(errors, 0);
    EXPECT_GT(successes, 0);
}

TEST(Hotkeys, ParseAndFormat) {
    struct Case {
        const char* text;
        int word;
        const char* back;  // HotkeyFormat of the word
    };
    // The low byte is the key code and the high byte the modifiers: + adds 1, and ^ with ! makes
    // 6, so ^!{F5} is 0x0600 + 0x74. The text that comes back is normalized to the order +^!,
    // capitals and full key names. Unknown names in braces are skipped, and modifiers without a
    // key give 0.
    const Case cases[] = {
        {"^!{F5}", 0x0674, "^!{F5}"},
        {"^!a", 0x0641, "^!A"},
        {"+{DEL}", 0x012E, "+{DELETE}"},
        {"+{delete}", 0x012E, "+{DELETE}"},
        {"{bs}", 0x0008, "{BACKSPACE}"},
        {"!+^{numpad*}", 0x076A, "+^!{NUMPAD*}"},
        {"{x}", 0x0058, "X"},
        {"7", 0x0037, "7"},
        {"{NOSUCHKEY}q", 0x0051, "Q"},
        {"{}z", 0x005A, "Z"},
        {"^!", 0, ""},
        {"", 0, ""},
        {"{F16}", 0x007F, "{F16}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HotkeyParse(c.text), c.word) << c.text;
        char out[32] = "unchanged";
        int ok = HotkeyFormat(c.word, out, sizeof out);
        EXPECT_EQ(ok, c.word ? 1 : 0) << c.text;
        if (c.word) {
            EXPECT_STREQ(out, c.back) << c.text;
        }
    }
    char out[32] = "";
    EXPECT_EQ(HotkeyFormat(0x0801, out, sizeof out), 1);
    EXPECT_STREQ(out, "?{?}") << "extended bit, a key without a name";
    // The text has 6 characters and needs one more for the closing zero, so a size of 6 is refused
    // and 7 is enough.
    EXPECT_EQ(HotkeyFormat(0x0674, out, 6), 0) << "^!{F5} needs 7 bytes";
    EXPECT_EQ(HotkeyFormat(0x0674, out, 7), 1);
    EXPECT_EQ(KeyNameCode("numpad."), 0x6E);
    EXPECT_EQ(KeyNameCode("ESCAPEKEY"), -1);
}

TEST_F(ResFilesTest, FileLockOfAHeldFile) {
    // Wine's Restart Manager starts sessions and lists no process for any
    // file; Windows names this test program.
    Write("held.txt", "x");
    // The handle has to stay open while the listing runs. After it is closed, the same call below
    // must find no holder.
    HANDLE h = CreateFileA(P("held.txt").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::string got = V("FileLockItemize('{d}\\held.txt')");
    CloseHandle(h);
    if (OnWine()) {
        EXPECT_EQ(got, "s:");
    } else {
        char self[MAX_PATH];
        GetModuleFileNameA(nullptr, self, MAX_PATH);
        EXPECT_EQ(got, std::string("s:") + self);
    }
    Run({
        {"FileLockItemize('{d}\\held.txt')", "s:"},
        {"FileLockItemize('{d}\\missing.txt')", "s:"},
        {"FileLockItemize('{d}\\missing.txt', 1)", "E1604"},
    });
}

namespace {

std::string PipeName(const char* what) {
    char name[96];
    // The process id in the name keeps test programs that run at the same time off each other's
    // pipes.
    snprintf(name, sizeof name, "\\\\.\\pipe\\qel-unit-%s-%lu", what, GetCurrentProcessId());
    return name;
}

// A client thread: connects, sends its messages one after another, reads
// one reply per entry of `replies`, then closes.
struct Client {
    std::string name;
    std::vector<std::string> messages;
    int replies = 0;
    std::vector<std::string> got;
    void operator()() {
        HANDLE h = INVALID_HANDLE_VALUE;
        // The thread may start before the server has made the pipe, so it tries up to 500 times,
        // 10 ms apart, for about 5 seconds.
        for (int i = 0; i < 500 && h == INVALID_HANDLE_VALUE; ++i) {
            h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE) Sleep(10);
        }
        if (h == INVALID_HANDLE_VALUE) return;
        // A client end opens in byte mode; message mode makes each ReadFile return one whole
        // message, so each reply becomes one entry.
        DWORD mode = PIPE_READMODE_MESSAGE, n;
        SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
        for (const std::string& m : messages) WriteFile(h, m.data(), DWORD(m.size()), &n, nullptr);
        for (int i = 0; i < replies; ++i) {
            char buf[4096];
            if (ReadFile(h, buf, sizeof buf, &n, nullptr)) got.push_back(std::string(buf, n));
        }
        CloseHandle(h);
    }
};

}  // namespace

TEST_F(ResFilesTest, PipeMessagesStaySeparate) {
    // Messages that wait in the pipe together are read one by one, a
    // one-byte message included; an empty message reads as an empty text.
    Client c;
    c.name = PipeName("messages");
    c.messages = {"A", "BCD", std::string(700, 'L'), ""};
    c.replies = 1;
    // std::ref makes the thread work on c itself; a copy would keep the replies from the checks
    // below.
    std::thread t(std::ref(c));
    std::string create = "h = PipeServerCreate('" + c.name + "', 10)";
    ASSERT_EQ(V(create).substr(0, 2), "i:");
    // Gives the client time to send all four messages, so that they lie in the pipe together
    // before the first read.
    Sleep(300);
    Run({
        {"PipeServerRead(h, 5)", "s:A"},
        {"PipeServerRead(h, 5)", "s:BCD"},
        {"StrLen(PipeServerRead(h, 5))", "i:700"},
        {"PipeServerRead(h, 5)", "s:"},
        {"PipeServerWrite(h, 'done')", "i:1"},
        {"PipeServerClose(h, 5)", "i:1"},
    });
    // The client's list may be read only after the thread has ended, since the thread fills it
    // without a lock.
    t.join();
    ASSERT_EQ(c.got.size(), 1u);
    EXPECT_EQ(c.got[0], "done");
}

TEST_F(ResFilesTest, PipeWaitsStopOnCancel) {
    // A cancel request ends a wait at once with the router's default result,
    // and the pipe that the call made is closed again.
    std::string name = PipeName("cancel");
    // The request is set before the call, so the wait meets it at once, even with -1 as the time
    // limit. It is cleared right after, so that it does not affect later calls.
    ctx()->run.cancelRequest = 1;
    DWORD start = GetTickCount();
    std::string got = V("PipeServerCreate('" + name + "', -1)");
    ctx()->run.cancelRequest = 0;
    EXPECT_EQ(got, "i:0");
    EXPECT_LT(GetTickCount() - start, 5000u);
    // Opening the name as a client must fail; success would mean that a pipe instance was left
    // behind by the cancelled call.
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    ctx()->run.cancelRequest = 1;
    got = V("PipeClientOpen('" + name + "', -1)");
    ctx()->run.cancelRequest = 0;
    EXPECT_EQ(got, "i:0");
}

TEST_F(ResFilesTest, VersionAndCompareTwins) {
    if (!HaveFixture()) GTEST_SKIP() << "no fixture program";
    std::string exe = FixturePath("resfixture.exe");
    // All three files have 11 bytes, so their sizes cannot tell them apart and the contents have
    // to be compared.
    Write("a.txt", "same size 1");
    Write("b.txt", "same size 2");
    Write("c.txt", "same size 1");
    const TCase cases[] = {
        {"file version", BiFileVerInfo, {S(exe), S(""), S("#FILEVERSION")}, T("1,2,3,4")},
        {"product version", BiFileVerInfo, {S(exe), S(""), S("#ProductVersion")}, T("5,6,7,8")},
        {"translations", BiFileVerInfo, {S(exe), S(""), S("")}, T("040904b0\t040704e4")},
        {"item by the language keys", BiFileVerInfo, {S(exe), S(""), S("CompanyName")}, T("QEL Tests")},
        {"item of a language", BiFileVerInfo, {S(exe), S("040704E4"), S("FileDescription")}, T("Testprogramm")},
        {"no such item", BiFileVerInfo, {S(exe), S(""), S("Nothing")}, T("")},
        {"no version resource", BiFileVerInfo, {S(P("a.txt")), S(""), S("")}, T("NONE")},
        {"missing file", BiFileVerInfo, {S(P("none.exe")), S(""), S("")}, E(1496)},
        {"same file", BiFileCompare, {S(P("a.txt")), S(P("a.txt"))}, I(0)},
        {"same contents", BiFileCompare, {S(P("a.txt")), S(P("c.txt"))}, I(0)},
        {"second missing", BiFileCompare, {S(P("a.txt")), S(P("none.txt"))}, I(3)},
        {"both missing", BiFileCompare, {S(P("none.txt")), S(P("none2.txt"))}, I(4)},
    };
    for (const TCase& c : cases) {
        // Each case runs with the Windows NT setting off and on, which covers the ANSI and the
        // wide form.
        for (int nt = 0; nt < 2; ++nt) {
            NtScope scope(nt);
            CheckCase(tc_, c, nt == 1);
        }
    }
    // Contents that differ in the last byte: the newer file decides.
    SetFileTimeOf("a.txt", 2020);
    // The years differ, so the result has a clear sign: -1 when the second file, b.txt, is newer,
    // and 1 when the arguments are swapped.
    SetFileTimeOf("b.txt", 2021);
    for (int nt = 0; nt < 2; ++nt) {
        NtScope scope(nt);
        CheckCase(tc_, {"second newer", BiFileCompare, {S(P("a.txt")), S(P("b.txt"))}, I(-1)}, nt == 1);
        CheckCase(tc_, {"first newer", BiFileCompare, {S(P("b.txt")), S(P("a.txt"))}, I(1)}, nt == 1);
    }
}
