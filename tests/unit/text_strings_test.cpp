// Unit tests of the string built-ins, called as the dispatcher calls them:
// each table runs in the ANSI form and in the wide form, and the double-byte
// cases run under code page 932.
#include <gtest/gtest.h>

#include "text_call.h"

// Places are one-based, and a start of 0 counts as 1. A negative start, or one past the end, finds
// nothing and answers 0. An empty pattern answers its start unchecked, 9 for "abc", unless the
// text is empty too, which gives 0. For "w*d" in "hello world" the "w" stands at 7, the star takes
// "orl" and the "d" closes the match, so the answer is 7. Length and substring look only at the
// given place and do not search on from there.
TEST(TextWild, IndexLenSub) {
    TestContext tc;
    CheckBoth(tc, {
        {"index w*d", BiStrIndexWild, {S("hello world"), S("w*d"), N(1)}, I(7)},
        {"index empty pattern", BiStrIndexWild, {S("abc"), S(""), N(9)}, I(9)},
        {"index none", BiStrIndexWild, {S("abc"), S("x"), N(0)}, I(0)},
        {"index start 0", BiStrIndexWild, {S("abcabc"), S("c"), N(0)}, I(3)},
        {"index from start", BiStrIndexWild, {S("abcabc"), S("c"), N(4)}, I(6)},
        {"index start past end", BiStrIndexWild, {S("abc"), S("a"), N(4)}, I(0)},
        {"index negative start", BiStrIndexWild, {S("abc"), S("a"), N(-1)}, I(0)},
        {"index empty text", BiStrIndexWild, {S(""), S(""), N(1)}, I(0)},
        {"index star only", BiStrIndexWild, {S("abc"), S("*"), N(2)}, I(2)},
        {"index pattern too long", BiStrIndexWild, {S("abc"), S("bcd"), N(1)}, I(0)},
        {"len w?r", BiStrLenWild, {S("hello world"), S("w?r"), N(7)}, I(3)},
        {"len pos 0", BiStrLenWild, {S("abc"), S("a*"), N(0)}, I(3)},
        {"len negative", BiStrLenWild, {S("abc"), S("a*"), N(-1)}, I(0)},
        {"len past end", BiStrLenWild, {S("abc"), S("*"), N(4)}, I(0)},
        {"sub w*", BiStrSubWild, {S("hello world"), S("w*"), N(7)}, T("world")},
        {"sub none", BiStrSubWild, {S("abc"), S("x"), N(1)}, T("")},
        {"sub middle", BiStrSubWild, {S("abcdef"), S("c?"), N(3)}, T("cd")},
    });
}

TEST(TextWild, DoubleByteLengthsAreBytes) {
    TestContext tc;
    // Must stay alive to the end of the test, so that each call below runs under the double-byte
    // code page.
    DbcsScope dbcs;
    // Position 2 is the double-byte character; the ANSI length counts bytes.
    CheckCase(tc, {"len dbcs", BiStrLenWild, {S("a\x82\x61" "b"), S("??"), N(2)}, I(3)}, false);
    // The "b" is the third character but the fourth byte, so an answer of 4 would mean that bytes
    // were counted. The literal is split before "b" because a hex escape would otherwise take that
    // letter in as one more digit.
    CheckCase(tc, {"index dbcs", BiStrIndexWild, {S("a\x82\x61" "b"), S("b"), N(1)}, I(3)}, false);
    // A single "?" has to bring back both bytes; a copy of one byte would cut the character in
    // half.
    CheckCase(tc, {"sub dbcs", BiStrSubWild, {S("a\x82\x61" "b"), S("?"), N(2)}, T("\x82\x61")}, false);
}

// For the substring a length of -1 means up to the end, while -2, or a start below 1, gives an
// empty text. The row with two values of 2147483647 guards the range check: their sum does not fit
// in 32 bits, so start plus length must not be trusted to stay positive.
TEST(TextBasic, LengthCaseSubTrim) {
    TestContext tc;
    // Trim mode 1 strips the front only, mode 2 the back only, and mode 4 or no mode strips both;
    // tabs go as well as spaces. The accented row needs a code page in which 0xE9 and 0xC9 are the
    // two cases of one letter, as in Windows-1252.
    CheckBoth(tc, {
        {"len", BiStrLen, {S("abc")}, I(3)},
        {"len empty", BiStrLen, {S("")}, I(0)},
        {"lower", BiStrLower, {S("AbC 1")}, T("abc 1")},
        {"upper", BiStrUpper, {S("aBc 1")}, T("ABC 1")},
        {"upper accented", BiStrUpper, {S("\xE9")}, T("\xC9")},
        {"sub 2 3", BiStrSub, {S("abcdef"), N(2), N(3)}, T("bcd")},
        {"sub to end", BiStrSub, {S("abcdef"), N(4), N(-1)}, T("def")},
        {"sub too long", BiStrSub, {S("abc"), N(2), N(10)}, T("bc")},
        {"sub after end", BiStrSub, {S("abc"), N(4), N(1)}, T("")},
        {"sub far after end", BiStrSub, {S("abc"), N(5), N(1)}, T("")},
        {"sub start 0", BiStrSub, {S("abc"), N(0), N(2)}, T("")},
        {"sub negative length", BiStrSub, {S("abc"), N(2), N(-2)}, T("")},
        {"sub 0 0", BiStrSub, {S("abc"), N(0), N(0)}, T("")},
        {"sub negative start", BiStrSub, {S("abc"), N(-5), N(-1)}, T("")},
        {"sub whole", BiStrSub, {S("abc"), N(1), N(-1)}, T("abc")},
        {"sub huge start", BiStrSub, {S("abc"), N(2147483647), N(2147483647)}, T("")},
        {"trim both", BiStrTrim, {S("  a b  ")}, T("a b")},
        {"trim 1", BiStrTrim, {S("  a b  "), N(1)}, T("a b  ")},
        {"trim 2", BiStrTrim, {S("  a b  "), N(2)}, T("  a b")},
        {"trim 4", BiStrTrim, {S("  a b  "), N(4)}, T("a b")},
        {"trim tabs", BiStrTrim, {S("\t a\t")}, T("a")},
        {"trim blanks 1", BiStrTrim, {S("   "), N(1)}, T("")},
        {"trim empty", BiStrTrim, {S("")}, T("")},
    });
}

TEST(TextBasic, DoubleByteCounts) {
    TestContext tc;
    DbcsScope dbcs;
    const std::string two = "\x82\xA0\x82\xA2";   // two hiragana
    // Four bytes make two characters, and the plain length counts characters, unlike the wildcard
    // length.
    CheckCase(tc, {"len", BiStrLen, {S(two)}, I(2)}, false);
    // The characters are "a", two hiragana and "b", at places 1 to 4. Two characters from place 3
    // are the second hiragana and "b", three bytes in all.
    CheckCase(tc, {"sub", BiStrSub, {S("a" + two + "b"), N(3), N(2)}, T("\x82\xA2" "b")}, false);
    CheckCase(tc, {"trim", BiStrTrim, {S(" " + two + " ")}, T(two)}, false);
    // Upper-casing goes through the code page: full-width a becomes full-width A,
    // and the trail byte "a" of FULLWIDTH B stays.
    CheckCase(tc, {"upper", BiStrUpper, {S("a\x82\x81\x82\x61")}, T("A\x82\x60\x82\x61")}, false);
}

// Fill repeats the text itself, whereas the fix functions keep the text and add a separate pad.
// They also part on a negative length: fill returns the text unchanged, the fix functions raise
// 1571. An empty text or an empty pad counts as a space.
TEST(TextFix, FillFixInsertOverlay) {
    TestContext tc;
    // The left form pads in front and cuts from the front, so "abcdef" at 3 keeps "def". The pad
    // cycle begins at the left edge of the padding: "ab" at 5 needs three characters, which gives
    // "xyx" and then "ab".
    CheckBoth(tc, {
        {"fill", BiStrFill, {S("ab"), N(5)}, T("ababa")},
        {"fill empty", BiStrFill, {S(""), N(3)}, T("   ")},
        {"fill zero", BiStrFill, {S("ab"), N(0)}, T("")},
        {"fill exact", BiStrFill, {S("ab"), N(4)}, T("abab")},
        {"fill negative", BiStrFill, {S("ab"), N(-3)}, T("ab")},
        {"fix", BiStrFix, {S("abc"), S("."), N(6)}, T("abc...")},
        {"fix cut", BiStrFix, {S("abcdef"), S(""), N(3)}, T("abc")},
        {"fix pad cycle", BiStrFix, {S("ab"), S("xy"), N(5)}, T("abxyx")},
        {"fix empty pad", BiStrFix, {S("a"), S(""), N(3)}, T("a  ")},
        {"fix zero", BiStrFix, {S("abc"), S(" "), N(0)}, T("")},
        {"fix negative", BiStrFix, {S("abc"), S(" "), N(-1)}, E(1571)},
        {"fixleft", BiStrFixLeft, {S("abc"), S("."), N(6)}, T("...abc")},
        {"fixleft cut", BiStrFixLeft, {S("abcdef"), S("."), N(3)}, T("def")},
        {"fixleft cycle", BiStrFixLeft, {S("ab"), S("xy"), N(5)}, T("xyxab")},
        {"fixleft negative", BiStrFixLeft, {S("ab"), S("x"), N(-2)}, E(1571)},
        {"fixbytes negative", BiStrFixBytes, {S("abc"), S(" "), N(-4)}, E(1571)},
    });
    // StrInsert and StrOverlay work on wide text in every call.
    std::vector<TCase> wideOnly = {
        {"insert past end", BiStrInsert, {SW("abc"), SW("XY"), SW("-"), N(5)}, T("abc-XY")},
        {"insert length 1", BiStrInsert, {SW("abc"), SW("XY"), SW(" "), N(2), N(1)}, T("aXbc")},
        {"insert at end", BiStrInsert, {SW("abc"), SW("XY"), SW(" "), N(-1)}, T("abcXY")},
        {"insert defaults", BiStrInsert, {SW("abc"), SW("XY")}, T("XYabc")},
        {"insert padded new", BiStrInsert, {SW("abc"), SW("X"), SW("*+"), N(2), N(3)}, T("aX*+bc")},
        {"insert start 0", BiStrInsert, {SW("abc"), SW("X"), SW(" "), N(0)}, E(1826)},
        {"insert negative length", BiStrInsert, {SW("abc"), SW("X"), SW(" "), N(1), N(-1)}, E(1827)},
        {"overlay", BiStrOverlay, {SW("abcdef"), SW("XY"), SW(" "), N(3)}, T("abXYef")},
        {"overlay padded", BiStrOverlay, {SW("abc"), SW("XYZ"), SW("*"), N(2), N(5)}, T("aXYZ**")},
        {"overlay past end", BiStrOverlay, {SW("ab"), SW("X"), SW("-="), N(5)}, T("ab-=X")},
        {"overlay empty pad", BiStrOverlay, {SW("ab"), SW("X"), SW(""), N(4)}, T("ab X")},
        {"overlay start 0", BiStrOverlay, {SW("abc"), SW("X"), SW(" "), N(0)}, E(1826)},
    };
    // Start 5 in "abc" leaves place 4 open, so one pad character goes there before "XY". A length
    // larger than the new text pads that text first: "X" at length 3 with pad "*+" goes in as
    // "X*+". For insert a start of -1 appends. Start 0 raises 1826 and a negative length 1827.
    for (const TCase& c : wideOnly) CheckCase(tc, c, true);
    // Called directly rather than through a table row, because the type of the answer is under
    // test as well as its text.
    TOut o = TextCall(tc, BiStrInsert, {SW("ab"), SW("X"), SW(" "), N(2)}, false);
    EXPECT_EQ(o.type, VT_Q_WIDE) << "StrInsert answers a wide string in an ANSI call too";
    EXPECT_EQ(o.text, "aXb");
    // The byte forms: the wide twin takes bytes and needs an even length.
    CheckCase(tc, {"fixbytes", BiStrFixBytes, {S("ab"), S("."), N(5)}, T("ab...")}, false);
    // The left form keeps the last bytes: 4 of the 6 in "abcdef" leave "cdef".
    CheckCase(tc, {"fixbytesl", BiStrFixBytesL, {S("abcdef"), S(" "), N(4)}, T("cdef")}, false);
    // Six bytes are three UTF-16 units, so only one pad character is added where the ANSI form
    // would add four.
    CheckCase(tc, {"fixbytes wide", BiStrFixBytes, {S("ab"), S("."), N(6)}, T("ab.")}, true);
    // Five bytes would end in the middle of a two-byte unit, hence the error instead of a rounded
    // length.
    CheckCase(tc, {"fixbytes wide odd", BiStrFixBytes, {S("ab"), S("."), N(5)}, E(1571)}, true);
    // Four bytes hold two wide units, so only "ef" is left of the text that gave "cdef" in the
    // ANSI form.
    CheckCase(tc, {"fixbytesl wide", BiStrFixBytesL, {S("abcdef"), S(" "), N(4)}, T("ef")}, true);
    CheckCase(tc, {"fixbytesl wide odd", BiStrFixBytesL, {S("abcdef"), S(" "), N(3)}, E(1571)}, true);
    // StrInsert and StrOverlay exist only as wide handlers.
    NtScope noNt(0);
    // The scope that switches NT off opens only at this point, since the insert rows above would
    // end in 1193 under it.
    CheckCase(tc, {"insert without NT", BiStrInsert, {SW("abc"), SW("X")}, E(1193)}, false);
}

// A result may come out shorter than the length asked for. "a" and two hiragana take 1 + 2 + 2 = 5
// bytes; at a limit of 4 the last one is dropped and the answer has 3 bytes, with no space added
// to make up the fourth.
TEST(TextFix, DoubleByteBytesForms) {
    TestContext tc;
    DbcsScope dbcs;
    const std::string hira = "\x82\xA0";
    // A double-byte character that does not fit whole is left out.
    CheckCase(tc, {"fixbytes cut", BiStrFixBytes, {S("a" + hira + hira), S(" "), N(4)}, T("a" + hira)}, false);
    // Three bytes are free after "a". One two-byte pad character fits and the next would need byte
    // 5, so the answer again stops at 3 bytes.
    CheckCase(tc, {"fixbytes pad", BiStrFixBytes, {S("a"), S(hira), N(4)}, T("a" + hira)}, false);
    // The last 4 of 5 bytes begin at the trail byte of the first hiragana. That half is skipped,
    // which leaves 3 bytes.
    CheckCase(tc, {"fixbytesl cut", BiStrFixBytesL, {S(hira + hira + "a"), S(" "), N(4)}, T(hira + "a")}, false);
    // The cut falls on a trail byte here too: the last 3 of 4 bytes shrink to the one whole
    // character of 2 bytes.
    CheckCase(tc, {"fixbytesl from trail", BiStrFixBytesL, {S(hira + hira), S(" "), N(3)}, T(hira)}, false);
    CheckCase(tc, {"fixbytesl pad", BiStrFixBytesL, {S("a"), S(hira), N(4)}, T(hira + "a")}, false);
    // The forms without "bytes" in their name count characters, so one hiragana and two dots make
    // 3, although they take 4 bytes.
    CheckCase(tc, {"fix chars", BiStrFix, {S(hira), S("."), N(3)}, T(hira + "..")}, false);
    CheckCase(tc, {"fixleft chars", BiStrFixLeft, {S(hira + "ab"), S("."), N(2)}, T("ab")}, false);
    // Three characters are asked for, and the repeat starts over with a whole hiragana: 2 + 1 + 2
    // = 5 bytes.
    CheckCase(tc, {"fill chars", BiStrFill, {S(hira + "a"), N(3)}, T(hira + "a" + hira)}, false);
}

// The last argument of index and scan is the direction, 1 for backward, and a start of 0 means the
// end from which that search sets out. Going back, the whole match must end at or before the
// start: "bc" in "abcabc" from 4 skips the match at 5 to 6 and finds 2 to 3. An empty substring or
// set answers the start itself, but in an empty text the answer is 0.
TEST(TextSearch, IndexScanCnt) {
    TestContext tc;
    // Counting takes start, end and a flag that is 0 to ignore case. Matches do not overlap, so
    // "aaaa" holds "aa" twice. An end of -1 is the end of the text, and a reversed range is
    // swapped. Only the first character of a match must lie in the range: with 1 to 2, the "bc" at
    // 2 to 3 counts. Bad bounds raise 1734 or 1735, but an empty text answers 0 before they
    // matter.
    CheckBoth(tc, {
        {"index fwd", BiStrIndex, {S("abcabc"), S("bc"), N(0), N(0)}, I(2)},
        {"index back", BiStrIndex, {S("abcabc"), S("bc"), N(0), N(1)}, I(5)},
        {"index back from 4", BiStrIndex, {S("abcabc"), S("bc"), N(4), N(1)}, I(2)},
        {"index back from 1", BiStrIndex, {S("abcabc"), S("bc"), N(1), N(1)}, I(0)},
        {"index empty sub", BiStrIndex, {S("abc"), S(""), N(0), N(0)}, I(1)},
        {"index past end", BiStrIndex, {S("abc"), S("c"), N(4), N(0)}, I(0)},
        {"index negative", BiStrIndex, {S("abc"), S("c"), N(-1), N(0)}, I(0)},
        {"index case", BiStrIndex, {S("ABC"), S("b"), N(1), N(0)}, I(0)},
        {"index sub too long", BiStrIndex, {S("abc"), S("bcd"), N(1), N(0)}, I(0)},
        {"index empty text", BiStrIndex, {S(""), S(""), N(0), N(0)}, I(0)},
        {"indexnc", BiStrIndexNc, {S("ABC"), S("b"), N(1), N(0)}, I(2)},
        {"indexnc back", BiStrIndexNc, {S("aBcAbC"), S("BC"), N(0), N(1)}, I(5)},
        {"index at the last place", BiStrIndex, {S("abcab"), S("ab"), N(2), N(0)}, I(4)},
        {"index first unit only", BiStrIndex, {S("abxab"), S("abc"), N(1), N(0)}, I(0)},
        {"index first unit too late", BiStrIndex, {S("abcxa"), S("ab"), N(2), N(0)}, I(0)},
        {"index after false starts", BiStrIndex, {S("aaaaaaaaaaaaaaaaaaab"), S("ab"), N(1), N(0)}, I(19)},
        {"index whole text", BiStrIndex, {S("abc"), S("abc"), N(1), N(0)}, I(1)},
        {"index back start too near", BiStrIndex, {S("abc"), S("bc"), N(2), N(1)}, I(0)},
        {"index back whole text", BiStrIndex, {S("abc"), S("abc"), N(3), N(1)}, I(1)},
        {"index back ends at start", BiStrIndex, {S("abcbc"), S("bc"), N(3), N(1)}, I(2)},
        {"index back first place", BiStrIndex, {S("bcxx"), S("bc"), N(4), N(1)}, I(1)},
        {"indexnc accented", BiStrIndexNc, {S("x\xE9y"), S("\xC9Y"), N(0), N(0)}, I(2)},
        {"indexnc back none", BiStrIndexNc, {S("abc"), S("CD"), N(0), N(1)}, I(0)},
        {"scan fwd", BiStrScan, {S("a,b;c"), S(",;"), N(0), N(0)}, I(2)},
        {"scan back", BiStrScan, {S("a,b;c"), S(",;"), N(0), N(1)}, I(4)},
        {"scan back from 3", BiStrScan, {S("a,b;c"), S(",;"), N(3), N(1)}, I(2)},
        {"scan empty set", BiStrScan, {S("abc"), S(""), N(2), N(0)}, I(2)},
        {"scan none", BiStrScan, {S("abc"), S(","), N(0), N(0)}, I(0)},
        {"scan empty text", BiStrScan, {S(""), S(","), N(0), N(0)}, I(0)},
        {"scan past end", BiStrScan, {S("a,b"), S(","), N(4), N(0)}, I(0)},
        {"cnt overlap", BiStrCnt, {S("aaaa"), S("aa"), N(1), N(4), N(0)}, I(2)},
        {"cnt nocase", BiStrCnt, {S("abcABC"), S("abc"), N(1), N(-1), N(0)}, I(2)},
        {"cnt case", BiStrCnt, {S("abcABC"), S("abc"), N(1), N(-1), N(1)}, I(1)},
        {"cnt reversed range", BiStrCnt, {S("abcabc"), S("bc"), N(5), N(2), N(1)}, I(2)},
        {"cnt runs past range", BiStrCnt, {S("abcabc"), S("bc"), N(1), N(2), N(1)}, I(1)},
        {"cnt bad start", BiStrCnt, {S("abcdef"), S("a"), N(7), N(1), N(0)}, E(1734)},
        {"cnt bad end", BiStrCnt, {S("abcdef"), S("a"), N(1), N(-2), N(0)}, E(1735)},
        {"cnt empty text", BiStrCnt, {S(""), S("a"), N(9), N(9), N(0)}, I(0)},
        {"cnt empty sub", BiStrCnt, {S("abc"), S(""), N(1), N(1), N(0)}, I(0)},
    });
}

// Replacing goes from left to right and does not search its own output, or "-" to "<->" would
// never end. In "aaa" the first "aa" becomes "b" and the single "a" left over stays.
TEST(TextSearch, ReplaceCleanCompare) {
    TestContext tc;
    // The two numbers of clean are the case flag, 0 to ignore case, and the mode: 1 replaces the
    // listed characters, 2 keeps only those. The replacement goes in once for each character hit.
    // Comparisons must answer exactly -1, 0 or 1. Ignoring case, "a" comes before "B", although
    // the byte of "B" is the smaller one.
    CheckBoth(tc, {
        {"replace", BiStrReplace, {S("aaa"), S("aa"), S("b")}, T("ba")},
        {"replace empty old", BiStrReplace, {S("abc"), S(""), S("x")}, T("abc")},
        {"replace empty text", BiStrReplace, {S(""), S("a"), S("x")}, T("")},
        {"replace grow", BiStrReplace, {S("a-b-c"), S("-"), S("<->")}, T("a<->b<->c")},
        {"replace remove", BiStrReplace, {S("a-b-c"), S("-"), S("")}, T("abc")},
        {"replace case", BiStrReplace, {S("aAa"), S("A"), S("x")}, T("axa")},
        {"replace whole", BiStrReplace, {S("abc"), S("abc"), S("")}, T("")},
        {"clean digits", BiStrClean, {S("a1b2"), S("0123456789"), S(""), N(1), N(1)}, T("ab")},
        {"clean keep digits", BiStrClean, {S("a1b2"), S("0123456789"), S(""), N(1), N(2)}, T("12")},
        {"clean nocase", BiStrClean, {S("aAb"), S("a"), S("-"), N(0), N(1)}, T("--b")},
        {"clean case", BiStrClean, {S("aAb"), S("a"), S("-"), N(1), N(1)}, T("-Ab")},
        {"clean longer repl", BiStrClean, {S("a b"), S(" "), S("%20"), N(1), N(1)}, T("a%20b")},
        {"clean bad case flag", BiStrClean, {S("a"), S("a"), S(""), N(2), N(1)}, E(1616)},
        {"clean bad mode", BiStrClean, {S("a"), S("a"), S(""), N(1), N(3)}, E(1617)},
        {"cmp less", BiStrCmp, {S("a"), S("b")}, I(-1)},
        {"cmp equal", BiStrCmp, {S("abc"), S("abc")}, I(0)},
        {"cmp greater", BiStrCmp, {S("b"), S("a")}, I(1)},
        {"cmp empty", BiStrCmp, {S(""), S("a")}, I(-1)},
        {"icmp", BiStriCmp, {S("A"), S("a")}, I(0)},
        {"icmp less", BiStriCmp, {S("a"), S("B")}, I(-1)},
    });
}

TEST(TextSearch, WideComparisonsWithoutNt) {
    TestContext tc;
    // Unlike insert, the wide comparisons must still answer when NT is switched off, and with the
    // same results.
    NtScope noNt(0);
    CheckCase(tc, {"cmp", BiStrCmp, {S("a"), S("b")}, I(-1)}, true);
    CheckCase(tc, {"icmp", BiStriCmp, {S("ABC"), S("abc")}, I(0)}, true);
    CheckCase(tc, {"cmp equal", BiStrCmp, {S("x"), S("x")}, I(0)}, true);
}

TEST(TextSearch, DoubleByteCharacters) {
    TestContext tc;
    DbcsScope dbcs;
    const std::string so = "\x83\x5C";   // trail byte is a backslash
    // The bytes are 61 83 5C 5C. A byte search would stop at the first 5C, inside the second
    // character; the real backslash is character 3.
    CheckCase(tc, {"index", BiStrIndex, {S("a" + so + "\\"), S("\\"), N(0), N(0)}, I(3)}, false);
    // Going back, the first byte met is the trail byte 5C, which must be passed over to reach the
    // backslash at place 1.
    CheckCase(tc, {"index back", BiStrIndex, {S("\\" + so), S("\\"), N(0), N(1)}, I(1)}, false);
    CheckCase(tc, {"index dbcs sub", BiStrIndex, {S("ab" + so), S(so), N(0), N(0)}, I(3)}, false);
    CheckCase(tc, {"scan", BiStrScan, {S(so + "\\"), S("\\"), N(0), N(0)}, I(2)}, false);
    // The set holds one character of two bytes, not two separate bytes to look for.
    CheckCase(tc, {"scan dbcs set", BiStrScan, {S("ab" + so), S(so), N(0), N(0)}, I(3)}, false);
    // Replacing the 5C inside the first character would leave a lead byte with a different
    // partner, and so a different character.
    CheckCase(tc, {"replace", BiStrReplace, {S(so + "\\"), S("\\"), S("/")}, T(so + "/")}, false);
    CheckCase(tc, {"clean", BiStrClean, {S(so + "\\"), S("\\"), S(""), N(1), N(1)}, T(so)}, false);
    // Repeated with case ignored, because the character rule must hold for both settings of the
    // flag.
    CheckCase(tc, {"clean nocase", BiStrClean, {S(so + "\\"), S("\\"), S(""), N(0), N(1)}, T(so)}, false);
    CheckCase(tc, {"clean keep dbcs", BiStrClean, {S("a" + so), S(so), S(""), N(1), N(2)}, T(so)}, false);
    // StrCnt counts bytes, so it finds a trail byte.
    CheckCase(tc, {"cnt", BiStrCnt, {S(so), S("\\"), N(1), N(-1), N(1)}, I(1)}, false);
}
