// buffer_table.h: the binary-buffer slots that the context holds, the
// handle rule every binary-buffer routine applies, and the routines that
// allocate, free and describe buffers (also used by the structure, DLL-call
// and COM code).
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
    int32_t    eod;          // 0 <= eod <= size
    int32_t    oleType;      // 1..11, 0 none
    int32_t    oleDirection; // 1 in, 2 out, 3 both
};
#pragma pack(pop)
static_assert(sizeof(BinaryBufferSlot) == 32, "BinaryBufferSlot layout");

struct ScriptContext;

// Frees every buffer of the table (processor shut-down).
void BinaryTableFreeAll(ScriptContext* ctx);

// The slot index of a handle, or -1 with error 3023 when the handle names no
// buffer in use.
int BinaryHandleCheck(ScriptContext* ctx, int32_t handle);
// The slot of a handle, or null with error 3023.
BinaryBufferSlot* BinarySlotOf(ScriptContext* ctx, int32_t handle);

// A new zero-filled buffer of size bytes with end of data 0: its handle, or 0
// with 3024 (table full) or 1126 (no memory).
int32_t BinaryAllocBuffer(ScriptContext* ctx, int32_t size);
// Frees a buffer (nothing happens to one that a DllStruct structure uses);
// 3023 for a bad handle. Answers 1 when it freed the buffer.
int BinaryFreeBuffer(ScriptContext* ctx, int32_t handle);
// Releases everything one slot holds and clears it.
void BinarySlotRelease(BinaryBufferSlot& slot);
// Records how the COM conversion passes the buffer (direction x 100 + data
// type, 0 clears the type); answers 1, or 0 with 1514 to 1516.
int BinaryOleTypeSet(ScriptContext* ctx, int32_t handle, int32_t type);
