// computer_name.cpp: the ComputerNameGet, ComputerNameSet and NetInfo
// built-ins.
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/process_state.h"
#include "system/computer_name.h"

#include <string.h>

namespace {

// Reads and sets the computer name and lists the network providers. For a name, the script's
// format number is first turned into an internal code: -1 means that the error is already set, -2
// selects the plain Windows call, and 0 or above is a COMPUTER_NAME_FORMAT value for the extended
// call. The extended calls are looked up in KERNEL32 at run time through Entry, so a system
// without them gives an ordinary script error. BiNetInfo works apart from this and builds its list
// from the registry.
typedef BOOL(WINAPI* GetNameExA)(COMPUTER_NAME_FORMAT, LPSTR, LPDWORD);
typedef BOOL(WINAPI* GetNameExW)(COMPUTER_NAME_FORMAT, LPWSTR, LPDWORD);
typedef BOOL(WINAPI* SetNameExA)(COMPUTER_NAME_FORMAT, LPCSTR);
typedef BOOL(WINAPI* SetNameExW)(COMPUTER_NAME_FORMAT, LPCWSTR);

// The module handle is borrowed from the already loaded library, so it must not be freed.
FARPROC Kernel32Entry(const char* name) {
    HMODULE k = GetModuleHandleA("KERNEL32.DLL");
    return k ? GetProcAddress(k, name) : nullptr;
}

template <typename F>
F Entry(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(Kernel32Entry(name)));
}

// The name of a COMPUTER_NAME_FORMAT request: 0 the plain name, 100 to 107
// the formats 0 to 7. -1 after 1823.
int GetFormat(ScriptContext* ctx, int f) {
    // Before NT 5 the format is ignored, and even an invalid one gets the plain name.
    if (!g_win.isNt5 || f == 0) return -2;
    if (f < 100 || f > 107) {
        SetError(ctx, MSG_INVALID_FORMAT);
        return -1;
    }
    // For example 103 becomes 3, ComputerNameDnsFullyQualified.
    return f - 100;
}

int SetFormat(ScriptContext* ctx, int f) {
    if (!g_win.isNt5) return -2;
    // Equal to 5, so format 0 sets the same name as format 105.
    if (f == 0) return ComputerNamePhysicalDnsHostname;
    // 107 is refused because Windows cannot set the fully qualified name as a whole.
    if (f >= 104 && f <= 106) return f - 100;
    SetError(ctx, MSG_INVALID_FORMAT);
    return -1;
}

}  // namespace

void BiComputerNameGet(BUILTIN_ARGS) {
    (void)id, (void)count;
    int format = GetFormat(ctx, ArgInt(pack, 1));
    if (format == -1) return;
    if (wide) {
        wchar_t name[TEXTBUF];
        DWORD size = TEXTBUF;
        BOOL ok;
        if (format >= 0) {
            auto fn = Entry<GetNameExW>("GetComputerNameExW");
            // A missing entry point counts as a failed call and ends in the same error below.
            ok = fn && fn(COMPUTER_NAME_FORMAT(format), name, &size);
        } else {
            ok = GetComputerNameW(name, &size);
        }
        if (!ok) {
            SetError(ctx, MSG_COMPUTERNAMEGET_ERROR_GETTING_COMPUTER_NAME);
            return;
        }
        SetResultWide(ctx, result, name);
        return;
    }
    char name[TEXTBUF];
    DWORD size = TEXTBUF;
    BOOL ok;
    if (format >= 0) {
        auto fn = Entry<GetNameExA>("GetComputerNameExA");
        ok = fn && fn(COMPUTER_NAME_FORMAT(format), name, &size);
    } else {
        ok = GetComputerNameA(name, &size);
    }
    if (!ok) {
        SetError(ctx, MSG_COMPUTERNAMEGET_ERROR_GETTING_COMPUTER_NAME);
        return;
    }
    SetResultText(ctx, result, name);
}

namespace {

// A negative f can only be -2 here, since NameSet has already returned on -1.
BOOL SetName(int f, const char* name) {
    if (f < 0) return SetComputerNameA(name);
    auto fn = Entry<SetNameExA>("SetComputerNameExA");
    return fn && fn(COMPUTER_NAME_FORMAT(f), name);
}
BOOL SetName(int f, const wchar_t* name) {
    if (f < 0) return SetComputerNameW(name);
    auto fn = Entry<SetNameExW>("SetComputerNameExW");
    return fn && fn(COMPUTER_NAME_FORMAT(f), name);
}

// The character type of C picks the matching SetName overload, so both text widths share one set
// of checks.
template <typename C>
int NameSet(ScriptContext* ctx, const C* name, int format) {
    // Tested before the format, so an empty name with a bad format raises no error.
    if (!name || !*name) return 0;
    int f = SetFormat(ctx, format);
    if (f == -1) return 0;
    if (!SetName(f, name)) {
        SetError(ctx, MSG_COMPUTERNAMESET_ERROR_SETTING_COMPUTER_NAME);
        return 0;
    }
    return 1;
}

}  // namespace

int ComputerNameSet(ScriptContext* ctx, const char* name, int format) { return NameSet(ctx, name, format); }
int ComputerNameSetW(ScriptContext* ctx, const wchar_t* name, int format) { return NameSet(ctx, name, format); }

void BiComputerNameSet(BUILTIN_ARGS) {
    (void)id;
    int format = ArgInt(pack, 2);
    int answer = wide ? ComputerNameSetW(ctx, OptWide(ctx, pack, count, 1, L""), format)
                      : ComputerNameSet(ctx, OptText(ctx, pack, count, 1, ""), format);
    if (answer) SetResultInt(result, 1);
}

void BiNetInfo(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    if (ArgInt(pack, 1) == 0) {
        SetResultText(ctx, result, "WINNT");
        return;
    }
    // A zero delimiter would cut the list at its first separator, hence the fallback to TAB.
    char delim = ctx->settings.itemDelimiter ? ctx->settings.itemDelimiter : '\t';
    char answer[1281] = "";
    HKEY key = nullptr;
    if (IsWindowsNt) {
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\NetworkProvider\\Order", 0,
                          KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
            // One byte is held back for the terminator, because registry text may be stored
            // without one.
            DWORD size = sizeof answer - 1, type = 0;
            if (RegQueryValueExA(key, "ProviderOrder", nullptr, &type, reinterpret_cast<BYTE*>(answer), &size) !=
                    ERROR_SUCCESS ||
                (type != REG_SZ && type != REG_EXPAND_SZ))
                size = 0;
            answer[size < sizeof answer ? size : sizeof answer - 1] = 0;
            RegCloseKey(key);
            // With TAB as delimiter, "A,B" becomes "A", TAB, "B".
            for (char* p = answer; *p; ++p)
                if (*p == ',') *p = delim;
        }
    } else if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Enum\\Network", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        // The first sub key of each network component whose class is NetClient.
        char outer[260];
        for (DWORD i = 0; RegEnumKeyA(key, i, outer, sizeof outer) == ERROR_SUCCESS; ++i) {
            HKEY component = nullptr;
            if (RegOpenKeyExA(key, outer, 0, KEY_READ, &component) != ERROR_SUCCESS) continue;
            char inner[260];
            bool found = false;
            // The loop stops at the first match, so a component is listed at most once.
            for (DWORD j = 0; !found && RegEnumKeyA(component, j, inner, sizeof inner) == ERROR_SUCCESS; ++j) {
                char cls[64] = "";
                DWORD size = sizeof cls - 1;
                HKEY item = nullptr;
                if (RegOpenKeyExA(component, inner, 0, KEY_QUERY_VALUE, &item) != ERROR_SUCCESS) continue;
                if (RegQueryValueExA(item, "Class", nullptr, nullptr, reinterpret_cast<BYTE*>(cls), &size) ==
                    ERROR_SUCCESS) {
                    cls[size < sizeof cls ? size : sizeof cls - 1] = 0;
                    found = lstrcmpiA(cls, "NetClient") == 0;
                }
                RegCloseKey(item);
            }
            RegCloseKey(component);
            // The sum leaves room for the name, one delimiter and the terminator. A name that does
            // not fit is skipped, and a shorter one after it can still be added.
            if (found && strlen(answer) + strlen(outer) + 1 < sizeof answer) {
                strcat(answer, outer);
                size_t n = strlen(answer);
                answer[n] = delim;
                answer[n + 1] = 0;
            }
        }
        RegCloseKey(key);
    }
    size_t n = strlen(answer);
    // Each name was added with a delimiter behind it, so the last one is taken off.
    if (n && answer[n - 1] == delim) answer[n - 1] = 0;
    SetResultText(ctx, result, answer);
}
