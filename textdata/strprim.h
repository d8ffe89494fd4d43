// strprim.h: the pointer-level text routines that every subsystem uses:
// counting characters, searching for a character or a text, finding the
// last character, the last non-blank, the last slash or path delimiter,
// walking lists of NUL-terminated strings, reading numbered items of a
// one-byte-delimited text, and comparing characters. ANSI routines respect
// double-byte characters of the ANSI code page; the wide twins (names ending
// in W) treat every UTF-16 unit as one character.
//
// Each operation is written once as a template over the character type
// (names ending in T, with TextChar<C> describing how characters are
// stepped and folded); the named routines are those templates for char and
// wchar_t. None of them allocates, keeps state or reports an error, except
// ListItemInt.
#pragma once
#include <windows.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include "engine/fast_text.h"
#include "engine/process_state.h"

struct ScriptContext;

// ---------------------------------------------------------------------------
// The ANSI code page of the double-byte rules.
//
// The ANSI routines step characters as CharNextA does for the system's ANSI
// code page, from a table of its lead bytes, and fold bytes as CharUpperA
// and CharLowerA do. SetAnsiCodePage points the tables at another code page
// (unit tests of the double-byte rules use 932); 0 is the system's ANSI
// code page, the default.

struct AnsiCodePageInfo {
    int     ready;
    UINT    codePage;       // the code page the tables were built for
    int     hasLeadBytes;   // false: every character is one byte
    uint8_t lead[256];      // 1 for a lead byte
    uint8_t upper[256];     // CharUpperA of a single byte
    uint8_t lower[256];     // CharLowerA of a single byte
    int     asciiFolds;     // bytes below 0x80 fold as in ASCII (only A-Z and a-z change)
};
extern AnsiCodePageInfo g_ansiCp;

void SetAnsiCodePage(UINT codePage);
// The code page that the ANSI routines follow (never 0 once loaded).
UINT AnsiCodePage();
// The code page of the context's ANSI/UTF-16 conversions (ChrSetCodePage);
// answers the previous one.
struct ScriptContext;
uint32_t ChrSetCodePage(ScriptContext* ctx, uint32_t codePage);

inline const AnsiCodePageInfo& AnsiCp() {
    if (!g_ansiCp.ready) SetAnsiCodePage(CP_ACP);
    return g_ansiCp;
}
inline bool IsLeadByte(unsigned char b) { return AnsiCp().lead[b] != 0; }
inline unsigned char UpperByte(unsigned char b) { return AnsiCp().upper[b]; }
inline unsigned char LowerByte(unsigned char b) { return AnsiCp().lower[b]; }

// CharUpperW of one unit, from a table built on first use.
extern uint16_t* g_upperUnit;
void LoadUpperUnits();
inline wchar_t UpperUnit(wchar_t c) {
    if (!g_upperUnit) LoadUpperUnits();
    return wchar_t(g_upperUnit[uint16_t(c)]);
}

// Converts a text in place to upper or lower case as CharUpperBuffA and
// CharLowerBuffA do for the ANSI code page above (len bytes, no NUL needed).
// Answers the number of bytes of the converted text (equal to len unless
// the code page could not represent a folded character in as many bytes).
int AnsiCaseConvert(char* text, int len, bool upper);

// ---------------------------------------------------------------------------
// Character stepping for both character types.

template <class C> struct TextChar;

template <> struct TextChar<char> {
    typedef unsigned char Unit;
    // The next character as CharNextA gives it: never past the NUL; a lead
    // byte directly before the NUL is a character of its own.
    static const char* Next(const char* p) {
        if (!*p) return p;
        return (IsLeadByte(Unit(*p)) && p[1]) ? p + 2 : p + 1;
    }
    // Bytes of the character at p: 0 at the NUL, else 1 or 2.
    static int Width(const char* p) {
        if (!*p) return 0;
        return (IsLeadByte(Unit(*p)) && p[1]) ? 2 : 1;
    }
    static unsigned Upper(char c) { return UpperByte(Unit(c)); }
    // True when no character of the text type can be wider than one unit.
    static bool OneUnitChars() { return !AnsiCp().hasLeadBytes; }
    static size_t Length(const char* s) { return QStrLen(s); }
};

template <> struct TextChar<wchar_t> {
    typedef wchar_t Unit;
    static const wchar_t* Next(const wchar_t* p) { return *p ? p + 1 : p; }
    static int Width(const wchar_t* p) { return *p ? 1 : 0; }
    static unsigned Upper(wchar_t c) { return UpperUnit(c); }
    static bool OneUnitChars() { return true; }
    static size_t Length(const wchar_t* s) { return QWcsLen(s); }
};

template <class C> inline C* Unconst(const C* p) { return const_cast<C*>(p); }

// Number of characters (a double-byte character counts once).
template <class C> size_t CharCountT(const C* s) {
    if (!s) return 0;
    if (TextChar<C>::OneUnitChars()) return TextChar<C>::Length(s);
    size_t n = 0;
    for (; *s; s = TextChar<C>::Next(s)) ++n;
    return n;
}

// The character after the first n characters, or the NUL when the text has
// fewer.
template <class C> const C* SkipCharsT(const C* s, int64_t n) {
    if (TextChar<C>::OneUnitChars()) {
        for (; n > 0 && *s; --n) ++s;
        return s;
    }
    for (; n > 0 && *s; --n) s = TextChar<C>::Next(s);
    return s;
}

// The two characters at p and q are the same character: same width and the
// same units.
template <class C> bool SameCharT(const C* p, const C* q) {
    int w = TextChar<C>::Width(p);
    if (w != TextChar<C>::Width(q)) return false;
    for (int i = 0; i < w; ++i)
        if (p[i] != q[i]) return false;
    return true;
}
// The same ignoring case: same width and every unit equal after upper-casing.
template <class C> bool SameCharNoCaseT(const C* p, const C* q) {
    int w = TextChar<C>::Width(p);
    if (w != TextChar<C>::Width(q)) return false;
    for (int i = 0; i < w; ++i)
        if (TextChar<C>::Upper(p[i]) != TextChar<C>::Upper(q[i])) return false;
    return true;
}

// First character whose first unit equals c (stepping by characters); null
// when none or when c is 0.
template <class C> C* StrChrT(const C* s, unsigned c) {
    if (!s || !c) return nullptr;
    for (; *s; s = TextChar<C>::Next(s))
        if (unsigned(typename TextChar<C>::Unit(*s)) == c) return Unconst(s);
    return nullptr;
}
// Last such character; null when none.
template <class C> C* StrRChrT(const C* s, unsigned c) {
    if (!s || !c) return nullptr;
    const C* found = nullptr;
    for (; *s; s = TextChar<C>::Next(s))
        if (unsigned(typename TextChar<C>::Unit(*s)) == c) found = s;
    return Unconst(found);
}

// First position where the pattern occurs, trying every unit position and
// comparing unit for unit (noCase: after upper-casing each unit); null when
// either text is null or empty or there is no occurrence.
template <class C> C* StrStrT(const C* s, const C* pat, bool noCase = false) {
    if (!s || !pat || !*s || !*pat) return nullptr;
    for (; *s; ++s) {
        const C* a = s;
        const C* b = pat;
        if (noCase) {
            while (*a && *b && TextChar<C>::Upper(*a) == TextChar<C>::Upper(*b)) ++a, ++b;
        } else {
            while (*a && *b && *a == *b) ++a, ++b;
        }
        if (!*b) return Unconst(s);
        if (!*a) return nullptr;
    }
    return nullptr;
}

// Start of the last character; the text itself when it is empty.
template <class C> C* LastCharPtrT(const C* s) {
    if (!s || !*s) return Unconst(s);
    if (TextChar<C>::OneUnitChars()) return Unconst(s + TextChar<C>::Length(s) - 1);
    const C* last = s;
    for (const C* p = s; *p; p = TextChar<C>::Next(p)) last = p;
    return Unconst(last);
}

// Last character that is neither blank nor TAB; null when none.
template <class C> C* LastNonBlankT(const C* s) {
    if (!s) return nullptr;
    const C* found = nullptr;
    for (; *s; s = TextChar<C>::Next(s))
        if (*s != ' ' && *s != '\t') found = s;
    return Unconst(found);
}

// Last "\" or "/" (withColon: also ":"); null when none.
template <class C> C* LastDelimT(const C* s, bool withColon) {
    if (!s) return nullptr;
    const C* found = nullptr;
    for (; *s; s = TextChar<C>::Next(s))
        if (*s == '\\' || *s == '/' || (withColon && *s == ':')) found = s;
    return Unconst(found);
}

// ---------------------------------------------------------------------------
// The named routines.

inline size_t CharCount(const char* s) { return CharCountT(s); }
inline size_t CharCountW(const wchar_t* s) { return CharCountT(s); }

inline char* MyStrChr(const char* s, int c) { return StrChrT(s, unsigned(c) & 0xFF); }
inline wchar_t* MyStrChrW(const wchar_t* s, wchar_t c) { return StrChrT(s, unsigned(uint16_t(c))); }
inline char* MyStrRChr(const char* s, int c) { return StrRChrT(s, unsigned(c) & 0xFF); }
inline wchar_t* MyStrRChrW(const wchar_t* s, wchar_t c) { return StrRChrT(s, unsigned(uint16_t(c))); }

inline char* MyStrStr(const char* s, const char* pat) { return StrStrT(s, pat, false); }
inline wchar_t* MyStrStrW(const wchar_t* s, const wchar_t* pat) { return StrStrT(s, pat, false); }
inline char* MyStrStrI(const char* s, const char* pat) { return StrStrT(s, pat, true); }
inline wchar_t* MyStrStrIW(const wchar_t* s, const wchar_t* pat) { return StrStrT(s, pat, true); }

inline char* LastCharPtr(const char* s) { return LastCharPtrT(s); }
inline wchar_t* LastCharPtrW(const wchar_t* s) { return LastCharPtrT(s); }
inline char* LastNonBlank(const char* s) { return LastNonBlankT(s); }
inline wchar_t* LastNonBlankW(const wchar_t* s) { return LastNonBlankT(s); }
inline char* LastSlash(const char* s) { return LastDelimT(s, false); }
inline wchar_t* LastSlashW(const wchar_t* s) { return LastDelimT(s, false); }
inline char* LastPathDelim(const char* s) { return LastDelimT(s, true); }
inline wchar_t* LastPathDelimW(const wchar_t* s) { return LastDelimT(s, true); }

// The next character of a list of NUL-terminated strings: as CharNextA, but
// from a NUL the byte after it, so that a walk goes on into the next string.
inline char* MyCharNext(const char* p) { return *p ? Unconst(TextChar<char>::Next(p)) : Unconst(p + 1); }
inline wchar_t* MyCharNextW(const wchar_t* p) { return Unconst(p + 1); }

// ---------------------------------------------------------------------------
// Numbered items of a one-byte-delimited text. These read bytes: a trail
// byte equal to the delimiter counts as a delimiter.

// 0 for a null or empty text, else the number of delimiter bytes plus one.
int ListItemCount(const char* text, char delim);
// Copies item n (from 1) into the buffer, cut to size - 1 bytes. 0 when the
// buffer is null or size is below 1; 0 with the buffer emptied when the text
// is null or n is 0; otherwise 1 (the buffer empty when there is no item n).
int ListItemGet(ScriptContext* ctx, const char* text, char delim, int n, char* buffer, int size);
// The integer value of item n (at most 39 bytes of it are read); 0 on any
// failure, with 1688 when the item is no integer text and no error is pending.
int ListItemInt(ScriptContext* ctx, const char* text, char delim, int n);

// ---------------------------------------------------------------------------
// Character comparisons.

// A delimiter character: its first byte and, for a double-byte delimiter,
// its trail byte (0 otherwise).
struct DelimChar {
    unsigned char lead;
    unsigned char trail;
};
// The delimiter character of the first character of a text.
inline DelimChar DelimCharOf(const char* s) {
    DelimChar d = {(unsigned char)s[0], 0};
    if (TextChar<char>::Width(s) == 2) d.trail = (unsigned char)s[1];
    return d;
}

// True when the byte at p is the delimiter's first byte and, when double-byte
// character sets are enabled and it is a lead byte, the next byte is the
// delimiter's trail byte.
inline bool DelimCharEqual(const char* p, DelimChar d) {
    if ((unsigned char)p[0] != d.lead) return false;
    if (DbcsEnabled && IsLeadByte(d.lead)) return (unsigned char)p[1] == d.trail;
    return true;
}
// The characters at p and q are equal ignoring case (double-byte aware when
// double-byte character sets are enabled).
bool CharEqualNoCase(const char* p, const char* q);
inline bool WCharEqual(const wchar_t* p, const wchar_t* q) { return *p == *q; }
inline bool WCharEqualNoCase(const wchar_t* p, const wchar_t* q) { return UpperUnit(*p) == UpperUnit(*q); }
