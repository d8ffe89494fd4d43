// file_times.cpp: reading and setting the times of files. Scripts see local
// times: reading converts the file system's UTC time with the local-time
// offset in force now, setting converts back the same way. Built-ins
// FileTimeGet, FileYmdHms, FileTimeCode, FileTimeGetEx, FileTimeSet,
// FileTimeSetEx and FileTimeTouch, and the shared time routines.
#include "files/file_times.h"

#include <stdio.h>

#include "engine/numtext.h"
#include "files/file_builtins.h"
#include "files/file_list.h"
#include "files/file_sizes.h"
#include "textdata/datetime.h"
#include "textdata/decimal64.h"

namespace {

// Only 1 and 3 pick another field. Any other selector, including the resting value 0, means the
// last write time.
const FILETIME* FieldOf(const WIN32_FIND_DATAA& fd, int field) {
    return field == 1 ? &fd.ftCreationTime : field == 3 ? &fd.ftLastAccessTime : &fd.ftLastWriteTime;
}
const FILETIME* FieldOf(const WIN32_FIND_DATAW& fd, int field) {
    return field == 1 ? &fd.ftCreationTime : field == 3 ? &fd.ftLastAccessTime : &fd.ftLastWriteTime;
}

// The current file time from a UTC time.
void SetCurrentTime(ScriptContext* ctx, const FILETIME* utc) {
    FileState& f = ctx->fileState;
    // Cleared first, so that a failed conversion leaves year 0, the mark for "no system time" that
    // the readers below test.
    f.localTime = SYSTEMTIME{};
    FILETIME local;
    bool ok = FileTimeToLocalFileTime(utc, &local) != 0;
    bool dos = false;
    if (ok) {
        // The DOS form and the system form are filled independently. A time before 1980 has no DOS
        // form but still gets a valid system time.
        dos = FileTimeToDosDateTime(&local, &f.dosDate, &f.dosTime) != 0;
        if (!FileTimeToSystemTime(&local, &f.localTime)) f.localTime.wYear = 0;
    }
    if (!ok || !dos) {
        // 33 is year 0, month 1, day 1 in DOS packing (0 << 9 | 1 << 5 | 1), so the fallback is
        // midnight on 1 January 1980, the earliest DOS date.
        f.dosDate = 33;
        f.dosTime = 0;
    }
}

// The YmdHms text of the current file time.
void CurrentYmdHms(ScriptContext* ctx, char* out, int cap) {
    const FileState& f = ctx->fileState;
    int y, mo, d, h, mi, s;
    // The system form is preferred because it holds exact seconds; the DOS words serve only when
    // the year is 0.
    if (f.localTime.wYear) {
        y = f.localTime.wYear;
        mo = f.localTime.wMonth;
        d = f.localTime.wDay;
        h = f.localTime.wHour;
        mi = f.localTime.wMinute;
        s = f.localTime.wSecond;
    } else {
        // DOS packing: 7 bits of years since 1980, 4 of month, 5 of day. 22629 is 44 << 9 | 3 << 5
        // | 5, which gives 2024, 3, 5.
        y = (f.dosDate >> 9) + 1980;
        mo = (f.dosDate >> 5) & 15;
        d = f.dosDate & 31;
        h = f.dosTime >> 11;
        mi = (f.dosTime >> 5) & 63;
        // DOS time counts seconds in steps of two, so 28079 (13 << 11 | 45 << 5 | 15) reads as
        // 13:45:30 and odd seconds cannot appear.
        s = (f.dosTime & 31) * 2;
    }
    if (ctx->settings.fourDigitYear)
        snprintf(out, size_t(cap), "%04d:%02d:%02d:%02d:%02d:%02d", y, mo, d, h, mi, s);
    else
        snprintf(out, size_t(cap), "%02d:%02d:%02d:%02d:%02d:%02d", y % 100, mo, d, h, mi, s);
}

// The [intl] texts of the Windows profile, kept in the context.
void LoadIntl(ScriptContext* ctx) {
    FileState& f = ctx->fileState;
    f.intlDate = int32_t(GetProfileIntA("INTL", "IDATE", 0));
    f.intlTime = int32_t(GetProfileIntA("INTL", "ITIME", 0));
    GetProfileStringA("INTL", "SDATE", "/", f.intlDateSep, sizeof f.intlDateSep);
    GetProfileStringA("INTL", "STIME", ":", f.intlTimeSep, sizeof f.intlTimeSep);
    GetProfileStringA("INTL", "S1159", "AM", f.intl1159, sizeof f.intl1159);
    GetProfileStringA("INTL", "S2359", "PM", f.intl2359, sizeof f.intl2359);
    GetProfileStringA("INTL", "sShortDate", "M/d/yy", f.intlShortDate, sizeof f.intlShortDate);
}

// The fallback display, built by hand from the DOS words and the profile texts. It reloads the
// profile on each call, so a changed setting shows at once.
void DisplayFromDos(ScriptContext* ctx, char* out, int cap) {
    LoadIntl(ctx);
    const FileState& f = ctx->fileState;
    int year = (f.dosDate >> 9) + 1980, month = (f.dosDate >> 5) & 15, day = f.dosDate & 31;
    int hour = f.dosTime >> 11, minute = (f.dosTime >> 5) & 63;
    char y[8], date[40], time[24];
    // Three y's in a row are enough to recognise a four-digit year pattern such as "M/d/yyyy";
    // "M/d/yy" leads to two digits.
    if (strstr(f.intlShortDate, "yyy"))
        snprintf(y, sizeof y, "%04d", year);
    else
        snprintf(y, sizeof y, "%02d", year % 100);
    // A profile key that exists but is empty yields an empty text rather than the default, hence
    // the second fallback here. Only the first character of a separator is used.
    char ds = f.intlDateSep[0] ? f.intlDateSep[0] : '/';
    char ts = f.intlTimeSep[0] ? f.intlTimeSep[0] : ':';
    // 0 is month-day-year, 1 day-month-year, anything else year first. With '/' and a two-digit
    // year, 5 March 2024 becomes " 3/05/24", " 5/03/24" or "24/03/05".
    if (f.intlDate == 0)
        snprintf(date, sizeof date, "%2d%c%02d%c%s", month, ds, day, ds, y);
    else if (f.intlDate == 1)
        snprintf(date, sizeof date, "%2d%c%02d%c%s", day, ds, month, ds, y);
    else
        snprintf(date, sizeof date, "%s%c%02d%c%02d", y, ds, month, ds, day);
    if (f.intlTime) {
        snprintf(time, sizeof time, "%2d%c%02d", hour, ts, minute);
        snprintf(out, size_t(cap), "%s  %s", date, time);
    } else {
        // Hours 0 and 12 both show as 12, and 13 shows as 1. The morning or evening text follows
        // without a space, so 13:45 becomes " 1:45PM".
        int h12 = hour % 12 == 0 ? 12 : hour % 12;
        snprintf(time, sizeof time, "%2d%c%02d", h12, ts, minute);
        snprintf(out, size_t(cap), "%s  %s%s", date, time, hour < 12 ? f.intl1159 : f.intl2359);
    }
}

// Reads a file's directory entry without opening the file, so a file that another program holds
// locked can still be queried. A wildcard name would deliver its first match.
template <class C> bool FindEntry(const C* name, typename Fs<C>::FindData* fd) {
    HANDLE h;
    {
        CriticalErrorsOff quiet;
        h = Fs<C>::FindFirst(name, fd);
    }
    if (h == INVALID_HANDLE_VALUE) return false;
    // One entry is all that is needed. The search handle must be closed here, as the caller
    // receives only the data.
    FindClose(h);
    return true;
}

}  // namespace

// Each fetch overwrites the one current file time in the context, so a caller that needs two times
// must copy the first. When the file is not found, the previous time stays in place.
template <class C> int FileTimeFetchT(ScriptContext* ctx, const C* name) {
    typename Fs<C>::FindData fd;
    if (!name || !*name || !FindEntry<C>(name, &fd)) return 0;
    SetCurrentTime(ctx, FieldOf(fd, ctx->fileState.timeField));
    return 1;
}

// The year has two or four digits according to the context's setting. With four digits and a
// capacity of 11, the text is cut to the date alone, as in "2024:03:05".
int FileTimeFormat(ScriptContext* ctx, const FILETIME* utc, char* out, int capacity) {
    if (capacity <= 0) return 0;
    SetCurrentTime(ctx, utc);
    char text[48];
    CurrentYmdHms(ctx, text, sizeof text);
    lstrcpynA(out, text, capacity);
    return 1;
}

template <class C> int FileTimeCompareT(ScriptContext* ctx, const C* first, const C* second) {
    if (!FileTimeFetchT(ctx, first)) return -1;
    FileState& f = ctx->fileState;
    // The second fetch overwrites the shared time, so everything needed from the first file is
    // copied out now.
    uint16_t d1 = f.dosDate, t1 = f.dosTime;
    bool st1 = f.localTime.wYear != 0;
    WORD s1 = f.localTime.wSecond, ms1 = f.localTime.wMilliseconds;
    if (!FileTimeFetchT(ctx, second)) return -2;
    // Compared from coarse to fine: DOS date, DOS time, then seconds and milliseconds. The first
    // difference decides.
    if (d1 != f.dosDate) return d1 > f.dosDate ? 1 : 0;
    if (t1 != f.dosTime) return t1 > f.dosTime ? 1 : 0;
    // Equal DOS words can still hide a difference within their two-second step. The finer fields
    // settle it, provided that both files have a system time.
    if (st1 && f.localTime.wYear) {
        if (s1 != f.localTime.wSecond) return s1 > f.localTime.wSecond ? 1 : 0;
        if (ms1 != f.localTime.wMilliseconds) return ms1 > f.localTime.wMilliseconds ? 1 : 0;
    }
    return 1;
}

// Prefers the user's regional formats and falls back to the profile texts. The caller's buffer
// must hold TEXTBUF bytes, whatever the length of the text.
template <class C> int FileTimeDisplayT(ScriptContext* ctx, const C* name, char* out, int sizeFlag) {
    out[0] = 0;
    if (!FileTimeFetchT(ctx, name)) {
        SetError(ctx, MSG_FILETIMEGET_FILE_NOT_FOUND);
        return 0;
    }
    const SYSTEMTIME& st = ctx->fileState.localTime;
    bool done = false;
    if (st.wYear) {
        char date[128], time[128];
        // Both calls must succeed before anything is written, so the text never mixes a regional
        // date with a fallback time.
        if (GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, sizeof date) &&
            GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, sizeof time)) {
            snprintf(out, TEXTBUF, "%s  %s", date, time);
            done = true;
        }
    }
    if (!done) DisplayFromDos(ctx, out, TEXTBUF);
    if (sizeFlag) {
        uint64_t size;
        // The return value is ignored because it is limited to 32 bits; the full size arrives
        // through the pointer.
        FindFileSizeT(ctx, name, &size);
        char digits[24], tail[48];
        Int64ToDecimal(size, digits, sizeof digits);
        snprintf(tail, sizeof tail, "   %s bytes", digits);
        xstrcat(ctx, out, tail, TEXTBUF);
    }
    return 1;
}

// The header only declares these templates and their bodies are here, so both character types must
// be instantiated in this file or callers elsewhere would not link.
#define TIME_INSTANCES(C)                                                 \
    template int FileTimeFetchT<C>(ScriptContext*, const C*);             \
    template int FileTimeCompareT<C>(ScriptContext*, const C*, const C*); \
    template int FileTimeDisplayT<C>(ScriptContext*, const C*, char*, int);

TIME_INSTANCES(char)
TIME_INSTANCES(wchar_t)

// ---------------------------------------------------------------------------
// Built-ins.

namespace {

enum { ID_FILETIMECODE = 479, ID_FILETIMEGET = 480, ID_FILEYMDHMS = 487 };

// One body serves three built-ins, told apart by id: FileTimeGet gives display text, FileTimeCode
// a number, and the remaining case YmdHms text.
template <class C> void FileTimeQueryB(TEXT_ARGS) {
    const C* name = TextArg<C>(ctx, pack, 1);
    if (id == ID_FILETIMEGET) {
        char text[TEXTBUF];
        FileTimeDisplayT(ctx, name, text, 0);
        // For a missing file the display routine has already set its error and left the text
        // empty. The keeper holds that error while the empty result is stored.
        ErrorWordKeeper keep(ctx, ErrorKeep::OverNew);
        SetResultText(ctx, result, text);
        return;
    }
    if (!FileTimeFetchT(ctx, name)) {
        SetError(ctx, MSG_FILETIMEGET_FILE_NOT_FOUND);
        return;
    }
    if (id == ID_FILETIMECODE) {
        // With the date in the high half, later times give larger numbers. From 2044 the year
        // field reaches 64, which sets the top bit and makes the result negative.
        SetResultInt(result, int32_t((uint32_t(ctx->fileState.dosDate) << 16) | ctx->fileState.dosTime));
        return;
    }
    char text[48];
    CurrentYmdHms(ctx, text, sizeof text);
    SetResultText(ctx, result, text);
}

template <class C> void FileTimeGetExB(TEXT_ARGS) {
    C name[TEXTBUF];
    const C* arg = TextArg<C>(ctx, pack, 1);
    int field = ArgInt(pack, 2);
    // Wildcards are refused because the search would silently answer for whichever file matched
    // first.
    if (!*arg || HasWildcard(arg) || !CopyFit(name, arg, TEXTBUF)) {
        SetError(ctx, MSG_FILETIMEGET_FILE_NOT_FOUND);
        return;
    }
    if (field < 1 || field > 3) {
        SetError(ctx, MSG_FILETIMEGET_SETEX_INVALID_TIME_FIELD);
        return;
    }
    size_t n = Len(name);
    // "C:\" must keep its separator, since "C:" alone means the drive's current folder. Other
    // names lose a final one, which the search would not accept.
    bool root = n == 3 && name[1] == ':' && IsSlash(unsigned(name[2]));
    if (!root) DropFinalSlash(name);
    // Stored in the order of the field argument (1 creation, 2 last write, 3 last access), so
    // field - 1 is the index.
    FILETIME times[3];
    typename Fs<C>::FindData fd;
    if (FindEntry<C>(name, &fd)) {
        times[0] = fd.ftCreationTime;
        times[1] = fd.ftLastWriteTime;
        times[2] = fd.ftLastAccessTime;
    } else {
        // A drive root has no directory entry of its own to search for.
        WIN32_FILE_ATTRIBUTE_DATA ad;
        BOOL ok = FALSE;
        if (root) {
            // The root is three plain characters, so building it wide lets one call serve both
            // character types.
            wchar_t wroot[4] = {wchar_t(name[0]), ':', '\\', 0};
            ok = GetFileAttributesExW(wroot, GetFileExInfoStandard, &ad);
        }
        if (!ok) {
            SetError(ctx, MSG_FILETIMEGET_FILE_NOT_FOUND);
            return;
        }
        times[0] = ad.ftCreationTime;
        times[1] = ad.ftLastWriteTime;
        times[2] = ad.ftLastAccessTime;
    }
    char text[TEXTBUF];
    FileTimeFormat(ctx, &times[field - 1], text, TEXTBUF);
    SetResultText(ctx, result, text);
}

// The walk of the Set built-ins carries the date-time text and the outcome.
struct TimeWalk {
    const char* text;
    int failed;
};

// The step run for each file of the walk. It parses the text, converts local time to UTC and
// writes the one time that the selector names. The text is parsed again per file, which gives the
// same time for each.
template <class C> int FileTimeSetItem(ScriptContext* ctx, const C* name, const C*, resultants* value, int, int) {
    TimeWalk* w = reinterpret_cast<TimeWalk*>(uintptr_t(value->ival));
    // Failure is assumed first, so each early return below reports it without further work. Only
    // the last line before success clears it.
    w->failed = 1;
    YmdHmsFields f;
    if (!ParseYMDHMS(w->text, &f, YMD_FULL, 1)) {
        SetError(ctx, MSG_TIMEDIFF_TIME_PARAMETER_ERROR_BAD_VALUE);
        return 0;
    }
    SYSTEMTIME& st = ctx->fileState.setTime;
    st = SYSTEMTIME{};
    st.wYear = WORD(f.year);
    st.wMonth = WORD(f.month);
    st.wDay = WORD(f.day);
    st.wHour = WORD(f.hour);
    st.wMinute = WORD(f.minute);
    st.wSecond = WORD(f.second);
    FILETIME local, utc;
    // The first conversion also rejects dates that do not exist, such as 30 February.
    if (!SystemTimeToFileTime(&st, &local) || !LocalFileTimeToFileTime(&local, &utc)) {
        SetError(ctx, MSG_FILETIMESET_INVALID_DATETIME);
        return 0;
    }
    HANDLE h;
    {
        CriticalErrorsOff quiet;
        // Changing a time needs a handle with write access, so a read-only file fails here and is
        // reported like a missing one.
        h = Fs<C>::Create(name, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    }
    if (h == INVALID_HANDLE_VALUE) {
        SetError(ctx, MSG_FILETIMETOUCH_FILE_NOT_FOUND_OR_CANNOT_BE);
        return 0;
    }
    int field = ctx->fileState.timeField;
    // A null pointer tells SetFileTime to leave that time alone, so exactly one of the three
    // changes.
    BOOL ok = SetFileTime(h, field == 1 ? &utc : nullptr, field == 3 ? &utc : nullptr,
                          (field == 0 || field == 2) ? &utc : nullptr);
    CloseHandle(h);
    if (!ok) {
        ErrorInfoSysCode(ctx, GetLastError(), "SetFileTime");
        SetError(ctx, MSG_FILETIMETOUCH_FILE_NOT_FOUND_OR_CANNOT_BE);
        return 0;
    }
    w->failed = 0;
    return 1;
}

// Runs the walk for the three Set built-ins and turns its outcome into 1 or 0.
template <class C> void TimeWalkRun(TEXT_ARGS, const char* text) {
    TimeWalk w = {text, 0};
    resultants carrier;
    ClearValue(&carrier);
    // The walk hands its steps a value, not a pointer, so the address of w travels in the 32-bit
    // integer field. That requires 32-bit pointers, as does the 40-byte slot size asserted in
    // file_table.h. w must outlive the walk, and does, as the walk ends before this method
    // returns.
    carrier.ival = int32_t(uintptr_t(&w));
    // The walk stops at the first file that fails; files before it keep
    // their new time.
    FileListProcessT<C>(ctx, TextArg<C>(ctx, pack, 1), nullptr, &carrier, 482, 0, FileTimeSetItem<C>, 0);
    SetResultInt(result, w.failed ? 0 : 1);
}

// Leaves the selector at its resting value 0, so the last write time is the one set.
template <class C> void FileTimeSetB(TEXT_ARGS) { TimeWalkRun<C>(TEXT_PASS, TextArg<char>(ctx, pack, 2)); }

template <class C> void FileTimeSetExB(TEXT_ARGS) {
    int field = ArgInt(pack, 3);
    if (field < 1 || field > 3) {
        SetError(ctx, MSG_FILETIMEGET_SETEX_INVALID_TIME_FIELD);
        return;
    }
    // The step reads the field from the context, so it is set before the walk and put back to 0
    // afterwards. FileTimeFetchT uses the same selector and would otherwise go on reading, say,
    // creation times.
    ctx->fileState.timeField = field;
    TimeWalkRun<C>(TEXT_PASS, TextArg<char>(ctx, pack, 2));
    ctx->fileState.timeField = 0;
}

// Takes the clock once and passes it on as text, so all files of the list get the same time, in
// whole seconds.
template <class C> void FileTimeTouchB(TEXT_ARGS) {
    SYSTEMTIME& st = ctx->fileState.setTime;
    GetLocalTime(&st);
    char text[48];
    snprintf(text, sizeof text, "%04d:%02d:%02d:%02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
             st.wSecond);
    TimeWalkRun<C>(TEXT_PASS, text);
}

}  // namespace

void BiFileTimeQuery(BUILTIN_ARGS) { FILE_TWIN(FileTimeQueryB); }
void BiFileTimeGetEx(BUILTIN_ARGS) { FILE_TWIN(FileTimeGetExB); }
void BiFileTimeSet(BUILTIN_ARGS) { FILE_TWIN(FileTimeSetB); }
void BiFileTimeSetEx(BUILTIN_ARGS) { FILE_TWIN(FileTimeSetExB); }
void BiFileTimeTouch(BUILTIN_ARGS) { FILE_TWIN(FileTimeTouchB); }
