// Unit tests of the DDE client's callback: a conversation that the server
// ends frees its channel and leaves the context map.
#include <gtest/gtest.h>

#include "dialogs/dialog_map.h"
#include "system/dde_client.h"
#include "test_context.h"

extern "C" HDDEDATA CALLBACK ClientCallback(UINT type, UINT, HCONV conv, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR);

TEST(DdeClient, ServerDisconnectFreesTheChannel) {
    TestContext t;
    ScriptContext* ctx = t.get();
    HCONV conv = reinterpret_cast<HCONV>(0x5150);
    HCONV other = reinterpret_cast<HCONV>(0x5160);
    ctx->system.ddeChannels[4] = DdeChannel{conv, nullptr, nullptr};
    ctx->system.ddeChannels[6] = DdeChannel{other, nullptr, nullptr};
    DlgPointRegisterOwner(reinterpret_cast<HWND>(conv), ctx);
    DlgPointRegisterOwner(reinterpret_cast<HWND>(other), ctx);
    EXPECT_EQ(ClientCallback(XTYP_DISCONNECT, 0, conv, nullptr, nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(ctx->system.ddeChannels[4].conv, nullptr) << "channel 5 is free again";
    EXPECT_EQ(ctx->system.ddeChannels[6].conv, other) << "other channels stay";
    EXPECT_EQ(DlgPointLookupOwner(reinterpret_cast<HWND>(conv)), nullptr) << "and the map forgets it";
    EXPECT_EQ(DlgPointLookupOwner(reinterpret_cast<HWND>(other)), ctx);
    // A conversation of no context is passed over.
    EXPECT_EQ(ClientCallback(XTYP_DISCONNECT, 0, reinterpret_cast<HCONV>(0x5170), nullptr, nullptr, nullptr, 0, 0),
              nullptr);
    ctx->system.ddeChannels[6] = DdeChannel{nullptr, nullptr, nullptr};
    DlgPointReleaseOwner(reinterpret_cast<HWND>(other));
}
