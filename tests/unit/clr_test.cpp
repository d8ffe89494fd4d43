// Unit tests of the .NET host without a runtime: the dispatch wrapper of
// .NET objects, the argument types of reflective calls, class creation,
// casts and the options, over stand-ins of the core library's reflection
// objects (clr_fakes.h).
#include <gtest/gtest.h>

#include "clr_fakes.h"
#include "com/clr_host.h"
#include "com/com_builder.h"
#include "com/com_value.h"
#include "engine/errors.h"
#include "engine/values.h"
#include "engine/variables.h"
#include "expr_support.h"
#include "test_context.h"

#include <string>
#include <vector>

using fake::g_log;

namespace {

// A failure code that tests put into methodHr, invokeHr or ctorHr to play an exception thrown by
// .NET code. They then look for the same value in EXCEPINFO::scode or as the plain return value.
const HRESULT kDotNetError = HRESULT(0x80131500);

// A core library and a domain that lists it, with the types that argument
// look-ups need, and a class Demo.Widget of a few members.
struct World {
    fake::Domain* domain = new fake::Domain;
    fake::Assembly* core = new fake::Assembly;
    fake::Type* widget;
    World() {
        // The domain releases its listed assemblies when it dies, so the list needs a reference
        // besides the one held in core.
        core->AddRef();
        domain->assemblies.push_back(core);
        // The assembly answers only names entered beforehand. A type missing here makes an
        // argument look-up fail, which other tests use on purpose with names such as Demo.Nowhere.
        for (const char* n : {"System.Int32", "System.String", "System.Double", "System.Single", "System.IntPtr",
                              "System.Object", "System.Type", "System.Array"})
            core->Get(n);
        // Borrowed: the core assembly owns the type, so tests never release it.
        widget = core->Get("Demo.Widget");
        // The kind stored with a name decides which reflective operation a call turns into. Names
        // and signatures are kept apart: Add is one member here but has two overloads in methods
        // below.
        widget->members = {{"Add", clr::MT_METHOD}, {"Count", clr::MT_PROPERTY}, {"size", clr::MT_FIELD},
                           {"Child", clr::MT_METHOD}, {"Join", clr::MT_METHOD}};
        widget->methods = {{"Add(System.Int32,System.String)", ""}, {"Add(System.Single)", ""},
                           {"Child()", ""}, {"Join(System.String[])", ""}};
        widget->properties = {{"Count:System.Int32", ""}};
        // The log is global, so entries of an earlier test would otherwise still be in it.
        g_log.clear();
    }
    ~World() {
        core->Release();
        domain->Release();
        // Every reference the code under test took is given back.
        EXPECT_EQ(fake::g_live, 0);
        // Set back so that a leak in one test does not fail the tests after it.
        fake::g_live = 0;
    }
    // A wrapper of a new object of the type (or of its static members).
    CDotNet::CDotNetDisp* Wrap(fake::Type* t, bool withObject = true, bool enumerable = false) {
        VARIANT v;
        VariantInit(&v);
        // Without an object the variant stays empty, and the wrapper then stands for the type's
        // static members.
        if (withObject) {
            v.vt = VT_DISPATCH;
            v.pdispVal = new fake::Object(t, enumerable);
        }
        auto* d = new CDotNet::CDotNetDisp(&v, t, core, domain);
        // Drops the reference made above, so from here on the wrapper's own reference is what
        // keeps the object alive. The caller owns the returned wrapper and must release it.
        VariantClear(&v);
        return d;
    }
};

DISPID Id(IDispatch* d, const wchar_t* name) {
    LPOLESTR n = const_cast<LPOLESTR>(name);
    DISPID id = 0;
    // DISPIDs of members count up from 0, so -99 cannot be mistaken for one.
    return SUCCEEDED(d->GetIDsOfNames(IID_NULL, &n, 1, 0, &id)) ? id : -99;
}

VARIANT I4(int v) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}

VARIANT Str(const wchar_t* s) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_BSTR;
    r.bstrVal = SysAllocString(s);
    return r;
}

// Takes over the caller's reference without adding one. That fits Unknown(new CTypeCast(...))
// passed to Call, which clears its arguments afterwards.
VARIANT Unknown(IUnknown* u) {
    VARIANT r;
    VariantInit(&r);
    r.vt = VT_UNKNOWN;
    r.punkVal = u;
    return r;
}

// A call with the arguments in script order (DISPPARAMS holds them reversed).
HRESULT Call(IDispatch* d, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result,
             EXCEPINFO* ex = nullptr) {
    // For Add(2, "x") the text comes first and the number second. This copies the variants bit by
    // bit, so args and rev share the same strings and objects.
    std::vector<VARIANT> rev(args.rbegin(), args.rend());
    DISPID put = DISPID_PROPERTYPUT;
    bool isPut = (flags & DISPATCH_PROPERTYPUT) != 0;
    // A property put must name its value with DISPID_PROPERTYPUT; the other calls pass no named
    // argument.
    DISPPARAMS p = {rev.empty() ? nullptr : rev.data(), isPut ? &put : nullptr, UINT(rev.size()), isPut ? 1u : 0u};
    HRESULT hr = d->Invoke(id, IID_NULL, 0, flags, &p, result, ex, nullptr);
    // Clears one of the two copies, as clearing both would free twice. The arguments are used up
    // by the call, so a caller must not clear them again.
    for (VARIANT& v : rev) VariantClear(&v);
    return hr;
}

// Give it the log size noted before a step, and it joins the entries made since then with " | ".
// No call at all gives an empty text.
std::string LastCalls(size_t from) {
    std::string s;
    for (size_t i = from; i < g_log.size(); ++i) s += (s.empty() ? "" : " | ") + g_log[i];
    return s;
}

// Leaves an error object on the calling thread, where COM callers look for the text behind a
// failure code. SetErrorInfo holds its own reference, so both local ones are released here.
void SetThreadError(const wchar_t* source, const wchar_t* text) {
    ICreateErrorInfo* c = nullptr;
    ASSERT_EQ(CreateErrorInfo(&c), S_OK);
    c->SetSource(const_cast<LPOLESTR>(source));
    c->SetDescription(const_cast<LPOLESTR>(text));
    IErrorInfo* e = nullptr;
    c->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&e));
    SetErrorInfo(0, e);
    e->Release();
    c->Release();
}

std::string Narrow(BSTR b) { return fake::Narrow(b); }

}  // namespace

TEST(ClrDispatch, NamesAreExactAndNumberedInOrderOfFirstLookup) {
    World w;
    CDotNet::CDotNetDisp* d = w.Wrap(w.widget);
    EXPECT_EQ(Id(d, L"Add"), 0);
    EXPECT_EQ(Id(d, L"Count"), 1);
    EXPECT_EQ(Id(d, L"Add"), 0);
    EXPECT_EQ(Id(d, L"count"), -99);   // names are case-sensitive
    EXPECT_EQ(Id(d, L"Missing"), -99);
    // Counts the log entries of one look-up: Add was asked for twice above, but the type may see
    // it once.
    int lookups = 0;
    for (const std::string& s : g_log) lookups += s == "GetMember Add 124";
    EXPECT_EQ(lookups, 1);   // a known name is not asked for again

    // "size" gets 2 because Add and Count hold 0 and 1 and the two failed names used up no number.
    // The second name of a request means an argument, not a member, so Add is unknown here
    // although it is a known member.
    LPOLESTR two[2] = {const_cast<LPOLESTR>(L"size"), const_cast<LPOLESTR>(L"Add")};
    // Filled with 7 so that an entry left unwritten would be noticed.
    DISPID ids[2] = {7, 7};
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, two, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);

    EXPECT_EQ(d->GetIDsOfNames(IID_IDispatch, two, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, two, 1, 0, nullptr), E_POINTER);
    EXPECT_EQ(d->GetIDsOfNames(IID_NULL, two, 0, 0, ids), DISP_E_UNKNOWNNAME);
    d->Release();
}

TEST(ClrDispatch, InvokeRefusesMalformedCallsBeforeAnyDotNetCall) {
    World w;
    CDotNet::CDotNetDisp* d = w.Wrap(w.widget);
    // The look-up makes DISPID 0 a valid property, so the cases with that DISPID fail for their
    // flags or arguments and not for an unknown member.
    ASSERT_EQ(Id(d, L"Count"), 0);
    struct Case {
        const char* what;
        DISPID id;
        WORD flags;
        std::vector<DISPID> named;
        UINT args;
        HRESULT hr;
    } cases[] = {
        {"no flags", 0, 0, {}, 0, E_INVALIDARG},
        {"unknown flag bit", 0, DISPATCH_PROPERTYGET | 0x10, {}, 0, E_INVALIDARG},
        {"put with method", 0, DISPATCH_PROPERTYPUT | DISPATCH_METHOD, {DISPID_PROPERTYPUT}, 1, E_INVALIDARG},
        {"put without named argument", 0, DISPATCH_PROPERTYPUT, {}, 1, DISP_E_PARAMNOTFOUND},
        {"put with another named argument", 0, DISPATCH_PROPERTYPUT, {5}, 1, DISP_E_PARAMNOTFOUND},
        {"put with two named arguments", 0, DISPATCH_PROPERTYPUT, {DISPID_PROPERTYPUT, 1}, 2, E_INVALIDARG},
        {"method with a named argument", 0, DISPATCH_METHOD, {1}, 1, E_INVALIDARG},
        {"more named than arguments", 0, DISPATCH_PROPERTYPUT, {DISPID_PROPERTYPUT, 1}, 1, E_INVALIDARG},
        {"DISPID never given", 7, DISPATCH_PROPERTYGET, {}, 0, DISP_E_MEMBERNOTFOUND},
        {"negative DISPID", -5, DISPATCH_METHOD, {}, 0, DISP_E_MEMBERNOTFOUND},
    };
    // Taken after the look-up above, which logs an entry of its own.
    size_t before = g_log.size();
    for (const Case& c : cases) {
        std::vector<VARIANT> args(c.args, I4(1));
        DISPPARAMS p = {args.empty() ? nullptr : args.data(), c.named.empty() ? nullptr : const_cast<DISPID*>(c.named.data()),
                        c.args, UINT(c.named.size())};
        // Starts as a number so that VT_EMPTY afterwards proves that a refused call clears the
        // result too.
        VARIANT r = I4(9);
        EXPECT_EQ(d->Invoke(c.id, IID_NULL, 0, c.flags, &p, &r, nullptr, nullptr), c.hr) << c.what;
        EXPECT_EQ(r.vt, VT_EMPTY) << c.what;
    }
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT r;
    EXPECT_EQ(d->Invoke(0, IID_IDispatch, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(d->Invoke(0, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, &r, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(LastCalls(before), "");
    d->Release();
}

TEST(ClrDispatch, CallsBecomeTheReflectiveOperationOfTheMemberKind) {
    World w;
    CDotNet::CDotNetDisp* d = w.Wrap(w.widget);
    // These three look-ups fix the DISPIDs used in the table: 0 is a method, 1 a property and 2 a
    // field.
    ASSERT_EQ(Id(d, L"Add"), 0);
    ASSERT_EQ(Id(d, L"Count"), 1);
    ASSERT_EQ(Id(d, L"size"), 2);
    const WORD M = DISPATCH_METHOD, G = DISPATCH_PROPERTYGET, P = DISPATCH_PROPERTYPUT;
    // The last column is the full log text expected for the call. An empty text means the call was
    // refused because its form does not fit the member kind, before anything reached the
    // reflection objects.
    struct Case {
        DISPID id;
        WORD flags;
        int args;   // 0 none, 1 (I4 2, BSTR x), 2 (I4 3), 3 (R8 1.5), 4 (I4 3, I4 4)
        HRESULT hr;
        const char* calls;
    } cases[] = {
        {0, M, 1, S_OK,
         "GetMethod Add(System.Int32,System.String) 124 | Invoke Add 256 on DISPATCH [I4 2,BSTR x]"},
        // No overload for the types: the type's own member invocation decides.
        {0, M, 3, S_OK, "GetMethod Add(System.Double) 124 | InvokeMember Add 256 on DISPATCH [R8 15/10]"},
        {1, G, 0, S_OK, "InvokeMember Count 4096 on DISPATCH []"},
        {1, M | G, 0, S_OK, "InvokeMember Count 4096 on DISPATCH []"},
        {1, M, 0, DISP_E_TYPEMISMATCH, ""},
        {2, G, 0, S_OK, "InvokeMember size 1024 on DISPATCH []"},
        {0, G, 0, DISP_E_TYPEMISMATCH, ""},
        {1, P, 2, S_OK,
         "GetProperty Count:System.Int32 124 () | GetSetMethod Count nonpublic | Invoke set_Count 8192 on DISPATCH "
         "[I4 3]"},
        {2, P, 2, S_OK, "InvokeMember size 2048 on DISPATCH [I4 3]"},
        {0, P, 2, DISP_E_TYPEMISMATCH, ""},
        {1, P, 4, DISP_E_TYPEMISMATCH, ""},
    };
    for (const Case& c : cases) {
        std::vector<VARIANT> args;
        // The arguments are built anew for each case because Call uses them up.
        if (c.args == 1) args = {I4(2), Str(L"x")};
        if (c.args == 2) args = {I4(3)};
        if (c.args == 3) {
            VARIANT f;
            VariantInit(&f);
            f.vt = VT_R8;
            f.dblVal = 1.5;
            args = {f};
        }
        if (c.args == 4) args = {I4(3), I4(4)};
        size_t before = g_log.size();
        VARIANT r;
        VariantInit(&r);
        if (c.flags == P && c.args == 4) {
            // A put of two values (an indexed put).
            std::vector<VARIANT> rev(args.rbegin(), args.rend());
            DISPID put = DISPID_PROPERTYPUT;
            DISPPARAMS p = {rev.data(), &put, 2, 1};
            EXPECT_EQ(d->Invoke(c.id, IID_NULL, 0, P, &p, &r, nullptr, nullptr), c.hr);
        } else {
            EXPECT_EQ(Call(d, c.id, c.flags, args, &r), c.hr) << c.calls;
        }
        // Compares the whole text, so an extra reflective call fails the case just as a missing
        // one does.
        EXPECT_EQ(LastCalls(before), c.calls);
        VariantClear(&r);
    }
    // A property get with no place for the result makes no .NET call.
    size_t before = g_log.size();
    EXPECT_EQ(Call(d, 1, G, {}, nullptr), S_OK);
    EXPECT_EQ(LastCalls(before), "");
    d->Release();
}

TEST(ClrDispatch, CastArgumentsChooseTheOverloadOrFailWithSignatureNotFound) {
    World w;
    CDotNet::CDotNetDisp* d = w.Wrap(w.widget);
    ASSERT_EQ(Id(d, L"Add"), 0);
    ASSERT_EQ(Id(d, L"Join"), 1);
    // The test owns these names and frees them at the end, while the cast objects built from them
    // are released by Call.
    BSTR single = SysAllocString(L"System.Single");
    BSTR intPtr = SysAllocString(L"System.IntPtr");
    BSTR text = SysAllocString(L"System.String");
    BSTR nowhere = SysAllocString(L"Demo.Nowhere");
    VARIANT one = I4(1);
    // The cast's type picks the overload; the cast's value is passed.
    size_t before = g_log.size();
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(Call(d, 0, DISPATCH_METHOD, {Unknown(new CTypeCast(single, &one))}, &r), S_OK);
    EXPECT_EQ(LastCalls(before), "GetMethod Add(System.Single) 124 | Invoke Add 256 on DISPATCH [I4 1]");
    // A cast to a type no overload takes: no fall-back to the type's member invocation.
    before = g_log.size();
    // The cast states the wanted type, so the wrapper must not try a looser match. In a script the
    // same call ends in error 1851, as ClrMemberCalls shows.
    EXPECT_EQ(Call(d, 0, DISPATCH_METHOD, {Unknown(new CTypeCast(intPtr, &one))}, &r), HRESULT(0x80045851));
    EXPECT_EQ(LastCalls(before), "GetMethod Add(System.IntPtr) 124");
    // A cast type that no assembly knows.
    EXPECT_EQ(Call(d, 0, DISPATCH_METHOD, {Unknown(new CTypeCast(nowhere, &one))}, &r), HRESULT(0x80045848));
    // An array cast to an element type becomes the array of that type.
    VARIANT list;
    VariantInit(&list);
    list.vt = VT_ARRAY | VT_BSTR;
    // The two elements stay null, since the element type alone decides the look-up.
    list.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
    before = g_log.size();
    EXPECT_EQ(Call(d, 1, DISPATCH_METHOD, {Unknown(new CTypeCast(text, &list))}, &r), S_OK);
    EXPECT_EQ(LastCalls(before), "MakeArrayType System.String 256 () | GetMethod Join(System.String[]) 124 | "
                                 "Invoke Join 256 on DISPATCH [vt 8200]");
    // A plain array of texts: the array type of its element type.
    VARIANT plain;
    VariantInit(&plain);
    // A deep copy, because Call frees the array it is given while list is still cleared separately
    // below.
    VariantCopy(&plain, &list);
    before = g_log.size();
    EXPECT_EQ(Call(d, 1, DISPATCH_METHOD, {plain}, &r), S_OK);
    // MakeArrayType shows up again, so the array type is asked for anew on each call.
    EXPECT_EQ(LastCalls(before), "MakeArrayType System.String 256 () | GetMethod Join(System.String[]) 124 | "
                                 "Invoke Join 256 on DISPATCH [vt 8200]");
    VariantClear(&list);
    for (BSTR b : {single, intPtr, text, nowhere}) SysFreeString(b);
    d->Release();
}

TEST(ClrDispatch, ACallbackIntoTheSameObjectLeavesTheRunningCallsArguments) {
    World w;
    CDotNet::CDotNetDisp* d = w.Wrap(w.widget);
    ASSERT_EQ(Id(d, L"Add"), 0);
    ASSERT_EQ(Id(d, L"size"), 1);
    HRESULT inner = E_FAIL;
    // While Add runs, the script reads a field of the same object.
    w.widget->methodDuring = [&]() {
        VARIANT r;
        VariantInit(&r);
        // The extra argument is deliberate. If the wrapper kept the arguments in storage shared
        // between calls, this 7 would replace the outer call's 2 and "x".
        inner = Call(d, 1, DISPATCH_PROPERTYGET, {I4(7)}, &r);
        VariantClear(&r);
    };
    size_t before = g_log.size();
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(Call(d, 0, DISPATCH_METHOD, {I4(2), Str(L"x")}, &r), S_OK);
    EXPECT_EQ(inner, S_OK);
    EXPECT_EQ(LastCalls(before), "GetMethod Add(System.Int32,System.String) 124 | InvokeMember size 1024 on DISPATCH "
                                 "[I4 7] | Invoke Add 256 on DISPATCH [I4 2,BSTR x]");
    // The callback refers to local variables of this test, so it is taken off the type once the
    // call is over.
    w.widget->methodDuring = nullptr;
    d->Release();
}

TEST(ClrDispatch, ObjectResultsAreWrappedWithTheirOwnType) {
    World w;
    fake::Type* gadget = w.core->Get("Demo.Gadget");
    gadget->members = {{"Spin", clr::MT_METHOD}};
    w.widget->methodAnswer.vt = VT_DISPATCH;
    // The answer takes over the new object's first reference, and the type releases it when it is
    // destroyed.
    w.widget->methodAnswer.pdispVal = new fake::Object(gadget, false);
    CDotNet::CDotNetDisp* d = w.Wrap(w.widget);
    ASSERT_EQ(Id(d, L"Child"), 0);
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(Call(d, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &r), S_OK);
    ASSERT_EQ(r.vt, VT_DISPATCH);
    // Borrowed from r: child is not released here, and clearing r below ends the wrapper.
    CDotNet::CDotNetDisp* child = AsDotNetDisp(r.pdispVal);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->Type(), static_cast<clr::_Type*>(gadget));
    // The new wrapper has a member table of its own.
    EXPECT_EQ(Id(child, L"Spin"), 0);
    EXPECT_EQ(Id(child, L"Add"), -99);
    VariantClear(&r);

    // A handle on static members calls with an empty target.
    CDotNet::CDotNetDisp* statics = w.Wrap(w.widget, false);
    ASSERT_EQ(Id(statics, L"Count"), 0);
    size_t before = g_log.size();
    EXPECT_EQ(Call(statics, 0, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(LastCalls(before), "InvokeMember Count 4096 on EMPTY []");
    statics->Release();
    d->Release();
}

TEST(ClrDispatch, DotNetExceptionFillsTheExcepInfo) {
    World w;
    // Both ways of calling are set to fail, so the test does not depend on which of them the
    // wrapper takes.
    w.widget->methodHr = kDotNetError;
    w.widget->invokeHr = kDotNetError;
    CDotNet::CDotNetDisp* d = w.Wrap(w.widget);
    ASSERT_EQ(Id(d, L"Child"), 0);
    VARIANT r;
    VariantInit(&r);
    EXCEPINFO ex;
    memset(&ex, 0, sizeof ex);
    SetThreadError(L"Demo", L"the widget broke");
    // With an EXCEPINFO the return value is the general DISP_E_EXCEPTION, and the original code
    // moves into scode.
    EXPECT_EQ(Call(d, 0, DISPATCH_METHOD, {}, &r, &ex), DISP_E_EXCEPTION);
    EXPECT_EQ(uint32_t(ex.scode), uint32_t(kDotNetError));
    EXPECT_EQ(Narrow(ex.bstrSource), "Demo");
    EXPECT_EQ(Narrow(ex.bstrDescription), "the widget broke");
    EXPECT_EQ(r.vt, VT_EMPTY);
    // The strings in an EXCEPINFO belong to the caller.
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    // Without an EXCEPINFO the caller gets the runtime's own code.
    EXPECT_EQ(Call(d, 0, DISPATCH_METHOD, {}, &r, nullptr), kDotNetError);
    d->Release();
}

namespace {
// Carries the wrapper into the second thread and the three results back. It lives on the test's
// stack, so the test has to wait for the thread before it reads or leaves it.
struct ThreadCalls {
    IDispatch* d;
    HRESULT names, invoke, info;
};
DWORD WINAPI CallFromThread(void* p) {
    ThreadCalls* t = static_cast<ThreadCalls*>(p);
    LPOLESTR n = const_cast<LPOLESTR>(L"Add");
    DISPID id;
    t->names = t->d->GetIDsOfNames(IID_NULL, &n, 1, 0, &id);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT r;
    t->invoke = t->d->Invoke(0, IID_NULL, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr);
    ITypeInfo* ti = nullptr;
    t->info = t->d->GetTypeInfo(0, 0, &ti);
    return 0;
}
}  // namespace

TEST(ClrDispatch, OtherThreadsAreRefused) {
    World w;
    CDotNet::CDotNetDisp* d = w.Wrap(w.widget);
    // The name is looked up on the owning thread first, so the DISPID that the other thread uses
    // is valid and the refusal can come from the thread alone.
    ASSERT_EQ(Id(d, L"Add"), 0);
    // The results start as S_OK, so a thread that never ran would fail the checks below.
    ThreadCalls t = {d, S_OK, S_OK, S_OK};
    HANDLE h = CreateThread(nullptr, 0, CallFromThread, &t, 0, nullptr);
    ASSERT_NE(h, nullptr);
    // Waits ten seconds at most, so a call that blocks cannot hang the test without end.
    WaitForSingleObject(h, 10000);
    CloseHandle(h);
    EXPECT_EQ(t.names, E_UNEXPECTED);
    EXPECT_EQ(t.invoke, E_UNEXPECTED);
    EXPECT_EQ(t.info, E_UNEXPECTED);
    d->Release();
}

TEST(ClrDispatch, NewEnumGivesTheEnumeratorOfAnEnumerableObject) {
    World w;
    CDotNet::CDotNetDisp* list = w.Wrap(w.widget, true, true);
    CDotNet::CDotNetDisp* plain = w.Wrap(w.widget);
    CDotNet::CDotNetDisp* statics = w.Wrap(w.widget, false);
    VARIANT r;
    VariantInit(&r);
    // DISPID_NEWENUM is a standard number and needs no name look-up before it.
    EXPECT_EQ(Call(list, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &r), S_OK);
    ASSERT_EQ(r.vt, VT_UNKNOWN);
    IEnumVARIANT* e = nullptr;
    // The query adds a reference, given back at once; the one in r goes with VariantClear.
    EXPECT_EQ(r.punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&e)), S_OK);
    if (e) e->Release();
    VariantClear(&r);
    // The object behind plain has no IEnumerable and statics has no object at all, yet both give
    // the same code.
    EXPECT_EQ(Call(plain, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &r), E_NOINTERFACE);
    EXPECT_EQ(Call(statics, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &r), E_NOINTERFACE);
    list->Release();
    plain->Release();
    statics->Release();
}

TEST(ClrDispatch, InterfacesAndTypeInformation) {
    World w;
    CDotNet::CDotNetDisp* d = w.Wrap(w.widget);
    // Not null at the start, so the check two lines below shows that the wrapper wrote null
    // itself.
    void* p = reinterpret_cast<void*>(1);
    // Success with a null pointer: the answer marks the wrapper as one of ours and hands out
    // nothing that needs a Release.
    EXPECT_EQ(d->QueryInterface(clr::IID_DotNetDispMarker, &p), S_OK);
    EXPECT_EQ(p, nullptr);   // recognition only
    ASSERT_EQ(d->QueryInterface(clr::IID_Type, &p), S_OK);
    // The pointer is the wrapped type itself and not the wrapper, so its Release balances a
    // reference on the type.
    EXPECT_EQ(p, static_cast<clr::_Type*>(w.widget));
    static_cast<IUnknown*>(p)->Release();
    EXPECT_EQ(d->QueryInterface(IID_IEnumVARIANT, &p), E_NOINTERFACE);
    EXPECT_EQ(d->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
    UINT n = 5;
    EXPECT_EQ(d->GetTypeInfoCount(&n), S_OK);
    EXPECT_EQ(n, 0u);
    ITypeInfo* ti = nullptr;
    // The index is checked first: 1 is out of range, while 0 is accepted and then answered as not
    // implemented.
    EXPECT_EQ(d->GetTypeInfo(1, 0, &ti), DISP_E_BADINDEX);
    EXPECT_EQ(d->GetTypeInfo(0, 0, &ti), E_NOTIMPL);
    EXPECT_EQ(AsDotNetDisp(d), d);
    fake::Object* o = new fake::Object(w.widget, false);
    EXPECT_EQ(AsDotNetDisp(o), nullptr);
    o->Release();
    d->Release();
}

TEST(ClrTypeNames, VariantTypesGiveTheirDotNetTypes) {
    struct Case {
        VARTYPE vt;
        const char* name;
    } cases[] = {
        {VT_I2, "System.Int16"},       {VT_I4, "System.Int32"},     {VT_R4, "System.Single"},
        {VT_R8, "System.Double"},      {VT_DATE, "System.DateTime"}, {VT_BSTR, "System.String"},
        {VT_DISPATCH, "System.Object"}, {VT_UNKNOWN, "System.Object"}, {VT_BOOL, "System.Boolean"},
        {VT_DECIMAL, "System.Decimal"}, {VT_I1, "System.SByte"},     {VT_UI1, "System.Byte"},
        {VT_UI2, "System.UInt16"},     {VT_UI4, "System.UInt32"},   {VT_I8, "System.Int64"},
        {VT_UI8, "System.UInt64"},     {VT_INT, "System.IntPtr"},   {VT_ARRAY | VT_I4, "System.Array"},
        {VT_ARRAY | VT_VARIANT, "System.Array"},
    };
    for (const Case& c : cases) {
        BSTR name = nullptr;
        ASSERT_EQ(ClrTypeNameOf(c.vt, &name), S_OK) << c.name;
        EXPECT_EQ(Narrow(name), c.name);
        BSTR again = nullptr;
        ClrTypeNameOf(c.vt, &again);
        // Compares pointers, not texts. A second request returns the same string, so callers must
        // not free it.
        EXPECT_EQ(again, name) << "made once: " << c.name;
    }
    // VT_VARIANT alone has no .NET type here, although an array of variants gives System.Array
    // above. VT_UINT is refused while VT_INT is accepted.
    for (VARTYPE vt : {VARTYPE(VT_I4 | VT_BYREF), VARTYPE(VT_EMPTY), VARTYPE(VT_NULL), VARTYPE(VT_ERROR),
                       VARTYPE(VT_VARIANT), VARTYPE(VT_UINT)}) {
        BSTR name = nullptr;
        EXPECT_EQ(ClrTypeNameOf(vt, &name), DISP_E_TYPEMISMATCH) << vt;
    }
}

namespace {

// A host whose runtime is "started": the fake domain and core library.
struct StartedHost {
    TestContext tc;
    CDotNet* dn;
    explicit StartedHost(World& w) {
        dn = GetContextDotNet(tc.get());
        // Makes the host believe that the runtime has started, so it uses the domain and core set
        // here and does not start a real one.
        dn->loaded = true;
        dn->domain = w.domain;
        dn->core = w.core;
        // The context gives back both objects when it ends, so it needs references besides those
        // of World.
        w.domain->AddRef();
        w.core->AddRef();
    }
    ScriptContext* ctx() { return tc.get(); }
};

ValueCore IntValue(int v) {
    ValueCore c = {};
    c.type = VT_Q_INT;
    c.ival = v;
    return c;
}

}  // namespace

TEST(ClrCreate, ClassesValueTypesAndStaticHandles) {
    World w;
    StartedHost h(w);
    ScriptContext* ctx = h.ctx();
    IDispatch* made = nullptr;

    // A name no assembly knows, or in the wrong case.
    for (const wchar_t* name : {L"Demo.Nothing", L"demo.widget"}) {
        // Cleared for each name, so that the second check cannot pass on the error left by the
        // first.
        ctx->err.error = 0;
        EXPECT_EQ(h.dn->CreateClassInstance(ctx, name, nullptr, 0, &made), 0);
        EXPECT_EQ(ctx->err.error, 1848);
    }

    // A value type given one value: its default instance, then the value in its type.
    fake::Type* int32 = w.core->Get("System.Int32");
    int32->isClass = false;
    int32->isValue = true;
    // The default instance that CreateInstance will answer: VT_I4 with the number 0.
    w.core->created.vt = VT_I4;
    ValueCore five = IntValue(5);
    ctx->err.error = 0;
    size_t before = g_log.size();
    ASSERT_EQ(h.dn->CreateClassInstance(ctx, L"System.Int32", &five, 1, &made), 1);
    // The value itself appears in no call: an empty instance is created without arguments, and the
    // 5 is then put in its place, as the check of Object() shows.
    EXPECT_EQ(LastCalls(before), "GetConstructor 52 () | CreateInstance System.Int32 nocase 628 none");
    CDotNet::CDotNetDisp* value = AsDotNetDisp(made);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(fake::Show(value->Object()), "I4 5");
    EXPECT_EQ(value->Type(), static_cast<clr::_Type*>(int32));
    // The pointer is used again by the next creation, so its reference is given back first.
    made->Release();
    ClearValueCore(ctx, &five);

    // An abstract class: a handle on its static members, nothing created.
    fake::Type* statics = w.core->Get("Demo.Statics");
    // isClass stays true, so the abstract flag alone leads to the static handle.
    statics->isAbstract = true;
    before = g_log.size();
    ASSERT_EQ(h.dn->CreateClassInstance(ctx, L"Demo.Statics", nullptr, 0, &made), 1);
    EXPECT_EQ(LastCalls(before), "GetConstructor 52 ()");
    EXPECT_EQ(fake::Show(AsDotNetDisp(made)->Object()), "EMPTY");
    made->Release();

    // A class: the constructor for the argument types.
    w.widget->constructors = {"()", "(System.String)"};
    ValueCore text = {};
    SetResultText(ctx, reinterpret_cast<resultants*>(&text), "abc");
    before = g_log.size();
    ASSERT_EQ(h.dn->CreateClassInstance(ctx, L"Demo.Widget", &text, 1, &made), 1);
    EXPECT_EQ(LastCalls(before), "GetConstructor 628 (System.String) | ctor Demo.Widget 628 [BSTR abc]");
    EXPECT_EQ(fake::Show(AsDotNetDisp(made)->Object()), "DISPATCH");
    made->Release();
    ClearValueCore(ctx, &text);
    // Last cleared before the System.Int32 case, so this covers the three successful creations
    // together.
    EXPECT_EQ(ctx->err.error, 0);
}

TEST(ClrCreate, FailuresReportTheirOwnIdsAndTheDotNetErrorText) {
    World w;
    StartedHost h(w);
    ScriptContext* ctx = h.ctx();
    IDispatch* made = nullptr;
    w.widget->constructors = {"()"};

    // The constructor throws, the fall-back creates nothing: 1847 with the exception's text.
    w.widget->ctorHr = kDotNetError;
    // Drops any earlier error text, so what is found below was written by this failure.
    ErrorInfoFree(ctx);
    ctx->err.error = 0;
    size_t before = g_log.size();
    SetThreadError(L"Demo", L"no widgets today");
    EXPECT_EQ(h.dn->CreateClassInstance(ctx, L"Demo.Widget", nullptr, 0, &made), 0);
    // The fall-back itself returns S_OK, but with an empty variant since nothing was put into
    // created. A success code without an object still counts as a failure.
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(ctx->err.error, 1847);
    EXPECT_EQ(LastCalls(before),
              "GetConstructor 628 () | ctor Demo.Widget 628 [] | CreateInstance Demo.Widget nocase 628 []");
    // The text may be null, and a std::string must not be built from a null pointer.
    std::string extra = ErrorInfoText(ctx) ? ErrorInfoText(ctx) : "";
    EXPECT_NE(extra.find("CLR Error"), std::string::npos) << extra;
    EXPECT_NE(extra.find("no widgets today"), std::string::npos) << extra;

    // A cast argument for which no constructor exists: 1851, no fall-back.
    BSTR single = SysAllocString(L"System.Single");
    VARIANT one = I4(1);
    ValueCore cast = {};
    cast.type = VT_Q_VARIANT;
    cast.variant.vt = VT_UNKNOWN;
    // The value owns the cast object's first reference, and ClearValueCore gives it back below.
    cast.variant.punkVal = new CTypeCast(single, &one);
    ctx->err.error = 0;
    before = g_log.size();
    EXPECT_EQ(h.dn->CreateClassInstance(ctx, L"Demo.Widget", &cast, 1, &made), 0);
    EXPECT_EQ(ctx->err.error, 1851);
    // The look-up is the only entry: an argument with a stated type rules out CreateInstance,
    // which the failure above did try.
    EXPECT_EQ(LastCalls(before), "GetConstructor 628 (System.Single)");
    ClearValueCore(ctx, &cast);
    SysFreeString(single);
    ctx->err.error = 0;
}

TEST(ClrCast, CastValuesAndTypedViews) {
    World w;
    fake::Type* face = w.core->Get("Demo.IFace");
    TestContext tc;
    ScriptContext* ctx = tc.get();
    CDotNet* dn = GetContextDotNet(ctx);
    VARIANT five = I4(5);
    VARIANT r;

    // No runtime: a cast of the name and the value.
    ctx->err.error = 77;
    ASSERT_EQ(dn->CreateCastObject(ctx, L"System.Single", &five, &r), 1);
    EXPECT_EQ(ctx->err.error, 77);   // the error word is kept
    ctx->err.error = 0;
    ASSERT_EQ(r.vt, VT_UNKNOWN);
    CTypeCast* c = AsTypeCast(r.punkVal);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Narrow(c->typeName), "System.Single");
    EXPECT_EQ(fake::Show(c->value), "I4 5");
    // A cast cast again takes the inner value.
    VARIANT again;
    // Given a cast of 5 to System.Single, the outer cast keeps its own type name and takes the 5,
    // so casts do not nest.
    ASSERT_EQ(dn->CreateCastObject(ctx, L"System.Double", &r, &again), 1);
    CTypeCast* c2 = AsTypeCast(again.punkVal);
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(Narrow(c2->typeName), "System.Double");
    EXPECT_EQ(fake::Show(c2->value), "I4 5");
    VariantClear(&again);
    VariantClear(&r);

    // With the runtime: an object viewed as a type it has.
    dn->loaded = true;
    dn->domain = w.domain;
    dn->core = w.core;
    w.domain->AddRef();
    w.core->AddRef();
    VARIANT object;
    VariantInit(&object);
    object.vt = VT_DISPATCH;
    object.pdispVal = new fake::Object(w.widget, false);
    ASSERT_EQ(dn->CreateCastObject(ctx, L"Demo.IFace", &object, &r), 1);
    ASSERT_EQ(r.vt, VT_DISPATCH);
    CDotNet::CDotNetDisp* view = AsDotNetDisp(r.pdispVal);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Type(), static_cast<clr::_Type*>(face));
    // The view refers to the same object and differs only in the type that its members are looked
    // up in.
    EXPECT_EQ(view->Object().pdispVal, object.pdispVal);
    VariantClear(&r);
    // A type no assembly knows, or a plain value: still a cast.
    ASSERT_EQ(dn->CreateCastObject(ctx, L"Demo.Unknown", &object, &r), 1);
    EXPECT_EQ(r.vt, VT_UNKNOWN);
    VariantClear(&r);
    // The type is known this time, but a number is no object that could be viewed as it, so the
    // result is the name and value again.
    ASSERT_EQ(dn->CreateCastObject(ctx, L"Demo.IFace", &five, &r), 1);
    EXPECT_EQ(r.vt, VT_UNKNOWN);
    VariantClear(&r);
    VariantClear(&object);
}

TEST(ClrOption, VersionAndAppBaseAreRefusedOnceTheRuntimeRuns) {
    TestContext tc;
    Evaluator ev(tc);
    EXPECT_EQ(ev.Value("ObjectClrOption(\"version\", \"v4.0.30319\")"), "i:1");
    EXPECT_EQ(ev.Value("ObjectClrOption(\"AppBase\", \"C:\\apps\")"), "i:1");
    CDotNet* dn = GetContextDotNet(tc.get());
    // Stops the test here, as building a wstring from a null pointer is undefined.
    ASSERT_NE(dn->version, nullptr);
    EXPECT_EQ(std::wstring(dn->version), L"v4.0.30319");
    EXPECT_EQ(std::wstring(dn->appBase), L"C:\\apps");
    // Just the flag is set and no runtime exists, which is enough for the options to be refused.
    dn->loaded = true;
    EXPECT_EQ(ev.Value("ObjectClrOption(\"version\", \"v2.0.50727\")"), "E1849");
    EXPECT_EQ(ev.Value("ObjectClrOption(\"appbase\", \"\")"), "E1849");
    // A refused option must leave the earlier setting as it was.
    EXPECT_EQ(std::wstring(dn->version), L"v4.0.30319");
    EXPECT_EQ(std::wstring(dn->appBase), L"C:\\apps");
    EXPECT_EQ(ev.Value("ObjectClrOption(\"speed\", \"1\")"), "E1850");
    dn->loaded = false;
    // Option names are matched without regard to case, and an empty version removes the stored
    // one, leaving null.
    EXPECT_EQ(ev.Value("ObjectClrOption(\"VERSION\", \"\")"), "i:1");
    EXPECT_EQ(dn->version, nullptr);
}

namespace {

// The variable name holds an object value of the dispatch interface.
void SetObjectVariable(ScriptContext* ctx, const char* name, IDispatch* disp) {
    // Sets the variable to an empty text first so that it exists and has a slot to find. The
    // slot's old value is then cleared, because MakeObject writes a new one over it.
    SetVarByName(ctx, name, "", 0, VT_Q_TEXT);
    int i = FindVarIndex(ctx, name);
    ASSERT_NE(i, NO_VAR_INDEX);
    ValueCore* v = &ctx->host.varTable[i].value;
    ClearValueCore(ctx, v);
    CDispBuilder b(disp, 1);
    ASSERT_EQ(CComObjectAg::MakeObject(ctx, b, v), 1);
}

}  // namespace

TEST(ClrMemberCalls, ScriptCallsReachTheReflectiveOperations) {
    World w;
    fake::Type* gadget = w.core->Get("Demo.Gadget");
    gadget->members = {{"Spin", clr::MT_METHOD}};
    gadget->methods = {{"Spin()", ""}};
    w.widget->methodAnswer.vt = VT_DISPATCH;
    w.widget->methodAnswer.pdispVal = new fake::Object(gadget, false);
    StartedHost h(w);
    ScriptContext* ctx = h.ctx();
    CDotNet::CDotNetDisp* d = w.Wrap(w.widget);
    SetObjectVariable(ctx, "wid", d);
    // The variable holds its own reference, so the wrapper lives on in the script.
    d->Release();
    Evaluator ev(h.tc);
    struct Case {
        const char* line;
        const char* calls;
    } cases[] = {
        {"wid.Add(2, \"x\")", "GetMethod Add(System.Int32,System.String) 124 | Invoke Add 256 on DISPATCH [I4 2,BSTR x]"},
        // A .NET type name as the prefix makes the argument a cast.
        {"wid.Add(System.Single:1)", "GetMethod Add(System.Single) 124 | Invoke Add 256 on DISPATCH [I4 1]"},
        {"x = wid.Count", "InvokeMember Count 4096 on DISPATCH []"},
        {"wid.Count = 3",
         "GetProperty Count:System.Int32 124 () | GetSetMethod Count nonpublic | Invoke set_Count 8192 on DISPATCH "
         "[I4 3]"},
        // An object result is wrapped with its own type and can be called in turn.
        {"wid.Child().Spin()", "GetMethod Child() 124 | Invoke Child 256 on DISPATCH [] | GetMember Spin 124 | "
                               "GetMethod Spin() 124 | Invoke Spin 256 on DISPATCH []"},
    };
    for (const Case& c : cases) {
        size_t before = g_log.size();
        EXPECT_EQ(ev.Run(c.line), 0) << c.line;
        std::string calls = LastCalls(before);
        // The first call of a member looks its name up; that is not the point here.
        if (calls.compare(0, 10, "GetMember ") == 0) calls = calls.substr(calls.find(" | ") + 3);
        EXPECT_EQ(calls, c.calls) << c.line;
    }
    // A cast to a type no overload takes.
    EXPECT_EQ(ev.Run("wid.Add(System.IntPtr:1)"), 1851);

    // The elements of a .NET collection arrive as plain IUnknown objects and
    // get the wrapper, so their members can be called.
    CDotNet::CDotNetDisp* list = w.Wrap(w.widget, true, true);
    fake::Object* listObject = static_cast<fake::Object*>(list->Object().pdispVal);
    // Borrowed from the core assembly; the collection adds no reference.
    listObject->list->elements = gadget;
    listObject->list->count = 2;
    SetObjectVariable(ctx, "items", list);
    list->Release();
    ASSERT_EQ(ev.Run("walk = ObjectCollectionOpen(items)"), 0);
    int seen = 0;
    // The limit of five ends a walk that never reports its end. The check after the loop still
    // asks for exactly two elements.
    for (; seen < 5; ++seen) {
        ASSERT_EQ(ev.Run("e = ObjectCollectionNext(walk)"), 0);
        if (ev.Value("ObjectTypeGet(e)") != "s:DISPATCH") break;   // the end
        size_t before = g_log.size();
        EXPECT_EQ(ev.Run("e.Spin()"), 0);
        // The target shows as UNKNOWN because the walker hands out plain IUnknown variants. The
        // name is looked up for both elements, as each has a wrapper of its own.
        EXPECT_EQ(LastCalls(before), "GetMember Spin 124 | GetMethod Spin() 124 | Invoke Spin 256 on UNKNOWN []");
    }
    EXPECT_EQ(seen, 2);
    // Overwriting the variables gives back the objects they hold.
    ev.Run("e = 0");
    ev.Run("ObjectCollectionClose(walk)");
    ev.Run("walk = 0");
    ev.Run("items = 0");
    // A .NET type name for an object that is not a .NET object.
    ASSERT_EQ(ev.Run("dict = ObjectCreate(\"Scripting.Dictionary\")"), 0);
    EXPECT_EQ(ev.Run("dict.Add(System.Int32:5, 1)"), 1702);
    // A member chain joined with ":" is still an expression.
    ASSERT_EQ(ev.Run("dict.Add(\"k\", 7)"), 0);
    // dict.Count is 1 after the first key, and ":" joins it with "z", so the new key is "1z".
    ASSERT_EQ(ev.Run("dict.Add(dict.Count : \"z\", 1)"), 0);
    // COM's true is -1, and adding 0 turns the answer into a plain integer.
    EXPECT_EQ(ev.Value("dict.Exists(\"1z\") + 0"), "i:-1");
    // So is a number with a fraction.
    ASSERT_EQ(ev.Run("dict.Add(1.5 : \"y\", 1)"), 0);
    // The keys are "k", "1z" and the one joined from 1.5 and "y"; the refused call with
    // System.Int32 added nothing.
    EXPECT_EQ(ev.Value("dict.Count + 0"), "i:3");
    ev.Run("dict = 0");
    ev.Run("wid = 0");
}

TEST(ClrHost, DomainCreationAssemblyLoadingAndShutdown) {
    World w;
    // Declared outside the inner block, because the log is read after the context in that block
    // has ended.
    size_t atEnd = 0;
    {
        TestContext tc;
        ScriptContext* ctx = tc.get();
        CDotNet* dn = GetContextDotNet(ctx);
        // The context takes over the host's first reference and gives it back at shutdown.
        dn->host = new fake::Host(w.domain);
        // Without an application base: the folder of the processor's own module.
        wchar_t own[MAX_PATH];
        GetModuleFileNameW(nullptr, own, MAX_PATH);
        *wcsrchr(own, L'\\') = 0;
        char ownText[MAX_PATH];
        WideCharToMultiByte(CP_ACP, 0, own, -1, ownText, MAX_PATH, nullptr, nullptr);
        // The domain name contains the thread id, so the expected text has to be built at run
        // time.
        std::string name = "QlAppDomain_" + std::to_string(GetCurrentThreadId());
        size_t before = g_log.size();
        ASSERT_EQ(dn->CreateAppDomain(), S_OK);
        EXPECT_EQ(LastCalls(before), std::string("ApplicationBase ") + ownText + " | CreateDomain " + name + " with setup");
        EXPECT_EQ(dn->domain, static_cast<clr::_AppDomain*>(w.domain));
        // Given back by hand so that the second CreateAppDomain starts without a domain and this
        // reference is not lost.
        dn->domain->Release();
        dn->domain = nullptr;
        // Seven characters of C:\apps and the terminating zero.
        dn->appBase = new wchar_t[8];
        lstrcpyW(dn->appBase, L"C:\\apps");
        before = g_log.size();
        ASSERT_EQ(dn->CreateAppDomain(), S_OK);
        EXPECT_EQ(LastCalls(before), "ApplicationBase C:\\apps | CreateDomain " + name + " with setup");

        // An assembly that does not load: 1846, unless the code has an id of its own.
        struct Case {
            HRESULT hr;
            int error;
        } cases[] = {{HRESULT(0x80131047), 1846}, {HRESULT(0x80004005), 1846}, {S_OK, 1846}, {HRESULT(0x80070002), 1299}};
        for (const Case& c : cases) {
            w.domain->loadHr = c.hr;
            ctx->err.error = 0;
            EXPECT_EQ(dn->LoadAssembly(ctx, L"No.Such.Assembly"), 0);
            EXPECT_EQ(ctx->err.error, c.error) << std::hex << uint32_t(c.hr);
        }
        ctx->err.error = 0;
        // Noted as the last step inside the block, so what follows in the log comes from the end
        // of the context.
        atEnd = g_log.size();
    }
    // The context ends: the domain is unloaded and every reference given back.
    EXPECT_EQ(LastCalls(atEnd), "UnloadDomain ours");
}
