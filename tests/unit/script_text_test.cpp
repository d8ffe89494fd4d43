// Unit tests of script text loading: line ends, line markers, #include
// expansion with its search order and nesting limit, scrambling, reading
// lines back, locating the source line of a position, and encoded scripts.
#include <gtest/gtest.h>

#include "engine/encoded_script.h"
#include "engine/script_text.h"
#include "engine/statement_driver.h"
#include "engine/statement_loop.h"
#include "test_context.h"

#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

// Copies the text and its null into a movable block, the form in which the loader functions take a
// script. The caller frees it.
HGLOBAL Block(const std::string& text) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, text.size() + 1);
    memcpy(GlobalLock(h), text.c_str(), text.size() + 1);
    GlobalUnlock(h);
    return h;
}

// Reads up to the first null, so it suits plain text only, before a block is scrambled.
std::string Text(HGLOBAL h) {
    std::string s(static_cast<const char*>(GlobalLock(h)));
    GlobalUnlock(h);
    return s;
}

// Builds expected markers with the engine's own writer. The other tests therefore check where
// markers stand, while LineEndsAndMarkerForm checks their bytes against literals.
std::string Marker(int kind, uint32_t line, const std::string& file) {
    char buf[400];
    int n = WriteLineMarker(buf, kind, line, file.c_str());
    return std::string(buf, size_t(n));
}

// A folder of its own under the temporary folder, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        char name[MAX_PATH];
        // With 0 as its number argument this call creates an empty file to reserve the name. That
        // file must be deleted before a folder can take the same name.
        GetTempFileNameA(base, "qst", 0, name);
        DeleteFileA(name);
        CreateDirectoryA(name, nullptr);
        path_ = name;
    }
    ~TempFolder() {
        // RemoveDirectory works on an empty folder only, so the files written through Write go
        // first.
        for (const std::string& f : files_) DeleteFileA(f.c_str());
        RemoveDirectoryA(path_.c_str());
    }
    // Writes the bytes exactly as given, with no line end added, and answers the full path for use
    // in an #include line. The path is also remembered for the destructor.
    std::string Write(const std::string& name, const std::string& content) {
        std::string full = path_ + "\\" + name;
        HANDLE f = CreateFileA(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD done;
        WriteFile(f, content.data(), DWORD(content.size()), &done, nullptr);
        CloseHandle(f);
        files_.push_back(full);
        return full;
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// Expands text named "main.qel" and answers the result and the text.
int Expand(TestContext& ctx, const std::string& text, std::string& out, char* errorName, const char* folder = nullptr) {
    HGLOBAL h = Block(text);
    // The result is read back through the same handle, so the expansion has to leave its text in
    // that block. The answer is the length of the new text, 0 when a file cannot be included, or
    // -2 when the nesting is too deep.
    int r = ExpandIncludes(ctx.get(), h, "main.qel", folder, errorName, 0);
    out = Text(h);
    GlobalFree(h);
    return r;
}

}  // namespace

TEST(ScriptText, LineEndsAndMarkerForm) {
    char t[] = "a\r\nb\rc";
    // Works in place without changing the length: the CR of a CR LF pair becomes a blank and a
    // lone CR becomes LF. The blank this leaves before the LF is why later tests allow one there.
    NormalizeLineEnds(t);
    EXPECT_STREQ(t, "a \nb\nc");

    // The marker of line 1, and the digits of line 64.
    EXPECT_EQ(Marker(1, 1, "f.qel"), std::string(";\x0B" "A@@@@A" "f.qel\n"));
    EXPECT_EQ(Marker(1, 64, "").substr(4, 4), "@@A@");
    // 0x123456 is 1193046, which is 4 * 262144 + 35 * 4096 + 17 * 64 + 22. The leading "@" pair is
    // kind 0 and an unused top digit.
    EXPECT_EQ(Marker(0, 0x123456, "").substr(2, 6), std::string("@@") + char(64 + 4) + char(64 + 35) + char(64 + 17) +
                                                       char(64 + 22));
}

TEST(ScriptText, MarkersFollowDirectiveLines) {
    const char* text = "x\n  #include a\n#DEFINEFUNCTION f()\ny\n#definesubroutine s\nz";
    EXPECT_EQ(CountDirectiveLines(text), 3);
    HGLOBAL m = AddLineMarkers(text, "m.qel", 1, CountDirectiveLines(text));
    ASSERT_NE(m, nullptr);
    std::string expected = Marker(1, 1, "m.qel") + "x\n  #include a\n" + Marker(1, 3, "m.qel") +
                           "#DEFINEFUNCTION f()\n" + Marker(1, 4, "m.qel") + "y\n#definesubroutine s\n" +
                           Marker(1, 6, "m.qel") + "z";
    EXPECT_EQ(Text(m), expected);
    GlobalFree(m);
}

TEST(ScriptText, ExpandMarksPlainTextAndKeepsMarkedText) {
    TestContext ctx;
    std::string out;
    char name[260];
    int r = Expand(ctx, "x = 1", out, name);
    EXPECT_EQ(r, int(out.size()));
    EXPECT_EQ(out, Marker(1, 1, "main.qel") + "x = 1");
    // A text that is marked already, and one that starts with ";" FF other
    // than "@", are left as they are; ";" FF "@" is marked with kind 0.
    std::string marked = Marker(1, 5, "other") + "y";
    // Text that already starts with a marker must not get a second one, or its line numbers and
    // file name would be overridden by those of "main.qel".
    EXPECT_EQ(Expand(ctx, " " + marked, out, name), int(marked.size()) + 1);
    EXPECT_EQ(out, " " + marked);  // one leading blank (a decoded kind 3 text) is passed over
    EXPECT_EQ(Expand(ctx, marked, out, name), int(marked.size()));
    EXPECT_EQ(out, marked);
    EXPECT_EQ(Expand(ctx, ";\xFFx\nz", out, name), 5);
    EXPECT_EQ(out, ";\xFFx\nz");
    Expand(ctx, ";\xFF@\nz", out, name);
    EXPECT_EQ(out, Marker(0, 1, "main.qel") + ";\xFF@\nz");
}

TEST(ScriptText, IncludeDirectiveForms) {
    TestContext ctx;
    TempFolder dir;
    std::string inc = dir.Write("inc.qel", "i = 1");  // no LF at its end
    std::string q = "\"" + inc + "\"";
    // The included text lacks a final LF, so the expansion has to add one; otherwise the outer
    // marker would be glued to the last included line.
    std::string incMarked = Marker(1, 1, inc) + "i = 1\n";
    // The word may be indented, written in either case and followed by a tab or blank, and the
    // name may stand in any of three quotes or none. Without a space after the word, or with other
    // text before it, the line stays ordinary text.
    struct Case {
        std::string text;
        bool expanded;
    } cases[] = {
        {"   #include " + q + "\nb", true},
        {"#INCLUDE\t'" + inc + "'\nb", true},
        {"#include `" + inc + "`\nb", true},
        {"#include " + inc + " \nb", true},  // a blank left by CR LF is no part of the name
        {"#include" + q + "\nb", false},
        {"x #include " + q + "\nb", false},
    };
    for (const Case& c : cases) {
        std::string out;
        char name[260];
        int r = Expand(ctx, c.text, out, name);
        EXPECT_EQ(r, int(out.size())) << c.text;
        bool hasInner = out.find(incMarked) != std::string::npos;
        EXPECT_EQ(hasInner, c.expanded) << c.text;
        if (c.expanded) {
            // The include line is replaced; the marker after it restores
            // the outer numbering.
            EXPECT_EQ(out, Marker(1, 1, "main.qel") + incMarked + Marker(1, 2, "main.qel") + "b") << c.text;
        }
    }
}

TEST(ScriptText, TwoIncludesAndTheSearchOrder) {
    TestContext ctx;
    TempFolder dir;
    std::string a = dir.Write("a.qel", "A\n");
    std::string b = dir.Write("b.qel", "B\n");
    std::string out;
    char name[260];
    int r = Expand(ctx, "#include \"" + a + "\"\n#include \"" + b + "\"\nend", out, name);
    ASSERT_GT(r, 0);
    EXPECT_EQ(out, Marker(1, 1, "main.qel") + Marker(1, 1, a) + "A\n" + Marker(1, 2, "main.qel") + Marker(1, 1, b) +
                       "B\n" + Marker(1, 3, "main.qel") + "end");

    // A relative name is tried in the given folder before the current
    // directory.
    TempFolder other;
    // Two files share one name but differ in content, so the text in the result tells which folder
    // was searched first.
    other.Write("rel.qel", "CURRENT\n");
    dir.Write("rel.qel", "FOLDER\n");
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, cwd);
    SetCurrentDirectoryA(other.Path().c_str());
    std::string folder = dir.Path() + "\\";
    ASSERT_GT(Expand(ctx, "#include rel.qel\n", out, name, folder.c_str()), 0);
    EXPECT_NE(out.find("FOLDER"), std::string::npos);
    ASSERT_GT(Expand(ctx, "#include rel.qel\n", out, name, nullptr), 0);
    EXPECT_NE(out.find("CURRENT"), std::string::npos);
    // Restored before the folders are destroyed, because Windows does not remove a directory that
    // is still the current one.
    SetCurrentDirectoryA(cwd);
}

TEST(ScriptText, IncludeFailures) {
    TestContext ctx;
    TempFolder dir;
    std::string out;
    // Starts with old content to prove that a failure overwrites it with the name that could not
    // be loaded. For an unclosed quote that name comes without the quote.
    char name[260] = "stale";
    EXPECT_EQ(Expand(ctx, "#include \"" + dir.Path() + "\\nosuch.qel\"\n", out, name), 0);
    EXPECT_EQ(std::string(name), dir.Path() + "\\nosuch.qel");
    EXPECT_EQ(Expand(ctx, "#include \"unclosed.qel\n", out, name), 0);
    EXPECT_STREQ(name, "unclosed.qel");
    std::string longName(300, 'n');
    EXPECT_EQ(Expand(ctx, "#include " + longName + "\n", out, name), 0);
    // 300 characters are cut to fit the 260-byte buffer: 259 and the terminating null.
    EXPECT_EQ(strlen(name), 259u);  // a bounded copy

    // Fifteen nested include files load; the sixteenth level fails.
    std::vector<std::string> files(17);
    // File i includes file i + 1, and file 16 includes nothing. Starting at file 2 therefore nests
    // 16 - 2 + 1 = 15 files, which is allowed, while starting at file 1 nests 16 and answers -2.
    for (int i = 16; i >= 1; --i) {
        std::string content = "level " + std::to_string(i) + "\n";
        if (i < 16) content += "#include \"" + dir.Path() + "\\n" + std::to_string(i + 1) + ".qel\"\n";
        files[i] = dir.Write("n" + std::to_string(i) + ".qel", content);
    }
    EXPECT_GT(Expand(ctx, "#include \"" + files[2] + "\"\n", out, name), 0);
    EXPECT_NE(out.find("level 16"), std::string::npos);
    EXPECT_EQ(Expand(ctx, "#include \"" + files[1] + "\"\n", out, name), -2);
}

TEST(ScriptText, ScrambleRoundTripAndReadingLines) {
    TestContext ctx;
    std::string text = "first\n   second line\t\n\n;comment";
    HGLOBAL h = Block(text);
    char* p = static_cast<char*>(GlobalLock(h));
    // The terminating null is scrambled too, hence size + 1. Each byte depends on its offset, so
    // it can be restored only with the same offset.
    ScrambleScriptBuffer(ctx.get(), p, uint32_t(text.size() + 1));
    for (size_t i = 0; i <= text.size(); ++i)
        EXPECT_EQ(char(UnscrambleByte(uint8_t(p[i]), uint32_t(i))), text.c_str()[i]) << i;
    GlobalUnlock(h);

    std::vector<std::pair<std::string, int32_t>> lines;
    char line[TEXTBUF];
    int32_t start = 0, pos = 0;
    // Each call moves pos on to the next line and sets start to where the returned text begins.
    // The limit leaves out the null, and the loop ends when no line is left.
    while (ReadScriptLine(ctx.get(), line, TEXTBUF, h, &start, &pos, uint32_t(text.size())))
        lines.push_back({line, start});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::make_pair(std::string("first"), 0));
    // "first" and its LF take offsets 0 to 5 and three skipped blanks take 6 to 8, so the text
    // starts at 9. The trailing tab is kept.
    EXPECT_EQ(lines[1], std::make_pair(std::string("second line\t"), 9));
    EXPECT_EQ(lines[2].first, "");
    // The last line has no LF and is still returned.
    EXPECT_EQ(lines[3].first, ";comment");
    GlobalFree(h);
}

TEST(ScriptText, LongLines) {
    TestContext ctx;
    // A line may hold 2048 characters, plus one blank left over from CR LF. A second blank makes
    // it too long, just as a 2049th letter does; what is stored is 2048 characters in all four
    // cases.
    struct Case {
        std::string text;
        size_t stored;
        bool tooLong;
    } cases[] = {
        {std::string(2048, 'x') + "\nnext", 2048, false},
        {std::string(2048, 'x') + " \nnext", 2048, false},  // a CR LF line end
        {std::string(2049, 'x') + "\nnext", 2048, true},
        {std::string(2048, 'x') + "  \nnext", 2048, true},
    };
    for (const Case& c : cases) {
        HGLOBAL h = Block(c.text);
        ScrambleScriptBuffer(ctx.get(), static_cast<char*>(GlobalLock(h)), uint32_t(c.text.size() + 1));
        GlobalUnlock(h);
        // The cases share one context, so an error noted by one would otherwise still be there for
        // the next. Reading an overlong line answers 1 all the same and leaves 3722 here.
        ctx->run.pendingLineError = 0;
        char line[TEXTBUF];
        int32_t start = 0, pos = 0;
        ASSERT_EQ(ReadScriptLine(ctx.get(), line, TEXTBUF, h, &start, &pos, uint32_t(c.text.size())), 1);
        EXPECT_EQ(strlen(line), c.stored);
        EXPECT_EQ(ctx->run.pendingLineError, c.tooLong ? 3722 : 0) << c.text.size();
        ASSERT_EQ(ReadScriptLine(ctx.get(), line, TEXTBUF, h, &start, &pos, uint32_t(c.text.size())), 1);
        EXPECT_STREQ(line, "next");  // the rest of a long line is dropped
        GlobalFree(h);
    }
    ctx->run.pendingLineError = 0;
}

TEST(ScriptText, LocateLinesThroughMarkers) {
    TestContext ctx;
    TempFolder dir;
    std::string inc = dir.Write("inc.qel", "i1\ni2\n");
    std::string text = "m1\n#include \"" + inc + "\"\nm3\n";
    HGLOBAL h = Block(text);
    int len = ExpandIncludes(ctx.get(), h, "main.qel", nullptr, nullptr, 0);
    ASSERT_GT(len, 0);
    // Copied before scrambling, so that lines can be searched for as text. Scrambling moves no
    // byte, and an offset found in the copy is valid in the block.
    std::string plain = Text(h);
    ScrambleScriptBuffer(ctx.get(), static_cast<char*>(GlobalLock(h)), uint32_t(len + 1));
    GlobalUnlock(h);
    struct Case {
        const char* line;
        int number;
        const char* file;
    } cases[] = {{"m1", 1, "main.qel"}, {"i1", 1, nullptr}, {"i2", 2, nullptr}, {"m3", 3, "main.qel"}};
    for (const Case& c : cases) {
        // Searching for LF plus the line and adding 1 gives the offset of its first byte. This
        // works for "m1" too, because the marker before it ends in LF.
        size_t at = plain.find(std::string("\n") + c.line) + 1;
        char file[MAX_PATH], lineText[64];
        // -5 is not an expected answer for either, so a value left unwritten would fail the
        // checks.
        int body = -5, kind = -5;
        int n = LocateScriptLine(ctx.get(), h, int32_t(at), file, sizeof file, lineText, sizeof lineText, &body,
                                 &kind, -1, 0);
        EXPECT_EQ(n, c.number) << c.line;
        EXPECT_EQ(std::string(file), c.file ? std::string(c.file) : inc) << c.line;
        EXPECT_STREQ(lineText, c.line);
        EXPECT_EQ(kind, 1);
        EXPECT_EQ(body, 0);
    }
    GlobalFree(h);
}

namespace {

// An encoder written from the documented layout, independent of the decoder.
std::string EncodeKind1or2(int kind, const std::string& plain, uint32_t salt, const char* code) {
    uint32_t x = salt;
    // Kind 2 mixes an FNV-1a hash of the user's code into the salt; kind 1 starts from the salt
    // alone and ignores the code.
    if (kind == 2) {
        uint32_t h = 2166136261u;
        for (const char* s = code; *s; ++s) h = (h ^ uint8_t(*s)) * 16777619u;
        x ^= h;
    }
    // The shifts and XORs below would keep a zero state at zero for good and leave the text
    // unchanged, so zero is replaced by 1.
    if (!x) x = 1;
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(plain.data()), uInt(plain.size())));
    // The header takes 16 bytes: the kind, the mark "QES", then salt, plain length and CRC of the
    // plain text at offsets 4, 8 and 12. The body follows at 16.
    std::string out(16, '\0');
    out[0] = char(kind);
    memcpy(&out[1], "QES", 3);
    uint32_t words[3] = {salt, uint32_t(plain.size()), crc};
    memcpy(&out[4], words, 12);
    for (char c : plain) {
        // The state advances once before each byte, and its low 8 bits are XORed with that byte.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out += char(uint8_t(c) ^ uint8_t(x));
    }
    return out;
}

int Decode(TestContext& ctx, std::string& data) {
    std::vector<char> buf(data.begin(), data.end());
    // Decoding happens in place. The added null is not counted in the size passed on, and it lets
    // the result be read as a string, so a buffer emptied after a failure gives "".
    buf.push_back(0);
    int r = DecodeScriptBuffer(ctx.get(), buf.data(), uint32_t(data.size()));
    data.assign(buf.data());
    return r;
}

}  // namespace

TEST(EncodedScript, KindsOneTwoAndThree) {
    TestContext ctx;
    ctx->settings.quietMode = 1;  // failures write no box (and no log without a name)
    std::string plain = "x = 1\r\necho(\"\xE9t\xE9\")\r\n";

    std::string one = EncodeKind1or2(1, plain, 0xDEADBEEF, "");
    std::string data = one;
    EXPECT_NE(Decode(ctx, data), 0);
    EXPECT_EQ(data, plain);

    // One byte is damaged in each part of the data. Offset 9 is the second length byte: the plain
    // text has 20 characters, and XOR with 0x5A makes the length 20 + 90 * 256 = 23060, far more
    // than the data holds.
    struct Damage {
        size_t at;
        const char* what;
    } damages[] = {{20, "body"}, {14, "crc"}, {2, "mark"}, {9, "length"}};
    for (const Damage& d : damages) {
        data = one;
        data[d.at] = char(data[d.at] ^ 0x5A);
        EXPECT_EQ(Decode(ctx, data), 0) << d.what;
        EXPECT_EQ(data, "") << d.what;  // nothing of it is left to run
    }
    // Twelve bytes end before the CRC, so the header itself is incomplete.
    data = one.substr(0, 12);
    EXPECT_EQ(Decode(ctx, data), 0);
    EXPECT_EQ(data, "");

    // Kind 2 needs a code from the user; none can be asked for yet.
    data = EncodeKind1or2(2, plain, 77, "secret");
    EXPECT_EQ(Decode(ctx, data), 0);
    EXPECT_EQ(data, "");
    // The code is case-sensitive: two spellings with the same salt give different starting states.
    EXPECT_EQ(EncodedKeyStart(2, 77, "secret") != EncodedKeyStart(2, 77, "Secret"), true);

    // Kind 3: a blank became 3 and every byte has its halves exchanged.
    std::string three = "\x03";
    // "x" is 0x78 and becomes 0x87. The leading 3 is not exchanged; it marks the kind and decodes
    // to the blank at the start of the result.
    for (char c : std::string("x = 1\n")) three += char(uint8_t(uint8_t(c) << 4 | uint8_t(c) >> 4));
    data = three;
    EXPECT_NE(Decode(ctx, data), 0);
    EXPECT_EQ(data, " x = 1\n");
}
