// file_table.h: the table of open script files that the context holds, and
// the thin wrappers over the system's file calls that the processor uses.
#pragma once
#include <windows.h>
#include <stdint.h>

#define FILE_SLOTS 128

#pragma pack(push, 4)
struct FileHandleSlot {
    HANDLE   handle;       // 0: slot free
    uint32_t state;        // 1 read, 2 eof seen, 4 write, 8 *EOF* returned, 0x10 written
    HGLOBAL  readBuffer;   // locked for the slot's life; null when unbuffered
    char*    ansiStart;
    char*    ansiPos;
    wchar_t* wideStart;
    wchar_t* widePos;
    int32_t  bufferSize;
    int32_t  encoding;     // 0 ANSI, 1 UTF-16 LE, 2 UTF-16 BE
    int32_t  wideResult;
};
#pragma pack(pop)
static_assert(sizeof(FileHandleSlot) == 40, "FileHandleSlot layout");

// Closes every open file and frees its read buffer (processor shut-down).
void FileTableCloseAll(struct ScriptContext* ctx);

// The slot of an open handle (0 never matches), or null.
FileHandleSlot* FileSlotFind(struct ScriptContext* ctx, HANDLE handle);
// The first free slot, or null when all are in use.
FileHandleSlot* FileSlotFree(struct ScriptContext* ctx);
// The size of an open file (low 32 bits) clamped to 4096..32768: the read
// buffer size of the whole-file readers.
int FileBufferSizeClamp(struct ScriptContext* ctx, HANDLE handle);

// Thin wrappers over the system's file calls; each passes its arguments to
// the one call and answers its result (the read and write wrappers answer
// the byte count, or -1 on failure).
HANDLE DoCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                     DWORD flags, HANDLE templ);
HANDLE DoCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                     DWORD flags, HANDLE templ);
BOOL  DoCloseHandle(HANDLE handle);
DWORD DoSetFilePointer(HANDLE handle, LONG distance, PLONG high, DWORD method);
int   DoReadFile(HANDLE handle, void* buffer, DWORD bytes);
int   DoReadFile2(HANDLE handle, void* buffer, DWORD bytes);
int   DoWriteFile(HANDLE handle, const void* data, DWORD bytes);
int   DoWriteFileW(HANDLE handle, const wchar_t* data, DWORD units);
BOOL  DoDeleteFileA(LPCSTR name);
BOOL  DoDeleteFileW(LPCWSTR name);
BOOL  DoSetFileAttributesA(LPCSTR name, DWORD attributes);
BOOL  DoSetFileAttributesW(LPCWSTR name, DWORD attributes);
DWORD DoGetFileAttributesA(LPCSTR name);
DWORD DoGetFileAttributesW(LPCWSTR name);
