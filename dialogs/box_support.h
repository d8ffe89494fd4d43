// box_support.h: what the boxes of the built-ins share: running a box from
// its template (input allowed, foreground, owner, the pumped wait after it),
// the wide forms of arguments and results, fonts, placement and sounds.
#pragma once
#include "engine/builtins.h"

#include <string>

// The text of argument j in UTF-16: as it came when the call carries wide
// texts, else converted with the context's code page.
std::wstring BoxArgW(ScriptContext* ctx, ArgumentPack* pack, int j, int wide);
std::wstring BoxWiden(ScriptContext* ctx, const char* text);
std::string  BoxNarrow(ScriptContext* ctx, const std::wstring& text);
// A wide text as the call's result: UTF-16 when wide, else ANSI.
int BoxResult(ScriptContext* ctx, resultants* result, const std::wstring& text, int wide);

// Runs the template box modally with the host window as owner and param as
// the WM_INITDIALOG parameter; answers what the box ended with. A box that
// cannot be created stores 3104 with the system's error and answers -1.
INT_PTR BoxRun(ScriptContext* ctx, const wchar_t* templ, DLGPROC proc, LPARAM param);

// The captions of the OK and Cancel buttons of a wide box (one-shot names).
void DlgApplyButtonNamesW(ScriptContext* ctx, HWND dialog);
// What every box does when it opens: captions, title, centre.
void BoxOpen(ScriptContext* ctx, HWND dialog, const wchar_t* title);
// What every box does once it is filled: the sound and its foreground.
void BoxShown(ScriptContext* ctx, HWND dialog, const char* sound);
// The default GUI font on the listed controls.
void BoxGuiFont(HWND dialog, const int* ids, int count);
// The one-shot BoxPosition placement; cleared whether used or not.
void BoxPlace(ScriptContext* ctx, HWND dialog);
// Lays out the two buttons as a centred pair at y = cy - 42.
void BoxPlaceButtons(HWND dialog, int cx, int cy);
