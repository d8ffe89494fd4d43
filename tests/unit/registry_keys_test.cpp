// Unit tests of the open-key table, the key path text and the view
// rules behind the registry built-ins.
#include <gtest/gtest.h>

#include "engine/errors.h"
#include "engine/process_state.h"
#include "system/registry_keys.h"
#include "test_context.h"

namespace {
// Makes a handle out of a number. No key is opened; the table tests need only distinct values.
HKEY Key(uintptr_t n) { return reinterpret_cast<HKEY>(n); }
}  // namespace

// Keys 0x100, 0x200 and 0x300 fill entries 0, 1 and 2, so removing 0x200 leaves a gap in the
// middle. Adding a known key still answers 1 although its flags stay as they were; removing an
// unknown one answers 0.
TEST(RegistryKeys, TableKeepsFirstFlagsReusesFreeEntriesAndGrows) {
    TestContext t;
    ScriptContext* ctx = t.get();
    EXPECT_EQ(RegKeyTableFlags(ctx, Key(0x100)), 0) << "no table yet";
    ASSERT_EQ(RegKeyTableAdd(ctx, Key(0x100), REGKEY_REMOTE32), 1);
    ASSERT_EQ(RegKeyTableAdd(ctx, Key(0x100), REGKEY_REMOTE64), 1);
    EXPECT_EQ(RegKeyTableFlags(ctx, Key(0x100)), REGKEY_REMOTE32) << "a second add keeps the first flags";
    RegKeyTableAdd(ctx, Key(0x200), REGKEY_REMOTE64);
    RegKeyTableAdd(ctx, Key(0x300), REGKEY_REMOTE64);
    EXPECT_EQ(RegKeyTableRemove(ctx, Key(0x200)), 1);
    EXPECT_EQ(RegKeyTableRemove(ctx, Key(0x200)), 0);
    RegKeyTableAdd(ctx, Key(0x400), REGKEY_REMOTE32);   // takes the free entry 1
    EXPECT_EQ(RegKeyTableFlags(ctx, Key(0x400)), REGKEY_REMOTE32);
    // Far more keys than one block holds.
    for (uintptr_t i = 1; i <= 300; ++i) ASSERT_EQ(RegKeyTableAdd(ctx, Key(0x10000 + i), REGKEY_REMOTE64), 1);
    // A second loop, run after all the adds, so that entries lost while the table grew would show
    // up.
    for (uintptr_t i = 1; i <= 300; ++i) ASSERT_EQ(RegKeyTableFlags(ctx, Key(0x10000 + i)), REGKEY_REMOTE64);
    EXPECT_EQ(RegKeyTableFlags(ctx, Key(0x100)), REGKEY_REMOTE32);
    RegKeyTableFree(ctx);
    EXPECT_EQ(RegKeyTableFlags(ctx, Key(0x100)), 0);
}

TEST(RegistryKeys, KeyPathSplits) {
    TestContext t;
    ScriptContext* ctx = t.get();
    // Each buffer holds 15 characters and the terminating null, which the last two cases exceed.
    char sub[16], value[16];
    struct Case { const char* spec; int answer; const char* sub; const char* value; int error; };
    // The value name runs from the first "[" to the closing "]" at the end, so "a[b]c]" gives
    // "b]c", and a backslash before the bracket is dropped. A missing "]" is error 1402. Sixteen
    // characters before a bracket fail with 1460, yet an overlong path without brackets is cut to
    // 15 and still answers 1.
    const Case cases[] = {
        {"", 0, "", "", 0},
        {"a\\b", 1, "a\\b", "", 0},
        {"a\\b\\[v]", 1, "a\\b", "v", 0},
        {"a[b]c]", 1, "a", "b]c", 0},
        {"[]", 1, "", "", 0},
        {"[v", 0, "", "", 1402},
        {"a[v", 0, "a", "", 1402},
        {"abcdefghijklmnop[v]", 0, "", "", 1460},
        {"abcdefghijklmnopqrs", 1, "abcdefghijklmno", "", 0},
    };
    for (const Case& c : cases) {
        SetError(ctx, 0);
        EXPECT_EQ(RegKeySpecSplit(ctx, c.spec, sub, sizeof sub, value, sizeof value), c.answer) << c.spec;
        EXPECT_STREQ(sub, c.sub) << c.spec;
        EXPECT_STREQ(value, c.value) << c.spec;
        EXPECT_EQ(ctx->err.error, c.error) << c.spec;
    }
}

TEST(RegistryKeys, ViewsOfRemoteSystems) {
    TestContext t;
    ScriptContext* ctx = t.get();
    // Both outputs start at 1 so that the zeros expected below prove they were written.
    REGSAM bits = 1;
    int isExplicit = 1;
    // A remote 32-bit system never gets view bits.
    ASSERT_EQ(RegViewAccess(ctx, 64, REGKEY_REMOTE32, &isExplicit, &bits), 1);
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ(isExplicit, 0);
    // A remote 64-bit system does, with every default.
    struct Case { int view, def; REGSAM bits; int isExplicit; };
    // A view argument of 32 or 64 wins over the default setting. With view 0 the default decides:
    // 32 and 64 count as explicit, while 1 (32-bit) and 2 or 0 (64-bit here) do not.
    const Case cases[] = {{32, 2, KEY_WOW64_32KEY, 1}, {64, 1, KEY_WOW64_64KEY, 1}, {0, 1, KEY_WOW64_32KEY, 0},
                          {0, 32, KEY_WOW64_32KEY, 1}, {0, 64, KEY_WOW64_64KEY, 1}, {0, 2, KEY_WOW64_64KEY, 0},
                          {0, 0, KEY_WOW64_64KEY, 0}};
    for (const Case& c : cases) {
        ctx->settings.registryView = c.def;
        ASSERT_EQ(RegViewAccess(ctx, c.view, REGKEY_REMOTE64, &isExplicit, &bits), 1);
        EXPECT_EQ(bits, c.bits) << c.view << " " << c.def;
        EXPECT_EQ(isExplicit, c.isExplicit) << c.view << " " << c.def;
    }
    ctx->settings.registryView = 1;
    // The same path passes when the 32-bit view comes from default 1, but is refused when the call
    // asks for 32 explicitly.
    EXPECT_EQ(RegViewCheck(ctx, 0, "x\\wow6432node", REGKEY_REMOTE64, &bits), 1);
    EXPECT_EQ(RegViewCheck(ctx, 32, "x\\wow6432node", REGKEY_REMOTE64, &bits), 0);
    EXPECT_EQ(ctx->err.error, 1458);
    SetError(ctx, 0);
    EXPECT_EQ(RegViewAccess(ctx, 33, 0, &isExplicit, &bits), 0);
    EXPECT_EQ(ctx->err.error, 1822);
}
