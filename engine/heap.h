// heap.h: the string heap. All texts of values live in one region that the
// host reserves; values hold offsets from the heap base, never pointers.
// A boundary-tagged allocator over one doubly linked free list, searched
// next-fit from a rover, growing by committing more of the reservation.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct ScriptContext;

#define HEAP_TAG_USED 0x38373635u  // "5678"
#define HEAP_TAG_FREE 0x54535251u  // "QRST"
#define HEAP_HEADER   40
#define HEAP_MIN_BLOCK 28

// Formats a fresh region of size bytes at the context's heap base.
void HeapArenaInit(ScriptContext* ctx, uint32_t size);

extern "C" {
// Offset of at least size writable bytes, or 0 when no memory can be had.
uint32_t __cdecl VMalloc(ScriptContext* ctx, uint32_t size);
// Gives back the block whose data starts at offset.
int __cdecl VFree(ScriptContext* ctx, uint32_t offset);
}

// Address of a heap offset (null for offset 0).
inline char* HeapPtr(ScriptContext* ctx, uint32_t offset);
// Allocates and copies a NUL-terminated text; 0 when out of memory.
uint32_t HeapDupText(ScriptContext* ctx, const char* text, int len = -1);
uint32_t HeapDupWide(ScriptContext* ctx, const wchar_t* text, int len = -1);
// memcpy of n bytes into a heap block, short copies without the C library.
void HeapCopyBytes(void* dst, const void* src, size_t n);

#include "engine/context.h"
inline char* HeapPtr(ScriptContext* ctx, uint32_t offset) {
    return offset ? reinterpret_cast<char*>(ctx->heap.base + offset) : nullptr;
}
// The bytes a block from VMalloc can hold (at least what was asked for).
inline uint32_t HeapBlockRoom(ScriptContext* ctx, uint32_t offset) {
    return *reinterpret_cast<const uint32_t*>(ctx->heap.base + offset - 4) - 12;
}
inline wchar_t* HeapPtrW(ScriptContext* ctx, uint32_t offset) {
    return offset ? reinterpret_cast<wchar_t*>(ctx->heap.base + offset) : nullptr;
}
