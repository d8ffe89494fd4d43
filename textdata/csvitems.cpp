// csvitems.cpp: the CsvLine walk and the built-ins ItemCountCsv and
// ItemExtractCsv.
#include "textdata/csvitems.h"

#include <string>

#include "textdata/textargs.h"

namespace {

template <class C> bool IsWhite(C c, C delim) { return c == ' ' || (c == '\t' && delim != '\t'); }

// Walks a non-empty line up to the delimiter that ends field upTo (upTo < 1:
// the whole line). Answers false when a rule is broken on the way or the
// line ends inside quotes. *fields is the number of the field the walk ended
// in; when that is field upTo, [*fs, *fe) is its text.
template <class C> bool CsvWalk(const C* line, C delim, int upTo, int* fields, const C** fs, const C** fe) {
    int field = 1;
    const C* start = line;
    bool inQuotes = false, closed = false, text = false;
    const C* p = line;
    while (*p) {
        C c = *p;
        if (inQuotes) {
            if (c == '"') {
                if (p[1] == '"') {
                    p += 2;
                    continue;
                }
                inQuotes = false;
                closed = true;
            }
        } else if (c == delim) {
            if (field == upTo) break;
            ++field;
            start = p + 1;
            closed = text = false;
        } else if (c == '"') {
            if (text) return false;
            inQuotes = true;
        } else if (!IsWhite(c, delim)) {
            if (closed) return false;
            text = true;
        }
        p = TextChar<C>::Next(p);
    }
    if (inQuotes) return false;
    *fields = field;
    *fs = start;
    *fe = p;
    return true;
}

template <class C> int FieldCount(const C* line, C delim) {
    if (!line || !*line) return 0;
    int n;
    const C *fs, *fe;
    return CsvWalk(line, delim, 0, &n, &fs, &fe) ? n : -1;
}

// The delimiter argument j (a comma when left out); false when invalid.
template <class C> bool CsvDelimArg(ScriptContext* ctx, ArgumentPack* pack, int count, int j, C* delim) {
    const C* d = OptTextArg<C>(ctx, pack, count, j, TLIT(C, ","));
    if (TextLen(d) != 1 || !CsvDelimiterValid(unsigned(typename TextChar<C>::Unit(d[0])))) return false;
    *delim = d[0];
    return true;
}

// ItemCountCsv (line, flags, delimiter).
template <class C> void ItemCountCsvT(TEXT_ARGS) {
    const C* line = TextArg<C>(ctx, pack, 1);
    C delim;
    if (!CsvDelimArg(ctx, pack, count, 3, &delim)) {
        SetError(ctx, MSG_ITEMCOUNTCSV_INVALID_DELIMITER);
        return;
    }
    int n = FieldCount(line, delim);
    if (n < 0) {
        SetError(ctx, MSG_ITEMCOUNTCSV_INVALID_LINE);
        return;
    }
    SetResultInt(result, n);
}

// ItemExtractCsv (index, line, flags, delimiter): the field without its
// quotes; bit 0 of the flags keeps the white space of an unquoted field.
template <class C> void ItemExtractCsvT(TEXT_ARGS) {
    int i = ArgInt(pack, 1);
    const C* line = TextArg<C>(ctx, pack, 2);
    bool keepWhite = (ArgInt(pack, 3) & 1) != 0;
    C delim;
    if (!CsvDelimArg(ctx, pack, count, 4, &delim)) {
        SetError(ctx, MSG_ITEMEXTRACTCSV_INVALID_DELIMITER);
        return;
    }
    if (i == -1) {
        i = FieldCount(line, delim);
        if (i < 0) {
            SetError(ctx, MSG_ITEMCOUNTCSV_INVALID_LINE);
            return;
        }
    }
    int fields;
    const C *fs, *fe;
    if (i < 1 || !*line) {
        SetResultT<C>(ctx, result, line, 0);
        return;
    }
    if (!CsvWalk(line, delim, i, &fields, &fs, &fe)) {
        SetError(ctx, MSG_ITEMEXTRACTCSV_INVALID_LINE);
        return;
    }
    if (fields != i) {
        SetResultT<C>(ctx, result, line, 0);
        return;
    }
    const C* p = fs;
    if (!keepWhite)
        while (p < fe && IsWhite(*p, delim)) ++p;
    try {
        std::basic_string<C> out;
        bool inQuotes = false;
        while (p < fe) {
            if (*p == '"') {
                if (!inQuotes) {
                    out.clear();
                    inQuotes = true;
                    ++p;
                    continue;
                }
                if (p + 1 < fe && p[1] == '"') {
                    out += C('"');
                    p += 2;
                    continue;
                }
                out += C('"');   // the closing quote, taken off below
                break;
            }
            const C* q = TextChar<C>::Next(p);
            out.append(p, size_t(q - p));
            p = q;
        }
        if (!keepWhite)
            while (!out.empty() && IsWhite(out.back(), delim)) out.pop_back();
        if (!out.empty() && out.back() == '"') out.pop_back();
        SetResultT<C>(ctx, result, out.data(), int64_t(out.size()));
    } catch (const std::exception&) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
    }
}

}  // namespace

bool CsvDelimiterValid(unsigned delim) { return delim && delim != ' ' && delim != '"' && delim != '\r' && delim != '\n'; }

int CsvFieldCount(const char* line, char delim) { return FieldCount(line, delim); }
int CsvFieldCount(const wchar_t* line, wchar_t delim) { return FieldCount(line, delim); }

void BiItemCountCsv(BUILTIN_ARGS) { TEXT_TWIN(wide, ItemCountCsvT); }
void BiItemExtractCsv(BUILTIN_ARGS) { TEXT_TWIN(wide, ItemExtractCsvT); }
