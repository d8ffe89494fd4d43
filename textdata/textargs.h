// textargs.h: what the text built-ins share to be written once over the
// character type: reading text arguments of either width, building results
// in the string heap, picking the twin of a call, and a character index for
// random access by character position.
#pragma once
#include <stdint.h>

#include <vector>

#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/process_state.h"
#include "engine/values.h"
#include "textdata/strprim.h"

// The template form of a handler: the arguments of BUILTIN_ARGS without the
// wide mode, which has chosen C already.
#define TEXT_ARGS ScriptContext *ctx, int id, int count, resultants *result, ArgumentPack *pack
#define TEXT_PASS ctx, id, count, result, pack

// Calls the wide or the ANSI instance of a template handler.
#define TEXT_TWIN(wide, fn)              \
    do {                                 \
        if (wide)                        \
            fn<wchar_t>(TEXT_PASS);      \
        else                             \
            fn<char>(TEXT_PASS);         \
    } while (0)


// Text argument j in the form the call converted it to; an absent text is "".
template <class C> const C* TextArg(ScriptContext* ctx, ArgumentPack* pack, int j);
template <> inline const char* TextArg(ScriptContext* ctx, ArgumentPack* pack, int j) {
    const char* s = ArgText(ctx, pack, j);
    return s ? s : "";
}
template <> inline const wchar_t* TextArg(ScriptContext* ctx, ArgumentPack* pack, int j) {
    const wchar_t* s = ArgWide(ctx, pack, j);
    return s ? s : L"";
}
// Optional text argument j: def when the script left it out.
template <class C> const C* OptTextArg(ScriptContext* ctx, ArgumentPack* pack, int count, int j, const C* def) {
    return count >= j ? TextArg<C>(ctx, pack, j) : def;
}

// Literals of either width: L("abc") gives the text for the character type.
template <class C> struct Lit;
template <> struct Lit<char> {
    static const char* Pick(const char* a, const wchar_t*) { return a; }
};
template <> struct Lit<wchar_t> {
    static const wchar_t* Pick(const char*, const wchar_t* w) { return w; }
};
#define TLIT(C, s) (Lit<C>::Pick(s, L##s))

// A new result text of units units (plus the NUL, which is written), set
// into the result as an ANSI or wide string. Null with 3096 when the heap
// has no room.
template <class C> C* NewResultText(ScriptContext* ctx, resultants* r, size_t units) {
    if (units > 0x3FFFFFF0u / sizeof(C)) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return nullptr;
    }
    uint32_t off = VMalloc(ctx, uint32_t((units + 1) * sizeof(C)));
    if (!off) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return nullptr;
    }
    C* p = reinterpret_cast<C*>(HeapPtr(ctx, off));
    p[units] = 0;
    if (sizeof(C) == 1) {
        r->text = off;
        r->type = VT_Q_TEXT;
    } else {
        r->wide = off;
        r->type = VT_Q_WIDE;
    }
    return p;
}

// A copy of len units of a text (len < 0: up to its NUL) as the result.
template <class C> bool SetResultT(ScriptContext* ctx, resultants* r, const C* text, int64_t len = -1) {
    if (!text) text = TLIT(C, "");
    if (len < 0) len = int64_t(TextChar<C>::Length(text));
    C* p = NewResultText<C>(ctx, r, size_t(len));
    if (!p) return false;
    HeapCopyBytes(p, text, size_t(len) * sizeof(C));
    return true;
}

template <class C> size_t TextLen(const C* s) { return s ? TextChar<C>::Length(s) : 0; }

// Start of every character of a text, for access by character position.
// Texts whose characters are all one unit need no table.
template <class C> class CharIndex {
public:
    explicit CharIndex(const C* s) : s_(s) {
        size_t len = TextChar<C>::Length(s);
        if (!TextChar<C>::OneUnitChars()) {
            for (const C* p = s; *p; p = TextChar<C>::Next(p)) off_.push_back(int(p - s));
            if (off_.size() == len) off_.clear();
        }
        if (!off_.empty()) {
            n_ = int(off_.size());
            off_.push_back(int(len));
        } else {
            n_ = int(len);
        }
    }
    int count() const { return n_; }
    // Character i (0-based); i == count() gives the NUL.
    const C* at(int i) const { return off_.empty() ? s_ + i : s_ + off_[size_t(i)]; }

private:
    const C* s_;
    int n_;
    std::vector<int> off_;
};
