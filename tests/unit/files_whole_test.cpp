// Unit tests of FileGet, FileGetW, FilePut, FilePutW, FileCreateTemp,
// FileSize and FileSizeEx: zero bytes, byte-order marks, block boundaries
// of the two-pass conversions, and the totals of sizes.
#include "files_support.h"

#include <string>

// Runs the file built-ins through the script evaluator and compares what they return, or what they
// leave on disk, with bytes the tests build themselves. A table row pairs a call with its result
// as text: s: for text, i: for an integer, E with a number for an error. Larger inputs are laid
// out so that characters straddle the 32768-byte blocks, where a conversion has to keep both parts
// together.
TEST_F(FilesTest, WholeFileGet) {
    // The lengths are given because the literals hold zero bytes, at which a plain std::string
    // construction would stop. After the mark, 8 bytes make four UTF-16 units: a, U+00E9, zero and
    // b.
    std::string le = std::string("\xFF\xFE", 2) + std::string("a\0\xE9\0\0\0b\0", 8);
    std::string be = std::string("\xFE\xFF", 2) + std::string("\0a\0\xE9\0\0\0b", 8);
    Write("z.txt", std::string("a\0b", 3));
    Write("le.txt", le);
    Write("be.txt", be);
    Write("empty.txt", "");
    Write("one.txt", "x");
    Write("bom.txt", std::string("\xFF\xFE", 2));
    // A zero unit is dropped, or replaced by the second argument; two characters there give 1803.
    // The expected byte E9 holds for an ANSI code page that maps U+00E9 to it, as Windows-1252
    // does.
    Run({
        {"FileGet('z.txt')", "s:ab"},
        {"FileGet('z.txt', '|')", "s:a|b"},
        {"FileGet('z.txt', '||')", "E1803"},
        {"FileGet('le.txt')", "s:a\xE9" "b"},
        {"FileGet('be.txt', '_')", "s:a\xE9_b"},
        {"FileGet('empty.txt')", "s:"},
        {"FileGet('one.txt')", "s:x"},
        {"FileGet('bom.txt')", "s:"},
        {"FileGet('missing.txt')", "E1800"},
        {"FileGetW('z.txt', '-')", "s:a-b"},
        {"FileGetW('le.txt')", "s:a\xE9" "b"},
        {"FileGetW('be.txt')", "s:a\xE9" "b"},
        {"FileGetW('missing.txt')", "E1800"},
        {"FileGetW('z.txt', 'ab')", "E1803"},
    });
    // The table shows FileGetW results with s: too, so the wide result type is told from the ANSI
    // one here.
    EXPECT_EQ(Raw("FileGet('le.txt')").substr(0, 2), "s:");
    EXPECT_EQ(Raw("FileGetW('z.txt')").substr(0, 2), "w:");
}

TEST_F(FilesTest, WholeFileBlocks) {
    // Files larger than one 32768-byte block, in every conversion.
    std::string ansi, wide;
    // 70001 characters need three blocks as ANSI and five as UTF-16 (140004 bytes with the mark).
    // The lone line feeds would show up a line-end translation.
    for (int i = 0; i < 70001; ++i) {
        char c = char('a' + i % 26);
        if (i % 1000 == 999) c = '\n';
        if (i % 4099 == 0) c = '\xE9';
        ansi += c;
        wide += c;
        wide += '\0';
    }
    Write("a.txt", ansi);
    Write("w.txt", std::string("\xFF\xFE", 2) + wide);
    std::string swapped = "\xFE\xFF";
    for (size_t i = 0; i < wide.size(); i += 2) swapped += std::string{wide[i + 1], wide[i]};
    Write("b.txt", swapped);
    for (const char* call : {"FileGet('a.txt')", "FileGetW('a.txt')", "FileGet('w.txt')", "FileGetW('w.txt')",
                             "FileGet('b.txt')", "FileGetW('b.txt')"}) {
        std::string got = Text(call);
        EXPECT_EQ(got.size(), ansi.size()) << call;
        EXPECT_TRUE(got == ansi) << call;
    }
    // A surrogate pair split by the block boundary stays one character.
    std::wstring text(16383, L'x');
    // The 16383 x take 32766 bytes, so counted from behind the mark the high surrogate ends the
    // first block and the low one starts the second at byte 32768.
    text += L"\xD83D\xDE00y";
    std::string u;
    for (wchar_t c : text) u += std::string{char(c & 0xFF), char(c >> 8)};
    Write("s.txt", std::string("\xFF\xFE", 2) + u);
    ASSERT_EQ(ev_.Run(Sub("FileGetW('s.txt')").c_str()), 0);
    EXPECT_TRUE(std::wstring(HeapPtrW(ctx(), ev_.result().wide)) == text);
    // The expected text comes from one call that sees both halves of the pair. The length -1 makes
    // n count the terminator, hence the cut to n - 1.
    int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string whole(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &whole[0], n, nullptr, nullptr);
    whole.resize(size_t(n - 1));
    EXPECT_TRUE(Text("FileGet('s.txt')") == whole);
    // Multi-byte characters of the context code page split by the block
    // boundary are converted whole.
    struct Cp {
        UINT cp;
        std::string ch;
    } cps[] = {{932, "\x82\xA0"}, {65001, "\xE3\x81\x82"}, {65001, "\xF0\x9F\x98\x80"}};
    for (const Cp& c : cps) {
        // Covers every split: for a three-byte character lead runs from 32766 (two bytes before
        // the boundary) to 32768 (the character starts the next block).
        for (size_t lead = 32768 - c.ch.size() + 1; lead <= 32768; ++lead) {
            std::string bytes = std::string(lead, 'a') + c.ch + "z";
            Write("m.txt", bytes);
            ctx()->settings.codePage = c.cp;
            ASSERT_EQ(ev_.Run(Sub("FileGetW('m.txt')").c_str()), 0);
            std::wstring got = HeapPtrW(ctx(), ev_.result().wide);
            ctx()->settings.codePage = CP_ACP;
            int n = MultiByteToWideChar(c.cp, 0, bytes.data(), int(bytes.size()), nullptr, 0);
            std::wstring want(size_t(n), L'\0');
            MultiByteToWideChar(c.cp, 0, bytes.data(), int(bytes.size()), &want[0], n);
            EXPECT_TRUE(got == want) << c.cp << " at " << lead;
        }
    }
}

TEST_F(FilesTest, WholeFilePut) {
    Both([&] {
        // The result is the number of bytes written, mark included: 'ab' as UTF-16 is 2 + 4 = 6.
        Run({
            {"FilePut('p.txt', 'abc')", "i:3"},
            {"FilePut('e.txt', '')", "i:0"},
            {"FilePutW('w.txt', 'ab')", "i:6"},
            {"FilePut('nofolder\\p.txt', 'abc')", "E1800"},
        });
        EXPECT_EQ(Read("p.txt"), "abc");
        EXPECT_TRUE(Exists("e.txt"));
        EXPECT_EQ(Read("e.txt"), "");
        EXPECT_EQ(Read("w.txt"), std::string("\xFF\xFE" "a\0b\0", 6));
        // A shorter text must replace the old file whole; without truncation xbc would remain.
        Run({{"FilePut('p.txt', 'x')", "i:1"}});
        EXPECT_EQ(Read("p.txt"), "x");
    });
}

TEST_F(FilesTest, TemporaryFiles) {
    Both([&] {
        std::string name = V("t = FileCreateTemp('qelprefix')");
        ASSERT_EQ(name.substr(0, 2), "s:");
        std::string path = name.substr(2);
        EXPECT_NE(path.find("qel"), std::string::npos);
        WIN32_FILE_ATTRIBUTE_DATA ad;
        ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &ad));
        EXPECT_EQ(ad.nFileSizeLow, 0u);
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        EXPECT_EQ(_strnicmp(path.c_str(), temp, strlen(temp)), 0);
        DeleteFileA(path.c_str());
    });
}

TEST_F(FilesTest, SizeTotals) {
    Both([&] {
        Write("ten.txt", "0123456789");
        Write("three.txt", "abc");
        // Share mode 0 shuts out other opens while the handle lives. FileSize then counts the file
        // as 0, also within '*.txt' (10 + 3 + 0 = 13), while FileSizeEx still finds its 5 bytes.
        HANDLE held = CreateFileA(P("held.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD done;
        WriteFile(held, "12345", 5, &done, nullptr);
        FlushFileBuffers(held);
        Run({
            {"FileSize('missing.txt|ten.txt')", "i:10"},
            {"FileSize('ten.txt', 1)", "s:10"},
            {"FileSize('*.txt')", "i:13"},
            {"FileSize('*.zzz')", "i:0"},
            {"FileSize('')", "i:0"},
            {"FileSize('held.txt')", "i:0"},
            {"FileSizeEx('held.txt')", "i:5"},
            {"FileSizeEx('ten.txt|three.txt|ten.txt', 1)", "s:23"},
        });
        CloseHandle(held);
        EXPECT_EQ(ctx()->fileState.hugeNumberMode, 0);
    });
    // A total beyond 2147483645 stays a float, and is digit text in mode 1.
    HANDLE big = CreateFileA(P("big.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    LARGE_INTEGER at;
    // Moving the end of file sets the size without writing data. 3221225472 is above the signed
    // 32-bit range, where it would wrap to -1073741824.
    at.QuadPart = 3221225472LL;
    SetFilePointerEx(big, at, nullptr, FILE_BEGIN);
    SetEndOfFile(big);
    CloseHandle(big);
    EXPECT_EQ(V("FileSizeEx('big.bin', 1)"), "s:3221225472");
    EXPECT_EQ(V("FileSize('big.bin', 1)"), "s:3221225472");
    EXPECT_EQ(ev_.Run(Sub("FileSizeEx('big.bin')").c_str()), 0);
    EXPECT_EQ(ev_.result().type, VT_Q_FLOAT);
    EXPECT_EQ(V("FileSizeEx('big.bin') == 3221225472.0"), "i:1");
    DeleteFileA(P("big.bin").c_str());
}
