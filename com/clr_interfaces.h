// clr_interfaces.h: the .NET runtime's hosting interfaces and the
// COM-visible reflection interfaces of its core library, as far as the .NET
// host uses them, declared from their published identifiers and method
// orders. Slots the host never calls are placeholders that keep the later
// slots in place. Every method has a default body (E_NOTIMPL) so that test
// doubles implement only what they use; real objects come from the runtime.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <objidl.h>

namespace clr {

// A slot the host never calls: it only holds the place of the later ones.
#define CLR_UNUSED_SLOT(n) \
    virtual HRESULT STDMETHODCALLTYPE unused_##n() { return E_NOTIMPL; }

// The four IDispatch slots that the reflection interfaces declare although
// they derive from IUnknown, then the four methods of System.Object.
#define CLR_DISPATCH_AND_OBJECT_SLOTS                                                          \
    CLR_UNUSED_SLOT(3) CLR_UNUSED_SLOT(4) CLR_UNUSED_SLOT(5) CLR_UNUSED_SLOT(6)                \
    CLR_UNUSED_SLOT(7) CLR_UNUSED_SLOT(8) CLR_UNUSED_SLOT(9)                                   \
    virtual HRESULT STDMETHODCALLTYPE GetType(struct _Type** result) { (void)result; return E_NOTIMPL; }

struct _Type;
struct _MethodInfo;
struct _ConstructorInfo;
struct _PropertyInfo;

// Identifiers (classes and interfaces of the loader and the core library,
// and the program's own markers).
extern const CLSID CLSID_MetaHost;          // {9280188D-0E8E-4867-B30C-7FA83884E8DE}
extern const IID   IID_MetaHost;            // {D332DB9E-B9B3-4125-8207-A14884F53216}
extern const IID   IID_RuntimeInfo;         // {BD39D1D2-BA2F-486A-89B0-B4B0CB466891}
extern const CLSID CLSID_CorRuntimeHost;    // {CB2F6723-AB3A-11D2-9C40-00C04FA30A3E}
extern const IID   IID_CorRuntimeHost;      // {CB2F6722-AB3A-11D2-9C40-00C04FA30A3E}
extern const IID   IID_AppDomainSetup;      // {27FFF232-A7A8-40DD-8D4A-734AD59FCD41}
extern const IID   IID_AppDomain;           // {05F696DC-2B29-3663-AD8B-C4389CF2A713}
extern const IID   IID_Assembly;            // {17156360-2F1A-384A-BC52-FDE93C215C5B}
extern const IID   IID_Type;                // {BCA8B44D-AAD6-3A86-8AB7-03349F4F2DA2}
extern const IID   IID_MemberInfo;          // {F7102FA9-CABB-3A74-A6DA-B4567EF1B079}
extern const IID   IID_MethodInfo;          // {FFCC1B5D-ECB8-38DD-9B01-3DC8ABC2AA5F}
extern const IID   IID_ConstructorInfo;     // {E9A19478-9646-3679-9B10-8411AE1FD57D}
extern const IID   IID_PropertyInfo;        // {F59ED4E4-E68F-3218-BD77-061AA82824BF}
extern const IID   IID_Object;              // {65074F7F-63C0-304E-AF0A-D51741CB4A8D}
extern const IID   IID_Exception;           // {B36B5C63-42EF-38BC-A07E-0B34C98F164A}
extern const IID   IID_Enumerable;          // {496B0ABE-CDEE-11D3-88E8-00902754C43A}
extern const IID   IID_TypeCast;            // the program's cast value
extern const IID   IID_DotNetDispMarker;    // the program's .NET dispatch wrapper

// ---- Loader and hosting ----

struct ICLRRuntimeInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetVersionString(LPWSTR buffer, DWORD* size) {
        (void)buffer; (void)size; return E_NOTIMPL;
    }
};

struct ICLRMetaHost : IUnknown {
    CLR_UNUSED_SLOT(3)   // GetRuntime
    CLR_UNUSED_SLOT(4)   // GetVersionFromFile
    virtual HRESULT STDMETHODCALLTYPE EnumerateInstalledRuntimes(IEnumUnknown** result) {
        (void)result; return E_NOTIMPL;
    }
};

struct IAppDomainSetup : IUnknown {
    CLR_UNUSED_SLOT(3)   // get_ApplicationBase
    virtual HRESULT STDMETHODCALLTYPE put_ApplicationBase(BSTR value) { (void)value; return E_NOTIMPL; }
};

struct ICorRuntimeHost : IUnknown {
    CLR_UNUSED_SLOT(3) CLR_UNUSED_SLOT(4) CLR_UNUSED_SLOT(5) CLR_UNUSED_SLOT(6)   // logical thread state
    CLR_UNUSED_SLOT(7)   // LocksHeldByLogicalThread
    CLR_UNUSED_SLOT(8)   // MapFile
    CLR_UNUSED_SLOT(9)   // GetConfiguration
    virtual HRESULT STDMETHODCALLTYPE Start() { return E_NOTIMPL; }
    CLR_UNUSED_SLOT(11)  // Stop
    CLR_UNUSED_SLOT(12)  // CreateDomain
    CLR_UNUSED_SLOT(13)  // GetDefaultDomain
    CLR_UNUSED_SLOT(14) CLR_UNUSED_SLOT(15) CLR_UNUSED_SLOT(16)   // domain enumeration
    virtual HRESULT STDMETHODCALLTYPE CreateDomainEx(LPCWSTR friendlyName, IUnknown* setup, IUnknown* evidence,
                                                     IUnknown** domain) {
        (void)friendlyName; (void)setup; (void)evidence; (void)domain; return E_NOTIMPL;
    }
    virtual HRESULT STDMETHODCALLTYPE CreateDomainSetup(IUnknown** setup) { (void)setup; return E_NOTIMPL; }
    CLR_UNUSED_SLOT(19)  // CreateEvidence
    virtual HRESULT STDMETHODCALLTYPE UnloadDomain(IUnknown* domain) { (void)domain; return E_NOTIMPL; }
};

// ---- Core library reflection ----

struct _Assembly : IDispatch {
    CLR_UNUSED_SLOT(7) CLR_UNUSED_SLOT(8) CLR_UNUSED_SLOT(9)   // ToString, Equals, GetHashCode
    CLR_UNUSED_SLOT(10)  // GetType
    CLR_UNUSED_SLOT(11) CLR_UNUSED_SLOT(12) CLR_UNUSED_SLOT(13) CLR_UNUSED_SLOT(14)
    CLR_UNUSED_SLOT(15) CLR_UNUSED_SLOT(16)
    // Type GetType(string name): null when the assembly has no such type.
    virtual HRESULT STDMETHODCALLTYPE GetType_2(BSTR name, _Type** result) {
        (void)name; (void)result; return E_NOTIMPL;
    }
    CLR_UNUSED_SLOT(18) CLR_UNUSED_SLOT(19) CLR_UNUSED_SLOT(20) CLR_UNUSED_SLOT(21) CLR_UNUSED_SLOT(22)
    CLR_UNUSED_SLOT(23) CLR_UNUSED_SLOT(24) CLR_UNUSED_SLOT(25) CLR_UNUSED_SLOT(26) CLR_UNUSED_SLOT(27)
    CLR_UNUSED_SLOT(28) CLR_UNUSED_SLOT(29) CLR_UNUSED_SLOT(30) CLR_UNUSED_SLOT(31) CLR_UNUSED_SLOT(32)
    CLR_UNUSED_SLOT(33) CLR_UNUSED_SLOT(34) CLR_UNUSED_SLOT(35) CLR_UNUSED_SLOT(36) CLR_UNUSED_SLOT(37)
    CLR_UNUSED_SLOT(38) CLR_UNUSED_SLOT(39) CLR_UNUSED_SLOT(40) CLR_UNUSED_SLOT(41) CLR_UNUSED_SLOT(42)
    // object CreateInstance(typeName, ignoreCase, bindingAttr, binder, args, culture, activationAttributes)
    virtual HRESULT STDMETHODCALLTYPE CreateInstance_3(BSTR typeName, VARIANT_BOOL ignoreCase, long bindingAttr,
                                                       IUnknown* binder, SAFEARRAY* args, IUnknown* culture,
                                                       SAFEARRAY* activationAttributes, VARIANT* result) {
        (void)typeName; (void)ignoreCase; (void)bindingAttr; (void)binder; (void)args; (void)culture;
        (void)activationAttributes; (void)result; return E_NOTIMPL;
    }
};

struct _AppDomain : IUnknown {
    CLR_DISPATCH_AND_OBJECT_SLOTS
    CLR_UNUSED_SLOT(11) CLR_UNUSED_SLOT(12) CLR_UNUSED_SLOT(13)   // lifetime service, Evidence
    CLR_UNUSED_SLOT(14) CLR_UNUSED_SLOT(15) CLR_UNUSED_SLOT(16) CLR_UNUSED_SLOT(17) CLR_UNUSED_SLOT(18)
    CLR_UNUSED_SLOT(19) CLR_UNUSED_SLOT(20) CLR_UNUSED_SLOT(21) CLR_UNUSED_SLOT(22) CLR_UNUSED_SLOT(23)
    CLR_UNUSED_SLOT(24) CLR_UNUSED_SLOT(25) CLR_UNUSED_SLOT(26) CLR_UNUSED_SLOT(27)   // events
    CLR_UNUSED_SLOT(28) CLR_UNUSED_SLOT(29) CLR_UNUSED_SLOT(30) CLR_UNUSED_SLOT(31) CLR_UNUSED_SLOT(32)
    CLR_UNUSED_SLOT(33) CLR_UNUSED_SLOT(34) CLR_UNUSED_SLOT(35) CLR_UNUSED_SLOT(36)   // DefineDynamicAssembly
    CLR_UNUSED_SLOT(37) CLR_UNUSED_SLOT(38) CLR_UNUSED_SLOT(39) CLR_UNUSED_SLOT(40) CLR_UNUSED_SLOT(41)
    CLR_UNUSED_SLOT(42)  // CreateInstance, CreateInstanceFrom
    CLR_UNUSED_SLOT(43)  // Load(AssemblyName)
    // Assembly Load(string assemblyString): by display name.
    virtual HRESULT STDMETHODCALLTYPE Load_2(BSTR assemblyString, _Assembly** result) {
        (void)assemblyString; (void)result; return E_NOTIMPL;
    }
    CLR_UNUSED_SLOT(45) CLR_UNUSED_SLOT(46) CLR_UNUSED_SLOT(47) CLR_UNUSED_SLOT(48) CLR_UNUSED_SLOT(49)
    CLR_UNUSED_SLOT(50) CLR_UNUSED_SLOT(51) CLR_UNUSED_SLOT(52)   // ExecuteAssembly
    CLR_UNUSED_SLOT(53) CLR_UNUSED_SLOT(54) CLR_UNUSED_SLOT(55) CLR_UNUSED_SLOT(56)
    // Assembly[] GetAssemblies(): VT_UNKNOWN elements.
    virtual HRESULT STDMETHODCALLTYPE GetAssemblies(SAFEARRAY** result) { (void)result; return E_NOTIMPL; }
};

// The slots that every member description shares (System.Reflection.MemberInfo).
#define CLR_MEMBER_INFO_SLOTS                                                              \
    CLR_DISPATCH_AND_OBJECT_SLOTS                                                          \
    virtual HRESULT STDMETHODCALLTYPE get_MemberType(long* result) { (void)result; return E_NOTIMPL; } \
    CLR_UNUSED_SLOT(12) CLR_UNUSED_SLOT(13) CLR_UNUSED_SLOT(14)                            \
    CLR_UNUSED_SLOT(15) CLR_UNUSED_SLOT(16) CLR_UNUSED_SLOT(17)

struct _MemberInfo : IUnknown {
    CLR_MEMBER_INFO_SLOTS
};

struct _Type : IUnknown {
    CLR_MEMBER_INFO_SLOTS
    CLR_UNUSED_SLOT(18) CLR_UNUSED_SLOT(19) CLR_UNUSED_SLOT(20) CLR_UNUSED_SLOT(21)
    CLR_UNUSED_SLOT(22) CLR_UNUSED_SLOT(23) CLR_UNUSED_SLOT(24) CLR_UNUSED_SLOT(25) CLR_UNUSED_SLOT(26)
    // ConstructorInfo[] GetConstructors(BindingFlags)
    virtual HRESULT STDMETHODCALLTYPE GetConstructors(long bindingAttr, SAFEARRAY** result) {
        (void)bindingAttr; (void)result; return E_NOTIMPL;
    }
    CLR_UNUSED_SLOT(28) CLR_UNUSED_SLOT(29) CLR_UNUSED_SLOT(30) CLR_UNUSED_SLOT(31) CLR_UNUSED_SLOT(32)
    CLR_UNUSED_SLOT(33) CLR_UNUSED_SLOT(34) CLR_UNUSED_SLOT(35) CLR_UNUSED_SLOT(36) CLR_UNUSED_SLOT(37)
    CLR_UNUSED_SLOT(38) CLR_UNUSED_SLOT(39) CLR_UNUSED_SLOT(40) CLR_UNUSED_SLOT(41) CLR_UNUSED_SLOT(42)
    CLR_UNUSED_SLOT(43)
    // MethodInfo GetMethod(name, bindingAttr, binder, types, modifiers)
    virtual HRESULT STDMETHODCALLTYPE GetMethod(BSTR name, long bindingAttr, IUnknown* binder, SAFEARRAY* types,
                                                SAFEARRAY* modifiers, _MethodInfo** result) {
        (void)name; (void)bindingAttr; (void)binder; (void)types; (void)modifiers; (void)result;
        return E_NOTIMPL;
    }
    CLR_UNUSED_SLOT(45) CLR_UNUSED_SLOT(46) CLR_UNUSED_SLOT(47) CLR_UNUSED_SLOT(48) CLR_UNUSED_SLOT(49)
    // PropertyInfo GetProperty(name, bindingAttr, binder, returnType, types, modifiers)
    virtual HRESULT STDMETHODCALLTYPE GetProperty_2(BSTR name, long bindingAttr, IUnknown* binder, _Type* returnType,
                                                    SAFEARRAY* types, SAFEARRAY* modifiers, _PropertyInfo** result) {
        (void)name; (void)bindingAttr; (void)binder; (void)returnType; (void)types; (void)modifiers; (void)result;
        return E_NOTIMPL;
    }
    CLR_UNUSED_SLOT(51)
    // MemberInfo[] GetMember(name, bindingAttr): VT_UNKNOWN elements.
    virtual HRESULT STDMETHODCALLTYPE GetMember_2(BSTR name, long bindingAttr, SAFEARRAY** result) {
        (void)name; (void)bindingAttr; (void)result; return E_NOTIMPL;
    }
    CLR_UNUSED_SLOT(53) CLR_UNUSED_SLOT(54) CLR_UNUSED_SLOT(55) CLR_UNUSED_SLOT(56)
    // object InvokeMember(name, invokeAttr, binder, target, args)
    virtual HRESULT STDMETHODCALLTYPE InvokeMember_3(BSTR name, long invokeAttr, IUnknown* binder, VARIANT target,
                                                     SAFEARRAY* args, VARIANT* result) {
        (void)name; (void)invokeAttr; (void)binder; (void)target; (void)args; (void)result; return E_NOTIMPL;
    }
    CLR_UNUSED_SLOT(58)
    // ConstructorInfo GetConstructor(bindingAttr, binder, types, modifiers)
    virtual HRESULT STDMETHODCALLTYPE GetConstructor_2(long bindingAttr, IUnknown* binder, SAFEARRAY* types,
                                                       SAFEARRAY* modifiers, _ConstructorInfo** result) {
        (void)bindingAttr; (void)binder; (void)types; (void)modifiers; (void)result; return E_NOTIMPL;
    }
    CLR_UNUSED_SLOT(60)
    // ConstructorInfo[] GetConstructors(): the public ones.
    virtual HRESULT STDMETHODCALLTYPE GetConstructors_2(SAFEARRAY** result) { (void)result; return E_NOTIMPL; }
    CLR_UNUSED_SLOT(62) CLR_UNUSED_SLOT(63) CLR_UNUSED_SLOT(64) CLR_UNUSED_SLOT(65) CLR_UNUSED_SLOT(66)
    CLR_UNUSED_SLOT(67) CLR_UNUSED_SLOT(68) CLR_UNUSED_SLOT(69) CLR_UNUSED_SLOT(70) CLR_UNUSED_SLOT(71)
    CLR_UNUSED_SLOT(72) CLR_UNUSED_SLOT(73) CLR_UNUSED_SLOT(74) CLR_UNUSED_SLOT(75) CLR_UNUSED_SLOT(76)
    CLR_UNUSED_SLOT(77) CLR_UNUSED_SLOT(78) CLR_UNUSED_SLOT(79) CLR_UNUSED_SLOT(80) CLR_UNUSED_SLOT(81)
    CLR_UNUSED_SLOT(82) CLR_UNUSED_SLOT(83) CLR_UNUSED_SLOT(84) CLR_UNUSED_SLOT(85) CLR_UNUSED_SLOT(86)
    CLR_UNUSED_SLOT(87) CLR_UNUSED_SLOT(88) CLR_UNUSED_SLOT(89) CLR_UNUSED_SLOT(90) CLR_UNUSED_SLOT(91)
    CLR_UNUSED_SLOT(92) CLR_UNUSED_SLOT(93)
    virtual HRESULT STDMETHODCALLTYPE get_IsClass(VARIANT_BOOL* result) { (void)result; return E_NOTIMPL; }
    CLR_UNUSED_SLOT(95)  // IsInterface
    virtual HRESULT STDMETHODCALLTYPE get_IsValueType(VARIANT_BOOL* result) { (void)result; return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE get_IsAbstract(VARIANT_BOOL* result) { (void)result; return E_NOTIMPL; }
};

// The slots of System.Reflection.MethodBase after those of MemberInfo,
// up to IsConstructor.
#define CLR_METHOD_BASE_SLOTS                                                                    \
    CLR_UNUSED_SLOT(18) CLR_UNUSED_SLOT(19) CLR_UNUSED_SLOT(20) CLR_UNUSED_SLOT(21) CLR_UNUSED_SLOT(22) \
    /* object Invoke(obj, invokeAttr, binder, parameters, culture) */                            \
    virtual HRESULT STDMETHODCALLTYPE Invoke_2(VARIANT obj, long invokeAttr, IUnknown* binder,    \
                                               SAFEARRAY* parameters, IUnknown* culture,          \
                                               VARIANT* result) {                                 \
        (void)obj; (void)invokeAttr; (void)binder; (void)parameters; (void)culture; (void)result; \
        return E_NOTIMPL;                                                                         \
    }                                                                                             \
    CLR_UNUSED_SLOT(24) CLR_UNUSED_SLOT(25) CLR_UNUSED_SLOT(26) CLR_UNUSED_SLOT(27) CLR_UNUSED_SLOT(28) \
    CLR_UNUSED_SLOT(29) CLR_UNUSED_SLOT(30) CLR_UNUSED_SLOT(31) CLR_UNUSED_SLOT(32) CLR_UNUSED_SLOT(33) \
    CLR_UNUSED_SLOT(34) CLR_UNUSED_SLOT(35) CLR_UNUSED_SLOT(36)                                  \
    CLR_UNUSED_SLOT(37)  /* Invoke(obj, parameters) */

struct _MethodInfo : IUnknown {
    CLR_MEMBER_INFO_SLOTS
    CLR_METHOD_BASE_SLOTS
    virtual HRESULT STDMETHODCALLTYPE get_ReturnType(_Type** result) { (void)result; return E_NOTIMPL; }
};

struct _ConstructorInfo : IUnknown {
    CLR_MEMBER_INFO_SLOTS
    CLR_METHOD_BASE_SLOTS
    // object Invoke(invokeAttr, binder, parameters, culture)
    virtual HRESULT STDMETHODCALLTYPE Invoke_4(long invokeAttr, IUnknown* binder, SAFEARRAY* parameters,
                                               IUnknown* culture, VARIANT* result) {
        (void)invokeAttr; (void)binder; (void)parameters; (void)culture; (void)result; return E_NOTIMPL;
    }
};

struct _PropertyInfo : IUnknown {
    CLR_MEMBER_INFO_SLOTS
    virtual HRESULT STDMETHODCALLTYPE get_PropertyType(_Type** result) { (void)result; return E_NOTIMPL; }
    CLR_UNUSED_SLOT(19) CLR_UNUSED_SLOT(20) CLR_UNUSED_SLOT(21) CLR_UNUSED_SLOT(22)   // GetValue, SetValue
    CLR_UNUSED_SLOT(23) CLR_UNUSED_SLOT(24)   // GetAccessors, GetGetMethod
    virtual HRESULT STDMETHODCALLTYPE GetSetMethod(VARIANT_BOOL nonPublic, _MethodInfo** result) {
        (void)nonPublic; (void)result; return E_NOTIMPL;
    }
};

struct _Object : IDispatch {
    CLR_UNUSED_SLOT(7) CLR_UNUSED_SLOT(8) CLR_UNUSED_SLOT(9)   // ToString, Equals, GetHashCode
    virtual HRESULT STDMETHODCALLTYPE GetType(_Type** result) { (void)result; return E_NOTIMPL; }
};

struct _Exception : IUnknown {
    CLR_DISPATCH_AND_OBJECT_SLOTS
    virtual HRESULT STDMETHODCALLTYPE get_Message(BSTR* result) { (void)result; return E_NOTIMPL; }
    CLR_UNUSED_SLOT(12) CLR_UNUSED_SLOT(13)   // GetBaseException, StackTrace
    CLR_UNUSED_SLOT(14) CLR_UNUSED_SLOT(15)   // HelpLink
    virtual HRESULT STDMETHODCALLTYPE get_Source(BSTR* result) { (void)result; return E_NOTIMPL; }
};

// System.Collections.IEnumerable as the core library shows it to COM.
struct IEnumerable : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE GetEnumerator(IEnumVARIANT** result) { (void)result; return E_NOTIMPL; }
};

// Binding flags and member kinds of the core library.
enum : long {
    BF_INVOKE_METHOD = 256,
    BF_CREATE_INSTANCE = 512,
    BF_GET_FIELD = 1024,
    BF_SET_FIELD = 2048,
    BF_GET_PROPERTY = 4096,
    BF_SET_PROPERTY = 8192,
    BF_MEMBER_LOOKUP = 124,    // Instance | Static | Public | NonPublic | FlattenHierarchy
    BF_CREATION = 628,         // Instance | Public | NonPublic | FlattenHierarchy | CreateInstance
    BF_PLAIN_CTOR_TEST = 52,   // Instance | Public | NonPublic
};
enum : long { MT_FIELD = 4, MT_METHOD = 8, MT_PROPERTY = 16 };

}  // namespace clr
