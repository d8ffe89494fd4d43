// system_info.cpp: the version built-ins (Version, VersionDll), WinSysInfo,
// WinResources and the platform code that WinVersion and WinMetrics answer.
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/messages.h"
#include "engine/process_state.h"
#include "extend/extend_services.h"
#include "system/system_services.h"
#include "textdata/decimal64.h"

#include <stdio.h>

// Answers 5 for the Windows 95 family, 4 for the NT family, 3 for Win32s, and 0 when the system
// does not tell or names another platform. The size must be filled in first, or GetVersionExA
// refuses the structure.
int WinPlatformCode() {
    OSVERSIONINFOA v;
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExA(&v)) return 0;
    switch (v.dwPlatformId) {
    case VER_PLATFORM_WIN32_WINDOWS: return 5;
    case VER_PLATFORM_WIN32_NT: return 4;
    case VER_PLATFORM_WIN32s: return 3;
    default: return 0;
    }
}

// The host's version text: host function 1001, whatever the host answers.
void BiVersion(BUILTIN_ARGS) {
    (void)id, (void)count, (void)pack, (void)wide;
    ExtenderCall(ctx, 1001, result, "", "", "", "", "", nullptr, 0);
}

void BiVersionDll(BUILTIN_ARGS) {
    (void)id, (void)count, (void)pack, (void)wide;
    char text[TEXTBUF];
    LoadMyString(ctx, ctx->host.libraryModule, MSG_PRODUCT_VERSION, text, sizeof text);
    SetResultText(ctx, result, text);
}

// Answers nine TAB-separated items: the computer name, then eight processor and memory page
// figures.
void BiWinSysInfo(BUILTIN_ARGS) {
    (void)id, (void)count, (void)pack, (void)wide;
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    char name[TEXTBUF] = "";
    DWORD size = TEXTBUF - 1;
    // Without a name the first item is empty but its TAB stays, so the other items keep their
    // places.
    if (!GetComputerNameA(name, &size)) name[0] = 0;
    char text[TEXTBUF + 200];
    snprintf(text, sizeof text, "%s\t%u\t%lu\t%lu\t%lu\t%lu\t%lu\t%u\t%u", name, unsigned(si.wProcessorArchitecture),
             (unsigned long)si.dwPageSize, (unsigned long)si.dwActiveProcessorMask,
             (unsigned long)si.dwNumberOfProcessors, (unsigned long)si.dwProcessorType,
             (unsigned long)si.dwAllocationGranularity, unsigned(si.wProcessorLevel),
             unsigned(si.wProcessorRevision));
    SetResultText(ctx, result, text);
}

// Takes a memory figure by request number, from the 64-bit status where the system offers it and
// otherwise from the older 32-bit one.
void BiWinResources(BUILTIN_ARGS) {
    (void)id, (void)wide;
    // Only the low 16 bits count, so 65537 is request 1.
    int request = ArgInt(pack, 1) & 0xFFFF;
    int format = OptInt(pack, count, 2, 0);
    MEMORYSTATUS ms;
    ms.dwLength = sizeof ms;
    GlobalMemoryStatus(&ms);
    MEMORYSTATUSEX mx;
    mx.dwLength = sizeof mx;
    bool ex = false;
    if (g_win.isNt5) {
        typedef BOOL(WINAPI * StatusExFn)(LPMEMORYSTATUSEX);
        HMODULE k = GetModuleHandleA("KERNEL32.DLL");
        // Looked up at run time, so the program still loads where KERNEL32 lacks the entry; ex
        // then stays false.
        auto fn = k ? reinterpret_cast<StatusExFn>(reinterpret_cast<void*>(GetProcAddress(k, "GlobalMemoryStatusEx")))
                    : nullptr;
        ex = fn && fn(&mx);
    }
    uint64_t figure;
    switch (request) {
    // The older figures are widened before adding: 3 GB and 2 GB would wrap around in 32 bits.
    case 0: figure = ex ? mx.ullAvailPhys + mx.ullAvailPageFile : uint64_t(ms.dwAvailPhys) + ms.dwAvailPageFile; break;
    case 1:
    case 16: figure = ex ? mx.ullAvailVirtual : ms.dwAvailVirtual; break;
    case 2:
    case 3:
    // The free share is derived from the load: a load of 37 answers 63.
    case 4: figure = 100 - (ex ? mx.dwMemoryLoad : ms.dwMemoryLoad); break;
    case 10: figure = ex ? mx.dwMemoryLoad : ms.dwMemoryLoad; break;
    case 11: figure = ex ? mx.ullTotalPhys : ms.dwTotalPhys; break;
    case 12: figure = ex ? mx.ullAvailPhys : ms.dwAvailPhys; break;
    case 13: figure = ex ? mx.ullTotalPageFile : ms.dwTotalPageFile; break;
    case 14: figure = ex ? mx.ullAvailPageFile : ms.dwAvailPageFile; break;
    case 15: figure = ex ? mx.ullTotalVirtual : ms.dwTotalVirtual; break;
    case 17: figure = ex ? mx.ullAvailExtendedVirtual : 0; break;
    default: SetError(ctx, MSG_WINRESOURCES_INVALID_REQUEST_NUMBER); return;
    }
    // Up to 2147483647 the answer is an integer. One more no longer fits, and comes as decimal
    // text with format 1 or else as a floating-point number.
    if (figure <= 2147483647u) {
        SetResultInt(result, int32_t(figure));
    } else if (format == 1) {
        char text[32];
        Int64ToDecimal(figure, text, sizeof text);
        SetResultText(ctx, result, text);
    } else {
        SetResultFloat(result, double(figure));
    }
}
