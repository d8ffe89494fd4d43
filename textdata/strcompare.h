// strcompare.h: comparison of two wide texts as the string built-ins, the
// comparison operators and the sorting of wide item lists need it: the
// system's comparison on Windows NT, otherwise the ANSI comparison of the
// texts converted through the context's code page.
#pragma once

struct ScriptContext;

// -1, 0 or 1, with case (lstrcmpW on NT).
int DoStrCmpW(ScriptContext* ctx, const wchar_t* a, const wchar_t* b);
// -1, 0 or 1, ignoring case (lstrcmpiW on NT).
int StriCmpW(ScriptContext* ctx, const wchar_t* a, const wchar_t* b);
