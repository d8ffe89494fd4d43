// whole_file.cpp: FileGet, FileGetW, FilePut, FilePutW and FileCreateTemp.
// Whole files are read in 32768-byte blocks; conversions between the code
// page and UTF-16 run twice, once to size the result and once to fill it, so
// that the result takes one block of the right size in the string heap.
#include <vector>

#include "files/file_builtins.h"
#include "files/long_names.h"

namespace {

const DWORD kBlock = 32768;

HANDLE OpenByArg(ScriptContext* ctx, const wchar_t* name, DWORD access, DWORD share, DWORD disposition) {
    CriticalErrorsOff quiet;
    if (IsWindowsNt) return LnCreateFileW(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    char aname[PATHBUF];
    if (!ToAnsiText(CP_ACP, name, aname, PATHBUF)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    return LnCreateFileA(aname, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

inline void SwapUnits(wchar_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = wchar_t(((p[i] & 0xFF) << 8) | ((p[i] >> 8) & 0xFF));
}

// The number of leading bytes of a block of code-page text that end on a
// character boundary (a split character waits for the next block).
size_t WholeChars(UINT cp, const unsigned char* p, size_t n, bool last) {
    if (last || n == 0) return n;
    if (cp == CP_UTF8) {
        size_t i = n, back = 0;
        while (i > 0 && back < 3 && (p[i - 1] & 0xC0) == 0x80) --i, ++back;
        if (i == 0) return n;
        unsigned char lead = p[i - 1];
        size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        return need > back + 1 ? i - 1 : n;
    }
    CPINFO info;
    if (!GetCPInfo(cp, &info) || info.MaxCharSize < 2) return n;
    size_t i = 0;
    while (i < n) {
        size_t w = IsDBCSLeadByteEx(cp, p[i]) ? 2 : 1;
        if (i + w > n) return i;
        i += w;
    }
    return n;
}

// The same for UTF-16 units: a final high surrogate waits.
size_t WholeUnits(const wchar_t* p, size_t n, bool last) {
    if (!last && n && p[n - 1] >= 0xD800 && p[n - 1] <= 0xDBFF) return n - 1;
    return n;
}

// Reads the rest of the file (up to limit bytes) in blocks; for each block
// calls fn(data, n, last), which answers how many bytes it used; the rest is
// carried in front of the next block. With swap the units of each fresh
// read are byte-swapped first (big-endian UTF-16). Answers false after a
// failed read (1801 set).
template <class Fn> bool ReadBlocks(ScriptContext* ctx, HANDLE h, uint64_t limit, bool swap,
                                    std::vector<unsigned char>& buf, Fn fn) {
    size_t carry = 0;
    uint64_t taken = 0;
    for (;;) {
        DWORD want = kBlock;
        if (limit - taken < want) want = DWORD(limit - taken);
        DWORD got = 0;
        if (want && !ReadFile(h, buf.data() + carry, want, &got, nullptr)) {
            SetError(ctx, MSG_ERROR_READING_FILE);
            return false;
        }
        if (swap) SwapUnits(reinterpret_cast<wchar_t*>(buf.data() + carry), got / 2);
        taken += got;
        bool last = got == 0 || taken >= limit;
        size_t have = carry + got;
        size_t used = fn(buf.data(), have, last);
        carry = have - used;
        if (carry) memmove(buf.data(), buf.data() + used, carry);
        if (last) return true;
    }
}

template <class C> C NulReplacement(ScriptContext* ctx, ArgumentPack* pack, int count, bool* bad) {
    const C* nul = OptTextArg<C>(ctx, pack, count, 2, TLIT(C, ""));
    *bad = Len(nul) > 1;
    return nul[0];
}

// Copies n units into out with the zero handling: zeros become the
// replacement, or are dropped when there is none. Stops at the room left.
template <class C> void CopyWithNul(const C* in, size_t n, C nul, C* out, size_t& len, size_t room) {
    for (size_t i = 0; i < n && len < room; ++i) {
        C c = in[i];
        if (c == 0) {
            if (!nul) continue;
            c = nul;
        }
        out[len++] = c;
    }
}

// Opens the file of FileGet, notes its size and whether it is UTF-16
// (positioned after the mark) or code-page text (positioned at the start).
HANDLE OpenForGet(ScriptContext* ctx, const wchar_t* name, uint64_t* size, int* encoding) {
    HANDLE h = OpenByArg(ctx, name, GENERIC_READ, DWORD(ctx->settings.fileShareRead), OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) {
        SetError(ctx, MSG_ERROR_OPENING_FILE);
        return h;
    }
    LARGE_INTEGER li;
    *size = GetFileSizeEx(h, &li) ? uint64_t(li.QuadPart) : 0;
    unsigned char b[2];
    DWORD got = 0;
    *encoding = 0;
    if (ReadFile(h, b, 2, &got, nullptr) && got == 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)))
        *encoding = b[0] == 0xFF ? 1 : 2;
    else
        SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    return h;
}

bool TakeBlock(ScriptContext* ctx, std::vector<unsigned char>& buf, size_t bytes) {
    try {
        buf.resize(bytes);
        return true;
    } catch (...) {
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return false;
    }
}

template <class C> void FileGetB(TEXT_ARGS) {
    bool bad;
    C nul = NulReplacement<C>(ctx, pack, count, &bad);
    if (bad) {
        SetError(ctx, MSG_INVALID_NULL_CHAR);
        return;
    }
    uint64_t size;
    int encoding;
    HANDLE h = OpenForGet(ctx, TextArg<wchar_t>(ctx, pack, 1), &size, &encoding);
    if (h == INVALID_HANDLE_VALUE) return;
    std::vector<unsigned char> buf;
    uint32_t off = 0;
    UINT cp = ctx->settings.codePage;
    bool ok = TakeBlock(ctx, buf, kBlock + 8);
    // The heap cannot hold anything near 4 GB.
    if (ok && size > 0x7FFFFFF0ull / sizeof(C)) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        ok = false;
    }
    C* out = nullptr;
    size_t len = 0, room = 0;
    auto allocate = [&](size_t units) {
        off = VMalloc(ctx, uint32_t((units + 1) * sizeof(C)));
        if (!off) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return false;
        }
        out = reinterpret_cast<C*>(HeapPtr(ctx, off));
        room = units;
        return true;
    };
    bool sameForm = (sizeof(C) == 1) == (encoding == 0);
    if (ok && sameForm) {
        // The file's own form: units come as they are (UTF-16 swapped).
        uint64_t body = encoding ? size - 2 : size;
        ok = allocate(size_t(encoding ? body / 2 : body));
        if (ok)
            ok = ReadBlocks(ctx, h, encoding ? body & ~uint64_t(1) : body, encoding == 2, buf,
                            [&](unsigned char* p, size_t n, bool) -> size_t {
                                size_t units = n / sizeof(C);
                                CopyWithNul(reinterpret_cast<C*>(p), units, nul, out, len, room);
                                return units * sizeof(C);
                            });
    } else if (ok) {
        // Converting: count the converted units first, then convert and copy.
        uint64_t start = encoding ? 2 : 0;
        uint64_t body = size - start;
        if (encoding) body &= ~uint64_t(1);
        size_t total = 0, largest = 0;
        auto convert = [&](unsigned char* p, size_t n, bool last, C* to, size_t toRoom, size_t* used) -> int {
            if (sizeof(C) == 1) {
                wchar_t* w = reinterpret_cast<wchar_t*>(p);
                size_t units = WholeUnits(w, n / 2, last);
                *used = units * 2;
                if (!units) return 0;
                return WideCharToMultiByte(cp, 0, w, int(units), reinterpret_cast<char*>(to), int(toRoom), nullptr,
                                           nullptr);
            }
            size_t bytes = WholeChars(cp, p, n, last);
            *used = bytes;
            if (!bytes) return 0;
            return MultiByteToWideChar(cp, 0, reinterpret_cast<char*>(p), int(bytes), reinterpret_cast<wchar_t*>(to),
                                       int(toRoom));
        };
        bool failed = false;
        ok = ReadBlocks(ctx, h, body, encoding == 2, buf, [&](unsigned char* p, size_t n, bool last) -> size_t {
            size_t used = 0;
            int units = convert(p, n, last, nullptr, 0, &used);
            if (used && units <= 0) failed = true;
            if (units > 0) {
                total += size_t(units);
                if (size_t(units) > largest) largest = size_t(units);
            }
            return used;
        });
        if (ok && failed) {
            SetError(ctx, MSG_ERROR_CONVERTING_UNICODE_DATA);
            ok = false;
        }
        std::vector<C> conv;
        if (ok) {
            try {
                conv.resize(largest + 1);
            } catch (...) {
                SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
                ok = false;
            }
        }
        if (ok) ok = allocate(total);
        if (ok) {
            SetFilePointer(h, LONG(start), nullptr, FILE_BEGIN);
            ok = ReadBlocks(ctx, h, body, encoding == 2, buf, [&](unsigned char* p, size_t n, bool last) -> size_t {
                size_t used = 0;
                int units = convert(p, n, last, conv.data(), conv.size(), &used);
                if (units > 0) CopyWithNul(conv.data(), size_t(units), nul, out, len, room);
                return used;
            });
        }
    }
    CloseHandle(h);
    if (!ok) {
        if (off) VFree(ctx, off);
        return;
    }
    out[len] = 0;
    if (sizeof(C) == 1) {
        result->text = off;
        result->type = VT_Q_TEXT;
    } else {
        result->wide = off;
        result->type = VT_Q_WIDE;
    }
}

template <class C> void FilePutB(TEXT_ARGS) {
    const C* text = TextArg<C>(ctx, pack, 2);
    HANDLE h = OpenByArg(ctx, TextArg<wchar_t>(ctx, pack, 1), GENERIC_WRITE, DWORD(ctx->settings.fileShareWrite),
                         CREATE_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) {
        SetError(ctx, MSG_ERROR_OPENING_FILE);
        return;
    }
    DWORD total = 0, done = 0;
    bool ok = true;
    if (sizeof(C) == 2) {
        static const unsigned char bom[2] = {0xFF, 0xFE};
        ok = WriteFile(h, bom, 2, &done, nullptr) && done == 2;
        total += done;
    }
    DWORD bytes = DWORD(Len(text) * sizeof(C));
    if (ok) {
        ok = WriteFile(h, text, bytes, &done, nullptr) && done == bytes;
        total += done;
    }
    CloseHandle(h);
    if (!ok) {
        SetError(ctx, MSG_ERROR_WRITING_FILE);
        return;
    }
    SetResultInt(result, int32_t(total));
}

template <class C> void FileCreateTempB(TEXT_ARGS) {
    C dir[MAX_PATH + 1], name[MAX_PATH + 1];
    DWORD n = Fs<C>::TempPath(MAX_PATH + 1, dir);
    if (n == 0 || n > MAX_PATH) {
        SetError(ctx, MSG_FILECREATETEMP_UNABLE_TO_GET_TEMPORARY_PATH);
        return;
    }
    if (!Fs<C>::TempName(dir, TextArg<C>(ctx, pack, 1), name)) {
        SetError(ctx, MSG_FILECREATETEMP_UNABLE_TO_CREATE_TEMPORARY);
        return;
    }
    SetResultT<C>(ctx, result, name);
}

}  // namespace

void BiFileGet(BUILTIN_ARGS) { FileGetB<char>(TEXT_PASS); }
void BiFileGetW(BUILTIN_ARGS) { FileGetB<wchar_t>(TEXT_PASS); }
void BiFilePut(BUILTIN_ARGS) { FilePutB<char>(TEXT_PASS); }
void BiFilePutW(BUILTIN_ARGS) { FilePutB<wchar_t>(TEXT_PASS); }
void BiFileCreateTemp(BUILTIN_ARGS) { FILE_TWIN(FileCreateTempB); }
