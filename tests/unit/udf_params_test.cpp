// Unit tests of the kept folded parameter names of user-defined functions:
// names folded as variable names are, a name given twice, functions that
// share a place, and a header read anew into a descriptor whose names are
// kept (which must not leave the old names in use).
#include <gtest/gtest.h>

#include "engine/udf.h"
#include "engine/udf_params.h"
#include "test_context.h"

#include <string.h>

namespace {

UdfDescriptor* Header(ScriptContext* ctx, int index, const char* text) {
    EXPECT_EQ(UdfSlotAlloc(ctx, index), 1);
    UdfDescriptor* d = UdfAt(ctx, index);
    EXPECT_EQ(ParseUdfHeader(ctx, text, d), 1) << text;
    return d;
}

}  // namespace

TEST(FoldedParams, NamesDistinctAndRenewed) {
    TestContext tc;
    struct Case {
        int         index;
        const char* header;
        const char* names[3];
        bool        distinct;
    } cases[] = {
        {0, " f(Alpha, BETA, gamma_1)", {"alpha", "beta", "gamma_1"}, true},
        {1, " g(x, X)", {"x", "x", nullptr}, false},
        {8, " h(One)", {"one", nullptr, nullptr}, true},  // the place of index 0
    };
    for (const Case& c : cases) {
        UdfDescriptor* d = Header(tc.get(), c.index, c.header);
        for (int round = 0; round < 2; ++round) {  // made, then kept
            const FoldedParams* f = FoldedParamsOf(tc.get(), d, c.index);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->distinct != 0, c.distinct) << c.header;
            for (int j = 0; j < 3 && c.names[j]; ++j) EXPECT_STREQ(f->names[j], c.names[j]) << c.header;
        }
    }
    // Index 0 lost its place to index 8; asked again, its names come back.
    UdfDescriptor* f0 = UdfAt(tc.get(), 0);
    EXPECT_STREQ(FoldedParamsOf(tc.get(), f0, 0)->names[1], "beta");
    // A header read anew into the same descriptor: its new names, not the kept ones.
    ASSERT_EQ(ParseUdfHeader(tc.get(), " f(Left, left)", f0), 1);
    const FoldedParams* renewed = FoldedParamsOf(tc.get(), f0, 0);
    EXPECT_STREQ(renewed->names[0], "left");
    EXPECT_STREQ(renewed->names[1], "left");
    EXPECT_EQ(renewed->distinct, 0);
}
