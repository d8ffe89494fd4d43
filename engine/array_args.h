// array_args.h: what the array built-ins share: the checked array argument,
// the text of a cell in either width, storing a script value into cells,
// and finishing an operation that replaced an array's block.
#pragma once
#include "engine/array_store.h"
#include "engine/builtins.h"

#include <string>

// Argument j as an array block: null with 1641 (no array) or 1637 (no block).
ArrayBlockHeader* ArrayArg(ScriptContext* ctx, ArgumentPack* pack, int j);

inline bool CellHasValue(const ValueCore* c) { return (c->type & VT_Q_HASVALUE) != 0; }

// The ANSI (wide) text of a cell or value: its own, or made from a copy.
// False with the error word set (3056 when the conversion set none).
bool CellTextA(ScriptContext* ctx, const ValueCore* c, std::string& out);
bool CellTextW(ScriptContext* ctx, const ValueCore* c, std::wstring& out);

// How a script value is stored into cells (CELL_STORE_ kinds): an integer
// form first, then a float, a wide text, an ANSI text. 0 with 1671 for any
// other value (an array, a COM value, a bare handle).
int CellStoreKind(ScriptContext* ctx, const ValueCore* v);


// Exchanges two cells whole, texts included.
inline void CellSwap(ValueCore* a, ValueCore* b) {
    ValueCore t = *a;
    *a = *b;
    *b = t;
}

// The argument's block was replaced by the array in fresh (made by
// CreateMyArray, its cells filled): every holder of the old block now holds
// the new one, which takes over the holder count; a variable that held a
// COM array gets the array.
void ArrayReplaceBlock(ScriptContext* ctx, resultants* arg, resultants* fresh);

// For the other subsystems: every cell of an array value set to the value
// (ArrInitialize), and a CSV file read into a two-dimension array
// (ArrayFileGetCsv, extra rows and columns added); 0 with the error set.
int ArrInitialize(ScriptContext* ctx, const resultants* array, const ValueCore* value);
int ArrayFileGetCsv(ScriptContext* ctx, resultants* result, const char* name, int flags, char delim, int extraRows,
                    int extraCols);
