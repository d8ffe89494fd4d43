// Tests of the key-name table.
#include "dialogs/key_names.h"

#include <gtest/gtest.h>
#include <string.h>

TEST(KeyNames, TableRowsAndLookups) {
    EXPECT_STREQ(KeyNameTable[0].name, "BACKSPACE");
    EXPECT_STREQ(KeyNameTable[KEY_NAME_ROWS - 1].name, "xyz");
    for (const KeyNameRow& r : KeyNameTable) {
        EXPECT_LE(strlen(r.name), size_t(KEY_NAME_MAX)) << r.name;
        EXPECT_EQ(KeyNameFindW(r.nameW), KeyNameFind(r.name)) << r.name;
    }
    EXPECT_EQ(KeyNameToVk("F5"), VK_F5);
    EXPECT_EQ(KeyNameToVk("NUMPAD*"), VK_MULTIPLY);
    EXPECT_EQ(KeyNameToVk("ENTER"), 0x0D);
    EXPECT_EQ(KeyNameTable[KeyNameFind("DEL")].word, 0x102E);
    EXPECT_EQ(KeyNameTable[KeyNameFind("SPACE")].word, 0x0020);
    EXPECT_EQ(KeyNameToVk("del"), 0);   // names are matched as given (upper case)
    EXPECT_EQ(KeyNameToVk("XYZ"), 0);   // the last row answers no upper-cased name
    EXPECT_EQ(KeyNameToVkW(L"PGUP"), VK_PRIOR);
    EXPECT_EQ(KeyNameFromCode(0xFF), KEY_NAME_ROWS - 1);
    EXPECT_EQ(KeyNameFromCode(0x2E), KeyNameFind("DELETE"));  // the first row with the code
}
