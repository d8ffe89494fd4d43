// Unit tests of the string primitives and the wildcard matcher: the null
// results callers rely on, which bytes are compared, and the double-byte
// rules under code page 932 (Shift-JIS), where "\x83\x5C" is one character
// whose trail byte is a backslash and "\x82\x61" one whose trail byte is "a".
#include <gtest/gtest.h>

#include "engine/errors.h"
#include "text_call.h"
#include "textdata/strprim.h"
#include "textdata/wildmatch.h"

namespace {

// Offset of a found pointer in its text, -1 for null.
template <class C> int Off(const C* base, const C* p) { return p ? int(p - base) : -1; }

}  // namespace

TEST(StrPrim, SearchAndLastCharacter) {
    struct Case {
        const char* text;
        int chr, rchr, slash, pathDelim, lastChar, nonBlank;
    } cases[] = {
        // text        chr('a') rchr('a') LastSlash LastPathDelim LastCharPtr LastNonBlank
        {"", -1, -1, -1, -1, 0, -1},
        {"C:", -1, -1, -1, 1, 1, 1},
        {"a\\b/a", 0, 4, 3, 3, 4, 4},
        {"x:a\\", 2, 2, 3, 3, 3, 3},
        {"ab \t", 0, 0, -1, -1, 3, 1},
        {" \t", -1, -1, -1, -1, 1, -1},
    };
    for (const Case& c : cases) {
        const char* s = c.text;
        EXPECT_EQ(Off(s, MyStrChr(s, 'a')), c.chr) << s;
        EXPECT_EQ(Off(s, MyStrRChr(s, 'a')), c.rchr) << s;
        EXPECT_EQ(Off(s, LastSlash(s)), c.slash) << s;
        EXPECT_EQ(Off(s, LastPathDelim(s)), c.pathDelim) << s;
        EXPECT_EQ(Off(s, LastCharPtr(s)), c.lastChar) << s;
        EXPECT_EQ(Off(s, LastNonBlank(s)), c.nonBlank) << s;
        std::wstring w = Widen(s);
        const wchar_t* ws = w.c_str();
        EXPECT_EQ(Off(ws, MyStrChrW(ws, L'a')), c.chr) << s;
        EXPECT_EQ(Off(ws, LastSlashW(ws)), c.slash) << s;
        EXPECT_EQ(Off(ws, LastPathDelimW(ws)), c.pathDelim) << s;
        EXPECT_EQ(Off(ws, LastCharPtrW(ws)), c.lastChar) << s;
        EXPECT_EQ(CharCountW(ws), strlen(s));
    }
    EXPECT_EQ(MyStrChr("abc", 0), nullptr);
    EXPECT_EQ(MyStrChrW(L"abc", 0), nullptr);
    EXPECT_EQ(CharCount(nullptr), 0u);
}

TEST(StrPrim, StrStrNeverMatchesEmpty) {
    struct Case {
        const char* text;
        const char* pat;
        int exact, nocase;
    } cases[] = {
        {"abcabc", "ca", 2, 2}, {"abc", "", -1, -1}, {"", "a", -1, -1}, {"aaab", "aab", 1, 1},
        {"ABC", "bc", -1, 1},   {"ab", "abc", -1, -1}, {"xAbC", "aBc", -1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Off(c.text, MyStrStr(c.text, c.pat)), c.exact) << c.text << " / " << c.pat;
        EXPECT_EQ(Off(c.text, MyStrStrI(c.text, c.pat)), c.nocase) << c.text << " / " << c.pat;
        std::wstring t = Widen(c.text), p = Widen(c.pat);
        EXPECT_EQ(Off(t.c_str(), MyStrStrW(t.c_str(), p.c_str())), c.exact) << c.text;
        EXPECT_EQ(Off(t.c_str(), MyStrStrIW(t.c_str(), p.c_str())), c.nocase) << c.text;
    }
    EXPECT_EQ(MyStrStr(nullptr, "a"), nullptr);
    EXPECT_EQ(MyStrStr("a", nullptr), nullptr);
}

TEST(StrPrim, DoubleByteRules) {
    DbcsScope dbcs(932);
    ASSERT_TRUE(IsLeadByte(0x82)) << "code page 932 not available";
    ASSERT_FALSE(IsLeadByte('a'));
    const char* sjis = "a\x83\x5C" "b\x82\x61";   // a, SO, b, FULLWIDTH B
    EXPECT_EQ(CharCount(sjis), 4u);
    // A trail byte is never a match, a delimiter or a slash.
    EXPECT_EQ(MyStrChr(sjis, 0x5C), nullptr);
    EXPECT_EQ(MyStrChr("\x82\x61", 'a'), nullptr);
    EXPECT_EQ(Off(sjis, MyStrChr(sjis, 'b')), 3);
    EXPECT_EQ(MyStrRChr("\x82\x61", 'a'), nullptr);
    EXPECT_EQ(LastSlash("dir\x83\x5C"), nullptr);
    EXPECT_EQ(Off("a\\\x83\x5C", LastSlash("a\\\x83\x5C")), 1);
    EXPECT_EQ(LastPathDelim("\x83\x5C"), nullptr);
    // The last character of a text ending in a double-byte character is its lead byte.
    EXPECT_EQ(Off(sjis, LastCharPtr(sjis)), 4);
    EXPECT_EQ(Off("\x82\x61 ", LastNonBlank("\x82\x61 ")), 0);
    // A lead byte right before the NUL is a character of its own.
    EXPECT_EQ(CharCount("a\x82"), 2u);
    // MyStrStr compares bytes at every byte position, even inside a character.
    EXPECT_EQ(Off(sjis, MyStrStr(sjis, "\x5C")), 2);
    // Walking a list of strings with MyCharNext goes on after a NUL.
    const char list[] = "\x82\x61\0b\0";
    const char* p = list;
    p = MyCharNext(p);
    EXPECT_EQ(p - list, 2);
    p = MyCharNext(p);
    EXPECT_EQ(p - list, 3);
    EXPECT_EQ(*p, 'b');
}

TEST(StrPrim, CharacterComparisons) {
    EXPECT_TRUE(CharEqualNoCase("a", "A"));
    EXPECT_FALSE(CharEqualNoCase("a", "b"));
    EXPECT_TRUE(WCharEqualNoCase(L"a", L"A"));
    EXPECT_FALSE(WCharEqual(L"a", L"A"));
    DelimChar comma = DelimCharOf(",");
    EXPECT_TRUE(DelimCharEqual(",x", comma));
    EXPECT_FALSE(DelimCharEqual("x,", comma));
    {
        DbcsScope dbcs(932);
        // A lead byte never equals a single-byte character.
        EXPECT_FALSE(CharEqualNoCase("\x82\x61", "a"));
        EXPECT_TRUE(CharEqualNoCase("\x82\x61", "\x82\x61"));
        // Full-width a and A are the same letter ignoring case.
        EXPECT_TRUE(CharEqualNoCase("\x82\x81", "\x82\x60"));
        DelimChar so = DelimCharOf("\x83\x5C");
        EXPECT_EQ(so.trail, 0x5C);
        EXPECT_TRUE(DelimCharEqual("\x83\x5C", so));
        EXPECT_FALSE(DelimCharEqual("\x83\x5D", so));
    }
}

TEST(StrPrim, NumberedItems) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    EXPECT_EQ(ListItemCount(nullptr, ','), 0);
    EXPECT_EQ(ListItemCount("", ','), 0);
    EXPECT_EQ(ListItemCount(",a", ','), 2);
    EXPECT_EQ(ListItemCount("a,b,", ','), 3);
    struct Case {
        const char* text;
        int n, size, answer;
        const char* item;
    } cases[] = {
        {",a", 1, 10, 1, ""},       {",a", 2, 10, 1, "a"},        {"a,b,c", 4, 10, 1, ""},
        {"a,bcdef", 2, 3, 1, "bc"}, {"a,b", 0, 10, 0, ""},        {"a,b", -1, 10, 1, ""},
        {"", 1, 10, 1, ""},         {"a,b", 2, 1, 1, ""},
    };
    for (const Case& c : cases) {
        char buf[16] = "junk";
        EXPECT_EQ(ListItemGet(ctx, c.text, ',', c.n, buf, c.size), c.answer) << c.text << " " << c.n;
        EXPECT_STREQ(buf, c.item) << c.text << " " << c.n;
    }
    char buf[4] = "x";
    EXPECT_EQ(ListItemGet(ctx, "a", ',', 1, buf, 0), 0);
    EXPECT_STREQ(buf, "x");
    EXPECT_EQ(ListItemGet(ctx, "a", ',', 1, nullptr, 4), 0);
    EXPECT_EQ(ListItemGet(ctx, nullptr, ',', 1, buf, 4), 0);
    EXPECT_STREQ(buf, "");

    ctx->err.error = 0;
    EXPECT_EQ(ListItemInt(ctx, "1,x,3", ',', 3), 3);
    EXPECT_EQ(ListItemInt(ctx, "1,x,3", ',', 2), 0);
    EXPECT_EQ(ctx->err.error, 1688);
    ctx->err.error = 1234;   // an error already pending stays
    EXPECT_EQ(ListItemInt(ctx, "1,x,3", ',', 2), 0);
    EXPECT_EQ(ctx->err.error, 1234);
    ctx->err.error = 0;
}

TEST(WildMatch, MatchLengths) {
    struct Case {
        const char* text;
        const char* pat;
        int len;
    } cases[] = {
        {"abc", "a", 1},     {"abc", "A*", 3},    {"abc", "*", 3},     {"abc", "abcd", 0},
        {"abc", "ab*", 3},   {"abc", "abc**", 3}, {"abac", "*a?c", 0}, {"xab", "*?b", 0},
        {"abcd", "*c", 3},   {"ab", "*c", 0},     {"ab", "ab?", 0},    {"", "*", 0},
        {"abc", "", 0},      {"hello", "h?l*o", 5}, {"aXbXc", "*x*c", 5}, {"abab", "*b", 2},
        {"ab", "a**b", 2},   {"abc", "?", 1},     {"ABC", "a?c", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WildMatch(c.text, c.pat), c.len) << c.text << " / " << c.pat;
        std::wstring t = Widen(c.text), p = Widen(c.pat);
        EXPECT_EQ(WildMatchW(t.c_str(), p.c_str()), c.len) << c.text << " / " << c.pat;
    }
    // A bounded text ends at its length.
    EXPECT_EQ(WildMatchN("abc,def", 3, "a*"), 3);
    EXPECT_EQ(WildMatchN("abc,def", 3, "abc,"), 0);
    EXPECT_EQ(WildMatchN("abc", 0, "*"), 0);
}

TEST(WildMatch, DoubleByteCharacters) {
    DbcsScope dbcs(932);
    // "?" takes a double-byte character whole; literals compare both bytes.
    EXPECT_EQ(WildMatch("\x82\x61" "b", "?b"), 3);
    EXPECT_EQ(WildMatch("\x82\x61" "b", "\x82\x61" "B"), 3);
    EXPECT_EQ(WildMatch("\x82\x62", "\x82\x61"), 0);
    EXPECT_EQ(WildMatch("x\x83\x5C" "c", "*\\c"), 0);   // a trail byte is no "\"
    EXPECT_EQ(WildMatch("x\x83\x5C" "c", "*\x83\x5C"), 3);
}
