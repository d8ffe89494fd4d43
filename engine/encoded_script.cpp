// encoded_script.cpp: verifying and decoding encoded script files (kinds
// 1, 2 and 3; the layout is described in encoded_script.h).
#include "engine/encoded_script.h"
#include "dialogs/code_box.h"
#include "engine/error_dialog.h"
#include "engine/errors.h"

#include <string.h>
#include <zlib.h>

namespace {

// Messages of the decoder's own error box.
enum : int {
    MSG_ENCODED_DAMAGED = 219,   // verification failed (damage or wrong code)
    MSG_ENCODED_NO_CODE = 220,   // kind 2 without a code
};

uint32_t ReadU32(const char* p) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint32_t Fnv1a(const char* s) {
    uint32_t h = 2166136261u;
    for (; *s; ++s) {
        h ^= uint8_t(*s);
        h *= 16777619u;
    }
    return h;
}

// Nothing of a text that failed is left to be run, whatever the caller does.
int Fail(ScriptContext* ctx, int message, char* text, uint32_t length) {
    if (text) memset(text, 0, length);
    lstrcpynA(ctx->text.boxText, ctx->udf.scriptFile, TEXTBUF);
    ShowErrorDialog(ctx, nullptr, 1, message, 13);
    return 0;
}

int DecodeSwapped(char* text, uint32_t length) {
    text[0] = ' ';
    uint32_t i = 1;
    for (; i < length && text[i]; ++i) {
        uint8_t b = uint8_t(text[i]);
        text[i] = char(uint8_t(b << 4 | b >> 4));
    }
    if (i < length) text[i] = 0;
    return 1;
}

}  // namespace

uint32_t EncodedKeyStart(int kind, uint32_t salt, const char* code) {
    uint32_t x = salt;
    if (kind == 2) x ^= Fnv1a(code ? code : "");
    return x ? x : 1;
}

int DecodeScriptBuffer(ScriptContext* ctx, char* text, uint32_t length) {
    if (!text || length == 0) return Fail(ctx, MSG_ENCODED_DAMAGED, text, length);
    int kind = text[0];
    if (kind == 3) return DecodeSwapped(text, length);
    if ((kind != 1 && kind != 2) || length < ENCODED_HEADER || memcmp(text + 1, "QES", 3) != 0)
        return Fail(ctx, MSG_ENCODED_DAMAGED, text, length);
    uint32_t salt = ReadU32(text + 4);
    uint32_t plainLength = ReadU32(text + 8);
    uint32_t crc = ReadU32(text + 12);
    if (plainLength > length - ENCODED_HEADER) return Fail(ctx, MSG_ENCODED_DAMAGED, text, length);
    char code[256] = "";
    if (kind == 2 && !EncodedScriptAskCode(ctx, code, sizeof code)) return Fail(ctx, MSG_ENCODED_NO_CODE, text, length);
    uint32_t x = EncodedKeyStart(kind, salt, code);
    SecureZeroMemory(code, sizeof code);
    // The plain text is written over the header from the start; every byte
    // is read 16 places ahead of where it is written.
    for (uint32_t i = 0; i < plainLength; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        text[i] = char(uint8_t(text[ENCODED_HEADER + i]) ^ uint8_t(x));
    }
    bool ok = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(text), plainLength)) == crc &&
              memchr(text, 0, plainLength) == nullptr;
    if (!ok) return Fail(ctx, MSG_ENCODED_DAMAGED, text, length);
    memset(text + plainLength, 0, length - plainLength);
    return 1;
}

int EncodedScriptAskCode(ScriptContext* ctx, char* out, int size) { return DlgAskCode(ctx, out, size); }
