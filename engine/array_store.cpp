// array_store.cpp: holder counting and freeing of array blocks.
#include "engine/array_store.h"
#include "engine/values.h"
#include "engine/errors.h"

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

int EvalSubscripts(ScriptContext* ctx, ArrayBlockHeader*, ValueCore** cell) {
    // Subscripts come with the array built-ins; until then no cell can be read.
    *cell = nullptr;
    SetError(ctx, 3046);
    return 0;
}

int IsSubscriptThenDot(const char* text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    if (*text != '[') return 0;
    int depth = 0;
    char quote = 0;
    for (; *text; ++text) {
        char c = *text;
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'' || c == '`') quote = c;
        else if (c == '[') ++depth;
        else if (c == ']' && --depth == 0) return text[1] == '.';
    }
    return 0;
}
