// Tests of the control host window outside a dialog: a host window made by
// a program in a window of its own (the class is global) creates its
// control and goes away without posting a quit message into that
// program's message loop. The control is a bare in-process object
// registered for this process only.
#include "com/com_host.h"
#include "test_context.h"

#include <gtest/gtest.h>

namespace {

const CLSID kBareControl = {0x5C0A4D1F, 0x7E2B, 0x4C61, {0x9A, 0x55, 0x3B, 0x1D, 0x2E, 0x6F, 0x7A, 0x0F}};

// An object with nothing but IUnknown: the host sites and shows nothing.
class Bare : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        *out = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs)); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(InterlockedDecrement(&refs)); }
    LONG refs = 0;
};

class BareFactory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        *out = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
        *out = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        ++made;
        return object.QueryInterface(riid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    Bare object;
    int made = 0;
};

bool QuitWaits() {
    MSG m;
    return PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != 0;
}

TEST(ControlHost, HostInAProgramsOwnWindowLeavesNoQuitMessage) {
    TestContext tc;
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    BareFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, CoRegisterClassObject(kBareControl, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));
    QelComWinRegister(1);
    HWND frame = CreateWindowExW(0, L"STATIC", L"program", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    ComHostCreateBlock block = {36, tc.get(), nullptr, nullptr, 0, nullptr, CLR_INVALID, 1, 0};
    MSG drain;
    while (PeekMessageW(&drain, nullptr, 0, 0, PM_REMOVE)) {}
    for (int round = 0; round < 2; ++round) {
        HWND host = CreateWindowExW(0, L"QelComWin", L"{5C0A4D1F-7E2B-4C61-9A55-3B1D2E6F7A0F}", WS_CHILD | WS_VISIBLE,
                                    0, 0, 100, 50, frame, nullptr, nullptr, &block);
        ASSERT_NE(nullptr, host);
        EXPECT_EQ(round + 1, factory.made);
        EXPECT_GT(factory.object.refs, 0);
        // Without IDispatch or in-place activation the requests answer 0.
        MSG key = {host, WM_KEYDOWN, VK_F5, 0, 0, {0, 0}};
        EXPECT_EQ(0, SendMessageW(host, 895, 0, LPARAM(&key)));
        IDispatch* d = reinterpret_cast<IDispatch*>(1);
        EXPECT_EQ(E_FAIL, ComHostGetDispatch(host, &d));
        EXPECT_EQ(nullptr, d);
        // The second host goes with the program's window, not by itself.
        if (round == 0) DestroyWindow(host);
        else DestroyWindow(frame);
        EXPECT_FALSE(IsWindow(host));
        EXPECT_EQ(0, factory.object.refs) << "round " << round;
        EXPECT_FALSE(QuitWaits()) << "round " << round;
    }
    CoRevokeClassObject(cookie);
    OleUninitialize();
}

TEST(ControlHost, HostWithoutItsCreationBlockIsNotMade) {
    TestContext tc;
    QelComWinRegister(1);
    ComHostCreateBlock shortBlock = {32, tc.get(), nullptr, nullptr, 0, nullptr, CLR_INVALID, 1, 0};
    EXPECT_EQ(nullptr, CreateWindowExW(0, L"QelComWin", L"QelTest.Control", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                       nullptr, &shortBlock));
    EXPECT_EQ(nullptr, CreateWindowExW(0, L"QelComWin", L"QelTest.Control", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                       nullptr, nullptr));
    EXPECT_FALSE(QuitWaits());
}

}  // namespace
