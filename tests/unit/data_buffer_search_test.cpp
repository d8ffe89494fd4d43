// Unit tests of buffer search, replace, translate, convert, tags, sort,
// hashed records, checksums and compression.
#include "data_support.h"
#include "textdata/buffer_checksum.h"

#include <string.h>
#include <zlib.h>

#include <algorithm>

// Runs script statements against the buffer built-ins that search, count, rewrite, convert, sort,
// hash, checksum and compress, and compares each result with a text: i: marks an integer, s: a
// string, E an error number. An empty expectation leaves the value uncompared. Variables, buffer
// bytes and the end of data (eod) carry over from one statement to the next, so rows cannot be
// reordered freely. Handles follow the order of allocation: a test's first buffer is 987659 and
// the next 987660, and Slot and Data rely on those numbers.
TEST_F(DataTest, BufferIndex) {
    Run({
        {"b = BinaryAlloc(10)", ""},
        {"BinaryPokeStr(b, 0, 'ABCABC')", ""},
        {"BinaryIndexEx(b, 3, 'ABC', 0, 1)", "i:3"},
        {"BinaryIndexEx(b, 4, 'ABC', 0, 1)", "i:-1"},
        {"BinaryIndex(b, 5, 'ABC', 1)", "i:3"},
        {"BinaryIndex(b, 4, 'ABC', 1)", "i:0"},
        {"BinaryIndex(b, 1, 'ABC', 1)", "i:0"},
        {"BinaryIndex(b, 0, 'abc', 0)", "i:0"},
        {"BinaryIndexEx(b, 0, 'abc', 0, 1)", "i:-1"},
        {"BinaryIndexNc(b, 1, 'abc', 0)", "i:3"},
        {"BinaryIndexEx(b, 9, 'bca', 1, 0)", "i:1"},
        {"BinaryIndexEx(b, 0, 'C', 0, 1)", "i:2"},
        {"BinaryIndex(b, 10, 'A', 0)", "E3333"},
        {"BinaryIndex(b, -1, 'A', 0)", "E1548"},
        {"BinaryIndex(b, 9, 'A', 1)", "i:3"},        // backward from beyond the eod
        {"BinaryIndexEx(b, 4, 'ABCA', 0, 1)", "i:-1"},
        {"BinaryEODSet(b, 0)", ""},
        {"BinaryPokeHex(b, 0, '000007')", ""},
        {"BinaryIndex(b, 0, '', 0)", "i:2"},          // an empty text finds a non-zero byte
        {"BinaryIndexEx(b, 1, '', 1, 1)", "i:-1"},
        {"BinaryIndexEx(b, 2, '', 1, 1)", "i:2"},
        {"BinaryIndexEx(b, 5, '', 1, 1)", "i:5"},    // backward, beyond the eod: the old C
    });
}

// The pattern is either a string of hex digit pairs or a buffer variable, whose bytes up to its
// eod are used; a plain integer is neither and gives E1714. The last two arguments are direction
// (1 is backward) and case matching: 4142 is AB, so it finds the Ab at 2 only when case is
// ignored. After BinaryFree the variable k still names a buffer, hence the handle error E3023.
TEST_F(DataTest, BufferIndexBin) {
    Run({
        {"b = BinaryAlloc(8)", ""},
        {"k = BinaryAlloc(4)", ""},
        {"BinaryPokeStr(b, 0, 'xxAbCd')", ""},
        {"BinaryIndexBin(b, 0, '4162', 0, 1)", "i:2"},
        {"BinaryIndexBin(b, 0, '4142', 0, 1)", "i:-1"},
        {"BinaryIndexBin(b, 0, '4142', 0, 0)", "i:2"},
        {"BinaryIndexBin(b, 7, '6364', 1, 0)", "i:4"},
        {"BinaryIndexBin(b, 3, '', 0, 1)", "i:3"},
        {"BinaryIndexBin(b, 0, '41 62', 0, 1)", "E1715"},
        {"BinaryIndexBin(b, 0, '416', 0, 1)", "E1715"},
        {"BinaryIndexBin(b, 0, 'zz', 0, 1)", "E1715"},
        {"BinaryIndexBin(b, 0, 4162, 0, 1)", "E1714"},
        {"BinaryIndexBin(b, 8, '41', 0, 1)", "E3333"},
        {"BinaryIndexBin(b, 0, k, 0, 1)", "i:0"},     // an empty buffer: the start
        {"BinaryPokeStr(k, 0, 'bCd')", ""},
        {"BinaryIndexBin(b, 0, k, 0, 1)", "i:3"},
        {"BinaryFree(k)", ""},
        {"BinaryIndexBin(b, 0, k, 0, 1)", "E3023"},
    });
}

// Matches do not overlap: among the five A's, AA is counted at 0 and 2, and at 4 no second byte is
// left before the eod. The two offsets may come in either order. An offset at the eod (5) and one
// at the buffer size (8) give different errors.
TEST_F(DataTest, BufferStrCnt) {
    Run({
        {"b = BinaryAlloc(8)", ""},
        {"BinaryPokeStr(b, 0, 'AAAAA')", ""},
        {"BinaryStrCnt(b, 0, 4, 'AA')", "i:2"},
        {"BinaryStrCnt(b, 4, 0, 'A')", "i:5"},
        {"BinaryStrCnt(b, 3, 3, 'AA')", "i:1"},        // the match may run past the end offset
        {"BinaryStrCnt(b, 4, 4, 'AA')", "i:0"},        // but not past the eod
        {"BinaryStrCnt(b, 0, 4, '')", "i:0"},
        {"BinaryStrCnt(b, 0, 4, 'a')", "i:0"},
        {"BinaryStrCnt(b, 0, 5, 'A')", "E1550"},
        {"BinaryStrCnt(b, 0, 8, 'A')", "E3333"},
        {"BinaryStrCnt(5, -1, 0, 'A')", "E3333"},      // tested before the handle
        {"BinaryStrCnt(5, 0, 0, 'A')", "E3023"},
    });
}

// The new length is checked before any byte moves: two matches that each grow by one turn 5 bytes
// into 7, which fits, while the next attempt would need 9. An empty search text stands for a zero
// byte. Raising the eod to 7 after the last removal uncovers five zeros, so a shrinking replace
// must also clear the bytes it gives up.
TEST_F(DataTest, BufferReplace) {
    Run({
        {"b = BinaryAlloc(7)", ""},
        {"BinaryPokeStr(b, 0, 'a-b-c')", ""},
        {"BinaryReplace(b, '-', '==', 1)", "i:2"},      // exactly the room there is
        {"BinaryPeekStr(b, 0, 9)", "s:a==b==c"},
        {"BinaryEODGet(b)", "i:7"},
        {"BinaryReplace(b, '==', '===', 1)", "E1614"},  // no room left: unchanged
        {"BinaryPeekStr(b, 0, 9)", "s:a==b==c"},
        {"BinaryEODGet(b)", "i:7"},
        {"BinaryReplace(b, 'B', 'xyz', 1)", "i:0"},
        {"BinaryReplace(b, 'B', 'y', 0)", "i:1"},
        {"BinaryPeekStr(b, 0, 9)", "s:a==y==c"},
        {"BinaryReplace(b, '==', '', 1)", "i:2"},
        {"BinaryEODGet(b)", "i:3"},
        {"BinaryPeekHex(b, 0, 3)", "s:617963"},
        {"BinaryReplace(b, 'y', '12345', 1)", "i:1"},   // growth 4 into a room of 4
        {"BinaryPeekStr(b, 0, 9)", "s:a12345c"},
        {"BinaryReplace(b, '12345', '', 1)", "i:1"},
        {"BinaryEODSet(b, 7)", ""},                     // five zero bytes after the text
        {"BinaryReplace(b, '', '.', 1)", "i:5"},
        {"BinaryPeekStr(b, 0, 9)", "s:ac....."},
        {"BinaryReplace(6, 'a', 'b', 1)", "E3023"},
    });
}

TEST_F(DataTest, BufferXlate) {
    V("d = BinaryAlloc(8)");
    // Allocated second, so the table is handle 987660 and the data stays 987659. Its 131072 bytes
    // hold 65536 two-byte entries, the largest table used here.
    V("t = BinaryAlloc(131072)");
    // Table: byte i maps to 255 - i; as a two-byte table, unit i to i + 1.
    BinaryBufferSlot& t = Slot(987660);
    // Writing through data does not move the eod. The script sets it afterwards, because the
    // translation judges the table by its eod and not by its allocated size.
    for (int i = 0; i < 256; ++i) t.data[i] = uint8_t(255 - i);
    // Modes 0 to 3 pair the unit sizes of data and result: byte to byte needs a 256-byte table,
    // byte to two bytes 512, two bytes to byte 65536, two to two 131072. With a table of the right
    // length, mode 2 still refuses the three data bytes as an odd count. Mode 1 doubles 3 bytes to
    // 6; a second run would need 12 in a buffer of 8 and gives E1663.
    Run({
        {"BinaryPokeHex(d, 0, '0001FF')", ""},
        {"BinaryEODSet(t, 255)", ""},
        {"BinaryXlate(d, t, 0)", "E1657"},
        {"BinaryEODSet(t, 256)", ""},
        {"BinaryXlate(d, t, 4)", "E1656"},
        {"BinaryXlate(d, t, 0)", "i:3"},
        {"BinaryPeekHex(d, 0, 3)", "s:FFFE00"},
        {"BinaryXlate(d, t, 2)", "E1659"},
        {"BinaryEODSet(t, 65536)", ""},
        {"BinaryXlate(d, t, 2)", "E1661"},
        {"BinaryEODSet(t, 512)", ""},
        {"BinaryXlate(d, t, 1)", "i:6"},
        {"BinaryEODSet(t, 512)", ""},
        {"BinaryXlate(d, t, 1)", "E1663"},
        {"BinaryEODSet(d, 0)", ""},
        {"BinaryXlate(d, t, 9)", "i:0"},              // no data: nothing else is checked
        {"BinaryXlate(d, 3, 9)", "E3023"},
    });
    EXPECT_EQ(Data(987659), "");
    // Entries are stored low byte first. The last one, 65535 + 1, loses its carry in the casts and
    // is stored as 0000.
    for (uint32_t i = 0; i < 65536; ++i) {
        t.data[2 * i] = uint8_t((i + 1) & 0xFF);
        t.data[2 * i + 1] = uint8_t((i + 1) >> 8);
    }
    // Read as little-endian units, FFFF becomes 0000 and 1234 becomes 1235, which shows as 3512 in
    // memory order.
    Run({
        {"BinaryEODSet(t, 131072)", ""},
        {"BinaryPokeHex(d, 0, 'FFFF3412')", ""},
        {"BinaryXlate(d, t, 3)", "i:4"},
        {"BinaryPeekHex(d, 0, 4)", "s:00003512"},
    });
}

// Arguments two and three are the source and target forms, where 3 is two-byte text; then come the
// code page and the case change, 1 for upper and 2 for lower. Room is checked on the converted
// length, and a refusal leaves the buffer as it was. In the last row each 0008 pair is U+0800,
// which takes three bytes in UTF-8, so four of them need 12 bytes where only 8 exist.
TEST_F(DataTest, BufferConvert) {
    Run({
        {"b = BinaryAlloc(8)", ""},
        {"BinaryConvert(b, 0, 3, 0, 3)", "E1554"},
        {"BinaryConvert(b, 4, 0, 0, 0)", "E1553"},
        {"BinaryConvert(b, 0, 3, 0, 0)", "i:0"},       // no data
        {"BinaryPokeStr(b, 0, 'abc')", ""},
        {"BinaryConvert(b, 0, 2, 1252, 1)", "i:3"},    // no conversion, only the case
        {"BinaryPeekStr(b, 0, 8)", "s:ABC"},
        {"BinaryConvert(b, 0, 3, 1252, 2)", "i:6"},
        {"BinaryPeekHex(b, 0, 6)", "s:610062006300"},
        {"BinaryConvert(b, 3, 1, 1252, 1)", "i:3"},
        {"BinaryPeekStr(b, 0, 8)", "s:ABC"},
        {"BinaryPokeStr(b, 0, 'abcde')", ""},
        {"BinaryConvert(b, 0, 3, 1252, 0)", "E1556"},  // ten bytes do not fit in eight
        {"BinaryPeekStr(b, 0, 8)", "s:abcde"},
        {"BinaryEODSet(b, 0)", ""},
        {"BinaryPokeHex(b, 0, 'E9')", ""},
        {"BinaryConvert(b, 0, 3, 1252, 1)", "i:2"},
        {"BinaryPeekHex(b, 0, 2)", "s:C900"},           // the case change came first
        {"BinaryConvert(b, 3, 2, 65001, 0)", "i:2"},    // UTF-8 needs two bytes
        {"BinaryPeekHex(b, 0, 2)", "s:C389"},
        {"BinaryEODSet(b, 0)", ""},
        {"BinaryPokeHex(b, 0, '0008000800080008')", ""},
        {"BinaryConvert(b, 3, 2, 65001, 0)", "E1556"},  // multibyte result too long
    });
}

// The tag string carries the whole search state: total length (002D is 45 characters), slot index,
// offset, state word, the two tag lengths, length of the enclosed data, then the tags. The find
// stores offset 1 and data length 2, so the data starts at 1 + 3 = 4 and the full match is 3 + 2 +
// 4 = 9 bytes. The replace puts 4 bytes at offset 1 and moves the offset to 5, so the next find
// starts behind the new text. Altered strings must be refused, since their numbers would otherwise
// steer buffer access.
TEST_F(DataTest, BufferTags) {
    Run({
        {"b = BinaryAlloc(20)", ""},
        {"BinaryTagInit(b, '<b>', '</b>')", "s:002D00000000000000490003000400000000<b> </b> "},
        {"BinaryTagInit(b, '', '</b>')", "E1580"},
        {"BinaryTagInit(5, '<b>', '</b>')", "E3023"},
        {"BinaryPokeStr(b, 0, 'x<B>AB</b>yz<b>C')", ""},
        {"s = BinaryTagInit(b, '<b>', '</b>')", ""},
        {"BinaryTagRepl(s, 'Q')", "E1581"},            // nothing found yet
        {"s = BinaryTagFind(s)", "s:002D00000000000100460003000400000002<b> </b> "},
        {"BinaryTagExtr(s, 0)", "s:AB"},
        {"BinaryTagIndex(s, 0)", "i:4"},
        {"BinaryTagIndex(s, 1)", "i:1"},
        {"BinaryTagIndex(s, 2)", "E1655"},
        {"BinaryTagLen(s, 0)", "i:2"},
        {"BinaryTagLen(s, 1)", "i:9"},
        {"BinaryTagLen(s, -1)", "E1655"},
        {"BinaryTagFind(s)", "s:"},                    // a start tag without an end tag
        {"r = BinaryTagRepl(s, '[AB]')", "s:002D00000000000500520003000400000000<b> </b> "},
        {"BinaryPeekStr(b, 0, 20)", "s:x[AB]yz<b>C"},
        {"BinaryTagRepl(r, 'Q')", "E1581"},
        {"BinaryTagFind('002E00000000000000490003000400000000<b> </b> ')", "E1581"},   // total length
        {"BinaryTagFind('002D00000000000000410003000400000000<b> </b> ')", "E1581"},   // state
        {"BinaryTagFind('002D000000000000004900030004000000000<b> </b>')", "E1581"},   // shifted
        {"BinaryTagFind('002D00000000000000490003000Z00000000<b> </b> ')", "E1581"},   // not hex
        {"BinaryTagFind('002D0000FFFFFFFF00490003000400000000<b> </b> ')", "E1581"},   // negative offset
        {"BinaryTagFind('002C00000000000000490003000300000000<b> </b>')", "E1581"},    // tag lengths
        {"BinaryTagFind('')", "E1581"},
        {"BinaryTagFind('002D007F0000000000490003000400000000<b> </b> ')", "E3023"},
        {"BinaryEODSet(b, 0)", ""},
        {"BinaryPokeStr(b, 0, '<b>a' : @CR : @LF : 'b</b>')", ""},
        {"t = BinaryTagFind(BinaryTagInit(b, '<b>', '</b>'))", ""},
        {"BinaryTagExtr(t, 1)", "s:a b"},
        {"BinaryTagRepl(t, '012345678901234567890')", "E1584"},   // 21 bytes would not fit
        {"BinaryPeekStr(b, 0, 20)", "s:<b>a\r\nb</b>"},
        {"BinaryTagRepl(t, '01234567890123456789')", ""},
        {"BinaryEODGet(b)", "i:20"},
    });
}

// Mode 1 drops a tab that touches a space and turns a run of tabs between letters into one space,
// but it does not merge spaces: b keeps both of its own. Mode 2 returns the data unchanged.
TEST_F(DataTest, BufferTagTidy) {
    Run({
        {"b = BinaryAlloc(40)", ""},
        {"BinaryPokeStr(b, 0, '[a' : @TAB : ' b  ' : @TAB : 'c' : @TAB : @TAB : 'd]')", ""},
        {"t = BinaryTagFind(BinaryTagInit(b, '[', ']'))", ""},
        {"BinaryTagExtr(t, 1)", "s:a b  c d"},
        {"BinaryTagExtr(t, 2)", "s:a\t b  \tc\t\td"},
    });
}

// Arguments are record size, key offset, key size and key type, with 16 added for descending
// order. Type 4 compares unsigned, so the stored -1 sorts last. With 14 bytes and 4-byte records,
// the two odd bytes stay at the end. Sorting covers the allocated size and not just the eod: c
// holds 5 bytes of text, yet its three all-zero records move to the front and the eod becomes 12.
TEST_F(DataTest, BufferSort) {
    Run({
        {"b = BinaryAlloc(14)", ""},
        {"BinaryPoke4(b, 0, 5)", ""},
        {"BinaryPoke4(b, 4, -1)", ""},
        {"BinaryPoke4(b, 8, 2)", ""},
        {"BinaryPokeHex(b, 12, 'EEFF')", ""},
        {"BinarySort(b, 4, 0, 0, 4)", "i:1"},
        {"BinaryPeekHex(b, 0, 14)", "s:0200000005000000FFFFFFFFEEFF"},   // left-over bytes stay
        {"BinarySort(b, 4, 0, 0, 4 | 16)", "i:1"},
        {"BinaryPeekHex(b, 0, 12)", "s:FFFFFFFF0500000002000000"},
        {"BinarySort(b, 4, 0, 0, 1)", "i:1"},                             // by the first byte
        {"BinaryPeekHex(b, 0, 12)", "s:0200000005000000FFFFFFFF"},
        {"BinarySort(b, 0, 0, 1, 0)", "E1474"},
        {"BinarySort(b, 4, -1, 1, 0)", "E1475"},
        {"BinarySort(b, 4, 0, 0, 0)", "E1476"},
        {"BinarySort(b, 4, 1, 4, 0)", "E1477"},
        {"BinarySort(b, 4, 1, 0, 4)", "E1477"},        // the key type fixes the key size
        {"BinarySort(b, 15, 0, 1, 0)", "E1478"},
        {"BinarySort(b, 4, 0, 2147483647, 0)", "E1477"},
        {"c = BinaryAlloc(12)", ""},
        {"BinaryPokeStr(c, 0, 'b1abc')", ""},           // eod covers only some records
        {"BinarySort(c, 2, 0, 1, 0)", "i:1"},
        {"BinaryEODGet(c)", "i:12"},
        {"BinaryPeekHex(c, 0, 12)", "s:000000000000616262316300"},
    });
}

TEST_F(DataTest, BufferSortTextAndFloat) {
    Run({
        {"b = BinaryAlloc(16)", ""},
        {"BinaryPokeStr(b, 0, 'abc Bcd Abc abd ')", ""},
        {"BinarySort(b, 4, 0, 3, 0)", "i:1"},
    });
    std::string s = V("BinaryPeekStr(b, 0, 16)");
    // Abc and abc sit next to each other, in the order of the case-sensitive comparison.
    std::string pair = lstrcmpA("Abc", "abc") < 0 ? "Abc abc " : "abc Abc ";
    // abd comes before Bcd although B has the smaller byte value, so case only breaks ties between
    // otherwise equal keys.
    EXPECT_EQ(s, "s:" + pair + "abd Bcd ");
    // The NaN overwrites the -7.0 at offset 0, so it starts in front and must be moved to 16. A
    // plain less-than is false for NaN in both directions and would give the sort no consistent
    // order.
    Run({
        {"f = BinaryAlloc(24)", ""},
        {"BinaryPokeFlt(f, 0, 2.5)", ""},
        {"BinaryPokeFlt(f, 8, -7.0)", ""},
        {"BinaryPokeFlt(f, 16, 0.25)", ""},
        {"BinarySort(f, 8, 0, 0, 8)", "i:1"},
        {"BinaryPeekFlt(f, 0)", "f:-7.0"},
        {"BinaryPeekFlt(f, 8)", "f:0.25"},
        {"BinaryPeekFlt(f, 16)", "f:2.5"},
        {"BinaryPokeHex(f, 0, '000000000000F87F')", ""},   // a NaN key sorts last
        {"BinarySort(f, 8, 0, 0, 8)", "i:1"},
        {"BinaryPeekFlt(f, 0)", "f:0.25"},
        {"BinaryPeekHex(f, 16, 8)", "s:000000000000F87F"},
    });
}

// A call returns the place of the key's record and claims a free one if the key is new. It also
// raises the eod to the full size. The key field must lie within the record: offset 8 plus 4 bytes
// exceeds 10, hence E1477.
TEST_F(DataTest, BufferHashRecords) {
    Run({
        {"h = BinaryAlloc(30)", ""},                     // 3 records of 10 bytes
        {"BinaryHashRec(h, 10, 2, 4, 'key')", ""},
        {"BinaryEODGet(h)", "i:30"},
        {"BinaryHashRec(h, 10, 2, 4, 'KEY')", ""},
        {"BinaryHashRec(h, 10, 2, 4, '')", "E1480"},
        {"BinaryHashRec(h, 10, 2, 4, 'keyss')", "E1481"},
        {"BinaryHashRec(h, 10, 8, 4, 'k')", "E1477"},
        {"BinaryHashRec(h, 31, 0, 4, 'k')", "E1478"},
    });
    // Spellings that differ only in case share one record, so neither call uses up another.
    EXPECT_EQ(V("BinaryHashRec(h, 10, 2, 4, 'key')"), V("BinaryHashRec(h, 10, 2, 4, 'kEy')"));
    // Three distinct keys fill the table; the fourth finds no room. The last
    // record is reached only by probing.
    std::string a = V("BinaryHashRec(h, 10, 2, 4, 'abcd')");
    // ABCD hashes to 986 and X to 88, both even, so both have record 0 as home. As key already
    // holds record 1, x ends up in record 2.
    std::string c = V("BinaryHashRec(h, 10, 2, 4, 'x')");
    EXPECT_NE(a, c);
    EXPECT_EQ(V("BinaryHashRec(h, 10, 2, 4, 'zz')"), "E1482");
    // A full table refuses only new keys; those already stored are still found.
    EXPECT_EQ(V("BinaryHashRec(h, 10, 2, 4, 'ABCD')"), a);
    // The key field holds the key and a zero, or exactly key-size bytes.
    std::string d = Data(987659);
    // The lower-case bytes show that the spelling which created the record is kept, even after the
    // lookup with ABCD. The ninth digit is the first half of the byte behind the key field.
    EXPECT_NE(d.find("616263640"), std::string::npos);
    EXPECT_NE(d.find("7800"), std::string::npos);
    // The home record of "key": h = 2h + byte over "KEY", modulo n - 1 = 2.
    int32_t hk = 0;
    // The steps are 75, then 150 + 69 = 219, then 438 + 89 = 527. 527 % 2 is 1, so the expected
    // result is 10. A fresh buffer is used so that no earlier key forces probing.
    for (char ch : std::string("KEY")) hk = hk * 2 + int8_t(ch);
    V("g = BinaryAlloc(30)");
    EXPECT_EQ(V("BinaryHashRec(g, 10, 0, 4, 'key')"), "i:" + std::to_string((uint32_t(hk) % 2) * 10));
}

TEST_F(DataTest, BufferChecksums) {
    Run({
        {"b = BinaryAlloc(16)", ""},
        {"BinaryChecksum(b, 0)", "s:d41d8cd9-8f00b204-e9800998-ecf8427e"},
        {"BinaryChecksum(b, 1)", "s:0000"},
        {"BinaryChecksum(b, 2)", "s:00000000"},
        {"BinaryChecksum(b, 3)", "E1704"},
        {"BinaryChecksum(b, -1)", "E1704"},
        {"BinaryPokeStr(b, 0, '123456789')", ""},
        {"BinaryChecksum(b, 1)", "s:bb3d"},
        {"BinaryChecksum(b, 2)", "s:cbf43926"},
        {"BinaryChecksum(b, 0)", "s:25f9e794-323b4538-85f5181f-1b624d0b"},
        {"BinaryChecksum(7, 0)", "E3023"},
    });
    // Many blocks, fed in uneven pieces.
    Md5Context m;
    Md5Start(&m);
    std::string a(1000000, 'a');
    size_t pos = 0, step = 1;
    // Pieces grow 1, 4, 13, 40 up to 3280, then restart at 7, so they begin at shifting positions
    // within the 64-byte MD5 blocks and some span many blocks at once.
    while (pos < a.size()) {
        size_t n = std::min(step, a.size() - pos);
        Md5Add(&m, a.data() + pos, n);
        pos += n;
        step = step * 3 + 1;
        if (step > 5000) step = 7;
    }
    uint8_t d[16];
    Md5Finish(d, &m);
    char hex[33];
    // Each call writes two digits and a zero that the next call overwrites; the last zero lands at
    // index 32, hence 33 characters.
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
    EXPECT_STREQ(hex, "7707d6ae4e027c70eea2a935c2296f21");
    // Finishing wipes the whole context, so no input stays in memory and another digest has to
    // begin with Md5Start.
    for (size_t i = 0; i < sizeof m; ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(&m)[i], 0);
}

TEST_F(DataTest, BufferCompression) {
    V("s = BinaryAlloc(5000)");
    BinaryBufferSlot& s = Slot(987659);
    for (int i = 0; i < 5000; ++i) s.data[i] = uint8_t((i * 7) % 13 + 'a');
    // The bytes were written directly, so the eod must be set by hand or there would be nothing to
    // compress.
    s.eod = 5000;
    // Kept aside because s is later compressed in place and loses its plain bytes.
    std::string original = Data(987659);
    Run({
        {"c = BinaryAlloc(5000)", ""},
        {"t = BinaryAlloc(10)", ""},
        {"BinaryComp(s, t, 9)", "E1592"},
        {"BinaryEODGet(t)", "i:0"},
        {"BinaryComp(s, c, 10)", "E1592"},
        {"n = BinaryComp(s, c, 6)", ""},
        {"BinaryEODGet(c) == n", "i:1"},
        {"u = BinaryAlloc(5000)", ""},
        {"BinaryUncomp(c, u)", "i:5000"},
        {"BinaryCompare(s, 0, u, 0, 5000)", "i:1"},
        {"BinaryUncomp(c, t)", "E1593"},           // too small a target
        {"BinaryUncomp(s, u)", "E1593"},           // not a zlib stream
        {"BinaryPokeHex(c, 10, 'FFFF')", ""},
        {"BinaryUncomp(c, u)", "E1593"},           // damaged
        {"BinaryComp(s, s, -1)", ""},              // in place, through a copy
        {"BinaryUncomp(s, u)", "i:5000"},
        {"BinaryComp(s, 0, 1)", "E3023"},
    });
    // u is the fourth buffer allocated, hence 987662. Its last content came from the in-place
    // compression.
    EXPECT_EQ(Data(987662), original);
    // Neither the failed compression nor the failed decompression into t moved its eod.
    EXPECT_EQ(V("BinaryEODGet(t)"), "i:0");
}

TEST(UncompressBuffer, InPlace) {
    const char text[] = "hello hello hello hello hello";
    unsigned char packed[128];
    uLongf plen = sizeof packed;
    ASSERT_EQ(compress2(packed, &plen, reinterpret_cast<const Bytef*>(text), sizeof text - 1, 9), Z_OK);
    char buf[64];
    memcpy(buf, packed, plen);
    // The 29 characters cannot fit in 10. Input and output share one memory, so a failed call must
    // not have started to overwrite the packed bytes.
    EXPECT_EQ(UncompressBuffer(buf, int32_t(plen), 10), -1);   // too small: untouched
    EXPECT_EQ(memcmp(buf, packed, plen), 0);
    EXPECT_EQ(UncompressBuffer(buf, int32_t(plen), 40), int(sizeof text - 1));
    // Comparing as a C string also needs a zero right behind the 29 bytes, and buf was never
    // cleared.
    EXPECT_STREQ(buf, text);
    EXPECT_EQ(UncompressBuffer(nullptr, 5, 5), -1);
    char zero[4] = {0, 1, 2, 3};
    EXPECT_EQ(UncompressBuffer(zero, 4, 4), -1);
    EXPECT_EQ(UncompressBuffer(buf, 0, 4), -1);
    EXPECT_EQ(UncompressBuffer(buf, 4, 0), -1);
    char junk[16] = "not packed data";
    EXPECT_EQ(UncompressBuffer(junk, 15, 15), -1);
    EXPECT_STREQ(junk, "not packed data");
}
