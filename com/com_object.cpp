// com_object.cpp: the object value and its handle record (CComObjectAg):
// making, copying and destroying it, the dispatch record with its member
// cache, the object's type information, and the conversions between
// object values and plain dispatch variants.
#include "com/com_value.h"
#include "com/clr_host.h"
#include "com/com_builder.h"
#include "com/com_services.h"
#include "engine/array_store.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/values.h"

#include <new>
#include <string.h>

namespace {

// Builds, copies and destroys the record behind an object value, and turns plain dispatch variants
// into object values and back. AssignVariant and ToObjectHandle borrow an IDispatch from a
// variant, wrap it in a builder and pass that to MakeObject, which fetches the type information
// and stores the new record in the value. The record is marked by a bare VT_BYREF in the variant,
// and the free, copy and conversion routines look for that mark before they treat the variant as
// an ordinary one. Each object value owns its record, so copying a value duplicates the record and
// freeing the value deletes it.
uint32_t DispidHash(DISPID id) {
    int32_t x = int32_t(id);
    // The sums go through uint32_t because they are meant to wrap, and signed overflow is
    // undefined. The right shifts work on the signed x, so a negative DISPID such as
    // DISPID_NEWENUM (-4) spreads its sign bits downward.
    x = int32_t(uint32_t(x) + ~(uint32_t(x) << 15));
    x = x ^ (x >> 10);
    x = int32_t(uint32_t(x) + (uint32_t(x) << 3));
    x = x ^ (x >> 6);
    x = int32_t(uint32_t(x) + ~(uint32_t(x) << 11));
    x = x ^ (x >> 16);
    return uint32_t(x);
}

}  // namespace

// ---- Member cache ----

MemberCache::~MemberCache() {
    if (!buckets) return;
    for (uint32_t b = 0; b < bucketCount; ++b) {
        MemberCacheNode* n = buckets[b];
        while (n) {
            MemberCacheNode* next = n->next;
            delete n;
            n = next;
        }
    }
    delete[] buckets;
}

// Creates the table on first use and does nothing when it exists. The trailing parentheses zero
// the bucket heads, which the chain walks depend on to find their end. bucketCount must have its
// final value by now, since lookups and the destructor both use it with this table.
bool MemberCache::MakeBuckets() {
    if (buckets) return true;
    buckets = new (std::nothrow) MemberCacheNode*[bucketCount]();
    return buckets != nullptr;
}

bool MemberCache::Lookup(DISPID id, bool put, CDispParams* out) const {
    if (!buckets) return false;
    uint32_t h = DispidHash(id);
    // The hash is compared first as a cheap filter. The put flag is part of the key, because
    // reading and assigning a property share one DISPID but can need different call descriptions.
    for (MemberCacheNode* n = buckets[h % bucketCount]; n; n = n->next)
        if (n->hash == h && n->put == uint8_t(put) && n->dispid == id) {
            *out = n->desc;
            // The caller gets a copy with pending reset, so state left from one call can't leak
            // into the next.
            out->pending = 0;
            return true;
        }
    return false;
}

bool MemberCache::Store(DISPID id, bool put, const CDispParams& desc) {
    if (!MakeBuckets()) return false;
    uint32_t h = DispidHash(id);
    MemberCacheNode** head = &buckets[h % bucketCount];
    for (MemberCacheNode* n = *head; n; n = n->next)
        if (n->hash == h && n->put == uint8_t(put) && n->dispid == id) {
            // A second store under the same key replaces the description in place, so a key has
            // one node and count grows only for new keys.
            n->desc = desc;
            n->desc.pending = 0;
            return true;
        }
    MemberCacheNode* n = new (std::nothrow) MemberCacheNode;
    // The chain has not been touched yet, so running out of memory leaves the cache as it was and
    // the caller can go on without the entry.
    if (!n) return false;
    n->dispid = id;
    n->put = uint8_t(put);
    n->hash = h;
    n->desc = desc;
    n->desc.pending = 0;
    n->next = *head;
    *head = n;
    ++count;
    return true;
}

CDispRecord::~CDispRecord() {
    if (disp) disp->Release();
}

// ---- Handle record ----

CComObjectAg::CComObjectAg(const CComObjectAg& other) {
    if (other.dispatch) {
        dispatch = new (std::nothrow) CDispRecord;
        if (dispatch) {
            dispatch->disp = other.dispatch->disp;
            // Both records release their interface pointers when destroyed, so every pointer taken
            // over here needs a reference of its own. The constants are duplicated as a tree
            // instead, because the destructor frees that tree outright.
            if (dispatch->disp) dispatch->disp->AddRef();
            dispatch->clsid = other.dispatch->clsid;
            dispatch->cacheFlag = 0;   // copies never use the member cache
        }
    }
    typeInfo = other.typeInfo;
    if (typeInfo) typeInfo->AddRef();
    enumerator = other.enumerator;
    if (enumerator) enumerator->AddRef();
    constants = other.constants ? ConstTreeCopy(nullptr, other.constants) : nullptr;
    sink = other.sink;
    if (sink) SinkAddUse(sink);
}

CComObjectAg::~CComObjectAg() {
    if (enumerator) enumerator->Release();
    if (sink) SinkDropUse(sink);
    if (typeInfo) typeInfo->Release();
    delete dispatch;
    if (constants) ConstTreeFree(constants);
}

// Takes ownership of h: the value's later release deletes it. Whatever v held is overwritten
// without being freed, so the caller clears it first, as AssignVariant does.
void SetObjectValue(ValueCore* v, CComObjectAg* h) {
    VariantInit(&v->variant);
    v->variant.vt = VT_BYREF;
    v->variant.byref = h;
    v->ival = int32_t(uintptr_t(h));
    v->type = OBJECT_FLAGS;
}

uintptr_t ObjectIdentity(const CComObjectAg* h) {
    if (!h) return 0;
    // A non-empty constant tree identifies the object ahead of its dispatch pointer. Without one,
    // a copied record yields the same number as its source, because both hold the same IDispatch.
    // A null handle, or one with neither, gives 0.
    if (h->constants && !ConstTreeEmpty(h->constants)) return uintptr_t(h->constants);
    return uintptr_t(h->Disp());
}

// The dispatch interface type information of the object: E_NOTIMPL when it
// has none that is usable.
HRESULT CTypeBuilder::GetObjectTypeInfo(CDispRecord* rec, ITypeInfo** out) {
    *out = nullptr;
    UINT count = 0;
    HRESULT hr = rec->disp->GetTypeInfoCount(&count);
    if (FAILED(hr)) return hr;
    if (!count) return E_NOTIMPL;
    ITypeInfo* ti = nullptr;
    if (FAILED(rec->disp->GetTypeInfo(0, 0x400, &ti)) || !ti) return E_NOTIMPL;
    TYPEATTR* attr = nullptr;
    hr = ti->GetTypeAttr(&attr);
    if (FAILED(hr)) {
        ti->Release();
        return hr;
    }
    // A dual interface is described as TKIND_INTERFACE. Index -1 asks the type library for its
    // dispatch counterpart, and the rest of the method works on that one. The attributes go back
    // to the ITypeInfo that supplied them before it is released.
    if (attr->typekind == TKIND_INTERFACE && (attr->wTypeFlags & TYPEFLAG_FDUAL)) {
        HREFTYPE ref;
        ITypeInfo* disp = nullptr;
        hr = ti->GetRefTypeOfImplType(UINT(-1), &ref);
        if (SUCCEEDED(hr)) hr = ti->GetRefTypeInfo(ref, &disp);
        ti->ReleaseTypeAttr(attr);
        ti->Release();
        if (FAILED(hr)) return hr;
        ti = disp;
        hr = ti->GetTypeAttr(&attr);
        if (FAILED(hr)) {
            ti->Release();
            return hr;
        }
    }
    if (attr->typekind != TKIND_DISPATCH) {
        ti->ReleaseTypeAttr(attr);
        ti->Release();
        return E_NOTIMPL;
    }
    // One bucket per function and variable keeps chains short; 7 functions and 2 variables give 10
    // buckets. The extra one keeps the divisor above zero for an interface without members. This
    // has to precede MakeBuckets, which sizes the table from it.
    rec->cache.bucketCount = uint32_t(attr->cFuncs) + uint32_t(attr->cVars) + 1;
    ti->ReleaseTypeAttr(attr);
    if (rec->cacheFlag == 1 && !rec->cache.MakeBuckets()) {
        ti->Release();
        return E_OUTOFMEMORY;
    }
    *out = ti;
    return S_OK;
}

int CComObjectAg::MakeObject(ScriptContext* ctx, CDispBuilder& builder, ValueCore* out) {
    CComObjectAg* h = new (std::nothrow) CComObjectAg;
    if (!h) {
        SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return 0;
    }
    HRESULT hr = builder.Build(&h->dispatch);
    if (SUCCEEDED(hr) && h->Disp()) {
        hr = CTypeBuilder::GetObjectTypeInfo(h->dispatch, &h->typeInfo);
        // Missing type information is no failure: the object is still made, with typeInfo left
        // null. Other errors from the type query do stop the creation.
        if (hr == E_NOTIMPL) hr = S_OK;
    }
    if (FAILED(hr)) {
        // Deleting the record also releases the dispatch pointer the builder may already have put
        // in it.
        delete h;
        ReportHResult(ctx, hr, "CComObjectAg::MakeObject");
        return 0;
    }
    SetObjectValue(out, h);
    return 1;
}

// ---- Variants and object values ----

void ComValueFree(uint32_t type, ValueCore* v) {
    if (!(type & VT_Q_VARIANT)) return;
    // A bare VT_BYREF, with no base type, marks an object record instead of a real by-reference
    // variant, and VariantClear could not release that. The variant is emptied before the delete
    // so it never points at a dying record.
    if ((type & 0x600) == 0x600 && v->variant.vt == VT_BYREF) {
        CComObjectAg* h = static_cast<CComObjectAg*>(v->variant.byref);
        v->variant.byref = nullptr;
        v->variant.vt = VT_EMPTY;
        delete h;
        return;
    }
    DerefOwnedVariant(&v->variant);
    VariantClear(&v->variant);
}

void ClearValueCore(ScriptContext* ctx, ValueCore* v) {
    uint32_t t = v->type;
    // An array and a string share the text field, so the array flag is tested first: an array
    // block has to go through ReleaseMyArray and not VFree. The type is read before anything is
    // freed, and the final memset leaves an empty value that can be cleared again.
    if (t & VT_Q_ARRAY) {
        if (v->text) ReleaseMyArray(ctx, &v->text, 0);
    } else if ((t & VT_Q_TEXT) && v->text) {
        VFree(ctx, v->text);
    }
    if (v->wide) VFree(ctx, v->wide);
    ComValueFree(t, v);
    memset(v, 0, sizeof *v);
}

// Copies a chain of by-reference variants cell by cell into new cells.
static bool CopyRefChain(const VARIANT* src, VARIANT* dst) {
    // The recursion ends at an empty variant; a chain that ends in anything else is refused. Each
    // level frees the cell it allocated when a deeper level fails, so a refusal leaves nothing
    // behind.
    if (src->vt != (VT_VARIANT | VT_BYREF)) {
        if (src->vt != VT_EMPTY) return false;
        VariantInit(dst);
        return true;
    }
    VARIANT* cell = static_cast<VARIANT*>(CoTaskMemAlloc(16));
    if (!cell) return false;
    VariantInit(cell);
    if (!CopyRefChain(src->pvarVal, cell)) {
        CoTaskMemFree(cell);
        return false;
    }
    VariantInit(dst);
    dst->vt = VT_VARIANT | VT_BYREF;
    dst->pvarVal = cell;
    return true;
}

void ComVariantCopy(ScriptContext* ctx, uint32_t type, const ValueCore* src, ValueCore* dst) {
    if (!(type & VT_Q_VARIANT)) return;
    if ((type & 0x600) == 0x600 && src->variant.vt == VT_BYREF) {
        const CComObjectAg* h = static_cast<const CComObjectAg*>(src->variant.byref);
        // The copy gets a record of its own because each value deletes its record on release.
        // Sharing the pointer would delete it twice.
        CComObjectAg* copy = h ? new (std::nothrow) CComObjectAg(*h) : nullptr;
        VariantInit(&dst->variant);
        dst->variant.vt = VT_BYREF;
        dst->variant.byref = copy;
        dst->ival = int32_t(uintptr_t(copy));
        if (h && !copy) SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return;
    }
    VARIANT tmp;
    VariantInit(&tmp);
    const VARIANT* s = &src->variant;
    if (s->vt & VT_BYREF) {
        VARTYPE t = s->vt;
        HRESULT hr = VariantCopyInd(&tmp, const_cast<VARIANT*>(s));
        // VariantCopyInd follows only one level of reference and answers E_INVALIDARG when the
        // inner variant is a reference to a variant again. Such chains are rebuilt cell by cell; t
        // keeps the original type for this test and for MakeByRef below.
        if (hr == E_INVALIDARG && t == (VT_VARIANT | VT_BYREF)) {
            if (!CopyRefChain(s, &tmp)) {
                VariantInit(&dst->variant);
                ReportHResult(ctx, hr, "VariantCopyInd");
                return;
            }
            dst->variant = tmp;
            return;
        }
        if (FAILED(hr)) {
            VariantInit(&dst->variant);
            ReportHResult(ctx, hr, "VariantCopyInd");
            return;
        }
        // The copy refers to a storage cell of its own.
        ValueCore holder = {};
        holder.variant = tmp;
        holder.type = VT_Q_VARIANT;
        CResultVar r(ctx, &holder);
        if (!r.MakeByRef(t)) {
            VariantClear(&holder.variant);
            VariantInit(&dst->variant);
            return;
        }
        dst->variant = holder.variant;
        return;
    }
    HRESULT hr = VariantCopy(&tmp, const_cast<VARIANT*>(s));
    if (FAILED(hr)) {
        VariantInit(&dst->variant);
        ReportHResult(ctx, hr, "VariantCopy");
        return;
    }
    dst->variant = tmp;
}

// The result is borrowed in every case, so a caller that frees or overwrites the variant must
// first secure a reference, as ToObjectHandle does. An IUnknown that offers no IDispatch gives
// null, not an error.
IDispatch* GetDispatchFromVariant(ScriptContext*, const VARIANT* v) {
    switch (v->vt) {
    case VT_DISPATCH: return v->pdispVal;
    case VT_DISPATCH | VT_BYREF: return v->ppdispVal ? *v->ppdispVal : nullptr;
    case VT_UNKNOWN:
    case VT_UNKNOWN | VT_BYREF: {
        IUnknown* u = v->vt == VT_UNKNOWN ? v->punkVal : (v->ppunkVal ? *v->ppunkVal : nullptr);
        if (!u) return nullptr;
        IDispatch* d = nullptr;
        if (FAILED(u->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) || !d) return nullptr;
        // The variant keeps the object alive; the caller gets no reference of its own.
        d->Release();
        return d;
    }
    default: return nullptr;
    }
}

int HandleToDispatch(ScriptContext* ctx, VARIANT* v, int deleteHandle) {
    CComObjectAg* h = static_cast<CComObjectAg*>(v->byref);
    if (!h) {
        SetError(ctx, MSG_OLE_OBJECT_NULL_OBJECT_HANDLE);
        return 0;
    }
    IDispatch* d = h->Disp();
    if (!d) return 0;
    // The reference is taken before the record is deleted, since the record's destructor releases
    // its own and that might be the last. With deleteHandle 0 the record stays alive, and the
    // caller must still hold it elsewhere because v no longer points to it.
    d->AddRef();
    VariantInit(v);
    v->vt = VT_DISPATCH;
    v->pdispVal = d;
    if (deleteHandle) delete h;
    return 1;
}

int ComHandleToDispatch(ScriptContext* ctx, uint32_t* type, int32_t* integer, VARIANT* v) {
    if ((*type & 0x600) != 0x600 || v->vt != VT_BYREF) return 0;
    if (!HandleToDispatch(ctx, v, 1)) return 0;
    *type = VT_Q_VARIANT;
    *integer = 0;
    return 1;
}

int CResultVar::AssignVariant(const VARIANT* v) {
    uint16_t saved = ctx->err.error;
    // The old value goes first, so v must not be this value's own variant or depend on it for its
    // lifetime.
    ClearValueCore(ctx, val);
    // A .NET object that arrives as a plain IUnknown gets the .NET wrapper.
    if (v->vt == VT_UNKNOWN || v->vt == (VT_UNKNOWN | VT_BYREF)) {
        IUnknown* u = v->vt == VT_UNKNOWN ? v->punkVal : (v->ppunkVal ? *v->ppunkVal : nullptr);
        if (IDispatch* wrapped = u ? ClrWrapUnknown(ctx, u) : nullptr) {
            CDispBuilder b(wrapped, 1);
            wrapped->Release();
            ctx->err.error = 0;
            int ok = CComObjectAg::MakeObject(ctx, b, val);
            if (ok) ctx->err.error = saved;
            return ok;
        }
    }
    IDispatch* d = GetDispatchFromVariant(ctx, v);
    if (d) {
        CDispBuilder b(d, 1);
        // The error code is zeroed while the object is made. Success restores the earlier code,
        // while a failure leaves the new one standing.
        ctx->err.error = 0;
        int ok = CComObjectAg::MakeObject(ctx, b, val);
        if (ok) ctx->err.error = saved;
        return ok;
    }
    VariantInit(&val->variant);
    HRESULT hr = VariantCopy(&val->variant, const_cast<VARIANT*>(v));
    if (FAILED(hr)) {
        ReportHResult(ctx, hr, "VariantCopy");
        return 0;
    }
    val->type = VT_Q_VARIANT;
    return 1;
}

int CResultVar::ToObjectHandle() {
    IDispatch* d = GetDispatchFromVariant(ctx, &val->variant);
    if (!d) {
        if (!HasError(ctx)) SetError(ctx, MSG_OLEEXECUTE_NOT_VALID_OLE_OBJECT_PERIOD_MAY);
        return 0;
    }
    d->AddRef();
    // d is borrowed from the variant freed below, so the builder is made beforehand to carry the
    // object across. MakeObject then overwrites the emptied value.
    CDispBuilder b(d, 1);
    d->Release();
    // The variant is this value's own (the callers work on copies).
    ComValueFree(val->type, val);
    return CComObjectAg::MakeObject(ctx, b, val);
}
