// Unit tests of the lean forms of text built-ins (textdata/text_lean.h):
// over a grid of texts, positions, lengths and flags each lean form must
// give exactly its handler's ANSI answer, and under a double-byte code page
// every one must step aside. Also LeanEmitText into the text's own block.
#include <gtest/gtest.h>

#include "script_buffer.h"

#include <string.h>

#include <memory>

#include <string>
#include <vector>

#include "engine/hostif.h"
#include "engine/line_cache.h"
#include "engine/variables.h"
#include "expr_support.h"
#include "text_call.h"
#include "textdata/text_lean.h"

namespace {

// If taken is false the form stepped aside, and ival and s hold no answer. Otherwise text says
// which of them to read: s when it is true, ival when not.
struct LeanOutcome {
    bool taken;
    bool text;
    int32_t ival;
    std::string s;
};

// Calls the lean form of a handler straight, with no argument pack, and turns its answer into a
// plain value. A form answers in one of three ways: a number, a text it built in the buffer lent
// to it, or a part of one of its arguments that the caller still has to copy out.
LeanOutcome RunLean(TestContext& tc, BuiltinHandler h, const std::vector<TArg>& args, uint32_t room = 4096) {
    const LeanForm* form = LeanFormOf(h);
    EXPECT_NE(form, nullptr);
    LeanOutcome o{false, false, 0, ""};
    if (!form) return o;
    // Sized once and not grown again, so the pointers taken into its strings stay valid through
    // the call and through the copy made from them afterwards.
    std::vector<std::string> texts(args.size());
    LeanArg a[16];
    for (size_t j = 0; j < args.size(); ++j) {
        bool isText = args[j].kind != TArg::INT;
        // Bit j of textArgs is set when argument j, counted from 0, is text. ItemExtract takes a
        // number and two texts, so its bits 1 and 2 are set, which makes 6.
        EXPECT_EQ(isText, ((form->textArgs >> j) & 1) != 0) << "argument " << j + 1;
        texts[j] = args[j].s;
        a[j].text = isText ? texts[j].c_str() : nullptr;
        // The real length is not handed over; -1 takes its place.
        a[j].len = -1;
        a[j].ival = args[j].i;
    }
    LeanResult r;
    memset(&r, 0, sizeof r);
    // The buffer is filled with a letter so that a terminator the form did not write shows up in
    // the check below.
    std::vector<char> built(room + 1, 'Y');
    r.out = built.data();
    r.room = room;
    o.taken = form->fn(tc.get(), a, int(args.size()), &r);
    o.text = form->textResult;
    if (!o.taken) return o;
    if (!o.text) {
        o.ival = r.ival;
        return o;
    }
    if (r.arg == LEAN_OUT) {
        // The length has to stay below the room, since the terminator needs a place too: with a
        // room of 10 the longest text is 9.
        EXPECT_LT(r.len, room);
        EXPECT_EQ(built[r.len], 0);
        o.s.assign(built.data(), r.len);
        return o;
    }
    // The answer is not in the buffer here: r.arg is the index of the argument it comes from, and
    // from and len mark the part, which must lie inside that text. Cutting or trimming this way
    // needs no room at all.
    EXPECT_LT(r.arg, args.size());
    const std::string& src = texts[r.arg];
    EXPECT_LE(size_t(r.from) + r.len, src.size());
    std::vector<char> out(r.len + 1, 'X');
    // Copies the part out and changes its letter case on the way if map asks for it. The target
    // has one byte more than the text, for the terminator LeanEmitText has to add.
    LeanEmitText(out.data(), src.c_str() + r.from, r.len, r.map);
    EXPECT_EQ(out[r.len], 0);
    o.s.assign(out.data(), r.len);
    return o;
}

// The handler's ANSI answer and the lean form's are the same; where the
// handler fails, the lean form steps aside.
void ExpectSame(TestContext& tc, const char* name, BuiltinHandler h, const std::vector<TArg>& args) {
    TOut want = TextCall(tc, h, args);
    LeanOutcome got = RunLean(tc, h, args);
    std::string what = std::string(name) + "(";
    // Spells out the call, such as StrSub('a',1,2,), because the grids run through thousands of
    // calls and a failure would otherwise not tell its arguments.
    for (const TArg& a : args) what += (a.kind == TArg::INT ? std::to_string(a.i) : "'" + a.s + "'") + ",";
    what += ")";
    // The lean form must not answer at all here, so that the handler runs and raises its own
    // error.
    if (want.error) {
        EXPECT_FALSE(got.taken) << what << " fails with " << want.error;
        return;
    }
    // A failed ASSERT leaves only this function, so the grid goes on with its next call.
    ASSERT_TRUE(got.taken) << what;
    if (got.text) {
        EXPECT_EQ(want.type, uint32_t(VT_Q_TEXT)) << what;
        EXPECT_EQ(got.s, want.text) << what;
    } else {
        EXPECT_EQ(want.type, uint32_t(VT_Q_INT)) << what;
        EXPECT_EQ(got.ival, want.ival) << what;
    }
}

// Shared by the grids below. The texts of 16 and 17 letters lie on and just past a 16-byte block,
// the long one mixes letter case with bytes above 7F, and others are empty, blank throughout or
// have white space at one end only.
const std::vector<std::string>& Texts() {
    static const std::vector<std::string> t = {
        "", "a", "  ", "\t x \t", "The quick brown fox", "abcdefghijklmnop", "abcdefghijklmnopq",
        "Gr\xFC\xDF \xE9t\xE9 \xC0 la CAF\xC9 mixed Case over thirty-two bytes long",
        "aaa", "abab ab", "  lead", "trail  ", " , ; ",
    };
    return t;
}

}  // namespace

TEST(TextLean, CaseLengthAndTrimMatchTheirHandlers) {
    TestContext tc;
    for (const std::string& s : Texts()) {
        ExpectSame(tc, "StrLen", BiStrLen, {S(s)});
        ExpectSame(tc, "StrUpper", BiStrUpper, {S(s)});
        ExpectSame(tc, "StrLower", BiStrLower, {S(s)});
        ExpectSame(tc, "StrTrim", BiStrTrim, {S(s)});
        // No expected texts are written down, so flags such as 5 or -1 need no known meaning: the
        // two answers just have to agree.
        for (int flags : {0, 1, 2, 3, 4, 5, -1}) ExpectSame(tc, "StrTrim", BiStrTrim, {S(s), N(flags)});
    }
}

TEST(TextLean, StrSubOverEveryStartAndLength) {
    TestContext tc;
    for (const std::string& s : Texts()) {
        int n = int(s.size());
        for (int start = -2; start <= n + 2; ++start)
            for (int len = -3; len <= n + 2; ++len) ExpectSame(tc, "StrSub", BiStrSub, {S(s), N(start), N(len)});
        // Adding a start of 2 to a length of INT32_MAX would pass the range of an int, so the form
        // has to limit the length before it works out an end.
        for (int32_t big : {INT32_MAX, INT32_MIN}) {
            ExpectSame(tc, "StrSub", BiStrSub, {S(s), N(big), N(1)});
            ExpectSame(tc, "StrSub", BiStrSub, {S(s), N(1), N(big)});
            ExpectSame(tc, "StrSub", BiStrSub, {S(s), N(2), N(big)});
        }
    }
}

TEST(TextLean, SearchesOverEveryStartAndDirection) {
    TestContext tc;
    // Includes an empty text, one that is not found, pairs that differ only in case to part
    // StrIndex from StrIndexNc, and sets of characters for StrScan.
    const std::vector<std::string> subs = {"", "a", "ab", "AB", "fox", "FOX", "e ", "\xE9", "zzz", " ,", "ll"};
    for (const std::string& s : Texts()) {
        int n = int(s.size());
        for (const std::string& sub : subs)
            for (int start = -1; start <= n + 1; ++start)
                for (int back : {0, 1, 2}) {
                    ExpectSame(tc, "StrIndex", BiStrIndex, {S(s), S(sub), N(start), N(back)});
                    ExpectSame(tc, "StrIndexNc", BiStrIndexNc, {S(s), S(sub), N(start), N(back)});
                    ExpectSame(tc, "StrScan", BiStrScan, {S(s), S(sub), N(start), N(back)});
                    // The end runs from -1 to one past the text and can lie before the start, so
                    // empty and reversed ranges are compared as well.
                    for (int end : {-1, 0, 1, 3, n, n + 1})
                        ExpectSame(tc, "StrCnt", BiStrCnt, {S(s), S(sub), N(start), N(end), N(back)});
                }
    }
}

TEST(TextLean, ComparisonsMatchTheirHandlers) {
    TestContext tc;
    const std::vector<std::string> others = {"", "a", "A", "abc", "ABC", "abd", "The quick", "the QUICK", "\xE9", "\xC9"};
    // Each pair is compared both ways round, so that less and greater are both checked, and
    // StriCmp also gets accented letters that differ only in case.
    for (const std::string& s : Texts())
        for (const std::string& o : others) {
            ExpectSame(tc, "StrCmp", BiStrCmp, {S(s), S(o)});
            ExpectSame(tc, "StrCmp", BiStrCmp, {S(o), S(s)});
            ExpectSame(tc, "StriCmp", BiStriCmp, {S(s), S(o)});
            ExpectSame(tc, "StriCmp", BiStriCmp, {S(o), S(s)});
        }
}

TEST(TextLean, ItemsOverEveryIndexAndDelimiter) {
    TestContext tc;
    const std::vector<std::string> lists = {"", "a", "a,b,c", ",a,,b,", "one two  three", "x\ty\t\tz", ",",
                                            "\xE9,\xE0|\xC9"};
    // An empty delimiter is a tab; one of two characters is an error.
    const std::vector<std::string> delims = {",", " ", "", "\t", "|", "\xE0", ",,", "ab"};
    // The delimiters of two characters make the handlers fail, and the lean forms then have to
    // step aside. ItemLocate on the empty list is different: its handler answers 0 without looking
    // at the delimiter, so the lean form must answer as well.
    for (const std::string& l : lists)
        for (const std::string& d : delims) {
            ExpectSame(tc, "ItemCount", BiItemCount, {S(l), S(d)});
            for (int i = -2; i <= 7; ++i) ExpectSame(tc, "ItemExtract", BiItemExtract, {N(i), S(l), S(d)});
            for (const char* item : {"", "a", "b", "two", "z", "\xE0"})
                ExpectSame(tc, "ItemLocate", BiItemLocate, {S(item), S(l), S(d)});
        }
}

TEST(TextLean, ReplaceAndFixMatchTheirHandlers) {
    TestContext tc;
    const std::vector<std::string> olds = {"", "a", "ab", "The", "x", "  ", "\xE9", "abcdefghijklmnopq"};
    const std::vector<std::string> news = {"", "-", "<<>>", "a"};
    for (const std::string& s : Texts()) {
        for (const std::string& o : olds)
            for (const std::string& n : news) ExpectSame(tc, "StrReplace", BiStrReplace, {S(s), S(o), S(n)});
        // The lengths tried below lie around the text's own, so each text is cut, kept as it is
        // and padded. For the empty text len - 1 is -1, a negative length.
        int len = int(s.size());
        for (const char* pad : {"", " ", "*", "ab", "\xE9x"})
            for (int n : {-1, 0, 1, 2, len - 1, len, len + 1, len + 5, 100}) {
                ExpectSame(tc, "StrFix", BiStrFix, {S(s), S(pad), N(n)});
                ExpectSame(tc, "StrFixLeft", BiStrFixLeft, {S(s), S(pad), N(n)});
            }
    }
}

// Char2Num and Num2Char give their handlers' answers also where a
// character may take two bytes.
TEST(TextLean, CharacterCodesMatchTheirHandlers) {
    TestContext tc;
    // Holds values on both sides of one byte. 256 + 65 and 0x10041 share the low byte 65 with
    // plain 65, and 0x8100 has a zero as its second byte.
    const std::vector<int32_t> codes = {0, 1, 65, 127, 128, 255, 256, 256 + 65, 0x8141, 0x82A0, 0x8100, -1, 0x10041};
    const std::vector<std::string> texts = {"", "A", "\xFF", "\x82\xA0", "\x82", "\x81\x41x"};
    for (int page : {0, 932}) {
        // Held by pointer so that only the second pass makes a scope; it ends with that pass.
        std::unique_ptr<DbcsScope> dbcs;
        if (page) dbcs.reset(new DbcsScope(UINT(page)));
        for (int32_t code : codes) ExpectSame(tc, "Num2Char", BiNum2Char, {N(code)});
        for (const std::string& t : texts) ExpectSame(tc, "Char2Num", BiChar2Num, {S(t)});
    }
}

// A text a form builds steps aside when it would not fit its room.
TEST(TextLean, BuiltTextsKeepToTheirRoom) {
    TestContext tc;
    // Nine characters and the terminator fill the room of 10 exactly; the ten characters of the
    // next call would need 11.
    EXPECT_TRUE(RunLean(tc, BiStrFix, {S("ab"), S("-"), N(9)}, 10).taken);
    EXPECT_FALSE(RunLean(tc, BiStrFix, {S("ab"), S("-"), N(10)}, 10).taken);
    EXPECT_TRUE(RunLean(tc, BiStrFix, {S("abcdefghijklmnop"), S("-"), N(12)}, 4).taken);  // a cut needs none
    // Three times "bcd" is 9 characters, 10 with the terminator, so this fits and the same call
    // with a room of 9 does not.
    EXPECT_TRUE(RunLean(tc, BiStrReplace, {S("aaa"), S("a"), S("bcd")}, 10).taken);
    EXPECT_FALSE(RunLean(tc, BiStrReplace, {S("aaa"), S("a"), S("bcd")}, 9).taken);
}

// Where a character may take two bytes every lean form steps aside.
TEST(TextLean, DoubleByteCodePageStepsAside) {
    TestContext tc;
    DbcsScope dbcs(932);
    // Seven bytes but five characters, so a form working by bytes would give 7 as its length and
    // could cut a character in two.
    const std::string s = "\x82\xA0x\x82\xA2 y";
    struct Case {
        BuiltinHandler h;
        std::vector<TArg> args;
    };
    const Case cases[] = {
        {BiStrLen, {S(s)}},
        {BiStrUpper, {S(s)}},
        {BiStrLower, {S(s)}},
        {BiStrSub, {S(s), N(2), N(2)}},
        {BiStrTrim, {S(s)}},
        {BiStrIndex, {S(s), S("x"), N(0), N(0)}},
        {BiStrIndexNc, {S(s), S("X"), N(0), N(0)}},
        {BiStrScan, {S(s), S("y"), N(0), N(0)}},
        {BiItemCount, {S(s), S("x")}},
        {BiItemExtract, {N(2), S(s), S("x")}},
        {BiStrReplace, {S(s), S("x"), S("yy")}},
        {BiStrFix, {S(s), S("-"), N(3)}},
        {BiStrFixLeft, {S(s), S("-"), N(20)}},
    };
    for (const Case& c : cases) EXPECT_FALSE(RunLean(tc, c.h, c.args).taken);
}

TEST(TextLean, OnlyTheseHandlersHaveLeanForms) {
    EXPECT_EQ(LeanFormOf(nullptr), nullptr);
    // Declared here just to have an address to ask about; a handler without a lean form gives
    // null, as a null handler does.
    void BiStrCat(BUILTIN_ARGS);
    EXPECT_EQ(LeanFormOf(BiStrCat), nullptr);
    EXPECT_TRUE(LeanFormOf(BiStrSub)->textResult);
    EXPECT_FALSE(LeanFormOf(BiStrIndex)->textResult);
}

// A result written over the text it comes from: the same place (StrUpper
// of a variable into itself) or before it (a part of it).
TEST(TextLean, EmitIntoTheSourceBlock) {
    const std::string base = "abcdefghijklmnopqrstuvwxyz0123456789 \xE0\xE9";
    struct Case {
        uint32_t from, len;
        int map;
        std::string want;
    };
    const Case cases[] = {
        {0, uint32_t(base.size()), LEAN_UPPER, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 \xC0\xC9"},
        {0, uint32_t(base.size()), LEAN_LOWER, base},
        {0, uint32_t(base.size()), LEAN_COPY, base},
        {3, 20, LEAN_COPY, "defghijklmnopqrstuvw"},
        {1, 30, LEAN_UPPER, "BCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
        {5, 0, LEAN_COPY, ""},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh block, because the call overwrites its own source.
        std::vector<char> block(base.begin(), base.end());
        block.push_back(0);
        // The target starts at or before the source, so the copy must not write over bytes it has
        // yet to read. With from 1 and length 30 the two ranges share 29 bytes.
        LeanEmitText(block.data(), block.data() + c.from, c.len, c.map);
        // Reading up to the first zero also checks the terminator: for the part of 20 from 3, a
        // missing one would let the old letters after it show.
        EXPECT_EQ(std::string(block.data()), c.want) << c.from << " " << c.len << " " << c.map;
    }
}

namespace {

// Gives the value with its type in front, i: for a number and s: for text, so a number and a text
// of the same digits do not compare equal.
std::string VarShown(TestContext& tc, const char* name) {
    int i = FindVarIndex(tc.get(), name);
    return i == NO_VAR_INDEX ? "<none>" : ShowValue(tc.get(), tc->host.varTable[i].value);
}

}  // namespace

// Lines run again by their plans under a double-byte code page give the
// handlers' answers in characters, not bytes: the lean forms stepped aside.
TEST(TextLean, PlannedLinesUnderDoubleByteCodePage) {
    // Made before the context, unlike in the tests above, so the context is created under this
    // code page and is gone before the scope ends.
    DbcsScope dbcs(932);
    TestContext tc;
    const std::string s = "\x82\xA0x\x82\xA2 yx\x82\xA4";
    // The loop goes round three times so that its lines are run again, which is when plans can be
    // used. All variables keep the values of the last round.
    std::string script = "s = '" + s + "'\r\nFor k = 1 To 3\r\n"
                         "   n = StrLen(s)\r\n"
                         "   u = StrSub(s, 2, 3)\r\n"
                         "   i = StrIndex(s, 'x', 3, 0)\r\n"
                         "   c = ItemCount(s, 'x') + StrScan(s, 'y', 0, 0) * 10\r\n"
                         "   t = StrUpper(StrTrim(s))\r\n"
                         "   e = ItemExtract(2, s, 'x')\r\n"
                         "Next\r\n";
    // Taken before the script runs; the count must have grown afterwards, or the checks below
    // would say nothing about planned lines.
    uint32_t planned = LineCachePlanned(tc.get());
    ASSERT_EQ(RunScriptAsHost(tc, script), 1);
    EXPECT_GT(LineCachePlanned(tc.get()), planned);  // (the loop's lines ran by their plans)
    auto text = [&](const std::string& v) { return "s:" + v; };
    EXPECT_EQ(VarShown(tc, "n"), "i:" + std::to_string(TextCall(tc, BiStrLen, {S(s)}).ival));
    // The text has 7 characters in 10 bytes. Checking the fixed number as well as the handler's
    // answer catches the case where both are wrong in the same way.
    EXPECT_EQ(VarShown(tc, "n"), "i:7");
    EXPECT_EQ(VarShown(tc, "u"), text(TextCall(tc, BiStrSub, {S(s), N(2), N(3)}).text));
    EXPECT_EQ(VarShown(tc, "u"), text("x\x82\xA2 "));
    // Counted in characters the x stands at 2 and 6, and the search starts at 3, so the second one
    // is found.
    EXPECT_EQ(VarShown(tc, "i"), "i:6");
    // Two delimiters x make 3 items and y is the fifth character, so the sum is 3 + 5 * 10 = 53.
    EXPECT_EQ(VarShown(tc, "c"), "i:" + std::to_string(3 + 10 * 5));
    // The text has no white space at its ends, so the trim changes nothing and StrUpper alone
    // gives the expected value.
    EXPECT_EQ(VarShown(tc, "t"), text(TextCall(tc, BiStrUpper, {S(s)}).text));
    EXPECT_EQ(VarShown(tc, "e"), text("\x82\xA2 y"));
}
