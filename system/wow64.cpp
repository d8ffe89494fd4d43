// wow64.cpp: Wow64FsRedirection and WinProcessIs64Bit, with the system
// entries looked up by name so that the processor runs where they are
// missing.
#include "system/wow64.h"
#include "engine/process_state.h"

namespace {

// F must match the entry's signature and calling convention, because the casts check nothing. The
// result is null when the entry is missing, so callers test it first.
template <typename F>
F Entry(const char* name) {
    HMODULE k = GetModuleHandleA("KERNEL32.DLL");
    return k ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(k, name))) : nullptr;
}

}  // namespace

int Wow64FsRedirection(ScriptContext* ctx, const char* word, intptr_t value) {
    (void)ctx;
    if (!IsWow64 || !GetModuleHandleA("KERNEL32.DLL")) return -1;
    if (word && lstrcmpiA(word, "Disable") == 0) {
        typedef BOOL(WINAPI * DisableFn)(PVOID*);
        auto fn = Entry<DisableFn>("Wow64DisableWow64FsRedirection");
        PVOID old = nullptr;
        if (fn && fn(&old)) return int(intptr_t(old));
        return -1;
    }
    if (word && lstrcmpiA(word, "Revert") == 0) {
        typedef BOOL(WINAPI * RevertFn)(PVOID);
        auto fn = Entry<RevertFn>("Wow64RevertWow64FsRedirection");
        // The value must be the token that "Disable" returned, since the system restores the state
        // from it.
        BOOL r = fn ? fn(reinterpret_cast<PVOID>(value)) : FALSE;
        return r ? int(r) : -1;
    }
    return -1;
}

int WinProcessIs64Bit(HWND window) {
    if (!IsWow64) return 0;
    typedef BOOL(WINAPI * IsWow64Fn)(HANDLE, PBOOL);
    auto fn = Entry<IsWow64Fn>("IsWow64Process");
    if (!fn) return 0;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    // The id stays 0 for a window handle that is not valid.
    if (!pid) return 0;
    // The limited right exists from Windows Vista on and opens more processes than the full one.
    HANDLE process =
        OpenProcess(g_win.isNt6 ? PROCESS_QUERY_LIMITED_INFORMATION : PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (!process) return 0;
    BOOL wow = TRUE;
    // Only a successful call that reports no WOW64 counts as native.
    int answer = fn(process, &wow) && !wow ? 1 : 0;
    CloseHandle(process);
    return answer;
}
