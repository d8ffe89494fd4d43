/* needs_missing.c: a DLL that imports from a DLL that does not exist, for
 * the load failure of an extender whose dependent DLL is missing. */
#include <windows.h>

__declspec(dllimport) int __cdecl QelNoSuchFunction(void);

int __stdcall NmCall(void) { return QelNoSuchFunction(); }
