// strsearch.cpp: the string built-ins that look into a text: StrIndex and
// StrIndexNc, StrScan, StrCnt, StrReplace, StrClean, StrCmp and StriCmp,
// and the wide comparisons DoStrCmpW and StriCmpW that other parts share.
#include <string>

#include "textdata/strcompare.h"
#include "textdata/textargs.h"
#include "textdata/text_lean.h"

namespace {

// Searches, counts, replaces and compares text for script built-ins, mostly through templates over
// char and wchar_t that the Bi handlers choose between by the wide flag. Positions are 1-based:
// StrIndex and StrScan count characters, through a CharIndex or plain offsets, while StrCnt counts
// units. The two functions that build texts first measure the result, then allocate it, then fill
// it, so both passes must make the same decisions. The Lean functions answer the same calls from
// unpacked ANSI operands, and return false where the general handler has to take over.
inline int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// m characters of the text from t equal those of the sub-text.
template <class C> bool CharsMatch(const C* t, const C* sub, bool noCase) {
    // Only the end of sub stops the loop, so the caller must pick a t with at least as many
    // characters left. IndexT does so by keeping pos within n - m + 1.
    while (*sub) {
        if (noCase ? !SameCharNoCaseT(t, sub) : !SameCharT(t, sub)) return false;
        t = TextChar<C>::Next(t);
        sub = TextChar<C>::Next(sub);
    }
    return true;
}

// m units at t equal those of sub (texts of one-unit characters).
template <class C> bool UnitsMatch(const C* t, const C* sub, int64_t m, bool noCase) {
    // An m of 0 matches at once, which is what a one-unit sub-text needs after its first unit has
    // been tested separately.
    if (noCase) {
        for (int64_t i = 0; i < m; ++i)
            if (TextChar<C>::Upper(t[i]) != TextChar<C>::Upper(sub[i])) return false;
        return true;
    }
    for (int64_t i = 0; i < m; ++i)
        if (t[i] != sub[i]) return false;
    return true;
}

// The next place at or after at where the unit first stands (exact case),
// or -1; the ANSI form leaps to it 16 bytes at a time.
int64_t NextFirstUnit(const char* s, int64_t at, char first) {
    // When the unit is absent the pointer rests on the closing NUL, so testing *p tells a hit from
    // the end.
    const char* p = QStrChrOrEnd(s + at, first);
    return *p ? int64_t(p - s) : -1;
}
int64_t NextFirstUnit(const wchar_t* s, int64_t at, wchar_t first) {
    for (; s[at]; ++at)
        if (s[at] == first) return at;
    return -1;
}

// The search of IndexT where every character is one unit: positions are
// offsets, and a candidate is first tested on its first unit.
template <class C> int64_t IndexUnits(const C* s, const C* sub, int64_t start, bool back, bool noCase) {
    int64_t n = int64_t(TextLen(s));
    // A start of 0 means the natural end for the direction: the first position going forward, the
    // last going back. An empty text has n = 0, so the range test below rejects it either way.
    if (start == 0) start = back ? n : 1;
    if (start <= 0 || start > n) return 0;
    // This comes after the range test, so an empty sub-text is found at start only if start lies
    // inside the text.
    if (!*sub) return start;
    int64_t m = int64_t(TextLen(sub));
    C first = sub[0];
    if (!back && !noCase) {
        if (start + m - 1 > n) return 0;
        // With "abcabc", "bc" and start 3, the scan begins at offset 2, finds 'b' at offset 4 (the
        // limit, 6 - 2) and returns 5. Resuming from at + 1 stays within the text or on its NUL,
        // because m is at least 1 here.
        for (int64_t at = NextFirstUnit(s, start - 1, first); at >= 0 && at <= n - m;
             at = NextFirstUnit(s, at + 1, first))
            if (UnitsMatch(s + at + 1, sub + 1, m - 1, false)) return at + 1;
        return 0;
    }
    // The first unit of sub is folded once here instead of for each candidate. It stays 0 and
    // unread in an exact-case search.
    unsigned firstUpper = noCase ? TextChar<C>::Upper(first) : 0;
    auto candidate = [&](int64_t at) {
        C c = s[at];
        if (noCase ? TextChar<C>::Upper(c) != firstUpper : c != first) return false;
        return UnitsMatch(s + at + 1, sub + 1, m - 1, noCase);
    };
    if (!back) {
        if (start + m - 1 > n) return 0;
        for (int64_t at = start - 1; at <= n - m; ++at)
            if (candidate(at)) return at + 1;
    } else {
        // Going back, start is the last position the match may cover, not where it may begin. In
        // "abcabc" with "bc", start 6 tries offset 4 first and gives 5, while start 5 tries
        // offsets 3, 2 and 1 and gives 2.
        if (start < m) return 0;
        for (int64_t at = start - m; at >= 0; --at)
            if (candidate(at)) return at + 1;
    }
    return 0;
}

// StrIndex and StrIndexNc (text, sub-text, start, direction).
template <class C> void IndexT(ScriptContext* ctx, resultants* result, ArgumentPack* pack, bool noCase) {
    const C* s = TextArg<C>(ctx, pack, 1);
    const C* sub = TextArg<C>(ctx, pack, 2);
    int64_t start = ArgInt(pack, 3);
    bool back = ArgInt(pack, 4) != 0;
    if (TextChar<C>::OneUnitChars()) {
        int64_t pos = IndexUnits(s, sub, start, back, noCase);
        // A position of 0 means not found, and the result is then left as it was on entry. The
        // character path below does the same by returning without setting it.
        if (pos) SetResultInt(result, int32_t(pos));
        return;
    }
    // From here n, m and start count characters, which may span several units, so each candidate
    // goes through ti.at to reach its first unit.
    CharIndex<C> ti(s);
    int64_t n = ti.count();
    if (start == 0) start = back ? n : 1;
    if (start <= 0 || start > n) return;
    if (!*sub) {
        SetResultInt(result, int32_t(start));
        return;
    }
    int64_t m = int64_t(CharCountT(sub));
    if (!back) {
        if (start + m - 1 > n) return;
        for (int64_t pos = start; pos <= n - m + 1; ++pos)
            if (CharsMatch(ti.at(int(pos - 1)), sub, noCase)) {
                SetResultInt(result, int32_t(pos));
                return;
            }
    } else {
        if (start < m) return;
        // The first candidate is placed so that its last character falls on start: with start 6
        // and m 2 that is position 5.
        for (int64_t pos = start - m + 1; pos >= 1; --pos)
            if (CharsMatch(ti.at(int(pos - 1)), sub, noCase)) {
                SetResultInt(result, int32_t(pos));
                return;
            }
    }
}
template <class C> void StrIndexT(TEXT_ARGS) { IndexT<C>(ctx, result, pack, false); }
template <class C> void StrIndexNcT(TEXT_ARGS) { IndexT<C>(ctx, result, pack, true); }

// StrScan (text, delimiter characters, start, direction).
template <class C> void StrScanT(TEXT_ARGS) {
    const C* s = TextArg<C>(ctx, pack, 1);
    const C* set = TextArg<C>(ctx, pack, 2);
    int64_t start = ArgInt(pack, 3);
    bool back = ArgInt(pack, 4) != 0;
    if (!*s) return;
    CharIndex<C> ti(s);
    int64_t n = ti.count();
    if (start == 0) start = back ? n : 1;
    if (start <= 0 || start > n) return;
    // An empty set matches at the start position itself, as an empty sub-text does in IndexT, and
    // only after start has passed the range test.
    if (!*set) {
        SetResultInt(result, int32_t(start));
        return;
    }
    // The set is walked by whole characters, so a trailing unit of a multi-unit character is not
    // taken for a delimiter of its own.
    auto inSet = [set](const C* p) {
        for (const C* q = set; *q; q = TextChar<C>::Next(q))
            if (SameCharT(p, q)) return true;
        return false;
    };
    if (!back) {
        for (int64_t pos = start; pos <= n; ++pos)
            if (inSet(ti.at(int(pos - 1)))) {
                SetResultInt(result, int32_t(pos));
                return;
            }
    } else {
        // Each match is one character long, so the backward scan tests start itself, without the
        // shift by m that IndexT needs.
        for (int64_t pos = start; pos >= 1; --pos)
            if (inSet(ti.at(int(pos - 1)))) {
                SetResultInt(result, int32_t(pos));
                return;
            }
    }
}

// StrCnt (text, sub-text, start, end, flags): positions in units. The
// count, or the error it ends in (*error).
template <class C> int32_t CountT(const C* s, const C* sub, int64_t a, int64_t b, bool matchCase, int* error) {
    *error = 0;
    int64_t n = int64_t(TextLen(s));
    int64_t m = int64_t(TextLen(sub));
    // An empty text or sub-text counts 0 without an error, even when the positions are out of
    // range, because this precedes their checks.
    if (!n || !m) return 0;
    if (a == 0) a = 1;
    // For either bound, -1 stands for the last unit and 0 for the first. An end left at 0
    // therefore limits the count to matches beginning at or before position 1 when start is 1 or
    // 0.
    if (a == -1) a = n;
    if (b == 0) b = 1;
    if (b == -1) b = n;
    if (a < 1 || a > n) {
        *error = MSG_STRCNT_INVALID_START_POS;
        return 0;
    }
    if (b < 1 || b > n) {
        *error = MSG_STRCNT_INVALID_END_POS;
        return 0;
    }
    // The bounds may come in either order: start 5 and end 2 search the same range as 2 and 5.
    int64_t lo = a < b ? a : b, hi = a < b ? b : a;
    int32_t found = 0;
    // hi limits where a match may begin, not where it ends: in "abab" with "ab" and bounds 1 and
    // 3, the match at 3 counts although it reaches 4. The second condition keeps t[i] inside the
    // text.
    for (int64_t pos = lo; pos <= hi && pos + m - 1 <= n;) {
        const C* t = s + pos - 1;
        int64_t i = 0;
        if (matchCase) {
            while (i < m && t[i] == sub[i]) ++i;
        } else {
            while (i < m && TextChar<C>::Upper(t[i]) == TextChar<C>::Upper(sub[i])) ++i;
        }
        if (i == m) {
            ++found;
            // Skipping the whole match keeps matches from overlapping, so "aaaa" holds "aa" twice,
            // at 1 and 3, not three times.
            pos += m;
        } else {
            ++pos;
        }
    }
    return found;
}
template <class C> void StrCntT(TEXT_ARGS) {
    int error;
    // Bit 0 of the flags asks for exact case; without it both sides are compared through Upper.
    int32_t found = CountT(TextArg<C>(ctx, pack, 1), TextArg<C>(ctx, pack, 2), ArgInt(pack, 3), ArgInt(pack, 4),
                           (ArgInt(pack, 5) & 1) != 0, &error);
    if (error) SetError(ctx, error);
    else SetResultInt(result, found);
}

// The next occurrence of old (m units) at a character start at or after p,
// or null. Characters of one unit allow a search for the first unit.
template <class C> const C* NextOccurrence(const C* p, const C* end, const C* old, size_t m) {
    // m must be at least 1: old[0] is read here, and callers advance by m after a hit, which would
    // never move on with 0. Both replace functions return early for an empty old text.
    if (TextChar<C>::OneUnitChars()) {
        while (size_t(end - p) >= m) {
            // Only places with room for all m units are searched: with 10 units left and m = 3
            // that is the first 8, so the compare below cannot run past end.
            p = std::char_traits<C>::find(p, size_t(end - p) - m + 1, old[0]);
            if (!p) return nullptr;
            if (!std::char_traits<C>::compare(p, old, m)) return p;
            ++p;
        }
        return nullptr;
    }
    // Stepping by characters keeps a match from starting in the middle of a multi-unit character.
    for (; size_t(end - p) >= m; p = TextChar<C>::Next(p))
        if (!std::char_traits<C>::compare(p, old, m)) return p;
    return nullptr;
}

// StrReplace (text, old, new): every occurrence, left to right.
template <class C> void StrReplaceT(TEXT_ARGS) {
    const C* s = TextArg<C>(ctx, pack, 1);
    const C* old = TextArg<C>(ctx, pack, 2);
    const C* rep = TextArg<C>(ctx, pack, 3);
    size_t len = TextLen(s), m = TextLen(old), r = TextLen(rep);
    if (!len || !m) {
        SetResultT<C>(ctx, result, s, int64_t(len));
        return;
    }
    const C* end = s + len;
    uint64_t hits = 0;
    // First pass: it only counts, so that the result can be allocated once at its exact size.
    for (const C* p = s; (p = NextOccurrence(p, end, old, m)) != nullptr; p += m) ++hits;
    // Hits never overlap, so hits * m cannot exceed len. For "a-b-c" with "-" replaced by "--": 5
    // - 2 + 4 = 7.
    uint64_t total = uint64_t(len) - hits * m + hits * r;
    // The limit is tested in 64 bits, before total is narrowed to size_t. NewResultText applies
    // its own limit, which is lower for wide text.
    if (total > 0x3FFFFFF0u) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return;
    }
    C* out = NewResultText<C>(ctx, result, size_t(total));
    if (!out) return;
    const C* p = s;
    // Counting hits down ends the loop right after the last replacement, without one more search
    // over the tail.
    for (const C* q; hits && (q = NextOccurrence(p, end, old, m)) != nullptr; --hits) {
        memcpy(out, p, size_t(q - p) * sizeof(C));
        out += q - p;
        memcpy(out, rep, r * sizeof(C));
        out += r;
        p = q + m;
    }
    // Copies what follows the last hit. No NUL is added here because NewResultText has already
    // written it.
    memcpy(out, p, size_t(end - p) * sizeof(C));
}

// The two overloads let StrCleanT choose the comparison by character type, as the ANSI and wide
// primitives differ in name and arguments.
bool InCleanSet(const char* p, const char* q, bool matchCase) {
    return matchCase ? DelimCharEqual(p, DelimCharOf(q)) : CharEqualNoCase(p, q);
}
bool InCleanSet(const wchar_t* p, const wchar_t* q, bool matchCase) {
    return matchCase ? WCharEqual(p, q) : WCharEqualNoCase(p, q);
}

// StrClean (text, set, replacement, match-case, mode): mode 1 replaces the
// characters in the set, mode 2 those not in it.
template <class C> void StrCleanT(TEXT_ARGS) {
    const C* s = TextArg<C>(ctx, pack, 1);
    const C* set = TextArg<C>(ctx, pack, 2);
    const C* rep = TextArg<C>(ctx, pack, 3);
    int matchCase = ArgInt(pack, 4);
    int mode = ArgInt(pack, 5);
    if (matchCase != 0 && matchCase != 1) {
        SetError(ctx, MSG_STRCLEAN_INVALID_MATCH_CASE_FLAG);
        return;
    }
    if (mode != 1 && mode != 2) {
        SetError(ctx, MSG_STRCLEAN_INVALID_MODE);
        return;
    }
    auto replaced = [&](const C* p) {
        bool in = false;
        for (const C* q = set; *q && !in; q = TextChar<C>::Next(q)) in = InCleanSet(p, q, matchCase == 1);
        // Membership is compared with the mode: with mode 2 and a set of digits, 'x' is not in the
        // set, so false == false and it is replaced. An empty set thus changes nothing in mode 1
        // and replaces every character in mode 2.
        return in == (mode == 1);
    };
    size_t r = TextLen(rep);
    uint64_t total = 0;
    // Measures with the same test the copying loop uses. If the two ever differed, the copy would
    // no longer fit the block allocated from total.
    for (const C* p = s; *p; p = TextChar<C>::Next(p)) total += replaced(p) ? r : size_t(TextChar<C>::Width(p));
    if (total > 0x3FFFFFF0u) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return;
    }
    C* out = NewResultText<C>(ctx, result, size_t(total));
    if (!out) return;
    for (const C* p = s; *p; p = TextChar<C>::Next(p)) {
        if (replaced(p)) {
            memcpy(out, rep, r * sizeof(C));
            out += r;
        } else {
            int w = TextChar<C>::Width(p);
            memcpy(out, p, size_t(w) * sizeof(C));
            out += w;
        }
    }
}

// lstrcmpA and lstrcmpiA order by locale rules, not by byte value, and Sign reduces their answer
// to -1, 0 or 1. The context is taken only to match the wide overload.
int CompareT(ScriptContext*, const char* a, const char* b, bool noCase) {
    return Sign(noCase ? lstrcmpiA(a, b) : lstrcmpA(a, b));
}
int CompareT(ScriptContext* ctx, const wchar_t* a, const wchar_t* b, bool noCase) {
    return noCase ? StriCmpW(ctx, a, b) : DoStrCmpW(ctx, a, b);
}
template <class C> void StrCmpT(TEXT_ARGS) {
    SetResultInt(result, CompareT(ctx, TextArg<C>(ctx, pack, 1), TextArg<C>(ctx, pack, 2), false));
}
template <class C> void StriCmpT(TEXT_ARGS) {
    SetResultInt(result, CompareT(ctx, TextArg<C>(ctx, pack, 1), TextArg<C>(ctx, pack, 2), true));
}

// A wide text in ANSI through the context's code page, in a block of the
// process heap; null when the conversion or its memory fails.
char* AnsiCopy(ScriptContext* ctx, const wchar_t* w) {
    UINT cp = ctx->settings.codePage;
    // A source length of -1 includes the terminator, so n already has room for the NUL and the
    // copy ends with one.
    int n = WideCharToMultiByte(cp, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return nullptr;
    char* a = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size_t(n)));
    if (a && WideCharToMultiByte(cp, 0, w, -1, a, n, nullptr, nullptr) <= 0) {
        // The block is freed on a failed conversion, so the caller sees one kind of failure, null,
        // with nothing left to release.
        HeapFree(GetProcessHeap(), 0, a);
        a = nullptr;
    }
    return a;
}

// Used when IsWindowsNt is false: it compares ANSI copies with the ANSI functions. If either copy
// is unavailable, it compares the original wide units instead, so there is always an answer.
int WideCompareNoNt(ScriptContext* ctx, const wchar_t* a, const wchar_t* b, bool noCase) {
    char* x = AnsiCopy(ctx, a);
    char* y = x ? AnsiCopy(ctx, b) : nullptr;
    int r;
    if (x && y) {
        r = Sign(noCase ? lstrcmpiA(x, y) : lstrcmpA(x, y));
    } else {
        // Unit by unit as unsigned numbers.
        r = 0;
        for (;; ++a, ++b) {
            unsigned ua = noCase ? UpperUnit(*a) : uint16_t(*a);
            unsigned ub = noCase ? UpperUnit(*b) : uint16_t(*b);
            if (ua != ub) {
                r = ua < ub ? -1 : 1;
                break;
            }
            // Reached only when the units are equal, so a zero means both texts ended together and
            // r stays 0. A shorter text differs at its NUL and sorts first.
            if (!ua) break;
        }
    }
    // Each copy is released on its own, since the first may exist when the second failed.
    if (x) HeapFree(GetProcessHeap(), 0, x);
    if (y) HeapFree(GetProcessHeap(), 0, y);
    return r;
}

}  // namespace

int DoStrCmpW(ScriptContext* ctx, const wchar_t* a, const wchar_t* b) {
    // A null text compares as an empty one on both the direct and the converted route.
    if (!a) a = L"";
    if (!b) b = L"";
    if (IsWindowsNt) return Sign(lstrcmpW(a, b));
    return WideCompareNoNt(ctx, a, b, false);
}

int StriCmpW(ScriptContext* ctx, const wchar_t* a, const wchar_t* b) {
    if (!a) a = L"";
    if (!b) b = L"";
    if (IsWindowsNt) return Sign(lstrcmpiW(a, b));
    return WideCompareNoNt(ctx, a, b, true);
}

void BiStrIndex(BUILTIN_ARGS) { TEXT_TWIN(wide, StrIndexT); }

// The lean forms (text_lean.h) of IndexT's and StrScanT's ANSI twins where
// every character is one byte.
bool LeanStrIndex(ScriptContext*, LeanArg* a, int, LeanResult* r) {
    // With double-byte characters, byte offsets would no longer be character positions, so the
    // call is left to the general handler.
    if (AnsiCp().hasLeadBytes) return false;
    // Not found is a valid answer here: ival becomes 0 and the form still returns true.
    r->ival = int32_t(IndexUnits(a[0].text, a[1].text, a[2].ival, a[3].ival != 0, false));
    return true;
}

bool LeanStrIndexNc(ScriptContext*, LeanArg* a, int, LeanResult* r) {
    if (AnsiCp().hasLeadBytes) return false;
    r->ival = int32_t(IndexUnits(a[0].text, a[1].text, a[2].ival, a[3].ival != 0, true));
    return true;
}

bool LeanStrScan(ScriptContext*, LeanArg* a, int, LeanResult* r) {
    if (AnsiCp().hasLeadBytes) return false;
    const char* s = a[0].text;
    const char* set = a[1].text;
    int64_t start = a[2].ival;
    bool back = a[3].ival != 0;
    // Set before the early exits, so that each return of true below carries a defined answer, 0
    // meaning nothing found.
    r->ival = 0;
    if (!*s) return true;
    int64_t n = LeanLen(a[0]);
    if (start == 0) start = back ? n : 1;
    if (start <= 0 || start > n) return true;
    if (!*set) {
        r->ival = int32_t(start);
        return true;
    }
    auto inSet = [set](char c) {
        for (const char* q = set; *q; ++q)
            if (*q == c) return true;
        return false;
    };
    if (!back) {
        for (int64_t pos = start; pos <= n; ++pos)
            if (inSet(s[pos - 1])) {
                r->ival = int32_t(pos);
                return true;
            }
    } else {
        for (int64_t pos = start; pos >= 1; --pos)
            if (inSet(s[pos - 1])) {
                r->ival = int32_t(pos);
                return true;
            }
    }
    return true;
}
void BiStrIndexNc(BUILTIN_ARGS) { TEXT_TWIN(wide, StrIndexNcT); }
void BiStrScan(BUILTIN_ARGS) { TEXT_TWIN(wide, StrScanT); }
void BiStrCnt(BUILTIN_ARGS) { TEXT_TWIN(wide, StrCntT); }
void BiStrReplace(BUILTIN_ARGS) { TEXT_TWIN(wide, StrReplaceT); }

// The lean form of StrReplaceT's ANSI twin where every character is one byte.
bool LeanStrReplace(ScriptContext*, LeanArg* a, int, LeanResult* r) {
    if (AnsiCp().hasLeadBytes) return false;
    const char* s = a[0].text;
    const char* old = a[1].text;
    const char* rep = a[2].text;
    size_t len = size_t(LeanLen(a[0])), m = size_t(LeanLen(a[1])), n = size_t(LeanLen(a[2]));
    r->map = LEAN_COPY;
    if (!len || !m) {
        // Nothing to replace: the result is described as the whole of argument 0, from offset 0,
        // and no bytes are copied here.
        r->arg = 0;
        r->from = 0;
        r->len = uint32_t(len);
        return true;
    }
    const char* end = s + len;
    uint64_t hits = 0;
    for (const char* p = s; (p = NextOccurrence(p, end, old, m)) != nullptr; p += m) ++hits;
    uint64_t total = uint64_t(len) - hits * m + hits * n;
    // Equality is refused too, because the closing NUL needs a byte: a total of 7 needs a room of
    // at least 8. Passing this test also means total fits the 32-bit len.
    if (total >= r->room) return false;
    char* out = r->out;
    const char* p = s;
    for (const char* q; hits && (q = NextOccurrence(p, end, old, m)) != nullptr; --hits) {
        HeapCopyBytes(out, p, size_t(q - p));
        out += q - p;
        HeapCopyBytes(out, rep, n);
        out += n;
        p = q + m;
    }
    HeapCopyBytes(out, p, size_t(end - p));
    // This form ends its text itself, unlike StrReplaceT. out has already moved past the last
    // replacement, so the NUL goes right after the copied tail.
    out[end - p] = 0;
    r->arg = LEAN_OUT;
    r->len = uint32_t(total);
    return true;
}
void BiStrClean(BUILTIN_ARGS) { TEXT_TWIN(wide, StrCleanT); }
void BiStrCmp(BUILTIN_ARGS) { TEXT_TWIN(wide, StrCmpT); }

// The lean form of StrCntT's ANSI twin; where it ends in an error, the
// handler reports it.
bool LeanStrCnt(ScriptContext*, LeanArg* a, int, LeanResult* r) {
    int error;
    // No lead-byte test is needed, since CountT works in units for the general handler as well.
    r->ival = CountT(a[0].text, a[1].text, a[2].ival, a[3].ival, (a[4].ival & 1) != 0, &error);
    return error == 0;
}

// The lean forms of the ANSI twins of StrCmp and StriCmp (text_lean.h).
bool LeanStrCmp(ScriptContext* ctx, LeanArg* a, int, LeanResult* r) {
    // Calls the same CompareT as the general handler, so both give the same order on any code page
    // and this form never steps aside.
    r->ival = CompareT(ctx, a[0].text, a[1].text, false);
    return true;
}

bool LeanStriCmp(ScriptContext* ctx, LeanArg* a, int, LeanResult* r) {
    r->ival = CompareT(ctx, a[0].text, a[1].text, true);
    return true;
}
void BiStriCmp(BUILTIN_ARGS) { TEXT_TWIN(wide, StriCmpT); }
