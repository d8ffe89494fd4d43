// Unit tests of YmdHms parsing, day numbers, date arithmetic, the clock
// texts and TimeWait, the statistics built-ins and Random.
#include "data_support.h"
#include "textdata/clock.h"
#include "textdata/datetime.h"
#include "engine/pump.h"
#include "engine/waits.h"

#include <string.h>

// The mode decides which ranges count. Mode 0 takes numbers that form no date, such as 0:0:45,
// mode 1 wants a real date and time, mode 2 lets 25:99:99 pass as a time, and mode 3 allows a zero
// date but refuses minute 60. Three or six fields are accepted, not two, five or seven. With two
// set, a year written with two digits gets a century, 49 giving 2049 and 50 giving 1950, while
// "0049" stays year 49.
TEST(YmdHms, Parse) {
    struct {
        const char* text;
        int mode, two, ok;
        YmdHmsFields f;
    } cases[] = {
        {"2024:02:29", 1, 0, 1, {2024, 2, 29, 0, 0, 0}},
        {"2024:02:29:23:59:59", 1, 0, 1, {2024, 2, 29, 23, 59, 59}},
        {"2023:02:29", 1, 0, 0, {}},
        {"2000:02:29", 1, 0, 1, {2000, 2, 29, 0, 0, 0}},
        {"1900:02:29", 1, 0, 0, {}},
        {"2024:13:01", 1, 0, 0, {}},
        {"2024:00:10", 1, 0, 0, {}},
        {"2024:04:31", 1, 0, 0, {}},
        {"2024:01:00", 1, 0, 0, {}},
        {"2024:01:01:24:00:00", 1, 0, 0, {}},
        {"2024:01:01:23:60:00", 1, 0, 0, {}},
        {"2024:01:01:23:00:60", 1, 0, 0, {}},
        {"2024::01", 0, 0, 0, {}},
        {"2024:01:01:00:00", 1, 0, 0, {}},
        {"2024:01", 0, 0, 0, {}},
        {"2024:01:01:00:00:00:00", 0, 0, 0, {}},
        {"02024:01:01", 1, 0, 0, {}},
        {"02024:01:01", 0, 0, 1, {2024, 1, 1, 0, 0, 0}},
        {"2024:01:01:24:00:00", 2, 0, 1, {2024, 1, 1, 0, 0, 0}},
        {"2024:01:01:25:99:99", 2, 0, 1, {2024, 1, 1, 25, 99, 99}},
        {"0:0:45", 0, 0, 1, {0, 0, 45, 0, 0, 0}},
        {"0:0:0:10:30:00", 3, 1, 1, {0, 0, 0, 10, 30, 0}},
        {"0:0:0:10:60:00", 3, 1, 0, {}},
        {"49:01:01", 1, 1, 1, {2049, 1, 1, 0, 0, 0}},
        {"50:01:01", 1, 1, 1, {1950, 1, 1, 0, 0, 0}},
        {"0049:01:01", 1, 1, 1, {49, 1, 1, 0, 0, 0}},
        {"49:01:01", 1, 0, 1, {49, 1, 1, 0, 0, 0}},
        {"2024:1:1:0:0:x", 0, 0, 0, {}},
        {" 2024:1:1", 0, 0, 0, {}},
        {"-2024:1:1", 0, 0, 0, {}},
        {"", 0, 0, 0, {}},
        {"0:0:0:0:0:99999999999999", 0, 0, 1, {0, 0, 0, 0, 0, 2147483647}},   // saturates
    };
    for (auto& c : cases) {
        YmdHmsFields f;
        EXPECT_EQ(ParseYMDHMS(c.text, &f, c.mode, c.two), c.ok) << c.text << " mode " << c.mode;
        if (c.ok) {
            // The whole structure is compared, so a text with a date alone must also give zero for
            // hour, minute and second.
            EXPECT_EQ(memcmp(&f, &c.f, sizeof f), 0) << c.text;
        }
    }
    EXPECT_EQ(ParseYMDHMS(nullptr, nullptr, 0, 0), 0);
}

TEST(YmdHms, DayNumbers) {
    // Day 1 is 0000:01:01. The years 0 to 1999 have 2000 * 365 = 730000 days and 500 - 20 + 5 =
    // 485 leap days, so 2000:01:01 is day 730485 + 1 = 730486.
    YmdHmsFields first{0, 1, 1, 0, 0, 0}, y2k{2000, 1, 1, 0, 0, 0}, leap{2024, 2, 29, 0, 0, 0};
    EXPECT_EQ(YmdToDayNumber(first), 1);
    EXPECT_EQ(YmdToDayNumber(y2k), 730486);   // year 0 is a leap year
    EXPECT_EQ(YmdToDayNumber(leap) - YmdToDayNumber({2024, 2, 28, 0, 0, 0}), 1);
    EXPECT_EQ(YmdToDayNumber({2024, 3, 1, 0, 0, 0}) - YmdToDayNumber(leap), 1);
    // The inverse holds for every day, and successive days differ by one.
    int64_t y;
    int m, d;
    YmdHmsFields prev{0, 1, 1, 0, 0, 0};
    // 800000 days are about 2190 years, which takes the loop through five full 400-year cycles of
    // 146097 days. ASSERT ends the test at the first bad day instead of reporting every later one
    // too.
    for (int64_t n = 1; n < 800000; ++n) {
        DayNumberToYmd(n, &y, &m, &d);
        YmdHmsFields f{int32_t(y), m, d, 0, 0, 0};
        ASSERT_EQ(YmdToDayNumber(f), n);
        ASSERT_TRUE(d >= 1 && d <= MonthLength(y, m));
        if (n > 1) {
            // A new day either raises the day by one or is the first of the next month, with
            // January following December. The year is covered by the round trip above.
            ASSERT_TRUE(d == prev.day + 1 || (d == 1 && (m == prev.month + 1 || (m == 1 && prev.month == 12))));
        }
        prev = f;
    }
    // The years 0 to 9999 are 25 cycles of 146097 days, so 3652425 is the last day with a
    // four-digit year and 3652426 is 10000:01:01. The first value is the largest 32-bit signed
    // number.
    for (int64_t n : {2147483647ll, 1000000000ll, 3652425ll, 3652426ll}) {
        DayNumberToYmd(n, &y, &m, &d);
        EXPECT_EQ(YmdToDayNumber({int32_t(y), m, d, 0, 0, 0}), n);
    }
    DayNumberToYmd(3652425, &y, &m, &d);   // 9999:12:31
    // Packs the date into one number: 9999 * 10000 + 12 * 100 + 31 = 99991231.
    EXPECT_EQ(y * 10000 + m * 100 + d, 99991231);
}

// Years and months are applied first and the day is cut to the new month's length; days and time
// follow. From 2024:11:30:12:00:00, two months give 2025:01:30, one day gives the 31st, and twelve
// hours reach 2025:02:01:00:00:00. A difference borrows the length of the second date's month: for
// 2024:03:01 less 2023:02:28 the days are 1 - 28 + 28 = 1, the months 3 - 1 - 2 = 0 and the years
// 1. A result before year 0 or a negative difference fails.
TEST(YmdHms, Arithmetic) {
    struct {
        int op;   // 0 add, 1 subtract, 2 diff
        const char *a, *b, *want;   // want null: fails
    } cases[] = {
        {0, "2024:01:31:00:00:00", "00:01:00:00:00:00", "2024:02:29:00:00:00"},
        {0, "2023:01:31:00:00:00", "00:01:00:00:00:00", "2023:02:28:00:00:00"},
        {0, "2023:12:31:23:59:59", "0:0:0:0:0:1", "2024:01:01:00:00:00"},
        {0, "2024:01:01:00:00:00", "0:0:0:0:0:90000", "2024:01:02:01:00:00"},
        {0, "2024:02:28", "0:0:1", "2024:02:29:00:00:00"},
        {0, "2023:02:28", "0:0:1", "2023:03:01:00:00:00"},
        {0, "2024:11:30:12:00:00", "0:2:1:12:0:0", "2025:02:01:00:00:00"},
        {0, "2024:01:01", "0:0:366", "2025:01:01:00:00:00"},
        {0, "2024:01:01", "0:0:0:23:59:60", "2024:01:02:00:00:00"},
        {0, "2024:01:01", "0:0:0:0:61:0", "2024:01:01:01:01:00"},
        {0, "2024:01:01", "0:25:0", "2026:02:01:00:00:00"},
        {0, "2024:01:01", "0:0:1460970", "6024:01:01:00:00:00"},
        {0, "2000:01:01", "0:0:2147483647", "5881610:07:11:00:00:00"},
        {0, "99:01:01", "1:0:0", "2000:01:01:00:00:00"},
        {0, "2024:02:30", "0:0:1", nullptr},
        {0, "2024:01:01", "0:0", nullptr},
        {1, "2024:03:31:00:00:00", "0:1:0:0:0:0", "2024:02:29:00:00:00"},
        {1, "2024:01:31:00:00:00", "0:2:0:0:0:0", "2023:11:30:00:00:00"},
        {1, "0001:01:01", "0002:0:0:0:0:0", nullptr},
        {1, "2024:01:01:00:00:00", "0:0:0:0:0:1", "2023:12:31:23:59:59"},
        {1, "2024:03:01", "0:0:1", "2024:02:29:00:00:00"},
        {1, "2024:03:01:00:30:00", "0:0:0:0:90:0", "2024:02:29:23:00:00"},
        {1, "2024:03:01", "0:0:0:0:0:90000", "2024:02:28:23:00:00"},
        {1, "2024:01:01", "0:0:366", "2022:12:31:00:00:00"},
        {1, "2024:01:01", "0:13:0", "2022:12:01:00:00:00"},
        {1, "0000:01:01", "0:0:0:0:0:1", nullptr},
        {1, "0000:01:01:00:00:01", "0:0:0:0:0:1", "0000:01:01:00:00:00"},
        {2, "2021:03:01:00:00:00", "2021:02:28:00:00:00", "0000:00:01:00:00:00"},
        {2, "2024:03:01:00:00:00", "2024:02:28:00:00:00", "0000:00:02:00:00:00"},   // a leap second year
        {2, "2024:03:01:00:00:00", "2023:02:28:00:00:00", "0001:00:01:00:00:00"},
        {2, "2021:02:28:00:00:00", "2021:03:01:00:00:00", nullptr},
        {2, "2024:05:01:00:00:00", "2024:03:31:10:00:00", "0000:01:00:14:00:00"},
        {2, "2024:01:01:00:00:00", "2023:12:31:23:59:59", "0000:00:00:00:00:01"},
        {2, "2024:01:01", "2024:01:01", "0000:00:00:00:00:00"},
        {2, "2024:01:01", "bad", nullptr},
    };
    for (auto& c : cases) {
        char out[40] = "";
        // The last argument 1 asks for four-digit years in the result.
        int ok = c.op == 0 ? YmdHmsAdd(c.a, c.b, out, 1) : c.op == 1 ? YmdHmsSubtract(c.a, c.b, out, 1)
                                                                     : YmdHmsDiff(c.a, c.b, out, 1);
        EXPECT_EQ(ok, c.want ? 1 : 0) << c.op << " " << c.a << " " << c.b;
        if (c.want) {
            EXPECT_STREQ(out, c.want) << c.op << " " << c.a << " " << c.b;
        }
    }
    char out[40];
    // With 0 as the last argument the result has a two-digit year, here 24 for 2024.
    EXPECT_EQ(YmdHmsAdd("2024:01:31", "0:1:0", out, 0), 1);
    EXPECT_STREQ(out, "24:02:29:00:00:00");
}

// TimeDiff refuses a first date that is earlier, whereas TimeDiffDays and TimeDiffSecs return a
// negative number. The span of TimeDiffSecs is limited in days: 22000 days give 22000 * 86400 =
// 1900800000, and 22001 days are an error in both directions although their seconds would still
// fit in 32 bits.
TEST_F(DataTest, TimeBuiltins) {
    Run({
        {"TimeJulianDay('2000:01:01')", "i:730486"},
        {"TimeJulianDay('00:01:01')", "i:730486"},
        {"TimeJulianDay('2000:01:01:24:00:00')", "i:730486"},
        {"TimeJulianDay('2000:02:30')", "E1020"},
        {"TimeJulToYmd(730486)", "s:2000:01:01:00:00:00"},
        {"TimeJulToYmd(1)", "s:0000:01:01:00:00:00"},
        {"TimeJulToYmd(0)", "E1461"},
        {"TimeJulToYmd(-3)", "E1461"},
        {"TimeJulToYmd(TimeJulianDay('2024:02:29')) ", "s:2024:02:29:00:00:00"},
        {"TimeAdd('2024:01:31:00:00:00', '00:01:00:00:00:00')", "s:2024:02:29:00:00:00"},
        {"TimeAdd('2024:01:31:00:00:00', 'x')", "E1019"},
        {"TimeSubtract('2024:03:31:00:00:00', '0:1:0:0:0:0')", "s:2024:02:29:00:00:00"},
        {"TimeSubtract('0001:01:01', '0002:0:0:0:0:0')", "E1462"},
        {"TimeDiff('2021:03:01:00:00:00', '2021:02:28:00:00:00')", "s:0000:00:01:00:00:00"},
        {"TimeDiff('2021:02:01', '2021:03:01')", "E1462"},
        {"TimeDiffDays('2024:03:01', '2024:02:28')", "i:2"},
        {"TimeDiffDays('2024:02:28', '2024:03:01')", "i:-2"},
        {"TimeDiffDays('2024:02:28', '2024:02:30')", "E1017"},
        {"TimeDiffSecs('2024:01:01:00:00:10', '2023:12:31:23:59:00')", "i:70"},
        {"TimeDiffSecs('2023:12:31:23:59:00', '2024:01:01:00:00:10')", "i:-70"},
        {"TimeDiffSecs(TimeJulToYmd(22001), TimeJulToYmd(1))", "i:1900800000"},
        {"TimeDiffSecs(TimeJulToYmd(22002), TimeJulToYmd(1))", "E1018"},
        {"TimeDiffSecs(TimeJulToYmd(1), TimeJulToYmd(22002))", "E1018"},
        {"TimeDiffSecs('2024:01:01', '2024:1:1:0:0:60')", "E1017"},
    });
    // The setting affects only how results are written in these steps. Years 2000, 10000 and 2100
    // all print as 00, so such a text no longer identifies its century.
    ctx()->settings.fourDigitYear = 0;
    Run({
        {"TimeJulToYmd(730486)", "s:00:01:01:00:00:00"},
        {"TimeJulToYmd(3652426)", "s:00:01:01:00:00:00"},
        {"TimeAdd('2099:12:31:23:59:59', '0:0:0:0:0:1')", "s:00:01:01:00:00:00"},
    });
    std::string now = V("TimeYmdHms()");
    // Two characters are the "s:" of the shown value and 17 are the clock text with a two-digit
    // year. The four-digit form below has 19.
    EXPECT_EQ(now.size(), 2u + 17u) << now;
    ctx()->settings.fourDigitYear = 1;
    now = V("TimeYmdHms()");
    ASSERT_EQ(now.size(), 2u + 19u) << now;
    YmdHmsFields f;
    // Skips the "s:" prefix, which the parser would refuse.
    EXPECT_EQ(ParseYMDHMS(now.c_str() + 2, &f, YMD_FULL, 0), 1) << now;
}

// The first setting orders the date (0 month first, 1 day first, 2 year first) and the second
// chooses the 24-hour clock when it is 1. The expected texts show the blank padding: a one-digit
// leading day or month, and a one-digit hour of the 12-hour clock, take a blank in place of a
// zero, which gives two blanks after "Mon".
TEST(ClockText, IntlFallback) {
    SYSTEMTIME t = {};
    t.wYear = 2024;
    t.wMonth = 3;
    t.wDay = 4;
    t.wDayOfWeek = 1;
    t.wHour = 13;
    t.wMinute = 5;
    t.wSecond = 9;
    IntlSettings in = {2, 1, '-', ':', "AM", "PM", "yyyy-MM-dd"};
    char out[128];
    TimeDateFromIntl("Mon", t, in, out, sizeof out);
    EXPECT_STREQ(out, "Mon 2024-03-04 13:05:09");
    IntlSettings us = {0, 0, '/', ':', "AM", "PM", "M/d/yy"};
    TimeDateFromIntl("Mon", t, us, out, sizeof out);
    EXPECT_STREQ(out, "Mon  3/04/24  1:05:09 PM");
    // Hour 0 must be written as 12 with the morning suffix on a 12-hour clock.
    t.wHour = 0;
    IntlSettings eu = {1, 0, '.', '.', "am", "pm", "dd.MM.yyyy"};
    TimeDateFromIntl("Mon", t, eu, out, sizeof out);
    EXPECT_STREQ(out, "Mon  4.03.2024 12.05.09 am");
}

TEST_F(DataTest, ClockBuiltins) {
    std::string td = V("TimeDate()");
    ASSERT_GT(td.size(), 6u) << td;
    SYSTEMTIME t;
    GetLocalTime(&t);
    const char* names = "SunMonTueWedThuFriSat";
    // The weekday is the first word (allow for a change of day during the test).
    std::string wd = td.substr(2, 3);
    EXPECT_NE(strstr(names, wd.c_str()), nullptr) << td;
    // Five characters are "s:" and the weekday. The rest is not compared, because the clock may
    // move on between the two calls.
    EXPECT_EQ(V("DateTime()").substr(0, 5), td.substr(0, 5));
    std::string et = V("GetExactTime()");
    // The text has four pairs of digits and three separators, at positions 4, 7 and 10 once "s:"
    // is counted. They are compared with each other, so the test does not depend on which
    // character is used.
    ASSERT_EQ(et.size(), 2u + 11u) << et;
    EXPECT_EQ(et[4], et[7]);
    EXPECT_EQ(et[7], et[10]);
}

// Each malformed text must be refused at once with the same error: five fields, a letter, an empty
// field, an impossible date, hour 24 and a leading blank.
TEST_F(DataTest, TimeWait) {
    Run({
        {"TimeWait('2024:01:01:00:00')", "E1022"},
        {"TimeWait('2024:1:1:0:0:x')", "E1022"},
        {"TimeWait('2024::1:0:0:0')", "E1022"},
        {"TimeWait('2024:02:30:0:0:0')", "E1022"},
        {"TimeWait('0:0:0:24:0:0')", "E1022"},
        {"TimeWait(' 2024:1:1:0:0:0')", "E1022"},
    });
    DWORD start = GetTickCount();
    EXPECT_EQ(V("TimeWait('2001:01:01:00:00:00')"), "i:1");   // a moment in the past
    // Unsigned subtraction keeps the elapsed time right even if the tick count wraps during the
    // wait.
    DWORD took = GetTickCount() - start;
    // A moment already past still costs a short pause, so the lower bound is not zero.
    EXPECT_GE(took, 90u);
    EXPECT_LT(took, 2000u);
    // A moment two seconds ahead, by the local clock.
    SYSTEMTIME now;
    GetLocalTime(&now);
    char target[40], base[40];
    snprintf(base, sizeof base, "%04d:%02d:%02d:%02d:%02d:%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
             now.wMinute, now.wSecond);
    // The base drops the milliseconds of the current time, so the target lies between one and two
    // seconds ahead. This is why 900 ms is the lower bound below and not 2000.
    ASSERT_EQ(YmdHmsAdd(base, "0:0:0:0:0:2", target, 1), 1);
    start = GetTickCount();
    EXPECT_EQ(V(std::string("TimeWait('") + target + "')"), "i:1");
    took = GetTickCount() - start;
    EXPECT_GE(took, 900u);
    EXPECT_LT(took, 3500u);
    // A cancel request ends the wait at once with 1.
    ctx()->run.cancelRequest = 1;
    start = GetTickCount();
    // The target is centuries away, so only the cancel request can end this call within the second
    // allowed.
    EXPECT_EQ(WaitUntil(ctx(), "2999:01:01:00:00:00", 0), 1);
    EXPECT_LT(GetTickCount() - start, 1000u);
    ctx()->run.cancelRequest = 0;
}

// One floating-point argument makes the result floating-point even when an integer wins: Max(-2,
// -2.5) is -2.0. A text that holds a number counts as that number, so '7' can win as the integer
// 7, while 'x' is an error. A missing comma gives a different error from a bad value.
TEST_F(DataTest, Statistics) {
    Run({
        {"Average(1, 2)", "f:1.5"},
        {"Average(4)", "f:4.0"},
        {"Max(1, 5, 3)", "i:5"},
        {"Max(1, 2.5)", "f:2.5"},
        {"Min(3, 3.0)", "f:3.0"},
        {"Min(3, 1, 2)", "i:1"},
        {"Min('7', 9)", "i:7"},
        {"Max('7', 9)", "i:9"},
        {"Max('x', 9)", "E3057"},
        {"Average(1, 'x')", "E3057"},
        {"Max(1 2)", "E2060"},
        {"Average(1, 2 3)", "E2060"},
        {"Max(-1.0e306, -1.0e307) == -1.0e306", "i:1"},   // starts from the first argument
        {"Min(1.0e306, 1.0e307) == 1.0e306", "i:1"},
        {"Max(-5)", "i:-5"},
        {"Max(-2, -2.5)", "f:-2.0"},
        {"Max(2.5, 1)", "f:2.5"},
        {"Max(1, 2) + 1", "i:3"},
    });
}

// The bound itself can be drawn, so Random(1) gives 0 or 1; a zero or negative bound gives 0.
TEST_F(DataTest, RandomRange) {
    Run({
        {"Random(0)", "i:0"},
        {"Random(-5)", "i:0"},
    });
    bool seen[2] = {false, false};
    for (int i = 0; i < 200; ++i) {
        int32_t r = IntOf("Random(1)");
        // Must be an ASSERT, as r is the index into seen on the next line.
        ASSERT_TRUE(r == 0 || r == 1);
        seen[r] = true;
    }
    // With even draws, the chance that 200 of them miss one of the two values is 2 in 2^200, so a
    // failure here means a real defect.
    EXPECT_TRUE(seen[0] && seen[1]);
    int32_t hi = 0;
    for (int i = 0; i < 2000; ++i) {
        // This is the largest bound a 32-bit signed integer can hold. A generator with just 15
        // random bits would never get above 32767 and so would fail the check after the loop.
        int32_t r = IntOf("Random(2147483647)");
        ASSERT_GE(r, 0);
        if (r > hi) hi = r;
    }
    EXPECT_GT(hi, 1 << 30);   // the draws reach the upper bits
    for (int i = 0; i < 500; ++i) {
        int32_t r = IntOf("Random(6)");
        ASSERT_TRUE(r >= 0 && r <= 6);
    }
}

// Each wait must last between least and most milliseconds. The lower bounds lie a little under the
// nominal time, because the tick count advances in coarse steps. A negative length waits for its
// absolute value, as -0.25 must take at least 230 ms.
TEST_F(DataTest, WaitLong) {
    struct {
        double seconds;
        bool timers;
        DWORD least, most;
    } cases[] = {
        {0.3, true, 280, 1500},
        {0, true, 0, 200},
        {-0.25, true, 230, 1500},
        {1.25, false, 1150, 3000},   // by the UTC clock, then the fraction
        {0.05, false, 0, 1500},
    };
    // Kept so that the timer function can be put back: a null entry makes WaitLong take its way
    // without timers, which the cases with timers false need.
    FARPROC saved = ctx()->entry.setWaitableTimer;
    for (auto& c : cases) {
        ctx()->entry.setWaitableTimer = c.timers ? saved : nullptr;
        DWORD start = GetTickCount();
        EXPECT_EQ(WaitLong(ctx(), c.seconds), 1) << c.seconds;
        DWORD took = GetTickCount() - start;
        EXPECT_GE(took, c.least) << c.seconds;
        EXPECT_LE(took, c.most) << c.seconds;
        EXPECT_EQ(ctx()->err.error, 0) << c.seconds;
    }
    ctx()->entry.setWaitableTimer = nullptr;
    // A length that is too large fails with an error and returns 0, without waiting.
    EXPECT_EQ(WaitLong(ctx(), 3e9), 0);
    EXPECT_EQ(ctx()->err.error, 1021);
    // The error stays in the context until it is cleared, so it is reset before the next waits.
    ctx()->err.error = 0;
    ctx()->entry.setWaitableTimer = saved;
    // A cancel request ends a timer wait at once.
    ctx()->run.cancelRequest = 1;
    DWORD start = GetTickCount();
    // A cancelled timer wait returns 0, unlike WaitUntil, which returns 1 when it is cancelled.
    EXPECT_EQ(WaitableTimerWait(ctx(), 100000000), 0);
    EXPECT_LT(GetTickCount() - start, 500u);
    // The request must be withdrawn first, or the next wait would be cancelled as well and not
    // return 1.
    ctx()->run.cancelRequest = 0;
    EXPECT_EQ(WaitableTimerWait(ctx(), 1000), 1);
}
