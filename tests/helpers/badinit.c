/* badinit.c: a DLL that refuses to load (its entry point answers FALSE),
 * for the load errors of AddExtender. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)module;
    (void)reserved;
    return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
}
