// folders.cpp: the folder routines (directory test, nested creation,
// changing the current folder, cluster size, shell folders) and the folder
// built-ins DirChange, DirExist, DirGet, DirHome, DirMake, DirRemove,
// DirRename, DirSize and DirWindows, each written once over the character
// type.
#include "files/folders.h"

#include <objbase.h>
#include <shlobj.h>
#include <stdio.h>

#include <string>

#include "engine/messages.h"
#include "engine/sysdll.h"
#include "files/disks.h"
#include "files/file_builtins.h"
#include "files/file_list.h"
#include "files/path_helpers.h"

namespace {

// The size in characters, not bytes, of the path buffers below, for both character types.
const int kWork = TEXTBUF;

template <class C> bool IsRootSeparatorEnd(const C* s, size_t len) {
    // "X:\" or a lone "\": the final separator is the root's own.
    if (len == 1 && IsSlash(unsigned(s[0]))) return true;
    return len == 3 && s[1] == ':' && IsSlash(unsigned(s[2]));
}

// Drops a final separator unless it is the root's own.
template <class C> void DropFinalSlashKeepRoot(C* s) {
    size_t n = Len(s);
    // "C:\Data\" becomes "C:\Data", while "C:\" and "\" stay. The test of n protects the index n -
    // 1 for an empty name.
    if (n && EndsInSlash(s) && !IsRootSeparatorEnd(s, n)) s[n - 1] = 0;
}

// Restores a saved current directory; an error already pending stays the
// one that is reported.
template <class C> void RestoreDir(ScriptContext* ctx, const C* saved) {
    ErrorWordKeeper keep(ctx, ErrorKeep::OverNew);
    // An empty saved name means that the current directory could not be read, so there is nothing
    // to go back to.
    if (saved[0]) DirChangeT(ctx, saved);
}

}  // namespace

// ---------------------------------------------------------------------------
// Routines.

template <class C> int DirExistT(ScriptContext* ctx, const C* name) {
    // A wildcard would make the search below answer for any folder that matches, so such names
    // never count as existing.
    if (!name || !*name || HasWildcard(name)) return 0;
    size_t n = Len(name);
    if (n >= 2 && name[n - 1] == '\\' && name[n - 2] == '\\') return 0;
    // Taken from the name as given, before it is resolved; the extra share test at the end depends
    // on it.
    bool unc = IsUncName(name);
    C full[kWork];
    if (!FullPathResolveT(ctx, name, full, kWork)) return 0;
    DropFinalSlashKeepRoot(full);
    if (full[0] == '.' && full[1] == 0) return 1;
    // ".." exists unless the current directory is a root. "C:\" has length 3 and gives 0; anything
    // longer has a parent.
    if (full[0] == '.' && full[1] == '.' && full[2] == 0) {
        C cur[kWork];
        DoGetCurrentDirectoryT(cur, kWork);
        return Len(cur) > 3;
    }
    size_t len = Len(full);
    // A lone separator means the root of the current drive. Roots have no directory entry to
    // search for, so the drive type decides, here and in the next case.
    if (len == 1 && IsSlash(unsigned(full[0]))) {
        C root[4];
        DriveRoot(CurrentDriveGetT<C>(), root);
        UINT t = Fs<C>::DriveType(root);
        return t != DRIVE_UNKNOWN && t != DRIVE_NO_ROOT_DIR;
    }
    if (len == 3 && full[1] == ':' && IsSlash(unsigned(full[2]))) {
        C root[4];
        DriveRoot(full[0], root);
        UINT t = Fs<C>::DriveType(root);
        return t != DRIVE_UNKNOWN && t != DRIVE_NO_ROOT_DIR;
    }
    CriticalErrorsOff quiet;
    typename Fs<C>::FindData fd;
    HANDLE h = Fs<C>::FindFirst(full, &fd);
    if (h != INVALID_HANDLE_VALUE) {
        FindClose(h);
        // An entry that is a plain file does not count; control falls through to the share test or
        // to 0.
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 1;
    }
    if (unc) {
        // A share root answers only to a search inside it.
        C inside[kWork];
        if (CopyFit(inside, full, kWork) && CatFit(inside, TLIT(C, "\\*.*"), kWork)) {
            h = Fs<C>::FindFirst(inside, &fd);
            if (h != INVALID_HANDLE_VALUE) {
                FindClose(h);
                return 1;
            }
        }
    }
    return 0;
}

// Creates each missing level from left to right by cutting the text at each separator in turn. For
// "C:\a\b" it passes over "C:", then tests or makes "C:\a" and "C:\a\b". A final separator is
// refused, so callers drop it first. Levels made before a failure remain.
template <class C> int DirMakePathT(ScriptContext* ctx, const C* path) {
    if (!path || !*path || EndsInSlash(path)) return 0;
    // The work is done on a copy because the loop writes terminators into the text.
    C p[PATHBUF];
    if (!CopyFit(p, path, PATHBUF)) return 0;
    C* scan = p;
    if (IsUncName(p)) {
        C* server = p + 2;
        C* s = server;
        while (*s && !IsSlash(unsigned(*s))) s = const_cast<C*>(TextChar<C>::Next(s));
        // Server and share must both be present and not empty, as neither can be created as a
        // folder.
        if (s == server || !*s) return 0;
        C* share = s + 1;
        C* t = share;
        while (*t && !IsSlash(unsigned(*t))) t = const_cast<C*>(TextChar<C>::Next(t));
        if (t == share) return 0;
        // With nothing after the share there is no level to make, so the answer is whether the
        // share exists.
        if (!*t) return DirExistT(ctx, p);
        // Scanning starts after the share: in "\\server\share\a" the first level tested is
        // "\\server\share\a".
        scan = t + 1;
        if (!*scan) return 0;
    } else if (IsSlash(unsigned(*scan))) {
        // The leading separator is the root's own and is skipped, or the loop would see an empty
        // first level.
        ++scan;
    }
    for (C* q = scan;; q = const_cast<C*>(TextChar<C>::Next(q))) {
        bool end = !*q;
        if (!end && !IsSlash(unsigned(*q))) continue;
        // Two separators in a row would mean a level without a name, so the path is refused.
        if (!end && IsSlash(unsigned(q[1]))) return 0;
        // The separator is remembered, replaced by a terminator for the test, and put back before
        // the loop moves on. Without that, the path would end at its first level.
        C keep = *q;
        *q = 0;
        // A bare drive is no level to make.
        bool drive = q - p == 2 && p[1] == ':';
        // The order matters: a folder is only created when the cheaper tests and DirExistT have
        // failed, because creating one that exists reports failure.
        bool ok = q == scan || drive || DirExistT(ctx, p) || Fs<C>::MakeDir(p);
        *q = keep;
        if (!ok) return 0;
        if (end) break;
    }
    return 1;
}

// Changes drive first, then folder, since the rest of the name is applied without its drive
// letter. If the folder step fails, the drive change made before it remains.
template <class C> int DirChangeT(ScriptContext* ctx, const C* dir) {
    C d[kWork];
    if (!dir || !CopyFit(d, dir, kWork)) {
        SetError(ctx, MSG_DIRCHANGE_DIR_NOT_FOUND_CHANGED);
        return 0;
    }
    C* rest = d;
    C cur[kWork];
    if (d[0] && d[1] == ':') {
        if (!LogDiskT(ctx, d[0])) return 0;
        rest = d + 2;
        // For a bare "D:", the target is the folder that is current once the drive has been
        // entered, taken without its letter.
        if (!*rest) {
            DoGetCurrentDirectoryT(cur, kWork);
            rest = cur[0] && cur[1] == ':' ? cur + 2 : cur;
        }
    }
    size_t n = Len(rest);
    // A final separator is dropped only from names longer than two characters, so the root "\"
    // survives.
    if (n > 2 && EndsInSlash(rest)) rest[n - 1] = 0;
    if (!*rest || !Fs<C>::SetCurrentDir(rest)) {
        SetError(ctx, MSG_DIRCHANGE_DIR_NOT_FOUND_CHANGED);
        return 0;
    }
    DoGetCurrentDirectoryT(cur, kWork);
    if (IsDriveLetter(cur[0]) && cur[1] == ':') {
        // Windows keeps each drive's current folder in a hidden variable such as "=D:". Changing
        // directory through the system call does not update it, so it is set here for relative
        // names like "D:file" and for child processes. A network folder has no drive letter and
        // sets none.
        C var[4] = {'=', UpperLetter(cur[0]), ':', 0};
        Fs<C>::SetEnv(var, cur);
    }
    return 1;
}

namespace {

#pragma pack(push, 1)
// The register block that goes to the driver and comes back changed. The field order is fixed by
// that interface.
struct DiocRegisters {
    DWORD ebx, edx, ecx, eax, edi, esi, flags;
};
// Filled by the system call, so the byte packing and the order of the fields must stay as they
// are.
struct ExtFreeSpace {
    WORD  size, level;
    DWORD sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
    DWORD freePhysSectors, totalPhysSectors, freeUnits, totalUnits;
    DWORD reserved[2];
};
#pragma pack(pop)

}  // namespace

// The extended free-space call of the Windows 95 family for large drives.
int Win9xDriveSpace(const char* root, DWORD* spc, DWORD* bps, DWORD* freeC, DWORD* totalC) {
    // Returns 0 at once on other systems. The four outputs are written only on success, so a
    // caller can keep values that it already has.
    if (!IsWindows9x || g_win.build <= 1000) return 0;
    HANDLE h = CreateFileA("\\\\.\\VWIN32", 0, 0, nullptr, 0, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    ExtFreeSpace s = {};
    s.size = sizeof s;
    DiocRegisters r = {};
    r.eax = 0x7303;
    r.ecx = sizeof s;
    // Addresses go in as 32-bit register values: the root text in edx, the result block in edi and
    // the block's size in ecx.
    r.edx = DWORD(uintptr_t(root));
    r.edi = DWORD(uintptr_t(&s));
    // The low flag bit is set beforehand and tested after the call. A call that leaves it
    // untouched therefore counts as failed, even if the request itself went through.
    r.flags = 1;
    DWORD got = 0;
    BOOL ok = DeviceIoControl(h, 6, &r, sizeof r, &r, sizeof r, &got, nullptr);
    CloseHandle(h);
    if (!ok || (r.flags & 1)) return 0;
    *spc = s.sectorsPerCluster;
    *bps = s.bytesPerSector;
    *freeC = s.freeClusters;
    *totalC = s.totalClusters;
    return 1;
}

// Answers 0 when the size is not known, as for network names. DirSize then adds up exact sizes
// without rounding.
template <class C> DWORD ClusterSizeGetT(ScriptContext* ctx, const C* path) {
    if (IsUncName(path)) return 0;
    C full[MAX_PATH];
    if (!FullPathResolveT(ctx, path, full, MAX_PATH) || Len(full) < 3) return 0;
    // Cuts the full name to its root, "C:\Data\x" to "C:\". The length test above makes index 3
    // valid.
    full[3] = 0;
    DWORD spc = 0, bps = 0, fc = 0, tc = 0;
    // For example, 8 sectors of 512 bytes make a cluster of 4096.
    DWORD size = Fs<C>::FreeSpace(full, &spc, &bps, &fc, &tc) ? spc * bps : 0;
    char root[MAX_PATH];
    for (int i = 0; i < 4; ++i) root[i] = char(full[i]);
    // When the extended call answers, its figures replace the ones above; when it fails, size
    // stays as it was.
    if (Win9xDriveSpace(root, &spc, &bps, &fc, &tc)) size = spc * bps;
    return size;
}

// ---------------------------------------------------------------------------
// Shell folders.

namespace {
// A folder name with its shell number. common marks the folders shared by all users, whose
// registry entries lie under the machine key rather than the user's.
struct ShellFolderRow {
    const char* name;
    int csidl;
    int common;
};
// Searched from the top without regard to case, so the order carries no meaning. The names must
// match what callers pass, including their spacing: "My Music" but "CommonMusic".
const ShellFolderRow kShellFolders[] = {
    {"Desktop", 0, 0}, {"Programs", 2, 0}, {"Personal", 5, 0}, {"Favorites", 6, 0},
    {"Startup", 7, 0}, {"Recent", 8, 0}, {"SendTo", 9, 0}, {"Start Menu", 11, 0},
    {"My Music", 13, 0}, {"My Video", 14, 0}, {"NetHood", 19, 0}, {"Fonts", 20, 0},
    {"Templates", 21, 0}, {"Common Start Menu", 22, 1}, {"Common Startup", 24, 1}, {"Common Desktop", 25, 1},
    {"AppData", 26, 0}, {"PrintHood", 27, 0}, {"Local AppData", 28, 0}, {"Common Favorites", 31, 1},
    {"Cache", 32, 0}, {"Cookies", 33, 0}, {"History", 34, 0}, {"Common AppData", 35, 1},
    {"My Pictures", 39, 0}, {"Common Programs", 23, 1}, {"Common Templates", 45, 1}, {"Common Documents", 46, 1},
    {"Common Administrative Tools", 47, 1}, {"Administrative Tools", 48, 0}, {"CommonMusic", 53, 1},
    {"CommonPictures", 54, 1}, {"CommonVideo", 55, 1}, {"CD Burning", 59, 0},
};
}  // namespace

// Turns a folder name into its shell number, or -1 when the name is empty or unknown.
int ShellFolderLookup(const char* name, int* common) {
    if (common) *common = 0;
    if (!name || !*name) return -1;
    bool digits = true;
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9') digits = false;
    // A name made only of digits is taken as the number itself: "39" gives 39 without a look at
    // the table, and common stays 0. The empty name was turned away above, as it would pass the
    // digit test.
    if (digits) return atoi(name);
    for (const ShellFolderRow& r : kShellFolders)
        if (lstrcmpiA(r.name, name) == 0) {
            if (common) *common = r.common;
            return r.csidl;
        }
    return -1;
}

// Reads the path straight from the registry. out must hold 260 bytes, the size given to the query.
int ShellFoldersRegRead(const char* name, char* out) {
    out[0] = 0;
    int common = 0;
    // Only the common flag is wanted. The number is ignored, so a name that the table lacks is
    // still looked up, under the current user.
    ShellFolderLookup(name, &common);
    HKEY key;
    if (RegOpenKeyExA(common ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return 0;
    DWORD type = 0, size = 260;
    LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) {
        out[0] = 0;
        return 0;
    }
    // Registry text need not end in a terminator, so one is added after the bytes read, or in the
    // last byte when the buffer is full.
    out[size < 260 ? size : 259] = 0;
    return 1;
}

int ShellFolderPathGet(const char* name, char* out) {
    out[0] = 0;
    int csidl = ShellFolderLookup(name, nullptr);
    if (csidl < 0) return 0;
    typedef HRESULT(WINAPI * GetPathFn)(HWND, int, HANDLE, DWORD, LPSTR);
    int ok = 0;
    // Older systems have the function only in SHFOLDER.DLL, so that library is the second choice.
    const char* libs[] = {"SHELL32.DLL", "SHFOLDER.DLL"};
    for (const char* libName : libs) {
        HMODULE lib = LoadSystemLibrary(libName);
        if (!lib) continue;
        auto fn = reinterpret_cast<GetPathFn>(reinterpret_cast<void*>(GetProcAddress(lib, "SHGetFolderPathA")));
        if (fn) ok = SUCCEEDED(fn(nullptr, csidl, nullptr, 0, out)) ? 1 : 0;
        FreeLibrary(lib);
        // The search ends at the first library that has the function, even if the call failed. out
        // holds a path only when ok is 1.
        if (fn) break;
    }
    if (!ok) out[0] = 0;
    return ok;
}

// Looks up a folder by its GUID text, with or without braces. Each failure answers 0 and, when
// size is positive, leaves out empty.
int KnownFolderPathGet(ScriptContext* ctx, const char* id, char* out, int size) {
    if (size > 0) out[0] = 0;
    if (!id || size <= 0) return 0;
    char text[64];
    // UuidFromString takes the bare form only, so the braces are removed on both sides.
    const char* s = id[0] == '{' ? id + 1 : id;
    if (!CopyFit(text, s, sizeof text)) return 0;
    size_t n = strlen(text);
    if (n && text[n - 1] == '}') text[n - 1] = 0;
    typedef RPC_STATUS(RPC_ENTRY * UuidFn)(unsigned char*, UUID*);
    typedef HRESULT(WINAPI * KnownFn)(REFGUID, DWORD, HANDLE, PWSTR*);
    HMODULE rpc = LoadSystemLibrary("Rpcrt4.dll");
    HMODULE shell = LoadSystemLibrary("SHELL32.DLL");
    int ok = 0;
    if (rpc && shell) {
        // Both functions are looked up at run time, because older systems lack
        // SHGetKnownFolderPath. There the method simply answers 0.
        auto uuid = reinterpret_cast<UuidFn>(reinterpret_cast<void*>(GetProcAddress(rpc, "UuidFromStringA")));
        auto known = reinterpret_cast<KnownFn>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetKnownFolderPath")));
        GUID g;
        PWSTR path = nullptr;
        if (uuid && known && uuid(reinterpret_cast<unsigned char*>(text), &g) == RPC_S_OK &&
            SUCCEEDED(known(g, 0, nullptr, &path)) && path) {
            // The conversion includes the terminator and fails when out is too small, so a path is
            // delivered whole or not at all.
            ok = WideCharToMultiByte(ctx->settings.codePage, 0, path, -1, out, size, nullptr, nullptr) > 0;
            if (!ok) out[0] = 0;
        }
        // The shell allocates the path and the caller must free it, also when the conversion
        // failed.
        if (path) CoTaskMemFree(path);
    }
    if (rpc) FreeLibrary(rpc);
    if (shell) FreeLibrary(shell);
    return ok;
}

// ---------------------------------------------------------------------------
// Built-ins.

namespace {

template <class C> void DirChangeB(TEXT_ARGS) { SetResultInt(result, DirChangeT(ctx, TextArg<C>(ctx, pack, 1))); }

template <class C> void DirExistB(TEXT_ARGS) { SetResultInt(result, DirExistT(ctx, TextArg<C>(ctx, pack, 1))); }

template <class C> void DirGetB(TEXT_ARGS) {
    C cur[kWork + 1];
    DoGetCurrentDirectoryT(cur, kWork);
    // A root already ends in its separator; longer paths get one, "C:\Data" becoming "C:\Data\".
    // The buffer has one extra character for it.
    if (Len(cur) > 3) CatCharFit(cur, C('\\'), kWork + 1);
    SetResultT<C>(ctx, result, cur);
}

template <class C> void DirHomeB(TEXT_ARGS) {
    C path[kWork];
    DWORD n = Fs<C>::ModuleName(ctx->host.hostModule, path, kWork);
    // A length equal to the buffer size or more means that the name was cut off, so it is dropped
    // rather than returned incomplete.
    if (n == 0 || n >= DWORD(kWork)) path[0] = 0;
    C* slash = LastDelimT(path, false);
    // Cuts behind the last delimiter and keeps it, so that the folder ends ready for a file name
    // to follow.
    if (slash) slash[1] = 0;
    else path[0] = 0;
    SetResultT<C>(ctx, result, path);
}

// The per-item steps of DirMake and DirRemove. The drive of the name must
// be ready (LogDisk reports it when not); the step then works on the full
// name from the saved current directory, so that the drive's own current
// directory (which LogDisk enters) never keeps a folder from being removed.
template <class C> int DirItem(ScriptContext* ctx, const C* file, bool make) {
    C saved[kWork];
    DoGetCurrentDirectoryT(saved, kWork);
    C name[kWork];
    CopyFit(name, file, kWork);
    if (name[0] && name[1] == ':') {
        if (!LogDiskT(ctx, name[0])) return 0;
        RestoreDir(ctx, saved);
    }
    int ok = 1;
    size_t n = Len(name);
    // "C:\", "\" and "C:" name no folder that could be made. DirMake counts them as done, while
    // DirRemove passes them on and reports the system's refusal.
    bool rootOnly = IsRootSeparatorEnd(name, n) || (n == 2 && name[1] == ':');
    if (make) {
        if (!rootOnly) {
            // DirMakePathT refuses a final separator, so it must go first.
            DropFinalSlash(name);
            if (!DirMakePathT(ctx, name)) {
                SetError(ctx, MSG_DIRMAKE_DIR_NOT_CREATED);
                ok = 0;
            }
        }
    } else {
        if (!rootOnly) DropFinalSlash(name);
        if (!Fs<C>::RemoveDir(name)) {
            SetError(ctx, MSG_DIRREMOVE_DIR_NOT_REMOVED);
            ok = 0;
        }
    }
    RestoreDir(ctx, saved);
    return ok;
}
template <class C> int DirMakeItem(ScriptContext* ctx, const C* file, const C*, resultants*, int, int) {
    return DirItem(ctx, file, true);
}
template <class C> int DirRemoveItem(ScriptContext* ctx, const C* file, const C*, resultants*, int, int) {
    return DirItem(ctx, file, false);
}

template <class C> void DirMakeB(TEXT_ARGS) {
    SetResultInt(result, FileListProcessT<C>(ctx, TextArg<C>(ctx, pack, 1), nullptr, result, id, FL_NO_WILDCARDS,
                                             DirMakeItem<C>, 0));
}
template <class C> void DirRemoveB(TEXT_ARGS) {
    SetResultInt(result, FileListProcessT<C>(ctx, TextArg<C>(ctx, pack, 1), nullptr, result, id, FL_NO_WILDCARDS,
                                             DirRemoveItem<C>, 1));
}

// Renames one folder. The result is set only on success; each failure sets an error instead. Both
// names are checked before the current drive is touched.
template <class C> void DirRenameB(TEXT_ARGS) {
    C saved[kWork], from[kWork], to[kWork];
    DoGetCurrentDirectoryT(saved, kWork);
    if (!CopyFit(from, TextArg<C>(ctx, pack, 1), kWork)) {
        SetError(ctx, MSG_DIR_RENAME_FROM_FILE_ILLEGAL);
        return;
    }
    if (!CopyFit(to, TextArg<C>(ctx, pack, 2), kWork)) {
        SetError(ctx, MSG_DIR_RENAME_TO_FILE_ILLEGAL);
        return;
    }
    bool fromDrive = from[0] && from[1] == ':';
    bool toDrive = to[0] && to[1] == ':';
    // A folder cannot be moved to another drive by a plain rename, so different letters fail
    // early. The case of the letters does not matter.
    if (fromDrive && toDrive && UpperLetter(from[0]) != UpperLetter(to[0])) {
        SetError(ctx, MSG_FILE_RENAME_RENAME_FAILED);
        return;
    }
    if (toDrive && !fromDrive) {
        SetError(ctx, MSG_DIR_RENAME_TO_FILE_ILLEGAL);
        return;
    }
    if (StrChrT(from, '\t')) {
        SetError(ctx, MSG_DIR_RENAME_FROM_FILE_ILLEGAL);
        return;
    }
    if (StrChrT(to, '\t')) {
        SetError(ctx, MSG_DIR_RENAME_TO_FILE_ILLEGAL);
        return;
    }
    const C* old = from;
    if (fromDrive) {
        // The drive is made current and its letter dropped from the old name. A new name without a
        // drive then refers to the same drive: "D:\a" and "\b" give "D:\b".
        if (!LogDiskT(ctx, from[0])) return;
        old = from + 2;
    }
    int ok = Fs<C>::MovePlain(old, to) ? 1 : 0;
    if (!ok) SetError(ctx, MSG_FILE_RENAME_RENAME_FAILED);
    RestoreDir(ctx, saved);
    if (ok) SetResultInt(result, 1);
}

// Sub-folders deeper than the path buffers are still counted: the walk
// keeps its names as strings and the search takes long names.
template <class C> void DirSizeWalk(SizeTotal& total, const C* dir, DWORD cluster) {
    std::basic_string<C> pattern(dir);
    if (!EndsInSlash(pattern.c_str())) pattern += C('\\');
    // The length up to and including the separator. Cutting the pattern there gives the folder
    // prefix for each sub-folder's name.
    size_t base = pattern.size();
    pattern += TLIT(C, "*.*");
    typename Fs<C>::FindData fd;
    HANDLE h = Fs<C>::FindFirst(pattern.c_str(), &fd);
    // A folder that cannot be searched adds nothing and raises no error, so the total covers what
    // could be read.
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const C* e = fd.cFileName;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // "." and ".." lead back to this folder and its parent; following them would never
            // end. continue still goes through the loop condition, so the search moves on.
            if (e[0] == '.' && (e[1] == 0 || (e[1] == '.' && e[2] == 0))) continue;
            std::basic_string<C> sub(pattern, 0, base);
            sub += e;
            DirSizeWalk(total, sub.c_str(), cluster);
        } else {
            uint64_t size = (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
            // Rounds up to whole clusters, the space used on disk. With 4096, a size of 1 becomes
            // 4096, 5000 becomes 8192 and 0 stays 0.
            if (cluster) size = (size + cluster - 1) / cluster * cluster;
            total.Add(size);
        }
    } while (Fs<C>::FindNext(h, &fd));
    FindClose(h);
}

template <class C> void DirSizeB(TEXT_ARGS) {
    const C* dir = TextArg<C>(ctx, pack, 1);
    if (!DirExistT(ctx, dir)) {
        SetError(ctx, MSG_DIRSIZE_DIRECTORY_NOT_FOUND);
        return;
    }
    // The low bit of the option asks for the size on disk. When the cluster size cannot be found,
    // the exact sizes are added up instead.
    DWORD cluster = (ArgInt(pack, 2) & 1) ? ClusterSizeGetT(ctx, dir) : 0;
    SizeTotal total(OptInt(pack, count, 3, 0));
    DirSizeWalk(total, dir, cluster);
    total.Deliver(ctx, result);
}

template <class C> void DirWindowsB(TEXT_ARGS) {
    int request = ArgInt(pack, 1);
    C path[MAX_PATH + 2];
    path[0] = 0;
    if (request == 0) {
        Fs<C>::WindowsDir(path, MAX_PATH);
    } else if (request == 1) {
        Fs<C>::SystemDir(path, MAX_PATH);
    } else if (request == 2) {
        // On a terminal server the plain call may give a folder private to the user, while this
        // request wants the shared one. The function is looked up by name, since not all systems
        // have it, and the plain call is the fallback.
        bool done = false;
        if (g_win.isNt5) {
            HMODULE k = GetModuleHandleA("KERNEL32.DLL");
            FARPROC fn = k ? GetProcAddress(k, sizeof(C) == 1 ? "GetSystemWindowsDirectoryA"
                                                                 : "GetSystemWindowsDirectoryW")
                           : nullptr;
            typedef UINT(WINAPI * DirFn)(C*, UINT);
            if (fn) {
                UINT n = reinterpret_cast<DirFn>(reinterpret_cast<void*>(fn))(path, MAX_PATH);
                // A value of MAX_PATH or more is the length needed, not the length written, so the
                // buffer then holds no usable path.
                done = n > 0 && n < MAX_PATH;
            }
        }
        if (!done) Fs<C>::WindowsDir(path, MAX_PATH);
    } else {
        SetError(ctx, MSG_DIRWINDOWS_INVALID_REQUEST);
        return;
    }
    size_t n = Len(path);
    // Both branches are compiled for both character types, which is why the casts are needed; only
    // the matching one runs.
    if (sizeof(C) == 1)
        CharUpperBuffA(reinterpret_cast<char*>(path), DWORD(n));
    else
        CharUpperBuffW(reinterpret_cast<wchar_t*>(path), DWORD(n));
    if (n > 3) CatCharFit(path, C('\\'), MAX_PATH + 2);
    SetResultT<C>(ctx, result, path);
}

}  // namespace

void BiDirChange(BUILTIN_ARGS) { FILE_TWIN(DirChangeB); }
void BiDirExist(BUILTIN_ARGS) { FILE_TWIN(DirExistB); }
void BiDirGet(BUILTIN_ARGS) { FILE_TWIN(DirGetB); }
void BiDirHome(BUILTIN_ARGS) { FILE_TWIN(DirHomeB); }
void BiDirMake(BUILTIN_ARGS) { FILE_TWIN(DirMakeB); }
void BiDirRemove(BUILTIN_ARGS) { FILE_TWIN(DirRemoveB); }
void BiDirRename(BUILTIN_ARGS) { FILE_TWIN(DirRenameB); }
void BiDirSize(BUILTIN_ARGS) { FILE_TWIN(DirSizeB); }
void BiDirWindows(BUILTIN_ARGS) { FILE_TWIN(DirWindowsB); }

// The header's templates have their bodies here, so both character types are instantiated for
// callers in other files.
#define FOLDER_INSTANCES(C)                                   \
    template int DirExistT<C>(ScriptContext*, const C*);      \
    template int DirMakePathT<C>(ScriptContext*, const C*);   \
    template int DirChangeT<C>(ScriptContext*, const C*);     \
    template DWORD ClusterSizeGetT<C>(ScriptContext*, const C*);

FOLDER_INSTANCES(char)
FOLDER_INSTANCES(wchar_t)
