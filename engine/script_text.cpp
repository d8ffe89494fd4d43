// script_text.cpp: UTF-16 conversion, line ends, line markers, #include
// expansion and scrambling.
#include "engine/script_text.h"
#include "files/path_search.h"

#include <stdlib.h>
#include <string.h>

// After BuildScrambleTable the two tables undo each other: ScrambleInverse[ScramblePermutation[i]]
// is i for every byte value. They are global, so rebuilding them changes the mapping for every
// context at once.
uint8_t ScramblePermutation[256];
uint8_t ScrambleInverse[256];

// Converts UTF-16 to the ANSI code page in place and answers the byte count without the
// terminator. capacity is the size of the block in bytes, not characters. An answer of 0 covers
// both empty text and failure, and after a failure the block may still hold UTF-16, by then
// swapped to native order.
int ConvertUnicodeScript(ScriptContext*, char* text, uint32_t capacity) {
    if (!text || capacity < 2) return 0;
    uint32_t units = capacity / 2;
    wchar_t* w = reinterpret_cast<wchar_t*>(text);
    // Big-endian text is swapped to the native order first.
    if (uint8_t(text[0]) == 0xFE && uint8_t(text[1]) == 0xFF) {
        for (uint32_t i = 0; i < units; ++i) {
            uint8_t* b = reinterpret_cast<uint8_t*>(w + i);
            uint8_t t = b[0];
            b[0] = b[1];
            b[1] = t;
        }
    }
    uint32_t start = (w[0] == 0xFEFF || w[0] == 0xFFFE) ? 1 : 0;
    // The conversion is bounded by the block, never by a terminator that may
    // be missing.
    uint32_t len = start;
    while (len < units && w[len]) ++len;
    int count = int(len - start);
    if (count <= 0) {
        text[0] = 0;
        return 0;
    }
    int need = WideCharToMultiByte(CP_ACP, 0, w + start, count, nullptr, 0, nullptr, nullptr);
    // ANSI text is not always shorter than its UTF-16 form, since some code pages need up to three
    // bytes for one unit. The result and its terminator must fit the caller's block, which is not
    // enlarged here.
    if (need <= 0 || uint32_t(need) + 1 > capacity) return 0;
    // The conversion goes through a second block because WideCharToMultiByte must not be given the
    // same memory as source and target.
    HGLOBAL tmp = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(need) + 1);
    if (!tmp) return 0;
    char* t = static_cast<char*>(GlobalLock(tmp));
    if (!t) {
        GlobalFree(tmp);
        return 0;
    }
    int got = WideCharToMultiByte(CP_ACP, 0, w + start, count, t, need, nullptr, nullptr);
    if (got <= 0 || got > need) {
        GlobalUnlock(tmp);
        GlobalFree(tmp);
        return 0;
    }
    memcpy(text, t, size_t(got));
    text[got] = 0;
    GlobalUnlock(tmp);
    GlobalFree(tmp);
    return got;
}

// Keeps the length unchanged: CR LF becomes a blank and LF, a lone CR becomes LF. The pairs must
// be handled first, or each CR LF would turn into two line ends and shift every later line number.
void NormalizeLineEnds(char* text) {
    if (!text) return;
    for (char* p = text; *p; ++p)
        if (p[0] == '\r' && p[1] == '\n') p[0] = ' ';
    for (char* p = text; *p; ++p)
        if (*p == '\r') *p = '\n';
}

// The index handed to ScrambleByte starts at 0 on each call, so a buffer split over two calls
// would have its second part numbered from 0 again. Exactly count bytes are changed, zero bytes
// included.
int ScrambleScriptBuffer(ScriptContext*, char* buffer, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) buffer[i] = char(ScrambleByte(uint8_t(buffer[i]), i));
    return 1;
}

// Draws a random permutation of the 256 byte values together with its inverse, using rand() in
// whatever state its seed left it.
void BuildScrambleTable() {
    memset(ScrambleInverse, 255, sizeof ScrambleInverse);
    bool used[256] = {};
    for (int i = 0; i < 256; ++i) {
        // j picks among the values still free, counted in rising order. With 0 and 2 taken, j = 1
        // passes over 1 and settles on 3. As 256 - i values are free at step i, the inner loop
        // finds one each time and no value is used twice.
        int j = rand() % (256 - i);
        for (int k = 0; k < 256; ++k) {
            if (used[k]) continue;
            if (j-- == 0) {
                used[k] = true;
                ScramblePermutation[i] = uint8_t(k);
                ScrambleInverse[k] = uint8_t(i);
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Line markers
// ---------------------------------------------------------------------------

namespace {

const char* const kDirectives[] = {"#include", "#DefineFunction", "#DefineSubroutine"};

// Whether the text at p begins with one of the directives that a marker
// follows (compared without case).
bool IsDirectiveAt(const char* p) {
    // Only the beginning is compared, so a longer word that starts with a directive matches too.
    // ExpandIncludes is stricter and wants a blank or tab after #include.
    for (const char* d : kDirectives)
        if (_strnicmp(p, d, strlen(d)) == 0) return true;
    return false;
}

const char* SkipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

}  // namespace

int WriteLineMarker(char* out, int kind, uint32_t line, const char* fileName) {
    int n = 0;
    out[n++] = ';';
    out[n++] = LINE_MARKER_CHAR;
    out[n++] = char(64 + (kind & 63));
    out[n++] = '@';
    out[n++] = char(64 + ((line >> 18) & 63));
    out[n++] = char(64 + ((line >> 12) & 63));
    out[n++] = char(64 + ((line >> 6) & 63));
    out[n++] = char(64 + (line & 63));
    if (fileName)
        for (const char* f = fileName; *f; ++f) out[n++] = *f;
    out[n++] = '\n';
    return n;
}

// Uses the same directive test as AddLineMarkers, which sizes its block by this count. A directive
// on a last line without LF is counted although no marker will follow it, which merely leaves room
// unused.
int CountDirectiveLines(const char* text) {
    int count = 0;
    const char* p = text;
    while (*p) {
        if (IsDirectiveAt(SkipBlanks(p))) ++count;
        const char* lf = strchr(p, '\n');
        if (!lf) break;
        p = lf + 1;
    }
    return count;
}

HGLOBAL AddLineMarkers(const char* text, const char* fileName, int kind, int directiveCount) {
    if (!fileName) fileName = "";
    size_t textLen = strlen(text);
    // A marker takes the name's length plus 9 bytes, and there is one at the top besides one per
    // directive. For a name of 10 characters and 2 directives that is 19 * 3 = 57 bytes beyond the
    // text and its spare bytes.
    size_t size = textLen + 1 + (strlen(fileName) + 9) * size_t(directiveCount + 1) + 1;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (!block) return nullptr;
    char* out = static_cast<char*>(GlobalLock(block));
    if (!out) {
        GlobalFree(block);
        return nullptr;
    }
    size_t n = size_t(WriteLineMarker(out, kind, 1, fileName));
    uint32_t line = 1;
    int markersLeft = directiveCount;
    const char* p = text;
    while (*p) {
        while (*p == ' ' || *p == '\t') out[n++] = *p++;
        bool directive = IsDirectiveAt(p);
        // A marker line already in the text is copied but not counted, because it is no line of
        // the source file.
        bool oldMarker = p[0] == ';' && p[1] == LINE_MARKER_CHAR;
        while (*p && *p != '\n') out[n++] = *p++;
        if (!*p) break;
        out[n++] = *p++;  // the LF
        if (directive && markersLeft > 0) {
            --markersLeft;
            n += size_t(WriteLineMarker(out + n, kind, line + 1, fileName));
            ++line;
        } else if (!oldMarker) {
            ++line;
        }
    }
    out[n] = 0;
    GlobalUnlock(block);
    return block;
}

// ---------------------------------------------------------------------------
// #include expansion
// ---------------------------------------------------------------------------

namespace {

// True for a double slash at the start or a drive letter, colon and slash. A name such as "\x.inc"
// or "c:x.inc" does not count, so OpenIncludeFile tries it behind the folder first.
bool IsAbsoluteName(const char* name) {
    if ((name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/')) return true;
    return IsCharAlphaA(name[0]) && name[1] == ':' && (name[2] == '\\' || name[2] == '/');
}

HANDLE OpenForReading(const char* path) {
    // Keeps Windows from showing its own box, for example for a drive without a disk; the failure
    // comes back as an invalid handle instead. The mode belongs to the whole process, so the old
    // one is put back at once.
    UINT old = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    SetErrorMode(old);
    return f;
}

// Opens the include file by the search order of the loader; the path that
// was opened is left in resolved (MAX_PATH).
HANDLE OpenIncludeFile(ScriptContext* ctx, const char* name, const char* folder, char* resolved) {
    // The folder is joined to the name as it stands, so it must already end in its separator. The
    // sum must stay below MAX_PATH to leave room for the terminator; a longer path skips this
    // attempt and the search goes on with the bare name.
    if (folder && folder[0] && !IsAbsoluteName(name)) {
        size_t fl = strlen(folder), nl = strlen(name);
        if (fl + nl < MAX_PATH) {
            memcpy(resolved, folder, fl);
            memcpy(resolved + fl, name, nl + 1);
            HANDLE f = OpenForReading(resolved);
            if (f != INVALID_HANDLE_VALUE) return f;
        }
    }
    lstrcpynA(resolved, name, MAX_PATH);
    HANDLE f = OpenForReading(resolved);
    if (f != INVALID_HANDLE_VALUE) return f;
    if (FileSearchPathA(ctx, resolved, name, MAX_PATH, 0) == PATH_NOT_FOUND) return INVALID_HANDLE_VALUE;
    return OpenForReading(resolved);
}

// The whole file as a zero-filled block of its size + 1 (UTF-16 text
// converted to ANSI); null when it cannot be read completely.
HGLOBAL ReadIncludeFile(ScriptContext* ctx, HANDLE f) {
    DWORD high = 0;
    DWORD size = GetFileSize(f, &high);
    if (size == INVALID_FILE_SIZE || high || size > 0x7FFFFFF0u) return nullptr;
    // The two extra zero bytes end the text even when it is UTF-16, and they count in the capacity
    // given to the conversion. The size limit above keeps lengths within a positive int.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(size) + 2);
    if (!block) return nullptr;
    char* p = static_cast<char*>(GlobalLock(block));
    DWORD got = 0;
    bool ok = p && (size == 0 || (ReadFile(f, p, size, &got, nullptr) && got == size));
    if (ok && size > 1 && ((uint8_t(p[0]) == 0xFF && uint8_t(p[1]) == 0xFE) ||
                           (uint8_t(p[0]) == 0xFE && uint8_t(p[1]) == 0xFF)))
        ok = ConvertUnicodeScript(ctx, p, size + 2) > 0;
    if (p) GlobalUnlock(block);
    if (!ok) {
        GlobalFree(block);
        return nullptr;
    }
    return block;
}

// name need not be terminated, as it points into the script. The target must hold 260 bytes: at
// most 259 characters and the zero.
void CopyErrorName(char* errorName, const char* name, size_t len) {
    if (!errorName) return;
    if (len > 259) len = 259;
    memcpy(errorName, name, len);
    errorName[len] = 0;
}

// Marks the text of the block (resizing it); answers its new length or -1.
int MarkText(HGLOBAL handle, const char* fileName) {
    char* text = static_cast<char*>(GlobalLock(handle));
    if (!text) return -1;
    // One leading blank is passed over before looking for a marker. Text that already starts with
    // one is left alone, so that it does not get a second set.
    const char* head = text[0] == ' ' ? text + 1 : text;
    int kind = 1;
    if (head[0] == ';' && head[1] == LINE_MARKER_CHAR) {
        int len = int(strlen(text));
        GlobalUnlock(handle);
        return len;
    }
    if (head[0] == ';' && uint8_t(head[1]) == 0xFF) {
        if (head[2] != '@') {
            int len = int(strlen(text));
            GlobalUnlock(handle);
            return len;
        }
        kind = 0;
    }
    NormalizeLineEnds(text);
    HGLOBAL marked = AddLineMarkers(text, fileName, kind, CountDirectiveLines(text));
    GlobalUnlock(handle);
    if (!marked) return -1;
    const char* m = static_cast<const char*>(GlobalLock(marked));
    if (!m) {
        GlobalFree(marked);
        return -1;
    }
    size_t len = strlen(m);
    int answer = -1;
    // handle had to be unlocked before this, since a locked block cannot be moved to grow. The
    // caller goes on using the same handle, so it must name a movable block.
    if (GlobalReAlloc(handle, len + 2, GMEM_MOVEABLE | GMEM_ZEROINIT)) {
        char* t = static_cast<char*>(GlobalLock(handle));
        if (t) {
            memcpy(t, m, len + 1);
            GlobalUnlock(handle);
            answer = int(len);
        }
    }
    GlobalUnlock(marked);
    GlobalFree(marked);
    return answer;
}

}  // namespace

// Replaces each #include line in handle by the marked text of its file, working depth first.
// Answers the new length, 0 when a file name is bad or its file cannot be opened or read (the name
// is then in errorName), -1 for a memory failure and -2 for nesting that is too deep, which is
// also how a file that includes itself ends. On failure handle stays the caller's and may be
// partly expanded.
int ExpandIncludes(ScriptContext* ctx, HGLOBAL handle, const char* fileName, const char* folder, char* errorName,
                   int depth) {
    if (depth > MAX_INCLUDE_DEPTH) return -2;
    if (depth == 0 && errorName) errorName[0] = 0;
    int len = MarkText(handle, fileName);
    if (len < 0) return -1;
    size_t pos = 0;
    for (;;) {
        // Locked anew on each round, because resizing the block in the round before may have moved
        // it.
        char* text = static_cast<char*>(GlobalLock(handle));
        if (!text) return -1;
        // Find the next #include directive from pos.
        size_t at = pos;
        bool found = false;
        size_t lineStart = 0;
        for (; text[at]; ++at) {
            if (text[at] != '#') continue;
            if (_strnicmp(text + at, "#include", 8) != 0) continue;
            if (text[at + 8] != ' ' && text[at + 8] != '\t') continue;
            // Steps back over blanks to see whether the directive is first on its line. One that
            // follows other text is not expanded, and the indentation found here is replaced along
            // with the line.
            size_t s = at;
            while (s > 0 && (text[s - 1] == ' ' || text[s - 1] == '\t')) --s;
            if (s > 0 && text[s - 1] != '\n') continue;
            lineStart = s;
            found = true;
            break;
        }
        if (!found) {
            int n = int(strlen(text));
            GlobalUnlock(handle);
            return n;
        }
        const char* p = text + at + 8;
        while (*p == ' ' || *p == '\t') ++p;
        const char* lineEnd = strchr(p, '\n');
        if (!lineEnd) lineEnd = p + strlen(p);
        const char* nameStart = p;
        size_t nameLen = 0;
        bool bad = false;
        if (*p == '"' || *p == '\'' || *p == '`') {
            // The closing quote must be the same character as the opening one and on the same
            // line. What stands after it is ignored, while a name without quotes takes the rest of
            // the line, inner blanks included.
            const char* close = static_cast<const char*>(memchr(p + 1, *p, size_t(lineEnd - (p + 1))));
            nameStart = p + 1;
            if (!close) {
                nameLen = size_t(lineEnd - nameStart);
                bad = true;
            } else {
                nameLen = size_t(close - nameStart);
            }
        } else {
            // A blank left by a CR LF line end (or any trailing blank) is
            // not part of the name.
            const char* e = lineEnd;
            while (e > p && (e[-1] == ' ' || e[-1] == '\t')) --e;
            nameLen = size_t(e - p);
        }
        if (nameLen > 259) bad = true;
        char name[MAX_PATH];
        // The name is copied while the block is still locked, as nameStart points into it. An
        // overlong name is cut for the message, and bad keeps the cut form from being opened.
        CopyErrorName(name, nameStart, nameLen);
        size_t directiveEnd = size_t(lineEnd - text) + (*lineEnd ? 1 : 0);
        size_t oldLen = directiveEnd + strlen(text + directiveEnd);
        GlobalUnlock(handle);
        if (bad) {
            if (errorName) lstrcpynA(errorName, name, 260);
            return 0;
        }

        char resolved[MAX_PATH];
        HANDLE f = OpenIncludeFile(ctx, name, folder, resolved);
        if (f == INVALID_HANDLE_VALUE) {
            if (errorName) lstrcpynA(errorName, name, 260);
            return 0;
        }
        HGLOBAL inner = ReadIncludeFile(ctx, f);
        CloseHandle(f);
        if (!inner) {
            if (errorName) lstrcpynA(errorName, name, 260);
            return 0;
        }
        // An empty file still comes back with a positive length, because marking gives it a first
        // line. So 0 or less is a real failure and is passed up with the errorName set further
        // down.
        int innerLen = ExpandIncludes(ctx, inner, resolved, folder, errorName, depth + 1);
        if (innerLen <= 0) {
            GlobalFree(inner);
            return innerLen;
        }
        const char* ins = static_cast<const char*>(GlobalLock(inner));
        if (!ins) {
            GlobalFree(inner);
            return -1;
        }
        // Without this LF, the text after the directive would be joined to the included file's
        // last line.
        bool addLf = ins[innerLen - 1] != '\n';
        size_t insLen = size_t(innerLen) + (addLf ? 1 : 0);
        // With oldLen 100, a directive from 40 to 60 and 50 bytes to insert, newLen is 100 - 20 +
        // 50 = 130.
        size_t newLen = oldLen - (directiveEnd - lineStart) + insLen;
        if (!GlobalReAlloc(handle, newLen + 2, GMEM_MOVEABLE | GMEM_ZEROINIT)) {
            GlobalUnlock(inner);
            GlobalFree(inner);
            return -1;
        }
        text = static_cast<char*>(GlobalLock(handle));
        if (!text) {
            GlobalUnlock(inner);
            GlobalFree(inner);
            return -1;
        }
        memmove(text + lineStart + insLen, text + directiveEnd, oldLen - directiveEnd + 1);
        memcpy(text + lineStart, ins, size_t(innerLen));
        if (addLf) text[lineStart + size_t(innerLen)] = '\n';
        text[newLen] = 0;
        GlobalUnlock(handle);
        GlobalUnlock(inner);
        GlobalFree(inner);
        // The search goes on behind the inserted text, whose own includes the inner call has
        // expanded already. With the numbers above that is 40 + 50 = 90.
        pos = lineStart + insLen;
    }
}
