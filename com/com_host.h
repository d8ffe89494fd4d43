// com_host.h: the control host window (class QelComWin) that a dialog's
// COMCONTROL is made of, and the requests that reach its hosted control.
#pragma once
#include "engine/context.h"
#include <ole2.h>

// The creation parameter of a QelComWin window (36 bytes).
#pragma pack(push, 4)
struct ComHostCreateBlock {
    uint32_t       size;         // 36
    ScriptContext* context;
    const wchar_t* extra;        // not read by the host
    const void*    state;        // saved state of the control, or null
    uint32_t       stateLength;
    HFONT          font;         // 0: the default
    COLORREF       background;   // CLR_INVALID: the default
    uint32_t       wide;         // not read by the host
    uint32_t       scripts;      // non-zero: hosted HTML may run scripts
};
#pragma pack(pop)
static_assert(sizeof(ComHostCreateBlock) == 36, "creation block layout");

LRESULT CALLBACK ComHostWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
// Registers the window class and its two messages; callers ignore the answer.
int     QelComWinRegister(int wide);
HRESULT ComHostGetDispatch(HWND host, IDispatch** out);
int     ComControlFreezeEvents(HWND host, int freeze);
// The colour a hosted control sees as its ambient background (text flag 0)
// or text colour (text flag non-zero); 0 when the window does not exist.
int     ComControlSetColor(HWND host, COLORREF color, int text);
// Whether hosted HTML may run its scripts; 0 when there is no host.
int     ComControlAllowScripts(HWND host, int allow);
class CComObjectAg;
// The hosted control's object value aggregate (made on first request), or null.
CComObjectAg* ComHostObject(HWND host);
// DialogObject @dogetobject and @dogetpicture: 1, or 0 with the error set.
int DialogObjectGetObject(ScriptContext* ctx, HWND host, resultants* result);
int DialogObjectGetPicture(ScriptContext* ctx, ValueCore* name, resultants* result);
