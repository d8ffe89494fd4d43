// port_copy.cpp: the port-name test and the copy of a file to a port. The
// port is opened in the device namespace ("\\.\COM1"), so that a port name
// can never reach an ordinary file of the same name.
#include "files/port_copy.h"

#include "files/file_builtins.h"

// Recognises a port name at the end of a path and copies a file's bytes to that port.
// PortNameTestT looks only at the part after the last delimiter and hands back a pointer into the
// caller's own text, so the pointer lasts no longer than that text. FileCopyPortT takes a bare
// port name, opens the source before the port, then moves the data in blocks until a read returns
// nothing.
template <class C> int PortNameTestT(ScriptContext*, const C* name, const C** port) {
    if (port) *port = nullptr;
    if (!name || !*name) return 0;
    const C* slash = LastDelimT(name, false);
    const C* last = slash ? slash + 1 : name;
    size_t n = Len(last);
    auto up = [](C c) { return UpperLetter(c); };
    auto digit = [](C c) { return c >= '0' && c <= '9'; };
    bool isPort = false;
    // The exact length matters: "C:\out\lpt2" ends in four characters and passes, while "COM10"
    // and "COM1:" have five and are refused.
    if (n == 4 && ((up(last[0]) == 'C' && up(last[1]) == 'O' && up(last[2]) == 'M') ||
                   (up(last[0]) == 'L' && up(last[1]) == 'P' && up(last[2]) == 'T')))
        isPort = last[3] >= '1' && last[3] <= '9';
    else if (n == 6 && up(last[0]) == 'U' && up(last[1]) == 'S' && up(last[2]) == 'B')
        isPort = digit(last[3]) && digit(last[4]) && digit(last[5]);
    if (isPort && port) *port = last;
    return isPort ? 1 : 0;
}

template <class C> int FileCopyPortT(ScriptContext* ctx, const C* source, const C* port) {
    RecordApiError(ctx, 0, "", 0);
    if (!source || !*source) {
        SetError(ctx, MSG_FILECOPYPORT_ERROR_ACCESSING_FILE);
        return 0;
    }
    if (!port || !*port) {
        SetError(ctx, MSG_FILECOPYPORT_ERROR_ACCESSING_PORT);
        return 0;
    }
    HANDLE in = Fs<C>::Create(source, GENERIC_READ, DWORD(ctx->settings.fileShareRead), OPEN_EXISTING);
    if (in == INVALID_HANDLE_VALUE) {
        RecordApiError(ctx, GetLastError(), "CreateFile (1)", 1);
        SetError(ctx, MSG_FILECOPYPORT_ERROR_ACCESSING_FILE);
        return 0;
    }
    // The longest port name the test accepts needs 4 + 6 characters and the terminator, 11 in all,
    // so 16 are enough.
    C device[16];
    CopyFit(device, TLIT(C, "\\\\.\\"), 16);
    CatFit(device, port, 16);
    HANDLE out = Fs<C>::Create(device, GENERIC_WRITE, 0, OPEN_EXISTING);
    if (out == INVALID_HANDLE_VALUE) {
        RecordApiError(ctx, GetLastError(), "CreateFile (2)", 1);
        CloseHandle(in);
        SetError(ctx, MSG_FILECOPYPORT_ERROR_ACCESSING_PORT);
        return 0;
    }
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(in, &size) || size.QuadPart == 0) {
        CloseHandle(in);
        CloseHandle(out);
        return 0;
    }
    // A block is at most 0x7000 (28672) bytes: a source of 40000 bytes goes out as 28672 and then
    // 11328, and a third read of 0 bytes ends the loop.
    DWORD want = size.QuadPart > 0x6FFF ? 0x7000 : DWORD(size.QuadPart);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, want);
    void* buffer = block ? GlobalLock(block) : nullptr;
    if (!buffer) {
        if (block) GlobalFree(block);
        // The null block tells the clean-up below that the buffer belongs to the context and must
        // not be freed; the read size has to change along with the buffer.
        block = nullptr;
        buffer = ctx->fileState.scratch;
        want = FILE_SCRATCH;
    }
    int result = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, buffer, want, &got, nullptr)) {
            RecordApiError(ctx, GetLastError(), "ReadFile", 1);
            SetError(ctx, MSG_FILECOPYPORT_ERROR_READING_FILE);
            break;
        }
        // The only way to success: every earlier block has been written in full.
        if (got == 0) {
            result = 1;
            break;
        }
        DWORD done = 0;
        // A short write counts as a failure; the rest of the block is not retried.
        if (!WriteFile(out, buffer, got, &done, nullptr) || done != got) {
            RecordApiError(ctx, GetLastError(), "WriteFile", 1);
            SetError(ctx, MSG_FILECOPYPORT_ERROR_WRITING_TO_PORT);
            break;
        }
    }
    CloseHandle(in);
    CloseHandle(out);
    if (block) {
        GlobalUnlock(block);
        GlobalFree(block);
    }
    return result;
}

template int PortNameTestT<char>(ScriptContext*, const char*, const char**);
template int PortNameTestT<wchar_t>(ScriptContext*, const wchar_t*, const wchar_t**);
template int FileCopyPortT<char>(ScriptContext*, const char*, const char*);
template int FileCopyPortT<wchar_t>(ScriptContext*, const wchar_t*, const wchar_t*);
