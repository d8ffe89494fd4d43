// file_table.cpp: the slots of the open files of a context (finding,
// closing all), the read-buffer size rule of whole-file readers, and the
// thin wrappers over the system's file calls.
#include "files/file_table.h"
#include "files/long_names.h"

#include "engine/context.h"

// Processor shut-down runs this over the whole slot table. It leaves every slot marked free, so a
// second run finds nothing to close.
void FileTableCloseAll(ScriptContext* ctx) {
    for (FileHandleSlot& s : ctx->files) {
        if (s.handle) CloseHandle(s.handle);
        // The read buffer stays locked as long as the slot lives, so it must be unlocked before it
        // is freed.
        if (s.readBuffer) {
            GlobalUnlock(s.readBuffer);
            GlobalFree(s.readBuffer);
        }
        // The reset clears the whole slot, but the buffer size is carried over and outlives the
        // file that used the slot.
        int32_t size = s.bufferSize;
        s = FileHandleSlot{};
        s.bufferSize = size;
    }
}

FileHandleSlot* FileSlotFind(ScriptContext* ctx, HANDLE handle) {
    // Free slots hold a null handle, so without this test a null argument would match the first
    // free slot.
    if (!handle) return nullptr;
    for (FileHandleSlot& s : ctx->files)
        if (s.handle == handle) return &s;
    return nullptr;
}

FileHandleSlot* FileSlotFree(ScriptContext* ctx) {
    for (FileHandleSlot& s : ctx->files)
        if (!s.handle) return &s;
    return nullptr;
}

int FileBufferSizeClamp(ScriptContext*, HANDLE handle) {
    DWORD size = GetFileSize(handle, nullptr);
    // The failure value is the largest DWORD. Tested here, it gives the smallest buffer; left to
    // the next line it would give the largest. Examples: 100 bytes give 4096, 10000 give 10000, 1
    // MB gives 32768.
    if (size == INVALID_FILE_SIZE || size < 4096) return 4096;
    return size > 32768 ? 32768 : int(size);
}

HANDLE DoCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                     DWORD flags, HANDLE templ) {
    return LnCreateFileA(name, access, share, sa, disposition, flags, templ);
}
HANDLE DoCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                     DWORD flags, HANDLE templ) {
    return LnCreateFileW(name, access, share, sa, disposition, flags, templ);
}
BOOL DoCloseHandle(HANDLE handle) { return CloseHandle(handle); }
DWORD DoSetFilePointer(HANDLE handle, LONG distance, PLONG high, DWORD method) {
    return SetFilePointer(handle, distance, high, method);
}
int DoReadFile(HANDLE handle, void* buffer, DWORD bytes) {
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with no bytes, so 0 means the end and -1 a real
    // failure.
    return ReadFile(handle, buffer, bytes, &got, nullptr) ? int(got) : -1;
}
int DoReadFile2(HANDLE handle, void* buffer, DWORD bytes) {
    DWORD got = 0;
    return ReadFile(handle, buffer, bytes, &got, nullptr) ? int(got) : -1;
}
int DoWriteFile(HANDLE handle, const void* data, DWORD bytes) {
    DWORD done = 0;
    return WriteFile(handle, data, bytes, &done, nullptr) ? int(done) : -1;
}
int DoWriteFileW(HANDLE handle, const wchar_t* data, DWORD units) {
    DWORD done = 0;
    // The count comes in as UTF-16 units but goes back as bytes: writing 5 units answers 10.
    return WriteFile(handle, data, units * 2, &done, nullptr) ? int(done) : -1;
}
BOOL DoDeleteFileA(LPCSTR name) { return LnDeleteA(name); }
BOOL DoDeleteFileW(LPCWSTR name) { return LnDeleteW(name); }
BOOL DoSetFileAttributesA(LPCSTR name, DWORD attributes) { return LnSetAttributesA(name, attributes); }
BOOL DoSetFileAttributesW(LPCWSTR name, DWORD attributes) { return LnSetAttributesW(name, attributes); }
DWORD DoGetFileAttributesA(LPCSTR name) { return LnGetAttributesA(name); }
DWORD DoGetFileAttributesW(LPCWSTR name) { return LnGetAttributesW(name); }
