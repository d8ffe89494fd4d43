// numtext.cpp: number texts and bounded copies.
#include "engine/numtext.h"
#include "engine/context.h"
#include "engine/charclass.h"
#include "engine/errors.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Indexed by digit value: its 36 entries set the highest radix, and letters come out in upper
// case.
const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Takes digits from the low end into tmp, then copies them out in reverse. A negative value gets a
// minus sign in every radix, so -255 in radix 16 is "-FF". The buffer has no size argument: radix
// 2 can need 34 characters (sign, 32 digits, ending zero). An unusable radix falls back to 10.
template <typename C>
void IntToTextT(int32_t v, C* buf, int radix) {
    if (radix < 2 || radix > 36) radix = 10;
    uint32_t u;
    C* p = buf;
    if (v < 0) {
        *p++ = '-';
        u = 0u - uint32_t(v);  // also right for the most negative integer
    } else {
        u = uint32_t(v);
    }
    C tmp[40];
    int n = 0;
    // The test comes last so that 0 still yields one digit, "0".
    do {
        tmp[n++] = C(kDigits[u % uint32_t(radix)]);
        u /= uint32_t(radix);
    } while (u);
    while (n) *p++ = tmp[--n];
    *p = 0;
}

// Reads the number at the start of the text and stops at the first other character, with no sign
// of failure: "12abc" gives 12, "abc" and null give 0. Only spaces are skipped in front, not tabs.
// Unsigned arithmetic makes a long number wrap modulo 2^32, so "4294967297" gives 1.
template <typename C>
int32_t TextToIntT(const C* s) {
    if (!s) return 0;
    while (*s == ' ') ++s;
    bool neg = false;
    if (*s == '+' || *s == '-') neg = (*s++ == '-');
    uint32_t v = 0;
    while (*s >= '0' && *s <= '9') v = v * 10u + uint32_t(*s++ - '0');
    return int32_t(neg ? 0u - v : v);
}

// Accepts blanks, one sign, digits, blanks, then the end. No digit is required, so null, "" and
// "+" answer 1. A hex prefix is refused, since the x in "0x1F" ends the digits.
template <typename C>
int IsNumberTextT(const C* s, bool hex) {
    if (!s) return 1;
    while (*s == ' ' || *s == '\t') ++s;
    if (*s == '+' || *s == '-') ++s;
    for (;; ++s) {
        C c = *s;
        bool digit = (c >= '0' && c <= '9') ||
                     (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!digit) break;
    }
    while (*s == ' ' || *s == '\t') ++s;
    return *s == 0;
}

// Adds digits from the last to the first with a growing weight: "1F" in radix 16 is 15*1 + 1*16 =
// 31. Signs and blanks are no digits here and give -2; a bad radix gives -1, an empty text 0.
template <typename C>
int32_t RadixTextToIntT(const C* s, int radix) {
    if (radix < 2 || radix > 36) return -1;
    if (!s) return 0;
    size_t len = 0;
    while (s[len]) ++len;
    uint32_t sum = 0, weight = 1;
    for (size_t k = len; k-- > 0;) {
        C c = s[k];
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z') v = c - 'A' + 10;
        else return -2;
        if (v >= radix) return -2;
        sum += uint32_t(v) * weight;
        weight *= uint32_t(radix);
    }
    return int32_t(sum);
}

// Writes the exponent of a %e text with at least three digits.
void WidenExponent(char* buf) {
    char* e = strchr(buf, 'e');
    if (!e) e = strchr(buf, 'E');
    if (!e) return;
    char* digits = e + 1;
    if (*digits == '+' || *digits == '-') ++digits;
    size_t n = strlen(digits);
    if (n >= 3) return;
    // The n + 1 takes the ending zero along: "1e+05" becomes "1e+005", so the buffer needs room
    // for the added digits.
    memmove(digits + (3 - n), digits, n + 1);
    memset(digits, '0', 3 - n);
}

}  // namespace

void IntToText(int32_t v, char* buf, int radix) { IntToTextT(v, buf, radix); }
void IntToTextW(int32_t v, wchar_t* buf, int radix) { IntToTextT(v, buf, radix); }
int32_t TextToInt(const char* s) { return TextToIntT(s); }
int32_t TextToIntW(const wchar_t* s) { return TextToIntT(s); }
int IsIntegerText(const char* s) { return IsNumberTextT(s, false); }
int IsIntegerTextW(const wchar_t* s) { return IsNumberTextT(s, false); }
int IsHexText(const char* s) { return IsNumberTextT(s, true); }
int IsHexTextW(const wchar_t* s) { return IsNumberTextT(s, true); }
int32_t RadixTextToInt(const char* s, int radix) { return RadixTextToIntT(s, radix); }
int32_t RadixTextToIntW(const wchar_t* s, int radix) { return RadixTextToIntT(s, radix); }

// Answers 1 only when the whole text is a number; trailing blanks refuse it. The syntax is scanned
// first, leaving q at its end, and strtod must then stop at the same place. *out may be written
// even when the answer is 0.
int TextToFloat(ScriptContext* ctx, const char* s, double* out) {
    if (!s || !*s) return 0;
    for (const char* p = s; *p; ++p)
        if (*p == 'd' || *p == 'D') return 0;
    // Only the plain decimal syntax: no hexadecimal floats, no inf or nan.
    const char* p = s;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    const char* q = p;
    if (*q == '+' || *q == '-') ++q;
    int digits = 0;
    while (*q >= '0' && *q <= '9') ++q, ++digits;
    if (*q == '.') {
        ++q;
        while (*q >= '0' && *q <= '9') ++q, ++digits;
    }
    if (digits == 0) return 0;
    if (*q == 'e' || *q == 'E') {
        const char* r = q + 1;
        if (*r == '+' || *r == '-') ++r;
        if (*r < '0' || *r > '9') return 0;
        while (*r >= '0' && *r <= '9') ++r;
        q = r;
    }
    errno = 0;
    char* end = nullptr;
    double v = strtod(p, &end);
    *out = v;
    // strtod follows the locale's decimal point, so it can stop before q.
    if (end != q || *q != 0) return 0;
    // Overflow is an error ("1e999"), while an underflow to 0 passes as 0.
    if (errno == ERANGE && v != 0.0) {
        SetError(ctx, MSG_FP_MATH_RESULT_TOO_LARGE_TO_BE);
        return 0;
    }
    return 1;
}

// The decimals setting picks the form: 0 a rounded integer, -1 up to eight decimals with trailing
// zeros trimmed, -2 and -3 the %g and %e forms, a positive number that many decimals. Only NaN
// answers 0.
int FormatFloat(ScriptContext* ctx, const double* px, char* buf) {
    double x = *px;
    int d = ctx->settings.decimals;
    if (isnan(x)) {
        SetError(ctx, MSG_FP_MATH_FUNCTION_RETURNED_INVALID_FLOATING);
        buf[0] = 0;
        return 0;
    }
    // Without this case zero would fall under the 0.0001 limit below and be written with an
    // exponent.
    if (x == 0.0 && d == -1) {
        strcpy(buf, "0.0");
        return 1;
    }
    // The limit keeps the rounded value within a 32-bit long. Halves go away from zero: 2.5 gives
    // 3, -2.5 gives -3.
    if (d == 0 && fabs(x) <= 2147483647.0) {
        double r = x < 0 ? x - 0.5 : x + 0.5;
        sprintf(buf, "%ld", long(r));
        return 1;
    }
    if (d == -2 || d == -3) {
        char tmp[FLOAT_TEXT_MAX];
        snprintf(tmp, sizeof tmp, d == -2 ? "%g" : "%e", x);
        WidenExponent(tmp);
        if (tmp[0] == '.') {
            buf[0] = '0';
            strcpy(buf + 1, tmp);
        } else {
            strcpy(buf, tmp);
        }
        return 1;
    }
    // p is the number of decimals written, m the fewest kept. With -1, 2.0 is written
    // "2.00000000", trimmed to "2." and padded back to "2.0".
    int p = d < 0 ? 8 : d;
    int m = d < 0 ? 1 : d;
    bool trim = d < 0;
    if (p > 300) p = m = 300;
    double ax = fabs(x);
    bool expForm = ax > 999999999.0 || (ax < 0.0001 && d == -1);
    if (isinf(x)) expForm = false;
    if (expForm) {
        snprintf(buf, FLOAT_TEXT_MAX, "%#1.*e", p, x);
        WidenExponent(buf);
    } else {
        snprintf(buf, FLOAT_TEXT_MAX, "%#1.*f", p, x);
    }
    char* point = strchr(buf, '.');
    if (!point) {
        if (!expForm) strcat(buf, ".0");
        point = strchr(buf, '.');
    }
    if (!expForm && trim && point) {
        size_t n = strlen(buf);
        while (n > size_t(point - buf) + 1 && buf[n - 1] == '0') buf[--n] = 0;
    }
    if (point) {
        // Pad the decimals up to the minimum, in front of any exponent.
        char* e = strpbrk(point, "eE");
        int have = int((e ? e : point + strlen(point)) - point - 1);
        if (have < m) {
            // The exponent is set aside while zeros are added, then put back behind them.
            char tail[64] = "";
            if (e) {
                strcpy(tail, e);
                *e = 0;
            }
            size_t n = strlen(buf);
            for (; have < m; ++have) buf[n++] = '0';
            buf[n] = 0;
            strcat(buf, tail);
        }
    }
    return 1;
}

// size counts the whole buffer with its ending zero; longer text is cut without an error. A
// double-byte character is never halved by the cut: with size 4, "ab" plus such a character copies
// just "ab".
void xstrcpy(ScriptContext* ctx, char* dst, const char* src, int size) {
    if (!dst || !src) {
        SetError(ctx, MSG_INTERR_NULL_POINTER_PASSED_TO_XSTRXXX);
        return;
    }
    if (size <= 0) return;
    int i = 0;
    while (src[i] && i < size - 1) {
        if (IsLeadByteCC(uint8_t(src[i])) && src[i + 1]) {
            if (i + 2 > size - 1) break;
            dst[i] = src[i];
            dst[i + 1] = src[i + 1];
            i += 2;
        } else {
            dst[i] = src[i];
            ++i;
        }
    }
    dst[i] = 0;
}

// size is that of the whole buffer, not the space left: with 8 and "abcde" in dst, two more
// characters fit. A full dst stays as it is.
void xstrcat(ScriptContext* ctx, char* dst, const char* src, int size) {
    if (!dst || !src) {
        SetError(ctx, MSG_INTERR_NULL_POINTER_PASSED_TO_XSTRXXX);
        return;
    }
    int n = int(strlen(dst));
    if (n >= size - 1) return;
    xstrcpy(ctx, dst + n, src, size - n);
}

// size counts wide characters, not bytes, and no lead-byte test is needed.
void xstrcpyW(ScriptContext* ctx, wchar_t* dst, const wchar_t* src, int size) {
    if (!dst || !src) {
        SetError(ctx, MSG_INTERR_NULL_POINTER_PASSED_TO_XSTRXXX);
        return;
    }
    if (size <= 0) return;
    int i = 0;
    for (; src[i] && i < size - 1; ++i) dst[i] = src[i];
    dst[i] = 0;
}

void xstrcatW(ScriptContext* ctx, wchar_t* dst, const wchar_t* src, int size) {
    if (!dst || !src) {
        SetError(ctx, MSG_INTERR_NULL_POINTER_PASSED_TO_XSTRXXX);
        return;
    }
    int n = int(wcslen(dst));
    if (n >= size - 1) return;
    xstrcpyW(ctx, dst + n, src, size - n);
}
