// listings.cpp: FileItemize, DirItemize, FileItemPath, FileInfoToArray,
// DirInfoToArray, FileLocate, FileNameShort and FileNameLong. The listings
// split their mask lists and filter directory entries by the rules of the
// file-list engine, but search each mask themselves; entries come in the
// order of the directory search, mask after mask.
#include <string>
#include <vector>

#include "engine/array_store.h"
#include "engine/keywords.h"
#include "extend/extend_services.h"
#include "files/file_builtins.h"
#include "files/file_list.h"
#include "files/file_times.h"
#include "files/path_helpers.h"
#include "files/path_search.h"

namespace {

// The id of the call tells the listing bodies which script function they serve: DirItemize and
// DirInfoToArray want directories, FileItemPath puts the directory before each name, and any other
// id lists plain files. These bodies fetch the mask list as text, split it, and run the masks one
// by one through SearchMask, where EntryTaken filters the entries.
enum : int { ID_DIRINFOTOARRAY = 389, ID_DIRITEMIZE = 390, ID_FILEITEMPATH = 460 };

// The mask argument in the twin's form (3820 or 3056 when it cannot be had).
template <class C> const C* MaskListArg(ScriptContext* ctx, ArgumentPack* pack);
// A null return means that an error is set, while an empty string is an empty list, so callers
// must tell the two apart. An error already raised by the conversion is kept.
template <> const char* MaskListArg(ScriptContext* ctx, ArgumentPack* pack) {
    resultants* v = ArgValue(pack, 1);
    if (!ValueToText(ctx, v) || !(v->type & VT_Q_TEXT)) {
        if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_STRING);
        return nullptr;
    }
    const char* s = HeapPtr(ctx, v->text);
    return s ? s : "";
}
template <> const wchar_t* MaskListArg(ScriptContext* ctx, ArgumentPack* pack) {
    resultants* v = ArgValue(pack, 1);
    if (!ValueToTextW(ctx, v) || !(v->type & VT_Q_WIDE)) {
        if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_UNICODE);
        return nullptr;
    }
    const wchar_t* s = HeapPtrW(ctx, v->wide);
    return s ? s : L"";
}

// The masks of a list; false (3054) when one does not fit 279 units.
template <class C> bool SplitMasks(ScriptContext* ctx, const C* list, std::vector<std::basic_string<C>>& masks) {
    // Separators are skipped in runs: with a comma as separator, ",,*.txt,,*.ini" gives two masks
    // and no empty one. The width test keeps a double-byte character from being taken for a
    // separator.
    const C* p = list;
    while (*p) {
        while (*p && TextChar<C>::Width(p) == 1 && IsListSeparator(ctx, *p)) ++p;
        if (!*p) break;
        const C* start = p;
        while (*p && !(TextChar<C>::Width(p) == 1 && IsListSeparator(ctx, *p))) p = TextChar<C>::Next(p);
        // DirPrefix relies on this limit when it copies part of a mask into a buffer of PATHBUF
        // units.
        if (size_t(p - start) > PATHMAX) {
            SetError(ctx, MSG_UNRECOGNIZABLE_ITEM_FOUND_ON_LINE);
            ErrorInfoSysCode(ctx, ERROR_FILENAME_EXCED_RANGE, "Mask");
            return false;
        }
        masks.emplace_back(start, size_t(p - start));
    }
    return true;
}

// The directory prefix of a mask, ending in "\" (empty when none).
template <class C> std::basic_string<C> DirPrefix(ScriptContext* ctx, const C* mask) {
    C part[PATHBUF], full[PATHBUF];
    const C* slash = LastDelimT(mask, false);
    full[0] = 0;
    if (slash) {
        // The slash is counted in, so "sub\*.txt" gives n = 4 and the part "sub\".
        size_t n = size_t(slash - mask) + 1;
        memcpy(part, mask, n * sizeof(C));
        part[n] = 0;
        FullPathResolveT(ctx, part, full, PATHBUF);
    } else if (mask[0] && mask[1] == ':') {
        // To Windows a bare "d:" is the current directory of that drive, not its root, and that is
        // where a mask such as "d:*.txt" searches.
        C drive[3] = {mask[0], ':', 0};
        FullPathResolveT(ctx, drive, full, PATHBUF);
    } else {
        DoGetCurrentDirectoryT(full, PATHBUF);
    }
    // A drive root such as "C:\" has its slash already and must not get a second one. Callers
    // append the entry name straight after the prefix.
    if (full[0] && !EndsInSlash(full)) CatCharFit(full, C('\\'), PATHBUF);
    return full;
}

// Tests the kind of entry first, then the hidden setting, then the name. The mask is matched again
// only when neither allFiles nor wildcard mode 1 settles the matter.
template <class C> bool EntryTaken(ScriptContext* ctx, const typename Fs<C>::FindData& fd, const C* mask, bool dirs,
                                   bool allFiles) {
    bool isDir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (isDir != dirs) return false;
    const C* n = fd.cFileName;
    // Drops the "." and ".." entries of a directory search; ".git" passes, as its second character
    // is neither zero nor a dot.
    if (dirs && n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) return false;
    if ((fd.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) && !ctx->settings.hiddenFilesInLists)
        return false;
    // Windows also matches a mask against short 8.3 names, so "*.htm" can bring up "page.html".
    // The match here looks at the long name.
    return allFiles || ctx->settings.wildcardMode == 1 || WildcardMatchT(ctx, n, mask);
}

// Runs fn(findData) for every entry of the mask that passes the filter.
template <class C, class Fn> void SearchMask(ScriptContext* ctx, const C* mask, bool dirs, Fn fn) {
    bool allFiles = WildcardTestT(ctx, mask);
    typename Fs<C>::FindData fd;
    HANDLE h;
    {
        // The guard has its own block, so that it covers the opening of the search but not the
        // calls of fn.
        CriticalErrorsOff quiet;
        h = Fs<C>::FindFirst(mask, &fd);
    }
    // A mask that finds nothing adds no entries and raises no error here.
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        // fn can end the search early by returning false; a rejected entry does not reach it.
        if (EntryTaken<C>(ctx, fd, mask, dirs, allFiles) && !fn(fd)) break;
    } while (Fs<C>::FindNext(h, &fd));
    FindClose(h);
}

// The host's "itemizenull" functions answer an empty mask list.
bool ItemizeNull(ScriptContext* ctx, resultants* result, bool dirs, bool path) {
    // False leaves the empty list to the caller, which then delivers an empty result. True means
    // that the result or an error is already in place.
    const KeywordRecord* t = ctx->host.hostFunctionTable;
    if (!t) return false;
    const char* want = path ? "itemizenull2" : "itemizenull";
    size_t wantLen = strlen(want);
    for (int r = 0; r <= HOST_ID_LAST - HOST_ID_BASE && t[r].nameLen; ++r) {
        // Comparing lengths first keeps "itemizenull" (11) from matching "itemizenull2" (12).
        if (t[r].nameLen != wantLen || memcmp(t[r].name, want, wantLen) != 0) continue;
        ExtenderCall(ctx, HOST_ID_BASE + r, result, dirs ? "1" : "0", "", "", "", "", nullptr, -1);
        if (HasError(ctx)) return true;
        if ((result->type & VT_Q_TEXT) && ValueToTextW(ctx, result)) {
            ctx->err.error = 0;
            if (result->text) VFree(ctx, result->text);
            result->text = 0;
            result->type = VT_Q_WIDE;
            return true;
        }
        // Anything else than a text stands for no names at all.
        ReleaseValue(ctx, result, 0, VK_VALUE);
        ClearValue(result);
        SetResultWide(ctx, result, L"");
        return true;
    }
    return false;
}

// Joins the names of all masks into one delimited string. An error during a search returns before
// the result is set, so no partial list is delivered.
template <class C> void ItemizeB(TEXT_ARGS) {
    bool dirs = id == ID_DIRITEMIZE;
    bool path = id == ID_FILEITEMPATH;
    const C* list = MaskListArg<C>(ctx, pack);
    if (!list) return;
    if (!*list && ItemizeNull(ctx, result, dirs, path)) return;
    std::vector<std::basic_string<C>> masks;
    if (!SplitMasks(ctx, list, masks)) return;
    std::basic_string<C> out;
    C delim = sizeof(C) == 1 ? C(ctx->settings.itemDelimiter) : C(ctx->settings.itemDelimiterW);
    try {
        out.reserve(32768);
        for (const auto& m : masks) {
            std::basic_string<C> prefix = path ? DirPrefix(ctx, m.c_str()) : std::basic_string<C>();
            SearchMask<C>(ctx, m.c_str(), dirs, [&](const typename Fs<C>::FindData& fd) {
                out += prefix;
                out += fd.cFileName;
                out += delim;
                return !HasError(ctx);
            });
            if (HasError(ctx)) return;
        }
    } catch (...) {
        SetError(ctx, MSG_LIST_ITEMIZATION_COULD_NOT_ALLOCATE_GLOBAL);
        return;
    }
    // Each name was followed by a delimiter, so the last one goes: "a;b;" becomes "a;b".
    if (!out.empty()) out.erase(out.size() - 1);
    if (sizeof(C) == 2) {
        SetResultWide(ctx, result, reinterpret_cast<const wchar_t*>(out.c_str()), int(out.size()));
        return;
    }
    const char* a = reinterpret_cast<const char*>(out.c_str());
    UINT cp = ctx->settings.codePage;
    // The first call measures and the second converts. An empty string is kept away from both,
    // since MultiByteToWideChar takes a length of 0 as an error.
    int n = out.empty() ? 0 : MultiByteToWideChar(cp, 0, a, int(out.size()), nullptr, 0);
    std::vector<wchar_t> w(size_t(n) + 1);
    if (n) MultiByteToWideChar(cp, 0, a, int(out.size()), w.data(), n);
    SetResultWide(ctx, result, w.data(), n);
}


template <class C> bool CellName(ScriptContext* ctx, ValueCore* cell, const std::basic_string<C>& name);
// The buffer is one unit longer than the name: a conversion with an explicit length adds no
// terminator, and CellSetText is given no length.
template <> bool CellName(ScriptContext* ctx, ValueCore* cell, const std::string& name) {
    UINT cp = ctx->settings.codePage;
    int n = name.empty() ? 0 : MultiByteToWideChar(cp, 0, name.c_str(), int(name.size()), nullptr, 0);
    std::vector<wchar_t> w(size_t(n) + 1);
    if (n) MultiByteToWideChar(cp, 0, name.c_str(), int(name.size()), w.data(), n);
    w[size_t(n)] = 0;
    return CellSetText(ctx, cell, w.data());
}
template <> bool CellName(ScriptContext* ctx, ValueCore* cell, const std::wstring& name) {
    return CellSetText(ctx, cell, name.c_str());
}

// Collects the entries first and creates the array afterwards, since the row count must be known.
// Row 0 holds the count and the total size; entry k goes to row k + 1, as name, size, three times,
// attribute letters and attribute number.
template <class C> void InfoToArrayB(TEXT_ARGS) {
    bool dirs = id == ID_DIRINFOTOARRAY;
    // Bit 1 is handed to DeliverSize with each size, and bit 2 puts the directory before the
    // names.
    int flags = OptInt(pack, count, 2, 0);
    const C* list = MaskListArg<C>(ctx, pack);
    if (!list) return;
    std::vector<std::basic_string<C>> masks;
    if (!SplitMasks(ctx, list, masks)) return;
    struct Entry {
        size_t mask;
        typename Fs<C>::FindData fd;
    };
    std::vector<Entry> entries;
    uint64_t total = 0;
    try {
        entries.reserve(100);
        for (size_t i = 0; i < masks.size(); ++i)
            SearchMask<C>(ctx, masks[i].c_str(), dirs, [&](const typename Fs<C>::FindData& fd) {
                entries.push_back(Entry{i, fd});
                // The size comes in two halves: high 1 and low 5 make 4294967301.
                total += (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
                return true;
            });
    } catch (...) {
        SetError(ctx, MSG_LIST_ITEMIZATION_COULD_NOT_ALLOCATE_GLOBAL);
        return;
    }
    int rows = int(entries.size()) + 1;
    if (CreateMyArray(ctx, result, rows, 7, 0, 0, 0, 0, 2) != 1) {
        if (!HasError(ctx)) SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return;
    }
    ArrayBlockHeader* a = ArrayOf(result);
    ValueCore* cells = a ? ArrayCells(a) : nullptr;
    // Three entries make 4 rows and need 28 cells. This is checked before the cells are written
    // through plain pointers.
    if (!cells || a->cellCount < uint32_t(rows) * 7 || ArrayCellsUnwritable(a)) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return;
    }
    bool asText = (flags & 1) != 0;
    CellSetInt(&cells[0], rows - 1);
    if (!DeliverSize(ctx, &cells[1], total, asText)) return;
    for (int c = 2; c < 7; ++c) CellSetInt(&cells[c], 0);
    // No mask has this index, so the first entry resolves its prefix.
    size_t currentMask = size_t(-1);
    std::basic_string<C> prefix;
    for (size_t k = 0; k < entries.size(); ++k) {
        const Entry& e = entries[k];
        ValueCore* row = &cells[(k + 1) * 7];
        // Entries lie grouped by mask, in search order, so the directory is resolved once for each
        // mask that found something.
        if ((flags & 2) && e.mask != currentMask) {
            currentMask = e.mask;
            prefix = DirPrefix(ctx, masks[e.mask].c_str());
        }
        std::basic_string<C> name = (flags & 2) ? prefix + e.fd.cFileName : std::basic_string<C>(e.fd.cFileName);
        if (!CellName<C>(ctx, &row[0], name)) return;
        uint64_t size = (uint64_t(e.fd.nFileSizeHigh) << 32) | e.fd.nFileSizeLow;
        if (!DeliverSize(ctx, &row[1], size, asText)) return;
        char text[TEXTBUF];
        const FILETIME* times[3] = {&e.fd.ftLastWriteTime, &e.fd.ftLastAccessTime, &e.fd.ftCreationTime};
        for (int t = 0; t < 3; ++t) {
            FileTimeFormat(ctx, times[t], text, TEXTBUF);
            if (!CellSetText(ctx, &row[2 + t], text)) return;
        }
        DWORD at = e.fd.dwFileAttributes;
        // Each letter has its fixed place: a file that is only read-only and hidden gives "R--H".
        char letters[5] = {'-', '-', '-', '-', 0};
        if (at & FILE_ATTRIBUTE_READONLY) letters[0] = 'R';
        if (at & FILE_ATTRIBUTE_ARCHIVE) letters[1] = 'A';
        if (at & FILE_ATTRIBUTE_SYSTEM) letters[2] = 'S';
        if (at & FILE_ATTRIBUTE_HIDDEN) letters[3] = 'H';
        if (!CellSetText(ctx, &row[5], letters)) return;
        CellSetInt(&row[6], int32_t(at));
    }
}

// A name that is not found gives an empty string and no error, unlike FileNameShortB and
// FileNameLongB. A low word of 0 from the search means no hit.
template <class C> void FileLocateB(TEXT_ARGS) {
    C found[PATHBUF], full[PATHBUF];
    full[0] = 0;
    if (FileSearchPathT<C>(ctx, found, TextArg<C>(ctx, pack, 1), PATHBUF, 0) & 0xFFFF)
        FullPathResolveT(ctx, found, full, PATHBUF);
    SetResultT<C>(ctx, result, full);
}

template <class C> void FileNameShortB(TEXT_ARGS) {
    C found[TEXTBUF], shortName[TEXTBUF];
    if (!(FileSearchPathT<C>(ctx, found, TextArg<C>(ctx, pack, 1), TEXTBUF, 0) & 0xFFFF)) {
        SetError(ctx, MSG_FILENAMESHORT_FILE_NOT_FOUND);
        return;
    }
    // When n is 0 or at least TEXTBUF, shortName is not used and the found path is delivered
    // instead.
    DWORD n = Fs<C>::ShortPath(found, shortName, TEXTBUF);
    SetResultT<C>(ctx, result, (n > 0 && n < DWORD(TEXTBUF)) ? shortName : found);
}

template <class C> void FileNameLongB(TEXT_ARGS) {
    C found[TEXTBUF], longName[TEXTBUF];
    const C* name = TextArg<C>(ctx, pack, 1);
    if (!(FileSearchPathT<C>(ctx, found, name, TEXTBUF, 0) & 0xFFFF)) {
        SetError(ctx, MSG_FILENAMELONG_FILE_NOT_FOUND);
        return;
    }
    int n = LongPathBuildT(ctx, name, longName, TEXTBUF);
    if (HasError(ctx)) return;
    // A long name that does not fit is an error, while a result of 0 or less falls back to the
    // found path.
    if (n >= TEXTBUF) {
        ErrorInfoSysCode(ctx, ERROR_FILENAME_EXCED_RANGE, "FileNameLong");
        SetError(ctx, MSG_FILENAMELONG_FILE_NOT_FOUND);
        return;
    }
    SetResultT<C>(ctx, result, n > 0 ? longName : found);
}

}  // namespace

void BiFileDirItemize(BUILTIN_ARGS) { FILE_TWIN(ItemizeB); }
void BiFileDirInfoToArray(BUILTIN_ARGS) { FILE_TWIN(InfoToArrayB); }
void BiFileLocate(BUILTIN_ARGS) { FILE_TWIN(FileLocateB); }
void BiFileNameShort(BUILTIN_ARGS) { FILE_TWIN(FileNameShortB); }
void BiFileNameLong(BUILTIN_ARGS) { FILE_TWIN(FileNameLongB); }
