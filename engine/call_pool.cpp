// call_pool.cpp: the per-context spare blocks of calls.
#include "engine/call_pool.h"
#include "engine/read_cache.h"
#include "engine/skip_runs.h"
#include "engine/udf_params.h"

namespace {

// Keeps spare heap blocks on small last-in, first-out stacks inside one block linked from
// ctx->run.driverBlocks. Taking a spare only looks that block up and falls back to the process
// heap when nothing fits. Giving one back makes the block if need be and frees what cannot be
// kept. FreeCallPools has to come after the last give-back, since a later one would make a new
// block.
CallPools* Pools(ScriptContext* ctx, bool make) {
    auto* p = static_cast<CallPools*>(ctx->run.driverBlocks);
    if (!p && make) {
        // Zeroed memory is already a valid empty pool: all counts are 0 and all links null.
        p = static_cast<CallPools*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(CallPools)));
        ctx->run.driverBlocks = p;
    }
    return p;
}

}  // namespace

CallPools* MakeCallPoolsWork(ScriptContext* ctx) { return Pools(ctx, true); }

void* TakeCallRecordWork(ScriptContext* ctx, size_t size) {
    CallPools* p = Pools(ctx, false);
    // A spare of another size is left where it is, so the caller never gets a block shorter than
    // it asked for.
    if (p && p->recordCount > 0 && p->recordSize == size) return p->records[--p->recordCount];
    return HeapAlloc(GetProcessHeap(), 0, size);
}

void GiveBackCallRecordWork(ScriptContext* ctx, void* block, size_t size) {
    if (!block) return;
    CallPools* p = Pools(ctx, true);
    // The kept records all have one size: the first one kept fixes it.
    if (p && p->recordCount == 0) p->recordSize = size;
    if (p && p->recordCount < kSpareRecords && p->recordSize == size) {
        p->records[p->recordCount++] = block;
        return;
    }
    // Reached when there is no pool, it is full, or the size differs from the kept one.
    HeapFree(GetProcessHeap(), 0, block);
}

char* TakeLineBufferWork(ScriptContext* ctx) {
    CallPools* p = Pools(ctx, false);
    if (p && p->lineCount > 0) return p->lines[--p->lineCount];
    return static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, TEXTBUF));
}

void GiveBackLineBufferWork(ScriptContext* ctx, char* line) {
    if (!line) return;
    CallPools* p = Pools(ctx, true);
    if (p && p->lineCount < kSpareRecords) {
        p->lines[p->lineCount++] = line;
        return;
    }
    HeapFree(GetProcessHeap(), 0, line);
}

void** ReadCacheSlot(ScriptContext* ctx, bool make) {
    CallPools* p = Pools(ctx, make);
    // Answers the link's address, so the caller can store into it; it holds until FreeCallPools.
    return p ? &p->readCache : nullptr;
}

void** SkipRunsSlot(ScriptContext* ctx, bool make) {
    CallPools* p = Pools(ctx, make);
    return p ? &p->skipRuns : nullptr;
}

void FreeCallPools(ScriptContext* ctx) {
    CallPools* p = Pools(ctx, false);
    if (!p) return;
    // These come before the block is freed, because their links are fields of it.
    FreeReadCache(ctx);
    FreeSkipRuns(ctx);
    FreeFoldedParams(ctx);
    // The main table is only unlocked here, not freed as the spare tables are.
    if (p->mainTable) GlobalUnlock(p->mainTable);
    for (int i = 0; i < p->recordCount; ++i) HeapFree(GetProcessHeap(), 0, p->records[i]);
    for (int i = 0; i < p->lineCount; ++i) HeapFree(GetProcessHeap(), 0, p->lines[i]);
    for (int i = 0; i < p->tableCount; ++i) {
        SpareTable& t = p->tables[i];
        if (t.locked) GlobalUnlock(t.table);
        GlobalFree(t.table);
    }
    HeapFree(GetProcessHeap(), 0, p);
    ctx->run.driverBlocks = nullptr;
}
