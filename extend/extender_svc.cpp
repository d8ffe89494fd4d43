// extender_svc.cpp: the service callbacks of the services record, through
// which an extender reads and sets script variables and array elements,
// describes, makes and fills arrays, uses binary buffers and adds extra
// error text. Each callback locks the context by its handle for the call,
// keeps the caller's error word and answers a code of its own.
#include "extend/extender_internal.h"
#include "com/com_services.h"
#include "engine/array_store.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/values.h"
#include "engine/var_frames.h"
#include "engine/var_pointers.h"
#include "engine/variables.h"
#include "system/system_services.h"

#include <string.h>

namespace {

// The smallest size a caller may state for a record. A larger stated size is accepted, but the
// callbacks still clear and fill just these 40 bytes.
const uint32_t kRecord = sizeof(ExtenderArg);

// The lock of a callback: the context (and optionally its current variable
// table) for the time of the call, with the error word kept.
class SvcLock {
public:
    // Heap pointers are worked out from heap.base, so it is reloaded from commitBase before a
    // helper uses it. The error word is zeroed so that a non-zero word later in the callback comes
    // from this call and not from an error that was already pending.
    explicit SvcLock(HGLOBAL h) : handle_(h) {
        ctx_ = h ? static_cast<ScriptContext*>(GlobalLock(h)) : nullptr;
        if (!ctx_) return;
        ctx_->heap.base = ctx_->heap.commitBase;
        savedError_ = ctx_->err.error;
        ctx_->err.error = 0;
    }
    // Undoes the constructor and LockTable in reverse. The error word and the table pointer live
    // inside the context block, so both are put back before the context itself is unlocked. With a
    // null ctx_ nothing was locked and nothing is undone.
    ~SvcLock() {
        if (!ctx_) return;
        if (table_) {
            GlobalUnlock(ctx_->vars.tableHandle);
            ctx_->host.varTable = savedTable_;
        }
        ctx_->err.error = savedError_;
        GlobalUnlock(handle_);
    }
    // A copy would unlock the same handles a second time, so copying is ruled out.
    SvcLock(const SvcLock&) = delete;
    SvcLock& operator=(const SvcLock&) = delete;
    ScriptContext* ctx() const { return ctx_; }
    // Call it at most once per object, and only after ctx() was found non-null: it reads ctx_
    // unchecked, and a second call would overwrite savedTable_ and leave one lock without its
    // unlock.
    bool LockTable() {
        if (!ctx_->vars.tableHandle) return false;
        savedTable_ = ctx_->host.varTable;
        table_ = static_cast<VarEntry*>(GlobalLock(ctx_->vars.tableHandle));
        if (!table_) return false;
        ctx_->host.varTable = table_;
        return true;
    }

private:
    HGLOBAL        handle_;
    ScriptContext* ctx_ = nullptr;
    // Non-null exactly while the table lock is held; the destructor goes by this to decide whether
    // to unlock.
    VarEntry*      table_ = nullptr;
    VarEntry*      savedTable_ = nullptr;
    uint16_t       savedError_ = 0;
};

// Tells whether a pointer lies in the script's own string heap, counting the 16 bytes from the
// sentinel on as inside. The store operations refuse such text, because releasing the old value
// first could free the very text about to be copied.
bool InHeap(ScriptContext* ctx, const void* p) {
    const uint8_t* b = ctx->heap.base;
    return p && b && static_cast<const uint8_t*>(p) >= b && static_cast<const uint8_t*>(p) < b + ctx->heap.sentinel + 16;
}

// Reads a value (variable or cell) into the record: op 1 ANSI preferred, 4
// UTF-16 preferred, 5 as stored. Answers 0, 11 (no memory) or 8/12 (COM).
int ReadValue(ScriptContext* ctx, ValueCore& v, ExtenderArg* rec, int op, int comFailure) {
    // In an array value the text field holds a block address, not a heap offset, so it must not
    // count as ANSI text.
    bool ansi = (v.type & VT_Q_TEXT) && v.text && !(v.type & VT_Q_ARRAY);
    bool wide = (v.type & VT_Q_WIDE) && v.wide;
    // The conversion works on the stored value itself, so a read can change the variable or cell.
    // It runs before the heap addresses are taken below, so those are worked out from the offsets
    // as they stand after any allocation.
    if (op == 1 && wide && !ansi) {
        if (!ValueToText(ctx, &v)) return 11;
        ansi = true;
    }
    if (op == 4 && ansi && !wide) {
        if (!ValueToTextW(ctx, &v)) return 11;
        wide = true;
    }
    memset(rec, 0, kRecord);
    rec->ival = v.ival;
    rec->fval = v.fval;
    // Both text bits are taken out and one is put back below, so the flags name the single
    // encoding that rec->text has, even when the value holds both forms.
    uint32_t flags = v.type & ~(VT_Q_TEXT | VT_Q_WIDE);
    // The record borrows: an array's block address is passed without adding a holder, and text is
    // passed as an address inside the heap, not as a copy.
    if (v.type & VT_Q_ARRAY) {
        rec->text = reinterpret_cast<void*>(uintptr_t(v.text));
    } else if (op == 1 ? ansi : op == 4 ? wide : (wide || ansi)) {
        bool takeWide = op == 4 || (op == 5 && wide);
        rec->text = takeWide ? static_cast<void*>(HeapPtrW(ctx, v.wide)) : static_cast<void*>(HeapPtr(ctx, v.text));
        flags |= takeWide ? VT_Q_WIDE : VT_Q_TEXT;
    } else if (ansi || wide) {
        bool takeWide = wide;
        rec->text = takeWide ? static_cast<void*>(HeapPtrW(ctx, v.wide)) : static_cast<void*>(HeapPtr(ctx, v.text));
        flags |= takeWide ? VT_Q_WIDE : VT_Q_TEXT;
    }
    rec->flags = flags;
    if (v.type & VT_Q_VARIANT) {
        // The extender's own copy; an object handle as a dispatch pointer.
        VARIANT copy;
        if (!ExtenderVariantForCall(ctx, v, &copy)) return comFailure;
        rec->variant = copy;
        // The variant now carries the object, so the object bit and the handle number in ival are
        // withheld from the extender.
        if (v.type & VT_Q_OBJECT) {
            rec->flags &= ~VT_Q_OBJECT;
            rec->ival = 0;
        }
    } else {
        rec->variant = v.variant;
    }
    return 0;
}

// Stores the record's value into an empty value v. Answers 0, or the code
// for an object (object), no memory (memory).
int StoreValue(ScriptContext* ctx, ValueCore& v, const ExtenderArg* rec, int object, int memory) {
    // The old contents of v are wiped without being released. Callers therefore fill a local value
    // and copy it into the variable or cell only when the answer is 0.
    memset(&v, 0, sizeof v);
    v.ival = rec->ival;
    v.fval = rec->fval;
    uint32_t f = rec->flags;
    // Only these four bits are taken over from the extender; the array, variant and text bits are
    // added below once their data has really been stored.
    v.type = f & (VT_Q_INT | VT_Q_FLOAT | VT_Q_BINBUF | VT_Q_FILE);
    if (f & VT_Q_ARRAY) {
        auto* a = static_cast<ArrayBlockHeader*>(rec->text);
        // The block is shared, not copied, so the new value counts as one more holder. A null
        // block sets no array bit and leaves the numbers alone.
        if (a) {
            ArrayAddHolder(a);
            v.text = uint32_t(uintptr_t(a));
            v.type |= VT_Q_ARRAY;
        }
    } else if (f & VT_Q_VARIANT) {
        if (f & VT_Q_OBJECT) return object;
        ValueCore src;
        memset(&src, 0, sizeof src);
        src.variant = rec->variant;
        ComVariantCopy(ctx, VT_Q_VARIANT, &src, &v);
        // ComVariantCopy is judged by the error word. This works because SvcLock zeroed the word
        // at the start of the callback; an older error would look like a failed copy.
        if (HasError(ctx)) return object;
        v.type |= VT_Q_VARIANT;
    } else if ((f & VT_Q_WIDE) && rec->text) {
        v.wide = HeapDupWide(ctx, static_cast<const wchar_t*>(rec->text));
        if (!v.wide) return memory;
        v.type |= VT_Q_WIDE;
    } else if ((f & VT_Q_TEXT) && rec->text) {
        v.text = HeapDupText(ctx, static_cast<const char*>(rec->text));
        if (!v.text) return memory;
        v.type |= VT_Q_TEXT;
    }
    // A record that gave no kind of value becomes an integer: flags 0 with ival 7 stores the
    // integer 7.
    if (!(v.type & VT_Q_HASVALUE)) v.type |= VT_Q_INT;
    return 0;
}

// Answers the address only where it really is text, so that InHeap is not asked about an array
// block or a variant's unused field.
const void* RecordText(const ExtenderArg* rec) {
    if ((rec->flags & VT_Q_ARRAY) || (rec->flags & VT_Q_VARIANT)) return nullptr;
    if (rec->flags & (VT_Q_WIDE | VT_Q_TEXT)) return rec->text;
    return nullptr;
}

// A new entry for the folded name: the highest free entry below the count,
// else a new one at the end. Null when the table is full.
VarEntry* NewEntry(ScriptContext* ctx, const char* folded) {
    VarEntry* t = ctx->host.varTable;
    int index = -1;
    // Stops at 1, so entry 0 is not reused. A free entry has both a zero type and an empty name;
    // VarAccess leaves such gaps when it deletes an entry that is not the last.
    for (int i = ctx->vars.count - 1; i >= 1; --i)
        if (t[i].value.type == 0 && !t[i].name[0]) {
            index = i;
            break;
        }
    if (index < 0) {
        // The last slot of the table stays unused: with a capacity of 100, a count of 98 still
        // gives index 98, while a count of 99 is refused.
        if (ctx->vars.count + 1 >= ctx->vars.capacity) return nullptr;
        index = ctx->vars.count++;
    }
    VarEntry& e = t[index];
    memset(&e, 0, sizeof e);
    lstrcpynA(e.name, folded, sizeof e.name);
    // Marks the entry as taken even if storing its value then fails.
    e.value.type = VT_Q_DECLARED;
    return &e;
}

int VarAccess(ScriptContext* ctx, const char* folded, ExtenderArg* rec, int op) {
    int i = FindVarIndex(ctx, folded);
    VarEntry* e = i == NO_VAR_INDEX ? nullptr : &ctx->host.varTable[i];
    switch (op) {
    case 1:
    case 4:
    case 5:
        if (!e) return 7;
        return ReadValue(ctx, e->value, rec, op, 8);
    case 2: {
        // Checked before the old value is released, so a refused text leaves the variable
        // unchanged.
        if (InHeap(ctx, RecordText(rec))) return 16;
        if (!e) {
            e = NewEntry(ctx, folded);
            if (!e) return 9;
        } else {
            ReleaseValue(ctx, &e->value, i, VK_VAR);
            memset(&e->value, 0, sizeof e->value);
            e->value.type = VT_Q_DECLARED;
        }
        ValueCore v;
        // The old value is gone by now. If this fails, the variable remains declared but without a
        // value.
        int code = StoreValue(ctx, v, rec, 10, 11);
        if (code) return code;
        e->value = v;
        return 0;
    }
    case 3:
        // Deleting an unknown name counts as success.
        if (!e) return 0;
        ReleaseValue(ctx, &e->value, i, VK_VAR);
        memset(e, 0, sizeof *e);
        // The count shrinks only when the last entry goes. An earlier entry becomes a gap instead,
        // since moving the others would change their indexes.
        if (i == ctx->vars.count - 1) --ctx->vars.count;
        return 0;
    default: return 12;
    }
}

// The array block of a record, checked: 0 or the code of the failed check
// (bad record, not an array, no block or no dimensions, no cells).
int ArrayOfRecord(const ExtenderArg* rec, uint32_t size, ArrayBlockHeader** out, int base) {
    // Answers base to base + 3 in the order of the checks, so base 2 gives 2 to 5. The block must
    // prove live before its header is read, and out is written only on success.
    if (!rec || size < kRecord) return base;
    if (!(rec->flags & VT_Q_ARRAY)) return base + 1;
    auto* a = static_cast<ArrayBlockHeader*>(rec->text);
    if (!a || !ArrayBlockLive(a) || a->dimCount == 0) return base + 2;
    if (!a->cells || !a->cellCount) return base + 3;
    *out = a;
    return 0;
}

int64_t CellNumber(ScriptContext* ctx, ArrayBlockHeader* a, int32_t s1, int32_t s2, int32_t s3, int32_t s4,
                   int32_t s5) {
    // The result is not range-checked here; callers must compare it with 0 and cellCount before
    // using it.
    int32_t subs[5] = {s1, s2, s3, s4, s5};
    return ArrayCellIndex(ctx, a, subs);
}

// Gives every element that lacks it the ANSI (toAnsi) or UTF-16 form.
int ArrayStringsConvert(ScriptContext* ctx, ArrayBlockHeader* a, bool toAnsi) {
    if (a->dimCount == 0 || ArrayCellsUnwritable(a)) return 1;
    for (uint32_t i = 0; i < a->cellCount; ++i) {
        ValueCore& c = a->cells[i];
        // An element that is itself an array is skipped, not descended into.
        if (c.type & VT_Q_ARRAY) continue;
        bool ansi = (c.type & VT_Q_TEXT) && c.text, wide = (c.type & VT_Q_WIDE) && c.wide;
        // The keeper is made anew for each element, so one failed conversion neither stops the
        // loop nor shows in the answer, which is still 0.
        ErrorWordKeeper keep(ctx, ErrorKeep::Always);
        if (toAnsi && wide && !ansi) ValueToText(ctx, &c);
        if (!toAnsi && ansi && !wide) ValueToTextW(ctx, &c);
        keep.Restore();   // an element without memory stays as it was
    }
    return 0;
}

int ArrayConvert(HGLOBAL context, ExtenderArg* array, uint32_t size, bool toAnsi) {
    ArrayBlockHeader* a = nullptr;
    int code = ArrayOfRecord(array, size, &a, 2);
    if (code) return code;
    SvcLock lock(context);
    if (!lock.ctx()) return 5;
    if (!lock.LockTable()) return 6;
    return ArrayStringsConvert(lock.ctx(), a, toAnsi);
}

}  // namespace

void ExtenderValueClear(ScriptContext* ctx, ExtenderArg* record) {
    if (record->flags & VT_Q_ARRAY) {
        // ReleaseMyArray takes the address of a 32-bit slot, so the block address goes through a
        // local one.
        uint32_t slot = uint32_t(uintptr_t(record->text));
        if (slot) ReleaseMyArray(ctx, &slot, 0);
        record->text = nullptr;
    }
    if (record->flags & VT_Q_VARIANT) VariantClear(&record->variant);
    // Text is not freed, since a read lends heap addresses. With the flags at zero, a second clear
    // of the same record does nothing.
    record->flags = 0;
}

extern "C" int32_t __cdecl ExtSvcVarAccess(HGLOBAL context, const char* name, ExtenderArg* record, uint32_t size,
                                           int32_t op) {
    if (!name || !name[0]) return 2;
    size_t len = strlen(name);
    // Matches the 68-byte buffer below: 67 characters and the terminator fit. Longer names are
    // refused, not cut.
    if (len >= 68) return 3;
    // Operation 3, the delete, needs no record and so is not checked here.
    if ((op == 1 || op == 2 || op == 4 || op == 5) && (!record || size < kRecord)) return 4;
    SvcLock lock(context);
    ScriptContext* ctx = lock.ctx();
    if (!ctx) return 5;
    if (!lock.LockTable()) return 6;
    // A name that begins with the marker points at a variable of a particular frame. The target
    // name comes from ParseVarPointer and skips the lowering and folding below.
    if (len >= VARPTR_MIN_LEN && strncmp(name, VARPTR_MARKER, VARPTR_MARKER_LEN) == 0) {
        VarPointer ptr;
        char target[31];
        if (!ParseVarPointer(ctx, name, &ptr, target)) return 13;
        if (ptr.frame == ctx->vars.frameId) return VarAccess(ctx, target, record, op);
        VarFrameSave save;
        if (!VarFrameSwitch(ctx, ptr.frame, &save)) return 14;
        // The code is held back so that the caller's frame is restored whether or not the access
        // worked. A failed restore answers 15 in its place.
        int code = VarAccess(ctx, target, record, op);
        if (!VarFrameRestore(ctx, &save)) return 15;
        return code;
    }
    char lower[68];
    lstrcpynA(lower, name, sizeof lower);
    // Lowered before folding, so names that differ only in case reach the same variable.
    CharLowerA(lower);
    char folded[31];
    FoldVarName(lower, folded);
    return VarAccess(ctx, folded, record, op);
}

extern "C" int32_t __cdecl ExtSvcVarAccessW(HGLOBAL context, const wchar_t* name, ExtenderArg* record, uint32_t size,
                                            int32_t op) {
    char ansi[68] = "";
    if (name) {
        wchar_t cut[31];
        // At most 30 characters of the name are used; a longer name is cut, where the ANSI
        // callback would accept up to 67.
        lstrcpynW(cut, name, 31);
        UINT codePage = CP_ACP;
        // Locked only to read the code page and unlocked at once, as the ANSI callback takes its
        // own lock. If the lock fails, the system code page serves and that callback reports the
        // bad context.
        if (auto* ctx = context ? static_cast<ScriptContext*>(GlobalLock(context)) : nullptr) {
            codePage = ctx->settings.codePage;
            GlobalUnlock(context);
        }
        WideCharToMultiByte(codePage, 0, cut, -1, ansi, sizeof ansi, nullptr, nullptr);
    }
    // A null name is passed on as null, so it gets the same answer 2 as in the ANSI callback.
    return ExtSvcVarAccess(context, name ? ansi : nullptr, record, size, op);
}

extern "C" int32_t __cdecl ExtSvcArrayElement(HGLOBAL context, ExtenderArg* array, int32_t s1, int32_t s2, int32_t s3,
                                              int32_t s4, int32_t s5, ExtenderArg* value, uint32_t size,
                                              int32_t op) {
    ArrayBlockHeader* a = nullptr;
    if (!array || size < kRecord) return 2;
    if (!(array->flags & VT_Q_ARRAY)) return 3;
    a = static_cast<ArrayBlockHeader*>(array->text);
    if (!a || !ArrayBlockLive(a) || a->dimCount == 0) return 4;
    if (!a->cellCount) return 5;
    bool reads = op == 1 || op == 4 || op == 5;
    if ((reads || op == 2) && !value) return 6;
    SvcLock lock(context);
    ScriptContext* ctx = lock.ctx();
    if (!ctx) return 7;
    int64_t n = CellNumber(ctx, a, s1, s2, s3, s4, s5);
    if (n < 0 || n >= int64_t(a->cellCount)) return 8;
    if (!a->cells) return 9;
    ValueCore* cell = &a->cells[n];
    // Reads ask for a writable cell too, because ReadValue may add a missing text form to the cell
    // itself.
    if ((reads || op == 2) ? PointerProbeWrite(cell, sizeof *cell) : PointerProbeRead(cell, sizeof *cell)) return 10;
    if (!lock.LockTable()) return 11;
    if (reads) return ReadValue(ctx, *cell, value, op, 12);
    if (op == 3) {
        ReleaseValue(ctx, cell, 0, VK_CELL);
        memset(cell, 0, sizeof *cell);
        return 0;
    }
    if (op != 2) return 16;
    // This refusal and the next come before the release, so the cell keeps its old value when
    // either applies.
    if (InHeap(ctx, RecordText(value))) return 17;
    if (value->flags & VT_Q_ARRAY) return 13;
    ReleaseValue(ctx, cell, 0, VK_CELL);
    memset(cell, 0, sizeof *cell);
    ValueCore v;
    int code = StoreValue(ctx, v, value, 14, 15);
    if (code) {
        // The old value has been released, so a failed store leaves the integer 0 in place of an
        // empty cell. A text without memory, for example, answers 15 and the cell reads 0.
        CellSetInt(cell, 0);
        return code;
    }
    *cell = v;
    return 0;
}

extern "C" int32_t __cdecl ExtSvcArraySwap(HGLOBAL context, ExtenderArg* array, uint32_t size, int32_t s1, int32_t s2,
                                           int32_t s3, int32_t s4, int32_t s5, int32_t t1, int32_t t2, int32_t t3,
                                           int32_t t4, int32_t t5) {
    ArrayBlockHeader* a = nullptr;
    int code = ArrayOfRecord(array, size, &a, 2);
    if (code) return code;
    SvcLock lock(context);
    ScriptContext* ctx = lock.ctx();
    if (!ctx) return 6;
    int64_t m = CellNumber(ctx, a, s1, s2, s3, s4, s5), n = CellNumber(ctx, a, t1, t2, t3, t4, t5);
    if (m < 0 || n < 0 || m >= int64_t(a->cellCount) || n >= int64_t(a->cellCount)) return 7;
    ValueCore* x = &a->cells[m];
    ValueCore* y = &a->cells[n];
    if (PointerProbeWrite(x, sizeof *x) || PointerProbeWrite(y, sizeof *y)) return 8;
    // Whole cells are exchanged, so ownership of text, arrays and variants moves with them and no
    // holder count changes. Swapping a cell with itself is harmless.
    ValueCore tmp = *x;
    *x = *y;
    *y = tmp;
    return 0;
}

extern "C" int32_t __cdecl ExtSvcArrayInfo(HGLOBAL context, ExtenderArg* record, uint32_t size, void* other,
                                           uint32_t otherSize, int32_t op) {
    if (!record || size < kRecord) return 2;
    ArrayBlockHeader* a = nullptr;
    // Operation 2 makes a new array, so whatever the record held before is not examined.
    if (op != 2) {
        if (!(record->flags & VT_Q_ARRAY)) return 3;
        a = static_cast<ArrayBlockHeader*>(record->text);
        if (!a || !ArrayBlockLive(a)) return 4;
    }
    SvcLock lock(context);
    ScriptContext* ctx = lock.ctx();
    if (!ctx) return 5;
    if (!lock.LockTable()) return 6;
    switch (op) {
    case 1: {
        if (!other || otherSize < 32) return 7;
        auto* o = static_cast<uint8_t*>(other);
        // The 32-byte answer has the dimensions from offset 0, the dimension count at 20, the
        // element type at 21, the cell count at 24 and the cell size field at 28. Bytes 22 and 23
        // stay zero.
        memset(o, 0, 32);
        memcpy(o, a->dims, sizeof a->dims);
        o[20] = a->dimCount;
        o[21] = a->elementType;
        memcpy(o + 24, &a->cellCount, 4);
        memcpy(o + 28, &a->cellBytes, 4);
        return 0;
    }
    case 2: {
        if (!other || otherSize < 20) return 7;
        const auto* d = static_cast<const uint32_t*>(other);
        // Counts sizes up to the first zero: 3, 4, 0, 7, 0 makes two dimensions, though all five
        // numbers are passed on.
        int dims = 0;
        while (dims < 5 && d[dims]) ++dims;
        resultants made;
        ClearValue(&made);
        int r = CreateMyArray(ctx, &made, int(d[0]), int(d[1]), int(d[2]), int(d[3]), int(d[4]), 0, dims);
        if (r < 0) {
            // The reason is read from the error word and turned into an answer code; SvcLock then
            // restores the caller's word, so the script does not see this error.
            switch (ctx->err.error) {
            case 1628: return 8;
            case 1630: return 9;
            case 1644: return 10;
            case 1631: return 11;
            default: return 1;
            }
        }
        // The record is overwritten without releasing its old contents. The new block is not
        // released here, so the record now holds it until operation 4 clears it.
        memset(record, 0, kRecord);
        record->flags = VT_Q_ARRAY;
        record->text = ArrayOf(&made);
        return 0;
    }
    case 3: {
        const auto* v = static_cast<const ExtenderArg*>(other);
        if (!v || otherSize < kRecord) return 7;
        if (a->dimCount == 0) return 13;
        if (ArrayCellsUnwritable(a)) return 14;
        ValueCore value;
        // One private copy serves as the source for the whole fill and is released after the loop,
        // whatever the outcome.
        int code = StoreValue(ctx, value, v, 1, 15);
        if (code) return code;
        // The order matters when several bits are set: text goes before numbers, and UTF-16 before
        // ANSI. A value with none of the four bits answers 12.
        int kind = (value.type & VT_Q_WIDE) ? CELL_STORE_WIDE
                   : (value.type & VT_Q_TEXT) ? CELL_STORE_TEXT
                   : (value.type & VT_Q_FLOAT) ? CELL_STORE_FLOAT
                   : (value.type & VT_Q_INT) ? CELL_STORE_INT : 0;
        int answer = 0;
        if (!kind) answer = 12;
        // Stops at the first cell that fails; cells already filled keep the new value.
        for (uint32_t i = 0; !answer && i < a->cellCount; ++i)
            if (!ArrayCellStore(ctx, &a->cells[i], &value, kind, 0)) answer = ctx->err.error == MSG_OUT_OF_MEMORY_FOR_STRINGS ? 15 : 1;
        ReleaseValue(ctx, &value, 0, VK_CELL);
        return answer;
    }
    case 4: ExtenderValueClear(ctx, record); return 0;
    default: return 16;
    }
}

extern "C" int32_t __cdecl ExtSvcBinaryBuffer(HGLOBAL context, int32_t handle, int32_t bytes, int32_t op) {
    int slot = handle - BINARY_HANDLE_BASE;
    // Operation 1 chooses the slot itself, so its handle argument is ignored. For the others the
    // slot is the handle less the base.
    if (op != 1 && (slot < 0 || slot >= BINARY_SLOTS)) return -2;
    SvcLock lock(context);
    ScriptContext* ctx = lock.ctx();
    if (!ctx) return -3;
    if (!lock.LockTable()) return -4;
    if (op == 1) {
        for (int i = 0; i < BINARY_SLOTS; ++i) {
            BinaryBufferSlot& b = ctx->buffers[i];
            if (b.block) continue;
            // At least one byte is asked for, because a movable block of size 0 is created
            // discarded and cannot be locked. The slot still records a size of 0.
            HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes > 0 ? SIZE_T(bytes) : 1);
            uint8_t* data = block ? static_cast<uint8_t*>(GlobalLock(block)) : nullptr;
            if (!data) {
                if (block) GlobalFree(block);
                return -6;
            }
            b = BinaryBufferSlot{};
            b.block = block;
            // The block stays locked after the return, so the address that operation 3 answers
            // holds until the slot is released.
            b.data = data;
            b.size = bytes > 0 ? bytes : 0;
            b.eod = 0;
            return BINARY_HANDLE_BASE + i;
        }
        return -5;
    }
    BinaryBufferSlot& b = ctx->buffers[slot];
    switch (op) {
    case 2:
        // A buffer that holds a structure's bytes goes with the structure.
        if (DllStructUsesBuffer(ctx, handle)) return -2;
        if (b.block) BinarySlotRelease(b);
        b = BinaryBufferSlot{};
        return 0;
    case 3: return int32_t(uintptr_t(b.data));
    case 4: return b.eod;
    case 5: return b.size;
    case 6: {
        // The end-of-data mark may equal the size but not pass it: with a size of 100, 100 is
        // accepted and 101 answers -7. Success answers the previous mark.
        if (bytes > b.size || bytes < 0) return -7;
        int32_t old = b.eod;
        b.eod = bytes;
        return old;
    }
    default: return -8;
    }
}

extern "C" int32_t __cdecl ExtSvcAddErrorInfo(HGLOBAL context, const char* text) {
    SvcLock lock(context);
    if (!lock.ctx()) return 2;
    // Null or empty text adds nothing and still answers 0.
    if (text && text[0]) ErrorInfoAppend(lock.ctx(), text);
    return 0;
}

extern "C" int32_t __cdecl ExtSvcArrayToAnsi(HGLOBAL context, ExtenderArg* array, uint32_t size) {
    return ArrayConvert(context, array, size, true);
}

extern "C" int32_t __cdecl ExtSvcArrayToWide(HGLOBAL context, ExtenderArg* array, uint32_t size) {
    return ArrayConvert(context, array, size, false);
}
