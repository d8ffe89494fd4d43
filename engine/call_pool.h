// call_pool.h: spare blocks for calls, kept per context: the records that
// keep a caller's state, the line buffers of statement loops and the
// variable tables of returned functions. The block that holds them is the
// one the context links (driverBlocks); it also links the cache of read
// lines (read_cache.h). A call takes what an earlier call
// gave back instead of asking the system's heap each time; up to a few
// dozen of each are kept, the rest go back to the system, and all of them at
// shut-down.
#pragma once
#include "engine/context.h"


// The spares themselves. Only call_pool.cpp and var_frames.cpp (whose frame
// switches on every call read them) look inside.
struct SpareTable {
    HGLOBAL   table;
    VarEntry* locked;   // its bytes: kept tables stay locked
    uint16_t  capacity;
    uint16_t  used;
};
// Records and tables are kept for a recursion a few dozen calls deep: a
// fresh table costs the system's allocation and clearing of all of it on
// every call that goes deeper than the tables kept. The tables kept are
// bounded by their bytes too.
enum : int { kSpareRecords = 32, kSpareTables = 32 };
const uint32_t kSpareTableBytes = 12u << 20;
struct CallPools {
    void*      readCache;   // read_cache.h; first, as ReadCacheLink reads it
    void*      skipRuns;    // skip_runs.h; second, as SkipRunsLink reads it
    void*      records[kSpareRecords];
    int        recordCount;
    size_t     recordSize;
    char*      lines[kSpareRecords];
    int        lineCount;
    SpareTable tables[kSpareTables];          // the first tableCount are kept, the last kept last
    int        tableCount;
    uint32_t   tableBytes;                    // the kept tables' sizes
    VarEntry*  frameTables[MAX_FRAMES + 1];   // the locked bytes of frame i's table, or null
    HGLOBAL    mainTable;                     // frame 0's table while another is current
    VarEntry*  mainLocked;
    void*      foldedParams;                  // udf_params.h
};
// The context's spares, or null while none has been kept.
inline CallPools* CallPoolsOf(const ScriptContext* ctx) { return static_cast<CallPools*>(ctx->run.driverBlocks); }
// The same, made when there are none yet; null when no memory can be had.
CallPools* MakeCallPoolsWork(ScriptContext* ctx);
inline CallPools* MakeCallPools(ScriptContext* ctx) {
    CallPools* p = CallPoolsOf(ctx);
    return p ? p : MakeCallPoolsWork(ctx);
}

// A block of size bytes (the same size for every block of a kind), or null.
// (The spare at hand is taken and given back inline: every call does both.)
void* TakeCallRecordWork(ScriptContext* ctx, size_t size);
void  GiveBackCallRecordWork(ScriptContext* ctx, void* block, size_t size);
char* TakeLineBufferWork(ScriptContext* ctx);
void  GiveBackLineBufferWork(ScriptContext* ctx, char* line);
inline void* TakeCallRecord(ScriptContext* ctx, size_t size) {
    CallPools* p = CallPoolsOf(ctx);
    if (p && p->recordCount > 0 && p->recordSize == size) return p->records[--p->recordCount];
    return TakeCallRecordWork(ctx, size);
}
inline void GiveBackCallRecord(ScriptContext* ctx, void* block, size_t size) {
    CallPools* p = CallPoolsOf(ctx);
    if (block && p && p->recordCount > 0 && p->recordCount < kSpareRecords && p->recordSize == size) {
        p->records[p->recordCount++] = block;
        return;
    }
    GiveBackCallRecordWork(ctx, block, size);
}
inline char* TakeLineBuffer(ScriptContext* ctx) {
    CallPools* p = CallPoolsOf(ctx);
    if (p && p->lineCount > 0) return p->lines[--p->lineCount];
    return TakeLineBufferWork(ctx);
}
inline void GiveBackLineBuffer(ScriptContext* ctx, char* line) {
    CallPools* p = CallPoolsOf(ctx);
    if (line && p && p->lineCount < kSpareRecords) {
        p->lines[p->lineCount++] = line;
        return;
    }
    GiveBackLineBufferWork(ctx, line);
}

// A kept variable table of the given capacity, still locked (its bytes in
// *locked), its first used entries (*used of them) still to be cleared;
// null when none is kept.
inline HGLOBAL TakeSpareTable(ScriptContext* ctx, uint16_t capacity, uint16_t* used, VarEntry** locked) {
    CallPools* p = CallPoolsOf(ctx);
    if (!p) return nullptr;
    for (int i = p->tableCount - 1; i >= 0; --i) {
        SpareTable& t = p->tables[i];
        if (t.capacity != capacity) continue;
        HGLOBAL h = t.table;
        *used = t.used < capacity ? t.used : capacity;
        *locked = t.locked;
        p->tableBytes -= uint32_t(capacity) * sizeof(VarEntry);
        t = p->tables[--p->tableCount];
        return h;
    }
    return nullptr;
}
// Keeps a locked table whose first used entries may be dirty; false when
// there is no room (the caller unlocks and frees it).
inline bool KeepSpareTable(ScriptContext* ctx, HGLOBAL table, uint16_t capacity, uint16_t used, VarEntry* locked) {
    CallPools* p = MakeCallPools(ctx);
    uint32_t bytes = uint32_t(capacity) * sizeof(VarEntry);
    if (!p || !locked || p->tableCount >= kSpareTables || p->tableBytes + bytes > kSpareTableBytes) return false;
    p->tables[p->tableCount++] = SpareTable{table, locked, capacity, used};
    p->tableBytes += bytes;
    return true;
}
// A function frame's table stays locked for the frame's life (and then in
// the spares), so that making it current and leaving it again need no
// lock: its bytes, or null when it is not held so.
inline VarEntry* HeldFrameTable(const ScriptContext* ctx, int id) {
    CallPools* p = CallPoolsOf(ctx);
    return p && id > 0 && id <= MAX_FRAMES ? p->frameTables[id] : nullptr;
}
inline bool SetHeldFrameTable(ScriptContext* ctx, int id, VarEntry* locked) {
    if (id <= 0 || id > MAX_FRAMES) return false;
    CallPools* p = (locked ? MakeCallPools(ctx) : CallPoolsOf(ctx));
    if (!p) return false;
    p->frameTables[id] = locked;
    return true;
}

// The main table (frame 0) stays locked while a function's frame is
// current, so that a call neither lets go of it nor locks it again on the
// way back: KeepMainTable keeps its bytes (false when there is no room;
// the caller then unlocks it), TakeMainTable answers them when table is
// the one kept (and forgets them), else null.
inline bool KeepMainTable(ScriptContext* ctx, HGLOBAL table, VarEntry* locked) {
    CallPools* p = MakeCallPools(ctx);
    if (!p || !table || !locked) return false;
    if (p->mainTable && p->mainTable != table) GlobalUnlock(p->mainTable);
    p->mainTable = table;
    p->mainLocked = locked;
    return true;
}
inline VarEntry* TakeMainTable(ScriptContext* ctx, HGLOBAL table) {
    CallPools* p = CallPoolsOf(ctx);
    if (!p || !p->mainTable || p->mainTable != table) return nullptr;
    VarEntry* t = p->mainLocked;
    p->mainTable = nullptr;
    p->mainLocked = nullptr;
    return t;
}

// The read cache's link in the context's block (made when make), or null.
void** ReadCacheSlot(ScriptContext* ctx, bool make);
// The link of the runs of skipped lines (skip_runs.h), made when make.
void** SkipRunsSlot(ScriptContext* ctx, bool make);
// The same link read in place (the block's second field), for every line.
inline void* SkipRunsLink(const ScriptContext* ctx) {
    return ctx->run.driverBlocks ? static_cast<void* const*>(ctx->run.driverBlocks)[1] : nullptr;
}
// The same read-cache link read in place (it is the block's first field), for every line.
inline void* ReadCacheLink(const ScriptContext* ctx) {
    return ctx->run.driverBlocks ? *static_cast<void* const*>(ctx->run.driverBlocks) : nullptr;
}

// Frees every kept block, the read cache and the runs of skipped lines (at
// shut-down).
void FreeCallPools(ScriptContext* ctx);
