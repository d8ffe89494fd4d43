// encoded_script.h: script files in encoded form. A file whose first byte
// is 1, 2 or 3 is verified and decoded in place before it is loaded.
#pragma once
#include "engine/context.h"

// Verifies and decodes an encoded text (first byte 1, 2 or 3) in place into
// plain, zero-terminated text; length is the number of bytes the buffer
// holds. Answers non-zero on success; on failure it has shown its own error
// box and answers 0.
int DecodeScriptBuffer(ScriptContext* ctx, char* text, uint32_t length);

// Whether a text of this length begins like an encoded script.
inline bool IsEncodedScript(const char* text, uint32_t length) {
    return length > 0 && (text[0] == 1 || text[0] == 2 || text[0] == 3);
}

// Kinds 1 and 2 share one layout (all numbers little-endian):
//   0   1  kind (1 or 2)
//   1   3  "QES"
//   4   4  salt, chosen at random for each file
//   8   4  length n of the plain text in bytes
//   12  4  CRC-32 (the zlib/IEEE polynomial) of the plain text
//   16  n  the plain text, each byte XOR the next byte of the key stream
// The key stream is xorshift32 (x ^= x << 13; x ^= x >> 17; x ^= x << 5;
// the byte is x & 255) started from the salt (kind 1) or from the salt XOR
// the FNV-1a hash of the user's code (kind 2); a start of 0 is taken as 1.
// Kind 1 only hides the text from casual eyes; the CRC catches damage, and
// for kind 2 a wrong code. Kind 3: byte 0 is 3 (a blank in the plain text)
// and every further byte has its two 4-bit halves exchanged.
#define ENCODED_HEADER 16

// The key stream start of a file (exposed for tools and tests).
uint32_t EncodedKeyStart(int kind, uint32_t salt, const char* code);

// Asks the user for the code of a kind 2 file; answers 1 with the code in
// out, 0 when no code was given.
int EncodedScriptAskCode(ScriptContext* ctx, char* out, int size);
