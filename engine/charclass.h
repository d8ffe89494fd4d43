// charclass.h: the character classes the tokenizer and the keyword lookup
// test on every byte (the system's alphabetic and alphanumeric tests of the
// ANSI code page, and its lower-casing), from tables built once per process.
#pragma once
#include <stdint.h>

enum : uint8_t {
    CC_ALPHA = 0x1,   // IsCharAlphaA
    CC_ALNUM = 0x2,   // IsCharAlphaNumericA
    CC_DIGIT = 0x4,   // "0" to "9"
    CC_LEAD  = 0x8,   // lead byte of a double-byte character
};

struct CharClassTables {
    uint8_t cls[256];
    uint8_t lower[256];
};
extern CharClassTables g_charClass;
extern bool g_charClassReady;
void BuildCharClassTables();

inline const CharClassTables& CharClass() {
    if (!g_charClassReady) BuildCharClassTables();
    return g_charClass;
}
inline bool IsAlphaByte(uint8_t c) { return (CharClass().cls[c] & CC_ALPHA) != 0; }
inline bool IsAlnumByte(uint8_t c) { return (CharClass().cls[c] & CC_ALNUM) != 0; }
inline bool IsDigitByte(uint8_t c) { return c >= '0' && c <= '9'; }
inline bool IsLeadByteCC(uint8_t c) { return (CharClass().cls[c] & CC_LEAD) != 0; }
inline uint8_t LowerByteCC(uint8_t c) { return CharClass().lower[c]; }
// Characters that continue a word of the keyword lookup: letters, digits, "@", "_".
inline bool IsWordByte(uint8_t c) { return IsAlnumByte(c) || c == '@' || c == '_'; }
