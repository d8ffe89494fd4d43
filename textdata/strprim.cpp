// strprim.cpp: the tables behind the double-byte rules of the ANSI text
// routines, the wide upper-case table, and the routines of strprim.h that
// are not small enough to be inline.
#include "textdata/strprim.h"

#include "engine/context.h"
#include "engine/errors.h"
#include "engine/numtext.h"

AnsiCodePageInfo g_ansiCp = {};
uint16_t* g_upperUnit = nullptr;

namespace {

// CharUpperA/CharLowerA of one byte for code page cp: the byte through the
// code page to UTF-16, folded, and back when it comes back as one byte.
unsigned char FoldByte(UINT cp, unsigned char b, bool upper) {
    if (b == 0) return 0;
    char in = char(b);
    wchar_t w = 0;
    if (MultiByteToWideChar(cp, 0, &in, 1, &w, 1) != 1) return b;
    if (upper)
        CharUpperBuffW(&w, 1);
    else
        CharLowerBuffW(&w, 1);
    char out[8];
    BOOL usedDefault = FALSE;
    // The UTF code pages refuse the default-character flag.
    BOOL* pUsed = (cp == CP_UTF7 || cp == CP_UTF8) ? nullptr : &usedDefault;
    int n = WideCharToMultiByte(cp, 0, &w, 1, out, sizeof out, nullptr, pUsed);
    if (n != 1 || usedDefault) return b;
    return (unsigned char)out[0];
}

}  // namespace

void SetAnsiCodePage(UINT codePage) {
    UINT cp = codePage ? codePage : GetACP();
    AnsiCodePageInfo t = {};
    t.codePage = cp;
    CPINFO info = {};
    if (GetCPInfo(cp, &info) && info.MaxCharSize > 1) {
        for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i]; i += 2)
            for (unsigned b = info.LeadByte[i]; b <= info.LeadByte[i + 1] && b < 256; ++b) {
                t.lead[b] = 1;
                t.hasLeadBytes = 1;
            }
    }
    for (unsigned b = 0; b < 256; ++b) {
        // A lead byte on its own is no character: folding leaves it alone.
        t.upper[b] = t.lead[b] ? (unsigned char)b : FoldByte(cp, (unsigned char)b, true);
        t.lower[b] = t.lead[b] ? (unsigned char)b : FoldByte(cp, (unsigned char)b, false);
    }
    t.asciiFolds = 1;
    for (unsigned b = 0; b < 128; ++b) {
        unsigned up = (b >= 'a' && b <= 'z') ? b - 32 : b, low = (b >= 'A' && b <= 'Z') ? b + 32 : b;
        if (t.upper[b] != up || t.lower[b] != low) t.asciiFolds = 0;
    }
    // Readers test the ready flag first: it is set only after the tables.
    g_ansiCp.ready = 0;
    MemoryBarrier();
    g_ansiCp.codePage = t.codePage;
    g_ansiCp.hasLeadBytes = t.hasLeadBytes;
    g_ansiCp.asciiFolds = t.asciiFolds;
    memcpy(g_ansiCp.lead, t.lead, sizeof t.lead);
    memcpy(g_ansiCp.upper, t.upper, sizeof t.upper);
    memcpy(g_ansiCp.lower, t.lower, sizeof t.lower);
    MemoryBarrier();
    g_ansiCp.ready = 1;
}

UINT AnsiCodePage() { return AnsiCp().codePage; }

void LoadUpperUnits() {
    // Every entry is written once with its final value, unit by unit as
    // CharUpperW folds a single character, so that two threads building it
    // at the same time write the same values.
    static uint16_t table[65536];
    for (unsigned i = 0; i < 65536; ++i) {
        WCHAR c = WCHAR(i);
        if (c) CharUpperBuffW(&c, 1);
        table[i] = c;
    }
    MemoryBarrier();
    g_upperUnit = table;
}

int AnsiCaseConvert(char* text, int len, bool upper) {
    if (!text || len <= 0) return len < 0 ? 0 : len;
    const AnsiCodePageInfo& cp = AnsiCp();
    if (!cp.hasLeadBytes) {
        const uint8_t* map = upper ? cp.upper : cp.lower;
        for (int i = 0; i < len; ++i) text[i] = char(map[(unsigned char)text[i]]);
        return len;
    }
    // Double-byte text folds as a whole, through UTF-16, as CharUpperBuffA does.
    int wn = MultiByteToWideChar(cp.codePage, 0, text, len, nullptr, 0);
    if (wn <= 0) return len;
    wchar_t* w = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, size_t(wn) * sizeof(wchar_t)));
    if (!w) return len;
    MultiByteToWideChar(cp.codePage, 0, text, len, w, wn);
    if (upper)
        CharUpperBuffW(w, DWORD(wn));
    else
        CharLowerBuffW(w, DWORD(wn));
    int n = WideCharToMultiByte(cp.codePage, 0, w, wn, nullptr, 0, nullptr, nullptr);
    if (n > 0 && n <= len) n = WideCharToMultiByte(cp.codePage, 0, w, wn, text, len, nullptr, nullptr);
    else n = len;
    HeapFree(GetProcessHeap(), 0, w);
    return n > 0 ? n : len;
}

int ListItemCount(const char* text, char delim) {
    if (!text || !*text) return 0;
    int n = 1;
    for (; *text; ++text)
        if (*text == delim) ++n;
    return n;
}

int ListItemGet(ScriptContext*, const char* text, char delim, int n, char* buffer, int size) {
    if (!buffer || size < 1) return 0;
    buffer[0] = 0;
    if (!text || n == 0) return 0;
    int item = 1;
    for (const char* p = text;; ++p) {
        if (item == n) {
            int k = 0;
            while (p[k] && p[k] != delim && k < size - 1) {
                buffer[k] = p[k];
                ++k;
            }
            buffer[k] = 0;
            return 1;
        }
        if (!*p) return 1;
        if (*p == delim) ++item;
    }
}

int ListItemInt(ScriptContext* ctx, const char* text, char delim, int n) {
    char item[40];
    if (!ListItemGet(ctx, text, delim, n, item, sizeof item)) return 0;
    if (IsIntegerText(item)) return TextToInt(item);
    if (!HasError(ctx)) SetError(ctx, MSG_SYSPARAMINFO_INVALID_VALUE_INVALID_INTEGER);
    return 0;
}

bool CharEqualNoCase(const char* p, const char* q) {
    if (DbcsEnabled) {
        bool lp = IsLeadByte((unsigned char)p[0]);
        bool lq = IsLeadByte((unsigned char)q[0]);
        if (lp != lq) return false;
        if (lp) {
            // Two double-byte characters: equal when the locale's
            // case-insensitive comparison finds the two short strings equal.
            wchar_t wp[4], wq[4];
            int np = MultiByteToWideChar(AnsiCodePage(), 0, p, TextChar<char>::Width(p), wp, 4);
            int nq = MultiByteToWideChar(AnsiCodePage(), 0, q, TextChar<char>::Width(q), wq, 4);
            if (np <= 0 || nq <= 0) return p[0] == q[0] && p[1] == q[1];
            return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, wp, np, wq, nq) == CSTR_EQUAL;
        }
    }
    return UpperByte((unsigned char)p[0]) == UpperByte((unsigned char)q[0]);
}
