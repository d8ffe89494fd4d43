// clock.cpp: the clock built-ins (TimeDate and DateTime, TimeYmdHms,
// GetExactTime) and TimeWait with the routine behind it, which polls the
// clock every 100 ms while keeping the host's messages flowing.
#include "textdata/clock.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/messages.h"
#include "engine/pump.h"
#include "textdata/datetime.h"

#include <stdio.h>
#include <string.h>

// Fills every field of *s. The defaults passed along give a month-first, 12-hour layout with '/'
// and ':' where an entry is absent from the section.
void ReadIntlSettings(IntlSettings* s) {
    char buf[16];
    s->iDate = int(GetProfileIntA("intl", "iDate", 0));
    s->iTime = int(GetProfileIntA("intl", "iTime", 0));
    GetProfileStringA("intl", "sDate", "/", buf, sizeof buf);
    // An entry that is present but empty gives an empty buffer, not the default. The fallback
    // matters because a NUL written through %c would end the finished text at that point.
    s->sDate = buf[0] ? buf[0] : '/';
    GetProfileStringA("intl", "sTime", ":", buf, sizeof buf);
    s->sTime = buf[0] ? buf[0] : ':';
    GetProfileStringA("intl", "s1159", "AM", s->s1159, sizeof s->s1159);
    GetProfileStringA("intl", "s2359", "PM", s->s2359, sizeof s->s2359);
    GetProfileStringA("intl", "sShortDate", "M/d/yy", s->sShortDate, sizeof s->sShortDate);
}

void TimeDateFromIntl(const char* weekday, const SYSTEMTIME& t, const IntlSettings& in, char* out, int size) {
    char year[16], date[64], time[32];
    // Searching for "yyy" tells a four-digit year pattern from "yy": with "M/d/yy" the year 2024
    // is written as 24.
    if (strstr(in.sShortDate, "yyy"))
        snprintf(year, sizeof year, "%04d", t.wYear);
    else
        snprintf(year, sizeof year, "%02d", t.wYear % 100);
    if (in.iDate == 0)
        snprintf(date, sizeof date, "%2d%c%02d%c%s", t.wMonth, in.sDate, t.wDay, in.sDate, year);
    else if (in.iDate == 1)
        snprintf(date, sizeof date, "%2d%c%02d%c%s", t.wDay, in.sDate, t.wMonth, in.sDate, year);
    else
        snprintf(date, sizeof date, "%s%c%02d%c%02d", year, in.sDate, t.wMonth, in.sDate, t.wDay);
    // Only this copy is turned into the 12-hour form (0 becomes 12, 13 becomes 1). t.wHour stays
    // as it is, because the choice between s1159 and s2359 below still needs the 24-hour value.
    int hour = t.wHour;
    if (in.iTime == 0) {
        hour %= 12;
        if (hour == 0) hour = 12;
    }
    snprintf(time, sizeof time, "%2d%c%02d%c%02d", hour, in.sTime, t.wMinute, in.sTime, t.wSecond);
    if (in.iTime == 0)
        snprintf(out, size_t(size), "%s %s %s %s", weekday, date, time, t.wHour < 12 ? in.s1159 : in.s2359);
    else
        snprintf(out, size_t(size), "%s %s %s", weekday, date, time);
}

// Tries the user's locale formats first and falls back to the [intl] settings when either system
// call fails. ctx may be null, in which case a null module is passed for the weekday names.
void TimeDateText(ScriptContext* ctx, const SYSTEMTIME& t, char* out, int size) {
    char names[64] = "";
    LoadMyString(ctx, ctx ? ctx->host.libraryModule : nullptr, MSG_SUNMONTUEWEDTHUFRISAT, names, sizeof names);
    char weekday[4] = "";
    // The names are packed three characters each, and wDayOfWeek counts from Sunday as 0, so
    // Tuesday (2) starts at offset 6. If the loaded text is too short for that slice, weekday
    // stays empty and the output starts with a blank.
    size_t at = size_t(t.wDayOfWeek % 7) * 3;
    if (strlen(names) >= at + 3) memcpy(weekday, names + at, 3), weekday[3] = 0;
    char date[41], time[41];
    if (GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, date, 40) &&
        GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &t, nullptr, time, 40)) {
        snprintf(out, size_t(size), "%s %s %s", weekday, date, time);
        return;
    }
    IntlSettings intl;
    ReadIntlSettings(&intl);
    TimeDateFromIntl(weekday, t, intl, out, size);
}

namespace {

// WaitUntil takes both today's date and the polled time from here, so the target and the moments
// compared with it come from the same clock.
void Now(SYSTEMTIME* t, int systemTime) {
    if (systemTime)
        GetSystemTime(t);
    else
        GetLocalTime(t);
}

// Sign of (a - b), field by field from the year down.
int CompareMoments(const YmdHmsFields& a, const YmdHmsFields& b) {
    const int32_t x[6] = {a.year, a.month, a.day, a.hour, a.minute, a.second};
    const int32_t y[6] = {b.year, b.month, b.day, b.hour, b.minute, b.second};
    // The first field that differs decides: 2024:01:31 is before 2024:02:01 because of the month,
    // whatever the days are.
    for (int i = 0; i < 6; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

YmdHmsFields FieldsOf(const SYSTEMTIME& t) {
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

}  // namespace

int WaitUntil(ScriptContext* ctx, const char* text, int systemTime) {
    YmdHmsFields target;
    int colons = 0;
    // ParseYMDHMS also takes a date of three fields, so the colons are counted here to insist on
    // all six.
    bool shape = text && !strstr(text, "::");
    for (const char* p = text; shape && *p; ++p) {
        if (*p == ':') ++colons;
        else if (*p < '0' || *p > '9') shape = false;
    }
    // The first parse checks the form alone. A full check would refuse day 0 before the "time of
    // today" case could be recognised.
    if (!shape || colons != 5 || !ParseYMDHMS(text, &target, YMD_FORM, 0)) {
        SetError(ctx, MSG_WAITUNTIL_PASSED_TIME_NOT_IN_PROPER_FORMAT);
        return 0;
    }
    bool today = target.year == 0 && target.month == 0 && target.day == 0;
    // YMD_TIME checks the clock fields and leaves the zero date alone; YMD_FULL also checks the
    // date and widens a two-digit year.
    if (!ParseYMDHMS(text, &target, today ? YMD_TIME : YMD_FULL, 1)) {
        SetError(ctx, MSG_WAITUNTIL_PASSED_TIME_NOT_IN_PROPER_FORMAT);
        return 0;
    }
    if (today) {
        SYSTEMTIME t;
        Now(&t, systemTime);
        YmdHmsFields now = FieldsOf(t);
        target.year = now.year;
        target.month = now.month;
        target.day = now.day;
        // At 15:00 a target of 14:30 moves to tomorrow, while one equal to the current second
        // stays today. A target given with its own date is not moved, so a past one ends the wait
        // at the first comparison.
        if (CompareMoments(target, now) < 0) {
            char base[64], next[40];
            snprintf(base, sizeof base, "%02d:%02d:%02d:%02d:%02d:%02d", target.year, target.month, target.day,
                     target.hour, target.minute, target.second);
            // Adding one day through YmdHmsAdd carries over month and year ends, such as 31
            // January to 1 February. The four-digit year keeps the second parse from widening it
            // again.
            if (!YmdHmsAdd(base, "00:00:01:00:00:00", next, 1) || !ParseYMDHMS(next, &target, YMD_FULL, 1)) {
                SetError(ctx, MSG_WAITUNTIL_PASSED_TIME_NOT_IN_PROPER_FORMAT);
                return 0;
            }
        }
    }
    for (;;) {
        // Messages are dispatched before the flag is tested, so a cancel request set by one of
        // them ends the loop without another wait.
        PumpMessages(ctx);
        if (ctx->run.cancelRequest) return 1;
        WaitWithPump(ctx, 100);
        SYSTEMTIME t;
        Now(&t, systemTime);
        // Tested with >= because a poll can miss the exact second. The clock is read anew on each
        // round, so a change of the system time shortens or lengthens the wait.
        if (CompareMoments(FieldsOf(t), target) >= 0) return 1;
    }
}

// TimeDate and DateTime: weekday, date and time of now.
void BiTimeDate(BUILTIN_ARGS) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char out[256];
    TimeDateText(ctx, t, out, sizeof out);
    SetResultText(ctx, result, out);
}

// TimeYmdHms: now as YmdHms text.
void BiTimeYmdHms(BUILTIN_ARGS) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char out[40];
    // The two-digit form keeps the last two digits, so 2024 is written as 24, which ParseYMDHMS
    // widens back to 2024.
    if (ctx->settings.fourDigitYear)
        snprintf(out, sizeof out, "%04d:%02d:%02d:%02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                 t.wSecond);
    else
        snprintf(out, sizeof out, "%02d:%02d:%02d:%02d:%02d:%02d", t.wYear % 100, t.wMonth, t.wDay, t.wHour,
                 t.wMinute, t.wSecond);
    SetResultText(ctx, result, out);
}

// GetExactTime: hours, minutes, seconds and hundredths.
void BiGetExactTime(BUILTIN_ARGS) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    IntlSettings intl;
    ReadIntlSettings(&intl);
    char out[40];
    // Milliseconds are cut, not rounded, to hundredths: 987 gives 98, so the last field stays
    // within two digits.
    snprintf(out, sizeof out, "%02d%c%02d%c%02d%c%02d", t.wHour, intl.sTime, t.wMinute, intl.sTime, t.wSecond,
             intl.sTime, t.wMilliseconds / 10);
    SetResultText(ctx, result, out);
}

// TimeWait (YmdHms with all six fields).
void BiTimeWait(BUILTIN_ARGS) {
    const char* s = ArgText(ctx, pack, 1);
    // On 0 WaitUntil has already set the error, so no result is stored.
    if (WaitUntil(ctx, s ? s : "", 0)) SetResultInt(result, 1);
}
