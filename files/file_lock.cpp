// file_lock.cpp: FileLockItemize, the list of programs that hold a file
// open, from the system's Restart Manager. The library ("Rstrtmgr.dll",
// from the system folder only) and its entry points are kept in a small
// lock-query object per context, made on first use and freed at shut-down.
#include "files/file_lock.h"

#include <windows.h>

#include <restartmanager.h>

#include <new>
#include <string>

#include "engine/sysdll.h"
#include "files/file_builtins.h"
#include "files/path_search.h"

namespace {

typedef DWORD(WINAPI* RmStartSessionFn)(DWORD*, DWORD, WCHAR*);
typedef DWORD(WINAPI* RmRegisterResourcesFn)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT, LPCWSTR*);
typedef DWORD(WINAPI* RmGetListFn)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, DWORD*);
typedef DWORD(WINAPI* RmEndSessionFn)(DWORD);
typedef BOOL(WINAPI* QueryImageNameFn)(HANDLE, DWORD, LPWSTR, PDWORD);

// Value-initialised by its maker, so the pointers start null and available at 0. available turns 1
// only after all five entry points are found, and the session code calls through the pointers only
// then.
struct FileLockHelper {
    ScriptContext* context;
    int32_t available;
    HMODULE library;
    RmStartSessionFn startSession;
    RmRegisterResourcesFn registerResources;
    RmGetListFn getList;
    RmEndSessionFn endSession;
    QueryImageNameFn queryImageName;
};

// Stores the address even when it is null, so the result tells whether the pointer may be called.
// T follows from the variable, which ties the cast to the declared signature.
template <class T> bool Entry(HMODULE m, const char* name, T* out) {
    *out = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(m, name)));
    return *out != nullptr;
}

// Leaves available at 0 when the library or one entry point is missing; the library handle stays
// in the object for the unload.
void FileLockHelperLoad(FileLockHelper* h) {
    if (h->available) return;
    {
        CriticalErrorsOff quiet;
        h->library = LoadSystemLibrary("Rstrtmgr.dll");
    }
    if (!h->library) return;
    if (!Entry(h->library, "RmStartSession", &h->startSession) ||
        !Entry(h->library, "RmRegisterResources", &h->registerResources) ||
        !Entry(h->library, "RmGetList", &h->getList) || !Entry(h->library, "RmEndSession", &h->endSession))
        return;
    // kernel32 is mapped in every Windows process, so its handle is borrowed without a reference
    // and must not be freed. The image-name call exists only from Windows Vista on, hence the
    // lookup at run time.
    HMODULE kernel = GetModuleHandleA("kernel32");
    if (kernel && Entry(kernel, "QueryFullProcessImageNameW", &h->queryImageName)) h->available = 1;
}

void FileLockHelperUnload(FileLockHelper* h) {
    if (h->library) FreeLibrary(h->library);
    h->library = nullptr;
    h->available = 0;
}

// Null only when memory runs out, with the error set. Otherwise the caller must still test
// available.
FileLockHelper* FileLockHelperGet(ScriptContext* ctx) {
    auto* h = static_cast<FileLockHelper*>(ctx->resState.fileLockHelper);
    if (h) return h;
    h = new (std::nothrow) FileLockHelper();
    if (!h) {
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return nullptr;
    }
    h->context = ctx;
    // Stored before the load, so a failed load is remembered too: later calls get the same object
    // with available at 0 and do not try the library again.
    ctx->resState.fileLockHelper = h;
    FileLockHelperLoad(h);
    return h;
}

// The Restart Manager returns its error codes directly instead of through GetLastError, so the
// code is handed in.
void SessionFailure(ScriptContext* ctx, DWORD code) {
    ErrorInfoSysCode(ctx, code, "FileLockItemize");
    SetError(ctx, MSG_FUNCTION_FAILED);
}

// The session with the file as its one resource; 0 after a failure (1825).
bool FileLockSessionStart(ScriptContext* ctx, FileLockHelper* h, const wchar_t* file, DWORD* session) {
    // RmStartSession writes a key of CCH_RM_SESSION_KEY characters plus the terminator. The key
    // serves only to join the session from elsewhere and is dropped here.
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {0};
    DWORD r = h->startSession(session, 0, key);
    if (r != ERROR_SUCCESS) {
        SessionFailure(ctx, r);
        return false;
    }
    LPCWSTR files[1] = {file};
    r = h->registerResources(*session, 1, files, 0, nullptr, 0, nullptr);
    if (r != ERROR_SUCCESS) {
        // The caller ends a session only after a true result, so one that was started but got no
        // file must be ended here.
        h->endSession(*session);
        SessionFailure(ctx, r);
        return false;
    }
    return true;
}

void FileLockSessionEnd(ScriptContext* ctx, FileLockHelper* h, DWORD session) {
    DWORD r = h->endSession(session);
    // An error from the listing is the more useful one, so a failure to end the session is
    // reported only when none is pending.
    if (r != ERROR_SUCCESS && !HasError(ctx)) SessionFailure(ctx, r);
}

// Process ids are reused by Windows; id and creation time together identify one process.
bool SameTime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// The image paths of the processes that use the file, separated by the
// item delimiter.
int FileLockProcessList(ScriptContext* ctx, FileLockHelper* h, DWORD session, std::wstring& list) {
    UINT needed = 0, have = 0;
    DWORD reasons = 0;
    // Asked with room for no records, the call only counts. Success means that no process uses the
    // file and the list stays empty; ERROR_MORE_DATA is the normal answer otherwise, with the
    // count in needed.
    DWORD r = h->getList(session, &needed, &have, nullptr, &reasons);
    if (r == ERROR_SUCCESS) return 1;
    if (r != ERROR_MORE_DATA) {
        SessionFailure(ctx, r);
        return 1;
    }
    // Up to four records fit on the stack; five or more go to the heap.
    RM_PROCESS_INFO inside[4];
    RM_PROCESS_INFO* records = inside;
    if (needed > 4) {
        records = new (std::nothrow) RM_PROCESS_INFO[needed];
        if (!records) {
            SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
            return 1;
        }
    }
    // On entry have is the room in records, on return the number filled in, which bounds the loop
    // below.
    have = needed;
    r = h->getList(session, &needed, &have, records, &reasons);
    if (r != ERROR_SUCCESS) {
        SessionFailure(ctx, r);
    } else {
        try {
            for (UINT i = 0; i < have; ++i) {
                const RM_PROCESS_INFO& rec = records[i];
                // The limited right is enough for the times and the image path. A process that
                // refuses even this is left out of the list.
                HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, rec.Process.dwProcessId);
                if (!p) continue;
                FILETIME created, ended, kernel, user;
                // The id still names the process that the Restart Manager saw.
                if (GetProcessTimes(p, &created, &ended, &kernel, &user) &&
                    SameTime(created, rec.Process.ProcessStartTime)) {
                    // The delimiter goes in only once the process is confirmed, so skipped records
                    // leave no empty items.
                    if (!list.empty()) list += ctx->settings.itemDelimiterW;
                    wchar_t image[MAX_PATH];
                    DWORD n = MAX_PATH;
                    // n goes in as the buffer size and comes back as the length without the
                    // terminator. When no path can be had, the application name from the record
                    // stands in.
                    if (h->queryImageName(p, 0, image, &n) && n < MAX_PATH) {
                        list.append(image, n);
                    } else {
                        size_t k = 0;
                        while (k < CCH_RM_MAX_APP_NAME + 1 && rec.strAppName[k]) ++k;
                        list.append(rec.strAppName, k);
                    }
                }
                CloseHandle(p);
            }
        } catch (const std::bad_alloc&) {
            // A list cut short by lack of memory is dropped, not delivered as if it were complete.
            list.clear();
            SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        }
    }
    if (records != inside) delete[] records;
    return 1;
}

}  // namespace

// Clearing the context's pointer makes a second call harmless and lets a later query build a new
// object.
void FileLockHelperFree(ScriptContext* ctx) {
    auto* h = static_cast<FileLockHelper*>(ctx->resState.fileLockHelper);
    if (!h) return;
    FileLockHelperUnload(h);
    delete h;
    ctx->resState.fileLockHelper = nullptr;
}

// Finds the file, opens a session, lists and ends it. Each failure on the way falls through to the
// end, so the result is still set, then to an empty string.
void BiFileLockItemize(BUILTIN_ARGS) {
    std::wstring list;
    FileLockHelper* h = FileLockHelperGet(ctx);
    // With h null the memory error is already set, so only a missing Restart Manager is reported
    // here.
    if (h && !h->available) SetError(ctx, MSG_FUNCTION_NOT_SUPPORTED_IN_THIS_VERSION_OF);
    if (h && h->available) {
        wchar_t full[PATHBUF];
        const wchar_t* name = ArgWide(ctx, pack, 1);
        if (!name || !(FileSearchPathW(ctx, full, name, PATHBUF, 0) & 0xFFFF)) {
            // A name that is not found gives an empty list; it becomes an error only when the
            // optional second argument is non-zero.
            if (OptInt(pack, count, 2, 0)) SetError(ctx, MSG_FILE_NOT_FOUND);
        } else {
            DWORD session = 0;
            if (FileLockSessionStart(ctx, h, full, &session)) {
                FileLockProcessList(ctx, h, session, list);
                FileLockSessionEnd(ctx, h, session);
            }
        }
    }
    if (!SetResultWide(ctx, result, list.c_str(), int(list.size()))) SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
}
