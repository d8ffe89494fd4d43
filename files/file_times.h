// file_times.h: the file-time routines that other parts share: fetching a
// file's time into the context's current file time, a file time as YmdHms
// text, comparing the times of two files, and the display text of a file's
// time (with its size) that FileTimeGet and the overwrite dialog show.
#pragma once
#include <windows.h>

struct ScriptContext;

// 1 found (the current file time filled from the field that the time-field
// selector names), 0 not found.
template <class C> int FileTimeFetchT(ScriptContext* ctx, const C* name);
// The UTC file time as local YmdHms text, cut to capacity - 1; 0 when the
// capacity is 0. Fills the current file time.
int FileTimeFormat(ScriptContext* ctx, const FILETIME* utc, char* out, int capacity);
// 1 the first is newer or as new, 0 the second is newer, -1 the first is
// missing, -2 the second is missing.
template <class C> int FileTimeCompareT(ScriptContext* ctx, const C* first, const C* second);
// The display text of the file's time (and size with sizeFlag) into out
// (TEXTBUF bytes); sets 1125 and an empty text when the file is missing.
template <class C> int FileTimeDisplayT(ScriptContext* ctx, const C* name, char* out, int sizeFlag);

inline int FileTimeFetchA(ScriptContext* ctx, const char* name) { return FileTimeFetchT<char>(ctx, name); }
inline int FileTimeCompareA(ScriptContext* ctx, const char* a, const char* b) {
    return FileTimeCompareT<char>(ctx, a, b);
}
inline int FileTimeDisplayA(ScriptContext* ctx, const char* name, char* out, int sizeFlag) {
    return FileTimeDisplayT<char>(ctx, name, out, sizeFlag);
}
