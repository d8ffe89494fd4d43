// long_names.cpp: the file calls for names of LONG_NAME_FROM characters or
// more, through the extended-length wide names (see long_names.h).
#include "files/long_names.h"

#include <string.h>
#include <wchar.h>

namespace {

// Room for any name the file code resolves (at most 279 characters) once
// made full and prefixed, with a wide margin.
const size_t LN_CAP = 1024;

// The ANSI file calls read names in the ANSI or the OEM code page, whichever is set for the
// process. The conversion must use the same one, or a long name could reach another file than the
// plain call would.
UINT FileApiCodePage() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

// Returns false so that callers can set the last error and leave in one statement.
bool Fail() {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
}

bool Prefixed(const wchar_t* s) {
    return s[0] == '\\' && s[1] == '\\' && (s[2] == '?' || s[2] == '.') && s[3] == '\\';
}

// The ANSI find record the ANSI call would have filled from the wide one.
bool FindDataToAnsi(const WIN32_FIND_DATAW& w, WIN32_FIND_DATAA* a) {
    a->dwFileAttributes = w.dwFileAttributes;
    a->ftCreationTime = w.ftCreationTime;
    a->ftLastAccessTime = w.ftLastAccessTime;
    a->ftLastWriteTime = w.ftLastWriteTime;
    a->nFileSizeHigh = w.nFileSizeHigh;
    a->nFileSizeLow = w.nFileSizeLow;
    a->dwReserved0 = w.dwReserved0;
    a->dwReserved1 = w.dwReserved1;
    UINT cp = FileApiCodePage();
    // A wide character can need more than one byte, so the name may not fit cFileName. The record
    // is useless without it, and the conversion fails as a whole.
    if (!WideCharToMultiByte(cp, 0, w.cFileName, -1, a->cFileName, sizeof a->cFileName, nullptr, nullptr))
        return false;
    // The short name is optional: when it does not convert it is left empty and the record still
    // counts.
    if (!WideCharToMultiByte(cp, 0, w.cAlternateFileName, -1, a->cAlternateFileName, sizeof a->cAlternateFileName,
                             nullptr, nullptr))
        a->cAlternateFileName[0] = 0;
    return true;
}

// The extended form of an ANSI or wide name into a buffer of LN_CAP.
struct Ext {
    // Filled by the constructor and valid only when ok is true. Each Ext puts 1024 wide units, 2
    // KB, on the stack.
    wchar_t w[LN_CAP];
    bool ok;
    explicit Ext(const char* n) : ok(ExtendedNameA(n, w, LN_CAP)) {}
    explicit Ext(const wchar_t* n) : ok(ExtendedNameW(n, w, LN_CAP)) {}
};

}  // namespace

// A null name is not long and goes on to the plain call. The length is that of the name as given,
// in bytes for the ANSI form: 247 takes the plain call, 248 the extended one.
bool IsLongNameA(const char* name) { return name && strlen(name) >= LONG_NAME_FROM; }
bool IsLongNameW(const wchar_t* name) { return name && wcslen(name) >= LONG_NAME_FROM; }

// A prefixed name is copied unchanged; another is made full and gets the prefix for a share or a
// drive. cap counts wide units, terminator included.
bool ExtendedNameW(const wchar_t* name, wchar_t* out, size_t cap) {
    if (!name || !*name || cap < 8) return Fail();
    if (Prefixed(name)) {
        size_t n = wcslen(name);
        if (n + 1 > cap) return Fail();
        memcpy(out, name, (n + 1) * sizeof(wchar_t));
        return true;
    }
    // The extended form takes the name as it stands: make it full first, so
    // that relative parts, "." and ".." and "/" are resolved as usual.
    wchar_t full[LN_CAP];
    // On success n leaves out the terminator. When the buffer is too small, n is the size needed,
    // so LN_CAP or more means that full holds no name.
    DWORD n = GetFullPathNameW(name, LN_CAP, full, nullptr);
    if (n == 0 || n >= LN_CAP) return Fail();
    const wchar_t* prefix;
    const wchar_t* rest;
    // A share loses its two leading backslashes, as the prefix brings its own: \\srv\share\a
    // becomes \\?\UNC\srv\share\a.
    if (full[0] == '\\' && full[1] == '\\') {
        prefix = L"\\\\?\\UNC\\";
        rest = full + 2;
    } else if (full[1] == ':' && full[2] == '\\') {
        prefix = L"\\\\?\\";
        rest = full;
    } else {
        return Fail();
    }
    size_t p = wcslen(prefix), r = wcslen(rest);
    // The prefix takes 4 units for a drive and 8 for a share, so a full drive path of 300 units
    // needs a cap of 305.
    if (p + r + 1 > cap) return Fail();
    memcpy(out, prefix, p * sizeof(wchar_t));
    memcpy(out + p, rest, (r + 1) * sizeof(wchar_t));
    return true;
}

bool ExtendedNameA(const char* name, wchar_t* out, size_t cap) {
    if (!name || !*name) return Fail();
    wchar_t wide[LN_CAP];
    if (!MultiByteToWideChar(FileApiCodePage(), 0, name, -1, wide, LN_CAP)) return Fail();
    return ExtendedNameW(wide, out, cap);
}

// The calls below follow this pattern: a short name goes to the plain call untouched, a long one
// through Ext to the wide call. When Ext fails, the caller gets the failure value of the system
// call, with the last error set by Fail.
HANDLE LnCreateFileA(const char* name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                     DWORD flags, HANDLE templ) {
    if (!IsLongNameA(name)) return CreateFileA(name, access, share, sa, disposition, flags, templ);
    Ext e(name);
    return e.ok ? CreateFileW(e.w, access, share, sa, disposition, flags, templ) : INVALID_HANDLE_VALUE;
}
HANDLE LnCreateFileW(const wchar_t* name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                     DWORD flags, HANDLE templ) {
    if (!IsLongNameW(name)) return CreateFileW(name, access, share, sa, disposition, flags, templ);
    Ext e(name);
    return e.ok ? CreateFileW(e.w, access, share, sa, disposition, flags, templ) : INVALID_HANDLE_VALUE;
}

HANDLE LnFindFirstA(const char* name, WIN32_FIND_DATAA* fd) {
    if (!IsLongNameA(name)) return FindFirstFileA(name, fd);
    Ext e(name);
    if (!e.ok) return INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW w;
    HANDLE h = FindFirstFileW(e.w, &w);
    if (h == INVALID_HANDLE_VALUE) return h;
    if (!FindDataToAnsi(w, fd)) {
        // The caller gets no handle on this path, so the search is closed here. Fail comes after
        // FindClose, so that its error is the one left standing.
        FindClose(h);
        Fail();
        return INVALID_HANDLE_VALUE;
    }
    return h;
}
HANDLE LnFindFirstW(const wchar_t* name, WIN32_FIND_DATAW* fd) {
    if (!IsLongNameW(name)) return FindFirstFileW(name, fd);
    Ext e(name);
    return e.ok ? FindFirstFileW(e.w, fd) : INVALID_HANDLE_VALUE;
}

// The failure value is the one the system call itself uses, so callers need one test for both ways
// to fail.
DWORD LnGetAttributesA(const char* name) {
    if (!IsLongNameA(name)) return GetFileAttributesA(name);
    Ext e(name);
    return e.ok ? GetFileAttributesW(e.w) : INVALID_FILE_ATTRIBUTES;
}
DWORD LnGetAttributesW(const wchar_t* name) {
    if (!IsLongNameW(name)) return GetFileAttributesW(name);
    Ext e(name);
    return e.ok ? GetFileAttributesW(e.w) : INVALID_FILE_ATTRIBUTES;
}
BOOL LnGetAttributesExW(const wchar_t* name, WIN32_FILE_ATTRIBUTE_DATA* data) {
    if (!IsLongNameW(name)) return GetFileAttributesExW(name, GetFileExInfoStandard, data);
    Ext e(name);
    return e.ok && GetFileAttributesExW(e.w, GetFileExInfoStandard, data);
}

BOOL LnSetAttributesA(const char* name, DWORD attributes) {
    if (!IsLongNameA(name)) return SetFileAttributesA(name, attributes);
    Ext e(name);
    return e.ok && SetFileAttributesW(e.w, attributes);
}
BOOL LnSetAttributesW(const wchar_t* name, DWORD attributes) {
    if (!IsLongNameW(name)) return SetFileAttributesW(name, attributes);
    Ext e(name);
    return e.ok && SetFileAttributesW(e.w, attributes);
}

BOOL LnDeleteA(const char* name) {
    if (!IsLongNameA(name)) return DeleteFileA(name);
    Ext e(name);
    return e.ok && DeleteFileW(e.w);
}
BOOL LnDeleteW(const wchar_t* name) {
    if (!IsLongNameW(name)) return DeleteFileW(name);
    Ext e(name);
    return e.ok && DeleteFileW(e.w);
}

BOOL LnMakeDirA(const char* name) {
    if (!IsLongNameA(name)) return CreateDirectoryA(name, nullptr);
    Ext e(name);
    return e.ok && CreateDirectoryW(e.w, nullptr);
}
BOOL LnMakeDirW(const wchar_t* name) {
    if (!IsLongNameW(name)) return CreateDirectoryW(name, nullptr);
    Ext e(name);
    return e.ok && CreateDirectoryW(e.w, nullptr);
}
BOOL LnRemoveDirA(const char* name) {
    if (!IsLongNameA(name)) return RemoveDirectoryA(name);
    Ext e(name);
    return e.ok && RemoveDirectoryW(e.w);
}
BOOL LnRemoveDirW(const wchar_t* name) {
    if (!IsLongNameW(name)) return RemoveDirectoryW(name);
    Ext e(name);
    return e.ok && RemoveDirectoryW(e.w);
}

// One long name sends both through Ext, since the wide call wants both names wide. The short one
// is then made full and prefixed too.
BOOL LnMoveA(const char* from, const char* to, DWORD flags) {
    if (!IsLongNameA(from) && !IsLongNameA(to)) return MoveFileExA(from, to, flags);
    Ext a(from), b(to);
    return a.ok && b.ok && MoveFileExW(a.w, b.w, flags);
}
BOOL LnMoveW(const wchar_t* from, const wchar_t* to, DWORD flags) {
    if (!IsLongNameW(from) && !IsLongNameW(to)) return MoveFileExW(from, to, flags);
    Ext a(from), b(to);
    return a.ok && b.ok && MoveFileExW(a.w, b.w, flags);
}
// MoveFile takes no flags and fails when the target file exists, whereas LnMoveA leaves that
// choice to its flags.
BOOL LnMovePlainA(const char* from, const char* to) {
    if (!IsLongNameA(from) && !IsLongNameA(to)) return MoveFileA(from, to);
    Ext a(from), b(to);
    return a.ok && b.ok && MoveFileW(a.w, b.w);
}
BOOL LnMovePlainW(const wchar_t* from, const wchar_t* to) {
    if (!IsLongNameW(from) && !IsLongNameW(to)) return MoveFileW(from, to);
    Ext a(from), b(to);
    return a.ok && b.ok && MoveFileW(a.w, b.w);
}

BOOL LnCopyA(const char* from, const char* to, BOOL failIfExists) {
    if (!IsLongNameA(from) && !IsLongNameA(to)) return CopyFileA(from, to, failIfExists);
    Ext a(from), b(to);
    return a.ok && b.ok && CopyFileW(a.w, b.w, failIfExists);
}
BOOL LnCopyW(const wchar_t* from, const wchar_t* to, BOOL failIfExists) {
    if (!IsLongNameW(from) && !IsLongNameW(to)) return CopyFileW(from, to, failIfExists);
    Ext a(from), b(to);
    return a.ok && b.ok && CopyFileW(a.w, b.w, failIfExists);
}
