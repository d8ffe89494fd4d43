// Unit test of the ANSI forms of the registry built-ins, which serve the
// Windows 95 family: the same operations as the UTF-16 forms that scripts
// reach on Windows NT.
#include <gtest/gtest.h>

#include "builtin_ids.h"
#include "text_call.h"

// Runs one table of registry calls against a key tree under HKEY_CURRENT_USER. The rows depend on
// their order: values are written before they are read, and the last two rows delete the tree and
// find it gone. The loop passes each row through TextCall and compares the error first, then the
// text or the integer. Listing subkeys needs a live handle, so that row has a branch of its own.
void BiRegistry(BUILTIN_ARGS);

namespace {
// The predefined handle goes in as a 32-bit script integer: 0x80000001 turns negative but keeps
// its bits.
TArg Hkcu() { return N(int32_t(uintptr_t(HKEY_CURRENT_USER))); }
}  // namespace

TEST(RegistryAnsi, ValuesKeysAndErrors) {
    TestContext t;
    const char* root = "Software\\QelTestAnsi";
    struct Case {
        int id;
        std::vector<TArg> args;
        int error;
        int32_t ival;
        const char* text;   // null: an integer answer
    };
    // Brackets name the value within a key. "a|b" is stored as two strings and read back joined by
    // the comma; "1f" is read as hex, 16 + 15 = 31; %SystemRoot% comes back unexpanded.
    const std::vector<Case> cases = {
        {KW_REGSETVALUE, {Hkcu(), S("Software\\QelTestAnsi\\k[s]"), S("text")}, 0, 1, nullptr},
        {KW_REGQUERYVALUE, {Hkcu(), S("Software\\QelTestAnsi\\k[s]")}, 0, 0, "text"},
        {KW_REGSETMULSZ, {Hkcu(), S("Software\\QelTestAnsi\\k[m]"), S("a|b"), S("|")}, 0, 1, nullptr},
        {KW_REGQUERYMULSZ, {Hkcu(), S("Software\\QelTestAnsi\\k[m]"), S(",")}, 0, 0, "a,b"},
        {KW_REGSETBIN, {Hkcu(), S("Software\\QelTestAnsi\\k[b]"), S("0a ff")}, 0, 1, nullptr},
        {KW_REGQUERYBIN, {Hkcu(), S("Software\\QelTestAnsi\\k[b]")}, 0, 0, "0A FF"},
        {KW_REGSETDWORD, {Hkcu(), S("Software\\QelTestAnsi\\k[d]"), S("1f"), N(1)}, 0, 1, nullptr},
        {KW_REGQUERYDWORD, {Hkcu(), S("Software\\QelTestAnsi\\k[d]")}, 0, 0, "31"},
        {KW_REGSETEXPSZ, {Hkcu(), S("Software\\QelTestAnsi\\k[e]"), S("%SystemRoot%")}, 0, 1, nullptr},
        {KW_REGQUERYEXPSZ, {Hkcu(), S("Software\\QelTestAnsi\\k[e]")}, 0, 0, "%SystemRoot%"},
        {KW_REGQUERYITEM, {Hkcu(), S("Software\\QelTestAnsi\\k")}, 0, 0, "b\td\te\tm\ts"},
        {KW_REGQUERYKEYS, {N(0)}, 0, 0, nullptr},   // replaced below by the opened key
        {KW_REGEXISTKEY, {Hkcu(), S("Software\\QelTestAnsi\\k")}, 0, 1, nullptr},
        {KW_REGSETBIN, {Hkcu(), S("Software\\QelTestAnsi\\k[b]"), S("0a0b")}, 1457, 0, nullptr},
        {KW_REGQUERYVALUE, {Hkcu(), S("Software\\QelTestAnsi\\k[b]")}, 1453, 0, nullptr},
        {KW_REGDELETEKEY, {Hkcu(), S("Software\\QelTestAnsi")}, 0, 1, nullptr},
        {KW_REGEXISTKEY, {Hkcu(), S("Software\\QelTestAnsi")}, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        // The handle exists only at run time, after earlier rows have created the key, so the
        // table cannot hold it.
        if (c.id == KW_REGQUERYKEYS) {
            HKEY h = nullptr;
            ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, root, 0, KEY_READ, &h), ERROR_SUCCESS);
            TOut r = TextCall(t, BiRegistry, {N(int32_t(uintptr_t(h)))}, false, c.id);
            EXPECT_EQ(r.text, "k");
            RegCloseKey(h);
            continue;
        }
        TOut r = TextCall(t, BiRegistry, c.args, false, c.id);
        EXPECT_EQ(r.error, c.error) << "id " << c.id;
        // For a row that expects an error, ival and text are not compared.
        if (c.error) continue;
        if (c.text) {
            EXPECT_TRUE(r.isText()) << "id " << c.id;
            EXPECT_EQ(r.text, c.text) << "id " << c.id;
        } else {
            EXPECT_EQ(r.ival, c.ival) << "id " << c.id;
        }
    }
}
