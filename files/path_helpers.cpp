// path_helpers.cpp: splitting names, full paths by text, per-drive current
// directories, long path forms and mask mapping, for both character types.
// A name that would not fit its buffer is refused (empty out, answer 0),
// never cut: no file operation may act on a shorter name than it was given.
#include "files/path_helpers.h"

#include "engine/context.h"
#include "engine/errors.h"
#include "files/folders.h"
#include "files/fs_api.h"
#include "files/path_search.h"

namespace {

// Copies at most 255 characters of n units (never splitting a double-byte
// character) into a part buffer.
template <class C> void CopyPart(C* dst, const C* src, size_t n) {
    // A null buffer means the caller does not want this part.
    if (!dst) return;
    const C* end = src + n;
    const C* p = src;
    size_t chars = 0;
    while (p < end && *p && chars < PATHPART - 1) {
        const C* q = TextChar<C>::Next(p);
        // Stops before a character that would reach past the end of the part or past 255 units.
        // The second test matters for double-byte text, where fewer than 255 characters can
        // already fill the buffer; one unit must stay free for the terminator.
        if (q > end || size_t(q - src) > PATHPART - 1) break;
        p = q;
        ++chars;
    }
    size_t units = size_t(p - src);
    memcpy(dst, src, units * sizeof(C));
    dst[units] = 0;
}

// Working buffers of the path routines: long enough for any name a script
// can pass (the line limit) plus a current directory.
const int kWork = 2 * TEXTBUF;

// The text up to and including the backslash after the share of a network
// name; null when there is none.
template <class C> const C* AfterShare(const C* unc) {
    // Skips the two leading separators, so the first one counted follows the server and the second
    // follows the share: "\\srv\share\dir" gives the address of "dir". "\\srv\share" has only one
    // and gives null.
    const C* p = unc + 2;
    int seps = 0;
    for (; *p; p = TextChar<C>::Next(p))
        if (*p == '\\' || *p == '/') {
            if (++seps == 2) return p + 1;
        }
    return nullptr;
}

// Removes "." segments, and ".." segments with the segment before them,
// from the text after the first two characters (the drive). False when a
// ".." climbs above the start.
template <class C> bool RemoveDotSegments(C* path) {
    C out[kWork];
    size_t o = 0;
    // The first two units are copied unseen, so the path must hold at least a drive letter and
    // colon.
    out[o++] = path[0];
    out[o++] = path[1];
    // A stack of the places in out where each kept segment begins, so that ".." can rewind to the
    // one before it.
    size_t starts[kWork / 2];
    size_t depth = 0;
    const C* p = path + 2;
    while (*p) {
        // Taken before the separator is written, so a rewind removes the separator too. In
        // "C:\a\b\..\c" the segment "\b" starts at 4; ".." sets o back to 4 and "\c" follows,
        // giving "C:\a\c".
        size_t segStart = o;
        const C* s = p;
        C sep = 0;
        if (IsSlash(unsigned(*s))) sep = *s++;
        const C* e = s;
        while (*e && !IsSlash(unsigned(*e))) e = TextChar<C>::Next(e);
        size_t len = size_t(e - s);
        if (len == 1 && s[0] == '.') {
            // dropped with its separator
        } else if (len == 2 && s[0] == '.' && s[1] == '.') {
            if (depth == 0) return false;
            o = starts[--depth];
        } else {
            if (sep) out[o++] = sep;
            memcpy(out + o, s, len * sizeof(C));
            o += len;
            starts[depth++] = segStart;
        }
        p = e;
        // A final separator stands as an empty segment.
        if (!*p && sep == 0 && len == 0) break;
    }
    out[o] = 0;
    // Segments are only copied or dropped, so the result is never longer than the input and fits
    // back in place.
    memcpy(path, out, (o + 1) * sizeof(C));
    return true;
}

}  // namespace

// The parts point into path itself, so they stay valid only while that text lives unchanged. No
// part pointer is null: a null path is read as an empty text, and missing parts get length 0.
template <class C> void SplitParts(const C* path, PathParts<C>& r) {
    static const C empty[1] = {0};
    if (!path) path = empty;
    const C* rest = path;
    r.drive = path;
    r.driveLen = 0;
    if (path[0] && path[1] == ':') {
        r.driveLen = 2;
        rest = path + 2;
    }
    const C* lastSep = nullptr;
    const C* lastDot = nullptr;
    const C* p = rest;
    // Stepping by whole characters keeps the second byte of a double-byte character from being
    // taken for a backslash or dot.
    for (; *p; p = TextChar<C>::Next(p)) {
        if (IsSlash(unsigned(typename TextChar<C>::Unit(*p))))
            lastSep = p;
        else if (*p == '.')
            lastDot = p;
    }
    const C* end = p;
    const C* nameStart = lastSep ? lastSep + 1 : rest;
    r.dir = rest;
    r.dirLen = size_t(nameStart - rest);
    r.name = nameStart;
    // Only a dot after the last separator starts an extension: "C:\v1.2\read" has none. The last
    // dot counts, so "a.b.c" splits into "a.b" and "c", and ".cfg" has an empty name with
    // extension "cfg".
    if (lastDot && lastDot >= nameStart) {
        r.nameLen = size_t(lastDot - nameStart);
        r.ext = lastDot + 1;
        r.extLen = size_t(end - r.ext);
    } else {
        r.nameLen = size_t(end - nameStart);
        r.ext = end;
        r.extLen = 0;
    }
}

template <class C> void PathSplitT(const C* path, C* drive, C* dir, C* name, C* ext) {
    PathParts<C> r;
    SplitParts(path, r);
    CopyPart(drive, r.drive, r.driveLen);
    CopyPart(dir, r.dir, r.dirLen);
    CopyPart(name, r.name, r.nameLen);
    CopyPart(ext, r.ext, r.extLen);
}

template <class C> C* DoGetCurrentDirectoryT(C* out, int size) {
    if (size <= 0) return out;
    out[0] = 0;
    DWORD n = Fs<C>::CurrentDir(DWORD(size), out);
    // When the buffer is too small the system answers the size it needs, so a count of size or
    // more means no usable text was written. Callers see a failure as an empty text.
    if (n >= DWORD(size)) out[0] = 0;
    return out;
}

// Gives a backslash when the current directory is a network path and 0 when it could not be read,
// so callers that need a letter must rule out those cases first.
template <class C> C CurrentDriveGetT() {
    C cur[kWork];
    DoGetCurrentDirectoryT(cur, kWork);
    return cur[0];
}

template <class C> C* DriveCurrentDirGetT(ScriptContext*, C letter, C* out, int size) {
    if (size <= 0) return out;
    out[0] = 0;
    C cur[kWork];
    DoGetCurrentDirectoryT(cur, kWork);
    // The process's own current directory is asked first; the environment is read only for another
    // drive, or when this text does not fit.
    if (cur[0] && cur[0] != '\\' && UpperLetter(cur[0]) == UpperLetter(letter) && CopyFit(out, cur, size_t(size)))
        return out;
    // Windows programs keep the current directory of each other drive in hidden environment
    // variables named like "=D:".
    C var[4] = {'=', UpperLetter(letter), ':', 0};
    DWORD n = Fs<C>::Env(var, out, DWORD(size));
    // Zero means the variable is not set or is empty, and size or more means it did not fit. Both
    // fall back to the bare drive, such as "D:", without a backslash, so callers must be ready for
    // a two-character answer.
    if (n == 0 || n >= DWORD(size)) {
        out[0] = 0;
        if (size >= 3) {
            out[0] = letter;
            out[1] = ':';
            out[2] = 0;
        }
    }
    return out;
}

template <class C> int FullPathResolveT(ScriptContext* ctx, const C* name, C* out, int size) {
    if (size <= 0) return 0;
    out[0] = 0;
    // An empty name counts as success with an empty out, so callers that need a real path must
    // test out as well.
    if (!name || !*name) return 1;
    // Network names are copied as given; their "." and ".." segments stay.
    if (IsUncName(name)) return CopyFit(out, name, size_t(size)) ? 1 : 0;
    bool hasDrive = name[0] && name[1] == ':';
    C cur[kWork];
    DoGetCurrentDirectoryT(cur, kWork);
    C work[kWork];
    work[0] = 0;

    if (!hasDrive && IsUncName(cur) && Len(cur) >= 3) {
        // The added separator lets AfterShare find the end of the share when the current directory
        // is just "\\srv\share", and joins a relative name below.
        if (!EndsInSlash(cur) && !CatCharFit(cur, C('\\'), kWork)) return 0;
        // A leading slash means the root of the share: with "\\srv\share\dir" current, "\f"
        // becomes "\\srv\share\f". The name's own slash is skipped because the copied share text
        // already ends in one.
        if (IsSlash(unsigned(name[0]))) {
            const C* share = AfterShare(cur);
            if (!share) return CopyFit(out, name, size_t(size)) ? 1 : 0;
            if (!CatFit(work, cur, kWork, int(share - cur)) || !CatFit(work, name + 1, kWork)) return 0;
        } else if (!CopyFit(work, cur, kWork) || !CatFit(work, name, kWork)) {
            return 0;
        }
        return CopyFit(out, work, size_t(size)) ? 1 : 0;
    }

    C letter;
    const C* rest;
    if (hasDrive) {
        C root[4];
        DriveRoot(name[0], root);
        UINT type = Fs<C>::DriveType(root);
        // A drive that does not exist has no current directory to build on, so the name is handed
        // back as it stands and still answers 1.
        if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR) return CopyFit(out, name, size_t(size)) ? 1 : 0;
        letter = name[0];
        rest = name + 2;
    } else {
        letter = CurrentDriveGetT<C>();
        rest = name;
    }
    work[0] = letter;
    work[1] = ':';
    work[2] = 0;
    if (IsSlash(unsigned(rest[0]))) {
        if (!CatFit(work, rest, kWork)) return 0;
    } else {
        C dcd[kWork];
        DriveCurrentDirGetT(ctx, letter, dcd, kWork);
        if (dcd[0] == 0 || dcd[1] != ':') return CopyFit(out, name, size_t(size)) ? 1 : 0;
        // The drive is already in work, so the directory is added from its third character on.
        if (!CatFit(work, dcd + 2, kWork)) return 0;
        // A directory such as "C:\dir" needs a separator before the name, while the root "C:\"
        // (three characters) already ends in one. With an empty rest, "C:" gives the directory
        // itself with nothing added.
        if (*rest && Len(dcd) > 3 && !CatCharFit(work, C('\\'), kWork)) return 0;
        if (!CatFit(work, rest, kWork)) return 0;
    }
    // A ".." that climbs above the root leaves the name as the caller wrote it, which still counts
    // as success.
    if (!RemoveDotSegments(work)) return CopyFit(out, name, size_t(size)) ? 1 : 0;
    // Dropping every segment also drops the root's separator: "C:\a\.." is reduced to "C:" and
    // must become "C:\", because a bare "C:" means the current directory of the drive.
    if (Len(work) == 2) CatCharFit(work, C('\\'), kWork);
    return CopyFit(out, work, size_t(size)) ? 1 : 0;
}

// Finds the file first, then looks up each directory level on disk and replaces its spelling with
// the name the file system reports. The root is copied as it is, since a search cannot return a
// name for it.
template <class C> int LongPathBuildT(ScriptContext* ctx, const C* name, C* out, int size) {
    C full[TEXTBUF];
    typename Fs<C>::FindData fd;
    bool found = (FileSearchPathT<C>(ctx, full, name, TEXTBUF, 0) & 0xFFFF) != 0;
    if (found) {
        HANDLE h = Fs<C>::FindFirst(full, &fd);
        found = h != INVALID_HANDLE_VALUE;
        if (found) FindClose(h);
    }
    if (!found) {
        SetError(ctx, MSG_FILENAMELONG_FILE_NOT_FOUND);
        return 0;
    }
    C lastName[MAX_PATH];
    // Saved now because the loop below reuses fd for the directory levels.
    CopyFit(lastName, fd.cFileName, MAX_PATH);

    C res[kWork];
    size_t rootLen = 0;
    if (IsUncName(full)) {
        const C* share = AfterShare(full);
        rootLen = share ? size_t(share - full) : Len(full);
    } else if (full[0] && full[1] == ':') {
        // Three units for "C:\", two for a path with no separator after the colon.
        rootLen = IsSlash(unsigned(full[2])) ? 3 : 2;
    }
    memcpy(res, full, rootLen * sizeof(C));
    res[rootLen] = 0;
    // Each directory level between the root and the last component.
    const C* p = full + rootLen;
    for (;;) {
        const C* e = p;
        while (*e && !IsSlash(unsigned(*e))) e = TextChar<C>::Next(e);
        if (!*e) break;   // p is the last component
        // Doubled separators give an empty level, which is skipped and so vanishes from the
        // result.
        if (e > p) {
            C level[TEXTBUF];
            size_t n = size_t(e - full);
            // The lookup uses the original spelling from the start of full up to this level, while
            // res collects the long names. The two texts can differ in length, so positions in one
            // do not apply to the other.
            memcpy(level, full, n * sizeof(C));
            level[n] = 0;
            HANDLE h = Fs<C>::FindFirst(level, &fd);
            if (h == INVALID_HANDLE_VALUE) {
                SetError(ctx, MSG_FILENAMELONG_FILE_NOT_FOUND);
                return 0;
            }
            FindClose(h);
            if (!CatFit(res, fd.cFileName, kWork) || !CatCharFit(res, C('\\'), kWork)) {
                SetError(ctx, MSG_FILENAMELONG_FILE_NOT_FOUND);
                return 0;
            }
        }
        p = e + 1;
    }
    if (!CatFit(res, lastName, kWork)) {
        SetError(ctx, MSG_FILENAMELONG_FILE_NOT_FOUND);
        return 0;
    }
    int len = int(Len(res));
    // When the result does not fit, out is left untouched but the needed length is still answered,
    // so the caller must compare the answer with size before using out.
    if (len < size) memcpy(out, res, (size_t(len) + 1) * sizeof(C));
    return len;
}

// Walks mask and source side by side and appends to what out already holds, so out must be a
// terminated text on entry. Source "report" with mask "a*b" gives "aeportb": "a" replaces "r", "*"
// takes the rest, and "b" is added after it.
template <class C> int MaskMapNameT(const C* source, const C* mask, C* out, int cap, int extMode) {
    const C* s = source;
    bool wrote = false;
    auto put = [&](const C* from, size_t units) {
        // In extension mode the dot goes in just before the first text written. A mask that yields
        // nothing therefore leaves no trailing dot: "readme" mapped through "*.*" stays "readme".
        if (extMode && !wrote && !CatCharFit(out, C('.'), size_t(cap))) return false;
        wrote = true;
        return CatFit(out, from, size_t(cap), int(units));
    };
    for (const C* m = mask; *m; m = TextChar<C>::Next(m)) {
        if (*m == '*') {
            if (*s) {
                size_t n = Len(s);
                if (!put(s, n)) return 0;
                // The source is now used up, so a later "?" or "*" adds nothing, while literal
                // characters are still written.
                s += n;
            }
        } else if (*m == '?') {
            if (*s) {
                int w = TextChar<C>::Width(s);
                if (!put(s, size_t(w))) return 0;
                s += w;
            }
        } else {
            if (!put(m, size_t(TextChar<C>::Width(m)))) return 0;
            // A literal uses up one source character, so a "?" after it takes the character at its
            // own position: "abc" through "x?" gives "xb".
            if (*s) s = TextChar<C>::Next(s);
        }
    }
    return 1;
}

template <class C> int AppendAllFilesMaskT(ScriptContext* ctx, const C* spec, C* out) {
    if (!CopyFit(out, spec, PATHBUF)) return -1;
    if (HasWildcard(out)) return 1;
    // An empty target must leave here, before the last character is looked at.
    if (!*out) return 0;
    const C* last = LastCharPtrT(out);
    // "C:" and "dir\" need no separator before the mask. The width test keeps a double-byte last
    // character from being compared as a single one.
    if (TextChar<C>::Width(last) == 1 && (*last == ':' || IsSlash(unsigned(*last))))
        return CatFit(out, TLIT(C, "*.*"), PATHBUF) ? 1 : -1;
    // Only an existing directory gets a mask, so the disk decides here: target "new" means a file
    // of that name unless a directory "new" is there.
    if (DirExistT(ctx, out)) return CatFit(out, TLIT(C, "\\*.*"), PATHBUF) ? 1 : -1;
    return 0;
}

template <class C> int TargetNameBuildT(ScriptContext* ctx, const C* source, const C* target, C* out, int size) {
    if (size > 0) out[0] = 0;
    C mask[PATHBUF];
    // Answers 0 and 1 both go on, because a plain file name works as a mask without wildcards.
    if (AppendAllFilesMaskT(ctx, target, mask) < 0) return 0;
    C src[PATHBUF];
    if (!CopyFit(src, source, PATHBUF)) return 0;
    C cur[kWork];
    DoGetCurrentDirectoryT(cur, kWork - 1);
    // The separator must be there before the split below; without it the last directory of
    // "C:\work" would be taken for a file name and lost from c.dir.
    if (!EndsInSlash(cur)) CatCharFit(cur, C('\\'), kWork);

    // These parts point into src, mask and cur, which must not change from here on.
    PathParts<C> s, t, c;
    SplitParts<C>(src, s);
    SplitParts<C>(mask, t);
    SplitParts<C>(cur, c);

    C res[kWork];
    res[0] = 0;
    // A network target already names its server and share, so neither a drive nor a current
    // directory is put before it.
    if (t.dirLen >= 2 && IsUncName(t.dir)) {
        CatFit(res, t.dir, kWork, int(t.dirLen));
    } else {
        const C* drive = t.driveLen ? t.drive : c.drive;
        size_t driveLen = t.driveLen ? t.driveLen : c.driveLen;
        CatFit(res, drive, kWork, int(driveLen));
        bool rooted = t.dirLen && IsSlash(unsigned(t.dir[0]));
        // A relative target directory lies under the drive's current
        // directory: the name is made whole, as the system would read it.
        if (rooted) {
            // A target directory starting with a slash replaces the current directory and keeps
            // only the drive.
            CatFit(res, t.dir, kWork, int(t.dirLen));
        } else if (driveLen == c.driveLen && (driveLen == 0 || UpperLetter(drive[0]) == UpperLetter(c.drive[0]))) {
            // With "C:\work" current, target "out\*.*" begins as "C:\work\out\". When the current
            // directory is a network path, both drive lengths are 0 and c.dir carries the server
            // and share.
            if (!CatFit(res, c.dir, kWork, int(c.dirLen))) return 0;
            if (t.dirLen && !CatFit(res, t.dir, kWork, int(t.dirLen))) return 0;
        } else {
            // The target names a drive other than the current one, so that drive's own directory
            // is used. The fallback "E:" gets its backslash here, which makes "E:x" into "E:\x".
            C dcd[kWork];
            DriveCurrentDirGetT(ctx, drive[0], dcd, kWork - 1);
            if (!EndsInSlash(dcd)) CatCharFit(dcd, C('\\'), kWork);
            PathParts<C> d;
            SplitParts<C>(dcd, d);
            if (!CatFit(res, d.dir, kWork, int(d.dirLen))) return 0;
            if (t.dirLen && !CatFit(res, t.dir, kWork, int(t.dirLen))) return 0;
        }
    }
    C part[PATHBUF], maskPart[PATHBUF];
    CopyCut(part, s.name, s.nameLen);
    CopyCut(maskPart, t.name, t.nameLen);
    // Name and extension are mapped apart, so a "*" in the name never takes in the extension.
    // Source "a.txt" with target "C:\out\*.bak" first adds "a" and then ".bak", giving
    // "C:\out\a.bak".
    if (!MaskMapNameT(part, maskPart, res, kWork, 0)) return 0;
    CopyCut(part, s.ext, s.extLen);
    CopyCut(maskPart, t.ext, t.extLen);
    if (!MaskMapNameT(part, maskPart, res, kWork, 1)) return 0;
    // The target's "." and ".." segments are not removed, so two spellings of one file can give
    // different texts.
    return CopyFit(out, res, size_t(size)) ? 1 : 0;
}

// The template bodies are in this file only, so each one used elsewhere must be instantiated here
// for both character types or the program will not link.
#define PATH_INSTANCES(C)                                                              \
    template void SplitParts<C>(const C*, PathParts<C>&);                              \
    template void PathSplitT<C>(const C*, C*, C*, C*, C*);                             \
    template int FullPathResolveT<C>(ScriptContext*, const C*, C*, int);               \
    template C CurrentDriveGetT<C>();                                                  \
    template C* DriveCurrentDirGetT<C>(ScriptContext*, C, C*, int);                    \
    template C* DoGetCurrentDirectoryT<C>(C*, int);                                    \
    template int LongPathBuildT<C>(ScriptContext*, const C*, C*, int);                 \
    template int MaskMapNameT<C>(const C*, const C*, C*, int, int);                    \
    template int AppendAllFilesMaskT<C>(ScriptContext*, const C*, C*);                 \
    template int TargetNameBuildT<C>(ScriptContext*, const C*, const C*, C*, int);

PATH_INSTANCES(char)
PATH_INSTANCES(wchar_t)
