// com_create.cpp: object creation and binding: CDispBuilder (by ProgID,
// on another machine, the running instance, a moniker, a file loaded into
// a new instance, or an interface to wrap) and the built-ins ObjectCreate
// and CreateObject, ObjectGet and GetObject, ObjectOpen and ObjectAccess.
#include "com/com_builder.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/evaluator.h"
#include "engine/keywords.h"

#include <new>
#include <string.h>

namespace {

// The remote context is included, so a class registered to run on another machine can be started
// too, without a machine name being given.
const DWORD kLocalContext = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

CDispRecord* NewRecord() { return new (std::nothrow) CDispRecord; }

}  // namespace

// Copies both names. haveFirst_ and haveSecond_ record that a name was given, even an empty one,
// and Build chooses by that. A failed allocation sets the context's error, so test HasError before
// calling Build.
CDispBuilder::CDispBuilder(ScriptContext* ctx, int mode, const wchar_t* first, const wchar_t* second)
    : mode_(mode) {
    if (first) {
        first_ = SysAllocString(first);
        if (first_) haveFirst_ = true;
        else SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
    }
    if (second) {
        second_ = SysAllocString(second);
        if (second_) haveSecond_ = true;
        else SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
    }
}

// The builder holds a reference of its own until its destructor runs; Build adds another for the
// record, so the record can outlive the builder.
CDispBuilder::CDispBuilder(IDispatch* disp, int cacheFlag) : mode_(WRAP), disp_(disp), cacheFlag_(cacheFlag) {
    if (disp_) disp_->AddRef();
}

CDispBuilder::~CDispBuilder() {
    if (disp_) disp_->Release();
    SysFreeString(first_);
    SysFreeString(second_);
}

// A ProgID, or a class id in braces.
static HRESULT ClassIdOf(BSTR name, CLSID* clsid) {
    if (name && name[0] == L'{') return CLSIDFromString(name, clsid);
    return CLSIDFromProgID(name, clsid);
}

HRESULT CDispBuilder::CreateByName(BSTR progId, CDispRecord* rec) {
    CLSID clsid;
    HRESULT hr = ClassIdOf(progId, &clsid);
    if (FAILED(hr)) return hr;
    hr = CoCreateInstance(clsid, nullptr, kLocalContext, IID_IDispatch, reinterpret_cast<void**>(&rec->disp));
    // A class may refuse IDispatch at creation yet answer for it once the object exists, so a
    // second creation asks for IUnknown and queries that. hr stays E_NOINTERFACE unless the query
    // yields a pointer.
    if (hr == E_NOINTERFACE) {
        IUnknown* u = nullptr;
        if (SUCCEEDED(CoCreateInstance(clsid, nullptr, kLocalContext, IID_IUnknown, reinterpret_cast<void**>(&u)))) {
            u->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&rec->disp));
            u->Release();
            if (rec->disp) hr = S_OK;
        }
    }
    // The class id is kept for CSinkBuilder, which uses it to find the object's event interface.
    if (SUCCEEDED(hr)) rec->clsid = clsid;
    return hr;
}

HRESULT CDispBuilder::CreateRemote(BSTR progId, BSTR machine, CDispRecord* rec) {
    CLSID clsid;
    HRESULT hr = ClassIdOf(progId, &clsid);
    if (FAILED(hr)) return hr;
    typedef HRESULT(WINAPI * CreateEx)(REFCLSID, IUnknown*, DWORD, COSERVERINFO*, DWORD, MULTI_QI*);
    HMODULE ole = GetModuleHandleA("ole32.dll");
    // The function is looked up at run time, so a system without it gives E_NOTIMPL here instead
    // of failing to load the program.
    CreateEx fn = ole ? reinterpret_cast<CreateEx>(GetProcAddress(ole, "CoCreateInstanceEx")) : nullptr;
    if (!fn) return E_NOTIMPL;
    COSERVERINFO server = {};
    server.pwszName = machine;
    MULTI_QI qi = {&IID_IDispatch, nullptr, S_OK};
    hr = fn(clsid, nullptr, CLSCTX_REMOTE_SERVER, &server, 1, &qi);
    if (FAILED(hr)) return hr;
    // There are two results, one for the call and one for the interface. pItf is taken when both
    // are good, and its reference passes to the record.
    if (FAILED(qi.hr)) return qi.hr;
    rec->disp = static_cast<IDispatch*>(qi.pItf);
    rec->clsid = clsid;
    return S_OK;
}

HRESULT CDispBuilder::RunningObject(BSTR progId, CDispRecord* rec) {
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    if (FAILED(hr)) return hr;
    IUnknown* u = nullptr;
    // GetActiveObject finds an instance registered as running and does not start one. This fails
    // when none is there, and BiObjectAccess can then try a creation.
    hr = GetActiveObject(clsid, nullptr, &u);
    if (FAILED(hr)) return hr;
    u->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&rec->disp));
    rec->clsid = clsid;
    u->Release();
    return S_OK;
}

HRESULT CDispBuilder::BindMonikerName(BSTR name, CDispRecord* rec) {
    IBindCtx* bc = nullptr;
    HRESULT hr = CreateBindCtx(0, &bc);
    if (FAILED(hr)) return hr;
    IMoniker* mk = nullptr;
    ULONG eaten = 0;
    hr = MkParseDisplayName(bc, name, &eaten, &mk);
    // The bind context serves just the parsing, as BindMoniker makes its own. No class id is
    // recorded for a moniker, so CSinkBuilder has to ask the object for its class.
    bc->Release();
    if (FAILED(hr)) return hr;
    IDispatch* bound = nullptr;
    hr = BindMoniker(mk, 0, IID_IDispatch, reinterpret_cast<void**>(&bound));
    mk->Release();
    if (FAILED(hr)) return hr;
    hr = bound->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&rec->disp));
    bound->Release();
    return hr;
}

HRESULT CDispBuilder::FromFile(BSTR path, BSTR progId, CDispRecord* rec) {
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    if (FAILED(hr)) return hr;
    IUnknown* u = nullptr;
    hr = CoCreateInstance(clsid, nullptr, kLocalContext, IID_IUnknown, reinterpret_cast<void**>(&u));
    if (FAILED(hr)) return hr;
    IPersistFile* pf = nullptr;
    hr = u->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&pf));
    // Released before hr is tested: on success pf keeps the instance alive, on failure this gives
    // it up.
    u->Release();
    if (FAILED(hr)) return hr;
    hr = pf->Load(path, 0);
    if (FAILED(hr)) {
        pf->Release();
        return hr;
    }
    hr = pf->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&rec->disp));
    pf->Release();
    if (SUCCEEDED(hr)) rec->clsid = clsid;
    return hr;
}

// *out must be null or point to a heap record, since success deletes what was there before storing
// the new one. On failure it is left untouched.
HRESULT CDispBuilder::Build(CDispRecord** out) {
    CDispRecord* rec = NewRecord();
    if (!rec) return E_OUTOFMEMORY;
    HRESULT hr;
    switch (mode_) {
    case CREATE:
        // In this mode second_ is a machine name; in BIND it is a ProgID.
        if (!haveFirst_) hr = E_INVALIDARG;
        else if (!haveSecond_) hr = CreateByName(first_, rec);
        else hr = CreateRemote(first_, second_, rec);
        break;
    case BIND:
        if (haveFirst_ && haveSecond_) {
            // An empty path and a missing one differ: an empty first name with a ProgID starts a
            // new instance, while no first name at all attaches to the running one. A non-empty
            // first name is a file to load.
            if (SysStringLen(first_) == 0) hr = CreateByName(second_, rec);
            else hr = FromFile(first_, second_, rec);
        } else if (haveFirst_) {
            hr = BindMonikerName(first_, rec);
        } else if (haveSecond_) {
            hr = RunningObject(second_, rec);
        } else {
            hr = E_FAIL;
        }
        break;
    case WRAP:
        rec->disp = disp_;
        if (disp_) disp_->AddRef();
        hr = S_OK;
        break;
    default: hr = E_FAIL;
    }
    if (FAILED(hr)) {
        delete rec;
        return hr;
    }
    rec->cacheFlag = cacheFlag_;
    delete *out;
    *out = rec;
    return hr;
}

int IsMonikerName(const char* text) {
    if (!text) return 0;
    // One hit is enough, whatever stands before it, so a scheme outside the list below is treated
    // as a moniker too.
    if (strstr(text, "://")) return 1;
    static const char* const kNames[] = {"ADS:", "GC:", "IIS:", "LDAP:", "NDS:", "NWCOMPAT:", "Sample:", "WinNT:",
                                         "winmgmts:"};
    for (const char* n : kNames)
        if (lstrcmpiA(text, n) == 0) return 1;
    return 0;
}

namespace {

// Creation or binding into the result; the errors of a failed build with no
// row of their own become 1129.
void BuildInto(ScriptContext* ctx, int mode, const wchar_t* first, const wchar_t* second, resultants* result) {
    if (!InitializeOle(ctx)) return;
    CDispBuilder b(ctx, mode, first, second);
    if (HasError(ctx)) return;
    if (!CComObjectAg::MakeObject(ctx, b, result) && ctx->err.error == MSG_COM_ERROR_CODE_NOT_RECOGNIZED) SetError(ctx, MSG_OLEINITIATE_INITIATE_FAILED);
    result->variable = QEL_NO_VAR;
    result->frame = QEL_NO_FRAME;
    result->cell = nullptr;
}

// A text argument as wide text in the context's code page (1491 when it
// cannot be had).
wchar_t* WideOf(ScriptContext* ctx, const char* s) {
    int n = MultiByteToWideChar(ctx->settings.codePage, 0, s ? s : "", -1, nullptr, 0);
    wchar_t* w = n > 0 ? new (std::nothrow) wchar_t[size_t(n)] : nullptr;
    if (!w) {
        SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return nullptr;
    }
    MultiByteToWideChar(ctx->settings.codePage, 0, s ? s : "", -1, w, n);
    return w;
}

}  // namespace

// ObjectCreate, CreateObject (ProgID or class id [, machine]).
void BiObjectCreate(BUILTIN_ARGS) {
    (void)id;
    (void)wide;
    const wchar_t* progId = OptWide(ctx, pack, count, 1, L"");
    const wchar_t* machine = OptWide(ctx, pack, count, 2, nullptr);
    // An empty machine name counts as none; otherwise the builder would take it as given and go to
    // CreateRemote.
    if (machine && !*machine) machine = nullptr;
    BuildInto(ctx, CDispBuilder::CREATE, progId, machine, result);
}

// ObjectGet, GetObject ([name] [, ProgID]): reads its own argument list.
void BiObjectGet(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)pack;
    (void)wide;
    resultants args[2];
    // Tells an omitted argument from an empty one, since BIND treats them differently. With (, X)
    // the first comma raises n to 1 and X lands in args[1], leaving given[0] false.
    bool given[2] = {false, false};
    for (auto& a : args) ClearValue(&a);
    int n = 0;
    auto release = [&]() {
        for (auto& a : args) ReleaseValue(ctx, &a, 0, VK_VALUE);
    };
    get_token(ctx);
    while (!HasError(ctx)) {
        // A reference to the live token: after ProcessSubExpression it shows the delimiter that
        // ended the expression, which the tests below rely on.
        CurrentToken& t = ctx->token;
        if (t.kind == TK_KEYWORD && t.id == KW_RPAREN) break;
        if (n >= 2) {
            SetError(ctx, MSG_WRONG_NUMBER_OF_ARGUMENTS_IN_FUNCTION);
            break;
        }
        if (!(t.kind == TK_KEYWORD && t.id == KW_COMMA)) {
            resultants v;
            ClearValue(&v);
            ProcessSubExpression(ctx, &v, 0, 0, nullptr);
            if (HasError(ctx)) {
                ReleaseValue(ctx, &v, 0, VK_VALUE | VM_KEEPARRAY);
                break;
            }
            // Works on a copy of its own, so that ValueToTextW below converts that and not the
            // caller's variable.
            CopyValue(ctx, &v, &args[n], 0, VK_VALUE | VD_VALUE | VM_KEEPARRAY | VM_COPYVARIANT);
            ReleaseValue(ctx, &v, 0, VK_VALUE | VM_KEEPARRAY);
            args[n].variable = QEL_NO_VAR;
            given[n] = true;
        }
        ++n;
        if (t.kind == TK_KEYWORD && t.id == KW_RPAREN) break;
        if (!(t.kind == TK_KEYWORD && t.id == KW_COMMA)) {
            SetError(ctx, MSG_FUNCTION_SYNTAX_ILLEGAL_DELIMITER_FOUND);
            break;
        }
        get_token(ctx);
    }
    if (!HasError(ctx) && !(ctx->token.kind == TK_KEYWORD && ctx->token.id == KW_RPAREN)) SetError(ctx, MSG_WRONG_NUMBER_OF_ARGUMENTS_IN_FUNCTION);
    const wchar_t* names[2] = {nullptr, nullptr};
    for (int k = 0; k < 2 && !HasError(ctx); ++k) {
        if (!given[k]) continue;
        if (!ValueToTextW(ctx, &args[k])) {
            if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_STRING);
            break;
        }
        names[k] = HeapPtrW(ctx, args[k].wide);
        // Null would mean omitted to the builder, so an empty text is passed as an empty string.
        // The names point into args, which is why release runs after BuildInto.
        if (!names[k]) names[k] = L"";
    }
    if (!HasError(ctx)) BuildInto(ctx, CDispBuilder::BIND, names[0], names[1], result);
    release();
}

// ObjectOpen (name): a moniker is bound, anything else created by ProgID.
void BiObjectOpen(BUILTIN_ARGS) {
    (void)id;
    (void)wide;
    const char* name = OptText(ctx, pack, count, 1, "");
    wchar_t* w = WideOf(ctx, name);
    if (!w) return;
    if (IsMonikerName(name)) BuildInto(ctx, CDispBuilder::BIND, w, nullptr, result);
    else BuildInto(ctx, CDispBuilder::CREATE, w, nullptr, result);
    delete[] w;
}

// ObjectAccess (name, create flag): the running object (or the moniker),
// else with the flag a new instance.
void BiObjectAccess(BUILTIN_ARGS) {
    (void)id;
    (void)wide;
    const char* name = OptText(ctx, pack, count, 1, "");
    int create = OptInt(pack, count, 2, 0);
    wchar_t* w = WideOf(ctx, name);
    if (!w) return;
    bool moniker = IsMonikerName(name) != 0;
    if (moniker) BuildInto(ctx, CDispBuilder::BIND, w, nullptr, result);
    else BuildInto(ctx, CDispBuilder::BIND, nullptr, w, result);
    if (HasError(ctx) && create) {
        // The failed binding's error has to go first, or BuildInto would return at its own
        // HasError test. A moniker passes a null name, which Build turns into E_INVALIDARG: no
        // instance is created from it.
        SetError(ctx, 0);
        BuildInto(ctx, CDispBuilder::CREATE, moniker ? nullptr : w, nullptr, result);
    }
    delete[] w;
}
