// buffer_files.cpp: moving bytes between binary buffers and files (whole
// files and ranges at 64-bit file offsets) and between buffers and the
// clipboard. Every call opens, uses and closes its own file.
#include "engine/errors.h"
#include "engine/process_state.h"
#include "engine/pump.h"
#include "files/long_names.h"
#include "textdata/buffer_util.h"
#include "textdata/decimal64.h"

#include <string.h>

namespace {

// Opens the file named by argument j (wide in a wide call on Windows NT),
// with the system's critical-error boxes off around the open. The error mode
// found before is restored afterwards.
HANDLE OpenNamedFile(ScriptContext* ctx, ArgumentPack* pack, int j, int wide, DWORD access, DWORD share,
                     DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    UINT saved = SetErrorMode(SEM_FAILCRITICALERRORS);
    HANDLE h;
    if (wide) {
        const wchar_t* name = ArgWide(ctx, pack, j);
        // A missing name becomes empty text, so the open call is never handed a null pointer.
        h = LnCreateFileW(name ? name : L"", access, share, nullptr, disposition, flags, nullptr);
    } else {
        const char* name = ArgText(ctx, pack, j);
        h = LnCreateFileA(name ? name : "", access, share, nullptr, disposition, flags, nullptr);
    }
    SetErrorMode(saved);
    return h;
}

DWORD ReadShare(ScriptContext* ctx) { return DWORD(ctx->settings.fileShareRead); }
DWORD WriteShare(ScriptContext* ctx) { return DWORD(ctx->settings.fileShareWrite); }

bool FileSize64(HANDLE h, int64_t* size) {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(h, &s)) return false;
    *size = s.QuadPart;
    return true;
}

// Positions are absolute. Moving past the end of the file succeeds and does not lengthen it by
// itself.
bool SeekTo(HANDLE h, int64_t pos) {
    LARGE_INTEGER p;
    p.QuadPart = pos;
    return SetFilePointerEx(h, p, nullptr, FILE_BEGIN) != 0;
}

// Reads up to n bytes; answers the number read, or -1 when a read failed.
int64_t ReadAll(HANDLE h, uint8_t* to, int64_t n) {
    int64_t done = 0;
    while (done < n) {
        // Transfers go in pieces of at most 0x4000000 bytes (64 MB), which keeps the count within
        // a DWORD. 100,000,000 bytes take two: 67,108,864 and then 32,891,136.
        DWORD want = DWORD(n - done > 0x4000000 ? 0x4000000 : n - done), got = 0;
        if (!ReadFile(h, to + done, want, &got, nullptr)) return -1;
        // Zero bytes with success means the end of the file, for instance when it shrank after its
        // size was taken. The answer is then below n, so callers must go by it and not by what
        // they asked for.
        if (got == 0) break;
        done += got;
    }
    return done;
}

// Writes all n bytes; false when a write failed or fell short.
bool WriteAll(HANDLE h, const uint8_t* from, int64_t n) {
    int64_t done = 0;
    while (done < n) {
        DWORD want = DWORD(n - done > 0x4000000 ? 0x4000000 : n - done), put = 0;
        // A successful write of zero bytes counts as a failure, otherwise the loop would never
        // end.
        if (!WriteFile(h, from + done, want, &put, nullptr) || put == 0) return false;
        done += put;
    }
    return true;
}

// The file offset argument (decimal text of up to 64 bits).
bool FileOffsetArg(ScriptContext* ctx, ArgumentPack* pack, int j, int64_t* out) {
    return DecimalOffsetArg(ArgText(ctx, pack, j), out) != 0;
}

// Opens the clipboard, retrying once a second while dispatching messages;
// false with 1559 after 30 failed attempts or on a cancel request.
bool OpenClip(ScriptContext* ctx) {
    // Thirty attempts have 29 waits between them, and a cancel request is looked at after each
    // wait. After true the caller owes a CloseClipboard on every path.
    for (int attempt = 1;; ++attempt) {
        if (OpenClipboard(ctx->host.ownerWindow)) return true;
        if (attempt >= 30) break;
        WaitWithPump(ctx, 1000);
        if (ctx->run.cancelRequest) break;
    }
    SetError(ctx, MSG_BINARYCLIP_UNABLE_TO_OPEN_CLIPBOARD);
    return false;
}

}  // namespace

// BinaryRead (handle, file name): the whole file into the buffer.
void BiBinaryRead(BUILTIN_ARGS) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!b) return;
    HANDLE h = OpenNamedFile(ctx, pack, 2, wide, GENERIC_READ, ReadShare(ctx), OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return SetError(ctx, MSG_FILEOPEN_OPEN_FAILED);
    int64_t size = 0;
    if (!FileSize64(h, &size)) {
        CloseHandle(h);
        return SetError(ctx, MSG_BINARYREAD_ERROR_READING_FILE);
    }
    // Checked before anything is read, so a file that is too large leaves both the data and its
    // end untouched.
    if (size > b->size) {
        CloseHandle(h);
        return SetError(ctx, MSG_BINARYREAD_FILE_SIZE_LARGER_THAN_BINARY);
    }
    // The bytes go directly into the buffer. If a read fails midway, the end of data keeps its old
    // value although some bytes may have changed.
    int64_t got = ReadAll(h, b->data, size);
    CloseHandle(h);
    if (got < 0) return SetError(ctx, MSG_BINARYREAD_ERROR_READING_FILE);
    b->eod = int32_t(got);
    SetResultInt(result, int32_t(got));
}

// BinaryWrite (handle, file name): the data into a new file.
void BiBinaryWrite(BUILTIN_ARGS) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!b) return;
    // CREATE_ALWAYS empties an existing file at once, so its old contents are gone even when the
    // write then fails.
    HANDLE h = OpenNamedFile(ctx, pack, 2, wide, GENERIC_WRITE, WriteShare(ctx), CREATE_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) return SetError(ctx, MSG_FILEOPEN_OPEN_FAILED);
    bool ok = WriteAll(h, b->data, b->eod);
    // A write may be reported as failed only when the file is closed, so a failing close makes the
    // whole call fail.
    if (!CloseHandle(h)) ok = false;
    if (!ok) return SetError(ctx, MSG_BINARYWRITE_ERROR_WRITING_FILE);
    SetResultInt(result, b->eod);
}

// BinaryReadEx (handle, buffer offset, file name, file offset, count; -1
// reads to the end of the file).
void BiBinaryReadEx(BUILTIN_ARGS) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!b) return;
    // Offsets and counts are widened to 64 bits so that sums such as bo + n cannot wrap:
    // 2,000,000,000 + 2,000,000,000 would overflow an int32_t.
    int64_t bo = ArgInt(pack, 2), n = ArgInt(pack, 5), fo;
    if (bo < 0) return SetError(ctx, MSG_BINARY_FUNCTIONS_INVALID_OFFSET);
    if (!FileOffsetArg(ctx, pack, 4, &fo)) return SetError(ctx, MSG_BINARY_FUNCTIONS_INVALID_OFFSET);
    // The limit is the buffer's size, not its end of data, so a range may be read in beyond the
    // present data.
    if (bo >= b->size) return SetError(ctx, MSG_BINARY_FUNCTIONS_OFFSET_BEYOND_END_OF_BINARY);
    if (n < -1) return SetError(ctx, MSG_BINARY_FUNCTIONS_INVALID_COUNT);
    HANDLE h = OpenNamedFile(ctx, pack, 3, wide, GENERIC_READ, ReadShare(ctx), OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return SetError(ctx, MSG_FILEOPEN_OPEN_FAILED);
    int64_t fsize = 0;
    // From here on errors are collected instead of returned, so that one CloseHandle serves every
    // path. The !err tests make the first error the one reported.
    int err = 0;
    if (!FileSize64(h, &fsize)) err = MSG_BINARYREAD_ERROR_READING_FILE;
    // A count of -1, or one reaching past the end of the file, is cut to what is left. With a file
    // of 100 bytes and offset 90, a count of 20 reads 10 and a count of 5 reads 5.
    int64_t bytes = (n != -1 && fo + n <= fsize) ? n : fsize - fo;
    if (!err && bytes > 2147483647) err = MSG_BINARYREADEX_DATA_TO_READ_CANNOT_EXCEED;
    if (!err && bo + bytes > b->size) err = MSG_BINARY_FUNCTIONS_SPECIFIED_COUNT_EXTENDS;
    // With an offset beyond the file, bytes is negative and slips through the two tests above, so
    // this one has to catch it. An offset exactly at the end is allowed and reads nothing.
    if (!err && fo > fsize) err = MSG_BINARY_FUNCTIONS_OFFSET_BEYOND_END_OF_FILE;
    int64_t got = 0;
    if (!err && bytes > 0) {
        if (!SeekTo(h, fo)) {
            err = MSG_BINARY_FUNCTIONS_ERROR_SEEKING_TO_OFFSET_IN;
        } else {
            got = ReadAll(h, b->data + bo, bytes);
            if (got < 0) err = MSG_BINARYREAD_ERROR_READING_FILE;
        }
    }
    CloseHandle(h);
    if (err) return SetError(ctx, err);
    // The end of data only ever grows here. With data ending at 50, reading 20 bytes to offset 10
    // leaves it at 50, while reading them to offset 40 moves it to 60.
    if (bo + got > b->eod) b->eod = int32_t(bo + got);
    SetResultInt(result, int32_t(got));
}

// BinaryWriteEx (handle, buffer offset, file name, file offset, count).
// Count -1 sets the file's length to the file offset; count 0 only extends
// the file with zero bytes up to the file offset.
void BiBinaryWriteEx(BUILTIN_ARGS) {
    int64_t bo = ArgInt(pack, 2), n = ArgInt(pack, 5), fo;
    BinaryBufferSlot* b = nullptr;
    // In this mode the handle and the buffer offset are not checked at all and b stays null, so
    // nothing below may use b unless n is above 0.
    bool lengthMode = n == -1;
    if (!lengthMode) {
        b = BinarySlotOf(ctx, ArgInt(pack, 1));
        if (!b) return;
        if (bo < 0) return SetError(ctx, MSG_BINARY_FUNCTIONS_INVALID_OFFSET);
    }
    if (!FileOffsetArg(ctx, pack, 4, &fo)) return SetError(ctx, MSG_BINARY_FUNCTIONS_INVALID_OFFSET);
    if (!lengthMode) {
        if (n < 0) return SetError(ctx, MSG_BINARY_FUNCTIONS_INVALID_COUNT);
        if (bo >= b->size) return SetError(ctx, MSG_BINARY_FUNCTIONS_OFFSET_BEYOND_END_OF_BINARY);
        // This applies to a count of 0 as well: extending a file still needs a buffer offset that
        // lies within the data.
        if (bo >= b->eod) return SetError(ctx, MSG_BINARY_FUNCTIONS_OFFSET_BEYOND_BINARY_EOD);
        if (bo + n > b->size) return SetError(ctx, MSG_BINARY_FUNCTIONS_SPECIFIED_COUNT_EXTENDS);
        if (bo + n > b->eod) return SetError(ctx, MSG_BINARY_FUNCTIONS_COUNT_BEYOND_BINARY_EOD);
    }
    // OPEN_ALWAYS keeps what an existing file holds and creates a missing one, so bytes outside
    // the written range survive.
    HANDLE h = OpenNamedFile(ctx, pack, 3, wide, GENERIC_WRITE, WriteShare(ctx), OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) return SetError(ctx, MSG_FILEOPEN_OPEN_FAILED);
    int64_t fsize = 0;
    int err = 0;
    int64_t written = 0;
    if (!FileSize64(h, &fsize)) err = MSG_BINARYWRITE_ERROR_WRITING_FILE;
    // Only shortening is finished here. When the wanted length is above the current one, control
    // goes on to the zero filling below; when they are equal, nothing is changed.
    if (!err && lengthMode && fo < fsize) {
        // SetEndOfFile cuts at the current file position, so the seek has to come first.
        if (!SeekTo(h, fo)) err = MSG_BINARY_FUNCTIONS_ERROR_SEEKING_TO_OFFSET_IN;
        else if (!SetEndOfFile(h)) err = MSG_BINARYWRITE_ERROR_WRITING_FILE;
        CloseHandle(h);
        if (err) return SetError(ctx, err);
        SetResultInt(result, 0);
        return;
    }
    // The gap between the old end and the offset is written out in pieces. From 100 to 70,000 that
    // is 69,900 bytes: 32,768, 32,768 and 4,364.
    if (!err && fo > fsize) {
        const int32_t kPiece = 32768;
        HGLOBAL zb = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kPiece);
        uint8_t* zeros = zb ? static_cast<uint8_t*>(GlobalLock(zb)) : nullptr;
        if (!zeros) {
            err = MSG_BINARYWRITEEX_UNABLE_TO_ALLOCATE_OR_LOCK;
        } else if (!SeekTo(h, fsize)) {
            err = MSG_BINARY_FUNCTIONS_ERROR_SEEKING_TO_OFFSET_IN;
        } else {
            for (int64_t left = fo - fsize; left > 0 && !err;) {
                int64_t piece = left < kPiece ? left : kPiece;
                if (!WriteAll(h, zeros, piece)) err = MSG_BINARYWRITE_ERROR_WRITING_FILE;
                left -= piece;
            }
        }
        if (zeros) GlobalUnlock(zb);
        if (zb) GlobalFree(zb);
    }
    // Skipped for the counts 0 and -1, which leaves written at 0 as the answer.
    if (!err && n > 0) {
        if (!SeekTo(h, fo)) err = MSG_BINARY_FUNCTIONS_ERROR_SEEKING_TO_OFFSET_IN;
        else if (!WriteAll(h, b->data + bo, n)) err = MSG_BINARYWRITE_ERROR_WRITING_FILE;
        else written = n;
    }
    // The handle is closed in any case, but a failing close is reported only when no earlier error
    // would be hidden by it.
    if (!CloseHandle(h) && !err) err = MSG_BINARYWRITE_ERROR_WRITING_FILE;
    if (err) return SetError(ctx, err);
    SetResultInt(result, int32_t(written));
}

// BinaryClipGet (handle or 0 for the size only, clipboard format).
void BiBinaryClipGet(BUILTIN_ARGS) {
    int32_t handle = ArgInt(pack, 1);
    UINT format = UINT(ArgInt(pack, 2));
    BinaryBufferSlot* b = nullptr;
    // The handle is resolved before the clipboard is opened, so a bad one can return without
    // having to close it.
    if (handle != 0) {
        b = BinarySlotOf(ctx, handle);
        if (!b) return;
    }
    if (!OpenClip(ctx)) return;
    int err = 0;
    int64_t len = 0;
    if (IsClipboardFormatAvailable(format)) {
        // The block belongs to the clipboard. It may be read and unlocked but not freed, and it
        // must not be used after CloseClipboard.
        HANDLE data = GetClipboardData(format);
        const uint8_t* p = nullptr;
        if (!data) err = MSG_BINARYCLIP_ERROR_RETRIEVING_CLIPBOARD_DATA;
        else if (!(p = static_cast<const uint8_t*>(GlobalLock(data)))) err = MSG_BINARYCLIP_ERROR_ACCESSING_CLIPBOARD_DATA;
        if (!err) {
            SIZE_T blockSize = GlobalSize(data);
            // GlobalSize can exceed what the program that stored the text asked for, so text is
            // measured up to its terminator. The block size bounds the scan in case there is none.
            if (format == CF_TEXT || format == CF_OEMTEXT) {
                len = int64_t(strnlen(reinterpret_cast<const char*>(p), blockSize));
            } else if (format == CF_UNICODETEXT) {
                // Counts 16-bit units up to one whose two bytes are both zero. "AB" in a block of
                // 16 bytes stops at k = 2 and gives a length of 4.
                SIZE_T units = blockSize / 2, k = 0;
                while (k < units && (p[2 * k] || p[2 * k + 1])) ++k;
                len = int64_t(k) * 2;
            } else {
                len = int64_t(blockSize);
            }
            if (b) {
                // Text or data that does not fit is refused whole, and the buffer keeps what it
                // had.
                if (len > b->size) {
                    err = MSG_BINARYCLIP_INSUFFICIENT_SPACE_IN_BINARY;
                } else {
                    memcpy(b->data, p, size_t(len));
                    b->eod = int32_t(len);
                }
            }
            GlobalUnlock(data);
        }
    } else if (CountClipboardFormats() > 0) {
        err = MSG_BINARYCLIP_SPECIFIED_CLIPBOARD_FORMAT_NOT;
    } else if (b) {
        // An empty clipboard is no error: the buffer becomes empty and the answer is 0. Only a
        // clipboard that holds other formats gives one.
        b->eod = 0;
    }
    CloseClipboard();
    if (err) return SetError(ctx, err);
    SetResultInt(result, int32_t(len));
}

// BinaryClipPut (handle, clipboard format): text formats get a terminator.
void BiBinaryClipPut(BUILTIN_ARGS) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!b) return;
    UINT format = UINT(ArgInt(pack, 2));
    if (!OpenClip(ctx)) return;
    int err = 0;
    // An empty buffer clears the clipboard and stores nothing, and the call still answers 1.
    if (b->eod == 0) {
        EmptyClipboard();
    } else {
        // The extra bytes are the terminator, already zero through GMEM_ZEROINIT. Ten bytes of
        // data need 11 as CF_TEXT and 12 as CF_UNICODETEXT.
        SIZE_T extra = (format == CF_TEXT || format == CF_OEMTEXT) ? 1 : format == CF_UNICODETEXT ? 2 : 0;
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(b->eod) + extra);
        uint8_t* p = block ? static_cast<uint8_t*>(GlobalLock(block)) : nullptr;
        if (!p) {
            if (block) GlobalFree(block);
            err = MSG_BINARYCLIP_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY;
        } else {
            memcpy(p, b->data, size_t(b->eod));
            GlobalUnlock(block);
            // Emptying waits until the copy is ready, so a failed allocation leaves the old
            // contents in place. It also makes the window that opened the clipboard its owner.
            EmptyClipboard();
            // Once this succeeds the system owns the block and it must not be freed here; only
            // after a failure is it still ours.
            if (!SetClipboardData(format, block)) {
                GlobalFree(block);
                err = MSG_BINARYCLIP_ERROR_STORING_DATA_IN_CLIPBOARD;
            }
        }
    }
    CloseClipboard();
    if (err) return SetError(ctx, err);
    SetResultInt(result, 1);
}
