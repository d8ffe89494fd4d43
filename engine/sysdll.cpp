// sysdll.cpp: system DLLs are loaded by full path from the system folder, so
// a DLL of the same name in the current or the script's folder is never used.
#include "engine/sysdll.h"
#include <stdio.h>

HMODULE LoadSystemLibrary(const char* name) {
    char path[MAX_PATH];
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    if (snprintf(path + n, MAX_PATH - n, "\\%s", name) >= int(MAX_PATH - n)) return nullptr;
    return LoadLibraryA(path);
}
