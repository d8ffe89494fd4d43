// numtext.h: number <-> text conversion (the language's number syntax and
// the Decimals rules) and the bounded copies that never split a double-byte
// character.
#pragma once
#include <stdint.h>
#include <wchar.h>

struct ScriptContext;

void    IntToText(int32_t v, char* buf, int radix);
void    IntToTextW(int32_t v, wchar_t* buf, int radix);
int32_t TextToInt(const char* s);
int32_t TextToIntW(const wchar_t* s);
int     TextToFloat(ScriptContext* ctx, const char* s, double* out);
int     FormatFloat(ScriptContext* ctx, const double* x, char* buf);
int     IsIntegerText(const char* s);
int     IsIntegerTextW(const wchar_t* s);
int     IsHexText(const char* s);
int     IsHexTextW(const wchar_t* s);
int32_t RadixTextToInt(const char* s, int radix);
int32_t RadixTextToIntW(const wchar_t* s, int radix);

void xstrcpy(ScriptContext* ctx, char* dst, const char* src, int size);
void xstrcat(ScriptContext* ctx, char* dst, const char* src, int size);
void xstrcpyW(ScriptContext* ctx, wchar_t* dst, const wchar_t* src, int size);
void xstrcatW(ScriptContext* ctx, wchar_t* dst, const wchar_t* src, int size);

// The value of one hexadecimal digit (either case), or -1.
inline int HexDigitValue(unsigned c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    return -1;
}

// Room FormatFloat may need: the widest fixed form of a double.
#define FLOAT_TEXT_MAX 400
