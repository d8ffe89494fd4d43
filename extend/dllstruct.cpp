// dllstruct.cpp: DllStruct: native structures laid out from a one-line
// description ("byte:a word:b[3] lpstr:name"), their bytes in a binary
// buffer that stays at one address, members read and written by name, and
// the address handed to DllCall as "lpstruct".
#include "extend/extend_services.h"
#include "engine/array_store.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/guard.h"
#include "engine/heap.h"
#include "engine/messages.h"
#include "system/system_services.h"
#include "textdata/decimal64.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

namespace {

// The values index kElementSize and fill the low six bits of Member::kind, so a new kind needs its
// size at the same position and must stay below 0x40.
enum Kind { K_BYTE, K_CHAR, K_WCHAR, K_WORD, K_DWORD, K_INT64, K_FLOAT, K_DOUBLE, K_LPSTR, K_LPWSTR, K_LPTR, K_HANDLE };
// Strings, pointers and handles take 4 bytes: the structures hold 32-bit addresses, and the code
// below copies pointers in and out as 4 bytes.
const int kElementSize[] = {1, 1, 2, 2, 4, 8, 4, 8, 4, 4, 4, 4};
// Both flags lie above the 0x3F mask that yields the kind, so an array of words is stored as 0x43.
const uint16_t kArray = 0x40, kOwnsString = 0x80;

struct TypeName {
    const char* word;
    int         kind;
};
// Signed and unsigned names share a kind, so the sign is not remembered: "short" and "ushort" both
// read back as 0 to 65535, while "dword" and "int" both read back as signed 32-bit values.
const TypeName kTypes[] = {
    {"byte", K_BYTE},         {"char", K_CHAR},          {"uchar", K_CHAR},        {"unsigned char", K_CHAR},
    {"wchar", K_WCHAR},       {"word", K_WORD},          {"short", K_WORD},        {"ushort", K_WORD},
    {"unsigned short", K_WORD}, {"atom", K_WORD},        {"dword", K_DWORD},       {"dword_ptr", K_DWORD},
    {"bool", K_DWORD},        {"boolean", K_DWORD},      {"colorref", K_DWORD},    {"hresult", K_DWORD},
    {"int", K_DWORD},         {"int_ptr", K_DWORD},      {"uint", K_DWORD},        {"unsigned int", K_DWORD},
    {"long", K_DWORD},        {"long_ptr", K_DWORD},     {"ulong", K_DWORD},       {"unsigned long", K_DWORD},
    {"lparam", K_DWORD},      {"wparam", K_DWORD},       {"wndproc", K_DWORD},     {"int64", K_INT64},
    {"long64", K_INT64},      {"dwordlong", K_INT64},    {"float", K_FLOAT},       {"double", K_DOUBLE},
    {"lpstr", K_LPSTR},       {"lpwstr", K_LPWSTR},      {"lptr", K_LPTR},         {"handle", K_HANDLE},
    {"hbitmap", K_HANDLE},    {"hbrush", K_HANDLE},      {"hcursor", K_HANDLE},    {"hdesk", K_HANDLE},
    {"hfile", K_HANDLE},      {"hfont", K_HANDLE},       {"hglobal", K_HANDLE},    {"hicon", K_HANDLE},
    {"hinstance", K_HANDLE},  {"hkey", K_HANDLE},        {"hmenu", K_HANDLE},      {"hmodule", K_HANDLE},
    {"hmonitor", K_HANDLE},   {"hpen", K_HANDLE},        {"hrgn", K_HANDLE},       {"hwnd", K_HANDLE},
};

#pragma pack(push, 4)
// One laid-out member. For a single string, owned is the copy itself; for an array of strings it
// is a block of pointers with one entry for each element. The name points into the descriptor's
// own block and is not freed separately.
struct Member {
    uint16_t       kind;      // Kind, | kArray, | kOwnsString
    uint16_t       pad;
    uint32_t       offset;
    uint32_t       size;      // element size x count
    const wchar_t* name;
    void*          owned;     // the string copy the structure made for this member
};
// Head of a single block that holds this record, the members and then the name texts. One member
// is already part of the record, so a block sized for count further members has one to spare.
struct Descriptor {
    int32_t buffer;
    int32_t total;
    int32_t count;
    Member  members[1];
};
#pragma pack(pop)

bool IsSeparator(wchar_t c) { return c == L' ' || c == L'\t' || c == L';'; }

int KindOfWord(const wchar_t* w, int len) {
    char word[64];
    while (len > 0 && (w[len - 1] == L' ' || w[len - 1] == L'\t')) --len;
    // Trailing blanks are already gone, so "word :a" works. Inner blanks are kept, which is how
    // "unsigned int" can match. Empty words and words of 64 or more characters are refused.
    if (len <= 0 || len >= int(sizeof word)) return -1;
    int n = WideCharToMultiByte(CP_ACP, 0, w, len, word, sizeof word - 1, nullptr, nullptr);
    word[n] = 0;
    for (const TypeName& t : kTypes)
        if (lstrcmpiA(word, t.word) == 0) return t.kind;
    return -1;
}

void ExtraText(ScriptContext* ctx, const wchar_t* piece, int len, bool bracketed) {
    char text[160];
    // At most 127 bytes are converted, which leaves room for the terminator. Callers limit the
    // piece to 127 characters for the same reason.
    int n = WideCharToMultiByte(CP_ACP, 0, piece, len, text, 127, nullptr, nullptr);
    text[n] = 0;
    char line[300];
    snprintf(line, sizeof line, bracketed ? "%.127s  [%.127s]" : "%.127s  %.127s", MessageText(ctx, MSG_UNSUPPORTED_DATATYPE, 1), text);
    ErrorInfoAppend(ctx, line);
}

int SlotOf(ScriptContext* ctx, int32_t handle) {
    int slot = handle - DLLSTRUCT_BASE;
    // A handle is DLLSTRUCT_BASE plus the slot number. A slot without a block is refused too, so a
    // freed handle is invalid until its slot is used again.
    if (slot < 0 || slot >= DLLSTRUCT_SLOTS || !ctx->extend.dllStructs[slot].block) return -1;
    return slot;
}

Descriptor* DescOf(ScriptContext* ctx, int slot) {
    return static_cast<Descriptor*>(GlobalLock(ctx->extend.dllStructs[slot].block));
}

void ReleaseStruct(ScriptContext* ctx, int slot) {
    DllStructSlot& s = ctx->extend.dllStructs[slot];
    // An empty slot is left alone, so releasing twice does no harm.
    if (!s.block) return;
    auto* d = static_cast<Descriptor*>(GlobalLock(s.block));
    if (d) {
        for (int i = 0; i < d->count; ++i) {
            Member& m = d->members[i];
            if (!m.owned) continue;
            if (m.kind & kArray) {
                void** each = static_cast<void**>(m.owned);
                // Owned pointers exist only for string kinds, whose elements are 4 bytes, so size
                // / 4 is the element count. The copies go first and then the block that lists
                // them.
                for (uint32_t k = 0; k < m.size / 4; ++k)
                    if (each[k]) GlobalFree(each[k]);
            }
            GlobalFree(m.owned);
        }
        GlobalUnlock(s.block);
    }
    if (s.buffer) {
        // The buffer is no longer the structure's: it may go now.
        int32_t buffer = s.buffer;
        s.buffer = 0;
        // Freeing the buffer may change the error word; the caller's value is kept, so a release
        // does not hide an earlier error.
        ErrorWordKeeper keep(ctx, ErrorKeep::Always);
        BinaryFreeBuffer(ctx, buffer);
        keep.Restore();
    }
    GlobalFree(s.block);
    // Clearing the slot marks it as free, because both the search for a slot and the handle check
    // go by its block.
    s = DllStructSlot{};
}

// Builds the descriptor of the description; answers the handle, or 0 with
// the error word set.
int32_t StructAlloc(ScriptContext* ctx, const wchar_t* text, const void* initial, bool haveInitial) {
    const wchar_t* p = text ? text : L"";
    while (*p == L' ' || *p == L'\t') ++p;
    int count = 0;
    // Each member needs a colon, so the number of colons is the upper limit for members and lets
    // the whole block be sized before parsing.
    for (const wchar_t* q = p; *q; ++q)
        if (*q == L':') ++count;
    if (!count) return SetError(ctx, MSG_INVALID_DLL_STRUCTURE_DESCRIPTOR_STRING), 0;
    size_t len = wcslen(p);
    // The names always fit in the space of the description text, since the terminator each one
    // gains is covered by the colon it loses.
    size_t bytes = sizeof(Descriptor) + sizeof(Member) * size_t(count) + (len + 1) * sizeof(wchar_t);
    // The block is fixed, so the name pointers stored in the members stay valid after it is
    // unlocked.
    HGLOBAL h = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes);
    auto* d = h ? static_cast<Descriptor*>(GlobalLock(h)) : nullptr;
    if (!d) {
        if (h) GlobalFree(h);
        return SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY), 0;
    }
    // Used for errors that arise while only the descriptor block exists, or after the buffer has
    // been freed separately. It answers 0 so that the caller can return it directly.
    auto fail = [&](int error) {
        GlobalUnlock(h);
        GlobalFree(h);
        SetError(ctx, error);
        return 0;
    };
    wchar_t* names = reinterpret_cast<wchar_t*>(reinterpret_cast<uint8_t*>(d) + sizeof(Descriptor) +
                                                sizeof(Member) * size_t(count));
    uint32_t running = 0;
    int made = 0;
    const wchar_t* q = p;
    while (made < count) {
        while (IsSeparator(*q)) ++q;
        const wchar_t* colon = wcschr(q, L':');
        if (!colon) break;
        // The type is everything from the last separator run up to the colon, blanks included,
        // because some type names consist of two words.
        int kind = KindOfWord(q, int(colon - q));
        if (kind < 0) {
            ExtraText(ctx, q, int(colon - q) < 127 ? int(colon - q) : 127, false);
            return fail(1995);
        }
        q = colon + 1;
        const wchar_t* name = q;
        while (*q && *q != L' ' && *q != L'\t' && *q != L'[' && *q != L';') ++q;
        // A colon with no name after it is refused, so no member ever has an empty name.
        if (q == name) return fail(1995);
        Member& m = d->members[made];
        m.kind = uint16_t(kind);
        uint32_t elements = 1;
        wmemcpy(names, name, size_t(q - name));
        names[q - name] = 0;
        m.name = names;
        names += (q - name) + 1;
        if (*q == L'[') {
            const wchar_t* start = ++q;
            while (*q && *q != L']' && q - start <= 30) ++q;
            if (*q != L']') return fail(1634);
            // The scan above stops after 31 characters, so the digits and the terminator just fit.
            wchar_t num[32];
            int n = int(q - start);
            wmemcpy(num, start, size_t(n));
            num[n] = 0;
            ++q;
            bool digits = n > 0;
            for (int i = 0; i < n; ++i)
                if (num[i] < L'0' || num[i] > L'9') digits = false;
            if (!digits) return fail(1634);
            elements = uint32_t(wcstoul(num, nullptr, 10));
            // A number too large for wcstoul comes back as its highest value and so fails this
            // limit as well. The limit is 16777216 elements.
            if (elements == 0 || elements > 0x1000000) {
                ExtraText(ctx, num, n, true);
                return fail(1995);
            }
            m.kind |= kArray;
        }
        uint32_t es = uint32_t(kElementSize[kind]);
        // Rounds up to a multiple of the element size. In "byte:a word:b[3] lpstr:name", a lies at
        // 0, b moves from 1 to 2 and takes 6 bytes, and name lies at 8, for a total of 12.
        running = (running + es - 1) / es * es;
        m.offset = running;
        m.size = es * elements;
        running += m.size;
        ++made;
    }
    // This can be less than the number of colons: in "byte:a:b" the second colon belongs to the
    // name "a:b", so two colons give one member.
    d->count = made;
    d->total = int32_t(running);
    // The whole length must be readable before anything is copied. Testing here, before the buffer
    // exists, leaves only the descriptor to clean up.
    if (haveInitial && (!initial || PointerProbeRead(initial, running))) return fail(1843);
    int32_t buffer = BinaryAllocBuffer(ctx, int32_t(running));
    if (!buffer) {
        // The buffer behind a structure takes a binary buffer slot, so running out of those is
        // reported as too many structures.
        if (ctx->err.error == MSG_BINARYDATA_TOO_MANY_OPEN_BINARY_DATA_HANDLES) SetError(ctx, MSG_MAX_NUMBER_OF_DLL_STRUCTURE_HANDLES_EXCEEDED);
        GlobalUnlock(h);
        GlobalFree(h);
        return 0;
    }
    BinaryBufferSlot* b = BinarySlotOf(ctx, buffer);
    if (haveInitial) {
        // With initial bytes the whole structure counts as data. Without them the end of data
        // moves up as members are poked.
        memcpy(b->data, initial, running);
        b->eod = int32_t(running);
    }
    int slot = -1;
    for (int i = 0; i < DLLSTRUCT_SLOTS; ++i)
        if (!ctx->extend.dllStructs[i].block) {
            slot = i;
            break;
        }
    if (slot < 0) {
        // No slot refers to the buffer yet, so it has to be freed here.
        BinaryFreeBuffer(ctx, buffer);
        return fail(1997);
    }
    d->buffer = buffer;
    GlobalUnlock(h);
    DllStructSlot& s = ctx->extend.dllStructs[slot];
    s.block = h;
    // The data address is kept in the slot and used directly by peek, poke and
    // DllStructGetPointer, so the buffer must not move while the structure lives.
    s.data = b->data;
    s.size = int32_t(running);
    s.buffer = buffer;
    // The count is one past the highest slot used, not the number of live structures. Releasing a
    // single structure does not lower it.
    if (slot + 1 > ctx->extend.dllStructCount) ctx->extend.dllStructCount = slot + 1;
    return DLLSTRUCT_BASE + slot;
}

Member* FindMember(Descriptor* d, const wchar_t* name) {
    // Names are compared without regard to case, and the first match wins when a name occurs
    // twice. A null name is treated as empty and matches nothing.
    for (int i = 0; i < d->count; ++i)
        if (lstrcmpiW(d->members[i].name, name ? name : L"") == 0) return &d->members[i];
    return nullptr;
}

void RaiseEod(ScriptContext* ctx, int32_t buffer, uint32_t end) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, buffer);
    // The end of data is only ever raised here, and never past the size of the buffer.
    if (b && int32_t(end) > b->eod) b->eod = int32_t(end) <= b->size ? int32_t(end) : b->size;
}

// The length of a readable NUL-terminated text at p, or -1 when a byte of
// it cannot be read (one guarded scan).
template <class C> struct LengthScan {
    const C* p;
    int      n;
    static void Run(void* arg) {
        auto* s = static_cast<LengthScan*>(arg);
        // The volatile pointer makes each element a real memory read, so that an unreadable
        // address is met inside the guarded call.
        const volatile C* q = s->p;
        int n = 0;
        while (q[n]) ++n;
        s->n = n;
    }
};

template <class C> int ReadableLength(const C* p) {
    LengthScan<C> scan{p, -1};
    // The result starts at -1, and a nonzero answer from the guarded call means the scan did not
    // finish.
    return GuardedCall(&LengthScan<C>::Run, &scan) ? -1 : scan.n;
}

// Always answers false, so a reader can report the mismatch and fail in one statement.
bool SizeBox(ScriptContext* ctx) {
    char text[200];
    snprintf(text, sizeof text, "Invalid size in %.127s", "MemberToQelType");
    MessageBoxOrLog(ctx, ctx->host.ownerWindow, text, "QEL Internal Error", MB_ICONEXCLAMATION | MB_SETFOREGROUND);
    SetError(ctx, MSG_QEL_INTERNAL_ERROR);
    return false;
}

// One element of kind at p (size bytes) into v.
bool ReadElement(ScriptContext* ctx, int kind, const uint8_t* p, uint32_t size, resultants* v) {
    switch (kind) {
    case K_BYTE: SetResultInt(v, p[0]); return true;
    // The low byte comes first, so the bytes 34 12 (hex) give 0x1234, or 4660. The result is never
    // negative.
    case K_WORD: SetResultInt(v, int32_t(uint16_t(p[0] | p[1] << 8))); return true;
    case K_DWORD: {
        int32_t x;
        memcpy(&x, p, 4);
        SetResultInt(v, x);
        return true;
    }
    case K_LPTR:
    case K_HANDLE: {
        if (size != 4) return SizeBox(ctx);
        int32_t x;
        memcpy(&x, p, 4);
        SetResultInt(v, x);
        return true;
    }
    // The text ends at the first zero byte or at the given size, so a character field need not be
    // terminated.
    case K_CHAR: return SetResultText(ctx, v, reinterpret_cast<const char*>(p), int(strnlen(reinterpret_cast<const char*>(p), size))) != 0;
    case K_WCHAR: {
        const wchar_t* w = reinterpret_cast<const wchar_t*>(p);
        return SetResultWide(ctx, v, w, int(wcsnlen(w, size / 2))) != 0;
    }
    case K_INT64: {
        if (size != 8) return SizeBox(ctx);
        int64_t x;
        memcpy(&x, p, 8);
        char text[24];
        // The magnitude is formed in unsigned arithmetic because the lowest 64-bit value has no
        // positive counterpart. For a value that is not negative, the digits start at text[0] and
        // overwrite the sign.
        uint64_t mag = x < 0 ? uint64_t(0) - uint64_t(x) : uint64_t(x);
        text[0] = '-';
        Int64ToDecimal(mag, x < 0 ? text + 1 : text, 22);
        return SetResultText(ctx, v, text) != 0;
    }
    case K_FLOAT: {
        float f;
        memcpy(&f, p, 4);
        SetResultFloat(v, f);
        return true;
    }
    case K_DOUBLE: {
        if (size != 8) return SizeBox(ctx);
        double x;
        memcpy(&x, p, 8);
        SetResultFloat(v, x);
        return true;
    }
    case K_LPSTR: {
        const char* s;
        memcpy(&s, p, 4);
        if (!s) return SetResultText(ctx, v, "") != 0;
        // The address comes from the structure's bytes, which a called DLL may have changed, so it
        // is scanned under guard. An unreadable address becomes an error; a null one was already
        // read as an empty text.
        int n = ReadableLength(s);
        if (n < 0) return SetError(ctx, MSG_UNABLE_TO_READ_FROM_SPECIFIED_MEMORY), false;
        return SetResultText(ctx, v, s, n) != 0;
    }
    case K_LPWSTR: {
        if (size != 4) return SizeBox(ctx);
        const wchar_t* s;
        memcpy(&s, p, 4);
        if (!s) return SetResultWide(ctx, v, L"") != 0;
        int n = ReadableLength(s);
        if (n < 0) return SetError(ctx, MSG_UNABLE_TO_READ_FROM_SPECIFIED_MEMORY), false;
        return SetResultWide(ctx, v, s, n) != 0;
    }
    default: return false;
    }
}

bool InRange(int kind, int32_t x) {
    // Negative values are allowed so that signed input works: -1 is stored in a byte as 0xFF and
    // in a word as 0xFFFF.
    if (kind == K_BYTE) return x >= -256 && x <= 255;
    if (kind == K_WORD) return x >= -65536 && x <= 65535;
    return true;
}

// Writes one element; owned receives a string copy the member now owns.
bool WriteElement(ScriptContext* ctx, Member& m, int kind, uint8_t* p, ValueCore* v, void** owned) {
    switch (kind) {
    case K_CHAR:
        // Only the first character of the text is stored, and an empty text stores a zero.
        if (!ValueToText(ctx, v)) return SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_STRING), false;
        *p = v->text ? uint8_t(*HeapPtr(ctx, v->text)) : 0;
        return true;
    case K_WCHAR: {
        if (!ValueToTextW(ctx, v)) return SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_UNICODE), false;
        wchar_t c = v->wide ? *HeapPtrW(ctx, v->wide) : 0;
        memcpy(p, &c, 2);
        return true;
    }
    case K_FLOAT: {
        if (!ValueToFloat(ctx, v)) return SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_VALID), false;
        double a = fabs(v->fval);
        // The range is tested on the double, before it is narrowed. Values beyond the largest
        // float are refused, and so are nonzero values below the smallest normal one; an exact
        // zero passes.
        if (a > 3.4028235e38) return SetError(ctx, MSG_FP_MATH_RESULT_TOO_LARGE_TO_BE), false;
        if (a != 0 && a < 1.1754944e-38) return SetError(ctx, MSG_FP_MATH_RESULT_TOO_SMALL_TO_BE), false;
        float f = float(v->fval);
        memcpy(p, &f, 4);
        return true;
    }
    case K_DOUBLE:
        if (!ValueToFloat(ctx, v)) return SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_VALID), false;
        memcpy(p, &v->fval, 8);
        return true;
    case K_INT64: {
        int64_t x;
        if (v->type & VT_Q_INT) {
            x = v->ival;
        } else {
            if (!ValueToText(ctx, v) || !v->text) return SetError(ctx, MSG_INVALID_VALUE), false;
            const char* t = HeapPtr(ctx, v->text);
            const char* q = t;
            while (*q == ' ' || *q == '\t') ++q;
            if (*q == '-' || *q == '+') ++q;
            // At least one digit is required, with an optional sign before it and blanks around
            // the number. "12x" stops at the x and is refused.
            bool digits = *q >= '0' && *q <= '9';
            while (*q >= '0' && *q <= '9') ++q;
            while (*q == ' ' || *q == '\t') ++q;
            if (!digits || *q || !DecimalToInt64Checked(t, &x)) return SetError(ctx, MSG_INVALID_VALUE), false;
        }
        memcpy(p, &x, 8);
        return true;
    }
    case K_LPSTR:
    case K_LPWSTR: {
        bool wide = kind == K_LPWSTR;
        if (wide ? !ValueToTextW(ctx, v) : !ValueToText(ctx, v)) return SetError(ctx, wide ? MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_UNICODE : MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_STRING), false;
        // The size is in bytes with the terminator, so the wide text "ab" needs 6.
        size_t bytes = wide ? (wcslen(v->wide ? HeapPtrW(ctx, v->wide) : L"") + 1) * 2
                            : strlen(v->text ? HeapPtr(ctx, v->text) : "") + 1;
        // The structure stores an address, so the text needs a copy that outlives the value it
        // came from. The caller receives the copy through owned and must free it later.
        void* copy = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes);
        if (!copy) return SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY), false;
        if (wide) memcpy(copy, v->wide ? HeapPtrW(ctx, v->wide) : L"", bytes);
        else memcpy(copy, v->text ? HeapPtr(ctx, v->text) : "", bytes);
        memcpy(p, &copy, 4);
        *owned = copy;
        (void)m;
        return true;
    }
    default: {
        // A value with no direct integer form is converted to floating point first and then from
        // there to an integer.
        if (!ValueToInteger(ctx, v, 1) && !(ValueToFloat(ctx, v) && ValueToInteger(ctx, v, 1)))
            return SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_VALID), false;
        if (!InRange(kind, v->ival)) return SetError(ctx, MSG_BINARYPOKE_VALUE_TO_POKE_OUTSIDE_ALLOWABLE), false;
        int width = kind == K_BYTE ? 1 : kind == K_WORD ? 2 : 4;
        uint32_t x = uint32_t(v->ival);
        // Writes the low byte first and only as many bytes as the kind has, so 0x1234 in a word
        // becomes 34 12 and the neighbouring members are not touched.
        for (int k = 0; k < width; ++k) p[k] = uint8_t(x >> (8 * k));
        return true;
    }
    }
}

// The member a peek or poke names (handle argument 1, member name
// argument 2), with its element kind, address and element size.
struct MemberAt {
    DllStructSlot* s;
    Member* m;
    int kind;
    uint8_t* base;
    uint32_t es;
};

bool LocateMember(ScriptContext* ctx, ArgumentPack* pack, MemberAt& at) {
    int slot = SlotOf(ctx, ArgInt(pack, 1));
    if (slot < 0) {
        SetError(ctx, MSG_INVALID_DLL_STRUCTURE_HANDLE);
        return false;
    }
    at.s = &ctx->extend.dllStructs[slot];
    Descriptor* d = DescOf(ctx, slot);
    if (!d) {
        SetError(ctx, MSG_INVALID_DLL_STRUCTURE_HANDLE);
        return false;
    }
    at.m = FindMember(d, ArgWide(ctx, pack, 2));
    if (!at.m) {
        SetError(ctx, MSG_DLL_STRUCTURE_MEMBER_NOT_FOUND);
        return false;
    }
    // The mask removes the array and ownership flags, which would otherwise lead past the end of
    // kElementSize.
    at.kind = at.m->kind & 0x3F;
    at.base = static_cast<uint8_t*>(at.s->data) + at.m->offset;
    at.es = uint32_t(kElementSize[at.kind]);
    return true;
}

}  // namespace

void BiDllStructAlloc(BUILTIN_ARGS) {
    (void)id;
    (void)wide;
    // The presence of the second argument decides, not its value. An address of 0 is therefore an
    // error in StructAlloc and not a request for an empty structure.
    const void* initial = count >= 2 ? reinterpret_cast<const void*>(uintptr_t(uint32_t(ArgInt(pack, 2)))) : nullptr;
    int32_t h = StructAlloc(ctx, ArgWide(ctx, pack, 1), initial, count >= 2);
    if (h) SetResultInt(result, h);
}

void BiDllStructFree(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)wide;
    int slot = SlotOf(ctx, ArgInt(pack, 1));
    if (slot < 0) return SetError(ctx, MSG_INVALID_DLL_STRUCTURE_HANDLE);
    ReleaseStruct(ctx, slot);
    SetResultInt(result, 1);
}

void BiDllStructPeek(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)wide;
    MemberAt at;
    if (!LocateMember(ctx, pack, at)) return;
    DllStructSlot& s = *at.s;
    Member* m = at.m;
    int kind = at.kind;
    uint8_t* base = at.base;
    uint32_t es = at.es;
    if (!(m->kind & kArray)) {
        // A character member is read as text, so the end of data is moved up to cover it even when
        // nothing was poked there.
        if (kind == K_CHAR || kind == K_WCHAR) RaiseEod(ctx, s.buffer, m->offset + m->size);
        ReadElement(ctx, kind, base, m->size, result);
        return;
    }
    uint32_t n = m->size / es;
    // An array member becomes a new one-dimensional array. It is built in a separate value, so the
    // result is touched only when every element could be read.
    resultants made;
    ClearValue(&made);
    if (CreateMyArray(ctx, &made, int(n), 0, 0, 0, 0, 0, 1) != 1) return;
    ArrayBlockHeader* a = ArrayOf(&made);
    for (uint32_t i = 0; i < n; ++i) {
        resultants v;
        ClearValue(&v);
        if (!ReadElement(ctx, kind, base + i * es, es, &v)) {
            ReleaseMyArray(ctx, &made.text, 1);
            return;
        }
        // The cell takes over the value together with any heap text it refers to, so v must not be
        // released here.
        a->cells[i] = static_cast<ValueCore&>(v);
    }
    if (kind == K_CHAR || kind == K_WCHAR) RaiseEod(ctx, s.buffer, m->offset + m->size);
    result->text = made.text;
    result->type = VT_Q_ARRAY;
}

void BiDllStructPoke(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)wide;
    // An error set before this call is put aside so that the check at the end sees only errors
    // from the poke. It returns on success; after a failure the new error stands.
    uint16_t pending = ctx->err.error;
    ctx->err.error = 0;
    MemberAt at;
    if (!LocateMember(ctx, pack, at)) return;
    DllStructSlot& s = *at.s;
    Member* m = at.m;
    int kind = at.kind;
    uint8_t* base = at.base;
    uint32_t es = at.es;
    resultants* value = ArgValue(pack, 3);
    bool strings = kind == K_LPSTR || kind == K_LPWSTR;
    if (!(m->kind & kArray)) {
        resultants v = *value;   // conversions add forms to the argument itself
        void* owned = nullptr;
        if (!WriteElement(ctx, *m, kind, base, &v, &owned)) return;
        *value = v;
        if (strings) {
            // The copy this structure made before goes; never an address
            // read back from the structure's bytes.
            if (m->owned) GlobalFree(m->owned);
            // The old copy is freed only after the new one was written, so a failed conversion
            // leaves the previous string in place.
            m->owned = owned;
            m->kind |= kOwnsString;
        }
    } else {
        if (!(value->type & VT_Q_ARRAY)) return SetError(ctx, MSG_VARIABLE_NOT_ARRAY);
        ArrayBlockHeader* a = ArrayOf(value);
        if (!a || ArrayCellsUnreadable(a)) return SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        if (a->dimCount != 1) return SetError(ctx, MSG_ARRAY_HAS_INVALID_NUMBER_OF_DIMENSIONS);
        uint32_t n = m->size / es;
        // The shorter side decides: an array of 5 cells fills a member of 3 completely, while 2
        // cells change only its first two elements.
        if (a->cellCount < n) n = a->cellCount;
        // A member array that owns strings keeps them in a block of pointers.
        void** owned = nullptr;
        if (strings) {
            owned = static_cast<void**>(m->owned);
            if (!owned) {
                // The block has an entry for every element of the member, not just for those
                // written now, because a later poke may bring more cells.
                owned = static_cast<void**>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, (m->size / es) * sizeof(void*)));
                if (!owned) return SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
                m->owned = owned;
                m->kind |= kOwnsString;
            }
        }
        for (uint32_t i = 0; i < n; ++i) {
            ValueCore& cell = a->cells[i];
            void* copy = nullptr;
            // A failure ends the loop, but elements already written keep their new values.
            if (!WriteElement(ctx, *m, kind, base + i * es, &cell, &copy)) break;
            if (strings) {
                if (owned[i]) GlobalFree(owned[i]);
                owned[i] = copy;
            }
        }
    }
    // The end of data covers the whole member even if only part of it was written, and it is
    // raised before the error check.
    RaiseEod(ctx, s.buffer, m->offset + m->size);
    if (HasError(ctx)) return;
    if (pending) ctx->err.error = pending;
    SetResultInt(result, 1);
}

int DllStructFreeAll(ScriptContext* ctx) {
    int freed = 0;
    for (int i = 0; i < DLLSTRUCT_SLOTS; ++i)
        if (ctx->extend.dllStructs[i].block) {
            ReleaseStruct(ctx, i);
            ++freed;
        }
    // Every slot is empty now, so the high mark can return to zero.
    ctx->extend.dllStructCount = 0;
    return freed;
}

int DllStructUsesBuffer(ScriptContext* ctx, int handle) {
    // Tells whether a live structure still holds the buffer. ReleaseStruct clears its own buffer
    // field before freeing, so its buffer no longer counts as used by then.
    for (const DllStructSlot& s : ctx->extend.dllStructs)
        if (s.block && s.buffer == handle) return 1;
    return 0;
}

void* DllStructGetPointer(ScriptContext* ctx, int32_t handle) {
    int slot = SlotOf(ctx, handle);
    // The address is the one stored at creation and is valid until the structure is released. An
    // invalid handle gives null and sets no error.
    return slot < 0 ? nullptr : ctx->extend.dllStructs[slot].data;
}

int32_t DllStructGetSize(ScriptContext* ctx, int32_t handle) {
    int slot = SlotOf(ctx, handle);
    // An invalid handle answers 0 and sets no error, so the caller has to do the reporting.
    return slot < 0 ? 0 : ctx->extend.dllStructs[slot].size;
}
