// file_list.cpp: the file-list engine (splitting a list, expanding the
// wildcard items by a directory search, filtering what the search returns,
// full paths) and the wildcard tests of file names, for both character types.
#include "files/file_list.h"

#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/errors.h"
#include "engine/sysdll.h"
#include "files/fs_api.h"
#include "files/path_helpers.h"
#include "files/path_search.h"
#include "textdata/wildmatch.h"

namespace {

template <class C> C DelimiterOf(ScriptContext* ctx);
template <> char DelimiterOf<char>(ScriptContext* ctx) { return ctx->settings.itemDelimiter; }
template <> wchar_t DelimiterOf<wchar_t>(ScriptContext* ctx) { return ctx->settings.itemDelimiterW; }

template <class C> const C* SkipSeparators(ScriptContext* ctx, const C* p) {
    while (*p && TextChar<C>::Width(p) == 1 && IsListSeparator(ctx, *p)) p = TextChar<C>::Next(p);
    return p;
}

// A name that does not fit the engine's 280-unit buffers is refused like an
// over-long item, never used cut short.
void NameTooLong(ScriptContext* ctx) {
    SetError(ctx, MSG_UNRECOGNIZABLE_ITEM_FOUND_ON_LINE);
    ErrorInfoSysCode(ctx, ERROR_FILENAME_EXCED_RANGE, "File name");
}

// A part of a name matches a part of a mask when the matcher takes all of
// it. An empty part is matched only by an empty part or stars.
template <class C> bool PartMatches(const C* part, size_t len, const C* maskPart) {
    if (len == 0) {
        for (const C* m = maskPart; *m; ++m)
            if (*m != '*') return false;
        return true;
    }
    C text[PATHBUF + 260];
    size_t n = len < PATHBUF + 259 ? len : PATHBUF + 259;
    memcpy(text, part, n * sizeof(C));
    text[n] = 0;
    return size_t(WildMatchT<C>(text, -1, maskPart)) == n;
}

typedef BOOL(WINAPI* MatchSpecA)(LPCSTR, LPCSTR);
typedef BOOL(WINAPI* MatchSpecW)(LPCWSTR, LPCWSTR);

// The shell's path matcher (WildcardMode 2); -1 when it cannot be had.
int ShellMatch(const char* name, const char* mask) {
    HMODULE lib = LoadSystemLibrary("SHLWAPI.DLL");
    if (!lib) return -1;
    auto fn = reinterpret_cast<MatchSpecA>(reinterpret_cast<void*>(GetProcAddress(lib, "PathMatchSpecA")));
    int r = fn ? (fn(name, mask) ? 1 : 0) : -1;
    FreeLibrary(lib);
    return r;
}
int ShellMatch(const wchar_t* name, const wchar_t* mask) {
    HMODULE lib = LoadSystemLibrary("SHLWAPI.DLL");
    if (!lib) return -1;
    auto fn = reinterpret_cast<MatchSpecW>(reinterpret_cast<void*>(GetProcAddress(lib, "PathMatchSpecW")));
    int r = fn ? (fn(name, mask) ? 1 : 0) : -1;
    FreeLibrary(lib);
    return r;
}

}  // namespace

template <class C> bool IsListSeparator(ScriptContext* ctx, C c) {
    return c == '\t' || c == '|' || (c && c == DelimiterOf<C>(ctx));
}

template <class C> bool WildcardTestT(ScriptContext*, const C* mask) {
    PathParts<C> p;
    SplitParts(mask, p);
    if (p.nameLen != 1 || p.name[0] != '*') return false;
    if (p.extLen == 1 && p.ext[0] == '*') return true;
    if (p.extLen != 0) return false;
    const C* last = LastCharPtrT(mask);
    return !(last && *last == '.');
}

template <class C> bool WildcardMatchT(ScriptContext* ctx, const C* name, const C* mask) {
    if (ctx->settings.wildcardMode == 2) {
        int r = ShellMatch(name, mask);
        if (r >= 0) return r != 0;
    }
    if (!HasWildcard(mask)) return true;
    PathParts<C> n, m;
    SplitParts(name, n);
    SplitParts(mask, m);
    C maskName[PATHBUF], maskExt[PATHBUF];
    CopyCut(maskName, m.name, m.nameLen < PATHMAX ? m.nameLen : PATHMAX);
    CopyCut(maskExt, m.ext, m.extLen < PATHMAX ? m.extLen : PATHMAX);
    return PartMatches(n.name, n.nameLen, maskName) && PartMatches(n.ext, n.extLen, maskExt);
}

template <class C>
int FileListItemT(ScriptContext* ctx, const C* item, const C* arg, resultants* value, int id, int flags,
                  FileListCallbackT<C> callback, int skipMissing) {
    C it[PATHBUF];
    if (!CopyFit(it, item, PATHBUF)) {
        SetError(ctx, MSG_UNRECOGNIZABLE_ITEM_FOUND_ON_LINE);
        return 0;
    }
    C full[PATHBUF];
    if (!HasWildcard(it)) {
        if (!FullPathResolveT(ctx, it, full, PATHBUF)) {
            NameTooLong(ctx);
            return 0;
        }
        if (FileExistT(ctx, full, 0) || !skipMissing) return callback(ctx, full, arg, value, id, flags) ? 1 : 0;
        return 1;
    }
    if (flags & FL_NO_WILDCARDS) {
        SetError(ctx, MSG_FILE_NAME_PARSING_FUNCTION_DOES_NOT_ALLOW);
        return 0;
    }
    // The directory the entries lie in, as the item wrote it. A bare drive
    // stays "X:" (that drive's current directory), never its root.
    PathParts<C> parts;
    SplitParts<C>(it, parts);
    C prefix[PATHBUF];
    prefix[0] = 0;
    CatFit(prefix, parts.drive, PATHBUF, int(parts.driveLen));
    CatFit(prefix, parts.dir, PATHBUF, int(parts.dirLen));
    if (parts.dirLen && !EndsInSlash(prefix)) CatCharFit(prefix, C('\\'), PATHBUF);
    bool allFiles = WildcardTestT(ctx, it);

    typename Fs<C>::FindData fd;
    HANDLE h;
    {
        CriticalErrorsOff quiet;
        h = Fs<C>::FindFirst(it, &fd);
    }
    if (h == INVALID_HANDLE_VALUE) {
        if (skipMissing) return 1;
        SetError(ctx, MSG_FILE_LIST_PROCESSING_NO_MATCH);
        return 0;
    }
    // The matches are collected before any callback runs: a callback that
    // renames, copies or moves into the same directory must not meet its
    // own results again in the search.
    std::vector<std::basic_string<C>> found;
    bool tooLong = false;
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (!(allFiles || ctx->settings.wildcardMode == 1 || WildcardMatchT(ctx, fd.cFileName, it))) continue;
        C name[PATHBUF];
        if (!CopyFit(name, prefix, PATHBUF) || !CatFit(name, fd.cFileName, PATHBUF) ||
            !FullPathResolveT(ctx, name, full, PATHBUF)) {
            tooLong = true;
            break;
        }
        found.emplace_back(full);
    } while (Fs<C>::FindNext(h, &fd));
    FindClose(h);
    for (const auto& f : found)
        if (!callback(ctx, f.c_str(), arg, value, id, flags)) return 0;
    if (tooLong) {
        NameTooLong(ctx);
        return 0;
    }
    return 1;
}

template <class C>
int FileListProcessT(ScriptContext* ctx, const C* list, const C* arg, resultants* value, int id, int flags,
                     FileListCallbackT<C> callback, int skipMissing) {
    if (!list) return 0;
    static const C empty[1] = {0};
    if (!arg) arg = empty;
    const C* p = SkipSeparators(ctx, list);
    if (!*p) return 0;
    while (*p) {
        C item[PATHBUF];
        size_t n = 0;
        while (*p && !(TextChar<C>::Width(p) == 1 && IsListSeparator(ctx, *p))) {
            int w = TextChar<C>::Width(p);
            if (n + size_t(w) > PATHMAX) {
                SetError(ctx, MSG_UNRECOGNIZABLE_ITEM_FOUND_ON_LINE);
                return 0;
            }
            for (int i = 0; i < w; ++i) item[n++] = p[i];
            p += w;
        }
        item[n] = 0;
        if (!FileListItemT(ctx, item, arg, value, id, flags, callback, skipMissing)) return 0;
        p = SkipSeparators(ctx, p);
    }
    return 1;
}

#define LIST_INSTANCES(C)                                                                                   \
    template bool IsListSeparator<C>(ScriptContext*, C);                                                    \
    template bool WildcardTestT<C>(ScriptContext*, const C*);                                               \
    template bool WildcardMatchT<C>(ScriptContext*, const C*, const C*);                                    \
    template int FileListItemT<C>(ScriptContext*, const C*, const C*, resultants*, int, int,                \
                                  FileListCallbackT<C>, int);                                               \
    template int FileListProcessT<C>(ScriptContext*, const C*, const C*, resultants*, int, int,             \
                                     FileListCallbackT<C>, int);

LIST_INSTANCES(char)
LIST_INSTANCES(wchar_t)
