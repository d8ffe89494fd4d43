// wildmatch.h: the one wildcard matcher of text ("*" any run, "?" one
// character, other characters literal in either case). It answers how long
// a prefix of the text the pattern matches, in one forward pass with one
// level of retry: a star is settled where the literal run after it first
// matches, and never reconsidered. The string built-ins StrIndexWild,
// StrLenWild and StrSubWild, ItemLocateWild and the file-name masks of the
// file-list engine all use it.
#pragma once
#include <stddef.h>

// Units (ANSI: bytes) of the text, from its start, that the pattern matched;
// 0 when it does not match or when either text is empty or null.
int WildMatch(const char* text, const char* pattern);
int WildMatchW(const wchar_t* text, const wchar_t* pattern);

// The same over the first len units of a text (the text need not end there;
// a NUL before len ends it too). len < 0: up to the NUL.
int WildMatchN(const char* text, int len, const char* pattern);
int WildMatchNW(const wchar_t* text, int len, const wchar_t* pattern);

template <class C> inline int WildMatchT(const C* text, int len, const C* pattern);
template <> inline int WildMatchT(const char* text, int len, const char* pattern) {
    return WildMatchN(text, len, pattern);
}
template <> inline int WildMatchT(const wchar_t* text, int len, const wchar_t* pattern) {
    return WildMatchNW(text, len, pattern);
}
