// read_cache.cpp: the cache of read lines, a direct-mapped table reached
// through the context (its look-up is inline in the header).
#include "engine/read_cache.h"
#include "engine/call_pool.h"

namespace {

// Remembers decoded lines in a table that is allocated zeroed on the first store and freed as a
// whole. A new line replaces whatever held its slot, and when the table cannot be had the store
// returns null and keeps nothing. Each entry has a plan, which is released before the entry is
// reused or the table freed.
ReadCache* CacheOf(ScriptContext* ctx, bool make) {
    void** slot = ReadCacheSlot(ctx, make);
    if (!slot) return nullptr;
    if (!*slot && make) {
        auto* c = static_cast<ReadCache*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ReadCache)));
        *slot = c;
    }
    return static_cast<ReadCache*>(*slot);
}

}  // namespace

ReadCacheEntry* ReadCacheStore(ScriptContext* ctx, HGLOBAL script, const uint8_t* buf, uint32_t pos, uint32_t key,
                               uint32_t rawLength, uint32_t advance, uint32_t skip, const char* text,
                               uint32_t textLength, uint8_t classes) {
    // A raw length of 0 marks an empty slot for ReadCacheFind, and the text must stay below 112
    // characters so that its closing zero fits.
    if (rawLength == 0 || rawLength > uint32_t(READ_CACHE_LINE) || textLength >= uint32_t(READ_CACHE_LINE))
        return nullptr;
    ReadCache* c = CacheOf(ctx, true);
    if (!c) return nullptr;
    ReadCacheEntry& e = c->entries[ReadCacheSlotOf(script, pos)];
    e.script = script;
    e.pos = pos;
    e.key = key;
    e.rawLength = uint16_t(rawLength);
    e.advance = uint16_t(advance);
    e.skip = uint16_t(skip);
    e.textLength = uint16_t(textLength);
    e.classes = classes;
    e.callOut = -1;
    // Both links were learned for the line that held this slot before, so they must not carry
    // over.
    e.next = nullptr;
    e.merged = nullptr;
    // (Just copied from the bytes: when they are the held ones, known the same.)
    e.seen = buf == ctx->run.heldBytes ? ctx->run.holdSerial : ctx->run.holdSerial - 1;
    e.lineHint = LineCacheHint{nullptr, 0, 0};
    LinePlanRelease(&e.plan);
    for (uint32_t i = 0; i < rawLength; ++i) e.raw[i] = buf[pos + i];
    for (uint32_t i = 0; i < textLength; ++i) e.text[i] = text[i];
    e.text[textLength] = 0;
    return &e;
}

void FreeReadCache(ScriptContext* ctx) {
    void** slot = ReadCacheSlot(ctx, false);
    if (!slot || !*slot) return;
    for (ReadCacheEntry& e : static_cast<ReadCache*>(*slot)->entries) LinePlanRelease(&e.plan);
    HeapFree(GetProcessHeap(), 0, *slot);
    *slot = nullptr;
}
