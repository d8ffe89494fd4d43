// datetime.h: YmdHms date-time texts ("2024:02:29:13:05:00", or the date
// alone): the exported parser, day numbers of the proleptic Gregorian
// calendar (0000:01:01 is day 1), and field-by-field date arithmetic.
#pragma once
#include <stdint.h>

#pragma pack(push, 4)
struct YmdHmsFields {
    int32_t year, month, day, hour, minute, second;
};
#pragma pack(pop)

// Check modes of ParseYMDHMS.
enum { YMD_FORM = 0, YMD_FULL = 1, YMD_DATE = 2, YMD_TIME = 3 };

extern "C" {
// 1 when text is a valid YmdHms text in the mode (0 form only, 1 date and
// time, 2 date with hour 24 read as 0 and the time unchecked, 3 the time
// only), with the fields filled; else 0. With twoDigitYear a year of one or
// two digits means 20yy below 50 and 19yy otherwise. Sets no error.
int __cdecl ParseYMDHMS(const char* text, YmdHmsFields* fields, int mode, int twoDigitYear);
}

int  IsLeapYear(int64_t year);
int  MonthLength(int64_t year, int month);
int64_t YmdToDayNumber(const YmdHmsFields& f);
// The date of a day number above 0.
void DayNumberToYmd(int64_t n, int64_t* year, int* month, int* day);

// Date-time plus or minus a duration, and the duration from the second
// date-time to the first, written to out (at least 40 bytes) with a four- or
// two-digit year. Each answers 1, or 0 when a text is invalid or the result
// falls before year 0.
int YmdHmsAdd(const char* dateTime, const char* duration, char* out, int fourDigitYear);
int YmdHmsSubtract(const char* dateTime, const char* duration, char* out, int fourDigitYear);
int YmdHmsDiff(const char* first, const char* second, char* out, int fourDigitYear);
