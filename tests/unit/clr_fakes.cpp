// clr_fakes.cpp: the stand-ins of clr_fakes.h.
#include "clr_fakes.h"

namespace fake {

std::vector<std::string> g_log;
int g_live = 0;

namespace {

// Gives "?" for null or for an object that is not a type. The name is copied before the reference
// from QueryInterface is given back, because that Release may destroy the type.
std::string TypeName(IUnknown* u) {
    clr::_Type* t = nullptr;
    if (!u || FAILED(u->QueryInterface(clr::IID_Type, reinterpret_cast<void**>(&t))) || !t) return "?";
    std::string n = static_cast<Type*>(t)->name;
    t->Release();
    return n;
}

// SafeArrayPutElement adds a reference of the array's own to each object, so the caller still owns
// the references it came with and must release them.
SAFEARRAY* UnknownList(const std::vector<IUnknown*>& items) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UNKNOWN, 0, ULONG(items.size()));
    for (LONG i = 0; i < LONG(items.size()); ++i) SafeArrayPutElement(sa, &i, items[size_t(i)]);
    return sa;
}

// Reads the variants in place under the array's lock. The matching unaccess is needed because a
// locked array cannot be destroyed. Two arguments give "[I4 2,BSTR x]", none give "[]".
std::string Values(SAFEARRAY* args) {
    std::string s = "[";
    LONG n = ClrArrayCount(args);
    VARIANT* data = nullptr;
    if (n && SUCCEEDED(SafeArrayAccessData(args, reinterpret_cast<void**>(&data)))) {
        for (LONG i = 0; i < n; ++i) s += (i ? "," : "") + Show(data[i]);
        SafeArrayUnaccessData(args);
    }
    return s + "]";
}

class Property : public Counted<clr::_PropertyInfo> {
public:
    Property(const std::string& n, Type* t) : Counted(clr::IID_PropertyInfo), name(n), type(t) { type->AddRef(); }
    ~Property() { type->Release(); }
    HRESULT STDMETHODCALLTYPE GetSetMethod(VARIANT_BOOL nonPublic, clr::_MethodInfo** out) override {
        g_log.push_back("GetSetMethod " + name + (nonPublic ? " nonpublic" : ""));
        // The new method's first reference passes to the caller. Its answer stays empty, so a put
        // that works returns nothing, and the type's methodHr decides whether it fails.
        Method* m = new Method("set_" + name, nullptr);
        m->hr = type->methodHr;
        *out = m;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_PropertyType(clr::_Type** out) override { return E_NOTIMPL; (void)out; }
    std::string name;
    Type* type;
};

class Constructor : public Counted<clr::_ConstructorInfo> {
public:
    Constructor(Type* t) : Counted(clr::IID_ConstructorInfo), type(t) { type->AddRef(); }
    ~Constructor() { type->Release(); }
    HRESULT STDMETHODCALLTYPE Invoke_4(long flags, IUnknown*, SAFEARRAY* params, IUnknown*, VARIANT* result) override {
        g_log.push_back("ctor " + type->name + " " + std::to_string(flags) + " " + Values(params));
        // The call is logged before this test, so a constructor that fails still shows in the log;
        // the result is then left untouched.
        if (FAILED(type->ctorHr)) return type->ctorHr;
        // The object's first reference moves into the result without an AddRef, and clearing that
        // variant gives it back.
        Object* o = new Object(type, false);
        result->vt = VT_DISPATCH;
        result->pdispVal = o;
        return S_OK;
    }
    Type* type;
};

}  // namespace

// The text has the same form as the keys of Type::methods and the entries of Type::constructors,
// so choosing an overload is a plain text comparison. A blank after the comma in such a key would
// never match.
std::string Signature(SAFEARRAY* types) {
    std::string s = "(";
    LONG n = ClrArrayCount(types);
    for (LONG i = 0; i < n; ++i) s += (i ? "," : "") + TypeName(ClrArrayElement(types, i));
    return s + ")";
}

std::string Show(const VARIANT& v) {
    switch (v.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_I4: return "I4 " + std::to_string(v.lVal);
    // Scaled to whole tenths to keep floating-point formatting out of the log: 1.5 becomes "R8
    // 15/10". Further decimals are cut.
    case VT_R8: return "R8 " + std::to_string(int(v.dblVal * 10)) + "/10";
    case VT_BSTR: return "BSTR " + Narrow(v.bstrVal);
    case VT_UNKNOWN: return "UNKNOWN";
    case VT_DISPATCH: return "DISPATCH";
    // Arrays end up here: VT_ARRAY (8192) with VT_BSTR (8) shows as "vt 8200".
    default: return "vt " + std::to_string(v.vt);
    }
}

// ---- Method ----

Method::Method(const std::string& n, Type* ret) : Counted(clr::IID_MethodInfo), name(n), returns(ret) {
    // Without this the destructor, or a VariantCopy into answer, would try to free whatever the
    // memory held.
    VariantInit(&answer);
    if (returns) returns->AddRef();
}

Method::~Method() {
    VariantClear(&answer);
    if (returns) returns->Release();
}

HRESULT STDMETHODCALLTYPE Method::Invoke_2(VARIANT obj, long flags, IUnknown*, SAFEARRAY* params, IUnknown*,
                                           VARIANT* result) {
    // Runs before the log entry is made, so calls made by the callback are logged ahead of this
    // one, and arguments it had disturbed would show up in the entry.
    if (during) during();
    g_log.push_back("Invoke " + name + " " + std::to_string(flags) + " on " + Show(obj) + " " + Values(params));
    if (FAILED(hr)) return hr;
    return VariantCopy(result, &answer);
}

HRESULT STDMETHODCALLTYPE Method::get_ReturnType(clr::_Type** out) {
    // Methods handed out by GetMethod and GetSetMethod carry no return type, so callers get this
    // failure from them.
    if (!returns) return E_FAIL;
    returns->AddRef();
    *out = returns;
    return S_OK;
}

// ---- Type ----

Type::~Type() {
    VariantClear(&answer);
    VariantClear(&methodAnswer);
}

// An unknown name is no failure: the answer is S_OK with an empty array. Names match exactly, with
// their case.
HRESULT STDMETHODCALLTYPE Type::GetMember_2(BSTR n, long flags, SAFEARRAY** out) {
    g_log.push_back("GetMember " + Narrow(n) + " " + std::to_string(flags));
    auto it = members.find(Narrow(n));
    std::vector<IUnknown*> found;
    Member* m = it == members.end() ? nullptr : new Member(it->second);
    if (m) found.push_back(m);
    *out = UnknownList(found);
    if (m) m->Release();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Type::GetMethod(BSTR n, long flags, IUnknown*, SAFEARRAY* types, SAFEARRAY*,
                                          clr::_MethodInfo** out) {
    std::string key = Narrow(n) + Signature(types);
    g_log.push_back("GetMethod " + key + " " + std::to_string(flags));
    *out = nullptr;
    auto it = methods.find(key);
    if (it == methods.end()) return S_OK;   // the core library answers null
    Type* ret = nullptr;
    Method* m = new Method(Narrow(n), ret);
    m->hr = methodHr;
    m->during = methodDuring;
    // A copy with its own reference, so the same method can be looked up and called repeatedly
    // while the type keeps its answer.
    VariantCopy(&m->answer, &methodAnswer);
    *out = m;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Type::GetProperty_2(BSTR n, long flags, IUnknown*, clr::_Type* type, SAFEARRAY* types,
                                              SAFEARRAY*, clr::_PropertyInfo** out) {
    // A property is found by name and value type together, as in "Count:System.Int32"; the same
    // name with another type gives null and S_OK.
    std::string key = Narrow(n) + ":" + (type ? static_cast<Type*>(type)->name : std::string("none"));
    g_log.push_back("GetProperty " + key + " " + std::to_string(flags) + " " + Signature(types));
    *out = nullptr;
    if (properties.find(key) == properties.end()) return S_OK;
    *out = new Property(Narrow(n), this);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Type::InvokeMember_3(BSTR n, long flags, IUnknown*, VARIANT target, SAFEARRAY* args,
                                               VARIANT* result) {
    // Array types are made by invoking this member on System.Type with the element type as target.
    // System.String gives a new type named "System.String[]", which is not entered in the assembly
    // and belongs to the result alone.
    if (name == "System.Type" && Narrow(n) == "MakeArrayType") {
        std::string element = TypeName(target.punkVal);
        g_log.push_back("MakeArrayType " + element + " " + std::to_string(flags) + " " + Signature(args));
        result->vt = VT_UNKNOWN;
        result->punkVal = static_cast<clr::_Type*>(new Type(element + "[]"));
        return S_OK;
    }
    g_log.push_back("InvokeMember " + Narrow(n) + " " + std::to_string(flags) + " on " + Show(target) + " " +
                    Values(args));
    if (FAILED(invokeHr)) return invokeHr;
    return VariantCopy(result, &answer);
}

HRESULT STDMETHODCALLTYPE Type::GetConstructor_2(long flags, IUnknown*, SAFEARRAY* types, SAFEARRAY*,
                                                 clr::_ConstructorInfo** out) {
    std::string sig = Signature(types);
    g_log.push_back("GetConstructor " + std::to_string(flags) + " " + sig);
    *out = nullptr;
    for (const std::string& c : constructors)
        if (c == sig) *out = new Constructor(this);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Type::GetConstructors_2(SAFEARRAY** out) {
    std::vector<IUnknown*> list;
    // Just the number of constructors carries over; the objects do not know their signatures.
    for (size_t i = 0; i < constructors.size(); ++i) list.push_back(new Constructor(this));
    *out = UnknownList(list);
    for (IUnknown* u : list) u->Release();
    return S_OK;
}

// ---- Assembly ----

Assembly::~Assembly() {
    // The map owns the first reference of its types; Get lends the pointer without adding one.
    for (auto& t : types) t.second->Release();
    VariantClear(&created);
}

Type* Assembly::Get(const std::string& n) {
    auto it = types.find(n);
    if (it != types.end()) return it->second;
    Type* t = new Type(n);
    types[n] = t;
    return t;
}

HRESULT STDMETHODCALLTYPE Assembly::GetType_2(BSTR n, clr::_Type** out) {
    std::string name = Narrow(n);
    *out = nullptr;
    // Tested first because Get would create the type, and an unknown name has to stay unknown.
    if (!types.count(name)) return S_OK;   // the core library answers null
    Type* t = Get(name);
    t->AddRef();
    *out = t;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Assembly::CreateInstance_3(BSTR n, VARIANT_BOOL ignoreCase, long flags, IUnknown*,
                                                     SAFEARRAY* args, IUnknown*, SAFEARRAY*, VARIANT* result) {
    // A null argument array is logged as "none" and an empty one as "[]", which lets tests tell
    // the two calls apart.
    g_log.push_back("CreateInstance " + Narrow(n) + (ignoreCase ? " nocase " : " ") + std::to_string(flags) + " " +
                    (args ? Values(args) : std::string("none")));
    return VariantCopy(result, &created);
}

// ---- Domain ----

Domain::~Domain() {
    for (Assembly* a : assemblies) a->Release();
}

HRESULT STDMETHODCALLTYPE Domain::GetAssemblies(SAFEARRAY** out) {
    std::vector<IUnknown*> list(assemblies.begin(), assemblies.end());
    *out = UnknownList(list);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Domain::Load_2(BSTR n, clr::_Assembly** out) {
    g_log.push_back("Load " + Narrow(n));
    *out = nullptr;
    // Null goes out even when loadHr is a success code, so tests can also play a load that
    // succeeds without an assembly.
    return loadHr;
}

// ---- Enumerable ----

HRESULT STDMETHODCALLTYPE Enumerable::GetEnumerator(IEnumVARIANT** out) {
    g_log.push_back("GetEnumerator");
    Walker* w = new Walker;
    // Without an element type the walk is empty. The walker takes over the first references of the
    // new objects and releases them when it dies.
    for (int i = 0; i < count && elements; ++i) w->items.push_back(static_cast<clr::_Object*>(new Object(elements, false)));
    *out = w;
    return S_OK;
}

// ---- Object ----

Object::Object(Type* t, bool enumerable) : Dispatching(clr::IID_Object), type(t) {
    type->AddRef();
    if (enumerable) list = new Enumerable;
}

Object::~Object() {
    type->Release();
    if (list) list->Release();
}

HRESULT STDMETHODCALLTYPE Object::GetType(clr::_Type** out) {
    type->AddRef();
    *out = type;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Object::QueryInterface(REFIID iid, void** out) {
    // The collection is a separate object with its own reference count. A null out falls through
    // to the base, which answers E_POINTER.
    if (list && out && IsEqualIID(iid, clr::IID_Enumerable)) {
        list->AddRef();
        *out = static_cast<clr::IEnumerable*>(list);
        return S_OK;
    }
    return Dispatching::QueryInterface(iid, out);
}

}  // namespace fake
