// var_frames.cpp: creating, freeing and switching variable frames.
#include "engine/var_frames.h"
#include "engine/call_pool.h"
#include "engine/values.h"

#include <string.h>

namespace {

// Tables of returned functions are kept for the next call (call_pool.h): a
// fresh table of a few hundred KB costs its page faults on every call, a
// kept one only its clearing. Entries are made at the end of the used part,
// cleared as they are made, and nothing reads past it; so only the used
// part of a table given back (its count, the most it reached but for freed
// entries at its end) needs clearing, and none when the function's frame
// cleared it on its way out.

// A zero-filled table of this capacity from the spares, or a new one,
// locked (its bytes in *locked; null when it could not be locked).
HGLOBAL TakeTable(ScriptContext* ctx, int capacity, VarEntry** locked) {
    uint16_t used = 0;
    *locked = nullptr;
    HGLOBAL h = TakeSpareTable(ctx, uint16_t(capacity), &used, locked);
    if (h) {
        if (used) memset(*locked, 0, SIZE_T(used) * sizeof(VarEntry));
        return h;
    }
    h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(capacity) * sizeof(VarEntry));
    if (h) *locked = static_cast<VarEntry*>(GlobalLock(h));
    return h;
}

void GiveBackTable(ScriptContext* ctx, HGLOBAL h, uint16_t capacity, uint16_t used, VarEntry* locked) {
    if (KeepSpareTable(ctx, h, capacity, used, locked)) return;
    if (locked) GlobalUnlock(h);
    GlobalFree(h);
}

}  // namespace

int VarFrameCreate(ScriptContext* ctx, int capacity) {
    if (capacity <= 0 || capacity > 0xFFFF) return 0;
    for (int id = 1; id <= MAX_FRAMES; ++id) {
        VarFrameSlot& s = ctx->vars.frames[id];
        if (s.table) continue;
        VarEntry* locked = nullptr;
        HGLOBAL h = TakeTable(ctx, capacity, &locked);
        if (!h) return 0;
        if (locked && !SetHeldFrameTable(ctx, id, locked)) {
            GlobalUnlock(h);
            locked = nullptr;
        }
        s.frameId = uint16_t(id);
        s.table = h;
        s.serial = ctx->vars.nextSerial++;
        s.tick = GetTickCount();
        s.capacity = uint16_t(capacity);
        s.count = 0;
        s.lastAssigned = -1;
        return id;
    }
    return 0;
}

namespace {

// VarFrameFree of frame id (1..100), whose slot holds capacity and count used.
int FreeSlot(ScriptContext* ctx, int id, uint16_t capacity, uint16_t used) {
    VarFrameSlot& s = ctx->vars.frames[id];
    // A table still locked as the current one is not given away.
    if (s.table && s.table == ctx->vars.tableHandle) return 0;
    VarEntry* locked = HeldFrameTable(ctx, id);
    SetHeldFrameTable(ctx, id, nullptr);
    if (s.table) GiveBackTable(ctx, s.table, capacity, used, locked);
    memset(&s, 0, sizeof s);
    s.lastAssigned = -1;
    return 1;
}

}  // namespace

int VarFrameFree(ScriptContext* ctx, int id) {
    if (id < 1 || id > MAX_FRAMES) return 0;
    const VarFrameSlot& s = ctx->vars.frames[id];
    return FreeSlot(ctx, id, s.capacity, s.count);
}

namespace {

// The new table is locked before the old one is let go, so a failure leaves
// the current table as it was.
// A function frame's table that stays locked (call_pool.h) is neither
// locked again nor let go here.
VarEntry* HeldTable(ScriptContext* ctx, uint16_t id, HGLOBAL table) {
    if (id == 0 || id > MAX_FRAMES || ctx->vars.frames[id].table != table) return nullptr;
    return HeldFrameTable(ctx, id);
}

int MakeCurrent(ScriptContext* ctx, uint16_t id, HGLOBAL table, uint32_t serial, uint32_t tick, uint16_t capacity,
                uint16_t count) {
    VarEntry* t = HeldTable(ctx, id, table);
    if (!t && id == 0) t = TakeMainTable(ctx, table);
    if (!t) t = static_cast<VarEntry*>(GlobalLock(table));
    if (!t) return 0;
    if (ctx->vars.tableHandle && ctx->host.varTable && !HeldTable(ctx, ctx->vars.frameId, ctx->vars.tableHandle)) {
        // The main table stays locked while another frame is current.
        bool kept = ctx->vars.frameId == 0 && id != 0 &&
                    KeepMainTable(ctx, ctx->vars.tableHandle, ctx->host.varTable);
        if (!kept) GlobalUnlock(ctx->vars.tableHandle);
    }
    ctx->host.varTable = t;
    ctx->vars.frameId = id;
    ctx->vars.tableHandle = table;
    ctx->vars.serial = serial;
    ctx->vars.tick = tick;
    ctx->vars.capacity = capacity;
    ctx->vars.count = count;
    return 1;
}

}  // namespace

int VarFrameSwitch(ScriptContext* ctx, int id, VarFrameSave* save) {
    if (id < 0 || id > MAX_FRAMES) return 0;
    VarFrameSlot& cur = ctx->vars.frames[ctx->vars.frameId <= MAX_FRAMES ? ctx->vars.frameId : 0];
    VarFrameSlot& next = ctx->vars.frames[id];
    if (!next.table) return 0;
    VarFrameSave s = {ctx->vars.frameId, ctx->vars.tableHandle, ctx->vars.serial, ctx->vars.tick,
                      ctx->vars.capacity};
    uint16_t count = ctx->vars.count;
    uint16_t nextCount = uint16_t(id) == ctx->vars.frameId ? count : next.count;
    if (!MakeCurrent(ctx, uint16_t(id), next.table, next.serial, next.tick, next.capacity, nextCount)) return 0;
    cur.count = count;
    if (save) *save = s;
    return 1;
}

int VarFrameRestore(ScriptContext* ctx, const VarFrameSave* save) {
    if (!save || save->frameId > MAX_FRAMES) return 0;
    VarFrameSlot& cur = ctx->vars.frames[ctx->vars.frameId <= MAX_FRAMES ? ctx->vars.frameId : 0];
    uint16_t count = ctx->vars.count;
    uint16_t back = save->frameId == ctx->vars.frameId ? count : ctx->vars.frames[save->frameId].count;
    if (!MakeCurrent(ctx, save->frameId, save->table, save->serial, save->tick, save->capacity, back)) return 0;
    cur.count = count;
    return 1;
}

void VarTableReserveEntryZero(ScriptContext* ctx) {
    VarEntry* t = ctx->host.varTable;
    if (!t || ctx->vars.capacity == 0) return;
    memset(&t[0], 0, sizeof t[0]);
    t[0].value.type = VT_Q_DECLARED;
    t[0].value.ival = -1;
    ctx->vars.count = 1;
}

void VarTableReleaseAll(ScriptContext* ctx) {
    VarEntry* t = ctx->host.varTable;
    if (!t) return;
    // (A plain number, or the reserved entry, holds nothing to let go of.)
    const uint32_t plain = VT_Q_INT | VT_Q_FLOAT | VT_Q_DECLARED;
    for (int i = 0; i < ctx->vars.count; ++i) {
        if (t[i].value.type == 0) continue;
        if ((t[i].value.type & ~plain) || t[i].value.wide) ReleaseValue(ctx, &t[i].value, i, VK_VAR);
        t[i].value.type = 0;
        t[i].name[0] = 0;
    }
}

namespace {

// Clears the first n entries of a table: a few, mostly, each in place (the
// C library's fill would be a call out of the module).
__attribute__((optimize("no-tree-loop-distribute-patterns"))) void ClearEntries(VarEntry* t, int n) {
    for (int i = 0; i < n; ++i) memset(&t[i], 0, sizeof t[i]);
}

}  // namespace

bool VarFrameEnterCall(ScriptContext* ctx, int id, VarFrameSave* save) {
    if (!VarFrameSwitch(ctx, id, save)) return false;
    VarTableReserveEntryZero(ctx);
    return true;
}

bool VarFrameLeaveCall(ScriptContext* ctx, int id, const VarFrameSave* save) {
    VarTableReleaseAll(ctx);
    // Cleared now, while it is locked as the current table, the table is
    // kept clean for the next call, which then need not clear it.
    if (ctx->host.varTable && ctx->vars.count) {
        ClearEntries(ctx->host.varTable, ctx->vars.count);
        ctx->vars.count = 0;
    }
    // The frame's capacity, and the count the restore leaves in its slot,
    // are read before the restore stores that count: a read of both fields
    // at once after it would wait for the store.
    bool current = id >= 1 && id <= MAX_FRAMES && ctx->vars.frameId == id;
    uint16_t capacity = current ? ctx->vars.frames[id].capacity : 0;
    uint16_t used = ctx->vars.count;
    bool ok = VarFrameRestore(ctx, save) != 0;
    if (ok && current) FreeSlot(ctx, id, capacity, used);
    else VarFrameFree(ctx, id);
    return ok;
}
