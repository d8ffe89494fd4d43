// win_place.cpp: WinPlace, WinPlaceChild, WinPosition, WinPositionChild,
// WinPlaceGet, WinPlaceSet and WinArrange.
#include "system/win_place.h"

#include <stdio.h>

#include "engine/errors.h"
#include "engine/keywords.h"
#include "engine/numtext.h"
#include "engine/pump.h"
#include "system/win_builtins.h"
#include "system/win_find.h"
#include "system/win_foreground.h"
#include "system/win_text.h"

namespace {

int32_t Clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; }

// Brings a minimised, maximised or hidden window back to its normal state
// before it is moved.
void ShowNormal(ScriptContext* ctx, HWND w) {
    // A window that is already visible and in its normal state returns here, without a show
    // command or message pumping.
    if (!IsIconic(w) && !IsZoomed(w) && IsWindowVisible(w)) return;
    if (w == HostMainWindow(ctx))
        ShowWindow(w, SW_SHOWNOACTIVATE);
    else if (!IsWindowVisible(w))
        ShowWindow(w, SW_SHOW);
    else
        WinPostCommand(ctx, w, SC_RESTORE);
    // Lets the messages that the change causes for this thread's windows be handled before the
    // caller moves the window.
    for (int i = 0; i < 4; ++i) PumpMessages(ctx);
}

}  // namespace

// Turns thousandths of the primary screen into pixels. On a screen 1920 wide, x1 = 250 and x2 =
// 750 give X = 480 and a width of 960. With one monitor the result is limited so that part of the
// window stays reachable; with several, positions off the primary screen are allowed.
void WinPlaceWindow(ScriptContext* ctx, HWND w, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int fromSpec) {
    RECT r = {};
    GetWindowRect(w, &r);
    int W = GetSystemMetrics(SM_CXSCREEN), H = GetSystemMetrics(SM_CYSCREEN);
    int cxMin = GetSystemMetrics(SM_CXMIN), cyMin = GetSystemMetrics(SM_CYMIN);
    int curW = r.right - r.left, curH = r.bottom - r.top;
    // A pixel position, not thousandths; it becomes the bottom edge for WIN_ABOVEICONS.
    int iconLine = ctx->run.defaultWindowBottom;
    int X, Y, width, height;
    if (GetSystemMetrics(SM_CMONITORS) < 2) {
        // Clamping also turns the large marker values into 2000, which is why the tests below look
        // at the original x2 and y2.
        int64_t a = Clamp(x1, -1000, 2000), b = Clamp(y1, -1000, 2000);
        int64_t c = Clamp(x2, -1000, 2000), d = Clamp(y2, -1000, 2000);
        X = int(a * W / 1000);
        Y = int(b * H / 1000);
        int X2 = int(c * W / 1000), Y2 = int(d * H / 1000);
        if (X > W - cxMin) X = W - cxMin;
        if (Y > H - cyMin) Y = H - cyMin;
        if (X2 < cxMin) X2 = cxMin;
        if (Y2 < cyMin) Y2 = cyMin;
        if (x2 == WIN_NORESIZE) {
            width = curW;
        } else {
            width = X2 - X;
            if (width > W) width = W;
            // Covers a right edge that lies left of the left one: with W = 1920 and a minimum of
            // 136, x1 = 800 and x2 = 200 give 384 - 1536 = -1152, which is raised to 136.
            if (width < cxMin) width = cxMin;
        }
        if (y2 == WIN_NORESIZE) {
            height = curH;
        } else if (y2 == WIN_ABOVEICONS) {
            height = iconLine - Y;
        } else {
            height = Y2 - Y;
            if (height > H) height = H;
            if (height < cyMin) height = cyMin;
        }
        // At least the minimum window size stays on the screen.
        if (Y < cyMin - height) Y = cyMin - height;
        // With a width of 960 and a minimum of 136, X is at least -824, which puts the right edge
        // at 136 or further right.
        if (X < cxMin - width) X = cxMin - width;
    } else {
        // No clamping here, since values below 0 or above 1000 can lie on another monitor. The
        // markers are tested before MulDiv, so they are not scaled.
        X = MulDiv(x1, W, 1000);
        Y = MulDiv(y1, H, 1000);
        width = x2 == WIN_NORESIZE ? curW : MulDiv(x2, W, 1000) - X;
        height = y2 == WIN_NORESIZE ? curH : y2 == WIN_ABOVEICONS ? iconLine - Y : MulDiv(y2, H, 1000) - Y;
    }
    ShowNormal(ctx, w);
    // Without SWP_NOZORDER the null second argument would mean HWND_TOP and raise the window.
    SetWindowPos(w, nullptr, X, Y, width, height, SWP_NOZORDER | (fromSpec ? SWP_NOACTIVATE : 0));
}

// The inverse of the scaling in WinPlaceWindow: a left edge at 480 on a screen 1920 wide reads as
// 250. Edges outside the primary screen come out below 0 or above 1000. Four numbers of up to 11
// characters, the commas and the terminator need 48 of the 64 bytes.
void WinPositionText(HWND w, char out[64]) {
    RECT r = {};
    GetWindowRect(w, &r);
    int64_t W = GetSystemMetrics(SM_CXSCREEN), H = GetSystemMetrics(SM_CYSCREEN);
    if (W <= 0) W = 1;
    if (H <= 0) H = 1;
    snprintf(out, 64, "%ld,%ld,%ld,%ld", long(r.left * 1000 / W), long(r.top * 1000 / H), long(r.right * 1000 / W),
             long(r.bottom * 1000 / H));
}

namespace {

// The position texts are plain ASCII, so widening byte by byte is enough and needs no code page.
template <class C> void PositionResult(ScriptContext* ctx, resultants* result, const char* text) {
    C out[64];
    int i = 0;
    for (; text[i] && i < 63; ++i) out[i] = C(uint8_t(text[i]));
    out[i] = 0;
    WinResult(ctx, result, out);
}

// The window text comes fifth, after the four coordinates. A window that is not found sets the
// error and leaves the result untouched.
template <class C> void WinPlaceB(WIN_ARGS) {
    (void)id, (void)count;
    HWND w = WinFindT(ctx, WinArg<C>(ctx, pack, 5));
    if (!w) {
        SetError(ctx, MSG_WINPLACE_WINDOW_NOT_FOUND);
        return;
    }
    WinPlaceWindow(ctx, w, ArgInt(pack, 1), ArgInt(pack, 2), ArgInt(pack, 3), ArgInt(pack, 4), 1);
    SetResultInt(result, 1);
}

// The parent (one pass) and its child, or the errors of the built-in.
template <class C> bool ParentAndChild(ScriptContext* ctx, ArgumentPack* pack, int j, int noParent, int noChild,
                                       HWND* parent, HWND* child) {
    *parent = WinFindOnceT(ctx, WinArg<C>(ctx, pack, j));
    // When this returns false, the child may not have been written, so callers must use neither
    // handle.
    if (!*parent) {
        SetError(ctx, noParent);
        return false;
    }
    *child = WinChildFindT(ctx, *parent, WinArg<C>(ctx, pack, j + 1));
    if (!*child) {
        SetError(ctx, noChild);
        return false;
    }
    return true;
}

// Positions are thousandths of the parent's client area, which is also the origin MoveWindow uses
// for a child. The child's screen rectangle serves just for its present size when an edge is
// WIN_NORESIZE.
template <class C> void WinPlaceChildB(WIN_ARGS) {
    (void)id, (void)count;
    HWND parent, child;
    if (!ParentAndChild<C>(ctx, pack, 5, 1716, 1717, &parent, &child)) return;
    RECT client = {}, r = {};
    GetClientRect(parent, &client);
    GetWindowRect(child, &r);
    int CW = client.right, CH = client.bottom;
    int32_t x2 = ArgInt(pack, 3), y2 = ArgInt(pack, 4);
    int left = MulDiv(ArgInt(pack, 1), CW, 1000), top = MulDiv(ArgInt(pack, 2), CH, 1000);
    int width = x2 == WIN_NORESIZE ? r.right - r.left : MulDiv(x2, CW, 1000) - left;
    int height = y2 == WIN_NORESIZE ? r.bottom - r.top : MulDiv(y2, CH, 1000) - top;
    MoveWindow(child, left, top, width, height, TRUE);
    SetResultInt(result, 1);
}

template <class C> void WinPositionB(WIN_ARGS) {
    (void)id, (void)count;
    HWND w = WinFindT(ctx, WinArg<C>(ctx, pack, 1));
    if (!w) {
        SetError(ctx, MSG_WINPOSITION_WINDOW_NOT_FOUND);
        return;
    }
    char text[64];
    WinPositionText(w, text);
    PositionResult<C>(ctx, result, text);
}

// The counterpart of WinPlaceChildB: a child starting 100 pixels into a client area 400 wide
// reports a left edge of 250.
template <class C> void WinPositionChildB(WIN_ARGS) {
    (void)id, (void)count;
    HWND parent, child;
    if (!ParentAndChild<C>(ctx, pack, 1, 1718, 1719, &parent, &child)) return;
    RECT client = {}, r = {};
    GetClientRect(parent, &client);
    GetWindowRect(child, &r);
    // Converts both corners from screen to client coordinates of the parent, so that they fit the
    // scale below.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    // An empty client area, as a minimised parent has, would otherwise give a zero divisor.
    int CW = client.right > 0 ? client.right : 1, CH = client.bottom > 0 ? client.bottom : 1;
    char text[64];
    snprintf(text, sizeof text, "%ld,%ld,%ld,%ld", long(MulDiv(r.left, 1000, CW)), long(MulDiv(r.top, 1000, CH)),
             long(MulDiv(r.right, 1000, CW)), long(MulDiv(r.bottom, 1000, CH)));
    PositionResult<C>(ctx, result, text);
}

// WinPlaceGet(type, window) and WinPlaceSet(type, window, text).
template <class C> void WinPlaceGetSetB(WIN_ARGS) {
    (void)count;
    // Type 1 is the minimised position, 2 the normal rectangle and 3 the maximised position.
    int type = ArgInt(pack, 1);
    if (type < 1 || type > 3) {
        SetError(ctx, MSG_WINPLACEGET_SET_INVALID_WINDOW_SIZE_NUMBER);
        return;
    }
    HWND w = WinFindT(ctx, WinArg<C>(ctx, pack, 2));
    if (!w) {
        SetError(ctx, MSG_WINPLACEGET_SET_WINDOW_NOT_FOUND);
        return;
    }
    for (int i = 0; i < 50; ++i) PumpMessages(ctx);
    WINDOWPLACEMENT wp;
    memset(&wp, 0, sizeof wp);
    // GetWindowPlacement requires the length to be filled in beforehand.
    wp.length = sizeof wp;
    if (!GetWindowPlacement(w, &wp)) {
        SetError(ctx, MSG_WINPLACEGET_SET_FUNCTION_FAILED);
        return;
    }
    int64_t W = GetSystemMetrics(SM_CXSCREEN), H = GetSystemMetrics(SM_CYSCREEN);
    if (W <= 0) W = 1;
    if (H <= 0) H = 1;
    // Formatted before any change, so WinPlaceSet answers the previous placement, just as
    // WinPlaceGet answers the current one.
    char old[96];
    if (type == 1)
        snprintf(old, sizeof old, "%ld %ld", long(wp.ptMinPosition.x * 1000 / W), long(wp.ptMinPosition.y * 1000 / H));
    else if (type == 3)
        snprintf(old, sizeof old, "%ld %ld", long(wp.ptMaxPosition.x * 1000 / W), long(wp.ptMaxPosition.y * 1000 / H));
    else
        snprintf(old, sizeof old, "%ld %ld %ld %ld", long(wp.rcNormalPosition.left * 1000 / W),
                 long(wp.rcNormalPosition.top * 1000 / H), long(wp.rcNormalPosition.right * 1000 / W),
                 long(wp.rcNormalPosition.bottom * 1000 / H));
    if (id == KW_WINPLACESET) {
        // Missing numbers read as the marker 27981.
        char text[TEXTBUF + 32];
        const char* given = ArgText(ctx, pack, 3);
        // WIN_TITLE_MAX must leave room in the buffer for the 24 characters appended next and the
        // terminator.
        lstrcpynA(text, given ? given : "", WIN_TITLE_MAX + 1);
        strcat(text, " 27981 27981 27981 27981");
        int32_t v[4];
        int given4 = 0;
        const char* p = text;
        for (int i = 0; i < 4; ++i) {
            while (*p == ' ') ++p;
            // "100 200" reads as 100, 200, 27981, 27981 and counts two given numbers, which suits
            // types 1 and 3. A literal 27981 counts as missing, and anything after the fourth
            // number is ignored.
            v[i] = TextToInt(p);
            if (v[i] != 27981) ++given4;
            while (*p && *p != ' ') ++p;
        }
        int need = type == 2 ? 4 : 2;
        // Checked before wp is changed, so a wrong count leaves the window as it was.
        if (given4 != need) {
            SetError(ctx, MSG_WINPLACESET_WRONG_NUMBER_OF_WINDOW_CO);
            return;
        }
        // The product is formed in 64 bits, so a large input cannot overflow before the division.
        auto sx = [&](int32_t x) { return LONG(int64_t(x) * W / 1000); };
        auto sy = [&](int32_t y) { return LONG(int64_t(y) * H / 1000); };
        if (type == 1) {
            wp.ptMinPosition.x = sx(v[0]);
            wp.ptMinPosition.y = sy(v[1]);
            // Windows ignores ptMinPosition in SetWindowPlacement unless this flag is set.
            wp.flags |= WPF_SETMINPOSITION;
        } else if (type == 3) {
            wp.ptMaxPosition.x = sx(v[0]);
            wp.ptMaxPosition.y = sy(v[1]);
        } else {
            wp.rcNormalPosition.left = sx(v[0]);
            wp.rcNormalPosition.top = sy(v[1]);
            wp.rcNormalPosition.right = sx(v[2]);
            wp.rcNormalPosition.bottom = sy(v[3]);
        }
        // The fields not changed above go back as GetWindowPlacement delivered them.
        if (!SetWindowPlacement(w, &wp)) {
            SetError(ctx, MSG_WINPLACEGET_SET_FUNCTION_FAILED);
            return;
        }
    }
    PositionResult<C>(ctx, result, old);
}

}  // namespace

// WIN_TWIN picks the char or wchar_t instance and uses ctx, id, count, result and pack by name, so
// BUILTIN_ARGS must go on providing these names.
void BiWinPlace(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinPlaceB); }
void BiWinPlaceChild(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinPlaceChildB); }
void BiWinPosition(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinPositionB); }
void BiWinPositionChild(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinPositionChildB); }
// One handler serves both built-ins; the id passed through tells it whether to set.
void BiWinPlaceGetSet(BUILTIN_ARGS) { (void)wide; WIN_TWIN(WinPlaceGetSetB); }

// ---- WinArrange ----

namespace {

// Wa and Ha are the width and height to fill, fx the width of a window frame. Aligned moves v up
// to the next multiple of 8 and subtracts the frame, so that the area inside the frame starts on
// that multiple: with fx = 4, 683 gives 684, and 684 + 4 = 688.
struct Arrange {
    int Wa, Ha, fx;
    int Aligned(int v) const { return (v | 7) - fx + 1; }
};

// Accepts visible, resizable windows that are neither popups nor minimised. Maximised ones pass,
// which is why BiWinArrange restores them first.
bool Eligible(HWND w) {
    LONG style = GetWindowLongA(w, GWL_STYLE);
    return !(style & (WS_POPUP | WS_MINIMIZE)) && (style & WS_THICKFRAME) && (style & WS_VISIBLE);
}

// Cells filled column by column, each column from top to bottom.
void Columns(const Arrange& a, const int* cells, int columns, int32_t (*out)[5]) {
    // In a row of out, index 0 is the window handle and 1 to 4 are left, top, right and bottom;
    // the layout routines leave index 0 alone. The spare entries hold the full width, so that the
    // last column ends at the right edge.
    int edges[4] = {0, a.Wa, a.Wa, a.Wa};
    if (columns == 2) edges[1] = a.Aligned(a.Wa / 2);
    if (columns == 3) {
        edges[1] = a.Aligned(a.Wa / 3);
        edges[2] = a.Aligned(2 * a.Wa / 3);
    }
    int k = 0;
    for (int c = 0; c < columns; ++c) {
        for (int i = 0; i < cells[c]; ++i, ++k) {
            out[k][1] = edges[c];
            out[k][3] = edges[c + 1];
            // With Ha = 1000 and three cells the tops are 0, 333 and 666, and the last cell ends
            // at 1000.
            out[k][2] = a.Ha * i / cells[c];
            out[k][4] = i + 1 == cells[c] ? a.Ha : a.Ha * (i + 1) / cells[c];
        }
    }
}

// Unlike Columns, this numbers the cells row by row: top left, top right, bottom left, bottom
// right.
void Grid(const Arrange& a, int32_t (*out)[5]) {
    int h = a.Aligned(a.Wa / 2);
    const int cells[4][4] = {{0, 0, h, a.Ha / 2}, {h, 0, a.Wa, a.Ha / 2}, {0, a.Ha / 2, h, a.Ha}, {h, a.Ha / 2, a.Wa, a.Ha}};
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j) out[k][j + 1] = cells[k][j];
}

// Expects n from 1 to 12. Small counts form one column (T up to 3, R up to 4) or stand side by
// side (C up to 3), and four windows otherwise form a grid.
void Layout(const Arrange& a, char style, int n, int32_t (*out)[5]) {
    static const int tiles[13][3] = {{0}, {1}, {2}, {3}, {0}, {2, 3}, {3, 3}, {3, 4}, {4, 4},
                                     {3, 3, 3}, {3, 3, 4}, {3, 4, 4}, {4, 4, 4}};
    static const int ones[3] = {1, 1, 1};
    if (n == 1 || (style == 'T' && n <= 3) || (style == 'R' && n <= 4)) {
        int cells[1] = {n};
        Columns(a, cells, 1, out);
    } else if (style == 'C' && n <= 3) {
        Columns(a, ones, n, out);
    } else if (n == 4) {
        Grid(a, out);
    } else {
        // Reached with n from 5 to 12. The entries of tiles[n] add up to n: 7 gives columns of 3
        // and 4, 10 gives 3, 3 and 4.
        Columns(a, tiles[n], n <= 8 ? 2 : 3, out);
    }
}

// Cascades the windows, with the frontmost at the lower left and the later ones stepping right and
// up, so their captions show above it. For n = 3, steps of 24, fx = 4 and an area of 1024 by 768,
// the first gets 4, 48, 976, 768 and the last 52, 0, 1024, 720.
void Stack(const Arrange& a, int n, int caption, int fy, int32_t (*out)[5]) {
    // A single window still needs a divisor of 1.
    int k = n > 1 ? n - 1 : 1;
    int xStep = (a.Wa - a.Aligned(a.Wa / 2)) / k, yStep = (a.Ha / 2) / k;
    // A step no larger than caption plus frame shows just the title strip of the window behind;
    // with many windows the division above keeps it smaller.
    if (xStep > caption + a.fx) xStep = caption + a.fx;
    if (yStep > caption + fy) yStep = caption + fy;
    for (int i = 0; i < n; ++i) {
        out[i][1] = a.Aligned(xStep * i);
        out[i][2] = yStep * (n - i - 1);
        out[i][3] = a.Wa - (n - i - 1) * xStep;
        out[i][4] = a.Ha - yStep * i;
    }
}

}  // namespace

void BiWinArrange(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    const char* text = ArgText(ctx, pack, 1);
    char c = text ? text[0] : 0;
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    // A missing text or any other character selects the cascade.
    char style = (c == '2' || c == 'A') ? 'T' : (c == '3' || c == 'R') ? 'R' : (c == '4' || c == 'C') ? 'C' : 'S';
    RECT work = {};
    Arrange a;
    if (SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0)) {
        a.Wa = work.right - work.left;
        a.Ha = work.bottom - work.top;
    } else {
        a.Wa = GetSystemMetrics(SM_CXSCREEN);
        a.Ha = GetSystemMetrics(SM_CYSCREEN);
    }
    a.fx = GetSystemMetrics(SM_CXFRAME);
    int fy = GetSystemMetrics(SM_CYFRAME), caption = GetSystemMetrics(SM_CYCAPTION);
    HWND level = HostMainWindow(ctx);
    // Restoring is a pass of its own because SW_SHOWNORMAL activates windows and can change the
    // order that the next loop reads.
    for (HWND w = GetWindow(level, GW_HWNDFIRST); w; w = GetWindow(w, GW_HWNDNEXT))
        if (Eligible(w) && IsZoomed(w)) ShowWindow(w, SW_SHOWNORMAL);
    int32_t (*table)[5] = ctx->system.arrange;
    int n = 0;
    // Takes windows from the front of the Z order backwards, so row 0 is the frontmost. The limit
    // of 12 matches the last entry of tiles in Layout, and the table needs at least that many
    // rows. Window handles have 32 significant bits, so int32_t can hold them.
    for (HWND w = GetWindow(level, GW_HWNDFIRST); w && n < 12; w = GetWindow(w, GW_HWNDNEXT))
        if (Eligible(w)) table[n++][0] = int32_t(uintptr_t(w));
    ctx->system.arrangeCount = n;
    SetResultInt(result, 1);
    // The result is already 1 here, so finding nothing to arrange gives a beep but no failure.
    if (n == 0) {
        MessageBeep(0);
        return;
    }
    if (style == 'S')
        Stack(a, n, caption, fy, table);
    else
        Layout(a, style, n, table);
    for (int i = n - 1; i >= 0; --i) {
        // Going through uint32_t keeps a handle with its top bit set from being sign-extended.
        HWND w = reinterpret_cast<HWND>(uintptr_t(uint32_t(table[i][0])));
        // The table holds edges, so width and height are formed here. Neither activation nor Z
        // order changes during the moves.
        SetWindowPos(w, nullptr, table[i][1], table[i][2], table[i][3] - table[i][1], table[i][4] - table[i][2],
                     SWP_NOACTIVATE | SWP_NOZORDER);
    }
    // The frontmost window of the arrangement is brought up last, by the dialog method because
    // activate is 0.
    WinToForeground(ctx, reinterpret_cast<HWND>(uintptr_t(uint32_t(table[0][0]))), 0);
}
