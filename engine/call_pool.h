// call_pool.h: spare blocks for calls, kept per context: the records that
// keep a caller's state, the line buffers of statement loops and the
// variable tables of returned functions. The block that holds them is the
// one the context links (driverBlocks); it also links the cache of read
// lines (read_cache.h). A call takes what an earlier call
// gave back instead of asking the system's heap each time; only a few of
// each are kept, the rest go back to the system, and all of them at
// shut-down.
#pragma once
#include "engine/context.h"

// A block of size bytes (the same size for every block of a kind), or null.
void* TakeCallRecord(ScriptContext* ctx, size_t size);
void  GiveBackCallRecord(ScriptContext* ctx, void* block, size_t size);
char* TakeLineBuffer(ScriptContext* ctx);
void  GiveBackLineBuffer(ScriptContext* ctx, char* line);

// A kept variable table of the given capacity, still locked (its bytes in
// *locked), its first used entries (*used of them) still to be cleared;
// null when none is kept.
HGLOBAL TakeSpareTable(ScriptContext* ctx, uint16_t capacity, uint16_t* used, VarEntry** locked);
// Keeps a locked table whose first used entries may be dirty; false when
// there is no room (the caller unlocks and frees it).
bool KeepSpareTable(ScriptContext* ctx, HGLOBAL table, uint16_t capacity, uint16_t used, VarEntry* locked);
// A function frame's table stays locked for the frame's life (and then in
// the spares), so that making it current and leaving it again need no
// lock: its bytes, or null when it is not held so.
VarEntry* HeldFrameTable(ScriptContext* ctx, int id);
bool      SetHeldFrameTable(ScriptContext* ctx, int id, VarEntry* locked);

// The main table (frame 0) stays locked while a function's frame is
// current, so that a call neither lets go of it nor locks it again on the
// way back: KeepMainTable keeps its bytes (false when there is no room;
// the caller then unlocks it), TakeMainTable answers them when table is
// the one kept (and forgets them), else null.
bool      KeepMainTable(ScriptContext* ctx, HGLOBAL table, VarEntry* locked);
VarEntry* TakeMainTable(ScriptContext* ctx, HGLOBAL table);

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
