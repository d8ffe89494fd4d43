// Unit tests of the per-thread lists kept in system thread slots: each
// thread sees only its own array pins and its own exception guard, also
// while another thread holds entries of its own.
#include <gtest/gtest.h>

#include "engine/array_store.h"
#include "engine/guard.h"
#include "engine/thread_slot.h"
#include "system/system_services.h"
#include "test_context.h"

namespace {

struct PinProbe {
    uint32_t slot;
    HANDLE pinned, release;
    DWORD faultCode;
};

DWORD WINAPI PinOnOtherThread(void* arg) {
    auto* p = static_cast<PinProbe*>(arg);
    ArrayPin pin{nullptr, nullptr, &p->slot};
    ArrayPinPush(&pin);
    // A fault on this thread comes back to this thread's guard.
    p->faultCode = GuardedCall([](void*) { *static_cast<volatile int*>(nullptr) = 1; }, nullptr);
    SetEvent(p->pinned);
    WaitForSingleObject(p->release, 10000);
    ArrayPinPop(&pin);
    return 0;
}

struct Tag {};
ThreadSlot<Tag> g_slot;
Tag g_mine, g_theirs;

DWORD WINAPI SetOnOtherThread(void*) {
    if (g_slot.get() != nullptr) return 1;
    g_slot.get() = &g_theirs;
    return g_slot.get() == &g_theirs ? 0 : 2;
}

}  // namespace

TEST(ThreadSlot, EachThreadItsOwnPointer) {
    EXPECT_EQ(g_slot.get(), nullptr);
    g_slot.get() = &g_mine;
    HANDLE t = CreateThread(nullptr, 0, SetOnOtherThread, nullptr, 0, nullptr);
    ASSERT_NE(t, nullptr);
    WaitForSingleObject(t, 10000);
    DWORD code = 99;
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(g_slot.get(), &g_mine);
    g_slot.get() = nullptr;
}

TEST(ThreadSlot, PinsAndGuardsStayWithTheirThread) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    const uint32_t oldBlock = 0x1230, newBlock = 0x4560;
    PinProbe other{oldBlock, CreateEvent(nullptr, TRUE, FALSE, nullptr), CreateEvent(nullptr, TRUE, FALSE, nullptr), 0};
    HANDLE t = CreateThread(nullptr, 0, PinOnOtherThread, &other, 0, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(WaitForSingleObject(other.pinned, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(other.faultCode, DWORD(EXCEPTION_ACCESS_VIOLATION));

    uint32_t here = oldBlock, outer = oldBlock;
    ArrayPin outerPin{nullptr, nullptr, &outer}, pin{nullptr, nullptr, &here};
    ArrayPinPush(&outerPin);
    ArrayPinPush(&pin);
    // The guard of this thread still works while the other thread has used its own.
    EXPECT_NE(PointerProbeRead(reinterpret_cast<void*>(0x10), 4), 0);
    ArrayRebindRefs(ctx, reinterpret_cast<ArrayBlockHeader*>(uintptr_t(newBlock)),
                    reinterpret_cast<ArrayBlockHeader*>(uintptr_t(oldBlock)));
    EXPECT_EQ(here, newBlock);
    EXPECT_EQ(outer, newBlock);
    EXPECT_EQ(other.slot, oldBlock) << "a pin of another thread is not this thread's holder";
    // Popped out of order, the list keeps the other pin.
    ArrayPinPop(&outerPin);
    here = oldBlock;
    ArrayRebindRefs(ctx, reinterpret_cast<ArrayBlockHeader*>(uintptr_t(newBlock)),
                    reinterpret_cast<ArrayBlockHeader*>(uintptr_t(oldBlock)));
    EXPECT_EQ(here, newBlock);
    ArrayPinPop(&pin);

    SetEvent(other.release);
    WaitForSingleObject(t, 10000);
    CloseHandle(t);
    CloseHandle(other.pinned);
    CloseHandle(other.release);
}
