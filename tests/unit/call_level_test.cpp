// Unit tests of the block-at-a-time file-name texts of call levels: every
// length, a difference at every place (also in bytes above 127), bytes
// after the end left as they were, the same answers and bytes as the
// byte-wise routines, for arrays that are only words, only whole blocks of
// sixteen, and blocks with words after them.
#include <gtest/gtest.h>

#include "engine/call_level.h"
#include "engine/fast_text.h"

#include <string.h>

namespace {

template <size_t N> void CompareAsByteWise() {
    alignas(4) char a[N], b[N];
    for (int len = 0; len < int(N); ++len) {
        memset(a, 'x', sizeof a);
        memset(b, 'y', sizeof b);  // past the end the arrays differ
        for (int i = 0; i < len; ++i) a[i] = b[i] = char(i % 3 == 2 ? 0xC0 + i % 32 : 'A' + i % 26);
        a[len] = b[len] = 0;
        EXPECT_TRUE(FixedTextEq(a, b)) << N << " " << len;
        for (int at = 0; at <= len; ++at) {
            for (char other : {char(0), char('q'), char(0xE9)}) {
                char kept = b[at];
                b[at] = at == len ? (other ? other : 'q') : (other == kept ? 'q' : other);  // longer, shorter, other
                EXPECT_EQ(FixedTextEq(a, b), QStrEq(a, b)) << N << " " << len << " " << at;
                EXPECT_FALSE(FixedTextEq(a, b)) << N << " " << len << " " << at;
                b[at] = kept;
            }
        }
    }
}

template <size_t N> void CopyAsByteWise() {
    alignas(4) char from[N], to[N], expected[N];
    for (int len = 0; len < int(N) + 2; ++len) {
        memset(from, 'x', sizeof from);
        for (int i = 0; i < len && i < int(N); ++i) from[i] = char(i % 5 == 4 ? 0xA0 + i % 64 : 'a' + i % 26);
        if (len < int(N)) from[len] = 0;  // else no end: the copy cuts it at N - 1
        memset(to, '#', sizeof to);
        memset(expected, '#', sizeof expected);
        QStrCopyN(expected, from, sizeof expected);
        FixedTextCopy(to, from);
        EXPECT_EQ(memcmp(to, expected, sizeof to), 0) << N << " " << len;
    }
}

}  // namespace

TEST(CallLevelTexts, CompareAsByteWise) {
    CompareAsByteWise<4>();
    CompareAsByteWise<20>();
    CompareAsByteWise<32>();
    CompareAsByteWise<260>();
}

TEST(CallLevelTexts, CopyAsByteWise) {
    CopyAsByteWise<4>();
    CopyAsByteWise<20>();
    CopyAsByteWise<32>();
    CopyAsByteWise<260>();
}
