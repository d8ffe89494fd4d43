// array_builtins.cpp: the built-ins that make, inspect and convert arrays
// and change their contents or shape: ArrDimension, ArrInfo, ArrayItemize,
// Arrayize, ArrayFromStr, ArrayToStr, ArrayRedim, ArrayRemove, ArrayInsert,
// ArrInitialize, ArrayReverse and ArraySwapElements. Operations that keep
// the shape work on the cells in place; the others build a new block, move
// the cells into it (texts by ownership) and rebind every holder.
#include "engine/array_args.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/values.h"
#include "com/com_services.h"
#include "textdata/itemlist.h"
#include "textdata/strprim.h"
#include "textdata/textargs.h"

#include <string.h>

#include <string>

namespace {

// Makes a fresh array of n sizes into out: false with the error word set.
bool MakeArray(ScriptContext* ctx, resultants* out, const int32_t d[5], int n) {
    // The value is cleared before creation, so CreateMyArray never sees leftover bytes of an
    // uninitialised local. A negative return means failure.
    ClearValue(out);
    return CreateMyArray(ctx, out, d[0], d[1], d[2], d[3], d[4], 0, n) >= 0;
}

// A result array that could not be filled goes again: the call fails.
void DiscardResult(ScriptContext* ctx, resultants* result) {
    // Works on result rather than on the local array value, so callers must have copied the array
    // into result before they start to fill cells.
    if ((result->type & VT_Q_ARRAY) && result->text) ReleaseMyArray(ctx, &result->text, 0);
    InitValue(ctx, result, VK_VALUE, 0);
}

// Moves the cells of old into made: oldIndex(subscripts of a new cell)
// names the old cell that goes there, or -1. Old cells left behind are
// released.
template <class Map> void MoveCells(ScriptContext* ctx, ArrayBlockHeader* old, ArrayBlockHeader* made, Map oldIndex) {
    // An empty old array gives a null from, which skips both loops and leaves the new cells as
    // they were created.
    ValueCore* from = old->cellCount ? ArrayCells(old) : nullptr;
    ValueCore* to = ArrayCells(made);
    int32_t subs[5];
    for (uint32_t i = 0; i < made->cellCount && from; ++i) {
        ArrayCellSubscripts(made, i, subs);
        int64_t o = oldIndex(subs);
        // An old cell of type 0 holds nothing, or was already moved to an earlier new cell. Either
        // way the new cell stays as created.
        if (o < 0 || o >= int64_t(old->cellCount) || !from[o].type) continue;
        to[i] = from[o];
        // Zeroing the source completes the handover: without it the loop below would release texts
        // that the new cell now owns.
        memset(&from[o], 0, sizeof from[o]);
    }
    // Whatever still has a type was not asked for by the map, such as a removed row or cells cut
    // off by a smaller size.
    for (uint32_t i = 0; from && i < old->cellCount; ++i)
        if (from[i].type) {
            ReleaseValue(ctx, &from[i], QEL_CELL_VAR, VK_CELL);
            memset(&from[i], 0, sizeof from[i]);
        }
}

// The old index of subscripts in old's own dimensions (-1 outside them).
int64_t OldIndexOf(const ArrayBlockHeader* old, const int32_t s[5]) {
    // The last subscript runs fastest. With dimensions 3 and 4, subscripts 1,2 give (0*3+1)*4+2 =
    // 6. Entries of s beyond the old dimension count are not looked at.
    int64_t index = 0;
    for (int i = 0; i < old->dimCount; ++i) {
        if (s[i] < 0 || uint32_t(s[i]) >= old->dims[i]) return -1;
        index = index * old->dims[i] + s[i];
    }
    return index;
}

// The shape-changing built-ins share their start: an array with readable
// and writable cells.
ArrayBlockHeader* ChangeableArray(ScriptContext* ctx, ArgumentPack* pack) {
    // An array without cells passes, as there is nothing to read or write. The block pointer
    // returned stays the old one until ArrayReplaceBlock runs.
    ArrayBlockHeader* a = ArrayArg(ctx, pack, 1);
    if (!a) return nullptr;
    if (a->cellCount && (ArrayCellsUnreadable(a) || ArrayCellsUnwritable(a))) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return nullptr;
    }
    return a;
}

template <class C> void ArrayizeT(ScriptContext* ctx, int, resultants* result, ArgumentPack* pack) {
    const C* list = TextArg<C>(ctx, pack, 1);
    const C* dt = TextArg<C>(ctx, pack, 2);
    ItemDelim<C> d;
    // The delimiter is checked before anything is allocated, so a bad one returns with no array to
    // undo.
    if (!ItemDelimCheck(ctx, dt ? dt : TLIT(C, ""), &d)) return;
    if (!list) list = TLIT(C, "");
    int n = ItemListCount(list, d);
    int32_t dims[5] = {n, 0, 0, 0, 0};
    resultants made;
    // The array is copied into result before its cells are filled, so that DiscardResult can
    // release it if a text cannot be stored. The local and result then refer to the same block,
    // and cells are written through the local.
    if (!MakeArray(ctx, &made, dims, 1)) return;
    *static_cast<ValueCore*>(result) = made;
    ValueCore* cells = ArrayCells(ArrayOf(&made));
    const C* rest = list;
    for (int k = 0; k < n; ++k) {
        const C* start = rest;
        int len = 0;
        // Each pass takes item 1 of what is left instead of item k+1 of the whole list, which
        // avoids rescanning from the start. For "a,b" with a comma, the first pass stores "a" and
        // moves rest past the comma to "b". Once rest is at the terminator, remaining cells get an
        // empty text.
        if (*rest && ItemListFind(rest, d, 1, &start, &len)) {
            rest = start + len;
            if (*rest) rest += d.len;
        }
        if (!CellSetText(ctx, &cells[k], start, size_t(len))) return DiscardResult(ctx, result);
    }
}

}  // namespace

// ---- Making and inspecting ----

void BiArrDimension(BUILTIN_ARGS) {
    // The argument count is also the number of dimensions, and sizes that were not passed go in as
    // 0.
    CreateMyArray(ctx, result, ArgInt(pack, 1), OptInt(pack, count, 2, 0), OptInt(pack, count, 3, 0),
                  OptInt(pack, count, 4, 0), OptInt(pack, count, 5, 0), 0, count);
}

void BiArrInfo(BUILTIN_ARGS) {
    resultants* v = ArgValue(pack, 1);
    int request = ArgInt(pack, 2);
    // A COM array is handled first: it is carried in the variant and has no block, so the tests
    // below would reject it.
    if ((v->type & VT_Q_VARIANT) && (v->variant.vt & VT_ARRAY)) {
        int answer = ComArrayInfo(ctx, v, request);
        if (!HasError(ctx)) SetResultInt(result, answer);
        return;
    }
    if (!(v->type & VT_Q_ARRAY)) {
        // Request -1 asks whether the value is an array at all, so a non-array is an answer of 0
        // here and an error for the other requests.
        if (request == -1) SetResultInt(result, 0);
        else SetError(ctx, MSG_ARRAY_FUNCTIONS_PARAMETER_NOT_ARRAY);
        return;
    }
    if (!v->text) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return;
    }
    ArrayBlockHeader* a = ArrayOf(v);
    // A dimension from 1 to 5 that the array lacks has size 0: on a two-dimension array request 2
    // gives the second size, request 3 gives 0, and request 7 is an error.
    if (request == -1) SetResultInt(result, 1);
    else if (request == 0) SetResultInt(result, a->dimCount);
    else if (request >= 1 && request <= 5) SetResultInt(result, request <= a->dimCount ? int32_t(a->dims[request - 1]) : 0);
    else if (request == 6) SetResultInt(result, int32_t(a->cellCount));
    else SetError(ctx, MSG_ARRINFO_INVALID_REQUEST);
}

// ---- Arrays and texts ----

void BiArrayItemize(BUILTIN_ARGS) {
    ErrorWordKeeper keeper(ctx);
    ArrayBlockHeader* a = ArrayArg(ctx, pack, 1);
    if (!a) return;
    const wchar_t* dt = OptWide(ctx, pack, count, 2, L"");
    // A second character makes the delimiter invalid, while an empty or omitted one means a tab.
    if (dt[0] && dt[1]) {
        SetError(ctx, MSG_INVALID_DELIMITER_MUST_BE_SINGLE_CHARACTER);
        return;
    }
    wchar_t delim = dt[0] ? dt[0] : L'\t';
    if (a->cellCount && ArrayCellsUnreadable(a)) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return;
    }
    std::wstring out, item;
    // A flag is used rather than testing whether out is empty, because an empty first text still
    // needs a delimiter after it: "" and "b" give a tab followed by "b".
    bool first = true;
    try {
        const ValueCore* cells = ArrayCells(a);
        for (uint32_t i = 0; i < a->cellCount; ++i) {
            if (!CellHasValue(&cells[i])) continue;
            if (!CellTextW(ctx, &cells[i], item)) {
                // Running out of string memory ends the call with its error kept. Other conversion
                // errors are cleared so that one odd cell, such as a nested array, does not fail
                // the whole list.
                if (ctx->err.error == MSG_OUT_OF_MEMORY_FOR_STRINGS) return;
                ctx->err.error = 0;  // a cell without a text is passed over
                continue;
            }
            if (!first) out += delim;
            out += item;
            first = false;
        }
    } catch (const std::exception&) {
        // Growing the std::wstring can throw, and the exception must become a script error here
        // instead of leaving the built-in.
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return;
    }
    SetResultWide(ctx, result, out.c_str(), int(out.size()));
}

void BiArrayize(BUILTIN_ARGS) {
    if (wide) ArrayizeT<wchar_t>(ctx, count, result, pack);
    else ArrayizeT<char>(ctx, count, result, pack);
}

void BiArrayFromStr(BUILTIN_ARGS) {
    resultants made;
    if (wide) {
        const wchar_t* s = ArgWide(ctx, pack, 1);
        if (!s) s = L"";
        // One cell is made for each wchar_t, so a character stored as a surrogate pair takes two
        // cells. An empty text asks for size 0 and the fill loop does not run.
        int32_t dims[5] = {int32_t(wcslen(s)), 0, 0, 0, 0};
        if (!MakeArray(ctx, &made, dims, 1)) return;
        *static_cast<ValueCore*>(result) = made;
        ValueCore* cells = ArrayCells(ArrayOf(&made));
        for (int32_t i = 0; i < dims[0]; ++i)
            if (!CellSetText(ctx, &cells[i], s + i, 1)) return DiscardResult(ctx, result);
        return;
    }
    const char* s = ArgText(ctx, pack, 1);
    if (!s) s = "";
    // Characters are counted, not bytes, since a character may be wider than one byte. The loop
    // below must step by the same widths to fill exactly this many cells.
    int32_t dims[5] = {int32_t(CharCount(s)), 0, 0, 0, 0};
    if (!MakeArray(ctx, &made, dims, 1)) return;
    *static_cast<ValueCore*>(result) = made;
    ValueCore* cells = ArrayCells(ArrayOf(&made));
    const char* p = s;
    // The terminator test stops the walk from running past the text even if the count were larger
    // than the characters found.
    for (int32_t i = 0; i < dims[0] && *p; ++i) {
        int w = TextChar<char>::Width(p);
        if (!CellSetText(ctx, &cells[i], p, size_t(w))) return DiscardResult(ctx, result);
        p += w;
    }
}

void BiArrayToStr(BUILTIN_ARGS) {
    ArrayBlockHeader* a = ArrayArg(ctx, pack, 1);
    if (!a) return;
    // Arrays without dimensions are turned away before cells[0] is looked at below.
    if (a->dimCount == 0) {
        SetError(ctx, MSG_ARRAY_EMPTY);
        return;
    }
    if (a->dimCount > 1) {
        SetError(ctx, MSG_ARRAY_HAS_INVALID_NUMBER_OF_DIMENSIONS);
        return;
    }
    if (ArrayCellsUnreadable(a)) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return;
    }
    const ValueCore* cells = ArrayCells(a);
    // The first cell alone decides the width of the result. If it has no ANSI text flag, for
    // example the integer 1 followed by the ANSI text "b", the result is the wide text "1b".
    bool ansi = (cells[0].type & VT_Q_TEXT) != 0;
    try {
        if (ansi) {
            std::string out, item;
            for (uint32_t i = 0; i < a->cellCount; ++i) {
                if (!CellHasValue(&cells[i])) continue;
                // Unlike in BiArrayItemize, a cell that cannot be converted ends the call, and the
                // error stays set.
                if (!CellTextA(ctx, &cells[i], item)) return;
                out += item;
            }
            SetResultText(ctx, result, out.c_str(), int(out.size()));
        } else {
            std::wstring out, item;
            for (uint32_t i = 0; i < a->cellCount; ++i) {
                if (!CellHasValue(&cells[i])) continue;
                if (!CellTextW(ctx, &cells[i], item)) return;
                out += item;
            }
            SetResultWide(ctx, result, out.c_str(), int(out.size()));
        }
    } catch (const std::exception&) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
    }
}

// ---- Changing the shape ----

void BiArrayRedim(BUILTIN_ARGS) {
    ArrayBlockHeader* a = ChangeableArray(ctx, pack);
    if (!a) return;
    // Argument 1 is the array, so the remaining arguments are sizes. The cap keeps the loop within
    // the five entries of d.
    int n = count - 1;
    if (n > 5) n = 5;
    int32_t d[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
        d[i] = ArgInt(pack, i + 2);
        // A size of -1 keeps the old size of that dimension.
        if (d[i] == -1) d[i] = int32_t(a->dims[i]);
    }
    resultants made;
    if (!MakeArray(ctx, &made, d, n)) return;
    ArrayBlockHeader* m = ArrayOf(&made);
    // Cells keep their subscripts, not their position: going from 2 by 3 to 3 by 2, new cell 1,1
    // comes from old index 1*3+1 = 4. Subscripts that the new shape lacks count as 0, so reducing
    // 2 by 4 to one dimension of 3 takes old indexes 0 and 4, and the third cell stays empty.
    MoveCells(ctx, a, m, [a, m](const int32_t s[5]) {
        int32_t t[5] = {0, 0, 0, 0, 0};
        for (int i = 0; i < m->dimCount && i < 5; ++i) t[i] = s[i];
        return OldIndexOf(a, t);
    });
    // Holders are switched only after the cells have moved, since MoveCells needs both blocks.
    ArrayReplaceBlock(ctx, ArgValue(pack, 1), &made);
    SetResultInt(result, 1);
}

namespace {

// Checks the subscript and dimension arguments of ArrayRemove (grow 0) and
// ArrayInsert (grow 1): the dimension index k (0-based) and the subscript.
bool EditTarget(ScriptContext* ctx, ArrayBlockHeader* a, ArgumentPack* pack, int count, int grow, int* k, int32_t* s) {
    *s = ArgInt(pack, 2);
    // The dimension argument may be left out for a one-dimension array, and must be 1 if given.
    // With two dimensions it is required, because a row and a column are equally possible.
    if (a->dimCount == 0) {
        SetError(ctx, MSG_ARRAY_EMPTY);
        return false;
    }
    if (a->dimCount > 2) {
        SetError(ctx, MSG_ARRAY_HAS_INVALID_NUMBER_OF_DIMENSIONS);
        return false;
    }
    int dim = count >= 3 ? ArgInt(pack, 3) : 0;
    if (a->dimCount == 1) {
        if (count >= 3 && dim != 1) {
            SetError(ctx, MSG_ARRAY_FUNCTIONS_INVALID_OR_MISSING_ROW);
            return false;
        }
        *k = 0;
    } else {
        if (count < 3 || (dim != 1 && dim != 2)) {
            SetError(ctx, MSG_ARRAY_FUNCTIONS_INVALID_OR_MISSING_ROW);
            return false;
        }
        *k = dim - 1;
    }
    // With a size of 4, removal accepts subscripts 0 to 3 and insertion 0 to 4. The sum is made in
    // 64 bits so that adding 1 cannot overflow.
    int64_t limit = int64_t(a->dims[*k]) + grow;  // insert may append
    if (*s < 0 || *s >= limit) {
        SetError(ctx, MSG_ARRAY_SUBSCRIPT_OUT_OF_BOUNDS);
        return false;
    }
    return true;
}

}  // namespace

void BiArrayRemove(BUILTIN_ARGS) {
    ArrayBlockHeader* a = ChangeableArray(ctx, pack);
    if (!a) return;
    int k;
    int32_t s;
    // All arguments are checked before the new block is made, so a refused call leaves the array
    // as it was.
    if (!EditTarget(ctx, a, pack, count, 0, &k, &s)) return;
    int32_t d[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < a->dimCount; ++i) d[i] = int32_t(a->dims[i]);
    --d[k];
    // Removing the last row or the last column leaves no cells: an empty array.
    if (d[k] == 0) d[0] = 0;
    resultants made;
    if (!MakeArray(ctx, &made, d, a->dimCount)) return;
    // New subscripts at or after s come from one place further on: removing 1 from a size of 4
    // maps new 0, 1, 2 to old 0, 2, 3. Old 1 is never named, so MoveCells releases it.
    MoveCells(ctx, a, ArrayOf(&made), [a, k, s](const int32_t sub[5]) {
        int32_t t[5] = {sub[0], sub[1], 0, 0, 0};
        if (t[k] >= s) ++t[k];
        return OldIndexOf(a, t);
    });
    ArrayReplaceBlock(ctx, ArgValue(pack, 1), &made);
    SetResultInt(result, 1);
}

void BiArrayInsert(BUILTIN_ARGS) {
    ArrayBlockHeader* a = ChangeableArray(ctx, pack);
    if (!a) return;
    int k;
    int32_t s;
    if (!EditTarget(ctx, a, pack, count, 1, &k, &s)) return;
    const ValueCore* v = count >= 4 ? ArgValue(pack, 4) : nullptr;
    // The value's kind is settled before the array is touched, so an unsuitable value fails
    // without changing the shape. Without a fourth argument kind stays 0 and is not used.
    int kind = v ? CellStoreKind(ctx, v) : 0;
    if (v && !kind) return;
    int32_t d[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < a->dimCount; ++i) d[i] = int32_t(a->dims[i]);
    ++d[k];
    resultants made;
    if (!MakeArray(ctx, &made, d, a->dimCount)) return;
    ArrayBlockHeader* m = ArrayOf(&made);
    // The inserted place has no old cell, and later ones come from one place back: inserting at 1
    // into a size of 3 maps new 0, 1, 2, 3 to old 0, none, 1, 2.
    MoveCells(ctx, a, m, [a, k, s](const int32_t sub[5]) -> int64_t {
        int32_t t[5] = {sub[0], sub[1], 0, 0, 0};
        if (t[k] == s) return -1;
        if (t[k] > s) --t[k];
        return OldIndexOf(a, t);
    });
    ArrayReplaceBlock(ctx, ArgValue(pack, 1), &made);
    SetResultInt(result, 1);
    if (!v) return;
    // m is still the live block: ArrayReplaceBlock handed it from the local to the argument.
    // Storing happens after that handover, so a failed store returns with the new shape already in
    // place.
    ValueCore* cells = ArrayCells(m);
    int32_t sub[5];
    for (uint32_t i = 0; i < m->cellCount; ++i) {
        ArrayCellSubscripts(m, i, sub);
        // Only subscript k is compared, so in two dimensions the value fills the whole inserted
        // row (k is 0) or column (k is 1).
        if (sub[k] == s && !ArrayCellStore(ctx, &cells[i], v, kind, 0)) return;
    }
}

// ---- Changing the cells in place ----

int ArrInitialize(ScriptContext* ctx, const resultants* array, const ValueCore* v) {
    if (!(array->type & VT_Q_ARRAY)) {
        SetError(ctx, MSG_ARRAY_FUNCTIONS_PARAMETER_NOT_ARRAY);
        return 0;
    }
    if (!array->text) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return 0;
    }
    ArrayBlockHeader* a = ArrayOf(array);
    // The kind is worked out once and reused for each cell, and an unsuitable value is refused
    // before any cell changes.
    int kind = CellStoreKind(ctx, v);
    if (!kind) return 0;
    if (a->dimCount == 0) {
        SetError(ctx, MSG_ARRAY_EMPTY);
        return 0;
    }
    if (ArrayCellsUnwritable(a)) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return 0;
    }
    ValueCore* cells = ArrayCells(a);
    // There is no rollback: if a store fails, the cells before it already hold the new value.
    for (uint32_t i = 0; i < a->cellCount; ++i)
        if (!ArrayCellStore(ctx, &cells[i], v, kind, 0)) return 0;
    return 1;
}

void BiArrInitialize(BUILTIN_ARGS) {
    if (!ArrInitialize(ctx, ArgValue(pack, 1), ArgValue(pack, 2))) return;
    // The cells were changed in place, so ArrayReplaceBlock did not run and its closing step for
    // the argument's variable is made here.
    ArrayRefViaPointer(ctx, ArgValue(pack, 1));
    SetResultInt(result, 1);
}

void BiArrayReverse(BUILTIN_ARGS) {
    ArrayBlockHeader* a = ArrayArg(ctx, pack, 1);
    if (!a) return;
    if (ArrayCellsUnwritable(a)) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return;
    }
    if (a->dimCount == 0) {
        SetError(ctx, MSG_ARRAY_EMPTY);
        return;
    }
    // Dimensions count from 1. 0, the default, reverses all cells as one run, whatever the number
    // of dimensions.
    int k = OptInt(pack, count, 2, 0);
    if (k < 0 || k > a->dimCount) {
        SetError(ctx, MSG_ARRAY_FUNCTION_SPECIFIED_DIMENSION_OUT_OF);
        return;
    }
    ValueCore* cells = ArrayCells(a);
    uint32_t n = a->cellCount;
    if (k == 0 || a->dimCount == 1) {
        // Stops at half, since going further would swap the pairs back. With an odd count the
        // middle cell stays.
        for (uint32_t i = 0; i < n / 2; ++i) CellSwap(&cells[i], &cells[n - 1 - i]);
    } else {
        // inner is the number of cells under one subscript of dimension k, and group the cells
        // under all of them. For sizes 2, 3, 4 and k = 2, inner is 4, blocks is 3 and group is 12,
        // so in each of two groups cells 0 to 3 change places with cells 8 to 11 and the middle
        // block stays.
        uint32_t inner = 1;
        for (int i = k; i < a->dimCount; ++i) inner *= a->dims[i];
        uint32_t blocks = a->dims[k - 1];
        uint32_t group = inner * blocks;
        for (uint32_t g = 0; g + group <= n; g += group)
            for (uint32_t b = 0; b < blocks / 2; ++b)
                for (uint32_t c = 0; c < inner; ++c)
                    CellSwap(&cells[g + b * inner + c], &cells[g + (blocks - 1 - b) * inner + c]);
    }
    SetResultInt(result, 1);
}

void BiArraySwapElements(BUILTIN_ARGS) {
    ArrayBlockHeader* a = ArrayArg(ctx, pack, 1);
    if (!a) return;
    if (a->dimCount == 0) {
        SetError(ctx, MSG_ARRAY_EMPTY);
        return;
    }
    if (ArrayCellsUnwritable(a)) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return;
    }
    // Five subscripts are read for each cell whatever the number of dimensions: arguments 2 to 6
    // name the first cell, 7 to 11 the second.
    int32_t s1[5], s2[5];
    for (int i = 0; i < 5; ++i) {
        s1[i] = ArgInt(pack, 2 + i);
        s2[i] = ArgInt(pack, 7 + i);
    }
    int64_t i1 = ArrayCellIndex(ctx, a, s1), i2 = ArrayCellIndex(ctx, a, s2);
    // Both indexes are checked before either cell is touched, so a bad subscript leaves the array
    // unchanged.
    if (i1 < 0 || i2 < 0 || i1 >= int64_t(a->cellCount) || i2 >= int64_t(a->cellCount)) {
        SetError(ctx, MSG_ARRAY_SUBSCRIPT_OUT_OF_BOUNDS);
        return;
    }
    // Whole cells change places, so text handles move with their owners and no text is copied.
    // Naming the same cell twice leaves it as it is.
    CellSwap(&ArrayCells(a)[i1], &ArrayCells(a)[i2]);
    SetResultInt(result, 1);
}
