// array_store.cpp: holder counting and freeing of array blocks.
#include "engine/array_store.h"
#include "engine/values.h"

void ArrayAddHolder(ArrayBlockHeader* a) {
    if (a) ++a->holders;
}

void ReleaseMyArray(ScriptContext* ctx, uint32_t* slot, int force) {
    ArrayBlockHeader* a = reinterpret_cast<ArrayBlockHeader*>(uintptr_t(*slot));
    *slot = 0;
    if (!a) return;
    if (!force && a->holders > 1) {
        --a->holders;
        return;
    }
    a->holders = 0;
    ValueCore* cells = ArrayCells(a);
    for (uint32_t i = 0; i < a->cellCount; ++i) ReleaseValue(ctx, &cells[i], 0xFFFE, VK_CELL);
    HGLOBAL h = GlobalHandle(a);
    GlobalUnlock(h);
    GlobalFree(h);
}
