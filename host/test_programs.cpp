// test_programs.cpp: programs that window tests start through the host
// function hostrun(command line): each is started, waited for until its
// windows take input, and ended by the host when it leaves (normally or by
// time-out) if the test has not closed it by then.
#include "host/host.h"

namespace {

CRITICAL_SECTION g_programsLock;
std::vector<HANDLE> g_programs;

struct ProgramsLockInit {
    ProgramsLockInit() { InitializeCriticalSection(&g_programsLock); }
} g_programsLockInit;

}  // namespace

int StartTestProgram(const std::string& commandLine) {
    std::wstring line = Utf8ToWide(commandLine);
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(0);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 0;
    WaitForInputIdle(pi.hProcess, 10000);
    CloseHandle(pi.hThread);
    EnterCriticalSection(&g_programsLock);
    g_programs.push_back(pi.hProcess);
    LeaveCriticalSection(&g_programsLock);
    return int(pi.dwProcessId);
}

void EndTestPrograms() {
    EnterCriticalSection(&g_programsLock);
    for (HANDLE h : g_programs) {
        if (WaitForSingleObject(h, 0) == WAIT_TIMEOUT) TerminateProcess(h, 1);
        CloseHandle(h);
    }
    g_programs.clear();
    LeaveCriticalSection(&g_programsLock);
}

// A window of the host's own process with a menu, since Wine lets a process
// read only the menus of its own windows. It stays hidden, so that the box
// watcher leaves it alone. A chosen command sets its title to "menu ID".
namespace {

LRESULT CALLBACK MenuWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_COMMAND && HIWORD(wp) == 0 && lp == 0) {
        SetWindowTextW(w, (L"menu " + std::to_wstring(LOWORD(wp))).c_str());
        return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

int MakeTestMenuWindow(const std::string& title) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = MenuWindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"QelTestMenuWindow";
        registered = RegisterClassW(&wc) != 0;
    }
    HMENU bar = CreateMenu(), file = CreatePopupMenu(), recent = CreatePopupMenu(), edit = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, 101, L"&Open...\tCtrl+O");
    AppendMenuW(file, MF_STRING, 102, L"Save &As...");
    AppendMenuW(file, MF_STRING, 104, L"Save-As");
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(recent, MF_STRING, 103, L"First file");
    AppendMenuW(file, MF_POPUP, reinterpret_cast<UINT_PTR>(recent), L"&Recent");
    AppendMenuW(edit, MF_STRING, 201, L"&Copy\tCtrl+C");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), L"&Edit");
    HWND w = CreateWindowExW(0, L"QelTestMenuWindow", Utf8ToWide(title).c_str(), WS_OVERLAPPEDWINDOW,
                             100, 100, 300, 200, nullptr, bar, GetModuleHandleW(nullptr), nullptr);
    return int(reinterpret_cast<uintptr_t>(w));
}
