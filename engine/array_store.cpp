// array_store.cpp: array blocks: creation, holders and release, rebinding
// the holders of a replaced block, subscripts, cell index, cell stores and
// the cell text of the debugger.
#include "engine/array_store.h"
#include "engine/errors.h"
#include "engine/evaluator.h"
#include "engine/guard.h"
#include "engine/heap.h"
#include "engine/keywords.h"
#include "engine/numtext.h"
#include "engine/thread_slot.h"
#include "engine/udf.h"
#include "engine/values.h"
#include "engine/var_frames.h"
#include "com/com_services.h"
#include "textdata/strprim.h"

#include <string.h>

#include <unordered_set>

namespace {

// Creates array blocks, counts their holders, destroys them and reaches their cells. CreateMyArray
// returns a block without holders. Variables, argument records and ArrayHold objects add theirs,
// and ReleaseMyArray drops one or destroys the block with its cells. A set of live addresses and a
// per-thread pin list are shared by these paths, so a destroyed or replaced block can be cleared
// or changed wherever a frame table, running call or pin names it. Subscript evaluation can run
// script code, so it works through a hold and rereads the block's address after each expression.
const uint32_t kHeader = sizeof(ArrayBlockHeader);
const uint32_t kCell = sizeof(ValueCore);
// Kept below 4294967296, so once a size has passed this limit the byte count and the cell count
// both fit the 32-bit header fields.
const double kMaxBlockBytes = 4000000000.0;

}  // namespace

volatile long g_arrayLiveGeneration = 0;

namespace {

// The blocks that CreateMyArray made and that are not freed yet, so that a
// stale address is never taken for a block. The generation changes with
// every block that leaves the set: a block found in the set stays known to
// be there while the generation is the same.
SRWLOCK g_liveLock = SRWLOCK_INIT;
// Made by the first Register under the exclusive lock. While it is null, lookups simply answer
// that the block is not known.
std::unordered_set<uintptr_t>* g_live = nullptr;
volatile long g_blocksAlive = 0;

// The pin list of each thread.
ThreadSlot<ArrayPin> g_pins;
inline ArrayPin*& PinHead() { return g_pins.get(); }

// Running out of memory while the set grows is caught here and answered as false, so the lock is
// still released and the caller can give the block back.
bool Register(ArrayBlockHeader* a) {
    AcquireSRWLockExclusive(&g_liveLock);
    bool ok = true;
    try {
        if (!g_live) g_live = new std::unordered_set<uintptr_t>;
        g_live->insert(uintptr_t(a));
    } catch (const std::exception&) {
        ok = false;
    }
    ReleaseSRWLockExclusive(&g_liveLock);
    if (ok) InterlockedIncrement(&g_blocksAlive);
    return ok;
}

bool Registered(const ArrayBlockHeader* a) {
    AcquireSRWLockShared(&g_liveLock);
    bool live = g_live && g_live->count(uintptr_t(a));
    ReleaseSRWLockShared(&g_liveLock);
    return live;
}

}  // namespace

bool ArrayBlockKnownWork(ScriptContext* ctx, const ArrayBlockHeader* a) {
    uint32_t block = uint32_t(uintptr_t(a));
    // The generation is read before the lookup on purpose. If another thread frees a block in
    // between, the remembered generation is already old, the quick test in ArrayBlockKnown fails
    // and the set is asked again.
    long generation = g_arrayLiveGeneration;
    if (!block) return false;
    if (!Registered(a)) return false;
    ctx->run.knownArray = block;
    ctx->run.knownArrayGeneration = uint32_t(generation);
    return true;
}

namespace {

inline bool KnownBlock(ScriptContext* ctx, const ArrayBlockHeader* a) { return ArrayBlockKnown(ctx, a); }

void Unregister(ArrayBlockHeader* a) {
    AcquireSRWLockExclusive(&g_liveLock);
    // Only an address that was in the set changes the generation and the count, so freeing a block
    // that an extender made leaves both alone. The generation moves while the lock is still held,
    // together with the removal.
    bool had = g_live && g_live->erase(uintptr_t(a));
    if (had) InterlockedIncrement(&g_arrayLiveGeneration);
    ReleaseSRWLockExclusive(&g_liveLock);
    if (had) InterlockedDecrement(&g_blocksAlive);
}

inline bool IsToken(ScriptContext* ctx, int id) { return ctx->token.kind == TK_KEYWORD && ctx->token.id == id; }
inline void ReleaseTemp(ScriptContext* ctx, resultants* v) { ReleaseValue(ctx, v, 0, VK_VALUE | VM_KEEPARRAY); }

// ---- Probes: one byte of every page of the cell storage ----

struct ProbeRange {
    volatile uint8_t* p;
    uint32_t n;
};

void ProbeRead(void* arg) {
    auto* r = static_cast<ProbeRange*>(arg);
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < r->n; i += 4096) sink = sink + r->p[i];
    // The steps of 4096 start at the range's own address, which need not be a page boundary. A
    // range of 200 bytes that starts 4000 bytes into a page is stepped on only at offset 0; offset
    // 199 lies on the next page and is reached only here.
    if (r->n) sink = sink + r->p[r->n - 1];
    (void)sink;
}

void ProbeWrite(void* arg) {
    auto* r = static_cast<ProbeRange*>(arg);
    // Each byte is written back with the value just read, so the contents stay the same. The
    // volatile pointer keeps these accesses from being dropped.
    for (uint32_t i = 0; i < r->n; i += 4096) r->p[i] = r->p[i];
    if (r->n) r->p[r->n - 1] = r->p[r->n - 1];
}

int Probe(const void* p, uint32_t n, bool write) {
    // An empty range passes even with a null address, so an array without cells counts as
    // accessible; a null address with a length counts as a failure.
    if (!n) return 0;
    if (!p) return 1;
    ProbeRange r{static_cast<volatile uint8_t*>(const_cast<void*>(p)), n};
    return GuardedCall(write ? ProbeWrite : ProbeRead, &r) ? 1 : 0;
}

void FreeBlock(ArrayBlockHeader* a) {
    // The address leaves the set before the memory is given back. Otherwise a new allocation at
    // the same address could be taken for the old block.
    Unregister(a);
    HGLOBAL h = GlobalHandle(a);
    if (!h) return;
    // Undoes the lock that CreateMyArray took and kept, since the block stays locked at one
    // address for its whole life.
    GlobalUnlock(h);
    GlobalFree(h);
}

// ---- Walking the holders outside the block ----

// Calls f(value) for every variable entry of every frame's table: the
// current one directly, the others locked for the walk. With wholeTables
// every entry up to the capacity (the shut-down walk), else the used ones.
template <class F> void ForEachVariable(ScriptContext* ctx, bool wholeTables, F f) {
    bool currentSeen = false;
    for (int k = 0; k <= MAX_FRAMES; ++k) {
        VarFrameSlot& s = ctx->vars.frames[k];
        if (!s.table) continue;
        // The current frame's live entry count is in ctx->vars, not in its slot, so that frame has
        // to be recognised by both its table handle and its number.
        bool current = s.table == ctx->vars.tableHandle && k == ctx->vars.frameId;
        VarEntry* t;
        int n;
        bool locked = false;
        if (current && ctx->host.varTable) {
            t = ctx->host.varTable;
            n = wholeTables ? ctx->vars.capacity : ctx->vars.count;
            currentSeen = true;
        } else {
            t = static_cast<VarEntry*>(GlobalLock(s.table));
            if (!t) continue;
            locked = true;
            n = wholeTables ? s.capacity : (current ? ctx->vars.count : s.count);
            if (current) currentSeen = true;
        }
        for (int i = 0; i < n; ++i) f(t[i].value);
        if (locked) GlobalUnlock(s.table);
    }
    // Reached when no slot matched the current table. Without this pass its variables would keep
    // the address of a block that is gone or replaced.
    if (!currentSeen && ctx->host.varTable) {
        int n = wholeTables ? ctx->vars.capacity : ctx->vars.count;
        for (int i = 0; i < n; ++i) f(ctx->host.varTable[i].value);
    }
}

// Calls f(value) for every argument record of running user-defined
// functions and of pinned packs, and g(slot) for every pinned block slot.
template <class F, class G> void ForEachPinned(ScriptContext* ctx, F f, G g) {
    // The count is held to MAX_UDF before descriptors are looked up, and with no call running the
    // descriptors are skipped altogether. Running calls have records 1 to paramCount visited, at
    // most 16, while a pinned pack also has record 0 visited.
    int n = ctx->udf.functionCount < MAX_UDF ? ctx->udf.functionCount : MAX_UDF;
    for (int i = 0; i < n && ctx->udf.callDepth > 0; ++i) {
        UdfDescriptor* d = UdfAt(ctx, i);
        if (!d || !d->runningArgs) continue;
        for (int j = 1; j <= d->paramCount && j <= 16; ++j) f(static_cast<ValueCore&>(d->runningArgs->arg[j]));
    }
    for (ArrayPin* p = PinHead(); p; p = p->next) {
        if (p->pack)
            for (int j = 0; j <= 16; ++j) f(static_cast<ValueCore&>(p->pack->arg[j]));
        if (p->slot) g(*p->slot);
    }
}

// The array flag must be tested first, because the same field holds a string heap offset in a text
// value, and such an offset could equal a block address by chance.
inline bool Names(const ValueCore& v, uint32_t block) { return (v.type & VT_Q_ARRAY) && v.text == block; }

// After a block is destroyed nothing may name it any more.
void ForgetBlock(ScriptContext* ctx, uint32_t block, bool wholeTables) {
    // Only the address is cleared and the array flag stays, so the variable remains an array that
    // has no block. Readers therefore test the address for zero as well as the flag.
    auto clear = [block](ValueCore& v) {
        if (Names(v, block)) v.text = 0;
    };
    ForEachVariable(ctx, wholeTables, clear);
    ForEachPinned(ctx, clear, [block](uint32_t& slot) {
        if (slot == block) slot = 0;
    });
}

}  // namespace

// ---- Creation ----

extern "C" int __cdecl CreateMyArray(ScriptContext* ctx, resultants* result, int d1, int d2, int d3, int d4, int d5,
                                     int elementType, int dims) {
    int32_t d[ARRAY_MAX_DIMS] = {d1, d2, d3, d4, d5};
    for (int i = 0; i < ARRAY_MAX_DIMS; ++i)
        if (i >= dims) d[i] = 0;
    for (int i = 0; i < ARRAY_MAX_DIMS; ++i)
        if (d[i] < 0) {
            SetError(ctx, MSG_ARRDIMENSION_INVALID_ARRAY_DIMENSION);
            return -1;
        }
    int n = 0;
    if (d[0] != 0) {
        // The dimension count is the position of the last size that is not 0. Sizes 3, 4, 0, 0, 0
        // give 2 dimensions, while 3, 0, 5 give 3 and then fail in the next loop on the 0 in the
        // middle.
        for (int i = 0; i < ARRAY_MAX_DIMS; ++i)
            if (d[i]) n = i + 1;
        for (int i = 0; i < n; ++i)
            if (d[i] == 0) {
                SetError(ctx, MSG_ARRDIMENSION_CANNOT_HAVE_0_DIMENSION);
                return -1;
            }
    }
    // The product grows by at most 31 bits a step and stops at the limit,
    // so 64 bits always hold it.
    uint64_t cells = n ? 1 : 0;
    for (int i = 0; i < n; ++i) {
        cells *= uint32_t(d[i]);
        if (double(cells) * kCell + kHeader > kMaxBlockBytes) {
            SetError(ctx, MSG_ARRDIMENSION_ARRAY_TOO_LARGE);
            return -1;
        }
    }
    uint64_t bytes = kHeader + cells * kCell;
    // The zero fill matters: a cell of type 0 is an empty one, which release and store both skip
    // without looking at its other fields.
    HGLOBAL h = bytes <= 0xFFFFFFFFull ? GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(bytes)) : nullptr;
    ArrayBlockHeader* a = h ? static_cast<ArrayBlockHeader*>(GlobalLock(h)) : nullptr;
    if (!a) {
        if (h) GlobalFree(h);
        SetError(ctx, MSG_ARRDIMENSION_UNABLE_TO_ALLOCATE_OR_LOCK);
        return -1;
    }
    if (!Register(a)) {
        GlobalUnlock(h);
        GlobalFree(h);
        SetError(ctx, MSG_ARRDIMENSION_UNABLE_TO_ALLOCATE_OR_LOCK);
        return -1;
    }
    for (int i = 0; i < ARRAY_MAX_DIMS; ++i) a->dims[i] = uint32_t(d[i]);
    a->dimCount = uint8_t(n);
    a->elementType = uint8_t(elementType);
    a->reserved = 0;
    a->cells = reinterpret_cast<ValueCore*>(reinterpret_cast<uint8_t*>(a) + kHeader);
    a->cellCount = uint32_t(cells);
    a->cellBytes = uint32_t(cells * kCell);
    // The new block is a temporary until someone calls ArrayAddHolder. ArrayIsTemporary recognises
    // it by this 0.
    a->holders = 0;
    // The old contents of result are overwritten without being released, so the caller must pass a
    // value that owns nothing.
    ValueCore* v = result;
    memset(&v->variant, 0, sizeof v->variant);
    v->variant.vt = VT_EMPTY;
    v->fval = 0.0;
    v->ival = 0;
    v->type = VT_Q_ARRAY;
    v->text = uint32_t(uintptr_t(a));
    v->wide = 0;
    return n ? 1 : 0;
}

long ArrayBlocksAlive() { return g_blocksAlive; }

int ArrayBlockLive(const ArrayBlockHeader* a) {
    if (!a) return 0;
    if (Registered(a)) return 1;
    // A block that an extender made itself: a movable block is all we know.
    return GlobalHandle(a) ? 1 : 0;
}

int ArrayIsTemporary(const ValueCore* v) {
    if (!(v->type & VT_Q_ARRAY) || !v->text) return 0;
    const ArrayBlockHeader* a = ArrayOf(v);
    return ArrayBlockLive(a) && a->holders == 0;
}

// A block without a cell address counts as unreadable, but an empty array made by CreateMyArray
// has an address and 0 bytes, and so counts as readable.
int ArrayCellsUnreadable(const ArrayBlockHeader* a) {
    if (!a || !a->cells) return 1;
    return Probe(a->cells, a->cellBytes, false);
}

int ArrayCellsUnwritable(ArrayBlockHeader* a) {
    if (!a || !a->cells) return 1;
    return Probe(a->cells, a->cellBytes, true);
}

// ---- Holders ----

void ArrayAddHolder(ArrayBlockHeader* a) {
    if (a) ++a->holders;
}

// With 3 holders the count becomes 2 and the block stays. With 1, or with 0 as for a temporary,
// the block is destroyed, and force destroys it whatever the count. The slot is cleared before
// anything else, so a second call with the same slot does nothing.
int ReleaseMyArray(ScriptContext* ctx, uint32_t* slot, int force) {
    uint32_t block = *slot;
    ArrayBlockHeader* a = reinterpret_cast<ArrayBlockHeader*>(uintptr_t(block));
    *slot = 0;
    if (!a || (!KnownBlock(ctx, a) && !GlobalHandle(a))) return 0;  // as ArrayBlockLive
    if (!force && a->holders > 1) {
        --a->holders;
        return 1;
    }
    bool hadCells = a->dimCount != 0;
    if (hadCells) {
        if (ArrayCellsUnwritable(a)) return 0;
        ValueCore* cells = ArrayCells(a);
        for (uint32_t i = 0; i < a->cellCount; ++i)
            if (cells[i].type) ReleaseValue(ctx, &cells[i], QEL_CELL_VAR, VK_CELL);
    }
    a->holders = 0;
    // Names are cleared while the block still exists, because its address may be handed out again
    // once it is freed. A forced release walks the tables up to their capacity, not just the used
    // entries.
    ForgetBlock(ctx, block, force != 0);
    FreeBlock(a);
    return hadCells ? 1 : 0;
}

// Changes addresses only and leaves both holder counts as they are; ArrayMoveLocks carries the
// count over. Rebinding has to come first, since ArrayMoveLocks frees the old block without
// clearing the values that name it.
void ArrayRebindRefs(ScriptContext* ctx, ArrayBlockHeader* newBlock, ArrayBlockHeader* old) {
    uint32_t from = uint32_t(uintptr_t(old)), to = uint32_t(uintptr_t(newBlock));
    if (!from || from == to) return;
    auto rebind = [from, to](ValueCore& v) {
        if (Names(v, from)) v.text = to;
    };
    ForEachVariable(ctx, false, rebind);
    ForEachPinned(ctx, rebind, [from, to](uint32_t& slot) {
        if (slot == from) slot = to;
    });
}

void ArrayMoveLocks(ArrayBlockHeader* newBlock, ArrayBlockHeader* old) {
    if (!old || old == newBlock) return;
    // The old count replaces the new block's count and is not added to it, so holders added to the
    // new block beforehand are lost.
    if (newBlock) newBlock->holders = old->holders;
    old->holders = 0;
    FreeBlock(old);
}

int ArrayRefViaPointer(ScriptContext* ctx, resultants* arg) {
    if (!(arg->type & VT_Q_ARRAY) || !arg->text) return 1;
    // An argument that came from an expression or from a cell has no variable to update, which
    // counts as success.
    if (arg->variable == QEL_NO_VAR || arg->variable == QEL_CELL_VAR) return 1;
    int frame = arg->frame == QEL_NO_FRAME ? ctx->vars.frameId : arg->frame;
    VarFrameSave save;
    bool switched = false;
    // Variables are reached through the current table, so another frame's table is made current
    // for the update and the former one restored before returning.
    if (frame != ctx->vars.frameId) {
        if (!VarFrameSwitch(ctx, frame, &save)) {
            SetError(ctx, MSG_UNABLE_TO_ACCESS_VARIABLE_VIA_POINTER);
            return 0;
        }
        switched = true;
    }
    int i = arg->variable;
    if (ctx->host.varTable && i < ctx->vars.count) {
        ValueCore& v = ctx->host.varTable[i].value;
        if (!(v.type & VT_Q_ARRAY)) {
            // The variable's old value is freed in full before the block address goes in. The
            // address shares its field with the text offset, so storing it earlier would lose the
            // offset of the text that has to be freed.
            if (v.type & VT_Q_VARIANT) ComValueFree(v.type, &v);
            v.type &= ~(VT_Q_VARIANT | VT_Q_OBJECT);
            if ((v.type & VT_Q_TEXT) && v.text) VFree(ctx, v.text);
            v.type &= ~VT_Q_TEXT;
            v.text = arg->text;
            v.type |= VT_Q_ARRAY;
            // One hold for the variable, one for the argument record, whose
            // release after the call drops it again.
            ArrayAddHolder(ArrayOf(&v));
            ArrayAddHolder(ArrayOf(&v));
        }
    }
    if (switched && !VarFrameRestore(ctx, &save)) {
        SetError(ctx, MSG_ERROR_ACCESSING_VARIABLE_TABLE);
        return 0;
    }
    return 1;
}

// ---- Holds ----

void ArrayPinPush(ArrayPin* pin) {
    ArrayPin*& head = PinHead();
    pin->next = head;
    head = pin;
}

void ArrayPinPop(ArrayPin* pin) {
    // The whole list is searched rather than just its head, so a pin can be removed in any order.
    // The list belongs to the thread, so a pin must be popped on the thread that pushed it.
    for (ArrayPin** p = &PinHead(); *p; p = &(*p)->next)
        if (*p == pin) {
            *p = pin->next;
            return;
        }
}

// Any earlier block is let go first, and a null block leaves the hold empty. Once pinned, slot_
// follows the block through ArrayRebindRefs and becomes 0 if the block is destroyed.
void ArrayHold::Take(ArrayBlockHeader* a) {
    Drop();
    if (!a) return;
    slot_ = uint32_t(uintptr_t(a));
    ArrayAddHolder(a);
    ArrayPinPush(&pin_);
    pinned_ = true;
}

void ArrayHold::Drop() {
    if (pinned_) {
        ArrayPinPop(&pin_);
        pinned_ = false;
    }
    // ReleaseMyArray clears slot_, so the destructor does nothing more after an explicit Drop. If
    // the block was destroyed meanwhile, slot_ is already 0 and no count is dropped.
    if (slot_) ReleaseMyArray(ctx_, &slot_, 0);
}

// ---- Cells ----

int64_t ArrayCellIndex(ScriptContext*, const ArrayBlockHeader* a, const int32_t subs[5]) {
    if (!a) return -1;
    int n = a->dimCount < ARRAY_MAX_DIMS ? a->dimCount : ARRAY_MAX_DIMS;
    int64_t index = 0;
    for (int i = 0; i < n; ++i) {
        if (subs[i] < 0) return -1;
        // Each step multiplies by the size of the next dimension and adds its subscript. In a 3 by
        // 4 array, subscripts 1, 2 give 0 * 3 + 1 = 1 and then 1 * 4 + 2 = 6.
        index = index * int64_t(a->dims[i]) + subs[i];
        // Stopping here keeps the next multiplication within 64 bits. The answer is larger than
        // any 32-bit cell count, so the callers' bounds check rejects it.
        if (index > int64_t(0xFFFFFFFF)) return int64_t(0xFFFFFFFF) + 1;  // past every array
    }
    return index;
}

void ArrayCellSubscripts(const ArrayBlockHeader* a, uint32_t index, int32_t subs[5]) {
    for (int i = 0; i < ARRAY_MAX_DIMS; ++i) subs[i] = 0;
    int n = a->dimCount < ARRAY_MAX_DIMS ? a->dimCount : ARRAY_MAX_DIMS;
    // Undoes ArrayCellIndex from the last dimension to the first. For index 6 in a 3 by 4 array, 6
    // % 4 gives 2 and leaves 1, then 1 % 3 gives 1, so the subscripts are 1, 2. A size of 0 is
    // taken as 1 to avoid dividing by zero.
    for (int i = n - 1; i >= 0; --i) {
        uint32_t d = a->dims[i] ? a->dims[i] : 1;
        subs[i] = int32_t(index % d);
        index /= d;
    }
}

int ArrayCellStore(ScriptContext* ctx, ValueCore* cell, const ValueCore* value, int kind, int byPointer) {
    // The cell is emptied before value is read, so value must not be the cell itself. The type is
    // set only after a copy has succeeded, so a failed text store leaves an empty cell.
    if (cell->type) ReleaseValue(ctx, cell, QEL_CELL_VAR, VK_CELL);
    memset(cell, 0, sizeof *cell);
    switch (kind) {
    case CELL_STORE_INT:
        cell->ival = value->ival;
        cell->type = VT_Q_INT;
        return 1;
    case CELL_STORE_FLOAT:
        cell->fval = value->fval;
        cell->type = VT_Q_FLOAT;
        return 1;
    case CELL_STORE_TEXT: {
        const char* s = byPointer ? reinterpret_cast<const char*>(uintptr_t(value->text)) : HeapPtr(ctx, value->text);
        // A null source is stored as an empty text, which leaves offset 0 to mean only that the
        // heap had no room.
        uint32_t off = HeapDupText(ctx, s ? s : "");
        if (!off) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return 0;
        }
        cell->text = off;
        cell->type = VT_Q_TEXT;
        return 1;
    }
    case CELL_STORE_WIDE: {
        const wchar_t* s =
            byPointer ? reinterpret_cast<const wchar_t*>(uintptr_t(value->wide)) : HeapPtrW(ctx, value->wide);
        uint32_t off = HeapDupWide(ctx, s ? s : L"");
        if (!off) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return 0;
        }
        cell->wide = off;
        cell->type = VT_Q_WIDE;
        return 1;
    }
    default: return 0;
    }
}

// ---- Subscripts ----

int EvalSubscriptList(ScriptContext* ctx, ArrayHold& hold, int32_t subs[5], int* count) {
    *count = 0;
    ArrayBlockHeader* a = hold.block();
    if (!a || a->dimCount == 0) {
        SetError(ctx, MSG_ARRAY_EMPTY);
        return 0;
    }
    if (!a->cells) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return 0;
    }
    int n = 0;
    for (;;) {
        // Steps past the opening bracket on the first pass and past the comma on later ones.
        get_token(ctx);
        if (HasError(ctx)) return 0;
        resultants v;
        ClearValue(&v);
        ProcessSubExpression(ctx, &v, 0, 0, nullptr);
        // A subscript may run script code that replaces or lets go of the
        // array: what counts is the block as it is now.
        a = hold.block();
        // The first failing test decides the error, and the order counts: the block must exist
        // before its sizes are read, and the value must be an integer before it is compared. The
        // error is kept in e so that the temporary is released on every outcome before returning.
        int e = 0;
        bool close = IsToken(ctx, KW_RBRACKET);
        if (HasError(ctx)) e = ctx->err.error;
        else if (!a) e = MSG_ERROR_ACCESSING_ARRAY_DATA;
        else if (!close && !IsToken(ctx, KW_COMMA)) e = MSG_ARRAY_VARIABLE_ILLEGAL_SYNTAX;
        else if (!ValueToInteger(ctx, &v, 1)) e = HasError(ctx) ? ctx->err.error : MSG_ARRAY_DIMENSIONS_MUST_BE_NUMERIC;
        else if (n >= a->dimCount) e = MSG_ARRAY_VARIABLE_ILLEGAL_SYNTAX;
        else if (v.ival < 0 || uint32_t(v.ival) >= a->dims[n]) e = MSG_ARRAY_SUBSCRIPT_OUT_OF_BOUNDS;
        // Copied out before the value is released, since the release may clear it.
        int32_t s = v.ival;
        ReleaseTemp(ctx, &v);
        if (e) {
            SetError(ctx, e);
            return 0;
        }
        subs[n++] = s;
        if (close) break;
        // A comma after the last dimension is refused before the next expression runs. For [1,2,3]
        // on a two-dimensional array the 3 is never evaluated, while [1] ends the loop and fails
        // the count test below.
        if (n >= a->dimCount) {
            SetError(ctx, MSG_ARRAY_VARIABLE_ILLEGAL_SYNTAX);
            return 0;
        }
    }
    if (n < a->dimCount) {
        SetError(ctx, MSG_ARRAY_VARIABLE_WITH_INCORRECT_NUMBER_OF);
        return 0;
    }
    *count = n;
    return 1;
}

ValueCore* ArrayHeldCell(ScriptContext* ctx, ArrayHold& hold, const int32_t subs[5], int count) {
    ArrayBlockHeader* a = hold.block();
    if (!a || !a->cells) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return nullptr;
    }
    if (count != a->dimCount) {
        SetError(ctx, MSG_ARRAY_SUBSCRIPT_OUT_OF_BOUNDS);
        return nullptr;
    }
    // The subscripts are checked again because script code may have replaced the block since they
    // were read. Checking the index alone is not enough: in a 3 by 4 array, subscripts 0, 5 give
    // index 5, which is below 12 but belongs to cell 1, 1.
    for (int i = 0; i < count; ++i)
        if (subs[i] < 0 || uint32_t(subs[i]) >= a->dims[i]) {
            SetError(ctx, MSG_ARRAY_SUBSCRIPT_OUT_OF_BOUNDS);
            return nullptr;
        }
    int64_t index = ArrayCellIndex(ctx, a, subs);
    if (index < 0 || index >= int64_t(a->cellCount)) {
        SetError(ctx, MSG_ARRAY_SUBSCRIPT_OUT_OF_BOUNDS);
        return nullptr;
    }
    ValueCore* cell = ArrayCells(a) + index;
    // The cells of a block made here are always there; one an extender
    // made is tried first.
    if (!KnownBlock(ctx, a) && Probe(cell, kCell, false)) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return nullptr;
    }
    return cell;
}

int EvalSubscripts(ScriptContext* ctx, ArrayBlockHeader* block, ValueCore** cell) {
    *cell = nullptr;
    if (!block) {
        SetError(ctx, MSG_ARRAY_EMPTY);
        return 0;
    }
    // Noted before the hold adds its own holder. A block held by one variable goes from 1 to 2
    // with the hold; if it is back at 1 after the subscripts ran, only this hold is left.
    bool wasHeld = block->holders > 0;
    ArrayHold hold(ctx);
    hold.Take(block);
    int32_t subs[5] = {0, 0, 0, 0, 0};
    int n = 0;
    if (!EvalSubscriptList(ctx, hold, subs, &n)) return 0;
    ValueCore* c = ArrayHeldCell(ctx, hold, subs, n);
    if (!c) return 0;
    if (wasHeld && hold.block()->holders <= 1) {
        // Its holders let go of the array while the subscripts ran: the
        // cell goes with this hold.
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return 0;
    }
    *cell = c;
    return 1;
}

// ---- The debugger's view of a cell ----

int ArrayCellText(ScriptContext* ctx, int varIndex, const char* subscripts, char* out, int size) {
    if (size <= 0 || !out) return 0;
    out[0] = 0;
    if (!ctx->host.varTable || varIndex < 0 || varIndex >= ctx->vars.count || !subscripts) return 0;
    const ValueCore& v = ctx->host.varTable[varIndex].value;
    if (!(v.type & VT_Q_ARRAY) || !v.text) return 0;
    ArrayBlockHeader* a = ArrayOf(&v);
    if (!a->dimCount || !a->cells || !a->cellCount) return 0;
    int32_t subs[5] = {0, 0, 0, 0, 0};
    int n = 0;
    const char* p = subscripts;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        char num[21];
        int k = 0;
        while (*p && *p != ',' && *p != ' ' && *p != '\t') {
            // At most 20 characters are taken for one subscript, which leaves room in num for the
            // closing zero.
            if (k >= 20) return 0;
            num[k++] = *p++;
        }
        num[k] = 0;
        if (!k || !IsIntegerText(num) || n >= a->dimCount) return 0;
        int32_t s = TextToInt(num);
        if (s < 0 || uint32_t(s) >= a->dims[n]) return 0;
        subs[n++] = s;
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        // After a number and its blanks only a comma or the end may follow, so "1 2" is refused. A
        // trailing comma, as in "1,", fails on the next pass because no digits are found.
        if (*p != ',') return 0;
        ++p;
    }
    if (n != a->dimCount) return 0;
    int64_t index = ArrayCellIndex(ctx, a, subs);
    if (index < 0 || index >= int64_t(a->cellCount)) return 0;
    const ValueCore* c = ArrayCells(a) + index;
    if (Probe(c, kCell, false)) return 0;
    char buf[FLOAT_TEXT_MAX];
    const char* text = "";
    // An array cell is kept out of this branch because its text field is a block address, not a
    // heap offset. Cells of kinds not handled here give an empty text and still answer 1.
    if ((c->type & VT_Q_TEXT) && !(c->type & VT_Q_ARRAY)) {
        text = c->text ? HeapPtr(ctx, c->text) : "";
    } else if (c->type & VT_Q_INT) {
        IntToText(c->ival, buf, 10);
        text = buf;
    } else if (c->type & VT_Q_FLOAT) {
        double x = c->fval;
        ErrorWordKeeper keep(ctx, ErrorKeep::Always);
        if (FormatFloat(ctx, &x, buf)) text = buf;
    }
    xstrcpy(ctx, out, text, size);
    return 1;
}

const char* SkipBracketGroup(const char* text) {
    if (!text) return nullptr;
    while (*text == ' ' || *text == '\t') ++text;
    if (*text != '[') return nullptr;
    int depth = 0;
    char quote = 0;
    // By characters: the trail byte of a double-byte character is no bracket.
    for (const char* p = text; *p; p = TextChar<char>::Next(p)) {
        char c = *p;
        if (TextChar<char>::Width(p) == 2) continue;
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        // Inside quotes brackets do not count, and only the same quote character ends them. In
        // [a["]"]].x the depth goes to 2, the quoted bracket is skipped, and the last two brackets
        // bring it to 0, so the answer points at the dot.
        if (c == '"' || c == '\'' || c == '`') quote = c;
        else if (c == '[') ++depth;
        else if (c == ']' && --depth == 0) return p + 1;
    }
    // The text ended inside the group or inside a quote.
    return nullptr;
}

int IsSubscriptThenDot(const char* text) {
    const char* p = SkipBracketGroup(text);
    // The dot must follow the bracket at once; a blank between them gives 0.
    return p && *p == '.';
}

bool CellSetText(ScriptContext* ctx, ValueCore* cell, const char* s, size_t len) {
    // The limit keeps len + 1 from wrapping in 32 bits. A text that is too long takes the same
    // path as a full heap, and the cell is left untouched.
    uint32_t off = len < 0x7FFFFFF0u ? VMalloc(ctx, uint32_t(len + 1)) : 0;
    if (!off) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return false;
    }
    char* p = HeapPtr(ctx, off);
    // Exactly len characters are copied, so s needs no closing zero, and zeros inside the text are
    // kept.
    memcpy(p, s, len);
    p[len] = 0;
    cell->text = off;
    cell->type = VT_Q_TEXT;
    return true;
}

bool CellSetText(ScriptContext* ctx, ValueCore* cell, const wchar_t* s, size_t len) {
    // The limit is about half of the narrow one because each unit takes 2 bytes: the longest
    // accepted text needs (0x3FFFFFEF + 1) * 2 = 0x7FFFFFE0 bytes.
    uint32_t off = len < 0x3FFFFFF0u ? VMalloc(ctx, uint32_t((len + 1) * 2)) : 0;
    if (!off) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return false;
    }
    wchar_t* p = HeapPtrW(ctx, off);
    memcpy(p, s, len * 2);
    p[len] = 0;
    cell->wide = off;
    cell->type = VT_Q_WIDE;
    return true;
}
