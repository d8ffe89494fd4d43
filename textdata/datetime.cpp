// datetime.cpp: YmdHms parsing, day numbers and the date arithmetic of the
// Time built-ins. The arithmetic works field by field on the Gregorian
// calendar with its own carries and clamps; no time zones here.
#include "textdata/datetime.h"
#include "engine/builtins.h"
#include "engine/errors.h"

#include <stdio.h>
#include <string.h>

namespace {

// Days of 400 Gregorian years: moving a date by 400 years keeps its
// calendar, so long day counts are cut down by whole cycles first.
const int64_t kCycleDays = 146097;

// Division rounding down, where C++ rounds toward zero: -1 / 12 is 0 in C++ but -1 here. The
// subtraction's borrows and dates before the formula's starting point rely on this.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The 64-bit fields let sums of two saturated 32-bit values fit, and let a field be negative or
// too large until it is normalised.
struct Moment {
    int64_t year, month, day, hour, minute, second;
};

Moment FromFields(const YmdHmsFields& f) { return {f.year, f.month, f.day, f.hour, f.minute, f.second}; }

// Moves day into its month, stepping months forward or backward.
void NormaliseDay(Moment& m) {
    // Cutting whole cycles first keeps the month loop below short even for a duration of millions
    // of days. The month must already be 1 to 12 on entry.
    while (m.day > kCycleDays + 31) {
        m.day -= kCycleDays;
        m.year += 400;
    }
    while (m.day < -kCycleDays) {
        m.day += kCycleDays;
        m.year -= 400;
    }
    for (;;) {
        int len = MonthLength(m.year, int(m.month));
        // 32 January becomes 1 February: the length of the current month is taken off before the
        // month advances.
        if (m.day > len) {
            m.day -= len;
            if (++m.month > 12) m.month = 1, ++m.year;
        } else if (m.day <= 0) {
            // Going back, the month changes first, because day 0 belongs to the month before: 0
            // March 2024 becomes 29 February.
            if (--m.month < 1) m.month = 12, --m.year;
            m.day += MonthLength(m.year, int(m.month));
        } else {
            break;
        }
    }
}

// The year as "%04d", or its third and fourth characters; then the rest.
void WriteMoment(const Moment& m, char* out, int fourDigitYear) {
    char year[24];
    snprintf(year, sizeof year, "%04lld", (long long)m.year);
    // The padding to four digits guarantees that characters 2 and 3 exist, so 2024 is cut to "24".
    if (!fourDigitYear) {
        year[0] = year[2];
        year[1] = year[3];
        year[2] = 0;
    }
    // The limit is fixed at 40, so each caller has to pass a buffer of at least 40 bytes.
    snprintf(out, 40, "%s:%02lld:%02lld:%02lld:%02lld:%02lld", year, (long long)m.month, (long long)m.day,
             (long long)m.hour, (long long)m.minute, (long long)m.second);
}

// Parses a date-time (full check, two-digit years) and a duration (form
// only), folding whole days out of the duration's seconds.
bool ParsePair(const char* dateTime, const char* duration, Moment* a, Moment* d) {
    YmdHmsFields fa, fd;
    if (!ParseYMDHMS(dateTime, &fa, YMD_FULL, 1) || !ParseYMDHMS(duration, &fd, YMD_FORM, 0)) return false;
    *a = FromFields(fa);
    *d = FromFields(fd);
    // A duration of 90000 seconds becomes one more day and 3600 seconds.
    if (d->second > 86399) {
        d->day += d->second / 86400;
        d->second %= 86400;
    }
    return true;
}

}  // namespace

// 2000 is a leap year and 1900 is not; year 0 counts as one.
int IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int MonthLength(int64_t year, int month) {
    static const int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // An invalid month gets 31 instead of an index outside the table.
    if (month < 1 || month > 12) return 31;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month];
}

// Answers 1 when the text is valid for the mode, else 0. fields may be null when only the check is
// wanted. On failure *fields is still overwritten, with zeros or with the values read so far, so
// callers should use it only after a 1.
extern "C" int __cdecl ParseYMDHMS(const char* text, YmdHmsFields* fields, int mode, int twoDigitYear) {
    YmdHmsFields local;
    YmdHmsFields& f = fields ? *fields : local;
    f = YmdHmsFields{0, 0, 0, 0, 0, 0};
    if (!text || strstr(text, "::")) return 0;
    int32_t field[6] = {0, 0, 0, 0, 0, 0};
    int colons = 0, yearDigits = 0;
    for (const char* p = text; *p && colons < 6; ++p) {
        if (*p >= '0' && *p <= '9') {
            int64_t v = int64_t(field[colons]) * 10 + (*p - '0');
            field[colons] = int32_t(v > 0x7FFFFFFF ? 0x7FFFFFFF : v);   // saturates instead of wrapping
            if (colons == 0) ++yearDigits;
        } else if (*p == ':') {
            // A sixth colon ends the loop through its condition and then fails the colon count
            // below, so field[] is never indexed past 5.
            if (++colons < 6) continue;
        } else {
            return 0;
        }
    }
    // Two colons make a date, whose clock fields stay 0, and five a date with time.
    if (colons != 2 && colons != 5) return 0;
    f = YmdHmsFields{field[0], field[1], field[2], field[3], field[4], field[5]};
    // Durations stop here, so values such as 90 minutes or month 0 are accepted.
    if (mode == YMD_FORM) return 1;
    // Date mode does not check the clock fields; it merely turns hour 24 into 0, without moving to
    // the next day.
    if (f.hour == 24 && mode == YMD_DATE) {
        f.hour = 0;
    } else if (mode != YMD_DATE) {
        if (f.second >= 60 || f.minute >= 60 || f.hour >= 24) return 0;
    }
    if (mode == YMD_TIME) return 1;
    if (f.day == 0 || f.month < 1 || f.month > 12) return 0;
    if (yearDigits > 4) return 0;
    // The digits typed decide, not the value: "24" becomes 2024, "49" 2049 and "50" 1950, while
    // "0024" stays year 24.
    if (twoDigitYear && yearDigits <= 2) f.year += f.year < 50 ? 2000 : 1900;
    if (f.day > MonthLength(f.year, f.month)) return 0;
    return 1;
}

// Years are counted from March, which puts the leap day at the end. k is 0 for March and 11 for
// February, and (153 * k + 2) / 5 is the number of days before that month, for example 31 for
// April (k = 1). January and February belong to the year before, hence the (m + 9) / 12 in a. 1
// January of year 0 gets number 1.
int64_t YmdToDayNumber(const YmdHmsFields& f) {
    int64_t y = f.year, m = f.month, d = f.day;
    int64_t k = (m + 9) % 12;
    int64_t a = y + 399 + (m + 9) / 12;
    return (153 * k + 2) / 5 + 365 * a + a / 4 - a / 100 + a / 400 + d - 146037;
}

// The inverse of YmdToDayNumber. For n = 1, z is 146037, era 0, yoe 399, doy 306 and mp 10, which
// gives 1 January of year 0.
void DayNumberToYmd(int64_t n, int64_t* year, int* month, int* day) {
    // Days since 1 March of the year that the day-number formula counts as 0.
    int64_t z = n + 146037 - 1;
    int64_t era = FloorDiv(z, kCycleDays);
    int64_t doe = z - era * kCycleDays;
    // Taking out the leap days before dividing by 365 gives the year within the cycle, 0 to 399;
    // otherwise the last days of a long stretch would slip into the next year.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    *day = int(doy - (153 * mp + 2) / 5 + 1);
    *month = int(mp < 10 ? mp + 3 : mp - 9);
    *year = yoe + era * 400 - 400 + (*month <= 2 ? 1 : 0);
}

// Years and months are added first, then the day is clamped to the new month, and only then are
// time and days added. 31 January 2024 plus one month and one day is 29 February plus one day, so
// 1 March. out is left untouched when 0 is returned.
int YmdHmsAdd(const char* dateTime, const char* duration, char* out, int fourDigitYear) {
    Moment a, d;
    if (!ParsePair(dateTime, duration, &a, &d)) return 0;
    Moment r;
    r.year = a.year + d.year;
    r.month = a.month + d.month;
    // The month is made zero-based for the division, so December (12) stays in its year and 13
    // becomes January of the next.
    r.year += (r.month - 1) / 12;
    r.month = (r.month - 1) % 12 + 1;
    int64_t day = a.day;
    int len = MonthLength(r.year, int(r.month));
    if (day > len) day = len;
    r.second = a.second + d.second;
    int64_t carry = r.second / 60;
    r.second %= 60;
    r.minute = a.minute + d.minute + carry;
    carry = r.minute / 60;
    r.minute %= 60;
    r.hour = a.hour + d.hour + carry;
    r.day = day + d.day;
    if (r.hour > 23) {
        r.day += r.hour / 24;
        r.hour %= 24;
    }
    NormaliseDay(r);
    WriteMoment(r, out, fourDigitYear);
    return 1;
}

// Follows the order of YmdHmsAdd, with borrows in place of carries. Differences can be negative,
// hence FloorDiv.
int YmdHmsSubtract(const char* dateTime, const char* duration, char* out, int fourDigitYear) {
    Moment a, d;
    if (!ParsePair(dateTime, duration, &a, &d)) return 0;
    Moment r;
    r.year = a.year - d.year;
    r.month = a.month - d.month;
    // January minus two months gives month -1; the borrow is -1, so it becomes November of the
    // year before.
    int64_t borrow = FloorDiv(r.month - 1, 12);
    r.year += borrow;
    r.month -= borrow * 12;
    int64_t day = a.day;
    int len = MonthLength(r.year, int(r.month));
    if (day > len) day = len;
    r.second = a.second - d.second;
    // The borrow is zero or negative, so it is added to the next field: 10 - 20 seconds gives 50
    // and takes one minute.
    borrow = FloorDiv(r.second, 60);
    r.second -= borrow * 60;
    r.minute = a.minute - d.minute + borrow;
    borrow = FloorDiv(r.minute, 60);
    r.minute -= borrow * 60;
    r.hour = a.hour - d.hour + borrow;
    borrow = FloorDiv(r.hour, 24);
    r.hour -= borrow * 24;
    r.day = day - d.day + borrow;
    NormaliseDay(r);
    // The sign is known only after NormaliseDay, since stepping back over days can also cross into
    // the year before 0.
    if (r.year < 0) return 0;
    WriteMoment(r, out, fourDigitYear);
    return 1;
}

// Subtracts field by field and then borrows from the seconds up, so the result is a count of
// years, months, days and time, not a date. A first moment earlier than the second leaves the year
// negative and answers 0.
int YmdHmsDiff(const char* first, const char* second, char* out, int fourDigitYear) {
    YmdHmsFields fa, fb;
    if (!ParseYMDHMS(first, &fa, YMD_FULL, 1) || !ParseYMDHMS(second, &fb, YMD_FULL, 1)) return 0;
    Moment r{int64_t(fa.year) - fb.year,  int64_t(fa.month) - fb.month,   int64_t(fa.day) - fb.day,
             int64_t(fa.hour) - fb.hour,  int64_t(fa.minute) - fb.minute, int64_t(fa.second) - fb.second};
    // One borrow per field is enough, because both inputs passed the full range check.
    if (r.second < 0) r.second += 60, --r.minute;
    if (r.minute < 0) r.minute += 60, --r.hour;
    if (r.hour < 0) r.hour += 24, --r.day;
    // The month before the first date's month, as long as this rule counts it.
    int before = fa.month == 1 ? 12 : fa.month - 1;
    int borrowLen;
    if (before == 2) {
        borrowLen = IsLeapYear(fb.year) ? 29 : 28;
        // Raising the length to the second date's day makes a single borrow cover the shortfall: 1
        // March 2023 minus 31 January 2023 gives one month and one day.
        if (fb.day > borrowLen) borrowLen = fb.day;
    } else if (MonthLength(2001, before) == 30) {
        borrowLen = fb.day == 31 ? 31 : 30;
    } else {
        borrowLen = 31;
    }
    // Borrowing for the days can push the month below 0 again, so the loop returns to the month
    // test before it ends.
    for (;;) {
        if (r.month < 0) r.month += 12, --r.year;
        if (r.day >= 0) break;
        --r.month;
        r.day += borrowLen;
    }
    if (r.year < 0) return 0;
    WriteMoment(r, out, fourDigitYear);
    return 1;
}

namespace {

// A null argument becomes an empty text, which ParseYMDHMS refuses for having no colons, so it
// ends in the built-in's ordinary error.
const char* TextOf(ScriptContext* ctx, ArgumentPack* pack, int j) {
    const char* s = ArgText(ctx, pack, j);
    return s ? s : "";
}

int FourDigits(ScriptContext* ctx) { return ctx->settings.fourDigitYear != 0; }

}  // namespace

// TimeJulianDay (YmdHms): the day number of the date.
void BiTimeJulianDay(BUILTIN_ARGS) {
    YmdHmsFields f;
    if (!ParseYMDHMS(TextOf(ctx, pack, 1), &f, YMD_DATE, 1)) return SetError(ctx, MSG_TIME_FUNCTIONS_TIME_PARAMETER_ERROR_BAD);
    SetResultInt(result, int32_t(YmdToDayNumber(f)));
}

// TimeJulToYmd (day number): that day at 00:00:00.
void BiTimeJulToYmd(BUILTIN_ARGS) {
    int32_t n = ArgInt(pack, 1);
    // Day 1 is 1 January of year 0, the earliest date answered.
    if (n <= 0) return SetError(ctx, MSG_TIMEJULTOYMD_INVALID_JULIAN_DATE);
    int64_t y;
    int m, d;
    DayNumberToYmd(n, &y, &m, &d);
    char out[40];
    if (FourDigits(ctx))
        snprintf(out, sizeof out, "%04d:%02d:%02d:00:00:00", int(y % 10000), m, d);
    else
        snprintf(out, sizeof out, "%02d:%02d:%02d:00:00:00", int(y % 100), m, d);
    SetResultText(ctx, result, out);
}

void BiTimeAdd(BUILTIN_ARGS) {
    char out[40];
    if (!YmdHmsAdd(TextOf(ctx, pack, 1), TextOf(ctx, pack, 2), out, FourDigits(ctx))) return SetError(ctx, MSG_TIMEADD_CANNOT_ADD_SUPPLIED_TIMES);
    SetResultText(ctx, result, out);
}

void BiTimeSubtract(BUILTIN_ARGS) {
    char out[40];
    if (!YmdHmsSubtract(TextOf(ctx, pack, 1), TextOf(ctx, pack, 2), out, FourDigits(ctx)))
        return SetError(ctx, MSG_TIMESUBTRACT_CANNOT_SUBTRACT_SUPPLIED_TIMES);
    SetResultText(ctx, result, out);
}

void BiTimeDiff(BUILTIN_ARGS) {
    char out[40];
    if (!YmdHmsDiff(TextOf(ctx, pack, 1), TextOf(ctx, pack, 2), out, FourDigits(ctx))) return SetError(ctx, MSG_TIMESUBTRACT_CANNOT_SUBTRACT_SUPPLIED_TIMES);
    SetResultText(ctx, result, out);
}

namespace {

// Sets the error itself when either text fails, so callers just return.
bool ParseBoth(ScriptContext* ctx, ArgumentPack* pack, YmdHmsFields* a, YmdHmsFields* b) {
    if (ParseYMDHMS(TextOf(ctx, pack, 1), a, YMD_FULL, 1) && ParseYMDHMS(TextOf(ctx, pack, 2), b, YMD_FULL, 1))
        return true;
    SetError(ctx, MSG_TIMEDIFF_TIME_PARAMETER_ERROR_BAD_VALUE);
    return false;
}

}  // namespace

// TimeDiffDays (first, second): whole days, first minus second.
void BiTimeDiffDays(BUILTIN_ARGS) {
    YmdHmsFields a, b;
    if (!ParseBoth(ctx, pack, &a, &b)) return;
    // The time of day is not counted: midnight minus 23:59:59 of the day before is 1 day.
    SetResultInt(result, int32_t(YmdToDayNumber(a) - YmdToDayNumber(b)));
}

// TimeDiffSecs (first, second): seconds, first minus second, within 22000 days.
void BiTimeDiffSecs(BUILTIN_ARGS) {
    YmdHmsFields a, b;
    if (!ParseBoth(ctx, pack, &a, &b)) return;
    int64_t days = YmdToDayNumber(a) - YmdToDayNumber(b);
    // 22000 days are 1,900,800,000 seconds; with almost a day more from the clock fields the total
    // still fits in 32 bits.
    if (days > 22000 || days < -22000) return SetError(ctx, MSG_TIMEDIFF_OUT_OF_RANGE_OVER_60_YEARS);
    // Negative clock differences cancel out on the way: one day with 00:00:00 minus 23:59:59 gives
    // ((24 - 23) * 60 - 59) * 60 - 59 = 1 second.
    int64_t s = ((days * 24 + a.hour - b.hour) * 60 + a.minute - b.minute) * 60 + a.second - b.second;
    SetResultInt(result, int32_t(s));
}
