// long_names.h: the system's file calls for names too long for the plain
// calls. The ANSI calls, and the wide calls without a prefix, stop short of
// MAX_PATH characters (folders 12 earlier) and then answer "not found" or
// "path not found" for a file that exists. A name of LONG_NAME_FROM
// characters or more therefore goes to the wide call in its extended-length
// form ("\\?\X:\..." or "\\?\UNC\server\share\..."), so that a built-in acts
// on the whole name it was given or fails with the system's own error.
// Shorter names take the ordinary call, exactly as before.
#pragma once
#include <windows.h>

#define LONG_NAME_FROM 248

// The extended-length wide form of a name (made full first); false, with
// ERROR_FILENAME_EXCED_RANGE set, when it cannot be made.
bool ExtendedNameW(const wchar_t* name, wchar_t* out, size_t cap);
bool ExtendedNameA(const char* name, wchar_t* out, size_t cap);

bool IsLongNameA(const char* name);
bool IsLongNameW(const wchar_t* name);

HANDLE LnCreateFileA(const char* name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                     DWORD flags, HANDLE templ);
HANDLE LnCreateFileW(const wchar_t* name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                     DWORD flags, HANDLE templ);
HANDLE LnFindFirstA(const char* name, WIN32_FIND_DATAA* fd);
HANDLE LnFindFirstW(const wchar_t* name, WIN32_FIND_DATAW* fd);
DWORD LnGetAttributesA(const char* name);
DWORD LnGetAttributesW(const wchar_t* name);
BOOL LnGetAttributesExW(const wchar_t* name, WIN32_FILE_ATTRIBUTE_DATA* data);
BOOL LnSetAttributesA(const char* name, DWORD attributes);
BOOL LnSetAttributesW(const wchar_t* name, DWORD attributes);
BOOL LnDeleteA(const char* name);
BOOL LnDeleteW(const wchar_t* name);
BOOL LnMakeDirA(const char* name);
BOOL LnMakeDirW(const wchar_t* name);
BOOL LnRemoveDirA(const char* name);
BOOL LnRemoveDirW(const wchar_t* name);
BOOL LnMoveA(const char* from, const char* to, DWORD flags);
BOOL LnMoveW(const wchar_t* from, const wchar_t* to, DWORD flags);
BOOL LnMovePlainA(const char* from, const char* to);
BOOL LnMovePlainW(const wchar_t* from, const wchar_t* to);
BOOL LnCopyA(const char* from, const char* to, BOOL failIfExists);
BOOL LnCopyW(const wchar_t* from, const wchar_t* to, BOOL failIfExists);
