// script_text.cpp: UTF-16 conversion, line ends and scrambling.
#include "engine/script_text.h"

#include <stdlib.h>
#include <string.h>

uint8_t ScramblePermutation[256];
uint8_t ScrambleInverse[256];

int ConvertUnicodeScript(ScriptContext*, char* text, uint32_t capacity) {
    if (!text || capacity < 2) return 0;
    uint32_t units = capacity / 2;
    wchar_t* w = reinterpret_cast<wchar_t*>(text);
    // Big-endian text is swapped to the native order first.
    if (uint8_t(text[0]) == 0xFE && uint8_t(text[1]) == 0xFF) {
        for (uint32_t i = 0; i < units; ++i) {
            uint8_t* b = reinterpret_cast<uint8_t*>(w + i);
            uint8_t t = b[0];
            b[0] = b[1];
            b[1] = t;
        }
    }
    uint32_t start = (w[0] == 0xFEFF || w[0] == 0xFFFE) ? 1 : 0;
    // The conversion is bounded by the block, never by a terminator that may
    // be missing.
    uint32_t len = start;
    while (len < units && w[len]) ++len;
    int count = int(len - start);
    if (count <= 0) {
        text[0] = 0;
        return 0;
    }
    int need = WideCharToMultiByte(CP_ACP, 0, w + start, count, nullptr, 0, nullptr, nullptr);
    if (need <= 0 || uint32_t(need) + 1 > capacity) return 0;
    HGLOBAL tmp = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(need) + 1);
    if (!tmp) return 0;
    char* t = static_cast<char*>(GlobalLock(tmp));
    if (!t) {
        GlobalFree(tmp);
        return 0;
    }
    int got = WideCharToMultiByte(CP_ACP, 0, w + start, count, t, need, nullptr, nullptr);
    if (got <= 0 || got > need) {
        GlobalUnlock(tmp);
        GlobalFree(tmp);
        return 0;
    }
    memcpy(text, t, size_t(got));
    text[got] = 0;
    GlobalUnlock(tmp);
    GlobalFree(tmp);
    return got;
}

void NormalizeLineEnds(char* text) {
    if (!text) return;
    for (char* p = text; *p; ++p)
        if (p[0] == '\r' && p[1] == '\n') p[0] = ' ';
    for (char* p = text; *p; ++p)
        if (*p == '\r') *p = '\n';
}

int ScrambleScriptBuffer(ScriptContext*, char* buffer, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) buffer[i] = char(ScrambleByte(uint8_t(buffer[i]), i));
    return 1;
}

void BuildScrambleTable() {
    memset(ScrambleInverse, 255, sizeof ScrambleInverse);
    bool used[256] = {};
    for (int i = 0; i < 256; ++i) {
        int j = rand() % (256 - i);
        for (int k = 0; k < 256; ++k) {
            if (used[k]) continue;
            if (j-- == 0) {
                used[k] = true;
                ScramblePermutation[i] = uint8_t(k);
                ScrambleInverse[k] = uint8_t(i);
                break;
            }
        }
    }
}
