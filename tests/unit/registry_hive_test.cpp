// Unit test of RegLoadHive and RegUnloadHive with a hive file that the test
// saves from a key of its own.
#include <gtest/gtest.h>

#include "builtin_ids.h"
#include "engine/errors.h"
#include "system/privileges.h"
#include "text_call.h"

// Saves a small key to a file, loads that file under HKEY_USERS through the built-in, reads the
// value back with plain Windows calls and unloads it again. The source key must be saved before it
// is deleted, and the file can go only after the unload.
void BiRegistry(BUILTIN_ARGS);

TEST(RegistryHive, LoadedUnderUsersAndUnloaded) {
    TestContext t;
    HKEY src = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\QelHiveSource", &src), ERROR_SUCCESS);
    // Size 12 is the 11 characters plus the terminating null.
    RegSetValueExA(src, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("in the hive"), 12);
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string file = std::string(temp) + "qel_test.hiv";
    // RegSaveKey refuses to overwrite an existing file, so a leftover from an earlier run must go.
    DeleteFileA(file.c_str());
    PrivilegeSaved backup{};
    PrivilegeEnable(t.get(), "SeBackupPrivilege", &backup);
    LONG saved = RegSaveKeyA(src, file.c_str(), nullptr);
    PrivilegeRestore(&backup);
    RegCloseKey(src);
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\QelHiveSource");
    // Checked only after the cleanup, because a failed ASSERT leaves the test at once.
    ASSERT_EQ(saved, ERROR_SUCCESS) << "RegSaveKey";

    TOut r = TextCall(t, BiRegistry, {N(int32_t(uintptr_t(HKEY_USERS))), S("QelHive"), S(file)}, true,
                      KW_REGLOADHIVE);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.ival, 1);
    char value[32] = "";
    DWORD size = sizeof value;
    HKEY loaded = nullptr;
    if (RegOpenKeyExA(HKEY_USERS, "QelHive", 0, KEY_READ, &loaded) == ERROR_SUCCESS) {
        RegQueryValueExA(loaded, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
        // An open handle into the hive would make the unload fail.
        RegCloseKey(loaded);
    }
    EXPECT_STREQ(value, "in the hive");
    r = TextCall(t, BiRegistry, {N(int32_t(uintptr_t(HKEY_USERS))), S("QelHive")}, true, KW_REGUNLOADHIVE);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.ival, 1);
    EXPECT_NE(RegOpenKeyExA(HKEY_USERS, "QelHive", 0, KEY_READ, &loaded), ERROR_SUCCESS) << "unloaded";
    r = TextCall(t, BiRegistry, {N(int32_t(uintptr_t(HKEY_USERS))), S("QelHive")}, true, KW_REGUNLOADHIVE);
    EXPECT_NE(r.error, 0) << "not loaded any more";
    DeleteFileA(file.c_str());
}
