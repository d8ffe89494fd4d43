// file_list.h: the file-list engine. A list of file names (separated by the
// ItemDelimiter setting, TAB or "|"; each item may hold "*" and "?") becomes
// one callback call per existing file that an item names or matches, with a
// full path; and the wildcard tests of file names that the listings and the
// file boxes share.
#pragma once
#include <windows.h>

struct ScriptContext;
struct resultants;

// Flags of a walk: wildcards are refused in this built-in (3322).
enum : int { FL_NO_WILDCARDS = 0x8000 };

// The per-file routine of a built-in: the full file name, the built-in's
// argument text, its value record, its id and the walk's flags. Non-zero
// goes on; 0 stops the walk (having set an error, as a rule).
template <class C>
using FileListCallbackT = int (*)(ScriptContext* ctx, const C* file, const C* arg, resultants* value, int id,
                                  int flags);
typedef FileListCallbackT<char> FileListCallback;
typedef FileListCallbackT<wchar_t> FileListCallbackW;

// Walks the list; 1 when every item was handled, 0 when the walk stopped
// (also for an empty list, which sets no error).
template <class C>
int FileListProcessT(ScriptContext* ctx, const C* list, const C* arg, resultants* value, int id, int flags,
                     FileListCallbackT<C> callback, int skipMissing);
// One item; 1 go on, 0 stop.
template <class C>
int FileListItemT(ScriptContext* ctx, const C* item, const C* arg, resultants* value, int id, int flags,
                  FileListCallbackT<C> callback, int skipMissing);
// True when the mask takes every file (*, *.*).
template <class C> bool WildcardTestT(ScriptContext* ctx, const C* mask);
// True when the file name matches the mask.
template <class C> bool WildcardMatchT(ScriptContext* ctx, const C* name, const C* mask);

inline int FileListProcessA(ScriptContext* ctx, const char* list, const char* arg, resultants* value, int id,
                            int flags, FileListCallback cb, int skipMissing) {
    return FileListProcessT<char>(ctx, list, arg, value, id, flags, cb, skipMissing);
}
inline int FileListProcessW(ScriptContext* ctx, const wchar_t* list, const wchar_t* arg, resultants* value, int id,
                            int flags, FileListCallbackW cb, int skipMissing) {
    return FileListProcessT<wchar_t>(ctx, list, arg, value, id, flags, cb, skipMissing);
}
inline bool WildcardTestA(ScriptContext* ctx, const char* mask) { return WildcardTestT<char>(ctx, mask); }
inline bool WildcardTestW(ScriptContext* ctx, const wchar_t* mask) { return WildcardTestT<wchar_t>(ctx, mask); }
inline bool WildcardMatchA(ScriptContext* ctx, const char* name, const char* mask) {
    return WildcardMatchT<char>(ctx, name, mask);
}
inline bool WildcardMatchW(ScriptContext* ctx, const wchar_t* name, const wchar_t* mask) {
    return WildcardMatchT<wchar_t>(ctx, name, mask);
}

// The list separators of the context: ItemDelimiter, TAB and "|".
template <class C> bool IsListSeparator(ScriptContext* ctx, C c);
