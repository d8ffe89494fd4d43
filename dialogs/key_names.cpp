// key_names.cpp: the key-name table and its lookups.
#include "dialogs/key_names.h"

#include <string.h>
#include <wchar.h>

// Translates key names to 16-bit key words and back by scanning one fixed table from the top. The
// narrow and wide lookups share the same rows, so a row number found by one also holds for the
// other. Row order matters: several names can stand for one key, and the reverse lookup answers
// with the one listed first.
#define K(n, w) {n, L##n, w}
// KEY_NAME_ROWS has to equal the number of rows written here. With too few, the remaining rows
// would be zeroed and their null names would reach strcmp.
const KeyNameRow KeyNameTable[KEY_NAME_ROWS] = {
    K("BACKSPACE", 0x0008), K("BS", 0x0008),      K("CLEAR", 0x100C),   K("DELETE", 0x102E),
    K("DEL", 0x102E),       K("DOWN", 0x1028),    K("END", 0x1023),     K("ENTER", 0x000D),
    K("ESCAPE", 0x001B),    K("ESC", 0x001B),     K("HELP", 0x102F),    K("HOME", 0x1024),
    K("INSERT", 0x102D),    K("INS", 0x102D),     K("LEFT", 0x1025),    K("PGDN", 0x1022),
    K("PGUP", 0x1021),      K("PRTSC", 0x102C),   K("RIGHT", 0x1027),   K("TAB", 0x1009),
    K("UP", 0x1026),        K("F1", 0x1070),      K("F2", 0x1071),      K("F3", 0x1072),
    K("F4", 0x1073),        K("F5", 0x1074),      K("F6", 0x1075),      K("F7", 0x1076),
    K("F8", 0x1077),        K("F9", 0x1078),      K("F10", 0x1079),     K("F11", 0x107A),
    K("F12", 0x107B),       K("F13", 0x107C),     K("F14", 0x107D),     K("F15", 0x107E),
    K("F16", 0x107F),       K("SPACE", 0x0020),   K("SP", 0x0020),      K("NUMPAD0", 0x1060),
    K("NUMPAD1", 0x1061),   K("NUMPAD2", 0x1062), K("NUMPAD3", 0x1063), K("NUMPAD4", 0x1064),
    K("NUMPAD5", 0x1065),   K("NUMPAD6", 0x1066), K("NUMPAD7", 0x1067), K("NUMPAD8", 0x1068),
    K("NUMPAD9", 0x1069),   K("NUMPAD*", 0x106A), K("NUMPAD+", 0x106B), K("NUMPAD-", 0x106D),
    K("NUMPAD.", 0x106E),   K("NUMPAD/", 0x106F), K("xyz", 0x00FF),
};
#undef K

int KeyNameFind(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < KEY_NAME_ROWS; ++i)
        if (strcmp(KeyNameTable[i].name, name) == 0) return i;
    return -1;
}

int KeyNameFindW(const wchar_t* name) {
    if (!name) return -1;
    for (int i = 0; i < KEY_NAME_ROWS; ++i)
        if (wcscmp(KeyNameTable[i].nameW, name) == 0) return i;
    return -1;
}

int KeyNameToVk(const char* name) {
    int i = KeyNameFind(name);
    // Masking drops the marker in the high byte: F1 is 0x1070 and gives 0x70.
    return i < 0 ? 0 : KeyNameTable[i].word & 0xFF;
}

int KeyNameToVkW(const wchar_t* name) {
    int i = KeyNameFindW(name);
    return i < 0 ? 0 : KeyNameTable[i].word & 0xFF;
}

int KeyNameFromCode(int code) {
    // Code 0x2E gives the DELETE row, which stands above DEL.
    for (int i = 0; i < KEY_NAME_ROWS; ++i)
        if ((KeyNameTable[i].word & 0xFF) == (code & 0xFF)) return i;
    return -1;
}
