// registry_keys.cpp: the key path text, access words, registry
// views and the open-key table shared by the registry built-ins.
#include "system/registry_keys.h"
#include "engine/errors.h"
#include "engine/numtext.h"
#include "engine/process_state.h"
#include "textdata/strprim.h"

#include <string.h>
#include <wchar.h>

// Splits registry key texts, turns mode and view words into access bits, and keeps a per-context
// table of open key handles with their flags. The splitting and view rules are templates, so the
// ANSI and wide entry points share one body. RegKeyTableFlags gives the flags that RegViewAccess
// needs to choose view bits for a handle. The table hangs on ctx->system.regKeys and is built by
// the first RegKeyTableAdd, which tests that pointer, so RegContextInit must have cleared it
// before then.
struct RegKeyEntry {
    int32_t flags;
    HKEY    key;   // 0: a free entry
};

// Searches cover entries 0 to count - 1, where removed keys leave holes with a null key. Slots
// from count up to capacity are spare.
struct RegKeyTable {
    int32_t      capacity;
    int32_t      count;   // entries in use up to the last one ever filled
    RegKeyEntry* entries;
};

namespace {

// Entries added per growth: the table holds 128, then 256, then 384.
const int kTableStep = 128;

size_t Len(const char* s) { return strlen(s); }
size_t Len(const wchar_t* s) { return wcslen(s); }

// The first n characters of s, never ending inside a double-byte character.
void CopyCut(char* out, const char* s, size_t n, int size) {
    size_t room = size > 0 ? size_t(size - 1) : 0;
    // A text that is too long is measured again from its start in whole characters. With room 3,
    // two single bytes followed by a double-byte character give offsets 1, 2 and 4, so the cut
    // falls at 2.
    if (n > room) {
        n = 0;
        for (const char* p = s; *p && size_t(CharNextA(p) - s) <= room;) {
            p = CharNextA(p);
            n = size_t(p - s);
        }
    }
    memcpy(out, s, n);
    out[n] = 0;
}
void CopyCut(wchar_t* out, const wchar_t* s, size_t n, int size) {
    size_t room = size > 0 ? size_t(size - 1) : 0;
    if (n > room) n = room;
    wmemcpy(out, s, n);
    out[n] = 0;
}

const char* FindChar(const char* s, char c) { return MyStrChr(s, c); }
const wchar_t* FindChar(const wchar_t* s, wchar_t c) { return wcschr(s, c); }
const char* LastChar(const char* s) { return LastCharPtr(s); }
const wchar_t* LastChar(const wchar_t* s) { return LastCharPtrW(s); }

// The value part after "[": its last character must be "]", which goes.
template <typename C>
int ValuePart(ScriptContext* ctx, const C* v, C* value, int valueSize) {
    size_t n = Len(v);
    // LastChar finds the last whole character. Testing the last byte alone could take the trail
    // byte of a double-byte character for the bracket.
    if (n == 0 || *LastChar(v) != C(']')) {
        SetError(ctx, MSG_REG_FUNCTIONS_BAD_DATA_ITEM_NAME);
        return 0;
    }
    CopyCut(value, v, n - 1, valueSize);
    return 1;
}

// Example: Software\App[Ver] gives sub key Software\App and value Ver, and [Ver] alone gives an
// empty sub key. Text without a bracket is all sub key. Both outputs are emptied first, so an
// early return leaves no old text in them.
template <typename C>
int SpecSplit(ScriptContext* ctx, const C* s, C* subKey, int subSize, C* value, int valueSize) {
    if (subSize > 0) subKey[0] = 0;
    if (valueSize > 0) value[0] = 0;
    if (!s || !*s) return 0;
    if (s[0] == C('[')) return ValuePart(ctx, s + 1, value, valueSize);
    const C* open = FindChar(s, C('['));
    if (!open) {
        CopyCut(subKey, s, Len(s), subSize);
        return 1;
    }
    size_t n = size_t(open - s);
    // The extra one is the terminator: a sub key of 12 characters needs subSize 13.
    if (int(n) + 1 > subSize) {
        SetError(ctx, MSG_REG_FUNCTIONS_SUBKEY_STRING_TOO_LONG);
        return 0;
    }
    CopyCut(subKey, s, n, subSize);
    // Drops the separator in front of the bracket, so Software\App\[Ver] and Software\App[Ver]
    // give the same sub key.
    if (n && *LastChar(subKey) == C('\\')) subKey[Len(subKey) - 1] = 0;
    return ValuePart(ctx, open + 1, value, valueSize);
}

bool HasWow6432(const char* s) { return s && MyStrStrI(s, "WOW6432NODE") != nullptr; }
bool HasWow6432(const wchar_t* s) { return s && MyStrStrIW(s, L"WOW6432NODE") != nullptr; }

template <typename C>
int ViewCheck(ScriptContext* ctx, int view, const C* subKey, int flags, REGSAM* bits) {
    int isExplicit = 0;
    if (!RegViewAccess(ctx, view, flags, &isExplicit, bits)) return 0;
    // Only an explicit view conflicts with the node name in the path. A view that came from the
    // default branch leaves isExplicit 0 and lets the path through.
    if (isExplicit && HasWow6432(subKey)) {
        SetError(ctx, MSG_REG_FUNCTIONS_SUBKEY_STRING_CANNOT_CONTAIN);
        return 0;
    }
    return 1;
}

// VirtualAlloc returns zeroed pages, so new entries start out free. The memory has to go back
// through VirtualFree with MEM_RELEASE, not through a heap function.
void* PageAlloc(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE); }

}  // namespace

int RegKeySpecSplit(ScriptContext* ctx, const char* spec, char* subKey, int subSize, char* value, int valueSize) {
    return SpecSplit(ctx, spec, subKey, subSize, value, valueSize);
}
int RegKeySpecSplitW(ScriptContext* ctx, const wchar_t* spec, wchar_t* subKey, int subSize, wchar_t* value,
                     int valueSize) {
    return SpecSplit(ctx, spec, subKey, subSize, value, valueSize);
}

int RegAccessParse(ScriptContext* ctx, const char* mode, const char* viewText, REGSAM* access, int* view) {
    // Numbers are tried before words and are taken as the raw mask, so 131097 means the same as
    // READ. The view number is only converted here; its range is checked in RegViewAccess.
    if (mode && *mode && IsIntegerText(mode))
        *access = REGSAM(TextToInt(mode));
    else if (mode && lstrcmpiA(mode, "READ") == 0)
        *access = KEY_READ;
    else if (mode && lstrcmpiA(mode, "WRITE") == 0)
        *access = KEY_WRITE;
    else if (mode && lstrcmpiA(mode, "FULL") == 0)
        *access = KEY_ALL_ACCESS;
    else {
        SetError(ctx, MSG_REGOPENKEYEX_INVALID_MODE);
        return 0;
    }
    if (!viewText || !*viewText)
        *view = 0;
    else if (IsIntegerText(viewText))
        *view = TextToInt(viewText);
    else {
        SetError(ctx, MSG_INVALID_FLAG);
        return 0;
    }
    return 1;
}

int RegViewAccess(ScriptContext* ctx, int view, int flags, int* isExplicit, REGSAM* bits) {
    *isExplicit = 0;
    *bits = 0;
    // Checked ahead of the single-view return below, so a bad view number is refused even where no
    // view bits apply.
    if (view != 0 && view != 32 && view != 64) {
        SetError(ctx, MSG_INVALID_FLAG);
        return 0;
    }
    // A remote 32-bit system has one view only; so has a local 32-bit one.
    if (flags == REGKEY_REMOTE32 || (flags != REGKEY_REMOTE64 && !IsWow64)) return 1;
    // View 0 falls back to the context setting. There 1 picks the 32-bit view and values other
    // than 1, 32 and 64 pick the 64-bit view, both without counting as explicit.
    switch (view ? view : ctx->settings.registryView) {
    case 32:
        *bits = KEY_WOW64_32KEY;
        *isExplicit = 1;
        break;
    case 64:
        *bits = KEY_WOW64_64KEY;
        *isExplicit = 1;
        break;
    case 1: *bits = KEY_WOW64_32KEY; break;
    default: *bits = KEY_WOW64_64KEY; break;
    }
    return 1;
}

int RegViewCheck(ScriptContext* ctx, int view, const char* subKey, int flags, REGSAM* bits) {
    return ViewCheck(ctx, view, subKey, flags, bits);
}
int RegViewCheckW(ScriptContext* ctx, int view, const wchar_t* subKey, int flags, REGSAM* bits) {
    return ViewCheck(ctx, view, subKey, flags, bits);
}

int RegKeyTableCreate(ScriptContext* ctx) {
    auto* t = static_cast<RegKeyTable*>(PageAlloc(sizeof(RegKeyTable)));
    if (!t) return 0;
    t->entries = static_cast<RegKeyEntry*>(PageAlloc(kTableStep * sizeof(RegKeyEntry)));
    // The header is released when the entries can't be had, and the context pointer is set only
    // once both blocks exist, so a failed create leaves the context unchanged.
    if (!t->entries) {
        VirtualFree(t, 0, MEM_RELEASE);
        return 0;
    }
    t->capacity = kTableStep;
    t->count = 0;
    ctx->system.regKeys = t;
    return 1;
}

int RegKeyTableGrow(ScriptContext* ctx) {
    RegKeyTable* t = ctx->system.regKeys;
    // The new block is filled before the old one is released, so a failed allocation leaves the
    // table usable as it was.
    auto* e = static_cast<RegKeyEntry*>(PageAlloc((t->capacity + kTableStep) * sizeof(RegKeyEntry)));
    if (!e) return 0;
    memcpy(e, t->entries, t->capacity * sizeof(RegKeyEntry));
    VirtualFree(t->entries, 0, MEM_RELEASE);
    t->entries = e;
    t->capacity += kTableStep;
    return 1;
}

int RegKeyTableAdd(ScriptContext* ctx, HKEY key, int flags) {
    if (!ctx->system.regKeys && !RegKeyTableCreate(ctx)) {
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return 0;
    }
    RegKeyTable* t = ctx->system.regKeys;
    // Room is made before the search, so the append below has a slot at index count whenever no
    // hole turns up.
    if (t->count >= t->capacity && !RegKeyTableGrow(ctx)) {
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return 0;
    }
    int freeSlot = -1;
    for (int i = 0; i < t->count; ++i) {
        // A handle that is already listed counts as success and keeps the flags it was first added
        // with.
        if (t->entries[i].key == key) return 1;
        // The last hole wins: with holes at 2 and 5 the new key goes to 5.
        if (!t->entries[i].key) freeSlot = i;
    }
    if (freeSlot < 0) freeSlot = t->count++;
    t->entries[freeSlot].key = key;
    t->entries[freeSlot].flags = flags;
    return 1;
}

// Only forgets the handle; closing it is left to the caller. Returns 1 if the key was listed.
int RegKeyTableRemove(ScriptContext* ctx, HKEY key) {
    RegKeyTable* t = ctx->system.regKeys;
    if (!t || !key) return 0;
    for (int i = 0; i < t->count; ++i) {
        if (t->entries[i].key != key) continue;
        t->entries[i].key = nullptr;
        t->entries[i].flags = 0;
        // The count drops by one at most. With three entries, removing index 1 leaves a hole and
        // count 3, and then removing index 2 gives count 2 with the hole still inside.
        if (i == t->count - 1) --t->count;
        return 1;
    }
    return 0;
}

// Returns 0 for an unlisted key as well as for one stored with flags 0. RegViewAccess treats both
// as local.
int RegKeyTableFlags(ScriptContext* ctx, HKEY key) {
    RegKeyTable* t = ctx->system.regKeys;
    if (!t || !key) return 0;
    for (int i = 0; i < t->count; ++i)
        if (t->entries[i].key == key) return t->entries[i].flags;
    return 0;
}

void RegKeyTableFree(ScriptContext* ctx) {
    RegKeyTable* t = ctx->system.regKeys;
    if (!t) return;
    // Keys the script left open stay open: only the table goes.
    if (t->entries) VirtualFree(t->entries, 0, MEM_RELEASE);
    VirtualFree(t, 0, MEM_RELEASE);
    // Clearing the pointer makes a second call harmless to the table and lets a later
    // RegKeyTableAdd build a new one.
    ctx->system.regKeys = nullptr;
}

void RegContextInit(ScriptContext* ctx) { ctx->system.regKeys = nullptr; }
