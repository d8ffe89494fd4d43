// Unit tests of the WOW64 helpers as a 32-bit Windows answers them.
#include <gtest/gtest.h>

#include "engine/process_state.h"
#include "system/wow64.h"
#include "test_context.h"

TEST(Wow64, ThirtyTwoBitWindowsAnswersNothingToDo) {
    TestContext t;
    ASSERT_FALSE(IsWow64) << "the test prefix is a 32-bit Windows";
    EXPECT_EQ(Wow64FsRedirection(t.get(), "Disable", 0), -1);
    EXPECT_EQ(Wow64FsRedirection(t.get(), "revert", 1), -1);
    EXPECT_EQ(Wow64FsRedirection(t.get(), "Other", 0), -1);
    EXPECT_EQ(WinProcessIs64Bit(GetDesktopWindow()), 0);
}
