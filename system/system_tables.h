// system_tables.h: what the context keeps for windows, processes, the
// registry, DDE and input, and the optional system entry points.
#pragma once
#include <windows.h>
#include <stdint.h>
#include <ddeml.h>

#pragma pack(push, 4)
// One DDE conversation of the script: channels 1 to 10.
struct DdeChannel {
    HCONV conv;      // 0: the channel is free
    HSZ   service;
    HSZ   topic;
};

struct SystemTables {
    struct RegKeyTable* regKeys;  // table of open registry keys, null until the first add
    HGLOBAL  savedEnvironment;
    int32_t  ddeInUse;
    char     counterProcess[80];
    char     counterIdProcess[80];
    int32_t  inputBlocked;      // the script's own IgnoreInput state
    void*    fileLockHelper;
    // Windows: the running search or list (a record on the stack of the
    // searching routine), the DUMMY dialog of the foreground methods and
    // the WinArrange table {window, left, top, right, bottom}.
    void*    winSearch;
    int32_t  dummyTimer;
    int32_t  dummyOpen;
    int32_t  arrangeCount;
    int32_t  arrange[12][5];
    int32_t  mediaDone;         // set by the media notify window
    DWORD    ddeInstance;       // DDE instance of the context, with ddeInUse set
    DdeChannel ddeChannels[10];
    // Input: SendKey's memory of the foreground window, the WaitForKey
    // slots (1-100), and what the processor pressed and has not released
    // yet (keys by virtual key, mouse buttons as MOUSEEVENTF_*DOWN bits).
    HWND     sendKeyWindow;
    char     sendKeyTitle[80];
    int32_t  sendKeyWaitIdle;
    int32_t  sendKeyConsole;
    int32_t  keySpecCount;
    uint16_t keySpecs[101];
    uint8_t  keysHeld[32];
    int32_t  buttonsHeld;
};

struct SystemEntryPoints {
    HMODULE toolhelp;
    FARPROC createSnapshot, process32First, process32Next, module32First, module32Next;
    FARPROC blockInput;
    FARPROC sendInput;
    FARPROC regDeleteKeyExW;
    FARPROC spare[4];
    FARPROC cancelWaitableTimer, createWaitableTimerW, setWaitableTimer;
    HMODULE msvfw32;
    FARPROC drawDibOpen, drawDibRealize, drawDibDraw, drawDibClose;
};
#pragma pack(pop)
