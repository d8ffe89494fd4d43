// unitscan.h: fast scans of a NUL-terminated text for one unit value
// (ANSI byte or UTF-16 unit), sixteen bytes at a time: counting the units
// and finding the k-th one. Item lists use them when every character is one
// unit, where walking a long list item by item would otherwise dominate.
//
// The loads are aligned, so a scan never touches a page the text does not
// reach; it may read up to fifteen bytes beyond the terminator inside the
// same aligned block.
#pragma once
#include <emmintrin.h>
#include <stdint.h>

namespace unitscan {

template <class C> inline __m128i Splat(C c);
template <> inline __m128i Splat(char c) { return _mm_set1_epi8(c); }
template <> inline __m128i Splat(wchar_t c) { return _mm_set1_epi16(short(c)); }

// One bit per byte of the block where the units equal the splat.
template <class C> inline unsigned Match(__m128i v, __m128i s);
template <> inline unsigned Match<char>(__m128i v, __m128i s) { return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, s))); }
template <> inline unsigned Match<wchar_t>(__m128i v, __m128i s) {
    return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(v, s)));
}

// Scans from p (a wide text on an even address) for units equal to c (not 0). With k > 0 it stops at the
// k-th one and answers its position; otherwise (or when the text ends first)
// it answers null. *found receives the number of units equal to c that were
// passed, *nul the terminator when the scan reached it.
template <class C> const C* Scan(const C* p, C c, int64_t k, int64_t* found, const C** nul) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i want = Splat<C>(c);
    const char* block = reinterpret_cast<const char*>(uintptr_t(p) & ~uintptr_t(15));
    unsigned skip = unsigned(reinterpret_cast<const char*>(p) - block);
    unsigned keep = ~0u << skip;   // bytes before p do not count
    int64_t n = 0;
    for (;; block += 16, keep = ~0u) {
        __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
        unsigned z = Match<C>(v, zero) & keep & 0xFFFF;
        unsigned m = Match<C>(v, want) & keep & 0xFFFF;
        if (sizeof(C) == 2) {
            // One bit for each unit (the text starts on an even address).
            z &= 0x5555;
            m &= 0x5555;
        }
        if (z) m &= (z & (0u - z)) - 1;   // matches before the terminator only
        int here = __builtin_popcount(m);
        if (k > 0 && n + here >= k) {
            for (int64_t r = k - n; r > 1; --r) m &= m - 1;
            *found = k;
            return reinterpret_cast<const C*>(block + __builtin_ctz(m));
        }
        n += here;
        if (z) {
            *found = n;
            *nul = reinterpret_cast<const C*>(block + __builtin_ctz(z));
            return nullptr;
        }
    }
}

}  // namespace unitscan
