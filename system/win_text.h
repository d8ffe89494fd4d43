// win_text.h: the window calls and small text helpers of the window
// built-ins under one name for both character types, so that each window
// routine is written once as a template over char (the ANSI calls) and
// wchar_t (the wide calls).
#pragma once
#include <windows.h>
#include <string.h>
#include <wchar.h>

#include "engine/builtins.h"
#include "engine/process_state.h"
#include "engine/values.h"

template <class C> struct WinApi;

template <> struct WinApi<char> {
    static int Title(HWND w, char* out, int size) { return GetWindowTextA(w, out, size); }
    static BOOL SetTitle(HWND w, const char* t) { return SetWindowTextA(w, t); }
    static int Class(HWND w, char* out, int size) { return GetClassNameA(w, out, size); }
    static HWND FindClass(const char* cls, const char* title) { return FindWindowA(cls, title); }
    static int Compare(const char* a, const char* b) { return lstrcmpA(a, b); }
    static int CompareNoCase(const char* a, const char* b) { return lstrcmpiA(a, b); }
    static size_t Len(const char* s) { return strlen(s); }
    static LONG Long(HWND w, int index) { return GetWindowLongA(w, index); }
    static LRESULT Send(HWND w, UINT m, WPARAM wp, LPARAM lp) { return SendMessageA(w, m, wp, lp); }
};

template <> struct WinApi<wchar_t> {
    static int Title(HWND w, wchar_t* out, int size) { return GetWindowTextW(w, out, size); }
    static BOOL SetTitle(HWND w, const wchar_t* t) { return SetWindowTextW(w, t); }
    static int Class(HWND w, wchar_t* out, int size) { return GetClassNameW(w, out, size); }
    static HWND FindClass(const wchar_t* cls, const wchar_t* title) { return FindWindowW(cls, title); }
    static int Compare(const wchar_t* a, const wchar_t* b) { return lstrcmpW(a, b); }
    static int CompareNoCase(const wchar_t* a, const wchar_t* b) { return lstrcmpiW(a, b); }
    static size_t Len(const wchar_t* s) { return wcslen(s); }
    static LONG Long(HWND w, int index) { return GetWindowLongW(w, index); }
    static LRESULT Send(HWND w, UINT m, WPARAM wp, LPARAM lp) { return SendMessageW(w, m, wp, lp); }
};

// Argument j as text of the handler's character type ("" when absent).
template <class C> const C* WinArg(ScriptContext* ctx, ArgumentPack* pack, int j);
template <> inline const char* WinArg<char>(ScriptContext* ctx, ArgumentPack* pack, int j) {
    const char* s = ArgText(ctx, pack, j);
    return s ? s : "";
}
template <> inline const wchar_t* WinArg<wchar_t>(ScriptContext* ctx, ArgumentPack* pack, int j) {
    const wchar_t* s = ArgWide(ctx, pack, j);
    return s ? s : L"";
}

inline int WinResult(ScriptContext* ctx, resultants* r, const char* text, int len = -1) {
    return SetResultText(ctx, r, text, len);
}
inline int WinResult(ScriptContext* ctx, resultants* r, const wchar_t* text, int len = -1) {
    return SetResultWide(ctx, r, text, len);
}

// A text equal to an ASCII literal (case-sensitive, or without regard to
// the case of ASCII letters).
template <class C> bool TextIs(const C* s, const char* lit) {
    for (; *lit; ++s, ++lit)
        if (*s != C(uint8_t(*lit))) return false;
    return *s == 0;
}
template <class C> bool TextIsNoCase(const C* s, const char* lit) {
    for (; *lit; ++s, ++lit) {
        unsigned a = unsigned(*s), b = uint8_t(*lit);
        if (a >= 'A' && a <= 'Z') a += 32;
        if (b >= 'A' && b <= 'Z') b += 32;
        if (a != b) return false;
    }
    return *s == 0;
}

// Copies an ASCII literal into a text of either type.
template <class C> void TextSet(C* out, const char* lit) {
    while (*lit) *out++ = C(uint8_t(*lit++));
    *out = 0;
}

// Calls the wide instance of a window handler when the dispatcher chose
// the wide twin (Windows NT for code 7 arguments), the ANSI one otherwise.
#define WIN_TWIN(fn)                                                   \
    do {                                                               \
        if (wide)                                                      \
            fn<wchar_t>(ctx, id, count, result, pack);                 \
        else                                                           \
            fn<char>(ctx, id, count, result, pack);                    \
    } while (0)
#define WIN_ARGS ScriptContext *ctx, int id, int count, resultants *result, ArgumentPack *pack
