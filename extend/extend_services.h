// extend_services.h: what the engine uses of the extender subsystem: the
// common call path of host functions, hook calls and extender functions,
// the answer routine, the clean-up entries of shut-down, and the small
// routines that reach variables, array elements and buffers by name.
#pragma once
#include "engine/context.h"

#include "extend/extender_records.h"

// Runs a host function (1000..1998), a hook (negative id) or an extender
// function (10000..10750). Answers 1 to go on, 0 to stop.
int ExtenderCall(ScriptContext* ctx, int id, resultants* result, const char* s1, const char* s2, const char* s3,
                 const char* s4, const char* s5, ExtenderArg* records, int count);
void ExtenderShutdownNotify(ScriptContext* ctx);
void ExtenderUnloadAll(ScriptContext* ctx);
// Frees every DLL callback; answers how many there were.
int  DllCallbackFreeAll(ScriptContext* ctx);
int  DllStructFreeAll(ScriptContext* ctx);
void DllLoadFreeAll(ScriptContext* ctx);
int  DllStructUsesBuffer(ScriptContext* ctx, int handle);

extern "C" int __stdcall ZolvarAnswer(int rc, int reserved, ExtenderServices* services, ExtenderArg* value);

// The cell of an array variable of the current table at subscripts such as
// "11" or "2,3"; null when there is none. Sets no error word.
ValueCore* ArrayElementFromText(ScriptContext* ctx, const char* name, const char* subscripts);
// The binary-buffer handle that a variable holds, or 0 (no error word).
int32_t FindBufferHandleVar(ScriptContext* ctx, const char* name);
// Copies count bytes to the start of a buffer: 1 all of them, 0 cut to the
// buffer's size, -1 for a bad handle or nothing to copy.
int CopyToBinaryBuffer(ScriptContext* ctx, const char* bytes, int32_t count, int32_t handle);
// The n-th item (from 1) of a list into the context's scratch text.
const char* ItemCopyToBuffer(ScriptContext* ctx, int n, const char* list, const char* delimiter);
// The address of a structure's bytes, 0 for a bad handle (no error word).
void* DllStructGetPointer(ScriptContext* ctx, int32_t handle);
int32_t DllStructGetSize(ScriptContext* ctx, int32_t handle);

extern "C" int32_t __cdecl MyVariantStrToNum(const char* name, int32_t* kind);
