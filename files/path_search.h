// path_search.h: finding a file by name the way the engine looks for
// scripts, include files and the language file, and the way every file
// built-in tests for existence: a bare name along the search path, any other
// name where it says.
#pragma once
#include <windows.h>

struct ScriptContext;

// Existence word of a search: the file was not found, was found (and could
// be opened for reading when the open test was asked for), or exists but
// another process holds it (open test only).
enum : int { PATH_NOT_FOUND = 0, PATH_FOUND = 1, PATH_IN_USE = 2 };

// Looks for name; on success copies its full path into out (cut to size).
// Answers the existence word in the low 16 bits.
int FileSearchPathA(ScriptContext* ctx, char* out, const char* name, int size, int openTest);
int FileSearchPathW(ScriptContext* ctx, wchar_t* out, const wchar_t* name, int size, int openTest);
template <class C> int FileSearchPathT(ScriptContext* ctx, C* out, const C* name, int size, int openTest);

// The existence word of a name (the search above into a scratch text).
int FileExist(ScriptContext* ctx, const char* name, int openTest);
int FileExistW(ScriptContext* ctx, const wchar_t* name, int openTest);
template <class C> int FileExistT(ScriptContext* ctx, const C* name, int openTest);
