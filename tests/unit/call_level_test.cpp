// Unit tests of the word-at-a-time file-name texts of call levels: every
// length, a difference at every place, bytes after the end left as they
// were, the same answers and bytes as the byte-wise routines.
#include <gtest/gtest.h>

#include "engine/call_level.h"
#include "engine/fast_text.h"

#include <string.h>

TEST(CallLevelTexts, CompareAsByteWise) {
    alignas(4) char a[260], b[260];
    for (int len = 0; len < 260; ++len) {
        memset(a, 'x', sizeof a);
        memset(b, 'y', sizeof b);  // past the end the arrays differ
        for (int i = 0; i < len; ++i) a[i] = b[i] = char('A' + i % 26);
        a[len] = b[len] = 0;
        EXPECT_TRUE(FixedTextEq(a, b)) << len;
        for (int at = 0; at <= len; ++at) {
            char kept = b[at];
            b[at] = at == len ? 'q' : 0;  // longer, or shorter
            EXPECT_EQ(FixedTextEq(a, b), QStrEq(a, b)) << len << " " << at;
            EXPECT_FALSE(FixedTextEq(a, b));
            b[at] = kept;
        }
    }
}

TEST(CallLevelTexts, CopyAsByteWise) {
    alignas(4) char from[260], to[260], expected[260];
    for (int len = 0; len < 262; ++len) {
        memset(from, 'x', sizeof from);
        for (int i = 0; i < len && i < 260; ++i) from[i] = char('a' + i % 26);
        if (len < 260) from[len] = 0;  // else no end: the copy cuts it at 259
        memset(to, '#', sizeof to);
        memset(expected, '#', sizeof expected);
        QStrCopyN(expected, from, sizeof expected);
        FixedTextCopy(to, from);
        EXPECT_EQ(memcmp(to, expected, sizeof to), 0) << len;
    }
}
