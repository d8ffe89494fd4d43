// file_attrs.cpp: FileAttrGet, DirAttrGet, FileAttrSet, DirAttrSet and their
// Ex forms over the raw attribute bits. One handler serves the File and the
// Dir form of each; the File forms refuse folders, the Dir forms everything
// that is not a folder.
#include "files/file_attrs.h"

#include "files/file_builtins.h"
#include "files/file_list.h"

namespace {

enum : int { ID_DIRATTRGET = 381, ID_DIRATTRGETEX = 382, ID_DIRATTRSET = 383, ID_DIRATTRSETEX = 384 };

// Relies on the four Dir ids being consecutive. An id outside them counts as the File form, as
// does the 442 that the copy step passes to AttrSetItemT.
inline bool IsDirForm(int id) { return id >= ID_DIRATTRGET && id <= ID_DIRATTRSETEX; }

// The kind test: the attributes of a name of the form's kind, or
// INVALID_FILE_ATTRIBUTES.
template <class C> DWORD KindAttributes(const C* name, bool dirForm) {
    DWORD a = Fs<C>::Attributes(name);
    if (a == INVALID_FILE_ATTRIBUTES) return a;
    bool dir = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return dir == dirForm ? a : INVALID_FILE_ATTRIBUTES;
}

// The letters applied left to right: the bits they set and clear.
template <class C> void ParseLetters(const C* letters, DWORD* set, DWORD* clear) {
    *set = *clear = 0;
    for (const C* p = letters; p && *p; p = TextChar<C>::Next(p)) {
        // Only one-unit characters can be commands; part of a wider character must not be taken
        // for a letter.
        if (TextChar<C>::Width(p) != 1) continue;
        DWORD bit = 0;
        switch (*p) {
        case 'R': case 'r': bit = FILE_ATTRIBUTE_READONLY; break;
        case 'A': case 'a': bit = FILE_ATTRIBUTE_ARCHIVE; break;
        case 'S': case 's': bit = FILE_ATTRIBUTE_SYSTEM; break;
        case 'H': case 'h': bit = FILE_ATTRIBUTE_HIDDEN; break;
        default: continue;
        }
        // Each letter takes its bit out of the opposite mask, so the last one wins and the masks
        // never overlap: "Rr" ends with read-only in clear alone.
        if (*p >= 'A' && *p <= 'Z') {
            *set |= bit;
            *clear &= ~bit;
        } else {
            *clear |= bit;
            *set &= ~bit;
        }
    }
}

// The state that AttrSetExB shares with its step for the length of one walk. ok starts at 1 and a
// failure on any file turns it to 0 for good.
struct ExWalk {
    DWORD bits;
    int   mode;
    int   ok;
};

template <class C> int AttrSetExItem(ScriptContext* ctx, const C* name, const C*, resultants* value, int id, int) {
    ExWalk* w = reinterpret_cast<ExWalk*>(uintptr_t(value->ival));
    bool dirForm = IsDirForm(id);
    DWORD cur = KindAttributes(name, dirForm);
    DWORD next = 0;
    if (cur != INVALID_FILE_ATTRIBUTES) {
        // Only a valid value is masked, so the test for INVALID_FILE_ATTRIBUTES below still works.
        // The folder bit is dropped because it cannot be set through attributes.
        cur &= ~DWORD(FILE_ATTRIBUTE_DIRECTORY);
        // With current attributes 0x21 and bits 0x01, mode 0 replaces them with 0x01, mode 1 adds
        // and gives 0x21, and mode -1 removes and gives 0x20.
        next = w->mode == 0 ? w->bits : w->mode == 1 ? (cur | w->bits) : (cur & ~w->bits);
    }
    if (cur == INVALID_FILE_ATTRIBUTES || !Fs<C>::SetAttributes(name, next)) {
        SetError(ctx, dirForm ? MSG_DIRATTRSET_DIRECTORY_NOT_FOUND_OR_CANNOT_BE : MSG_FILEATTRSET_FILE_NOT_FOUND_OR_CANNOT_BE);
        w->ok = 0;
        return 0;
    }
    return 1;
}

// Fits AttrSetItemT to the signature the file-list walk calls, dropping the last argument.
template <class C> int AttrSetStep(ScriptContext* ctx, const C* name, const C* letters, resultants* value, int id,
                                   int) {
    return AttrSetItemT(ctx, name, letters, value, id);
}

template <class C> void AttrGetB(TEXT_ARGS) {
    bool dirForm = IsDirForm(id);
    DWORD a = KindAttributes(TextArg<C>(ctx, pack, 1), dirForm);
    if (a == INVALID_FILE_ATTRIBUTES) {
        SetError(ctx, dirForm ? MSG_DIRATTRGET_DIRECTORY_NOT_FOUND : MSG_FILEATTRGET_FILE_NOT_FOUND);
        return;
    }
    // Starts with all letters and puts a dash where the bit is missing: attributes 0x21 give
    // "RA--".
    C text[5] = {'R', 'A', 'S', 'H', 0};
    if (!(a & FILE_ATTRIBUTE_READONLY)) text[0] = '-';
    if (!(a & FILE_ATTRIBUTE_ARCHIVE)) text[1] = '-';
    if (!(a & FILE_ATTRIBUTE_SYSTEM)) text[2] = '-';
    if (!(a & FILE_ATTRIBUTE_HIDDEN)) text[3] = '-';
    SetResultT<C>(ctx, result, text);
}

template <class C> void AttrGetExB(TEXT_ARGS) {
    bool dirForm = IsDirForm(id);
    DWORD a = KindAttributes(TextArg<C>(ctx, pack, 1), dirForm);
    if (a == INVALID_FILE_ATTRIBUTES) {
        SetError(ctx, dirForm ? MSG_DIRATTRGET_DIRECTORY_NOT_FOUND : MSG_FILEATTRGET_FILE_NOT_FOUND);
        return;
    }
    // The raw bits go out unmasked, so a folder's value includes 0x10.
    SetResultInt(result, int32_t(a));
}

// The letters (ANSI) in the walk's text form, reduced to their final
// commands so that any length of text fits.
template <class C> void LettersArg(ScriptContext* ctx, ArgumentPack* pack, C out[8]) {
    DWORD set, clear;
    // The masks do not overlap, so at most four letters and the terminator are written and out[8]
    // has room. "RrAH" becomes "rAH".
    ParseLetters(TextArg<char>(ctx, pack, 2), &set, &clear);
    static const char up[4] = {'R', 'A', 'S', 'H'};
    static const DWORD bits[4] = {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_SYSTEM,
                                  FILE_ATTRIBUTE_HIDDEN};
    int n = 0;
    for (int i = 0; i < 4; ++i) {
        if (set & bits[i]) out[n++] = C(up[i]);
        if (clear & bits[i]) out[n++] = C(up[i] + 32);
    }
    out[n] = 0;
}

template <class C> void AttrSetB(TEXT_ARGS) {
    C letters[8];
    LettersArg<C>(ctx, pack, letters);
    // Set before the walk, because a failing step writes 0 into the same result.
    SetResultInt(result, 1);
    FileListProcessT<C>(ctx, TextArg<C>(ctx, pack, 1), letters, result, id, 0, AttrSetStep<C>, 0);
}

template <class C> void AttrSetExB(TEXT_ARGS) {
    ExWalk w = {DWORD(ArgInt(pack, 2)), ArgInt(pack, 3), 1};
    // Checked before the walk starts, so a wrong mode changes no file.
    if (w.mode < -1 || w.mode > 1) {
        SetError(ctx, MSG_INVALID_MODE);
        return;
    }
    resultants carrier;
    ClearValue(&carrier);
    carrier.ival = int32_t(uintptr_t(&w));
    FileListProcessT<C>(ctx, TextArg<C>(ctx, pack, 1), nullptr, &carrier, id, 0, AttrSetExItem<C>, 0);
    // The walk was given the carrier as its value, so the outcome comes from w.ok instead.
    SetResultInt(result, w.ok);
}

}  // namespace

// Reads the current attributes, applies the letters and writes the result back; bits the letters
// do not name are kept. A caller that passes a null value gets the outcome from the return code
// and the error only.
template <class C>
int AttrSetItemT(ScriptContext* ctx, const C* name, const C* letters, resultants* value, int id) {
    bool dirForm = IsDirForm(id);
    DWORD cur = KindAttributes(name, dirForm);
    if (cur != INVALID_FILE_ATTRIBUTES) {
        DWORD set, clear;
        ParseLetters(letters, &set, &clear);
        // With attributes 0x21 and letters "rH", clear is 0x01 and set is 0x02, which gives 0x22.
        DWORD next = ((cur & ~DWORD(FILE_ATTRIBUTE_DIRECTORY)) & ~clear) | set;
        if (Fs<C>::SetAttributes(name, next)) return 1;
    }
    SetError(ctx, dirForm ? MSG_DIRATTRSET_DIRECTORY_NOT_FOUND_OR_CANNOT_BE : MSG_FILEATTRSET_FILE_NOT_FOUND_OR_CANNOT_BE);
    if (value) SetResultInt(value, 0);
    return 0;
}
// The header only declares the template, so these two instances are what other sources link to.
template int AttrSetItemT<char>(ScriptContext*, const char*, const char*, resultants*, int);
template int AttrSetItemT<wchar_t>(ScriptContext*, const wchar_t*, const wchar_t*, resultants*, int);

void BiFileDirAttrGet(BUILTIN_ARGS) { FILE_TWIN(AttrGetB); }
void BiFileDirAttrGetEx(BUILTIN_ARGS) { FILE_TWIN(AttrGetExB); }
void BiFileDirAttrSet(BUILTIN_ARGS) { FILE_TWIN(AttrSetB); }
void BiFileDirAttrSetEx(BUILTIN_ARGS) { FILE_TWIN(AttrSetExB); }
