// sysdll.h: loading DLLs of the system by name from the system folder only.
#pragma once
#include <windows.h>

HMODULE LoadSystemLibrary(const char* name);
