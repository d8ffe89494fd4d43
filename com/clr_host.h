// clr_host.h: the .NET host of a context (CDotNet: the runtime, the
// application domain and the core library), the argument lists of
// reflective calls (ClrArgumentBlock), the cast values of ObjectClrType
// (CTypeCast) and the dispatch wrapper of .NET objects (CDotNetDisp).
// Nothing outside com/ includes this header.
#pragma once
#include "com/clr_interfaces.h"
#include "engine/context.h"

struct ValueCore;

// The .NET type name of a variant type (cached, not to be freed), or
// DISP_E_TYPEMISMATCH.
HRESULT ClrTypeNameOf(VARTYPE vt, BSTR* name);

// The argument types and values of one reflective call.
class ClrArgumentBlock {
public:
    ClrArgumentBlock(clr::_Assembly* core, clr::_AppDomain* domain);
    ~ClrArgumentBlock();
    // args[0..count-1]; reversed: the last one stored is argument 0 (a
    // DISPPARAMS list). The values are borrowed until Clear.
    HRESULT Build(VARIANTARG* args, int count, bool reversed);
    void Clear();
    SAFEARRAY* types = nullptr;        // VT_UNKNOWN, each a _Type
    SAFEARRAY* values = nullptr;       // VT_VARIANT, borrowed copies
    int count = 0;
    bool castPresent = false;
    bool finished = false;
    clr::_Assembly* core = nullptr;
    clr::_AppDomain* domain = nullptr;
private:
    HRESULT ArgumentType(const VARIANT* arg, clr::_Type** type, VARIANT* value);
    SAFEARRAY* assemblies_ = nullptr;  // the domain's, fetched once
};

// Looks the type up in the listed assemblies (VT_UNKNOWN elements), in order.
HRESULT ClrFindTypeIn(SAFEARRAY* assemblies, BSTR name, clr::_Type** type);
// The same, also giving the assembly that knows the type (an owned reference).
HRESULT ClrFindTypeIn(SAFEARRAY* assemblies, BSTR name, clr::_Type** type, clr::_Assembly** owner);
// Element i (from 0) of a one-dimensional list of interfaces (no reference
// added), and the list's length.
IUnknown* ClrArrayElement(SAFEARRAY* list, LONG i);
LONG ClrArrayCount(SAFEARRAY* list);
// The array type of an element type, through System.Type.MakeArrayType.
HRESULT ClrMakeArrayType(clr::_Assembly* core, clr::_Type* element, clr::_Type** result);
// The process-wide empty list of types.
SAFEARRAY* ClrEmptyTypeList();

// A value marked with a .NET type name by ObjectClrType.
class CTypeCast : public IUnknown {
public:
    CTypeCast(BSTR typeName, const VARIANT* value);   // both copied
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    virtual ~CTypeCast();
    BSTR typeName;
    VARIANT value;
private:
    LONG refs_ = 1;
};
// The cast behind an interface, or null (no reference added).
CTypeCast* AsTypeCast(IUnknown* u);

class CDotNet {
public:
    CDotNet();
    virtual ~CDotNet();
    HRESULT LoadRuntime();
    int Initialize(ScriptContext* ctx);
    HRESULT CreateAppDomain();
    int LoadAssembly(ScriptContext* ctx, const wchar_t* name);
    // args: the call's own copies of the script values (turned into
    // variants here); result: a new wrapper.
    int CreateClassInstance(ScriptContext* ctx, const wchar_t* typeName, ValueCore* args, int count,
                            IDispatch** result);
    int CreateCastObject(ScriptContext* ctx, const wchar_t* typeName, const VARIANT* value, VARIANT* result);
    // The type of that full name in the domain's loaded assemblies.
    HRESULT FindType(BSTR name, clr::_Type** type);

    class CDotNetDisp;

    bool loaded = false;
    clr::ICorRuntimeHost* host = nullptr;
    clr::_AppDomain* domain = nullptr;
    clr::_Assembly* core = nullptr;
    wchar_t* version = nullptr;   // none: chosen automatically
    wchar_t* appBase = nullptr;   // none: the processor's own folder
};

// The dispatch face of a .NET object (or, with an empty object, of a
// type's static members).
class CDotNet::CDotNetDisp : public IDispatch {
public:
    // object: copied; type: a reference is added. startAtZero: the caller
    // adds the first reference itself.
    CDotNetDisp(const VARIANT* object, clr::_Type* type, clr::_Assembly* core, clr::_AppDomain* domain,
                bool startAtZero = false);
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excep, UINT* argErr) override;
    virtual ~CDotNetDisp();

    const VARIANT& Object() const { return object_; }
    clr::_Type* Type() const { return type_; }

private:
    struct Member {
        BSTR name;
        long kind;
    };
    HRESULT Call(const wchar_t* name, long kind, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep);
    void WrapResult(VARIANT* result, clr::_PropertyInfo* prop, clr::_MethodInfo* method);
    int FindMember(const wchar_t* name, UINT len) const;

    // The member list, DISPID = index; looked up by exact name.
    Member* members_ = nullptr;
    UINT memberCount_ = 0;
    UINT memberRoom_ = 0;
    LONG refs_;
    DISPID lastId_ = -1;
    VARIANT object_;
    clr::_Type* type_ = nullptr;
    ClrArgumentBlock args_;
    DWORD thread_;
};

// The context's .NET host, made on first use (null when out of memory).
CDotNet* GetContextDotNet(ScriptContext* ctx);
// Deletes the context's .NET host (the context ends).
void ClrContextCleanup(ScriptContext* ctx);
// A .NET object that arrived as an IUnknown, wrapped (an owned reference),
// or null when the context hosts no .NET or the object is no .NET object.
IDispatch* ClrWrapUnknown(ScriptContext* ctx, IUnknown* object);
// Is this a .NET dispatch wrapper? (null: no)
CDotNet::CDotNetDisp* AsDotNetDisp(IUnknown* u);
// Adds the thread's .NET error text ("CLR Error") to the extended error text.
void ClrAddErrorText(ScriptContext* ctx);
// Source and description of the thread's error object (owned; either may be null).
void ClrErrorSourceAndText(BSTR* source, BSTR* description);
