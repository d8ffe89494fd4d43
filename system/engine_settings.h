// engine_settings.h: the engine-wide options of a context, with the routine
// that gives a fresh context their defaults. IntControl sets and reads them.
#pragma once
#include <windows.h>
#include <stdint.h>

#pragma pack(push, 4)
// Holds the engine-wide options of one context as plain data with 4-byte packing, so inserting or
// resizing a field moves those behind it. EngineSettingsDefaults gives the starting values, and
// the IntControl helpers then read and change the fields in place. The numbers beside the fields
// are IntControl request numbers.
struct EngineSettings {
    int32_t  sounds;
    int32_t  prettyDialogs;
    int32_t  fileBoxNeedsFile;        // 4
    int32_t  hiddenFilesInLists;      // 5
    int32_t  debugOutputLines;        // 7
    int32_t  terminationFlags;        // 12
    // Holds up to 255 characters and the terminator.
    char     exitText[256];           // 12, mode 2
    int32_t  dialogLook;              // 28
    char     itemDelimiter;           // 29
    // Converted from itemDelimiter with the codePage in force when request 29 runs.
    wchar_t  itemDelimiterW;
    char     boxItemDelimiter;        // TAB of item boxes, window lists, file lists
    char     winListDelimiter;
    char     fileListDelimiter;
    int32_t  itemBoxMultiSelect;      // 33
    int32_t  sendKeyDelay;            // 35
    // Set by the third IntControl argument of request 35; a negative value keeps it.
    int32_t  mousePressTime;
    int32_t  quietMode;               // 38
    char     quietLogFile[260];
    int32_t  fileShareRead;           // 39
    int32_t  fileShareWrite;          // 40
    int32_t  fourDigitYear;           // 41
    int32_t  sendKeyWaitIdle;         // 43
    int32_t  sendKeyConsoleQuick;     // 45
    int32_t  winFindRetries;          // 46
    int32_t  dialogFrameOptions;      // 49
    int32_t  dialogCloseValue;
    int32_t  errorWebPage;            // 50
    char     errorWebAddress[256];
    int32_t  runCreationFlags;        // 51
    int32_t  boxGuiFont;              // 52
    int32_t  fileLineTerminator;      // 53
    int32_t  foregroundMethodActivate;// 61
    int32_t  foregroundMethodDialog;  // 62
    int32_t  boxPosition[4];          // 63
    // Needed because four zeros are also a position that a script can choose.
    int32_t  boxPositionSet;
    int32_t  runExitCode;             // 64
    int32_t  fileReadBufferSize;      // 65
    int32_t  winWaitDelay;            // 70
    // Shares request 70 with winWaitDelay; a third argument of 1 selects this one.
    int32_t  winCloseDelay;
    int32_t  runIdleWait;             // 74
    int32_t  option85;                // 85
    // Request 87 also copies the value into the context's error state.
    int32_t  executeErrorMode;        // 87
    int32_t  sendInputInUse;          // 88
    int32_t  wildcardMode;            // 91
    // Changed by DDETimeout.
    int32_t  ddeWait;
    int32_t  registryView;
    uint32_t codePage;                // ANSI/wide conversions
    int32_t  decimals;
    int32_t  debugWords[11];
};
#pragma pack(pop)

struct ScriptContext;
// Writes the default of every engine-wide option (context initialisation).
void EngineSettingsDefaults(ScriptContext* ctx);
