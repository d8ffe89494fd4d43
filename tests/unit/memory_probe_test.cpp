// Unit tests of the memory probes and of enabling a privilege for one
// operation.
#include <gtest/gtest.h>

#include "system/memory_probe.h"
#include "system/privileges.h"
#include "test_context.h"

TEST(MemoryProbe, FreedAndReadOnlyPages) {
    EXPECT_EQ(PointerProbeRead(nullptr, 0), 0) << "a count of 0 touches nothing";
    uint8_t* page = static_cast<uint8_t*>(VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(page, nullptr);
    page[4095] = 0x5A;
    EXPECT_EQ(PointerProbeWrite(page, 4096), 0);
    EXPECT_EQ(page[4095], 0x5A) << "the write probe keeps the data";
    DWORD old;
    VirtualProtect(page, 4096, PAGE_READONLY, &old);
    EXPECT_EQ(PointerProbeWrite(page, 4096), 1);
    EXPECT_EQ(page[4095], 0x5A);
    EXPECT_EQ(PointerProbeRead(page, 4096), 0);
    // A range that runs from a mapped page into a freed one.
    VirtualFree(page + 4096, 4096, MEM_DECOMMIT);
    EXPECT_EQ(PointerProbeRead(page + 4000, 200), 1);
    VirtualFree(page, 0, MEM_RELEASE);
    EXPECT_EQ(PointerProbeRead(page, 1), 1) << "a freed page";
    EXPECT_EQ(PointerProbeWrite(page, 1), 1);
}

TEST(Privileges, EnabledForOneOperationAndPutBack) {
    TestContext t;
    PrivilegeSaved saved{};
    ASSERT_EQ(PrivilegeEnable(t.get(), "SeRestorePrivilege", &saved), 1);
    EXPECT_NE(saved.token, nullptr);
    PrivilegeRestore(&saved);
    EXPECT_EQ(saved.token, nullptr);
    PrivilegeRestore(&saved);   // nothing owed any more
    EXPECT_EQ(PrivilegeEnable(t.get(), "SeNoSuchPrivilege"), 0);
    EXPECT_EQ(t.get()->err.error, 0) << "the error word is left alone";
}
