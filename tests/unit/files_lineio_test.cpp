// Unit tests of FileOpen, FileRead, FileWrite and FileClose: line ends,
// encodings, buffer refills and line limits, write terminators and byte
// order marks, and the errors of the handle table.
#include "files_support.h"

#include <string>
#include <vector>

// Writes files with known bytes, runs the file functions as script expressions and compares the
// results as text, where a prefix tells the kind: "s:" a string, "w:" a wide string, "i:" an
// integer and "E" an error number. Reading tests go through Lines, which opens a file into the
// script variable h, reads until the end or an error, and closes it. That variable lives on
// between expressions, so the open, the reads and the close may be separate calls. The buffer size
// and line terminator are settings shared through ctx(), and a test sets them before it opens the
// file they apply to.
class LineIoTest : public FilesTest {
protected:
    // Every result of FileRead until "*EOF*" and the read after it.
    std::vector<std::string> Lines(const std::string& name, int wide = 0) {
        std::vector<std::string> out;
        std::string open = V("h = FileOpen('" + name + "', 'READ', " + std::to_string(wide) + ")");
        // An open that fails gives its error as the only line, so a test sees the cause instead of
        // a failed read.
        if (open[0] == 'E') return {open};
        // The limit ends the loop even if a reader never reports the end of the file.
        for (int i = 0; i < 100000; ++i) {
            std::string v = wide ? Raw("FileRead(h)") : V("FileRead(h)");
            out.push_back(v);
            if (v[0] == 'E' || v.substr(2) == "*EOF*") break;
        }
        // One more read after the end must give an error, which is why the lists expected for
        // whole files close with "E3088". A list that stopped at an error gets no further read.
        if (out.back().substr(2) == "*EOF*") out.push_back(V("FileRead(h)"));
        V("FileClose(h)");
        return out;
    }
    void SetBuffer(int size) { ctx()->settings.fileReadBufferSize = size; }
};

typedef std::vector<std::string> L;

TEST_F(LineIoTest, LineEndsAcrossBufferSizes) {
    // The cases fix these rules: a lone carriage return and zero bytes are dropped, 0x1A ends the
    // file, a line end at the very end adds no empty line, and a UTF-8 byte order mark stays in
    // the first line.
    struct Case {
        std::string bytes;
        L lines;
    } cases[] = {
        {"", {"s:*EOF*", "E3088"}},
        {"a\r\nb", {"s:a", "s:b", "s:*EOF*", "E3088"}},
        {"a\rb\n", {"s:ab", "s:*EOF*", "E3088"}},
        {"\r\n\r\nx\n", {"s:", "s:", "s:x", "s:*EOF*", "E3088"}},
        {"a\x1A" "b\nc", {"s:a", "s:*EOF*", "E3088"}},
        {std::string("a\0b\nc\0\0", 7), {"s:ab", "s:c", "s:*EOF*", "E3088"}},
        {"\xEF\xBB\xBFx\n", {"s:\xEF\xBB\xBFx", "s:*EOF*", "E3088"}},
        {"one\ntwo\nthree four five\n\nsix", {"s:one", "s:two", "s:three four five", "s:", "s:six", "s:*EOF*", "E3088"}},
    };
    // The last case is 28 bytes long. It fits a buffer of 32, while the first 16 or 17 bytes end
    // in the middle of "three four five", so that line has to be joined across a refill.
    for (int size : {-2, 0, 32, 16, 17}) {
        SetBuffer(size);
        for (const Case& c : cases) {
            Write("f.txt", c.bytes);
            EXPECT_EQ(Lines("f.txt"), c.lines) << "buffer " << size << " bytes " << c.bytes;
        }
    }
}

// A line must fit the buffer together with its line feed, but a carriage return before it takes no
// room. With a buffer of 16, 15 characters pass with either line end and 16 fail, yet 16 pass as
// the last line without one. Size 0 behaves as a buffer of 1280.
TEST_F(LineIoTest, LineLimits) {
    struct Case {
        int buffer;
        int length;      // characters of the line
        const char* end; // what follows it
        bool whole;
    } cases[] = {
        {16, 15, "\n", true},   {16, 16, "\n", false},  {16, 16, "", true},    {16, 17, "", false},
        {16, 15, "\r\n", true}, {4096, 4095, "\n", true}, {4096, 4096, "\n", false}, {4096, 4096, "", true},
        {0, 1279, "\n", true},  {0, 1280, "\n", false}, {0, 1279, "", true},
    };
    for (const Case& c : cases) {
        SetBuffer(c.buffer);
        // The short line "ab" before it makes the tested line start away from the beginning of the
        // buffer.
        std::string line(size_t(c.length), 'x');
        // An empty end makes the line the last one of the file.
        Write("f.txt", "ab\n" + line + (c.end[0] ? std::string(c.end) + "cd\n" : std::string()));
        L got = Lines("f.txt");
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[0], "s:ab");
        if (c.whole)
            EXPECT_EQ(got[1], "s:" + line) << c.buffer << " " << c.length;
        else
            EXPECT_EQ(got[1], "E1591") << c.buffer << " " << c.length;
    }
    // A last line as long as the buffer is read whole.
    SetBuffer(16);
    Write("f.txt", "ab\n" + std::string(16, 'y'));
    EXPECT_EQ(Lines("f.txt"), (L{"s:ab", "s:" + std::string(16, 'y'), "s:*EOF*", "E3088"}));
    // The default buffer follows the file size: a file of one long line.
    SetBuffer(-2);
    Write("f.txt", std::string(5000, 'z'));
    EXPECT_EQ(Lines("f.txt"), (L{"s:" + std::string(5000, 'z'), "s:*EOF*", "E3088"}));
    // File sizes around the limits of the default buffer (the file's size
    // clamped to 4096..32768): one line and its line end, or no line end.
    struct Around {
        size_t chars;
        const char* end;
        bool whole;
    } around[] = {
        {4093, "\r\n", true},  {4094, "\r\n", true},  {4095, "\r\n", true},  {4096, "", true},
        {32766, "\r\n", true}, {32767, "\r\n", true}, {32768, "\r\n", false}, {32768, "", true},
        {32769, "", false},
    };
    // 4095 characters with "\r\n" make 4097 bytes, so the buffer grows to 4097 and the line fits.
    // 32767 characters make 32769 bytes, clamped to 32768, which still holds the line and its line
    // feed; one character more does not fit.
    for (const Around& a : around) {
        Write("f.txt", std::string(a.chars, 'k') + a.end);
        L got = Lines("f.txt");
        if (a.whole)
            EXPECT_EQ(got, (L{"s:" + std::string(a.chars, 'k'), "s:*EOF*", "E3088"})) << a.chars;
        else
            EXPECT_EQ(got, L{"E1591"}) << a.chars;
    }
    // Lines that cross many refills.
    SetBuffer(4096);
    std::string text;
    L want;
    for (int i = 0; i < 50; ++i) {
        // Lengths run from 0 to 3984, so each line fits the buffer of 4096 while the text fills
        // nearly 24 of them. The two line ends alternate.
        std::string l(size_t(i * 83 % 4000), char('a' + i % 26));
        text += l + (i % 2 ? "\r\n" : "\n");
        want.push_back("s:" + l);
    }
    want.push_back("s:*EOF*");
    want.push_back("E3088");
    Write("f.txt", text);
    EXPECT_EQ(Lines("f.txt"), want);
}

TEST_F(LineIoTest, Utf16Reading) {
    // The lengths are given because the text holds zero bytes. The zero unit before "c" must be
    // dropped, and the byte order mark must not show up in the first line.
    std::string le = std::string("\xFF\xFE", 2) + std::string("a\0\r\0\n\0\xE9\0b\0\n\0\0\0c\0", 16);
    std::string be = std::string("\xFE\xFF", 2) + std::string("\0a\0\r\0\n\0\xE9\0b\0\n\0\0\0c", 16);
    // With an odd size such as 7 the buffer cannot end on a whole two-byte unit.
    for (int size : {-2, 0, 7, 8, 64}) {
        SetBuffer(size);
        Write("le.txt", le);
        Write("be.txt", be);
        // The literal is split because "b" is a hexadecimal digit and would be taken into the
        // escape.
        L want = {"s:a", "s:\xE9" "b", "s:c", "s:*EOF*", "E3088"};
        EXPECT_EQ(Lines("le.txt"), want) << size;
        EXPECT_EQ(Lines("be.txt"), want) << size;
        L wideWant = {"w:a", "w:\xE9" "b", "w:c", "w:*EOF*", "E3088"};
        EXPECT_EQ(Lines("le.txt", 1), wideWant) << size;
    }
    // A line of wide units is bounded by the buffer size in units.
    SetBuffer(16);
    std::string line;
    // 17 units against a buffer of 16: one more than even a last line may have.
    for (int i = 0; i < 17; ++i) line += std::string("x\0", 2);
    Write("le.txt", std::string("\xFF\xFE", 2) + line + std::string("\n\0", 2));
    EXPECT_EQ(Lines("le.txt")[0], "E1591");
    // ANSI files read as wide strings.
    SetBuffer(-2);
    Write("a.txt", "q\xE9\n");
    EXPECT_EQ(Lines("a.txt", 1), (L{"w:q\xE9", "w:*EOF*", "E3088"}));
}

TEST_F(LineIoTest, WritingAndTerminators) {
    Both([&] {
        // Settings 1 to 4 choose a terminator; the values 0 and 7 write none.
        struct Term {
            int setting;
            const char* bytes;
        } terms[] = {{1, "ab\r\n"}, {2, "ab\n"}, {3, "ab\r"}, {4, "ab\t"}, {0, "ab"}, {7, "ab"}};
        for (const Term& t : terms) {
            ctx()->settings.fileLineTerminator = t.setting;
            Run({{"h = FileOpen('w.txt', 'WRITE')", ""}, {"FileWrite(h, 'ab')", "i:0"}, {"FileClose(h)", "i:0"}});
            EXPECT_EQ(Read("w.txt"), t.bytes) << t.setting;
        }
        // The loop leaves the setting at 7, and the checks below expect "\r\n".
        ctx()->settings.fileLineTerminator = 1;
        Run({{"h = FileOpen('w.txt', 'WRITE', 1)", ""}, {"FileWrite(h, 'ab')", ""}, {"FileClose(h)", ""}});
        EXPECT_EQ(Read("w.txt"), std::string("\xFF\xFE" "a\0b\0\r\0\n\0", 10));
        // Numbers are written as their text.
        Run({{"h = FileOpen('n.txt', 'WRITE')", ""}, {"FileWrite(h, 42)", ""}, {"FileWrite(h, '')", ""},
             {"FileClose(h)", ""}});
        EXPECT_EQ(Read("n.txt"), "42\r\n\r\n");
    });
}

TEST_F(LineIoTest, Appending) {
    Both([&] {
        Write("le.txt", std::string("\xFF\xFE" "a\0\r\0\n\0", 8));
        Run({{"h = FileOpen('le.txt', 'APPEND')", ""}, {"FileWrite(h, 'b')", ""}, {"FileClose(h)", ""}});
        EXPECT_EQ(Read("le.txt"), std::string("\xFF\xFE" "a\0\r\0\n\0b\0\r\0\n\0", 14));
        Write("be.txt", std::string("\xFE\xFF\0a", 4));
        Run({{"h = FileOpen('be.txt', 'append', 0)", ""}, {"FileWrite(h, 'b')", ""}, {"FileClose(h)", ""}});
        EXPECT_EQ(Read("be.txt"), std::string("\xFE\xFF\0a\0b\0\r\0\n", 10));
        Write("an.txt", "x\r\n");
        Run({{"h = FileOpen('an.txt', 'Append', 1)", ""}, {"FileWrite(h, 'y')", ""}, {"FileClose(h)", ""}});
        EXPECT_EQ(Read("an.txt"), "x\r\ny\r\n");
        Run({{"h = FileOpen('new.txt', 'APPEND', 1)", ""}, {"FileWrite(h, 'z')", ""}, {"FileClose(h)", ""}});
        EXPECT_EQ(Read("new.txt"), std::string("\xFF\xFE" "z\0\r\0\n\0", 8));
        // A file that begins with zero bytes has content all the same.
        Write("zero.txt", std::string("\0\0", 2));
        Run({{"h = FileOpen('zero.txt', 'APPEND', 1)", ""}, {"FileWrite(h, 'z')", ""}, {"FileClose(h)", ""}});
        EXPECT_EQ(Read("zero.txt"), std::string("\0\0z\r\n", 5));
    });
}

TEST_F(LineIoTest, HandleErrors) {
    Both([&] {
        Write("r.txt", "line\n");
        Run({
            {"h = FileOpen('r.txt', 'READWRITE')", "E3076"},
            {"h = FileOpen('missing.txt', 'READ')", "E1077"},
            {"r = FileOpen('r.txt', 'Read')", ""},
            {"w = FileOpen('w.txt', 'write')", ""},
            {"FileWrite(r, 'x')", "E3089"},
            {"FileRead(w)", "E3087"},
            {"FileRead(r)", "s:line"},
            {"FileClose(r)", "i:0"},
            {"FileClose(w)", "i:0"},
            {"FileClose(r)", "E3080"},
            {"FileRead(r)", "E3082"},
            {"FileWrite(w, 'x')", "E3085"},
            {"FileRead(0)", "E3082"},
        });
        // The variable keeps its file type although the handle was closed above.
        EXPECT_EQ(ev_.VarType("r"), VT_Q_INT | VT_Q_FILE);
        // r and w are closed by now, so the table has room for exactly 128 handles.
        for (int i = 0; i < 128; ++i) ASSERT_EQ(V("h" + std::to_string(i) + " = FileOpen('r.txt', 'READ')")[0], 'i');
        EXPECT_EQ(V("x = FileOpen('r.txt', 'READ')"), "E3078");
        // A bad mode gave E3076 while there was room, so a full table is reported before the mode
        // is looked at.
        EXPECT_EQ(V("x = FileOpen('r.txt', 'BOGUS')"), "E3078");
        for (int i = 0; i < 128; ++i) V("FileClose(h" + std::to_string(i) + ")");
        EXPECT_EQ(V("x = FileOpen('r.txt', 'READ')")[0], 'i');
        V("FileClose(x)");
    });
}

TEST_F(LineIoTest, SharingWaits) {
    // A share mode of 0 keeps others from opening the file until this handle is closed.
    HANDLE held = CreateFileA(P("held.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    DWORD t0 = GetTickCount();
    EXPECT_EQ(V("h = FileOpen('held.txt', 'READ')"), "E1077");
    DWORD once = GetTickCount() - t0;
    t0 = GetTickCount();
    EXPECT_EQ(V("h = FileOpen('held.txt', 'READ', 0, 1)"), "E1077");
    DWORD waited = GetTickCount() - t0;
    EXPECT_LT(once, 500u);
    // The limit is below the full second to leave room for the coarse steps of GetTickCount.
    EXPECT_GE(waited, 900u);   // 20 waits of 50 ms
    EXPECT_LT(waited, 5000u);
    CloseHandle(held);
    // The same call succeeds once the file is free, so the errors above came from sharing and not
    // from the name.
    EXPECT_EQ(V("h = FileOpen('held.txt', 'READ', 0, 1)")[0], 'i');
    V("FileClose(h)");
}
