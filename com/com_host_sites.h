// com_host_sites.h: the control host object (CComHost) behind a QelComWin
// window and the base of its site objects, shared by the window and site
// code (com_host.cpp) and the HTML host UI, security manager, ambient
// properties and window.external (html_host_ui.cpp).
#pragma once
#include "engine/context.h"
#include <ole2.h>
#include <ocidl.h>
#include <olectl.h>
#include <urlmon.h>
#include <mshtmhst.h>
#include <new>

enum : uint32_t {
    HS_CONTEXTMENU = 0x1, HS_OWNUI = 0x2, HS_SCRIPTS = 0x4, HS_INPLACE = 0x8, HS_UIACTIVE = 0x10,
    HS_WINDOWLESS = 0x40, HS_CAPTURE = 0x80, HS_FOCUS = 0x100, HS_RELEASING = 0x200, HS_LOCKED = 0x400,
    HS_NAVIGATED = 0x800, HS_WIDE = 0x1000
};

// What the host shows; the security manager trusts only what the script
// itself supplied.
enum class HostContent { control, inlineDocument, url };

class CComHost;
class CComObjectAg;
class CComFrameWindow;
class CExternalDisp;
class CImpIOleClientSite;
class CImpIOleInPlaceSiteWindowless;
class CImpIOleControlSite;
class CImpIOleContainer;
class CImpIAdviseSink;

// Every site object forwards its IUnknown to the host and keeps a count of
// its own.
template <class I> class CSite : public I {
public:
    explicit CSite(CComHost* host) : host_(host) {}
    virtual ~CSite() {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

protected:
    LONG refs_ = 0;
    CComHost* host_;
};

class CComHost : public IUnknown {
public:
    CComHost(ScriptContext* ctx, HWND window);
    virtual ~CComHost();
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
    ULONG STDMETHODCALLTYPE Release() override {
        if (refs <= 0) return 0;
        LONG n = --refs;
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT ActivateControl(const wchar_t* text, IStream* state);
    HRESULT CreateControl(const wchar_t* text, IUnknown** out, bool* inlineDoc, bool* load);
    void ReleaseControl();
    int MakeControlDispatchObject();
    HRESULT DoVerb(LONG verb);
    void FocusControl();
    // Tells the control that an ambient property changed (-1: all of them).
    void AmbientChanged(DISPID id);
    // The ambient font as an OLE font object, made once.
    HRESULT FontObject(IDispatch** out);
    // The running lock of in-place activation holds the control; it is
    // taken once and given back when the control is released.
    void LockRunning() {
        if (unknown && !locked && SUCCEEDED(OleLockRunning(unknown, TRUE, FALSE))) locked = true;
    }
    void Repaint() { RedrawWindow(window, nullptr, nullptr, 0x507); }
    HWND FirstChild() const { return GetWindow(window, GW_CHILD); }

    template <class T> T* Site(T*& slot) {
        if (!slot) slot = new (std::nothrow) T(this);
        return slot;
    }

    CImpIOleClientSite* clientSite = nullptr;
    CImpIOleInPlaceSiteWindowless* inPlaceSite = nullptr;
    CImpIOleControlSite* controlSite = nullptr;
    CImpIOleContainer* container = nullptr;
    CImpIAdviseSink* adviseSink = nullptr;
    // Made by html_host_ui.cpp on first request.
    IDispatch* ambient = nullptr;
    IServiceProvider* services = nullptr;
    IInternetSecurityManager* security = nullptr;
    IDocHostUIHandler* uiHandler = nullptr;
    DWORD adviseCookie = 0;
    CComObjectAg* object = nullptr;
    CExternalDisp* external = nullptr;
    CComFrameWindow* frame = nullptr;
    CComFrameWindow* uiWindow = nullptr;
    ScriptContext* ctx;
    HWND window;
    RECT rect = {0, 0, 0, 0};
    HACCEL accel = nullptr;
    bool userMode = true, autoClip = false, messageReflect = true;
    COLORREF backColor, foreColor;
    LCID localeId = 0x400;
    HFONT font;
    IDispatch* fontObject = nullptr;
    DWORD misc = 0;
    DWORD docHostFlags = 0x10004;  // DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_ENABLE_INPLACE_NAVIGATION
    DWORD doubleClick = 0;         // DOCHOSTUIDBLCLK_DEFAULT
    BSTR optionKeyPath = nullptr;
    uint32_t state = HS_CONTEXTMENU;
    HostContent content = HostContent::control;
    IUnknown* unknown = nullptr;
    IOleObject* oleObject = nullptr;
    IViewObject* view = nullptr;
    IOleInPlaceObject* inPlace = nullptr;
    bool locked = false;
    LONG refs = 1;
};

template <class I> HRESULT CSite<I>::QueryInterface(REFIID riid, void** out) { return host_->QueryInterface(riid, out); }
template <class I> ULONG CSite<I>::AddRef() {
    ++refs_;
    return host_->AddRef();
}
template <class I> ULONG CSite<I>::Release() {
    if (refs_ > 0) --refs_;
    return host_->Release();
}

// html_host_ui.cpp: the site objects of hosted HTML and the ambient
// properties, made by the host on first request; deleted with the host.
IDispatch* NewAmbientDispatch(CComHost* host);
IServiceProvider* NewServiceProvider(CComHost* host);
IInternetSecurityManager* NewSecurityManager(CComHost* host);
IDocHostUIHandler* NewDocHostUIHandler(CComHost* host);
void DeleteHtmlSites(CComHost* host);
// Drops the host's window.external object (the release of the control).
void ReleaseExternal(CComHost* host);
// True when the URL is content the script supplied itself: a file on a
// local drive or, for an inline document, the document itself.
bool HostUrlIsOwnContent(const wchar_t* url, HostContent content);
