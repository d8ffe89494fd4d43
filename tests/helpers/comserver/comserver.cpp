// comserver.cpp: the in-process test COM server of the COM script tests.
// QelTest.Server implements IQelTest of qeltest.idl (dispatch through its
// type library, embedded as a resource), fires DQelEvents through one
// connection point, and hands out a collection with an enumerator and child
// objects. QelTest.Counter answers how many objects of the server are alive,
// so tests can see that the processor released everything it was given.
// DllRegisterServer registers both classes for the current user (and for
// the machine of the test prefix where the classes root ignores the user's).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <ocidl.h>
#include <oleauto.h>
#include <olectl.h>

#include <new>
#include <string>
#include <stdio.h>
#include <string.h>
#include <vector>

namespace {

// The class ids appear again as text in RegisterAll and UnregisterAll, and TypeInfoOf looks ids up
// in the embedded type library, so a changed id has to change in those places too.
const CLSID CLSID_QelTest = {0x5C0A4D14, 0x7E2B, 0x4C61, {0x9A, 0x55, 0x3B, 0x1D, 0x2E, 0x6F, 0x7A, 0x01}};
const CLSID CLSID_QelControl = {0x5C0A4D18, 0x7E2B, 0x4C61, {0x9A, 0x55, 0x3B, 0x1D, 0x2E, 0x6F, 0x7A, 0x01}};
const CLSID CLSID_QelBadControl = {0x5C0A4D1A, 0x7E2B, 0x4C61, {0x9A, 0x55, 0x3B, 0x1D, 0x2E, 0x6F, 0x7A, 0x01}};
const CLSID CLSID_QelWindowless = {0x5C0A4D1B, 0x7E2B, 0x4C61, {0x9A, 0x55, 0x3B, 0x1D, 0x2E, 0x6F, 0x7A, 0x01}};
const CLSID CLSID_QelInvisible = {0x5C0A4D1C, 0x7E2B, 0x4C61, {0x9A, 0x55, 0x3B, 0x1D, 0x2E, 0x6F, 0x7A, 0x01}};
const CLSID CLSID_QelCounter = {0x5C0A4D17, 0x7E2B, 0x4C61, {0x9A, 0x55, 0x3B, 0x1D, 0x2E, 0x6F, 0x7A, 0x01}};
const IID IID_IQelTest = {0x5C0A4D12, 0x7E2B, 0x4C61, {0x9A, 0x55, 0x3B, 0x1D, 0x2E, 0x6F, 0x7A, 0x01}};
const IID IID_IQelItems = {0x5C0A4D15, 0x7E2B, 0x4C61, {0x9A, 0x55, 0x3B, 0x1D, 0x2E, 0x6F, 0x7A, 0x01}};
const IID IID_IQelCounter = {0x5C0A4D16, 0x7E2B, 0x4C61, {0x9A, 0x55, 0x3B, 0x1D, 0x2E, 0x6F, 0x7A, 0x01}};
const IID DIID_DQelEvents = {0x5C0A4D13, 0x7E2B, 0x4C61, {0x9A, 0x55, 0x3B, 0x1D, 0x2E, 0x6F, 0x7A, 0x01}};

// Set by DllMain when the DLL is attached. The type library path, the control's window and the
// registration need this DLL's handle, not that of the host program.
HMODULE g_module;
LONG g_live;     // objects of the server alive now (the counter not included)
// LockServer calls not yet undone; DllCanUnloadNow looks at it together with g_live.
LONG g_locks;
// Loaded by the first successful TypeInfoOf call and shared by the objects after that.
ITypeLib* g_lib;

// Finds a type description by its id. The caller owns the reference it gets; null means that the
// library did not load or holds no such id.
ITypeInfo* TypeInfoOf(const IID& iid) {
    if (!g_lib) {
        wchar_t path[MAX_PATH];
        GetModuleFileNameW(g_module, path, MAX_PATH);
        // REGKIND_NONE reads the library out of the DLL's own file without registering it, so type
        // information works whatever the registry says.
        if (FAILED(LoadTypeLibEx(path, REGKIND_NONE, &g_lib))) return nullptr;
    }
    ITypeInfo* ti = nullptr;
    g_lib->GetTypeInfoOfGuid(iid, &ti);
    return ti;
}

// IDispatch through the type information of one dual interface.
template <class Base> class DualImpl : public Base {
public:
    // iid must name the type description of Base, because Info looks it up by that id. A new
    // object starts with one reference that belongs to its creator, and a counted one stays in
    // g_live until its destructor runs.
    DualImpl(const IID& iid, bool counted) : iid_(iid), counted_(counted) {
        if (counted_) InterlockedIncrement(&g_live);
    }
    virtual ~DualImpl() {
        if (ti_) ti_->Release();
        if (counted_) InterlockedDecrement(&g_live);
    }
    // Answers the ids of the dual interface here and leaves the others to Extra. The single AddRef
    // below serves both paths, so Extra must return its pointer without adding a reference.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // IUnknown gives the same Base pointer whichever interface the caller asks through, which
        // COM requires so that two pointers can be compared for identity.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, iid_)) {
            *out = static_cast<Base*>(this);
        } else {
            *out = Extra(riid);
        }
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object may be gone after the delete, and refs_
        // with it.
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 1;
        return S_OK;
    }
    // There is one type description, at index 0. The cached pointer keeps its own reference, so
    // the caller's is added separately.
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID, ITypeInfo** out) override {
        if (i != 0) return DISP_E_BADINDEX;
        ITypeInfo* ti = Info();
        if (!ti) return E_FAIL;
        ti->AddRef();
        *out = ti;
        return S_OK;
    }
    // Names are resolved by the type library, so there is no table of names here to keep in step
    // with the idl.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT n, LCID, DISPID* ids) override {
        ITypeInfo* ti = Info();
        return ti ? DispGetIDsOfNames(ti, names, n, ids) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* res,
                                     EXCEPINFO* ex, UINT* argErr) override {
        ITypeInfo* ti = Info();
        if (!ti) return E_FAIL;
        // DispInvoke converts the arguments to the declared types and calls the vtable slot that
        // the type library gives for id. That is why the C++ interfaces must declare their methods
        // in the idl's order.
        return DispInvoke(static_cast<Base*>(this), ti, id, flags, dp, res, ex, argErr);
    }

protected:
    // Subclasses with more interfaces override this. The result is a void pointer, so each
    // override must cast to the exact interface first; otherwise the caller would get the address
    // of the wrong base.
    virtual void* Extra(REFIID) { return nullptr; }
    // Looks the description up on first use and lends out the cached pointer. After a failure ti_
    // is still null, so the next call tries again.
    ITypeInfo* Info() {
        if (!ti_) ti_ = TypeInfoOf(iid_);
        return ti_;
    }
    LONG refs_ = 1;
    IID iid_;
    bool counted_;
    ITypeInfo* ti_ = nullptr;
};

// The vtables in the order of qeltest.idl.
struct IQelItems : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Item(LONG index, VARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** e) = 0;
};

// A method inserted out of step with the idl would shift the slots after it, and DispInvoke would
// then call the wrong functions.
struct IQelTest : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE AddOne(LONG a, LONG* r) = 0;
    virtual HRESULT STDMETHODCALLTYPE Swap(LONG* a, BSTR* b) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValues(LONG* n, BSTR* s, VARIANT_BOOL* flag) = 0;
    virtual HRESULT STDMETHODCALLTYPE Sum(SAFEARRAY* values, LONG* total) = 0;
    virtual HRESULT STDMETHODCALLTYPE MakeGrid(LONG rows, LONG cols, SAFEARRAY** grid) = 0;
    virtual HRESULT STDMETHODCALLTYPE Describe(VARIANT v, BSTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE Optional(LONG a, VARIANT b, BSTR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE Fire(LONG n, LONG* r) = 0;
    virtual HRESULT STDMETHODCALLTYPE FireDone() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Items(IQelItems** items) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Name(BSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE Fail(LONG* r) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Child(IQelTest** child) = 0;
    virtual HRESULT STDMETHODCALLTYPE Twice(LONG c, LONG* r) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LastEventResult(LONG* hr) = 0;
    virtual HRESULT STDMETHODCALLTYPE Bytes(SAFEARRAY* data, LONG* sum) = 0;
    virtual HRESULT STDMETHODCALLTYPE Objects(LONG n, SAFEARRAY** list) = 0;
    virtual HRESULT STDMETHODCALLTYPE FireMany(LONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Ambient(LONG dispid, VARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Log(BSTR* log) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Frozen(LONG* holds) = 0;
};

struct IQelCounter : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Live(LONG* n) = 0;
};

// Hands out values from its own copies, so it goes on working after the collection that made it
// has been released.
class Enumerator : public IEnumVARIANT {
public:
    Enumerator(const std::vector<VARIANT>& items) {
        InterlockedIncrement(&g_live);
        for (const VARIANT& v : items) {
            VARIANT c;
            VariantInit(&c);
            // VariantCopy duplicates strings and adds references to objects. The push_back below
            // copies only the bits, so items_ takes over what c owns and c must not be cleared.
            VariantCopy(&c, const_cast<VARIANT*>(&v));
            items_.push_back(c);
        }
    }
    virtual ~Enumerator() {
        for (VARIANT& v : items_) VariantClear(&v);
        InterlockedDecrement(&g_live);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumVARIANT)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return ULONG(n);
    }
    // With three items, Next(2) gives two and S_OK, and the following Next(2) gives the last one
    // and S_FALSE. The caller owns the copies and may pass null for got.
    HRESULT STDMETHODCALLTYPE Next(ULONG n, VARIANT* out, ULONG* got) override {
        ULONG k = 0;
        while (k < n && pos_ < items_.size()) {
            VariantInit(&out[k]);
            VariantCopy(&out[k], &items_[pos_]);
            ++k;
            ++pos_;
        }
        if (got) *got = k;
        return k == n ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG n) override {
        // The position may run past the end: with three items Skip(5) leaves it at 5 and answers
        // S_FALSE, and Next then finds nothing to give until Reset.
        pos_ += n;
        return pos_ <= items_.size() ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** out) override {
        *out = new (std::nothrow) Enumerator(items_);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    LONG refs_ = 1;
    std::vector<VARIANT> items_;
    size_t pos_ = 0;
};

// A read-only collection of number words, filled once in the constructor. Each instance counts in
// g_live, so a collection that is never released shows up in the counter.
class Items : public DualImpl<IQelItems> {
public:
    Items(int count) : DualImpl<IQelItems>(IID_IQelItems, true) {
        static const wchar_t* const kNames[] = {L"one", L"two", L"three", L"four", L"five"};
        // Items(3) holds one, two and three. A count above 5 stops at the end of the name table,
        // and zero or less gives an empty collection.
        for (int k = 0; k < count && k < 5; ++k) {
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocString(kNames[k]);
            items_.push_back(v);
        }
    }
    ~Items() override {
        for (VARIANT& v : items_) VariantClear(&v);
    }
    HRESULT STDMETHODCALLTYPE get_Item(LONG index, VARIANT* value) override {
        // Indexes start at 1: with three items, 1 reads items_[0] and 3 reads items_[2], while 0
        // and 4 are turned away before value is touched.
        if (index < 1 || index > LONG(items_.size())) return DISP_E_BADINDEX;
        // VariantCopy clears its destination first, so an uninitialised value would make it free
        // whatever the memory happened to hold.
        VariantInit(value);
        return VariantCopy(value, &items_[size_t(index - 1)]);
    }
    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
        *count = LONG(items_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** e) override {
        *e = new (std::nothrow) Enumerator(items_);
        // The enumerator's first reference passes to the caller, so no AddRef is needed here.
        return *e ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::vector<VARIANT> items_;
};

class Server;

// The one connection point of a server: DQelEvents.
class Point : public IConnectionPoint {
public:
    // The owner is held without a reference: the server keeps a reference to its point, and one in
    // return would be a cycle that keeps both alive.
    Point(IConnectionPointContainer* owner) : owner_(owner) { InterlockedIncrement(&g_live); }
    virtual ~Point() {
        // Releases the sinks that never disconnected; slots emptied by Unadvise are null and
        // skipped.
        for (IDispatch* s : sinks_)
            if (s) s->Release();
        InterlockedDecrement(&g_live);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
        *iid = DIID_DQelEvents;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** c) override {
        *c = owner_;
        owner_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
        IDispatch* d = nullptr;
        // Only a sink that answers the event interface itself is accepted; one that offers nothing
        // but plain IDispatch is refused.
        if (FAILED(sink->QueryInterface(DIID_DQelEvents, reinterpret_cast<void**>(&d))) || !d)
            return CONNECT_E_CANNOTCONNECT;
        // The slot takes over the reference from QueryInterface, and Unadvise or the destructor
        // gives it back. The cookie is the slot's index plus 1, so 0 is never a cookie, and a sink
        // connected twice gets two cookies and each event twice.
        sinks_.push_back(d);
        *cookie = DWORD(sinks_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        if (cookie < 1 || cookie > sinks_.size() || !sinks_[cookie - 1]) return CONNECT_E_NOCONNECTION;
        IDispatch* d = sinks_[cookie - 1];
        // The slot is emptied but not erased, so other cookies keep their meaning: after sinks 1
        // and 2 connect and 1 leaves, the second is still 2 and a new sink gets 3. It is emptied
        // before the Release, so code run by that Release no longer finds the sink.
        sinks_[cookie - 1] = nullptr;
        d->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

    // Calls every sink; answers the last result and its HRESULT.
    HRESULT Raise(DISPID id, DISPPARAMS* dp, VARIANT* result) {
        // With no sink connected the answer is S_OK and result stays as the caller passed it.
        HRESULT last = S_OK;
        // Goes by index and reads the size anew each time, because a handler may connect or
        // disconnect sinks during the event and a push_back could move the vector's storage.
        for (size_t k = 0; k < sinks_.size(); ++k) {
            IDispatch* s = sinks_[k];
            if (!s) continue;
            // Keeps the sink alive through the call even if its handler disconnects it, which
            // releases the slot's reference.
            s->AddRef();
            EXCEPINFO ex = {};
            // Frees the answer of the sink before, so only the last one remains. It also means
            // that the caller must pass an initialised VARIANT.
            VariantClear(result);
            last = s->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, dp, result, &ex, nullptr);
            // A handler that raises an exception fills these strings and leaves them to the caller
            // to free. Otherwise they are still null from the initialiser, which SysFreeString
            // accepts.
            SysFreeString(ex.bstrSource);
            SysFreeString(ex.bstrDescription);
            SysFreeString(ex.bstrHelpFile);
            s->Release();
        }
        return last;
    }

private:
    LONG refs_ = 1;
    IConnectionPointContainer* owner_;
    std::vector<IDispatch*> sinks_;
};

// Holds a name, a connection point made on demand and the result of the last event. The event
// methods store a handler's HRESULT in lastEvent_ and still answer S_OK themselves, so a failing
// handler is seen through get_LastEventResult and not as a failed call.
class Server : public DualImpl<IQelTest>, public IConnectionPointContainer, public IProvideClassInfo,
               public IPersistFile {
public:
    Server() : DualImpl<IQelTest>(IID_IQelTest, true) { name_ = SysAllocString(L"server"); }
    ~Server() override {
        SysFreeString(name_);
        if (point_) point_->Release();
    }
    // Each COM base brings its own IUnknown slots. These forwards make all of them use the one
    // count and the one QueryInterface of DualImpl.
    ULONG STDMETHODCALLTYPE AddRef() override { return DualImpl<IQelTest>::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return DualImpl<IQelTest>::Release(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return DualImpl<IQelTest>::QueryInterface(riid, out);
    }

    // IQelTest
    HRESULT STDMETHODCALLTYPE AddOne(LONG a, LONG* r) override {
        *r = a + 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Swap(LONG* a, BSTR* b) override {
        // a receives the length of b; b receives a's number as text.
        wchar_t text[24];
        // The number is turned into text before *a is overwritten: 5 and "abc" become 3 and "5".
        swprintf(text, 24, L"%ld", long(*a));
        *a = LONG(SysStringLen(*b));
        // For an in-out string the callee frees the old value, and the caller then owns the new
        // one.
        SysFreeString(*b);
        *b = SysAllocString(text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValues(LONG* n, BSTR* s, VARIANT_BOOL* flag) override {
        *n = 42;
        *s = SysAllocString(L"out text");
        *flag = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Sum(SAFEARRAY* values, LONG* total) override {
        *total = 0;
        // A null array counts as an empty one, with a total of 0.
        if (!values) return S_OK;
        LONG lo, hi;
        SafeArrayGetLBound(values, 1, &lo);
        SafeArrayGetUBound(values, 1, &hi);
        // The upper bound is inclusive: bounds 0 and 2 mean three elements. An empty array has its
        // upper bound one below the lower, so the loop does not run. Each element is copied into a
        // LONG, so the array must hold 4-byte integers.
        for (LONG i = lo; i <= hi; ++i) {
            LONG v = 0;
            SafeArrayGetElement(values, &i, &v);
            *total += v;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MakeGrid(LONG rows, LONG cols, SAFEARRAY** grid) override {
        // Element (r, c) holds r * 10 + c; the row dimension starts at 1.
        SAFEARRAYBOUND b[2];
        // The columns are the first dimension and the rows the second, and the index array below
        // uses the same order. The column dimension starts at 0.
        b[0].cElements = ULONG(cols);
        b[0].lLbound = 0;
        b[1].cElements = ULONG(rows);
        b[1].lLbound = 1;
        SAFEARRAY* sa = SafeArrayCreate(VT_VARIANT, 2, b);
        if (!sa) return E_OUTOFMEMORY;
        for (LONG r = 0; r < rows; ++r)
            for (LONG c = 0; c < cols; ++c) {
                // For r = 1 and c = 2 the index is {2, 2} and the value 12: the row index is one
                // higher than r because that dimension starts at 1.
                LONG index[2] = {c, r + 1};
                VARIANT v;
                VariantInit(&v);
                v.vt = VT_I4;
                v.lVal = r * 10 + c;
                SafeArrayPutElement(sa, index, &v);
            }
        *grid = sa;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Describe(VARIANT v, BSTR* text) override {
        VARIANT s;
        VariantInit(&s);
        wchar_t buf[300];
        // The text is the argument's type number as it arrived, then its value if it converts to a
        // string: a VT_I4 of 7 gives "3:7". A value that does not convert gives the number alone.
        // The string may be null, which in a BSTR means empty.
        if (SUCCEEDED(VariantChangeType(&s, &v, 0, VT_BSTR)))
            swprintf(buf, 300, L"%u:%ls", unsigned(v.vt), s.bstrVal ? s.bstrVal : L"");
        else swprintf(buf, 300, L"%u", unsigned(v.vt));
        VariantClear(&s);
        *text = SysAllocString(buf);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Optional(LONG a, VARIANT b, BSTR* text) override {
        // Automation passes a left-out optional argument as an error VARIANT with this code, so
        // both fields are tested. With a = 5 and no b the text is "5 omitted".
        bool omitted = b.vt == VT_ERROR && b.scode == DISP_E_PARAMNOTFOUND;
        wchar_t buf[64];
        swprintf(buf, 64, L"%ld %ls", long(a), omitted ? L"omitted" : L"given");
        *text = SysAllocString(buf);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Fire(LONG n, LONG* r) override {
        // Tick(n, total) with total = 100: the answer is result * 1000 + total.
        LONG total = 100;
        VARIANT args[2];
        VariantInit(&args[0]);
        VariantInit(&args[1]);
        // DISPPARAMS lists arguments from last to first, so n, the first parameter, goes into
        // args[1] and total into args[0].
        args[1].vt = VT_I4;
        args[1].lVal = n;
        args[0].vt = VT_I4 | VT_BYREF;
        // The handler writes straight into the local total, and with several sinks each one sees
        // what the one before left there.
        args[0].plVal = &total;
        DISPPARAMS dp = {args, nullptr, 2, 0};
        VARIANT res;
        VariantInit(&res);
        // point_ stays null until a client asks for the connection point. Until then nothing is
        // raised and the event counts as succeeded.
        lastEvent_ = point_ ? point_->Raise(1, &dp, &res) : S_OK;
        VARIANT num;
        VariantInit(&num);
        LONG value = 0;
        // A handler that answers 7 and adds 5 to total gives 7 * 1000 + 105 = 7105. With no sink,
        // res is empty and converts to 0, so the answer is 100; a result that is no number also
        // counts as 0.
        if (SUCCEEDED(VariantChangeType(&num, &res, 0, VT_I4))) value = num.lVal;
        VariantClear(&res);
        *r = value * 1000 + total;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FireDone() override {
        DISPPARAMS dp = {nullptr, nullptr, 0, 0};
        VARIANT res;
        VariantInit(&res);
        // This event has no arguments. Its result value is dropped, and only the HRESULT is kept.
        lastEvent_ = point_ ? point_->Raise(2, &dp, &res) : S_OK;
        VariantClear(&res);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Items(IQelItems** items) override {
        *items = new (std::nothrow) Items(3);
        return *items ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override {
        *name = SysAllocString(name_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Name(BSTR name) override {
        SysFreeString(name_);
        // The argument still belongs to the caller, so the server keeps its own copy.
        name_ = SysAllocString(name);
        return S_OK;
    }
    // Leaves an error object on the thread and then fails, so the caller can fetch a source and a
    // description besides the bare E_FAIL. If the error object cannot be made, the call still
    // fails, just without the text.
    HRESULT STDMETHODCALLTYPE Fail(LONG*) override {
        ICreateErrorInfo* c = nullptr;
        if (SUCCEEDED(CreateErrorInfo(&c))) {
            c->SetSource(const_cast<LPOLESTR>(L"QelTest.Server"));
            c->SetDescription(const_cast<LPOLESTR>(L"the test server was asked to fail"));
            IErrorInfo* e = nullptr;
            if (SUCCEEDED(c->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&e)))) {
                SetErrorInfo(0, e);
                // SetErrorInfo takes its own reference, so both local ones are given back.
                e->Release();
            }
            c->Release();
        }
        return E_FAIL;
    }
    // Makes an independent server that has its own name and connection point and no link back to
    // its parent. Its first reference goes to the caller.
    HRESULT STDMETHODCALLTYPE get_Child(IQelTest** child) override {
        Server* s = new (std::nothrow) Server;
        if (!s) return E_OUTOFMEMORY;
        SysFreeString(s->name_);
        s->name_ = SysAllocString(L"child");
        *child = s;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Twice(LONG c, LONG* r) override {
        *r = c * 2;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_LastEventResult(LONG* hr) override {
        *hr = lastEvent_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Bytes(SAFEARRAY* data, LONG* sum) override {
        *sum = 0;
        if (!data) return S_OK;
        LONG lo, hi;
        SafeArrayGetLBound(data, 1, &lo);
        SafeArrayGetUBound(data, 1, &hi);
        for (LONG i = lo; i <= hi; ++i) {
            // Reads unsigned bytes into a wider sum: 1, 2 and 255 give 258. The array must hold
            // one-byte elements, because each is copied into a BYTE.
            BYTE b = 0;
            SafeArrayGetElement(data, &i, &b);
            *sum += b;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Objects(LONG n, SAFEARRAY** list) override {
        SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(n));
        if (!sa) return E_OUTOFMEMORY;
        for (LONG i = 0; i < n; ++i) {
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_DISPATCH;
            // Element i is a collection of i + 1 words, so n = 3 gives collections of one, two and
            // three; from the sixth element on they stay at five.
            v.pdispVal = new (std::nothrow) Items(int(i + 1));
            SafeArrayPutElement(sa, &i, &v);
            // SafeArrayPutElement stored a copy with its own reference. Clearing v drops the one
            // from the creation and leaves the array as the only owner; without it the objects
            // would never leave g_live.
            VariantClear(&v);
        }
        *list = sa;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE FireMany(LONG count) override {
        // Many(a [, b [, c]]) with count positional arguments 1, 2, 3.
        VARIANT args[3];
        // For count 2 the array holds 2, 1, so the handler sees a = 1 and b = 2. Entries beyond
        // count stay uninitialised, and the argument count in dp keeps the handler from reading
        // them.
        for (LONG k = 0; k < count && k < 3; ++k) {
            VariantInit(&args[k]);
            args[k].vt = VT_I4;
            args[k].lVal = count - k;   // the last argument first
        }
        DISPPARAMS dp = {args, nullptr, UINT(count < 3 ? count : 3), 0};
        VARIANT res;
        VariantInit(&res);
        lastEvent_ = point_ ? point_->Raise(3, &dp, &res) : S_OK;
        VariantClear(&res);
        return S_OK;
    }
    // Only a hosted control has a container to ask and a log of what it saw.
    HRESULT STDMETHODCALLTYPE get_Ambient(LONG, VARIANT* value) override {
        // Set to empty even though the call fails, so the caller can clear it.
        VariantInit(value);
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Log(BSTR* log) override {
        *log = SysAllocString(L"");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Frozen(LONG* holds) override {
        *holds = 0;
        return S_OK;
    }

    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** out) override {
        if (!IsEqualIID(riid, DIID_DQelEvents)) {
            *out = nullptr;
            return CONNECT_E_NOCONNECTION;
        }
        // Made on the first request and kept, so later requests share one list of sinks. The
        // point's first reference is the server's own, hence the extra AddRef for the caller.
        if (!point_) point_ = new (std::nothrow) Point(this);
        if (!point_) return E_OUTOFMEMORY;
        point_->AddRef();
        *out = point_;
        return S_OK;
    }
    // IPersistFile: Load makes the file's first line the server's name.
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        *id = CLSID_QelTest;
        return S_OK;
    }
    // Says that there is nothing to save, which goes with a Save that is not implemented.
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR path, DWORD) override {
        HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) return STG_E_FILENOTFOUND;
        char text[256];
        DWORD got = 0;
        // Reads at most 255 bytes, leaving room for the terminator at text[got].
        ReadFile(f, text, sizeof text - 1, &got, nullptr);
        CloseHandle(f);
        text[got] = 0;
        // Cuts at the first CR or LF, so "abc\r\nx" becomes "abc". Without a line end strcspn
        // gives the whole length, and the write only repeats the terminator.
        text[strcspn(text, "\r\n")] = 0;
        wchar_t wide[256];
        MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 256);
        SysFreeString(name_);
        name_ = SysAllocString(wide);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }
    // IProvideClassInfo
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** out) override {
        *out = TypeInfoOf(CLSID_QelTest);
        // The lookup goes by class id, not interface id: the description of the whole class is
        // what names its event interface to a client. The caller owns the reference.
        return *out ? S_OK : E_FAIL;
    }

protected:
    // Each cast moves to the right base within the object before the pointer becomes void*.
    // Requests for IPersist go through IPersistFile, which derives from it.
    void* Extra(REFIID riid) override {
        if (IsEqualIID(riid, IID_IConnectionPointContainer)) return static_cast<IConnectionPointContainer*>(this);
        if (IsEqualIID(riid, IID_IProvideClassInfo)) return static_cast<IProvideClassInfo*>(this);
        if (IsEqualIID(riid, IID_IPersistFile) || IsEqualIID(riid, IID_IPersist)) return static_cast<IPersistFile*>(this);
        return nullptr;
    }

protected:
    BSTR name_;
    Point* point_ = nullptr;
    HRESULT lastEvent_ = S_OK;
};

// QelTest.Control: the server as an ActiveX control that a container sites
// and activates in place: a child window showing its name. QelTest.BadControl
// refuses in-place activation, for the container's failure path.
// QelTest.Windowless activates without a window of its own: it takes the
// messages the container forwards to it (and logs them); its hit area is
// the left half of its rectangle. QelTest.Invisible is invisible at run
// time: a container sites it but does not activate it.
class Control : public Server, public IOleObject, public IOleInPlaceObjectWindowless, public IPersistStreamInit,
                public IOleControl, public IOleInPlaceActiveObject, public IViewObjectEx {
public:
    // CreateInstance sets at most one of the three flags, so each class id gets one special
    // behaviour or none.
    Control(bool refuse, bool windowless, bool invisible = false)
        : refuse_(refuse), windowless_(windowless), invisible_(invisible) {}
    ~Control() override {
        if (site_) site_->Release();
        if (window_) DestroyWindow(window_);
    }
    // The bases added by Control have IUnknown slots of their own, so the forwards are needed
    // again to keep one count and one identity.
    ULONG STDMETHODCALLTYPE AddRef() override { return Server::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return Server::Release(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override { return Server::QueryInterface(riid, out); }

    // IOleObject
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override {
        // The new site is referenced before the old one is released, so setting the same site
        // again cannot drop its last reference in between. Null detaches the control.
        if (site) site->AddRef();
        if (site_) site_->Release();
        site_ = site;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** out) override {
        *out = site_;
        if (site_) site_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close(DWORD) override {
        if (window_) DestroyWindow(window_);
        // Forgets the handle, so that a second Close or the destructor does not destroy the window
        // again and a later DoVerb can make a new one.
        window_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
    // The three activating verbs do the same thing here; any other is answered as invalid. A
    // control with refuse_ set fails before it asks the site anything, so the container sees a
    // failed activation with no notifications before it.
    HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent, LPCRECT rect) override {
        if (verb != OLEIVERB_INPLACEACTIVATE && verb != OLEIVERB_UIACTIVATE && verb != OLEIVERB_SHOW)
            return OLEOBJ_S_INVALIDVERB;
        if (refuse_) return E_FAIL;
        if (windowless_) {
            // Activating an active control again succeeds without a second notice to the site.
            if (active_) return S_OK;
            IOleInPlaceSiteWindowless* ws = nullptr;
            // A windowless control has no fallback: without a site that supports windowless
            // activation it fails and does not make a window.
            if (!site || FAILED(site->QueryInterface(IID_IOleInPlaceSiteWindowless, reinterpret_cast<void**>(&ws))))
                return E_FAIL;
            // Only a plain S_OK counts as consent, since S_FALSE is also a success code but means
            // no.
            HRESULT hr = ws->CanWindowlessActivate() == S_OK ? ws->OnInPlaceActivateEx(nullptr, ACTIVATE_WINDOWLESS)
                                                             : E_FAIL;
            ws->Release();
            if (SUCCEEDED(hr)) active_ = true;
            return hr;
        }
        // An existing window makes a repeated activation a no-op, so the site is told once per
        // window.
        if (!window_) {
            IOleInPlaceSite* ips = nullptr;
            if (site && SUCCEEDED(site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&ips)))) {
                // The site hears of the activation before the window exists, which lets it get
                // ready for the child.
                if (ips->CanInPlaceActivate() == S_OK) ips->OnInPlaceActivate();
                ips->Release();
            }
            wchar_t text[128];
            // Cuts the name to 127 characters and a terminator, the size of the buffer.
            lstrcpynW(text, name_, 128);
            // CreateWindowExW wants a size, not a far corner: a rectangle from (10, 20) to (110,
            // 50) gives a window of 100 by 30 at (10, 20) in the parent.
            window_ = CreateWindowExW(0, L"Static", text, WS_CHILD | WS_VISIBLE, rect->left, rect->top,
                                      rect->right - rect->left, rect->bottom - rect->top, parent, nullptr, g_module,
                                      nullptr);
            if (!window_) return E_FAIL;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* id) override { return GetClassID(id); }
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD, SIZEL* size) override {
        // The extent is only remembered for the two GetExtent methods; the window's size comes
        // from DoVerb and SetObjectRects.
        extent_ = *size;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD, SIZEL* size) override {
        *size = extent_;
        return S_OK;
    }
    // Accepts the caller without keeping the sink, so no notifications follow. The fixed cookie
    // just gives Unadvise something to take.
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink*, DWORD* cookie) override {
        *cookie = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
    // OLEMISC_SETCLIENTSITEFIRST asks the container to set the site before it initialises the
    // control, and OLEMISC_INVISIBLEATRUNTIME marks the variant that is sited but not shown.
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD* status) override {
        *status = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_SETCLIENTSITEFIRST | (invisible_ ? OLEMISC_INVISIBLEATRUNTIME : 0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }
    // IOleInPlaceObject
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override {
        *out = window_;
        // A windowless control never sets window_, so it fails here even while active.
        return window_ ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override { return Close(0); }
    HRESULT STDMETHODCALLTYPE UIDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT pos, LPCRECT) override {
        rect_ = *pos;
        // A windowless control, or one not yet activated, only stores the rectangle.
        if (window_) MoveWindow(window_, pos->left, pos->top, pos->right - pos->left, pos->bottom - pos->top, TRUE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override { return E_NOTIMPL; }
    // IPersistStreamInit (the state is not kept: a new control each time)
    HRESULT STDMETHODCALLTYPE Load(IStream*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InitNew() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override { return Server::GetClassID(id); }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    // IOleControl: frozen events are not raised.
    HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnMnemonic(MSG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID id) override {
        // The log grows by one entry per notice, each ended by a semicolon, in the order the
        // container made the calls. A test can thus compare the whole sequence through get_Log.
        log_ += L"ambient " + std::to_wstring(id) + L";";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL freeze) override {
        // Holds are counted, not switched: after two freezes and one thaw the count is 1 and Fire
        // is still held back.
        frozen_ += freeze ? 1 : -1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Fire(LONG n, LONG* r) override {
        // While frozen, no sink is called and the answer is -1 in place of the event's result;
        // lastEvent_ keeps its earlier value.
        if (frozen_ > 0) {
            *r = -1;
            return S_OK;
        }
        return Server::Fire(n, r);
    }
    HRESULT STDMETHODCALLTYPE put_Name(BSTR name) override {
        HRESULT hr = Server::put_Name(name);
        // Keeps the visible caption in step with the stored name. Before activation there is no
        // window, and DoVerb will use the new name.
        if (window_) SetWindowTextW(window_, name);
        return hr;
    }
    // An ambient property as the container answers it.
    HRESULT STDMETHODCALLTYPE get_Ambient(LONG dispid, VARIANT* value) override {
        // Emptied first, so value can be cleared even when there is no site to ask.
        VariantInit(value);
        IDispatch* ambient = nullptr;
        if (!site_ || FAILED(site_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&ambient))))
            return E_NOINTERFACE;
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        // Ambient properties are read from the site's own IDispatch, and the container's HRESULT
        // goes back unchanged. A test can so tell a property the container does not know from one
        // it answers.
        HRESULT hr = ambient->Invoke(dispid, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
        ambient->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE get_Log(BSTR* log) override {
        *log = SysAllocString(log_.c_str());
        return S_OK;
    }
    // How many holds the container has put on the control's events.
    HRESULT STDMETHODCALLTYPE get_Frozen(LONG* holds) override {
        *holds = frozen_;
        return S_OK;
    }
    // IOleInPlaceObjectWindowless
    HRESULT STDMETHODCALLTYPE OnWindowMessage(UINT msg, WPARAM wp, LPARAM, LRESULT* result) override {
        // Logs the message and its wParam but not its lParam. S_OK with a result of 0 tells the
        // container that the message was handled.
        log_ += L"message " + std::to_wstring(msg) + L" " + std::to_wstring(wp) + L";";
        if (result) *result = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
    // IViewObjectEx (offered only when windowless)
    HRESULT STDMETHODCALLTYPE Draw(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, HDC, LPCRECTL, LPCRECTL,
                                   BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) override {
        // Reports success without painting, so a container that draws its windowless controls can
        // carry on.
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unfreeze(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAdvise(DWORD, DWORD, IAdviseSink*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetAdvise(DWORD*, DWORD*, IAdviseSink**) override { return E_NOTIMPL; }
    // IViewObjectEx has a GetExtent of its own with other parameters; it answers the same stored
    // extent as the one of IOleObject.
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD, LONG, DVTARGETDEVICE*, LPSIZEL size) override {
        *size = extent_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRect(DWORD, LPRECTL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetViewStatus(DWORD* status) override {
        *status = 0;
        return S_OK;
    }
    // Only x is compared with the middle: for bounds from 10 to 110 the middle is 60, so 59 hits
    // and 60 is outside. The height is ignored, and null bounds never hit.
    HRESULT STDMETHODCALLTYPE QueryHitPoint(DWORD, LPCRECT bounds, POINT pt, LONG, DWORD* hit) override {
        *hit = bounds && pt.x < (bounds->left + bounds->right) / 2 ? HITRESULT_HIT : HITRESULT_OUTSIDE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryHitRect(DWORD, LPCRECT, LPCRECT, LONG, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNaturalExtent(DWORD, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO*,
                                               LPSIZEL) override {
        return E_NOTIMPL;
    }
    // IOleInPlaceActiveObject: the container offers key-downs first; F5 is
    // the control's own key and is taken, F6 too, which raises Tick(6) as a
    // user's action would (the answer is logged), the rest go on to the
    // dialog.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG msg) override {
        // S_FALSE means not taken, so the container goes on with its own handling of the message.
        if (!msg || msg->message != WM_KEYDOWN) return S_FALSE;
        // Logged before the key is judged, so keys that are passed on appear too.
        log_ += L"key " + std::to_wstring(msg->wParam) + L";";
        if (msg->wParam == VK_F6) {
            LONG r = 0;
            // This is the control's own Fire, so a hold on the events applies: F6 then logs "fired
            // -1". With no sink connected and no hold it logs "fired 100".
            Fire(6, &r);
            log_ += L"fired " + std::to_wstring(r) + L";";
        }
        return msg->wParam == VK_F5 || msg->wParam == VK_F6 ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }

protected:
    // Adds the control's interfaces and passes the rest to Server::Extra, so events, class
    // information and the file interface still work on a control.
    void* Extra(REFIID riid) override {
        if (IsEqualIID(riid, IID_IOleObject)) return static_cast<IOleObject*>(this);
        if (IsEqualIID(riid, IID_IOleInPlaceObject) || IsEqualIID(riid, IID_IOleWindow))
            return static_cast<IOleInPlaceObject*>(this);
        if (IsEqualIID(riid, IID_IPersistStreamInit)) return static_cast<IPersistStreamInit*>(this);
        if (IsEqualIID(riid, IID_IOleControl)) return static_cast<IOleControl*>(this);
        if (IsEqualIID(riid, IID_IOleInPlaceActiveObject)) return static_cast<IOleInPlaceActiveObject*>(this);
        // Offered only by the windowless variant, because a container may learn from this very
        // query how to treat the control. The others answer no interface here and are handled as
        // windowed controls.
        if (windowless_ && IsEqualIID(riid, IID_IOleInPlaceObjectWindowless))
            return static_cast<IOleInPlaceObjectWindowless*>(this);
        if (windowless_ && (IsEqualIID(riid, IID_IViewObjectEx) || IsEqualIID(riid, IID_IViewObject2) ||
                            IsEqualIID(riid, IID_IViewObject)))
            return static_cast<IViewObjectEx*>(this);
        return Server::Extra(riid);
    }

private:
    bool refuse_;
    bool windowless_;
    bool invisible_;
    bool active_ = false;
    RECT rect_ = {0, 0, 0, 0};
    IOleClientSite* site_ = nullptr;
    HWND window_ = nullptr;
    SIZEL extent_ = {0, 0};
    int frozen_ = 0;
    std::wstring log_;
};

class Counter : public DualImpl<IQelCounter> {
public:
    // Passes false so that the counter leaves itself out: asking for the number of live objects
    // must not change it.
    Counter() : DualImpl<IQelCounter>(IID_IQelCounter, false) {}
    HRESULT STDMETHODCALLTYPE get_Live(LONG* n) override {
        *n = g_live;
        return S_OK;
    }
};

// Makes objects of the one class chosen by kind_. Factories are static objects, so their reference
// counts are fixed numbers and Release never destroys them.
class Factory : public IClassFactory {
public:
    Factory(int kind) : kind_(kind) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Nothing is counted, so QueryInterface need not call this; the answers here and in Release
    // just have to stay above zero.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        *out = nullptr;
        // Aggregation is refused: the objects have no way to hand their IUnknown calls to an outer
        // object.
        if (outer) return CLASS_E_NOAGGREGATION;
        IDispatch* d = nullptr;
        // Kind 1 is the counter and 0 the plain server. From 2 up it is a Control, whose flags
        // come from the comparisons: 4 gives (false, true, false), the windowless one, and 2 sets
        // none.
        if (kind_ == 1) d = new (std::nothrow) Counter;
        else if (kind_ >= 2) d = static_cast<IQelTest*>(new (std::nothrow) Control(kind_ == 3, kind_ == 4, kind_ == 5));
        else d = static_cast<IQelTest*>(new (std::nothrow) Server);
        if (!d) return E_OUTOFMEMORY;
        HRESULT hr = d->QueryInterface(riid, out);
        // Gives back the creation's reference. After a successful QueryInterface the caller holds
        // the only one; after a failed one this Release destroys the object, so nothing leaks into
        // g_live.
        d->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) InterlockedIncrement(&g_locks);
        else InterlockedDecrement(&g_locks);
        return S_OK;
    }

private:
    int kind_;  // 0 server, 1 counter, 2 control, 3 control that refuses activation, 4 windowless control,
                // 5 control invisible at run time
};

// The numbers must match the cases in CreateInstance, and DllGetClassObject pairs each factory
// with its class id.
Factory g_serverFactory(0), g_counterFactory(1), g_controlFactory(2), g_badControlFactory(3),
    g_windowlessFactory(4), g_invisibleFactory(5);

// Creates the key with any missing parents and writes one text value; a null name sets the key's
// default value.
bool SetKey(HKEY root, const char* path, const char* name, const char* value) {
    HKEY k;
    if (RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    // REG_SZ data includes its terminator, hence the length plus 1.
    LONG r = RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), DWORD(strlen(value) + 1));
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
}

// Writes both directions, class id to program id and program id to class id, besides the DLL's
// path. It stops at the first failure and leaves what was already written.
bool RegisterComClass(HKEY root, const char* clsid, const char* progId, const char* module) {
    char path[200];
    snprintf(path, sizeof path, "Software\\Classes\\CLSID\\%s\\InprocServer32", clsid);
    // COM loads the DLL from the default value. "Apartment" has objects created in the calling
    // thread's single-threaded apartment, so their calls arrive on that one thread.
    bool ok = SetKey(root, path, nullptr, module) && SetKey(root, path, "ThreadingModel", "Apartment");
    snprintf(path, sizeof path, "Software\\Classes\\CLSID\\%s\\ProgID", clsid);
    ok = ok && SetKey(root, path, nullptr, progId);
    snprintf(path, sizeof path, "Software\\Classes\\%s\\CLSID", progId);
    return ok && SetKey(root, path, nullptr, clsid);
}

// The ids must be the text form of the constants at the top, because DllGetClassObject compares
// with those. A new class needs a line here, its two deletions in UnregisterAll, and a factory.
bool RegisterAll(HKEY root, const char* module) {
    return RegisterComClass(root, "{5C0A4D14-7E2B-4C61-9A55-3B1D2E6F7A01}", "QelTest.Server", module) &&
           RegisterComClass(root, "{5C0A4D17-7E2B-4C61-9A55-3B1D2E6F7A01}", "QelTest.Counter", module) &&
           RegisterComClass(root, "{5C0A4D18-7E2B-4C61-9A55-3B1D2E6F7A01}", "QelTest.Control", module) &&
           RegisterComClass(root, "{5C0A4D1A-7E2B-4C61-9A55-3B1D2E6F7A01}", "QelTest.BadControl", module) &&
           RegisterComClass(root, "{5C0A4D1B-7E2B-4C61-9A55-3B1D2E6F7A01}", "QelTest.Windowless", module) &&
           RegisterComClass(root, "{5C0A4D1C-7E2B-4C61-9A55-3B1D2E6F7A01}", "QelTest.Invisible", module);
}

// Results are ignored on purpose: a key that is missing or cannot be deleted does not stop the
// rest, so this also clears up after a partial registration.
void UnregisterAll(HKEY root) {
    RegDeleteTreeA(root, "Software\\Classes\\CLSID\\{5C0A4D14-7E2B-4C61-9A55-3B1D2E6F7A01}");
    RegDeleteTreeA(root, "Software\\Classes\\CLSID\\{5C0A4D17-7E2B-4C61-9A55-3B1D2E6F7A01}");
    RegDeleteTreeA(root, "Software\\Classes\\QelTest.Server");
    RegDeleteTreeA(root, "Software\\Classes\\QelTest.Counter");
    RegDeleteTreeA(root, "Software\\Classes\\CLSID\\{5C0A4D18-7E2B-4C61-9A55-3B1D2E6F7A01}");
    RegDeleteTreeA(root, "Software\\Classes\\CLSID\\{5C0A4D1A-7E2B-4C61-9A55-3B1D2E6F7A01}");
    RegDeleteTreeA(root, "Software\\Classes\\QelTest.Control");
    RegDeleteTreeA(root, "Software\\Classes\\QelTest.BadControl");
    RegDeleteTreeA(root, "Software\\Classes\\CLSID\\{5C0A4D1B-7E2B-4C61-9A55-3B1D2E6F7A01}");
    RegDeleteTreeA(root, "Software\\Classes\\QelTest.Windowless");
    RegDeleteTreeA(root, "Software\\Classes\\CLSID\\{5C0A4D1C-7E2B-4C61-9A55-3B1D2E6F7A01}");
    RegDeleteTreeA(root, "Software\\Classes\\QelTest.Invisible");
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = module;
        // Nothing here acts on threads starting or ending, so the loader is told to skip those
        // calls.
        DisableThreadLibraryCalls(module);
    }
    return TRUE;
}

// COM's way in: the class id picks a static factory, whose CreateInstance then builds the object.
// The factory checks riid itself, so a known class may still answer E_NOINTERFACE.
extern "C" __declspec(dllexport) HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    if (IsEqualCLSID(clsid, CLSID_QelTest)) return g_serverFactory.QueryInterface(riid, out);
    if (IsEqualCLSID(clsid, CLSID_QelCounter)) return g_counterFactory.QueryInterface(riid, out);
    if (IsEqualCLSID(clsid, CLSID_QelControl)) return g_controlFactory.QueryInterface(riid, out);
    if (IsEqualCLSID(clsid, CLSID_QelBadControl)) return g_badControlFactory.QueryInterface(riid, out);
    if (IsEqualCLSID(clsid, CLSID_QelWindowless)) return g_windowlessFactory.QueryInterface(riid, out);
    if (IsEqualCLSID(clsid, CLSID_QelInvisible)) return g_invisibleFactory.QueryInterface(riid, out);
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Both counts must be zero: unloading while an object lives would take away the code its vtable
// points to.
extern "C" __declspec(dllexport) HRESULT __stdcall DllCanUnloadNow() { return g_live == 0 && g_locks == 0 ? S_OK : S_FALSE; }

extern "C" __declspec(dllexport) HRESULT __stdcall DllRegisterServer() {
    char module[MAX_PATH];
    GetModuleFileNameA(g_module, module, MAX_PATH);
    // The current user's keys come first, as writing them needs no administrator rights.
    if (!RegisterAll(HKEY_CURRENT_USER, module)) return SELFREG_E_CLASS;
    // Where the classes root does not see the user's classes (Wine reads
    // only the machine's), the classes go there too, inside the test prefix.
    CLSID found;
    // Tests the result by looking a program id up the way a client would. The one used is the last
    // that RegisterAll writes. Only if COM cannot find it are the machine's keys written too.
    if (FAILED(CLSIDFromProgID(L"QelTest.Invisible", &found)) && !RegisterAll(HKEY_LOCAL_MACHINE, module))
        return SELFREG_E_CLASS;
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllUnregisterServer() {
    UnregisterAll(HKEY_CURRENT_USER);
    // Both roots are cleared, since registration may have written to either; where the machine's
    // keys were never written, the deletions find nothing.
    UnregisterAll(HKEY_LOCAL_MACHINE);
    return S_OK;
}
