// charclass.cpp: the character class tables of the tokenizer.
#include "engine/charclass.h"

#include <windows.h>

// Fills a class byte and a lower-case byte for each ANSI code; the flag, set last, keeps
// CharClass() from rebuilding them.
CharClassTables g_charClass;
bool g_charClassReady = false;

void BuildCharClassTables() {
    for (int i = 0; i < 256; ++i) {
        uint8_t c = 0;
        if (i != 0) {
            if (IsCharAlphaA(char(i))) c |= CC_ALPHA;
            if (IsCharAlphaNumericA(char(i))) c |= CC_ALNUM;
            if (IsDBCSLeadByte(BYTE(i))) c |= CC_LEAD;
        }
        if (i >= '0' && i <= '9') c |= CC_DIGIT | CC_ALNUM;
        g_charClass.cls[i] = c;
        // CharLowerA takes a pointer-sized value under 0x10000 as one character, not an address:
        // 65 ("A") gives 97.
        g_charClass.lower[i] = uint8_t(uintptr_t(CharLowerA(reinterpret_cast<LPSTR>(uintptr_t(i)))));
    }
    g_charClass.lower[0] = 0;
    g_charClassReady = true;
}
