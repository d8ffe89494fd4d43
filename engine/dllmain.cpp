// dllmain.cpp: the DLL entry point; it only records the module handle.
#include "engine/process_state.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
    g_libraryModule = instance;
    return TRUE;
}
