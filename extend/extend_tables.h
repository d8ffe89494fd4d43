// extend_tables.h: what the context keeps for extenders, DLL calls,
// DLL callbacks and DllStruct blocks.
#pragma once
#include <windows.h>
#include <stdint.h>

#define EXTENDER_SLOTS     32
#define EXTENDER_ROWS      751
#define DLLLOAD_SLOTS      10
#define DLLSTRUCT_SLOTS    128
#define DLLSTRUCT_BASE     987787
#define DLLCALLBACK_BASE   29796

#pragma pack(push, 4)
struct ExtenderSlot {
    HMODULE  module;       // 0: free
    uint32_t slotData;     // the extender's own word, handed over by address
    int32_t  level;
};

struct DllStructSlot {
    HGLOBAL  block;
    void*    data;
    int32_t  size;
    int32_t  buffer;       // binary-buffer handle that holds the data, or 0
};

struct ExtendTables {
    int32_t       extenderCount;
    ExtenderSlot  extenders[EXTENDER_SLOTS];
    HGLOBAL       functionRows;      // EXTENDER_ROWS KeywordRecord rows, made on first use
    uint32_t      functionRowCount;
    char          errorText[2050];   // the extender's error text of the last call
    char          errorTextCopy[256];
    int32_t       dllLoadCount;
    HMODULE       dllLoaded[DLLLOAD_SLOTS];
    int32_t       dllLastError;
    int32_t       callbackCount;
    int32_t       callbacksRunning;
    uint8_t       callbackTable[2048];
    int32_t       dllStructCount;
    DllStructSlot dllStructs[DLLSTRUCT_SLOTS];
    HANDLE        runAsToken;
    uint32_t      runAsFlags;
    HWINSTA       savedWindowStation;
    int32_t       hostDialogSwitch;  // service 8
    uintptr_t     owner;             // service 51
    uint8_t       builtinsOff[96];   // service 24: one bit per keyword row, set = switched off
    uint8_t       builtinsOffAny;    // whether any bit of builtinsOff is set (asked every skipped line)
};
#pragma pack(pop)
