// bi_ini.cpp: the INI file built-ins. IniRead, IniWrite, IniDelete and
// IniItemize work on the system's WIN.INI through the profile functions,
// their Pvt forms on a file that the script names. All texts are ANSI.
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/keywords.h"
#include "engine/numtext.h"
#include "engine/process_state.h"
#include "engine/values.h"
#include "textdata/strprim.h"
#include "files/file_sizes.h"

#include <string.h>

namespace {

constexpr DWORD kReadBlock = 65535;
constexpr DWORD kListBlock = 32000;
// What @wholesection becomes as a text: the key that means the whole section.
const char kWholeSection[] = "692837";
const char kNoItems[] = "(NONE)";

const char* Text(ScriptContext* ctx, ArgumentPack* pack, int j) {
    const char* s = ArgText(ctx, pack, j);
    return s ? s : "";
}

// The [386Enh] Device= lines are the system's own and never touched.
bool ForbiddenPair(const char* section, const char* key) {
    return lstrcmpiA(section, "386ENH") == 0 && lstrcmpiA(key, "DEVICE") == 0;
}

// A zero-filled movable block, locked; null when it cannot be had.
char* LockedBlock(DWORD size, HGLOBAL* handle) {
    *handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (!*handle) return nullptr;
    char* p = static_cast<char*>(GlobalLock(*handle));
    if (!p) {
        GlobalFree(*handle);
        *handle = nullptr;
    }
    return p;
}

void FreeBlock(HGLOBAL handle) {
    GlobalUnlock(handle);
    GlobalFree(handle);
}

// The file that the profile functions will open for a name: a bare name
// lies in the Windows folder, any other name is taken as it is.
void ProfilePath(const char* name, char* out, int size) {
    bool bare = !strchr(name, '\\') && !strchr(name, '/') && !strchr(name, ':');
    if (!bare) {
        lstrcpynA(out, name, size);
        return;
    }
    char dir[MAX_PATH];
    UINT n = GetWindowsDirectoryA(dir, sizeof dir);
    if (n == 0 || n >= sizeof dir) {
        lstrcpynA(out, name, size);
        return;
    }
    if (dir[n - 1] != '\\') lstrcatA(dir, "\\");
    lstrcpynA(out, dir, size);
    int used = lstrlenA(out);
    if (used < size) lstrcpynA(out + used, name, size - used);
}

// Whether a profile file name, as the system will complete it, fits in a
// path. A longer name names no file, and some profile functions overrun
// their own buffers with it: such a call is not made, and acts as on a
// file that cannot be opened (a read gives the default, a list "(NONE)").
bool ProfileFileFits(const char* name) {
    if (strlen(name) >= MAX_PATH) return false;
    char full[MAX_PATH * 2];
    bool bare = !strchr(name, '\\') && !strchr(name, '/') && !strchr(name, ':');
    if (bare) {
        ProfilePath(name, full, sizeof full);
        return strlen(full) < MAX_PATH;
    }
    DWORD n = GetFullPathNameA(name, sizeof full, full, nullptr);
    return n > 0 && n < MAX_PATH;
}

// Tells the top-level windows that a section of WIN.INI changed.
void BroadcastIniChange(const char* section) {
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, strlen(section) + 1);
    if (!copy) return;
    char* p = static_cast<char*>(GlobalLock(copy));
    if (p) lstrcpyA(p, section);
    SendMessageA(HWND_BROADCAST, WM_WININICHANGE, 0, reinterpret_cast<LPARAM>(p));
    if (p) GlobalUnlock(copy);
    GlobalFree(copy);
}

}  // namespace

// The list of the sections of a file (empty section) or of the keys of a
// section, TAB-separated, "(NONE)" when there is none. An empty file name
// means WIN.INI.
void IniItemize(ScriptContext* ctx, resultants* result, const char* section, const char* file) {
    HGLOBAL handle;
    DWORD size = kListBlock;
    char* buf = LockedBlock(size, &handle);
    if (!buf) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return;
    }
    char name[TEXTBUF];
    xstrcpy(ctx, name, file[0] ? file : "WIN.INI", TEXTBUF);
    char probe[TEXTBUF];
    ProfilePath(name, probe, TEXTBUF);
    uint32_t record[2];
    uint32_t fileSize = uint32_t(FindFileSize(ctx, probe, record));
    if (fileSize > kListBlock) {
        FreeBlock(handle);
        size = fileSize;
        buf = LockedBlock(size, &handle);
        if (!buf) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return;
        }
    }
    const char* key = nullptr;
    const char* app = section[0] ? section : nullptr;
    buf[0] = 0;
    DWORD got = !file[0]                 ? GetProfileStringA(app, key, kNoItems, buf, size)
                : ProfileFileFits(file) ? GetPrivateProfileStringA(app, key, kNoItems, buf, size, file)
                                         : 0;
    if (!buf[0]) {
        lstrcpyA(buf, kNoItems);
        got = sizeof kNoItems - 1;
    }
    // The answer is a list of NUL-terminated names ending in a second NUL.
    char* p = buf;
    char* last = buf + size - 1;
    for (DWORD step = 0; step < got && p < last; ++step) {
        if (!*p) {
            if (!p[1]) break;
            *p++ = '\t';
        } else if (DbcsEnabled && IsLeadByte(BYTE(*p)) && p[1]) {
            p += 2;
        } else {
            ++p;
        }
    }
    *last = 0;
    SetResultText(ctx, result, buf);
    FreeBlock(handle);
}

// IniRead(section, key, default), IniReadPvt(section, key, default, file).
void BiIniRead(BUILTIN_ARGS) {
    (void)count, (void)wide;
    const char* section = Text(ctx, pack, 1);
    const char* key = Text(ctx, pack, 2);
    const char* def = Text(ctx, pack, 3);
    bool pvt = id == KW_INIREADPVT;
    if (pvt && ForbiddenPair(section, key)) {
        SetError(ctx, MSG_INIPRIVATE_FUNCTIONS_ILLEGAL_TO_ACCESS);
        return;
    }
    HGLOBAL handle;
    char* buf = LockedBlock(kReadBlock, &handle);
    if (!buf) {
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return;
    }
    if (pvt && !ProfileFileFits(Text(ctx, pack, 4)))
        lstrcpynA(buf, def, kReadBlock);
    else if (pvt)
        GetPrivateProfileStringA(section, key, def, buf, kReadBlock, Text(ctx, pack, 4));
    else
        GetProfileStringA(section, key, def, buf, kReadBlock);
    buf[kReadBlock - 1] = 0;
    SetResultText(ctx, result, buf);
    FreeBlock(handle);
}

// IniWrite(section, key, value). Three empty texts only flush the system's
// cache of WIN.INI. The system's answer is not reported.
void BiIniWrite(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    const char* section = Text(ctx, pack, 1);
    const char* key = Text(ctx, pack, 2);
    const char* value = Text(ctx, pack, 3);
    if (!section[0] && !key[0] && !value[0]) {
        WriteProfileStringA(nullptr, nullptr, nullptr);
    } else {
        WriteProfileStringA(section, key, value);
        BroadcastIniChange(section);
    }
    SetResultInt(result, 1);
}

// IniWritePvt(section, key, value, file). Three empty texts flush the
// system's cache of that file.
void BiIniWritePvt(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    const char* section = Text(ctx, pack, 1);
    const char* key = Text(ctx, pack, 2);
    const char* value = Text(ctx, pack, 3);
    const char* file = Text(ctx, pack, 4);
    if (!ProfileFileFits(file)) {
        if (ForbiddenPair(section, key)) SetError(ctx, MSG_INIPRIVATE_FUNCTIONS_ILLEGAL_TO_ACCESS);
        else SetResultInt(result, 1);
        return;
    }
    if (!section[0] && !key[0] && !value[0]) {
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, file);
    } else {
        if (ForbiddenPair(section, key)) {
            SetError(ctx, MSG_INIPRIVATE_FUNCTIONS_ILLEGAL_TO_ACCESS);
            return;
        }
        WritePrivateProfileStringA(section, key, value, file);
    }
    SetResultInt(result, 1);
}

// IniDelete(section, key), IniDeletePvt(section, key, file): the key, or
// with @wholesection the whole section. The answer stays 0.
void BiIniDelete(BUILTIN_ARGS) {
    (void)count, (void)wide, (void)result;
    const char* section = Text(ctx, pack, 1);
    const char* key = Text(ctx, pack, 2);
    if (strcmp(key, kWholeSection) == 0) key = nullptr;
    if (id == KW_INIDELETEPVT) {
        if (ProfileFileFits(Text(ctx, pack, 3))) WritePrivateProfileStringA(section, key, nullptr, Text(ctx, pack, 3));
    } else {
        WriteProfileStringA(section, key, nullptr);
    }
}

// IniItemize(section), IniItemizePvt(section, file).
void BiIniItemize(BUILTIN_ARGS) {
    (void)count, (void)wide;
    IniItemize(ctx, result, Text(ctx, pack, 1), id == KW_INIITEMIZEPVT ? Text(ctx, pack, 2) : "");
}
