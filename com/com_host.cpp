// com_host.cpp: the control host window of dialogs (window class QelComWin)
// and the container site objects through which an ActiveX control hosted
// in it is created, sited and activated in place; the two registered
// messages and message 895 with which the dialog engine reaches the control.
#include "com/com_host.h"
#include "com/com_host_sites.h"
#include "com/com_builder.h"
#include "com/com_value.h"
#include "dialogs/dlg_run.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/values.h"

#include <ocidl.h>
#include <olectl.h>
#include <exdisp.h>
#include <mshtml.h>
#include <new>
#include <string>

namespace {
// Both stay 0 until QelComWinRegister registers them. ComHostWindowProc therefore also tests that
// the message itself is nonzero; otherwise a WM_NULL sent before registration would look like a
// request for the control.
UINT g_msgGetControl, g_msgFreeze;
const CLSID kClsidHtmlDocument = {0x25336920, 0x03F9, 0x11CF, {0x8F, 0xD0, 0x00, 0xAA, 0x00, 0x68, 0x6F, 0x13}};
const CLSID kClsidWebBrowser = {0x8856F961, 0x340A, 0x11D0, {0xA9, 0x6B, 0x00, 0xC0, 0x4F, 0xD7, 0x05, 0xA2}};
}  // namespace

// ---- The in-place frame and UI window objects

static LRESULT CALLBACK HappyWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
    case WM_CREATE: {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        // The creation parameter is the host window that CComFrameWindow::GetWindow passes in. It
        // is kept here so that WM_ACTIVATE can hand the focus on to it.
        SetWindowLongPtrW(w, GWLP_USERDATA, LONG_PTR(cs->lpCreateParams));
        return 0;
    }
    case WM_ACTIVATE:
        // A nonzero low word means the window is becoming active, by click or otherwise. The focus
        // goes to the host window, since this helper window has nothing to type into.
        if (LOWORD(wp)) {
            SetFocus(HWND(GetWindowLongPtrW(w, GWLP_USERDATA)));
            return 0;
        }
        return 3;
    case WM_MOUSEACTIVATE: return 3;
    }
    return DefWindowProcW(w, m, wp, lp);
}

// One class plays both roles that GetWindowContext must supply: with frame_ set it also answers
// for IOleInPlaceFrame, without it only for the UI window interfaces. The host keeps one object of
// each kind until ReleaseControl. Menus, borders and status text are accepted without effect,
// because a dialog has no place to show them.
class CComFrameWindow : public IOleInPlaceFrame {
public:
    CComFrameWindow(ScriptContext* ctx, bool frame, HWND host) : ctx_(ctx), frame_(frame), host_(host) {}
    virtual ~CComFrameWindow() {
        if (active_) active_->Release();
        if (window_) DestroyWindow(window_);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IOleWindow) ||
            IsEqualIID(riid, IID_IOleInPlaceUIWindow) || (frame_ && IsEqualIID(riid, IID_IOleInPlaceFrame)))
            *out = static_cast<IOleInPlaceFrame*>(this);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count never goes below zero, so a surplus Release, for instance one that arrives
        // while the destructor runs, does not delete the object again. The count is a plain
        // increment and not an interlocked one, so the object belongs to one thread.
        if (refs_ <= 0) return 0;
        LONG n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    // The window is made on the first request and then reused. A control that never asks for it
    // costs no window, and the destructor destroys only one that was made.
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override {
        if (!out) return E_POINTER;
        if (!window_) {
            WNDCLASSW wc = {};
            HINSTANCE module = GetModuleHandleW(nullptr);
            // Looks up the module that contains this code, which need not be the executable, so
            // that class and window procedure belong to the same module. The reference count is
            // left unchanged, so no FreeLibrary is due.
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCWSTR>(&HappyWindowProc), &module);
            if (!GetClassInfoW(module, L"HappyActiveXcontrol", &wc)) {
                wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
                wc.lpfnWndProc = HappyWindowProc;
                wc.hInstance = module;
                wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
                wc.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
                wc.lpszClassName = L"HappyActiveXcontrol";
                RegisterClassW(&wc);
            }
            window_ = CreateWindowExW(0, L"HappyActiveXcontrol", frame_ ? L"QEL Frame Window" : L"QEL UI Window",
                                      0xCF0000, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                                      nullptr, module, host_);
        }
        *out = window_;
        return window_ ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return S_OK; }
    // Tells the control that there is no room for its toolbars, so it has to do without them or
    // show them on its own.
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) override {
        // The new object is referenced before the old one is released. If the control passes the
        // same object twice, the reverse order could destroy it in between. Null just drops the
        // old object.
        if (object) object->AddRef();
        if (active_) active_->Release();
        active_ = object;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    // S_FALSE reports the keystroke as not handled, so the control goes on with its own
    // processing.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

private:
    IOleInPlaceActiveObject* active_ = nullptr;
    ScriptContext* ctx_;
    bool frame_;
    HWND host_;
    HWND window_ = nullptr;
    // Starts at 1 for the creator, here the host's frame or uiWindow pointer.
    LONG refs_ = 1;
};

// ---- Site objects

class CImpIOleClientSite : public CSite<IOleClientSite> {
public:
    using CSite::CSite;
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** out) override {
        if (!out) return E_POINTER;
        // Goes through the host's QueryInterface, which makes the container site when needed and
        // adds the reference that the caller must release.
        return host_->QueryInterface(IID_IOleContainer, reinterpret_cast<void**>(out));
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override {
        // Draws the control at once in the host's rectangle instead of waiting for WM_PAINT.
        // Without a view interface there is nothing to draw, and the call still succeeds.
        if (host_->view) {
            HDC dc = GetDC(host_->window);
            RECTL r = {host_->rect.left, host_->rect.top, host_->rect.right, host_->rect.bottom};
            host_->view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &r, nullptr, nullptr, 0);
            ReleaseDC(host_->window, dc);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }
};

// The windowless interface derives from the older in-place site interfaces, so this one object
// serves all of them. Its main work is to keep the host's state flags and inPlace pointer in step
// with the control; the window procedure reads them to decide who gets input and who paints.
// HS_WINDOWLESS set means that inPlace was obtained as IOleInPlaceObjectWindowless, and the casts
// elsewhere depend on that.
class CImpIOleInPlaceSiteWindowless : public CSite<IOleInPlaceSiteWindowless> {
public:
    using CSite::CSite;
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override {
        if (!out) return E_POINTER;
        *out = host_->window;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override {
        // A control that uses this older call has a window of its own, so the windowless flag is
        // cleared before the plain in-place interface is fetched.
        host_->state = (host_->state | HS_INPLACE) & ~uint32_t(HS_WINDOWLESS);
        host_->LockRunning();
        KeepInPlace(IID_IOleInPlaceObject);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override {
        host_->state |= HS_UIACTIVE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos,
                                               LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
        // The two output pointers are cleared before the arguments are checked as a whole, so a
        // caller that gets E_POINTER does not find stale values in them.
        if (frame) *frame = nullptr;
        if (doc) *doc = nullptr;
        if (!frame || !doc || !pos || !clip || !info) return E_POINTER;
        bool wide = (host_->state & HS_WIDE) != 0;
        // Both objects are made on the first call and shared by later ones. If the second
        // allocation fails, the first stays with the host and is released in ReleaseControl.
        if (!host_->frame) host_->frame = new (std::nothrow) CComFrameWindow(host_->ctx, true, host_->window);
        if (!host_->uiWindow) host_->uiWindow = new (std::nothrow) CComFrameWindow(host_->ctx, false, host_->window);
        (void)wide;
        if (!host_->frame || !host_->uiWindow) return E_OUTOFMEMORY;
        // These references are the caller's; the host keeps the ones the objects were created
        // with.
        host_->frame->AddRef();
        host_->uiWindow->AddRef();
        *frame = host_->frame;
        *doc = host_->uiWindow;
        // The control gets the whole client area, as position and as clipping rectangle alike.
        GetClientRect(host_->window, pos);
        *clip = *pos;
        // The frame information must name an accelerator table, so one with a single empty entry
        // is made, matching the count of 1 given below. It lives until ReleaseControl destroys it.
        if (!host_->accel) {
            ACCEL empty = {0, 0, 0};
            host_->accel = CreateAcceleratorTableW(&empty, 1);
        }
        info->cb = 20;
        info->fMDIApp = FALSE;
        info->hwndFrame = GetParent(host_->window);
        info->haccel = host_->accel;
        info->cAccelEntries = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override {
        host_->state &= ~uint32_t(HS_UIACTIVE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override {
        // HS_WINDOWLESS is left as it is. The forwarding code therefore checks HS_INPLACE and a
        // non-null inPlace as well before it calls the control.
        host_->state &= ~uint32_t(HS_INPLACE);
        if (host_->inPlace) host_->inPlace->Release();
        host_->inPlace = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivateEx(BOOL*, DWORD flags) override {
        host_->state |= HS_INPLACE;
        host_->LockRunning();
        // Windowless mode needs both the control's request and its windowless interface. If either
        // is missing, the control is treated as one with a window and the plain in-place interface
        // is kept. For example, with ACTIVATE_WINDOWLESS set but the interface refused,
        // KeepInPlace returns false and the else branch clears the flag and asks again for
        // IOleInPlaceObject.
        if ((flags & ACTIVATE_WINDOWLESS) && KeepInPlace(IID_IOleInPlaceObjectWindowless)) {
            host_->state |= HS_WINDOWLESS;
        } else {
            host_->state &= ~uint32_t(HS_WINDOWLESS);
            KeepInPlace(IID_IOleInPlaceObject);
        }
        if (host_->inPlace) host_->inPlace->SetObjectRects(&host_->rect, &host_->rect);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivateEx(BOOL) override { return OnInPlaceDeactivate(); }
    HRESULT STDMETHODCALLTYPE RequestUIActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CanWindowlessActivate() override { return S_OK; }
    // Answers from the flag that SetCapture keeps, not from the real capture state of Windows.
    HRESULT STDMETHODCALLTYPE GetCapture() override { return host_->state & HS_CAPTURE ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetCapture(BOOL capture) override {
        // A windowless control cannot capture the mouse, so the host window does it in its place.
        // While HS_CAPTURE is set, WindowlessForward passes mouse messages on without a hit test,
        // so a drag that leaves the control's area still reaches it.
        if (capture) {
            ::SetCapture(host_->window);
            host_->state |= HS_CAPTURE;
        } else {
            ReleaseCapture();
            host_->state &= ~uint32_t(HS_CAPTURE);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFocus() override { return host_->state & HS_FOCUS ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetFocus(BOOL focus) override {
        // Only the flag changes; the Windows focus does not move. WindowlessForward gives keyboard
        // messages to the control only while this flag is set.
        if (focus) host_->state |= HS_FOCUS;
        else host_->state &= ~uint32_t(HS_FOCUS);
        return S_OK;
    }
    // Lends out one device context at a time: available_ is false until ReleaseDC, and a second
    // request in between fails. For offscreen drawing the control gets a memory context, whose
    // picture ReleaseDC later copies to the window. The requested rectangle is not used; the whole
    // client area is covered.
    HRESULT STDMETHODCALLTYPE GetDC(LPCRECT, DWORD flags, HDC* out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!available_) return E_FAIL;
        HDC dc = ::GetDC(host_->window);
        if (!dc) return E_FAIL;
        RECT client;
        GetClientRect(host_->window, &client);
        // The window's own context is remembered even when a memory context is handed out, because
        // ReleaseDC needs it as the target of the copy.
        windowDc_ = dc;
        if (!(flags & OLEDC_NODRAW) && (flags & OLEDC_OFFSCREEN)) {
            HDC mem = CreateCompatibleDC(dc);
            // The bitmap is made compatible with the window's context and not with the new memory
            // context, which at this point holds a monochrome bitmap and would yield another one.
            HBITMAP bmp = CreateCompatibleBitmap(dc, client.right, client.bottom);
            if (mem && bmp) {
                SelectObject(mem, bmp);
                offscreen_ = mem;
                bitmap_ = bmp;
                dc = mem;
            } else {
                // If either half is missing, both are dropped and the control draws straight to
                // the window; dc still holds the window's context.
                if (mem) DeleteDC(mem);
                if (bmp) DeleteObject(bmp);
            }
        }
        // The fill comes after the choice above, so it paints the background of whichever surface
        // the control is going to draw on.
        if (!(flags & OLEDC_NODRAW) && (flags & OLEDC_PAINTBKGND)) FillRect(dc, &client, HBRUSH(COLOR_WINDOW + 1));
        available_ = false;
        *out = dc;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseDC(HDC) override {
        available_ = true;
        // An offscreen picture is shown only now, in one copy, and this must happen before the
        // window's context is given back. The context passed in is ignored in favour of the stored
        // ones.
        if (offscreen_) {
            RECT client;
            GetClientRect(host_->window, &client);
            BitBlt(windowDc_, 0, 0, client.right, client.bottom, offscreen_, 0, 0, SRCCOPY);
            // The memory context goes first: a bitmap cannot be deleted while it is selected into
            // a context.
            DeleteDC(offscreen_);
            DeleteObject(bitmap_);
            offscreen_ = nullptr;
            bitmap_ = nullptr;
        }
        if (windowDc_) ::ReleaseDC(host_->window, windowDc_);
        windowDc_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InvalidateRect(LPCRECT r, BOOL erase) override {
        ::InvalidateRect(host_->window, r, erase);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InvalidateRgn(HRGN r, BOOL erase) override {
        ::InvalidateRgn(host_->window, r, erase);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ScrollRect(INT, INT, LPCRECT, LPCRECT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AdjustRect(LPRECT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDefWindowMessage(UINT m, WPARAM wp, LPARAM lp, LRESULT* result) override {
        // Calls the default procedure directly instead of sending the message to the host window,
        // where ComHostWindowProc would forward it to the control again. The variant follows the
        // character set of the window.
        LRESULT r = IsWindowUnicode(host_->window) ? DefWindowProcW(host_->window, m, wp, lp)
                                                   : DefWindowProcA(host_->window, m, wp, lp);
        if (result) *result = r;
        return S_OK;
    }

private:
    // Replaces the host's in-place interface with the requested one and says whether the control
    // offers it. The old reference is released first, so at most one is held at any time.
    bool KeepInPlace(REFIID iid) {
        if (host_->inPlace) host_->inPlace->Release();
        host_->inPlace = nullptr;
        if (!host_->unknown) return false;
        return SUCCEEDED(host_->unknown->QueryInterface(iid, reinterpret_cast<void**>(&host_->inPlace)));
    }
    HDC windowDc_ = nullptr;
    HDC offscreen_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    bool available_ = true;
};

class CImpIOleControlSite : public CSite<IOleControlSite> {
public:
    using CSite::CSite;
    HRESULT STDMETHODCALLTYPE OnControlInfoChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockInPlaceActive(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetExtendedControl(IDispatch** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!host_->unknown) return E_NOINTERFACE;
        // The control's own dispatch interface is returned; the host puts no extender object
        // around it. The caller owns the reference.
        return host_->unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
    }
    HRESULT STDMETHODCALLTYPE TransformCoords(POINTL* himetric, POINTF* container, DWORD flags) override {
        if (!himetric || !container) return E_POINTER;
        // Scales with rounding. A size must not be negative, so with XFORMCOORDS_SIZE the sign is
        // dropped, while a position keeps it: -1270 HIMETRIC becomes -720 as a position and 720 as
        // a size.
        auto conv = [flags](long v, long num, long den) -> long {
            long r = MulDiv(v, num, den);
            return (flags & XFORMCOORDS_SIZE) && r < 0 ? -r : r;
        };
        if (flags & XFORMCOORDS_HIMETRICTOCONTAINER) {
            container->x = float(conv(himetric->x, 1440, 2540));
            container->y = float(conv(himetric->y, 1440, 2540));
        } else if (flags & XFORMCOORDS_CONTAINERTOHIMETRIC) {
            // The fraction is cut off before scaling: 720.9 counts as 720 and gives 1270 HIMETRIC.
            himetric->x = conv(long(container->x), 2540, 1440);
            himetric->y = conv(long(container->y), 2540, 1440);
        } else {
            return E_INVALIDARG;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*, DWORD) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE OnFocus(BOOL focus) override {
        // Keeps the same flag as the in-place site's SetFocus, so both routes by which a control
        // reports its focus have the same effect.
        if (focus) host_->state |= HS_FOCUS;
        else host_->state &= ~uint32_t(HS_FOCUS);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowPropertyFrame() override { return E_NOTIMPL; }
};

// The container's one object, for EnumObjects.
class CImpIEnumUnknown : public IEnumUnknown {
public:
    explicit CImpIEnumUnknown(IUnknown* element) : element_(element) {
        // The enumerator holds its own reference, so the control stays valid for it after the host
        // has let go. A null element makes an empty enumeration.
        if (element_) element_->AddRef();
    }
    virtual ~CImpIEnumUnknown() {
        if (element_) element_->Release();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IEnumUnknown)) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        if (refs_ <= 0) return 0;
        LONG n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG n, IUnknown** out, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (n == 0) return E_INVALIDARG;
        if (!out || (n > 1 && !fetched)) return E_POINTER;
        ULONG left = Remaining();
        if (left < n) return S_FALSE;
        // Getting here means n is 1 and exactly one element is left, because n of 0 and anything
        // above the remainder were turned away. Hence a single slot is filled and element_ is not
        // null.
        out[0] = element_;
        element_->AddRef();
        if (fetched) *fetched = left;
        ++pos_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG n) override {
        if (n == 0) return E_INVALIDARG;
        ULONG left = Remaining();
        // The position stops at the end: with one element left, Skip(5) moves by 1 and returns
        // S_FALSE.
        pos_ += n < left ? n : left;
        return left < n ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumUnknown** out) override {
        if (!out) return E_POINTER;
        *out = new (std::nothrow) CImpIEnumUnknown(element_);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    // The unsigned subtraction cannot wrap, since Next and Skip never move pos_ past the number of
    // elements, which is 1 or 0.
    ULONG Remaining() const { return (element_ ? 1u : 0u) - pos_; }
    IUnknown* element_;
    ULONG pos_ = 0;
    LONG refs_ = 1;
};

class CImpIOleContainer : public CSite<IOleContainer> {
public:
    using CSite::CSite;
    HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, LPOLESTR, ULONG*, IMoniker**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumObjects(DWORD, IEnumUnknown** out) override {
        if (!out) return E_POINTER;
        *out = new (std::nothrow) CImpIEnumUnknown(host_->unknown);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE LockContainer(BOOL lock) override {
        // The lock is only recorded in the host's state; it does not by itself keep the host
        // alive.
        if (lock) host_->state |= HS_LOCKED;
        else host_->state &= ~uint32_t(HS_LOCKED);
        return S_OK;
    }
};

// The notifications need no action here. The sink exists so that ActivateControl has a valid
// object to register with the control and its view.
class CImpIAdviseSink : public CSite<IAdviseSink> {
public:
    using CSite::CSite;
    void STDMETHODCALLTYPE OnDataChange(FORMATETC*, STGMEDIUM*) override {}
    void STDMETHODCALLTYPE OnViewChange(DWORD, LONG) override {}
    void STDMETHODCALLTYPE OnRename(IMoniker*) override {}
    void STDMETHODCALLTYPE OnSave() override {}
    void STDMETHODCALLTYPE OnClose() override {}
};

CComHost::CComHost(ScriptContext* ctx, HWND window) : ctx(ctx), window(window) {
    // These defaults stand in for what the creation block may leave open; ComHostCreate overwrites
    // font and background when they are given. The fonts are stock objects, so the host never
    // deletes them.
    backColor = GetSysColor(COLOR_BTNFACE);
    foreColor = GetSysColor(COLOR_WINDOWTEXT);
    font = HFONT(GetStockObject(DEFAULT_GUI_FONT));
    if (!font) font = HFONT(GetStockObject(SYSTEM_FONT));
}

CComHost::~CComHost() {
    // The control goes first, because while it closes it may still call the site objects that are
    // deleted below.
    ReleaseControl();
    delete clientSite;
    delete inPlaceSite;
    delete controlSite;
    delete container;
    delete adviseSink;
    DeleteHtmlSites(this);
    SysFreeString(optionKeyPath);
}

// The host hands out a separate object for each group of interfaces. Helper objects such as the
// service provider and the ambient dispatch are made on the first request and kept in the host for
// the next one.
HRESULT CComHost::QueryInterface(REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) *out = static_cast<IUnknown*>(this);
    else if (IsEqualIID(riid, IID_IOleClientSite)) *out = static_cast<IOleClientSite*>(Site(clientSite));
    else if (IsEqualIID(riid, IID_IOleWindow) || IsEqualIID(riid, IID_IOleInPlaceSite) ||
             IsEqualIID(riid, IID_IOleInPlaceSiteEx) || IsEqualIID(riid, IID_IOleInPlaceSiteWindowless))
        *out = static_cast<IOleInPlaceSiteWindowless*>(Site(inPlaceSite));
    else if (IsEqualIID(riid, IID_IOleContainer)) *out = static_cast<IOleContainer*>(Site(container));
    else if (IsEqualIID(riid, IID_IOleControlSite)) *out = static_cast<IOleControlSite*>(Site(controlSite));
    else if (IsEqualIID(riid, IID_IAdviseSink)) *out = static_cast<IAdviseSink*>(Site(adviseSink));
    else if (IsEqualIID(riid, IID_IServiceProvider)) *out = services ? services : (services = NewServiceProvider(this));
    else if (IsEqualIID(riid, IID_IInternetSecurityManager))
        *out = security ? security : (security = NewSecurityManager(this));
    else if (IsEqualIID(riid, IID_IDocHostUIHandler))
        *out = uiHandler ? uiHandler : (uiHandler = NewDocHostUIHandler(this));
    else if (IsEqualIID(riid, IID_IDispatch)) *out = ambient ? ambient : (ambient = NewAmbientDispatch(this));
    else return E_NOINTERFACE;
    // An unknown interface has already returned E_NOINTERFACE, so null here means that the object
    // for a known one could not be made.
    if (!*out) return E_OUTOFMEMORY;
    // The stored pointer is already that of the requested interface. Since every COM interface
    // begins with the methods of IUnknown, it can be used as one to add the caller's reference.
    static_cast<IUnknown*>(*out)->AddRef();
    return S_OK;
}

HRESULT CComHost::CreateControl(const wchar_t* text, IUnknown** out, bool* inlineDoc, bool* load) {
    *out = nullptr;
    *inlineDoc = *load = false;
    CLSID clsid;
    // The order of the tests decides the kind of content. A text like "MSHTML:<b>Hi</b>" is an
    // inline document; any other text with a colon, such as "about:blank", is an address for the
    // browser control; what remains is a class id in braces or a program id. The MSHTML test must
    // come first because its prefix contains a colon too.
    if (_wcsnicmp(text, L"MSHTML:", 7) == 0) {
        clsid = kClsidHtmlDocument;
        *inlineDoc = *load = true;
    } else if (wcschr(text, L':')) {
        clsid = kClsidWebBrowser;
        *load = true;
    } else if (wcslen(text) > 254) {
        return E_FAIL;
    } else {
        // The length limit above applies only to class and program ids. Inline documents and
        // addresses have been recognised before it and may be longer.
        HRESULT hr = text[0] == L'{' ? CLSIDFromString(const_cast<LPOLESTR>(text), &clsid)
                                     : CLSIDFromProgID(text, &clsid);
        if (FAILED(hr)) return hr;
    }
    // Only in-process servers are accepted, so the control always runs in a DLL loaded into this
    // process. The reference in out belongs to the caller.
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(out));
}

HRESULT CComHost::DoVerb(LONG verb) {
    // A control invisible at run time is never activated, not even when
    // its window takes the focus or a click.
    if (!oleObject || (misc & OLEMISC_INVISIBLEATRUNTIME)) return E_FAIL;
    IOleClientSite* site = Site(clientSite);
    // The client site, the host window as parent and the host's rectangle go along with the verb,
    // so rect must be up to date before an activating verb is sent.
    return oleObject->DoVerb(verb, nullptr, site, 0, window, &rect);
}

// Creates the control and brings it up in a fixed order: client site, saved state or fresh
// initialisation, view and notifications, size, in-place activation, and last the inline document
// or address. A failure on the way releases the control, and the error is returned.
HRESULT CComHost::ActivateControl(const wchar_t* text, IStream* stateStream) {
    if (unknown) return E_POINTER;
    ReleaseControl();
    // S_FALSE counts as success although no control exists, so callers must also check unknown, as
    // OnCreate does.
    if (!IsWindow(window)) return S_FALSE;
    // A background of 0 is taken as not set and replaced by the button face colour.
    if (backColor == 0) backColor = GetSysColor(COLOR_BTNFACE);
    bool inlineDoc = false, load = false;
    HRESULT hr = CreateControl(text, &unknown, &inlineDoc, &load);
    content = inlineDoc ? HostContent::inlineDocument : load ? HostContent::url : HostContent::control;
    IOleClientSite* site = Site(clientSite);
    if (SUCCEEDED(hr) && !site) hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        if (SUCCEEDED(unknown->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&oleObject)))) {
            // The status bits have to be read first, for they decide whether the control wants its
            // site before or after its state is loaded. A control that asks for it first can query
            // the site's ambient properties while it loads.
            oleObject->GetMiscStatus(DVASPECT_CONTENT, &misc);
            if (misc & OLEMISC_SETCLIENTSITEFIRST) oleObject->SetClientSite(site);
        }
        IPersistStreamInit* psi = nullptr;
        IPersistStream* ps = nullptr;
        // Exactly one of Load and InitNew is called when the control supports IPersistStreamInit.
        // The older IPersistStream knows no fresh initialisation, so it is tried only when there
        // is a saved state.
        if (SUCCEEDED(unknown->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&psi)))) {
            hr = stateStream ? psi->Load(stateStream) : psi->InitNew();
            psi->Release();
        } else if (stateStream && SUCCEEDED(unknown->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&ps)))) {
            hr = ps->Load(stateStream);
            ps->Release();
        }
        if (FAILED(hr)) {
            if (oleObject) oleObject->SetClientSite(nullptr);
            ReleaseControl();
            return hr;
        }
        // Makes any success code of Load or InitNew a plain S_OK, and stands as the result for
        // controls that are not activated below.
        hr = S_OK;
        if (oleObject && !(misc & OLEMISC_SETCLIENTSITEFIRST)) oleObject->SetClientSite(site);
        // Tries the view interfaces from the richest to the plainest. All of them derive from
        // IViewObject, so one pointer can hold any; code that needs IViewObjectEx, like
        // WindowlessForward, asks for it again.
        if (FAILED(unknown->QueryInterface(IID_IViewObjectEx, reinterpret_cast<void**>(&view))) &&
            FAILED(unknown->QueryInterface(IID_IViewObject2, reinterpret_cast<void**>(&view))))
            unknown->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&view));
        IAdviseSink* sink = Site(adviseSink);
        // The cookie is needed in ReleaseControl to end this connection.
        if (oleObject && sink) oleObject->Advise(sink, &adviseCookie);
        if (view && sink) view->SetAdvise(DVASPECT_CONTENT, 0, sink);
        if (oleObject) oleObject->SetHostNames(L"QELWIN", nullptr);
        // A control invisible at run time is neither sized nor activated, but it still counts as
        // hosted and gets its site below.
        if (oleObject && !(misc & OLEMISC_INVISIBLEATRUNTIME)) {
            GetClientRect(window, &rect);
            HDC screen = GetDC(nullptr);
            int lx = GetDeviceCaps(screen, LOGPIXELSX), ly = GetDeviceCaps(screen, LOGPIXELSY);
            ReleaseDC(nullptr, screen);
            // The control measures in HIMETRIC, 2540 to the inch. At 96 pixels per inch a width of
            // 192 pixels becomes 192 * 2540 / 96 = 5080, and the reverse step below gives 192
            // again.
            SIZEL size = {MulDiv(rect.right - rect.left, 2540, lx), MulDiv(rect.bottom - rect.top, 2540, ly)};
            oleObject->SetExtent(DVASPECT_CONTENT, &size);
            // A control may keep a size of its own instead of the one it was offered, so the
            // rectangle follows what it reports.
            if (SUCCEEDED(oleObject->GetExtent(DVASPECT_CONTENT, &size))) {
                rect.right = rect.left + MulDiv(size.cx, lx, 2540);
                rect.bottom = rect.top + MulDiv(size.cy, ly, 2540);
            }
            // From here on hr is the result of the activation; if the control refuses, the
            // document or address is not loaded and the control is released.
            hr = DoVerb(OLEIVERB_INPLACEACTIVATE);
            Repaint();
        }
    }
    if (SUCCEEDED(hr)) {
        IObjectWithSite* ows = nullptr;
        if (SUCCEEDED(unknown->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&ows)))) {
            // Gives the control the host itself as its site, through which it can reach the
            // interfaces that QueryInterface offers. The control may hold a reference from now on,
            // so ReleaseControl sets the site back to null.
            ows->SetSite(static_cast<IUnknown*>(this));
            ows->Release();
        }
        if (inlineDoc) {
            // Skips the seven characters of "MSHTML:" that CreateControl compared.
            const wchar_t* body = text + 7;
            size_t bytes = wcslen(body) * sizeof(wchar_t);
            // At least one byte is asked for, because a movable block of size 0 has no memory that
            // GlobalLock could return. An empty document thus still gets a stream.
            HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes ? bytes : 1);
            IStream* stream = nullptr;
            IPersistStreamInit* psi = nullptr;
            if (!block) {
                hr = E_OUTOFMEMORY;
            } else {
                memcpy(GlobalLock(block), body, bytes);
                GlobalUnlock(block);
                // With TRUE the stream owns the block and frees it on its last release; only if no
                // stream was made is the block freed here.
                hr = CreateStreamOnHGlobal(block, TRUE, &stream);
                if (FAILED(hr)) GlobalFree(block);
            }
            if (SUCCEEDED(hr)) {
                ULARGE_INTEGER size;
                size.QuadPart = bytes;
                // The block can be larger than requested, and the stream takes its size from the
                // block. Cutting it to the exact length keeps stray bytes out of the document.
                stream->SetSize(size);
                hr = unknown->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&psi));
                if (SUCCEEDED(hr)) {
                    hr = psi->Load(stream);
                    psi->Release();
                }
                stream->Release();
            }
        } else if (load) {
            IWebBrowser2* browser = nullptr;
            hr = unknown->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser));
            if (SUCCEEDED(hr)) {
                browser->put_Visible(VARIANT_TRUE);
                VARIANT url, empty;
                VariantInit(&empty);
                url.vt = VT_BSTR;
                url.bstrVal = SysAllocString(text);
                // The one empty variant serves for all four optional arguments. The string belongs
                // to url, and VariantClear frees it after the call.
                hr = browser->Navigate2(&url, &empty, &empty, &empty, &empty);
                VariantClear(&url);
                browser->Release();
                state |= HS_NAVIGATED;
            }
        }
    }
    // Success needs a good result and a control that is present; success without a control is
    // turned into E_FAIL below.
    if (SUCCEEDED(hr) && unknown) return hr;
    ReleaseControl();
    Repaint();
    return FAILED(hr) ? hr : E_FAIL;
}

void CComHost::ReleaseControl() {
    // Closing the control can send messages or calls that lead back here. The flag makes such a
    // nested call return at once, and it also stops FocusControl from activating a control that is
    // going away.
    if (state & HS_RELEASING) return;
    state |= HS_RELEASING;
    // The view's notifications are cut before the control closes, so none can arrive during the
    // steps below.
    if (view) view->SetAdvise(DVASPECT_CONTENT, 0, nullptr);
    // The script wrapper made by MakeControlDispatchObject belongs to the host, so pointers handed
    // out by ComHostObject end here.
    delete object;
    object = nullptr;
    ReleaseExternal(this);
    if (oleObject) {
        // The connection is ended while the object is still open. A cookie of 0 means that none
        // was made.
        if (adviseCookie) oleObject->Unadvise(adviseCookie);
        adviseCookie = 0;
        // Closes without saving first and takes the client site away afterwards, since the control
        // may still use the site while it deactivates.
        oleObject->Close(OLECLOSE_NOSAVE);
        oleObject->SetClientSite(nullptr);
    }
    if (unknown) {
        IObjectWithSite* ows = nullptr;
        if (SUCCEEDED(unknown->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&ows)))) {
            // Undoes the SetSite of ActivateControl. A control that kept the host would otherwise
            // hold it alive while the host holds the control.
            ows->SetSite(nullptr);
            ows->Release();
        }
    }
    // Undoes the running lock, which needs unknown and so comes before the releases.
    if (locked && unknown) OleLockRunning(unknown, FALSE, TRUE);
    locked = false;
    // The references are dropped only now, when all calls into the control are done, and each
    // pointer is then set to null. A second call, as WM_NCDESTROY makes after WM_DESTROY, finds
    // nothing left to release.
    if (view) view->Release();
    if (inPlace) inPlace->Release();
    if (oleObject) oleObject->Release();
    if (unknown) unknown->Release();
    if (frame) frame->Release();
    if (uiWindow) uiWindow->Release();
    if (fontObject) fontObject->Release();
    fontObject = nullptr;
    view = nullptr;
    inPlace = nullptr;
    oleObject = nullptr;
    unknown = nullptr;
    frame = uiWindow = nullptr;
    // Clears the flags that describe the control, and the guard last of all, so that
    // ActivateControl can be used again. Settings of the host such as HS_WIDE, HS_SCRIPTS and
    // HS_FOCUS stay.
    state &= ~uint32_t(HS_INPLACE | HS_UIACTIVE | HS_WINDOWLESS | HS_CAPTURE | HS_RELEASING);
    if (accel) DestroyAcceleratorTable(accel);
    accel = nullptr;
}

// Builds the script object for the control on first use and keeps it in object; later calls return
// 1 at once. Returns 0 when there is no control or when it cannot be wrapped, and in the latter
// case an error is set.
int CComHost::MakeControlDispatchObject() {
    if (object) return 1;
    if (!unknown) return 0;
    IDispatch* d = nullptr;
    HRESULT hr = unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d));
    if (FAILED(hr)) {
        ReportHResult(ctx, hr, "CComHost::MakeControlDispatchObject");
        return 0;
    }
    ValueCore v = {};
    CDispBuilder b(d, 1);
    d->Release();
    // The pending error is put aside so that HasError below speaks only of MakeObject. On success
    // the old error comes back; on failure the new one stays.
    uint16_t saved = ctx->err.error;
    ctx->err.error = 0;
    int ok = CComObjectAg::MakeObject(ctx, b, &v);
    if (!ok) {
        if (!HasError(ctx)) SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return 0;
    }
    ctx->err.error = saved;
    object = HandleOf(&v);
    return object ? 1 : 0;
}

// Activates the control's user interface if needed and then puts the Windows focus where typing
// will reach it: on the host window for a windowless control, otherwise on the control's child
// window.
void CComHost::FocusControl() {
    if (state & HS_RELEASING) return;
    if (!(state & HS_UIACTIVE)) DoVerb(OLEIVERB_UIACTIVATE);
    if (state & HS_WINDOWLESS) {
        // Setting the focus sends WM_SETFOCUS to the host window, which calls this method again.
        // That inner call finds the focus in place and stops here.
        if (GetFocus() != window) SetFocus(window);
        return;
    }
    HWND child = FirstChild();
    HWND focus = GetFocus();
    // The host window itself holds the focus while WM_SETFOCUS runs: that is
    // not yet inside the control.
    if (child && !(focus && IsChild(window, focus))) SetFocus(child);
}

namespace {

CComHost* HostOf(HWND w) {
    // The result is null until OnCreate has stored the host and again after WM_NCDESTROY. The
    // value is taken as a host pointer without further check, so the window must be of the class
    // QelComWin.
    return reinterpret_cast<CComHost*>(IsWindowUnicode(w) ? GetWindowLongPtrW(w, GWLP_USERDATA)
                                                          : GetWindowLongPtrA(w, GWLP_USERDATA));
}

LRESULT DefProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    return IsWindowUnicode(w) ? DefWindowProcW(w, m, wp, lp) : DefWindowProcA(w, m, wp, lp);
}

// Uses the send function that fits the target window, so text in the parameters needs no
// conversion on the way.
LRESULT SendTo(HWND target, UINT m, WPARAM wp, LPARAM lp) {
    return IsWindowUnicode(target) ? SendMessageW(target, m, wp, lp) : SendMessageA(target, m, wp, lp);
}

// Notifications a parent receives from a child go back to that child as
// OCM__BASE + message, the way controls expect of a reflecting container.
bool ComHostReflectMessage(CComHost* host, HWND w, UINT m, WPARAM wp, LPARAM lp, LRESULT* result) {
    // Each case finds the child where its message carries it: a handle in lParam, an id in wParam,
    // or a field of the structure passed. WM_COMMAND, 0x0111, then reaches the child as 0x0111 +
    // 0x2000 = 0x2111.
    HWND target = nullptr;
    switch (m) {
    case WM_DRAWITEM: {
        auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
        // For a menu hwndItem holds a menu handle, so it is used only if it happens to be a
        // window.
        if (di && (di->CtlType != ODT_MENU || IsWindow(di->hwndItem))) target = di->hwndItem;
        break;
    }
    case WM_MEASUREITEM: {
        auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
        // The structure names no window, only the control's id, so the child is looked up in the
        // host.
        if (mi && mi->CtlType != ODT_MENU) target = GetDlgItem(w, int(mi->CtlID));
        break;
    }
    case WM_DELETEITEM: case WM_COMPAREITEM: target = GetDlgItem(w, int(wp)); break;
    case WM_VKEYTOITEM: case WM_CHARTOITEM: case WM_HSCROLL: case WM_VSCROLL: target = HWND(lp); break;
    case WM_COMMAND: target = HWND(lp); break;
    case WM_NOTIFY: target = lp ? reinterpret_cast<NMHDR*>(lp)->hwndFrom : nullptr; break;
    case WM_PARENTNOTIFY:
        if (LOWORD(wp) == WM_CREATE || LOWORD(wp) == WM_DESTROY) target = HWND(lp);
        else target = GetDlgItem(w, HIWORD(wp));
        break;
    default:
        if (m >= WM_CTLCOLORMSGBOX && m <= WM_CTLCOLORSTATIC) target = HWND(lp);
    }
    if (!target) return false;
    // A windowless control has no window to send to and gets the message through its interface. It
    // counts as handled even if the control is not active in place; the result is then 0.
    if (host->state & HS_WINDOWLESS) {
        *result = 0;
        auto* wl = static_cast<IOleInPlaceObjectWindowless*>(host->inPlace);
        if ((host->state & HS_INPLACE) && wl) wl->OnWindowMessage(m + OCM__BASE, wp, lp, result);
        return true;
    }
    if (!IsWindow(target)) return false;
    *result = SendTo(target, m + OCM__BASE, wp, lp);
    return true;
}

LRESULT DefaultHandling(CComHost* host, HWND w, UINT m, WPARAM wp, LPARAM lp) {
    LRESULT r = 0;
    // When reflection is switched on and finds a target, the control's answer replaces the default
    // handling; otherwise the message goes to the default procedure.
    if (host->messageReflect && ComHostReflectMessage(host, w, m, wp, lp, &r)) return r;
    return DefProc(w, m, wp, lp);
}

// Input for a windowless control; false when the message is not its.
bool WindowlessForward(CComHost* host, UINT m, WPARAM wp, LPARAM lp, LRESULT* result) {
    // The cast is valid because ComHostWindowProc comes here only with HS_WINDOWLESS set, which
    // OnInPlaceActivateEx does only after it has fetched this very interface.
    auto* wl = static_cast<IOleInPlaceObjectWindowless*>(host->inPlace);
    if (!wl || !(host->state & HS_INPLACE)) return false;
    if (m == WM_SETCURSOR || (m >= 0x200 && m <= 0x209)) {
        DWORD hit = HITRESULT_OUTSIDE;
        // While the mouse is captured the control gets its messages wherever the pointer is.
        // Otherwise the view is asked, and a view without IViewObjectEx leaves the result at
        // outside.
        if (host->state & HS_CAPTURE) {
            hit = HITRESULT_HIT;
        } else if (host->view) {
            IViewObjectEx* vx = nullptr;
            if (SUCCEEDED(host->view->QueryInterface(IID_IViewObjectEx, reinterpret_cast<void**>(&vx)))) {
                // The casts to short keep the sign: a low word of 0xFFFB is -5, not 65531.
                POINT p = {short(LOWORD(lp)), short(HIWORD(lp))};
                vx->QueryHitPoint(DVASPECT_CONTENT, &host->rect, p, 0, &hit);
                vx->Release();
            }
        }
        if (hit == HITRESULT_HIT) wl->OnWindowMessage(m, wp, lp, result);
        // Mouse messages return false even after the control has seen them, so the default
        // handling runs as well.
        return false;
    }
    if (!(host->state & HS_FOCUS)) return false;
    bool keyboard = m == WM_CANCELMODE || m == WM_HELP || (m >= 0x100 && m <= 0x105) || m == 0x107 || m == 0x209 ||
                    (m >= 0x281 && m <= 0x286) || m == 0x290 || m == 0x291;
    if (!keyboard) return false;
    HRESULT hr = wl->OnWindowMessage(m, wp, lp, result);
    // S_FALSE is the control's way of saying that it did not use the message, which then goes to
    // the default handling.
    return hr != S_FALSE;
}

// Makes the host, applies the settings that differ from its defaults and activates the control.
// The host is stored in out before activation, so the caller holds it even when the result is a
// failure and has to release it then.
HRESULT ComHostCreate(ScriptContext* ctx, const wchar_t* text, HWND window, IStream* stateStream, HFONT font,
                      COLORREF back, int scripts, int wide, CComHost** out) {
    *out = nullptr;
    auto* host = new (std::nothrow) CComHost(ctx, window);
    if (!host) return E_OUTOFMEMORY;
    if (wide) host->state |= HS_WIDE;
    if (font) host->font = font;
    if (back != CLR_INVALID) host->backColor = back;
    if (scripts) host->state |= HS_SCRIPTS;
    *out = host;
    return host->ActivateControl(text, stateStream);
}

// Sets the window up from its text, which names the control, and from the creation block. Any
// failure returns -1, which makes the window creation fail.
LRESULT OnCreate(HWND w, LPARAM lp) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    bool wide = IsWindowUnicode(w) != 0;
    // The text may be a whole inline document: read all of it.
    std::wstring text;
    std::string ansi;
    if (wide) {
        // Makes room for the terminating null and then shrinks the string to the number of
        // characters copied, so the null is not part of the text.
        text.resize(size_t(GetWindowTextLengthW(w)) + 1);
        text.resize(size_t(GetWindowTextW(w, &text[0], int(text.size()))));
        // The text was only the way to pass the control's name or document; it is not to remain as
        // the window's caption.
        SetWindowTextW(w, L"");
    } else {
        ansi.resize(size_t(GetWindowTextLengthA(w)) + 1);
        ansi.resize(size_t(GetWindowTextA(w, &ansi[0], int(ansi.size()))));
        SetWindowTextA(w, "");
    }
    const ComHostCreateBlock* block = cs ? static_cast<const ComHostCreateBlock*>(cs->lpCreateParams) : nullptr;
    // The block is used only if its size field holds the expected value and it carries a context;
    // nothing can be created without either.
    if (!block || block->size != 36 || !block->context) return -1;
    ScriptContext* ctx = block->context;
    if (!wide && !ansi.empty()) {
        // The first call measures and the second converts, in the code page of the context. The
        // length is passed explicitly, so no null is counted.
        int n = MultiByteToWideChar(ctx->settings.codePage, 0, ansi.data(), int(ansi.size()), nullptr, 0);
        text.resize(size_t(n > 0 ? n : 0));
        if (n > 0) MultiByteToWideChar(ctx->settings.codePage, 0, ansi.data(), int(ansi.size()), &text[0], n);
    }
    // The control is created through COM and activated through OLE, so this must come before
    // ComHostCreate.
    if (!InitializeOle(ctx)) return -1;
    IStream* stream = nullptr;
    // The state is optional. If its copy or the stream cannot be made, stream stays null and the
    // control is started fresh instead.
    if (block->state && block->stateLength) {
        HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, block->stateLength);
        if (g) {
            memcpy(GlobalLock(g), block->state, block->stateLength);
            GlobalUnlock(g);
            if (FAILED(CreateStreamOnHGlobal(g, TRUE, &stream))) GlobalFree(g);
        }
    }
    CComHost* host = nullptr;
    HRESULT hr = ComHostCreate(ctx, text.c_str(), w, stream, block->font, block->background, block->scripts, wide, &host);
    if (stream) stream->Release();
    // The test of unknown catches the S_FALSE of ActivateControl, where nothing failed but there
    // is no control.
    if (FAILED(hr) || !host || !host->unknown) {
        if (host) host->Release();
        ReportHResult(ctx, FAILED(hr) ? hr : E_FAIL, "ComHostWindowProc");
        return -1;
    }
    // The window owns the host's reference from here on, until WM_NCDESTROY. It is stored only
    // after success: messages that arrive during activation find no host and get default handling,
    // and a failed creation does not release the host a second time when the window is destroyed.
    if (wide) SetWindowLongPtrW(w, GWLP_USERDATA, LONG_PTR(host));
    else SetWindowLongPtrA(w, GWLP_USERDATA, LONG_PTR(host));
    HWND child = host->FirstChild();
    if (child) {
        // Lets the dialog's keyboard navigation enter the host and reach the control's child
        // window.
        SetWindowLongW(w, GWL_EXSTYLE, GetWindowLongW(w, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
        LONG style = GetWindowLongW(w, GWL_STYLE);
        // The tab stop and group styles move from the host to the child, so that the Tab key stops
        // once and on the control itself. For controls with certain status bits the host gives
        // them up and the child does not get them.
        LONG moved = style & (WS_GROUP | WS_TABSTOP);
        if (moved) {
            SetWindowLongW(w, GWL_STYLE, style & ~moved);
            if (!(host->misc & 0x16400)) SetWindowLongW(child, GWL_STYLE, GetWindowLongW(child, GWL_STYLE) | moved);
        }
    }
    return 0;
}

}  // namespace

LRESULT CALLBACK ComHostWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    // Handled before the lookup because the host does not exist yet. OnCreate's -1 is passed on
    // unchanged to abort the creation.
    if (m == WM_CREATE) {
        LRESULT r = OnCreate(w, lp);
        return r == -1 ? -1 : DefProc(w, m, wp, lp);
    }
    CComHost* host = HostOf(w);
    if (!host) return DefProc(w, m, wp, lp);
    if (m == g_msgGetControl && m) {
        if (!host->MakeControlDispatchObject()) return 0;
        IDispatch* d = host->object->Disp();
        // The sender gets a reference of its own and must release it. The pointer travels as the
        // message result, so this works only within the process.
        if (d) d->AddRef();
        return LRESULT(d);
    }
    if (m == g_msgFreeze && m) {
        IOleControl* oc = nullptr;
        if (host->unknown && SUCCEEDED(host->unknown->QueryInterface(IID_IOleControl, reinterpret_cast<void**>(&oc)))) {
            oc->FreezeEvents(wp != 0);
            oc->Release();
        }
        // Returns 1 also for a control without IOleControl; the answer says that a host took the
        // message, not that events are frozen.
        return 1;
    }
    switch (m) {
    case WM_DESTROY: {
        LRESULT r = DefProc(w, m, wp, lp);
        // Windows destroys the child windows after the parent's WM_DESTROY, so the control's
        // window still exists here and the control can close in order.
        host->ReleaseControl();
        (void)r;
        return DefaultHandling(host, w, m, wp, lp);
    }
    case WM_NCDESTROY: {
        // The release normally ran in WM_DESTROY; a window destroyed without
        // it (a parent torn down first) must not keep the control alive.
        host->ReleaseControl();
        // The pointer is cleared before the reference is dropped, so a message sent meanwhile
        // finds no host instead of a deleted one.
        if (IsWindowUnicode(w)) SetWindowLongPtrW(w, GWLP_USERDATA, 0);
        else SetWindowLongPtrA(w, GWLP_USERDATA, 0);
        host->Release();
        // A host that goes ends its dialog's modal loop, but only that loop
        // and only while it waits: a quit message posted at any other time
        // would end the loop of the program that hosts the processor.
        MSG quit;
        // Looks without removing whether a quit message is already waiting, first among thread
        // messages and then among all, so that a second one is not posted.
        if (DlgModalLoopWaiting(GetParent(w)) && !PeekMessageW(&quit, HWND(-1), WM_QUIT, WM_QUIT, PM_NOREMOVE) &&
            !PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE))
            PostQuitMessage(0);
        return DefProc(w, m, wp, lp);
    }
    case WM_SIZE:
        // Only the right and bottom edges move; left and top stay. With the origin at 0,0 a size
        // of 300 by 200 gives the rectangle 0,0,300,200.
        host->rect.right = host->rect.left + short(LOWORD(lp));
        host->rect.bottom = host->rect.top + short(HIWORD(lp));
        if (host->oleObject) {
            HDC screen = GetDC(nullptr);
            SIZEL size = {MulDiv(host->rect.right - host->rect.left, 2540, GetDeviceCaps(screen, LOGPIXELSX)),
                          MulDiv(host->rect.bottom - host->rect.top, 2540, GetDeviceCaps(screen, LOGPIXELSY))};
            ReleaseDC(nullptr, screen);
            host->oleObject->SetExtent(DVASPECT_CONTENT, &size);
        }
        // The extent tells the control its size, but an active control moves and resizes its
        // window only through this call.
        if (host->inPlace) host->inPlace->SetObjectRects(&host->rect, &host->rect);
        if (host->state & HS_WINDOWLESS) InvalidateRect(w, nullptr, TRUE);
        return DefaultHandling(host, w, m, wp, lp);
    case WM_SETFOCUS:
        // The flag is set before the focus moves on, so a windowless control receives keyboard
        // messages from the first one.
        host->state |= HS_FOCUS;
        host->FocusControl();
        return 0;
    case WM_KILLFOCUS:
        host->state &= ~uint32_t(HS_FOCUS);
        return DefaultHandling(host, w, m, wp, lp);
    case WM_PAINT:
        // The host paints in two cases: with no view it fills its area with the background colour,
        // and for a windowless control it draws the control. A control with a window paints
        // itself.
        if (!host->view || (host->state & HS_WINDOWLESS)) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(w, &ps);
            RECT client;
            GetClientRect(w, &client);
            HBRUSH brush = CreateSolidBrush(host->backColor);
            if (!host->view) {
                FillRect(dc, &client, brush);
            } else {
                // Background and control are put together in memory and copied in one step, so the
                // user does not see the filled background flash before the control is drawn.
                HDC mem = CreateCompatibleDC(dc);
                HBITMAP bmp = CreateCompatibleBitmap(dc, client.right, client.bottom);
                HGDIOBJ old = SelectObject(mem, bmp);
                FillRect(mem, &client, brush);
                RECTL bounds = {host->rect.left, host->rect.top, host->rect.right, host->rect.bottom};
                host->view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, mem, &bounds, nullptr, nullptr, 0);
                BitBlt(dc, 0, 0, client.right, client.bottom, mem, 0, 0, SRCCOPY);
                // The old bitmap is put back first, because a selected bitmap cannot be deleted.
                SelectObject(mem, old);
                DeleteObject(bmp);
                DeleteDC(mem);
            }
            DeleteObject(brush);
            EndPaint(w, &ps);
            return 1;
        }
        return DefaultHandling(host, w, m, wp, lp);
    case WM_ERASEBKGND:
        if (host->view) {
            HWND child = host->FirstChild();
            // With a hidden child nobody paints this area, so the parent is asked to redraw what
            // lies beneath. The window rectangle is in screen coordinates and is mapped as two
            // points into those of the parent.
            if (child && !IsWindowVisible(child)) {
                RECT r;
                GetWindowRect(w, &r);
                MapWindowPoints(nullptr, GetParent(w), reinterpret_cast<POINT*>(&r), 2);
                RedrawWindow(GetParent(w), &r, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_NOCHILDREN);
            }
            // Reports the background as erased although nothing was painted, which avoids flicker
            // since the control covers the area.
            return 1;
        }
        return DefaultHandling(host, w, m, wp, lp);
    case WM_MOUSEACTIVATE:
        // A control with OLEMISC_NOUIACTIVATE must not be given the user interface state by a
        // click; it is only activated in place, if it is not already.
        if (!(host->misc & OLEMISC_NOUIACTIVATE)) host->FocusControl();
        else if (!(host->state & HS_INPLACE)) host->DoVerb(OLEIVERB_INPLACEACTIVATE);
        return DefaultHandling(host, w, m, wp, lp);
    case WM_PARENTNOTIFY:
        // A control may create its window later than OnCreate looked for it. If that child has tab
        // stops inside, the host must carry the style too, or keyboard navigation would not get
        // through to them.
        if (LOWORD(wp) == WM_CREATE && (GetWindowLongW(HWND(lp), GWL_EXSTYLE) & WS_EX_CONTROLPARENT))
            SetWindowLongW(w, GWL_EXSTYLE, GetWindowLongW(w, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
        return DefaultHandling(host, w, m, wp, lp);
    case 895: {
        // lParam points to the keyboard message. The control may translate it as one of its
        // shortcuts; 1 tells the sender that it was used, 0 that it should go on with it.
        IOleInPlaceActiveObject* active = nullptr;
        if (!host->unknown || !lp ||
            FAILED(host->unknown->QueryInterface(IID_IOleInPlaceActiveObject, reinterpret_cast<void**>(&active))))
            return 0;
        HRESULT hr = active->TranslateAccelerator(reinterpret_cast<MSG*>(lp));
        active->Release();
        return hr == S_OK ? 1 : 0;
    }
    }
    if (host->state & HS_WINDOWLESS) {
        LRESULT r = 0;
        if (WindowlessForward(host, m, wp, lp, &r)) return r;
    }
    return DefaultHandling(host, w, m, wp, lp);
}

int QelComWinRegister(int wide) {
    // Both ids are registered together, so testing one is enough. Windows returns the same id for
    // the same name throughout the session, whichever variant registers it.
    if (!g_msgGetControl) {
        g_msgGetControl = wide ? RegisterWindowMessageW(L"WM_HOSTGETCONTROL") : RegisterWindowMessageA("WM_HOSTGETCONTROL");
        g_msgFreeze = wide ? RegisterWindowMessageW(L"WM_HOSTFREZEEVENTS") : RegisterWindowMessageA("WM_HOSTFREZEEVENTS");
    }
    HINSTANCE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ComHostWindowProc), &module);
    WNDCLASSW existing;
    // Makes repeated calls harmless for the class. The result is nonzero only for a wide
    // registration; the ANSI path returns 0 even when it succeeds.
    if (GetClassInfoW(module, L"QelComWin", &existing)) return wide ? 1 : 0;
    if (wide) {
        WNDCLASSW wc = {};
        // A global class can be found by windows created for other modules of the process, such as
        // dialogs whose templates name it.
        wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
        wc.lpfnWndProc = ComHostWindowProc;
        wc.hInstance = module;
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
        // The empty brush leaves all erasing to WM_ERASEBKGND and WM_PAINT above.
        wc.hbrBackground = HBRUSH(GetStockObject(NULL_BRUSH));
        wc.lpszClassName = L"QelComWin";
        return RegisterClassW(&wc);
    }
    WNDCLASSA wc = {};
    wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
    wc.lpfnWndProc = ComHostWindowProc;
    wc.hInstance = module;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = HBRUSH(GetStockObject(NULL_BRUSH));
    wc.lpszClassName = "QelComWin";
    RegisterClassA(&wc);
    return 0;
}

// Asks the host by message for the control's dispatch interface. On success the caller owns the
// reference that the window procedure added; without a registered message or a valid window it
// fails and out is null.
HRESULT ComHostGetDispatch(HWND host, IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsWindow(host) || !g_msgGetControl) return E_FAIL;
    *out = reinterpret_cast<IDispatch*>(SendTo(host, g_msgGetControl, 0, 0));
    return *out ? S_OK : E_FAIL;
}

int ComControlFreezeEvents(HWND host, int freeze) {
    if (!IsWindow(host) || !g_msgFreeze) return 0;
    return int(SendTo(host, g_msgFreeze, WPARAM(freeze), 0));
}

int ComControlSetColor(HWND window, COLORREF color, int text) {
    CComHost* h = IsWindow(window) ? HostOf(window) : nullptr;
    if (!IsWindow(window)) return 0;
    // A valid window whose host is not there gives 1 without any effect; 0 is kept for an invalid
    // window handle.
    if (!h) return 1;
    if (text) h->foreColor = color;
    else h->backColor = color;
    // Tells the control which ambient property changed, so that it can read the new colour from
    // the host.
    h->AmbientChanged(text ? DISPID_AMBIENT_FORECOLOR : DISPID_AMBIENT_BACKCOLOR);
    return 1;
}

int ComControlAllowScripts(HWND window, int allow) {
    CComHost* h = IsWindow(window) ? HostOf(window) : nullptr;
    if (!h) return 0;
    // Changes only the flag; this function does not reload a document that is already shown.
    if (allow) h->state |= HS_SCRIPTS;
    else h->state &= ~uint32_t(HS_SCRIPTS);
    return 1;
}

// The returned object still belongs to the host and is deleted in ReleaseControl, so callers must
// not free it or keep it beyond the control's life. DialogObjectGetObject, in contrast, makes a
// separate object for the script.
CComObjectAg* ComHostObject(HWND host) {
    CComHost* h = IsWindow(host) ? HostOf(host) : nullptr;
    if (!h || !h->MakeControlDispatchObject()) return nullptr;
    return h->object;
}

int DialogObjectGetObject(ScriptContext* ctx, HWND host, resultants* result) {
    IDispatch* d = nullptr;
    if (FAILED(ComHostGetDispatch(host, &d)) || !d) {
        // Sets the general error only if none is pending, so a more precise one from a step before
        // is kept.
        if (!HasError(ctx)) SetError(ctx, MSG_OLE_OBJECT_NULL_OBJECT_HANDLE);
        return 0;
    }
    CDispBuilder b(d, 1);
    d->Release();
    // Frees what the result held before MakeObject writes the new object into it.
    ClearValueCore(ctx, result);
    if (!CComObjectAg::MakeObject(ctx, b, result)) {
        if (!HasError(ctx)) SetError(ctx, MSG_OLE_OBJECT_NULL_OBJECT_HANDLE);
        return 0;
    }
    return 1;
}

// Loads a picture by its path or address and returns it as a script object. The name is converted
// to wide text in its own value, because the OLE function takes only wide strings.
int DialogObjectGetPicture(ScriptContext* ctx, ValueCore* name, resultants* result) {
    if (!ValueToTextW(ctx, name)) {
        if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_UNICODE);
        return 0;
    }
    const wchar_t* path = HeapPtrW(ctx, name->wide);
    BSTR p = SysAllocString(path ? path : L"");
    IDispatch* picture = nullptr;
    HRESULT hr = OleLoadPicturePath(p, nullptr, 0, 0, IID_IDispatch, reinterpret_cast<void**>(&picture));
    SysFreeString(p);
    if (FAILED(hr) || !picture) {
        // A success code without a picture is reported as E_FAIL, so the script always gets an
        // error when it gets no object.
        ReportHResult(ctx, FAILED(hr) ? hr : E_FAIL, "CComHost::LoadPicture");
        return 0;
    }
    CDispBuilder b(picture, 1);
    picture->Release();
    ClearValueCore(ctx, result);
    if (!CComObjectAg::MakeObject(ctx, b, result)) {
        if (!HasError(ctx)) SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return 0;
    }
    return 1;
}
