// read_cache.cpp: the cache of read lines, a direct-mapped table reached
// through the context.
#include "engine/read_cache.h"
#include "engine/call_pool.h"

#include <emmintrin.h>

namespace {

const uint32_t kEntries = 512;  // a power of two

struct ReadCache {
    ReadCacheEntry entries[kEntries];
};

ReadCache* CacheOf(ScriptContext* ctx, bool make) {
    void** slot = ReadCacheSlot(ctx, make);
    if (!slot) return nullptr;
    if (!*slot && make) {
        auto* c = static_cast<ReadCache*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ReadCache)));
        *slot = c;
    }
    return static_cast<ReadCache*>(*slot);
}

inline uint32_t Slot(HGLOBAL script, uint32_t pos) {
    uint32_t h = uint32_t(uintptr_t(script));
    return (pos ^ (pos >> 9) ^ (h >> 3) ^ (h >> 11)) & (kEntries - 1);
}

// Whether the n bytes at a (in a block whose bytes end at aEnd) are those
// of the entry's array b, 16 at a time; a last part of fewer than 16 is
// read whole only where the block has them.
inline bool SameBytes(const uint8_t* a, const uint8_t* aEnd, const uint8_t* b, uint32_t n) {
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

}  // namespace

ReadCacheEntry* ReadCacheFind(ScriptContext* ctx, HGLOBAL script, const uint8_t* buf, uint32_t size,
                              uint32_t length, uint32_t pos, uint32_t key) {
    auto* c = static_cast<ReadCache*>(ReadCacheLink(ctx));
    if (!c) return nullptr;
    ReadCacheEntry& e = c->entries[Slot(script, pos)];
    if (e.script != script || e.pos != pos || e.key != key || e.rawLength == 0) return nullptr;
    // Every byte compared lies in the text or is its scrambled zero.
    if (uint64_t(pos) + e.rawLength > uint64_t(length) + 1) return nullptr;
    if (!SameBytes(buf + pos, buf + size, e.raw, e.rawLength)) return nullptr;
    return &e;
}

ReadCacheEntry* ReadCacheStore(ScriptContext* ctx, HGLOBAL script, const uint8_t* buf, uint32_t pos, uint32_t key,
                               uint32_t rawLength, uint32_t advance, uint32_t skip, const char* text,
                               uint32_t textLength, uint8_t classes) {
    if (rawLength == 0 || rawLength > uint32_t(READ_CACHE_LINE) || textLength >= uint32_t(READ_CACHE_LINE))
        return nullptr;
    ReadCache* c = CacheOf(ctx, true);
    if (!c) return nullptr;
    ReadCacheEntry& e = c->entries[Slot(script, pos)];
    e.script = script;
    e.pos = pos;
    e.key = key;
    e.rawLength = uint16_t(rawLength);
    e.advance = uint16_t(advance);
    e.skip = uint16_t(skip);
    e.textLength = uint16_t(textLength);
    e.classes = classes;
    e.callOut = -1;
    e.lineHint = LineCacheHint{nullptr, 0, 0};
    LinePlanRelease(&e.plan);
    for (uint32_t i = 0; i < rawLength; ++i) e.raw[i] = buf[pos + i];
    for (uint32_t i = 0; i < textLength; ++i) e.text[i] = text[i];
    e.text[textLength] = 0;
    return &e;
}

void ReadCacheCopyText(const ReadCacheEntry* e, char* line) {
    // Whole blocks of 16: the entry's array and the line buffer have room.
    uint32_t n = e->textLength + 1u;
    for (uint32_t i = 0; i < n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(e->text + i)));
}

void FreeReadCache(ScriptContext* ctx) {
    void** slot = ReadCacheSlot(ctx, false);
    if (!slot || !*slot) return;
    for (ReadCacheEntry& e : static_cast<ReadCache*>(*slot)->entries) LinePlanRelease(&e.plan);
    HeapFree(GetProcessHeap(), 0, *slot);
    *slot = nullptr;
}
