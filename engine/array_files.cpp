// array_files.cpp: arrays to and from text files: ArrayFilePut and
// ArrayFileGet (one cell per line), ArrayFilePutCsv and ArrayFileGetCsv
// (one row per delimited line). Files are ANSI text, read through a small
// line reader of their own and split by the CsvLine rules.
#include "engine/array_args.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/messages.h"
#include "engine/values.h"
#include "files/file_table.h"
#include "textdata/csvitems.h"
#include "textdata/strprim.h"

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

// ---- The line reader ----

struct LineFile {
    HANDLE   handle = INVALID_HANDLE_VALUE;
    // Movable memory behind raw, clean and line, in that order. The three pointers hold good only
    // while the blocks stay locked, which is until LineFileClose.
    HGLOBAL  blocks[3] = {nullptr, nullptr, nullptr};
    char*    raw = nullptr;      // bytes as read
    char*    clean = nullptr;    // the same with NULs replaced or dropped
    char*    line = nullptr;     // the line being collected
    // The bytes of clean from cleanPos up to cleanLen are still to be used. They carry over
    // between calls of LineFileRead, because one read can bring in several lines.
    uint32_t cleanPos = 0, cleanLen = 0;
    // Both the number of bytes asked for per read and the limit on a line, which holds at most
    // size - 1 characters.
    uint32_t size = 0;
    uint32_t lineLen = 0;
    // Matters only with allowNul set: 0 drops NUL bytes, another value takes their place. Without
    // allowNul the first NUL byte ends the reading with an error.
    char     nulReplacement = 0;
    bool     allowNul = false;
    bool     atEnd = false;
};

HANDLE OpenQuietly(const char* name, DWORD access, DWORD share, DWORD disposition) {
    // The error mode belongs to the whole process, so the old one is put back right after the
    // open. In between, a missing disk gives a failed open instead of a system message box.
    UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HANDLE h = DoCreateFileA(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    SetErrorMode(mode);
    return h;
}

// Copes with a file that is only partly open, and with a second call, since released members go
// back to their empty values. The line pointer is not reset, so a line must be used before this
// call.
void LineFileClose(LineFile* f) {
    for (HGLOBAL& b : f->blocks)
        if (b) {
            GlobalUnlock(b);
            GlobalFree(b);
            b = nullptr;
        }
    if (f->handle != INVALID_HANDLE_VALUE) DoCloseHandle(f->handle);
    f->handle = INVALID_HANDLE_VALUE;
}

// Overwrites whatever f held without releasing it, so a LineFile used before must have gone
// through LineFileClose. On failure nothing stays open and the error is set.
int LineFileOpen(ScriptContext* ctx, LineFile* f, const char* name, char nulReplacement, bool allowNul) {
    *f = LineFile();
    f->handle = OpenQuietly(name, GENERIC_READ, DWORD(ctx->settings.fileShareRead), OPEN_EXISTING);
    if (f->handle == INVALID_HANDLE_VALUE) {
        SetError(ctx, MSG_ERROR_OPENING_FILE);
        return 0;
    }
    // A configured size of 1 or more is taken as it is; otherwise the size is worked out from the
    // open file. Either way it also decides how long a line may be.
    int size = ctx->settings.fileReadBufferSize >= 1 ? ctx->settings.fileReadBufferSize
                                                     : FileBufferSizeClamp(ctx, f->handle);
    f->size = uint32_t(size);
    char** ptrs[3] = {&f->raw, &f->clean, &f->line};
    for (int i = 0; i < 3; ++i) {
        f->blocks[i] = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(f->size) + 1);
        *ptrs[i] = f->blocks[i] ? static_cast<char*>(GlobalLock(f->blocks[i])) : nullptr;
        if (!*ptrs[i]) {
            LineFileClose(f);
            SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
            return 0;
        }
    }
    f->nulReplacement = nulReplacement;
    f->allowNul = allowNul;
    return 1;
}

// 1 with a line in f->line (f->lineLen bytes), 0 at the end of the file,
// -1 with 1801, 1806 or 1591.
int LineFileRead(ScriptContext* ctx, LineFile* f) {
    // Reset per call and not per refill, so a line can span reads: "ab" at the end of one read and
    // "c" with LF at the start of the next give "abc".
    f->lineLen = 0;
    for (;;) {
        while (f->cleanPos < f->cleanLen) {
            char c = f->clean[f->cleanPos++];
            if (c == '\n') {
                f->line[f->lineLen] = 0;
                return 1;
            }
            // CR is dropped wherever it stands, so CR LF and a plain LF end a line alike, while a
            // CR alone does not end one.
            if (c == '\r') continue;
            // Keeps room for the closing zero. With size 4, three characters fit; a fourth finds
            // lineLen at 3, and 3 + 1 >= 4 is the error.
            if (f->lineLen + 1 >= f->size) {
                SetError(ctx, MSG_FILEREAD_LINE_TOO_LONG);
                return -1;
            }
            f->line[f->lineLen++] = c;
        }
        // A last line without LF still counts if it has text. So "a", LF, "b" gives two lines with
        // or without a final LF.
        if (f->atEnd) {
            f->line[f->lineLen] = 0;
            return f->lineLen ? 1 : 0;
        }
        int n = DoReadFile(f->handle, f->raw, f->size);
        if (n < 0) {
            SetError(ctx, MSG_ERROR_READING_FILE);
            return -1;
        }
        if (n == 0) {
            f->atEnd = true;
            continue;
        }
        // The loop above has used up the old bytes, so both restart at 0. A raw byte yields at
        // most one clean byte, so clean cannot outgrow its block.
        f->cleanPos = f->cleanLen = 0;
        for (int i = 0; i < n; ++i) {
            char b = f->raw[i];
            if (b == 0) {
                if (!f->allowNul) {
                    SetError(ctx, MSG_FILE_CONTAINS_NULL_CHARACTER);
                    return -1;
                }
                if (!f->nulReplacement) continue;
                b = f->nulReplacement;
            }
            f->clean[f->cleanLen++] = b;
        }
    }
}

// Names the line of a read error in the extra error text.
void ErrorInfoBadLine(ScriptContext* ctx, int line) {
    char fmt[256], text[300];
    LoadMyString(ctx, ctx->host.libraryModule, MSG_INVALID_DATA_FOUND_AT_OR_NEAR_LINE, fmt, sizeof fmt);
    snprintf(text, sizeof text, fmt, line);
    ErrorInfoAppend(ctx, text);
}

// ---- CSV fields ----

inline bool IsWhite(char c, char delim) { return c == ' ' || (c == '\t' && delim != '\t'); }

// The next field from *pos into out: 1, 0 when the line has no more fields
// (a delimiter at the very end produces none), -1 with 1808 for a line
// that breaks the rules. Bit value 1 of flags keeps white space.
int CsvFieldNext(ScriptContext* ctx, const char** pos, int flags, char delim, std::string& out) {
    // Works in two passes: the first finds the end of the field and checks its quotes, the second
    // builds the text. Thus *pos moves on only for a valid field.
    const char* p = *pos;
    out.clear();
    if (!*p) return 0;
    bool inQuotes = false, closed = false, text = false, bad = false;
    const char* q = p;
    while (*q && !bad) {
        char c = *q;
        if (inQuotes) {
            if (c == '"') {
                // A doubled quote inside quotes is one literal quote and does not close the field;
                // both characters are passed over here.
                if (q[1] == '"') {
                    q += 2;
                    continue;
                }
                inQuotes = false;
                closed = true;
            }
        } else if (c == delim) {
            // Reached only outside quotes, so a delimiter between quotes is part of the text:
            // "a,b" in quotes is one field.
            break;
        } else if (c == '"') {
            if (text) bad = true;  // a quote after other text of the field
            inQuotes = true;
        } else if (!IsWhite(c, delim)) {
            if (closed) bad = true;  // text after the closing quote
            text = true;
        }
        q = TextChar<char>::Next(q);
    }
    // Still being in quotes here means the line ended before the closing quote, so a quoted field
    // cannot run over several lines.
    if (bad || inQuotes) {
        SetError(ctx, MSG_FILE_CONTAINS_INVALID_CSV_LINE);
        return -1;
    }
    const char* end = q;
    bool keepWhite = (flags & 1) != 0;
    const char* s = p;
    if (!keepWhite)
        while (s < end && IsWhite(*s, delim)) ++s;
    inQuotes = false;
    while (s < end) {
        if (*s == '"') {
            if (!inQuotes) {
                // Drops the blanks collected before the opening quote when white space is kept;
                // they are not part of a quoted text.
                out.clear();
                inQuotes = true;
                ++s;
                continue;
            }
            if (s + 1 < end && s[1] == '"') {
                out += '"';
                s += 2;
                continue;
            }
            // The quote guards blanks inside the quotes from the trimming below, so it must be
            // removed after that step. A quoted "a " followed by two blanks collects a, blank,
            // quote; the trimming stops at the quote, and removing it leaves "a " with its blank.
            out += '"';  // the closing quote, taken off below
            break;
        }
        const char* n = TextChar<char>::Next(s);
        out.append(s, size_t(n - s));
        s = n;
    }
    if (!keepWhite)
        while (!out.empty() && IsWhite(out.back(), delim)) out.pop_back();
    // A trailing quote can only be that marker, because a field with a quote after plain text was
    // refused above.
    if (!out.empty() && out.back() == '"') out.pop_back();
    *pos = *end ? end + 1 : end;
    return 1;
}

// The delimiter argument: one character, not a blank, quote, CR or LF.
bool CsvDelimiterArg(ScriptContext* ctx, ArgumentPack* pack, int count, int j, char* delim) {
    const char* d = OptText(ctx, pack, count, j, ",");
    if (strlen(d) != 1 || !CsvDelimiterValid((unsigned char)d[0])) {
        SetError(ctx, MSG_INVALID_DELIMITER);
        return false;
    }
    *delim = d[0];
    return true;
}

// ---- Writing ----

// The bytes of the FileLineTerminator setting.
const char* Terminator(ScriptContext* ctx) {
    switch (ctx->settings.fileLineTerminator) {
    case 1: return "\r\n";
    case 2: return "\n";
    case 3: return "\r";
    case 4: return "\t";
    // Other settings write no terminator, so the cells or rows follow each other directly.
    default: return "";
    }
}

// A file being written: output collected and written in large pieces.
class FileWriter {
public:
    FileWriter(ScriptContext* ctx) : ctx_(ctx) {}
    // Closes without writing what is still collected, so a caller must call Flush before the
    // writer goes out of scope.
    ~FileWriter() { Close(); }
    bool Create(const char* name) {
        // An existing file is emptied at once, so arguments that can be checked beforehand should
        // be checked before this call.
        h_ = OpenQuietly(name, GENERIC_WRITE, DWORD(ctx_->settings.fileShareWrite), CREATE_ALWAYS);
        if (h_ != INVALID_HANDLE_VALUE) return true;
        SetError(ctx_, MSG_ERROR_OPENING_FILE);
        return false;
    }
    bool Put(const char* s, size_t n) {
        try {
            buf_.append(s, n);
        } catch (const std::exception&) {
            SetError(ctx_, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
            return false;
        }
        // Text is held back until 65536 bytes have gathered. True therefore means accepted, not
        // yet written; a write error may show up only at a later Put or Flush.
        return buf_.size() < kChunk || Flush();
    }
    bool Put(const std::string& s) { return Put(s.data(), s.size()); }
    bool Flush() {
        if (buf_.empty()) return true;
        if (DoWriteFile(h_, buf_.data(), DWORD(buf_.size())) != int(buf_.size())) {
            SetError(ctx_, MSG_ERROR_WRITING_FILE);
            // The failed piece is dropped, so a further Flush finds nothing to do and does not
            // write it a second time.
            buf_.clear();
            return false;
        }
        written_ += buf_.size();
        buf_.clear();
        return true;
    }
    void Close() {
        if (h_ != INVALID_HANDLE_VALUE) DoCloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }
    // Counts only what Flush has written, so it gives the full length only after the last Flush.
    int32_t written() const { return int32_t(written_); }

private:
    static const size_t kChunk = 1 << 16;
    ScriptContext* ctx_;
    HANDLE h_ = INVALID_HANDLE_VALUE;
    std::string buf_;
    uint64_t written_ = 0;
};

// A result array of a reader that failed goes again.
void DiscardResult(ScriptContext* ctx, resultants* result) {
    if ((result->type & VT_Q_ARRAY) && result->text) ReleaseMyArray(ctx, &result->text, 0);
    InitValue(ctx, result, VK_VALUE, 0);
}

// Rows or cells counted plus extra ones (none when extra is negative).
bool SizeWithExtra(ScriptContext* ctx, int counted, int extra, int32_t* out) {
    // Added in 64 bits so that the sum cannot wrap before the check: 2147483647 counted and 1
    // extra give 2147483648, which is refused.
    int64_t n = int64_t(counted) + (extra > 0 ? extra : 0);
    if (n > 0x7FFFFFFF) {
        SetError(ctx, MSG_ARRDIMENSION_ARRAY_TOO_LARGE);
        return false;
    }
    *out = int32_t(n);
    return true;
}

}  // namespace

void BiArrayFilePut(BUILTIN_ARGS) {
    const char* name = OptText(ctx, pack, count, 1, "");
    // The array is checked before the file is created, so a wrong argument leaves an existing file
    // as it was.
    ArrayBlockHeader* a = ArrayArg(ctx, pack, 2);
    if (!a) return;
    if (a->dimCount > 1) {
        SetError(ctx, MSG_ARRAY_HAS_INVALID_NUMBER_OF_DIMENSIONS);
        return;
    }
    bool writeEmpty = OptInt(pack, count, 3, 0) != 0;
    FileWriter w(ctx);
    if (!w.Create(name)) return;
    // An array without dimensions leaves an empty file.
    if (a->dimCount == 0) return;
    if (ArrayCellsUnreadable(a)) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return;
    }
    const char* term = Terminator(ctx);
    size_t termLen = strlen(term);
    std::string text;
    const ValueCore* cells = ArrayCells(a);
    for (uint32_t i = 0; i < a->cellCount; ++i) {
        // With CR LF as terminator, the cells "a", no value, "b" make 6 bytes, or 8 when
        // writeEmpty gives the middle cell a bare terminator.
        if (!CellHasValue(&cells[i])) {
            if (writeEmpty && !w.Put(term, termLen)) return;
            continue;
        }
        if (!CellTextA(ctx, &cells[i], text) || !w.Put(text) || !w.Put(term, termLen)) {
            // Cells collected before the failing one still reach the file. After a failed write
            // the buffer is already empty and this does nothing.
            w.Flush();
            return;
        }
    }
    if (!w.Flush()) return;
    SetResultInt(result, w.written());
}

void BiArrayFilePutCsv(BUILTIN_ARGS) {
    const char* name = OptText(ctx, pack, count, 1, "");
    char delim;
    if (!CsvDelimiterArg(ctx, pack, count, 3, &delim)) return;
    ArrayBlockHeader* a = ArrayArg(ctx, pack, 2);
    if (!a) return;
    if (a->dimCount != 0 && a->dimCount != 2) {
        SetError(ctx, MSG_ARRAY_HAS_INVALID_NUMBER_OF_DIMENSIONS);
        return;
    }
    bool writeEmptyRows = OptInt(pack, count, 4, 0) != 0;
    // Bit value 2 turns quoting off; the texts are then joined by the delimiter exactly as they
    // are.
    bool quoted = !(OptInt(pack, count, 5, 0) & 2);
    FileWriter w(ctx);
    if (!w.Create(name)) return;
    if (a->dimCount == 0) return;
    if (ArrayCellsUnreadable(a)) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return;
    }
    const char* term = Terminator(ctx);
    // Closes one field and opens the next, so only the outer two quotes of a row are added
    // separately. The cells a and b"c give "a","b""c" with a comma.
    const char sep[4] = {'"', delim, '"', 0};
    // Both dimensions exist here, since arrays with none have left above. Cells lie row by row, so
    // row r starts at cell r * cols.
    uint32_t rows = a->dims[0], cols = a->dims[1];
    const ValueCore* cells = ArrayCells(a);
    std::string line, text;
    try {
        for (uint32_t r = 0; r < rows; ++r) {
            const ValueCore* row = cells + size_t(r) * cols;
            if (!writeEmptyRows) {
                // A row is left out only if none of its cells has a value; in other rows such a
                // cell becomes an empty field, which keeps the columns in place.
                bool any = false;
                for (uint32_t c = 0; c < cols && !any; ++c) any = CellHasValue(&row[c]);
                if (!any) continue;
            }
            line.clear();
            if (quoted) line += '"';
            for (uint32_t c = 0; c < cols; ++c) {
                text.clear();
                if (CellHasValue(&row[c]) && !CellTextA(ctx, &row[c], text)) {
                    w.Flush();
                    return;
                }
                if (quoted) {
                    for (char ch : text) {
                        if (ch == '"') line += '"';
                        line += ch;
                    }
                    if (c + 1 < cols) line += sep;
                } else {
                    line += text;
                    if (c + 1 < cols) line += delim;
                }
            }
            if (quoted) line += '"';
            line += term;
            if (!w.Put(line)) return;
        }
    } catch (const std::exception&) {
        // Growing line or text can throw; the rows finished before are still written.
        w.Flush();
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return;
    }
    if (!w.Flush()) return;
    SetResultInt(result, w.written());
}

void BiArrayFileGet(BUILTIN_ARGS) {
    const char* name = OptText(ctx, pack, count, 1, "");
    const char* nul = OptText(ctx, pack, count, 2, "");
    int extra = OptInt(pack, count, 3, 0);
    // An empty argument passes too: its first character is then the closing zero, which makes the
    // reader drop NUL bytes.
    if (strlen(nul) > 1) {
        SetError(ctx, MSG_INVALID_NULL_CHAR);
        return;
    }
    // The file is read twice, first to count the lines and then to fill an array of that size.
    // LineFile has no destructor, so each way out after a successful open needs LineFileClose.
    LineFile f;
    if (!LineFileOpen(ctx, &f, name, nul[0], true)) return;
    int lines = 0, r;
    while ((r = LineFileRead(ctx, &f)) == 1) ++lines;
    LineFileClose(&f);
    if (r < 0) {
        // The line that failed was not counted, hence lines + 1.
        if (ctx->err.error == MSG_FILEREAD_LINE_TOO_LONG) ErrorInfoBadLine(ctx, lines + 1);
        return;
    }
    int32_t cells;
    if (!SizeWithExtra(ctx, lines, extra, &cells)) return;
    if (CreateMyArray(ctx, result, cells, 0, 0, 0, 0, 0, 1) < 0) return;
    if (!lines) return;
    if (!LineFileOpen(ctx, &f, name, nul[0], true)) return DiscardResult(ctx, result);
    ValueCore* out = ArrayCells(ArrayOf(result));
    // The file may have changed since it was counted: never more lines than cells.
    for (int i = 0; i < lines; ++i) {
        r = LineFileRead(ctx, &f);
        // The file has become shorter; the remaining cells stay as CreateMyArray left them, like
        // the extra ones.
        if (r == 0) break;
        if (r < 0) {
            if (ctx->err.error == MSG_FILEREAD_LINE_TOO_LONG) ErrorInfoBadLine(ctx, i + 1);
            LineFileClose(&f);
            return DiscardResult(ctx, result);
        }
        if (!CellSetText(ctx, &out[i], f.line, f.lineLen)) {
            LineFileClose(&f);
            return DiscardResult(ctx, result);
        }
    }
    LineFileClose(&f);
}

void BiArrayFileGetCsv(BUILTIN_ARGS) {
    const char* name = OptText(ctx, pack, count, 1, "");
    int flags = OptInt(pack, count, 2, 0);
    char delim;
    if (!CsvDelimiterArg(ctx, pack, count, 3, &delim)) return;
    ArrayFileGetCsv(ctx, result, name, flags, delim, OptInt(pack, count, 4, 0), OptInt(pack, count, 5, 0));
}

// Returns 1 with the array in result, or 0 with the error set. The first pass finds the number of
// lines and the widest line, the second splits the fields into cells. NUL bytes are refused in
// both.
int ArrayFileGetCsv(ScriptContext* ctx, resultants* result, const char* name, int flags, char delim, int extraRows,
                    int extraCols) {
    LineFile f;
    if (!LineFileOpen(ctx, &f, name, 0, false)) return 0;
    int lines = 0, widest = 0, r;
    while ((r = LineFileRead(ctx, &f)) == 1) {
        ++lines;
        int n = CsvFieldCount(f.line, delim);
        if (n < 0) {
            SetError(ctx, MSG_FILE_CONTAINS_INVALID_CSV_LINE);
            r = -1;
            break;
        }
        if (n > widest) widest = n;
    }
    LineFileClose(&f);
    if (r < 0) {
        int e = ctx->err.error;
        // A line with bad quotes was counted before its check, one that is too long was not. If
        // the third line is at fault, lines is 3 in the first case and 2 in the second.
        if (e == MSG_FILE_CONTAINS_INVALID_CSV_LINE) ErrorInfoBadLine(ctx, lines);
        else if (e == MSG_FILEREAD_LINE_TOO_LONG) ErrorInfoBadLine(ctx, lines + 1);
        return 0;
    }
    int32_t rows, cols;
    if (!SizeWithExtra(ctx, lines, extraRows, &rows) || !SizeWithExtra(ctx, widest, extraCols, &cols)) return 0;
    if (CreateMyArray(ctx, result, rows, cols, 0, 0, 0, 0, 2) < 0) return 0;
    // Without lines or fields there is nothing to fill, and the array made from the sizes alone is
    // the result.
    if (!lines || !widest || !cols) return 1;
    if (!LineFileOpen(ctx, &f, name, 0, false)) {
        DiscardResult(ctx, result);
        return 0;
    }
    ValueCore* out = ArrayCells(ArrayOf(result));
    std::string field;
    bool failed = false;
    for (int i = 0; i < lines && !failed; ++i) {
        r = LineFileRead(ctx, &f);
        if (r == 0) break;
        if (r < 0) {
            if (ctx->err.error == MSG_FILEREAD_LINE_TOO_LONG) ErrorInfoBadLine(ctx, i + 1);
            failed = true;
            break;
        }
        ValueCore* row = out + size_t(i) * uint32_t(cols);
        const char* pos = f.line;
        bool more = true;
        try {
            for (int c = 0; c < widest; ++c) {
                // The bound is the width counted in the first pass, so fields added to the file
                // since then are ignored instead of running into the next row.
                int got = more ? CsvFieldNext(ctx, &pos, flags, delim, field) : 0;
                if (got < 0) {
                    ErrorInfoBadLine(ctx, i + 1);
                    failed = true;
                    break;
                }
                if (!got) {
                    // A short line is filled up with empty texts as far as widest, so its cells
                    // differ from the extra ones, which get no text here.
                    more = false;
                    field.clear();
                }
                if (!CellSetText(ctx, &row[c], field.data(), field.size())) {
                    failed = true;
                    break;
                }
            }
        } catch (const std::exception&) {
            // Building a field can run out of memory. Catching that here lets the code below still
            // close the file and discard the half-filled array.
            SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
            failed = true;
        }
    }
    LineFileClose(&f);
    if (failed) {
        DiscardResult(ctx, result);
        return 0;
    }
    return 1;
}
