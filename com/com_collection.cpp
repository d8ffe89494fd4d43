// com_collection.cpp: walking COM collections (through the _NewEnum
// enumerator) and one-dimensional safe arrays: the next-element and reset
// steps, the ForEach services of the statement loop, and the built-ins
// ObjectCollectionOpen, ObjectCollectionNext and ObjectCollectionClose.
#include "com/com_value.h"
#include "com/com_services.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/keywords.h"
#include "engine/values.h"

#include <string.h>

namespace {

bool IsSafeArrayValue(const ValueCore* v) { return (v->type & VT_Q_VARIANT) && (v->variant.vt & VT_ARRAY); }

// A deep copy of a value record (own texts, own COM part, an array reference).
void FullCopy(ScriptContext* ctx, const resultants* src, resultants* dst) {
    ClearValue(dst);
    CopyValue(ctx, src, dst, 0, VK_VALUE | VD_VALUE | VM_KEEPARRAY | VM_COPYVARIANT | VM_LOCKARRAY);
}

// Releases a record that owns everything it holds, whatever its link.
void ReleaseOwned(ScriptContext* ctx, resultants* v) {
    // ClearValueCore has to run first, while the record still names what it holds. ClearValue then
    // just resets the fields, as it does for fresh records elsewhere.
    ClearValueCore(ctx, v);
    ClearValue(v);
}

}  // namespace

class CEnumBuilder {
public:
    virtual ~CEnumBuilder() {}
    // Returns the result of Invoke, not of the query for IEnumVARIANT. A success can therefore
    // leave *cell as it was, which is why CollectionNext passes in a null cell and tests both the
    // HRESULT and the pointer.
    static HRESULT GetEnumerator(IDispatch* disp, IEnumVARIANT** cell) {
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        VARIANT res;
        VariantInit(&res);
        // DISPID_NEWENUM is the reserved id of _NewEnum, so no name look-up is needed. Both flags
        // are passed because a server may offer it as a method or as a property.
        HRESULT hr = disp->Invoke(DISPID_NEWENUM, IID_NULL, 0x400, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none,
                                  &res, nullptr, nullptr);
        if (FAILED(hr)) return hr;
        IUnknown* u = (res.vt == VT_UNKNOWN || res.vt == VT_DISPATCH) ? res.punkVal : nullptr;
        if (u) u->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(cell));
        VariantClear(&res);
        return hr;
    }
};

// Gives 1 with element filled, or 0 both at the end and on an error, which callers tell apart
// through HasError. *changed reports that the collection's own state was touched, so that callers
// can carry a safe array's position back to its variable.
int CollectionNext(ScriptContext* ctx, ValueCore* coll, ValueCore* element, int* changed) {
    *changed = 0;
    if (IsObjectValue(coll)) {
        CComObjectAg* h = HandleOf(coll);
        // The enumerator is made on the first step and stays in the handle, so the walk continues
        // across calls and is shared by whoever uses the same handle.
        if (!h->enumerator) {
            if (!h->Disp()) {
                SetError(ctx, MSG_OLE_UNABLE_TO_PERFORM_ENUMERATION_OF);
                return 0;
            }
            HRESULT hr = CEnumBuilder::GetEnumerator(h->Disp(), &h->enumerator);
            if (FAILED(hr) || !h->enumerator) {
                SetError(ctx, MSG_OLE_UNABLE_TO_PERFORM_ENUMERATION_OF);
                return 0;
            }
            *changed = 1;
        }
        VARIANT e;
        VariantInit(&e);
        ULONG got = 0;
        HRESULT hr = h->enumerator->Next(1, &e, &got);
        if (hr != S_OK || got != 1) {
            // The end (or a failing enumerator): the next walk starts again
            // with a fresh enumerator, which sees the collection as it is then.
            VariantClear(&e);
            h->enumerator->Release();
            h->enumerator = nullptr;
            return 0;
        }
        CResultVar r(ctx, element);
        int ok = r.AssignVariant(&e);
        VariantClear(&e);
        return ok && !HasError(ctx) ? 1 : 0;
    }
    if (IsSafeArrayValue(coll)) {
        *changed = 1;
        // The position is zero-based and lives in ival. For three elements the calls see pos 0, 1
        // and 2 and leave ival at 3; the fourth finds pos 3 out of range, sets ival back to 0 and
        // returns 0, so the array can be walked again.
        int32_t pos = coll->ival;
        SafeArrayDimsInfo info;
        uint16_t saved = ctx->err.error;
        int ok = 0;
        if (SafeArrayDims(ctx, coll, &info) && info.count == 1 && pos >= 0 && pos < info.size[0]) {
            CResultVar r(ctx, coll);
            ok = r.SafeArrayElementGet(1, &pos, element);
        }
        if (ok) {
            coll->ival = pos + 1;
            return 1;
        }
        // A failure at position 0 means this walk has given no element, as with an empty or a
        // two-dimensional array, and is an error. Later it is the normal end, so the error word is
        // put back as it was on entry.
        if (pos <= 0) {
            SetError(ctx, MSG_OLE_UNABLE_TO_PERFORM_ENUMERATION_OF);
        } else {
            ctx->err.error = saved;
        }
        coll->ival = 0;
        return 0;
    }
    SetError(ctx, MSG_OLE_UNABLE_TO_PERFORM_ENUMERATION_OF);
    return 0;
}

int CollectionReset(ScriptContext*, ValueCore* coll, int* changed) {
    *changed = 0;
    if (IsObjectValue(coll)) {
        CComObjectAg* h = HandleOf(coll);
        // Without an enumerator no walk has begun and there is nothing to rewind. For objects
        // *changed stays 0, because their position lives in the handle and not in the record.
        if (!h || !h->enumerator) return 0;
        h->enumerator->Reset();
        return 1;
    }
    if (IsSafeArrayValue(coll)) {
        coll->ival = 0;
        *changed = 1;
        return 1;
    }
    return 0;
}

int ForEachComNext(ScriptContext* ctx, resultants* collection, resultants* loopVariable) {
    int changed = 0;
    ValueCore element = {};
    int got = CollectionNext(ctx, collection, &element, &changed);
    if (changed && collection->variable != QEL_NO_VAR) {
        // The variable's value itself is the record's (shared): only the
        // safe array's position lives outside the record.
        if (collection->variable != QEL_CELL_VAR) {
            int frame = collection->frame == QEL_NO_FRAME ? ctx->vars.frameId : collection->frame;
            if (frame == ctx->vars.frameId && collection->variable < ctx->vars.count) {
                ValueCore& v = ctx->host.varTable[collection->variable].value;
                // The loop body may have given the variable another value, so the position is
                // stored only if it is still a safe array.
                if (IsSafeArrayValue(&v)) v.ival = collection->ival;
            }
        } else if (collection->cell) {
            static_cast<ValueCore*>(collection->cell)->ival = collection->ival;
        }
    }
    if (got) {
        if (loopVariable->variable != QEL_NO_VAR) {
            if (!WriteBackValue(ctx, *loopVariable, &element)) {
                ClearValueCore(ctx, &element);
                return 0;
            }
        } else {
            // The element is moved, not copied: the old content is released, the bytes are taken
            // over, and element is zeroed so that the ClearValueCore below finds nothing to free.
            ClearValueCore(ctx, loopVariable);
            memcpy(static_cast<ValueCore*>(loopVariable), &element, sizeof element);
            memset(&element, 0, sizeof element);
        }
    }
    ClearValueCore(ctx, &element);
    return got;
}

void ForEachComReset(ScriptContext* ctx, resultants* collection) {
    int changed = 0;
    CollectionReset(ctx, collection, &changed);
    if (changed && collection->variable != QEL_NO_VAR && collection->variable != QEL_CELL_VAR) {
        int frame = collection->frame == QEL_NO_FRAME ? ctx->vars.frameId : collection->frame;
        if (frame == ctx->vars.frameId && collection->variable < ctx->vars.count) {
            ValueCore& v = ctx->host.varTable[collection->variable].value;
            if (IsSafeArrayValue(&v)) v.ival = 0;
        }
    }
}

// ObjectCollectionOpen, ObjectCollectionNext, ObjectCollectionClose (value).
void BiObjectCollection(BUILTIN_ARGS) {
    (void)count;
    (void)wide;
    resultants* a = ArgValue(pack, 1);
    if (id == KW_OBJECTCOLLECTIONOPEN) {
        resultants copy;
        FullCopy(ctx, a, &copy);
        if (HasError(ctx)) {
            ReleaseOwned(ctx, &copy);
            return;
        }
        ValueCore element = {};
        int changed;
        // A trial step: a value that cannot be walked raises its error here, at opening. The
        // element is thrown away, and CollectionReset then puts the position back to the start.
        CollectionNext(ctx, &copy, &element, &changed);
        ClearValueCore(ctx, &element);
        if (HasError(ctx)) {
            ReleaseOwned(ctx, &copy);
            return;
        }
        CollectionReset(ctx, &copy, &changed);
        // The result takes over what copy owned, so copy is not released on this path.
        memcpy(static_cast<ValueCore*>(result), static_cast<ValueCore*>(&copy), sizeof(ValueCore));
        result->variable = QEL_NO_VAR;
        result->frame = QEL_NO_FRAME;
        return;
    }
    if (id == KW_OBJECTCOLLECTIONNEXT) {
        int changed = 0;
        ValueCore element = {};
        int got = CollectionNext(ctx, a, &element, &changed);
        if (changed && a->variable != QEL_NO_VAR && a->variable != QEL_CELL_VAR && IsSafeArrayValue(a)) {
            int frame = a->frame == QEL_NO_FRAME ? ctx->vars.frameId : a->frame;
            if (frame == ctx->vars.frameId && a->variable < ctx->vars.count)
                ctx->host.varTable[a->variable].value.ival = a->ival;
        }
        if (got) memcpy(static_cast<ValueCore*>(result), &element, sizeof element);
        else ClearValueCore(ctx, &element);
        return;
    }
    // Close: a walked object no longer holds the collection.
    SetResultInt(result, 0);
    CComObjectAg* h = HandleOf(a);
    if (h && h->enumerator && a->variable != QEL_NO_VAR) {
        ValueCore nul = {};
        nul.variant.vt = VT_NULL;
        nul.type = VT_Q_VARIANT;
        WriteBackValue(ctx, *a, &nul);
        // WriteBackValue has replaced the object in the variable, so the argument record must stop
        // reading as an object.
        a->type = VT_Q_INT;
    }
}
