// var_pointers.h: variable pointers: texts that name one variable of one
// variable table ("#VAR$PTR#", frame, table handle, serial, creation tick,
// name), so that a pointer into a function's table becomes invalid once the
// function has returned, even when its frame slot is reused.
#pragma once
#include "engine/context.h"

#define VARPTR_MARKER     "#VAR$PTR#"
#define VARPTR_MARKER_LEN 9
#define VARPTR_MIN_LEN    38
#define VARPTR_MAX_LEN    67

struct VarPointer {
    uint16_t frame;
    HGLOBAL  table;
    uint32_t serial;
    uint32_t tick;
    uint16_t spare[2];
};

// 1 for a valid pointer (name lower-cased into name, 31 bytes); else 0 with
// 3813 (not a pointer) or 3814 (its table is gone).
int ParseVarPointer(ScriptContext* ctx, const char* text, VarPointer* out, char* name);
// 1 when the text is a valid pointer to a variable that holds an array.
int IsVarPointerArray(ScriptContext* ctx, const char* text);
// The value of the variable the pointer names, linked to it (?getviapointer).
int GetViaPointer(ScriptContext* ctx, resultants* result, const char* text);
// Assigns the value to the variable the pointer names, creating it there.
int SetViaPointer(ScriptContext* ctx, const char* text, resultants value);
// The pointer text of a variable of frame (the frame's table is named by its slot).
void MakeVarPointerText(ScriptContext* ctx, int frame, const char* name, char* out);
