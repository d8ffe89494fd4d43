// buffer_util.h: small pieces shared by the binary-buffer built-ins: result
// texts built in place in the string heap, and the ANSI upper-case mapping
// of single bytes that the case-insensitive searches use.
#pragma once
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "textdata/buffer_table.h"

// Room for a result text of len bytes (plus its NUL, written here) in the
// string heap, already stored as the result; null with 3096.
inline char* NewBufferResultText(ScriptContext* ctx, resultants* result, size_t len) {
    if (len >= 0x7FFFFFF0u) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return nullptr;
    }
    uint32_t off = VMalloc(ctx, uint32_t(len + 1));
    if (!off) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return nullptr;
    }
    char* p = HeapPtr(ctx, off);
    p[len] = 0;
    result->text = off;
    result->type = VT_Q_TEXT;
    return p;
}

// The system's ANSI upper-case mapping of each byte (CharUpper of the single
// character), built once per process.
const uint8_t* AnsiUpperTable();
