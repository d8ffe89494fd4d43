// com_events.cpp: event sinks (CComSink, one per object, implementing the
// object's default source interface and holding one CEventHandler per
// bound event), ObjectEventAdd and ObjectEventRemove, and the delivery of
// an event to the bound user-defined function with its out parameters and
// result.
#include "com/com_value.h"
#include "com/com_services.h"
#include "com/com_builder.h"
#include "com/com_host.h"
#include "dialogs/dialog_services.h"
#include "engine/array_store.h"
#include "engine/builtins.h"
#include "engine/heap.h"
#include "engine/keywords.h"
#include "engine/errors.h"
#include "engine/statement_loop.h"
#include "engine/udf.h"
#include "engine/values.h"
#include "engine/var_frames.h"
#include "engine/variables.h"

#include <new>
#include <string.h>
#include <vector>

// The IUnknown and type-information part of the event-information objects:
// plain counts (only the callback's thread reaches them), no type information.
class CPlainDispatch : public IDispatch {
public:
    // Virtual because Release deletes through this base, and the destructors of CEventInfo and
    // CEventParameter must run to free what they hold.
    virtual ~CPlainDispatch() {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch)) return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
    ULONG STDMETHODCALLTYPE Release() override {
        // While the destructor runs the count is 0; a Release arriving then returns here instead
        // of deleting a second time.
        if (refs <= 0) return 0;
        LONG n = --refs;
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        if (!n) return E_INVALIDARG;
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

protected:
    LONG refs = 1;
};

// The event information a dialog callback receives with a control's event:
// identifier, eventname, count, parameters(i).value and return.
class CEventParameter : public CPlainDispatch {
public:
    CEventParameter() { VariantInit(&value); }
    virtual ~CEventParameter() { VariantClear(&value); }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT n, LCID, DISPID* ids) override {
        if (n < 1 || lstrcmpiW(names[0], L"value") != 0) return DISP_E_UNKNOWNNAME;
        // Id 0 is DISPID_VALUE, the default property, so a caller may reach the value with or
        // without naming it.
        ids[0] = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result, EXCEPINFO*,
                                     UINT*) override {
        if (id != 0) return DISP_E_MEMBERNOTFOUND;
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            if (!dp || dp->cArgs < 1) return DISP_E_BADPARAMCOUNT;
            return SetValue(&dp->rgvarg[0]);
        }
        if (!result) return S_OK;
        VariantInit(result);
        HRESULT hr = VariantCopy(result, &value);
        if (FAILED(hr)) {
            result->vt = VT_ERROR;
            result->scode = hr;
        }
        return hr;
    }
    // Keeps the type of the first value it received; later values are converted to it.
    HRESULT SetValue(VARIANT* v) {
        // The by-reference bit is dropped: a VT_I4 | VT_BYREF argument fixes the type as VT_I4,
        // and a script that later assigns the text "7" leaves the number 7. The value then fits
        // the event's argument when DialogCallbackParams writes it back.
        if (type == 0) type = VARTYPE(v->vt & ~VT_BYREF);
        VariantClear(&value);
        HRESULT hr = VariantCopyInd(&value, v);
        // VariantCopyInd refuses some nested references, so the chain of variants pointing to
        // variants is followed to its end by hand and the copy is tried on the last one.
        if (hr == E_INVALIDARG && (v->vt & VT_BYREF)) {
            VARIANT* at = v;
            while (at && at->vt == (VT_VARIANT | VT_BYREF)) at = at->pvarVal;
            hr = at ? VariantCopyInd(&value, at) : S_OK;
        }
        if (SUCCEEDED(hr) && value.vt != type && type != VT_VARIANT) hr = VariantChangeType(&value, &value, 0, type);
        return hr;
    }
    VARIANT value;
    VARTYPE type = 0;
};

// One such object serves a dialog binding for its whole life: DialogCallbackParams refills params
// when an event comes, and DeliverToDialog resets ret before the callback and reads it afterwards.
class CEventInfo : public CPlainDispatch {
public:
    CEventInfo() { VariantInit(&ret); }
    virtual ~CEventInfo() {
        // Gives up this object's reference to the parameter; one that a script still holds stays
        // alive until it is released there.
        for (CEventParameter* p : params) p->Release();
        SysFreeString(name);
        VariantClear(&ret);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT n, LCID, DISPID* ids) override {
        // The position in this table is the dispatch id that Invoke tests (identifier is 0, return
        // is 4), so the order must match the cases there.
        static const wchar_t* const kNames[] = {L"identifier", L"eventname", L"count", L"parameters", L"return"};
        if (n < 1) return DISP_E_UNKNOWNNAME;
        for (int i = 0; i < 5; ++i)
            if (lstrcmpiW(names[0], kNames[i]) == 0) {
                ids[0] = i;
                return S_OK;
            }
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result, EXCEPINFO*,
                                     UINT*) override {
        bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
        if (id == 4) {
            // The script can write return but not read it; DeliverToDialog takes the answer from
            // ret. The other four members can be read but not written.
            if (!put) return DISP_E_MEMBERNOTFOUND;
            if (!dp || dp->cArgs < 1) return DISP_E_BADPARAMCOUNT;
            VariantClear(&ret);
            return VariantCopyInd(&ret, &dp->rgvarg[0]);
        }
        if (put || id < 0 || id > 3) return DISP_E_MEMBERNOTFOUND;
        VARIANT ignored;
        if (!result) result = &ignored;
        VariantInit(result);
        switch (id) {
        case 0: result->vt = VT_I4; result->lVal = identifier; return S_OK;
        case 1:
            result->vt = VT_BSTR;
            result->bstrVal = name ? SysAllocString(name) : nullptr;
            return name && !result->bstrVal ? E_OUTOFMEMORY : S_OK;
        case 2: result->vt = VT_I4; result->lVal = LONG(params.size()); return S_OK;
        default: {
            if (!dp || dp->cArgs < 1) return DISP_E_BADPARAMCOUNT;
            VARIANT item;
            VariantInit(&item);
            // rgvarg holds the arguments last first, so the index stands at cArgs - 1. It counts
            // from 1: with 2 parameters, 1 and 2 pick params[0] and params[1], while 0 and 3 give
            // E_INVALIDARG.
            if (FAILED(VariantChangeType(&item, &dp->rgvarg[dp->cArgs - 1], 0, VT_I4))) return DISP_E_TYPEMISMATCH;
            if (item.lVal < 1 || size_t(item.lVal) > params.size()) return E_INVALIDARG;
            CEventParameter* p = params[size_t(item.lVal) - 1];
            p->AddRef();
            result->vt = VT_DISPATCH;
            result->pdispVal = p;
            return S_OK;
        }
        }
    }
    int32_t identifier = 0;
    BSTR name = nullptr;
    std::vector<CEventParameter*> params;
    VARIANT ret;
};

// A node of CComSink's list for one bound event, with the signature taken from the type
// information. It calls a function through udfId or, when dialog is set, the dialog's procedure by
// name. It may be unlinked while it runs; busy and markedForDeletion then delay the deletion.
class CEventHandler {
public:
    CEventHandler(ScriptContext* c) : ctx(c) {}
    virtual ~CEventHandler() { FreeDialogParts(); }
    ScriptContext* ctx;
    // The key by which DispatchComEvent finds the handler; InstallHandler keeps it unique in the
    // list.
    DISPID dispid = DISPID_UNKNOWN;
    int udfId = 0;
    int paramCount = 0, optionalCount = 0;
    VARTYPE types[32] = {};
    USHORT flags[32] = {};
    // 0 for an event declared with void or HRESULT, else the type that DispatchComEvent converts
    // the function's result to.
    VARTYPE resultType = 0;
    DISPPARAMS* params = nullptr;   // the event being delivered
    CEventHandler* next = nullptr;
    // Set when the handler has left the list during its own delivery; DispatchComEvent deletes it
    // once busy is back to 0.
    int markedForDeletion = 0;
    LONG busy = 0;
    // Where the interrupted script stood, together with savedBuffer; EventArgsToUdfParams puts
    // both back when writing the out parameters fails.
    int32_t savedLineStart = 0;
    HGLOBAL savedBuffer = nullptr;
    // A binding made through a dialog: the event goes to its callback.
    int dialog = 0;
    HWND dialogWindow = nullptr, hostWindow = nullptr;
    char controlText[64] = "";
    int32_t controlNumber = 0;
    int controlIsNumber = 0;
    CEventInfo* info = nullptr;
    // Looked up by name when an event arrives, not at binding, so a function defined in between is
    // found. Up to 31 characters are kept.
    char procedure[32] = "";
    void FreeDialogParts() {
        if (info) info->Release();
        info = nullptr;
    }
};

// Two counts govern its life. refs_ is the COM count, shared with the connection point; uses
// counts the holders inside the program. When uses reaches 0, SinkDropUse disconnects and gives up
// the first reference.
class CComSink : public IDispatch {
public:
    // Takes over the caller's references to object and source without adding its own; the
    // destructor releases them.
    CComSink(IUnknown* object, ITypeInfo* source, const IID& iid) : iid_(iid), unknown_(object), typeInfo_(source) {
        VariantInit(&spare_);
    }
    virtual ~CComSink() {
        DeleteHandlers();
        Disconnect();
        if (typeInfo_) typeInfo_->Release();
        if (unknown_) unknown_->Release();
        VariantClear(&spare_);
    }
    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        // iid_ is answered too because a connection point asks the sink for its event interface.
        // The IDispatch pointer serves, as the events of a dispatch interface arrive through
        // Invoke.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, iid_)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        if (refs_ <= 0) return 0;
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return ULONG(n);
    }
    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result,
                                     EXCEPINFO* ex, UINT*) override;

    HRESULT Connect();
    HRESULT Disconnect();
    int AddEvent(ScriptContext* ctx, const wchar_t* eventName, const char* function);
    int RemoveEvent(ScriptContext* ctx, const wchar_t* eventName);
    int AddDialogEvent(ScriptContext* ctx, const wchar_t* eventName, const char* procedure, HWND dialog,
                       const ValueCore* controlName, int identifier, HWND host);
    bool Live() const { return refs_ > 0; }

    CEventHandler* handlers = nullptr;
    LONG uses = 1;

private:
    HRESULT BindEvent(const wchar_t* name, FUNCDESC** fd, ITypeInfo** owner);
    static void TakeSignature(CEventHandler* h, FUNCDESC* fd, ITypeInfo* owner);
    int InstallHandler(ScriptContext* ctx, CEventHandler* h, uint16_t saved, const char* where);
    void DeleteHandlers() {
        while (handlers) {
            CEventHandler* n = handlers->next;
            delete handlers;
            handlers = n;
        }
    }
    bool DispatchComEvent(DISPID id, DISPPARAMS* dp, VARIANT* result, EXCEPINFO* ex);

    DWORD cookie_ = 0;
    IID iid_;
    int connected_ = 0;
    IUnknown* unknown_;
    ITypeInfo* typeInfo_;
    // Stands in for the result when a source passes none, so the delivery code can write a result
    // without testing for null.
    VARIANT spare_;
    LONG refs_ = 1;
    LONG busy_ = 0;
};

void SinkAddUse(CComSink* s) { ++s->uses; }

void SinkDropUse(CComSink* s) {
    if (s->uses > 0) --s->uses;
    if (s->uses == 0) {
        // Comes before the Release, since the connection point holds a reference of its own that
        // would keep the sink alive and receiving events. After the last use the caller must drop
        // its pointer.
        s->Disconnect();
        s->Release();
    }
}

bool SinkLive(CComSink* s) { return s && s->Live(); }

HRESULT CComSink::Connect() {
    if (!unknown_) return E_INVALIDARG;
    // A repeated call changes nothing; a second Advise would deliver events twice and lose the
    // first cookie.
    if (connected_) return S_OK;
    IConnectionPointContainer* cpc = nullptr;
    HRESULT hr = unknown_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
    if (FAILED(hr)) return hr;
    IConnectionPoint* cp = nullptr;
    hr = cpc->FindConnectionPoint(iid_, &cp);
    cpc->Release();
    if (FAILED(hr)) return hr;
    hr = cp->Advise(static_cast<IDispatch*>(this), &cookie_);
    cp->Release();
    if (SUCCEEDED(hr)) connected_ = 1;
    return hr;
}

HRESULT CComSink::Disconnect() {
    if (!unknown_) return E_INVALIDARG;
    if (!connected_) return S_OK;
    IConnectionPointContainer* cpc = nullptr;
    // The connection point is not kept, so it is found again from the object, by the same iid_ as
    // in Connect.
    HRESULT hr = unknown_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
    if (FAILED(hr)) return hr;
    IConnectionPoint* cp = nullptr;
    hr = cpc->FindConnectionPoint(iid_, &cp);
    cpc->Release();
    if (FAILED(hr)) return hr;
    // The connection point may release the last reference to this sink.
    AddRef();
    hr = cp->Unadvise(cookie_);
    cp->Release();
    // If Unadvise fails, connected_ stays 1 and a later Disconnect tries again. The Release below
    // comes last because it may delete this sink; after it just the local hr is used.
    if (SUCCEEDED(hr)) connected_ = 0;
    Release();
    return hr;
}

// On S_OK the caller owns both: fd must go back through owner->ReleaseFuncDesc before owner is
// released. On failure both are null.
HRESULT CComSink::BindEvent(const wchar_t* name, FUNCDESC** fd, ITypeInfo** owner) {
    *fd = nullptr;
    *owner = nullptr;
    ITypeComp* comp = nullptr;
    HRESULT hr = typeInfo_->GetTypeComp(&comp);
    if (FAILED(hr)) return hr;
    BSTR b = SysAllocString(name);
    DESCKIND kind = DESCKIND_NONE;
    BINDPTR bp = {};
    ITypeInfo* found = nullptr;
    // Bind reports an unknown name as a success with DESCKIND_NONE, so the kind decides, and
    // falling through to the end gives DISP_E_MEMBERNOTFOUND.
    hr = comp->Bind(b, LHashValOfNameSys(SYS_WIN32, 0x400, b), INVOKE_FUNC | INVOKE_PROPERTYGET, &found, &kind, &bp);
    comp->Release();
    SysFreeString(b);
    if (FAILED(hr)) return hr;
    if (kind == DESCKIND_FUNCDESC) {
        *fd = bp.lpfuncdesc;
        *owner = found;
        return S_OK;
    }
    if (kind == DESCKIND_VARDESC && found) found->ReleaseVarDesc(bp.lpvardesc);
    if (kind == DESCKIND_TYPECOMP && bp.lptcomp) bp.lptcomp->Release();
    if (found) found->Release();
    return DISP_E_MEMBERNOTFOUND;
}

namespace {

// Turns a type description into one VARTYPE by recursion: a pointer to VT_BSTR gives VT_BYREF |
// VT_BSTR, a safe array of it VT_ARRAY | VT_BSTR. A user-defined type is treated as VT_I4; 0
// stands for no value.
VARTYPE ElemVt(const TYPEDESC* td) {
    switch (td->vt) {
    case VT_PTR: return VARTYPE(VT_BYREF | ElemVt(td->lptdesc));
    case VT_SAFEARRAY: return VARTYPE(VT_ARRAY | ElemVt(td->lptdesc));
    case VT_VOID:
    case VT_HRESULT: return 0;
    case VT_USERDEFINED: return VT_I4;
    default: return td->vt;
    }
}

// Finds the defined function by name: its index and parameter count.
bool FindUdfByName(ScriptContext* ctx, const char* name, int* index, int* params) {
    int n = ctx->udf.functionCount < MAX_UDF ? ctx->udf.functionCount : MAX_UDF;
    size_t len = strlen(name);
    for (int i = 0; i < n; ++i) {
        UdfDescriptor* d = UdfAt(ctx, i);
        // lstrcmpiA compares linguistically and can call names of different length equal; the
        // length test rules that out.
        if (d && d->body && strlen(d->name) == len && lstrcmpiA(d->name, name) == 0) {
            *index = i;
            *params = d->paramCount;
            return true;
        }
    }
    return false;
}

}  // namespace

// The event's dispatch id and parameter types from its description, which is
// released with its type information.
void CComSink::TakeSignature(CEventHandler* h, FUNCDESC* fd, ITypeInfo* owner) {
    h->dispid = fd->memid;
    // The cap is the size of types and flags; parameters beyond the 32nd are not described.
    h->paramCount = fd->cParams < 32 ? fd->cParams : 32;
    h->optionalCount = fd->cParamsOpt;
    for (int k = 0; k < h->paramCount; ++k) {
        h->types[k] = ElemVt(&fd->lprgelemdescParam[k].tdesc);
        // Keeps the in and out bits (1 and 2). 0 means the library says nothing about the
        // direction, and the delivery then treats the parameter as one that may be written back.
        h->flags[k] = USHORT(fd->lprgelemdescParam[k].paramdesc.wParamFlags & 3);
    }
    h->resultType = ElemVt(&fd->elemdescFunc.tdesc);
    // owner supplied fd, so it must free it before it is released itself. fd is not valid after
    // this.
    owner->ReleaseFuncDesc(fd);
    owner->Release();
}

// Puts h in the list (a second binding of the same event replaces the
// first) and connects the sink on its first binding; where names the step
// in a connection failure.
int CComSink::InstallHandler(ScriptContext* ctx, CEventHandler* h, uint16_t saved, const char* where) {
    for (CEventHandler** at = &handlers; *at; at = &(*at)->next) {
        if ((*at)->dispid == h->dispid) {
            CEventHandler* old = *at;
            *at = old->next;
            // A handler can be rebound from within its own function. It is still in use further up
            // the call stack then, so it is marked, and DispatchComEvent deletes it at the end.
            if (old->busy == 0) delete old;
            else old->markedForDeletion = 1;
            break;
        }
    }
    CEventHandler** tail = &handlers;
    while (*tail) tail = &(*tail)->next;
    *tail = h;
    if (!connected_) {
        HRESULT hr = Connect();
        if (FAILED(hr)) ReportHResult(ctx, hr, where);
    }
    // Success puts back the error word that the calling method had set aside; a new error from
    // Connect stays in place instead.
    if (!HasError(ctx)) ctx->err.error = saved;
    return HasError(ctx) ? 0 : 1;
}

int CComSink::AddEvent(ScriptContext* ctx, const wchar_t* eventName, const char* function) {
    uint16_t saved = ctx->err.error;
    ctx->err.error = 0;
    FUNCDESC* fd = nullptr;
    ITypeInfo* owner = nullptr;
    HRESULT hr = BindEvent(eventName, &fd, &owner);
    if (hr == DISP_E_MEMBERNOTFOUND) {
        SetError(ctx, MSG_COM_EVENT_NOT_FOUND);
        return 0;
    }
    if (FAILED(hr)) {
        ReportHResult(ctx, hr, "CComSink::AddEvent");
        return 0;
    }
    CEventHandler* h = new (std::nothrow) CEventHandler(ctx);
    if (!h) {
        // fd and owner still belong to this method here. Once TakeSignature has released them,
        // deleting h is enough.
        owner->ReleaseFuncDesc(fd);
        owner->Release();
        SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return 0;
    }
    TakeSignature(h, fd, owner);
    int index = 0, params = 0;
    if (!FindUdfByName(ctx, function, &index, &params)) {
        delete h;
        SetError(ctx, MSG_USER_DEFINED_FUNCTION_SUBROUTINE_NOT_FOUND);
        return 0;
    }
    // The function must take at least the event's required parameters and no more than it has:
    // with 4 parameters, 1 of them optional, functions with 3 or 4 are accepted.
    if (params < h->paramCount - h->optionalCount || params > h->paramCount) {
        delete h;
        SetError(ctx, MSG_COM_USER_DEFINED_FUNCTION_SUBROUTINE_HAS);
        return 0;
    }
    h->udfId = UDF_ID_BASE + index;
    return InstallHandler(ctx, h, saved, "CComSink::AddEvent");
}

int CComSink::AddDialogEvent(ScriptContext* ctx, const wchar_t* eventName, const char* procedure, HWND dialog,
                             const ValueCore* controlName, int identifier, HWND host) {
    // Runs like AddEvent, except that the procedure is not checked here: DeliverToDialog looks it
    // up when the event arrives and wants five parameters. The handler takes over the first
    // reference to info.
    uint16_t saved = ctx->err.error;
    ctx->err.error = 0;
    FUNCDESC* fd = nullptr;
    ITypeInfo* owner = nullptr;
    HRESULT hr = BindEvent(eventName, &fd, &owner);
    if (hr == DISP_E_MEMBERNOTFOUND) {
        SetError(ctx, MSG_COM_EVENT_NOT_FOUND);
        return 0;
    }
    if (FAILED(hr)) {
        ReportHResult(ctx, hr, "CEventHandler::SetFixedCallBackParams");
        return 0;
    }
    CEventHandler* h = new (std::nothrow) CEventHandler(ctx);
    CEventInfo* info = h ? new (std::nothrow) CEventInfo : nullptr;
    if (!info) {
        delete h;
        owner->ReleaseFuncDesc(fd);
        owner->Release();
        SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return 0;
    }
    TakeSignature(h, fd, owner);
    h->dialog = 1;
    h->dialogWindow = dialog;
    h->hostWindow = host;
    h->info = info;
    info->identifier = identifier;
    info->name = SysAllocString(eventName ? eventName : L"");
    lstrcpynA(h->procedure, procedure ? procedure : "", sizeof h->procedure);
    // The callback gets the control in the form in which it was named: narrow text is copied, wide
    // text is converted to the context's code page, and anything else is kept as a number with
    // controlIsNumber set.
    if (controlName && (controlName->type & VT_Q_TEXT) && controlName->text)
        lstrcpynA(h->controlText, HeapPtr(ctx, controlName->text), sizeof h->controlText);
    else if (controlName && (controlName->type & VT_Q_WIDE) && controlName->wide)
        WideCharToMultiByte(ctx->settings.codePage, 0, HeapPtrW(ctx, controlName->wide), -1, h->controlText,
                            sizeof h->controlText - 1, nullptr, nullptr);
    else
        h->controlNumber = controlName ? controlName->ival : 0, h->controlIsNumber = 1;
    return InstallHandler(ctx, h, saved, "CEventHandler::SetFixedCallBackParams");
}

int CComSink::RemoveEvent(ScriptContext* ctx, const wchar_t* eventName) {
    if (!handlers) {
        SetError(ctx, MSG_COM_EVENT_NOT_FOUND);
        return 0;
    }
    FUNCDESC* fd = nullptr;
    ITypeInfo* owner = nullptr;
    HRESULT hr = BindEvent(eventName, &fd, &owner);
    if (hr == DISP_E_MEMBERNOTFOUND) {
        SetError(ctx, MSG_COM_EVENT_NOT_FOUND);
        return 0;
    }
    if (FAILED(hr)) {
        ReportHResult(ctx, hr, "CComSink::RemoveEvent");
        return 0;
    }
    // Copied out before fd is released. The handler is then found by this id, the same key
    // InstallHandler uses.
    DISPID id = fd->memid;
    owner->ReleaseFuncDesc(fd);
    owner->Release();
    for (CEventHandler** at = &handlers; *at; at = &(*at)->next) {
        if ((*at)->dispid != id) continue;
        CEventHandler* h = *at;
        bool wasHead = at == &handlers;
        *at = h->next;
        bool deleted = h->busy == 0;
        if (deleted) delete h;
        else h->markedForDeletion = 1;
        // Disconnects once the last handler is gone. If that handler is still running, the
        // connection stays for now and Invoke drops it at the next event, when it finds the list
        // empty.
        if (wasHead && deleted && !handlers) Disconnect();
        return 1;
    }
    SetError(ctx, MSG_COM_EVENT_NOT_FOUND);
    return 0;
}

namespace {

// Writes an out value into the caller's argument variant.
int SetOutParameter(ScriptContext* ctx, VARIANT* src, VARIANT* dst) {
    VARIANT tmp;
    VariantInit(&tmp);
    // tmp is a copy owned here, with a by-reference source followed to its value. The paths below
    // either move its content into dst or clear it.
    HRESULT hr = VariantCopyInd(&tmp, src);
    if (FAILED(hr)) {
        ReportHResult(ctx, hr, "CEventHandler::SetOutParameter");
        return 0;
    }
    if ((dst->vt & VT_BYREF) && dst->byref) {
        VARTYPE b = VARTYPE(dst->vt & ~VT_BYREF);
        if (b & VT_ARRAY) {
            VARIANT conv;
            VariantInit(&conv);
            // The array itself changes hands and no second copy is made: the old one is destroyed
            // and the pointer stored. A value of another type leaves the caller's array as it was
            // and still counts as success.
            if (tmp.vt == b) {
                if (*dst->pparray) SafeArrayDestroy(*dst->pparray);
                *dst->pparray = tmp.parray;
                return 1;
            }
            VariantClear(&tmp);
            return 1;
        }
        // A by-reference VARIANT can take a value as it is. Other targets need their exact type,
        // because the switch below writes the raw bytes of that type through the pointer.
        if (b != VT_VARIANT && tmp.vt != b && FAILED(VariantChangeType(&tmp, &tmp, 0, b))) {
            VariantClear(&tmp);
            SetError(ctx, MSG_COM_TYPE_MISMATCH);
            return 0;
        }
        // The plain types are grouped by width (1, 2, 4 and 8 bytes), so a VT_R4 travels as the
        // bits of ulVal. Strings, interfaces and variants free the old content first and take over
        // that of tmp.
        switch (b) {
        case VT_I1: case VT_UI1: *static_cast<BYTE*>(dst->byref) = tmp.bVal; break;
        case VT_I2: case VT_UI2: case VT_BOOL: *static_cast<USHORT*>(dst->byref) = tmp.uiVal; break;
        case VT_I4: case VT_UI4: case VT_R4: case VT_ERROR: case VT_INT: case VT_UINT:
            *static_cast<ULONG*>(dst->byref) = tmp.ulVal;
            break;
        case VT_R8: case VT_DATE: case VT_CY: case VT_I8: case VT_UI8:
            *static_cast<ULONGLONG*>(dst->byref) = tmp.ullVal;
            break;
        case VT_BSTR:
            SysFreeString(*dst->pbstrVal);
            *dst->pbstrVal = tmp.bstrVal;
            break;
        case VT_DISPATCH: case VT_UNKNOWN:
            if (*dst->ppunkVal) (*dst->ppunkVal)->Release();
            *dst->ppunkVal = tmp.punkVal;
            break;
        case VT_VARIANT:
            VariantClear(dst->pvarVal);
            *dst->pvarVal = tmp;
            break;
        default: VariantClear(&tmp); break;
        }
        return 1;
    }
    VariantClear(dst);
    *dst = tmp;
    return 1;
}

// Which argument of the event goes to parameter j: named ones first (by
// their DISPID), then the positional ones from the first.
VARIANT* ArgumentFor(DISPPARAMS* dp, int j) {
    for (UINT k = 0; k < dp->cNamedArgs; ++k)
        if (dp->rgdispidNamedArgs[k] == j) return &dp->rgvarg[k];
    int positional = int(dp->cArgs) - int(dp->cNamedArgs);
    // rgvarg is filled last first. With 3 arguments and none named, j = 0, 1, 2 map to rgvarg[2],
    // [1], [0]. If one is named, positional is 2, and j = 2 is found by its DISPID above or gives
    // null.
    if (j < positional) return &dp->rgvarg[dp->cArgs - 1 - UINT(j)];
    return nullptr;
}

struct DeliveryData {
    CEventHandler* handler;
};

// Handed to CallUserFunction as the handler of the call. It fills the function's parameters, runs
// the body and copies the out values back in one go, since those values are read from the
// function's own variables by name after the body has run.
int EventArgsToUdfParams(ScriptContext* ctx, resultants* result, void* data) {
    CEventHandler* h = static_cast<DeliveryData*>(data)->handler;
    UdfDescriptor* d = UdfAt(ctx, h->udfId - UDF_ID_BASE);
    DISPPARAMS* dp = h->params;
    for (int j = 0; j < d->paramCount; ++j) {
        VARIANT* a = dp ? ArgumentFor(dp, j) : nullptr;
        resultants v;
        ClearValue(&v);
        if (a) {
            VARIANT copy;
            VariantInit(&copy);
            if (FAILED(VariantCopyInd(&copy, a))) {
                SetError(ctx, MSG_COM_TYPE_MISMATCH);
                return 0;
            }
            CResultVar r(ctx, &v);
            int ok = r.AssignVariant(&copy);
            VariantClear(&copy);
            if (!ok) return 0;
        }
        int ok = SetVarValue(ctx, d->params[j], v);
        ClearValueCore(ctx, &v);
        if (!ok || HasError(ctx)) return 0;
    }
    int32_t lineStart = 0, position = 0;
    int loop = RunStatementLoop(ctx, result, d->body, d->bodyLength, &lineStart, &position);
    // The body's error is put aside so that the write-back starts clean. It returns at the end
    // unless the write-back fails, whose error then takes precedence.
    uint16_t bodyError = ctx->err.error;
    ctx->err.error = 0;
    for (int j = 0; j < d->paramCount && dp && !HasError(ctx); ++j) {
        VARIANT* a = ArgumentFor(dp, j);
        if (!a) continue;
        USHORT f = j < h->paramCount ? h->flags[j] : 0;
        // A parameter marked as in alone is skipped; one marked out, or not marked at all, is
        // written back.
        if (f != 0 && !(f & PARAMFLAG_FOUT)) continue;
        char folded[31];
        FoldVarName(d->params[j], folded);
        int i = FindVarIndex(ctx, folded);
        if (i == NO_VAR_INDEX) continue;
        ValueCore& var = ctx->host.varTable[i].value;
        ValueCore conv = {};
        CopyValue(ctx, &var, &conv, 0, VK_VAR | VD_CELL | VM_KEEPARRAY | VM_COPYVARIANT);
        // The copy refers to the same array as the variable, so it is counted as a holder before
        // ClearValueCore below gives that hold up.
        if ((conv.type & VT_Q_ARRAY) && conv.text) ArrayAddHolder(ArrayOf(&conv));
        CResultVar r(ctx, &conv);
        if (r.ToVariant(VARTYPE(a->vt & ~VT_BYREF)) && (conv.type & VT_Q_VARIANT))
            SetOutParameter(ctx, &conv.variant, a);
        ClearValueCore(ctx, &conv);
    }
    if (HasError(ctx)) {
        // Points the run state back at the script that the event interrupted, as saved by
        // DispatchComEvent.
        ctx->run.lineStart = h->savedLineStart;
        ctx->run.runningScript = h->savedBuffer;
    } else {
        ctx->err.error = bodyError;
    }
    return loop;
}

// The dialog callback of a dialog binding: (dialog, 14, control name,
// event information, 0); out parameters come back from the information.
int DialogCallbackParams(ScriptContext* ctx, resultants* result, void* data) {
    CEventHandler* h = static_cast<DeliveryData*>(data)->handler;
    UdfDescriptor* d = UdfAt(ctx, FindUserFunction(ctx, h->procedure));
    DISPPARAMS* dp = h->params;
    CEventInfo* info = h->info;
    int n = dp ? int(dp->cArgs) : 0;
    for (int j = 0; j < n; ++j) {
        // params grows to the longest argument list met so far and its objects are reused, so
        // SetValue keeps converting to the type a position had first.
        if (size_t(j) == info->params.size()) {
            auto* p = new (std::nothrow) CEventParameter;
            if (!p) {
                SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
                return 0;
            }
            info->params.push_back(p);
        }
        VARIANT* a = ArgumentFor(dp, j);
        HRESULT hr = a ? info->params[size_t(j)]->SetValue(a) : S_OK;
        if (FAILED(hr)) {
            ReportHResult(ctx, hr, "CEventHandler::ProcessDialogCallbackEventHandler");
            return 0;
        }
    }
    resultants v[5];
    for (resultants& r : v) ClearValue(&r);
    SetResultInt(&v[0], int32_t(uintptr_t(h->dialogWindow)));
    SetResultInt(&v[1], 14);
    if (h->controlIsNumber) {
        SetResultInt(&v[2], h->controlNumber);
    } else {
        v[2].type = VT_Q_TEXT;
        v[2].text = HeapDupText(ctx, h->controlText);
    }
    info->AddRef();
    CDispBuilder b(info, 1);
    info->Release();
    if (!CComObjectAg::MakeObject(ctx, b, &v[3])) {
        if (!HasError(ctx)) SetError(ctx, MSG_OLE_OBJECT_NULL_OBJECT_HANDLE);
    }
    SetResultInt(&v[4], 0);
    for (int j = 0; j < 5 && !HasError(ctx); ++j) SetVarValue(ctx, d->params[j], v[j]);
    for (resultants& r : v) ClearValueCore(ctx, &r);
    if (HasError(ctx)) return 0;
    int32_t lineStart = 0, position = 0;
    int loop = RunStatementLoop(ctx, result, d->body, d->bodyLength, &lineStart, &position);
    uint16_t bodyError = ctx->err.error;
    ctx->err.error = 0;
    for (int j = 0; j < n && !HasError(ctx); ++j) {
        VARIANT* a = ArgumentFor(dp, j);
        USHORT f = j < h->paramCount ? h->flags[j] : 0;
        // Writing back needs a by-reference argument. The value comes from the information object,
        // where the script sets parameters(i).value, and not from a variable of the script.
        if (!a || (f != 0 && !(f & PARAMFLAG_FOUT)) || !(a->vt & VT_BYREF)) continue;
        SetOutParameter(ctx, &info->params[size_t(j)]->value, a);
    }
    if (!HasError(ctx)) ctx->err.error = bodyError;
    return loop;
}

bool DeliverToDialog(CEventHandler* h, DISPPARAMS* dp, VARIANT* result, EXCEPINFO* ex) {
    ScriptContext* ctx = h->ctx;
    int index = FindUserFunction(ctx, h->procedure);
    UdfDescriptor* d = UdfAt(ctx, index);
    // VT_ERROR with DISP_E_PARAMNOTFOUND is the usual mark for a value not supplied. It stays as
    // the result if the callback is not run; ret gets the same start below, so the answer to an
    // earlier event is not given again.
    VariantClear(result);
    result->vt = VT_ERROR;
    result->scode = DISP_E_PARAMNOTFOUND;
    // A closed window or a callback without five parameters is not an error: the event counts as
    // handled and the source gets S_OK.
    if (!d || d->paramCount != 5 || !IsWindow(h->dialogWindow)) return true;
    VariantClear(&h->info->ret);
    h->info->ret.vt = VT_ERROR;
    h->info->ret.scode = DISP_E_PARAMNOTFOUND;
    uint16_t saved = ctx->err.error;
    ctx->err.error = 0;
    h->params = dp;
    // busy keeps h from being deleted if the callback removes its own binding, and info gets a
    // reference for the same span. h->params is set just for this call, as dp belongs to the
    // source.
    ++h->busy;
    h->info->AddRef();
    DeliveryData data = {h};
    UdfHandler handler = {DialogCallbackParams, &data};
    // As one of the dialog's events: the controls hold their events while
    // the callback runs, and the callback's answer may end the dialog.
    DlgRaiseComEvent(h->dialogWindow, &handler);
    --h->busy;
    h->params = nullptr;
    bool ok = !HasError(ctx);
    if (ok) {
        VariantCopy(result, &h->info->ret);
        ctx->err.error = saved;
    } else {
        FillExcepInfo(ctx, ex, E_FAIL);
    }
    h->info->Release();
    return ok;
}

}  // namespace

bool CComSink::DispatchComEvent(DISPID id, DISPPARAMS* dp, VARIANT* result, EXCEPINFO* ex) {
    CEventHandler* h = handlers;
    while (h && h->dispid != id) h = h->next;
    // A source may raise events that nobody has bound; false lets Invoke answer them with
    // DISP_E_MEMBERNOTFOUND.
    if (!h) return false;
    if (h->dialog) {
        bool handled = DeliverToDialog(h, dp, result, ex);
        // The handler has already left the list, so this is the place that still has a pointer to
        // free it by.
        if (h->markedForDeletion && h->busy == 0) delete h;
        return handled;
    }
    ScriptContext* ctx = h->ctx;
    UdfDescriptor* d = UdfAt(ctx, h->udfId - UDF_ID_BASE);
    if (!d) return false;
    VarFrameSave save;
    bool switched = false;
    // A subroutine runs on the variables of frame 0. If the event comes while another frame is
    // active, the frames are switched here and put back after the call, also when the call failed.
    if (d->subroutine && ctx->vars.frameId != 0) {
        if (!VarFrameSwitch(ctx, 0, &save)) {
            SetError(ctx, MSG_ERROR_ACCESSING_VARIABLE_TABLE);
            FillExcepInfo(ctx, ex, E_FAIL);
            return false;
        }
        switched = true;
    }
    // The event may arrive in the middle of another statement. That statement's error word is kept
    // and restored when the delivery went well; after a failure the new error stays.
    uint16_t saved = ctx->err.error;
    ctx->err.error = 0;
    h->params = dp;
    h->savedLineStart = ctx->run.lineStart;
    h->savedBuffer = ctx->run.runningScript;
    ++h->busy;
    resultants res;
    ClearValue(&res);
    DeliveryData data = {h};
    UdfHandler handler = {EventArgsToUdfParams, &data};
    CallUserFunction(ctx, h->udfId, &res, nullptr, &handler, UDF_CALL_COM);
    --h->busy;
    h->params = nullptr;
    bool handled = true;
    if (HasError(ctx)) {
        FillExcepInfo(ctx, ex, E_FAIL);
        handled = false;
    } else {
        ValueCore conv = {};
        CopyValue(ctx, &res, &conv, 0, VK_VALUE | VD_CELL | VM_KEEPARRAY | VM_COPYVARIANT);
        if ((conv.type & VT_Q_ARRAY) && conv.text) ArrayAddHolder(ArrayOf(&conv));
        CResultVar r(ctx, &conv);
        if (!r.ToVariant(h->resultType)) {
            FillExcepInfo(ctx, ex, E_FAIL);
            handled = false;
        } else if (conv.type & VT_Q_VARIANT) {
            DerefOwnedVariant(&conv.variant);
            VariantClear(result);
            *result = conv.variant;
            // *result took over the content as it stands, so conv must forget it, or
            // ClearValueCore would free what the source now owns.
            VariantInit(&conv.variant);
            conv.type = 0;
            ctx->err.error = saved;
        } else {
            ctx->err.error = saved;
        }
        ClearValueCore(ctx, &conv);
    }
    ClearValueCore(ctx, &res);
    if (switched && !VarFrameRestore(ctx, &save)) {
        SetError(ctx, MSG_ERROR_ACCESSING_VARIABLE_TABLE);
        FillExcepInfo(ctx, ex, E_FAIL);
        handled = false;
    }
    if (h->markedForDeletion && h->busy == 0) delete h;
    return handled;
}

HRESULT CComSink::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result, EXCEPINFO* ex,
                         UINT*) {
    if (!IsEqualIID(riid, IID_NULL)) return E_INVALIDARG;
    if (!result) result = &spare_;
    VariantClear(result);
    if (ex) memset(ex, 0, sizeof *ex);
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (!handlers) {
        Disconnect();
        return DISP_E_MEMBERNOTFOUND;
    }
    // Events do not nest: one raised by what the running handler does, or from another thread, is
    // refused and not queued. The refusal has to undo its own increment.
    if (InterlockedIncrement(&busy_) > 1) {
        InterlockedDecrement(&busy_);
        return DISP_E_MEMBERNOTFOUND;
    }
    // The handler may release the object and with it this sink, so a reference is held meanwhile.
    // busy_ is lowered before the Release because members must not be touched after it.
    AddRef();
    bool handled = DispatchComEvent(id, dp, result, ex);
    InterlockedDecrement(&busy_);
    Release();
    if (handled) return S_OK;
    // A non-zero scode tells a failure in the script from an event without a handler. ex was
    // zeroed at the start, so an old value cannot be mistaken for one.
    if (ex && ex->scode) return DISP_E_EXCEPTION;
    return DISP_E_MEMBERNOTFOUND;
}

// Makes the sink of an object: its default source interface.
class CSinkBuilder {
public:
    virtual ~CSinkBuilder() {}
    // Looks for the coclass in three steps: the recorded class id in the object's type library,
    // then IProvideClassInfo, then the class id from IPersist. Null means that no default source
    // interface was found or that memory ran out.
    static CComSink* Make(CComObjectAg* h) {
        IDispatch* disp = h->Disp();
        if (!disp) return nullptr;
        ITypeInfo* coclass = nullptr;
        bool haveClsid = h->dispatch && h->dispatch->clsid != GUID_NULL;
        if (haveClsid && h->typeInfo) coclass = FromLibrary(h->typeInfo, h->dispatch->clsid);
        if (!coclass) {
            IProvideClassInfo* pci = nullptr;
            if (SUCCEEDED(disp->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&pci))) && pci) {
                pci->GetClassInfo(&coclass);
                pci->Release();
            } else {
                IPersist* p = nullptr;
                CLSID id;
                if (SUCCEEDED(disp->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&p))) && p) {
                    if (SUCCEEDED(p->GetClassID(&id)) && h->typeInfo) coclass = FromLibrary(h->typeInfo, id);
                    p->Release();
                }
            }
        }
        if (!coclass) return nullptr;
        ITypeInfo* source = nullptr;
        TYPEATTR* attr = nullptr;
        if (SUCCEEDED(coclass->GetTypeAttr(&attr))) {
            for (UINT k = 0; k < attr->cImplTypes && !source; ++k) {
                INT f = 0;
                if (FAILED(coclass->GetImplTypeFlags(k, &f))) continue;
                // A coclass lists the interfaces it implements and those it raises events on; both
                // flags together mark the default one of the latter. The loop ends once its type
                // information is in hand.
                if ((f & (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) != (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE))
                    continue;
                HREFTYPE ref;
                if (SUCCEEDED(coclass->GetRefTypeOfImplType(k, &ref))) coclass->GetRefTypeInfo(ref, &source);
            }
            coclass->ReleaseTypeAttr(attr);
        }
        coclass->Release();
        if (!source) return nullptr;
        IID iid = IID_NULL;
        if (SUCCEEDED(source->GetTypeAttr(&attr))) {
            iid = attr->guid;
            source->ReleaseTypeAttr(attr);
        }
        IUnknown* u = nullptr;
        disp->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u));
        // The sink takes over u and source, so they are released here only if it could not be
        // made.
        CComSink* s = new (std::nothrow) CComSink(u, source, iid);
        if (!s) {
            if (u) u->Release();
            source->Release();
        }
        return s;
    }

private:
    // The result is the caller's to release; null means that there is no library or that the class
    // is not in it.
    static ITypeInfo* FromLibrary(ITypeInfo* ti, const CLSID& id) {
        ITypeLib* lib = nullptr;
        UINT index;
        ITypeInfo* found = nullptr;
        if (SUCCEEDED(ti->GetContainingTypeLib(&lib, &index)) && lib) {
            lib->GetTypeInfoOfGuid(id, &found);
            lib->Release();
        }
        return found;
    }
};

namespace {

// The object argument as a handle of the variable's own object value.
CComObjectAg* ObjectArgument(ScriptContext* ctx, resultants* a) {
    if (IsObjectValue(a)) return HandleOf(a);
    if (!(a->type & VT_Q_VARIANT) || !GetDispatchFromVariant(ctx, &a->variant)) {
        if (!HasError(ctx)) SetError(ctx, MSG_OLEEXECUTE_NOT_VALID_OLE_OBJECT_PERIOD_MAY);
        return nullptr;
    }
    // The variable's plain dispatch variant becomes an object value in place.
    ValueCore own = {};
    own.type = a->type;
    ComVariantCopy(ctx, a->type, a, &own);
    CResultVar r(ctx, &own);
    if (HasError(ctx) || !r.ToObjectHandle()) {
        ClearValueCore(ctx, &own);
        if (!HasError(ctx)) SetError(ctx, MSG_OLEEXECUTE_NOT_VALID_OLE_OBJECT_PERIOD_MAY);
        return nullptr;
    }
    CComObjectAg* h = HandleOf(&own);
    if (!WriteBackValue(ctx, *a, &own)) {
        ClearValueCore(ctx, &own);
        return nullptr;
    }
    // The argument borrows the variable's new object value.
    SetObjectValue(a, h);
    return h;
}

BSTR WideOf(ScriptContext* ctx, const char* s) {
    int n = MultiByteToWideChar(ctx->settings.codePage, 0, s, -1, nullptr, 0);
    // n counts the terminating zero, and SysAllocStringLen adds room for one by itself: "Close"
    // gives n = 6, a length of 5 and a buffer that takes all 6.
    BSTR b = n > 0 ? SysAllocStringLen(nullptr, UINT(n - 1)) : nullptr;
    if (b) MultiByteToWideChar(ctx->settings.codePage, 0, s, -1, b, n);
    return b;
}

}  // namespace

// ObjectEventAdd (object variable, event name, function name).
void BiObjectEventAdd(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)wide;
    SetResultInt(result, 0);
    resultants* a = ArgValue(pack, 1);
    // The binding lives in the object's handle, so a value that belongs to no variable is turned
    // down: nothing would keep the handle afterwards.
    if (a->variable == QEL_NO_VAR) return SetError(ctx, MSG_OBJECTEVENTADD_FIRST_PARAMETER_MUST_BE);
    const char* eventName = OptText(ctx, pack, count, 2, "");
    const char* function = OptText(ctx, pack, count, 3, "");
    CComObjectAg* h = nullptr;
    // The handle of the variable itself, so that the binding stays with it.
    bool ok = WithVarFrame(ctx, a->frame == QEL_NO_FRAME ? ctx->vars.frameId : a->frame, [&] {
        if (a->variable == QEL_CELL_VAR) {
            ValueCore* cell = static_cast<ValueCore*>(a->cell);
            h = cell ? HandleOf(cell) : nullptr;
        } else if (a->variable < ctx->vars.count) {
            h = HandleOf(&ctx->host.varTable[a->variable].value);
        }
    });
    if (!ok) return;
    if (!h) h = ObjectArgument(ctx, a);
    if (!h) return;
    if (!*eventName) return SetError(ctx, MSG_COM_EVENT_NOT_FOUND);
    if (!*function) return SetError(ctx, MSG_USER_DEFINED_FUNCTION_SUBROUTINE_NOT_FOUND);
    // One sink serves the bound events of an object. A sink that is no longer live is given up
    // before a new one is made.
    if (!SinkLive(h->sink)) {
        if (h->sink) SinkDropUse(h->sink);
        h->sink = CSinkBuilder::Make(h);
        if (!h->sink) return SetError(ctx, MSG_COM_OBJECT_DOES_NOT_SUPPORT_EVENTS);
    }
    BSTR w = WideOf(ctx, eventName);
    if (!w) return SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
    h->sink->AddEvent(ctx, w, function);
    SysFreeString(w);
    if (!HasError(ctx)) SetResultInt(result, 1);
}

// ObjectEventRemove (object variable, event name).
void BiObjectEventRemove(BUILTIN_ARGS) {
    (void)id;
    (void)wide;
    SetResultInt(result, 0);
    resultants* a = ArgValue(pack, 1);
    const char* eventName = OptText(ctx, pack, count, 2, "");
    if (!*eventName) return SetError(ctx, MSG_COM_EVENT_NOT_FOUND);
    CComObjectAg* h = HandleOf(a);
    if (!h || !h->Disp()) {
        if (!(a->type & VT_Q_VARIANT) || !GetDispatchFromVariant(ctx, &a->variant)) return SetError(ctx, MSG_OLEEXECUTE_NOT_VALID_OLE_OBJECT_PERIOD_MAY);
        return;   // a plain dispatch value has never been bound
    }
    // Without a live sink nothing is bound, and the answer is 0 without an error;
    // ComHostRemoveEvent reports the same case as an error.
    if (!SinkLive(h->sink)) return;
    BSTR w = WideOf(ctx, eventName);
    if (!w) return SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
    int removed = h->sink->RemoveEvent(ctx, w);
    SysFreeString(w);
    if (removed) SetResultInt(result, 1);
}

// @doaddevent and @doremevent of DialogObject: events of the object of a
// control hosted in a dialog, delivered to the dialog's callback.
int ComHostAddEvent(ScriptContext* ctx, HWND dialog, HWND host, const ValueCore* controlName, const wchar_t* eventName,
                    const char* callback, int identifier) {
    CComObjectAg* h = ComHostObject(host);
    if (!h) {
        if (!HasError(ctx)) SetError(ctx, MSG_OLE_OBJECT_NULL_OBJECT_HANDLE);
        return 0;
    }
    if (!SinkLive(h->sink)) {
        if (h->sink) SinkDropUse(h->sink);
        h->sink = CSinkBuilder::Make(h);
        if (!h->sink) {
            SetError(ctx, MSG_COM_OBJECT_DOES_NOT_SUPPORT_EVENTS);
            return 0;
        }
    }
    // The sink belongs to the hosted object's handle, so bindings made here and by ObjectEventAdd
    // on the same handle share one list, and binding the same event again replaces the earlier
    // handler.
    return h->sink->AddDialogEvent(ctx, eventName, callback, dialog, controlName, identifier, host);
}

int ComHostRemoveEvent(ScriptContext* ctx, HWND host, const wchar_t* eventName) {
    CComObjectAg* h = ComHostObject(host);
    if (!h) {
        if (!HasError(ctx)) SetError(ctx, MSG_OLE_OBJECT_NULL_OBJECT_HANDLE);
        return 0;
    }
    if (!SinkLive(h->sink)) {
        SetError(ctx, MSG_COM_EVENT_NOT_FOUND);
        return 0;
    }
    return h->sink->RemoveEvent(ctx, eventName);
}
