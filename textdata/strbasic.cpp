// strbasic.cpp: the simplest string built-ins: StrLen and StrCharCount,
// StrLower and StrUpper, StrSub and StrTrim (StrCat, which reads its own
// arguments, is in strcat.cpp).
#include "textdata/textargs.h"
#include "textdata/text_lean.h"

#include <emmintrin.h>

namespace {

template <class C> void StrLenT(TEXT_ARGS) { SetResultInt(result, int32_t(CharCountT(TextArg<C>(ctx, pack, 1)))); }

bool CaseConvert(char* s, size_t len, bool upper, size_t* outLen) {
    *outLen = size_t(AnsiCaseConvert(s, int(len), upper));
    return true;
}
bool CaseConvert(wchar_t* s, size_t len, bool upper, size_t* outLen) {
    if (upper)
        CharUpperBuffW(s, DWORD(len));
    else
        CharLowerBuffW(s, DWORD(len));
    *outLen = len;
    return true;
}

// 16 bytes converted through the table, or all at once when they are all
// below 0x80 and the code page folds those as ASCII does.
inline void CaseConvert16(char* out, const char* s, const uint8_t* map, bool ascii, __m128i first, __m128i last) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    if (ascii && !_mm_movemask_epi8(v)) {
        __m128i in = _mm_and_si128(_mm_cmpgt_epi8(v, first), _mm_cmplt_epi8(v, last));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_xor_si128(v, _mm_and_si128(in, _mm_set1_epi8(0x20))));
        return;
    }
    for (int i = 0; i < 16; ++i) out[i] = char(map[uint8_t(s[i])]);
}

// Copies and converts in one pass where every character is one byte.
bool CopyCaseConverted(char* out, const char* s, size_t len, bool upper) {
    const AnsiCodePageInfo& cp = AnsiCp();
    if (cp.hasLeadBytes) return false;
    const uint8_t* map = upper ? cp.upper : cp.lower;
    if (len < 16) {
        for (size_t i = 0; i < len; ++i) out[i] = char(map[uint8_t(s[i])]);
        return true;
    }
    // The letters that change: a-z for upper case, A-Z for lower case.
    __m128i first = _mm_set1_epi8(char(upper ? 'a' - 1 : 'A' - 1));
    __m128i last = _mm_set1_epi8(char(upper ? 'z' + 1 : 'Z' + 1));
    bool ascii = cp.asciiFolds != 0;
    size_t i = 0;
    for (; i + 16 <= len; i += 16) CaseConvert16(out + i, s + i, map, ascii, first, last);
    // The last 16 bytes once more (out and s are apart, so this only rewrites
    // what it wrote).
    if (i < len) CaseConvert16(out + len - 16, s + len - 16, map, ascii, first, last);
    return true;
}
bool CopyCaseConverted(wchar_t*, const wchar_t*, size_t, bool) { return false; }

// StrLower and StrUpper: a copy of the text, converted as a whole.
template <class C> void CaseT(ScriptContext* ctx, resultants* result, ArgumentPack* pack, bool upper) {
    const C* s = TextArg<C>(ctx, pack, 1);
    size_t len = TextLen(s);
    C* out = NewResultText<C>(ctx, result, len);
    if (!out) return;
    if (CopyCaseConverted(out, s, len, upper)) return;
    HeapCopyBytes(out, s, len * sizeof(C));
    size_t n;
    CaseConvert(out, len, upper, &n);
    out[n] = 0;
}
template <class C> void StrLowerT(TEXT_ARGS) { CaseT<C>(ctx, result, pack, false); }
template <class C> void StrUpperT(TEXT_ARGS) { CaseT<C>(ctx, result, pack, true); }

// StrSub (text, start, length; -1 to the end), positions in characters.
template <class C> void StrSubT(TEXT_ARGS) {
    const C* s = TextArg<C>(ctx, pack, 1);
    int64_t start = ArgInt(pack, 2);
    int64_t len = ArgInt(pack, 3);
    bool oneUnit = TextChar<C>::OneUnitChars();
    int64_t n = int64_t(oneUnit ? TextLen(s) : CharCountT(s));
    int64_t rest = n - start + 1;
    if (len == -1 || rest < len) len = rest;
    if ((start <= 0 && len != 0) || (start > n && len > 0) || len < 0 || len == 0) {
        SetResultT<C>(ctx, result, s, 0);
        return;
    }
    // Here 1 <= start <= n and start + len - 1 <= n.
    if (oneUnit) {
        SetResultT<C>(ctx, result, s + (start - 1), len);
        return;
    }
    const C* from = SkipCharsT(s, start - 1);
    const C* to = SkipCharsT(from, len);
    SetResultT<C>(ctx, result, from, to - from);
}

// StrTrim (text, flags: 1 leading, 2 trailing, 3 or neither bit both).
template <class C> void StrTrimT(TEXT_ARGS) {
    const C* s = TextArg<C>(ctx, pack, 1);
    int flags = OptInt(pack, count, 2, 3);
    if (!(flags & 3)) flags = 3;
    const C* first = s;
    while (*first == ' ' || *first == '\t') ++first;
    if (!*first) {
        SetResultT<C>(ctx, result, s, 0);
        return;
    }
    const C* from = (flags & 1) ? first : s;
    const C* to;
    if (flags & 2) {
        const C* last = LastNonBlankT(first);
        to = TextChar<C>::Next(last);
    } else {
        to = s + TextLen(s);
    }
    SetResultT<C>(ctx, result, from, to - from);
}

}  // namespace

void BiStrLen(BUILTIN_ARGS) { TEXT_TWIN(wide, StrLenT); }

// The lean forms (text_lean.h): the ANSI twins above where every character
// is one byte, over texts whose length is measured once.
int32_t LeanLen(LeanArg& a) {
    if (a.len < 0) a.len = int32_t(QStrLen(a.text));
    return a.len;
}

bool LeanStrLen(ScriptContext*, LeanArg* a, int, LeanResult* r) {
    if (AnsiCp().hasLeadBytes) return false;
    r->ival = LeanLen(a[0]);
    return true;
}

bool LeanStrUpper(ScriptContext*, LeanArg* a, int, LeanResult* r) {
    if (AnsiCp().hasLeadBytes) return false;
    r->from = 0;
    r->len = uint32_t(LeanLen(a[0]));
    r->map = LEAN_UPPER;
    return true;
}

bool LeanStrLower(ScriptContext*, LeanArg* a, int, LeanResult* r) {
    if (AnsiCp().hasLeadBytes) return false;
    r->from = 0;
    r->len = uint32_t(LeanLen(a[0]));
    r->map = LEAN_LOWER;
    return true;
}

bool LeanStrSub(ScriptContext*, LeanArg* a, int, LeanResult* r) {
    if (AnsiCp().hasLeadBytes) return false;
    // StrSubT's rules, on a text of one-byte characters.
    int64_t n = LeanLen(a[0]);
    int64_t start = a[1].ival;
    int64_t len = a[2].ival;
    int64_t rest = n - start + 1;
    if (len == -1 || rest < len) len = rest;
    r->map = LEAN_COPY;
    if ((start <= 0 && len != 0) || (start > n && len > 0) || len < 0 || len == 0) {
        r->from = 0;
        r->len = 0;
        return true;
    }
    r->from = uint32_t(start - 1);
    r->len = uint32_t(len);
    return true;
}

bool LeanStrTrim(ScriptContext*, LeanArg* a, int count, LeanResult* r) {
    if (AnsiCp().hasLeadBytes) return false;
    // StrTrimT's rules.
    const char* s = a[0].text;
    int flags = count >= 2 ? a[1].ival : 3;
    if (!(flags & 3)) flags = 3;
    const char* first = s;
    while (*first == ' ' || *first == '\t') ++first;
    r->map = LEAN_COPY;
    r->from = 0;
    r->len = 0;
    if (!*first) return true;
    const char* from = (flags & 1) ? first : s;
    const char* to = (flags & 2) ? LastNonBlankT(first) + 1 : s + LeanLen(a[0]);
    r->from = uint32_t(from - s);
    r->len = uint32_t(to - from);
    return true;
}

void LeanEmitText(char* out, const char* src, uint32_t len, int map) {
    const AnsiCodePageInfo& cp = AnsiCp();
    bool apart = out + len <= src || src + len <= out;
    if (apart && map == LEAN_COPY) {
        HeapCopyBytes(out, src, len);
    } else if (!apart || !CopyCaseConverted(out, src, len, map == LEAN_UPPER)) {
        // Into the text's own block (out at or before src): a byte at a
        // time, each read before it is written over.
        const uint8_t* m = map == LEAN_UPPER ? cp.upper : cp.lower;
        if (map == LEAN_COPY)
            for (uint32_t i = 0; i < len; ++i) out[i] = src[i];
        else
            for (uint32_t i = 0; i < len; ++i) out[i] = char(m[uint8_t(src[i])]);
    }
    out[len] = 0;
}
void BiStrLower(BUILTIN_ARGS) { TEXT_TWIN(wide, StrLowerT); }
void BiStrUpper(BUILTIN_ARGS) { TEXT_TWIN(wide, StrUpperT); }
void BiStrSub(BUILTIN_ARGS) { TEXT_TWIN(wide, StrSubT); }
void BiStrTrim(BUILTIN_ARGS) { TEXT_TWIN(wide, StrTrimT); }
