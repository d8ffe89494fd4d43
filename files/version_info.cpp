// version_info.cpp: FileVerInfo (a value of a file's version resource),
// InstallFile (the system's version-checking installer) and FileCompare
// (two files by existence, size, contents and time). The version resource
// and the installer are the system's version library; FileVerInfo and
// FileCompare are written once over the character type.
#include "files/version_info.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "files/file_builtins.h"
#include "files/file_sizes.h"
#include "files/file_times.h"
#include "files/folders.h"
#include "files/path_search.h"

namespace {

// Reads version resources, installs files through the system's version library and compares two
// files. VersionValue is the shared core of the script's version query and of FileVersionText; it
// reaches the library through Ver, which picks the narrow or wide calls by character type. The
// installer works on narrow text only and passes through source lookup, target checks, a search
// for the current copy and the installation itself. The comparison goes from the cheapest test to
// the dearest: existence, size, then contents.
template <class C> struct Ver;
template <> struct Ver<char> {
    static DWORD Size(const char* f) {
        DWORD h;
        return GetFileVersionInfoSizeA(f, &h);
    }
    static BOOL Get(const char* f, DWORD n, void* p) { return GetFileVersionInfoA(f, 0, n, p); }
    static BOOL Query(const void* p, const char* key, void** out, UINT* n) {
        return VerQueryValueA(p, key, out, n);
    }
};
template <> struct Ver<wchar_t> {
    static DWORD Size(const wchar_t* f) {
        DWORD h;
        return GetFileVersionInfoSizeW(f, &h);
    }
    static BOOL Get(const wchar_t* f, DWORD n, void* p) { return GetFileVersionInfoW(f, 0, n, p); }
    static BOOL Query(const void* p, const wchar_t* key, void** out, UINT* n) {
        return VerQueryValueW(p, key, out, n);
    }
};

// A string value of the version block: "\StringFileInfo\<language>\<item>".
template <class C> bool StringValue(const void* block, const C* language, const C* item, std::basic_string<C>& out) {
    std::basic_string<C> key = TLIT(C, "\\StringFileInfo\\");
    key += language;
    key += C('\\');
    key += item;
    void* p = nullptr;
    UINT len = 0;
    // On failure out is left untouched, so VersionValue's cleared answer stays empty and the next
    // language can be tried.
    if (!Ver<C>::Query(block, key.c_str(), &p, &len) || !p) return false;
    const C* s = static_cast<const C*>(p);
    // The value ends at its first null or after len characters, whichever comes first, so a value
    // stored without a terminator is not read past its end.
    size_t k = 0;
    while (k < len && s[k]) ++k;
    out.assign(s, k);
    return true;
}

// Tried in this order when the caller names no language; the first one that holds the item wins,
// so the order decides the answer.
const char* const kLanguageKeys[] = {"040904E4", "040904B0", "000004E4", "04090000", "00000000", "000004B0"};

// Converts character by character without a code page, which is enough for the plain ASCII keys
// and numbers passed to it here.
template <class C> std::basic_string<C> Widen(const char* s) {
    std::basic_string<C> out;
    for (; *s; ++s) out += C(*s);
    return out;
}

// The positions are the case numbers of PseudoKeyText and the count is repeated in PseudoKeyIndex,
// so a change here must be made in all three.
const char* const kPseudoKeys[] = {"#FileVersion", "#ProductVersion", "#FileFlagsMask", "#FileFlags",
                                   "#FileOS",      "#FileType",       "#FileSubtype"};

// The position of a pseudo-key in the table (any letter case), or -1.
int PseudoKeyIndex(const char* item) {
    for (int i = 0; i < 7; ++i)
        if (lstrcmpiA(item, kPseudoKeys[i]) == 0) return i;
    return -1;
}

void PseudoKeyText(const VS_FIXEDFILEINFO* fi, int key, char* text, size_t size) {
    auto version = [&](DWORD ms, DWORD ls) {
        // Each half holds two 16-bit parts, the high one first: 0x00020005 and 0x0001000A give
        // "2,5,1,10".
        snprintf(text, size, "%d,%d,%d,%d", int(HIWORD(ms)), int(LOWORD(ms)), int(HIWORD(ls)), int(LOWORD(ls)));
    };
    switch (key) {
    case 0: version(fi->dwFileVersionMS, fi->dwFileVersionLS); break;
    case 1: version(fi->dwProductVersionMS, fi->dwProductVersionLS); break;
    case 2: snprintf(text, size, "%d", int(fi->dwFileFlagsMask)); break;
    case 3: snprintf(text, size, "%lu", fi->dwFileFlags); break;
    case 4: snprintf(text, size, "%lu", fi->dwFileOS); break;
    case 5: snprintf(text, size, "%lu", fi->dwFileType); break;
    default: snprintf(text, size, "%lu", fi->dwFileSubtype); break;
    }
}

template <class C> std::string Narrow(const C* s);
template <> std::string Narrow(const char* s) { return s; }
template <> std::string Narrow(const wchar_t* s) {
    std::string out;
    // A character outside ASCII becomes '?', which occurs in no pseudo-key, so such an item cannot
    // match one by accident.
    for (; *s; ++s) out += (*s < 0x80) ? char(*s) : '?';
    return out;
}

// The steps after the file was found: 1 with the answer, 0 with an error.
template <class C> int VersionValue(ScriptContext* ctx, const C* file, const C* language, const C* item,
                                    std::basic_string<C>& answer) {
    answer.clear();
    DWORD size = Ver<C>::Size(file);
    if (size == 0) {
        answer = TLIT(C, "NONE");
        return 1;
    }
    std::vector<uint8_t> block;
    try {
        block.assign(size_t(size) + 1, 0);
    } catch (const std::bad_alloc&) {
        SetError(ctx, MSG_FILEVERINFO_UNABLE_TO_ALLOCATE_OR_LOCK);
        return 0;
    }
    if (!Ver<C>::Get(file, size, block.data())) {
        answer = TLIT(C, "NONE");
        return 1;
    }
    // Pseudo-keys are handled before the language is looked at, which they ignore. An unknown name
    // that starts with '#' gets -1 and is looked up as an ordinary string item.
    int pseudo = item[0] == '#' ? PseudoKeyIndex(Narrow(item).c_str()) : -1;
    if (pseudo >= 0) {
        void* p = nullptr;
        UINT len = 0;
        // The length is checked before the cast; without a complete fixed block the answer is
        // empty, not "NONE", and no error is set.
        if (!Ver<C>::Query(block.data(), TLIT(C, "\\"), &p, &len) || !p || len < sizeof(VS_FIXEDFILEINFO)) return 1;
        char text[64];
        PseudoKeyText(static_cast<const VS_FIXEDFILEINFO*>(p), pseudo, text, sizeof text);
        answer = Widen<C>(text);
        return 1;
    }
    if (language[0]) {
        // A given language is the only one tried; a missing item, or none asked for, leaves the
        // answer empty.
        if (item[0]) StringValue<C>(block.data(), language, item, answer);
        return 1;
    }
    if (item[0]) {
        // A value that is found but empty also ends the search, since StringValue reports it as
        // found.
        for (const char* k : kLanguageKeys)
            if (StringValue<C>(block.data(), Widen<C>(k).c_str(), item, answer)) break;
        return 1;
    }
    void* p = nullptr;
    UINT len = 0;
    if (!Ver<C>::Query(block.data(), TLIT(C, "\\VarFileInfo\\Translation"), &p, &len) || !p) return 1;
    const WORD* pairs = static_cast<const WORD*>(p);
    // An entry is two WORDs, four bytes. With neither language nor item the answer lists at most
    // 25 entries, separated by TAB: the words 0x0409 and 0x04E4 appear as "040904e4".
    UINT n = len / 4;
    if (n > 25) n = 25;
    std::string list;
    for (UINT i = 0; i < n; ++i) {
        char one[16];
        snprintf(one, sizeof one, "%s%04x%04x", i ? "\t" : "", pairs[2 * i], pairs[2 * i + 1]);
        list += one;
    }
    answer = Widen<C>(list.c_str());
    return 1;
}

template <class C> void FileVerInfoB(TEXT_ARGS) {
    const C* name = TextArg<C>(ctx, pack, 1);
    C file[PATHBUF];
    // A zero low word of the search result is taken as not found.
    if (!name[0] || !(FileSearchPathT<C>(ctx, file, name, PATHBUF, 0) & 0xFFFF)) {
        SetError(ctx, MSG_FILEVERINFO_FILE_NOT_FOUND);
        return;
    }
    std::basic_string<C> answer;
    if (VersionValue<C>(ctx, file, TextArg<C>(ctx, pack, 2), TextArg<C>(ctx, pack, 3), answer))
        SetResultT<C>(ctx, result, answer.c_str(), int64_t(answer.size()));
}

// ---------------------------------------------------------------------------
// InstallFile

void InstallFileRun(ScriptContext* ctx, resultants* result, const char* source, const char* target,
                    const char* folder, int deleteOld, int flags) {
    char found[PATHBUF];
    if (!source[0] || !(FileSearchPathA(ctx, found, source, PATHBUF, 0) & 0xFFFF)) {
        SetError(ctx, MSG_INSTALLFILE_SOURCE_FILE_NOT_FOUND_OR_NOT);
        return;
    }
    // The folder may be exactly MAX_PATH characters long, so its buffer has one more place for the
    // terminator.
    char srcDir[MAX_PATH + 1], srcName[MAX_PATH];
    const char* slash = LastDelimT(found, false);
    size_t dirLen = slash ? size_t(slash - found) : 0;
    if (dirLen > MAX_PATH || !CopyFit(srcName, slash ? slash + 1 : found, MAX_PATH)) {
        SetError(ctx, MSG_INSTALLFILE_SOURCE_FILE_NOT_FOUND_OR_NOT);
        return;
    }
    memcpy(srcDir, found, dirLen);
    srcDir[dirLen] = 0;
    // For "C:\setup.exe" the cut leaves "C:", which Windows reads as the current folder of that
    // drive; the backslash makes it the root again.
    if (dirLen == 2 && srcDir[1] == ':') CatFit(srcDir, "\\", sizeof srcDir);
    // The version library's prototypes take writable texts.
    char name[MAX_PATH], dir[PATHBUF];
    // An empty target takes the source's name. A name too long for the buffer gets the same error
    // as one with a path in it.
    if (!CopyFit(name, target[0] ? target : srcName, MAX_PATH) || strpbrk(name, "/:\\")) {
        SetError(ctx, MSG_INSTALLFILE_TARGET_FILE_NAME_CANNOT_CONTAIN);
        return;
    }
    if (!folder[0] || !CopyFit(dir, folder, PATHBUF) || !DirExist(ctx, dir)) {
        SetError(ctx, MSG_INSTALLFILE_TARGET_DIRECTORY_NOT_FOUND_OR);
        return;
    }
    char windows[MAX_PATH] = "";
    GetWindowsDirectoryA(windows, MAX_PATH);
    char current[MAX_PATH] = "", suggested[MAX_PATH] = "";
    UINT currentLen = MAX_PATH, suggestedLen = MAX_PATH;
    // Fills current with the folder of an installed copy, empty when there is none, and suggested
    // with the folder the system recommends. Bit 1 of the flags marks the file as shared.
    DWORD findResult = VerFindFileA((flags & 1) ? VFFF_ISSHAREDFILE : 0, name, windows, dir, current,
                                    &currentLen, suggested, &suggestedLen);
    if (findResult & VFF_BUFFTOOSMALL) {
        SetError(ctx, MSG_INSTALLFILE_BUFFER_TOO_SMALL_QEL_INTERNAL);
        return;
    }
    // A file that is not shared goes to the caller's folder; a shared one replaces the copy
    // already installed, or goes to the suggested folder when there is none.
    char* dest = !(flags & 1) ? dir : current[0] ? current : suggested;
    if (current[0] && !(flags & 2)) {
        DWORD handle;
        // A source without version information gives the library no version to compare, so file
        // times decide instead. Bit 2 of the flags forces the installation and skips this test.
        if (GetFileVersionInfoSizeA(found, &handle) == 0) {
            char copy[PATHBUF];
            bool fits = CopyFit(copy, current, PATHBUF) && (EndsInSlash(copy) || CatFit(copy, "\\", PATHBUF)) &&
                        CatFit(copy, name, PATHBUF);
            // The current copy strictly newer than the source: nothing is installed.
            if (fits && FileTimeCompareA(ctx, found, copy) == 0) {
                SetResultText(ctx, result, "4|");
                return;
            }
        }
    }
    char temp[MAX_PATH + 1] = "";
    UINT tempLen = MAX_PATH;
    DWORD r = VerInstallFileA(((flags & 2) ? VIFF_FORCEINSTALL : 0) | (deleteOld == 0 ? VIFF_DONTDELETEOLD : 0),
                              srcName, name, srcDir, dest, current, temp, &tempLen);
    temp[MAX_PATH] = 0;
    char text[MAX_PATH + 24];
    // The installer's status bits go to the script as a number and raise no script error; the text
    // after the bar is the temporary file's name, empty when none was reported.
    snprintf(text, sizeof text, "%lu|%s", r, temp);
    SetResultText(ctx, result, text);
}

// ---------------------------------------------------------------------------
// FileCompare

template <class C> HANDLE OpenShared(const C* name) {
    CriticalErrorsOff quiet;
    // Sharing is for reading only, so the open fails while another process holds the file open for
    // writing.
    return Fs<C>::Create(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

// -1 for a failed read, else the bytes read.
int ReadBlock(HANDLE h, uint8_t* buf) {
    DWORD got = 0;
    return ReadFile(h, buf, 1024, &got, nullptr) ? int(got) : -1;
}

// Answers 4 when neither file exists, 3 or -3 when only the first or only the second does, 2 or -2
// for different sizes, 1 or -1 for different contents and 0 for equal ones. For sizes and contents
// the sign is positive only if the first file is newer; equal times give the negative value.
template <class C> int FileCompareRun(ScriptContext* ctx, const C* first, const C* second) {
    bool a = FileExistT<C>(ctx, first, 0) != PATH_NOT_FOUND, b = FileExistT<C>(ctx, second, 0) != PATH_NOT_FOUND;
    if (!a) return b ? -3 : 4;
    if (!b) return 3;
    uint64_t sa = 0, sb = 0;
    FileSizeByNameT<C>(ctx, first, &sa);
    FileSizeByNameT<C>(ctx, second, &sb);
    bool firstNewer = FileTimeCompareT<C>(ctx, first, second) == 1;
    if (sa != sb) return firstNewer ? 2 : -2;
    HANDLE ha = OpenShared(first);
    if (ha == INVALID_HANDLE_VALUE) {
        SetError(ctx, MSG_FILECOMPARE_FILEOPEN_FAILURE_FIRST_FILE);
        return 0;
    }
    HANDLE hb = OpenShared(second);
    if (hb == INVALID_HANDLE_VALUE) {
        CloseHandle(ha);
        SetError(ctx, MSG_FILECOMPARE_FILEOPEN_FAILURE_SECOND_FILE);
        return 0;
    }
    uint8_t ba[1024], bb[1024];
    bool same = true;
    // Both files are read in step, 1024 bytes at a time: two files of 2500 bytes compare 1024,
    // 1024 and 452, and the short block ends the loop without another read.
    for (;;) {
        int na = ReadBlock(ha, ba), nb = ReadBlock(hb, bb);
        if (na != nb) {
            same = false;
            break;
        }
        if (na <= 0) break;
        if (memcmp(ba, bb, size_t(na)) != 0) {
            same = false;
            break;
        }
        if (na < 1024) break;
    }
    CloseHandle(ha);
    CloseHandle(hb);
    if (same) return 0;
    return firstNewer ? 1 : -1;
}

template <class C> void FileCompareB(TEXT_ARGS) {
    int r = FileCompareRun<C>(ctx, TextArg<C>(ctx, pack, 1), TextArg<C>(ctx, pack, 2));
    // A failed open also returns 0, the value for equal files, so the error state must be checked
    // before the number becomes the result.
    if (!HasError(ctx)) SetResultInt(result, r);
}

}  // namespace

// Takes the path as given, without a search, and returns 1 when the version text fits into out. A
// file without a version resource gives 0.
int FileVersionText(ScriptContext* ctx, const char* file, char* out, int size) {
    if (size <= 0) return 0;
    out[0] = 0;
    std::string answer;
    // VersionValue can set a script error when memory runs out, so the lookup runs between this
    // keeper and its Restore.
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    int ok = VersionValue<char>(ctx, file, "", "#FileVersion", answer);
    keep.Restore();
    if (!ok || answer == "NONE") return 0;
    return CopyFit(out, answer.c_str(), size_t(size)) ? 1 : 0;
}

void BiFileVerInfo(BUILTIN_ARGS) { FILE_TWIN(FileVerInfoB); }

void BiInstallFile(BUILTIN_ARGS) {
    // Omitted texts become empty: InstallFileRun rejects an empty source or folder but replaces an
    // empty target name.
    InstallFileRun(ctx, result, OptText(ctx, pack, count, 1, ""), OptText(ctx, pack, count, 2, ""),
                   OptText(ctx, pack, count, 3, ""), ArgInt(pack, 4), ArgInt(pack, 5));
}

void BiFileCompare(BUILTIN_ARGS) {
    if (wide)
        FileCompareB<wchar_t>(TEXT_PASS);
    else
        FileCompareB<char>(TEXT_PASS);
}
