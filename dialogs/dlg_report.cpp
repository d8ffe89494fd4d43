// dlg_report.cpp: the REPORTVIEW control: creation, filling from arrays and
// CSV files, rows read back as arrays, row locators, columns, sorting and
// the control's events.
#include "dialogs/dlg_report.h"

#include "dialogs/dlg_support.h"
#include "dialogs/dlg_window.h"
#include "engine/array_store.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/numtext.h"
#include "engine/values.h"
#include "engine/variables.h"

#include <stdio.h>
#include <string.h>
#include <vector>

// Drives a list-view control in report mode for a dialog. Content arrives from a CSV file, a
// script array or single tab-delimited rows, and the array paths end in the same fill routine,
// which turns each cell into text. Rows are addressed by locators built from first-column texts,
// and the same scheme names the row in events sent back to the script. Creation must run first,
// because it stores the window handle that the fill, get, set and notify code uses. They also
// share the control's sort column, which column deletion keeps in step, and a state bit that
// refuses a label edit.
void BiArrayFileGetCsv(BUILTIN_ARGS);

namespace {

// Buffer size handed to the view, counting the terminating null, so a cell reads back at most 2048
// characters; buffers get one element more.
const int kCellMax = 2049;

// The list view itself has no column count message, so the count comes from its header control;
// without a header the answer is 0.
int Columns(HWND lv) {
    HWND header = reinterpret_cast<HWND>(SendMessageW(lv, LVM_GETHEADER, 0, 0));
    return header ? int(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

// The row travels in WPARAM and only the column sits in the item structure. The buffer starts
// zeroed, so a row or column that does not exist gives an empty text.
std::wstring CellText(HWND lv, int row, int col) {
    std::vector<wchar_t> buf(kCellMax + 1);
    LVITEMW it = {};
    it.iSubItem = col;
    it.pszText = buf.data();
    it.cchTextMax = kCellMax;
    SendMessageW(lv, LVM_GETITEMTEXTW, WPARAM(row), LPARAM(&it));
    return buf.data();
}

// Splits at tabs and keeps empty items: "a\t\tb" gives three items and "a\t" gives two, the last
// one empty. An empty text gives no items at all, which callers test for.
std::vector<std::wstring> Split(const std::wstring& text) {
    std::vector<std::wstring> items;
    if (text.empty()) return items;
    size_t start = 0;
    for (;;) {
        size_t tab = text.find(L'\t', start);
        items.push_back(text.substr(start, tab == std::wstring::npos ? std::wstring::npos : tab - start));
        if (tab == std::wstring::npos) break;
        start = tab + 1;
    }
    return items;
}

std::wstring TrimEnd(std::wstring s) {
    while (!s.empty() && (s.back() == L' ' || s.back() == L'\t')) s.pop_back();
    return s;
}

// The row that a locator names, or -1.
int FindRow(HWND lv, const std::wstring& locator) {
    // A locator is a tab-delimited path of first-column texts, compared without regard to case. An
    // empty locator names no row.
    std::vector<std::wstring> parts = Split(locator);
    if (parts.empty()) return -1;
    int n = int(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0));
    int row = -1, from = 0;
    for (const std::wstring& p : parts) {
        row = -1;
        for (int i = from; i < n; ++i)
            if (lstrcmpiW(CellText(lv, i, 0).c_str(), p.c_str()) == 0) {
                row = i;
                break;
            }
        if (row < 0) return -1;
        // Each further part is searched below the row just found. With rows Ann, Bob, Ann the
        // locator "Ann" gives row 0 and "Ann\tAnn" gives row 2.
        from = row + 1;
    }
    return row;
}

// The inverse of FindRow: the first-column text is repeated once for each earlier row with the
// same text. Row 2 of Ann, Bob, Ann gives "Ann\tAnn", which FindRow resolves to row 2 again.
std::wstring Locator(HWND lv, int row) {
    std::wstring first = CellText(lv, row, 0);
    std::wstring out = first;
    for (int i = 0; i < row; ++i)
        if (lstrcmpiW(CellText(lv, i, 0).c_str(), first.c_str()) == 0) out += L"\t" + first;
    return out;
}

// A cell's text; false with the error set when it has no text form.
bool CellToText(ScriptContext* ctx, const ValueCore& v, std::wstring* out) {
    out->clear();
    // The type bits are tested in order, wide text first, and a null text handle counts as an
    // empty string. A cell without a value matches no branch and stays blank without an error.
    if (v.type & VT_Q_WIDE) *out = v.wide ? HeapPtrW(ctx, v.wide) : L"";
    else if (v.type & VT_Q_TEXT) *out = DlgToWide(ctx, v.text ? HeapPtr(ctx, v.text) : "");
    else if (v.type & VT_Q_INT) *out = std::to_wstring(v.ival);
    else if (v.type & VT_Q_FLOAT) {
        char buf[FLOAT_TEXT_MAX];
        double x = v.fval;
        if (!FormatFloat(ctx, &x, buf)) return false;
        *out = DlgToWide(ctx, buf);
    } else if (v.type & VT_Q_HASVALUE) {
        // The cell holds a value, but of none of the four kinds above, for example a nested array
        // or handle type.
        SetError(ctx, MSG_ARRAY_ELEMENT_COULD_NOT_BE_CONVERTED_TO);
        return false;
    }
    if (out->size() >= 2050) {
        SetError(ctx, MSG_CHARACTER_STRING_TOO_LONG_2048_CHARS_X3F);
        return false;
    }
    return true;
}

// Rebuilds the columns from nothing. Column 0 is deleted until the count is 0, then n equal
// columns are inserted. The source may be null, in which case the headers stay blank.
void InitColumns(DialogControl* c, int n, ArrayBlockHeader* source, ScriptContext* ctx) {
    HWND lv = c->hwnd;
    while (Columns(lv) > 0) SendMessageW(lv, LVM_DELETECOLUMN, 0, 0);
    RECT r;
    GetClientRect(lv, &r);
    // The columns share the control's width less a vertical scroll bar: 420 wide with a 17 pixel
    // bar and 3 columns gives 403 / 3 = 134. The divisor is kept at 1 or more, so n of 0 does not
    // divide by zero.
    int width = (c->width - GetSystemMetrics(SM_CXVSCROLL)) / (n > 0 ? n : 1);
    if (width < 50) width = 50;
    for (int i = 0; i < n; ++i) {
        std::wstring head;
        // Cells are stored row by row, so the first cols cells are the array's first row, and
        // these become the headers. FillFromArray then starts at row 1 so that they do not show
        // twice.
        if ((c->style & CS_FIRSTHEADER) && source && source->cellCount) {
            int cols = source->dimCount > 1 ? int(source->dims[1]) : 1;
            if (i < cols) CellToText(ctx, source->cells[i], &head);
        }
        LVCOLUMNW col = {};
        col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        col.fmt = LVCFMT_LEFT;
        col.cx = width;
        col.pszText = const_cast<wchar_t*>(head.c_str());
        col.iSubItem = i;
        SendMessageW(lv, LVM_INSERTCOLUMNW, WPARAM(i), LPARAM(&col));
    }
}

// Appends one row and answers its index, or -1 on failure. Cells beyond the last column are
// dropped, and columns without a cell stay blank.
int AddRow(HWND lv, const std::vector<std::wstring>& cells) {
    int n = int(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0));
    LVITEMW it = {};
    it.mask = LVIF_TEXT;
    it.iItem = n;
    // The first cell loses trailing blanks because locators are matched against it; the other
    // cells are stored as given.
    std::wstring first = cells.empty() ? std::wstring() : TrimEnd(cells[0]);
    it.pszText = const_cast<wchar_t*>(first.c_str());
    // An insert sets only column 0; the remaining cells need a subitem message each, addressed
    // with the index the insert answers.
    int row = int(SendMessageW(lv, LVM_INSERTITEMW, 0, LPARAM(&it)));
    if (row < 0) return -1;
    int cols = Columns(lv);
    for (size_t k = 1; k < cells.size() && int(k) < cols; ++k) {
        LVITEMW sub = {};
        sub.iSubItem = int(k);
        sub.pszText = const_cast<wchar_t*>(cells[k].c_str());
        if (!SendMessageW(lv, LVM_SETITEMTEXTW, WPARAM(row), LPARAM(&sub))) return -1;
    }
    return row;
}

// Passed by pointer through the sort message. It lives on Sort's stack, which is enough because
// the message returns only when sorting is done.
struct SortData {
    std::vector<std::wstring> texts;  // the sort column's text of each row, by item data
    // 1 for ascending, -1 for descending; Compare multiplies its result by it.
    int direction;
};

// Receives the item data of two rows, not their current positions. Sort has set that data to
// indexes into texts, so the lookups stay valid while the view moves rows about.
int CALLBACK Compare(LPARAM a, LPARAM b, LPARAM data) {
    auto* s = reinterpret_cast<SortData*>(data);
    const std::wstring& x = s->texts[size_t(a)];
    const std::wstring& y = s->texts[size_t(b)];
    // Numbers compare as numbers, other texts as texts.
    wchar_t* ex = nullptr;
    wchar_t* ey = nullptr;
    // A text counts as a number only if wcstod consumes all of it. "9" sorts before "10" as
    // numbers, while "10 kg" leaves a rest and makes the pair compare as text.
    double dx = wcstod(x.c_str(), &ex), dy = wcstod(y.c_str(), &ey);
    int r;
    if (!x.empty() && !y.empty() && ex && !*ex && ey && !*ey) r = dx < dy ? -1 : dx > dy ? 1 : 0;
    else r = lstrcmpW(x.c_str(), y.c_str());
    if (r < 0) r = -1;
    if (r > 0) r = 1;
    return r * s->direction;
}

bool Sort(DialogDesc* d, DialogControl* c, int column) {
    SortData s;
    // Ascending wins when both sort styles are set, and is also the default when neither is.
    s.direction = (c->style & CS_ASORT) ? 1 : (c->style & CS_DSORT) ? -1 : 1;
    int n = int(SendMessageW(c->hwnd, LVM_GETITEMCOUNT, 0, 0));
    // Each row carries its place as item data while the view sorts.
    for (int i = 0; i < n; ++i) {
        // The texts are collected once up front, so the comparisons need no messages to the view.
        // The item data must equal the index in texts.
        s.texts.push_back(CellText(c->hwnd, i, column));
        LVITEMW it = {};
        it.mask = LVIF_PARAM;
        it.iItem = i;
        it.lParam = i;
        SendMessageW(c->hwnd, LVM_SETITEMW, 0, LPARAM(&it));
    }
    if (!SendMessageW(c->hwnd, LVM_SORTITEMS, WPARAM(&s), LPARAM(Compare))) {
        DlgFail(d->ctx, 1990, nullptr, c->name);
        return false;
    }
    // Remembered only after a successful sort, so that later additions are sorted by the same
    // column.
    c->sortColumn = column;
    return true;
}

// Puts a newly added row in its place; without a sort style the rows keep their insertion order.
void Resort(DialogDesc* d, DialogControl* c) {
    if (c->style & (CS_ASORT | CS_DSORT)) Sort(d, c, c->sortColumn);
}

// Fills the view from an array block (replace) or appends its rows.
bool FillFromArray(DialogDesc* d, DialogControl* c, ArrayBlockHeader* a, bool append, const char* source) {
    ScriptContext* ctx = d->ctx;
    if (!a || !ArrayBlockLive(a)) return DlgFail(ctx, 1637, nullptr, source) != 0;
    if (a->dimCount == 0) return DlgFail(ctx, 1710, nullptr, source) != 0;
    if (a->dimCount > 2) return DlgFail(ctx, 1805, nullptr, source) != 0;
    // The first dimension counts rows and the second columns. A one-dimensional array is shown as
    // a single column with one element per row.
    int rows = int(a->dims[0]), cols = a->dimCount > 1 ? int(a->dims[1]) : 1;
    HWND lv = c->hwnd;
    int first = 0;
    if (!append) {
        // Matching columns are kept as they are, with their widths and headers. With
        // CS_FIRSTHEADER they are rebuilt even if the count matches, because the header texts come
        // from the new array.
        if (Columns(lv) != cols || (c->style & CS_FIRSTHEADER)) InitColumns(c, cols, a, ctx);
        if (Columns(lv) != cols) return DlgFail(ctx, 1991, nullptr, source) != 0;
        SendMessageW(lv, LVM_DELETEALLITEMS, 0, 0);
        // Row 0 has become the header. An append never comes here, so its first row is added as
        // data.
        if (c->style & CS_FIRSTHEADER) first = 1;
    }
    // An append leaves the columns alone, so the array may be wider than the view; its surplus
    // columns are skipped. The cell index still uses the array's own width: row 2, column 1 of a
    // 3-column array is cell 7.
    int viewCols = Columns(lv);
    for (int r = first; r < rows; ++r) {
        std::vector<std::wstring> cells;
        for (int k = 0; k < cols && k < viewCols; ++k) {
            std::wstring t;
            if (!CellToText(ctx, a->cells[r * cols + k], &t)) {
                DlgReportError(ctx, ctx->err.error, nullptr, source);
                return false;
            }
            cells.push_back(t);
        }
        if (AddRow(lv, cells) < 0) return DlgFail(ctx, 1991, nullptr, source) != 0;
    }
    if (c->style & (CS_ASORT | CS_DSORT)) {
        // New content sorts by column 0, while appended rows join the order already in use.
        if (!Sort(d, c, append ? c->sortColumn : 0)) return false;
    } else if (!append) {
        c->sortColumn = 0;
    }
    return true;
}

// Rows read back: kind 0 all, 1 selected, 2 checked. Answers an array in
// result (false with the error set).
bool ReadRows(DialogDesc* d, DialogControl* c, int kind, const std::vector<std::wstring>* find, resultants* result) {
    ScriptContext* ctx = d->ctx;
    HWND lv = c->hwnd;
    int n = int(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0));
    int cols = Columns(lv);
    // Row indexes are gathered first because the array must be created with its final size.
    std::vector<int> rows;
    for (int i = 0; i < n; ++i) {
        bool take = true;
        if (kind == 1) take = (SendMessageW(lv, LVM_GETITEMSTATE, WPARAM(i), LVIS_SELECTED) & LVIS_SELECTED) != 0;
        if (kind == 2) {
            // The state image index sits in bits 12 to 15 of the item state: 1 is an unchecked box
            // and 2 a checked one.
            UINT image = UINT(SendMessageW(lv, LVM_GETITEMSTATE, WPARAM(i), LVIS_STATEIMAGEMASK)) >> 12;
            take = image != 1;
        }
        // With a search list, a row is taken when its whole first cell equals one of the texts,
        // ignoring case. This replaces the decision made by kind.
        if (find) {
            take = false;
            std::wstring first = CellText(lv, i, 0);
            for (const std::wstring& f : *find)
                if (lstrcmpiW(first.c_str(), f.c_str()) == 0) take = true;
        }
        if (take) rows.push_back(i);
    }
    bool header = (c->style & CS_INCHEADER) != 0;
    // With CS_INCHEADER the header texts take the first row of the array, so even a report with no
    // matching rows answers one row.
    int total = int(rows.size()) + (header ? 1 : 0);
    resultants r;
    ClearValue(&r);
    if (total == 0 || cols == 0) {
        if (CreateMyArray(ctx, &r, 0, 0, 0, 0, 0, 0, 1) < 0) return false;
    } else {
        // A single column gives a one-dimensional array, except for a search, which answers two
        // dimensions whatever the column count.
        bool twoDims = cols > 1 || find;
        if (CreateMyArray(ctx, &r, total, twoDims ? cols : 0, 0, 0, 0, 0, twoDims ? 2 : 1) < 0) return false;
        ArrayBlockHeader* a = ArrayOf(&r);
        // One running index fills header and rows in storage order: 3 rows with a header and 2
        // columns use cells 0 to 7.
        int at = 0;
        if (header) {
            HWND h = reinterpret_cast<HWND>(SendMessageW(lv, LVM_GETHEADER, 0, 0));
            for (int k = 0; k < cols; ++k) {
                wchar_t buf[kCellMax + 1] = L"";
                HDITEMW hi = {};
                hi.mask = HDI_TEXT;
                hi.pszText = buf;
                hi.cchTextMax = kCellMax;
                SendMessageW(h, HDM_GETITEMW, WPARAM(k), LPARAM(&hi));
                CellSetText(ctx, &a->cells[at++], buf);
            }
        }
        for (int row : rows)
            for (int k = 0; k < cols; ++k) CellSetText(ctx, &a->cells[at++], CellText(lv, row, k).c_str());
    }
    // The caller's result is written only here, after the array is complete; a failed read leaves
    // it untouched.
    memcpy(result, &r, sizeof(ValueCore));
    result->type = VT_Q_ARRAY;
    return true;
}

bool HasChecks(HWND lv) { return (SendMessageW(lv, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_CHECKBOXES) != 0; }

// Parses space-delimited integers with an optional minus sign: "10 -1 20" gives 10, -1 and 20. Any
// other character, such as the comma in "10,20", fails the whole list. An empty text succeeds with
// no numbers.
bool ColumnNumbers(ScriptContext* ctx, const std::string& text, std::vector<int>* out) {
    const char* p = text.c_str();
    while (*p == ' ') ++p;
    while (*p) {
        bool neg = false;
        if (*p == '-') { neg = true; ++p; }
        if (*p < '0' || *p > '9') return DlgFail(ctx, 3978, nullptr, text.c_str()) != 0;
        int v = 0;
        while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
        if (*p && *p != ' ') return DlgFail(ctx, 3978, nullptr, text.c_str()) != 0;
        out->push_back(neg ? -v : v);
        while (*p == ' ') ++p;
    }
    return true;
}

// Calls the script builtin directly with the file name as argument 1, then fills the view from the
// array it answers.
bool FillFromCsv(DialogDesc* d, DialogControl* c) {
    ScriptContext* ctx = d->ctx;
    auto* pack = static_cast<ArgumentPack*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ArgumentPack)));
    if (!pack) return DlgFail(ctx, 1588, nullptr, nullptr) != 0;
    for (resultants& r : pack->arg) ClearValue(&r);
    pack->arg[1].type = VT_Q_TEXT;
    pack->arg[1].text = HeapDupText(ctx, c->ansiText);
    resultants array;
    ClearValue(&array);
    BiArrayFileGetCsv(ctx, 248, 1, &array, pack, 0);
    if (pack->arg[1].text) VFree(ctx, pack->arg[1].text);
    HeapFree(GetProcessHeap(), 0, pack);
    // The builtin has no failure result here, so the error state of the context decides. The
    // argument text and pack are already released by this point.
    if (HasError(ctx)) {
        DlgReportError(ctx, ctx->err.error, nullptr, c->ansiText);
        return false;
    }
    bool ok = (array.type & VT_Q_ARRAY) && FillFromArray(d, c, ArrayOf(&array), false, c->ansiText);
    // The view holds its own text of every cell, so the array is released whether or not the fill
    // succeeded.
    if (array.type & VT_Q_ARRAY) ReleaseValue(ctx, &array, 0, VK_VALUE);
    return ok;
}

}  // namespace

int DlgCreateReportView(DialogDesc* d, int index, HWND dialog) {
    DialogControl* c = d->controls[index];
    ScriptContext* ctx = d->ctx;
    // The common control class is registered once per dialog; the flag spares further reports the
    // call.
    if (!d->listViewsInitialised) {
        INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES};
        if (!InitCommonControlsEx(&icc)) return DlgFail(ctx, 3960, nullptr, nullptr);
        d->listViewsInitialised = 1;
    }
    DWORD style = WS_CHILD | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS;
    // A control outside a group starts a new one, which ends any group before it for arrow key
    // navigation.
    if (!c->groupMember) style |= WS_GROUP;
    DlgStyleToWindowStyle(&style, c->type, c->style);
    std::wstring name = DlgToWide(ctx, c->name);
    HWND lv = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, name.c_str(), style, c->x, c->y, c->width, c->height,
                              dialog, reinterpret_cast<HMENU>(intptr_t(DlgIdOf(index))), GetModuleHandleW(nullptr),
                              nullptr);
    if (!lv) return DlgFail(ctx, 3104, nullptr, c->name);
    // The handle must be stored before any filling, because the column and fill routines take it
    // from the control.
    c->hwnd = lv;
    DlgSetFont(lv, c);
    DWORD ex = 0;
    if (c->style & CS_COLCHECK) ex |= LVS_EX_CHECKBOXES;
    if (c->style & CS_GRID) ex |= LVS_EX_GRIDLINES;
    if (c->style & CS_FULLSEL) ex |= LVS_EX_FULLROWSELECT;
    // The first argument is the mask of styles to change, so other extended styles keep their
    // setting.
    if (ex) SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, ex, ex);
    if (c->ansiText && c->ansiText[0]) {
        if (!FillFromCsv(d, c)) return 0;
    } else {
        // Without a file name the content comes from the control's variable, looked up by its
        // folded name.
        char folded[31];
        FoldVarName(c->var, folded);
        int v = FindVarIndex(ctx, folded);
        ValueCore* value = v == NO_VAR_INDEX ? nullptr : &ctx->host.varTable[v].value;
        bool isArray = value && (value->type & VT_Q_ARRAY);
        // A variable holding a plain value is an error, whereas a missing, unset or dimensionless
        // one shows a message in the report instead.
        if (value && (value->type & VT_Q_HASVALUE) && !isArray) return DlgFail(ctx, 1637, nullptr, c->var);
        if (!isArray || ArrayOf(value)->dimCount == 0) {
            // The message is four rows in a single column, with the variable's name in the second.
            InitColumns(c, 1, nullptr, ctx);
            std::wstring varName = DlgToWide(ctx, c->var);
            for (const wchar_t* t : {L"Error:", varName.c_str(), L"not defined or", L"not an array with elements."})
                AddRow(lv, {t});
            // A missing or unset variable also receives an empty array, so it exists as an array
            // once the dialog is up.
            if (!value || !(value->type & VT_Q_HASVALUE)) {
                resultants empty;
                ClearValue(&empty);
                if (CreateMyArray(ctx, &empty, 0, 0, 0, 0, 0, 0, 1) < 0) return 0;
                empty.type = VT_Q_ARRAY;
                if (!SetVarValue(ctx, c->var, empty)) return 0;
            }
        } else if (!FillFromArray(d, c, ArrayOf(value), false, c->var)) {
            return 0;
        }
    }
    if (c->textColor != CLR_INVALID) SendMessageW(lv, LVM_SETTEXTCOLOR, 0, LPARAM(c->textColor));
    if (c->backColor != CLR_INVALID) {
        SendMessageW(lv, LVM_SETBKCOLOR, 0, LPARAM(c->backColor));
        // Text cells paint their own background, so both colours are set to avoid differently
        // coloured boxes behind the text.
        SendMessageW(lv, LVM_SETTEXTBKCOLOR, 0, LPARAM(c->backColor));
    }
    return 1;
}

// Answers 1 with the result filled, 0 on failure, and -1 for a request this control does not
// handle.
LRESULT ReportViewGet(DialogDesc* d, DlgRequestBlock* b, int index, resultants* result) {
    ScriptContext* ctx = d->ctx;
    DialogControl* c = d->controls[index];
    HWND lv = c->hwnd;
    int request = int(b->request);
    // Kept so that a successful row read can put back the error code that was set on entry.
    uint16_t before = ctx->err.error;
    // Converts the fourth argument to wide text in place. An error already set by the conversion
    // is kept, and the general one is used only when there is none.
    auto fourth = [&](std::wstring* out) {
        if (!b->fourth) {
            SetError(ctx, MSG_WRONG_NUMBER_OF_ARGUMENTS_IN_FUNCTION);
            return false;
        }
        if (!ValueToTextW(ctx, b->fourth) || !(b->fourth->type & VT_Q_WIDE)) {
            if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_UNICODE);
            return false;
        }
        *out = b->fourth->wide ? HeapPtrW(ctx, b->fourth->wide) : L"";
        return true;
    };
    switch (request) {
    case 5: case 6: case 26: {
        // 5 reads all rows, 6 the selected ones and 26 the checked ones.
        if (!ReadRows(d, c, request == 5 ? 0 : request == 6 ? 1 : 2, nullptr, result)) {
            DlgReportError(ctx, ctx->err.error, nullptr, c->name);
            return 0;
        }
        ctx->err.error = before;
        return 1;
    }
    case 24: {
        std::wstring t;
        if (!fourth(&t)) return 0;
        // 24 takes tab-delimited first-column texts here, not a locator: "Ann\tBob" collects every
        // Ann row and every Bob row.
        std::vector<std::wstring> items = Split(t);
        if (!ReadRows(d, c, 0, &items, result)) return 0;
        return 1;
    }
    case 1: {
        std::wstring t;
        if (!fourth(&t)) return 0;
        // A view without check boxes, or a locator that finds nothing, answers "0" rather than
        // failing.
        int row = HasChecks(lv) ? FindRow(lv, t) : -1;
        bool on = row >= 0 && ((SendMessageW(lv, LVM_GETITEMSTATE, WPARAM(row), LVIS_STATEIMAGEMASK) >> 12) == 2);
        return SetResultText(ctx, result, on ? "1" : "0");
    }
    case 20: {
        std::wstring out;
        HWND h = reinterpret_cast<HWND>(SendMessageW(lv, LVM_GETHEADER, 0, 0));
        int cols = Columns(lv);
        for (int k = 0; k < cols; ++k) {
            wchar_t buf[kCellMax + 1] = L"";
            HDITEMW hi = {};
            hi.mask = HDI_TEXT;
            hi.pszText = buf;
            hi.cchTextMax = kCellMax;
            SendMessageW(h, HDM_GETITEMW, WPARAM(k), LPARAM(&hi));
            if (k) out += L'\t';
            out += buf;
        }
        return SetResultWide(ctx, result, out.c_str());
    }
    case 21: case 27: {
        std::string out;
        int cols = Columns(lv);
        for (int k = 0; k < cols; ++k) {
            LVCOLUMNW col = {};
            col.mask = LVCF_WIDTH | LVCF_FMT;
            SendMessageW(lv, LVM_GETCOLUMNW, WPARAM(k), LPARAM(&col));
            int v;
            // 21 lists the widths in dialog units; 27 lists the alignments as 0 left, 1 centre and
            // 2 right. Both are space-delimited, the form that ReportViewSet accepts.
            if (request == 21) v = DlgPixelsToUnitsX(col.cx);
            else v = (col.fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_CENTER ? 1 : (col.fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_RIGHT ? 2 : 0;
            if (k) out += ' ';
            out += std::to_string(v);
        }
        return SetResultText(ctx, result, out.c_str());
    }
    case 25:
        SetResultInt(result, c->state & 1);
        return 1;
    default:
        return -1;
    }
}

// Answers -1 for a request it does not handle. Several requests toggle and answer the outcome, so
// 0 does not always mean an error.
LRESULT ReportViewSet(DialogDesc* d, DlgRequestBlock* b, int index, resultants* value) {
    (void)b;
    ScriptContext* ctx = d->ctx;
    DialogControl* c = d->controls[index];
    HWND lv = c->hwnd;
    int request = int(b->request);
    auto wideText = [&](std::wstring* out) {
        if (!ValueToTextW(ctx, value) || !(value->type & VT_Q_WIDE)) {
            if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_UNICODE);
            return false;
        }
        *out = value->wide ? HeapPtrW(ctx, value->wide) : L"";
        return true;
    };
    auto ansiText = [&](std::string* out) {
        if (!ValueToText(ctx, value) || !(value->type & VT_Q_TEXT)) {
            if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_STRING);
            return false;
        }
        *out = value->text ? HeapPtr(ctx, value->text) : "";
        return true;
    };
    std::wstring t;
    switch (request) {
    // An array replaces the content for 5 and is appended for 14. Tab-delimited text is accepted
    // only by 14, as one new row.
    case 5: case 14:
        if (value->type & VT_Q_ARRAY) {
            if (!FillFromArray(d, c, ArrayOf(value), request == 14, c->name)) return 0;
            return 1;
        }
        if (request == 5) return DlgFail(ctx, 3650, nullptr, c->name);
        if (!wideText(&t)) return 0;
        {
            std::vector<std::wstring> cells = Split(t);
            // All cells are measured before the row is added, so a text that is too long leaves
            // the report unchanged.
            for (const std::wstring& cell : cells)
                if (cell.size() > 2048) return DlgFail(ctx, 3053, nullptr, c->name);
            if (AddRow(lv, cells) < 0) return DlgFail(ctx, 1991, nullptr, c->name);
            Resort(d, c);
        }
        return 1;
    case 6: {
        if (!wideText(&t)) return 0;
        int n = int(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0));
        // An empty text clears the whole selection and answers 1 only if something was selected.
        if (t.empty()) {
            bool any = false;
            for (int i = 0; i < n; ++i)
                if (SendMessageW(lv, LVM_GETITEMSTATE, WPARAM(i), LVIS_SELECTED) & LVIS_SELECTED) {
                    LVITEMW it = {};
                    it.stateMask = LVIS_SELECTED;
                    SendMessageW(lv, LVM_SETITEMSTATE, WPARAM(i), LPARAM(&it));
                    any = true;
                }
            return any ? 1 : 0;
        }
        int row = FindRow(lv, t);
        if (row < 0) return 0;
        // A locator toggles its row, leaving the other rows to the view. The mask limits the
        // change to the selected bit.
        bool on = (SendMessageW(lv, LVM_GETITEMSTATE, WPARAM(row), LVIS_SELECTED) & LVIS_SELECTED) != 0;
        LVITEMW it = {};
        it.stateMask = LVIS_SELECTED;
        it.state = on ? 0 : LVIS_SELECTED;
        SendMessageW(lv, LVM_SETITEMSTATE, WPARAM(row), LPARAM(&it));
        return 1;
    }
    case 10: {
        if (!wideText(&t)) return 0;
        int row = FindRow(lv, t);
        if (row < 0) return 0;
        return SendMessageW(lv, LVM_ENSUREVISIBLE, WPARAM(row), FALSE);
    }
    case 1: {
        if (!wideText(&t)) return 0;
        int row = HasChecks(lv) ? FindRow(lv, t) : -1;
        if (row < 0) return 0;
        // Toggles the check box and answers the new state, so 0 means either now unchecked or row
        // not found.
        bool on = (SendMessageW(lv, LVM_GETITEMSTATE, WPARAM(row), LVIS_STATEIMAGEMASK) >> 12) == 2;
        LVITEMW it = {};
        it.stateMask = LVIS_STATEIMAGEMASK;
        it.state = INDEXTOSTATEIMAGEMASK(on ? 1 : 2);
        SendMessageW(lv, LVM_SETITEMSTATE, WPARAM(row), LPARAM(&it));
        return on ? 0 : 1;
    }
    case 15: {
        if (!wideText(&t)) return 0;
        int n = int(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0));
        // An empty text deletes all rows, a locator just one. Success is judged by the row count
        // having dropped, so clearing an empty report answers 0.
        if (t.empty()) SendMessageW(lv, LVM_DELETEALLITEMS, 0, 0);
        else {
            int row = FindRow(lv, t);
            if (row < 0) return 0;
            SendMessageW(lv, LVM_DELETEITEM, WPARAM(row), 0);
        }
        return int(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0)) < n ? 1 : 0;
    }
    case 20: {
        if (!wideText(&t)) return 0;
        std::vector<std::wstring> texts = Split(t);
        if (texts.empty()) return 0;
        int cols = Columns(lv);
        // Headers are replaced from the left, and columns without a text keep theirs. Surplus
        // texts are ignored but turn the answer into 0.
        for (size_t k = 0; k < texts.size() && int(k) < cols; ++k) {
            if (texts[k].size() > 2048) return DlgFail(ctx, 3053, nullptr, c->name);
            LVCOLUMNW col = {};
            col.mask = LVCF_TEXT;
            col.pszText = const_cast<wchar_t*>(texts[k].c_str());
            SendMessageW(lv, LVM_SETCOLUMNW, WPARAM(k), LPARAM(&col));
        }
        return int(texts.size()) <= cols ? 1 : 0;
    }
    case 21: case 27: {
        std::string a;
        if (!ansiText(&a)) return 0;
        std::vector<int> nums;
        // The whole list is parsed before the first column changes, so a malformed list alters
        // nothing.
        if (!ColumnNumbers(ctx, a, &nums)) return 0;
        int cols = Columns(lv);
        for (size_t k = 0; k < nums.size() && int(k) < cols; ++k) {
            LVCOLUMNW col = {};
            if (request == 21) {
                col.mask = LVCF_WIDTH;
                // -1 and -2 are the list view's own codes for fitting a column to its content or
                // to its header, so they must bypass the unit conversion.
                col.cx = (nums[k] == -1 || nums[k] == -2) ? nums[k] : DlgUnitsToPixelsX(nums[k]);
                SendMessageW(lv, LVM_SETCOLUMNWIDTH, WPARAM(k), MAKELPARAM(col.cx, 0));
            } else {
                col.mask = LVCF_FMT;
                col.fmt = nums[k] == 1 ? LVCFMT_CENTER : nums[k] == 2 ? LVCFMT_RIGHT : LVCFMT_LEFT;
                SendMessageW(lv, LVM_SETCOLUMNW, WPARAM(k), LPARAM(&col));
            }
        }
        if (request == 27) {
            int n = int(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0));
            // The range is given by its last index, so an empty report is skipped to avoid passing
            // -1.
            if (n) SendMessageW(lv, LVM_REDRAWITEMS, 0, n - 1);
            UpdateWindow(lv);
        }
        return int(nums.size()) <= cols ? 1 : 0;
    }
    case 22: {
        if (!wideText(&t)) return 0;
        int cols = Columns(lv);
        LVCOLUMNW col = {};
        col.mask = LVCF_FMT | LVCF_TEXT | LVCF_SUBITEM;
        col.fmt = LVCFMT_LEFT;
        col.pszText = const_cast<wchar_t*>(t.c_str());
        // The new column goes to the right of the existing ones, so their indexes, including the
        // sort column, remain valid.
        col.iSubItem = cols;
        return SendMessageW(lv, LVM_INSERTCOLUMNW, WPARAM(cols), LPARAM(&col)) >= 0 ? 1 : 0;
    }
    case 23: {
        // The conversion works on a copy so that the caller's value keeps its type.
        resultants copy = *value;
        if (!(copy.type & VT_Q_INT) && !ValueToInteger(ctx, &copy, 0)) return DlgFail(ctx, 3978, nullptr, nullptr);
        int n = copy.ival, cols = Columns(lv);
        // Column numbers count from 1 here, and column 1 cannot be deleted; it holds the texts
        // that locators search.
        if (n < 2 || n > cols) {
            char t2[32];
            snprintf(t2, sizeof t2, "--> %d", n);
            return DlgFail(ctx, 1993, t2, nullptr);
        }
        if (!SendMessageW(lv, LVM_DELETECOLUMN, WPARAM(n - 1), 0)) return 0;
        // Keeps the sort column on the same data. Deleting column 2 (index 1) moves a sort column
        // of 3 down to 2; deleting the sort column itself falls back to 0.
        if (c->sortColumn == n - 1) c->sortColumn = 0;
        else if (c->sortColumn > n - 1) --c->sortColumn;
        return 1;
    }
    case 25: {
        resultants copy = *value;
        if (!(copy.type & VT_Q_INT) && !ValueToInteger(ctx, &copy, 0)) return DlgFail(ctx, 3978, nullptr, nullptr);
        // Sets or clears the bit that refuses a label edit and answers its previous value.
        int old = c->state & 1;
        c->state = copy.ival ? (c->state | 1) : (c->state & ~1);
        return old;
    }
    default:
        return -1;
    }
}

LRESULT ReportViewNotify(DialogDesc* d, int index, NMHDR* n, bool* handled) {
    DialogControl* c = d->controls[index];
    *handled = true;
    // Raises an event with a text as its data: the given one, or else the locator of the row. The
    // duplicated text must outlive the event and is freed right after it.
    auto raise = [&](int event, int row, const std::wstring* text) {
        resultants data;
        ClearValue(&data);
        std::wstring t = text ? *text : Locator(c->hwnd, row);
        data.type = VT_Q_WIDE;
        data.wide = HeapDupWide(d->ctx, t.c_str());
        if (!data.wide) {
            SetError(d->ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return 0;
        }
        int a = DlgRaiseEvent(d, event, index, &data);
        VFree(d->ctx, data.wide);
        return a;
    };
    switch (n->code) {
    case LVN_BEGINLABELEDITW:
        return FALSE;
    case LVN_ENDLABELEDITW: {
        auto* info = reinterpret_cast<NMLVDISPINFOW*>(n);
        if (d->events[DE_RVITEXT]) {
            // A null text means that the edit was cancelled; the event is still raised, with the
            // row's locator in place of a new text.
            if (info->item.pszText) {
                std::wstring t = TrimEnd(info->item.pszText);
                raise(DE_RVITEXT, info->item.iItem, &t);
            } else {
                raise(DE_RVITEXT, info->item.iItem, nullptr);
            }
        }
        // Read after the event so that its handler can refuse the new text through request 25. The
        // bit is then cleared, so a refusal covers one edit only. TRUE makes the view store the
        // text.
        bool refuse = (c->state & 1) != 0;
        c->state &= ~1;
        return info->item.pszText && !refuse ? TRUE : FALSE;
    }
    case LVN_ITEMCHANGED: {
        auto* lvn = reinterpret_cast<NMLISTVIEW*>(n);
        // An item index of -1 stands for all items, for which no single locator exists.
        if (!(lvn->uChanged & LVIF_STATE) || lvn->iItem < 0) return 0;
        // Raised only on the change from unselected to selected, not when a row loses its
        // selection.
        if (d->events[DE_RVRSELECT] && (lvn->uNewState & LVIS_SELECTED) && !(lvn->uOldState & LVIS_SELECTED))
            raise(DE_RVRSELECT, lvn->iItem, nullptr);
        // An old state image of 0 means that the row is just receiving its box, so only later
        // changes between unchecked and checked raise the event.
        if (d->events[DE_RVICHECK] && ((lvn->uNewState ^ lvn->uOldState) & LVIS_STATEIMAGEMASK) &&
            (lvn->uOldState & LVIS_STATEIMAGEMASK))
            raise(DE_RVICHECK, lvn->iItem, nullptr);
        return 0;
    }
    case NM_DBLCLK: {
        auto* act = reinterpret_cast<NMITEMACTIVATE*>(n);
        // The item is -1 when the double click hits no row.
        if (d->events[DE_RVRDBLCLICK] && act->iItem >= 0) raise(DE_RVRDBLCLICK, act->iItem, nullptr);
        return 0;
    }
    case LVN_COLUMNCLICK: {
        auto* lvn = reinterpret_cast<NMLISTVIEW*>(n);
        if (d->events[DE_RVHCLICK]) {
            resultants data;
            ClearValue(&data);
            // The script sees column numbers counted from 1, as in request 23, while Sort below
            // takes the view's index from 0.
            data.ival = lvn->iSubItem + 1;
            // A handler answering 0 suppresses the sort that would follow.
            if (DlgRaiseEvent(d, DE_RVHCLICK, index, &data) == 0) return 0;
        }
        if (c->style & (CS_ASORT | CS_DSORT)) Sort(d, c, lvn->iSubItem);
        return 0;
    }
    default:
        *handled = false;
        return 0;
    }
}

// Stores the selected rows as an array in the control's variable. No selection stores an empty
// array, or just the header row with CS_INCHEADER.
void ReportViewSelToVar(DialogDesc* d, DialogControl* c) {
    resultants r;
    ClearValue(&r);
    // If the read fails, the variable keeps its former value.
    if (!ReadRows(d, c, 1, nullptr, &r)) return;
    SetVarValue(d->ctx, c->var, r);
}
