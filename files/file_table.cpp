// file_table.cpp: closing the open files of a context.
#include "files/file_table.h"
#include "engine/context.h"

void FileTableCloseAll(ScriptContext* ctx) {
    for (FileHandleSlot& s : ctx->files) {
        if (s.handle) CloseHandle(s.handle);
        if (s.readBuffer) {
            GlobalUnlock(s.readBuffer);
            GlobalFree(s.readBuffer);
        }
        int32_t size = s.bufferSize;
        s = FileHandleSlot{};
        s.bufferSize = size;
    }
}
