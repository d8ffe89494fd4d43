// udf.h: user-defined functions as the rest of the engine sees them: the
// descriptor of one function, the call that runs it (also for dialog
// procedures, error handlers and COM events) and the collecting of
// definitions. Function i (in the order of definition) has the token id
// 4000 + i.
#pragma once
#include "engine/context.h"

#pragma pack(push, 4)
struct UdfDescriptor {
    int16_t       paramCount;     // 0 to 16
    int16_t       nameLen;
    HGLOBAL       body;           // scrambled body; null until #EndFunction is read
    uint32_t      bodyStart;
    uint32_t      bodyLength;
    int32_t       pendingAssign;  // pending assignment target while it runs, -1 none
    int32_t       subroutine;     // 0 function, 1 subroutine
    char          name[31];       // lower case
    char          params[16][31];
    char          sourceFile[260];
    ArgumentPack* runningArgs;    // the pack of the running call, null otherwise
};
#pragma pack(pop)

#define UDF_MAX_PARAMS     16
#define UDF_NAME_MAX       30
#define UDF_BLOCK_ENTRIES  16

// Call types of CallUserFunction.
enum UdfCallType { UDF_CALL_PLAIN = 0, UDF_CALL_DIALOG = 1, UDF_CALL_HANDLER = 2, UDF_CALL_COM = 3 };

// The descriptor of function index i (0..511), or null.
inline UdfDescriptor* UdfAt(ScriptContext* ctx, int i) {
    return (i >= 0 && i < MAX_UDF) ? static_cast<UdfDescriptor*>(ctx->udf.table[i]) : nullptr;
}

// A pair (function, data) that binds the parameters and runs the body in
// place of the plain call (COM events).
typedef int (*UdfCallHandler)(ScriptContext* ctx, resultants* result, void* data);
struct UdfHandler {
    UdfCallHandler fn;
    void*          data;
};

// Runs function id - 4000 with the arguments of the pack (argument j in slot
// j) and leaves its value in result. callType: 0 expression or native code,
// 1 dialog callback, 2 error or Cancel handler, 3 COM event. Answers 1 when
// the call was carried out (the error word tells how the body ended), 0 when
// it cannot start or bind (error word set).
int CallUserFunction(ScriptContext* ctx, int id, resultants* result, ArgumentPack* args, UdfHandler* handler,
                     int callType);

// Runs the dialog procedure procedureName (a function of exactly five
// parameters: dialog window, event code, value1, 0, value2) with the dialog
// as the host window; value2 may be null. Answers the procedure's integer
// result, or -1 when there is no such procedure or its result is no integer.
int CallDialogProcedure(ScriptContext* ctx, HWND dialogWindow, const char* procedureName, int eventCode,
                        const ValueCore* value1, const ValueCore* value2, UdfHandler* handler);

// The index of the function with this name (compared without case), or -1.
int FindUserFunction(ScriptContext* ctx, const char* name);

// Collecting definitions (the statement loop reads #DefineFunction and
// #DefineSubroutine lines and stores the bodies itself):
// Makes descriptor slot index (0..511) usable: 1, or 0 when the index is
// above 511 or memory cannot be had.
int UdfSlotAlloc(ScriptContext* ctx, int index);
// Parses the header text after the directive into the descriptor: 1 (also
// when the name exists already; definitionSkipped is then set), 0 on a
// syntax error.
int ParseUdfHeader(ScriptContext* ctx, const char* text, UdfDescriptor* descriptor);

// Frees every function's body and descriptor block; no function is defined
// afterwards.
void FreeUserFunctions(ScriptContext* ctx);
