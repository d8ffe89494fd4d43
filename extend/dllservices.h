// dllservices.h: DLLServices, the service entry through which the host and
// extender DLLs read and change a context from outside a built-in call.
#pragma once
#include <windows.h>
#include <stdint.h>

extern "C" int32_t __cdecl DLLServices(HGLOBAL context, int32_t service, char* s1, char* s2, int32_t n,
                                       intptr_t data);
