// registry.cpp: the Reg family of built-ins: keys by handle and sub key,
// values of every type exchanged as text, enumeration, deletion of keys and
// values, hives, remote registries and App Paths. Each operation is written
// once over the character type; the UTF-16 form runs on Windows NT, the
// ANSI form on the Windows 95 family.
#include "builtin_ids.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/numtext.h"
#include "engine/process_state.h"
#include "files/file_times.h"
#include "system/privileges.h"
#include "system/registry_keys.h"

#include <new>
#include <stdio.h>
#include <string>
#include <string.h>
#include <vector>
#include <wchar.h>

namespace {

// Counted in characters, not bytes. Split announces this room for both of its outputs, so each
// buffer handed to it must be at least this large; Hive and RegApp size their path buffers by it
// too.
const int kPart = 2050;   // room of the sub key and value name parts
const int kName = 2050;   // room of an enumerated name

// ---- The system calls in both widths.

LONG OpenEx(HKEY k, const char* s, REGSAM a, HKEY* o) { return RegOpenKeyExA(k, s, 0, a, o); }
LONG OpenEx(HKEY k, const wchar_t* s, REGSAM a, HKEY* o) { return RegOpenKeyExW(k, s, 0, a, o); }
// Opens the key when it already exists, and creates missing keys along the path. The disposition
// is not asked for, so a caller cannot tell a new key from an old one.
LONG CreateEx(HKEY k, const char* s, REGSAM a, HKEY* o) {
    return RegCreateKeyExA(k, s, 0, nullptr, REG_OPTION_NON_VOLATILE, a, nullptr, o, nullptr);
}
LONG CreateEx(HKEY k, const wchar_t* s, REGSAM a, HKEY* o) {
    return RegCreateKeyExW(k, s, 0, nullptr, REG_OPTION_NON_VOLATILE, a, nullptr, o, nullptr);
}
// The plain calls take no access mask and therefore cannot carry a registry view; OpenOrCreate
// uses them only when no view bits are needed.
LONG OpenPlain(HKEY k, const char* s, HKEY* o) { return RegOpenKeyA(k, s, o); }
LONG OpenPlain(HKEY k, const wchar_t* s, HKEY* o) { return RegOpenKeyW(k, s, o); }
LONG CreatePlain(HKEY k, const char* s, HKEY* o) { return RegCreateKeyA(k, s, o); }
LONG CreatePlain(HKEY k, const wchar_t* s, HKEY* o) { return RegCreateKeyW(k, s, o); }
// The size is in bytes in both widths. With null data and a size pointer the call reports only the
// type and the size, which QueryByType uses to allocate its buffer.
LONG Query(HKEY k, const char* n, DWORD* t, BYTE* d, DWORD* s) { return RegQueryValueExA(k, n, nullptr, t, d, s); }
LONG Query(HKEY k, const wchar_t* n, DWORD* t, BYTE* d, DWORD* s) { return RegQueryValueExW(k, n, nullptr, t, d, s); }
LONG SetVal(HKEY k, const char* n, DWORD t, const BYTE* d, DWORD s) { return RegSetValueExA(k, n, 0, t, d, s); }
LONG SetVal(HKEY k, const wchar_t* n, DWORD t, const BYTE* d, DWORD s) { return RegSetValueExW(k, n, 0, t, d, s); }
LONG DelValue(HKEY k, const char* n) { return RegDeleteValueA(k, n); }
LONG DelValue(HKEY k, const wchar_t* n) { return RegDeleteValueW(k, n); }
// On the way in, len is the room in characters with the terminator; on success it comes back as
// the length without it. It must therefore be set again before each call.
LONG EnumKey(HKEY k, DWORD i, char* n, DWORD* len) {
    return RegEnumKeyExA(k, i, n, len, nullptr, nullptr, nullptr, nullptr);
}
LONG EnumKey(HKEY k, DWORD i, wchar_t* n, DWORD* len) {
    return RegEnumKeyExW(k, i, n, len, nullptr, nullptr, nullptr, nullptr);
}
LONG EnumValue(HKEY k, DWORD i, char* n, DWORD* len) {
    return RegEnumValueA(k, i, n, len, nullptr, nullptr, nullptr, nullptr);
}
LONG EnumValue(HKEY k, DWORD i, wchar_t* n, DWORD* len) {
    return RegEnumValueW(k, i, n, len, nullptr, nullptr, nullptr, nullptr);
}
LONG LoadHive(HKEY k, const char* s, const char* f) { return RegLoadKeyA(k, s, f); }
LONG LoadHive(HKEY k, const wchar_t* s, const wchar_t* f) { return RegLoadKeyW(k, s, f); }
LONG UnloadHive(HKEY k, const char* s) { return RegUnLoadKeyA(k, s); }
LONG UnloadHive(HKEY k, const wchar_t* s) { return RegUnLoadKeyW(k, s); }
// Answers the number of characters needed, terminator included, so a call with no room serves to
// measure the expanded text.
DWORD Expand(const char* s, char* d, DWORD n) { return ExpandEnvironmentStringsA(s, d, n); }
DWORD Expand(const wchar_t* s, wchar_t* d, DWORD n) { return ExpandEnvironmentStringsW(s, d, n); }

typedef LONG(WINAPI* RegDeleteKeyExWFn)(HKEY, LPCWSTR, REGSAM, DWORD);

// The ANSI form has no view to choose, so the bits are dropped.
LONG DeleteOne(ScriptContext* ctx, HKEY k, const char* s, REGSAM) { return RegDeleteKeyA(k, s); }
// RegDeleteKeyW has no argument for a view, so view bits need the Ex entry held in the context.
// Without bits, or when that entry is null, the plain call does the work.
LONG DeleteOne(ScriptContext* ctx, HKEY k, const wchar_t* s, REGSAM bits) {
    auto fn = reinterpret_cast<RegDeleteKeyExWFn>(ctx->entry.regDeleteKeyExW);
    if (bits && fn) return fn(k, s, bits, 0);
    return RegDeleteKeyW(k, s);
}

// Callers ignore the returned number and test HasError afterwards, so a bad key text must be
// noticed before sub and val are used.
int Split(ScriptContext* ctx, const char* s, char* sub, char* val) {
    return RegKeySpecSplit(ctx, s, sub, kPart, val, kPart);
}
int Split(ScriptContext* ctx, const wchar_t* s, wchar_t* sub, wchar_t* val) {
    return RegKeySpecSplitW(ctx, s, sub, kPart, val, kPart);
}
int ViewCheck(ScriptContext* ctx, int view, const char* s, int flags, REGSAM* bits) {
    return RegViewCheck(ctx, view, s, flags, bits);
}
int ViewCheck(ScriptContext* ctx, int view, const wchar_t* s, int flags, REGSAM* bits) {
    return RegViewCheckW(ctx, view, s, flags, bits);
}

size_t Len(const char* s) { return strlen(s); }
size_t Len(const wchar_t* s) { return wcslen(s); }

// The character type appears only in the return type, which cannot select an overload, so callers
// name it explicitly. An argument the script left out arrives as an empty text.
template <typename C>
const C* TextArg(ScriptContext* ctx, ArgumentPack* p, int count, int j);
template <>
const char* TextArg<char>(ScriptContext* ctx, ArgumentPack* p, int count, int j) {
    return OptText(ctx, p, count, j, "");
}
template <>
const wchar_t* TextArg<wchar_t>(ScriptContext* ctx, ArgumentPack* p, int count, int j) {
    return OptWide(ctx, p, count, j, L"");
}

int SetResult(ScriptContext* ctx, resultants* r, const char* t, int n = -1) { return SetResultText(ctx, r, t, n); }
int SetResult(ScriptContext* ctx, resultants* r, const wchar_t* t, int n = -1) { return SetResultWide(ctx, r, t, n); }

template <typename C>
void Append(std::basic_string<C>& s, const char* ascii) {
    while (*ascii) s.push_back(C(uint8_t(*ascii++)));
}

// Scripts hold a handle as a 32-bit integer, as OpenOrCreate hands it out. Going through uint32_t
// fills the upper half of a wider pointer with zeros instead of copies of the sign bit.
HKEY KeyArg(ArgumentPack* p, int j) { return reinterpret_cast<HKEY>(uintptr_t(uint32_t(ArgInt(p, j)))); }

// A key opened for the work of one call, closed when the call ends.
struct OwnedKey {
    // Null means there is nothing to close. The script's own handle is never stored here, and the
    // struct must not be copied, since both copies would close the same key.
    HKEY key = nullptr;
    ~OwnedKey() {
        if (key) RegCloseKey(key);
    }
};

// The key named by a handle and a sub key: the handle itself for an empty
// sub key, else the sub key opened (or created) with the right asked for.
template <typename C>
bool WorkKey(ScriptContext* ctx, HKEY key, const C* sub, int view, REGSAM right, bool create, int failError,
             OwnedKey& owned, HKEY* out) {
    *out = key;
    // The view is not examined in this case, and the rights are those the handle was opened with.
    // owned stays empty, so the script's handle survives the call.
    if (!sub[0]) return true;
    REGSAM bits = 0;
    // failError stands for a failed open or create only; a refused view leaves before it is used.
    if (!ViewCheck(ctx, view, sub, RegKeyTableFlags(ctx, key), &bits)) return false;
    LONG rc = create ? CreateEx(key, sub, right | bits, &owned.key) : OpenEx(key, sub, right | bits, &owned.key);
    if (rc != ERROR_SUCCESS) {
        // A failed call must leave nothing for the destructor to close.
        owned.key = nullptr;
        SetError(ctx, failError);
        return false;
    }
    *out = owned.key;
    return true;
}

// ---- Values as text.

enum ValueKind { VK_VALUE, VK_STR, VK_EXPSZ, VK_MULSZ, VK_DWORD, VK_QWORD, VK_BIN };

ValueKind KindOfId(int id) {
    switch (id) {
    case KW_REGQUERYSTR: return VK_STR;
    case KW_REGQUERYEXPSZ:
    case KW_REGSETEXPSZ: return VK_EXPSZ;
    case KW_REGQUERYMULSZ:
    case KW_REGSETMULSZ: return VK_MULSZ;
    case KW_REGQUERYDWORD:
    case KW_REGSETDWORD: return VK_DWORD;
    case KW_REGQUERYQWORD:
    case KW_REGSETQWORD: return VK_QWORD;
    case KW_REGQUERYBIN:
    case KW_REGSETBIN: return VK_BIN;
    // RegQueryValue and RegSetValue arrive here, as they have no case of their own.
    default: return VK_VALUE;
    }
}

// The kind of a RegQueryEx / RegSetEx type argument; false for other types.
bool KindOfType(int type, ValueKind* kind) {
    switch (type) {
    // REG_SZ selects the general kind and not VK_STR. RegQueryEx with REG_SZ thus also accepts
    // DWORD values and refuses REG_EXPAND_SZ, just as RegQueryValue does.
    case REG_SZ: *kind = VK_VALUE; return true;
    case REG_EXPAND_SZ: *kind = VK_EXPSZ; return true;
    case REG_BINARY: *kind = VK_BIN; return true;
    case REG_DWORD: *kind = VK_DWORD; return true;
    case REG_MULTI_SZ: *kind = VK_MULSZ; return true;
    case REG_QWORD: *kind = VK_QWORD; return true;
    default: return false;
    }
}

// For a DWORD value, bit 0 of the view argument asks for the value as hex
// text and is no part of the view: takes it out and answers whether it was set.
bool TakeHexBit(ValueKind kind, int& view) {
    // For example, view 33 becomes view 32 with hex on, and view 1 becomes view 0 with hex on. For
    // the other kinds the view stays untouched, its lowest bit included.
    if (kind != VK_DWORD) return false;
    bool hex = (view & 1) != 0;
    view &= ~1;
    return hex;
}

// The bytes 0A FF become "0A FF": two capital digits each, a blank between pairs and none at the
// end. ParseBinary reads the same form back, so a value read as binary can be written again
// unchanged.
template <typename C>
std::basic_string<C> BinaryText(const BYTE* d, DWORD n) {
    std::basic_string<C> s;
    s.reserve(size_t(n) * 3);
    // Two digits, the blank and the terminator.
    char pair[4];
    for (DWORD i = 0; i < n; ++i) {
        snprintf(pair, sizeof pair, i + 1 < n ? "%02X " : "%02X", d[i]);
        Append(s, pair);
    }
    return s;
}

// The error of a value whose type the getter does not accept, 0 when it
// accepts it.
int TypeRefusal(ValueKind kind, DWORD type) {
    switch (kind) {
    case VK_BIN: return type == REG_BINARY ? 0 : MSG_REGQUERYBIN_REGISTRY_VALUE_NOT_BINARY;
    case VK_DWORD:
        // Both byte orders are accepted; QueryByType puts the bytes of the big-endian one in
        // order.
        return type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN ? 0 : MSG_REGQUERYDWORD_REGISTRY_VALUE_NOT_DWORD;
    case VK_EXPSZ: return type == REG_EXPAND_SZ ? 0 : MSG_REGQUERYEXPSZ_REGISTRY_VALUE_NOT_REG_EXPAND;
    case VK_MULSZ: return type == REG_MULTI_SZ ? 0 : MSG_REGQUERYMULSZ_REGISTRY_VALUE_NOT_REG_MULTI;
    case VK_QWORD: return type == REG_QWORD ? 0 : MSG_REGQUERYQWORD_REGISTRY_VALUE_NOT_QWORD;
    case VK_STR: return type == REG_SZ || type == REG_EXPAND_SZ ? 0 : MSG_REGQUERYSTR_REGISTRY_VALUE_NOT_REG_SZ_OR;
    case VK_VALUE:
        switch (type) {
        case REG_SZ:
        case REG_DWORD:
        case REG_DWORD_BIG_ENDIAN: return 0;
        case REG_EXPAND_SZ: return MSG_REGQUERYVALUE_REGISTRY_VALUE_REG_EXPAND_SZ;
        case REG_BINARY: return MSG_REGQUERYVALUE_REGISTRY_VALUE_BINARY_USE;
        case REG_MULTI_SZ: return MSG_REGQUERYVALUE_REGISTRY_VALUE_REG_MULTI_SZ;
        case REG_QWORD: return MSG_REGQUERYVALUE_REGISTRY_VALUE_QWORD_USE;
        default: return MSG_REGQUERYVALUE_REGISTRY_VALUE_COULD_NOT_BE;
        }
    }
    return MSG_REGQUERYVALUE_REGISTRY_VALUE_COULD_NOT_BE;
}

// Reads a value in two steps, size first and then data, and turns it into text. The stored type
// picks the text form; kind decides which types are refused and whether REG_EXPAND_SZ is expanded.
// A failing step sets an error and leaves the result alone.
template <typename C>
void QueryByType(ScriptContext* ctx, resultants* result, ValueKind kind, HKEY key, const C* spec, const C* delim,
                 int view, bool hex) {
    C sub[kPart], name[kPart];
    Split(ctx, spec, sub, name);
    if (HasError(ctx)) return;
    // Tested before the key is opened, so a wrong delimiter is reported even when the value does
    // not exist. The conversion below relies on delim[0] being a real character.
    if (kind == VK_MULSZ && Len(delim) != 1) {
        SetError(ctx, MSG_REGQUERYMULSZ_REGSETMULSZ_INVALID_DELIMITER);
        return;
    }
    OwnedKey owned;
    HKEY h;
    if (!WorkKey(ctx, key, sub, view, KEY_QUERY_VALUE, false, MSG_REG_FUNCTIONS_UNABLE_TO_OPEN_OR_CREATE, owned, &h))
        return;
    DWORD type = 0, size = 0;
    if (Query(h, name, &type, nullptr, &size) != ERROR_SUCCESS) {
        SetError(ctx, MSG_REGQUERYVALUE_FUNCTION_FAILED);
        return;
    }
    std::vector<BYTE> data;
    try {
        // Room for a terminator the stored text may lack.
        data.assign(size_t(size) + 2 * sizeof(C), 0);
    } catch (const std::bad_alloc&) {
        SetError(ctx, MSG_REG_FUNCTIONS_UNABLE_TO_ALLOCATE_OR_LOCK);
        return;
    }
    // The size given is the measured one, not the buffer's, so the zero characters behind it are
    // never overwritten. A value that grew since the first call makes this one fail instead of
    // being cut short.
    DWORD got = size;
    if (Query(h, name, &type, data.data(), &got) != ERROR_SUCCESS) {
        SetError(ctx, MSG_REGQUERYVALUE_FUNCTION_FAILED);
        return;
    }
    // Judged on the type from the second call, the one that belongs to the data now in the buffer.
    if (int refusal = TypeRefusal(kind, type)) {
        SetError(ctx, refusal);
        return;
    }
    std::basic_string<C> text;
    // Reading this as a zero-terminated text is possible because of the two extra zero characters;
    // even an odd byte count in the UTF-16 form still ends in a whole zero character.
    const C* chars = reinterpret_cast<const C*>(data.data());
    switch (type) {
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN: {
        DWORD v = 0;
        // A value stored with fewer than four bytes reads as 0.
        if (got >= 4) {
            const BYTE* b = data.data();
            // The bytes 01 02 00 00 give 513 as REG_DWORD and 16908288 as REG_DWORD_BIG_ENDIAN.
            // The top byte is widened to uint32_t first, because shifting it as an int could run
            // into the sign bit.
            v = type == REG_DWORD ? DWORD(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24)
                                  : DWORD(b[3] | b[2] << 8 | b[1] << 16 | uint32_t(b[0]) << 24);
        }
        char number[16];
        // The number is unsigned: all bits set reads as 4294967295, or as FFFFFFFF in hex. Hex
        // text has neither a prefix nor leading zeros, so 255 gives "FF".
        snprintf(number, sizeof number, hex ? "%lX" : "%lu", (unsigned long)v);
        Append(text, number);
        break;
    }
    case REG_BINARY:
    // A QWORD is shown as its bytes in stored order and not as a number: 1 reads "01 00 00 00 00
    // 00 00 00". SetByType expects the same form.
    case REG_QWORD: text = BinaryText<C>(data.data(), got); break;
    case REG_MULTI_SZ: {
        size_t n = got / sizeof(C);
        // Each zero between strings becomes the delimiter. With "|", the five characters a 0 b 0 0
        // give "a|b|" here; the last zero is outside the loop, and the trailing delimiter is
        // removed below, leaving "a|b".
        for (size_t i = 0; i + 1 < n; ++i) text.push_back(chars[i] ? chars[i] : delim[0]);
        // A list stored without its closing zero keeps its last character.
        if (n && chars[n - 1]) text.push_back(chars[n - 1]);
        if (!text.empty() && text.back() == delim[0]) text.pop_back();
        break;
    }
    case REG_EXPAND_SZ:
        // Only RegQueryStr expands the environment variables; RegQueryExpSz gets the text as
        // stored, with the percent signs still in it.
        if (kind == VK_STR) {
            // Measures first, then expands into a buffer with one character to spare. Assigning
            // from the buffer afterwards stops at the terminator.
            DWORD need = Expand(chars, nullptr, 0);
            std::vector<C> expanded;
            try {
                expanded.assign(size_t(need) + 1, 0);
            } catch (const std::bad_alloc&) {
                SetError(ctx, MSG_REG_FUNCTIONS_UNABLE_TO_ALLOCATE_OR_LOCK);
                return;
            }
            Expand(chars, expanded.data(), need + 1);
            text = expanded.data();
            break;
        }
        text = chars;
        break;
    default: text = chars; break;
    }
    SetResult(ctx, result, text.c_str(), int(text.size()));
}

bool IsBlankOrTab(unsigned c) { return c == ' ' || c == '\t'; }

// Hexadecimal byte pairs separated by blanks or TABs; false for any other
// form, a digit that is not hexadecimal included.
template <typename C>
bool ParseBinary(const C* s, std::vector<BYTE>& out) {
    const C* p = s;
    while (IsBlankOrTab(unsigned(*p))) ++p;
    while (*p) {
        // A group must be exactly two characters long: "A" and "0AF" are refused, "0A FF" gives
        // two bytes. p[1] is known to be non-zero before p[2] is looked at, so nothing behind the
        // terminator is read. An empty or blank text is accepted and yields no bytes.
        if (IsBlankOrTab(unsigned(p[0])) || !p[1] || IsBlankOrTab(unsigned(p[1]))) return false;
        if (p[2] && !IsBlankOrTab(unsigned(p[2]))) return false;
        int hi = HexDigitValue(unsigned(p[0])), lo = HexDigitValue(unsigned(p[1]));
        if (hi < 0 || lo < 0) return false;
        // After a refusal further on, out still holds the pairs read so far; SetByType throws them
        // away by returning.
        out.push_back(BYTE(hi << 4 | lo));
        p += 2;
        while (IsBlankOrTab(unsigned(*p))) ++p;
    }
    return true;
}

int IsInteger(const char* s) { return IsIntegerText(s); }
int IsInteger(const wchar_t* s) { return IsIntegerTextW(s); }
int IsHex(const char* s) { return IsHexText(s); }
int IsHex(const wchar_t* s) { return IsHexTextW(s); }
int32_t ToInt(const char* s) { return TextToInt(s); }
int32_t ToInt(const wchar_t* s) { return TextToIntW(s); }
int32_t ToRadix(const char* s, int r) { return RadixTextToInt(s, r); }
int32_t ToRadix(const wchar_t* s, int r) { return RadixTextToIntW(s, r); }

// Converts the text completely before touching the registry. WorkKey creates a missing key here,
// so a conversion moved behind it would leave a new empty key whenever the text is invalid.
template <typename C>
void SetByType(ScriptContext* ctx, resultants* result, ValueKind kind, HKEY key, const C* spec, const C* text,
               const C* delim, int view, bool hex) {
    C sub[kPart], name[kPart];
    Split(ctx, spec, sub, name);
    if (HasError(ctx)) return;
    std::vector<BYTE> data;
    DWORD type = REG_SZ;
    try {
        switch (kind) {
        case VK_VALUE:
        case VK_STR:
        case VK_EXPSZ: {
            type = kind == VK_EXPSZ ? REG_EXPAND_SZ : REG_SZ;
            const BYTE* b = reinterpret_cast<const BYTE*>(text);
            // The terminator is stored with the text and the size is in bytes: "abc" takes 4 bytes
            // in ANSI and 8 in UTF-16.
            data.assign(b, b + (Len(text) + 1) * sizeof(C));
            break;
        }
        case VK_MULSZ: {
            if (Len(delim) != 1) {
                SetError(ctx, MSG_REGQUERYMULSZ_REGSETMULSZ_INVALID_DELIMITER);
                return;
            }
            type = REG_MULTI_SZ;
            std::basic_string<C> list;
            // With "|", both "a|b" and "a|b|" become a 0 b 0 0: each delimiter turns into a zero,
            // the last string gets one if it has none, and a final zero closes the list. An empty
            // text gives two zeros.
            for (const C* p = text; *p; ++p) list.push_back(*p == delim[0] ? C(0) : *p);
            if (list.empty() || list.back() != C(0)) list.push_back(C(0));
            list.push_back(C(0));
            const BYTE* b = reinterpret_cast<const BYTE*>(list.data());
            data.assign(b, b + list.size() * sizeof(C));
            break;
        }
        case VK_DWORD: {
            type = REG_DWORD;
            if (!(hex ? IsHex(text) : IsInteger(text))) {
                SetError(ctx, MSG_REGSETDWORD_INVALID_DWORD_VALUE);
                return;
            }
            // The helpers answer a signed number, and a negative one is stored by its bit pattern,
            // so -1 becomes FFFFFFFF. Copying the bytes as they lie in memory matches REG_DWORD,
            // which is little-endian like the machine.
            uint32_t v = uint32_t(hex ? ToRadix(text, 16) : ToInt(text));
            data.assign(reinterpret_cast<const BYTE*>(&v), reinterpret_cast<const BYTE*>(&v) + 4);
            break;
        }
        case VK_BIN:
        case VK_QWORD: {
            type = kind == VK_QWORD ? REG_QWORD : REG_BINARY;
            bool ok = ParseBinary(text, data);
            // A QWORD needs exactly eight pairs, lowest byte first; a binary value may have any
            // number, including none.
            if (!ok || (kind == VK_QWORD && data.size() != 8)) {
                SetError(ctx, kind == VK_QWORD ? MSG_REGSETQWORD_INVALID_QWORD_VALUE_STRING
                                               : MSG_REGSETBIN_INVALID_BINARY_VALUE_STRING);
                return;
            }
            break;
        }
        }
    } catch (const std::bad_alloc&) {
        SetError(ctx, MSG_REG_FUNCTIONS_UNABLE_TO_ALLOCATE_OR_LOCK);
        return;
    }
    OwnedKey owned;
    HKEY h;
    if (!WorkKey(ctx, key, sub, view, KEY_SET_VALUE, true, MSG_REG_FUNCTIONS_UNABLE_TO_OPEN_OR_CREATE, owned, &h))
        return;
    if (SetVal(h, name, type, data.data(), DWORD(data.size())) != ERROR_SUCCESS) {
        SetError(ctx, MSG_REGSETVALUE_FUNCTION_FAILED);
        return;
    }
    SetResultInt(result, 1);
}

// ---- Keys.

template <typename C>
LONG DeleteRecursive(ScriptContext* ctx, HKEY key, const C* sub, REGSAM bits) {
    // An empty name would open the key itself, and the loop below would then empty it. The
    // recursive calls pass names just enumerated, so this guards the first call.
    if (!sub[0]) return ERROR_BADKEY;
    HKEY h = nullptr;
    // Asking for DELETE at this point makes a key that may not be deleted fail before any of its
    // sub keys are gone.
    LONG rc = OpenEx(key, sub, DELETE | KEY_ENUMERATE_SUB_KEYS | bits, &h);
    if (rc != ERROR_SUCCESS) return rc;
    for (;;) {
        // A key name has at most 255 characters, so this leaves room for the terminator.
        C child[257];
        DWORD len = 257;
        // The index stays 0 because each pass deletes the first sub key and the others move up;
        // counting upwards would skip some. An error ends the work at once, and what was deleted
        // by then stays deleted.
        rc = EnumKey(h, 0, child, &len);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        // The same view bits go down the tree, so every level is opened and deleted in one view.
        if (rc == ERROR_SUCCESS) rc = DeleteRecursive(ctx, h, child, bits);
        if (rc != ERROR_SUCCESS) {
            RegCloseKey(h);
            return rc;
        }
    }
    // Windows removes a deleted key only when its last handle is closed, so this handle has to go
    // before the key is deleted.
    RegCloseKey(h);
    return DeleteOne(ctx, key, sub, bits);
}

// A key opened below a remote key joins the table with its parent's flags;
// when the table cannot take it, it is closed again.
bool KeepKey(ScriptContext* ctx, HKEY opened, int parentFlags) {
    // Flags of 0 mean there is nothing to remember about the parent, so the opened key is kept
    // without a table entry.
    if (!parentFlags) return true;
    if (RegKeyTableAdd(ctx, opened, parentFlags)) return true;
    RegCloseKey(opened);
    return false;
}

template <typename C>
void OpenOrCreate(ScriptContext* ctx, resultants* result, bool create, HKEY key, const C* sub, int view) {
    int flags = RegKeyTableFlags(ctx, key);
    REGSAM bits = 0;
    if (!ViewCheck(ctx, view, sub, flags, &bits)) return;
    HKEY opened = nullptr;
    LONG rc;
    // Only the Ex calls accept view bits, and they want the rights spelled out, so reading and
    // writing are both requested. The plain calls serve the ordinary case.
    if (bits)
        rc = create ? CreateEx(key, sub, bits | KEY_READ | KEY_WRITE, &opened)
                    : OpenEx(key, sub, bits | KEY_READ | KEY_WRITE, &opened);
    else
        rc = create ? CreatePlain(key, sub, &opened) : OpenPlain(key, sub, &opened);
    if (rc != ERROR_SUCCESS) {
        RecordApiError(ctx, DWORD(rc), create ? "RegCreateKey" : "RegOpenKey", 1);
        SetError(ctx, create ? MSG_REGCREATEKEY_FUNCTION_FAILED : MSG_REGOPENKEY_FUNCTION_FAILED);
        return;
    }
    if (!KeepKey(ctx, opened, flags)) return;
    // The key stays open and now belongs to the script, which ends it with RegCloseKey. Windows
    // handles have 32 significant bits, so the narrowing loses nothing that KeyArg needs.
    SetResultInt(result, int32_t(uintptr_t(opened)));
}

template <typename C>
void DeleteKey(ScriptContext* ctx, resultants* result, HKEY key, const C* sub, int view) {
    if (!sub[0]) {
        SetError(ctx, MSG_REGDELETEKEY_SUBKEY_CANNOT_BE_BLANK);
        return;
    }
    REGSAM bits = 0;
    // The view is settled once here, and its bits then serve the whole recursive deletion.
    if (!ViewCheck(ctx, view, sub, RegKeyTableFlags(ctx, key), &bits)) return;
    LONG rc = DeleteRecursive(ctx, key, sub, bits);
    if (rc != ERROR_SUCCESS) {
        RecordApiError(ctx, DWORD(rc), "RegDeleteKey", 1);
        SetError(ctx, MSG_REGDELETEKEY_FUNCTION_FAILED);
        return;
    }
    SetResultInt(result, 1);
}

template <typename C>
void ExistKey(ScriptContext* ctx, resultants* result, HKEY key, const C* sub, int view) {
    REGSAM bits = 0;
    if (!ViewCheck(ctx, view, sub, RegKeyTableFlags(ctx, key), &bits)) return;
    HKEY h = nullptr;
    // Any failure counts as "not there", a key that exists but may not be read included. No error
    // is set and the result is left as it came in.
    if (OpenEx(key, sub, KEY_QUERY_VALUE | bits, &h) == ERROR_SUCCESS) {
        RegCloseKey(h);
        SetResultInt(result, 1);
    }
}

template <typename C>
void ValueOperation(ScriptContext* ctx, resultants* result, int id, HKEY key, const C* spec, int view) {
    C sub[kPart], name[kPart];
    Split(ctx, spec, sub, name);
    if (HasError(ctx)) return;
    OwnedKey owned;
    HKEY h;
    switch (id) {
    case KW_REGEXISTVALUE:
        if (!WorkKey(ctx, key, sub, view, KEY_QUERY_VALUE, false, MSG_REG_FUNCTIONS_UNABLE_TO_OPEN_OR_CREATE, owned,
                     &h)) {
            // A key that cannot be opened simply means the value does not exist, so that error is
            // taken back. Others, such as one about the view, remain.
            if (ctx->err.error == MSG_REG_FUNCTIONS_UNABLE_TO_OPEN_OR_CREATE) SetError(ctx, 0);
            return;
        }
        // Neither type, data nor size is requested, so this only asks whether the name is present;
        // the unnamed default value has an empty name.
        SetResultInt(result, Query(h, name, nullptr, nullptr, nullptr) == ERROR_SUCCESS);
        break;
    case KW_REGDELVALUE:
        if (!WorkKey(ctx, key, sub, view, KEY_SET_VALUE, false, MSG_REG_FUNCTIONS_UNABLE_TO_OPEN_OR_CREATE, owned, &h))
            return;
        // Failing to delete gives 0 and no error, whereas failing to open the key sets one.
        SetResultInt(result, DelValue(h, name) == ERROR_SUCCESS);
        break;
    case KW_REGENTRYTYPE: {
        if (!WorkKey(ctx, key, sub, view, KEY_QUERY_VALUE, false, MSG_REG_FUNCTIONS_UNABLE_TO_OPEN_OR_CREATE, owned,
                     &h))
            return;
        DWORD type = 0;
        if (Query(h, name, &type, nullptr, nullptr) != ERROR_SUCCESS) {
            SetError(ctx, MSG_REGENTRYTYPE_UNABLE_TO_ACCESS_REGISTRY_VALUE);
            return;
        }
        // The plain Windows type number, for example 1 for REG_SZ or 4 for REG_DWORD; unlike the
        // getters, this refuses no type.
        SetResultInt(result, int32_t(type));
        break;
    }
    }
}

// Every name of a key's sub keys or values, each followed by a TAB, the
// last TAB removed.
template <typename C>
bool NameList(ScriptContext* ctx, HKEY h, bool values, std::basic_string<C>& list) {
    std::vector<C> name(kName);
    try {
        for (DWORD i = 0;; ++i) {
            // The previous call replaced len with the length of its name, so the full room has to
            // be stated again.
            DWORD len = kName;
            LONG rc = values ? EnumValue(h, i, name.data(), &len) : EnumKey(h, i, name.data(), &len);
            // Any failure ends the list, the end of the enumeration being the usual one. A key
            // without entries gives an empty text and no error.
            if (rc != ERROR_SUCCESS) break;
            if (values && len == 0) continue;   // the unnamed default value
            list.append(name.data(), len);
            list.push_back(C('\t'));
        }
    } catch (const std::bad_alloc&) {
        SetError(ctx, MSG_REG_FUNCTIONS_UNABLE_TO_ALLOCATE_OR_LOCK);
        return false;
    }
    // "Alpha", TAB, "Beta", TAB loses its last character here; an empty list has none to lose.
    if (!list.empty()) list.pop_back();
    return true;
}

template <typename C>
void QueryKey(ScriptContext* ctx, resultants* result, HKEY key, int index) {
    C name[1281];
    DWORD len = 1281;
    // Indexes start at 0. A negative one is caught before the cast could turn it into a huge
    // index, and an index past the end gives an empty text, which a script can use to stop its
    // loop. A failed call may have changed len, hence the reset.
    if (index < 0 || EnumKey(key, DWORD(index), name, &len) != ERROR_SUCCESS) len = 0;
    name[len] = 0;
    SetResult(ctx, result, name, int(len));
}

template <typename C>
void QueryNames(ScriptContext* ctx, resultants* result, HKEY key, const C* sub, int view, bool values) {
    OwnedKey owned;
    HKEY h;
    if (!WorkKey(ctx, key, sub, view, KEY_QUERY_VALUE | (values ? 0 : KEY_ENUMERATE_SUB_KEYS), false,
                 MSG_REG_FUNCTIONS_UNABLE_TO_OPEN_SPECIFIED, owned, &h))
        return;
    std::basic_string<C> list;
    // NameList has already set the error when it answers false.
    if (!NameList(ctx, h, values, list)) return;
    SetResult(ctx, result, list.c_str(), int(list.size()));
}

// Exists in the UTF-16 form only, so the platform is tested before any W call is made.
void LastWriteTime(ScriptContext* ctx, resultants* result, HKEY key, const wchar_t* sub, int view) {
    if (!IsWindowsNt) {
        SetError(ctx, MSG_FUNCTION_NOT_SUPPORTED_ON_THIS_PLATFORM);
        return;
    }
    OwnedKey owned;
    HKEY h;
    if (!WorkKey(ctx, key, sub, view, KEY_QUERY_VALUE, false, MSG_REG_FUNCTIONS_UNABLE_TO_OPEN_SPECIFIED, owned, &h))
        return;
    FILETIME written;
    LONG rc = RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &written);
    if (rc != ERROR_SUCCESS) {
        RecordApiError(ctx, DWORD(rc), "RegQueryInfoKey", 1);
        SetError(ctx, MSG_REGDOQUERYKEYLASTWRITETIME_FUNCTION_FAILED);
        return;
    }
    // FileTimeFormat makes the local time: the registry's UTC goes in as it is.
    char text[64];
    FileTimeFormat(ctx, &written, text, sizeof text);
    SetResultText(ctx, result, text);
}

// The codes split by load mean different things for the two operations, or are specific only for
// one of them; the rest of each pair falls back to the general failure.
int HiveError(LONG rc, bool load) {
    switch (rc) {
    case ERROR_ACCESS_DENIED: return MSG_REGLOAD_UNLOADHIVE_ACCESS_DENIED;
    case ERROR_INVALID_HANDLE: return MSG_REGLOAD_UNLOADHIVE_INVALID_KEY_HANDLE;
    case ERROR_SHARING_VIOLATION:
        return load ? MSG_REGLOADHIVE_SHARING_VIOLATION_SPECIFIED_FILE : MSG_REGLOAD_UNLOADHIVE_FUNCTION_FAILED;
    case ERROR_BADDB:
        return load ? MSG_REGLOADHIVE_SPECIFIED_FILE_NOT_VALID_HIVE : MSG_REGLOAD_UNLOADHIVE_FUNCTION_FAILED;
    case ERROR_BADKEY: return load ? MSG_REGLOADHIVE_BAD_KEY_OR_DUPLICATE_SUBKEY : MSG_REGUNLOADHIVE_BAD_KEY_OR_SUBKEY;
    case ERROR_REGISTRY_IO_FAILED:
        return load ? MSG_REGLOADHIVE_SPECIFIED_FILE_NOT_FOUND : MSG_REGLOAD_UNLOADHIVE_FUNCTION_FAILED;
    case ERROR_INVALID_PARAMETER:
        return load ? MSG_REGLOAD_UNLOADHIVE_FUNCTION_FAILED : MSG_REGUNLOADHIVE_INVALID_SUBKEY;
    default: return MSG_REGLOAD_UNLOADHIVE_FUNCTION_FAILED;
    }
}

template <typename C>
void Hive(ScriptContext* ctx, resultants* result, bool load, HKEY key, const C* sub, const C* file) {
    C path[kPart];
    size_t n = Len(file);
    // Copies at most 2049 characters, so the terminator always fits. Unloading passes an empty
    // file name, and path is then not used.
    if (n >= size_t(kPart)) n = kPart - 1;
    memcpy(path, file, n * sizeof(C));
    path[n] = 0;
    // Zeroed because PrivilegeRestore receives it on the Windows 95 family too, where
    // PrivilegeEnable is not called.
    PrivilegeSaved saved{};
    if (IsWindowsNt && !PrivilegeEnable(ctx, "SeRestorePrivilege", &saved)) {
        SetError(ctx, MSG_REGLOAD_UNLOADHIVE_UNABLE_TO_SET_NT_SECURITY);
        return;
    }
    LONG rc = load ? LoadHive(key, sub, path) : UnloadHive(key, sub);
    // Comes before the test of rc, so the privilege is given back on success and failure alike.
    // The error code is safe in rc and does not depend on the last-error value.
    PrivilegeRestore(&saved);
    if (rc != ERROR_SUCCESS) {
        RecordApiError(ctx, DWORD(rc), load ? "RegLoadKey" : "RegUnLoadKey", 1);
        SetError(ctx, HiveError(rc, load));
        return;
    }
    SetResultInt(result, 1);
}

// Follows the standard Windows search order, and adds .EXE only to a name without an extension.
// The answer is the length without the terminator, or the room needed when the buffer is too
// small.
DWORD Search(const char* n, char* out, DWORD size, char** part) {
    return SearchPathA(nullptr, n, ".EXE", size, out, part);
}
DWORD Search(const wchar_t* n, wchar_t* out, DWORD size, wchar_t** part) {
    return SearchPathW(nullptr, n, L".EXE", size, out, part);
}
void Upper(char* s) { CharUpperA(s); }
void Upper(wchar_t* s) { CharUpperW(s); }
const char* LastDot(const char* s) { return strrchr(s, '.'); }
const wchar_t* LastDot(const wchar_t* s) { return wcsrchr(s, L'.'); }

template <typename C>
void RegApp(ScriptContext* ctx, resultants* result, const C* program, const C* folder, int view) {
    C found[kPart];
    C* part = nullptr;
    DWORD n = Search(program, found, kPart, &part);
    // An answer of kPart or more means the path did not fit. part is null when the path found has
    // no file name at its end.
    if (n == 0 || n >= DWORD(kPart) || !part) {
        SetError(ctx, MSG_REGAPP_FILE_NOT_FOUND);
        return;
    }
    if (view != 0 && view != 32 && view != 64) {
        SetError(ctx, MSG_INVALID_FLAG);
        return;
    }
    REGSAM bits = 0;
    // Outside WOW64 there is no second view to choose, so no bits are passed.
    if (IsWow64) {
        // An explicit 32 or 64 wins over the setting. With view 0, a setting of 1 or 32 gives the
        // 32-bit view and any other the 64-bit one.
        if (view == 32 || (view == 0 && (ctx->settings.registryView == 1 || ctx->settings.registryView == 32)))
            bits = KEY_WOW64_32KEY;
        else
            bits = KEY_WOW64_64KEY;
    }
    // For notepad.exe, base is "notepad" and ext is "exe", and the key name ends in NOTEPAD.EXE.
    // These are copies, so the capitals do not reach found, which is stored below in its own
    // spelling.
    std::basic_string<C> base(part), ext;
    if (const C* dot = LastDot(part)) {
        base.assign(part, size_t(dot - part));
        ext = dot + 1;
    }
    std::basic_string<C> keyName;
    Append(keyName, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\");
    Upper(&base[0]);
    if (!ext.empty()) Upper(&ext[0]);
    keyName += base;
    keyName.push_back(C('.'));
    keyName += ext;
    OwnedKey owned;
    if (CreateEx(HKEY_LOCAL_MACHINE, keyName.c_str(), KEY_SET_VALUE | bits, &owned.key) != ERROR_SUCCESS) {
        owned.key = nullptr;
        SetError(ctx, MSG_REGAPP_ERROR_WRITING_TO_REGISTRY);
        return;
    }
    static const C empty[1] = {0};
    // Spelled out character by character so that one definition serves both widths.
    static const C pathName[5] = {C('P'), C('a'), C('t'), C('h'), 0};
    // The unnamed default value of the key holds the full path of the program.
    SetVal(owned.key, empty, REG_SZ, reinterpret_cast<const BYTE*>(found), DWORD((Len(found) + 1) * sizeof(C)));
    // Without a folder, a Path value that already exists stays as it is.
    if (folder[0])
        SetVal(owned.key, pathName, REG_SZ, reinterpret_cast<const BYTE*>(folder),
               DWORD((Len(folder) + 1) * sizeof(C)));
    SetResultInt(result, 1);
}

// RegOpenKeyEx: the mode, view and reserved texts are ANSI in both forms.
template <typename C>
void OpenKeyEx(ScriptContext* ctx, resultants* result, HKEY key, const C* sub, const char* mode, const char* viewText) {
    REGSAM access = 0;
    int view = 0;
    // Turns the two texts into access rights and a view. Unlike OpenOrCreate, which chooses the
    // rights itself, this leaves them to the script.
    if (!RegAccessParse(ctx, mode, viewText, &access, &view)) return;
    int flags = RegKeyTableFlags(ctx, key);
    REGSAM bits = 0;
    if (!ViewCheck(ctx, view, sub, flags, &bits)) return;
    HKEY opened = nullptr;
    if (OpenEx(key, sub, access | bits, &opened) != ERROR_SUCCESS) {
        SetError(ctx, MSG_REGOPENKEY_FUNCTION_FAILED);
        return;
    }
    if (!KeepKey(ctx, opened, flags)) return;
    SetResultInt(result, int32_t(uintptr_t(opened)));
}

// Sorts the arguments for each built-in. Numbers start at 1, where the key stands except for
// RegApp; the optional view comes last, so its position moves with the number of texts before it.
template <typename C>
void RegistryCall(ScriptContext* ctx, int id, int count, resultants* result, ArgumentPack* pack) {
    // RegApp has the program's name in this place; the handle read here is then not used.
    HKEY key = KeyArg(pack, 1);
    auto text = [&](int j) { return TextArg<C>(ctx, pack, count, j); };
    // Stands for an argument the built-in does not have. As a delimiter it is harmless, since only
    // VK_MULSZ looks at it.
    static const C none[1] = {0};
    switch (id) {
    case KW_REGOPENKEY:
    case KW_REGCREATEKEY:
        OpenOrCreate(ctx, result, id == KW_REGCREATEKEY, key, text(2), OptInt(pack, count, 3, 0));
        break;
    case KW_REGOPENKEYEX:
        OpenKeyEx(ctx, result, key, text(2), OptText(ctx, pack, count, 3, ""), OptText(ctx, pack, count, 4, ""));
        break;
    case KW_REGDELETEKEY: DeleteKey(ctx, result, key, text(2), OptInt(pack, count, 3, 0)); break;
    case KW_REGEXISTKEY: ExistKey(ctx, result, key, text(2), OptInt(pack, count, 3, 0)); break;
    case KW_REGDELVALUE:
    case KW_REGEXISTVALUE:
    case KW_REGENTRYTYPE: ValueOperation(ctx, result, id, key, text(2), OptInt(pack, count, 3, 0)); break;
    case KW_REGQUERYVALUE:
    case KW_REGQUERYSTR:
    case KW_REGQUERYEXPSZ:
    case KW_REGQUERYBIN:
    case KW_REGQUERYQWORD:
        QueryByType(ctx, result, KindOfId(id), key, text(2), none, OptInt(pack, count, 3, 0), false);
        break;
    case KW_REGQUERYDWORD: {
        // Kept in a variable because TakeHexBit removes the hex bit from it before the rest is
        // used as a view.
        int view = OptInt(pack, count, 3, 0);
        bool hex = TakeHexBit(VK_DWORD, view);
        QueryByType(ctx, result, VK_DWORD, key, text(2), none, view, hex);
        break;
    }
    case KW_REGQUERYMULSZ:
        QueryByType(ctx, result, VK_MULSZ, key, text(2), text(3), OptInt(pack, count, 4, 0), false);
        break;
    case KW_REGQUERYEX: {
        ValueKind kind;
        // The type decides how the other arguments are read: the delimiter matters only for
        // REG_MULTI_SZ, the hex bit of the view only for REG_DWORD.
        if (!KindOfType(ArgInt(pack, 4), &kind)) {
            SetError(ctx, MSG_REGQUERYEX_INVALID_TYPE);
            return;
        }
        int view = OptInt(pack, count, 5, 0);
        bool hex = TakeHexBit(kind, view);
        QueryByType(ctx, result, kind, key, text(2), text(3), view, hex);
        break;
    }
    case KW_REGSETVALUE:
    case KW_REGSETEXPSZ:
    case KW_REGSETBIN:
    case KW_REGSETQWORD:
        SetByType(ctx, result, KindOfId(id), key, text(2), text(3), none, OptInt(pack, count, 4, 0), false);
        break;
    case KW_REGSETDWORD: {
        int view = OptInt(pack, count, 4, 0);
        bool hex = TakeHexBit(VK_DWORD, view);
        SetByType(ctx, result, VK_DWORD, key, text(2), text(3), none, view, hex);
        break;
    }
    case KW_REGSETMULSZ:
        SetByType(ctx, result, VK_MULSZ, key, text(2), text(3), text(4), OptInt(pack, count, 5, 0), false);
        break;
    case KW_REGSETEX: {
        ValueKind kind;
        if (!KindOfType(ArgInt(pack, 5), &kind)) {
            SetError(ctx, MSG_REGSETEX_INVALID_TYPE);
            return;
        }
        int view = OptInt(pack, count, 6, 0);
        bool hex = TakeHexBit(kind, view);
        SetByType(ctx, result, kind, key, text(2), text(3), text(4), view, hex);
        break;
    }
    case KW_REGQUERYKEY: QueryKey<C>(ctx, result, key, ArgInt(pack, 2)); break;
    // With an empty sub key, WorkKey works on the handle itself, so the list needs the right to
    // enumerate on the handle the script opened.
    case KW_REGQUERYKEYS: QueryNames(ctx, result, key, none, 0, false); break;
    case KW_REGQUERYITEM: QueryNames(ctx, result, key, text(2), OptInt(pack, count, 3, 0), true); break;
    case KW_REGLOADHIVE: Hive(ctx, result, true, key, text(2), text(3)); break;
    case KW_REGUNLOADHIVE: Hive(ctx, result, false, key, text(2), none); break;
    case KW_REGAPP: RegApp(ctx, result, text(1), text(2), OptInt(pack, count, 3, 0)); break;
    }
}

}   // namespace

// Every Reg built-in with texts: the UTF-16 form on Windows NT (the twin
// rule of their rows).
void BiRegistry(BUILTIN_ARGS) {
    if (wide)
        RegistryCall<wchar_t>(ctx, id, count, result, pack);
    else
        RegistryCall<char>(ctx, id, count, result, pack);
}

void BiRegCloseKey(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    HKEY key = KeyArg(pack, 1);
    if (RegCloseKey(key) != ERROR_SUCCESS) {
        SetError(ctx, MSG_REGCLOSEKEY_FUNCTION_FAILED);
        return;
    }
    // Done only after a successful close, since a key still open needs its flags. Windows may give
    // the same number to a later key, which would otherwise inherit them.
    RegKeyTableRemove(ctx, key);
    SetResultInt(result, 1);
}

// Answers the previous setting, so a script can put it back later; 0 returns to the setting 2. An
// invalid number changes nothing.
void BiRegOpenFlags(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    int n = ArgInt(pack, 1);
    switch (n) {
    case 0:
        SetResultInt(result, ctx->settings.registryView);
        ctx->settings.registryView = 2;
        break;
    case 1:
    case 2:
    case 32:
    case 64:
        SetResultInt(result, ctx->settings.registryView);
        ctx->settings.registryView = n;
        break;
    default: SetError(ctx, MSG_INVALID_FLAG); break;
    }
}

void BiRegConnect(BUILTIN_ARGS) {
    (void)id, (void)wide;
    const char* computer = OptText(ctx, pack, count, 1, "");
    HKEY root = KeyArg(pack, 2);
    const char* option = OptText(ctx, pack, count, 3, "");
    // The option is compared without regard to case; any text other than the two names is refused
    // before the connection is tried.
    int flags;
    if (!*option)
        flags = 0;
    else if (lstrcmpiA(option, "REMOTEOS32") == 0)
        flags = REGKEY_REMOTE32;
    else if (lstrcmpiA(option, "REMOTEOS64") == 0)
        flags = REGKEY_REMOTE64;
    else {
        SetError(ctx, MSG_INVALID_FLAG);
        return;
    }
    HKEY remote = nullptr;
    LONG rc = RegConnectRegistryA(computer, root, &remote);
    if (rc != ERROR_SUCCESS) {
        RecordApiError(ctx, DWORD(rc), "RegConnectRegistry", 1);
        switch (rc) {
        case ERROR_DLL_INIT_FAILED: SetError(ctx, MSG_REGCONNECT_REMOTE_REGISTRY_SERVICE_NOT); break;
        case ERROR_INVALID_HANDLE: SetError(ctx, MSG_REGCONNECT_INVALID_HANDLE); break;
        case ERROR_INVALID_COMPUTERNAME:
        case ERROR_BAD_NETPATH: SetError(ctx, MSG_REGCONNECT_INVALID_COMPUTER_NAME); break;
        default: SetError(ctx, MSG_REGCONNECT_FUNCTION_FAILED); break;
        }
        return;
    }
    // Without an option the remote key gets no table entry, and keys opened below it then have no
    // flags to inherit. With one, KeepKey closes the connection again if the table cannot take it.
    if (flags && !KeepKey(ctx, remote, flags)) return;
    SetResultInt(result, int32_t(uintptr_t(remote)));
}

void BiRegQueryKeyLastWriteTime(BUILTIN_ARGS) {
    (void)id, (void)wide;
    // The sub key is fetched as UTF-16 whatever form was called, because LastWriteTime has no ANSI
    // form.
    LastWriteTime(ctx, result, KeyArg(pack, 1), OptWide(ctx, pack, count, 2, L""), OptInt(pack, count, 3, 0));
}
