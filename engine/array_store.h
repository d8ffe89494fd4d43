// array_store.h: array blocks and their holders. An array value owns one
// movable, locked block: a 40-byte header (the layout extenders read) and
// the cells, each a ValueCore, in row-major order. The block is shared by
// every variable, argument record and cell that holds it, counted by an
// explicit holder count; it goes when the last holder lets go. Operations
// that change an array's shape make a new block and rebind every holder to
// it. Also here: the subscript list of the evaluator, the cell index, the
// storing of values into cells and the text of a cell for the debugger.
#pragma once
#include "engine/context.h"

#include <string.h>
#include <wchar.h>

#pragma pack(push, 4)
struct ArrayBlockHeader {
    uint32_t   dims[5];    // sizes as given to CreateMyArray; unused ones 0
    uint8_t    dimCount;   // 0: an empty array without cells
    uint8_t    elementType;
    uint16_t   reserved;
    ValueCore* cells;      // the block's address + 40
    uint32_t   cellCount;
    uint32_t   cellBytes;
    uint32_t   holders;    // explicit holder count (a lock count saturates)
};
#pragma pack(pop)
static_assert(sizeof(ArrayBlockHeader) == 40, "ArrayBlock header layout");
static_assert(offsetof(ArrayBlockHeader, dimCount) == 20, "ArrayBlock header layout");
static_assert(offsetof(ArrayBlockHeader, cells) == 24, "ArrayBlock header layout");
static_assert(offsetof(ArrayBlockHeader, cellCount) == 28, "ArrayBlock header layout");
static_assert(offsetof(ArrayBlockHeader, holders) == 36, "ArrayBlock header layout");

#define ARRAY_MAX_DIMS 5

inline ArrayBlockHeader* ArrayOf(const ValueCore* v) {
    return reinterpret_cast<ArrayBlockHeader*>(uintptr_t(v->text));
}
inline ValueCore* ArrayCells(ArrayBlockHeader* a) { return a->cells; }

// ---- Blocks and holders ----

// Makes result (its first 44 bytes only) an array of the given sizes, held
// by nobody yet (a temporary's array). Sizes beyond the number given are 0.
// Answers 1 for an array with cells, 0 for an empty one (d1 = 0), -1 with
// the error word set (1628, 1630, 1644, 1631) and result unchanged.
extern "C" int __cdecl CreateMyArray(ScriptContext* ctx, resultants* result, int d1, int d2, int d3, int d4, int d5,
                                     int elementType, int dims);

// Adds one holder.
void ArrayAddHolder(ArrayBlockHeader* a);
// Drops the holder whose block address is *slot (cleared): with other
// holders left just one count, else (or with force) the block goes with
// the values of its cells, and every variable still naming it is cleared.
// Answers 1 when a count was dropped or a block with cells destroyed.
int ReleaseMyArray(ScriptContext* ctx, uint32_t* slot, int force);
// Every holder of old (variables of every frame, argument records of
// running calls and of calls being collected, evaluations in progress) is
// made to hold newBlock.
void ArrayRebindRefs(ScriptContext* ctx, ArrayBlockHeader* newBlock, ArrayBlockHeader* old);
// newBlock takes over old's holder count; old is freed (its cells must have
// been moved out or released).
void ArrayMoveLocks(ArrayBlockHeader* newBlock, ArrayBlockHeader* old);
// The variable that an array argument was read from gets the argument's
// block when it does not hold it as an array (a COM array converted for the
// call). Answers 1, or 0 with 3815 or 3816.
int ArrayRefViaPointer(ScriptContext* ctx, resultants* arg);
// Number of array blocks alive in the process (tests and statistics).
long ArrayBlocksAlive();
// 1 when a is a block that CreateMyArray made and that is not freed (or a
// movable block that an extender made itself).
int ArrayBlockLive(const ArrayBlockHeader* a);
// Whether a is a block that CreateMyArray made and that is not freed (its
// cells are always there: they need no probe). The context remembers the
// last block found, while no block has been freed since.
bool ArrayBlockKnownWork(ScriptContext* ctx, const ArrayBlockHeader* a);
extern volatile long g_arrayLiveGeneration;  // changes with every block that is freed
inline bool ArrayBlockKnown(ScriptContext* ctx, const ArrayBlockHeader* a) {
    uint32_t block = uint32_t(uintptr_t(a));
    if (block && ctx->run.knownArray == block && ctx->run.knownArrayGeneration == uint32_t(g_arrayLiveGeneration))
        return true;
    return ArrayBlockKnownWork(ctx, a);
}
// 1 when the value holds a live array that no holder keeps: the array of a
// statement's or a call's result that goes with it.
int ArrayIsTemporary(const ValueCore* v);

// 0 when every cell of the block can be read (written), else non-zero.
int ArrayCellsUnreadable(const ArrayBlockHeader* a);
int ArrayCellsUnwritable(ArrayBlockHeader* a);

// ---- Holds across evaluations ----

// A record of holders that live outside variable tables while script code
// may run (argument packs being collected or passed, blocks held while
// subscripts or a right side are evaluated): ArrayRebindRefs reaches them.
// Kept per thread, innermost first.
struct ArrayPin {
    ArrayPin*     next;
    ArgumentPack* pack;   // every argument of the pack, or
    uint32_t*     slot;   // one block address
};
void ArrayPinPush(ArrayPin* pin);
void ArrayPinPop(ArrayPin* pin);

// Holds one block (one holder, pinned) for the life of the object; the
// address follows the block when an operation replaces it.
class ArrayHold {
public:
    explicit ArrayHold(ScriptContext* ctx) : ctx_(ctx) { pin_ = {nullptr, nullptr, &slot_}; }
    ~ArrayHold() { Drop(); }
    ArrayHold(const ArrayHold&) = delete;
    ArrayHold& operator=(const ArrayHold&) = delete;
    void Take(ArrayBlockHeader* a);
    void Drop();
    ArrayBlockHeader* block() const { return reinterpret_cast<ArrayBlockHeader*>(uintptr_t(slot_)); }

private:
    ScriptContext* ctx_;
    uint32_t slot_ = 0;
    bool pinned_ = false;
    ArrayPin pin_;
};

// Pins an argument pack for its life.
class ArrayPackPin {
public:
    explicit ArrayPackPin(ArgumentPack* pack) {
        pin_ = {nullptr, pack, nullptr};
        ArrayPinPush(&pin_);
    }
    ~ArrayPackPin() { ArrayPinPop(&pin_); }
    ArrayPackPin(const ArrayPackPin&) = delete;
    ArrayPackPin& operator=(const ArrayPackPin&) = delete;

private:
    ArrayPin pin_;
};

// ---- Cells ----

// The row-major index of five subscripts (as many as the array has
// dimensions are used), without checking each against its own size; -1
// when one of them is negative. Callers check it against the cell count.
int64_t ArrayCellIndex(ScriptContext* ctx, const ArrayBlockHeader* a, const int32_t subs[5]);
// The subscripts of cell index (row-major) by the block's sizes.
void ArrayCellSubscripts(const ArrayBlockHeader* a, uint32_t index, int32_t subs[5]);

// Kinds of ArrayCellStore.
enum { CELL_STORE_INT = 1, CELL_STORE_TEXT = 2, CELL_STORE_FLOAT = 0x20, CELL_STORE_WIDE = 0x80 };
// Releases the cell and stores the integer, ANSI text, float or wide text of
// value into it, texts copied into the string heap (3096 when it is full).
// With byPointer the value's text fields are addresses, not heap offsets.
// Answers 1, or 0 with the error word set.
int ArrayCellStore(ScriptContext* ctx, ValueCore* cell, const ValueCore* value, int kind, int byPointer);
// Stores an integer, or a text of len units copied into the heap, into an
// empty cell (texts: false with 3096 when the heap is full).
bool CellSetText(ScriptContext* ctx, ValueCore* cell, const char* s, size_t len);
bool CellSetText(ScriptContext* ctx, ValueCore* cell, const wchar_t* s, size_t len);
inline bool CellSetText(ScriptContext* ctx, ValueCore* cell, const char* s) { return CellSetText(ctx, cell, s, strlen(s)); }
inline bool CellSetText(ScriptContext* ctx, ValueCore* cell, const wchar_t* s) {
    return CellSetText(ctx, cell, s, wcslen(s));
}
inline void CellSetInt(ValueCore* cell, int32_t v) {
    cell->type = VT_Q_INT;
    cell->ival = v;
}

// Reads the subscript list after an array variable (the current token is
// "[") and answers the cell in *cell; returns with "]" as the current token.
// Answers 1, or 0 with the error word set (1633 to 1637, 1710).
int EvalSubscripts(ScriptContext* ctx, ArrayBlockHeader* block, ValueCore** cell);
// The same for a block that stays held: the subscripts in subs (*count of
// them), checked against the block as it is after their evaluation.
int EvalSubscriptList(ScriptContext* ctx, ArrayHold& hold, int32_t subs[5], int* count);
// The cell that checked subscripts name in the held block now (1636 when
// the block's shape changed so that they do not fit, 1637 when it is gone).
ValueCore* ArrayHeldCell(ScriptContext* ctx, ArrayHold& hold, const int32_t subs[5], int count);

// The text of one element for the Debug dialog and the variable views:
// the variable (index in the current table) and its subscripts as text
// ("1, 2"). Answers 1 when the element exists.
int ArrayCellText(ScriptContext* ctx, int varIndex, const char* subscripts, char* out, int size);
// The text (after blanks and TABs) must start with a balanced bracket group
// (quotes honoured): answers the character after its "]", or null.
const char* SkipBracketGroup(const char* text);
// 1 when that bracket group is directly followed by ".".
int IsSubscriptThenDot(const char* text);
