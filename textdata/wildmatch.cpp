// wildmatch.cpp: the wildcard matcher and the string built-ins that expose
// it: StrIndexWild, StrLenWild and StrSubWild.
#include "textdata/wildmatch.h"

#include "textdata/textargs.h"

namespace {

// Literal characters compare in either case; a double-byte character
// compares both its bytes, each folded.
template <class C> bool LiteralEqual(const C* pc, const C* tc) { return SameCharNoCaseT(pc, tc); }

// Walks pattern and text together in segments. Between segments t and p mark what is settled,
// while attempt and runStart say where to retry the current literal run. A retry is possible only
// while star is set. Every successful match covers at least one unit, so 0 can stand for no match.
template <class C> int Match(const C* text, const C* end, const C* pat) {
    if (!text || !pat || !*pat || !*text || (end && end <= text)) return 0;
    // The end test comes first, so a bounded text is not read at end.
    auto atEnd = [end](const C* t) { return (end && t >= end) || !*t; };
    const C* t = text;
    const C* p = pat;
    const C* runStart = pat;
    const C* attempt = text;
    bool star = false;
    while (*p) {
        // Comes before the pattern cases: once the text is used up, only stars may remain. For
        // "abc", the pattern "abc**" gives 3 and "abc*d" gives 0.
        if (atEnd(t)) {
            while (*p == '*') ++p;
            return *p ? 0 : int(t - text);
        }
        if (*p == '*') {
            ++p;
            star = true;
            runStart = p;
            continue;
        }
        if (*p == '?') {
            t = TextChar<C>::Next(t);
            ++p;
            star = false;
            runStart = p;
            attempt = t;
            continue;
        }
        // A literal run up to the next "*", "?" or the pattern's end.
        const C* pp = p;
        const C* tt = t;
        bool matched = true;
        while (*pp && *pp != '*' && *pp != '?') {
            // The run may reach the end of the text before its own, which counts as a mismatch.
            if (atEnd(tt) || !LiteralEqual(pp, tt)) {
                matched = false;
                break;
            }
            pp = TextChar<C>::Next(pp);
            tt = TextChar<C>::Next(tt);
        }
        if (matched) {
            t = tt;
            p = pp;
            // Clearing star fixes this run's place, so a later mismatch cannot move it. "*ab" on
            // "xabab" fails at x, matches at the first "ab" and returns 3, not 5.
            star = false;
            runStart = p;
            attempt = t;
        } else if (!star) {
            return 0;
        } else {
            // Steps by whole characters, so a retry never starts inside a double-byte one.
            attempt = TextChar<C>::Next(attempt);
            t = attempt;
            p = runStart;
        }
    }
    // Still set only when the pattern ended in a star with text left, which takes the rest: "ab*"
    // on "abcd" gives 4.
    if (star) {
        const C* e = t;
        while (!atEnd(e)) ++e;
        return int(e - text);
    }
    return int(t - text);
}

// StrIndexWild (text, pattern, start).
template <class C> void StrIndexWildT(TEXT_ARGS) {
    const C* text = TextArg<C>(ctx, pack, 1);
    const C* pat = TextArg<C>(ctx, pack, 2);
    int start = ArgInt(pack, 3);
    if (!*text) return;
    if (start == 0) start = 1;
    if (!*pat) {
        SetResultInt(result, start);
        return;
    }
    int64_t n = int64_t(CharCountT(text));
    // Each pattern character except a star needs one text character, so k bounds the last useful
    // start: with n = 5 and "a*b", k is 2 and pos stops at 4.
    int64_t k = 0;
    for (const C* p = pat; *p; p = TextChar<C>::Next(p))
        if (*p != '*') ++k;
    if (start < 1 || start > n) return;
    const C* t = SkipCharsT(text, start - 1);
    for (int64_t pos = start; pos <= n - k + 1 && *t; ++pos, t = TextChar<C>::Next(t)) {
        if (Match<C>(t, nullptr, pat)) {
            SetResultInt(result, int32_t(pos));
            return;
        }
    }
}

// The match of StrLenWild and StrSubWild at a position: its start and length.
template <class C> int MatchAt(ScriptContext* ctx, ArgumentPack* pack, const C** at) {
    const C* text = TextArg<C>(ctx, pack, 1);
    const C* pat = TextArg<C>(ctx, pack, 2);
    int pos = ArgInt(pack, 3);
    *at = text;
    // These early returns leave *at on the text's start, so callers always get a set pointer.
    if (!*text || !*pat || pos < 0) return 0;
    if (pos == 0) pos = 1;
    if (int64_t(pos) > int64_t(CharCountT(text))) return 0;
    *at = SkipCharsT(text, pos - 1);
    return Match<C>(*at, nullptr, pat);
}

template <class C> void StrLenWildT(TEXT_ARGS) {
    const C* at;
    SetResultInt(result, MatchAt<C>(ctx, pack, &at));
}

template <class C> void StrSubWildT(TEXT_ARGS) {
    const C* at;
    // A separate statement, because MatchAt must fill at before SetResultT receives it.
    int len = MatchAt<C>(ctx, pack, &at);
    SetResultT<C>(ctx, result, at, len);
}

}  // namespace

int WildMatch(const char* text, const char* pattern) { return Match<char>(text, nullptr, pattern); }
int WildMatchW(const wchar_t* text, const wchar_t* pattern) { return Match<wchar_t>(text, nullptr, pattern); }
int WildMatchN(const char* text, int len, const char* pattern) {
    // A len of 0 puts end at text, which Match answers with 0.
    return Match<char>(text, len < 0 ? nullptr : text + len, pattern);
}
int WildMatchNW(const wchar_t* text, int len, const wchar_t* pattern) {
    return Match<wchar_t>(text, len < 0 ? nullptr : text + len, pattern);
}

void BiStrIndexWild(BUILTIN_ARGS) { TEXT_TWIN(wide, StrIndexWildT); }
void BiStrLenWild(BUILTIN_ARGS) { TEXT_TWIN(wide, StrLenWildT); }
void BiStrSubWild(BUILTIN_ARGS) { TEXT_TWIN(wide, StrSubWildT); }
