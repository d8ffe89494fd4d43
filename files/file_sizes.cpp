// file_sizes.cpp: file sizes (directory entry, open handle, by name), the
// drive room test, the totals of sizes as script values, and the built-ins
// FileSize and FileSizeEx.
#include "files/file_sizes.h"

#include "files/file_builtins.h"
#include "files/file_list.h"
#include "textdata/decimal64.h"

namespace {

// The int result has no room for sizes from 4 GB up, which give -16: 5,000,000,000 >> 32 is 1. The
// exact size is in the caller's 64-bit variable.
int SharedResult(uint64_t size) {
    if (size >> 32) return -16;
    return int(uint32_t(size));
}

// Fills the eight bytes in one of two forms: in mode 1 a 64-bit integer, low half first, so
// 4294967297 becomes {1, 1}; otherwise a double. The mode must be set before the call and the
// reader must expect the same form.
void ToRecord(ScriptContext* ctx, uint64_t size, uint32_t record[2]) {
    if (ctx->fileState.hugeNumberMode == 1) {
        record[0] = uint32_t(size);
        record[1] = uint32_t(size >> 32);
    } else {
        double d = double(size);
        memcpy(record, &d, sizeof d);
    }
}

}  // namespace

// Reads the size from the directory entry without opening the file, so a file locked by another
// program still gives its size. A result of 0 stands for a failed search as well as an empty file.
template <class C> int FindFileSizeT(ScriptContext*, const C* name, uint64_t* size) {
    *size = 0;
    typename Fs<C>::FindData fd;
    HANDLE h;
    {
        CriticalErrorsOff quiet;
        h = Fs<C>::FindFirst(name, &fd);
    }
    if (h == INVALID_HANDLE_VALUE) return 0;
    FindClose(h);
    *size = (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    return SharedResult(*size);
}

int FileHandleSize(ScriptContext*, HANDLE handle, uint64_t* size) {
    *size = 0;
    LARGE_INTEGER zero = {}, here, end;
    // The size is the position of the file's end, so the current position is noted first and put
    // back afterwards; a caller in the middle of reading goes on where it was.
    if (!SetFilePointerEx(handle, zero, &here, FILE_CURRENT)) return 0;
    if (!SetFilePointerEx(handle, zero, &end, FILE_END)) return 0;
    SetFilePointerEx(handle, here, nullptr, FILE_BEGIN);
    *size = uint64_t(end.QuadPart);
    return SharedResult(*size);
}

// Needs to open the file for reading. Sharing only reads, the open fails while another program has
// the file open for writing, and the size is then 0.
template <class C> int FileSizeByNameT(ScriptContext* ctx, const C* name, uint64_t* size) {
    *size = 0;
    HANDLE h;
    {
        CriticalErrorsOff quiet;
        h = Fs<C>::Create(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    }
    if (h == INVALID_HANDLE_VALUE) return 0;
    int r = FileHandleSize(ctx, h, size);
    CloseHandle(h);
    return r;
}

template int FindFileSizeT<char>(ScriptContext*, const char*, uint64_t*);
template int FindFileSizeT<wchar_t>(ScriptContext*, const wchar_t*, uint64_t*);
template int FileSizeByNameT<char>(ScriptContext*, const char*, uint64_t*);
template int FileSizeByNameT<wchar_t>(ScriptContext*, const wchar_t*, uint64_t*);

// The record forms below go through the 64-bit ones, which zero the size first; after a failure
// the record therefore holds a zero in the current number form.
int FindFileSize(ScriptContext* ctx, const char* name, uint32_t record[2]) {
    uint64_t s;
    int r = FindFileSizeT(ctx, name, &s);
    ToRecord(ctx, s, record);
    return r;
}
int FindFileSizeW(ScriptContext* ctx, const wchar_t* name, uint32_t record[2]) {
    uint64_t s;
    int r = FindFileSizeT(ctx, name, &s);
    ToRecord(ctx, s, record);
    return r;
}
int FileSizeByNameA(ScriptContext* ctx, const char* name, uint32_t record[2]) {
    uint64_t s;
    int r = FileSizeByNameT(ctx, name, &s);
    ToRecord(ctx, s, record);
    return r;
}
int FileSizeByNameW(ScriptContext* ctx, const wchar_t* name, uint32_t record[2]) {
    uint64_t s;
    int r = FileSizeByNameT(ctx, name, &s);
    ToRecord(ctx, s, record);
    return r;
}
int FileHandleSize(ScriptContext* ctx, HANDLE handle, uint32_t record[2]) {
    uint64_t s;
    int r = FileHandleSize(ctx, handle, &s);
    ToRecord(ctx, s, record);
    return r;
}

template <class C> int DiskRoomCheckT(const C* root, uint64_t bytes) {
    DWORD spc = 0, bps = 0, fc = 0, tc = 0;
    // When the drive cannot be queried, the answer is that there is room, so the test itself does
    // not block the caller's work.
    if (!Fs<C>::FreeSpace(root, &spc, &bps, &fc, &tc)) return 1;
    uint64_t cluster = uint64_t(spc) * bps;
    if (cluster == 0) return 1;
    // Files take whole clusters, so the count is rounded up: with 8 sectors of 512 bytes a cluster
    // is 4096, and 4097 bytes need (4097 + 4095) / 4096 = 2 clusters.
    uint64_t needed = (bytes + cluster - 1) / cluster;
    return uint64_t(fc) < needed ? 0 : 1;
}
template int DiskRoomCheckT<char>(const char*, uint64_t);
template int DiskRoomCheckT<wchar_t>(const wchar_t*, uint64_t);

int DiskRoomCheckA(const char* root, uint32_t low, uint32_t high) {
    uint64_t bytes = (uint64_t(high) << 32) | low;
    // On these Windows 9x builds the free space is compared in bytes. The function is looked up at
    // run time, and if it is missing or fails, the cluster test below decides.
    if (IsWindows9x && g_win.build > 1000) {
        typedef BOOL(WINAPI * Fn)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
        HMODULE k = GetModuleHandleA("KERNEL32.DLL");
        auto fn = k ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(k, "GetDiskFreeSpaceExA"))) : nullptr;
        ULARGE_INTEGER avail, total, free;
        if (fn && fn(root, &avail, &total, &free)) return free.QuadPart < bytes ? 0 : 1;
    }
    return DiskRoomCheckT(root, bytes);
}
int DiskRoomCheckW(const wchar_t* root, uint32_t low, uint32_t high) {
    return DiskRoomCheckT(root, (uint64_t(high) << 32) | low);
}

// ---------------------------------------------------------------------------
// Totals as script values.

int SizeTotal::Deliver(ScriptContext* ctx, resultants* result) const {
    // Huge totals leave as decimal text, which keeps every digit; 24 characters hold the 20 digits
    // a 64-bit number can have. Other totals are an integer where they fit and a float beyond:
    // 3,000,000,000 becomes a float.
    if (huge) {
        char digits[24];
        Int64ToDecimal(bytes, digits, sizeof digits);
        return SetResultText(ctx, result, digits);
    }
    if (fbytes >= -2147483645.0 && fbytes <= 2147483645.0)
        SetResultInt(result, int32_t(fbytes));
    else
        SetResultFloat(result, fbytes);
    return 1;
}

// Sizes up to 2147483647 become an integer whatever asText says. From 2147483648 on, asText
// chooses between exact decimal text and a float, which is exact only up to 2^53.
int DeliverSize(ScriptContext* ctx, ValueCore* cell, uint64_t size, int asText) {
    if (size < 0x80000000ull) {
        cell->ival = int32_t(size);
        cell->type = VT_Q_INT;
        return 1;
    }
    if (asText) {
        char digits[24];
        Int64ToDecimal(size, digits, sizeof digits);
        // The heap offset is checked before the cell is touched, so after a failure the cell keeps
        // its old value and type.
        uint32_t off = HeapDupText(ctx, digits);
        if (!off) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return 0;
        }
        cell->text = off;
        cell->type = VT_Q_TEXT;
        return 1;
    }
    cell->fval = double(size);
    cell->type = VT_Q_FLOAT;
    return 1;
}

// ---------------------------------------------------------------------------
// FileSize and FileSizeEx.

namespace {

struct SizeWalk {
    SizeTotal total;
    explicit SizeWalk(int mode) : total(mode) {}
};

// The walk's value record carries the total through the callback.
template <class C> int SizeByOpening(ScriptContext* ctx, const C* file, const C*, resultants* value, int, int) {
    uint64_t s;
    // A file that cannot be opened leaves s at 0 and adds nothing; the walk goes on with the next
    // one.
    FileSizeByNameT(ctx, file, &s);
    reinterpret_cast<SizeWalk*>(uintptr_t(value->ival))->total.Add(s);
    return 1;
}
// The same sum taken from directory entries, which also counts files that cannot be opened.
template <class C> int SizeByEntry(ScriptContext* ctx, const C* file, const C*, resultants* value, int, int) {
    uint64_t s;
    FindFileSizeT(ctx, file, &s);
    reinterpret_cast<SizeWalk*>(uintptr_t(value->ival))->total.Add(s);
    return 1;
}

template <class C> void FileSizeB(TEXT_ARGS) {
    int mode = OptInt(pack, count, 2, 0);
    SizeWalk walk(mode);
    resultants carrier;
    ClearValue(&carrier);
    // The callback gets no pointer of its own, so the walk's address travels in the integer field.
    // walk must outlive the list call, which it does as a local of this function.
    carrier.ival = int32_t(uintptr_t(&walk));
    ctx->fileState.hugeNumberMode = mode;
    // Id 478 sums by directory entry, other ids by opening each file. The last argument lets items
    // without a match pass without an error.
    FileListProcessT<C>(ctx, TextArg<C>(ctx, pack, 1), nullptr, &carrier, id, 0,
                        id == 478 ? SizeByEntry<C> : SizeByOpening<C>, 1);
    ctx->fileState.hugeNumberMode = 0;
    ErrorWordKeeper keep(ctx, ErrorKeep::OverNew);
    // Runs whether or not the walk reached the end; after an early stop the result is the sum so
    // far, and 0 for an empty list.
    walk.total.Deliver(ctx, result);
}

}  // namespace

void BiFileSize(BUILTIN_ARGS) { FILE_TWIN(FileSizeB); }
