// clock.h: the clock texts (the TimeDate form that the debug trace also
// uses, YmdHms of now, the exact time) and the wait for a given moment.
#pragma once
#include <windows.h>

struct ScriptContext;

// The older locale settings of the [intl] section of WIN.INI.
struct IntlSettings {
    int  iDate;          // 0 month first, 1 day first, else year first
    int  iTime;          // 0 12-hour clock
    char sDate, sTime;   // separators
    char s1159[5], s2359[5];
    char sShortDate[80];
};
void ReadIntlSettings(IntlSettings* s);

// The TimeDate text of a moment: weekday, date and time in the user's
// format (at least 128 bytes). The second form builds it from [intl] alone.
void TimeDateText(ScriptContext* ctx, const SYSTEMTIME& t, char* out, int size);
void TimeDateFromIntl(const char* weekday, const SYSTEMTIME& t, const IntlSettings& intl, char* out, int size);

// Waits until the YmdHms moment (all six fields; year, month and day 0: a
// time of today, or of tomorrow when that time has passed), by the local
// time or with systemTime by UTC, dispatching messages. Answers 1 when the
// moment has come or a cancel request was seen, 0 with 1022.
int WaitUntil(ScriptContext* ctx, const char* ymdhms, int systemTime);
