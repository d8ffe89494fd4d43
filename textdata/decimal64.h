// decimal64.h: 64-bit quantities as decimal text. Script values are 32-bit
// integers and doubles, so file sizes, file offsets, disk sizes and 8-byte
// structure members travel as decimal digits; these two conversions serve
// all of them.
#pragma once
#include <stdint.h>

// Writes the digits of the unsigned 64-bit number high:low (no sign, no
// leading zeros; zero is "0"), cut to capacity - 1 characters and ended by a
// NUL. Capacity 0 writes nothing and answers 0; otherwise answers 1.
int Int64ToDecimal(uint32_t low, uint32_t high, char* out, int capacity);
inline int Int64ToDecimal(uint64_t value, char* out, int capacity) {
    return Int64ToDecimal(uint32_t(value), uint32_t(value >> 32), out, capacity);
}

// The value of a decimal integer text: optional blanks or TABs, an optional
// sign, digits, optional blanks or TABs (callers test that syntax first).
// Leading zeros are skipped; no digits give 0; a value beyond 64 bits wraps.
// A text of more than 20 significant digits is refused: the checked form
// answers 0 for it (1 otherwise) and the plain form gives 0.
int     DecimalToInt64Checked(const char* text, int64_t* value);
int64_t DecimalToInt64(const char* text);

// The text of a 32-bit-or-wider file offset argument: non-empty, decimal
// integer syntax, at most 20 significant digits and not negative. Answers 1
// with the value, else 0.
int DecimalOffsetArg(const char* text, int64_t* value);
