// read_cache.h: the lines a statement loop has read, remembered per
// context by their buffer and position with the scrambled bytes they came
// from. A line read again (every round of a loop) is taken from here when
// those bytes are still the same, instead of being decoded byte by byte; a
// line that a Goto or the host rewrote, or a buffer that changed, no longer
// matches and is read afresh. The entry also remembers whether the line's
// statement may call outside code.
#pragma once
#include "engine/context.h"
#include "engine/line_cache.h"
#include "engine/call_pool.h"

#include <emmintrin.h>

// The longest line (in scrambled bytes, its end included) that is kept; a
// multiple of 16, as the arrays are read 16 bytes at a time.
const int READ_CACHE_LINE = 112;

struct ReadCacheEntry {
    HGLOBAL  script;
    uint32_t pos;         // where the read began (before the line's blanks)
    uint32_t key;         // the unscrambling key offset of the buffer
    uint16_t rawLength;   // scrambled bytes from pos that made the line, its end included
    uint16_t advance;     // how far the read moved the position
    uint16_t skip;        // the blanks before the line
    uint16_t textLength;  // the line's length
    uint8_t  classes;     // the classes of its bytes (script_hold.h)
    int8_t   callOut;     // -1 not known yet, else whether its statement may call outside code
    uint64_t seen;        // the hold serial under which raw was last found in the held bytes
    ReadCacheEntry* next; // the entry of the line the lane read after this one last (a guess, checked on use)
    ReadCacheEntry* merged;  // the same for the line a loop's closing line merged last
    LineCacheHint lineHint;  // where the line's kept tokens were last (this text's)
    LinePlan      plan;      // how the driver may run the line (line_cache.h)
    // (The text, which every visit copies, right after what the lane reads
    // first; the bytes, compared only under a new hold, last.)
    char     text[READ_CACHE_LINE];
    uint8_t  raw[READ_CACHE_LINE];
};

const uint32_t READ_CACHE_ENTRIES = 512;  // a power of two

struct ReadCache {
    ReadCacheEntry entries[READ_CACHE_ENTRIES];
};

inline uint32_t ReadCacheSlotOf(HGLOBAL script, uint32_t pos) {
    uint32_t h = uint32_t(uintptr_t(script));
    return (pos ^ (pos >> 9) ^ (h >> 3) ^ (h >> 11)) & (READ_CACHE_ENTRIES - 1);
}

// Whether the n bytes at a (in a block whose bytes end at aEnd) are those
// of the entry's array b, 16 at a time; a last part of fewer than 16 is
// read whole only where the block has them.
inline bool ReadCacheSameBytes(const uint8_t* a, const uint8_t* aEnd, const uint8_t* b, uint32_t n) {
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) != 0xFFFF) return false;
    }
    if (i == n) return true;
    if (a + i + 16 <= aEnd) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        unsigned want = (1u << (n - i)) - 1;
        return (unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & want) == want;
    }
    for (; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The entry of the line at pos when its bytes still match buf (the held
// buffer of size bytes, length bytes of text before its scrambled zero), or
// null. (Inline: the statement loop asks for every line.)
inline ReadCacheEntry* ReadCacheFind(ScriptContext* ctx, HGLOBAL script, const uint8_t* buf, uint32_t size,
                                     uint32_t length, uint32_t pos, uint32_t key) {
    auto* c = static_cast<ReadCache*>(ReadCacheLink(ctx));
    if (!c) return nullptr;
    ReadCacheEntry& e = c->entries[ReadCacheSlotOf(script, pos)];
    if (e.script != script || e.pos != pos || e.key != key || e.rawLength == 0) return nullptr;
    // Every byte compared lies in the text or is its scrambled zero (a
    // buffer is far below 4 GB: the sum cannot wrap).
    if (pos + e.rawLength > length + 1) return nullptr;
    // Held bytes found the same under this hold serial are the same still.
    bool held = buf == ctx->run.heldBytes;
    if (held && e.seen == ctx->run.holdSerial) return &e;
    if (!ReadCacheSameBytes(buf + pos, buf + size, e.raw, e.rawLength)) return nullptr;
    if (held) e.seen = ctx->run.holdSerial;
    return &e;
}

// Copies the entry's line with its NUL into line (room for TEXTBUF bytes):
// whole blocks of 16, as the entry's array and the line buffer have room.
inline void ReadCacheCopyText(const ReadCacheEntry* e, char* line) {
    uint32_t n = e->textLength + 1u;
    for (uint32_t i = 0; i < n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(e->text + i)));
}

// Remembers a line just read (the caller has checked that it fits); null
// when there is no room to be had.
ReadCacheEntry* ReadCacheStore(ScriptContext* ctx, HGLOBAL script, const uint8_t* buf, uint32_t pos, uint32_t key,
                               uint32_t rawLength, uint32_t advance, uint32_t skip, const char* text,
                               uint32_t textLength, uint8_t classes);
void FreeReadCache(ScriptContext* ctx);
