// The scoped keeper of the error word: what each mode puts back, given the
// word before the work and the word the work leaves.
#include <gtest/gtest.h>

#include "engine/errors.h"
#include "test_context.h"

namespace {

struct KeepCase {
    ErrorKeep how;
    uint16_t  before;     // the word when the keeper is made
    uint16_t  seenByWork; // what the work finds in the word
    uint16_t  workSets;   // what the work leaves (0: nothing)
    uint16_t  after;      // the word when the scope has ended
};

TEST(ErrorWordKeeper, ModesPutBackWhatTheySay) {
    const KeepCase cases[] = {
        // Aside: cleared for the work, back when the work set none.
        {ErrorKeep::Aside, 1234, 0, 0, 1234},
        {ErrorKeep::Aside, 1234, 0, 3052, 3052},
        // Always: back whatever the work did.
        {ErrorKeep::Always, 1234, 1234, 3052, 1234},
        {ErrorKeep::Always, 0, 0, 3052, 0},
        // UnlessNew: not cleared; back when the word is 0 at the end.
        {ErrorKeep::UnlessNew, 1234, 1234, 3052, 3052},
        {ErrorKeep::UnlessNew, 0, 0, 3052, 3052},
        // OverNew: a kept word wins; a kept 0 leaves the work's word.
        {ErrorKeep::OverNew, 1234, 1234, 3052, 1234},
        {ErrorKeep::OverNew, 0, 0, 3052, 3052},
        // UnlessStop: back unless the work ended the run.
        {ErrorKeep::UnlessStop, 1234, 1234, 3052, 1234},
        {ErrorKeep::UnlessStop, 1234, 1234, CTRL_HOST_STOP, CTRL_HOST_STOP},
    };
    TestContext tc;
    ScriptContext* ctx = tc.get();
    for (const KeepCase& c : cases) {
        SetError(ctx, c.before);
        {
            ErrorWordKeeper keep(ctx, c.how);
            EXPECT_EQ(ctx->err.error, c.seenByWork) << int(c.how) << " " << c.before;
            EXPECT_EQ(keep.Kept(), c.before);
            if (c.workSets) SetError(ctx, c.workSets);
        }
        EXPECT_EQ(ctx->err.error, c.after) << int(c.how) << " " << c.before << " " << c.workSets;
    }
}

TEST(ErrorWordKeeper, RestoreOnceAndDismiss) {
    TestContext tc;
    ScriptContext* ctx = tc.get();
    SetError(ctx, 1234);
    {
        ErrorWordKeeper keep(ctx, ErrorKeep::Always);
        SetError(ctx, 3052);
        keep.Restore();
        EXPECT_EQ(ctx->err.error, 1234);
        SetError(ctx, 3062);  // after Restore the scope's end leaves the word alone
    }
    EXPECT_EQ(ctx->err.error, 3062);
    {
        ErrorWordKeeper keep(ctx, ErrorKeep::Always);
        SetError(ctx, 3052);
        keep.Dismiss();
    }
    EXPECT_EQ(ctx->err.error, 3052);
}

}  // namespace
