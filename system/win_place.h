// win_place.h: window placement in thousandths of the primary screen (of
// the parent's client area for child windows), the positions that Windows
// keeps for a window, and the arrangement of top-level windows.
#pragma once
#include "engine/context.h"

#define WIN_NORESIZE   1000000000
#define WIN_ABOVEICONS 1000000001

// Places and sizes a window; fromSpec 0 (a handle from DLLServices) also
// activates it.
void WinPlaceWindow(ScriptContext* ctx, HWND window, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int fromSpec);
// The window's rectangle in thousandths, "left,top,right,bottom".
void WinPositionText(HWND window, char out[64]);
