// buffer_table.h: the binary-buffer slots that the context holds.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <stdint.h>

#define BINARY_SLOTS       128
#define BINARY_HANDLE_BASE 987659

#pragma pack(push, 4)
struct BinaryBufferSlot {
    HGLOBAL    block;        // null: slot free
    uint8_t*   data;         // the block stays locked while the slot is in use
    BSTR       oleBstr;
    SAFEARRAY* oleSafeArray;
    int32_t    size;
    int32_t    eod;
    int32_t    oleType;
    int32_t    oleDirection;
};
#pragma pack(pop)
static_assert(sizeof(BinaryBufferSlot) == 32, "BinaryBufferSlot layout");

// Frees every buffer of the table (processor shut-down).
void BinaryTableFreeAll(struct ScriptContext* ctx);
