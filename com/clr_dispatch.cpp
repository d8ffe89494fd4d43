// clr_dispatch.cpp: CDotNet::CDotNetDisp, the late-bound IDispatch face of
// a .NET object (or, with an empty object, of a type's static members):
// names become DISPIDs through the object's reflection data, calls become
// reflective method, property and field accesses, and returned objects are
// wrapped again. Every wrapper belongs to the thread that made it.
#include "com/clr_host.h"

#include <new>
#include <string.h>
#include <wchar.h>

using namespace clr;

namespace {

// Turns late-bound calls into reflection calls on the wrapped object. GetIDsOfNames looks a name
// up once and keeps its text and kind in members_, whose index is the DISPID, so an id is valid
// only on the wrapper that gave it. Invoke checks thread, flags and arguments, then Call picks the
// operation, tries a member matched by argument types and falls back to a call by name. WrapResult
// puts returned objects into wrappers of their own, and Invoke turns .NET failures into an
// EXCEPINFO.
const HRESULT kSignatureNotFound = HRESULT(0x80045851);
const WORD kAllFlags = DISPATCH_METHOD | DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF;

// Compares the facility bits of a failed HRESULT with 0x13, the one .NET uses: 0x80131501 passes,
// while DISP_E_MEMBERNOTFOUND (0x80020003) does not.
bool IsDotNetException(HRESULT hr) { return FAILED(hr) && (uint32_t(hr) & 0x1FFF0000) == 0x00130000; }

// The thread's .NET error as the caller's EXCEPINFO.
void FillFromErrorObject(EXCEPINFO* excep, HRESULT hr) {
    // The old strings are freed before the memset drops their pointers, so they must be null or
    // valid; Invoke zeroes the structure at its start.
    SysFreeString(excep->bstrSource);
    SysFreeString(excep->bstrDescription);
    memset(excep, 0, sizeof *excep);
    excep->scode = hr;
    ClrErrorSourceAndText(&excep->bstrSource, &excep->bstrDescription);
}

}  // namespace

// Answers the wrapper behind an interface, or null for any other object. The pointer is borrowed:
// it is valid only while the caller holds its own reference. The marker query must come before the
// cast, since a foreign IDispatch would not be a CDotNetDisp.
CDotNet::CDotNetDisp* AsDotNetDisp(IUnknown* u) {
    if (!u) return nullptr;
    void* p = nullptr;
    if (u->QueryInterface(IID_DotNetDispMarker, &p) != S_OK) return nullptr;
    if (p) {
        // Only the wrapper answers the marker without a pointer.
        static_cast<IUnknown*>(p)->Release();
        return nullptr;
    }
    IDispatch* d = nullptr;
    if (FAILED(u->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) || !d) return nullptr;
    d->Release();   // the caller's reference keeps it alive
    return static_cast<CDotNet::CDotNetDisp*>(d);
}

// Takes its own references to the object and the type, so the caller still releases its own. With
// startAtZero the first AddRef brings the count to 1; otherwise the creator already owns one
// reference.
CDotNet::CDotNetDisp::CDotNetDisp(const VARIANT* object, _Type* type, _Assembly* core, _AppDomain* domain,
                                  bool startAtZero)
    : refs_(startAtZero ? 0 : 1), type_(type), args_(core, domain), thread_(GetCurrentThreadId()) {
    VariantInit(&object_);
    if (object) VariantCopy(&object_, const_cast<VARIANT*>(object));
    if (type_) type_->AddRef();
}

CDotNet::CDotNetDisp::~CDotNetDisp() {
    VariantClear(&object_);
    // The names are BSTRs owned by the cache, and deleting the array does not free them.
    for (UINT i = 0; i < memberCount_; ++i) SysFreeString(members_[i].name);
    delete[] members_;
    if (type_) type_->Release();
}

HRESULT STDMETHODCALLTYPE CDotNet::CDotNetDisp::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    // Hands out the reflection type itself, with a reference for the caller, not an interface of
    // this wrapper.
    if (IsEqualIID(iid, IID_Type)) {
        if (!type_) return E_NOINTERFACE;
        type_->AddRef();
        *out = type_;
        return S_OK;
    }
    // *out is already null here and no reference is added, so there is nothing to release.
    // AsDotNetDisp relies on this pairing of S_OK and null.
    if (IsEqualIID(iid, IID_DotNetDispMarker)) return S_OK;   // recognition only: no pointer
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CDotNet::CDotNetDisp::AddRef() { return ULONG(InterlockedIncrement(&refs_)); }

ULONG STDMETHODCALLTYPE CDotNet::CDotNetDisp::Release() {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    // Uses the local copy of the count, as the object may be gone by now.
    return ULONG(n);
}

HRESULT STDMETHODCALLTYPE CDotNet::CDotNetDisp::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CDotNet::CDotNetDisp::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
    if (GetCurrentThreadId() != thread_) return E_UNEXPECTED;
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return E_NOTIMPL;
}

// An exact, case-sensitive search. A name in another case is not found here and goes through
// reflection again, getting an entry of its own if the lookup accepts it.
int CDotNet::CDotNetDisp::FindMember(const wchar_t* name, UINT len) const {
    for (UINT i = 0; i < memberCount_; ++i)
        if (SysStringLen(members_[i].name) == len && wmemcmp(members_[i].name, name, len) == 0) return int(i);
    return -1;
}

HRESULT STDMETHODCALLTYPE CDotNet::CDotNetDisp::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                                             DISPID* ids) {
    if (GetCurrentThreadId() != thread_) return E_UNEXPECTED;
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!ids) return E_POINTER;
    if (count == 0) return DISP_E_UNKNOWNNAME;
    // Set before the lookup, so that the later failure exits leave no stale ids behind.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (!names || !names[0]) return E_POINTER;
    UINT len = UINT(lstrlenW(names[0]));
    int known = FindMember(names[0], len);
    if (known >= 0) {
        ids[0] = known;
        // Further names would be argument names, which are not supported: the member's id is still
        // given, but the call reports an unknown name.
        return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
    }
    if (!type_) return DISP_E_UNKNOWNNAME;
    BSTR name = SysAllocStringLen(names[0], len);
    if (!name) return E_OUTOFMEMORY;
    SAFEARRAY* found = nullptr;
    HRESULT hr = type_->GetMember_2(name, BF_MEMBER_LOOKUP, &found);
    long kind = 0;
    bool have = false;
    if (SUCCEEDED(hr) && ClrArrayCount(found) > 0) {
        // Overloads share one name, so the first member found settles the kind; Call chooses among
        // them later by argument types.
        IUnknown* first = ClrArrayElement(found, 0);
        _MemberInfo* info = nullptr;
        if (first && SUCCEEDED(first->QueryInterface(IID_MemberInfo, reinterpret_cast<void**>(&info))) && info) {
            have = SUCCEEDED(info->get_MemberType(&kind));
            info->Release();
        }
    }
    if (found) SafeArrayDestroy(found);
    if (!have) {
        SysFreeString(name);
        return DISP_E_UNKNOWNNAME;
    }
    if (memberCount_ == memberRoom_) {
        // Room grows 8, 16, 32 and so on. The copy moves the name pointers, so the old array is
        // deleted without freeing the strings.
        UINT room = memberRoom_ ? memberRoom_ * 2 : 8;
        Member* grown = new (std::nothrow) Member[room];
        if (!grown) {
            SysFreeString(name);
            return E_OUTOFMEMORY;
        }
        if (memberCount_) memcpy(grown, members_, sizeof(Member) * memberCount_);
        delete[] members_;
        members_ = grown;
        memberRoom_ = room;
    }
    // From here the cache owns the name; the failure exits above free it themselves.
    members_[memberCount_].name = name;
    members_[memberCount_].kind = kind;
    ++memberCount_;
    // Must equal the index just filled, because FindMember answers that index for the same name
    // and Invoke uses the id to index members_. lastId_ and memberCount_ therefore have to advance
    // together.
    ids[0] = ++lastId_;
    return count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
}

// Step 9 of a call: an object result becomes a wrapper of its own type (or
// the declared type of the property or method).
void CDotNet::CDotNetDisp::WrapResult(VARIANT* result, _PropertyInfo* prop, _MethodInfo* method) {
    if ((result->vt != VT_UNKNOWN && result->vt != VT_DISPATCH) || !result->punkVal) return;
    if (AsDotNetDisp(result->punkVal)) return;   // wrapped already
    _Type* type = nullptr;
    _Object* o = nullptr;
    if (SUCCEEDED(result->punkVal->QueryInterface(IID_Object, reinterpret_cast<void**>(&o))) && o) {
        if (FAILED(o->GetType(&type))) type = nullptr;
        o->Release();
    }
    if (!type && prop && FAILED(prop->get_PropertyType(&type))) type = nullptr;
    if (!type && method && FAILED(method->get_ReturnType(&type))) type = nullptr;
    if (!type) return;
    CDotNetDisp* wrapper = new (std::nothrow) CDotNetDisp(result, type, args_.core, args_.domain);
    type->Release();
    if (!wrapper) return;
    // Safe for the object's lifetime only after the wrapper has copied the variant, since this
    // gives up the result's own reference. No AddRef follows, so the wrapper must start with a
    // count of 1 for the result to own.
    VariantClear(result);
    result->vt = VT_DISPATCH;
    result->pdispVal = wrapper;
}

HRESULT CDotNet::CDotNetDisp::Call(const wchar_t* memberName, long kind, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep) {
    bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    long op;
    if (put) {
        // A put carries the new value and nothing else, so properties with index arguments cannot
        // be set this way.
        if (params->cArgs > 1) return DISP_E_TYPEMISMATCH;
        if (kind == MT_PROPERTY) op = BF_SET_PROPERTY;
        else if (kind == MT_FIELD) op = BF_SET_FIELD;
        else return DISP_E_TYPEMISMATCH;
    } else if ((flags & DISPATCH_METHOD) && kind == MT_METHOD) {
        op = BF_INVOKE_METHOD;
    } else if (!(flags & DISPATCH_PROPERTYGET)) {
        return DISP_E_TYPEMISMATCH;
    } else if (kind == MT_PROPERTY) {
        op = BF_GET_PROPERTY;
    } else if (kind == MT_FIELD) {
        op = BF_GET_FIELD;
    } else {
        return DISP_E_TYPEMISMATCH;
    }
    // With nowhere to put the value, a read is skipped altogether and the getter does not run.
    if ((op == BF_GET_PROPERTY || op == BF_GET_FIELD) && !result) return S_OK;
    if (!type_) return DISP_E_UNKNOWNINTERFACE;

    // A call made while another call of this object runs (a callback into
    // the script) gets lists of its own: the running call still uses these.
    ClrArgumentBlock* block = &args_;
    ClrArgumentBlock* nested = nullptr;
    if (args_.finished) {
        nested = new (std::nothrow) ClrArgumentBlock(args_.core, args_.domain);
        if (!nested) return E_OUTOFMEMORY;
        block = nested;
    }
    ClrArgumentBlock& args = *block;
    HRESULT hr = args.Build(params->rgvarg, int(params->cArgs), true);
    if (FAILED(hr)) {
        delete nested;
        return hr;
    }
    BSTR name = SysAllocString(memberName);
    if (!name) {
        args.Clear();
        delete nested;
        return E_OUTOFMEMORY;
    }
    VARIANT scratch;
    VariantInit(&scratch);
    // Gives a method's return value a place when the caller wants none, so it can be released at
    // the end.
    VARIANT* out = result ? result : &scratch;
    _MethodInfo* method = nullptr;
    _PropertyInfo* prop = nullptr;
    HRESULT look = S_OK;
    bool looked = false;
    if (op == BF_INVOKE_METHOD) {
        looked = true;
        look = type_->GetMethod(name, BF_MEMBER_LOOKUP, nullptr, args.types, nullptr, &method);
    } else if (op == BF_SET_PROPERTY) {
        looked = true;
        _Type* valueType = nullptr;
        // The type of the assigned value selects the property; the empty type list asks for one
        // without index parameters.
        IUnknown* first = ClrArrayElement(args.types, 0);
        if (first) first->QueryInterface(IID_Type, reinterpret_cast<void**>(&valueType));
        look = type_->GetProperty_2(name, BF_MEMBER_LOOKUP, nullptr, valueType, ClrEmptyTypeList(), nullptr, &prop);
        if (valueType) valueType->Release();
        if (SUCCEEDED(look) && prop) look = prop->GetSetMethod(VARIANT_TRUE, &method);
    }
    if (looked && SUCCEEDED(look) && !method) look = E_FAIL;   // the core library answers "none" with null
    // Types the script asked for are binding, so there is no fallback to a call by name. Without
    // casts, a failed lookup goes on to InvokeMember_3, which binds by the values.
    if (looked && FAILED(look) && args.castPresent) {
        // No member takes the types the script asked for.
        hr = (look == E_FAIL || look == DISP_E_MEMBERNOTFOUND) ? kSignatureNotFound : look;
    } else {
        // Starts as a failure so that property reads and fields, which have no method looked up,
        // go straight to InvokeMember_3.
        HRESULT first = E_FAIL;
        bool exception = false;
        if (method) {
            first = method->Invoke_2(object_, op, nullptr, args.values, nullptr, out);
            if (FAILED(first)) {
                // Empties the output so the second attempt does not write over a value left by the
                // first.
                VariantClear(out);
                if (IsDotNetException(first) && excep) {
                    FillFromErrorObject(excep, first);
                    exception = true;
                }
            }
        }
        if (SUCCEEDED(first)) {
            hr = first;
        } else {
            hr = type_->InvokeMember_3(name, op, nullptr, object_, args.values, out);
            // The details of the first exception are already in excep. This code is not a .NET
            // one, so Invoke passes it on without filling excep again.
            if (FAILED(hr) && exception) hr = DISP_E_EXCEPTION;
        }
    }
    if (SUCCEEDED(hr) && result && op != BF_SET_PROPERTY && op != BF_SET_FIELD) {
        // The declared property type is fetched only when an object came back, as the fallback for
        // an object that does not tell its own type.
        if (!prop && op == BF_GET_PROPERTY && (result->vt == VT_UNKNOWN || result->vt == VT_DISPATCH))
            type_->GetProperty_2(name, BF_MEMBER_LOOKUP, nullptr, nullptr, ClrEmptyTypeList(), nullptr, &prop);
        WrapResult(result, prop, method);
    }
    if (method) method->Release();
    if (prop) prop->Release();
    VariantClear(&scratch);
    SysFreeString(name);
    // Clears the lists for the next call; this comes before the delete, because args may refer to
    // the nested block.
    args.Clear();
    delete nested;
    return hr;
}

HRESULT STDMETHODCALLTYPE CDotNet::CDotNetDisp::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                                      VARIANT* result, EXCEPINFO* excep, UINT*) {
    // Done before any check, so each error return leaves the caller with an empty result and no
    // stray strings.
    if (result) VariantInit(result);
    if (excep) memset(excep, 0, sizeof *excep);
    if (GetCurrentThreadId() != thread_) return E_UNEXPECTED;
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (!params) return E_POINTER;
    if (params->cNamedArgs > params->cArgs) return E_INVALIDARG;
    // Needs at least one known flag and refuses unknown ones.
    if (!(flags & kAllFlags) || (flags & ~kAllFlags)) return E_INVALIDARG;
    bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    if (put) {
        if (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) return E_INVALIDARG;
        // A put must name its single value DISPID_PROPERTYPUT, the convention of IDispatch; other
        // calls take no named arguments at all.
        if (params->cNamedArgs == 0 || !params->rgdispidNamedArgs ||
            params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTFOUND;
        if (params->cNamedArgs > 1) return E_INVALIDARG;
    } else if (params->cNamedArgs) {
        return E_INVALIDARG;
    }
    if (params->cArgs && !params->rgvarg) return E_POINTER;

    HRESULT hr;
    // Tested before the range check below, because this id is negative (-4) and would be refused
    // there. A wrapper for static members has no object to list, so the answer stays
    // E_NOINTERFACE.
    if (id == DISPID_NEWENUM) {
        hr = E_NOINTERFACE;
        IEnumerable* list = nullptr;
        if ((object_.vt == VT_UNKNOWN || object_.vt == VT_DISPATCH) && object_.punkVal &&
            SUCCEEDED(object_.punkVal->QueryInterface(IID_Enumerable, reinterpret_cast<void**>(&list))) && list) {
            IEnumVARIANT* walker = nullptr;
            hr = list->GetEnumerator(&walker);
            list->Release();
            if (SUCCEEDED(hr) && !walker) hr = E_NOINTERFACE;
            if (SUCCEEDED(hr)) {
                if (result) {
                    result->vt = VT_UNKNOWN;
                    // The enumerator's reference passes to the result; without a result it is
                    // released instead.
                    result->punkVal = walker;
                } else {
                    walker->Release();
                }
            }
        }
    } else if (id < 0 || UINT(id) >= memberCount_) {
        hr = DISP_E_MEMBERNOTFOUND;
    } else {
        hr = Call(members_[id].name, members_[id].kind, flags, params, result, excep);
    }
    if (FAILED(hr)) {
        // Covers .NET errors that Call returned as they were, such as 0x80131501. Without an excep
        // the original code goes back to the caller.
        if (IsDotNetException(hr) && excep) {
            FillFromErrorObject(excep, hr);
            hr = DISP_E_EXCEPTION;
        }
        if (result) VariantClear(result);
    }
    return hr;
}
