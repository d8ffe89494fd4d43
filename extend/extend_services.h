// extend_services.h: what the engine uses of the extender subsystem: the
// common call path of host functions, hook calls and extender functions,
// the answer routine, and the clean-up entries of shut-down.
#pragma once
#include "engine/context.h"

#define EXTENDER_TAG 0x30030105u

#pragma pack(push, 4)
struct ExtenderArg {
    VARIANT  variant;
    double   fval;
    int32_t  ival;
    uint32_t flags;
    void*    text;
    uint32_t unused;
};

struct ExtenderServices {
    ScriptContext* ctx;
    resultants*    result;
    uint32_t       version;   // 1010
    uint32_t       size;      // 68
    void*          dllServices;
    HGLOBAL        contextHandle;
    HANDLE         runAsToken;
    HWND           hostWindow;
    void*          callbacks[9];
};
#pragma pack(pop)
static_assert(sizeof(ExtenderArg) == 40, "ExtenderArg layout");
static_assert(sizeof(ExtenderServices) == 68, "ExtenderServices layout");

// Runs a host function (1000..1998), a hook (negative id) or an extender
// function (10000..10750). Answers 1 to go on, 0 to stop.
int ExtenderCall(ScriptContext* ctx, int id, resultants* result, const char* s1, const char* s2, const char* s3,
                 const char* s4, const char* s5, ExtenderArg* records, int count);
void ExtenderShutdownNotify(ScriptContext* ctx);
void ExtenderUnloadAll(ScriptContext* ctx);
void DllCallbackFreeAll(ScriptContext* ctx);
int  DllStructFreeAll(ScriptContext* ctx);
void DllLoadFreeAll(ScriptContext* ctx);
int  DllStructUsesBuffer(ScriptContext* ctx, int handle);

extern "C" int __stdcall ZolvarAnswer(int rc, int reserved, ExtenderServices* services, ExtenderArg* value);

// The cell of an array variable of the current table at subscripts such as
// "11" or "2,3"; null when there is none. Sets no error word.
ValueCore* ArrayElementFromText(ScriptContext* ctx, const char* name, const char* subscripts);
