// process_lookup.cpp: finding a running process by its program name or id.
// On Windows NT the terminal-services list of the caller's session is asked
// when the caller wants only that session, else the performance data of the
// registry; where the performance data holds no Process object (as under
// Wine), a tool-help snapshot gives the same answers. On the Windows 95
// family the tool-help entries resolved at start-up are used. Also the
// look-up of the performance-counter index texts.
#include "system/process_lookup.h"
#include "engine/errors.h"
#include "engine/process_state.h"
#include "files/path_helpers.h"
#include "system/run.h"

#include <stdlib.h>
#include <string.h>
#include <tlhelp32.h>
#include <wchar.h>
#include <winperf.h>
#include <wtsapi32.h>

#include <string>
#include <vector>

namespace {

// What a name argument is compared with: its file name and, when given, its
// extension.
struct NameKey {
    // ProgramMatches compares name and ext separately, while the performance search gets name and
    // full, because it compares an instance name as one whole string.
    std::wstring name, ext, full;  // full: "name.ext", or the name alone
};

// Copies the split parts into strings of its own, so the key stays valid after the text is gone;
// ProcessFind relies on this when it passes a temporary. For "notepad.exe" the key holds
// "notepad", "exe" and "notepad.exe".
NameKey MakeKey(const wchar_t* text) {
    PathParts<wchar_t> p;
    SplitParts(text, p);
    NameKey k;
    k.name.assign(p.name, p.nameLen);
    k.ext.assign(p.ext, p.extLen);
    k.full = k.name;
    if (!k.ext.empty()) k.full += L"." + k.ext;
    return k;
}

// A process's program (a file name, perhaps with a path) against the key:
// equal file names, and equal extensions unless the key has none.
bool ProgramMatches(const NameKey& key, const wchar_t* program) {
    PathParts<wchar_t> p;
    SplitParts(program, p);
    std::wstring name(p.name, p.nameLen), ext(p.ext, p.extLen);
    if (lstrcmpiW(name.c_str(), key.name.c_str()) != 0) return false;
    return key.ext.empty() || lstrcmpiW(ext.c_str(), key.ext.c_str()) == 0;
}

// Converts in two passes, the first only to learn the length. That length counts the terminating
// null, so "cmd" gives 4 and the final resize cuts the string back to 3. When the conversion
// fails, the result is an empty string, which ProcessFind then rejects as a name.
std::wstring Widen(ScriptContext* ctx, const char* s) {
    int n = MultiByteToWideChar(ctx->settings.codePage, 0, s, -1, nullptr, 0);
    std::wstring w(n > 0 ? size_t(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(ctx->settings.codePage, 0, s, -1, &w[0], n);
    w.resize(wcslen(w.c_str()));
    return w;
}

// One search request, passed unchanged through the NT methods. The key is only borrowed and must
// outlive the search; id counts only while key is null.
struct Query {
    const NameKey* key;  // null: by id
    DWORD id;
    // Nonzero asks for processes of the caller's own session.
    int session;
    wchar_t* nameOut;    // optional: the program name of the process found
    int nameCap;
};

// Cuts a long name to nameCap - 1 characters and always terminates it; a null name is stored as an
// empty string.
void PutName(const Query& q, const wchar_t* name) {
    if (q.nameOut && q.nameCap > 0) lstrcpynW(q.nameOut, name ? name : L"", q.nameCap);
}

// ---- Terminal services: the caller's session only. 1 when the list could
// be read (answer set), 0 when this method is not available.
int SessionLookup(const Query& q, int* answer) {
    // The library is loaded at run time, so a system without it, or without one of the three
    // functions, makes this return 0 and FindNt goes on to the performance data.
    HMODULE wts = LoadLibraryA("WTSAPI32.DLL");
    if (!wts) return 0;
    typedef BOOL(WINAPI * EnumFn)(HANDLE, DWORD, DWORD, WTS_PROCESS_INFOW**, DWORD*);
    typedef void(WINAPI * FreeFn)(void*);
    typedef BOOL(WINAPI * QueryFn)(HANDLE, DWORD, WTS_INFO_CLASS, LPWSTR*, DWORD*);
    auto enumerate = reinterpret_cast<EnumFn>(GetProcAddress(wts, "WTSEnumerateProcessesW"));
    auto release = reinterpret_cast<FreeFn>(GetProcAddress(wts, "WTSFreeMemory"));
    auto query = reinterpret_cast<QueryFn>(GetProcAddress(wts, "WTSQuerySessionInformationW"));
    int done = 0;
    LPWSTR sessionData = nullptr;
    DWORD bytes = 0;
    if (enumerate && release && query &&
        query(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, WTSSessionId, &sessionData, &bytes) && sessionData &&
        bytes >= sizeof(DWORD)) {
        // The query hands its result back through a string pointer, but for WTSSessionId the
        // buffer holds a DWORD, hence the size test before it and the cast here.
        DWORD session = *reinterpret_cast<DWORD*>(sessionData);
        WTS_PROCESS_INFOW* list = nullptr;
        DWORD count = 0;
        if (enumerate(WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &count) && list && count) {
            // From here the list is final: even when no entry matches, 1 is returned with an
            // answer of 0, and FindNt asks no other method.
            done = 1;
            *answer = 0;
            for (DWORD i = 0; i < count; ++i) {
                if (list[i].SessionId != session) continue;
                // An entry may come without a name, so the pointer is tested before the
                // comparison.
                bool match = q.key ? list[i].pProcessName && ProgramMatches(*q.key, list[i].pProcessName)
                                   : list[i].ProcessId == q.id;
                if (match) {
                    PutName(q, list[i].pProcessName);
                    *answer = int(list[i].ProcessId);
                    break;
                }
            }
        }
        if (list) release(list);
    }
    // Both buffers must be released before FreeLibrary, because the release function lives in that
    // library.
    if (sessionData) release(sessionData);
    FreeLibrary(wts);
    return done;
}

// ---- Performance data. Answers the id, 0, -1 (noted), or -2 when the data
// holds no Process object (the caller then takes a snapshot).
const int kNoProcessObject = PERF_SEARCH_NO_OBJECT;

// Reads the performance data into a growing heap buffer and leaves the search in it to
// PerfProcessSearch. The heap block and the performance key are given up on each path that got as
// far as the query.
int PerformanceLookup(ScriptContext* ctx, const Query& q) {
    const char* objectIndex = ctx->system.counterProcess;
    // Without the Process object's index there is nothing to ask for: the
    // snapshot answers instead.
    if (!objectIndex[0]) return kNoProcessObject;
    HANDLE heap = GetProcessHeap();
    DWORD size = 16384;
    BYTE* data = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, size));
    if (!data) {
        RecordApiError(ctx, GetLastError(), "HeapAlloc", 1);
        return -1;
    }
    DWORD got;
    LONG e;
    for (;;) {
        // Reset on each round, because the performance key does not report the size it needs and
        // the returned count can't be used after ERROR_MORE_DATA. The buffer grows by 16384 until
        // the data fits: 40000 bytes fit on the third try, at 49152.
        got = size;
        DWORD type = 0;
        e = RegQueryValueExA(HKEY_PERFORMANCE_DATA, objectIndex, nullptr, &type, data, &got);
        if (e != ERROR_MORE_DATA) break;
        size += 16384;
        // Kept in a second pointer, since a failed reallocation leaves the old block allocated and
        // it still has to be freed.
        BYTE* bigger = static_cast<BYTE*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, data, size));
        if (!bigger) {
            RecordApiError(ctx, GetLastError(), "HeapReAlloc", 1);
            HeapFree(heap, 0, data);
            RegCloseKey(HKEY_PERFORMANCE_DATA);
            return -1;
        }
        data = bigger;
    }
    int answer;
    if (e != ERROR_SUCCESS) {
        RecordApiError(ctx, DWORD(e), "RegQueryValueEx", 1);
        answer = -1;
    } else {
        const char* idIndex = ctx->system.counterIdProcess;
        const char* failure = nullptr;
        // A missing id-counter index is passed as 0, which makes the search fail with -1 once the
        // object has been found. The line after the call then names the missing index as the cause
        // instead of the search's own text.
        answer = PerfProcessSearch(data, got < size ? got : size, DWORD(strtoul(objectIndex, nullptr, 10)),
                                   idIndex[0] ? DWORD(strtoul(idIndex, nullptr, 10)) : 0,
                                   q.key ? q.key->name.c_str() : nullptr, q.key ? q.key->full.c_str() : nullptr,
                                   q.id, q.nameOut, q.nameCap, &failure);
        if (!idIndex[0] && answer == -1) failure = "GetMyCounterIndex (2)";
        if (answer == -1 && failure) RecordApiError(ctx, 0, failure, 1);
    }
    HeapFree(heap, 0, data);
    // Querying this predefined key opens it implicitly, so it is closed here to let the system
    // release the performance data.
    RegCloseKey(HKEY_PERFORMANCE_DATA);
    return answer;
}

// ---- Tool-help snapshot (Windows NT when the performance data has no
// Process object).
int SnapshotLookup(ScriptContext* ctx, const Query& q) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) {
        RecordApiError(ctx, GetLastError(), "CreateToolhelp32Snapshot (1)", 1);
        return -1;
    }
    DWORD mySession = 0;
    // The own session is needed only for the filter below; without a session request, processes of
    // all sessions are compared.
    if (q.session) ProcessIdToSessionId(GetCurrentProcessId(), &mySession);
    PROCESSENTRY32W e;
    // The structure size must be set before the first call, or the tool-help function fails.
    e.dwSize = sizeof e;
    int answer = 0;
    if (!Process32FirstW(snap, &e)) {
        RecordApiError(ctx, GetLastError(), "Process32First", 1);
    } else {
        do {
            if (q.session) {
                DWORD s = 0;
                // A process whose session can't be determined is passed over as if it belonged to
                // another one. The continue still runs the loop condition, so the walk moves on to
                // the next entry.
                if (!ProcessIdToSessionId(e.th32ProcessID, &s) || s != mySession) continue;
            }
            bool match = q.key ? ProgramMatches(*q.key, e.szExeFile) : e.th32ProcessID == q.id;
            if (match) {
                PutName(q, e.szExeFile);
                answer = int(e.th32ProcessID);
                break;
            }
        } while (Process32NextW(snap, &e));
    }
    CloseHandle(snap);
    return answer;
}

// Tries the methods in order. The session list is asked only when a session was requested, and the
// snapshot is taken only when the performance data has no Process object; an error of -1 is
// returned as it is, without a further attempt.
int FindNt(ScriptContext* ctx, const Query& q) {
    int answer = 0;
    if (q.session && SessionLookup(q, &answer)) return answer;
    answer = PerformanceLookup(ctx, q);
    if (answer == kNoProcessObject) answer = SnapshotLookup(ctx, q);
    return answer;
}

// ---- The Windows 95 family: the tool-help entries of start-up, with a
// module walk for names.
int Find9x(ScriptContext* ctx, const char* text, int byId) {
    typedef HANDLE(WINAPI * SnapFn)(DWORD, DWORD);
    typedef BOOL(WINAPI * ProcFn)(HANDLE, PROCESSENTRY32*);
    typedef BOOL(WINAPI * ModFn)(HANDLE, MODULEENTRY32*);
    auto snapshot = reinterpret_cast<SnapFn>(ctx->entry.createSnapshot);
    auto first = reinterpret_cast<ProcFn>(ctx->entry.process32First);
    auto next = reinterpret_cast<ProcFn>(ctx->entry.process32Next);
    auto modFirst = reinterpret_cast<ModFn>(ctx->entry.module32First);
    auto modNext = reinterpret_cast<ModFn>(ctx->entry.module32Next);
    // All five entries are required, also for a search by id, which uses only the first three.
    if (!snapshot || !first || !next || !modFirst || !modNext) {
        RecordApiError(ctx, 0, "GetProcAddress", 1);
        return -1;
    }
    HANDLE snap = snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) {
        RecordApiError(ctx, GetLastError(), "CreateToolhelp32Snapshot (1)", 1);
        return -1;
    }
    DWORD id = DWORD(strtoul(text, nullptr, 10));
    PROCESSENTRY32 p;
    p.dwSize = sizeof p;
    int answer = 0;
    if (!first(snap, &p)) {
        RecordApiError(ctx, GetLastError(), "Process32First", 1);
    } else {
        do {
            // Here continue jumps to the loop condition, which stops the walk as soon as answer is
            // nonzero and otherwise fetches the next process.
            if (byId) {
                if (p.th32ProcessID == id) answer = int(p.th32ProcessID);
                continue;
            }
            HANDLE mods = snapshot(TH32CS_SNAPMODULE, p.th32ProcessID);
            if (mods == INVALID_HANDLE_VALUE) {
                RecordApiError(ctx, GetLastError(), "CreateToolhelp32Snapshot (2)", 1);
                // Nothing needs closing for this process, as no module snapshot was obtained; the
                // process snapshot is still closed after the loop.
                answer = -1;
                break;
            }
            MODULEENTRY32 m;
            m.dwSize = sizeof m;
            if (modFirst(mods, &m)) {
                do {
                    // Only the module whose id the process entry gives as its own is compared.
                    // Other modules are skipped by way of the loop condition, and the break below
                    // ends the walk once that one has been tested, whether it matched or not.
                    if (m.th32ModuleID != p.th32ModuleID) continue;
                    // Either the bare module name equals the text, ignoring case, or
                    // ProgramSearchPathA accepts the text for the module's full path.
                    if (lstrcmpiA(m.szModule, text) == 0 || ProgramSearchPathA(ctx, text, m.szExePath, ".EXE"))
                        answer = int(m.th32ProcessID);
                    break;
                } while (modNext(mods, &m));
            }
            CloseHandle(mods);
        } while (!answer && next(snap, &p));
    }
    CloseHandle(snap);
    return answer;
}

}  // namespace

// Walks a raw performance block: the header, its first object, that object's counter definitions,
// then the instances, each followed by its own counter block. Returns the id of the first matching
// instance, 0 when none matches, -1 with a failure text when the id counter can't be located, or
// PERF_SEARCH_NO_OBJECT when the first object isn't the wanted one or its header doesn't hold
// together.
int PerfProcessSearch(const void* block, size_t size, uint32_t objectIndex, uint32_t counterIndex,
                      const wchar_t* name, const wchar_t* nameExt, uint32_t id, wchar_t* nameOut, int nameCap,
                      const char** failure) {
    const BYTE* data = static_cast<const BYTE*>(block);
    const BYTE* end = data + size;
    // Every offset and count is checked against the size returned.
    auto fits = [&](const BYTE* p, size_t n) { return p >= data && p <= end && size_t(end - p) >= n; };
    auto* head = reinterpret_cast<const PERF_DATA_BLOCK*>(data);
    // The signature is four wide characters without a terminator, hence 8 bytes.
    if (!fits(data, sizeof *head) || memcmp(head->Signature, L"PERF", 8) != 0 || head->NumObjectTypes == 0 ||
        head->HeaderLength < sizeof *head || !fits(data + head->HeaderLength, sizeof(PERF_OBJECT_TYPE)))
        return PERF_SEARCH_NO_OBJECT;
    const BYTE* objBase = data + head->HeaderLength;
    auto* object = reinterpret_cast<const PERF_OBJECT_TYPE*>(objBase);
    if (object->ObjectNameTitleIndex != objectIndex || !fits(objBase, object->TotalByteLength) ||
        object->HeaderLength < sizeof *object || object->DefinitionLength < object->HeaderLength ||
        object->DefinitionLength > object->TotalByteLength)
        return PERF_SEARCH_NO_OBJECT;
    const BYTE* objEnd = objBase + object->TotalByteLength;
    const BYTE* defEnd = objBase + object->DefinitionLength;
    long offset = -1;
    // The definitions say where in a counter block the id lies, and that place serves for every
    // instance, so it is looked up once. An index of 0 skips the search and leaves the offset at
    // -1.
    if (counterIndex) {
        const BYTE* c = objBase + object->HeaderLength;
        for (DWORD i = 0; i < object->NumCounters; ++i) {
            auto* def = reinterpret_cast<const PERF_COUNTER_DEFINITION*>(c);
            // A definition shorter than its own structure is refused too: a length of 0 would keep
            // the pointer on the same entry.
            if (c + sizeof *def > defEnd || def->ByteLength < sizeof *def || def->ByteLength > size_t(defEnd - c))
                break;
            if (def->CounterNameTitleIndex == counterIndex) {
                if (def->CounterSize >= sizeof(DWORD) && def->CounterOffset != DWORD(-1)) offset = long(def->CounterOffset);
                break;
            }
            c += def->ByteLength;
        }
    }
    if (offset < 0) {
        if (failure) *failure = "'Performance counter not found'";
        return -1;
    }
    const BYTE* at = defEnd;
    LONG count = object->NumInstances;
    // PERF_NO_INSTANCES is a negative marker and not a count, so an object carrying it goes
    // through no round and the answer is 0.
    for (LONG i = 0; count != PERF_NO_INSTANCES && i < count; ++i) {
        auto* inst = reinterpret_cast<const PERF_INSTANCE_DEFINITION*>(at);
        if (at + sizeof *inst > objEnd || inst->ByteLength < sizeof *inst || inst->ByteLength > size_t(objEnd - at))
            break;
        const BYTE* cb = at + inst->ByteLength;
        auto* counters = reinterpret_cast<const PERF_COUNTER_BLOCK*>(cb);
        // The id must lie wholly within the counter block: with an offset of 12 the block has to
        // be at least 16 bytes long. A damaged entry ends the walk, as the start of the next one
        // could not be trusted.
        if (cb + sizeof *counters > objEnd || counters->ByteLength < sizeof *counters ||
            counters->ByteLength > size_t(objEnd - cb) || size_t(offset) + sizeof(DWORD) > counters->ByteLength)
            break;
        DWORD pid;
        // Copied bytewise, so the offset need not be aligned for a DWORD.
        memcpy(&pid, cb + offset, sizeof pid);
        wchar_t instName[261] = {0};
        if (inst->NameLength >= 2 && inst->NameOffset >= sizeof *inst &&
            inst->NameOffset <= inst->ByteLength && inst->NameLength <= inst->ByteLength - inst->NameOffset) {
            // NameLength counts bytes, so 16 bytes give 8 characters: "notepad" and its null.
            // Longer names are cut to 260, which leaves room for the terminator set below.
            size_t len = inst->NameLength / 2;
            if (len > 260) len = 260;
            memcpy(instName, at + inst->NameOffset, len * 2);
            instName[len] = 0;
        }
        // An instance name may come with or without the extension, so both forms are accepted.
        // Only without a name does the id decide.
        bool match = name ? (lstrcmpiW(instName, name) == 0 || (nameExt && lstrcmpiW(instName, nameExt) == 0))
                          : pid == id;
        if (match) {
            if (nameOut && nameCap > 0) lstrcpynW(nameOut, instName, nameCap);
            return int(pid);
        }
        // The next instance starts right after this one's counter block, not after its definition.
        at = cb + counters->ByteLength;
    }
    return 0;
}

// Looks up by id with no session limit, so the session list is never asked. An error, an unknown
// id and an empty name all come out as 0. On NT the name is the instance name or, when the
// snapshot answered, the program file name.
int ProcessProgramName(ScriptContext* ctx, DWORD pid, wchar_t* out, int capacity) {
    if (capacity <= 0) return 0;
    out[0] = 0;
    if (!IsWindowsNt && !IsWindows9x) return 0;
    Query q = {nullptr, pid, 0, out, capacity};
    if (IsWindowsNt) return FindNt(ctx, q) > 0 && out[0];
    // The Windows 95 family: the snapshot names the program by its path.
    return SnapshotLookup(ctx, q) > 0 && out[0];
}

void GetMyCounterIndex(const char* counterName, char* out, int size) {
    if (size <= 0) return;
    // Set first, so every failure below leaves an empty string; PerformanceLookup treats an empty
    // index as missing.
    out[0] = 0;
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib\\009\\", 0,
                      KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
        return;
    DWORD bytes = 0, type = 0;
    if (RegQueryValueExA(k, "Counter", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && type == REG_MULTI_SZ &&
        bytes) {
        // The two extra zero bytes end the last string even when the registry value was stored
        // without its terminators.
        std::vector<char> data(bytes + 2, 0);
        if (RegQueryValueExA(k, "Counter", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) ==
            ERROR_SUCCESS) {
            // Pairs of index text and name text.
            const char* p = data.data();
            const char* last = data.data() + bytes;
            // Each round takes two strings: with the data "2", "System", a search for "System"
            // yields "2". An empty string or an index without a name ends the walk, and the
            // comparison is case-sensitive.
            while (p < last && *p) {
                const char* index = p;
                p += strlen(p) + 1;
                if (p >= last || !*p) break;
                const char* name = p;
                p += strlen(p) + 1;
                if (strlen(name) <= 255 && strcmp(name, counterName) == 0) {
                    lstrcpynA(out, index, size);
                    break;
                }
            }
        }
    }
    RegCloseKey(k);
}

int ProcessFind(ScriptContext* ctx, const char* text, int session, int byId) {
    if (!text) text = "";
    if (IsWindowsNt) {
        Query q = {nullptr, 0, session, nullptr, 0};
        // Declared outside the branch because the query keeps a pointer to it until FindNt has
        // returned.
        NameKey key;
        if (byId) {
            // Reads leading digits only: "12abc" gives 12, and text without digits gives 0.
            q.id = DWORD(strtoul(text, nullptr, 10));
        } else {
            key = MakeKey(Widen(ctx, text).c_str());
            // A null or empty text ends here when searching by name, so no method is ever given an
            // empty name to compare.
            if (key.name.empty()) {
                RecordApiError(ctx, 0, "'Invalid application name'", 1);
                return -1;
            }
            q.key = &key;
        }
        return FindNt(ctx, q);
    }
    if (IsWindows9x) return Find9x(ctx, text, byId);
    RecordApiError(ctx, GetLastError(), "'Unsupported platform'", 1);
    return -1;
}

// The wide form searches by name only and needs no code page conversion; it follows the same path
// through FindNt as ProcessFind and answers -1 off the NT family.
int ProcessFindW(ScriptContext* ctx, const wchar_t* name, int session) {
    if (!IsWindowsNt) {
        RecordApiError(ctx, GetLastError(), "'Unsupported platform'", 1);
        return -1;
    }
    NameKey key = MakeKey(name ? name : L"");
    if (key.name.empty()) {
        RecordApiError(ctx, 0, "'Invalid application name'", 1);
        return -1;
    }
    Query q = {&key, 0, session, nullptr, 0};
    return FindNt(ctx, q);
}
