// folders.h: the folder routines that all file code shares: the directory
// test, creating nested folders, changing the current folder (and drive),
// the cluster size of a drive, and the shell-folder lookups of the shortcut
// built-ins.
#pragma once
#include <windows.h>

struct ScriptContext;

// 1 when the name is an existing directory (no wildcards).
template <class C> int DirExistT(ScriptContext* ctx, const C* name);
inline int DirExist(ScriptContext* ctx, const char* name) { return DirExistT<char>(ctx, name); }
inline int DirExistW(ScriptContext* ctx, const wchar_t* name) { return DirExistT<wchar_t>(ctx, name); }

// 1 when every level of the path exists or was created.
template <class C> int DirMakePathT(ScriptContext* ctx, const C* path);
inline int DirMakePath(ScriptContext* ctx, const char* path) { return DirMakePathT<char>(ctx, path); }

// Makes the directory (and its drive) current; 1, or 0 with an error.
template <class C> int DirChangeT(ScriptContext* ctx, const C* dir);
inline int DirChange(ScriptContext* ctx, const char* dir) { return DirChangeT<char>(ctx, dir); }
inline int DirChangeW(ScriptContext* ctx, const wchar_t* dir) { return DirChangeT<wchar_t>(ctx, dir); }

// Bytes per cluster of the path's drive, 0 when unknown.
template <class C> DWORD ClusterSizeGetT(ScriptContext* ctx, const C* path);
inline DWORD ClusterSizeGetA(ScriptContext* ctx, const char* path) { return ClusterSizeGetT<char>(ctx, path); }

// Shell folders by name: the folder number (CSIDL) or -1, and its common flag.
int ShellFolderLookup(const char* name, int* common);
// The registry's "Shell Folders" value of the name into out (260 bytes).
int ShellFoldersRegRead(const char* name, char* out);
// The folder's path through the shell into out (MAX_PATH).
int ShellFolderPathGet(const char* name, char* out);
// A known folder by its id text into out.
int KnownFolderPathGet(ScriptContext* ctx, const char* id, char* out, int size);
