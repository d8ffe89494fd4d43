// file_sizes.h: the size routines that the file code shares: a file's size
// from its directory entry, from an open handle or by opening it, and the
// room test of a drive before a copy.
#pragma once
#include <windows.h>
#include <stdint.h>

struct ScriptContext;

// The shared size result: the low 32 bits of the size; -16 when the high 32
// bits are not zero; 0 when the file cannot be found or opened (also the
// answer for an empty file). The size itself goes to *size.
template <class C> int FindFileSizeT(ScriptContext* ctx, const C* name, uint64_t* size);
template <class C> int FileSizeByNameT(ScriptContext* ctx, const C* name, uint64_t* size);
// The file position is kept.
int FileHandleSize(ScriptContext* ctx, HANDLE handle, uint64_t* size);

// The record forms for other subsystems: with HugeNumberMode 1 the record
// holds the low and the high word of the size, otherwise the 8 bytes hold
// the size as a double.
int FindFileSize(ScriptContext* ctx, const char* name, uint32_t record[2]);
int FindFileSizeW(ScriptContext* ctx, const wchar_t* name, uint32_t record[2]);
int FileSizeByNameA(ScriptContext* ctx, const char* name, uint32_t record[2]);
int FileSizeByNameW(ScriptContext* ctx, const wchar_t* name, uint32_t record[2]);
int FileHandleSize(ScriptContext* ctx, HANDLE handle, uint32_t record[2]);

// 1 when the drive of the root has room for the byte count (or its space
// cannot be read), 0 when not.
int DiskRoomCheckA(const char* root, uint32_t low, uint32_t high);
int DiskRoomCheckW(const wchar_t* root, uint32_t low, uint32_t high);
template <class C> int DiskRoomCheckT(const C* root, uint64_t bytes);
