// buffer_table.cpp: freeing the binary buffers of a context.
#include "textdata/buffer_table.h"
#include "engine/context.h"

void BinaryTableFreeAll(ScriptContext* ctx) {
    for (BinaryBufferSlot& s : ctx->buffers) {
        if (s.block) {
            GlobalUnlock(s.block);
            GlobalFree(s.block);
        }
        if (s.oleBstr) SysFreeString(s.oleBstr);
        if (s.oleSafeArray) SafeArrayDestroy(s.oleSafeArray);
        s = BinaryBufferSlot{};
    }
}
