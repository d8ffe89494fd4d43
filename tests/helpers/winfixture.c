/* winfixture.c: the window fixture of the window tests. Each argument makes
 * windows:
 *   t:TITLE  a visible top-level window        h:TITLE  a hidden one
 *   c:TITLE  a visible child of the last top-level window
 *   e:TITLE  the same child, disabled
 *   l:TITLE  the same child (of the window before it), made 1.5 seconds later
 *   w:TITLE  a visible top-level window, made 1.5 seconds later
 *   m:TITLE  a top-level window with a menu; a chosen command sets its
 *            title to "menu ID"
 *   d:TITLE  a disabled top-level window with an enabled popup
 *            "TITLE Popup" that it owns
 *   z:TITLE  a visible top-level window that closes itself after 2.5 seconds
 *   b:TITLE|TEXT  a message box with that title and text, once the other
 *            windows are made (the program goes on when it is closed)
 *   k:TITLE  a visible top-level window that adds the number of every mouse
 *            button message it gets (client and non-client) to its title
 *   r:TEXT   a child of the last top-level window with that text that
 *            records its mouse button messages the same way
 *   p:VK,VK  after 0.7 seconds presses these keys (hexadecimal virtual
 *            keys) in order, holds them half a second and releases them
 *   x:SECS   end after SECS seconds (default 30) even when nobody closes
 * The program ends when its last top-level window is closed. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int g_open = 0;
static HWND g_last = NULL;
static const char* g_later[16];
static HWND g_laterParent[16];
static char g_laterKind[16];
static int g_laterCount = 0;
static int g_children = 0;
static int g_press[8];
static int g_pressCount = 0;

static void PressKeys(BOOL down) {
    int i;
    for (i = 0; i < g_pressCount; ++i) {
        int vk = g_press[down ? i : g_pressCount - 1 - i];
        keybd_event((BYTE)vk, (BYTE)MapVirtualKeyA(vk, 0), down ? 0 : KEYEVENTF_KEYUP, 0);
    }
}

static LRESULT CALLBACK FixtureProc(HWND w, UINT m, WPARAM wp, LPARAM lp);

static LRESULT CALLBACK RecorderProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if ((m >= WM_LBUTTONDOWN && m <= WM_MBUTTONDBLCLK) || (m >= WM_NCLBUTTONDOWN && m <= WM_NCMBUTTONDBLCLK)) {
        char t[400];
        int n = GetWindowTextA(w, t, 380);
        if (m >= WM_NCLBUTTONDOWN && m <= WM_NCMBUTTONDBLCLK) sprintf(t + n, " %u/%d", m, (int)wp);
        else sprintf(t + n, " %u", m);
        SetWindowTextA(w, t);
        if (m >= WM_NCLBUTTONDOWN) return 0; /* no caption drags or menus */
    }
    if (m == WM_DESTROY && (GetWindowLongA(w, GWL_STYLE) & WS_CHILD)) return 0;
    return FixtureProc(w, m, wp, lp);
}

static LRESULT CALLBACK FixtureProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
    case WM_COMMAND:
        if (HIWORD(wp) == 0 && lp == 0) {
            char t[32];
            sprintf(t, "menu %u", (unsigned)LOWORD(wp));
            SetWindowTextA(w, t);
            return 0;
        }
        break;
    case WM_TIMER:
        if (wp == 7) DestroyWindow(w);
        return 0;
    case WM_CLOSE: DestroyWindow(w); return 0;
    case WM_DESTROY:
        if (--g_open <= 0) PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
}

static HWND TopLevel(const char* title, BOOL visible, HMENU menu, HWND owner, DWORD style) {
    HWND w = CreateWindowExA(0, "QelFixture", title, style | (visible ? WS_VISIBLE : 0), 100, 100, 300, 200, owner,
                             menu, GetModuleHandleA(NULL), NULL);
    if (w) ++g_open;
    return w;
}

static void Child(const char* title, BOOL enabled) {
    HWND c;
    if (!g_last) return;
    c = CreateWindowExA(0, "STATIC", title, WS_CHILD | WS_VISIBLE, 10, 10, 100, 20, g_last, NULL,
                        GetModuleHandleA(NULL), NULL);
    if (c && !enabled) EnableWindow(c, FALSE);
}

static HMENU FixtureMenu(void) {
    HMENU bar = CreateMenu(), file = CreatePopupMenu(), recent = CreatePopupMenu(), edit = CreatePopupMenu();
    AppendMenuA(file, MF_STRING, 101, "&Open...\tCtrl+O");
    AppendMenuA(file, MF_STRING, 102, "Save &As...");
    AppendMenuA(file, MF_STRING, 104, "Save-As");
    AppendMenuA(recent, MF_STRING, 103, "First file");
    AppendMenuA(file, MF_POPUP, (UINT_PTR)recent, "&Recent");
    AppendMenuA(edit, MF_STRING, 201, "&Copy\tCtrl+C");
    AppendMenuA(bar, MF_POPUP, (UINT_PTR)file, "&File");
    AppendMenuA(bar, MF_POPUP, (UINT_PTR)edit, "&Edit");
    return bar;
}

static void Make(char kind, const char* title) {
    char popup[300];
    switch (kind) {
    case 't': case 'w': g_last = TopLevel(title, TRUE, NULL, NULL, WS_OVERLAPPEDWINDOW); break;
    case 'z':
        g_last = TopLevel(title, TRUE, NULL, NULL, WS_OVERLAPPEDWINDOW);
        if (g_last) SetTimer(g_last, 7, 2500, NULL);
        break;
    case 'h': g_last = TopLevel(title, FALSE, NULL, NULL, WS_OVERLAPPEDWINDOW); break;
    case 'c': case 'l': Child(title, TRUE); break;
    case 'e': Child(title, FALSE); break;
    case 'k':
        g_last = CreateWindowExA(0, "QelRecorder", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200, NULL,
                                 NULL, GetModuleHandleA(NULL), NULL);
        if (g_last) ++g_open;
        break;
    case 'r':
        if (g_last)
            CreateWindowExA(0, "QelRecorder", title, WS_CHILD | WS_VISIBLE | WS_BORDER, 10 + 100 * (g_children++ % 2), 40,
                            90, 30, g_last, NULL, GetModuleHandleA(NULL), NULL);
        break;
    case 'm': g_last = TopLevel(title, TRUE, FixtureMenu(), NULL, WS_OVERLAPPEDWINDOW); break;
    case 'd':
        g_last = TopLevel(title, TRUE, NULL, NULL, WS_OVERLAPPEDWINDOW);
        _snprintf(popup, sizeof popup, "%s Popup", title);
        popup[sizeof popup - 1] = 0;
        TopLevel(popup, TRUE, NULL, g_last, WS_POPUP | WS_CAPTION);
        EnableWindow(g_last, FALSE);
        break;
    }
}

int main(int argc, char** argv) {
    WNDCLASSA wc;
    MSG msg;
    int i, seconds = 30;
    UINT_PTR laterTimer = 0, pressTimer = 0, releaseTimer = 0;
    const char* box = NULL;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = FixtureProc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "QelFixture";
    wc.hCursor = LoadCursor(NULL, IDC_ARROW);
    RegisterClassA(&wc);
    wc.lpfnWndProc = RecorderProc;
    wc.style = CS_DBLCLKS;
    wc.lpszClassName = "QelRecorder";
    RegisterClassA(&wc);
    for (i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (strlen(a) < 2 || a[1] != ':') continue;
        if (a[0] == 'x') seconds = atoi(a + 2);
        else if (a[0] == 'b') box = a + 2;
        else if (a[0] == 'p') {
            const char* q = a + 2;
            while (*q && g_pressCount < 8) {
                g_press[g_pressCount++] = (int)strtol(q, (char**)&q, 16);
                if (*q == ',') ++q;
                else break;
            }
        }
        else if ((a[0] == 'l' || a[0] == 'w') && g_laterCount < 16) {
            g_laterKind[g_laterCount] = a[0];
            g_laterParent[g_laterCount] = g_last;
            g_later[g_laterCount++] = a + 2;
        } else Make(a[0], a + 2);
    }
    if (g_laterCount) laterTimer = SetTimer(NULL, 0, 1500, NULL);
    if (g_pressCount) pressTimer = SetTimer(NULL, 0, 700, NULL);
    SetTimer(NULL, 0, (UINT)seconds * 1000, NULL);
    if (box) {
        char title[256];
        const char* bar = strchr(box, '|');
        size_t n = bar ? (size_t)(bar - box) : strlen(box);
        if (n >= sizeof title) n = sizeof title - 1;
        memcpy(title, box, n);
        title[n] = 0;
        MessageBoxA(NULL, bar ? bar + 1 : "", title, MB_OK);
    }
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        if (msg.message == WM_TIMER && msg.hwnd == NULL) {
            if (laterTimer && msg.wParam == laterTimer) {
                KillTimer(NULL, laterTimer);
                laterTimer = 0;
                for (i = 0; i < g_laterCount; ++i) {
                    if (g_laterKind[i] == 'l') g_last = g_laterParent[i];
                    Make(g_laterKind[i], g_later[i]);
                }
                g_laterCount = 0;
                continue;
            }
            if (pressTimer && msg.wParam == pressTimer) {
                KillTimer(NULL, pressTimer);
                pressTimer = 0;
                PressKeys(TRUE);
                releaseTimer = SetTimer(NULL, 0, 500, NULL);
                continue;
            }
            if (releaseTimer && msg.wParam == releaseTimer) {
                KillTimer(NULL, releaseTimer);
                releaseTimer = 0;
                PressKeys(FALSE);
                continue;
            }
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
