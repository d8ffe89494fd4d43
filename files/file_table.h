// file_table.h: the table of open script files that the context holds.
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
