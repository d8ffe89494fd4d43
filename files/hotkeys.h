// hotkeys.h: the key-name table (names in braces of hot-key texts, shared by
// the shortcut, keyboard and dialog functions) and the conversion between a
// hot-key text such as "^!{F5}" and the system's hot-key word (virtual-key
// code in the low byte, modifier bits 1 Shift, 2 Ctrl, 4 Alt, 8 extended in
// the high byte).
#pragma once
#include <stdint.h>

struct KeyName {
    const char* name;   // upper case, at most 9 characters
    uint8_t     code;   // virtual-key code
};
extern const KeyName kKeyNames[];
extern const int kKeyNameCount;

// The code of a key name (compared after upper-casing), or -1.
int KeyNameCode(const char* name);

// The hot-key word of a text, 0 when the text names no key.
int HotkeyParse(const char* text);
// The text of a hot-key word into out (capacity bytes with the NUL): 1, or 0
// with nothing written for the word 0 or a text that does not fit.
int HotkeyFormat(int word, char* out, int capacity);
