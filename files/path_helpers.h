// path_helpers.h: taking file names apart, making them full paths by text
// alone, the current directory of each drive, the long form of a path, and
// mapping a name through a wildcard mask (the target names of copy, move
// and rename). Each routine is a template over the character type (T
// suffix) with the ANSI and wide names that the rest of the processor uses.
#pragma once
#include <windows.h>

struct ScriptContext;

// Parts of a name: each out buffer (any may be null) takes at most 255
// characters and needs 256 units.
#define PATHPART 256

// The four parts of a name in place, without copying or cutting.
template <class C> struct PathParts {
    const C* drive;
    size_t   driveLen;
    const C* dir;
    size_t   dirLen;
    const C* name;
    size_t   nameLen;
    const C* ext;      // after the dot
    size_t   extLen;
};
template <class C> void SplitParts(const C* path, PathParts<C>& parts);

template <class C> void PathSplitT(const C* path, C* drive, C* dir, C* name, C* ext);
// The full path of a name, made by text alone. Answers 1; 0 (out emptied)
// when the result does not fit the out size.
template <class C> int FullPathResolveT(ScriptContext* ctx, const C* name, C* out, int size);
template <class C> C CurrentDriveGetT();
template <class C> C* DriveCurrentDirGetT(ScriptContext* ctx, C letter, C* out, int size);
template <class C> C* DoGetCurrentDirectoryT(C* out, int size);
// The long form of an existing name; answers its length (copied out when it
// is below size), or 0 with error 1423.
template <class C> int LongPathBuildT(ScriptContext* ctx, const C* name, C* out, int size);
// Appends the source part mapped through the mask part to out (cap units);
// 0 when it does not fit.
template <class C> int MaskMapNameT(const C* source, const C* mask, C* out, int cap, int extMode);
// Makes out (PATHBUF units) a mask from a target name: 1 when out is a mask,
// 0 when the target stays a plain file name, -1 when the mask would not fit.
template <class C> int AppendAllFilesMaskT(ScriptContext* ctx, const C* spec, C* out);
// The name that copying the source to the target name produces. 1; 0 (out
// emptied) when it does not fit.
template <class C> int TargetNameBuildT(ScriptContext* ctx, const C* source, const C* target, C* out, int size);

inline void PathSplitA(const char* p, char* d, char* dir, char* n, char* e) { PathSplitT<char>(p, d, dir, n, e); }
inline void PathSplitW(const wchar_t* p, wchar_t* d, wchar_t* dir, wchar_t* n, wchar_t* e) {
    PathSplitT<wchar_t>(p, d, dir, n, e);
}
inline int FullPathResolveA(ScriptContext* ctx, const char* name, char* out, int size) {
    return FullPathResolveT<char>(ctx, name, out, size);
}
inline int FullPathResolveW(ScriptContext* ctx, const wchar_t* name, wchar_t* out, int size) {
    return FullPathResolveT<wchar_t>(ctx, name, out, size);
}
inline char CurrentDriveGetA() { return CurrentDriveGetT<char>(); }
inline char* DriveCurrentDirGetA(ScriptContext* ctx, char letter, char* out, int size) {
    return DriveCurrentDirGetT<char>(ctx, letter, out, size);
}
inline char* DoGetCurrentDirectoryA(char* out, int size) { return DoGetCurrentDirectoryT<char>(out, size); }
inline int LongPathBuildA(ScriptContext* ctx, const char* name, char* out, int size) {
    return LongPathBuildT<char>(ctx, name, out, size);
}
inline int LongPathBuildW(ScriptContext* ctx, const wchar_t* name, wchar_t* out, int size) {
    return LongPathBuildT<wchar_t>(ctx, name, out, size);
}
inline int MaskMapNameA(const char* source, const char* mask, char* out, int cap, int extMode) {
    return MaskMapNameT<char>(source, mask, out, cap, extMode);
}
inline int AppendAllFilesMask(ScriptContext* ctx, const char* spec, char* out) {
    return AppendAllFilesMaskT<char>(ctx, spec, out);
}
inline int TargetNameBuildA(ScriptContext* ctx, const char* source, const char* target, char* out, int size) {
    return TargetNameBuildT<char>(ctx, source, target, out, size);
}
