// hostif.h: the exported host interface.
#pragma once
#include "engine/context.h"

// Declares the two calls a host makes, one to manage a context and one to run scripts, and the
// count of management calls in progress.
extern volatile LONG InitBusyCount;

extern "C" {
int __cdecl DoDaDllInit(HWND window, HGLOBAL context, int32_t a, int16_t operation, int32_t b, const char* text1,
                        const char* text2);
int __cdecl ProcessDaBatBuffer(HWND window, HGLOBAL context, HGLOBAL script, HostCallbackFn callback,
                               KeywordRecord* functionTable);
}
