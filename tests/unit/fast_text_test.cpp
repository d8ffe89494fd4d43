// Unit tests of the engine's own text primitives: every start alignment and
// every length around the 16-byte blocks they read, against the platform's
// own functions.
#include <gtest/gtest.h>

#include <windows.h>

#include "engine/fast_text.h"

#include <string.h>

namespace {

TEST(FastText, LengthAndSearchAtEveryAlignment) {
    alignas(16) char buf[128];
    for (int start = 0; start < 16; ++start) {
        for (int len = 0; len < 64; ++len) {
            memset(buf, 'x', sizeof buf);
            buf[start + len] = 0;
            const char* s = buf + start;
            ASSERT_EQ(QStrLen(s), size_t(len)) << start << " " << len;
            EXPECT_EQ(QStrChrOrEnd(s, '%'), s + len);
            if (len > 0) {
                buf[start + len - 1] = '%';
                EXPECT_EQ(QStrChrOrEnd(s, '%'), s + len - 1);
                buf[start] = '%';
                EXPECT_EQ(QStrChrOrEnd(s, '%'), s);
            }
        }
    }
    // Bytes above 127 are no terminators.
    const char high[] = "\xff\x80\xfe%";
    EXPECT_EQ(QStrLen(high), 4u);
    EXPECT_EQ(QStrChrOrEnd(high, '%'), high + 3);
}

TEST(FastText, WideLengthAtEveryAlignment) {
    alignas(16) wchar_t buf[80];
    for (int start = 0; start < 8; ++start) {
        for (int len = 0; len < 40; ++len) {
            for (wchar_t& c : buf) c = L'x';
            buf[start + len] = 0;
            ASSERT_EQ(QWcsLen(buf + start), size_t(len)) << start << " " << len;
        }
    }
    // Units whose low or high byte is 0 are no terminators.
    const wchar_t units[] = {0x0100, 0x0041, 0x4100, 0xFF00, 0};
    EXPECT_EQ(QWcsLen(units), 4u);
    // A text that starts at an odd address is measured unit by unit.
    alignas(16) char bytes[48] = {};
    for (int k = 0; k < 10; ++k) bytes[1 + 2 * k] = 'a';
    EXPECT_EQ(QWcsLen(reinterpret_cast<const wchar_t*>(bytes + 1)), 10u);
}

TEST(FastText, EqualityAndBoundedCopyMatchThePlatform) {
    EXPECT_TRUE(QStrEq("", ""));
    EXPECT_TRUE(QStrEq("abc", "abc"));
    EXPECT_FALSE(QStrEq("abc", "abd"));
    EXPECT_FALSE(QStrEq("abc", "ab"));
    EXPECT_FALSE(QStrEq("ab", "abc"));
    EXPECT_FALSE(QStrEq("ABC", "abc"));

    const char* sources[] = {"", "a", "hello", "exactly8"};
    for (const char* src : sources) {
        for (int size = 1; size <= 10; ++size) {
            char ours[16], theirs[16];
            memset(ours, '#', sizeof ours);
            memset(theirs, '#', sizeof theirs);
            QStrCopyN(ours, src, size);
            lstrcpynA(theirs, src, size);
            EXPECT_EQ(memcmp(ours, theirs, sizeof ours), 0) << src << " " << size;
        }
    }
    char untouched[4] = "abc";
    QStrCopyN(untouched, "zzz", 0);
    EXPECT_STREQ(untouched, "abc");
}

}  // namespace
