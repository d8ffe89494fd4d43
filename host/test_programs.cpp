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
