// line_io.cpp: the line-file built-ins FileOpen, FileRead, FileWrite and
// FileClose over the context's table of open files. Reading is buffered by
// default and understands UTF-16 files with a byte-order mark; "*EOF*" is
// returned once at the end. Writing appends the FileLineTerminator.
#include <stdlib.h>

#include <vector>

#include "engine/pump.h"
#include "engine/values.h"
#include "files/file_builtins.h"
#include "files/file_table.h"

namespace {

// ST_EOF_SEEN means the data has ended while the marker may still be due; ST_EOF_GIVEN means
// "*EOF*" went out and a further read is an error. A file holding "a\nb" gives a, then b (SEEN),
// then "*EOF*" (GIVEN), then the error. ST_WRITTEN tells WriteWide that no byte-order mark is due.
enum : uint32_t { ST_READ = 1, ST_EOF_SEEN = 2, ST_WRITE = 4, ST_EOF_GIVEN = 8, ST_WRITTEN = 0x10 };

// Line limit in units when the slot has no read buffer. The length is tested after a unit is
// stored, so the longest line that passes has 1279 units.
const int kUnbufferedMax = 1280;

// Undoes the int32_t cast at the end of FileOpenB: the script holds the handle as a 32-bit
// integer, sign-extended here to pointer width.
inline HANDLE HandleArg(ArgumentPack* pack, int j) { return reinterpret_cast<HANDLE>(intptr_t(ArgInt(pack, j))); }

// The line being read. It lives in a work block of the call's line limit,
// kept between calls (reads never nest), and is taken before anything is
// consumed, so that a block that cannot be had skips no buffered text.
template <class U> std::vector<U>& WorkBlock() {
    // One block exists per unit type, so char and wchar_t lines do not share storage.
    static std::vector<U> block;
    return block;
}
template <class U> U* TakeWorkBlock(ScriptContext* ctx, size_t units) {
    std::vector<U>& b = WorkBlock<U>();
    // The block only grows. Growing may move it, so a pointer from an earlier call must not be
    // kept.
    if (b.size() < units) {
        try {
            b.resize(units);
        } catch (...) {
            SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
            return nullptr;
        }
    }
    return b.data();
}

// The end marker comes in the form of the lines.
void GiveEof(ScriptContext* ctx, FileHandleSlot* s, resultants* result) {
    // Both bits are set, so the next FileRead stops at the ST_EOF_GIVEN test instead of reading
    // again.
    s->state |= ST_EOF_SEEN | ST_EOF_GIVEN;
    if (s->wideResult)
        SetResultWide(ctx, result, L"*EOF*");
    else
        SetResultText(ctx, result, "*EOF*");
}

// The line is not zero-terminated, so its length travels with it. When the script asked for wide
// results, the bytes are converted through the context's code page.
void GiveLine(ScriptContext* ctx, FileHandleSlot* s, resultants* result, const char* line, int len) {
    if (!s->wideResult) {
        SetResultText(ctx, result, line, len);
        return;
    }
    UINT cp = ctx->settings.codePage;
    // The API treats a zero length as an error, so an empty line skips both calls and goes out
    // with n = 0.
    int n = len ? MultiByteToWideChar(cp, 0, line, len, nullptr, 0) : 0;
    std::vector<wchar_t> w(size_t(n) + 1);
    if (n) MultiByteToWideChar(cp, 0, line, len, w.data(), n);
    SetResultWide(ctx, result, w.data(), n);
}

// Mirror of GiveLine for UTF-16 files: the form of the result follows wideResult, not the file's
// encoding. Characters the code page lacks come out as its default character.
void GiveLineW(ScriptContext* ctx, FileHandleSlot* s, resultants* result, const wchar_t* line, int len) {
    if (s->wideResult) {
        SetResultWide(ctx, result, line, len);
        return;
    }
    UINT cp = ctx->settings.codePage;
    int n = len ? WideCharToMultiByte(cp, 0, line, len, nullptr, 0, nullptr, nullptr) : 0;
    std::vector<char> a(size_t(n) + 1);
    if (n) WideCharToMultiByte(cp, 0, line, len, a.data(), n, nullptr, nullptr);
    SetResultText(ctx, result, a.data(), n);
}

// Removes the zero units of n units in place; answers the count left.
template <class U> int DropZeros(U* p, int n) {
    // The write index never passes the read index, so no unit is overwritten before it is read:
    // {A, 0, B} becomes A, B and the answer is 2.
    int o = 0;
    for (int i = 0; i < n; ++i)
        if (p[i]) p[o++] = p[i];
    return o;
}

// Exchanges the two bytes of a unit, so 0x0A00 becomes 0x000A; applying it twice gives the unit
// back.
inline wchar_t Swap(wchar_t u) { return wchar_t(((u & 0xFF) << 8) | ((u >> 8) & 0xFF)); }

// Works byte by byte when the slot has no buffer, otherwise from the buffer, with the same rules:
// zeros and every carriage return are dropped, a newline ends the line, and byte 26 ends the file.
// "a\rb\r\n" is read as "ab".
void ReadAnsi(ScriptContext* ctx, FileHandleSlot* s, resultants* result) {
    if (!s->ansiStart) {
        char line[kUnbufferedMax];
        int len = 0;
        for (;;) {
            unsigned char c = 0;
            int got = DoReadFile(s->handle, &c, 1);
            if (got < 0) {
                SetError(ctx, MSG_FILEREAD_ATTEMPT_TO_READ_PAST_END_OF);
                return;
            }
            if (got == 0 || c == 26) {
                // With nothing collected the marker goes out at once. Otherwise the unterminated
                // last line is returned first and BiFileRead gives the marker on the next call.
                if (len == 0) return GiveEof(ctx, s, result);
                s->state |= ST_EOF_SEEN;
                return GiveLine(ctx, s, result, line, len);
            }
            if (c == 0 || c == '\r') continue;
            if (c == '\n') return GiveLine(ctx, s, result, line, len);
            line[len++] = char(c);
            if (len >= kUnbufferedMax) {
                SetError(ctx, MSG_FILEREAD_LINE_TOO_LONG);
                return;
            }
        }
    }
    size_t size = size_t(s->bufferSize);
    char* line = TakeWorkBlock<char>(ctx, size + 1);
    if (!line) return;
    size_t len = 0;
    for (;;) {
        unsigned char c = static_cast<unsigned char>(*s->ansiPos);
        // A zero can only be the sentinel after the last buffered byte, because DropZeros removes
        // the file's own zeros. FileOpenB stores one at the start, so the first read also begins
        // with a refill.
        if (c == 0) {
            int got = DoReadFile(s->handle, s->ansiStart, DWORD(size));
            if (got < 0) {
                SetError(ctx, MSG_FILEREAD_ATTEMPT_TO_READ_PAST_END_OF);
                return;
            }
            if (got == 0) break;
            // The block has size + 1 bytes, so the sentinel fits even after a full read. If the
            // whole chunk was zeros, n is 0 and the loop simply refills again.
            int n = DropZeros(s->ansiStart, got);
            s->ansiStart[n] = 0;
            s->ansiPos = s->ansiStart;
            continue;
        }
        // The position stays on byte 26; ST_EOF_SEEN, set below or in GiveEof, keeps later calls
        // from reading on.
        if (c == 26) break;
        // A line as long as the buffer is whole only when the file ends
        // right after it.
        if (len >= size) {
            // With size 4, "abcd" at the end of the file is returned, but "abcd\n" fails here
            // because the newline is still to come.
            SetError(ctx, MSG_FILEREAD_LINE_TOO_LONG);
            return;
        }
        ++s->ansiPos;
        if (c == '\n') return GiveLine(ctx, s, result, line, int(len));
        if (c == '\r') continue;
        line[len++] = char(c);
    }
    if (len == 0) return GiveEof(ctx, s, result);
    s->state |= ST_EOF_SEEN;
    GiveLine(ctx, s, result, line, int(len));
}

// Same scheme as ReadAnsi in 16-bit units. Big-endian units are swapped before any comparison, so
// newline, carriage return and 26 are tested in native order.
void ReadWide(ScriptContext* ctx, FileHandleSlot* s, resultants* result) {
    bool swap = s->encoding == 2;
    if (!s->wideStart) {
        wchar_t line[kUnbufferedMax];
        int len = 0;
        for (;;) {
            wchar_t u = 0;
            int got = DoReadFile2(s->handle, &u, 2);
            if (got < 0) {
                SetError(ctx, MSG_FILEREAD_ATTEMPT_TO_READ_PAST_END_OF);
                return;
            }
            if (got == 2 && swap) u = Swap(u);
            // A lone odd byte at the end of the file counts as the end and is not returned.
            if (got < 2 || u == 26) {
                if (len == 0) return GiveEof(ctx, s, result);
                s->state |= ST_EOF_SEEN;
                return GiveLineW(ctx, s, result, line, len);
            }
            if (u == 0 || u == '\r') continue;
            if (u == '\n') return GiveLineW(ctx, s, result, line, len);
            line[len++] = u;
            if (len >= kUnbufferedMax) {
                SetError(ctx, MSG_FILEREAD_LINE_TOO_LONG);
                return;
            }
        }
    }
    size_t size = size_t(s->bufferSize);
    // Refills read whole units: an odd buffer size leaves its last byte out.
    DWORD refill = DWORD(size & ~size_t(1));
    // A buffer size of 1 would round down to 0 bytes and look like the end of the file. One unit
    // still fits, as the block holds size * 2 + 2 bytes.
    if (refill < 2) refill = 2;
    wchar_t* line = TakeWorkBlock<wchar_t>(ctx, size + 1);
    if (!line) return;
    size_t len = 0;
    for (;;) {
        wchar_t u = *s->widePos;
        if (u == 0) {
            int got = DoReadFile2(s->handle, s->wideStart, refill);
            if (got < 0) {
                SetError(ctx, MSG_FILEREAD_ATTEMPT_TO_READ_PAST_END_OF);
                return;
            }
            // Whole units only: 7 bytes read give 3 units, and a single byte gives 0, which ends
            // the file.
            int units = got / 2;
            if (units == 0) break;
            if (swap)
                for (int i = 0; i < units; ++i) s->wideStart[i] = Swap(s->wideStart[i]);
            // Zero units must go before the sentinel is placed, or the loop would take one for the
            // end of the buffer and skip the text behind it.
            int n = DropZeros(s->wideStart, units);
            s->wideStart[n] = 0;
            s->widePos = s->wideStart;
            continue;
        }
        if (u == 26) break;
        if (len >= size) {
            SetError(ctx, MSG_FILEREAD_LINE_TOO_LONG);
            return;
        }
        ++s->widePos;
        if (u == '\n') return GiveLineW(ctx, s, result, line, int(len));
        if (u == '\r') continue;
        line[len++] = u;
    }
    if (len == 0) return GiveEof(ctx, s, result);
    s->state |= ST_EOF_SEEN;
    GiveLineW(ctx, s, result, line, int(len));
}

// The terminator that FileLineTerminator selects (units; 0 for none).
int Terminator(ScriptContext* ctx, wchar_t out[2]) {
    // Only as many entries of out as the answer counts are set; callers must not read beyond them.
    switch (ctx->settings.fileLineTerminator) {
    case 1: out[0] = '\r'; out[1] = '\n'; return 2;
    case 2: out[0] = '\n'; return 1;
    case 3: out[0] = '\r'; return 1;
    case 4: out[0] = '\t'; return 1;
    default: return 0;
    }
}

// The error code is read first, before another call can replace it.
bool WriteFailed(ScriptContext* ctx) {
    RecordApiError(ctx, GetLastError(), "WriteFile", 1);
    SetError(ctx, MSG_FILEWRITE_WRITE_FAILED);
    return false;
}

// A short write counts as a failure, not only a write that reports an error.
bool WriteAll(HANDLE h, const void* data, DWORD bytes) { return DoWriteFile(h, data, bytes) == int(bytes); }

// A line goes out with its terminator (and, first of all, the byte-order
// mark of a wide file) in one system write: short lines through a buffer on
// the stack, long ones through one from the heap.
template <class U> class LineOut {
public:
    // Up to 2048 units use the member array, 2049 or more the heap. data() is null when malloc
    // fails, so callers test it before copying.
    explicit LineOut(size_t units) : p_(units <= kSmall ? small_ : static_cast<U*>(malloc(units * sizeof(U)))) {}
    ~LineOut() {
        if (p_ != small_) free(p_);
    }
    U* data() { return p_; }

private:
    static const size_t kSmall = 2048;
    U small_[kSmall];
    U* p_;
};

void WriteAnsi(ScriptContext* ctx, FileHandleSlot* s, const char* text) {
    if (!(s->state & ST_WRITE)) {
        SetError(ctx, MSG_FILEWRITE_FILE_NOT_OPEN_FOR_WRITING);
        return;
    }
    wchar_t t[2];
    int n = Terminator(ctx, t);
    size_t len = strlen(text);
    // Two extra units hold the longest terminator, CR LF.
    LineOut<char> out(len + 2);
    if (!out.data()) {
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return;
    }
    memcpy(out.data(), text, len);
    for (int i = 0; i < n; ++i) out.data()[len + size_t(i)] = char(t[i]);
    if (!WriteAll(s->handle, out.data(), DWORD(len + size_t(n)))) {
        WriteFailed(ctx);
        return;
    }
    s->state |= ST_WRITTEN;
}

void WriteWide(ScriptContext* ctx, FileHandleSlot* s, const wchar_t* text) {
    if (!(s->state & ST_WRITE)) {
        SetError(ctx, MSG_FILEWRITE_FILE_NOT_OPEN_FOR_WRITING);
        return;
    }
    wchar_t t[2];
    int n = Terminator(ctx, t);
    size_t len = wcslen(text);
    // Three extra units: one for the byte-order mark and two for the terminator. A first line "hi"
    // with CR LF takes 1 + 2 + 2 = 5 units, or 10 bytes.
    LineOut<wchar_t> out(len + 3);
    if (!out.data()) {
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return;
    }
    size_t k = 0;
    if (!(s->state & ST_WRITTEN)) out.data()[k++] = 0xFEFF;
    memcpy(out.data() + k, text, len * sizeof(wchar_t));
    k += len;
    for (int i = 0; i < n; ++i) out.data()[k++] = t[i];
    // Swapping comes last so that text and terminator are turned together; the caller's text is
    // untouched because only the copy changes.
    if (s->encoding == 2)
        for (size_t i = 0; i < k; ++i) out.data()[i] = Swap(out.data()[i]);
    // An empty line without a terminator leaves nothing to send once the mark is out. The count is
    // passed in units, while the answer is compared in bytes.
    if (k && DoWriteFileW(s->handle, out.data(), DWORD(k)) != int(k * 2)) {
        WriteFailed(ctx);
        return;
    }
    // Set only after success, so if the first write fails the next one still brings the mark.
    s->state |= ST_WRITTEN;
}

// The first two bytes of a file: 1 UTF-16 LE, 2 UTF-16 BE, 0 other; *bytes
// is how many could be read (-1 when the file did not open).
int ProbeEncoding(ScriptContext* ctx, const wchar_t* wname, const char* aname, int* bytes) {
    // A handle of its own is needed because append mode opens the file for writing only; it is
    // closed again before the real open.
    HANDLE h = IsWindowsNt ? DoCreateFileW(wname, GENERIC_READ, DWORD(ctx->settings.fileShareRead), nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                           : DoCreateFileA(aname, GENERIC_READ, DWORD(ctx->settings.fileShareRead), nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    *bytes = -1;
    if (h == INVALID_HANDLE_VALUE) return 0;
    unsigned char b[2] = {0, 0};
    int got = DoReadFile(h, b, 2);
    DoCloseHandle(h);
    *bytes = got < 0 ? 0 : got;
    if (got == 2 && b[0] == 0xFF && b[1] == 0xFE) return 1;
    if (got == 2 && b[0] == 0xFE && b[1] == 0xFF) return 2;
    return 0;
}

// Checks the arguments, opens the file with optional retries, then takes a slot and settles
// encoding and buffering. The order matters: nothing is created or emptied until mode and name are
// accepted and a slot is free.
void FileOpenB(TEXT_ARGS) {
    if (!FileSlotFree(ctx)) {
        SetError(ctx, MSG_FILEOPEN_TOO_MANY_128_FILES_OPEN);
        return;
    }
    const char* mode = TextArg<char>(ctx, pack, 2);
    uint32_t state;
    DWORD disposition, access, share;
    bool append = false;
    if (lstrcmpiA(mode, "READ") == 0) {
        state = ST_READ;
        disposition = OPEN_EXISTING;
        access = GENERIC_READ;
        share = DWORD(ctx->settings.fileShareRead);
    } else if (lstrcmpiA(mode, "WRITE") == 0) {
        state = ST_WRITE;
        // Empties an existing file, whereas OPEN_ALWAYS below keeps its content and creates the
        // file only when missing.
        disposition = CREATE_ALWAYS;
        access = GENERIC_WRITE;
        share = DWORD(ctx->settings.fileShareWrite);
    } else if (lstrcmpiA(mode, "APPEND") == 0) {
        state = ST_WRITE;
        disposition = OPEN_ALWAYS;
        access = GENERIC_WRITE;
        share = DWORD(ctx->settings.fileShareWrite);
        append = true;
    } else {
        SetError(ctx, MSG_FILEOPEN_READ_OR_WRITE_NOT_PROPERLY);
        return;
    }
    int wideFlag = OptInt(pack, count, 3, 0);
    int timeout = OptInt(pack, count, 4, 0);

    wchar_t wname[TEXTBUF];
    char aname[PATHBUF];
    if (!CopyFit(wname, TextArg<wchar_t>(ctx, pack, 1), TEXTBUF)) {
        ErrorInfoSysCode(ctx, ERROR_FILENAME_EXCED_RANGE, "FileOpen");
        SetError(ctx, MSG_FILEOPEN_OPEN_FAILED);
        return;
    }
    // The ANSI name is filled only off the NT line; on NT aname stays unset and must not be read.
    if (!IsWindowsNt && !ToAnsiText(CP_ACP, wname, aname, PATHBUF)) {
        ErrorInfoSysCode(ctx, ERROR_FILENAME_EXCED_RANGE, "FileOpen");
        SetError(ctx, MSG_FILEOPEN_OPEN_FAILED);
        return;
    }

    int waits = 0;
    DWORD waitMs = 0;
    bool unlimited = false;
    // The timeout is in seconds. From 1 to 19 it is split into 20 waits, so 3 gives 20 waits of
    // 150 ms; from 20 up it is one wait per second. -1 waits without limit, and 0 or another
    // negative value means a single try.
    if (timeout == -1) {
        unlimited = true;
        waitMs = 1000;
    } else if (timeout >= 1 && timeout <= 19) {
        waits = 20;
        waitMs = DWORD(timeout) * 50;
    } else if (timeout >= 20) {
        waits = timeout;
        waitMs = 1000;
    }

    HANDLE h = INVALID_HANDLE_VALUE;
    int probeEncoding = 0, probeBytes = -1;
    DWORD lastError = 0;
    {
        CriticalErrorsOff quiet;
        // Probing comes before the loop, since OPEN_ALWAYS may create the file and its handle
        // cannot read.
        if (append) probeEncoding = ProbeEncoding(ctx, wname, aname, &probeBytes);
        for (;;) {
            h = IsWindowsNt ? DoCreateFileW(wname, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr)
                            : DoCreateFileA(aname, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE) break;
            lastError = GetLastError();
            // Only a sharing violation is worth waiting for; other errors end the loop at once.
            // Twenty waits allow up to 21 tries.
            if (lastError != ERROR_SHARING_VIOLATION || (!unlimited && waits <= 0)) break;
            --waits;
            WaitWithPump(ctx, waitMs);
            if (ctx->run.cancelRequest) break;
        }
    }
    // A cancel during a wait ends the call without setting an open error here, and a handle that
    // was obtained is closed.
    if (ctx->run.cancelRequest) {
        if (h != INVALID_HANDLE_VALUE) DoCloseHandle(h);
        return;
    }
    if (h == INVALID_HANDLE_VALUE) {
        RecordApiError(ctx, lastError, "CreateFile", 1);
        SetError(ctx, MSG_FILEOPEN_OPEN_FAILED);
        return;
    }
    // Code run during the waits may have opened files of its own: the slot
    // is taken only now.
    FileHandleSlot* s = FileSlotFree(ctx);
    if (!s) {
        DoCloseHandle(h);
        SetError(ctx, MSG_FILEOPEN_TOO_MANY_128_FILES_OPEN);
        return;
    }
    *s = FileHandleSlot{};
    s->handle = h;
    s->state = state;
    if (state == ST_READ) {
        unsigned char b[2] = {0, 0};
        // A byte-order mark stays consumed so that it does not show up in the first line; without
        // one the pointer goes back to the start.
        int got = DoReadFile(h, b, 2);
        if (got == 2 && b[0] == 0xFF && b[1] == 0xFE)
            s->encoding = 1;
        else if (got == 2 && b[0] == 0xFE && b[1] == 0xFF)
            s->encoding = 2;
        else
            DoSetFilePointer(h, 0, nullptr, FILE_BEGIN);
        s->wideResult = wideFlag;
        int size = ctx->settings.fileReadBufferSize;
        // A negative setting derives the size from the file, and 0 leaves the slot unbuffered.
        if (size < 0) size = FileBufferSizeClamp(ctx, h);
        if (size > 0) {
            // Room for size units plus the sentinel: size 100 takes 202 bytes for UTF-16 and 101
            // otherwise.
            SIZE_T bytes = s->encoding ? SIZE_T(size) * 2 + 2 : SIZE_T(size) + 1;
            HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
            void* p = block ? GlobalLock(block) : nullptr;
            // The block stays locked until BiFileClose, as the slot keeps raw pointers into it. If
            // it cannot be had, the open still succeeds and reading falls back to the unbuffered
            // path.
            if (p) {
                s->readBuffer = block;
                s->bufferSize = size;
                if (s->encoding) {
                    s->wideStart = s->widePos = static_cast<wchar_t*>(p);
                    s->wideStart[0] = 0;
                } else {
                    s->ansiStart = s->ansiPos = static_cast<char*>(p);
                    s->ansiStart[0] = 0;
                }
            } else if (block) {
                GlobalFree(block);
            }
        }
    } else if (append && probeBytes > 0) {
        // Lines go on in the file's own encoding, without a second mark.
        DoSetFilePointer(h, 0, nullptr, FILE_END);
        s->encoding = probeEncoding;
        s->state |= ST_WRITTEN;
    } else {
        if (append) DoSetFilePointer(h, 0, nullptr, FILE_END);
        // With no byte found by the probe, the script's flag decides: UTF-16 LE, whose mark goes
        // out with the first line, or ANSI.
        s->encoding = wideFlag ? 1 : 0;
    }
    result->ival = int32_t(intptr_t(h));
    result->type = VT_Q_INT | VT_Q_FILE;
}

}  // namespace

void BiFileOpen(BUILTIN_ARGS) { FileOpenB(TEXT_PASS); }

void BiFileRead(BUILTIN_ARGS) {
    FileHandleSlot* s = FileSlotFind(ctx, HandleArg(pack, 1));
    if (!s) {
        SetError(ctx, MSG_FILEREAD_FILE_NOT_CURRENTLY_OPEN);
        return;
    }
    if (!(s->state & ST_READ)) {
        SetError(ctx, MSG_FILEREAD_FILE_NOT_OPEN_FOR_READING);
        return;
    }
    // Must precede the ST_EOF_SEEN test: GiveEof sets both bits, and the other order would return
    // the marker again and again.
    if (s->state & ST_EOF_GIVEN) {
        SetError(ctx, MSG_FILEREAD_ATTEMPT_TO_READ_PAST_END_OF);
        return;
    }
    if (s->state & ST_EOF_SEEN) {
        GiveEof(ctx, s, result);
        return;
    }
    if (s->encoding == 0)
        ReadAnsi(ctx, s, result);
    else
        ReadWide(ctx, s, result);
}

void BiFileWrite(BUILTIN_ARGS) {
    FileHandleSlot* s = FileSlotFind(ctx, HandleArg(pack, 1));
    if (!s) {
        SetError(ctx, MSG_FILEWRITE_FILE_NOT_CURRENTLY_OPEN);
        return;
    }
    resultants* v = ArgValue(pack, 2);
    // The file's encoding, not the type of the value, decides which conversion is made.
    if (s->encoding == 0) {
        if (!ValueToText(ctx, v) || !(v->type & VT_Q_TEXT)) {
            // An error already set by the conversion is kept; the general one is used only when
            // there is none.
            if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_STRING);
            return;
        }
        const char* t = HeapPtr(ctx, v->text);
        // A null text pointer is written as an empty line, so the terminator still goes out.
        WriteAnsi(ctx, s, t ? t : "");
    } else {
        if (!ValueToTextW(ctx, v) || !(v->type & VT_Q_WIDE)) {
            if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_UNICODE);
            return;
        }
        const wchar_t* t = HeapPtrW(ctx, v->wide);
        WriteWide(ctx, s, t ? t : L"");
    }
}

void BiFileClose(BUILTIN_ARGS) {
    FileHandleSlot* s = FileSlotFind(ctx, HandleArg(pack, 1));
    if (!s) {
        SetError(ctx, MSG_FILECLOSE_FILE_NOT_CURRENTLY_OPEN);
        return;
    }
    DoCloseHandle(s->handle);
    // Only files opened for reading with a buffer have this block. It has been locked since the
    // open, hence the unlock before the free.
    if (s->readBuffer) {
        GlobalUnlock(s->readBuffer);
        GlobalFree(s->readBuffer);
    }
    *s = FileHandleSlot{};
}
