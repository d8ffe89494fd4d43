// fast_text.h: the engine's own text primitives for its hot paths (length
// of ANSI and wide texts, equality, bounded copy, short copies). The C
// library of the platform measures texts a byte at a time; these read 16
// aligned bytes at once, which never crosses a page the text does not
// already touch.
#pragma once
#include <emmintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

// The length of a NUL-terminated text.
inline size_t QStrLen(const char* s) {
    const __m128i zero = _mm_setzero_si128();
    uintptr_t addr = uintptr_t(s);
    const char* p = reinterpret_cast<const char*>(addr & ~uintptr_t(15));
    unsigned skip = unsigned(addr & 15);
    unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(p)), zero)));
    mask >>= skip;
    if (mask) return size_t(__builtin_ctz(mask));
    p += 16;
    for (;;) {
        mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(p)), zero)));
        if (mask) return size_t(p - s) + size_t(__builtin_ctz(mask));
        p += 16;
    }
}

// The length in units of a NUL-terminated wide text, 16 aligned bytes at a
// time when the text starts on a unit boundary (as every wide text does).
inline size_t QWcsLen(const wchar_t* s) {
    uintptr_t addr = uintptr_t(s);
    if (addr & 1) {
        size_t n = 0;
        while (s[n]) ++n;
        return n;
    }
    const __m128i zero = _mm_setzero_si128();
    const char* p = reinterpret_cast<const char*>(addr & ~uintptr_t(15));
    unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(p)), zero)));
    mask >>= unsigned(addr & 15);
    if (mask) return size_t(__builtin_ctz(mask)) / 2;
    for (p += 16;; p += 16) {
        mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(p)), zero)));
        if (mask) return (size_t(p - reinterpret_cast<const char*>(s)) + size_t(__builtin_ctz(mask))) / 2;
    }
}

// The first byte c of a NUL-terminated text, or its terminating NUL.
inline const char* QStrChrOrEnd(const char* s, char c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i want = _mm_set1_epi8(c);
    uintptr_t addr = uintptr_t(s);
    const char* p = reinterpret_cast<const char*>(addr & ~uintptr_t(15));
    __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    unsigned mask = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, want))));
    mask >>= unsigned(addr & 15);
    if (mask) return s + __builtin_ctz(mask);
    for (p += 16;; p += 16) {
        v = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
        mask = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, want))));
        if (mask) return p + __builtin_ctz(mask);
    }
}

// memcpy for the short texts of values: copied here in a few overlapping
// moves instead of a call into the C library; long ones go to memcpy.
inline void QMemCopy(void* dst, const void* src, size_t n) {
    char* d = static_cast<char*>(dst);
    const char* s = static_cast<const char*>(src);
    if (n > 64) {
        memcpy(d, s, n);
        return;
    }
    if (n >= 16) {
        // Up to four 16-byte moves, the last one ending at the last byte.
        size_t i = 0;
        for (; i + 16 < n; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16)));
        return;
    }
    if (n >= 8) {
        uint64_t a, b;
        __builtin_memcpy(&a, s, 8);
        __builtin_memcpy(&b, s + n - 8, 8);
        __builtin_memcpy(d, &a, 8);
        __builtin_memcpy(d + n - 8, &b, 8);
        return;
    }
    if (n >= 4) {
        uint32_t a, b;
        __builtin_memcpy(&a, s, 4);
        __builtin_memcpy(&b, s + n - 4, 4);
        __builtin_memcpy(d, &a, 4);
        __builtin_memcpy(d + n - 4, &b, 4);
        return;
    }
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
}

// Whether two NUL-terminated texts hold the same bytes.
inline bool QStrEq(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (*a != *b) return false;
        if (!*a) return true;
    }
}

// lstrcpyn's contract: at most size - 1 bytes, always terminated when size
// is positive; answers dst.
inline char* QStrCopyN(char* dst, const char* src, int size) {
    if (size <= 0) return dst;
    int i = 0;
    for (; i < size - 1 && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
    return dst;
}
