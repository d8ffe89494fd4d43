// Tests of the owner-window-to-context map of boxes and dialogs.
#include "dialogs/dialog_map.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// A top-level owner and a popup owned by it, as a box launcher sees them.
struct OwnedPopup {
    HWND owner;
    HWND popup;
    OwnedPopup() {
        owner = CreateWindowExA(0, "STATIC", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        popup = CreateWindowExA(0, "STATIC", "box", WS_POPUP, 0, 0, 10, 10, owner, nullptr, nullptr, nullptr);
    }
    // The popup goes first because destroying an owner window also destroys the windows it owns,
    // which would leave popup as a dead handle for the second call.
    ~OwnedPopup() {
        DestroyWindow(popup);
        DestroyWindow(owner);
    }
};

ScriptContext* Ctx(uintptr_t n) { return reinterpret_cast<ScriptContext*>(0x10000 + n * 16); }

TEST(DialogMap, FillsAtOneHundredOwnersAndReusesAnOwnersSlot) {
    DlgPointTableClear();
    std::vector<OwnedPopup*> boxes;
    for (int i = 0; i < DLG_MAP_SLOTS; ++i) {
        boxes.push_back(new OwnedPopup);
        EXPECT_EQ(DlgPointLookup(boxes.back()->popup, uintptr_t(Ctx(i))), Ctx(i));
    }
    EXPECT_EQ(DlgPointUsedCount(), DLG_MAP_SLOTS);
    OwnedPopup extra;
    // With the table full, a lookup that would register a new owner answers null instead of
    // pushing out an older entry.
    EXPECT_EQ(DlgPointLookup(extra.popup, uintptr_t(Ctx(500))), nullptr);
    // Registering an owner again overwrites its slot.
    EXPECT_EQ(DlgPointLookup(boxes[7]->popup, uintptr_t(Ctx(700))), Ctx(700));
    // Mode 2 reads without registering, so it shows what the line above really stored.
    EXPECT_EQ(DlgPointLookup(boxes[7]->popup, 2), Ctx(700));
    EXPECT_EQ(DlgPointUsedCount(), DLG_MAP_SLOTS);
    // An owner that has gone frees its slot for a new one.
    delete boxes[3];
    // Nulled so that the clean-up loop below deletes a null pointer, which does nothing, and not
    // the same box twice.
    boxes[3] = nullptr;
    EXPECT_EQ(DlgPointLookup(extra.popup, uintptr_t(Ctx(500))), Ctx(500));
    EXPECT_EQ(DlgPointLookup(extra.popup, 2), Ctx(500));
    for (OwnedPopup* b : boxes) delete b;
    DlgPointTableClear();
}

TEST(DialogMap, SilentLookupModesAndWindowsWithoutOwner) {
    DlgPointTableClear();
    OwnedPopup box;
    EXPECT_EQ(DlgPointLookup(box.popup, 2), nullptr);
    // When no context is found, mode 1 answers the number 1 as a pointer where mode 2 answers
    // null. Neither takes a slot.
    EXPECT_EQ(DlgPointLookup(box.popup, 1), reinterpret_cast<ScriptContext*>(1));
    EXPECT_EQ(DlgPointUsedCount(), 0);
    // A box without owner (a host without window) still finds its context.
    DlgPointScope scope = DlgPointEnter(nullptr, Ctx(1));
    // box.owner has no owner of its own, so it is matched by the entry made for the null owner.
    EXPECT_EQ(DlgPointLookup(box.owner, 2), Ctx(1));
    DlgPointLeave(scope);
    EXPECT_EQ(DlgPointLookup(box.owner, 2), nullptr);
    EXPECT_EQ(DlgPointUsedCount(), 0);
}

TEST(DialogMap, EnterAndLeaveNestAndLeaveTheMapAsItWas) {
    DlgPointTableClear();
    OwnedPopup box;
    // Many rounds make a slot that is not given back add up, and the count after the loop would
    // show it.
    for (int round = 0; round < 1000; ++round) {
        DlgPointScope outer = DlgPointEnter(box.owner, Ctx(1));
        EXPECT_EQ(DlgPointLookup(box.popup, 2), Ctx(1));
        DlgPointScope inner = DlgPointEnter(box.owner, Ctx(2));
        EXPECT_EQ(DlgPointLookup(box.popup, 2), Ctx(2));
        // Scopes are left in the reverse order of entering. Leaving the inner one brings back
        // Ctx(1), the entry it had covered, and leaving the outer one removes the owner
        // altogether.
        DlgPointLeave(inner);
        EXPECT_EQ(DlgPointLookup(box.popup, 2), Ctx(1));
        DlgPointLeave(outer);
        EXPECT_EQ(DlgPointLookup(box.popup, 2), nullptr);
    }
    EXPECT_EQ(DlgPointUsedCount(), 0);
}

TEST(DialogMap, ShutDownForgetsOnlyThatContext) {
    DlgPointTableClear();
    OwnedPopup a, b;
    DlgPointRegisterOwner(a.owner, Ctx(1));
    DlgPointRegisterOwner(b.owner, Ctx(2));
    DlgPointForgetContext(Ctx(1));
    EXPECT_EQ(DlgPointLookupOwner(a.owner), nullptr);
    EXPECT_EQ(DlgPointLookupOwner(b.owner), Ctx(2));
    // Forgetting Ctx(1) has emptied only a's slot, so b's must be released by its owner before the
    // count reaches 0.
    DlgPointReleaseOwner(b.owner);
    EXPECT_EQ(DlgPointUsedCount(), 0);
}

}  // namespace
