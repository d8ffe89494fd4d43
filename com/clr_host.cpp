// clr_host.cpp: the .NET host of a context: binding and starting the
// runtime through the loader library (loaded at run time, never linked),
// the application domain and the core library, assembly loading, type
// look-up, the argument lists of reflective calls, class creation and the
// cast values of ObjectClrType.
#include "com/clr_host.h"
#include "com/com_value.h"
#include "com/com_services.h"
#include "engine/errors.h"

#include <new>
#include <stdio.h>
#include <string.h>

namespace clr {
// These ids are how COM finds the .NET interfaces: one wrong digit makes QueryInterface or the
// bind call fail at run time, with nothing noticed at build time.
const CLSID CLSID_MetaHost = {0x9280188D, 0x0E8E, 0x4867, {0xB3, 0x0C, 0x7F, 0xA8, 0x38, 0x84, 0xE8, 0xDE}};
const IID IID_MetaHost = {0xD332DB9E, 0xB9B3, 0x4125, {0x82, 0x07, 0xA1, 0x48, 0x84, 0xF5, 0x32, 0x16}};
const IID IID_RuntimeInfo = {0xBD39D1D2, 0xBA2F, 0x486A, {0x89, 0xB0, 0xB4, 0xB0, 0xCB, 0x46, 0x68, 0x91}};
const CLSID CLSID_CorRuntimeHost = {0xCB2F6723, 0xAB3A, 0x11D2, {0x9C, 0x40, 0x00, 0xC0, 0x4F, 0xA3, 0x0A, 0x3E}};
const IID IID_CorRuntimeHost = {0xCB2F6722, 0xAB3A, 0x11D2, {0x9C, 0x40, 0x00, 0xC0, 0x4F, 0xA3, 0x0A, 0x3E}};
const IID IID_AppDomainSetup = {0x27FFF232, 0xA7A8, 0x40DD, {0x8D, 0x4A, 0x73, 0x4A, 0xD5, 0x9F, 0xCD, 0x41}};
const IID IID_AppDomain = {0x05F696DC, 0x2B29, 0x3663, {0xAD, 0x8B, 0xC4, 0x38, 0x9C, 0xF2, 0xA7, 0x13}};
const IID IID_Assembly = {0x17156360, 0x2F1A, 0x384A, {0xBC, 0x52, 0xFD, 0xE9, 0x3C, 0x21, 0x5C, 0x5B}};
const IID IID_Type = {0xBCA8B44D, 0xAAD6, 0x3A86, {0x8A, 0xB7, 0x03, 0x34, 0x9F, 0x4F, 0x2D, 0xA2}};
const IID IID_MemberInfo = {0xF7102FA9, 0xCABB, 0x3A74, {0xA6, 0xDA, 0xB4, 0x56, 0x7E, 0xF1, 0xB0, 0x79}};
const IID IID_MethodInfo = {0xFFCC1B5D, 0xECB8, 0x38DD, {0x9B, 0x01, 0x3D, 0xC8, 0xAB, 0xC2, 0xAA, 0x5F}};
const IID IID_ConstructorInfo = {0xE9A19478, 0x9646, 0x3679, {0x9B, 0x10, 0x84, 0x11, 0xAE, 0x1F, 0xD5, 0x7D}};
const IID IID_PropertyInfo = {0xF59ED4E4, 0xE68F, 0x3218, {0xBD, 0x77, 0x06, 0x1A, 0xA8, 0x28, 0x24, 0xBF}};
const IID IID_Object = {0x65074F7F, 0x63C0, 0x304E, {0xAF, 0x0A, 0xD5, 0x17, 0x41, 0xCB, 0x4A, 0x8D}};
const IID IID_Exception = {0xB36B5C63, 0x42EF, 0x38BC, {0xA0, 0x7E, 0x0B, 0x34, 0xC9, 0x8F, 0x16, 0x4A}};
const IID IID_Enumerable = {0x496B0ABE, 0xCDEE, 0x11D3, {0x88, 0xE8, 0x00, 0x90, 0x27, 0x54, 0xC4, 0x3A}};
// CTypeCast::QueryInterface answers to this id with its plain IUnknown, so AsTypeCast can
// recognise such an object behind an interface pointer.
const IID IID_TypeCast = {0xD38AA829, 0x6863, 0x4D91, {0xBD, 0x8E, 0x40, 0x29, 0x88, 0x47, 0x56, 0xA8}};
const IID IID_DotNetDispMarker = {0x18DA75A5, 0x1374, 0x41C3, {0xA6, 0x7A, 0x48, 0x1B, 0x93, 0x8B, 0xED, 0x0D}};
}  // namespace clr

using namespace clr;

namespace {

// Tells "no assembly has this type" apart from other failures: CreateClassInstance compares the
// result of Build with it to choose the type-name message.
const HRESULT kTypeNotFound = HRESULT(0x80045848);
const HRESULT kSignatureNotFound = HRESULT(0x80045851);

// ---- Type names of variant types, made once each ----

struct TypeNameRow {
    VARTYPE vt;
    const wchar_t* name;
};
// ClrTypeNameOf needs an exact match in this table, so a variant type without a row, such as
// VT_EMPTY or VT_NULL, is refused as a type mismatch.
const TypeNameRow kTypeNames[] = {
    {VT_I2, L"System.Int16"},     {VT_I4, L"System.Int32"},     {VT_R4, L"System.Single"},
    {VT_R8, L"System.Double"},    {VT_DATE, L"System.DateTime"}, {VT_BSTR, L"System.String"},
    {VT_DISPATCH, L"System.Object"}, {VT_UNKNOWN, L"System.Object"}, {VT_BOOL, L"System.Boolean"},
    {VT_DECIMAL, L"System.Decimal"}, {VT_I1, L"System.SByte"},   {VT_UI1, L"System.Byte"},
    {VT_UI2, L"System.UInt16"},   {VT_UI4, L"System.UInt32"},   {VT_I8, L"System.Int64"},
    {VT_UI8, L"System.UInt64"},   {VT_INT, L"System.IntPtr"},
};
const int kTypeNameRows = int(sizeof kTypeNames / sizeof kTypeNames[0]);
// The cache runs parallel to kTypeNames, so a name's cell is its row number. Cells are filled on
// first use and shared by all threads.
BSTR g_typeNameCache[kTypeNameRows + 1];   // the last cell: "System.Array"

// Returns a string the cache owns, so callers must not free it. The result is null only when the
// allocation failed, and a later call then tries again.
BSTR CachedName(int row, const wchar_t* text) {
    if (!g_typeNameCache[row]) {
        BSTR b = SysAllocString(text);
        // The exchange stores b only while the cell is still empty. A thread that loses the race
        // frees its own copy, and both threads return the one stored string.
        if (b && InterlockedCompareExchangePointer(reinterpret_cast<void**>(&g_typeNameCache[row]), b, nullptr))
            SysFreeString(b);   // another thread made it first
    }
    return g_typeNameCache[row];
}

// ---- The process-wide empty list of types ----

SAFEARRAY* g_emptyTypes = nullptr;
// Raised by the CDotNet constructor and lowered by its destructor. The destructor that brings it
// to zero destroys g_emptyTypes.
LONG g_dotNetCount = 0;   // live CDotNet objects: the empty list lives while one does

// The cached names of MakeArrayType.
BSTR g_systemType = nullptr;
BSTR g_makeArrayType = nullptr;

// Same first-one-wins filling as CachedName, for a single cell outside the table. The string stays
// owned by the cell.
BSTR CachedText(BSTR* cell, const wchar_t* text) {
    if (!*cell) {
        BSTR b = SysAllocString(text);
        if (b && InterlockedCompareExchangePointer(reinterpret_cast<void**>(cell), b, nullptr)) SysFreeString(b);
    }
    return *cell;
}

}  // namespace

// The IUnknown of element i of a one-dimensional interface array (no reference added).
IUnknown* ClrArrayElement(SAFEARRAY* sa, LONG i) {
    // The index counts from the first element, whatever the array's lower bound. A null or
    // multi-dimensional array has a count of 0 here, so every index is refused.
    if (i < 0 || i >= ClrArrayCount(sa)) return nullptr;
    VARTYPE vt = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(sa, &vt))) return nullptr;
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        // The pointer is read under the lock but stays borrowed: it is good only while the array
        // holds the element, so callers that keep it must add a reference.
        IUnknown** data = nullptr;
        if (FAILED(SafeArrayAccessData(sa, reinterpret_cast<void**>(&data)))) return nullptr;
        IUnknown* u = data[i];
        SafeArrayUnaccessData(sa);
        return u;
    }
    if (vt == VT_VARIANT) {
        VARIANT* data = nullptr;
        if (FAILED(SafeArrayAccessData(sa, reinterpret_cast<void**>(&data)))) return nullptr;
        // A variant that holds something other than an interface gives null, which ClrFindTypeIn
        // skips.
        IUnknown* u = (data[i].vt == VT_UNKNOWN || data[i].vt == VT_DISPATCH) ? data[i].punkVal : nullptr;
        SafeArrayUnaccessData(sa);
        return u;
    }
    return nullptr;
}

// Null arrays, arrays of more than one dimension and failed bound queries all count as 0, so loops
// over the result simply do not run.
LONG ClrArrayCount(SAFEARRAY* sa) {
    if (!sa || SafeArrayGetDim(sa) != 1) return 0;
    LONG lo = 0, hi = -1;
    if (FAILED(SafeArrayGetLBound(sa, 1, &lo)) || FAILED(SafeArrayGetUBound(sa, 1, &hi))) return 0;
    // Both bounds are inclusive: bounds 0 and -1 give 0 for an empty vector, bounds 5 and 7 give
    // 3.
    return hi - lo + 1;
}

namespace {

// The folder of the processor's own module file (up to the last backslash).
void OwnFolder(wchar_t* out, DWORD size) {
    out[0] = 0;
    HMODULE self = nullptr;
    // The address of this very function picks the module that contains it, which need not be the
    // process's executable. The unchanged count means there is no handle to free afterwards.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&OwnFolder), &self);
    DWORD n = GetModuleFileNameW(self, out, size);
    // A result that fills the buffer means the path was cut short, so it is dropped for an empty
    // string rather than used as a wrong folder.
    if (n == 0 || n >= size) {
        out[0] = 0;
        return;
    }
    // For example C:\Tools\engine.dll becomes C:\Tools, without the final backslash.
    wchar_t* slash = wcsrchr(out, L'\\');
    if (slash) *slash = 0;
}

}  // namespace

// The name handed back belongs to the cache and must not be freed. On failure it is null.
HRESULT ClrTypeNameOf(VARTYPE vt, BSTR* name) {
    *name = nullptr;
    if (vt & VT_BYREF) return DISP_E_TYPEMISMATCH;
    // Any array gets the general name, so VT_ARRAY | VT_I4 gives "System.Array". ArgumentType
    // strips VT_ARRAY first when it wants the element's name.
    if (vt & VT_ARRAY) {
        *name = CachedName(kTypeNameRows, L"System.Array");
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    for (int r = 0; r < kTypeNameRows; ++r)
        if (kTypeNames[r].vt == vt) {
            *name = CachedName(r, kTypeNames[r].name);
            return *name ? S_OK : E_OUTOFMEMORY;
        }
    return DISP_E_TYPEMISMATCH;
}

// Reflection takes this zero-length list to mean "no parameters". It is shared by the whole
// process, so callers must neither destroy nor change it.
SAFEARRAY* ClrEmptyTypeList() {
    if (!g_emptyTypes) {
        SAFEARRAY* sa = SafeArrayCreateVector(VT_UNKNOWN, 0, 0);
        if (sa && InterlockedCompareExchangePointer(reinterpret_cast<void**>(&g_emptyTypes), sa, nullptr))
            SafeArrayDestroy(sa);   // another thread made it first
    }
    return g_emptyTypes;
}

// Asks each assembly in list order and stops at the first that knows the name. The caller must
// release the type and, when it asked for one, the owner. An empty or null list ends in
// kTypeNotFound.
HRESULT ClrFindTypeIn(SAFEARRAY* assemblies, BSTR name, _Type** type, _Assembly** owner) {
    *type = nullptr;
    if (owner) *owner = nullptr;
    LONG n = ClrArrayCount(assemblies);
    for (LONG i = 0; i < n; ++i) {
        IUnknown* u = ClrArrayElement(assemblies, i);
        _Assembly* a = nullptr;
        // An element that is not an assembly is passed over, so one odd entry does not stop the
        // search.
        if (!u || FAILED(u->QueryInterface(IID_Assembly, reinterpret_cast<void**>(&a))) || !a) continue;
        _Type* t = nullptr;
        // GetType_2 can succeed and still give null for an unknown name, so both the result and
        // the pointer are tested.
        if (SUCCEEDED(a->GetType_2(name, &t)) && t) {
            *type = t;
            if (owner) *owner = a;
            else a->Release();
            return S_OK;
        }
        a->Release();
    }
    return kTypeNotFound;
}

HRESULT ClrFindTypeIn(SAFEARRAY* assemblies, BSTR name, _Type** type) {
    return ClrFindTypeIn(assemblies, name, type, nullptr);
}

// Gets the array type by reflection: it looks up System.Type in the core library and invokes
// MakeArrayType on the element type, so System.Int32 gives System.Int32[]. The caller releases the
// result.
HRESULT ClrMakeArrayType(_Assembly* core, _Type* element, _Type** result) {
    *result = nullptr;
    BSTR typeName = CachedText(&g_systemType, L"System.Type");
    BSTR member = CachedText(&g_makeArrayType, L"MakeArrayType");
    SAFEARRAY* empty = ClrEmptyTypeList();
    if (!typeName || !member || !core) return E_OUTOFMEMORY;
    _Type* systemType = nullptr;
    HRESULT hr = core->GetType_2(typeName, &systemType);
    if (FAILED(hr)) return hr;
    if (!systemType) return kTypeNotFound;
    VARIANT target;
    VariantInit(&target);
    // The variant borrows the element without adding a reference, so it must not be cleared; only
    // out is.
    target.vt = VT_UNKNOWN;
    target.punkVal = element;
    VARIANT out;
    VariantInit(&out);
    hr = systemType->InvokeMember_3(member, BF_INVOKE_METHOD, nullptr, target, empty, &out);
    systemType->Release();
    if (FAILED(hr)) return hr;
    // The result arrives as a general object. QueryInterface turns it into a _Type with its own
    // reference, which outlives the VariantClear below.
    if ((out.vt == VT_UNKNOWN || out.vt == VT_DISPATCH) && out.punkVal)
        hr = out.punkVal->QueryInterface(IID_Type, reinterpret_cast<void**>(result));
    else
        hr = E_FAIL;
    VariantClear(&out);
    return hr;
}

// ---- CTypeCast ----

CTypeCast::CTypeCast(BSTR name, const VARIANT* v) : typeName(SysAllocString(name ? name : L"")) {
    // The value must be a valid empty variant before VariantCopy, which clears its destination
    // first. A null v leaves it empty.
    VariantInit(&value);
    if (v) VariantCopy(&value, const_cast<VARIANT*>(v));
}

CTypeCast::~CTypeCast() {
    SysFreeString(typeName);
    VariantClear(&value);
}

HRESULT STDMETHODCALLTYPE CTypeCast::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The same IUnknown pointer is returned for both ids. AsTypeCast depends on this when it casts
    // the pointer back to CTypeCast.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_TypeCast)) {
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CTypeCast::AddRef() { return ULONG(InterlockedIncrement(&refs_)); }

ULONG STDMETHODCALLTYPE CTypeCast::Release() {
    // The count is kept in a local because the object, and refs_ with it, may be gone by the time
    // the value is returned.
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return ULONG(n);
}

// Returns a borrowed pointer, or null for null and for objects that do not answer to IID_TypeCast.
// The caller must hold its own reference to u while using the result.
CTypeCast* AsTypeCast(IUnknown* u) {
    if (!u) return nullptr;
    IUnknown* c = nullptr;
    if (FAILED(u->QueryInterface(IID_TypeCast, reinterpret_cast<void**>(&c))) || !c) return nullptr;
    c->Release();   // the caller's reference keeps it alive
    return static_cast<CTypeCast*>(c);
}

// ---- ClrArgumentBlock ----

ClrArgumentBlock::ClrArgumentBlock(_Assembly* c, _AppDomain* d) : core(c), domain(d) {
    // The block holds its own references, so the core library and the domain outlast every type
    // look-up made through it.
    if (core) core->AddRef();
    if (domain) domain->AddRef();
}

ClrArgumentBlock::~ClrArgumentBlock() {
    Clear();
    // The assembly list is fetched once and survives Clear, so it is released only here.
    if (assemblies_) SafeArrayDestroy(assemblies_);
    if (core) core->Release();
    if (domain) domain->Release();
}

// Returns the block to its unbuilt state. Build calls it first, so one block can serve several
// calls in turn.
void ClrArgumentBlock::Clear() {
    if (types) SafeArrayDestroy(types);
    types = nullptr;
    if (values) {
        // The values are borrowed: zero them so that destroying the list
        // does not clear them.
        VARIANT* data = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(values, reinterpret_cast<void**>(&data)))) {
            memset(data, 0, sizeof(VARIANT) * size_t(count));
            SafeArrayUnaccessData(values);
        }
        SafeArrayDestroy(values);
    }
    values = nullptr;
    count = 0;
    castPresent = false;
    finished = false;
}

// Finds the .NET type a single argument stands for, in three ways: the name in a cast object, the
// type held by a .NET wrapper, or the table of variant types. The caller owns the type, but the
// value is a bitwise copy that must not be cleared.
HRESULT ClrArgumentBlock::ArgumentType(const VARIANT* arg, _Type** type, VARIANT* value) {
    *type = nullptr;
    *value = *arg;
    IUnknown* u = (arg->vt == VT_UNKNOWN || arg->vt == VT_DISPATCH) ? arg->punkVal : nullptr;
    if (arg->vt == VT_UNKNOWN && u) {
        if (CTypeCast* cast = AsTypeCast(u)) {
            // Only a cast argument needs the domain's assemblies, so they are fetched at the first
            // one and reused for the others.
            if (!assemblies_) {
                if (!domain) return kTypeNotFound;
                HRESULT hr = domain->GetAssemblies(&assemblies_);
                if (FAILED(hr)) return hr;
            }
            HRESULT hr = ClrFindTypeIn(assemblies_, cast->typeName, type);
            if (FAILED(hr)) return kTypeNotFound;
            // Marks that the caller asked for an exact type. CreateClassInstance then reports a
            // missing signature instead of falling back to a call that sees only the values.
            castPresent = true;
            // A cast names the element type: "System.Int32" around an array value means
            // System.Int32[]. "System.Array" already names an array, so it is left alone; the
            // comparison ignores case.
            if ((cast->value.vt & VT_ARRAY) && lstrcmpiW(cast->typeName, L"System.Array") != 0) {
                _Type* arr = nullptr;
                hr = ClrMakeArrayType(core, *type, &arr);
                (*type)->Release();
                *type = arr;
                if (FAILED(hr)) return hr;
            }
            *value = cast->value;
            return S_OK;
        }
    }
    if (arg->vt == VT_DISPATCH && u) {
        // A wrapper passes the object inside it, under the type the wrapper was made with. An
        // object viewed as an interface thus selects the overload that takes that interface.
        if (CDotNet::CDotNetDisp* d = AsDotNetDisp(u)) {
            if (!d->Type()) return E_FAIL;
            *type = d->Type();
            (*type)->AddRef();
            *value = d->Object();
            return S_OK;
        }
    }
    if (!core) return E_FAIL;
    VARTYPE vt = arg->vt;
    // A typed array such as VT_ARRAY | VT_I4 is looked up as System.Int32 and then made into
    // System.Int32[]. An array of variants keeps VT_ARRAY and so resolves to System.Array.
    bool array = (vt & VT_ARRAY) && vt != (VT_ARRAY | VT_VARIANT);
    BSTR name = nullptr;
    HRESULT hr = ClrTypeNameOf(array ? VARTYPE(vt & ~VT_ARRAY) : vt, &name);
    if (FAILED(hr)) return hr;
    hr = core->GetType_2(name, type);
    if (FAILED(hr)) return hr;
    if (!*type) return kTypeNotFound;
    if (array) {
        _Type* arr = nullptr;
        hr = ClrMakeArrayType(core, *type, &arr);
        (*type)->Release();
        *type = arr;
    }
    return hr;
}

// Fills two parallel lists, the types for choosing a signature and the values for the call itself.
// The values stay borrowed, so the arguments must live until Clear or the next Build.
HRESULT ClrArgumentBlock::Build(VARIANTARG* args, int n, bool reversed) {
    Clear();
    types = SafeArrayCreateVector(VT_UNKNOWN, 0, ULONG(n));
    values = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(n));
    // The count is still 0 here, so Clear zeroes nothing in a half-made pair and only destroys the
    // list that exists.
    if (!types || !values) {
        Clear();
        return E_OUTOFMEMORY;
    }
    count = n;
    HRESULT hr = S_OK;
    for (int i = 0; i < n && SUCCEEDED(hr); ++i) {
        // IDispatch passes arguments last first. With n = 3 and reversed set, list element 0 takes
        // args[2] and element 2 takes args[0].
        VARIANTARG* arg = reversed ? &args[n - 1 - i] : &args[i];
        _Type* t = nullptr;
        VARIANT v;
        hr = ArgumentType(arg, &t, &v);
        if (FAILED(hr)) break;
        LONG index = i;
        hr = SafeArrayPutElement(types, &index, t);   // the list takes its own reference
        t->Release();
        if (FAILED(hr)) break;
        VARIANT* data = nullptr;
        hr = SafeArrayAccessData(values, reinterpret_cast<void**>(&data));
        if (FAILED(hr)) break;
        // Written directly because SafeArrayPutElement would make a copy of the variant. This is
        // why Clear has to zero the elements before destroying the list.
        data[i] = v;   // borrowed
        SafeArrayUnaccessData(values);
    }
    if (FAILED(hr)) {
        // Clear resets the flag, so it is saved around the call: a caller can still see after a
        // failure that a cast had been found.
        bool cast = castPresent;
        Clear();
        castPresent = cast;
        return hr;
    }
    finished = true;
    return S_OK;
}

// ---- The thread's .NET error ----

void ClrErrorSourceAndText(BSTR* source, BSTR* description) {
    *source = *description = nullptr;
    IErrorInfo* info = nullptr;
    // GetErrorInfo hands over the thread's error object and clears it, so the text can be read
    // only once per failure. Without an error object both strings stay null.
    if (GetErrorInfo(0, &info) != S_OK || !info) return;
    _Exception* ex = nullptr;
    // A .NET exception is asked through its own interface first; any other error object gives its
    // text through IErrorInfo. Either way the caller owns the strings.
    if (SUCCEEDED(info->QueryInterface(IID_Exception, reinterpret_cast<void**>(&ex))) && ex) {
        ex->get_Source(source);
        ex->get_Message(description);
        ex->Release();
    } else {
        info->GetSource(source);
        info->GetDescription(description);
    }
    info->Release();
}

void ClrAddErrorText(ScriptContext* ctx) {
    BSTR source, description;
    ClrErrorSourceAndText(&source, &description);
    ExcepInfoToErrorText(ctx, "CLR Error", source, description);   // frees both
}

// ---- CDotNet ----

CDotNet::CDotNet() {
    InterlockedIncrement(&g_dotNetCount);
    ClrEmptyTypeList();
}

CDotNet::~CDotNet() {
    // The order matters: the domain is unloaded through the host and before its own pointer is
    // released, so the host goes last.
    if (core) core->Release();
    if (domain) {
        if (host) host->UnloadDomain(domain);
        domain->Release();
    }
    if (host) host->Release();
    delete[] version;
    delete[] appBase;
    // The empty list is shared by every context's host: it goes with the last one.
    if (InterlockedDecrement(&g_dotNetCount) == 0) {
        // The exchange takes the list out of the global before it is destroyed, so
        // ClrEmptyTypeList never hands out a list that is already gone, and makes a new one when
        // asked again.
        SAFEARRAY* sa = static_cast<SAFEARRAY*>(InterlockedExchangePointer(reinterpret_cast<void**>(&g_emptyTypes), nullptr));
        if (sa) SafeArrayDestroy(sa);
    }
}

// Sets host by binding to the version asked for or, without one, to the highest installed version
// found. The success code is passed on unchanged because Initialize treats S_OK and S_FALSE
// differently.
HRESULT CDotNet::LoadRuntime() {
    typedef HRESULT(WINAPI * CreateInstanceFn)(REFCLSID, REFIID, LPVOID*);
    typedef HRESULT(WINAPI * BindFn)(LPCWSTR, LPCWSTR, DWORD, REFCLSID, REFIID, LPVOID*);
    // Suppresses the system's error boxes during the load, so a missing library comes back as a
    // plain failure. The previous mode is restored at once because it applies to the whole
    // process.
    UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE lib = LoadLibraryW(L"MSCorEE.dll");
    SetErrorMode(mode);
    if (!lib) return E_NOTIMPL;
    // The library stays loaded: the runtime lives as long as the process.
    wchar_t chosen[65] = L"";
    const wchar_t* use = version;
    CreateInstanceFn create = reinterpret_cast<CreateInstanceFn>(GetProcAddress(lib, "CLRCreateInstance"));
    // The newer entry point serves only to list the installed versions. Where it is missing, use
    // stays null and the choice is left to the bind call.
    if (!use && create) {
        ICLRMetaHost* meta = nullptr;
        if (SUCCEEDED(create(CLSID_MetaHost, IID_MetaHost, reinterpret_cast<void**>(&meta))) && meta) {
            IEnumUnknown* list = nullptr;
            if (SUCCEEDED(meta->EnumerateInstalledRuntimes(&list)) && list) {
                IUnknown* item = nullptr;
                ULONG got = 0;
                while (list->Next(1, &item, &got) == S_OK && got == 1 && item) {
                    ICLRRuntimeInfo* info = nullptr;
                    if (SUCCEEDED(item->QueryInterface(IID_RuntimeInfo, reinterpret_cast<void**>(&info))) && info) {
                        wchar_t v[65] = L"";
                        DWORD size = 64;
                        // Versions are compared as text, not as numbers, and the greatest string
                        // wins. As chosen starts empty, the first version read is always taken.
                        if (SUCCEEDED(info->GetVersionString(v, &size)) && lstrcmpW(v, chosen) > 0)
                            lstrcpynW(chosen, v, 65);
                        info->Release();
                    }
                    item->Release();
                    item = nullptr;
                }
                list->Release();
            }
            meta->Release();
        }
        if (chosen[0]) use = chosen;
    }
    BindFn bind = reinterpret_cast<BindFn>(GetProcAddress(lib, "CorBindToRuntimeEx"));
    if (!bind) return TYPE_E_CANTLOADLIBRARY;
    void* out = nullptr;
    mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HRESULT hr = bind(use, L"wks", 3, CLSID_CorRuntimeHost, IID_CorRuntimeHost, &out);
    SetErrorMode(mode);
    if (SUCCEEDED(hr)) {
        // Success without a pointer is turned into a failure, so Initialize can use host whenever
        // the result is a success.
        if (!out) return E_FAIL;
        host = static_cast<ICorRuntimeHost*>(out);
    }
    return hr;
}

// Needs host from LoadRuntime. It fills in a setup object with the base folder, creates the domain
// from it and leaves the result in domain.
HRESULT CDotNet::CreateAppDomain() {
    if (!host) return E_FAIL;
    wchar_t folder[325];
    // The base folder is where the domain looks for assemblies: the configured one if set, cut to
    // 324 characters, otherwise the folder of this module.
    if (appBase) lstrcpynW(folder, appBase, 325);
    else OwnFolder(folder, 324);
    IUnknown* setupUnknown = nullptr;
    HRESULT hr = host->CreateDomainSetup(&setupUnknown);
    if (FAILED(hr)) return hr;
    if (!setupUnknown) return E_FAIL;
    IAppDomainSetup* setup = nullptr;
    hr = setupUnknown->QueryInterface(IID_AppDomainSetup, reinterpret_cast<void**>(&setup));
    if (SUCCEEDED(hr) && setup) {
        BSTR base = SysAllocString(folder);
        hr = base ? setup->put_ApplicationBase(base) : E_OUTOFMEMORY;
        SysFreeString(base);
        setup->Release();
    }
    if (SUCCEEDED(hr)) {
        wchar_t name[40];
        // The thread's id goes into the name: thread 1234 gives "QlAppDomain_1234". Twelve letters
        // and at most ten digits fit easily into the 40 characters.
        swprintf(name, 40, L"QlAppDomain_%lu", static_cast<unsigned long>(GetCurrentThreadId()));
        IUnknown* domainUnknown = nullptr;
        hr = host->CreateDomainEx(name, setupUnknown, nullptr, &domainUnknown);
        if (SUCCEEDED(hr) && domainUnknown) {
            hr = domainUnknown->QueryInterface(IID_AppDomain, reinterpret_cast<void**>(&domain));
            // Without the _AppDomain interface the new domain could not be used or unloaded later,
            // so it is unloaded while its pointer is still at hand.
            if (FAILED(hr)) host->UnloadDomain(domainUnknown);
            domainUnknown->Release();
        } else if (SUCCEEDED(hr)) {
            hr = E_FAIL;
        }
    }
    setupUnknown->Release();
    return hr;
}

// Runs the steps in the order they depend on each other: runtime, domain, core library. A repeated
// call after success returns at once; a failure releases everything again, so a later call starts
// afresh.
int CDotNet::Initialize(ScriptContext* ctx) {
    if (loaded) return 1;
    HRESULT hr = LoadRuntime();
    // Only a fresh bind is started here. S_FALSE becomes S_OK and skips the start.
    if (hr == S_OK) hr = host->Start();
    else if (hr == S_FALSE) hr = S_OK;   // a runtime was bound in the process already
    if (SUCCEEDED(hr)) hr = CreateAppDomain();
    if (SUCCEEDED(hr)) {
        BSTR name = SysAllocString(L"mscorlib");
        hr = name ? domain->Load_2(name, &core) : E_OUTOFMEMORY;
        SysFreeString(name);
        if (SUCCEEDED(hr) && !core) hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        // Set only when host, domain and core are all valid. CreateCastObject and ClrWrapUnknown
        // check it before they make wrappers.
        loaded = true;
        return 1;
    }
    if (core) core->Release();
    core = nullptr;
    if (domain) {
        if (host) host->UnloadDomain(domain);
        domain->Release();
        domain = nullptr;
    }
    if (host) host->Release();
    host = nullptr;
    ClrAddErrorText(ctx);
    int id = HResultToMessageId(ctx, hr, "CDotNet::Initialize");
    // The two general messages say little, so the one about loading the runtime replaces them. An
    // error already set in the context is kept.
    if (id == MSG_COM_ERROR_CODE_NOT_RECOGNIZED || id == MSG_COM_CLR_EXCEPTION) id = MSG_CLR_RUNTIME_LOAD_FAILED;
    if (!HasError(ctx)) SetError(ctx, id);
    return 0;
}

// Returns 1 or 0 and keeps no reference. Without a domain, that is before Initialize has
// succeeded, it fails with E_FAIL.
int CDotNet::LoadAssembly(ScriptContext* ctx, const wchar_t* name) {
    HRESULT hr = E_FAIL;
    if (domain) {
        BSTR b = SysAllocString(name ? name : L"");
        _Assembly* a = nullptr;
        hr = b ? domain->Load_2(b, &a) : E_OUTOFMEMORY;
        SysFreeString(b);
        if (SUCCEEDED(hr) && !a) hr = E_FAIL;
        // Later look-ups find it through the domain's list of assemblies.
        if (a) a->Release();
    }
    if (SUCCEEDED(hr)) return 1;
    ClrAddErrorText(ctx);
    int id = HResultToMessageId(ctx, hr, "CDotNet::LoadAssembly");
    if (id == 0 || id == MSG_COM_CLR_EXCEPTION || id == MSG_COM_ERROR_CODE_NOT_RECOGNIZED)
        id = MSG_CLR_ASSEMBLY_LOAD_FAILED;
    if (!HasError(ctx)) SetError(ctx, id);
    return 0;
}

HRESULT CDotNet::FindType(BSTR name, _Type** type) {
    *type = nullptr;
    if (!domain) return kTypeNotFound;
    SAFEARRAY* list = nullptr;
    // The list is fetched anew for every look-up, so a type from an assembly loaded a moment ago
    // is found.
    HRESULT hr = domain->GetAssemblies(&list);
    if (FAILED(hr)) return hr;
    hr = ClrFindTypeIn(list, name, type);
    if (list) SafeArrayDestroy(list);
    return hr;
}

namespace {

// A constructor argument as the variant a reflective call takes: an object
// value becomes VT_DISPATCH, a script array a variant array, anything else
// its own variant form; by-reference forms are refused.
HRESULT ArgumentVariant(ScriptContext* ctx, ValueCore* v, int* specific) {
    if (IsObjectValue(v)) {
        uint32_t type = v->type;
        int32_t integer = v->ival;
        // The call works on local copies of type and integer, which are written back only when it
        // succeeds.
        if (!ComHandleToDispatch(ctx, &type, &integer, &v->variant)) {
            *specific = HasError(ctx) ? ctx->err.error : MSG_CLR_TYPE_CREATION_FAILED;
            return E_FAIL;
        }
        v->type = type;
        v->ival = integer;
    } else if (v->type == VT_Q_ARRAY) {
        if (!CResultVar(ctx, v).ToVariant(VT_VARIANT)) {
            *specific = HasError(ctx) ? ctx->err.error : MSG_CLR_TYPE_CREATION_FAILED;
            return E_FAIL;
        }
    } else if (!CResultVar(ctx, v).ToVariant(0)) {
        *specific = HasError(ctx) ? ctx->err.error : MSG_CLR_TYPE_CREATION_FAILED;
        return E_FAIL;
    }
    // The caller copies v->variant without looking at it, so a value that did not end up in
    // variant form must be stopped here.
    if (!(v->type & VT_Q_VARIANT) || (v->variant.vt & VT_BYREF)) return E_INVALIDARG;
    return S_OK;
}

}  // namespace

// Finds the type, turns the arguments into variants and then builds an instance, converts a single
// value, or makes a handle for static members. On success result holds a CDotNetDisp; on failure
// it stays null and the context has an error.
int CDotNet::CreateClassInstance(ScriptContext* ctx, const wchar_t* typeName, ValueCore* args, int count,
                                 IDispatch** result) {
    *result = nullptr;
    // A more exact message, noted where a step fails. It is used at the end only if the HRESULT
    // maps to one of the two general messages.
    int specific = 0;
    BSTR name = SysAllocString(typeName ? typeName : L"");
    if (!name) {
        SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return 0;
    }
    _Type* type = nullptr;
    _Assembly* owner = nullptr;
    VARIANT value;
    VariantInit(&value);
    ClrArgumentBlock block(core, domain);
    VARIANTARG* variants = count ? new (std::nothrow) VARIANTARG[size_t(count)] : nullptr;
    HRESULT hr = (count && !variants) ? E_OUTOFMEMORY : S_OK;
    if (SUCCEEDED(hr)) {
        SAFEARRAY* list = nullptr;
        hr = domain ? domain->GetAssemblies(&list) : kTypeNotFound;
        if (SUCCEEDED(hr)) hr = ClrFindTypeIn(list, name, &type, &owner);
        if (list) SafeArrayDestroy(list);
        if (FAILED(hr)) specific = MSG_CLR_TYPE_NAME_NOT_FOUND;
    }
    // Each argument in its variant form (the values are this call's copies).
    for (int i = 0; i < count && SUCCEEDED(hr); ++i) {
        hr = ArgumentVariant(ctx, &args[i], &specific);
        // A bitwise copy: args still owns the contents, which is why deleting variants at the end
        // clears nothing.
        if (SUCCEEDED(hr)) variants[i] = args[i].variant;
    }
    if (SUCCEEDED(hr)) {
        hr = block.Build(variants, count, false);
        if (hr == kTypeNotFound) specific = MSG_CLR_TYPE_NAME_NOT_FOUND;
    }
    bool staticHandle = false;
    if (SUCCEEDED(hr)) {
        VARIANT_BOOL isAbstract = VARIANT_FALSE, isClass = VARIANT_FALSE, isValueType = VARIANT_FALSE;
        type->get_IsAbstract(&isAbstract);
        type->get_IsClass(&isClass);
        type->get_IsValueType(&isValueType);
        bool constructors = false;
        SAFEARRAY* publicList = nullptr;
        if (SUCCEEDED(type->GetConstructors_2(&publicList)) && publicList) {
            constructors = ClrArrayCount(publicList) > 0;
            SafeArrayDestroy(publicList);
        }
        // A second test for a constructor without parameters, made with its own binding flags, for
        // types whose constructor list came back empty.
        if (!constructors) {
            _ConstructorInfo* plain = nullptr;
            if (SUCCEEDED(type->GetConstructor_2(BF_PLAIN_CTOR_TEST, nullptr, ClrEmptyTypeList(), nullptr, &plain)) &&
                plain) {
                constructors = true;
                plain->Release();
            }
        }
        // An abstract type is never instantiable, which covers interfaces and static classes. A
        // class also needs a constructor, while a value type can do without one.
        bool instantiable = !isAbstract && (isClass ? constructors : isValueType != VARIANT_FALSE);
        if (instantiable && isValueType && !constructors && count == 1) {
            // A value type given its value: its default instance, then the
            // argument in the instance's variant type.
            VARIANT instance;
            VariantInit(&instance);
            hr = owner->CreateInstance_3(name, VARIANT_TRUE, BF_CREATION, nullptr, nullptr, nullptr, nullptr, &instance);
            // The default instance serves only to learn the variant type. For System.Int32 given
            // the string "42", it is VT_I4, and the string is converted to the integer 42.
            if (SUCCEEDED(hr)) hr = VariantChangeType(&value, &variants[0], 0, instance.vt);
            VariantClear(&instance);
            if (FAILED(hr)) specific = MSG_CLR_TYPE_CREATION_FAILED;
        } else if (!instantiable) {
            staticHandle = true;   // the type's static members, with an empty target
        } else if (constructors) {
            _ConstructorInfo* ctor = nullptr;
            HRESULT found = type->GetConstructor_2(BF_CREATION, nullptr, count ? block.types : ClrEmptyTypeList(),
                                                   nullptr, &ctor);
            // A cast fixes the parameter types, and CreateInstance_3 below receives only values,
            // so the types asked for would be lost. With a cast, a missing signature is therefore
            // final.
            if ((FAILED(found) || !ctor) && block.castPresent) {
                hr = kSignatureNotFound;
                specific = MSG_CLR_MEMBER_SIGNATURE_NOT_FOUND;
            } else {
                hr = E_FAIL;
                if (ctor) {
                    hr = ctor->Invoke_4(BF_CREATION, nullptr, block.values, nullptr, &value);
                    ctor->Release();
                }
                if (FAILED(hr)) {
                    // Empties whatever the failed call left, so that the second attempt writes
                    // into a clean variant.
                    VariantClear(&value);
                    hr = owner->CreateInstance_3(name, VARIANT_TRUE, BF_CREATION, nullptr, block.values, nullptr,
                                                 nullptr, &value);
                }
            }
        } else {
            hr = owner->CreateInstance_3(name, VARIANT_TRUE, BF_CREATION, nullptr, block.values, nullptr, nullptr,
                                         &value);
        }
        // A call can succeed and still deliver nothing, which counts as a failure too. A static
        // handle is exempt, since its value is meant to be empty.
        if (!staticHandle && !specific && (FAILED(hr) || value.vt == VT_EMPTY || value.vt == VT_NULL)) {
            if (SUCCEEDED(hr)) hr = E_FAIL;
            specific = MSG_CLR_TYPE_CREATION_FAILED;
        }
    }
    // Drops the borrowed values while the arguments they point into still exist.
    block.Clear();
    if (SUCCEEDED(hr)) {
        *result = new (std::nothrow) CDotNetDisp(&value, type, core, domain);
        if (!*result) hr = E_OUTOFMEMORY;
    }
    VariantClear(&value);
    delete[] variants;
    if (type) type->Release();
    if (owner) owner->Release();
    SysFreeString(name);
    if (SUCCEEDED(hr)) return 1;
    ClrAddErrorText(ctx);
    int id = HResultToMessageId(ctx, hr, "CDotNet::CreateClassInstance");
    if ((id == MSG_COM_ERROR_CODE_NOT_RECOGNIZED || id == MSG_COM_CLR_EXCEPTION) && specific) id = specific;
    if (!HasError(ctx)) SetError(ctx, id);
    return 0;
}

// Gives one of two results: a wrapper that shows an object as the named type, or a CTypeCast that
// only carries the name until ArgumentType resolves it. An unknown type name is thus no error at
// this point.
int CDotNet::CreateCastObject(ScriptContext* ctx, const wchar_t* typeName, const VARIANT* value, VARIANT* result) {
    VariantInit(result);
    // The error code is set aside so that HasError at the end sees only errors from this call. If
    // there are none, the earlier code is put back.
    uint16_t saved = ctx->err.error;
    ctx->err.error = 0;
    BSTR name = SysAllocString(typeName ? typeName : L"");
    VARIANT v;
    VariantInit(&v);
    bool dotNet = false;
    HRESULT hr = name ? S_OK : E_OUTOFMEMORY;
    IUnknown* u = (value->vt == VT_UNKNOWN || value->vt == VT_DISPATCH) ? value->punkVal : nullptr;
    CTypeCast* cast = u ? AsTypeCast(u) : nullptr;
    CDotNetDisp* wrapper = u && !cast ? AsDotNetDisp(u) : nullptr;
    if (SUCCEEDED(hr)) {
        // A cast of a cast takes the inner value, so the casts do not nest and the newest type
        // name wins.
        if (cast) hr = VariantCopy(&v, &cast->value);
        else if (wrapper) {
            hr = VariantCopy(&v, const_cast<VARIANT*>(&wrapper->Object()));
            // Lets any value that came out of a wrapper, even a plain number, be viewed as another
            // type. Other plain values go straight to CTypeCast.
            dotNet = true;
        } else {
            hr = VariantCopy(&v, const_cast<VARIANT*>(value));
        }
    }
    bool done = false;
    if (SUCCEEDED(hr) && loaded && (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN || v.vt == VT_RECORD || dotNet)) {
        _Type* type = nullptr;
        if (SUCCEEDED(FindType(name, &type)) && type) {
            // A view of the object as that type (an interface it implements, say).
            CDotNetDisp* view = new (std::nothrow) CDotNetDisp(&v, type, core, domain);
            type->Release();
            if (!view) hr = E_OUTOFMEMORY;
            else {
                result->vt = VT_DISPATCH;
                result->pdispVal = view;
                done = true;
            }
        }
    }
    if (SUCCEEDED(hr) && !done) {
        CTypeCast* c = new (std::nothrow) CTypeCast(name, &v);
        // The constructor cannot report a failed copy of the name, so a null typeName is checked
        // here as a second form of running out of memory.
        if (!c || !c->typeName) {
            delete c;
            hr = E_OUTOFMEMORY;
        } else {
            result->vt = VT_UNKNOWN;
            result->punkVal = c;
        }
    }
    VariantClear(&v);
    SysFreeString(name);
    if (FAILED(hr)) ReportHResult(ctx, hr, "CDotNet::CreateCastObject");
    if (!HasError(ctx)) ctx->err.error = saved;
    return SUCCEEDED(hr) ? 1 : 0;
}

// ---- The context's host ----

CDotNet* GetContextDotNet(ScriptContext* ctx) {
    // Makes the object on first use but does not load the runtime; that is left to Initialize.
    // Null means there was no memory.
    if (!ctx->com.clrState) ctx->com.clrState = new (std::nothrow) CDotNet;
    return static_cast<CDotNet*>(ctx->com.clrState);
}

void ClrContextCleanup(ScriptContext* ctx) {
    delete static_cast<CDotNet*>(ctx->com.clrState);
    // The pointer is cleared so that a second cleanup does no harm and GetContextDotNet can make a
    // new host.
    ctx->com.clrState = nullptr;
}

// Returns null, without setting an error, when the runtime is not loaded or the object is not a
// .NET object. Otherwise the caller gets a reference to release.
IDispatch* ClrWrapUnknown(ScriptContext* ctx, IUnknown* object) {
    CDotNet* dn = static_cast<CDotNet*>(ctx->com.clrState);
    if (!dn || !dn->loaded || !object) return nullptr;
    // An object that is already a wrapper is returned through its own IDispatch instead of being
    // wrapped a second time.
    if (AsDotNetDisp(object)) {
        IDispatch* d = nullptr;
        object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
        return d;
    }
    _Object* o = nullptr;
    if (FAILED(object->QueryInterface(IID_Object, reinterpret_cast<void**>(&o))) || !o) return nullptr;
    _Type* type = nullptr;
    HRESULT hr = o->GetType(&type);
    o->Release();
    if (FAILED(hr) || !type) return nullptr;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    // Borrowed from the caller: no reference is added, so v is not cleared afterwards.
    v.punkVal = object;
    IDispatch* d = new (std::nothrow) CDotNet::CDotNetDisp(&v, type, dn->core, dn->domain);
    type->Release();
    return d;
}
