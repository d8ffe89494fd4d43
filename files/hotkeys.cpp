// hotkeys.cpp: the key-name table and the hot-key text conversions.
#include "files/hotkeys.h"

#include <string.h>

// Translates between hot-key texts and key words, using one table of names and virtual-key codes
// in both directions. Parsing upper-cases a name and looks its code up by text; formatting
// searches the same table by code and takes the first hit. The order of synonyms therefore
// matters: BACKSPACE stands before BS, so code 0x08 is written as "{BACKSPACE}", while both names
// are read.
const KeyName kKeyNames[] = {
    {"BACKSPACE", 0x08}, {"BS", 0x08},       {"CLEAR", 0x0C},    {"DELETE", 0x2E},   {"DEL", 0x2E},
    {"DOWN", 0x28},      {"END", 0x23},      {"ENTER", 0x0D},    {"ESCAPE", 0x1B},   {"ESC", 0x1B},
    {"HELP", 0x2F},      {"HOME", 0x24},     {"INSERT", 0x2D},   {"INS", 0x2D},      {"LEFT", 0x25},
    {"PGDN", 0x22},      {"PGUP", 0x21},     {"PRTSC", 0x2C},    {"RIGHT", 0x27},    {"TAB", 0x09},
    {"UP", 0x26},        {"F1", 0x70},       {"F2", 0x71},       {"F3", 0x72},       {"F4", 0x73},
    {"F5", 0x74},        {"F6", 0x75},       {"F7", 0x76},       {"F8", 0x77},       {"F9", 0x78},
    {"F10", 0x79},       {"F11", 0x7A},      {"F12", 0x7B},      {"F13", 0x7C},      {"F14", 0x7D},
    {"F15", 0x7E},       {"F16", 0x7F},      {"SPACE", 0x20},    {"SP", 0x20},       {"NUMPAD0", 0x60},
    {"NUMPAD1", 0x61},   {"NUMPAD2", 0x62},  {"NUMPAD3", 0x63},  {"NUMPAD4", 0x64},  {"NUMPAD5", 0x65},
    {"NUMPAD6", 0x66},   {"NUMPAD7", 0x67},  {"NUMPAD8", 0x68},  {"NUMPAD9", 0x69},  {"NUMPAD*", 0x6A},
    {"NUMPAD+", 0x6B},   {"NUMPAD-", 0x6D},  {"NUMPAD.", 0x6E},  {"NUMPAD/", 0x6F},
};
const int kKeyNameCount = int(sizeof kKeyNames / sizeof kKeyNames[0]);

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

}  // namespace

int KeyNameCode(const char* name) {
    // Holds names of up to 15 characters; a longer one is refused before the copy, which includes
    // the NUL.
    char up[16];
    size_t n = strlen(name);
    if (n >= sizeof up) return -1;
    for (size_t i = 0; i <= n; ++i) up[i] = Upper(name[i]);
    for (int i = 0; i < kKeyNameCount; ++i)
        if (strcmp(kKeyNames[i].name, up) == 0) return kKeyNames[i].code;
    return -1;
}

// Modifiers add up until the first key ends the scan: "^!{F5}" gives bits 2 and 4, then 6 * 256 +
// 0x74 = 1652. A text with modifiers only gives 0.
int HotkeyParse(const char* text) {
    if (!text) return 0;
    int mods = 0;
    for (const char* p = text; *p;) {
        char c = Upper(*p++);
        if (c == '!') {
            mods |= 4;
        } else if (c == '+') {
            mods |= 1;
        } else if (c == '^') {
            mods |= 2;
        } else if (c == '{') {
            char name[12];
            int n = 0;
            while (*p && *p != '}' && n < 10) name[n++] = Upper(*p++);
            if (*p == '}') ++p;
            name[n] = 0;
            // A single character in braces stands for itself, so "{a}" gives 65 without a table
            // lookup.
            if (n == 1) return mods * 256 + (unsigned char)name[0];
            int code = n ? KeyNameCode(name) : -1;
            // An unknown name does not end the scan; the modifiers gathered so far apply to the
            // next key.
            if (code >= 0) return mods * 256 + code;
        } else {
            return mods * 256 + (unsigned char)c;
        }
    }
    return 0;
}

int HotkeyFormat(int word, char* out, int capacity) {
    if (word == 0 || capacity <= 0) return 0;
    // The longest text is four modifiers, two braces, a 9-character name and the NUL, 16 bytes in
    // all.
    char text[32];
    int n = 0;
    int mods = (word >> 8) & 0xFF, key = word & 0xFF;
    if (mods & 1) text[n++] = '+';
    if (mods & 2) text[n++] = '^';
    if (mods & 4) text[n++] = '!';
    if (mods & 8) text[n++] = '?';
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) {
        text[n++] = char(key);
        text[n] = 0;
    } else {
        // A code missing from the table is written as "{?}".
        const char* name = "?";
        for (int i = 0; i < kKeyNameCount; ++i)
            if (kKeyNames[i].code == key) {
                name = kKeyNames[i].name;
                break;
            }
        text[n++] = '{';
        strcpy(text + n, name);
        n += int(strlen(name));
        text[n++] = '}';
        text[n] = 0;
    }
    if (n + 1 > capacity) return 0;
    memcpy(out, text, size_t(n) + 1);
    return 1;
}
