// clr_fakes.h: stand-ins for the .NET core library's reflection objects
// (types, members, methods, assemblies, an application domain), so that
// the .NET host and its dispatch wrapper run without a runtime. Every call
// the code under test makes is written to a log the tests read.
#pragma once
#include "com/clr_host.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fake {

extern std::vector<std::string> g_log;
extern int g_live;   // stand-ins alive now

inline std::string Narrow(const wchar_t* w) {
    std::string s;
    for (; w && *w; ++w) s += char(*w);
    return s;
}

// Reference counting and QueryInterface for one interface.
template <class Base>
class Counted : public Base {
public:
    explicit Counted(const IID& iid) : iid_(iid) { ++g_live; }
    virtual ~Counted() { --g_live; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG n = --refs;
        if (!n) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_) || Also(iid)) {
            *out = static_cast<Base*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    virtual bool Also(REFIID) { return false; }
    ULONG refs = 1;

private:
    IID iid_;
};

// The IDispatch part of the interfaces that derive from it (never used).
template <class Base>
class Dispatching : public Counted<Base> {
public:
    using Counted<Base>::Counted;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
};

class Type;

// The names of a list of types, "(A,B)".
std::string Signature(SAFEARRAY* types);
// A variant as text for the log: "I4 5", "BSTR abc", "EMPTY", "UNKNOWN".
std::string Show(const VARIANT& v);

class Member : public Counted<clr::_MemberInfo> {
public:
    explicit Member(long k) : Counted(clr::IID_MemberInfo), kind(k) {}
    HRESULT STDMETHODCALLTYPE get_MemberType(long* out) override {
        *out = kind;
        return S_OK;
    }
    long kind;
};

class Method : public Counted<clr::_MethodInfo> {
public:
    Method(const std::string& n, Type* ret);
    ~Method();
    HRESULT STDMETHODCALLTYPE Invoke_2(VARIANT obj, long flags, IUnknown*, SAFEARRAY* params, IUnknown*,
                                       VARIANT* result) override;
    HRESULT STDMETHODCALLTYPE get_ReturnType(clr::_Type** out) override;
    std::string name;
    Type* returns;
    HRESULT hr = S_OK;        // what Invoke answers
    VARIANT answer;           // what it returns
    std::function<void()> during;   // runs inside Invoke, before the arguments are read
};

class Type : public Counted<clr::_Type> {
public:
    explicit Type(const std::string& n) : Counted(clr::IID_Type), name(n) { VariantInit(&answer); }
    ~Type();
    HRESULT STDMETHODCALLTYPE GetMember_2(BSTR n, long flags, SAFEARRAY** out) override;
    HRESULT STDMETHODCALLTYPE GetMethod(BSTR n, long flags, IUnknown*, SAFEARRAY* types, SAFEARRAY*,
                                        clr::_MethodInfo** out) override;
    HRESULT STDMETHODCALLTYPE GetProperty_2(BSTR n, long flags, IUnknown*, clr::_Type* type, SAFEARRAY* types,
                                            SAFEARRAY*, clr::_PropertyInfo** out) override;
    HRESULT STDMETHODCALLTYPE InvokeMember_3(BSTR n, long flags, IUnknown*, VARIANT target, SAFEARRAY* args,
                                             VARIANT* result) override;
    HRESULT STDMETHODCALLTYPE GetConstructor_2(long flags, IUnknown*, SAFEARRAY* types, SAFEARRAY*,
                                               clr::_ConstructorInfo** out) override;
    HRESULT STDMETHODCALLTYPE GetConstructors_2(SAFEARRAY** out) override;
    HRESULT STDMETHODCALLTYPE get_IsClass(VARIANT_BOOL* out) override { *out = isClass ? -1 : 0; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsValueType(VARIANT_BOOL* out) override {
        *out = isValue ? -1 : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsAbstract(VARIANT_BOOL* out) override {
        *out = isAbstract ? -1 : 0;
        return S_OK;
    }
    std::string name;
    std::map<std::string, long> members;                 // name -> member kind
    std::map<std::string, std::string> methods;          // "Name(A,B)" that GetMethod finds -> return type
    std::map<std::string, std::string> properties;       // "Name:Type" that GetProperty finds
    std::vector<std::string> constructors;               // "(A,B)" that GetConstructor finds
    bool isClass = true, isValue = false, isAbstract = false;
    std::function<void()> methodDuring;   // given to found methods
    HRESULT methodHr = S_OK;       // what found methods answer
    VARIANT methodAnswer = {};     // and return
    HRESULT invokeHr = S_OK;       // what InvokeMember answers
    VARIANT answer;                // and returns
    HRESULT ctorHr = S_OK;         // what constructors answer
};

class Assembly : public Dispatching<clr::_Assembly> {
public:
    Assembly() : Dispatching(clr::IID_Assembly) {}
    ~Assembly();
    HRESULT STDMETHODCALLTYPE GetType_2(BSTR n, clr::_Type** out) override;
    HRESULT STDMETHODCALLTYPE CreateInstance_3(BSTR n, VARIANT_BOOL ignoreCase, long flags, IUnknown*,
                                               SAFEARRAY* args, IUnknown*, SAFEARRAY*, VARIANT* result) override;
    // The type of that name, made on first use.
    Type* Get(const std::string& n);
    std::map<std::string, Type*> types;   // the names GetType answers
    VARIANT created = {};             // what CreateInstance returns
};

class Domain : public Counted<clr::_AppDomain> {
public:
    Domain() : Counted(clr::IID_AppDomain) {}
    ~Domain();
    HRESULT STDMETHODCALLTYPE GetAssemblies(SAFEARRAY** out) override;
    HRESULT STDMETHODCALLTYPE Load_2(BSTR n, clr::_Assembly** out) override;
    std::vector<Assembly*> assemblies;
    HRESULT loadHr = HRESULT(0x80070002);   // what Load answers
};

class Setup : public Counted<clr::IAppDomainSetup> {
public:
    Setup() : Counted(clr::IID_AppDomainSetup) {}
    HRESULT STDMETHODCALLTYPE put_ApplicationBase(BSTR value) override {
        g_log.push_back("ApplicationBase " + Narrow(value));
        return S_OK;
    }
};

// The runtime host: makes the given domain.
class Host : public Counted<clr::ICorRuntimeHost> {
public:
    explicit Host(Domain* d) : Counted(clr::IID_CorRuntimeHost), domain(d) { domain->AddRef(); }
    ~Host() { domain->Release(); }
    HRESULT STDMETHODCALLTYPE CreateDomainSetup(IUnknown** out) override {
        *out = static_cast<clr::IAppDomainSetup*>(new Setup);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateDomainEx(LPCWSTR name, IUnknown* setup, IUnknown* evidence,
                                             IUnknown** out) override {
        g_log.push_back("CreateDomain " + Narrow(name) + (setup ? " with setup" : "") + (evidence ? " evidence" : ""));
        domain->AddRef();
        *out = static_cast<clr::_AppDomain*>(domain);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnloadDomain(IUnknown* d) override {
        g_log.push_back(std::string("UnloadDomain") + (d == static_cast<clr::_AppDomain*>(domain) ? " ours" : ""));
        return S_OK;
    }
    Domain* domain;
};

// An enumerator over plain IUnknown objects (the references are its own).
class Walker : public Counted<IEnumVARIANT> {
public:
    Walker() : Counted(IID_IEnumVARIANT) {}
    ~Walker() {
        for (IUnknown* u : items) u->Release();
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG, VARIANT* out, ULONG* got) override {
        if (got) *got = 0;
        if (next >= items.size()) return S_FALSE;
        VariantInit(out);
        out->vt = VT_UNKNOWN;
        out->punkVal = items[next++];
        out->punkVal->AddRef();
        if (got) *got = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Reset() override {
        next = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT**) override { return E_NOTIMPL; }
    std::vector<IUnknown*> items;
    size_t next = 0;
};

// An enumerable collection of count new objects of the element type.
class Enumerable : public Dispatching<clr::IEnumerable> {
public:
    Enumerable() : Dispatching(clr::IID_Enumerable) {}
    HRESULT STDMETHODCALLTYPE GetEnumerator(IEnumVARIANT** out) override;
    Type* elements = nullptr;
    int count = 0;
};

// A .NET object: answers _Object with its type, and IEnumerable when made so.
class Object : public Dispatching<clr::_Object> {
public:
    Object(Type* t, bool enumerable);
    ~Object();
    HRESULT STDMETHODCALLTYPE GetType(clr::_Type** out) override;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    Type* type;
    Enumerable* list = nullptr;
};

}  // namespace fake
