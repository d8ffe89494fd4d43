// strfix.cpp: the built-ins that bring a text to a length: StrFill repeats
// a text, the StrFix family pads or cuts to a length in characters or bytes
// on either side, StrInsert and StrOverlay put one text into another.
#include <algorithm>
#include <string>

#include "textdata/textargs.h"
#include "textdata/text_lean.h"

namespace {

template <class C> using Str = std::basic_string<C>;

template <class C> bool SetResultStr(ScriptContext* ctx, resultants* r, const Str<C>& s) {
    return SetResultT<C>(ctx, r, s.data(), int64_t(s.size()));
}

// StrFill (text, length): the text repeated and cut after length characters.
template <class C> void StrFillT(TEXT_ARGS) {
    const C* s = TextArg<C>(ctx, pack, 1);
    int32_t n = ArgInt(pack, 2);
    if (n == 0) {
        SetResultT<C>(ctx, result, s, 0);
        return;
    }
    if (!*s) s = TLIT(C, " ");
    if (n < 0) {
        SetResultT<C>(ctx, result, s);
        return;
    }
    size_t len = TextLen(s);
    int64_t c = int64_t(CharCountT(s));
    int64_t whole = n / c;
    size_t partBytes = size_t(SkipCharsT(s, n % c) - s);
    uint64_t total = uint64_t(whole) * len + partBytes;
    if (total > 0x3FFFFFF0u) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return;
    }
    C* out = NewResultText<C>(ctx, result, size_t(total));
    if (!out) return;
    for (int64_t i = 0; i < whole; ++i, out += len) memcpy(out, s, len * sizeof(C));
    memcpy(out, s, partBytes * sizeof(C));
}

// Appends pad characters, cycling from the pad's first character: count
// characters, or (byteLimit >= 0) as many whole characters as keep the text
// within byteLimit units.
template <class C> void AppendPad(Str<C>& out, const C* pad, int64_t chars, int64_t byteLimit) {
    const C* p = pad;
    for (;;) {
        if (!*p) p = pad;
        int w = TextChar<C>::Width(p);
        if (byteLimit >= 0) {
            if (int64_t(out.size()) + w > byteLimit) return;
        } else if (chars-- <= 0) {
            return;
        }
        out.append(p, size_t(w));
        p += w;
    }
}

// Units of the longest prefix of whole characters that fits limit units.
template <class C> size_t PrefixFitting(const C* s, size_t limit) {
    const C* p = s;
    while (*p) {
        const C* q = TextChar<C>::Next(p);
        if (size_t(q - s) > limit) break;
        p = q;
    }
    return size_t(p - s);
}
// Offset of the longest suffix of whole characters that fits limit units.
template <class C> size_t SuffixFitting(const C* s, size_t len, size_t limit) {
    if (len <= limit) return 0;
    const C* p = s;
    while (*p && len - size_t(p - s) > limit) p = TextChar<C>::Next(p);
    return size_t(p - s);
}

// Whether the string heap can take a text of len units padded by count pad
// characters (bytes: count units). Asked before the padding is built, so
// that a length far past what the heap holds fails at once instead of after
// seconds of building.
template <class C> bool PaddedFits(ScriptContext* ctx, const C* pad, size_t len, int64_t count, bool bytes) {
    int width = 1;
    for (const C* p = pad; *p; p += TextChar<C>::Width(p)) width = std::max(width, TextChar<C>::Width(p));
    uint64_t units = uint64_t(len) + uint64_t(count) * uint64_t(bytes ? 1 : width) + 1;
    if (units * sizeof(C) > 0x7FFF0000u) return false;
    uint32_t probe = VMalloc(ctx, uint32_t(units * sizeof(C)));
    if (!probe) return false;
    VFree(ctx, probe);
    return true;
}

// The StrFix family: left pads on the left and keeps the end of a longer
// text; bytes counts bytes (wide: the length is in bytes and must be even).
template <class C> void FixT(ScriptContext* ctx, resultants* result, ArgumentPack* pack, bool left, bool bytes) {
    const C* s = TextArg<C>(ctx, pack, 1);
    const C* pad = TextArg<C>(ctx, pack, 2);
    int64_t n = ArgInt(pack, 3);
    if (!*pad) pad = TLIT(C, " ");
    if (n < 0 || (bytes && sizeof(C) > 1 && (n & 1))) {
        SetError(ctx, MSG_STRFIX_INVALID_LENGTH);
        return;
    }
    if (bytes && sizeof(C) > 1) {
        n /= 2;          // units of the wide text
        bytes = false;   // and one unit is one character
    }
    try {
        Str<C> out;
        size_t len = TextLen(s);
        int64_t have = bytes ? int64_t(len) : int64_t(CharCountT(s));
        if (have < n && !PaddedFits(ctx, pad, len, bytes ? n - int64_t(len) : n - have, bytes)) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return;
        }
        if (have < n) {
            if (!left) {
                out.assign(s, len);
                if (bytes)
                    AppendPad(out, pad, 0, n);
                else
                    AppendPad(out, pad, n - have, -1);
            } else {
                if (bytes)
                    AppendPad(out, pad, 0, n - have);
                else
                    AppendPad(out, pad, n - have, -1);
                out.append(s, len);
            }
        } else if (!left) {
            size_t keep = bytes ? PrefixFitting(s, size_t(n)) : size_t(SkipCharsT(s, n) - s);
            out.assign(s, keep);
        } else {
            // The last n characters (bytes: whole characters within n bytes).
            size_t from = bytes ? SuffixFitting(s, len, size_t(n)) : size_t(SkipCharsT(s, have - n) - s);
            out.assign(s + from, len - from);
        }
        SetResultStr(ctx, result, out);
    } catch (const std::exception&) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
    }
}

template <class C> void StrFixT(TEXT_ARGS) { FixT<C>(ctx, result, pack, false, false); }
template <class C> void StrFixLeftT(TEXT_ARGS) { FixT<C>(ctx, result, pack, true, false); }
template <class C> void StrFixBytesT(TEXT_ARGS) { FixT<C>(ctx, result, pack, false, true); }
template <class C> void StrFixBytesLT(TEXT_ARGS) { FixT<C>(ctx, result, pack, true, true); }

// StrInsert and StrOverlay (base, new, pad, start, length), always over wide
// text: where the base or the new text runs out the pad fills in.
void InsertOrOverlay(ScriptContext* ctx, resultants* result, ArgumentPack* pack, int count, bool overlay) {
    if (!IsWindowsNt) {
        SetError(ctx, MSG_FUNCTION_NOT_SUPPORTED_IN_THIS_VERSION_OF);
        return;
    }
    const wchar_t* base = TextArg<wchar_t>(ctx, pack, 1);
    const wchar_t* ins = TextArg<wchar_t>(ctx, pack, 2);
    const wchar_t* pad = OptTextArg<wchar_t>(ctx, pack, count, 3, L" ");
    if (!*pad) pad = L" ";
    int64_t baseLen = int64_t(wcslen(base));
    int64_t insLen = int64_t(wcslen(ins));
    int64_t padLen = int64_t(wcslen(pad));
    int64_t start = OptInt(pack, count, 4, 1);
    int64_t len = OptInt(pack, count, 5, int32_t(insLen));
    if (start == -1) start = baseLen + 1;
    if (start <= 0) {
        SetError(ctx, MSG_INVALID_START);
        return;
    }
    if (len < 0) {
        SetError(ctx, MSG_INVALID_LENGTH);
        return;
    }
    int64_t lead = start - 1;
    int64_t kept = lead < baseLen ? lead : baseLen;
    int64_t skipped = overlay ? (len < baseLen - kept ? len : baseLen - kept) : 0;
    uint64_t total = uint64_t(lead) + uint64_t(len) + uint64_t(baseLen - kept - skipped);
    if (total > 0x1FFFFFF0u) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return;
    }
    wchar_t* out = NewResultText<wchar_t>(ctx, result, size_t(total));
    if (!out) return;
    wmemcpy(out, base, size_t(kept));
    out += kept;
    for (int64_t i = 0; i < lead - kept; ++i) *out++ = pad[i % padLen];
    int64_t fromIns = len < insLen ? len : insLen;
    wmemcpy(out, ins, size_t(fromIns));
    out += fromIns;
    for (int64_t i = 0; i < len - fromIns; ++i) *out++ = pad[i % padLen];
    wmemcpy(out, base + kept + skipped, size_t(baseLen - kept - skipped));
}

}  // namespace

void BiStrFill(BUILTIN_ARGS) { TEXT_TWIN(wide, StrFillT); }
void BiStrFix(BUILTIN_ARGS) { TEXT_TWIN(wide, StrFixT); }

// The lean forms of FixT's ANSI twin for StrFix and StrFixLeft where every
// character is one byte: a cut is a part of the text, a padded text is
// built at the result's out.
static bool LeanFix(LeanArg* a, LeanResult* r, bool left) {
    if (AnsiCp().hasLeadBytes || a[2].ival < 0) return false;
    const char* s = a[0].text;
    const char* pad = *a[1].text ? a[1].text : " ";
    int64_t n = a[2].ival;
    int64_t have = LeanLen(a[0]);
    r->map = LEAN_COPY;
    r->arg = 0;
    if (have >= n) {
        r->from = left ? uint32_t(have - n) : 0;
        r->len = uint32_t(n);
        return true;
    }
    if (uint64_t(n) >= r->room) return false;
    // The pad cycles from its first character, after or before the text.
    char* out = r->out;
    int64_t fill = n - have;
    if (!left) {
        HeapCopyBytes(out, s, size_t(have));
        out += have;
    }
    const char* p = pad;
    for (int64_t i = 0; i < fill; ++i) {
        if (!*p) p = pad;
        *out++ = *p++;
    }
    if (left) {
        HeapCopyBytes(out, s, size_t(have));
        out += have;
    }
    *out = 0;
    r->arg = LEAN_OUT;
    r->len = uint32_t(n);
    return true;
}
bool LeanStrFix(ScriptContext*, LeanArg* a, int, LeanResult* r) { return LeanFix(a, r, false); }
bool LeanStrFixLeft(ScriptContext*, LeanArg* a, int, LeanResult* r) { return LeanFix(a, r, true); }
void BiStrFixLeft(BUILTIN_ARGS) { TEXT_TWIN(wide, StrFixLeftT); }
void BiStrFixBytes(BUILTIN_ARGS) { TEXT_TWIN(wide, StrFixBytesT); }
void BiStrFixBytesL(BUILTIN_ARGS) { TEXT_TWIN(wide, StrFixBytesLT); }
void BiStrInsert(BUILTIN_ARGS) { InsertOrOverlay(ctx, result, pack, count, false); }
void BiStrOverlay(BUILTIN_ARGS) { InsertOrOverlay(ctx, result, pack, count, true); }
