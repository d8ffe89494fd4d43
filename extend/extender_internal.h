// extender_internal.h: what the files of the extender interface share: the
// services record, the extender's error text, entry look-up, the argument
// conversions of levels 2 and 3 and of COM values, and the answer routines.
#pragma once
#include "engine/context.h"
#include "extend/extend_services.h"

#include <vector>

// A services record for one entry call; result null outside function calls.
void FillServices(ScriptContext* ctx, ExtenderServices& s, resultants* result);
// Keeps the extender's error text (both buffers and the handler's copy).
void SetExtenderErrorText(ScriptContext* ctx, const char* text);
// The entry export of an interface level, or null for a level not served.
const char* ExtenderEntryName(int level);

// The function table of the context (made on first use); null when it
// cannot be made. Unlock with ExtenderRowsUnlock.
KeywordRecord* ExtenderRowsLock(ScriptContext* ctx);
void ExtenderRowsUnlock(ScriptContext* ctx);

// Levels 2 and 3: the 16 records in their 20-byte form (arrays copied into
// element blocks; values made for the call, such as converted COM values
// and ANSI forms, kept in temps). Answers 1, or 0 with the error word set
// (everything freed).
struct ExtenderV2Args {
    ExtenderArgV2          v[16];
    std::vector<ValueCore> temps;
};
int  ExtenderArgsToV2(ScriptContext* ctx, const ExtenderArg* in, ExtenderV2Args& out);
// After the call: elements the extender changed go back into the arrays.
void ExtenderArrayCopyBack(ScriptContext* ctx, const ExtenderArg* in, ExtenderV2Args& out);
void ExtenderArgsFree(ScriptContext* ctx, ExtenderV2Args& out);
// Levels 4 and 5: COM values get their own copies for the call (object
// handles become dispatch pointers).
int  ExtenderComArgsPrepare(ScriptContext* ctx, ExtenderArg* records, int count);
void ExtenderComArgsRelease(ExtenderArg* records, int count);
// An answered ExtenderArrayV2 made into a script array in R; 0 on failure.
int  ExtenderArrayImport(ScriptContext* ctx, const ExtenderArrayV2* h, resultants* R);
// The value of a record cleared: its array reference or COM part released.
void ExtenderValueClear(ScriptContext* ctx, ExtenderArg* record);
// An own copy of a COM value for an extender: object handles as plain
// dispatch pointers. Answers 0 with the error word set.
int  ExtenderVariantForCall(ScriptContext* ctx, const ValueCore& src, VARIANT* out);

extern "C" {
int __stdcall ExtenderAnswerV2(int rc, int reserved, ExtenderServices* services, ExtenderArgV2* value);
int __stdcall ExtenderAnswerV1(int rc, int reserved, ExtenderServices* services, int type, int integer,
                               const char* text);
int32_t __cdecl ExtSvcVarAccess(HGLOBAL context, const char* name, ExtenderArg* record, uint32_t size,
                                int32_t operation);
int32_t __cdecl ExtSvcVarAccessW(HGLOBAL context, const wchar_t* name, ExtenderArg* record, uint32_t size,
                                 int32_t operation);
int32_t __cdecl ExtSvcArrayElement(HGLOBAL context, ExtenderArg* array, int32_t s1, int32_t s2, int32_t s3,
                                   int32_t s4, int32_t s5, ExtenderArg* value, uint32_t size, int32_t operation);
int32_t __cdecl ExtSvcArraySwap(HGLOBAL context, ExtenderArg* array, uint32_t size, int32_t s1, int32_t s2,
                                int32_t s3, int32_t s4, int32_t s5, int32_t t1, int32_t t2, int32_t t3, int32_t t4,
                                int32_t t5);
int32_t __cdecl ExtSvcArrayInfo(HGLOBAL context, ExtenderArg* record, uint32_t size, void* other,
                                uint32_t otherSize, int32_t operation);
int32_t __cdecl ExtSvcBinaryBuffer(HGLOBAL context, int32_t handle, int32_t bytes, int32_t operation);
int32_t __cdecl ExtSvcAddErrorInfo(HGLOBAL context, const char* text);
int32_t __cdecl ExtSvcArrayToAnsi(HGLOBAL context, ExtenderArg* array, uint32_t size);
int32_t __cdecl ExtSvcArrayToWide(HGLOBAL context, ExtenderArg* array, uint32_t size);
}
