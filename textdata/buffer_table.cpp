// buffer_table.cpp: the binary-buffer table: handles, allocation and
// release, and the built-ins that allocate, free and describe buffers.
#include "textdata/buffer_table.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "extend/extend_services.h"

// Works on a free slot too, because each resource is tested before it is released. The block is
// unlocked first, since it stays locked for as long as the slot is in use.
void BinarySlotRelease(BinaryBufferSlot& s) {
    if (s.oleBstr) SysFreeString(s.oleBstr);
    if (s.oleSafeArray) SafeArrayDestroy(s.oleSafeArray);
    if (s.block) {
        GlobalUnlock(s.block);
        GlobalFree(s.block);
    }
    // Nulling block is what marks the slot free for BinaryHandleCheck and BinaryAllocBuffer, and
    // it keeps a second release from freeing the same pointers again.
    s = BinaryBufferSlot{};
}

// Unlike BinaryFreeBuffer, this does not ask DllStructUsesBuffer first.
void BinaryTableFreeAll(ScriptContext* ctx) {
    for (BinaryBufferSlot& s : ctx->buffers) BinarySlotRelease(s);
}

int BinaryHandleCheck(ScriptContext* ctx, int32_t handle) {
    // Widened to 64 bits because a very negative handle would overflow a 32-bit subtraction.
    // Handles run from 987659 to 987786, so 987661 gives slot 2.
    int64_t s = int64_t(handle) - BINARY_HANDLE_BASE;
    if (s < 0 || s >= BINARY_SLOTS || !ctx->buffers[s].block) {
        SetError(ctx, MSG_BINARYDATA_INVALID_BINARY_DATA_HANDLE_PASSED);
        return -1;
    }
    return int(s);
}

BinaryBufferSlot* BinarySlotOf(ScriptContext* ctx, int32_t handle) {
    int s = BinaryHandleCheck(ctx, handle);
    return s < 0 ? nullptr : &ctx->buffers[s];
}

int32_t BinaryAllocBuffer(ScriptContext* ctx, int32_t size) {
    // The lowest free slot wins, so the number of a freed handle comes back with a later
    // allocation.
    int s = 0;
    while (s < BINARY_SLOTS && ctx->buffers[s].block) ++s;
    if (s == BINARY_SLOTS) {
        SetError(ctx, MSG_BINARYDATA_TOO_MANY_OPEN_BINARY_DATA_HANDLES);
        return 0;
    }
    if (size < 0) {
        SetError(ctx, MSG_BINARYALLOC_COULD_NOT_ALLOCATE_OR_LOCK);
        return 0;
    }
    // A block of at least one byte, so that an empty buffer has an address
    // too (a movable block of no bytes cannot be locked).
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size ? SIZE_T(size) : 1);
    uint8_t* data = block ? static_cast<uint8_t*>(GlobalLock(block)) : nullptr;
    if (!data) {
        if (block) GlobalFree(block);
        SetError(ctx, MSG_BINARYALLOC_COULD_NOT_ALLOCATE_OR_LOCK);
        return 0;
    }
    BinaryBufferSlot& slot = ctx->buffers[s];
    // Starting from a cleared slot gives the new buffer end of data 0 and no OLE type.
    slot = BinaryBufferSlot{};
    slot.block = block;
    slot.data = data;
    // The requested size is kept, so an empty buffer reports 0 although its block has one byte.
    slot.size = size;
    return BINARY_HANDLE_BASE + s;
}

int BinaryFreeBuffer(ScriptContext* ctx, int32_t handle) {
    // Tested before the handle itself; a buffer in use by a structure stays allocated and the
    // answer is 0.
    if (DllStructUsesBuffer(ctx, handle)) return 0;
    int s = BinaryHandleCheck(ctx, handle);
    if (s < 0) return 0;
    BinarySlotRelease(ctx->buffers[s]);
    return 1;
}

int BinaryOleTypeSet(ScriptContext* ctx, int32_t handle, int32_t type) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, handle);
    if (!b) return 0;
    if (type == 0) {
        b->oleType = 0;
        return 1;
    }
    // The upper bound keeps the direction digit within 1 to 3 once the missing direction is ruled
    // out below.
    if (type < 0 || type > 399) {
        SetError(ctx, MSG_BINARYOLETYPE_INVALID_TYPE);
        return 0;
    }
    // For example, 208 splits into direction 2 and kind 8, while 8 has no direction, 200 has no
    // kind and 212 has a kind above 11.
    int dir = type / 100, kind = type % 100;
    if (dir == 0) {
        SetError(ctx, MSG_BINARYOLETYPE_TYPE_DOES_NOT_INCLUDE);
        return 0;
    }
    if (kind == 0) {
        SetError(ctx, MSG_BINARYOLETYPE_TYPE_DOES_NOT_INCLUDE_DATA);
        return 0;
    }
    if (kind > 11) {
        SetError(ctx, MSG_BINARYOLETYPE_INVALID_TYPE);
        return 0;
    }
    b->oleType = kind;
    b->oleDirection = dir;
    return 1;
}

// BinaryAlloc (size): the handle carries the buffer bit besides the integer bit.
void BiBinaryAlloc(BUILTIN_ARGS) {
    int32_t h = BinaryAllocBuffer(ctx, ArgInt(pack, 1));
    if (!h) return;
    SetResultInt(result, h);
    // BiBinaryBufInfo accepts a value only when both bits are present, so a plain integer with the
    // same number does not pass there.
    result->type = VT_Q_INT | VT_Q_BINBUF;
}

void BiBinaryFree(BUILTIN_ARGS) { BinaryFreeBuffer(ctx, ArgInt(pack, 1)); }

// BinaryBufInfo (handle as the caller's value, request).
void BiBinaryBufInfo(BUILTIN_ARGS) {
    const resultants* v = ArgValue(pack, 1);
    int32_t request = ArgInt(pack, 2);
    bool marked = (v->type & (VT_Q_INT | VT_Q_BINBUF)) == (VT_Q_INT | VT_Q_BINBUF) && !(v->type & VT_Q_ARRAY);
    // Request -1 is a pure test that answers 0 for a bad handle. It repeats the range check
    // because BinarySlotOf would set an error.
    if (request == -1) {
        int64_t s = int64_t(v->ival) - BINARY_HANDLE_BASE;
        SetResultInt(result, marked && s >= 0 && s < BINARY_SLOTS && ctx->buffers[s].block ? 1 : 0);
        return;
    }
    if (!marked) {
        SetError(ctx, MSG_BINARYDATA_INVALID_BINARY_DATA_HANDLE_PASSED);
        return;
    }
    BinaryBufferSlot* b = BinarySlotOf(ctx, v->ival);
    if (!b) return;
    switch (request) {
    case 0: SetResultInt(result, b->size); break;
    case 1: SetResultInt(result, int32_t(reinterpret_cast<uintptr_t>(b->data))); break;
    case 2: SetResultInt(result, b->eod); break;
    default: SetError(ctx, MSG_INVALID_REQUEST_NUMBER); break;
    }
}

void BiBinaryEODGet(BUILTIN_ARGS) {
    if (BinaryBufferSlot* b = BinarySlotOf(ctx, ArgInt(pack, 1))) SetResultInt(result, b->eod);
}

void BiBinaryEODSet(BUILTIN_ARGS) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!b) return;
    int32_t n = ArgInt(pack, 2);
    // Together with the negative check this keeps eod within 0 to size; a value equal to size is
    // allowed.
    if (n > b->size) {
        SetError(ctx, MSG_BINARYEODSET_SET_VALUE_BEYOND_END_OF_BUFFER);
        return;
    }
    if (n < 0) {
        SetError(ctx, MSG_BINARY_FUNCTIONS_INVALID_OFFSET);
        return;
    }
    int32_t old = b->eod;
    b->eod = n;
    SetResultInt(result, old);
}

void BiBinaryOleType(BUILTIN_ARGS) {
    if (BinaryOleTypeSet(ctx, ArgInt(pack, 1), ArgInt(pack, 2))) SetResultInt(result, 1);
}
