// file_state.h: what the file, folder and disk built-ins keep in the context
// besides the table of open files: the overwrite answer of a copy call, the
// time field and current file time of the time routines, the huge-number
// mode of size queries, the pending attribute letters and append buffer of
// copying, the shared 1281-byte scratch area and the [intl] texts of the
// file-time display.
#pragma once
#include <windows.h>
#include <stdint.h>

#define FILE_SCRATCH 1281

#pragma pack(push, 4)
struct FileState {
    int32_t    overwriteAnswer;   // 0 ask, 1..4 this file, 101..104 rest of the call
    int32_t    timeField;         // 0/2 last write, 1 creation, 3 last access
    int32_t    hugeNumberMode;    // 1: sizes as two words and totals as digit text
    uint16_t   dosDate;           // current file time, DOS form
    uint16_t   dosTime;
    SYSTEMTIME localTime;         // current file time, local; year 0: unavailable
    SYSTEMTIME setTime;           // the time the Set built-ins are writing
    char       pendingAttr[12];   // attribute letters of FileCopyAttr/FileMoveAttr
    HGLOBAL    appendBlock;       // FileAppend's buffer, or null
    void*      appendBuffer;
    uint32_t   appendSize;
    void*      dialogTexts;       // texts of the overwrite dialog while it is up
    int32_t    intlDate;          // [intl] iDate, iTime and the separators
    int32_t    intlTime;
    char       intlDateSep[4];
    char       intlTimeSep[4];
    char       intl1159[16];
    char       intl2359[16];
    char       intlShortDate[80];
    char       scratch[FILE_SCRATCH];
};
#pragma pack(pop)
