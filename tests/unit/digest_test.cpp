// Unit tests of FileDigest and FileDigestGetKey against known digests.
#include "data_support.h"
#include "engine/process_state.h"

#include <stdio.h>

namespace {

class DigestTest : public DataTest {
protected:
    void SetUp() override {
        char dir[MAX_PATH];
        GetTempPathA(MAX_PATH, dir);
        // The process id keeps test processes that run at the same time from writing or deleting
        // each other's files.
        snprintf(abc_, sizeof abc_, "%sqel_digest_abc_%lu.txt", dir, GetCurrentProcessId());
        snprintf(empty_, sizeof empty_, "%sqel_digest_empty_%lu.txt", dir, GetCurrentProcessId());
        Write(abc_, "abc");
        Write(empty_, "");
    }
    void TearDown() override {
        DeleteFileA(abc_);
        DeleteFileA(empty_);
    }
    static void Write(const char* name, const char* text) {
        // Binary mode writes the text byte for byte, which the fixed digests below depend on.
        FILE* f = fopen(name, "wb");
        ASSERT_TRUE(f);
        fputs(text, f);
        fclose(f);
    }
    // Makes a script string literal of the text. It is copied without any escaping, so backslashes
    // of a path arrive as they are.
    std::string Q(const char* s) {
        std::string r = "'";
        for (const char* p = s; *p; ++p) r += *p;
        return r + "'";
    }
    char abc_[MAX_PATH], empty_[MAX_PATH];
};

}  // namespace

TEST_F(DigestTest, KnownDigests) {
    std::string abc = Q(abc_), empty = Q(empty_);
    // Each pair is an expression and its expected outcome: "s:" and a string, or "E" and an error
    // number. With 1 as the third argument the hex digits come in groups of eight, joined by
    // hyphens for MD5 and by blanks for SHA1. The keyed cases fail step by step: no key, a key
    // without its number base, base 10, an odd count of digits, and a digit that is not hex.
    Run({
        {"FileDigest(" + abc + ", 'MD5', 0)", "s:900150983CD24FB0D6963F7D28E17F72"},
        {"FileDigest(" + abc + ", 'md5', 1)", "s:90015098-3CD24FB0-D6963F7D-28E17F72"},
        {"FileDigest(" + abc + ", 'SHA1', 0)", "s:A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"FileDigest(" + abc + ", 'sha', 1)", "s:A9993E36 4706816A BA3E2571 7850C26C 9CD0D89D"},
        {"FileDigest(" + empty + ", 'MD5', 0)", "s:D41D8CD98F00B204E9800998ECF8427E"},
        {"FileDigest(" + empty + ", 'SHA1', 0)", "s:DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"FileDigest(" + abc + ", 'MD4', 0)", "E1772"},
        {"FileDigest(" + abc + ", 'HMAC-MD5', 0)", "E1773"},
        {"FileDigest(" + abc + ", 'HMAC-MD5', 0, '00')", "E3066"},
        {"FileDigest(" + abc + ", 'HMAC-MD5', 0, '00', 10)", "E1828"},
        {"FileDigest(" + abc + ", 'HMAC-MD5', 0, '000', 16)", "E1819"},
        {"FileDigest(" + abc + ", 'HMAC-MD5', 0, '0G', 16)", "E1819"},
        {"FileDigestGetKey(1, 'pass', 16)", "E1829"},
        {"FileDigestGetKey(0, 'pass', 10)", "E1828"},
        {"FileDigestGetKey(0, 'pass', 16)", "E1774"},
        {"FileDigestGetKey(0, 'pass', 16, 'MD5')", "E3066"},
        {"FileDigestGetKey(0, 'pass', 16, 'MD4', 'RC4', 0)", "E1775"},
        {"FileDigestGetKey(0, 'pass', 16, 'MD5', 'AES', 0)", "E1776"},
    });
    // The extra text of a failing open names the call.
    EXPECT_EQ(V("FileDigest('" + std::string(abc_) + ".none', 'MD5', 0)"), "E1800");
    EXPECT_NE(ev_.ExtraText().find("CreateFile"), std::string::npos);
}

TEST_F(DigestTest, AnsiNameWithoutNt) {
    int saved = g_win.isWindowsNt;
    g_win.isWindowsNt = 0;
    std::string got = V("FileDigest(" + Q(abc_) + ", 'MD5', 0)");
    // The flag is global, so it is put back before the result is checked and later tests see the
    // real value.
    g_win.isWindowsNt = saved;
    EXPECT_EQ(got, "s:900150983CD24FB0D6963F7D28E17F72");
}

TEST_F(DigestTest, Md2) {
    std::string got = V("FileDigest(" + Q(abc_) + ", 'MD2', 0)");
    // E1825 here means that the provider cannot do the algorithm, which depends on the machine, so
    // the test is skipped and not failed.
    if (got == "E1825") GTEST_SKIP() << "the cryptography provider has no MD2: " << ev_.ExtraText();
    EXPECT_EQ(got, "s:DA853B0D3F88D99B30283A69E6DED6BB");
}

TEST_F(DigestTest, KeyedDigests) {
    std::string key = V("FileDigestGetKey(0, 'secret phrase', 16, 'SHA1', 'RC4', 128)");
    if (key[0] == 'E') GTEST_SKIP() << "no key derivation: " << key << " " << ev_.ExtraText();
    // This has to stop the test on failure, since the lines below cut off the first two characters
    // and use the rest as the key.
    ASSERT_EQ(key.substr(0, 2), "s:");
    std::string hex = key.substr(2);
    EXPECT_EQ(hex.size() % 2, 0u);
    // A plain-text key blob: header 08 02 00 00, the algorithm, the key length, the key.
    EXPECT_EQ(hex.substr(0, 8), "08020000");
    EXPECT_EQ(V("FileDigestGetKey(0, 'secret phrase', 16, 'SHA1', 'RC4', 128)"), key);   // stable
    std::string d1 = V("FileDigest(" + Q(abc_) + ", 'HMAC-MD5', 1, '" + hex + "', 16)");
    if (d1 == "E1825") GTEST_SKIP() << "the provider refuses the keyed hash: " << ev_.ExtraText();
    // RFC 2104 with the derived key, the first 16 bytes of SHA-1 of the phrase.
    EXPECT_EQ(key, "s:080200000168000010000000867C10BFD53DC9AB5C8A7B0A260E190C");
    EXPECT_EQ(d1, "s:D9B25269-378D191B-25885DEB-422CB056");
    // The same file and key must give the same digest again, while another file or another key, as
    // checked below, must change it.
    EXPECT_EQ(V("FileDigest(" + Q(abc_) + ", 'HMAC-MD5', 1, '" + hex + "', 16)"), d1);
    EXPECT_NE(V("FileDigest(" + Q(empty_) + ", 'HMAC-MD5', 1, '" + hex + "', 16)"), d1);
    std::string s1 = V("FileDigest(" + Q(abc_) + ", 'HMAC-SHA1', 1, '" + hex + "', 16)");
    EXPECT_EQ(s1, "s:36CE1305 FFE4B43D 206A4648 7578FEAA 80AFCE96");
    std::string other = V("FileDigestGetKey(0, 'other phrase', 16, 'SHA1', 'RC4', 128)");
    // The other key also starts with the "s:" mark, which is cut off because FileDigest takes bare
    // hex digits.
    EXPECT_NE(V("FileDigest(" + Q(abc_) + ", 'HMAC-MD5', 1, '" + other.substr(2) + "', 16)"), d1);
}
