// html_host_ui.cpp: what a control host offers the control it hosts beyond
// the in-place sites: the ambient properties (IDispatch of the host), and
// for a hosted HTML document or web browser the UI handler
// (IDocHostUIHandler), the service provider with the URL security manager,
// and window.external, through which page script reads and changes how the
// host shows the document.
#include "com/com_host_sites.h"

#include <string.h>
#include <wchar.h>

namespace {

const DWORD kUrlActionScriptRun = 0x1400;  // URLACTION_SCRIPT_RUN

// ---- Ambient properties

class CImpIAmbientDispatch : public CSite<IDispatch> {
public:
    using CSite::CSite;
    // The spare result can still hold the font reference of the last call, so it is cleared with
    // the object.
    ~CImpIAmbientDispatch() override { VariantClear(&spare_); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Answers from the property id alone: the arguments are ignored and a request to write a
    // property gets DISP_E_MEMBERNOTFOUND. Each answer is read from the host at the time of the
    // call, so a change to the host shows on the next query.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                     UINT*) override {
        if (!IsEqualIID(riid, IID_NULL)) return E_INVALIDARG;
        // A caller may pass no result. Pointing at spare_ lets every case below write without a
        // check, and a font reference stored there is released by the next call that uses it or by
        // the destructor.
        if (!result) result = &spare_;
        // Clearing before the checks that follow means a refused call or a failed font leaves
        // VT_EMPTY, not an old value.
        VariantClear(result);
        if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
        auto flag = [result](bool on) {
            result->vt = VT_BOOL;
            result->boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        };
        switch (id) {
        case DISPID_AMBIENT_BACKCOLOR:
            result->vt = VT_I4;
            result->lVal = LONG(host_->backColor);
            return S_OK;
        case DISPID_AMBIENT_FONT: {
            IDispatch* font = nullptr;
            // FontObject hands out a reference of its own. It moves into the variant as it is,
            // without another AddRef, and goes when the receiver clears the variant.
            HRESULT hr = host_->FontObject(&font);
            if (FAILED(hr)) return hr;
            result->vt = VT_DISPATCH;
            result->pdispVal = font;
            return S_OK;
        }
        case DISPID_AMBIENT_FORECOLOR:
            result->vt = VT_I4;
            result->lVal = LONG(host_->foreColor);
            return S_OK;
        case DISPID_AMBIENT_LOCALEID:
            result->vt = VT_UI4;
            result->ulVal = host_->localeId;
            return S_OK;
        case DISPID_AMBIENT_MESSAGEREFLECT: return flag(host_->messageReflect);
        case DISPID_AMBIENT_USERMODE: return flag(host_->userMode);
        case DISPID_AMBIENT_AUTOCLIP: return flag(host_->autoClip);
        case DISPID_AMBIENT_SUPPORTSMNEMONICS: return flag(true);
        case -8001: return flag(true);
        }
        // A property the host does not know is off, not an error.
        return flag(false);
    }

private:
    VARIANT spare_ = {};
};

}  // namespace

// The object page script reaches as window.external: five true-or-false
// properties over the host's UI flags and context-menu switch, described
// by type information made from the method table below and called through
// it (DispInvoke turns what the page gives into VARIANT_BOOL). It holds its
// host, and every reference to it is one on the host too.
class CExternalDisp final : public IDispatch {
public:
    // The object with its type information, or null.
    static CExternalDisp* Make(CComHost* host) {
        ITypeInfo* info = MakeTypeInfo();
        if (!info) return nullptr;
        auto* e = new (std::nothrow) CExternalDisp(host, info);
        // The object takes over the type information only once it exists; if the allocation fails,
        // the reference has to be dropped here.
        if (!e) info->Release();
        return e;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch)) return E_NOINTERFACE;
        *out = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        // One host reference goes with each object reference, so the host cannot go away while a
        // page still holds window.external. Release gives them back one for one.
        host_->AddRef();
        return ULONG(++refs_);
    }
    ULONG STDMETHODCALLTYPE Release() override {
        if (refs_ <= 0) return 0;
        LONG n = --refs_;
        // The host pointer is copied out because delete this ends the life of host_. The host is
        // released last: that call may be the one that ends the host, and the destructor has
        // finished by then.
        CComHost* host = host_;
        if (n == 0) delete this;
        host->Release();
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        if (!n) return E_INVALIDARG;
        *n = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        // The caller receives its own reference; the one in info_ stays with this object until the
        // destructor.
        info_->AddRef();
        *out = info_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (!names || !ids) return E_POINTER;
        // Names are looked up in the type information, so the names in the method table are the
        // only ones script can find.
        return DispGetIDsOfNames(info_, names, count, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* result,
                                     EXCEPINFO* exception, UINT* argErr) override {
        // DispInvoke calls through the vtable of the pointer it is given, at the offset the method
        // table states. It must therefore be the IDispatch pointer, whose table the members below
        // extend.
        return DispInvoke(static_cast<IDispatch*>(this), info_, id, flags, dp, result, exception, argErr);
    }

    // The members, in the slots the method table names (after IDispatch's seven).
    virtual void STDMETHODCALLTYPE SetScrollable(VARIANT_BOOL v) {
        // The host flag says "no scrolling", so the property is stored inverted: scrollable = true
        // clears the bit, anything but VARIANT_TRUE sets it. GetScrollable inverts it back.
        SetFlag(DOCHOSTUIFLAG_SCROLL_NO, v != VARIANT_TRUE);
        // These flags have no ambient id of their own, so the notice carries DISPID_UNKNOWN, which
        // in the OLE control contract stands for unspecified or several properties. The new flags
        // are handed out by GetHostInfo. The flag must be changed before this call, since the
        // control may ask again during it.
        host_->AmbientChanged(DISPID_UNKNOWN);
    }
    virtual VARIANT_BOOL STDMETHODCALLTYPE GetScrollable() { return Bool(!(host_->docHostFlags & DOCHOSTUIFLAG_SCROLL_NO)); }
    virtual void STDMETHODCALLTYPE SetContextMenu(VARIANT_BOOL v) {
        // The document asks for the menu each time; nothing to tell it.
        if (v == VARIANT_TRUE) host_->state |= HS_CONTEXTMENU;
        else host_->state &= ~uint32_t(HS_CONTEXTMENU);
    }
    virtual VARIANT_BOOL STDMETHODCALLTYPE GetContextMenu() { return Bool(host_->state & HS_CONTEXTMENU); }
    virtual void STDMETHODCALLTYPE SetFlatScrollbars(VARIANT_BOOL v) {
        SetFlag(DOCHOSTUIFLAG_FLAT_SCROLLBAR, v != 0);
        host_->AmbientChanged(DISPID_UNKNOWN);
    }
    virtual VARIANT_BOOL STDMETHODCALLTYPE GetFlatScrollbars() {
        return Bool(host_->docHostFlags & DOCHOSTUIFLAG_FLAT_SCROLLBAR);
    }
    virtual void STDMETHODCALLTYPE SetThreeDBorder(VARIANT_BOOL v) {
        // Inverted like scrollable, because the flag removes the border: threedborder = false sets
        // the bit.
        SetFlag(DOCHOSTUIFLAG_NO3DBORDER, v != VARIANT_TRUE);
        host_->AmbientChanged(DISPID_UNKNOWN);
    }
    virtual VARIANT_BOOL STDMETHODCALLTYPE GetThreeDBorder() {
        return Bool(!(host_->docHostFlags & DOCHOSTUIFLAG_NO3DBORDER));
    }
    virtual void STDMETHODCALLTYPE SetInplaceNavigation(VARIANT_BOOL v) {
        SetFlag(DOCHOSTUIFLAG_ENABLE_INPLACE_NAVIGATION, v != 0);
        host_->AmbientChanged(DISPID_UNKNOWN);
    }
    virtual VARIANT_BOOL STDMETHODCALLTYPE GetInplaceNavigation() {
        return Bool(host_->docHostFlags & DOCHOSTUIFLAG_ENABLE_INPLACE_NAVIGATION);
    }

private:
    // This host reference belongs to the initial count of one in refs_; the final Release gives it
    // back, not the destructor.
    CExternalDisp(CComHost* host, ITypeInfo* info) : host_(host), info_(info) { host_->AddRef(); }
    ~CExternalDisp() { info_->Release(); }
    // Takes the whole DWORD and tests it, since VARIANT_BOOL has only 16 bits.
    // DOCHOSTUIFLAG_ENABLE_INPLACE_NAVIGATION is 0x10000, and a plain conversion would cut it to 0
    // and report false.
    static VARIANT_BOOL Bool(DWORD on) { return on ? VARIANT_TRUE : VARIANT_FALSE; }
    void SetFlag(DWORD bit, bool on) {
        if (on) host_->docHostFlags |= bit;
        else host_->docHostFlags &= ~bit;
    }
    // Builds the type information from the static table and returns one reference that the caller
    // owns, or null if it cannot be created.
    static ITypeInfo* MakeTypeInfo() {
        // The single argument description shared by all the put methods; the get methods take
        // none.
        static PARAMDATA value[] = {{const_cast<OLECHAR*>(L"value"), VT_BOOL}};
        auto put = [](const wchar_t* name, DISPID id, UINT slot) {
            return METHODDATA{const_cast<OLECHAR*>(name), value, id, slot, CC_STDCALL, 1, DISPATCH_PROPERTYPUT, VT_EMPTY};
        };
        auto get = [](const wchar_t* name, DISPID id, UINT slot) {
            return METHODDATA{const_cast<OLECHAR*>(name), nullptr, id, slot, CC_STDCALL, 0, DISPATCH_PROPERTYGET, VT_BOOL};
        };
        // Each row ties a name and id to a vtable slot. IUnknown takes slots 0 to 2 and IDispatch
        // 3 to 6, so SetScrollable is 7, GetScrollable 8, and so on to GetInplaceNavigation at 16.
        // Adding, removing or reordering a virtual method of the class without changing these
        // numbers makes DispInvoke call the wrong function. Put and get of one property share an
        // id and are told apart by the invoke flags.
        static METHODDATA methods[] = {
            put(L"scrollable", 0, 7),         get(L"scrollable", 0, 8),
            put(L"contextmenu", 1, 9),        get(L"contextmenu", 1, 10),
            put(L"flatscrollbars", 2, 11),    get(L"flatscrollbars", 2, 12),
            put(L"threedborder", 3, 13),      get(L"threedborder", 3, 14),
            put(L"inplacenavigation", 4, 15), get(L"inplacenavigation", 4, 16),
        };
        static INTERFACEDATA table = {methods, sizeof methods / sizeof methods[0]};
        ITypeInfo* info = nullptr;
        if (FAILED(CreateDispTypeInfo(&table, 0x800, &info)) || !info) return nullptr;
        // The answer may describe a class around the interface; calls need the interface.
        TYPEATTR* attr = nullptr;
        // The kind is read into a bool first because attr must be given back before info may be
        // released. If the attributes cannot be read, info counts as an interface and is returned
        // unchanged.
        bool coclass = SUCCEEDED(info->GetTypeAttr(&attr)) && attr->typekind == TKIND_COCLASS;
        if (attr) info->ReleaseTypeAttr(attr);
        HREFTYPE ref;
        ITypeInfo* iface = nullptr;
        if (coclass && SUCCEEDED(info->GetRefTypeOfImplType(0, &ref)) && SUCCEEDED(info->GetRefTypeInfo(ref, &iface))) {
            // The interface carries its own reference, so the class description can go. If either
            // lookup fails, this step is skipped and the original info is returned.
            info->Release();
            info = iface;
        }
        return info;
    }
    CComHost* host_;
    ITypeInfo* info_;
    // Starts at one for the creator; in GetExternal that is the reference the host keeps in
    // external.
    LONG refs_ = 1;
};

namespace {

// ---- The UI handler of hosted HTML

class CImpIDocHostUIHandler : public CSite<IDocHostUIHandler> {
public:
    using CSite::CSite;
    HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override {
        // S_FALSE lets the document show its own menu; S_OK shows none.
        return host_->state & HS_CONTEXTMENU ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override {
        if (!info) return E_POINTER;
        // Only these two members are written; the size and the string pointers of the structure
        // stay as the caller set them.
        info->dwFlags = host_->docHostFlags;
        info->dwDoubleClick = host_->doubleClick;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                                     IOleInPlaceUIWindow*) override {
        // S_FALSE means the host put up no menus or toolbars, so the document shows its own. S_OK
        // tells it that the host has taken care of them, which keeps the document's own hidden.
        return host_->state & HS_OWNUI ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    // S_FALSE says the host did not use the key, so the document goes on to handle it itself.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, const GUID*, DWORD) override { return S_FALSE; }
    // Gives the caller a copy, because the receiver frees the string with CoTaskMemFree. With no
    // path set, the answer is S_FALSE and a null string, and the document keeps its default
    // settings.
    HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* out, DWORD) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!host_->optionKeyPath) return S_FALSE;
        // The count includes the terminator: a path of 10 characters takes (10 + 1) * 2 = 22
        // bytes.
        size_t bytes = (wcslen(host_->optionKeyPath) + 1) * sizeof(wchar_t);
        *out = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (!*out) return E_OUTOFMEMORY;
        memcpy(*out, host_->optionKeyPath, bytes);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Made on first request and then kept, so later requests get the same object. The kept
        // reference also holds the host, a cycle that ends only when ReleaseExternal is called. If
        // creation fails, external stays null and the next request tries again.
        if (!host_->external) host_->external = CExternalDisp::Make(host_);
        if (!host_->external) return E_NOINTERFACE;
        // A second reference, for the caller. After the first request the object's count is 2 and
        // the host has gained two references with it.
        host_->external->AddRef();
        *out = host_->external;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* out) override {
        if (out) *out = nullptr;
        // S_FALSE with a null string means the address was not changed, so navigation goes on with
        // the original.
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** out) override {
        if (out) *out = nullptr;
        return S_FALSE;
    }
};

// ---- Services and the URL security manager

class CImpIServiceProvider : public CSite<IServiceProvider> {
public:
    using CSite::CSite;
    HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The security manager is the one service offered; the host's own QueryInterface then
        // supplies the interface asked for.
        if (!IsEqualGUID(service, SID_SInternetSecurityManager)) return E_NOINTERFACE;
        return host_->QueryInterface(riid, out);
    }
};

// The system's zone policy decides everything but one case: script of a
// document the script itself supplied may run when the COMCONTROL allows
// it. Scripting controls that are not marked safe (0x1401) is never
// granted here, and nothing is granted to content from elsewhere.
class CImpIInternetSecurityManager : public CSite<IInternetSecurityManager> {
public:
    using CSite::CSite;
    // INET_E_DEFAULT_ACTION, here and in the other methods, passes the question on to the system's
    // own security manager.
    HRESULT STDMETHODCALLTYPE SetSecuritySite(IInternetSecurityMgrSite*) override { return INET_E_DEFAULT_ACTION; }
    HRESULT STDMETHODCALLTYPE GetSecuritySite(IInternetSecurityMgrSite** out) override {
        if (out) *out = nullptr;
        return INET_E_DEFAULT_ACTION;
    }
    HRESULT STDMETHODCALLTYPE MapUrlToZone(LPCWSTR, DWORD*, DWORD) override { return INET_E_DEFAULT_ACTION; }
    HRESULT STDMETHODCALLTYPE GetSecurityId(LPCWSTR, BYTE*, DWORD*, DWORD_PTR) override {
        return INET_E_DEFAULT_ACTION;
    }
    // All three conditions must hold before the host answers: scripts are switched on, the action
    // is running script, and the address counts as the host's own content. Anything else falls
    // through to the system's policy.
    HRESULT STDMETHODCALLTYPE ProcessUrlAction(LPCWSTR url, DWORD action, BYTE* policy, DWORD size, BYTE*, DWORD,
                                               DWORD, DWORD) override {
        if (!policy) return E_POINTER;
        if (!(host_->state & HS_SCRIPTS) || action != kUrlActionScriptRun || !HostUrlIsOwnContent(url, host_->content))
            return INET_E_DEFAULT_ACTION;
        // Checked only once the host has decided to answer, so a short buffer does not change the
        // outcome for questions left to the system.
        if (size < 4) return S_FALSE;
        DWORD allow = URLPOLICY_ALLOW;
        // The policy buffer is a plain byte pointer with no promised alignment, so the DWORD is
        // copied in rather than assigned.
        memcpy(policy, &allow, 4);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryCustomPolicy(LPCWSTR, REFGUID, BYTE** out, DWORD* size, BYTE*, DWORD,
                                                DWORD) override {
        if (out) *out = nullptr;
        if (size) *size = 0;
        return INET_E_DEFAULT_ACTION;
    }
    HRESULT STDMETHODCALLTYPE SetZoneMapping(DWORD, LPCWSTR, DWORD) override { return INET_E_DEFAULT_ACTION; }
    HRESULT STDMETHODCALLTYPE GetZoneMappings(DWORD, IEnumString** out, DWORD) override {
        if (out) *out = nullptr;
        return INET_E_DEFAULT_ACTION;
    }
};

// Wants a letter, a colon or the old URL form "|", then a slash, so "C:/a" and "C|/a" pass while
// "C:a" does not. The tests run left to right and stop at the first mismatch, so a string shorter
// than three characters is not read past its terminator.
bool IsDriveRoot(const wchar_t* p) {
    return ((p[0] >= L'a' && p[0] <= L'z') || (p[0] >= L'A' && p[0] <= L'Z')) && (p[1] == L':' || p[1] == L'|') &&
           (p[2] == L'\\' || p[2] == L'/');
}

}  // namespace

// The content kind matters only for an empty address and about:blank. Every other address must
// lead to a drive letter path on a drive that is not remote; web addresses and \\server paths are
// refused.
bool HostUrlIsOwnContent(const wchar_t* url, HostContent content) {
    if (!url || !url[0]) return content == HostContent::inlineDocument;
    // An inline document has no address of its own: the document shows as
    // about:blank. Elsewhere about:blank is a frame the page made.
    if (_wcsicmp(url, L"about:blank") == 0) return content == HostContent::inlineDocument;
    const wchar_t* path = url;
    if (_wcsnicmp(url, L"file:", 5) == 0) {
        path = url + 5;
        if (wcsncmp(path, L"///", 3) == 0) path += 3;
        else if (wcsncmp(path, L"//localhost/", 12) == 0) path += 12;
        else if (wcsncmp(path, L"//", 2) == 0) path += 2;  // file://C:/... or file://server/share
    }
    if (!IsDriveRoot(path)) return false;
    // A drive letter mapped to a network share is not this machine's.
    wchar_t root[4] = {path[0], L':', L'\\', 0};
    // The root is rebuilt as "C:\" because GetDriveTypeW needs that form, whichever slash or "|"
    // the address used.
    return GetDriveTypeW(root) != DRIVE_REMOTE;
}

// This and the three functions below return null when memory runs out. What they return is
// destroyed by DeleteHtmlSites, whose casts must name the same classes as are created here.
IDispatch* NewAmbientDispatch(CComHost* host) { return new (std::nothrow) CImpIAmbientDispatch(host); }
IServiceProvider* NewServiceProvider(CComHost* host) { return new (std::nothrow) CImpIServiceProvider(host); }
IInternetSecurityManager* NewSecurityManager(CComHost* host) {
    return new (std::nothrow) CImpIInternetSecurityManager(host);
}
IDocHostUIHandler* NewDocHostUIHandler(CComHost* host) { return new (std::nothrow) CImpIDocHostUIHandler(host); }

void DeleteHtmlSites(CComHost* host) {
    // Each object is deleted through its concrete class, because the COM interfaces have no
    // virtual destructor. Members never created are null, which delete accepts.
    delete static_cast<CImpIAmbientDispatch*>(host->ambient);
    delete static_cast<CImpIServiceProvider*>(host->services);
    delete static_cast<CImpIInternetSecurityManager*>(host->security);
    delete static_cast<CImpIDocHostUIHandler*>(host->uiHandler);
    host->ambient = nullptr;
    host->services = nullptr;
    host->security = nullptr;
    host->uiHandler = nullptr;
}

void ReleaseExternal(CComHost* host) {
    CExternalDisp* e = host->external;
    // Cleared before the release: the object gives back its host reference in Release, which may
    // be the last one, so host must not be touched afterwards.
    host->external = nullptr;
    if (e) e->Release();
}

void CComHost::AmbientChanged(DISPID id) {
    IOleControl* oc = nullptr;
    // Does nothing while no control is present, or when the control has no IOleControl and so
    // takes no notices.
    if (!unknown || FAILED(unknown->QueryInterface(IID_IOleControl, reinterpret_cast<void**>(&oc)))) return;
    oc->OnAmbientPropertyChange(id);
    oc->Release();
}

// Builds the font object from the host's GDI font on the first call and keeps it; later calls
// return the same object and do not look at the GDI font again. The caller must release the
// reference it receives.
HRESULT CComHost::FontObject(IDispatch** out) {
    *out = nullptr;
    if (!fontObject) {
        LOGFONTW lf = {};
        // GetObjectW returns 0 when the handle is not a valid font, a null handle included.
        if (!GetObjectW(font, sizeof lf, &lf)) return E_FAIL;
        HDC dc = GetDC(window);
        if (!dc) {
            DWORD e = GetLastError();
            // HRESULT_FROM_WIN32(0) is S_OK, which would report success with a null font, so a
            // missing error code becomes E_FAIL.
            return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
        }
        int dpi = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(window, dc);
        // Keeps the division below from dividing by zero or a negative number.
        if (dpi <= 0) dpi = 96;
        FONTDESC fd = {};
        fd.cbSizeofstruct = sizeof fd;
        // Points into lf, which therefore has to stay alive until OleCreateFontIndirect has
        // returned.
        fd.lpstrName = lf.lfFaceName;
        // A negative lfHeight is a character height and a positive one a cell height; only the
        // size is used here, so both are treated alike. With -16 at 96 dpi, 16 * 720000 / 96 =
        // 120000, which is 12 points. The 64-bit product matters: in 32 bits it would overflow
        // from a height of 2983.
        LONG height = lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight;
        // Points times 10,000: the currency form of the point size.
        fd.cySize.int64 = LONGLONG(height) * 720000 / dpi;
        fd.sWeight = SHORT(lf.lfWeight);
        fd.sCharset = SHORT(lf.lfCharSet);
        fd.fItalic = lf.lfItalic != 0;
        fd.fUnderline = lf.lfUnderline != 0;
        fd.fStrikethrough = lf.lfStrikeOut != 0;
        HRESULT hr = OleCreateFontIndirect(&fd, IID_IFontDisp, reinterpret_cast<void**>(&fontObject));
        if (FAILED(hr)) {
            // Left null, so the next call tries again instead of returning a broken object.
            fontObject = nullptr;
            return hr;
        }
    }
    // The first reference stays with the host in fontObject; this one is the caller's.
    fontObject->AddRef();
    *out = fontObject;
    return S_OK;
}
