// disks.h: the drive tests that the folder and file code share: making a
// drive current, whether a drive is ready, its existence, and the free or
// total space of a drive.
#pragma once
#include <windows.h>
#include <stdint.h>

struct ScriptContext;
struct resultants;
struct SizeTotal;

// Makes the drive of the letter current; 1, or 0 with 3026 or 1028.
template <class C> int LogDiskT(ScriptContext* ctx, C letter);
inline int LogDisk(ScriptContext* ctx, char letter) { return LogDiskT<char>(ctx, letter); }
inline int LogDiskW(ScriptContext* ctx, wchar_t letter) { return LogDiskT<wchar_t>(ctx, letter); }

// 1 when the drive of the first character is ready (no system boxes).
template <class C> int DriveReadyT(const C* drive);
inline int DriveReadyA(const char* drive) { return DriveReadyT<char>(drive); }
inline int DriveReadyW(const wchar_t* drive) { return DriveReadyT<wchar_t>(drive); }

// 1 when the drive text names an existing drive; 0; -1 with 1385 when the
// text is malformed.
int DiskExistTest(ScriptContext* ctx, const char* drive);

// Adds the free (which 0) or total (which 1) bytes of a drive or network
// root to the accumulator; always 1.
int DiskSpaceGet(ScriptContext* ctx, const char* item, resultants* acc, int which, int mode);
int DiskSpaceGet(ScriptContext* ctx, const char* item, SizeTotal* total, int which);

