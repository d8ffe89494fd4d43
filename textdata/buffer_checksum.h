// buffer_checksum.h: the MD5 digest (RFC 1321) that the binary-buffer
// checksum uses, and the exported inflate routine of extenders.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct Md5Context {
    uint32_t state[4];
    uint32_t bits[2];   // message length in bits: low, high
    uint8_t  block[64];
};

void Md5Start(Md5Context* m);
void Md5Add(Md5Context* m, const void* bytes, size_t count);
// Writes the 16 digest bytes and clears the context.
void Md5Finish(uint8_t digest[16], Md5Context* m);

extern "C" {
// Inflates packed bytes of the zlib stream format in place: the buffer must
// hold unpacked + 1 bytes. Answers the inflated length (a NUL follows it),
// or -1 leaving the buffer as it was.
int __cdecl UncompressBuffer(char* buffer, int32_t packed, int32_t unpacked);
}
