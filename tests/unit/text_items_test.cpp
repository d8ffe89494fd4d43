// Unit tests of the item-list, CSV and character built-ins, called as the
// dispatcher calls them, in the ANSI and the wide form.
#include <gtest/gtest.h>

#include "text_call.h"
#include "textdata/csvitems.h"
#include "textdata/itemlist.h"

// An empty list has no items; any other list has one more item than delimiters, so "a,,b," with
// its three commas counts 4. Index -1 means the last item, while 0, -2 and an index past the end
// give empty text and no error. An empty delimiter means a tab and one longer than a character
// fails with 1705. The "locate empty list" row is the exception: it expects 0 despite the
// delimiter ",;", so the empty list has to be answered before the delimiter is rejected.
TEST(TextItems, CountExtractLocate) {
    TestContext tc;
    // The wild rows take a first item to look at but still answer the position in the whole list:
    // from item 3 of "abc,bcd,b" the pattern "b*" gives 3, not 1. The pattern has to cover the
    // whole item, so "a" does not match "abc", and an empty pattern finds an empty item. Letter
    // case is ignored here ("B?" finds "bc"), unlike in the plain locate rows, where "B" does not
    // find "b". A start of 0 or past the end gives 0.
    CheckBoth(tc, {
        {"count empty", BiItemCount, {S(""), S(",")}, I(0)},
        {"count one", BiItemCount, {S("a"), S(",")}, I(1)},
        {"count empties", BiItemCount, {S("a,,b,"), S(",")}, I(4)},
        {"count long delimiter", BiItemCount, {S("a,b"), S(",;")}, E(1705)},
        {"count tab default", BiItemCount, {S("a\tb,c"), S("")}, I(2)},
        {"count other delimiter", BiItemCount, {S("a|b|c"), S("|")}, I(3)},
        {"extract last", BiItemExtract, {N(-1), S("a,b,c"), S(",")}, T("c")},
        {"extract empty last", BiItemExtract, {N(3), S("a,b,"), S(",")}, T("")},
        {"extract empty first", BiItemExtract, {N(1), S(",b"), S(",")}, T("")},
        {"extract middle", BiItemExtract, {N(2), S("a,bb,c"), S(",")}, T("bb")},
        {"extract past end", BiItemExtract, {N(4), S("a,b,c"), S(",")}, T("")},
        {"extract zero", BiItemExtract, {N(0), S("a,b,c"), S(",")}, T("")},
        {"extract negative", BiItemExtract, {N(-2), S("a,b,c"), S(",")}, T("")},
        {"extract bad delimiter", BiItemExtract, {N(1), S("a"), S("ab")}, E(1705)},
        {"extract space delimiter", BiItemExtract, {N(2), S("a b c"), S(" ")}, T("b")},
        {"locate", BiItemLocate, {S("b"), S("a,b,b"), S(",")}, I(2)},
        {"locate case", BiItemLocate, {S("B"), S("a,b"), S(",")}, I(0)},
        {"locate empty item", BiItemLocate, {S(""), S("a,,b"), S(",")}, I(2)},
        {"locate empty list", BiItemLocate, {S("a"), S(""), S(",;")}, I(0)},
        {"locate prefix only", BiItemLocate, {S("a"), S("ab,a"), S(",")}, I(2)},
        {"locate bad delimiter", BiItemLocate, {S("a"), S("a"), S(",;")}, E(1705)},
        {"wild", BiItemLocateWild, {S("b*"), S("abc,bcd,b"), S(","), N(1)}, I(2)},
        {"wild start 3", BiItemLocateWild, {S("b*"), S("abc,bcd,b"), S(","), N(3)}, I(3)},
        {"wild empty item", BiItemLocateWild, {S("*"), S("a,,b"), S(","), N(2)}, I(2)},
        {"wild empty pattern", BiItemLocateWild, {S(""), S("a,,b"), S(","), N(1)}, I(2)},
        {"wild whole item", BiItemLocateWild, {S("a"), S("abc"), S(","), N(1)}, I(0)},
        {"wild start 0", BiItemLocateWild, {S("a"), S("a"), S(","), N(0)}, I(0)},
        {"wild start past end", BiItemLocateWild, {S("*"), S("a,b"), S(","), N(3)}, I(0)},
        {"wild case", BiItemLocateWild, {S("B?"), S("a,bc"), S(","), N(1)}, I(2)},
    });
}

// The insert index names the item after which the new one goes: 0 puts it first, and -1 or an
// index past the end appends it. "a,b," has three items, the last one empty, so inserting after
// item 2 gives "a,b,X," and not "a,b,,X". Into an empty list the new item goes alone, with no
// delimiter, whatever the index.
TEST(TextItems, InsertRemoveReplace) {
    TestContext tc;
    // Removing an item takes exactly one delimiter with it: the one after it for the first item
    // ("a,b" becomes "b"), the one before it for the last ("a,b," without item 3 is "a,b"). Remove
    // and replace hand the list back unchanged when the index names no item. That is why replacing
    // item 1 of an empty list leaves it empty, where an insert would have put the text in.
    CheckBoth(tc, {
        {"insert 0", BiItemInsert, {S("X"), N(0), S("a,b,c"), S(",")}, T("X,a,b,c")},
        {"insert 1", BiItemInsert, {S("X"), N(1), S("a,b,c"), S(",")}, T("a,X,b,c")},
        {"insert 3", BiItemInsert, {S("X"), N(3), S("a,b,c"), S(",")}, T("a,b,c,X")},
        {"insert -1", BiItemInsert, {S("X"), N(-1), S("a,b,c"), S(",")}, T("a,b,c,X")},
        {"insert 9", BiItemInsert, {S("X"), N(9), S("a,b,c"), S(",")}, T("a,b,c,X")},
        {"insert before empty last", BiItemInsert, {S("X"), N(2), S("a,b,"), S(",")}, T("a,b,X,")},
        {"insert empty list", BiItemInsert, {S("X"), N(5), S(""), S(",")}, T("X")},
        {"insert empty item", BiItemInsert, {S(""), N(1), S("a,b"), S(",")}, T("a,,b")},
        {"insert tab", BiItemInsert, {S("X"), N(1), S("a\tb"), S("")}, T("a\tX\tb")},
        {"insert bad delimiter", BiItemInsert, {S("X"), N(1), S("a"), S("::")}, E(1705)},
        {"remove 2", BiItemRemove, {N(2), S("a,b,c"), S(",")}, T("a,c")},
        {"remove last", BiItemRemove, {N(-1), S("a,b,c"), S(",")}, T("a,b")},
        {"remove empty last", BiItemRemove, {N(3), S("a,b,"), S(",")}, T("a,b")},
        {"remove only", BiItemRemove, {N(1), S("a"), S(",")}, T("")},
        {"remove empty middle", BiItemRemove, {N(2), S("a,,b"), S(",")}, T("a,b")},
        {"remove first", BiItemRemove, {N(1), S("a,b"), S(",")}, T("b")},
        {"remove 0", BiItemRemove, {N(0), S("a,b"), S(",")}, T("a,b")},
        {"remove past end", BiItemRemove, {N(3), S("a,b"), S(",")}, T("a,b")},
        {"remove empty list", BiItemRemove, {N(-1), S(""), S(",")}, T("")},
        {"replace", BiItemReplace, {S("X"), N(2), S("a,b,c"), S(",")}, T("a,X,c")},
        {"replace empty last", BiItemReplace, {S("X"), N(3), S("a,b,"), S(",")}, T("a,b,X")},
        {"replace empty list", BiItemReplace, {S("X"), N(1), S(""), S(",")}, T("")},
        {"replace past end", BiItemReplace, {S("X"), N(4), S("a,b,c"), S(",")}, T("a,b,c")},
        {"replace last", BiItemReplace, {S("XY"), N(-1), S("a,b"), S(",")}, T("a,XY")},
        {"replace with empty", BiItemReplace, {S(""), N(1), S("a,b"), S(",")}, T(",b")},
        {"replace bad delimiter", BiItemReplace, {S("X"), N(1), S("a"), S("ab")}, E(1705)},
    });
}

// Sorting moves items but keeps their number, so empty items and duplicates stay and the
// delimiters are as many as before: "c,,a,b" becomes ",a,b,c", with the empty item first. Items
// compare as text, which puts "10" before "9".
TEST(TextItems, Sort) {
    TestContext tc;
    CheckBoth(tc, {
        {"sort", BiItemSort, {S("c,,a,b"), S(",")}, T(",a,b,c")},
        {"sort empties", BiItemSort, {S(",,"), S(",")}, T(",,")},
        {"sort empty", BiItemSort, {S(""), S(",")}, T("")},
        {"sort one", BiItemSort, {S("x"), S(",")}, T("x")},
        {"sort numbers as text", BiItemSort, {S("10|9|1"), S("|")}, T("1|10|9")},
        {"sort duplicates", BiItemSort, {S("b,a,b,a"), S(",")}, T("a,a,b,b")},
        {"sort bad delimiter", BiItemSort, {S("a"), S("ab")}, E(1705)},
    });
    // ItemSortNc works on ANSI text only; equal letters keep the order lstrcmpA gives.
    TCase nc[] = {
        {"sortnc", BiItemSortNc, {SA("b,A,a,B"), SA(",")}, T(lstrcmpA("a", "A") < 0 ? "a,A,b,B" : "A,a,B,b")},
        {"sortnc mixed", BiItemSortNc, {SA("Banana,apple,cherry"), SA(",")}, T("apple,Banana,cherry")},
        {"sortnc empties", BiItemSortNc, {SA("b,,a"), SA(",")}, T(",a,b")},
    };
    // These rows go through CheckCase one at a time with the wide flag off, because CheckBoth
    // would ask for the wide form too. The first row works out its expected text at run time: if
    // lstrcmpA puts "a" before "A" it is "a,A,b,B", otherwise "A,a,B,b".
    for (const TCase& c : nc) CheckCase(tc, c, false);
}

TEST(TextItems, DoubleByteLists) {
    TestContext tc;
    // The scope object lives to the end of the test, so all the cases below run under its
    // double-byte code page. Only the ANSI form is checked, since trail bytes do not exist in wide
    // text.
    DbcsScope dbcs;
    const std::string so = "\x83\x5C";   // its trail byte is a backslash
    // The trail byte of a character is never a delimiter.
    CheckCase(tc, {"count", BiItemCount, {S(so + "\\b"), S("\\")}, I(2)}, false);
    // The list holds the bytes 83 5C 5C 62. The first 5C belongs to the character begun by 83 and
    // only the second is a delimiter, so there are two items and the first is both bytes 83 5C. A
    // scan byte by byte would see two delimiters and cut the character in half.
    CheckCase(tc, {"extract", BiItemExtract, {N(1), S(so + "\\b"), S("\\")}, T(so)}, false);
    // A double-byte delimiter is one character.
    CheckCase(tc, {"dbcs delimiter", BiItemCount, {S("a" + so + "b" + so), S(so)}, I(3)}, false);
    // After finding the delimiter the scan has to step over both of its bytes; stepping over one
    // would leave 5C at the front of "bc".
    CheckCase(tc, {"dbcs extract", BiItemExtract, {N(2), S("a" + so + "bc"), S(so)}, T("bc")}, false);
    // The insert has to write the whole two-byte delimiter between the items, not just its lead
    // byte.
    CheckCase(tc, {"dbcs insert", BiItemInsert, {S("X"), N(1), S("a" + so + "b"), S(so)}, T("a" + so + "X" + so + "b")},
              false);
    // Removing the last item also drops the delimiter before it, here two bytes; dropping one
    // would leave a stray lead byte after "a".
    CheckCase(tc, {"dbcs remove last", BiItemRemove, {N(-1), S("a" + so + "b"), S(so)}, T("a")}, false);
    // The limit is one character, not one byte: the two-byte delimiter above is accepted, and this
    // one fails because a second character follows.
    CheckCase(tc, {"dbcs delimiter too long", BiItemCount, {S("a"), S(so + "x")}, E(1705)}, false);
}

// Calls the list and CSV routines directly, without a handler and its argument pack.
// ItemDelimCheck has to succeed first, since it fills the ItemDelim that counting and finding
// take, and that type depends on the character type of the list.
TEST(TextItems, RoutinesForOtherParts) {
    TestContext tc;
    ItemDelim<char> d;
    ASSERT_TRUE(ItemDelimCheck(tc.get(), ";", &d));
    EXPECT_EQ(ItemListCount("a;b;;", d), 4);
    const char* start = nullptr;
    int len = -1;
    // On success start points into the list itself and the item has no terminator of its own, so
    // the text must be taken by start and length together.
    ASSERT_TRUE(ItemListFind("a;bc;", d, 2, &start, &len));
    EXPECT_EQ(std::string(start, size_t(len)), "bc");
    // The delimiter at the end opens a third, empty item. It is found, with length 0, so the
    // return value is what tells an empty item from a missing one, as the two calls after it show
    // for item 4 and for the empty list.
    EXPECT_TRUE(ItemListFind("a;bc;", d, 3, &start, &len));
    EXPECT_EQ(len, 0);
    EXPECT_FALSE(ItemListFind("a;bc;", d, 4, &start, &len));
    EXPECT_FALSE(ItemListFind("", d, 1, &start, &len));
    ItemDelim<wchar_t> w;
    ASSERT_TRUE(ItemDelimCheck(tc.get(), L"", &w));
    // An empty delimiter is stored as a tab at the time of the check, so the routines that use it
    // later need no special case for it.
    EXPECT_EQ(w.text[0], L'\t');
    EXPECT_EQ(ItemListCount(L"a\tb", w), 2);
    // Clearing the code first makes sure that the 1705 read below was set by this call.
    tc->err.error = 0;
    EXPECT_FALSE(ItemDelimCheck(tc.get(), L"ab", &w));
    EXPECT_EQ(tc->err.error, 1705);
    tc->err.error = 0;
    EXPECT_EQ(CsvFieldCount("a,\"b,c\",d", ','), 3);
    // A quote inside unquoted text breaks the line, and the count answers -1; ItemCountCsv reports
    // such a line as error 1706. The value 0 is kept for an empty line, so callers have to test
    // for the negative value separately.
    EXPECT_EQ(CsvFieldCount("a\"b", ','), -1);
    EXPECT_EQ(CsvFieldCount(L"", L','), 0);
}

// The count and extract handlers report the same faults under different codes: a broken line is
// 1706 in the count and 1707 in the extract, a bad delimiter 1712 and 1713. The delimiter argument
// may be left out, which means a comma. If given it must be one character and not a blank, a quote
// or a line feed; an empty one is an error here, whereas the item-list functions read it as a tab.
TEST(TextCsv, CountAndExtract) {
    TestContext tc;
    // The rows join their lines from this quote mark. Within a quoted field two quotes stand for
    // one and a comma is plain text, so the line "a"",",b has two fields: the quoted one holds a
    // quote and a comma after the a, and the comma behind its closing quote is the only delimiter.
    const std::string q = "\"";
    // An extract reads no further than it needs: field 1 is given although field 2 is broken, but
    // a break in field 1 spoils field 2 with 1707. Index -1 fails with the count's code, 1706. The
    // last argument set to 1 keeps the white space around an unquoted field; around a quoted one
    // it is dropped either way. Text in a second quoted part of a field is dropped as well, though
    // the count takes the line as valid.
    CheckBoth(tc, {
        {"count empty", BiItemCountCsv, {S(""), N(0)}, I(0)},
        {"count one", BiItemCountCsv, {S("a"), N(0)}, I(1)},
        {"count quoted delimiter", BiItemCountCsv, {S("a," + q + "b,c" + q + ",d"), N(0)}, I(3)},
        {"count trailing", BiItemCountCsv, {S("a,"), N(0)}, I(2)},
        {"count quote after text", BiItemCountCsv, {S("a" + q + "b"), N(0)}, E(1706)},
        {"count text after quote", BiItemCountCsv, {S(q + "a" + q + "b"), N(0)}, E(1706)},
        {"count open quote", BiItemCountCsv, {S(q + "ab"), N(0)}, E(1706)},
        {"count white after quote", BiItemCountCsv, {S(q + "a" + q + " ,b"), N(0)}, I(2)},
        {"count doubled quotes", BiItemCountCsv, {S(q + "a" + q + q + "," + q + ",b"), N(0)}, I(2)},
        {"count second quoted part", BiItemCountCsv, {S(q + "a" + q + " " + q + "b" + q), N(0)}, I(1)},
        {"count semicolon", BiItemCountCsv, {S("a;b"), N(0), S(";")}, I(2)},
        {"count blank delimiter", BiItemCountCsv, {S("a b"), N(0), S(" ")}, E(1712)},
        {"count quote delimiter", BiItemCountCsv, {S("a"), N(0), S(q)}, E(1712)},
        {"count long delimiter", BiItemCountCsv, {S("a"), N(0), S(";;")}, E(1712)},
        {"count empty delimiter", BiItemCountCsv, {S("a"), N(0), S("")}, E(1712)},
        {"count lf delimiter", BiItemCountCsv, {S("a"), N(0), S("\n")}, E(1712)},
        {"count tab delimiter", BiItemCountCsv, {S("a b\t c"), N(0), S("\t")}, I(2)},
        {"extract quoted", BiItemExtractCsv, {N(2), S("a, " + q + "x " + q + q + "y" + q + q + " z" + q + " ,c"), N(0)},
         T("x " + q + "y" + q + " z")},
        {"extract trimmed", BiItemExtractCsv, {N(1), S("  a  ,b"), N(0)}, T("a")},
        {"extract kept white", BiItemExtractCsv, {N(1), S("  a  ,b"), N(1)}, T("  a  ")},
        {"extract last empty", BiItemExtractCsv, {N(-1), S("a,b,"), N(0)}, T("")},
        {"extract past end", BiItemExtractCsv, {N(4), S("a,b"), N(0)}, T("")},
        {"extract zero", BiItemExtractCsv, {N(0), S("a,b"), N(0)}, T("")},
        {"extract open quote", BiItemExtractCsv, {N(1), S(q + "ab"), N(0)}, E(1707)},
        {"extract second part dropped", BiItemExtractCsv, {N(1), S(q + "ab" + q + " " + q + "cd" + q + ",e"), N(0)},
         T("ab")},
        {"extract later field broken", BiItemExtractCsv, {N(1), S("a,b" + q + "c"), N(0)}, T("a")},
        {"extract earlier field broken", BiItemExtractCsv, {N(2), S("a" + q + ",b"), N(0)}, E(1707)},
        {"extract last of broken line", BiItemExtractCsv, {N(-1), S("a" + q + ",b"), N(0)}, E(1706)},
        {"extract quoted white kept", BiItemExtractCsv, {N(1), S(" " + q + " a " + q + " "), N(1)}, T(" a ")},
        {"extract quoted delimiter", BiItemExtractCsv, {N(2), S("a," + q + "b,c" + q), N(0)}, T("b,c")},
        {"extract ending quote kept", BiItemExtractCsv, {N(1), S(q + "ab" + q + q + q), N(0)}, T("ab" + q)},
        {"extract tab delimiter", BiItemExtractCsv, {N(2), S("a\t b \tc"), N(0), S("\t")}, T("b")},
        {"extract bad delimiter", BiItemExtractCsv, {N(1), S("a"), N(0), S(" ")}, E(1713)},
        {"extract empty line", BiItemExtractCsv, {N(1), S(""), N(0)}, T("")},
    });
}

TEST(TextChr, HexAndCodePage) {
    TestContext tc;
    // Each byte takes two hex digits and each wide character four, so "414" and, for the wide
    // form, "41" fail with 1819. The flag picks the byte order: without it the low byte comes
    // first, and 42002003 reads as 0042 and 0320, which the expected text spells as B and an
    // escape. A 00 byte ends the ANSI result, so "410042" gives just "A".
    struct Case {
        TCase c;
        // Handed to CheckCase as its last argument; it is true for the handlers that answer wide
        // text, whatever the form of their arguments.
        bool wideResult;
    } cases[] = {
        {{"hex to string", BiChrHexToString, {SA("414243")}, T("ABC")}, false},
        {{"hex lower case", BiChrHexToString, {SA("4a")}, T("J")}, false},
        {{"hex stops at 00", BiChrHexToString, {SA("410042")}, T("A")}, false},
        {{"hex odd", BiChrHexToString, {SA("414")}, E(1819)}, false},
        {{"hex bad digit", BiChrHexToString, {SA("4G")}, E(1819)}, false},
        {{"hex empty", BiChrHexToString, {SA("")}, T("")}, false},
        {{"hex to unicode low first", BiChrHexToUnicode, {SA("4100"), N(0)}, T("A")}, true},
        {{"hex to unicode high first", BiChrHexToUnicode, {SA("0041"), N(1)}, T("A")}, true},
        {{"hex to unicode default", BiChrHexToUnicode, {SA("42002003")}, T("B\\u0320")}, true},
        {{"hex to unicode short", BiChrHexToUnicode, {SA("41")}, E(1819)}, true},
        {{"hex to unicode bad", BiChrHexToUnicode, {SA("41x0")}, E(1819)}, true},
        {{"string to hex", BiChrStringToHex, {SA("A\xFF")}, T("41FF")}, false},
        {{"string to hex empty", BiChrStringToHex, {SA("")}, T("")}, false},
        {{"string to unicode", BiChrStringToUnicode, {SW("abc")}, T("abc")}, true},
        {{"unicode to hex", BiChrUnicodeToHex, {SW("A"), N(0)}, T("4100")}, false},
        {{"unicode to hex flag", BiChrUnicodeToHex, {SW("A"), N(1)}, T("0041")}, false},
        {{"unicode to hex empty", BiChrUnicodeToHex, {SW("")}, T("")}, false},
        {{"unicode to string", BiChrUnicodeToString, {SW("abc")}, T("abc")}, false},
        {{"code page request 3", BiChrGetCodePage, {N(3)}, E(1809)}, false},
        {{"code page 0", BiChrGetCodePage, {N(0)}, I(0)}, false},
    };
    for (const Case& c : cases) CheckCase(tc, c.c, c.wideResult);

    // A character above 7F keeps its own value and is padded to four digits, with the letters in
    // upper case and, because of the flag, the high byte first.
    TOut hex = TextCall(tc, BiChrUnicodeToHex, {SW("\xAC"), N(1)});
    EXPECT_EQ(hex.text, "00AC");

    // ChrSetCodePage answers the previous code page; ChrGetCodePage(0) reads it.
    EXPECT_EQ(TextCall(tc, BiChrSetCodePage, {N(65001)}).ival, 0);
    // These calls depend on their order, as they share the code page setting in the context: the
    // set before this one answered 0, this one reads the 65001 it left, and the next set answers
    // 65001 while putting 0 back.
    EXPECT_EQ(TextCall(tc, BiChrGetCodePage, {N(0)}).ival, 65001);
    EXPECT_EQ(TextCall(tc, BiChrSetCodePage, {N(0)}).ival, 65001);
    TOut sys = TextCall(tc, BiChrGetCodePage, {N(1)});
    EXPECT_EQ(sys.error, 0);
    EXPECT_EQ(sys.ival, int(GetACP()));
    // Only the absence of an error is checked for request 2, not its value. Request 3, in the
    // table above, is already refused with 1809.
    EXPECT_EQ(TextCall(tc, BiChrGetCodePage, {N(2)}).error, 0);
}

// Calls the handler with a pack built by hand, so that the same wide argument is converted twice
// with nothing changed but the code page in the settings.
TEST(TextChr, UnicodeToStringUsesContextCodePage) {
    TestContext tc;
    std::wstring euro(1, wchar_t(0x20AC));
    ArgumentPack pack;
    for (auto& a : pack.arg) ClearValue(&a);
    // The first argument sits in slot 1 of the pack; slot 0 stays cleared.
    pack.arg[1].type = VT_Q_WIDE;
    pack.arg[1].wide = HeapDupWide(tc.get(), euro.c_str());
    auto run = [&](uint32_t cp) {
        tc->settings.codePage = cp;
        resultants r;
        ClearValue(&r);
        // The error and the result are reset before each run so that nothing from the run before
        // can pass for an answer. If no text comes back the lambda returns an empty string, which
        // matches neither expected value.
        tc->err.error = 0;
        BiChrUnicodeToString(tc.get(), 0, 1, &r, &pack, 1);
        std::string s = (r.type & VT_Q_TEXT) ? HeapPtr(tc.get(), r.text) : "";
        return s;
    };
    // The euro sign 20AC is the single byte 80 in code page 1252 and three bytes in UTF-8. Its
    // bits split into 0010, 000010 and 101100, which gives E2, 82 and AC.
    EXPECT_EQ(run(1252), "\x80");
    EXPECT_EQ(run(65001), "\xE2\x82\xAC");
    tc->settings.codePage = 0;
}

// The second argument picks the answer: -1 turns a number into the names of its type bits, 1 joins
// the bits of all characters with OR, 0 with AND, and 2 is refused with 1822. "Undef" is named
// when the bit for a defined character is missing, as in 3, which is only the bits 1 and 2 for
// upper and lower.
TEST(TextChr, TypeInfo) {
    TestContext tc;
    // The wide form is taken on Windows NT whatever the call.
    CheckCase(tc, {"names ansi-mode call", BiStrTypeInfo, {SW("3"), N(-1)}, T("Upper Lower Undef")}, false);
    // 524 is 512 + 8 + 4: defined, space and digit. With the 512 present no "Undef" is added.
    CheckCase(tc, {"names defined", BiStrTypeInfo, {SW("524"), N(-1)}, T("Digit Space")}, false);
    CheckCase(tc, {"or of empty", BiStrTypeInfo, {SW(""), N(1)}, T("0")}, false);
    // With no characters the AND is 0, not the all-ones value an AND loop would start from.
    CheckCase(tc, {"and of empty", BiStrTypeInfo, {SW(""), N(0)}, T("0")}, false);
    CheckCase(tc, {"not a number", BiStrTypeInfo, {SW("x"), N(-1)}, E(1824)}, false);
    CheckCase(tc, {"bad mode", BiStrTypeInfo, {SW("a"), N(2)}, E(1822)}, false);
    WORD a[3];
    // The expected numbers come from Windows itself, so the test does not depend on which bits the
    // system gives a letter.
    GetStringTypeW(CT_CTYPE1, L"abc", 3, a);
    char want[16];
    snprintf(want, sizeof want, "%u", unsigned(a[0] & a[1] & a[2]));
    CheckCase(tc, {"and of letters", BiStrTypeInfo, {SW("abc"), N(0)}, T(want)}, false);
    WORD b[2];
    GetStringTypeW(CT_CTYPE1, L"a1", 2, b);
    snprintf(want, sizeof want, "%u", unsigned(b[0] | b[1]));
    CheckCase(tc, {"or of mixed", BiStrTypeInfo, {SW("a1"), N(1)}, T(want)}, false);
    // Without NT the ANSI form: no "Undef".
    NtScope noNt(0);
    // From here on the arguments are ANSI, to suit the form taken while noNt is alive. The same 3
    // as above now gives just the two names, and 0 gives none.
    CheckCase(tc, {"names ansi", BiStrTypeInfo, {SA("3"), N(-1)}, T("Upper Lower")}, false);
    CheckCase(tc, {"names ansi zero", BiStrTypeInfo, {SA("0"), N(-1)}, T("")}, false);
}

namespace {

// Lists of every length up to 80 at every alignment, with delimiters at
// pseudo-random places, against a plain count and a plain walk.
template <class C> void CheckListScans(TestContext& tc) {
    ItemDelim<C> d;
    C comma[2] = {C(','), 0};
    ASSERT_TRUE(ItemDelimCheck(tc.get(), comma, &d));
    // A fixed seed makes the same lists on each run, so a failing length and alignment can be
    // reproduced.
    uint32_t x = 7;
    // The furthest element written is at 15 + 80 + 1 = 96, so 200 leaves room to spare.
    std::vector<C> buf(200);
    for (int len = 0; len <= 80; ++len)
        for (int align = 0; align < 16; ++align) {
            // The shift is counted in characters, so the wide run moves by two bytes at a time and
            // covers 32 bytes.
            C* s = buf.data() + align;
            for (int i = 0; i < len; ++i) {
                x = x * 1103515245u + 12345u;
                // About one place in four becomes a comma, often enough for neighbouring commas to
                // make empty items. The letter is taken from higher bits than the choice.
                s[i] = (x >> 16) % 4 == 0 ? C(',') : C('a' + (x >> 20) % 26);
            }
            s[len] = 0;
            s[len + 1] = C(',');   // beyond the end: never counted
            int want = len ? 1 : 0;
            for (int i = 0; i < len; ++i) want += s[i] == ',';
            ASSERT_EQ(ItemListCount(s, d), want) << "len " << len << " align " << align;
            const C* from = s;
            for (int item = 1; item <= want; ++item) {
                const C* end = from;
                while (*end && *end != ',') ++end;
                // Values that no right answer can have, so a call that returns true without
                // filling them in is caught.
                const C* start = nullptr;
                int n = -1;
                ASSERT_TRUE(ItemListFind(s, d, item, &start, &n)) << len << "/" << align << " item " << item;
                // Compares addresses, not text: the item has to be the one at this place in the
                // list, even if an equal one stands elsewhere.
                EXPECT_EQ(start, from);
                EXPECT_EQ(n, int(end - from));
                // After a comma at the very end this lands on the terminator, where the last,
                // empty item starts. At the terminator it stays put, and the loop ends because
                // that was the last item.
                from = *end ? end + 1 : end;
            }
            const C* start;
            int n;
            // One past the count must fail; for the empty list that is item 1.
            EXPECT_FALSE(ItemListFind(s, d, want + 1, &start, &n));
        }
}

}  // namespace

TEST(TextItems, BlockScansMatchPlainWalk) {
    TestContext tc;
    CheckListScans<char>(tc);
    CheckListScans<wchar_t>(tc);
}
