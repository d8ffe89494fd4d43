// buffer_checksum.cpp: MD5, CRC-16 and CRC-32 of a buffer's data as hex
// text, and zlib-stream compression of one buffer into another and back.
#include "textdata/buffer_checksum.h"
#include "textdata/buffer_util.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

namespace {

inline uint32_t Rotl(uint32_t x, int c) { return x << c | x >> (32 - c); }

// Mixes one 64-byte block into the four state words. The block is read but never changed, so p may
// point into the pending block of a context or straight into the caller's data.
void Md5Block(uint32_t st[4], const uint8_t* p) {
    static const uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t w[16];
    // Each word is put together byte by byte, low byte first, so p needs no alignment and the
    // result does not depend on the machine's byte order. Bytes 01 02 03 04 give 0x04030201.
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
               uint32_t(p[4 * i + 3]) << 24;
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        // Besides its own mixing function, each round takes the 16 words in its own order. The
        // second round steps by 5 from 1: i = 16 gives 81 & 15 = 1, i = 17 gives 86 & 15 = 6.
        if (i < 16) f = (b & c) | (~b & d), g = i;
        else if (i < 32) f = (d & b) | (~d & c), g = (5 * i + 1) & 15;
        else if (i < 48) f = b ^ c ^ d, g = (3 * i + 5) & 15;
        else f = c ^ (b | ~d), g = (7 * i) & 15;
        // The order matters: d, c and b shift along first, yet the new b still needs the old a,
        // which is replaced last from the saved d.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + K[i] + w[g], R[i]);
        a = t;
    }
    // The result is added to the earlier state, not stored over it, which chains this block to the
    // ones before.
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
}

// The table of a reflected CRC, computed bit by bit from the polynomial.
void CrcTable(uint32_t poly, uint32_t table[256]) {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // Eight steps push the index out bit by bit, and each 1 that leaves folds in the
        // polynomial. For n = 128 seven plain shifts leave 1, so table[128] is the polynomial
        // itself.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
        table[n] = c;
    }
}

// Start value and any final inversion are the caller's business. With n = 0 the start value comes
// back unchanged. The table is rebuilt on the stack at each call, so no state is shared.
uint32_t Crc(const uint8_t* p, size_t n, uint32_t poly, uint32_t start) {
    uint32_t table[256];
    CrcTable(poly, table);
    uint32_t c = start;
    for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c;
}

}  // namespace

// Must run before the first Md5Add. The block needs no clearing, because a bit count of zero says
// that none of its bytes are pending.
void Md5Start(Md5Context* m) {
    m->state[0] = 0x67452301;
    m->state[1] = 0xefcdab89;
    m->state[2] = 0x98badcfe;
    m->state[3] = 0x10325476;
    m->bits[0] = m->bits[1] = 0;
}

// Between calls the first (length in bytes mod 64) bytes of block are the input not yet hashed. A
// call tops up that remainder, hashes whole blocks directly from the input and keeps the rest, so
// a message may arrive in pieces of any size.
void Md5Add(Md5Context* m, const void* bytes, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    // Taken before the counter moves on, since it describes the bytes already waiting. A count of
    // 800 bits is 100 bytes, which leaves 36 pending.
    size_t have = (m->bits[0] >> 3) & 63;
    uint64_t bits = (uint64_t(m->bits[1]) << 32 | m->bits[0]) + uint64_t(count) * 8;
    m->bits[0] = uint32_t(bits);
    m->bits[1] = uint32_t(bits >> 32);
    if (have) {
        size_t take = 64 - have < count ? 64 - have : count;
        memcpy(m->block + have, p, take);
        p += take;
        count -= take;
        // The block is still not full, and hashing it now would mix in stale bytes.
        if (have + take < 64) return;
        Md5Block(m->state, m->block);
    }
    for (; count >= 64; p += 64, count -= 64) Md5Block(m->state, p);
    memcpy(m->block, p, count);
}

void Md5Finish(uint8_t digest[16], Md5Context* m) {
    uint8_t len[8];
    // The length is saved before padding, because Md5Add counts the padding as message bits too.
    for (int i = 0; i < 4; ++i) {
        len[i] = uint8_t(m->bits[0] >> (8 * i));
        len[4 + i] = uint8_t(m->bits[1] >> (8 * i));
    }
    static const uint8_t kPad[64] = {0x80};
    size_t have = (m->bits[0] >> 3) & 63;
    // Pads to 56 bytes modulo 64, so the 8 length bytes end a block exactly. With 3 pending it
    // adds 53; with 60 pending it adds 60 and spills into one more block. The most it needs is 64,
    // the size of kPad.
    Md5Add(m, kPad, have < 56 ? 56 - have : 120 - have);
    Md5Add(m, len, 8);
    for (int i = 0; i < 16; ++i) digest[i] = uint8_t(m->state[i / 4] >> (8 * (i % 4)));
    // Writing through a volatile pointer keeps the compiler from dropping the clearing as dead
    // stores.
    volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(m);
    for (size_t i = 0; i < sizeof *m; ++i) wipe[i] = 0;
}

// BinaryChecksum (handle, request): 0 MD5 as four groups of 8 digits, 1
// CRC-16/ARC, 2 CRC-32, over the bytes of the data.
void BiBinaryChecksum(BUILTIN_ARGS) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!b) return;
    // The longest text is the MD5 form: 32 digits, 3 dashes and the NUL, 36 bytes.
    char text[40];
    switch (ArgInt(pack, 2)) {
    case 0: {
        Md5Context m;
        Md5Start(&m);
        Md5Add(&m, b->data, size_t(b->eod));
        uint8_t d[16];
        Md5Finish(d, &m);
        char* p = text;
        for (int i = 0; i < 16; ++i) {
            p += sprintf(p, "%02x", d[i]);
            if (i == 3 || i == 7 || i == 11) *p++ = '-';
        }
        *p = 0;
        break;
    }
    case 1: sprintf(text, "%04x", unsigned(Crc(b->data, size_t(b->eod), 0xA001, 0) & 0xFFFF)); break;
    // This CRC starts from all ones and is inverted at the end, so empty data gives 00000000.
    case 2: sprintf(text, "%08lx", (unsigned long)~Crc(b->data, size_t(b->eod), 0xEDB88320u, 0xFFFFFFFFu)); break;
    default: return SetError(ctx, MSG_BINARYCHECKSUM_INVALID_REQUEST);
    }
    SetResultText(ctx, result, text);
}

namespace {

// Compresses (or inflates) the source's data into the target's whole size.
// A buffer compressed into itself goes through a copy of its data.
void ZlibTransfer(ScriptContext* ctx, resultants* result, ArgumentPack* pack, bool pack_, int level) {
    BinaryBufferSlot* s = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!s) return;
    BinaryBufferSlot* t = BinarySlotOf(ctx, ArgInt(pack, 2));
    if (!t) return;
    const int err = pack_ ? 1592 : 1593;
    const uint8_t* src = s->data;
    uint8_t* copy = nullptr;
    if (s == t) {
        // At least one byte is requested, because malloc(0) may answer null and would look like a
        // failure for an empty buffer.
        copy = static_cast<uint8_t*>(malloc(s->eod ? size_t(s->eod) : 1));
        if (!copy) return SetError(ctx, err);
        memcpy(copy, s->data, size_t(s->eod));
        src = copy;
    }
    // On entry len is the room in the target, its full size and not its end of data; zlib replaces
    // it with the number of bytes produced.
    uLongf len = uLongf(t->size);
    int rc = pack_ ? compress2(t->data, &len, src, uLong(s->eod), level)
                   : uncompress(t->data, &len, src, uLong(s->eod));
    free(copy);
    // The target's end of data moves only on success, though its bytes may have been written to by
    // then.
    if (rc != Z_OK) return SetError(ctx, err);
    t->eod = int32_t(len);
    SetResultInt(result, int32_t(len));
}

}  // namespace

// BinaryComp (source, target, level -1 or 0 to 9).
void BiBinaryComp(BUILTIN_ARGS) { ZlibTransfer(ctx, result, pack, true, ArgInt(pack, 3)); }

// BinaryUncomp (source, target): the target must have room for the data.
void BiBinaryUncomp(BUILTIN_ARGS) { ZlibTransfer(ctx, result, pack, false, 0); }

extern "C" int __cdecl UncompressBuffer(char* buffer, int32_t packed, int32_t unpacked) {
    // A zlib stream never begins with a zero byte, as its first byte carries the method number 8,
    // so a zero there is refused early.
    if (!buffer || !buffer[0] || packed <= 0 || unpacked <= 0) return -1;
    // Input and output share one buffer, so inflating goes to a separate block and is copied back
    // only when the whole stream has come out well.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, SIZE_T(unpacked));
    uint8_t* out = block ? static_cast<uint8_t*>(GlobalLock(block)) : nullptr;
    if (!out) {
        if (block) GlobalFree(block);
        return -1;
    }
    uLongf len = uLongf(unpacked);
    int rc = uncompress(out, &len, reinterpret_cast<const Bytef*>(buffer), uLong(packed));
    int answer = -1;
    if (rc == Z_OK) {
        memcpy(buffer, out, len);
        buffer[len] = 0;
        answer = int(len);
    }
    GlobalUnlock(block);
    GlobalFree(block);
    return answer;
}
