// Tests of the objects a control host offers the control it hosts, called
// the way a control or the browser calls them: the URL security manager
// reached through the service provider, the UI handler's host information
// and context-menu answer, window.external changing what the UI handler
// reports and telling the control, the ambient properties with the
// ambient font, and the in-place sites (coordinates, the container's
// enumerator, the window context and device contexts). No HTML engine is
// needed: the host is made in-process over a plain window, with a small
// stand-in control that records ambient changes.
#include "com/com_host.h"
#include "com/com_host_sites.h"
#include "test_context.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Stands in for a hosted control: records OnAmbientPropertyChange.
class AmbientRecorder : public IOleControl {
public:
    // Answers for IUnknown and IOleControl alone; a success takes a reference that the caller has
    // to give back.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        *out = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IOleControl)) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // The recorder lives on a test's stack, so reaching 0 deletes nothing. The count starts at 1,
    // and a test can compare it with 1 to see whether the host gave its references back.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnMnemonic(MSG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID id) override {
        changes.push_back(id);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL) override { return S_OK; }
    std::vector<DISPID> changes;
    ULONG refs = 1;
};

class HostSites : public ::testing::Test {
protected:
    // COM comes first, as the ambient font is an OLE object. The window stays hidden, and the host
    // begins with one reference, owned by the fixture.
    void SetUp() override {
        CoInitialize(nullptr);
        window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
        host = new CComHost(tc.get(), window);
        // ComControlSetColor and ComControlAllowScripts find the host by its window.
        SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(host));
    }
    // The order matters. The window loses its pointer before the host can die, and the host
    // forgets the control, which lived on the test's stack and is gone by now. COM is closed last,
    // after the host's release.
    void TearDown() override {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        host->unknown = nullptr;
        host->Release();
        DestroyWindow(window);
        CoUninitialize();
    }
    // The caller owns the reference that comes back. A failure is recorded by EXPECT, since ASSERT
    // needs a void function, so callers that depend on the pointer check it for null themselves.
    template <class I> I* Get(REFIID iid) {
        I* p = nullptr;
        EXPECT_EQ(S_OK, host->QueryInterface(iid, reinterpret_cast<void**>(&p)));
        return p;
    }
    // Goes from the host to its service provider and from there to the manager. The provider can
    // be released at once because the manager carries its own reference.
    IInternetSecurityManager* SecurityManager() {
        IServiceProvider* sp = Get<IServiceProvider>(IID_IServiceProvider);
        IInternetSecurityManager* sm = nullptr;
        EXPECT_EQ(S_OK, sp->QueryService(SID_SInternetSecurityManager, IID_IInternetSecurityManager,
                                         reinterpret_cast<void**>(&sm)));
        sp->Release();
        return sm;
    }
    DWORD HostFlags(IDocHostUIHandler* ui) {
        // The 0xDEAD values make sure that GetHostInfo writes both fields, as a field left alone
        // would be caught.
        DOCHOSTUIINFO info = {sizeof info, 0xDEAD, 0xDEAD, nullptr, nullptr};
        EXPECT_EQ(S_OK, ui->GetHostInfo(&info));
        EXPECT_EQ(0u, info.dwDoubleClick);
        return info.dwFlags;
    }
    TestContext tc;
    HWND window = nullptr;
    CComHost* host = nullptr;
};

const DWORD kScriptRun = 0x1400, kScriptOverrideSafety = 0x1401;

// A grant needs three things at once: ComControlAllowScripts is on, the action is kScriptRun, and
// the address suits the kind of content. Inline documents match about:blank or no address; url
// content matches a path on a drive. The other rows get INET_E_DEFAULT_ACTION, which leaves the
// decision to the system's zones.
TEST_F(HostSites, ScriptsRunOnlyInContentTheScriptSuppliedWhenAllowed) {
    struct Case {
        bool scripts;
        HostContent content;
        const wchar_t* url;
        DWORD action;
        HRESULT hr;
    };
    // The near misses matter most. A drive letter in an https path does not make it local,
    // localhost counts as this machine while another server name does not, and about:blank is
    // refused once the content is url.
    const Case cases[] = {
        {true, HostContent::inlineDocument, L"about:blank", kScriptRun, S_OK},
        {true, HostContent::inlineDocument, nullptr, kScriptRun, S_OK},
        {true, HostContent::url, L"file:///C:/pages/page.htm", kScriptRun, S_OK},
        {true, HostContent::url, L"FILE://localhost/c:/pages/page.htm", kScriptRun, S_OK},
        {true, HostContent::url, L"file:C:\\pages\\page.htm", kScriptRun, S_OK},
        {true, HostContent::url, L"C:\\pages\\page.htm", kScriptRun, S_OK},
        // Never granted, whatever the content.
        {true, HostContent::inlineDocument, L"about:blank", kScriptOverrideSafety, INET_E_DEFAULT_ACTION},
        {true, HostContent::url, L"file:///C:/pages/page.htm", kScriptOverrideSafety, INET_E_DEFAULT_ACTION},
        // Content from elsewhere is left to the zone policy.
        {true, HostContent::url, L"http://example.com/", kScriptRun, INET_E_DEFAULT_ACTION},
        {true, HostContent::url, L"https://example.com/C:/x", kScriptRun, INET_E_DEFAULT_ACTION},
        {true, HostContent::url, L"file://server/share/page.htm", kScriptRun, INET_E_DEFAULT_ACTION},
        {true, HostContent::url, L"\\\\server\\share\\page.htm", kScriptRun, INET_E_DEFAULT_ACTION},
        {true, HostContent::url, L"about:blank", kScriptRun, INET_E_DEFAULT_ACTION},
        {true, HostContent::inlineDocument, L"javascript:alert(1)", kScriptRun, INET_E_DEFAULT_ACTION},
        // Other actions and hosts that do not allow scripts.
        {true, HostContent::url, L"file:///C:/pages/page.htm", 0x1200, INET_E_DEFAULT_ACTION},
        {false, HostContent::inlineDocument, L"about:blank", kScriptRun, INET_E_DEFAULT_ACTION},
        {false, HostContent::url, L"file:///C:/pages/page.htm", kScriptRun, INET_E_DEFAULT_ACTION},
    };
    IInternetSecurityManager* sm = SecurityManager();
    ASSERT_NE(nullptr, sm);
    for (const Case& c : cases) {
        ComControlAllowScripts(window, c.scripts);
        host->content = c.content;
        // The preset shows who wrote: a grant stores 0, the allowing policy, and a refusal must
        // leave 0x12345678 in place.
        DWORD policy = 0x12345678;
        HRESULT hr = sm->ProcessUrlAction(c.url, c.action, reinterpret_cast<BYTE*>(&policy), sizeof policy, nullptr,
                                          0, 0, 0);
        std::wstring what = c.url ? c.url : L"(none)";
        EXPECT_EQ(c.hr, hr) << std::string(what.begin(), what.end()) << " action " << c.action;
        EXPECT_EQ(hr == S_OK ? 0u : 0x12345678u, policy) << std::string(what.begin(), what.end());
    }
    ComControlAllowScripts(window, 1);
    host->content = HostContent::inlineDocument;
    // The policy is a DWORD and does not fit in 2 bytes, so even an action that would be granted
    // gives S_FALSE and the buffer keeps its 9s.
    BYTE small[2] = {9, 9};
    EXPECT_EQ(S_FALSE, sm->ProcessUrlAction(L"about:blank", kScriptRun, small, 2, nullptr, 0, 0, 0));
    EXPECT_EQ(9, small[0]);
    EXPECT_EQ(E_POINTER, sm->ProcessUrlAction(L"about:blank", kScriptRun, nullptr, 4, nullptr, 0, 0, 0));
    // The rest of the manager leaves everything to the system.
    DWORD zone = 77;
    EXPECT_EQ(INET_E_DEFAULT_ACTION, sm->MapUrlToZone(L"about:blank", &zone, 0));
    EXPECT_EQ(77u, zone);
    // An impossible pointer, to show that the output is cleared although the call declines.
    // MapUrlToZone by contrast leaves the caller's 77 alone.
    IInternetSecurityMgrSite* site = reinterpret_cast<IInternetSecurityMgrSite*>(1);
    EXPECT_EQ(INET_E_DEFAULT_ACTION, sm->GetSecuritySite(&site));
    EXPECT_EQ(nullptr, site);
    sm->Release();
}

TEST_F(HostSites, ServiceProviderServesOnlyTheSecurityManager) {
    IServiceProvider* sp = Get<IServiceProvider>(IID_IServiceProvider);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, sp->QueryService(IID_IDocHostUIHandler, IID_IDocHostUIHandler, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_POINTER, sp->QueryService(SID_SInternetSecurityManager, IID_IInternetSecurityManager, nullptr));
    // The service is the host's own object: it answers for the host.
    IUnknown* unk = nullptr;
    // COM identity: asking the service for IUnknown has to give the very pointer the host gives,
    // or a caller comparing the two would take them for different objects.
    ASSERT_EQ(S_OK, sp->QueryService(SID_SInternetSecurityManager, IID_IUnknown, reinterpret_cast<void**>(&unk)));
    EXPECT_EQ(static_cast<IUnknown*>(host), unk);
    unk->Release();
    sp->Release();
}

// Calls window.external the way page script does: by name, then by id.
HRESULT PutByName(IDispatch* d, const wchar_t* name, VARIANT value) {
    DISPID id = 0;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    HRESULT hr = d->GetIDsOfNames(IID_NULL, &n, 1, 0x800, &id);
    if (FAILED(hr)) return hr;
    // A property put has to name its value argument DISPID_PROPERTYPUT, so the one argument passed
    // is also the one named.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS dp = {&value, &named, 1, 1};
    return d->Invoke(id, IID_NULL, 0x800, DISPATCH_PROPERTYPUT, &dp, nullptr, nullptr, nullptr);
}
HRESULT GetByName(IDispatch* d, const wchar_t* name, VARIANT* out) {
    DISPID id = 0;
    LPOLESTR n = const_cast<LPOLESTR>(name);
    HRESULT hr = d->GetIDsOfNames(IID_NULL, &n, 1, 0x800, &id);
    if (FAILED(hr)) return hr;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VariantInit(out);
    return d->Invoke(id, IID_NULL, 0x800, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr);
}
VARIANT Bool(bool b) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    // VARIANT_TRUE is -1 in 16 bits, so a C++ true (1) stored directly would not compare equal to
    // it.
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// The object from GetExternal and the UI handler work on the same host settings. A write through
// the one has to show in the next GetHostInfo or ShowContextMenu of the other, and a change of the
// flags is told to the control.
TEST_F(HostSites, WindowExternalChangesWhatTheUIHandlerReports) {
    AmbientRecorder control;
    host->unknown = &control;
    IDocHostUIHandler* ui = Get<IDocHostUIHandler>(IID_IDocHostUIHandler);
    ASSERT_NE(nullptr, ui);
    EXPECT_EQ(DWORD(DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_ENABLE_INPLACE_NAVIGATION), HostFlags(ui));
    // S_FALSE lets the browser show its own menu; S_OK would say that the host has dealt with it.
    EXPECT_EQ(S_FALSE, ui->ShowContextMenu(0, nullptr, nullptr, nullptr));
    EXPECT_EQ(S_OK, ui->ShowUI(0, nullptr, nullptr, nullptr, nullptr));
    IDispatch* ext = nullptr;
    ASSERT_EQ(S_OK, ui->GetExternal(&ext));
    IDispatch* again = nullptr;
    ASSERT_EQ(S_OK, ui->GetExternal(&again));
    EXPECT_EQ(ext, again);
    again->Release();
    EXPECT_EQ(E_POINTER, ui->GetExternal(nullptr));

    struct Case {
        const wchar_t* name;  // in the case page script may write it
        bool value;
        DWORD flags;          // GetHostInfo afterwards
        HRESULT menu;         // ShowContextMenu afterwards
        bool tellsControl;
    };
    const DWORD base = DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_ENABLE_INPLACE_NAVIGATION;
    // Rows run in order on one host, so each starts from the state the last one left, and pairs
    // lead back to base. threedborder works against its flag: true removes NO3DBORDER. contextmenu
    // alters the menu answer but no flag, so the control hears nothing.
    const Case cases[] = {
        {L"threedborder", true, DOCHOSTUIFLAG_ENABLE_INPLACE_NAVIGATION, S_FALSE, true},
        {L"ThreeDBorder", false, base, S_FALSE, true},
        {L"scrollable", false, base | DOCHOSTUIFLAG_SCROLL_NO, S_FALSE, true},
        {L"SCROLLABLE", true, base, S_FALSE, true},
        {L"flatscrollbars", true, base | DOCHOSTUIFLAG_FLAT_SCROLLBAR, S_FALSE, true},
        {L"flatscrollbars", false, base, S_FALSE, true},
        {L"inplacenavigation", false, DOCHOSTUIFLAG_NO3DBORDER, S_FALSE, true},
        {L"inplacenavigation", true, base, S_FALSE, true},
        {L"contextmenu", false, base, S_OK, false},
        {L"contextmenu", true, base, S_FALSE, false},
    };
    for (const Case& c : cases) {
        std::string name(c.name, c.name + wcslen(c.name));
        control.changes.clear();
        ASSERT_EQ(S_OK, PutByName(ext, c.name, Bool(c.value))) << name;
        EXPECT_EQ(c.flags, HostFlags(ui)) << name;
        EXPECT_EQ(c.menu, ui->ShowContextMenu(0, nullptr, nullptr, nullptr)) << name;
        // DISPID_UNKNOWN tells a control that several properties may have changed, so it should
        // read them anew. Exactly one such call is expected for a write that changes the flags.
        EXPECT_EQ(c.tellsControl ? std::vector<DISPID>{DISPID_UNKNOWN} : std::vector<DISPID>{}, control.changes)
            << name;
        VARIANT got;
        ASSERT_EQ(S_OK, GetByName(ext, c.name, &got)) << name;
        EXPECT_EQ(VT_BOOL, got.vt) << name;
        EXPECT_EQ(c.value ? VARIANT_TRUE : VARIANT_FALSE, got.boolVal) << name;
    }
    // Script values are turned into true or false; what cannot be is refused.
    VARIANT text;
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(L"no such truth");
    EXPECT_EQ(DISP_E_TYPEMISMATCH, PutByName(ext, L"scrollable", text));
    VariantClear(&text);
    VARIANT number;
    number.vt = VT_I4;
    // Integer 0 counts as false. scrollable was last true, so the appearance of SCROLL_NO shows
    // that this write took effect.
    number.lVal = 0;
    ASSERT_EQ(S_OK, PutByName(ext, L"scrollable", number));
    EXPECT_EQ(base | DOCHOSTUIFLAG_SCROLL_NO, HostFlags(ui));
    // The members are described by type information.
    UINT infos = 0;
    ASSERT_EQ(S_OK, ext->GetTypeInfoCount(&infos));
    EXPECT_EQ(1u, infos);
    ITypeInfo* ti = nullptr;
    ASSERT_EQ(S_OK, ext->GetTypeInfo(0, 0x800, &ti));
    for (const wchar_t* member : {L"scrollable", L"contextmenu", L"flatscrollbars", L"threedborder",
                                  L"inplacenavigation"}) {
        MEMBERID mid = -7;
        LPOLESTR n = const_cast<LPOLESTR>(member);
        EXPECT_EQ(S_OK, ti->GetIDsOfNames(&n, 1, &mid));
        EXPECT_GE(mid, 0);
    }
    ti->Release();
    // Unknown members.
    LPOLESTR unknown = const_cast<LPOLESTR>(L"navigate");
    DISPID id = 0;
    EXPECT_EQ(DISP_E_UNKNOWNNAME, ext->GetIDsOfNames(IID_NULL, &unknown, 1, 0x800, &id));
    EXPECT_EQ(DISPID_UNKNOWN, id);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, ext->Invoke(5, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &out, nullptr, nullptr));

    // The page may keep window.external after the control is gone; the
    // host stays alive for it until the page lets go.
    host->unknown = nullptr;
    // unknown was cleared first because the recorder is a stack object and the test gave the host
    // no counted reference to it. The host lets go of external here, but ext still holds the
    // object, and the settings stay readable through it.
    host->ReleaseControl();
    EXPECT_EQ(nullptr, host->external);
    VARIANT got;
    EXPECT_EQ(S_OK, GetByName(ext, L"scrollable", &got));
    ext->Release();
    ui->Release();
}

TEST_F(HostSites, OptionKeyPathAndTheOtherUIAnswers) {
    IDocHostUIHandler* ui = Get<IDocHostUIHandler>(IID_IDocHostUIHandler);
    LPOLESTR path = reinterpret_cast<LPOLESTR>(1);
    EXPECT_EQ(S_FALSE, ui->GetOptionKeyPath(&path, 0));
    EXPECT_EQ(nullptr, path);
    host->optionKeyPath = SysAllocString(L"Software\\Maker\\Pages");
    ASSERT_EQ(S_OK, ui->GetOptionKeyPath(&path, 0));
    ASSERT_NE(nullptr, path);
    EXPECT_STREQ(L"Software\\Maker\\Pages", path);
    // The caller gets its own copy in task memory. Handing out the host's BSTR would let
    // CoTaskMemFree free a string that belongs to another allocator.
    EXPECT_NE(host->optionKeyPath, path);
    CoTaskMemFree(path);
    EXPECT_EQ(E_POINTER, ui->GetOptionKeyPath(nullptr, 0));
    EXPECT_EQ(E_POINTER, ui->GetHostInfo(nullptr));
    LPWSTR translated = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(S_FALSE, ui->TranslateUrl(0, const_cast<LPWSTR>(L"http://example.com/"), &translated));
    EXPECT_EQ(nullptr, translated);
    IDropTarget* drop = reinterpret_cast<IDropTarget*>(1);
    EXPECT_EQ(E_NOTIMPL, ui->GetDropTarget(nullptr, &drop));
    EXPECT_EQ(nullptr, drop);
    EXPECT_EQ(S_FALSE, ui->TranslateAccelerator(nullptr, nullptr, 0));
    // With HS_OWNUI set, ShowUI answers S_FALSE where a fresh host gives S_OK.
    host->state |= HS_OWNUI;
    EXPECT_EQ(S_FALSE, ui->ShowUI(0, nullptr, nullptr, nullptr, nullptr));
    ui->Release();
}

TEST_F(HostSites, AmbientPropertiesAnswerByDispid) {
    AmbientRecorder control;
    host->unknown = &control;
    IDispatch* amb = Get<IDispatch>(IID_IDispatch);
    ASSERT_NE(nullptr, amb);
    // The last argument picks the colour, 0 for background and 1 for foreground, and each change
    // is told under its own DISPID in the order of the calls. Without a window the result is 0.
    ASSERT_EQ(1, ComControlSetColor(window, RGB(1, 2, 3), 0));
    ASSERT_EQ(1, ComControlSetColor(window, RGB(4, 5, 6), 1));
    EXPECT_EQ((std::vector<DISPID>{DISPID_AMBIENT_BACKCOLOR, DISPID_AMBIENT_FORECOLOR}), control.changes);
    EXPECT_EQ(0, ComControlSetColor(nullptr, 0, 0));
    struct Case {
        DISPID id;
        VARTYPE vt;
        LONG value;
    };
    // RGB puts red lowest: RGB(1, 2, 3) is 0x030201. An unknown id answers false rather than
    // failing, so a control that probes for a property can go on.
    const Case cases[] = {
        {DISPID_AMBIENT_BACKCOLOR, VT_I4, LONG(RGB(1, 2, 3))},
        {DISPID_AMBIENT_FORECOLOR, VT_I4, LONG(RGB(4, 5, 6))},
        {DISPID_AMBIENT_LOCALEID, VT_UI4, 0x400},
        {DISPID_AMBIENT_MESSAGEREFLECT, VT_BOOL, VARIANT_TRUE},
        {DISPID_AMBIENT_USERMODE, VT_BOOL, VARIANT_TRUE},
        {DISPID_AMBIENT_AUTOCLIP, VT_BOOL, VARIANT_FALSE},
        {DISPID_AMBIENT_SUPPORTSMNEMONICS, VT_BOOL, VARIANT_TRUE},
        {-8001, VT_BOOL, VARIANT_TRUE},
        // What the host does not know is false, not an error.
        {DISPID_AMBIENT_SHOWHATCHING, VT_BOOL, VARIANT_FALSE},
        {-12345, VT_BOOL, VARIANT_FALSE},
    };
    for (const Case& c : cases) {
        // Both flags must work, since a control may fetch a property either way, and the null
        // DISPPARAMS has to be tolerated.
        for (WORD flags : {WORD(DISPATCH_PROPERTYGET), WORD(DISPATCH_METHOD)}) {
            VARIANT v;
            VariantInit(&v);
            ASSERT_EQ(S_OK, amb->Invoke(c.id, IID_NULL, 0, flags, nullptr, &v, nullptr, nullptr)) << c.id;
            EXPECT_EQ(c.vt, v.vt) << c.id;
            // A boolean fills only 16 bits of the variant. boolVal widens to -1 for VARIANT_TRUE,
            // while lVal would take in bytes that are not part of the answer.
            LONG got = v.vt == VT_BOOL ? v.boolVal : v.lVal;
            EXPECT_EQ(c.value, got) << c.id;
        }
    }
    VARIANT v;
    VariantInit(&v);
    // Invoke reserves riid, which must be IID_NULL; ambient properties are for reading, so a put
    // finds no member.
    EXPECT_EQ(E_INVALIDARG, amb->Invoke(DISPID_AMBIENT_USERMODE, IID_IDispatch, 0, DISPATCH_PROPERTYGET, nullptr, &v,
                                        nullptr, nullptr));
    EXPECT_EQ(DISP_E_MEMBERNOTFOUND, amb->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, 0, DISPATCH_PROPERTYPUT, nullptr,
                                                 &v, nullptr, nullptr));
    // Without a result variant the answer still comes, into a spare one.
    EXPECT_EQ(S_OK, amb->Invoke(DISPID_AMBIENT_FONT, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr,
                                nullptr));
    DISPID id;
    LPOLESTR name = const_cast<LPOLESTR>(L"BackColor");
    // Ambient properties are reached by their fixed DISPIDs, and the host offers no lookup by
    // name.
    EXPECT_EQ(E_NOTIMPL, amb->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));
    amb->Release();
}

TEST_F(HostSites, AmbientFontIsTheControlsFontAtItsScreenPointSize) {
    LOGFONTW want = {};
    // A negative height is the character height in pixels, without internal leading. The expected
    // point size below is worked out from these 16 pixels.
    want.lfHeight = -16;
    want.lfWeight = FW_BOLD;
    want.lfItalic = TRUE;
    lstrcpyW(want.lfFaceName, L"Liberation Sans");
    HFONT font = CreateFontIndirectW(&want);
    host->font = font;
    IDispatch* amb = Get<IDispatch>(IID_IDispatch);
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(S_OK, amb->Invoke(DISPID_AMBIENT_FONT, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, &v, nullptr, nullptr));
    ASSERT_EQ(VT_DISPATCH, v.vt);
    IFont* f = nullptr;
    ASSERT_EQ(S_OK, v.pdispVal->QueryInterface(IID_IFont, reinterpret_cast<void**>(&f)));
    HDC dc = GetDC(window);
    int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(window, dc);
    // The font engine may round the size it realises; a font made from the
    // description the host should have given rounds the same way.
    FONTDESC fd = {sizeof fd, const_cast<LPOLESTR>(L"Liberation Sans"), {}, FW_BOLD, DEFAULT_CHARSET, TRUE, FALSE, FALSE};
    // CY counts ten-thousandths and a point is 1/72 inch, hence pixels * 72 * 10000 / dpi: at 96
    // dpi, 16 * 720000 / 96 = 120000, which is 12 points.
    fd.cySize.int64 = 16LL * 720000 / dpi;
    IFont* reference = nullptr;
    ASSERT_EQ(S_OK, OleCreateFontIndirect(&fd, IID_IFont, reinterpret_cast<void**>(&reference)));
    CY size, expected;
    ASSERT_EQ(S_OK, f->get_Size(&size));
    ASSERT_EQ(S_OK, reference->get_Size(&expected));
    reference->Release();
    EXPECT_EQ(expected.int64, size.int64);
    BSTR face = nullptr;
    ASSERT_EQ(S_OK, f->get_Name(&face));
    EXPECT_STREQ(L"Liberation Sans", face);
    SysFreeString(face);
    BOOL italic = FALSE, bold = FALSE;
    f->get_Italic(&italic);
    f->get_Bold(&bold);
    EXPECT_TRUE(italic);
    EXPECT_TRUE(bold);
    f->Release();
    // The same object each time, held by the host until the control goes.
    VARIANT again;
    VariantInit(&again);
    ASSERT_EQ(S_OK, amb->Invoke(DISPID_AMBIENT_FONT, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, &again, nullptr,
                                nullptr));
    EXPECT_EQ(v.pdispVal, again.pdispVal);
    // The test gives back its references before ReleaseControl, so it no longer keeps the font
    // object alive itself. The GDI font is deleted after that, as the test made it.
    VariantClear(&again);
    VariantClear(&v);
    host->ReleaseControl();
    EXPECT_EQ(nullptr, host->fontObject);
    amb->Release();
    DeleteObject(font);
}

}  // namespace

namespace {

// The in-place sites a control reaches through the host, called as a
// control calls them.
TEST_F(HostSites, EverySiteAnswersForTheHost) {
    // Whichever of these interfaces a control starts from, asking it for IUnknown must lead back
    // to the same host pointer, as COM identity demands.
    const IID* iids[] = {&IID_IOleClientSite, &IID_IOleWindow, &IID_IOleInPlaceSite, &IID_IOleInPlaceSiteEx,
                         &IID_IOleInPlaceSiteWindowless, &IID_IOleContainer, &IID_IOleControlSite, &IID_IAdviseSink,
                         &IID_IServiceProvider, &IID_IInternetSecurityManager, &IID_IDocHostUIHandler, &IID_IDispatch};
    for (const IID* iid : iids) {
        IUnknown* site = nullptr;
        ASSERT_EQ(S_OK, host->QueryInterface(*iid, reinterpret_cast<void**>(&site)));
        IUnknown* back = nullptr;
        ASSERT_EQ(S_OK, site->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)));
        EXPECT_EQ(static_cast<IUnknown*>(host), back);
        back->Release();
        site->Release();
    }
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, host->QueryInterface(IID_IOleObject, &none));
    EXPECT_EQ(nullptr, none);
    // The lookups above gave back what they took, so just the fixture's own reference is left.
    EXPECT_EQ(1, host->refs);
}

TEST_F(HostSites, ControlSiteTransformsCoordinates) {
    IOleControlSite* cs = Get<IOleControlSite>(IID_IOleControlSite);
    struct Case {
        DWORD flags;
        LONG himetricX;
        float containerX;
        LONG wantHimetricX;
        float wantContainerX;
        HRESULT hr;
    };
    // 2540 HIMETRIC units make an inch and the container counts twips, 1440 to the inch. A
    // position keeps its sign (-2540 to -1440), a size loses it; backwards, -720 twips are half an
    // inch, 1270. Without a direction flag nothing is changed.
    const Case cases[] = {
        {XFORMCOORDS_HIMETRICTOCONTAINER | XFORMCOORDS_POSITION, -2540, 0, -2540, -1440, S_OK},
        {XFORMCOORDS_HIMETRICTOCONTAINER | XFORMCOORDS_SIZE, -2540, 0, -2540, 1440, S_OK},
        {XFORMCOORDS_CONTAINERTOHIMETRIC | XFORMCOORDS_POSITION, 0, -720, -1270, -720, S_OK},
        {XFORMCOORDS_CONTAINERTOHIMETRIC | XFORMCOORDS_SIZE, 0, -720, 1270, -720, S_OK},
        {XFORMCOORDS_POSITION, 7, 7, 7, 7, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        POINTL him = {c.himetricX, c.himetricX};
        POINTF con = {c.containerX, c.containerX};
        EXPECT_EQ(c.hr, cs->TransformCoords(&him, &con, c.flags)) << c.flags;
        EXPECT_EQ(c.wantHimetricX, him.x) << c.flags;
        EXPECT_EQ(c.wantHimetricX, him.y) << c.flags;
        EXPECT_FLOAT_EQ(c.wantContainerX, con.x) << c.flags;
    }
    EXPECT_EQ(S_OK, cs->OnFocus(TRUE));
    EXPECT_TRUE(host->state & HS_FOCUS);
    EXPECT_EQ(S_OK, cs->OnFocus(FALSE));
    EXPECT_FALSE(host->state & HS_FOCUS);
    cs->Release();
}

TEST_F(HostSites, ContainerEnumeratesItsOneControl) {
    AmbientRecorder control;
    host->unknown = &control;
    IOleContainer* oc = Get<IOleContainer>(IID_IOleContainer);
    IEnumUnknown* e = nullptr;
    ASSERT_EQ(S_OK, oc->EnumObjects(OLECONTF_EMBEDDINGS, &e));
    IUnknown* got[2] = {nullptr, nullptr};
    ULONG fetched = 9;
    // A count of 0 is refused, yet fetched is still set to 0, so a caller that ignores the result
    // sees no objects.
    EXPECT_EQ(E_INVALIDARG, e->Next(0, got, &fetched));
    EXPECT_EQ(0u, fetched);
    // With a null fetched, a request for 2 is refused, as the caller could not learn how many
    // came; a request for 1 is accepted below.
    EXPECT_EQ(E_POINTER, e->Next(2, got, nullptr));
    // Asking for 2 of 1 hands out nothing and does not move the position: the next call for 1
    // still succeeds.
    EXPECT_EQ(S_FALSE, e->Next(2, got, &fetched));
    EXPECT_EQ(nullptr, got[0]);
    ASSERT_EQ(S_OK, e->Next(1, got, nullptr));
    EXPECT_EQ(static_cast<IUnknown*>(&control), got[0]);
    got[0]->Release();
    EXPECT_EQ(S_FALSE, e->Next(1, got, &fetched));
    EXPECT_EQ(0u, fetched);
    IEnumUnknown* copy = nullptr;
    // The clone starts at the first object although e stands at its end, so it does not copy the
    // position.
    ASSERT_EQ(S_OK, e->Clone(&copy));
    ASSERT_EQ(S_OK, copy->Next(1, got, &fetched));
    EXPECT_EQ(1u, fetched);
    got[0]->Release();
    copy->Release();
    EXPECT_EQ(S_OK, e->Reset());
    EXPECT_EQ(E_INVALIDARG, e->Skip(0));
    // Skipping past the end gives S_FALSE but does move there, as the following Next shows.
    EXPECT_EQ(S_FALSE, e->Skip(2));
    EXPECT_EQ(S_FALSE, e->Next(1, got, &fetched));
    e->Release();
    // The enumerators gave back every reference they took.
    EXPECT_EQ(1u, control.refs);
    EXPECT_EQ(S_OK, oc->LockContainer(TRUE));
    EXPECT_TRUE(host->state & HS_LOCKED);
    EXPECT_EQ(S_OK, oc->LockContainer(FALSE));
    EXPECT_FALSE(host->state & HS_LOCKED);
    oc->Release();
}

TEST_F(HostSites, InPlaceSiteGivesItsWindowContextAndOneDCAtATime) {
    IOleInPlaceSiteWindowless* ips = Get<IOleInPlaceSiteWindowless>(IID_IOleInPlaceSiteWindowless);
    IOleInPlaceFrame* frame = reinterpret_cast<IOleInPlaceFrame*>(1);
    IOleInPlaceUIWindow* doc = reinterpret_cast<IOleInPlaceUIWindow*>(1);
    RECT pos, clip;
    OLEINPLACEFRAMEINFO info = {};
    // Even when the call fails on the missing info, both outputs are cleared, so the caller is not
    // left with the bogus pointers.
    EXPECT_EQ(E_POINTER, ips->GetWindowContext(&frame, &doc, &pos, &clip, nullptr));
    EXPECT_EQ(nullptr, frame);
    EXPECT_EQ(nullptr, doc);
    ASSERT_EQ(S_OK, ips->GetWindowContext(&frame, &doc, &pos, &clip, &info));
    RECT client;
    GetClientRect(window, &client);
    EXPECT_TRUE(EqualRect(&client, &pos));
    EXPECT_TRUE(EqualRect(&client, &clip));
    // 20 bytes is the structure in a 32-bit build, five fields of 4; the host fills in cb itself,
    // as info starts zeroed.
    EXPECT_EQ(20u, info.cb);
    EXPECT_FALSE(info.fMDIApp);
    EXPECT_EQ(GetParent(window), info.hwndFrame);
    EXPECT_NE(nullptr, info.haccel);
    EXPECT_EQ(1u, info.cAccelEntries);
    IOleInPlaceFrame* asFrame = nullptr;
    EXPECT_EQ(S_OK, frame->QueryInterface(IID_IOleInPlaceFrame, reinterpret_cast<void**>(&asFrame)));
    if (asFrame) asFrame->Release();
    // The document window is a UI window without the frame's role, so it must not pass for a
    // frame.
    EXPECT_EQ(E_NOINTERFACE, doc->QueryInterface(IID_IOleInPlaceFrame, reinterpret_cast<void**>(&asFrame)));
    EXPECT_EQ(INPLACE_E_NOTOOLSPACE, frame->RequestBorderSpace(nullptr));
    EXPECT_EQ(S_FALSE, frame->TranslateAccelerator(nullptr, 0));
    HWND fw = nullptr;
    ASSERT_EQ(S_OK, frame->GetWindow(&fw));
    wchar_t title[64] = L"", cls[64] = L"";
    GetWindowTextW(fw, title, 64);
    GetClassNameW(fw, cls, 64);
    EXPECT_STREQ(L"QEL Frame Window", title);
    EXPECT_STREQ(L"HappyActiveXcontrol", cls);
    EXPECT_FALSE(IsWindowVisible(fw));
    HWND uw = nullptr;
    ASSERT_EQ(S_OK, doc->GetWindow(&uw));
    GetWindowTextW(uw, title, 64);
    EXPECT_STREQ(L"QEL UI Window", title);
    // These are the test's references; the host keeps the objects until ReleaseControl, and the
    // handles in fw and uw serve to check afterwards that the windows are gone.
    frame->Release();
    doc->Release();

    HDC dc = nullptr, second = nullptr;
    ASSERT_EQ(S_OK, ips->GetDC(nullptr, OLEDC_OFFSCREEN, &dc));
    EXPECT_NE(nullptr, dc);
    // While one DC is out, a second request fails and clears its output; after ReleaseDC the next
    // request succeeds, which shows that the host no longer counts the first as lent.
    EXPECT_EQ(E_FAIL, ips->GetDC(nullptr, 0, &second));
    EXPECT_EQ(nullptr, second);
    EXPECT_EQ(S_OK, ips->ReleaseDC(dc));
    ASSERT_EQ(S_OK, ips->GetDC(nullptr, OLEDC_NODRAW, &second));
    EXPECT_EQ(S_OK, ips->ReleaseDC(second));
    EXPECT_EQ(E_POINTER, ips->GetDC(nullptr, 0, nullptr));

    EXPECT_EQ(S_FALSE, ips->GetFocus());
    EXPECT_EQ(S_OK, ips->SetFocus(TRUE));
    EXPECT_EQ(S_OK, ips->GetFocus());
    // Focus and capture are tracked separately: taking the focus did not set the capture.
    EXPECT_EQ(S_FALSE, ips->GetCapture());
    EXPECT_EQ(S_OK, ips->SetCapture(TRUE));
    EXPECT_EQ(S_OK, ips->GetCapture());
    EXPECT_EQ(S_OK, ips->SetCapture(FALSE));
    EXPECT_EQ(S_FALSE, ips->GetCapture());
    // Releasing the control gives the frame objects and their windows back.
    host->ReleaseControl();
    EXPECT_EQ(nullptr, host->frame);
    EXPECT_FALSE(IsWindow(fw));
    EXPECT_FALSE(IsWindow(uw));
    ips->Release();
}

}  // namespace
