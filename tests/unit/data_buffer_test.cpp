// Unit tests of the binary-buffer table and of peek, poke, copy and compare:
// handle rules, the end-of-data rule and every range check.
#include "data_support.h"
#include "textdata/buffer_access.h"

#include <string.h>

// Exercises the buffer table and the built-ins that read, write, combine, compare and copy bytes
// or exchange them with files, checking results, stored bytes and the end of data (eod). A handle
// is BINARY_HANDLE_BASE plus the slot index, so tests reach the first two buffers as 987659 and
// 987660. The eod stays between 0 and the allocated size; writes raise it, and some calls raise it
// before a later check fails. Most rows therefore depend on the state left by the rows before
// them.
TEST_F(DataTest, BufferTableHandles) {
    std::vector<int32_t> handles;
    for (int i = 0; i < BINARY_SLOTS; ++i) {
        int32_t h = IntOf("BinaryAlloc(4)");
        EXPECT_EQ(h, BINARY_HANDLE_BASE + i);
        handles.push_back(h);
    }
    EXPECT_EQ(V("BinaryAlloc(4)"), "E3024");
    EXPECT_EQ(V("BinaryFree(987700)"), "i:0");
    EXPECT_EQ(V("BinaryAlloc(8)"), "i:987700");   // the freed slot, whatever its index
    // All slots are in use at this point, so these three refusals come from numbers outside the
    // table and not from a free slot.
    EXPECT_EQ(V("BinaryFree(987659 + 128)"), "E3023");
    EXPECT_EQ(V("BinaryFree(987658)"), "E3023");
    EXPECT_EQ(V("BinaryFree(-1)"), "E3023");
    for (int32_t h : handles) V("BinaryFree(" + std::to_string(h) + ")");
    EXPECT_EQ(V("BinaryEODGet(987659)"), "E3023");
    // The table is empty again, so E1126 concerns the size itself and cannot be confused with
    // E3024 for a full table.
    EXPECT_EQ(V("BinaryAlloc(-1)"), "E1126");
    EXPECT_EQ(V("BinaryAlloc(2147483647)"), "E1126");
}

// BinaryEODSet returns the previous eod, so setting 3 after 10 answers 10. Selector -1 asks
// whether a value is a live buffer and answers 0 without an error, even for a freed one, while the
// other selectors give E3023. The value must carry the buffer flag as well as the right number.
TEST_F(DataTest, BufferInfoAndEnd) {
    Run({
        {"b = BinaryAlloc(10)", "i:987659"},
        {"BinaryBufInfo(b, 0)", "i:10"},
        {"BinaryBufInfo(b, 2)", "i:0"},
        {"BinaryBufInfo(b, -1)", "i:1"},
        {"BinaryBufInfo(b, 3)", "E1809"},
        {"BinaryBufInfo(987659, 0)", "E3023"},   // the number alone carries no buffer bit
        {"BinaryBufInfo(987659, -1)", "i:0"},
        {"BinaryBufInfo('x', -1)", "i:0"},
        {"BinaryEODSet(b, 10)", "i:0"},
        {"BinaryEODSet(b, 11)", "E3127"},
        {"BinaryEODSet(b, -1)", "E1548"},
        {"BinaryEODSet(b, 3)", "i:10"},
        {"BinaryEODGet(b)", "i:3"},
        {"BinaryFree(b)", "i:0"},
        {"BinaryBufInfo(b, -1)", "i:0"},
        {"BinaryBufInfo(b, 0)", "E3023"},
        {"e = BinaryAlloc(0)", "i:987659"},      // an empty buffer is a buffer too
        {"BinaryBufInfo(e, 0)", "i:0"},
        {"BinaryPeek(e, 0)", "E3325"},
    });
    // The variable is an integer with a flag added, which is how a buffer is told from a plain
    // number of the same value.
    EXPECT_EQ(ev_.VarType("e"), VT_Q_INT | VT_Q_BINBUF);
    int32_t addr = IntOf("BinaryBufInfo(e, 1)");
    // The script integer is 32 bits wide and signed. Going through uint32_t keeps an address above
    // 2 GB from being sign-extended.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(uintptr_t(uint32_t(addr))), Slot(987659).data);
}

// The hundreds give the direction and the rest the type, so 203 is direction 2 with type 3. A type
// without a direction (5) and a direction without a type (300) have errors of their own.
TEST_F(DataTest, OleType) {
    Run({
        {"b = BinaryAlloc(8)", ""},
        {"BinaryOleType(b, 203)", "i:1"},
        {"BinaryOleType(b, 312)", "E1514"},
        {"BinaryOleType(b, 400)", "E1514"},
        {"BinaryOleType(b, -1)", "E1514"},
        {"BinaryOleType(b, 5)", "E1516"},
        {"BinaryOleType(b, 300)", "E1515"},
        {"BinaryOleType(b, 111)", "i:1"},
    });
    // 111 splits into 111 % 100 = 11 and 111 / 100 = 1.
    EXPECT_EQ(Slot(987659).oleType, 11);
    EXPECT_EQ(Slot(987659).oleDirection, 1);
    EXPECT_EQ(V("BinaryOleType(b, 0)"), "i:1");
    EXPECT_EQ(Slot(987659).oleType, 0);
    EXPECT_EQ(Slot(987659).oleDirection, 1);   // the direction stays
}

// A byte accepts -256 to 255 and keeps the low eight bits, so -1 reads back as 255. BinaryIncr
// returns the sum before it is cut to a byte (256) while the stored byte becomes 0; BinaryIncr4
// returns the wrapped value. A range check must cover the whole width: offset 5 plus 4 bytes is 9
// in a buffer of 8, and the largest offset must not overflow into a valid one.
TEST_F(DataTest, PeekPokeIncr) {
    Run({
        {"b = BinaryAlloc(8)", ""},
        {"BinaryPeek(b, 7)", "i:0"},
        {"BinaryEODGet(b)", "i:8"},        // a peek between eod and size moves eod
        {"BinaryEODSet(b, 0)", ""},
        {"BinaryPoke(b, 0, -256)", "i:0"},
        {"BinaryPeek(b, 0)", "i:0"},
        {"BinaryPoke(b, 0, -257)", "E3326"},
        {"BinaryPoke(b, 0, 256)", "E3326"},
        {"BinaryPoke(b, 0, -1)", "i:0"},
        {"BinaryPeek(b, 0)", "i:255"},
        {"BinaryIncr(b, 0)", "i:256"},
        {"BinaryPeek(b, 0)", "i:0"},
        {"BinaryPoke2(b, 1, 65535)", "i:0"},
        {"BinaryPoke2(b, 1, 65536)", "E3326"},
        {"BinaryPoke2(b, 1, -65537)", "E3326"},
        {"BinaryPeek2(b, 1)", "i:65535"},
        {"BinaryPoke4(b, 4, 2147483647)", "i:0"},
        {"BinaryIncr4(b, 4)", "i:-2147483648"},
        {"BinaryPeek4(b, 4)", "i:-2147483648"},
        {"BinaryPeek4(b, 5)", "E3325"},
        {"BinaryPeek2(b, 7)", "E3325"},
        {"BinaryPoke(b, 8, 1)", "E3325"},
        {"BinaryPoke(b, -1, 1)", "E1548"},
        {"BinaryPeek4(b, 2147483647)", "E3325"},
        {"BinaryPeek(0, 0)", "E3023"},
    });
    // Values are stored low byte first: the 65535 sits at 1 and 2, and the wrapped four-byte value
    // ends in 80.
    EXPECT_EQ(Data(987659), "00FFFF0000000080");
}

// The offset need not be aligned. Eight bytes at 2 set the eod to 10, and the refused peeks leave
// it there.
TEST_F(DataTest, PeekPokeFloat) {
    Run({
        {"b = BinaryAlloc(12)", ""},
        {"BinaryPokeFlt(b, 2, 1.5)", "f:0.0"},
        {"BinaryPeekFlt(b, 2)", "f:1.5"},
        {"BinaryIncrFlt(b, 2)", "f:2.5"},
        {"BinaryPeekFlt(b, 2)", "f:2.5"},
        {"BinaryPeekFlt(b, 5)", "E3325"},
        {"BinaryPeekFlt(b, -1)", "E1548"},
        {"BinaryEODGet(b)", "i:10"},
    });
}

// A poke sets the eod behind the text without counting a terminator: 2 + 3 = 5. An empty text may
// be poked at offset 10, the very end, because it writes nothing. The wide calls count bytes, so 3
// is refused as odd, and a last argument of 1 swaps the two bytes of each character.
TEST_F(DataTest, PeekAndPokeText) {
    Run({
        {"b = BinaryAlloc(10)", ""},
        {"BinaryPokeStr(b, 2, 'abc')", "i:3"},
        {"BinaryEODGet(b)", "i:5"},
        {"BinaryPeekStr(b, 0, 10)", "s:"},          // a zero byte at 0 ends the text
        {"BinaryPeekStr(b, 2, 10)", "s:abc"},       // the copy stops at eod
        {"BinaryPeekStr(b, 2, 2)", "s:ab"},
        {"BinaryPeekStr(b, 5, 0)", "s:"},
        {"BinaryPeekStr(b, 5, 5)", "s:"},
        {"BinaryPeekStr(b, 10, 5)", "E2331"},
        {"BinaryPeekStr(b, -1, 5)", "E2331"},
        {"BinaryPeekStr(b, 0, -1)", "E2331"},
        {"BinaryPokeStr(b, 8, 'abc')", "E2332"},
        {"BinaryPokeStr(b, -1, 'a')", "E2332"},
        {"BinaryPokeStr(b, 10, '')", "i:0"},
        {"BinaryPokeStr(b, 2147483647, 'a')", "E2332"},
        {"BinaryEODSet(b, 0)", ""},
        {"BinaryPokeStrW(b, 0, 'AB')", "i:4"},
        {"BinaryPokeStrW(b, 4, 'C', 1)", "i:2"},
        {"BinaryPeekStrW(b, 0, 4)", "w:AB"},
        {"BinaryPeekStrW(b, 4, 2, 1)", "w:C"},
        {"BinaryPeekStrW(b, 4, 2)", "w:?"},          // 0x4300 without the swap
        {"BinaryPeekStrW(b, 0, 3)", "E1765"},
        {"BinaryEODSet(b, 5)", ""},
        {"BinaryPeekStrW(b, 0, 8)", "E1766"},       // five bytes before eod stops the copy
        {"BinaryPeekStrW(b, 5, 0)", "w:"},
        {"BinaryPokeStrW(b, 8, 'AB')", "E2332"},
    });
}

// Blanks may stand between digit pairs but not inside one. In the last rows zz counts as one byte,
// so the eod goes from 2 to 3 although the poke fails.
TEST_F(DataTest, PeekAndPokeHex) {
    Run({
        {"b = BinaryAlloc(6)", ""},
        {"BinaryPokeHex(b, 0, '41 42 0D0A')", "i:4"},
        {"BinaryPeekHex(b, 0, 4)", "s:41420D0A"},
        {"BinaryPokeHex(b, 0, '4 142')", "E1720"},
        {"BinaryPokeHex(b, 0, '414')", "E1720"},
        {"BinaryPokeHex(b, 0, '4g')", "E1720"},
        {"BinaryPokeHex(b, 4, '0aff')", "i:2"},
        {"BinaryPeekHex(b, 4, 2)", "s:0AFF"},
        {"BinaryPokeHex(b, 5, '0102')", "E1721"},
        {"BinaryPokeHex(b, 6, '01')", "E1543"},
        {"BinaryPokeHex(b, -1, '01')", "E1548"},
        {"BinaryPeekHex(b, 6, 0)", "E1550"},
        {"BinaryPeekHex(b, 0, -1)", "E1549"},
        {"BinaryPeekHex(b, 5, 2)", "E1551"},
        {"BinaryPeekHex(b, 5, 2147483647)", "E1551"},
        {"BinaryPeekHex(b, 0, 0)", "s:"},
        {"BinaryEODSet(b, 2)", ""},
        {"BinaryPokeHex(b, 2, 'zz')", "E1720"},
        {"BinaryEODGet(b)", "i:3"},                 // raised before the digits were checked
    });
}

// Limits are tested against the size first and the eod second, so a count of 9 gives E1544 and a
// count of 5 gives E1551. The OR pairs a from 1 with c from 0: F0|0F, 00|FF and A0|00 give FF FF
// A0. Copying runs upwards byte by byte, so moving ABCD one place up repeats the A. BinaryCopy
// checks the target before the source: 4 + 3 fits and raises the eod to 7, then 6 + 3 exceeds 8.
TEST_F(DataTest, BitOpsCompareCopy) {
    Run({
        {"a = BinaryAlloc(8)", ""},
        {"c = BinaryAlloc(8)", ""},
        {"BinaryPokeHex(a, 0, 'F0F0F0F0')", ""},
        {"BinaryPokeHex(c, 0, '0FFF00AA')", ""},
        {"BinaryAnd(a, 0, c, 0, 4)", "i:1"},
        {"BinaryPeekHex(a, 0, 4)", "s:00F000A0"},
        {"BinaryOr(a, 1, c, 0, 3)", "i:1"},
        {"BinaryPeekHex(a, 0, 4)", "s:00FFFFA0"},
        {"BinaryXor(a, 0, c, 0, 4)", "i:1"},
        {"BinaryPeekHex(a, 0, 4)", "s:0F00FF0A"},
        {"BinaryAnd(a, 0, c, 0, 5)", "E1551"},      // within the size, past the eod
        {"BinaryAnd(a, 0, c, 0, 9)", "E1544"},
        {"BinaryAnd(a, 4, c, 0, 0)", "E1550"},
        {"BinaryAnd(a, 8, c, 0, 0)", "E1543"},
        {"BinaryAnd(a, -1, c, 0, 1)", "E1548"},
        {"BinaryAnd(a, 0, c, 0, -1)", "E1549"},
        {"BinaryAnd(a, 0, c, 0, 0)", "i:1"},
        {"BinaryAnd(a, 0, 5, 0, 1)", "E3023"},
        {"BinaryCompare(a, 0, a, 0, 4)", "i:1"},
        {"BinaryCompare(a, 0, c, 0, 4)", "i:0"},
        {"BinaryCompare(a, 0, c, 0, 5)", "i:0"},   // beyond the eod: different, no error
        {"BinaryCompare(a, 0, c, 0, 9)", "E1544"},
        {"BinaryCompare(a, 8, c, 0, 0)", "E1543"},
        {"BinaryCompare(a, 0, c, 0, -1)", "E1549"},
        {"BinaryCompare(a, 3, c, 3, 0)", "i:1"},
        {"BinaryEODSet(c, 0)", ""},
        {"BinaryPokeStr(c, 0, 'ABCD')", ""},
        {"BinaryCopy(c, 1, c, 0, 3)", "i:3"},
        {"BinaryPeekStr(c, 0, 4)", "s:AAAA"},       // an overlapping copy repeats the lead
        {"BinaryPokeStr(c, 0, 'ABCD')", ""},
        {"BinaryCopy(c, 0, c, 1, 3)", "i:3"},
        {"BinaryPeekStr(c, 0, 4)", "s:BCDD"},
        {"BinaryCopy(c, 0, a, 0, -1)", "E1549"},
        {"BinaryCopy(c, 8, a, 0, 1)", "E3327"},
        {"BinaryCopy(c, 0, a, 8, 1)", "E3327"},
        {"BinaryCopy(c, 6, a, 0, 3)", "E3328"},
        {"BinaryCopy(c, 4, a, 6, 3)", "E3329"},
        {"BinaryEODGet(c)", "i:7"},                 // raised before the source check
        {"BinaryCopy(c, -1, a, 0, 1)", "E1548"},
        {"BinaryCopy(c, 0, a, 2147483647, 2147483647)", "E3327"},
        {"BinaryCopy(c, 7, a, 0, 2147483647)", "E3328"},
    });
}

TEST_F(DataTest, Int64Members) {
    int32_t h = IntOf("b = BinaryAlloc(16)");
    resultants r, nv;
    ClearValue(&r);
    ClearValue(&nv);
    nv.type = VT_Q_TEXT;
    // Blanks around the number are accepted. The value owns this copy of the text, so it needs
    // ReleaseValue before nv is reused.
    nv.text = HeapDupText(ctx(), " -2 ");
    BinaryPeekPokeInt64(ctx(), nullptr, h, 8, 0, &nv);
    EXPECT_EQ(ctx()->err.error, 0);
    // The eight bytes of -2 are stored low byte first at offset 8, which also brings the zeros in
    // front of them below the eod.
    EXPECT_EQ(Data(h), "0000000000000000FEFFFFFFFFFFFFFF");
    // Without a new value the call reads. Mode 2 reads the same bits unsigned, 2^64 - 2, and
    // returns them as text.
    BinaryPeekPokeInt64(ctx(), &r, h, 8, 2, nullptr);
    EXPECT_EQ(ShowValue(ctx(), r), "s:18446744073709551614");
    ReleaseValue(ctx(), &r, 0, VK_VALUE);
    ClearValue(&r);
    BinaryPeekPokeInt64(ctx(), &r, h, 8, 0, nullptr);
    EXPECT_EQ(ShowValue(ctx(), r), "i:-2");
    // 9 + 8 = 17 passes the size of 16.
    BinaryPeekPokeInt64(ctx(), &r, h, 9, 0, nullptr);
    EXPECT_EQ(ctx()->err.error, 3325);
    // Called directly, the function leaves its error in the context; unless it is reset, a later
    // check would see the old number.
    ctx()->err.error = 0;
    ReleaseValue(ctx(), &nv, 0, VK_VALUE);
    ClearValue(&nv);
    nv.type = VT_Q_TEXT;
    nv.text = HeapDupText(ctx(), "12x");
    BinaryPeekPokeInt64(ctx(), nullptr, h, 0, 0, &nv);
    EXPECT_EQ(ctx()->err.error, 1824);
    ctx()->err.error = 0;
    ReleaseValue(ctx(), &nv, 0, VK_VALUE);
    // An integer value is stored through its text form.
    ClearValue(&nv);
    nv.type = VT_Q_INT;
    nv.ival = 300;
    BinaryPeekPokeInt64(ctx(), nullptr, h, 0, 0, &nv);
    EXPECT_EQ(ctx()->err.error, 0);
    // 300 is 0x012C, stored as 2C 01. Sixteen digits cover just the first eight bytes.
    EXPECT_EQ(Data(h).substr(0, 16), "2C01000000000000");
    ReleaseValue(ctx(), &nv, 0, VK_VALUE);
    ClearValue(&r);
    // With 128 the number comes back as wide text.
    BinaryPeekPokeInt64(ctx(), &r, h, 0, 128, nullptr);
    EXPECT_EQ(ShowValue(ctx(), r), "w:300");
    ReleaseValue(ctx(), &r, 0, VK_VALUE);
}

// Every buffer built-in with offsets and counts at and around the limits:
// nothing may fail other than by an error word, and every buffer keeps
// 0 <= eod <= size. A guard buffer after the one under test must keep its
// bytes.
TEST_F(DataTest, NoAccessOutsideBuffers) {
    V("a = BinaryAlloc(16)");
    V("g = BinaryAlloc(64)");
    // 128 hex digits fill all 64 bytes of the guard with AA, so a stray write of almost any other
    // value shows up.
    V("BinaryPokeHex(g, 0, '" + std::string(128, 'A') + "')");
    // Ten bytes of text in a buffer of 16 keep the eod and the size apart, so both limits get
    // tested.
    V("BinaryPokeStr(a, 0, 'ABCDEFGHIJ')");
    std::string guard = Data(987660);
    // 9 is the last data byte, 15 the last byte of the buffer, and 16 and 17 lie outside. The
    // extreme values catch sums that overflow before they are compared.
    const char* nums[] = {"-2147483648", "-2", "-1", "0", "1", "9", "15", "16", "17", "2147483647"};
    // Both markers take each of the ten numbers, 100 runs per form. The file form writes to the
    // nul device and leaves nothing behind.
    const char* forms[] = {
        "BinaryPeek(a, %1)",          "BinaryPeek2(a, %1)",          "BinaryPeek4(a, %1)",
        "BinaryPoke4(a, %1, 7)",      "BinaryIncr2(a, %1)",          "BinaryPeekFlt(a, %1)",
        "BinaryPokeFlt(a, %1, 1.0)",  "BinaryPeekStr(a, %1, %2)",    "BinaryPeekStrW(a, %1, %2)",
        "BinaryPokeStr(a, %1, 'xyz')", "BinaryPokeStrW(a, %1, 'xy')", "BinaryPeekHex(a, %1, %2)",
        "BinaryPokeHex(a, %1, '0102')", "BinaryAnd(a, %1, a, %2, %2)", "BinaryXor(a, %2, a, %1, %1)",
        "BinaryCompare(a, %1, a, %2, %1)", "BinaryCopy(a, %1, a, %2, %2)", "BinaryCopy(a, %2, a, %1, %1)",
        "BinaryIndex(a, %1, 'B', %2)", "BinaryIndexEx(a, %1, 'xy', 1, 0)", "BinaryIndexBin(a, %1, '41', 1, 1)",
        "BinaryStrCnt(a, %1, %2, 'A')", "BinaryEODSet(a, %1)",       "BinaryWriteEx(a, %1, 'nul', '0', %2)",
        "BinarySort(a, %1, %2, 1, 0)", "BinaryHashRec(a, %1, 0, %2, 'k')", "BinaryHashRec(a, 4, %1, %2, 'k')",
        "BinaryIncr(a, %2)",
    };
    for (const char* f : forms) {
        for (const char* x : nums) {
            for (const char* y : nums) {
                std::string t = f;
                size_t p;
                while ((p = t.find("%1")) != std::string::npos) t.replace(p, 2, x);
                while ((p = t.find("%2")) != std::string::npos) t.replace(p, 2, y);
                // The result is ignored, since either a value or an error is acceptable; only the
                // state afterwards counts.
                V(t);
                for (const BinaryBufferSlot& s : tc_->buffers)
                    if (s.block) {
                        ASSERT_TRUE(s.eod >= 0 && s.eod <= s.size) << t;
                    }
                ASSERT_EQ(Data(987660), guard) << t;
                // Many forms move the eod, so it returns to 10 before the next combination. The
                // bytes of a are not restored.
                V("BinaryEODSet(a, 10)");
            }
        }
    }
}

namespace {
std::string TempName(const char* leaf) {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    // The process id keeps test runs going on at the same time from sharing files. GetTempPathA
    // already ends the path with a backslash.
    return std::string(dir) + "qel_h8_" + std::to_string(GetCurrentProcessId()) + "_" + leaf;
}
int64_t FileLength(const std::string& name) {
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &a)) return -1;
    // The length comes in two 32-bit halves, and the high one is widened before the shift so that
    // no bits are lost.
    return int64_t(a.nFileSizeHigh) << 32 | a.nFileSizeLow;
}
}  // namespace

TEST_F(DataTest, BufferFiles) {
    std::string f100 = TempName("100.bin"), empty = TempName("empty.bin"), gap = TempName("gap.bin");
    // The first write must create this file: bytes left from an earlier run would survive and
    // spoil the expected lengths.
    DeleteFileA(gap.c_str());
    std::string q100 = "'" + f100 + "'", qe = "'" + empty + "'", qg = "'" + gap + "'";
    // Reading 100 bytes into 99 fails and leaves the eod at 0. A count of -1 means the rest of the
    // file, so from offset 10 there are 90 bytes, the first being the 88 poked there. A larger
    // count is clipped to the file. Starting exactly at its end reads nothing, and starting beyond
    // it is an error. File offsets are passed as text, so they can exceed 32 bits.
    Run({
        {"b = BinaryAlloc(100)", ""},
        {"BinaryEODSet(b, 100)", ""},
        {"BinaryPoke(b, 10, 88)", ""},
        {"BinaryWrite(b, " + q100 + ")", "i:100"},
        {"e = BinaryAlloc(4)", ""},
        {"BinaryWrite(e, " + qe + ")", "i:0"},
        {"BinaryPokeStr(e, 0, 'abcd')", ""},
        {"BinaryRead(e, " + qe + ")", "i:0"},
        {"BinaryEODGet(e)", "i:0"},
        {"s = BinaryAlloc(99)", ""},
        {"BinaryRead(s, " + q100 + ")", "E1330"},
        {"BinaryEODGet(s)", "i:0"},
        {"r = BinaryAlloc(200)", ""},
        {"BinaryReadEx(r, 0, " + q100 + ", '10', -1)", "i:90"},
        {"BinaryPeek(r, 0)", "i:88"},
        {"BinaryReadEx(r, 0, " + q100 + ", '10', 1000)", "i:90"},
        {"BinaryReadEx(r, 0, " + q100 + ", '100', 5)", "i:0"},
        {"BinaryReadEx(r, 0, " + q100 + ", '101', 5)", "E1545"},
        {"BinaryReadEx(r, 0, " + q100 + ", '5000000000', -1)", "E1545"},
        {"BinaryReadEx(r, 0, " + q100 + ", '-1', 5)", "E1548"},
        {"BinaryReadEx(r, 0, " + q100 + ", '', 5)", "E1548"},
        {"BinaryReadEx(r, 0, " + q100 + ", '1x', 5)", "E1548"},
        {"BinaryReadEx(r, -1, " + q100 + ", '0', 5)", "E1548"},
        {"BinaryReadEx(r, 200, " + q100 + ", '0', 5)", "E1543"},
        {"BinaryReadEx(r, 0, " + q100 + ", '0', -2)", "E1549"},
        {"BinaryReadEx(r, 150, " + q100 + ", '0', -1)", "E1544"},
        {"BinaryReadEx(r, 0, '" + f100 + ".none', '0', 5)", "E1077"},
        {"BinaryWriteEx(b, 0, " + qg + ", '5', 3)", "i:3"},
    });
    // Three bytes at offset 5 make 8.
    EXPECT_EQ(FileLength(gap), 8);
    // With a count of -1 the call only sets the file length to the offset, and the handle is not
    // looked at.
    Run({
        {"BinaryWriteEx(0, 0, " + qg + ", '20', -1)", "i:0"},     // zero-extends; no buffer needed
        {"BinaryWriteEx(b, 0, " + qg + ", '30', 0)", "i:0"},      // extends, writes nothing
    });
    EXPECT_EQ(FileLength(gap), 30);
    // The first row cuts the file to 4, and the single accepted byte at offset 4 makes it 5. The
    // refused calls must not change the length. For r the eod of 90 is the limit: offset 90 is
    // refused, and 89 + 2 passes it.
    Run({
        {"BinaryWriteEx(0, 0, " + qg + ", '4', -1)", "i:0"},
        {"BinaryWriteEx(b, 0, " + qg + ", '4', 101)", "E1544"},
        {"BinaryWriteEx(b, 100, " + qg + ", '4', 1)", "E1543"},
        {"BinaryWriteEx(b, 95, " + qg + ", '4', 1)", "i:1"},
        {"BinaryWriteEx(r, 90, " + qg + ", '4', 0)", "E1550"},
        {"BinaryWriteEx(r, 89, " + qg + ", '4', 2)", "E1551"},
        {"BinaryWriteEx(r, 0, " + qg + ", '4', -2)", "E1549"},
        {"BinaryWriteEx(5, 0, " + qg + ", '4', 1)", "E3023"},
        {"BinaryWriteEx(b, -1, " + qg + ", '4', 1)", "E1548"},
        {"BinaryWriteEx(b, 0, " + qg + ", 'x', 1)", "E1548"},
    });
    EXPECT_EQ(FileLength(gap), 5);
    Run({{"BinaryWriteEx(0, 0, " + qg + ", '0', -1)", "i:0"}});
    EXPECT_EQ(FileLength(gap), 0);
    // The wide twin: a wide file name in a wide call. (An ASCII name: the
    // test prefix may have no locale that stores other names.)
    std::string wide = TempName("wide.bin");
    Run({
        {"w = ChrStringToUnicode('" + wide + "')", ""},
        {"BinaryWrite(b, w)", "i:100"},
        {"BinaryRead(r, w)", "i:100"},
        {"BinaryReadEx(r, 0, w, '99', 1)", "i:1"},
    });
    EXPECT_EQ(FileLength(wide), 100);
    DeleteFileA(wide.c_str());
    DeleteFileA(f100.c_str());
    DeleteFileA(empty.c_str());
    DeleteFileA(gap.c_str());
}
