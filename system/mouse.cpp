// mouse.cpp: mouse input. Where the cursor is and what lies under it
// (MouseInfo, MouseCoords), cursor moves (MouseMove), clicks (MouseClick,
// MouseClickBtn) and smooth movements with drags and clicks (MousePlay).
// Positions are thousandths of the primary screen, measured from a window's
// top-left corner or the screen's.
#include <windows.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/process_state.h"
#include "engine/pump.h"
#include "system/keyboard.h"
#include "system/system_services.h"
#include "system/win_find.h"

namespace {

// Script positions are thousandths of these two sizes, across and down, so one unit covers more
// pixels across than down on a wide screen. On a 1920 x 1080 screen 500 is 960 pixels across but
// 540 down. Both sizes are asked for again on each call, so a change of resolution between two
// calls is followed.
int ScreenW() { return GetSystemMetrics(SM_CXSCREEN); }
int ScreenH() { return GetSystemMetrics(SM_CYSCREEN); }

// A null argument and an empty string count as the same "not given" throughout the window and
// coordinate arguments.
bool Empty(const char* s) { return !s || !*s; }

// The parent (and child) of the window arguments; false with 1441, 1442 or
// 1443 set. Both empty give the desktop window.
bool MouseTargetWindows(ScriptContext* ctx, const char* parent, const char* child, HWND* outParent, HWND* outChild) {
    *outParent = *outChild = nullptr;
    if (Empty(parent)) {
        // A child is searched for only inside its parent, so a child name without a parent is
        // refused and not looked for on the desktop.
        if (!Empty(child)) {
            SetError(ctx, MSG_MOUSE_FUNCTIONS_CHILD_WINDOW_SPECIFIED_WITH);
            return false;
        }
        *outParent = GetDesktopWindow();
        return true;
    }
    // One search without waiting; MousePlay does not come through here but polls in
    // MousePlayOrigin.
    HWND p = WinFindOnceT<char>(ctx, parent);
    if (!p) {
        SetError(ctx, MSG_MOUSE_FUNCTIONS_PARENT_WINDOW_NOT_FOUND);
        return false;
    }
    *outParent = p;
    if (!Empty(child)) {
        HWND c = WinChildFindT<char>(ctx, p, child);
        if (!c) {
            SetError(ctx, MSG_MOUSE_FUNCTIONS_CHILD_WINDOW_NOT_FOUND);
            return false;
        }
        *outChild = c;
    }
    return true;
}

// The reference corner of the window arguments.
bool MouseTargetPos(ScriptContext* ctx, const char* parent, const char* child, POINT* corner, HWND* target) {
    // The child's rectangle wins over the parent's when both are given. The corner is in screen
    // pixels and is set only when the answer is true; on false the error is already set, so
    // callers just return. A null target pointer means that the caller needs only the corner.
    HWND p, c;
    if (!MouseTargetWindows(ctx, parent, child, &p, &c)) return false;
    RECT r = {};
    GetWindowRect(c ? c : p, &r);
    corner->x = r.left;
    corner->y = r.top;
    if (target) *target = c ? c : p;
    return true;
}

// The window under the cursor: 2 when a visible, enabled child at the
// cursor is the target, 1 for the window itself, 0 for none.
int MouseWinPoint(HWND* target, HWND* top) {
    // Works in two stages. WindowFromPoint gives the window, then its children at the point are
    // searched for one that can take input. Both outputs stay null when the answer is 0; otherwise
    // both are set, and top may equal target.
    POINT pt;
    GetCursorPos(&pt);
    HWND w = WindowFromPoint(pt);
    *target = *top = nullptr;
    if (!w) return 0;
    int kind = 1;
    HWND found = w;
    POINT cp = pt;
    ScreenToClient(w, &cp);
    HWND c = ChildWindowFromPoint(w, cp);
    if (c && c != w) {
        // ChildWindowFromPoint can also return a hidden or disabled child that covers a usable
        // one. The siblings are therefore walked from the top of the Z order, and the first
        // visible, enabled one that contains the point wins. If none qualifies, the window itself
        // stays the target and the answer is 1.
        for (HWND s = GetWindow(c, GW_HWNDFIRST); s; s = GetWindow(s, GW_HWNDNEXT)) {
            RECT r;
            if (IsWindowVisible(s) && IsWindowEnabled(s) && GetWindowRect(s, &r) && PtInRect(&r, pt)) {
                found = s;
                kind = 2;
                break;
            }
        }
    }
    *target = found;
    // The top window: the highest visible, enabled window of the parents.
    HWND best = nullptr;
    // GetParent also steps from a dialog to its owner. The climb ends at the first hidden or
    // disabled window once a usable one has been seen, so a modal dialog over its disabled owner
    // yields the dialog and not the owner.
    for (HWND up = found; up; up = GetParent(up)) {
        if (IsWindowVisible(up) && IsWindowEnabled(up)) best = up;
        else if (best) break;
    }
    *top = best ? best : found;
    return kind;
}

// Climbs to the last window that GetParent reaches, whether visible and enabled or not, unlike the
// climb in MouseWinPoint. As owners count as parents here, a dialog gives its owner's topmost
// window. Null stays null.
HWND RootOf(HWND w) {
    for (HWND up = w ? GetParent(w) : nullptr; up; up = GetParent(up)) w = up;
    return w;
}

// The "x y" form, with one blank, in which the position results are returned.
void PointText(char* out, size_t size, long x, long y) { snprintf(out, size, "%ld %ld", x, y); }

// ---- MousePlay -------------------------------------------------------------

enum : int {
    // The bits arrive as they are in the fourth argument of MousePlay, so their values belong to
    // the script language and must not be renumbered. The BUTTON bits hold a button down during
    // the movement, the CLK and DBLCK bits click after it. For example 5 is a left drag with Ctrl
    // held.
    PLAY_CTRL = 1, PLAY_SHIFT = 2, PLAY_LBUTTON = 4, PLAY_RBUTTON = 8, PLAY_MBUTTON = 16, PLAY_LCLK = 32,
    PLAY_LDBLCK = 64, PLAY_MCLK = 128, PLAY_MDBLCK = 256, PLAY_RCLK = 512, PLAY_RDBLCK = 1024,
};
// Any of these bits makes BiMousePlay call MouseButtons; the hold bits alone do not.
const int kClickFlags = PLAY_LCLK | PLAY_LDBLCK | PLAY_MCLK | PLAY_MDBLCK | PLAY_RCLK | PLAY_RDBLCK;

// Exchanges the left and right bits of the held, click and double-click
// flags, so that the user's primary button is the one pressed.
int SwapButtons(int f) {
    // Both bits are read before either is cleared, so a pair with both set stays set. With only
    // PLAY_LCLK (32) given, the result is PLAY_RCLK (512). The middle button's bits are not
    // touched.
    auto swap = [&](int a, int b) {
        bool x = f & a, y = f & b;
        f &= ~(a | b);
        if (x) f |= b;
        if (y) f |= a;
    };
    swap(PLAY_LBUTTON, PLAY_RBUTTON);
    swap(PLAY_LCLK, PLAY_RCLK);
    swap(PLAY_LDBLCK, PLAY_RDBLCK);
    return f;
}

// Takes normalised coordinates, not pixels: 0 to 65535 spans the primary screen, and values
// outside that range refer to other monitors. SendInput is used only where its pointer was found;
// mouse_event does the same work otherwise.
void MoveSend(ScriptContext* ctx, long x, long y) {
    DWORD flags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    typedef UINT(WINAPI * SendInputFn)(UINT, LPINPUT, int);
    auto send = reinterpret_cast<SendInputFn>(ctx->entry.sendInput);
    if (g_win.isNt5 && send) {
        INPUT in = {};
        in.type = INPUT_MOUSE;
        in.mi.dx = x;
        in.mi.dy = y;
        in.mi.dwFlags = flags;
        send(1, &in, sizeof in);
    } else {
        mouse_event(flags, DWORD(x), DWORD(y), 0, 0);
    }
}

// The work-area corner of the monitor at a point (the primary work area
// when the monitor functions are missing).
POINT WorkCorner(POINT at) {
    POINT c = {0, 0};
    typedef HMONITOR(WINAPI * FromPointFn)(POINT, DWORD);
    typedef BOOL(WINAPI * InfoFn)(HMONITOR, LPMONITORINFO);
    // Looked up at run time, so the program still loads on a Windows whose user32 lacks these
    // functions.
    HMODULE u = GetModuleHandleA("user32.dll");
    auto fromPoint = u ? reinterpret_cast<FromPointFn>(GetProcAddress(u, "MonitorFromPoint")) : nullptr;
    auto info = u ? reinterpret_cast<InfoFn>(GetProcAddress(u, "GetMonitorInfoA")) : nullptr;
    if (fromPoint && info) {
        MONITORINFO mi = {};
        mi.cbSize = sizeof mi;
        if (info(fromPoint(at, MONITOR_DEFAULTTONEAREST), &mi)) {
            c.x = mi.rcWork.left;
            c.y = mi.rcWork.top;
        }
        // When the functions exist but the query fails, the corner stays 0,0; the primary work
        // area is not tried in that case.
        return c;
    }
    RECT work;
    if (SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0)) {
        c.x = work.left;
        c.y = work.top;
    }
    return c;
}

// Where a movement relative to the window starts from, also for a window
// that is minimised (the corner it will have when restored).
POINT WindowOrigin(HWND parent, HWND child) {
    // Chooses among three sources: the live rectangle for the desktop, a maximised window or a
    // child; a computed corner for a minimised window that will come back maximised; and the
    // stored normal position for the rest. With a minimised parent the child has no part in the
    // result.
    POINT o = {0, 0};
    RECT r = {};
    if (parent == GetDesktopWindow()) {
        GetWindowRect(parent, &r);
        o.x = r.left;
        o.y = r.top;
        return o;
    }
    WINDOWPLACEMENT wp = {};
    wp.length = sizeof wp;
    GetWindowPlacement(parent, &wp);
    POINT normal = {wp.rcNormalPosition.left, wp.rcNormalPosition.top};
    // A maximised window is larger than the work area and hangs over it evenly, so half the
    // difference is its offset. With a work area 1920 wide and a maximised width of 1936, x is
    // (1920 - 1936) / 2 = -8, plus the left edge of the monitor's work area.
    if (IsIconic(parent) && (wp.flags & WPF_RESTORETOMAXIMIZED)) {
        RECT work;
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
        POINT c = WorkCorner(normal);
        o.x = (work.right - work.left - GetSystemMetrics(SM_CXMAXIMIZED)) / 2 + c.x;
        o.y = (work.bottom - work.top - GetSystemMetrics(SM_CYMAXIMIZED)) / 2 + c.y;
        return o;
    }
    if (!IsIconic(parent) && (IsZoomed(parent) || child)) {
        GetWindowRect(child ? child : parent, &r);
        o.x = r.left;
        o.y = r.top;
        return o;
    }
    o = normal;
    LONG ex = GetWindowLongA(parent, GWL_EXSTYLE), style = GetWindowLongA(parent, GWL_STYLE);
    // The stored normal position is in workspace coordinates, which count from the work-area
    // corner, except for tool windows, which use screen coordinates. With a taskbar 60 pixels wide
    // at the left edge, a stored left of 100 is 160 on the screen.
    if (!(ex & WS_EX_TOOLWINDOW) || (style & WS_CHILD)) {
        POINT c = WorkCorner(normal);
        o.x += c.x;
        o.y += c.y;
    }
    return o;
}

// The origin of a movement: polls for the windows up to 10 x WinFindRetries
// times, 100 ms apart.
bool MousePlayOrigin(ScriptContext* ctx, const char* parent, const char* child, POINT* origin) {
    origin->x = origin->y = 0;
    // Without any window the origin stays 0,0, the corner of the primary screen.
    if (Empty(parent)) {
        if (!Empty(child)) {
            SetError(ctx, MSG_MOUSE_FUNCTIONS_CHILD_WINDOW_SPECIFIED_WITH);
            return false;
        }
        return true;
    }
    // A setting of 0 or less counts as 1, so at least 10 tries are made. A setting of 3 gives 30
    // tries, about 3 seconds of waiting plus the searches.
    int tries = 10 * (ctx->settings.winFindRetries > 0 ? ctx->settings.winFindRetries : 1);
    HWND p = nullptr, c = nullptr;
    for (int i = 0; i < tries; ++i) {
        p = WinFindOnceT<char>(ctx, parent);
        // The child is looked for afresh with each parent found, so the pair that ends the loop
        // belongs together. After the last try a null parent and a null child lead to different
        // errors.
        c = p && !Empty(child) ? WinChildFindT<char>(ctx, p, child) : nullptr;
        if (p && (Empty(child) || c)) break;
        WaitWithPump(ctx, 100);
        // A cancelled run returns false without an error; BiMousePlay likewise sets none when the
        // run was cancelled.
        if (ctx->run.cancelRequest) return false;
    }
    if (!p) {
        SetError(ctx, MSG_MOUSE_FUNCTIONS_PARENT_WINDOW_NOT_FOUND);
        return false;
    }
    if (!Empty(child) && !c) {
        SetError(ctx, MSG_MOUSE_FUNCTIONS_CHILD_WINDOW_NOT_FOUND);
        return false;
    }
    *origin = WindowOrigin(p, c);
    return true;
}

// Only the hold bits count here. The click bits are left to MouseButtons, which runs after the
// movement.
DWORD HeldDowns(int flags) {
    return (flags & PLAY_LBUTTON ? MOUSEEVENTF_LEFTDOWN : 0) | (flags & PLAY_RBUTTON ? MOUSEEVENTF_RIGHTDOWN : 0) |
           (flags & PLAY_MBUTTON ? MOUSEEVENTF_MIDDLEDOWN : 0);
}

// Moves the cursor in a straight line at about 24 steps a second, holding the drag buttons from
// before the first step until after the last. The target is the window's origin in pixels plus x
// and y in screen thousandths, both converted to the normalised 0 to 65535 scale. False means that
// an error is set or the run was cancelled.
bool MouseMoveSmooth(ScriptContext* ctx, long x, long y, const char* parent, const char* child, int flags, long ms) {
    HWND target, top;
    if (!MouseWinPoint(&target, &top)) {
        SetError(ctx, MSG_MOUSE_FUNCTIONS_UNABLE_TO_DETERMINE_WINDOW);
        return false;
    }
    POINT origin;
    if (!MousePlayOrigin(ctx, parent, child, &origin)) return false;
    double w = ScreenW(), h = ScreenH();
    double tx = origin.x * 65535.0 / w + x * 65535.0 / 1000.0;
    double ty = origin.y * 65535.0 / h + y * 65535.0 / 1000.0;
    // Half a pixel is added away from zero, so that cutting the value to an integer still lands
    // inside the wanted pixel. For x = 500 on a 1920 screen the plain value 32767 maps back to
    // pixel 959; with the extra 17 it is 32784, which maps to 960.
    if (tx != 0) tx += (tx > 0 ? 1 : -1) * (32767.0 / w);
    if (ty != 0) ty += (ty > 0 ? 1 : -1) * (32767.0 / h);
    double minX = 0, minY = 0, maxX = 65535, maxY = 65535;
    // The limits widen to all monitors. A 1920 wide monitor to the left of an equally wide primary
    // one gives minX = -65535. An empty virtual size falls back to the width of one primary
    // screen, which keeps the range from collapsing to a point.
    if (g_win.isNt5) {
        minX = GetSystemMetrics(SM_XVIRTUALSCREEN) * 65535.0 / w;
        minY = GetSystemMetrics(SM_YVIRTUALSCREEN) * 65535.0 / h;
        maxX = minX + GetSystemMetrics(SM_CXVIRTUALSCREEN) * 65535.0 / w;
        maxY = minY + GetSystemMetrics(SM_CYVIRTUALSCREEN) * 65535.0 / h;
        if (maxX <= minX) maxX = minX + 65535;
        if (maxY <= minY) maxY = minY + 65535;
    }
    auto clampX = [&](double v) { return v < minX ? minX : v > maxX ? maxX : v; };
    auto clampY = [&](double v) { return v < minY ? minY : v > maxY ? maxY : v; };
    POINT cur;
    GetCursorPos(&cur);
    double cx = cur.x * 65535.0 / w, cy = cur.y * 65535.0 / h;
    // At 1000 ms d is 24, which gives 24 steps with a pause of 41 ms. The minimum of 2 keeps the
    // divisions valid for a time of 0: the cursor then goes half way and on to the target without
    // a pause.
    double d = ms * 0.024;
    if (d < 2) d = 2;
    double sx = (tx - cx) / d, sy = (ty - cy) / d;
    int steps = int(d);
    DWORD pause = DWORD(ms / steps);
    DWORD held = HeldDowns(flags);
    // Pressed only after the window search has succeeded, so the earlier failures leave no button
    // down.
    if (held) MouseEventSend(ctx, held);
    // Runs one step short of the count; the last step is sent below from the target itself, so the
    // dropped fractions of the step count cannot leave the cursor beside it.
    for (int i = 1; i < steps; ++i) {
        cx = clampX(cx + sx);
        cy = clampY(cy + sy);
        MoveSend(ctx, long(cx), long(cy));
        PumpMessagesQuick(ctx);
        if (ctx->run.cancelRequest) {
            // Buttons are not left pressed behind a cancelled drag.
            InputReleaseHeld(ctx);
            return false;
        }
        if (pause) WaitWithPump(ctx, pause);
    }
    MoveSend(ctx, long(clampX(tx)), long(clampY(ty)));
    if (pause) WaitWithPump(ctx, pause);
    // Each MOUSEEVENTF up flag is its down flag shifted left by one, so a single shift releases
    // the whole combination.
    if (held) MouseEventSend(ctx, held << 1);
    return true;
}

// Clicks where the cursor is. Single clicks press all their buttons at once, and the hold bits
// join them, so a left drag with a right click at its end presses left and right together here.
bool MouseButtons(ScriptContext* ctx, int flags, DWORD preWait) {
    DWORD downs = (flags & (PLAY_LBUTTON | PLAY_LCLK) ? MOUSEEVENTF_LEFTDOWN : 0) |
                  (flags & (PLAY_MBUTTON | PLAY_MCLK) ? MOUSEEVENTF_MIDDLEDOWN : 0) |
                  (flags & (PLAY_RBUTTON | PLAY_RCLK) ? MOUSEEVENTF_RIGHTDOWN : 0);
    HWND target, top;
    // Only the test for a window under the cursor matters; the clicks are input events, which go
    // to the cursor's position and not to these handles.
    if (!MouseWinPoint(&target, &top)) {
        SetError(ctx, MSG_MOUSE_FUNCTIONS_UNABLE_TO_DETERMINE_WINDOW);
        return false;
    }
    if (preWait) WaitWithPump(ctx, preWait);
    if (downs) MouseEventSend(ctx, downs);
    if (ctx->settings.mousePressTime > 0) Sleep(DWORD(ctx->settings.mousePressTime));
    DWORD dbl = (flags & PLAY_LDBLCK ? MOUSEEVENTF_LEFTDOWN : 0) | (flags & PLAY_MDBLCK ? MOUSEEVENTF_MIDDLEDOWN : 0) |
                (flags & PLAY_RDBLCK ? MOUSEEVENTF_RIGHTDOWN : 0);
    // The double click runs between the press and the release of the single-click buttons.
    // PLAY_LCLK with PLAY_RDBLCK therefore gives left down, right down, up, down, up, left up.
    if (dbl) {
        for (int i = 0; i < 2; ++i) {
            MouseEventSend(ctx, dbl);
            MouseEventSend(ctx, dbl << 1);
        }
    }
    if (downs) MouseEventSend(ctx, downs << 1);
    return true;
}

// Two decimal integers with optional signs, separated by TABs, "|" and
// blanks; what follows the second is ignored.
bool ParseCoordinates(const char* s, long* x, long* y) {
    // Moves p past the number only when at least one digit follows the optional sign. Leading
    // blanks are refused, since the first character must be a sign or a digit.
    auto number = [](const char*& p, long* v) {
        const char* start = p;
        if (*p == '+' || *p == '-') ++p;
        if (!isdigit(uint8_t(*p))) return false;
        while (isdigit(uint8_t(*p))) ++p;
        long long n = strtoll(start, nullptr, 10);
        // strtoll stops at its own limits on overflow, so an overlong digit string is refused here
        // as well, and what passes fits a 32-bit long.
        if (n > 1000000 || n < -1000000) return false;
        *v = long(n);
        return true;
    };
    const char* p = s;
    if (!number(p, x)) return false;
    const char* sep = p;
    while (*p == '\t' || *p == '|' || *p == ' ') ++p;
    // At least one separator is required: "10|-20" gives 10 and -20, while "10-20" is refused.
    if (p == sep) return false;
    return number(p, y);
}

// Called with 1 before and 0 after the movement. KeyEventSend records the keys as held, so
// InputReleaseHeld can also free them when the run is cancelled.
void PressModifiers(ScriptContext* ctx, int flags, int press) {
    if (flags & PLAY_CTRL) KeyEventSend(ctx, VK_CONTROL, press);
    if (flags & PLAY_SHIFT) KeyEventSend(ctx, VK_SHIFT, press);
}

}  // namespace

// ---- Handlers --------------------------------------------------------------

void BiMouseInfo(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    int request = ArgInt(pack, 1);
    if (request < 0 || request > 10) {
        SetError(ctx, MSG_MOUSEINFO_INVALID_REQUEST_NUMBER);
        return;
    }
    POINT pt;
    GetCursorPos(&pt);
    HWND w = WindowFromPoint(pt);
    HWND root = RootOf(w);
    // Stays empty when there is no window to ask, so those requests answer an empty text and no
    // error.
    char out[600] = "";
    int W = ScreenW(), H = ScreenH();
    auto down = [](int vk, bool async) {
        return (GetKeyState(vk) & 0x8000) || (async && (GetAsyncKeyState(vk) & 0x8000));
    };
    switch (request) {
    case 0: if (w) GetWindowTextA(w, out, sizeof out); break;
    case 1: if (root) GetWindowTextA(root, out, sizeof out); break;
    // The division cuts off, while the window-relative requests round with MulDiv. Pixel 1 of 1920
    // is 0.52 thousandths and reads as 0 here, as 1 there.
    case 2: PointText(out, sizeof out, long(pt.x) * 1000 / W, long(pt.y) * 1000 / H); break;
    case 3: PointText(out, sizeof out, pt.x, pt.y); break;
    case 4:
    case 8: {
        bool async = request == 8;
        // GetKeyState follows the user's swapped buttons, but GetAsyncKeyState reports the
        // physical ones, so only the latter needs the codes exchanged.
        bool swapped = GetSystemMetrics(SM_SWAPBUTTON) != 0;
        // The physical buttons for the asynchronous reading.
        bool left = (GetKeyState(VK_LBUTTON) & 0x8000) || (async && (GetAsyncKeyState(swapped ? VK_RBUTTON : VK_LBUTTON) & 0x8000));
        bool right = (GetKeyState(VK_RBUTTON) & 0x8000) || (async && (GetAsyncKeyState(swapped ? VK_LBUTTON : VK_RBUTTON) & 0x8000));
        bool middle = down(VK_MBUTTON, async);
        // One digit adds up the buttons: left and right down together give 4 + 1 = 5.
        snprintf(out, sizeof out, "%d", 4 * left + 2 * middle + right);
        break;
    }
    case 5:
    case 6: {
        if (!root) break;
        POINT c = pt;
        ScreenToClient(root, &c);
        RECT cr = {};
        GetClientRect(root, &cr);
        // Both requests measure from the client corner; 5 scales by the screen and 6 by the client
        // area. The minimum of 1 avoids a division by zero when the client area is empty, as in a
        // minimised window.
        int cw = request == 5 ? W : (cr.right > 0 ? cr.right : 1);
        int ch = request == 5 ? H : (cr.bottom > 0 ? cr.bottom : 1);
        PointText(out, sizeof out, MulDiv(c.x, 1000, cw), MulDiv(c.y, 1000, ch));
        break;
    }
    case 7: {
        if (!root) break;
        RECT r;
        GetWindowRect(root, &r);
        // Measured from the outer corner of the frame, unlike requests 5 and 6.
        PointText(out, sizeof out, MulDiv(pt.x - r.left, 1000, W), MulDiv(pt.y - r.top, 1000, H));
        break;
    }
    case 9: if (root) WinIdFormat(root, out, sizeof out); break;
    case 10: {
        if (!w) break;
        HWND parent = GetParent(w);
        // For a window without children the parent is asked again, because ChildWindowFromPoint
        // also finds disabled controls, which WindowFromPoint passes over. If that yields no text,
        // the window's own text is used.
        if (!GetWindow(w, GW_CHILD) && parent) {
            POINT c = pt;
            ScreenToClient(parent, &c);
            HWND k = ChildWindowFromPoint(parent, c);
            if (k && k != parent) GetWindowTextA(k, out, sizeof out);
        }
        if (!out[0]) GetWindowTextA(w, out, sizeof out);
        break;
    }
    }
    SetResultText(ctx, result, out);
}

void BiMouseCoords(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    POINT corner;
    HWND target = nullptr;
    if (!MouseTargetPos(ctx, ArgText(ctx, pack, 1), ArgText(ctx, pack, 2), &corner, &target)) return;
    if (!target) {
        SetError(ctx, MSG_MOUSECOORDS_FUNCTION_FAILED);
        return;
    }
    POINT pt;
    GetCursorPos(&pt);
    char out[40];
    // The reverse of BiMouseMove: a cursor at 1060 with the corner at 100 on a 1920 screen gives
    // 960 * 1000 / 1920 = 500. Left of or above the corner the numbers are negative.
    PointText(out, sizeof out, MulDiv(pt.x - corner.x, 1000, ScreenW()), MulDiv(pt.y - corner.y, 1000, ScreenH()));
    SetResultText(ctx, result, out);
}

void BiMouseMove(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    POINT corner;
    if (!MouseTargetPos(ctx, ArgText(ctx, pack, 3), ArgText(ctx, pack, 4), &corner, nullptr)) return;
    // 500 on a 1920 screen is 960 pixels; with the window's corner at 100 the cursor goes to 1060.
    // The corner is added after scaling because it is already in pixels.
    int x = MulDiv(ArgInt(pack, 1), ScreenW(), 1000) + corner.x;
    int y = MulDiv(ArgInt(pack, 2), ScreenH(), 1000) + corner.y;
    SetCursorPos(short(x), short(y));
    SetResultInt(result, 1);
}

void BiMouseClick(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    int button = ArgInt(pack, 1), mods = ArgInt(pack, 2);
    UINT press;
    DWORD down, up;
    WPARAM keyState;
    bool dbl = false;
    // The codes are the numbers of the Windows button messages, 513 for WM_LBUTTONDOWN and 515 for
    // its double click. A double-click code only sets dbl and shares the rest with its button.
    switch (button) {
    case 515: dbl = true; [[fallthrough]];
    case 513: press = WM_LBUTTONDOWN; down = MOUSEEVENTF_LEFTDOWN; up = MOUSEEVENTF_LEFTUP; keyState = MK_LBUTTON; break;
    case 518: dbl = true; [[fallthrough]];
    case 516: press = WM_RBUTTONDOWN; down = MOUSEEVENTF_RIGHTDOWN; up = MOUSEEVENTF_RIGHTUP; keyState = MK_RBUTTON; break;
    case 521: dbl = true; [[fallthrough]];
    case 519: press = WM_MBUTTONDOWN; down = MOUSEEVENTF_MIDDLEDOWN; up = MOUSEEVENTF_MIDDLEUP; keyState = MK_MBUTTON; break;
    default: SetError(ctx, MSG_MOUSE_FUNCTIONS_INVALID_CLICK_TYPE); return;
    }
    if (mods & 1) keyState |= MK_CONTROL;
    if (mods & 2) keyState |= MK_SHIFT;
    // These bits add further buttons to the click. A single click presses them through down and
    // up; a double click only reports them, like Ctrl and Shift, in keyState.
    if (mods & 4) { down |= MOUSEEVENTF_LEFTDOWN; up |= MOUSEEVENTF_LEFTUP; keyState |= MK_LBUTTON; }
    if (mods & 8) { down |= MOUSEEVENTF_RIGHTDOWN; up |= MOUSEEVENTF_RIGHTUP; keyState |= MK_RBUTTON; }
    if (mods & 16) { down |= MOUSEEVENTF_MIDDLEDOWN; up |= MOUSEEVENTF_MIDDLEUP; keyState |= MK_MBUTTON; }
    HWND target, top;
    int kind = MouseWinPoint(&target, &top);
    if (!kind) {
        SetError(ctx, MSG_MOUSE_FUNCTIONS_UNABLE_TO_DETERMINE_WINDOW);
        return;
    }
    POINT screen;
    GetCursorPos(&screen);
    POINT client = screen;
    ScreenToClient(target, &client);
    // The target and the cursor position were taken before this, as activation can change which
    // window lies under the cursor.
    ActivateWindow(ctx, top);
    if (kind == 2) SendMessageA(target, WM_CHILDACTIVATE, 0, 0);
    LRESULT hit = SendMessageA(target, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
    // A single click is real input at the cursor, with the modifiers pressed around it and
    // released in reverse order. A double click is posted to the target as messages instead.
    if (!dbl) {
        if (mods & 1) KeyEventSend(ctx, VK_CONTROL, 1);
        if (mods & 2) KeyEventSend(ctx, VK_SHIFT, 1);
        MouseEventSend(ctx, down | MOUSEEVENTF_ABSOLUTE);
        if (ctx->settings.mousePressTime > 0) Sleep(DWORD(ctx->settings.mousePressTime));
        MouseEventSend(ctx, up | MOUSEEVENTF_ABSOLUTE);
        if (mods & 2) KeyEventSend(ctx, VK_SHIFT, 0);
        if (mods & 1) KeyEventSend(ctx, VK_CONTROL, 0);
    } else {
        LPARAM cl = MAKELPARAM(client.x, client.y), sc = MAKELPARAM(screen.x, screen.y);
        bool inClient = hit == HTCLIENT;
        // Offsets from the button-down number give the other messages. For the left button, 513 +
        // 1 is up and 513 + 2 the double click; 513 - 352 = 161 is WM_NCLBUTTONDOWN and 513 - 350
        // = 163 WM_NCLBUTTONDBLCLK. The non-client messages carry the hit-test code and screen
        // coordinates, the client ones key state and client coordinates.
        if (inClient) PostMessageA(target, press, keyState, cl);
        else PostMessageA(target, press - 352, WPARAM(hit), sc);
        PostMessageA(target, press + 1, keyState, cl);
        if (inClient) PostMessageA(target, press + 2, keyState, cl);
        else PostMessageA(target, press - 350, WPARAM(hit), sc);
        PostMessageA(target, press + 1, keyState, cl);
    }
    SetResultInt(result, 1);
}

void BiMouseClickBtn(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    HWND parent, child;
    if (!MouseTargetWindows(ctx, ArgText(ctx, pack, 1), ArgText(ctx, pack, 2), &parent, &child)) return;
    const char* want = ArgText(ctx, pack, 3);
    if (Empty(want)) {
        SetError(ctx, MSG_MOUSECLICKBTN_BUTTON_NOT_FOUND);
        return;
    }
    HWND under = child ? child : parent;
    // Only direct children are looked at, in Z order, and the first match is clicked; a button
    // nested deeper needs its container named as the child window.
    for (HWND k = GetWindow(under, GW_CHILD); k; k = GetWindow(k, GW_HWNDNEXT)) {
        char text[512];
        if (GetWindowTextA(k, text, sizeof text) <= 0) continue;
        // Blanks and tabs at the ends and every "&" do not count.
        char clean[512];
        int n = 0;
        for (const char* p = text; *p; ++p) {
            // A double-byte character is copied whole, so that its second byte is never tested as
            // "&". The copy cannot outgrow its buffer, since it is never longer than the text.
            if (IsDBCSLeadByte(uint8_t(*p)) && p[1]) {
                clean[n++] = *p++;
                clean[n++] = *p;
                continue;
            }
            if (*p != '&') clean[n++] = *p;
        }
        clean[n] = 0;
        char* s = clean;
        while (*s == ' ' || *s == '\t') ++s;
        char* e = s + strlen(s);
        while (e > s && (e[-1] == ' ' || e[-1] == '\t')) *--e = 0;
        // Only the window's text is cleaned: a button "&OK " matches "ok", but a wanted text that
        // itself contains "&" can never match.
        if (lstrcmpiA(s, want) != 0) continue;
        ActivateWindow(ctx, parent);
        if (child && IsWindowEnabled(child)) {
            SendMessageA(child, WM_CHILDACTIVATE, 0, 0);
            HWND up = GetParent(child);
            if (up) SendMessageA(up, WM_MDIRESTORE, reinterpret_cast<WPARAM>(child), 0);
            SendMessageA(child, WM_CHILDACTIVATE, 0, 0);
        }
        // Posted and not sent, so the call does not wait for a button that opens a modal dialog.
        // The answer 1 means that the click was queued, not that the button has acted.
        PostMessageA(k, WM_LBUTTONDOWN, 0, 0);
        PostMessageA(k, WM_LBUTTONUP, 0, 0);
        SetResultInt(result, 1);
        return;
    }
    SetError(ctx, MSG_MOUSECLICKBTN_BUTTON_NOT_FOUND);
}

void BiMousePlay(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    const char* coords = ArgText(ctx, pack, 1);
    const char* parent = ArgText(ctx, pack, 2);
    const char* child = ArgText(ctx, pack, 3);
    int flags = ArgInt(pack, 4);
    double seconds = ArgFloat(pack, 5);
    long x = 0, y = 0;
    bool haveCoords = !Empty(coords);
    if (haveCoords && !ParseCoordinates(coords, &x, &y)) {
        SetError(ctx, MSG_MOUSEPLAY_INVALID_X_Y_COORDINATES);
        return;
    }
    // Written as a negated range so that a NaN is refused too. The upper limit gives 999999000 ms,
    // which still fits a 32-bit long.
    if (!(seconds >= 0 && seconds <= 999999)) {
        SetError(ctx, MSG_MOUSEPLAY_INVALID_TIME_DELAY);
        return;
    }
    // Must come before the flags are used, so that the press, the click and the time calculation
    // all see the same buttons.
    if (GetSystemMetrics(SM_SWAPBUTTON)) flags = SwapButtons(flags);
    long ms = long(seconds * 1000);
    // The 100 ms wait before the modifiers come up, and the press time below, are taken out of the
    // movement, so the whole lasts about as long as asked. With Ctrl and 1 second the movement
    // gets 900 ms; times under 100 ms become 0.
    if (flags & (PLAY_CTRL | PLAY_SHIFT)) ms = ms > 100 ? ms - 100 : 0;
    int press = ctx->settings.mousePressTime;
    if (press > 0 && (flags & (PLAY_LCLK | PLAY_MCLK | PLAY_RCLK))) ms = ms > press ? ms - press : 0;
    // Remembered so that the general error at the end is set only when no more exact one was set
    // on the way.
    int err = ctx->err.error;
    PressModifiers(ctx, flags, 1);
    bool ok = true;
    if (haveCoords) {
        ok = MouseMoveSmooth(ctx, x, y, parent, child, flags, ms);
        if (ok && (flags & kClickFlags)) ok = MouseButtons(ctx, flags, 0);
    } else if (flags & kClickFlags) {
        // Without coordinates there is no movement, and the time becomes a delay before the click.
        ok = MouseButtons(ctx, flags, DWORD(ms));
    }
    // Runs after a failure as well, or Ctrl and Shift would stay down.
    if (flags & (PLAY_CTRL | PLAY_SHIFT)) {
        WaitWithPump(ctx, 100);
        PressModifiers(ctx, flags, 0);
    }
    if (ok) {
        SetResultInt(result, 1);
        return;
    }
    if (ctx->err.error == err && !ctx->run.cancelRequest) SetError(ctx, MSG_MOUSEPLAY_FUNCTION_FAILED);
}
