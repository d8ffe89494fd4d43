// values.h: the value record and its life cycle: initialise, copy, release,
// and the four conversions that add a form while keeping the others.
#pragma once
#include "engine/context.h"

// Mode bits of InitValue, ReleaseValue and CopyValue.
enum : int {
    VK_VAR = 1, VK_VALUE = 2, VK_CELL = 3,        // source kind (low 4 bits)
    VD_VAR = 0x10, VD_VALUE = 0x20, VD_CELL = 0x30, // destination kind
    VM_KEEPVARIANT = 0x100,   // Init/Release: keep the variant; Copy: frame in the index's high word
    VM_KEEPARRAY   = 0x200,   // Release: keep arrays; Copy: duplicate the texts
    VM_COPYVARIANT = 0x400,
    VM_LOCKARRAY   = 0x800,
};

int InitValue(ScriptContext* ctx, void* rec, int mode, int32_t n);
int ReleaseValue(ScriptContext* ctx, void* rec, int index, int mode);
int CopyValue(ScriptContext* ctx, const void* src, void* dst, int index, int mode);

int ValueToText(ScriptContext* ctx, ValueCore* v);
int ValueToTextW(ScriptContext* ctx, ValueCore* v);
int ValueToFloat(ScriptContext* ctx, ValueCore* v);
int ValueToInteger(ScriptContext* ctx, ValueCore* v, int roundingAllowed);

// A fresh value record holding the integer 0, unlinked.
inline void ClearValue(resultants* r) {
    memset(r, 0, sizeof *r);
    r->type = VT_Q_INT;
    r->variable = QEL_NO_VAR;
    r->frame = QEL_NO_FRAME;
}

// Stores a result text, integer or float into a value record that holds
// nothing of its own. Text stores set 3096 and answer 0 when out of memory.
int SetResultText(ScriptContext* ctx, resultants* r, const char* text, int len = -1);
int SetResultWide(ScriptContext* ctx, resultants* r, const wchar_t* text, int len = -1);
void SetResultInt(resultants* r, int32_t v);
void SetResultFloat(resultants* r, double v);

// Process-wide floating-point error waiting to be reported (a message id).
extern int PendingMathError;
