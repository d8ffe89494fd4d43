/* progfixture.c: a small program that the launching and process tests start.
 *   progfixture exit CODE [MS]      waits MS milliseconds (default 0), ends with CODE
 *   progfixture window TITLE MS     shows a window TITLE; the close command
 *                                   0x0540 or message WM_USER+24 ends it
 *   progfixture ignore TITLE MS     shows a window TITLE that ignores both
 *   progfixture kill PID MS         waits MS milliseconds, then ends process PID
 * Every form ends by itself after MS milliseconds, so that no test can
 * leave it behind. */
#include <windows.h>
#include <stdlib.h>
#include <string.h>

static int g_ignore;

/* Waits while taking input, so that a starter's wait for input idle ends
 * at once. */
static void Pause(DWORD ms) {
    DWORD start = GetTickCount();
    MSG msg;
    for (;;) {
        DWORD done = GetTickCount() - start;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        if (done >= ms) break;
        MsgWaitForMultipleObjects(0, NULL, FALSE, ms - done, QS_ALLINPUT);
    }
}

static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_SYSCOMMAND && (wp & 0xFFF0) == 0x0540) {
        if (!g_ignore) DestroyWindow(w);
        return 0;
    }
    if (m == WM_USER + 24) {
        if (!g_ignore) DestroyWindow(w);
        return 0;
    }
    if (m == WM_TIMER) {
        DestroyWindow(w);
        return 0;
    }
    if (m == WM_DESTROY) {
        PostQuitMessage(3);
        return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
}

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "exit") == 0) {
        if (argc >= 4) Pause((DWORD)atoi(argv[3]));
        return atoi(argv[2]);
    }
    if (argc >= 4 && strcmp(argv[1], "kill") == 0) {
        HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, (DWORD)atoi(argv[2]));
        Pause((DWORD)atoi(argv[3]));
        return h && TerminateProcess(h, 0) ? 0 : 1;
    }
    if (argc >= 4 && (strcmp(argv[1], "window") == 0 || strcmp(argv[1], "ignore") == 0)) {
        WNDCLASSA wc;
        HWND w;
        MSG msg;
        g_ignore = strcmp(argv[1], "ignore") == 0;
        memset(&wc, 0, sizeof wc);
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleA(NULL);
        wc.lpszClassName = "progfixture";
        RegisterClassA(&wc);
        w = CreateWindowA("progfixture", argv[2], WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL, NULL, wc.hInstance, NULL);
        if (!w) return 2;
        ShowWindow(w, SW_SHOWNOACTIVATE);
        SetTimer(w, 1, (UINT)atoi(argv[3]), NULL);
        while (GetMessageA(&msg, NULL, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        return (int)msg.wParam;
    }
    return 1;
}
