// path_search.cpp: FileSearchPathA/W and FileExist. A bare name is looked
// for in the current directory, then in each directory of PATH, then by the
// system's search; a name with a drive or directory is made a full path by
// text and tested where it says.
#include "files/path_search.h"

#include "engine/context.h"
#include "files/fs_api.h"
#include "files/path_helpers.h"

namespace {

template <class C> bool HasDriveOrDirectory(const C* name) {
    if (name[0] && name[1] == ':') return true;
    for (const C* p = name; *p; p = TextChar<C>::Next(p))
        if (IsSlash(unsigned(typename TextChar<C>::Unit(*p)))) return true;
    return false;
}

template <class C> bool IsBlankOnly(const C* s) {
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t') return false;
    return true;
}

// Attributes readable, or refused for lack of access: the name exists.
template <class C> bool Exists(const C* path) {
    if (Fs<C>::Attributes(path) != INVALID_FILE_ATTRIBUTES) return true;
    return GetLastError() == ERROR_ACCESS_DENIED;
}

// dir + "\" + name into out (PATHBUF); false when it would not fit.
template <class C> bool JoinPath(const C* dir, size_t dirLen, const C* name, C* out) {
    while (dirLen && (dir[dirLen - 1] == ' ' || dir[dirLen - 1] == '\t')) --dirLen;
    if (dirLen == 0) return false;
    bool slash = IsSlash(unsigned(dir[dirLen - 1]));
    size_t need = dirLen + (slash ? 0 : 1) + Len(name);
    if (need >= PATHBUF) return false;
    memcpy(out, dir, dirLen * sizeof(C));
    size_t n = dirLen;
    if (!slash) out[n++] = '\\';
    memcpy(out + n, name, (Len(name) + 1) * sizeof(C));
    return true;
}

// The full path of name found in the current directory or along PATH.
template <class C> bool SearchBareName(const C* name, C* found) {
    C dir[PATHBUF];
    DWORD n = Fs<C>::CurrentDir(PATHBUF, dir);
    if (n && n < PATHBUF && JoinPath(dir, n, name, found) && Exists(found)) return true;
    const C* var = TLIT(C, "PATH");
    DWORD need = Fs<C>::Env(var, nullptr, 0);
    if (need) {
        C* path = static_cast<C*>(HeapAlloc(GetProcessHeap(), 0, (need + 1) * sizeof(C)));
        if (path) {
            DWORD got = Fs<C>::Env(var, path, need + 1);
            bool hit = false;
            if (got && got <= need) {
                for (C* p = path; !hit && *p;) {
                    C* end = StrChrT(p, ';');
                    size_t len = end ? size_t(end - p) : Len(p);
                    hit = JoinPath(p, len, name, found) && Exists(found);
                    p += len;
                    if (*p == ';') ++p;
                }
            }
            HeapFree(GetProcessHeap(), 0, path);
            if (hit) return true;
        }
    }
    DWORD m = Fs<C>::Search(name, PATHBUF, found);
    return m > 0 && m < PATHBUF;
}

}  // namespace

template <class C> int FileSearchPathT(ScriptContext* ctx, C* out, const C* name, int size, int openTest) {
    if (!out || size <= 0) return PATH_NOT_FOUND;
    out[0] = 0;
    if (!name || !name[0] || IsBlankOnly(name)) return PATH_NOT_FOUND;
    C full[PATHBUF] = {0};
    bool found = !HasDriveOrDirectory(name) && SearchBareName(name, full);
    if (!found) {
        // A full path by text alone; the name need not exist yet.
        if (!FullPathResolveT(ctx, name, full, PATHBUF) || !full[0] || !Exists(full)) return PATH_NOT_FOUND;
    }
    if (!openTest) {
        CopyFit(out, full, size_t(size));
        return out[0] ? PATH_FOUND : PATH_NOT_FOUND;
    }
    CriticalErrorsOff quiet;
    HANDLE f = Fs<C>::Create(full, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (f != INVALID_HANDLE_VALUE) {
        CloseHandle(f);
        CopyFit(out, full, size_t(size));
        return out[0] ? PATH_FOUND : PATH_NOT_FOUND;
    }
    if (GetLastError() == ERROR_SHARING_VIOLATION) {
        CopyFit(out, full, size_t(size));
        return out[0] ? PATH_IN_USE : PATH_NOT_FOUND;
    }
    return PATH_NOT_FOUND;
}

template int FileSearchPathT<char>(ScriptContext*, char*, const char*, int, int);
template int FileSearchPathT<wchar_t>(ScriptContext*, wchar_t*, const wchar_t*, int, int);

int FileSearchPathA(ScriptContext* ctx, char* out, const char* name, int size, int openTest) {
    return FileSearchPathT<char>(ctx, out, name, size, openTest);
}
int FileSearchPathW(ScriptContext* ctx, wchar_t* out, const wchar_t* name, int size, int openTest) {
    return FileSearchPathT<wchar_t>(ctx, out, name, size, openTest);
}

template <class C> int FileExistT(ScriptContext* ctx, const C* name, int openTest) {
    C scratch[PATHBUF];
    return FileSearchPathT<C>(ctx, scratch, name, PATHBUF, openTest) & 0xFFFF;
}
template int FileExistT<char>(ScriptContext*, const char*, int);
template int FileExistT<wchar_t>(ScriptContext*, const wchar_t*, int);

int FileExist(ScriptContext* ctx, const char* name, int openTest) { return FileExistT<char>(ctx, name, openTest); }
int FileExistW(ScriptContext* ctx, const wchar_t* name, int openTest) {
    return FileExistT<wchar_t>(ctx, name, openTest);
}
