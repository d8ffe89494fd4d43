// extender_load.cpp: AddExtender (loading an extender DLL, its interface
// level, initialisation and the listing of its functions into the
// context's function table), the shut-down notice to every loaded extender
// and their unloading.
#include "extend/extender_internal.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/messages.h"
#include "engine/trace.h"
#include "extend/dllservices.h"
#include "files/path_search.h"
#include "files/version_info.h"

#include <stdio.h>
#include <string.h>

namespace {

const int kQueryTextSize = 2049;
const int kMessageSize = 256;

// Outdated extenders that are refused: one level-1 extender known by the
// text of its string resource 1000, two by their base file names, one by
// its base file name with a file version below 20033.
const char* const kOutdatedResourceText = "QEL Legacy Network Extender";
const char* const kOutdatedNames[] = {"qelxold", "qelxnet16"};
const char* const kOutdatedVersioned = "qelxwin";
const int kOutdatedVersionBelow = 20033;

void LoadErrorBox(ScriptContext* ctx, const char* text) {
    MessageBoxOrLog(ctx, ctx->host.hostWindow, text, MessageText(ctx, MSG_QEL_EXTENDER_LOAD_ERROR, 2), MB_ICONEXCLAMATION | MB_SETFOREGROUND);
}

// The load failure of LoadLibrary: the error word and, but for a missing
// file, a box that says why.
void ReportLoadFailure(ScriptContext* ctx, const char* file, DWORD code) {
    int textId = 0;
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_MOD_NOT_FOUND:
    case ERROR_DLL_NOT_FOUND:
        // These codes also come when the file exists but a DLL it depends on is missing. FileExist
        // tells the two apart: a missing file gets only the error word, a missing dependency the
        // box with text 851.
        if (!FileExist(ctx, file, 0)) {
            SetError(ctx, MSG_ADDEXTENDER_EXTENDER_DLL_NOT_FOUND);
            return;
        }
        textId = 851;
        break;
    case ERROR_GEN_FAILURE: textId = 852; break;
    case ERROR_PROC_NOT_FOUND: textId = 853; break;
    case ERROR_BAD_EXE_FORMAT: textId = 854; break;
    case ERROR_DLL_INIT_FAILED: textId = 855; break;
    default: break;
    }
    char text[600];
    // A code without a text of its own is shown as a number after the general message, so code 5
    // ends the text with " 5".
    if (textId) lstrcpynA(text, MessageText(ctx, textId, 1), sizeof text);
    else snprintf(text, sizeof text, "%s %ld", MessageText(ctx, MSG_WINDOWS_API_ERROR_CODE, 1), long(code));
    LoadErrorBox(ctx, text);
    SetError(ctx, MSG_ADDEXTENDER_EXTENDER_DLL_LOAD_FAILED);
}

// Takes what follows the last separator and drops the last extension: dir\qelxwin.dll gives
// qelxwin, and a.b.dll gives a.b. The result is cut to size - 1 characters.
void BaseName(const char* path, char* out, int size) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    lstrcpynA(out, name, size);
    char* dot = strrchr(out, '.');
    if (dot) *dot = 0;
}

// Judges the path of the loaded module, not the name the script gave, and compares without regard
// to case.
bool IsOutdated(ScriptContext* ctx, HMODULE module, int level) {
    char path[MAX_PATH] = "";
    GetModuleFileNameA(module, path, sizeof path);
    char base[MAX_PATH];
    BaseName(path, base, sizeof base);
    if (level == 1) {
        char text[256] = "";
        // LoadStringA answers 0 when the module has no such string, and the compare is then
        // skipped.
        if (LoadStringA(module, 1000, text, sizeof text) && lstrcmpiA(text, kOutdatedResourceText) == 0) return true;
    }
    for (const char* name : kOutdatedNames)
        if (lstrcmpiA(base, name) == 0) return true;
    if (lstrcmpiA(base, kOutdatedVersioned) == 0) {
        char version[100] = "";
        // The version look-up may change the error word. It is put back so that the look-up alone
        // cannot make AddExtender seem to have failed.
        ErrorWordKeeper keep(ctx, ErrorKeep::Always);
        FileVersionText(ctx, path, version, sizeof version);
        keep.Restore();
        // atoi reads the leading digits: 20032 is refused and 20033 passes. A version text left
        // empty counts as 0 and is refused.
        if (atoi(version) < kOutdatedVersionBelow) return true;
    }
    return false;
}

// Version and level by the query entry (UTF-16 preferred).
void QueryExtender(HMODULE module, int* version, int* level) {
    int32_t levels[5] = {1, 2, 3, 4, 5};
    // The level answered by the UTF-16 query is raised by 100000, so 5 becomes 100005, the one
    // wide level ExtenderEntryName knows; a wide 4 becomes 100004 and AddExtender refuses it. A
    // DLL with neither query export counts as version 0, level 1.
    if (auto qw = reinterpret_cast<ExtenderQueryFn>(GetProcAddress(module, "_QELExtenderQueryW@12"))) {
        static wchar_t text[kQueryTextSize];
        text[0] = 0;
        *version = qw(1, text, kQueryTextSize);
        *level = qw(2, levels, 5) + 100000;
    } else if (auto qa = reinterpret_cast<ExtenderQueryFn>(GetProcAddress(module, "_QELExtenderQuery@12"))) {
        static char text[kQueryTextSize];
        text[0] = 0;
        *version = qa(1, text, kQueryTextSize);
        *level = qa(2, levels, 5);
    } else {
        *version = 0;
        *level = 1;
    }
}

// The initialise call of levels 2 and above; false after the refusal was
// reported (the module is unloaded by the caller).
bool InitialiseExtender(ScriptContext* ctx, ExtenderEntry2Fn entry, ExtenderSlot& slot) {
    ExtenderServices svc;
    // The result is null because no script function is waiting for a value.
    FillServices(ctx, svc, nullptr);
    char message[kMessageSize * 2] = "";
    wchar_t wmessage[kMessageSize];
    memset(wmessage, 0, sizeof wmessage);
    // The extender may write its reason for refusing here, in UTF-16 for level 100005 and in
    // single bytes otherwise. The call passes kMessageSize for both; message has twice as many
    // bytes because one UTF-16 unit can need two in a double-byte code page.
    void* buffer = slot.level == 100005 ? static_cast<void*>(wmessage) : static_cast<void*>(message);
    int r = entry(ctx->host.hostWindow, ctx->host.hostModule, EXTENDER_TAG, EXT_CODE_INIT, nullptr, &svc,
                  &slot.slotData, buffer, kMessageSize, nullptr);
    if (r >= 0) return true;
    if (slot.level == 100005) {
        // The extender may have filled the buffer to its end, so the last place is made null
        // before it is read as a string.
        wmessage[kMessageSize - 1] = 0;
        WideCharToMultiByte(ctx->settings.codePage, 0, wmessage, -1, message, sizeof message, nullptr, nullptr);
    }
    message[kMessageSize - 1] = 0;
    // A refusal without a text shows no box and leaves just the error word.
    if (message[0])
        MessageBoxOrLog(ctx, GetFocus(), message, MessageText(ctx, MSG_QEL_EXTENDER_LOAD_ERROR, 2), MB_ICONEXCLAMATION | MB_SETFOREGROUND);
    SetError(ctx, MSG_ADDEXTENDER_EXTENDER_DETECTS_ERROR_WILL_NOT);
    return false;
}

// Keeps at most 30 characters, so a name of 35 loses its last five. lstrcpynA counts the null in
// its size, hence n + 1; a negative length gives an empty name.
void CopyName(char* dst, const char* src, int len) {
    int n = len < 30 ? len : 30;
    if (n < 0) n = 0;
    lstrcpynA(dst, src, n + 1);
}

// Lists the extender's functions into the table. Answers the last entry
// result (1 when the table ran full).
int EnumerateFunctions(ScriptContext* ctx, void* entry, int slotIndex) {
    ExtenderSlot& slot = ctx->extend.extenders[slotIndex];
    KeywordRecord* rows = ExtenderRowsLock(ctx);
    if (!rows) {
        SetError(ctx, MSG_ADDEXTENDER_EXTENDER_TABLE_FULL);
        return 1;
    }
    // Slot 0 gets ids from 10000 and slot 1 from 20000, which leaves 0 to 9999 for the extender's
    // own function numbers and lets ExtenderTarget find the slot again.
    uint32_t base = uint32_t(slotIndex + 1) * 10000;
    int r = 0;
    // j is the index the extender is asked for, functionRowCount the next place in the table that
    // all slots share. After an earlier extender has listed 120 functions, question 0 fills row
    // 120.
    for (int j = 0; ctx->extend.functionRowCount < EXTENDER_ROWS; ++j) {
        KeywordRecord& row = rows[ctx->extend.functionRowCount];
        // The row is filled in place but counts only after the increment at the end of the loop,
        // so a break leaves a zeroed row that the next listing uses again.
        memset(&row, 0, sizeof row);
        if (slot.level == 1) {
            ExtenderFunctionV1 rec;
            memset(&rec, 0, sizeof rec);
            int32_t value = 1003;
            ExtenderV1Info info = {1003, 24, reinterpret_cast<void*>(&DLLServices), ctx->host.contextHandle,
                                   ctx->extend.runAsToken, ctx->host.hostWindow};
            // This entry has no parameter for a record, so the text arguments carry other things:
            // the record to fill, the index j as a bare number in a pointer, and the addresses of
            // value and info.
            r = reinterpret_cast<ExtenderEntry1Fn>(entry)(
                ctx->host.hostWindow, ctx->host.hostModule, EXTENDER_TAG, EXT1_CODE_ENUM, nullptr, nullptr,
                &slot.slotData, reinterpret_cast<const char*>(&rec), reinterpret_cast<const char*>(intptr_t(j)),
                reinterpret_cast<const char*>(&value), reinterpret_cast<const char*>(&info), "");
            // An answer of 1 means that a record was filled. Any other ends the list and goes back
            // to AddExtender, which treats -1 as an error.
            if (r != 1) break;
            rec.name[sizeof rec.name - 1] = 0;
            row.id = base + uint32_t(int32_t(rec.number));
            // Going through uint16_t keeps the upper half zero; a negative kind would otherwise
            // spread its sign into it.
            row.kind = uint32_t(uint16_t(rec.kind));
            row.argLow = 0x11111;
            row.argHigh = 0;
            row.counts = rec.counts;
            CopyName(row.name, rec.name, int(strlen(rec.name)));
        } else {
            ExtenderServices svc;
            FillServices(ctx, svc, nullptr);
            // Both forms share the same bytes, and the numeric fields are read through a for
            // either one, so ExtenderFunctionW must hold them in the same places as KeywordRecord.
            union {
                KeywordRecord     a;
                ExtenderFunctionW w;
            } rec;
            memset(&rec, 0, sizeof rec);
            // The record and j stand where a function call passes its argument records and their
            // count.
            r = reinterpret_cast<ExtenderEntry2Fn>(entry)(ctx->host.hostWindow, ctx->host.hostModule, EXTENDER_TAG,
                                                          EXT_CODE_ENUM, nullptr, &svc, &slot.slotData, &rec, j,
                                                          nullptr);
            if (r != 1) break;
            row.id = base + rec.a.id;
            row.kind = rec.a.kind;
            row.argLow = rec.a.argLow;
            row.argHigh = rec.a.argHigh;
            row.counts = rec.a.counts;
            if (slot.level == 100005) {
                rec.w.name[sizeof rec.w.name / sizeof(wchar_t) - 1] = 0;
                char name[64] = "";
                WideCharToMultiByte(ctx->settings.codePage, 0, rec.w.name, -1, name, 31, nullptr, nullptr);
                name[30] = 0;
                CopyName(row.name, name, int(strlen(name)));
            } else {
                rec.a.name[sizeof rec.a.name - 1] = 0;
                CopyName(row.name, rec.a.name, int(strlen(rec.a.name)));
            }
        }
        // Script words are matched in lower case.
        CharLowerBuffA(row.name, DWORD(strlen(row.name)));
        // Measured on the stored name, so one cut by CopyName has the length 30.
        row.nameLen = uint16_t(strlen(row.name));
        ++ctx->extend.functionRowCount;
    }
    if (ctx->extend.functionRowCount >= EXTENDER_ROWS) r = 1;
    ExtenderRowsUnlock(ctx);
    return r;
}

// Loads the DLL, checks version and level, takes a free slot, initialises and then lists the
// functions. From LoadLibraryA until slot.module is set, each way out must call FreeLibrary
// itself; after that the slot owns the reference and ExtenderUnloadAll gives it back.
int AddExtender(ScriptContext* ctx, const char* file, int required) {
    if (ctx->extend.extenderCount >= EXTENDER_SLOTS) {
        SetError(ctx, MSG_ADDEXTENDER_TOO_MANY_EXTENDERS_ADDED);
        return 0;
    }
    if (ctx->extend.functionRowCount >= EXTENDER_ROWS) {
        SetError(ctx, MSG_ADDEXTENDER_EXTENDER_TABLE_FULL);
        return 0;
    }
    // The error mode belongs to the whole process, so the old one returns right after the load.
    // The error code is read before that, as a further system call could change it.
    UINT oldMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    SetLastError(0);
    HMODULE module = LoadLibraryA(file);
    DWORD code = GetLastError();
    SetErrorMode(oldMode);
    if (!module) {
        ReportLoadFailure(ctx, file, code);
        return 0;
    }
    if (TraceOn(ctx)) {
        char path[MAX_PATH] = "";
        GetModuleFileNameA(module, path, sizeof path);
        // Tracing must not leave an error word behind, because HasError further down would take it
        // for a failure of the listing.
        ErrorWordKeeper keep(ctx, ErrorKeep::Always);
        TraceExtenderLoaded(ctx, path);
        keep.Restore();
    }
    int version = 0, level = 1;
    QueryExtender(module, &version, &level);
    int refusal = 0;
    const char* entryName = ExtenderEntryName(level);
    void* entry = entryName ? reinterpret_cast<void*>(GetProcAddress(module, entryName)) : nullptr;
    // The first test that fails names the refusal. A DLL without query exports has version 0, so a
    // required version of 1 refuses it, while 0 lets it go on to the other tests.
    if (version < required) refusal = 1654;
    else if (IsOutdated(ctx, module, level)) refusal = 1664;
    else if (!entryName) refusal = 1651;
    else if (!entry) refusal = 1395;
    if (refusal) {
        FreeLibrary(module);
        SetError(ctx, refusal);
        return 0;
    }
    int free = -1;
    for (int i = 0; i < EXTENDER_SLOTS; ++i) {
        // For a DLL already loaded LoadLibraryA answers the same handle and counts one more
        // reference. Its functions are not listed a second time.
        if (ctx->extend.extenders[i].module == module) {
            FreeLibrary(module);   // loaded before: only the extra reference goes
            return 1;
        }
        // The search goes on past the first free slot because the same module may sit in a later
        // one.
        if (free < 0 && !ctx->extend.extenders[i].module) free = i;
    }
    if (free < 0) {
        FreeLibrary(module);
        SetError(ctx, MSG_ADDEXTENDER_TOO_MANY_EXTENDERS_ADDED);
        return 0;
    }
    ExtenderSlot& slot = ctx->extend.extenders[free];
    // Must be zero before the initialise call, which gets its address and may store the extender's
    // state there; later calls pass the same address.
    slot.slotData = 0;
    slot.level = level;
    // Level 1 has no initialise call and goes straight to the listing.
    if (level >= 2 && !InitialiseExtender(ctx, reinterpret_cast<ExtenderEntry2Fn>(entry), slot)) {
        slot = ExtenderSlot{};
        FreeLibrary(module);
        return 0;
    }
    // Set only after the initialise call has succeeded, since a non-null module is what marks a
    // slot as taken.
    slot.module = module;
    ++ctx->extend.extenderCount;
    int r = EnumerateFunctions(ctx, entry, free);
    // EnumerateFunctions answers 1 also when the table could not be locked, so the error word is
    // looked at before r.
    if (HasError(ctx)) return 0;
    if (r == -1) {
        SetError(ctx, MSG_ADDEXTENDER_EXTENDER_DETECTS_ERROR_WILL_NOT);
        return 0;
    }
    if (ctx->extend.functionRowCount >= EXTENDER_ROWS) {
        SetError(ctx, MSG_ADDEXTENDER_EXTENDER_TABLE_FULL);
        return 0;
    }
    return 1;
}

}  // namespace

// A missing file name becomes an empty one, and a version left out becomes 0, which asks for no
// minimum.
void BiAddExtender(BUILTIN_ARGS) {
    (void)id;
    (void)wide;
    const char* file = ArgText(ctx, pack, 1);
    int r = AddExtender(ctx, file ? file : "", OptInt(pack, count, 2, 0));
    SetResultInt(result, r);
}

// Has to run before ExtenderUnloadAll, because the entries are looked up through the module
// handles that are cleared there.
void ExtenderShutdownNotify(ScriptContext* ctx) {
    // The host window may be gone by now; the window with the focus then takes its place as owner.
    HWND owner = IsWindow(ctx->host.hostWindow) ? ctx->host.hostWindow : GetFocus();
    // With no extender loaded the loop does not start. Free slots can lie between taken ones, so
    // the index runs over all slots.
    for (int i = 0; i < EXTENDER_SLOTS && ctx->extend.extenderCount; ++i) {
        ExtenderSlot& s = ctx->extend.extenders[i];
        if (!s.module) continue;
        const char* name = ExtenderEntryName(s.level);
        void* entry = name ? reinterpret_cast<void*>(GetProcAddress(s.module, name)) : nullptr;
        if (!entry) {
            MessageBoxOrLog(ctx, owner, MessageText(ctx, MSG_COULD_NOT_ACCESS_EXTENDER_ENTRY_0X02, 1), MessageText(ctx, MSG_INTERNAL_ERROR, 2),
                            MB_ICONEXCLAMATION | MB_SETFOREGROUND);
            return;
        }
        if (s.level == 1) {
            reinterpret_cast<ExtenderEntry1Fn>(entry)(owner, ctx->host.hostModule, EXTENDER_TAG, EXT1_CODE_SHUTDOWN,
                                                      nullptr, nullptr, &s.slotData, "", "", "", "", "");
        } else {
            // The notice carries a full services record but no answer routine and no result, so
            // the extender can use the services but has nothing to answer to.
            ExtenderServices svc;
            FillServices(ctx, svc, nullptr);
            reinterpret_cast<ExtenderEntry2Fn>(entry)(owner, ctx->host.hostModule, EXTENDER_TAG, EXT_CODE_SHUTDOWN,
                                                      nullptr, &svc, &s.slotData, nullptr, 0, nullptr);
        }
    }
}

// Gives back the one reference that each taken slot holds.
void ExtenderUnloadAll(ScriptContext* ctx) {
    for (ExtenderSlot& s : ctx->extend.extenders) {
        if (s.module) FreeLibrary(s.module);
        // The reset also clears level and slot data, so the next extender in this slot finds
        // nothing of the old one.
        s = ExtenderSlot{};
    }
    ctx->extend.extenderCount = 0;
}
