// fs_api.h: the system's file, folder and drive calls under one name for
// both character types, so that the file code is written once as templates
// over char (the ANSI calls) and wchar_t (the wide calls); and the small
// bounded text helpers that the file code shares. Every copy helper answers
// whether the whole text fitted: a name that does not fit is refused by its
// caller, never used cut short.
#pragma once
#include <windows.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include "files/long_names.h"
#include "textdata/strprim.h"
#include "textdata/textargs.h"

// Path buffers of the file code: 280 characters, names of at most 279.
#define PATHBUF 280
#define PATHMAX 279

template <class C> struct Fs;

template <> struct Fs<char> {
    typedef WIN32_FIND_DATAA FindData;
    static HANDLE FindFirst(const char* n, FindData* d) { return LnFindFirstA(n, d); }
    static BOOL FindNext(HANDLE h, FindData* d) { return FindNextFileA(h, d); }
    static DWORD Attributes(const char* n) { return LnGetAttributesA(n); }
    static BOOL SetAttributes(const char* n, DWORD a) { return LnSetAttributesA(n, a); }
    static HANDLE Create(const char* n, DWORD access, DWORD share, DWORD disp, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
        return LnCreateFileA(n, access, share, nullptr, disp, flags, nullptr);
    }
    static DWORD CurrentDir(DWORD size, char* buf) { return GetCurrentDirectoryA(size, buf); }
    static BOOL SetCurrentDir(const char* d) { return SetCurrentDirectoryA(d); }
    static DWORD Env(const char* name, char* buf, DWORD size) { return GetEnvironmentVariableA(name, buf, size); }
    static BOOL SetEnv(const char* name, const char* value) { return SetEnvironmentVariableA(name, value); }
    static UINT DriveType(const char* root) { return GetDriveTypeA(root); }
    static BOOL MakeDir(const char* d) { return LnMakeDirA(d); }
    static BOOL RemoveDir(const char* d) { return LnRemoveDirA(d); }
    static BOOL Move(const char* a, const char* b, DWORD flags) { return LnMoveA(a, b, flags); }
    static BOOL MovePlain(const char* a, const char* b) { return LnMovePlainA(a, b); }
    static BOOL Copy(const char* a, const char* b, BOOL failIfExists) { return LnCopyA(a, b, failIfExists); }
    static BOOL Delete(const char* n) { return LnDeleteA(n); }
    static DWORD Search(const char* name, DWORD size, char* out) {
        char* part = nullptr;
        return SearchPathA(nullptr, name, nullptr, size, out, &part);
    }
    static BOOL FreeSpace(const char* root, DWORD* spc, DWORD* bps, DWORD* freeC, DWORD* totalC) {
        return GetDiskFreeSpaceA(root, spc, bps, freeC, totalC);
    }
    static DWORD ShortPath(const char* n, char* out, DWORD size) { return GetShortPathNameA(n, out, size); }
    static DWORD TempPath(DWORD size, char* out) { return GetTempPathA(size, out); }
    static UINT TempName(const char* dir, const char* prefix, char* out) { return GetTempFileNameA(dir, prefix, 0, out); }
    static DWORD ModuleName(HMODULE m, char* out, DWORD size) { return GetModuleFileNameA(m, out, size); }
    static DWORD SystemDir(char* out, UINT size) { return GetSystemDirectoryA(out, size); }
    static DWORD WindowsDir(char* out, UINT size) { return GetWindowsDirectoryA(out, size); }
    static BOOL VolumeInfo(const char* root, char* name, DWORD nameSize, DWORD* serial, DWORD* maxLen, DWORD* flags,
                           char* fs, DWORD fsSize) {
        return GetVolumeInformationA(root, name, nameSize, serial, maxLen, flags, fs, fsSize);
    }
    static int CompareNoCase(const char* a, const char* b) { return lstrcmpiA(a, b); }
};

template <> struct Fs<wchar_t> {
    typedef WIN32_FIND_DATAW FindData;
    static HANDLE FindFirst(const wchar_t* n, FindData* d) { return LnFindFirstW(n, d); }
    static BOOL FindNext(HANDLE h, FindData* d) { return FindNextFileW(h, d); }
    static DWORD Attributes(const wchar_t* n) { return LnGetAttributesW(n); }
    static BOOL SetAttributes(const wchar_t* n, DWORD a) { return LnSetAttributesW(n, a); }
    static HANDLE Create(const wchar_t* n, DWORD access, DWORD share, DWORD disp, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
        return LnCreateFileW(n, access, share, nullptr, disp, flags, nullptr);
    }
    static DWORD CurrentDir(DWORD size, wchar_t* buf) { return GetCurrentDirectoryW(size, buf); }
    static BOOL SetCurrentDir(const wchar_t* d) { return SetCurrentDirectoryW(d); }
    static DWORD Env(const wchar_t* name, wchar_t* buf, DWORD size) { return GetEnvironmentVariableW(name, buf, size); }
    static BOOL SetEnv(const wchar_t* name, const wchar_t* value) { return SetEnvironmentVariableW(name, value); }
    static UINT DriveType(const wchar_t* root) { return GetDriveTypeW(root); }
    static BOOL MakeDir(const wchar_t* d) { return LnMakeDirW(d); }
    static BOOL RemoveDir(const wchar_t* d) { return LnRemoveDirW(d); }
    static BOOL Move(const wchar_t* a, const wchar_t* b, DWORD flags) { return LnMoveW(a, b, flags); }
    static BOOL MovePlain(const wchar_t* a, const wchar_t* b) { return LnMovePlainW(a, b); }
    static BOOL Copy(const wchar_t* a, const wchar_t* b, BOOL failIfExists) { return LnCopyW(a, b, failIfExists); }
    static BOOL Delete(const wchar_t* n) { return LnDeleteW(n); }
    static DWORD Search(const wchar_t* name, DWORD size, wchar_t* out) {
        wchar_t* part = nullptr;
        return SearchPathW(nullptr, name, nullptr, size, out, &part);
    }
    static BOOL FreeSpace(const wchar_t* root, DWORD* spc, DWORD* bps, DWORD* freeC, DWORD* totalC) {
        return GetDiskFreeSpaceW(root, spc, bps, freeC, totalC);
    }
    static DWORD ShortPath(const wchar_t* n, wchar_t* out, DWORD size) { return GetShortPathNameW(n, out, size); }
    static DWORD TempPath(DWORD size, wchar_t* out) { return GetTempPathW(size, out); }
    static UINT TempName(const wchar_t* dir, const wchar_t* prefix, wchar_t* out) {
        return GetTempFileNameW(dir, prefix, 0, out);
    }
    static DWORD ModuleName(HMODULE m, wchar_t* out, DWORD size) { return GetModuleFileNameW(m, out, size); }
    static DWORD SystemDir(wchar_t* out, UINT size) { return GetSystemDirectoryW(out, size); }
    static DWORD WindowsDir(wchar_t* out, UINT size) { return GetWindowsDirectoryW(out, size); }
    static BOOL VolumeInfo(const wchar_t* root, wchar_t* name, DWORD nameSize, DWORD* serial, DWORD* maxLen,
                           DWORD* flags, wchar_t* fs, DWORD fsSize) {
        return GetVolumeInformationW(root, name, nameSize, serial, maxLen, flags, fs, fsSize);
    }
    static int CompareNoCase(const wchar_t* a, const wchar_t* b) { return lstrcmpiW(a, b); }
};

// ---------------------------------------------------------------------------
// Bounded text helpers over units.

template <class C> inline size_t Len(const C* s) { return s ? TextChar<C>::Length(s) : 0; }

// Copies src into dst of cap units (NUL included); false, with dst empty,
// when it does not fit.
template <class C> inline bool CopyFit(C* dst, const C* src, size_t cap) {
    size_t n = Len(src);
    if (n + 1 > cap) {
        if (cap) dst[0] = 0;
        return false;
    }
    memmove(dst, src ? src : TLIT(C, ""), n * sizeof(C));
    dst[n] = 0;
    return true;
}
// Appends n units of src (n < 0: all of it) to dst of cap units; false,
// leaving dst as it was, when the result would not fit.
template <class C> inline bool CatFit(C* dst, const C* src, size_t cap, int n = -1) {
    size_t have = Len(dst);
    size_t add = n < 0 ? Len(src) : size_t(n);
    if (have + add + 1 > cap) return false;
    memmove(dst + have, src, add * sizeof(C));
    dst[have + add] = 0;
    return true;
}
template <class C> inline bool CatCharFit(C* dst, C c, size_t cap) {
    C one[2] = {c, 0};
    return CatFit(dst, one, cap);
}

// Copies at most max characters of src (never splitting a double-byte
// character) into dst; dst needs max + 1 units. Answers the units copied.
template <class C> inline size_t CopyCut(C* dst, const C* src, size_t max) {
    const C* p = src;
    while (*p) {
        const C* q = TextChar<C>::Next(p);
        if (size_t(q - src) > max) break;
        p = q;
    }
    size_t n = size_t(p - src);
    memmove(dst, src, n * sizeof(C));
    dst[n] = 0;
    return n;
}

inline bool IsSlash(unsigned c) { return c == '\\' || c == '/'; }
template <class C> inline bool EndsInSlash(const C* s) {
    if (!s || !*s) return false;
    const C* last = LastCharPtrT(s);
    return TextChar<C>::Width(last) == 1 && IsSlash(unsigned(typename TextChar<C>::Unit(*last)));
}
// Drops one final "\" or "/".
template <class C> inline void DropFinalSlash(C* s) {
    if (EndsInSlash(s)) *LastCharPtrT(s) = 0;
}
template <class C> inline bool HasWildcard(const C* s) {
    for (const C* p = s; p && *p; p = TextChar<C>::Next(p))
        if (*p == '*' || *p == '?') return true;
    return false;
}
template <class C> inline bool IsDriveLetter(C c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
template <class C> inline bool IsUncName(const C* s) { return s && s[0] == '\\' && s[1] == '\\'; }
template <class C> inline C UpperLetter(C c) { return (c >= 'a' && c <= 'z') ? C(c - 32) : c; }

// "X:\" for the letter: the root of a drive.
template <class C> inline void DriveRoot(C letter, C* out) {
    out[0] = letter;
    out[1] = ':';
    out[2] = '\\';
    out[3] = 0;
}

// Conversions between the two text forms with the given code page, into a
// fixed buffer; false when the text does not fit.
inline bool ToWideText(UINT cp, const char* s, wchar_t* out, int cap) {
    if (!s || !*s) {
        out[0] = 0;
        return true;
    }
    int n = MultiByteToWideChar(cp, 0, s, -1, out, cap);
    if (n <= 0) {
        out[0] = 0;
        return false;
    }
    return true;
}
inline bool ToAnsiText(UINT cp, const wchar_t* s, char* out, int cap) {
    if (!s || !*s) {
        out[0] = 0;
        return true;
    }
    int n = WideCharToMultiByte(cp, 0, s, -1, out, cap, nullptr, nullptr);
    if (n <= 0) {
        out[0] = 0;
        return false;
    }
    return true;
}

// Switches the system's critical-error boxes off for a scope (error mode 1)
// and restores the mode that was in force.
class CriticalErrorsOff {
public:
    CriticalErrorsOff() : old_(SetErrorMode(SEM_FAILCRITICALERRORS)) {}
    ~CriticalErrorsOff() { SetErrorMode(old_); }

private:
    UINT old_;
};
