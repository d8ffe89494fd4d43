// Unit tests of the exception guard behind the memory probes.
#include <gtest/gtest.h>

#include "system/system_services.h"

TEST(Guard, ProbesTellReadableFromFaulting) {
    static char data[64];
    EXPECT_EQ(PointerProbeRead(data, sizeof data), 0);
    EXPECT_EQ(PointerProbeWrite(data, sizeof data), 0);
    EXPECT_NE(PointerProbeRead(reinterpret_cast<void*>(0x10), 4), 0);
    void* ro = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READONLY);
    EXPECT_EQ(PointerProbeRead(ro, 4096), 0);
    EXPECT_NE(PointerProbeWrite(ro, 4096), 0) << "a read-only page cannot be written";
    VirtualFree(ro, 0, MEM_RELEASE);
    // The guard survives being used many times.
    for (int i = 0; i < 100; ++i) ASSERT_NE(PointerProbeRead(reinterpret_cast<void*>(uintptr_t(8 + i)), 1), 0);
}
