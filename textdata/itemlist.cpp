// itemlist.cpp: the ItemList routines and the Item built-ins: ItemCount,
// ItemExtract, ItemInsert, ItemLocate, ItemLocateWild, ItemRemove,
// ItemReplace, ItemSort and ItemSortNc. Every built-in that changes a list
// answers a new list; the list argument is never changed.
#include "textdata/itemlist.h"

#include <algorithm>
#include <string>
#include <vector>

#include "textdata/strcompare.h"
#include "textdata/textargs.h"
#include "textdata/text_lean.h"
#include "textdata/unitscan.h"
#include "textdata/wildmatch.h"

namespace {

template <class C> using Str = std::basic_string<C>;

// The delimiter at p: first byte equal and, for a double-byte delimiter
// with double-byte character sets enabled, the trail byte too.
inline bool DelimAt(const char* p, const ItemDelim<char>& d) {
    DelimChar dc = {(unsigned char)d.text[0], (unsigned char)(d.len == 2 ? d.text[1] : 0)};
    return DelimCharEqual(p, dc);
}
inline bool DelimAt(const wchar_t* p, const ItemDelim<wchar_t>& d) { return *p == d.text[0]; }

// The next delimiter at or after p, or the NUL. The walk goes by characters,
// so a trail byte is never taken for a delimiter.
// Texts whose characters are all one unit are scanned block by block.
template <class C> bool FastScan(const C* p) {
    return TextChar<C>::OneUnitChars() && !(uintptr_t(p) & (sizeof(C) - 1));
}

template <class C> const C* FindDelim(const C* p, const ItemDelim<C>& d) {
    if (FastScan(p)) {
        int64_t found;
        const C* nul = nullptr;
        const C* q = unitscan::Scan(p, d.text[0], 1, &found, &nul);
        return q ? q : nul;
    }
    while (*p && !DelimAt(p, d)) p = TextChar<C>::Next(p);
    return p;
}

// Walks the items of a non-empty list: start and end of the current item
// (end at its delimiter or at the NUL), and its number.
template <class C> struct ItemCursor {
    const C* list;
    const ItemDelim<C>& d;
    const C* start;
    const C* end;
    const C* prevDelim = nullptr;   // the delimiter before the item, if any
    int index = 1;
    ItemCursor(const C* l, const ItemDelim<C>& dl) : list(l), d(dl), start(l), end(FindDelim(l, dl)) {}
    bool last() const { return !*end; }
    bool next() {
        if (last()) return false;
        prevDelim = end;
        start = TextChar<C>::Next(end);
        end = FindDelim(start, d);
        ++index;
        return true;
    }
    // Moves to item i; false when the list has fewer items.
    bool seek(int i) {
        if (i < 1) return false;
        if (i > index + 1 && !last() && FastScan(start)) {
            // The delimiter before item i is the (i - index)-th from here.
            int64_t found;
            const C* nul = nullptr;
            const C* at = unitscan::Scan(start, d.text[0], i - index, &found, &nul);
            if (!at) return false;
            prevDelim = at;
            start = at + 1;
            end = FindDelim(start, d);
            index = i;
            return true;
        }
        while (index < i)
            if (!next()) return false;
        return true;
    }
};

template <class C> int CountItems(const C* list, const ItemDelim<C>& d) {
    if (!list || !*list) return 0;
    if (FastScan(list)) {
        int64_t found;
        const C* nul = nullptr;
        unitscan::Scan(list, d.text[0], 0, &found, &nul);
        return int(found + 1);
    }
    int n = 1;
    for (const C* p = list; *(p = FindDelim(p, d)); p = TextChar<C>::Next(p)) ++n;
    return n;
}

template <class C> bool DelimCheck(ScriptContext* ctx, const C* text, ItemDelim<C>* d) {
    if (!text || !*text) {
        d->text[0] = '\t';
        d->text[1] = 0;
        d->len = 1;
        return true;
    }
    int w = TextChar<C>::Width(text);
    if (text[w]) {
        SetError(ctx, MSG_INVALID_DELIMITER_MUST_BE_SINGLE_CHARACTER);
        return false;
    }
    for (int i = 0; i < w; ++i) d->text[i] = text[i];
    d->text[w] = 0;
    d->len = w;
    return true;
}

// The list (argument j) and its checked delimiter (argument k).
template <class C> bool ListArgs(ScriptContext* ctx, ArgumentPack* pack, int j, int k, const C** list,
                                 ItemDelim<C>* d) {
    *list = TextArg<C>(ctx, pack, j);
    return DelimCheck(ctx, TextArg<C>(ctx, pack, k), d);
}

template <class C> bool SetResultStr(ScriptContext* ctx, resultants* r, const Str<C>& s) {
    return SetResultT<C>(ctx, r, s.data(), int64_t(s.size()));
}

// ItemCount (list, delimiter).
template <class C> void ItemCountT(TEXT_ARGS) {
    const C* list;
    ItemDelim<C> d;
    if (!ListArgs(ctx, pack, 1, 2, &list, &d)) return;
    SetResultInt(result, CountItems(list, d));
}

// ItemExtract (index, list, delimiter): -1 is the last item.
template <class C> void ItemExtractT(TEXT_ARGS) {
    const C* list;
    ItemDelim<C> d;
    if (!ListArgs(ctx, pack, 2, 3, &list, &d)) return;
    int i = ArgInt(pack, 1);
    const C* start = list;
    int len = 0;
    if (i == -1) i = CountItems(list, d);
    if (!ItemListFind(list, d, i, &start, &len)) len = 0;
    SetResultT<C>(ctx, result, start, len);
}

// ItemInsert (item, index, list, delimiter): index items stand before the
// new one; past the end (or negative) it is appended.
template <class C> void ItemInsertT(TEXT_ARGS) {
    const C* item = TextArg<C>(ctx, pack, 1);
    int k = ArgInt(pack, 2);
    const C* list;
    ItemDelim<C> d;
    if (!ListArgs(ctx, pack, 3, 4, &list, &d)) return;
    try {
        Str<C> out;
        if (!*list) {
            out = item;
        } else if (k == 0) {
            out.append(item).append(d.text, size_t(d.len)).append(list);
        } else {
            ItemCursor<C> c(list, d);
            if (k >= 1 && c.seek(k) && !c.last()) {
                const C* at = TextChar<C>::Next(c.end);
                out.assign(list, size_t(at - list)).append(item).append(d.text, size_t(d.len)).append(at);
            } else {
                out.assign(list).append(d.text, size_t(d.len)).append(item);
            }
        }
        SetResultStr(ctx, result, out);
    } catch (const std::exception&) {
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
    }
}

// ItemLocate (item, list, delimiter): the first equal item.
template <class C> void ItemLocateT(TEXT_ARGS) {
    const C* item = TextArg<C>(ctx, pack, 1);
    const C* list = TextArg<C>(ctx, pack, 2);
    if (!*list) return;
    ItemDelim<C> d;
    if (!DelimCheck(ctx, TextArg<C>(ctx, pack, 3), &d)) return;
    size_t len = TextLen(item);
    ItemCursor<C> c(list, d);
    do {
        if (size_t(c.end - c.start) == len && !std::char_traits<C>::compare(c.start, item, len)) {
            SetResultInt(result, c.index);
            return;
        }
    } while (c.next());
}

// ItemLocateWild (pattern, list, delimiter, start): the first item from the
// start whose whole text the pattern matches.
template <class C> void ItemLocateWildT(TEXT_ARGS) {
    const C* pat = TextArg<C>(ctx, pack, 1);
    const C* list = TextArg<C>(ctx, pack, 2);
    if (!*list) return;
    ItemDelim<C> d;
    if (!DelimCheck(ctx, TextArg<C>(ctx, pack, 3), &d)) return;
    int start = ArgInt(pack, 4);
    if (start < 1) return;
    bool matchesEmpty = !*pat || (pat[0] == '*' && !pat[1]);
    ItemCursor<C> c(list, d);
    if (!c.seek(start)) return;
    do {
        int len = int(c.end - c.start);
        bool hit = len ? WildMatchT<C>(c.start, len, pat) == len : matchesEmpty;
        if (hit) {
            SetResultInt(result, c.index);
            return;
        }
    } while (c.next());
}

// ItemRemove (index, list, delimiter): without the item and the delimiter
// after it (for the last item, the one before it).
template <class C> void ItemRemoveT(TEXT_ARGS) {
    const C* list;
    ItemDelim<C> d;
    if (!ListArgs(ctx, pack, 2, 3, &list, &d)) return;
    int i = ArgInt(pack, 1);
    if (i == -1) i = CountItems(list, d);
    size_t len = TextLen(list);
    if (!*list || i < 1) {
        SetResultT<C>(ctx, result, list, int64_t(len));
        return;
    }
    ItemCursor<C> c(list, d);
    if (!c.seek(i)) {
        SetResultT<C>(ctx, result, list, int64_t(len));
        return;
    }
    const C* cutFrom = c.start;
    const C* cutTo;
    if (!c.last()) {
        cutTo = TextChar<C>::Next(c.end);
    } else {
        cutTo = c.end;
        if (c.prevDelim) cutFrom = c.prevDelim;
    }
    size_t head = size_t(cutFrom - list), tail = size_t(list + len - cutTo);
    C* out = NewResultText<C>(ctx, result, head + tail);
    if (!out) return;
    memcpy(out, list, head * sizeof(C));
    memcpy(out + head, cutTo, tail * sizeof(C));
}

// ItemReplace (item, index, list, delimiter).
template <class C> void ItemReplaceT(TEXT_ARGS) {
    const C* item = TextArg<C>(ctx, pack, 1);
    int i = ArgInt(pack, 2);
    const C* list;
    ItemDelim<C> d;
    if (!ListArgs(ctx, pack, 3, 4, &list, &d)) return;
    size_t len = TextLen(list);
    if (i == -1) i = CountItems(list, d);
    ItemCursor<C> c(list, d);
    if (!*list || i < 1 || !c.seek(i)) {
        SetResultT<C>(ctx, result, list, int64_t(len));
        return;
    }
    size_t head = size_t(c.start - list), ilen = TextLen(item), tail = size_t(list + len - c.end);
    C* out = NewResultText<C>(ctx, result, head + ilen + tail);
    if (!out) return;
    memcpy(out, list, head * sizeof(C));
    memcpy(out + head, item, ilen * sizeof(C));
    memcpy(out + head + ilen, c.end, tail * sizeof(C));
}

// ItemSort and ItemSortNc: the non-empty items in order, equal items
// keeping theirs, the empty items first.
template <class C, class Less> void SortList(ScriptContext* ctx, resultants* result, const C* list,
                                             const ItemDelim<C>& d, Less less) {
    try {
        // A working copy with every delimiter ended by a NUL, so that each
        // item is a text of its own for the comparison.
        Str<C> work(list);
        std::vector<const C*> items;
        int total = 0;
        if (!work.empty()) {
            C* base = &work[0];
            ItemCursor<C> c(base, d);
            std::vector<C*> ends;
            do {
                ++total;
                if (c.end != c.start) items.push_back(c.start);
                if (!c.last()) ends.push_back(const_cast<C*>(c.end));
            } while (c.next());
            for (C* e : ends) *e = 0;
        }
        std::stable_sort(items.begin(), items.end(), less);
        Str<C> out;
        int missing = total - int(items.size());
        if (items.empty() && missing > 0) --missing;
        for (int k = 0; k < missing; ++k) out.append(d.text, size_t(d.len));
        for (size_t k = 0; k < items.size(); ++k) {
            if (k) out.append(d.text, size_t(d.len));
            out.append(items[k]);
        }
        SetResultStr(ctx, result, out);
    } catch (const std::exception&) {
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
    }
}

void ItemSortA(TEXT_ARGS) {
    const char* list;
    ItemDelim<char> d;
    if (!ListArgs(ctx, pack, 1, 2, &list, &d)) return;
    SortList(ctx, result, list, d, [](const char* a, const char* b) { return lstrcmpA(a, b) < 0; });
}
void ItemSortW(TEXT_ARGS) {
    const wchar_t* list;
    ItemDelim<wchar_t> d;
    if (!ListArgs(ctx, pack, 1, 2, &list, &d)) return;
    SortList(ctx, result, list, d, [ctx](const wchar_t* a, const wchar_t* b) { return DoStrCmpW(ctx, a, b) < 0; });
}

}  // namespace

bool ItemDelimCheck(ScriptContext* ctx, const char* text, ItemDelim<char>* d) { return DelimCheck(ctx, text, d); }
bool ItemDelimCheck(ScriptContext* ctx, const wchar_t* text, ItemDelim<wchar_t>* d) {
    return DelimCheck(ctx, text, d);
}
int ItemListCount(const char* list, const ItemDelim<char>& d) { return CountItems(list, d); }
int ItemListCount(const wchar_t* list, const ItemDelim<wchar_t>& d) { return CountItems(list, d); }

template <class C> static bool FindItem(const C* list, const ItemDelim<C>& d, int i, const C** start, int* len) {
    if (!list || !*list || i < 1) return false;
    ItemCursor<C> c(list, d);
    if (!c.seek(i)) return false;
    *start = c.start;
    *len = int(c.end - c.start);
    return true;
}
bool ItemListFind(const char* list, const ItemDelim<char>& d, int i, const char** start, int* len) {
    return FindItem(list, d, i, start, len);
}
bool ItemListFind(const wchar_t* list, const ItemDelim<wchar_t>& d, int i, const wchar_t** start, int* len) {
    return FindItem(list, d, i, start, len);
}

void BiItemCount(BUILTIN_ARGS) { TEXT_TWIN(wide, ItemCountT); }

// The lean forms (text_lean.h) of ItemCountT's and ItemExtractT's ANSI
// twins where every character is one byte; a delimiter DelimCheck would
// refuse is the handler's to report.
static bool LeanDelim(const char* text, ItemDelim<char>* d) {
    if (text[0] && text[1]) return false;
    d->text[0] = text[0] ? text[0] : '\t';
    d->text[1] = 0;
    d->len = 1;
    return true;
}

bool LeanItemCount(ScriptContext*, LeanArg* a, int, LeanResult* r) {
    ItemDelim<char> d;
    if (AnsiCp().hasLeadBytes || !LeanDelim(a[1].text, &d)) return false;
    r->ival = CountItems(a[0].text, d);
    return true;
}

bool LeanItemLocate(ScriptContext*, LeanArg* a, int, LeanResult* r) {
    // ItemLocateT's steps: an empty list finds nothing before the delimiter is looked at.
    if (AnsiCp().hasLeadBytes) return false;
    const char* item = a[0].text;
    const char* list = a[1].text;
    r->ival = 0;
    if (!*list) return true;
    ItemDelim<char> d;
    if (!LeanDelim(a[2].text, &d)) return false;
    size_t len = size_t(LeanLen(a[0]));
    ItemCursor<char> c(list, d);
    do {
        if (size_t(c.end - c.start) == len && !std::char_traits<char>::compare(c.start, item, len)) {
            r->ival = c.index;
            return true;
        }
    } while (c.next());
    return true;
}

bool LeanItemExtract(ScriptContext*, LeanArg* a, int, LeanResult* r) {
    ItemDelim<char> d;
    if (AnsiCp().hasLeadBytes || !LeanDelim(a[2].text, &d)) return false;
    const char* list = a[1].text;
    int i = a[0].ival;
    const char* start = list;
    int len = 0;
    if (i == -1) i = CountItems(list, d);
    r->arg = 1;
    r->map = LEAN_COPY;
    r->from = 0;
    r->len = 0;
    if (ItemListFind(list, d, i, &start, &len) && len > 0) {
        r->from = uint32_t(start - list);
        r->len = uint32_t(len);
    }
    return true;
}
void BiItemExtract(BUILTIN_ARGS) { TEXT_TWIN(wide, ItemExtractT); }
void BiItemInsert(BUILTIN_ARGS) { TEXT_TWIN(wide, ItemInsertT); }
void BiItemLocate(BUILTIN_ARGS) { TEXT_TWIN(wide, ItemLocateT); }
void BiItemLocateWild(BUILTIN_ARGS) { TEXT_TWIN(wide, ItemLocateWildT); }
void BiItemRemove(BUILTIN_ARGS) { TEXT_TWIN(wide, ItemRemoveT); }
void BiItemReplace(BUILTIN_ARGS) { TEXT_TWIN(wide, ItemReplaceT); }
void BiItemSort(BUILTIN_ARGS) {
    if (wide)
        ItemSortW(TEXT_PASS);
    else
        ItemSortA(TEXT_PASS);
}
void BiItemSortNc(BUILTIN_ARGS) {
    const char* list;
    ItemDelim<char> d;
    if (!ListArgs(ctx, pack, 1, 2, &list, &d)) return;
    SortList(ctx, result, list, d, [](const char* a, const char* b) {
        int r = lstrcmpiA(a, b);
        if (!r) r = lstrcmpA(a, b);
        return r < 0;
    });
}
