// array_store.h: holders of array blocks. An array value's block is shared
// by every variable, cell and argument slot that holds it, counted by an
// explicit holder count; the block goes when the last holder lets go.
#pragma once
#include "engine/context.h"

#pragma pack(push, 4)
struct ArrayBlockHeader {
    uint32_t   dims[5];
    uint8_t    dimCount;
    uint8_t    elementType;
    uint16_t   reserved;
    ValueCore* cells;      // the block's address + 40
    uint32_t   cellCount;
    uint32_t   cellBytes;
    uint32_t   holders;    // explicit holder count (a lock count saturates)
};
#pragma pack(pop)
static_assert(sizeof(ArrayBlockHeader) == 40, "ArrayBlock header layout");

inline ArrayBlockHeader* ArrayOf(const ValueCore* v) {
    return reinterpret_cast<ArrayBlockHeader*>(uintptr_t(v->text));
}
inline ValueCore* ArrayCells(ArrayBlockHeader* a) { return a->cells; }

// Adds one holder.
void ArrayAddHolder(ArrayBlockHeader* a);
// Drops one holder (or, with force, all of them) and frees the block and the
// values of its cells when none is left; clears *slot.
void ReleaseMyArray(ScriptContext* ctx, uint32_t* slot, int force);

// Reads the subscript list after an array variable (the current token is
// "[") and answers the cell in *cell; returns with "]" as the current token.
// Answers 1, or 0 with the error word set.
int EvalSubscripts(ScriptContext* ctx, ArrayBlockHeader* block, ValueCore** cell);
// 1 when the text (after blanks and TABs) starts with a balanced bracket
// group (quotes honoured) that is directly followed by ".".
int IsSubscriptThenDot(const char* text);
