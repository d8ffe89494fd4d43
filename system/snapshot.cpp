// snapshot.cpp: SnapShot, a bitmap of the screen, of the virtual screen or
// of the foreground window put on the clipboard with a palette made from
// the system palette.
#include <windows.h>

#include <vector>

#include "engine/builtins.h"
#include "engine/errors.h"
#include "system/clipboard.h"

namespace {

HWND RootOf(HWND w) {
    for (HWND p = GetParent(w); p; p = GetParent(w)) w = p;
    return w;
}

// The area of the request in screen co-ordinates, clamped into the screen
// (one monitor) or the virtual screen (several).
RECT SnapArea(int request) {
    RECT r = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    RECT bounds = r;
    int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (vw > 0 && vh > 0 && GetSystemMetrics(SM_CMONITORS) > 1) {
        bounds.left = GetSystemMetrics(SM_XVIRTUALSCREEN);
        bounds.top = GetSystemMetrics(SM_YVIRTUALSCREEN);
        bounds.right = bounds.left + vw;
        bounds.bottom = bounds.top + vh;
    }
    HWND fg = GetForegroundWindow();
    if (request == 5 && vw > 0 && vh > 0) {
        r.left = GetSystemMetrics(SM_XVIRTUALSCREEN);
        r.top = GetSystemMetrics(SM_YVIRTUALSCREEN);
        r.right = r.left + vw;
        r.bottom = r.top + vh;
        bounds = r;
    } else if (request >= 1 && request <= 4 && fg) {
        HWND w = request <= 2 ? RootOf(fg) : fg;
        if (request == 1 || request == 3) {
            RECT c;
            if (GetClientRect(w, &c)) {
                POINT tl = {c.left, c.top}, br = {c.right, c.bottom};
                ClientToScreen(w, &tl);
                ClientToScreen(w, &br);
                r = {tl.x, tl.y, br.x, br.y};
            }
        } else {
            GetWindowRect(w, &r);
        }
    }
    if (r.left < bounds.left) r.left = bounds.left;
    if (r.top < bounds.top) r.top = bounds.top;
    if (r.right > bounds.right) r.right = bounds.right;
    if (r.bottom > bounds.bottom) r.bottom = bounds.bottom;
    // A window with nothing on the screen (minimised, hidden, of no size)
    // is captured as if there were none: the primary screen.
    if (r.right <= r.left || r.bottom <= r.top)
        r = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return r;
}

// A logical palette of the system palette's entries; the entries outside
// the static colours may not be collapsed onto them.
HPALETTE SnapShotPalette(HDC dc) {
    int size = (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) ? GetDeviceCaps(dc, SIZEPALETTE) : 20;
    if (size <= 0) size = 20;
    std::vector<uint8_t> block(sizeof(LOGPALETTE) + size_t(size) * sizeof(PALETTEENTRY));
    LOGPALETTE* pal = reinterpret_cast<LOGPALETTE*>(block.data());
    pal->palVersion = 0x300;
    pal->palNumEntries = WORD(size);
    GetSystemPaletteEntries(dc, 0, UINT(size), pal->palPalEntry);
    int statics = GetSystemPaletteUse(dc) == SYSPAL_STATIC ? GetDeviceCaps(dc, NUMCOLORS) / 2 : 1;
    for (int i = statics; i < size - statics; ++i) pal->palPalEntry[i].peFlags = PC_NOCOLLAPSE;
    return CreatePalette(pal);
}

}  // namespace

void BiSnapShot(BUILTIN_ARGS) {
    int request = ArgInt(pack, 1);
    if (request < 0 || request > 5) {
        SetError(ctx, MSG_SNAPSHOT_INVALID_REQUEST_NUMBER);
        return;
    }
    RECT r = SnapArea(request);
    int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    if (!screen) {
        SetError(ctx, MSG_SNAPSHOT_OUT_OF_MEMORY);
        return;
    }
    HBITMAP bmp = w > 0 && h > 0 ? CreateCompatibleBitmap(screen, w, h) : nullptr;
    if (!bmp) {
        ReleaseDC(nullptr, screen);
        SetError(ctx, MSG_SNAPSHOT_OUT_OF_MEMORY);
        return;
    }
    HPALETTE pal = SnapShotPalette(screen);
    if (!pal) {
        DeleteObject(bmp);
        ReleaseDC(nullptr, screen);
        SetError(ctx, MSG_SNAPSHOT_PALETTE_CREATION_ERROR);
        return;
    }
    HDC mem = CreateCompatibleDC(screen);
    HPALETTE oldScreenPal = SelectPalette(screen, pal, FALSE);
    RealizePalette(screen);
    if (!mem) {
        if (oldScreenPal) SelectPalette(screen, oldScreenPal, FALSE);
        ReleaseDC(nullptr, screen);
        DeleteObject(pal);
        DeleteObject(bmp);
        SetError(ctx, MSG_SNAPSHOT_OUT_OF_MEMORY);
        return;
    }
    // A screen that cannot be read (a secure desktop, a display without a
    // surface) leaves the bitmap as it was made: black.
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
    if (oldScreenPal) SelectPalette(screen, oldScreenPal, FALSE);
    ReleaseDC(nullptr, screen);
    if (!ClipboardOpenRetry(ctx, 1209)) {
        DeleteObject(pal);
        DeleteObject(bmp);
        return;
    }
    EmptyClipboard();
    // Once set, the clipboard owns each object.
    bool bitmapSet = SetClipboardData(CF_BITMAP, bmp) != nullptr;
    if (!bitmapSet) DeleteObject(bmp);
    if (!SetClipboardData(CF_PALETTE, pal)) DeleteObject(pal);
    CloseClipboard();
    SetResultInt(result, bitmapSet ? 1 : 0);
}
