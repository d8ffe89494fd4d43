// call_pool.cpp: the per-context spare blocks of calls.
#include "engine/call_pool.h"
#include "engine/read_cache.h"
#include "engine/skip_runs.h"

namespace {

const int kSpareRecords = 16;
const int kSpareTables = 4;

struct SpareTable {
    HGLOBAL   table;
    VarEntry* locked;   // its bytes: kept tables stay locked
    uint16_t  capacity;
    uint16_t  used;
};

struct CallPools {
    void*      readCache;   // read_cache.h; first, as ReadCacheLink reads it
    void*      skipRuns;    // skip_runs.h; second, as SkipRunsLink reads it
    void*      records[kSpareRecords];
    int        recordCount;
    size_t     recordSize;
    char*      lines[kSpareRecords];
    int        lineCount;
    SpareTable tables[kSpareTables];
    VarEntry*  frameTables[MAX_FRAMES + 1];   // the locked bytes of frame i's table, or null
    HGLOBAL    mainTable;                     // frame 0's table while another is current
    VarEntry*  mainLocked;
};

CallPools* Pools(ScriptContext* ctx, bool make) {
    auto* p = static_cast<CallPools*>(ctx->run.driverBlocks);
    if (!p && make) {
        p = static_cast<CallPools*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(CallPools)));
        ctx->run.driverBlocks = p;
    }
    return p;
}

}  // namespace

void* TakeCallRecord(ScriptContext* ctx, size_t size) {
    CallPools* p = Pools(ctx, false);
    if (p && p->recordCount > 0 && p->recordSize == size) return p->records[--p->recordCount];
    return HeapAlloc(GetProcessHeap(), 0, size);
}

void GiveBackCallRecord(ScriptContext* ctx, void* block, size_t size) {
    if (!block) return;
    CallPools* p = Pools(ctx, true);
    // The kept records all have one size: the first one kept fixes it.
    if (p && p->recordCount == 0) p->recordSize = size;
    if (p && p->recordCount < kSpareRecords && p->recordSize == size) {
        p->records[p->recordCount++] = block;
        return;
    }
    HeapFree(GetProcessHeap(), 0, block);
}

char* TakeLineBuffer(ScriptContext* ctx) {
    CallPools* p = Pools(ctx, false);
    if (p && p->lineCount > 0) return p->lines[--p->lineCount];
    return static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, TEXTBUF));
}

void GiveBackLineBuffer(ScriptContext* ctx, char* line) {
    if (!line) return;
    CallPools* p = Pools(ctx, true);
    if (p && p->lineCount < kSpareRecords) {
        p->lines[p->lineCount++] = line;
        return;
    }
    HeapFree(GetProcessHeap(), 0, line);
}

HGLOBAL TakeSpareTable(ScriptContext* ctx, uint16_t capacity, uint16_t* used, VarEntry** locked) {
    CallPools* p = Pools(ctx, false);
    if (!p) return nullptr;
    for (SpareTable& t : p->tables) {
        if (t.table && t.capacity == capacity) {
            HGLOBAL h = t.table;
            *used = t.used < capacity ? t.used : capacity;
            *locked = t.locked;
            t.table = nullptr;
            t.locked = nullptr;
            return h;
        }
    }
    return nullptr;
}

bool KeepSpareTable(ScriptContext* ctx, HGLOBAL table, uint16_t capacity, uint16_t used, VarEntry* locked) {
    CallPools* p = Pools(ctx, true);
    if (!p || !locked) return false;
    for (SpareTable& t : p->tables) {
        if (!t.table) {
            t.table = table;
            t.locked = locked;
            t.capacity = capacity;
            t.used = used;
            return true;
        }
    }
    return false;
}

VarEntry* HeldFrameTable(ScriptContext* ctx, int id) {
    CallPools* p = Pools(ctx, false);
    return p && id > 0 && id <= MAX_FRAMES ? p->frameTables[id] : nullptr;
}

bool SetHeldFrameTable(ScriptContext* ctx, int id, VarEntry* locked) {
    if (id <= 0 || id > MAX_FRAMES) return false;
    CallPools* p = Pools(ctx, locked != nullptr);
    if (!p) return false;
    p->frameTables[id] = locked;
    return true;
}

bool KeepMainTable(ScriptContext* ctx, HGLOBAL table, VarEntry* locked) {
    CallPools* p = Pools(ctx, true);
    if (!p || !table || !locked) return false;
    if (p->mainTable && p->mainTable != table) GlobalUnlock(p->mainTable);
    p->mainTable = table;
    p->mainLocked = locked;
    return true;
}

VarEntry* TakeMainTable(ScriptContext* ctx, HGLOBAL table) {
    CallPools* p = Pools(ctx, false);
    if (!p || !p->mainTable || p->mainTable != table) return nullptr;
    VarEntry* t = p->mainLocked;
    p->mainTable = nullptr;
    p->mainLocked = nullptr;
    return t;
}

void** ReadCacheSlot(ScriptContext* ctx, bool make) {
    CallPools* p = Pools(ctx, make);
    return p ? &p->readCache : nullptr;
}

void** SkipRunsSlot(ScriptContext* ctx, bool make) {
    CallPools* p = Pools(ctx, make);
    return p ? &p->skipRuns : nullptr;
}

void FreeCallPools(ScriptContext* ctx) {
    CallPools* p = Pools(ctx, false);
    if (!p) return;
    FreeReadCache(ctx);
    FreeSkipRuns(ctx);
    if (p->mainTable) GlobalUnlock(p->mainTable);
    for (int i = 0; i < p->recordCount; ++i) HeapFree(GetProcessHeap(), 0, p->records[i]);
    for (int i = 0; i < p->lineCount; ++i) HeapFree(GetProcessHeap(), 0, p->lines[i]);
    for (SpareTable& t : p->tables) {
        if (!t.table) continue;
        if (t.locked) GlobalUnlock(t.table);
        GlobalFree(t.table);
    }
    HeapFree(GetProcessHeap(), 0, p);
    ctx->run.driverBlocks = nullptr;
}
