// key_names.h: the one key-name table of the processor. Dialog menu
// accelerators, menu-file hot keys, SendKey texts, WaitForKey key patterns and
// shortcut hot-key texts all name keys through it.
//
// A key word's low byte is a virtual-key code, or, where the high byte is
// 0, the character code the key produces; the high byte 0x10 marks keys
// recognised by virtual-key code.
#pragma once
#include <windows.h>
#include <stdint.h>

#define KEY_NAME_ROWS 55
#define KEY_NAME_MAX  9
#define KEY_WORD_VIRTUAL 0x1000

struct KeyNameRow {
    const char*    name;
    const wchar_t* nameW;
    uint16_t       word;
};

// The rows in table order (BACKSPACE first, "xyz" last).
extern const KeyNameRow KeyNameTable[KEY_NAME_ROWS];

// The row whose name equals name exactly (callers upper-case first; the
// first match wins), or -1.
int KeyNameFind(const char* name);
int KeyNameFindW(const wchar_t* name);
// The low byte of the key word of the name, 0 when it is not in the table.
int KeyNameToVk(const char* name);
int KeyNameToVkW(const wchar_t* name);
// The first row whose key word has this low byte, or -1 (reverse lookup).
int KeyNameFromCode(int code);
