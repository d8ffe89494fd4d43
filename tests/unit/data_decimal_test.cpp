// Unit tests of the 64-bit decimal text conversions.
#include <gtest/gtest.h>

#include "textdata/decimal64.h"

#include <stdio.h>
#include <string>

namespace {
// The buffer starts as "x", so a conversion that writes nothing shows up as "x" and not as an
// empty text. cap must not exceed the 32 bytes of buf; the longest value needs 20 digits and a
// terminator.
std::string Dec(uint64_t v, int cap = 32) {
    char buf[32] = "x";
    Int64ToDecimal(v, buf, cap);
    return buf;
}
}  // namespace

TEST(Decimal64, ToText) {
    struct {
        uint64_t v;
        const char* text;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {10, "10"},
        {4294967295u, "4294967295"},
        {4294967296ull, "4294967296"},
        {10000000000000000000ull, "10000000000000000000"},
        {18446744073709551615ull, "18446744073709551615"},
        {9999999999999999999ull, "9999999999999999999"},
        {1234567890123456789ull, "1234567890123456789"},
    };
    for (auto& c : cases) EXPECT_EQ(Dec(c.v), c.text) << c.text;
    // Every power of ten and its neighbours, against the library's printing.
    uint64_t p = 1;
    // n = 19 tests 10^19, the largest power of ten below 2^64. The multiplication after it wraps,
    // but that product is not used.
    for (int n = 0; n < 20; ++n, p *= 10) {
        for (uint64_t v : {p - 1, p, p + 1}) {
            char want[32];
            snprintf(want, sizeof want, "%llu", (unsigned long long)v);
            EXPECT_EQ(Dec(v), want);
        }
    }
}

TEST(Decimal64, CapacityCutsTheText) {
    EXPECT_EQ(Dec(123456789, 5), "1234");
    // A capacity of 1 leaves room for the terminator alone.
    EXPECT_EQ(Dec(123456789, 1), "");
    char buf[4] = "abc";
    // With no capacity the call returns 0 and must not touch the buffer, not even to terminate it.
    EXPECT_EQ(Int64ToDecimal(5u, 0u, buf, 0), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(Int64ToDecimal(5u, 0u, buf, 4), 1);
    // The low half comes first, so (0, 1) is 2^32 = 4294967296. Four bytes hold "429" and the
    // terminator, and the cut text still returns 1.
    EXPECT_EQ(Int64ToDecimal(uint32_t(0), uint32_t(1), buf, 4), 1);
    EXPECT_STREQ(buf, "429");
}

TEST(Decimal64, FromText) {
    struct {
        const char* text;
        int ok;
        int64_t v;
    } cases[] = {
        {"0", 1, 0},
        {"", 1, 0},
        {"-", 1, 0},
        {" 12 ", 1, 12},
        {"\t+12", 1, 12},
        {"-5", 1, -5},
        {"4294967296", 1, 4294967296ll},
        {"9223372036854775807", 1, INT64_MAX},
        {"18446744073709551615", 1, -1},       // all 64 bits set
        {"18446744073709551616", 1, 0},        // wraps modulo 2^64
        {"00000000000000000000000000042", 1, 42},   // leading zeros do not count
        {"99999999999999999999", 1, 7766279631452241919ll},  // 20 digits, wrapped
        {"100000000000000000000", 0, 0},       // 21 significant digits are refused
    };
    for (auto& c : cases) {
        // 99 is no expected result, so a refused text must be seen to store 0.
        int64_t v = 99;
        EXPECT_EQ(DecimalToInt64Checked(c.text, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.v) << c.text;
        EXPECT_EQ(DecimalToInt64(c.text), c.v) << c.text;
    }
    int64_t v;
    EXPECT_EQ(DecimalToInt64Checked("4294967296", &v), 1);
    EXPECT_EQ(uint32_t(v >> 32), 1u);
    EXPECT_EQ(uint32_t(v), 0u);
}

// Offsets are read more strictly than above: an empty text, a sign or a character after the digits
// is refused, while blanks around the number are allowed.
TEST(Decimal64, OffsetArguments) {
    struct {
        const char* text;
        int ok;
        int64_t v;
    } cases[] = {
        {"10", 1, 10}, {" 5000000000 ", 1, 5000000000ll}, {"", 0, 0}, {"-1", 0, 0},
        {"1x", 0, 0},  {"1 2", 0, 0},                    {"0", 1, 0}, {"123456789012345678901", 0, 0},
    };
    for (auto& c : cases) {
        int64_t v = 99;
        EXPECT_EQ(DecimalOffsetArg(c.text, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.v) << c.text;
    }
}
