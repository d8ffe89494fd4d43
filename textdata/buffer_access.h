// buffer_access.h: reading and writing numbers and texts at byte offsets of
// a binary buffer, the forms that the structure and DLL-services code call
// directly besides the script built-ins.
#pragma once
#include "engine/context.h"

// Peek, poke or increment an integer of width 1, 2 or 4 at offset. Answers
// the old value (poke, peek) or the old value + 1 (increment); on an error
// 0 with the error word set.
int32_t BinaryPeekPokeIncr(ScriptContext* ctx, int32_t handle, int poke, int32_t offset, int32_t value, int incr,
                           int width);
// The same for the 8-byte double at offset; answers 1 with *out, or 0.
int BinaryPeekPokeFlt(ScriptContext* ctx, int32_t handle, int poke, int32_t offset, double value, int incr,
                      double* out);
// The ANSI or wide text at offset into result. structMode (DllStruct only)
// first sets the end of data to offset + maxsize.
void BinaryPeekStrA(ScriptContext* ctx, int32_t handle, int32_t offset, int32_t maxsize, int structMode,
                    resultants* result);
void BinaryPeekStrW(ScriptContext* ctx, int32_t handle, int32_t offset, int32_t maxsize, int byteOrder,
                    int structMode, resultants* result);
// Reads (result non-null; textForm 2 ANSI decimal text, 128 wide decimal
// text, else the low 32 bits as an integer) and/or writes (newValue
// non-null, a decimal integer text) the 8-byte integer at offset.
void BinaryPeekPokeInt64(ScriptContext* ctx, resultants* result, int32_t handle, int32_t offset, int textForm,
                         resultants* newValue);
