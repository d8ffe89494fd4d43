// array_sort.cpp: finding and ordering cells: ArrayLocate (the first cell
// of any array equal to a value), ArraySearch (a row of a one- or
// two-dimension array by the value in one column, linear or binary) and
// ArraySort (the rows by one column). Cells compare as the expression
// language compares values, or as wide texts in the system's logical order
// (digit runs as numbers) or in ordinal order.
//
// The sort is a quicksort with a three-way partition around a median of
// samples: keys equal to the pivot are done at once, so runs of equal keys
// cost one pass; it recurses on the smaller part and loops on the larger,
// so the native stack grows with the logarithm of the rows at most; a
// range that keeps splitting badly is finished by a heap sort.
#include "engine/array_args.h"
#include "engine/errors.h"
#include "engine/expression.h"
#include "engine/keywords.h"
#include "engine/sysdll.h"
#include "engine/values.h"

#include <string.h>

#include <string>
#include <utility>
#include <vector>

namespace {

typedef int(WINAPI* LogicalCompareFn)(LPCWSTR, LPCWSTR);

// The logical comparison of the system's shell library, loaded for one call.
class LogicalCompare {
public:
    ~LogicalCompare() {
        if (lib_) FreeLibrary(lib_);
    }
    bool Load(ScriptContext* ctx) {
        lib_ = LoadSystemLibrary("shlwapi.dll");
        fn_ = lib_ ? reinterpret_cast<LogicalCompareFn>(GetProcAddress(lib_, "StrCmpLogicalW")) : nullptr;
        if (fn_) return true;
        SetError(ctx, MSG_FUNCTION_NOT_SUPPORTED_IN_THIS_VERSION_OF);
        return false;
    }
    LogicalCompareFn fn() const { return fn_; }

private:
    HMODULE lib_ = nullptr;
    LogicalCompareFn fn_ = nullptr;
};

int CompareWideOrdinal(const wchar_t* a, const wchar_t* b) {
    for (;; ++a, ++b) {
        uint16_t x = uint16_t(*a), y = uint16_t(*b);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

bool Relation(int op, int sign) {
    switch (op) {
    case KW_LT: return sign < 0;
    case KW_LE: return sign <= 0;
    case KW_EQ: return sign == 0;
    case KW_GT: return sign > 0;
    case KW_GE: return sign >= 0;
    default: return false;
    }
}

// ArrayCellCompare: left op right as the language compares them. Answers
// false with the error word set (1640 for a cell without a value); *sign
// is the comparison's sign and *truth the relation.
bool ArrayCellCompare(ScriptContext* ctx, const ValueCore* left, const ValueCore* right, int op, int ignoreCase,
                      int* sign, bool* truth) {
    if (!CellHasValue(left) || !CellHasValue(right)) {
        SetError(ctx, MSG_UNINITIALIZED_ARRAY_ELEMENT);
        return false;
    }
    const uint32_t kNotPlain = VT_Q_ARRAY | VT_Q_VARIANT;
    if ((left->type & VT_Q_INT) && (right->type & VT_Q_INT) && !((left->type | right->type) & kNotPlain)) {
        // Two integer forms compare as integers, whatever else they hold.
        *sign = left->ival < right->ival ? -1 : left->ival > right->ival ? 1 : 0;
        *truth = Relation(op, *sign);
        return true;
    }
    resultants a, b;
    ClearValue(&a);
    ClearValue(&b);
    bool variants = ((left->type | right->type) & VT_Q_VARIANT) != 0;
    if (variants) {
        // The comparison turns COM values into native ones: on copies of their own.
        CopyValue(ctx, left, &a, 0, VK_CELL | VD_VALUE | VM_KEEPARRAY | VM_COPYVARIANT);
        CopyValue(ctx, right, &b, 0, VK_CELL | VD_VALUE | VM_KEEPARRAY | VM_COPYVARIANT);
        a.variable = b.variable = QEL_NO_VAR;
        a.cell = b.cell = nullptr;
    } else {
        // Shallow copies: the comparison leaves their texts alone.
        memcpy(static_cast<ValueCore*>(&a), left, sizeof(ValueCore));
        memcpy(static_cast<ValueCore*>(&b), right, sizeof(ValueCore));
    }
    bool ok = !HasError(ctx);
    if (ok) {
        *sign = CompareValues(ctx, op, &a, &b, variants ? 1 : 0, ignoreCase);
        ok = !HasError(ctx);
        *truth = ok && a.ival != 0;
    }
    if (variants) {
        ReleaseValue(ctx, &a, 0, VK_VALUE | VM_KEEPARRAY);
        ReleaseValue(ctx, &b, 0, VK_VALUE | VM_KEEPARRAY);
    }
    return ok;
}

// The wide text that the text comparisons compare (1640 for a cell without a value).
bool CompareText(ScriptContext* ctx, const ValueCore* c, std::wstring& out) {
    if (!CellHasValue(c)) {
        SetError(ctx, MSG_UNINITIALIZED_ARRAY_ELEMENT);
        return false;
    }
    return CellTextW(ctx, c, out);
}

// Checks shared by ArraySearch and ArraySort: the array with one or two
// dimensions, and its rows and columns.
struct RowView {
    ArrayBlockHeader* a;
    ValueCore* cells;
    uint32_t rows, cols;
    ValueCore* Key(uint32_t row, uint32_t column) const { return cells + size_t(row) * cols + column; }
};

// Column, first and last row arguments (j, j+1, j+2): negative means the
// default. Errors: badColumn, badRange.
bool RowRange(ScriptContext* ctx, const RowView& v, ArgumentPack* pack, int count, int j, int badColumn,
              int badRange, uint32_t* column, uint32_t* first, uint32_t* last) {
    int c = OptInt(pack, count, j, -1), s = OptInt(pack, count, j + 1, -1), e = OptInt(pack, count, j + 2, -1);
    if (c < 0) c = 0;
    if (uint32_t(c) >= v.cols) {
        SetError(ctx, badColumn);
        return false;
    }
    if (s < 0) s = 0;
    if (uint32_t(s) >= v.rows) {
        SetError(ctx, badRange);
        return false;
    }
    if (e < 0) e = int(v.rows) - 1;
    if (uint32_t(e) >= v.rows || e < s) {
        SetError(ctx, badRange);
        return false;
    }
    *column = uint32_t(c);
    *first = uint32_t(s);
    *last = uint32_t(e);
    return true;
}

// ---- The sort ----

enum SortMode { SORT_VALUES, SORT_LOGICAL, SORT_ORDINAL };

class RowSorter {
public:
    RowSorter(ScriptContext* ctx, const RowView& v, uint32_t column, uint32_t first, SortMode mode,
              LogicalCompareFn logical, bool descending)
        : ctx_(ctx), v_(v), column_(column), first_(first), mode_(mode), logical_(logical), descending_(descending) {}

    // The text modes compare prepared wide texts of the sort column.
    bool PrepareKeys(uint32_t last) {
        if (mode_ == SORT_VALUES) return true;
        try {
            keys_.resize(size_t(last - first_) + 1);
        } catch (const std::exception&) {
            SetError(ctx_, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
            return false;
        }
        for (uint32_t r = first_; r <= last; ++r)
            if (!CompareText(ctx_, v_.Key(r, column_), keys_[r - first_])) return false;
        return true;
    }

    void Sort(uint32_t lo, uint32_t hi) {
        uint32_t n = hi - lo + 1, budget = 0;
        while (n >>= 1) budget += 2;
        SortRange(lo, hi, budget);
    }

private:
    static const uint32_t kSmall = 8;

    // Sign of row a against row b in the sort order; 0 with an error set.
    int CompareRows(uint32_t a, uint32_t b) {
        int s = 0;
        if (mode_ == SORT_VALUES) {
            bool t;
            if (!ArrayCellCompare(ctx_, v_.Key(a, column_), v_.Key(b, column_), KW_LE, 0, &s, &t)) return 0;
        } else {
            s = TextSign(keys_[a - first_], keys_[b - first_]);
        }
        return descending_ ? -s : s;
    }

    int ComparePivot(uint32_t a) {
        int s = 0;
        if (mode_ == SORT_VALUES) {
            bool t;
            if (!ArrayCellCompare(ctx_, v_.Key(a, column_), &pivotCell_, KW_LE, 0, &s, &t)) return 0;
        } else {
            s = TextSign(keys_[a - first_], pivotText_);
        }
        return descending_ ? -s : s;
    }

    int TextSign(const std::wstring& a, const std::wstring& b) const {
        int s = mode_ == SORT_LOGICAL ? logical_(a.c_str(), b.c_str()) : CompareWideOrdinal(a.c_str(), b.c_str());
        return s < 0 ? -1 : s > 0 ? 1 : 0;
    }

    void SwapRows(uint32_t a, uint32_t b) {
        if (a == b) return;
        ValueCore* x = v_.Key(a, 0);
        ValueCore* y = v_.Key(b, 0);
        for (uint32_t c = 0; c < v_.cols; ++c) CellSwap(&x[c], &y[c]);
        if (mode_ != SORT_VALUES) keys_[a - first_].swap(keys_[b - first_]);
    }

    void InsertionSort(uint32_t lo, uint32_t hi) {
        for (uint32_t i = lo + 1; i <= hi; ++i)
            for (uint32_t j = i; j > lo; --j) {
                int s = CompareRows(j - 1, j);
                if (HasError(ctx_) || s <= 0) break;
                SwapRows(j - 1, j);
            }
    }

    // Partitions lo..hi and goes on with the parts: the smaller by a
    // recursive call, the larger in the loop. Inputs that keep splitting
    // badly use up the budget; the rest of such a range is heap-sorted.
    void SortRange(uint32_t lo, uint32_t hi, uint32_t budget) {
        while (lo < hi && !HasError(ctx_)) {
            if (hi - lo < kSmall) {
                InsertionSort(lo, hi);
                return;
            }
            if (budget == 0) {
                HeapSort(lo, hi);
                return;
            }
            --budget;
            uint32_t lt, gt;
            if (!Partition(lo, hi, &lt, &gt)) return;
            // Rows lo..lt-1 are below the pivot, gt+1..hi above it.
            if (lt - lo < hi - gt) {
                if (lt > lo) SortRange(lo, lt - 1, budget);
                lo = gt + 1;
            } else {
                if (gt < hi) SortRange(gt + 1, hi, budget);
                if (lt == lo) return;
                hi = lt - 1;
            }
        }
    }

    // The row whose key is the median of three rows' keys.
    uint32_t Median(uint32_t a, uint32_t b, uint32_t c) {
        if (CompareRows(a, b) < 0) {
            if (CompareRows(b, c) < 0) return b;
            return CompareRows(a, c) < 0 ? c : a;
        }
        if (CompareRows(a, c) < 0) return a;
        return CompareRows(b, c) < 0 ? c : b;
    }

    // The pivot goes to lo: the median of three rows, or for larger ranges
    // the median of three such medians spread over the range (sorted and
    // reversed inputs then split in the middle). Then lo..hi is split into
    // the rows below, equal to and above it.
    bool Partition(uint32_t lo, uint32_t hi, uint32_t* ltOut, uint32_t* gtOut) {
        uint32_t n = hi - lo + 1, mid = lo + n / 2, p;
        if (n > 40) {
            uint32_t s = n / 8;
            p = Median(Median(lo, lo + s, lo + 2 * s), Median(mid - s, mid, mid + s), Median(hi - 2 * s, hi - s, hi));
        } else {
            p = Median(lo, mid, hi);
        }
        if (HasError(ctx_)) return false;
        SwapRows(lo, p);
        if (mode_ == SORT_VALUES) pivotCell_ = *v_.Key(lo, column_);  // shares the texts, which stay put
        else pivotText_ = keys_[lo - first_];
        // Below lt: smaller; lt..i-1: equal (the pivot row among them); above gt: larger.
        uint32_t lt = lo, i = lo + 1, gt = hi;
        while (i <= gt) {
            int s = ComparePivot(i);
            if (HasError(ctx_)) return false;
            if (s < 0) SwapRows(lt++, i++);
            else if (s > 0) SwapRows(i, gt--);
            else ++i;
        }
        *ltOut = lt;
        *gtOut = gt;
        return true;
    }

    void SiftDown(uint32_t lo, uint32_t root, uint32_t count) {
        for (;;) {
            uint32_t child = 2 * root + 1;
            if (child >= count) return;
            if (child + 1 < count && CompareRows(lo + child, lo + child + 1) < 0) ++child;
            if (HasError(ctx_) || CompareRows(lo + root, lo + child) >= 0) return;
            SwapRows(lo + root, lo + child);
            root = child;
        }
    }

    void HeapSort(uint32_t lo, uint32_t hi) {
        uint32_t count = hi - lo + 1;
        for (uint32_t i = count / 2; i-- > 0 && !HasError(ctx_);) SiftDown(lo, i, count);
        for (uint32_t end = count - 1; end > 0 && !HasError(ctx_); --end) {
            SwapRows(lo, lo + end);
            SiftDown(lo, 0, end);
        }
    }

    ScriptContext* ctx_;
    RowView v_;
    uint32_t column_, first_;
    SortMode mode_;
    LogicalCompareFn logical_;
    bool descending_;
    std::vector<std::wstring> keys_;
    ValueCore pivotCell_;
    std::wstring pivotText_;
};

// The array of ArraySearch and ArraySort as rows (1805 for three or more dimensions).
bool RowsOf(ScriptContext* ctx, ArgumentPack* pack, RowView* v) {
    ArrayBlockHeader* a = ArrayArg(ctx, pack, 1);
    if (!a) return false;
    if (a->dimCount == 0) {
        SetError(ctx, MSG_ARRAY_EMPTY);
        return false;
    }
    if (a->dimCount > 2) {
        SetError(ctx, MSG_ARRAY_HAS_INVALID_NUMBER_OF_DIMENSIONS);
        return false;
    }
    v->a = a;
    v->cells = ArrayCells(a);
    v->rows = a->dims[0];
    v->cols = a->dimCount == 2 ? a->dims[1] : 1;
    return true;
}

}  // namespace

void BiArrayLocate(BUILTIN_ARGS) {
    ErrorWordKeeper keeper(ctx);
    ArrayBlockHeader* a = ArrayArg(ctx, pack, 1);
    if (!a) return;
    if (a->dimCount == 0) {
        SetError(ctx, MSG_ARRAY_EMPTY);
        return;
    }
    if (ArrayCellsUnreadable(a)) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return;
    }
    int starts = count - 2;
    if (starts > a->dimCount) {
        SetError(ctx, MSG_ARRAY_HAS_INVALID_NUMBER_OF_DIMENSIONS);
        return;
    }
    const ValueCore* value = ArgValue(pack, 2);
    if (value->type & VT_Q_ARRAY) {
        SetError(ctx, MSG_ARRAY_VARIABLE_MUST_INCLUDE_DIMENSIONS);
        return;
    }
    int32_t subs[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < starts; ++i) subs[i] = ArgInt(pack, 3 + i);
    int64_t start = ArrayCellIndex(ctx, a, subs);
    int n = a->dimCount;
    bool justAfter = start == int64_t(a->cellCount);
    for (int i = 0; i < n && justAfter; ++i)
        justAfter = i + 1 < n ? uint32_t(subs[i]) == a->dims[i] - 1 : uint32_t(subs[i]) == a->dims[i];
    if (start < 0 || (start >= int64_t(a->cellCount) && !justAfter)) {
        SetError(ctx, MSG_ARRAY_SUBSCRIPT_OUT_OF_BOUNDS);
        return;
    }
    int64_t found = -1;
    const ValueCore* cells = ArrayCells(a);
    for (int64_t i = start; i < int64_t(a->cellCount); ++i) {
        if (!CellHasValue(&cells[i])) continue;
        int sign;
        bool equal;
        if (!ArrayCellCompare(ctx, &cells[i], value, KW_EQ, 0, &sign, &equal)) return;
        if (equal) {
            found = i;
            break;
        }
    }
    int32_t at[5] = {-1, -1, -1, -1, -1};
    if (found >= 0) ArrayCellSubscripts(a, uint32_t(found), at);
    resultants made;
    ClearValue(&made);
    if (CreateMyArray(ctx, &made, n, 0, 0, 0, 0, 0, 1) < 0) return;
    ValueCore* out = ArrayCells(ArrayOf(&made));
    for (int i = 0; i < n; ++i) CellSetInt(&out[i], found >= 0 ? at[i] : -1);
    *static_cast<ValueCore*>(result) = made;
}

void BiArraySearch(BUILTIN_ARGS) {
    ErrorWordKeeper keeper(ctx);
    SetResultInt(result, -1);
    RowView v;
    if (!RowsOf(ctx, pack, &v)) return;
    if (!v.a->cellCount || ArrayCellsUnreadable(v.a)) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return;
    }
    const ValueCore* value = ArgValue(pack, 2);
    if (value->type & VT_Q_ARRAY) {
        SetError(ctx, MSG_ARRAY_VARIABLE_MUST_INCLUDE_DIMENSIONS);
        return;
    }
    int options = OptInt(pack, count, 3, 0);
    if (options != 0 && options != 1 && options != 2 && options != 3 && options != 4 && options != 8) {
        SetError(ctx, MSG_ARRAYSEARCH_INVALID_SEARCH_OPTION);
        return;
    }
    uint32_t column, first, last;
    if (!RowRange(ctx, v, pack, count, 4, MSG_ARRAYSEARCH_SEARCH_COLUMN_OUT_OF_RANGE, MSG_ARRAYSEARCH_INVALID_SEARCH_SUBSCRIPT_RANGE, &column, &first, &last)) return;
    int ignoreCase = (options & 2) ? 1 : 0;
    if (options == 0 || options == 2) {
        for (uint32_t r = first; r <= last; ++r) {
            const ValueCore* cell = v.Key(r, column);
            if (!CellHasValue(cell)) continue;
            int sign;
            bool equal;
            if (!ArrayCellCompare(ctx, cell, value, KW_EQ, ignoreCase, &sign, &equal)) return;
            if (equal) {
                SetResultInt(result, int32_t(r));
                return;
            }
        }
        return;
    }
    LogicalCompare logical;
    std::wstring wanted, key;
    if (options == 4 && !logical.Load(ctx)) return;
    if ((options == 4 || options == 8) && !CellTextW(ctx, value, wanted)) return;
    int64_t lo = first, hi = last;
    while (lo <= hi) {
        int64_t mid = (lo + hi) / 2;
        const ValueCore* cell = v.Key(uint32_t(mid), column);
        int sign;
        if (options == 1 || options == 3) {
            bool t;
            if (!ArrayCellCompare(ctx, value, cell, KW_GT, ignoreCase, &sign, &t)) return;
        } else {
            if (!CompareText(ctx, cell, key)) return;
            sign = options == 4 ? logical.fn()(wanted.c_str(), key.c_str()) : CompareWideOrdinal(wanted.c_str(), key.c_str());
        }
        if (sign > 0) lo = mid + 1;
        else if (sign < 0) hi = mid - 1;
        else {
            SetResultInt(result, int32_t(mid));
            return;
        }
    }
}

void BiArraySort(BUILTIN_ARGS) {
    ErrorWordKeeper keeper(ctx);
    RowView v;
    if (!RowsOf(ctx, pack, &v)) return;
    int options = OptInt(pack, count, 2, 0);
    if ((options & ~0x1C) || (options & 0xC) == 0xC) {
        SetError(ctx, MSG_ARRAYSORT_INVALID_SORT_OPTION);
        return;
    }
    LogicalCompare logical;
    if ((options & 4) && !logical.Load(ctx)) return;
    uint32_t column, first, last;
    if (!RowRange(ctx, v, pack, count, 3, MSG_ARRAYSORT_SORT_COLUMN_OUT_OF_RANGE, MSG_ARRAYSORT_INVALID_SORT_SUBSCRIPT_RANGE, &column, &first, &last)) return;
    if (!v.a->cellCount || ArrayCellsUnwritable(v.a)) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return;
    }
    SortMode mode = (options & 4) ? SORT_LOGICAL : (options & 8) ? SORT_ORDINAL : SORT_VALUES;
    RowSorter sorter(ctx, v, column, first, mode, logical.fn(), (options & 0x10) != 0);
    if (!sorter.PrepareKeys(last)) return;
    sorter.Sort(first, last);
    if (HasError(ctx)) return;
    ArrayRefViaPointer(ctx, ArgValue(pack, 1));
    SetResultInt(result, 1);
}
