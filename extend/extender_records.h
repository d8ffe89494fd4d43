// extender_records.h: the records that cross the boundary between the
// processor and an extender DLL, with their fixed layouts: the argument
// records of the three interface generations, the array header of levels 2
// and 3, the level-1 function record, the services record handed to every
// entry call, and the call forms of entries, answer routines and service
// callbacks. Extender DLLs built elsewhere read these by byte offset.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <stddef.h>
#include <stdint.h>

struct ScriptContext;
struct resultants;

#define EXTENDER_TAG        0x30030105u
#define EXTENDER_SERVICES_VERSION 1010

// Entry codes of levels 2 and above; level 1 uses 98 and 99.
enum : int32_t {
    EXT_CODE_INIT = -1,
    EXT_CODE_ENUM = -2,
    EXT_CODE_SHUTDOWN = -3,
    EXT1_CODE_ENUM = 98,
    EXT1_CODE_SHUTDOWN = 99,
};

// Flag of an answer record: the UTF-16 text's address is at offset 24.
#define EXT_ANSWER_WIDE_AT_IVAL 0x1000u

#pragma pack(push, 4)

// Levels 4 and 5 and host functions: 16 per call, also the answer record.
struct ExtenderArg {
    VARIANT  variant;
    double   fval;
    int32_t  ival;
    uint32_t flags;
    void*    text;      // ANSI or UTF-16 text, or the ArrayBlock of an array
    uint32_t unused;
};

// Levels 2 and 3: 16 per call, also the answer record. Inside the elements
// of an ExtenderArrayV2 the text field is a string-heap offset.
struct ExtenderArgV2 {
    double   fval;
    int32_t  ival;
    uint32_t flags;     // 1, 2, 0x20; 0x100: the slot is an ExtenderArrayV2
    uint32_t text;
};

struct ExtenderArrayV2 {
    uint16_t dims[5];
    uint8_t  dimCount;
    uint8_t  elementType;
    uint32_t flags;     // 0x100
    uint32_t elements;  // address of dims product ExtenderArgV2 records (a movable block, locked)
};

// Filled by a level-1 extender at enumeration.
struct ExtenderFunctionV1 {
    int16_t  number;
    int16_t  kind;
    uint16_t counts;    // low byte required, high byte optional
    uint16_t unused;
    uint16_t nameLen;
    char     name[246];
};

// The UTF-16 form of the enumeration record of level 100005.
struct ExtenderFunctionW {
    uint32_t id;
    uint32_t kind;
    uint32_t argLow;
    uint32_t argHigh;
    uint32_t counts;
    uint16_t nameLen;
    wchar_t  name[117];
};

// The six words handed to a level-1 extender at enumeration.
struct ExtenderV1Info {
    uint32_t version;   // 1003
    uint32_t size;      // 24
    void*    dllServices;
    HGLOBAL  contextHandle;
    HANDLE   runAsToken;
    HWND     hostWindow;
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
    void*          varAccess;
    void*          arrayElement;
    void*          arrayInfo;
    void*          addErrorInfo;
    void*          binaryBuffer;
    void*          varAccessW;
    void*          arrayToAnsi;
    void*          arrayToWide;
    void*          arraySwap;
};

#pragma pack(pop)

static_assert(sizeof(ExtenderArg) == 40, "ExtenderArg layout");
static_assert(offsetof(ExtenderArg, fval) == 16, "ExtenderArg layout");
static_assert(offsetof(ExtenderArg, ival) == 24, "ExtenderArg layout");
static_assert(offsetof(ExtenderArg, flags) == 28, "ExtenderArg layout");
static_assert(offsetof(ExtenderArg, text) == 32, "ExtenderArg layout");
static_assert(sizeof(ExtenderArgV2) == 20, "ExtenderArgV2 layout");
static_assert(offsetof(ExtenderArgV2, ival) == 8, "ExtenderArgV2 layout");
static_assert(offsetof(ExtenderArgV2, flags) == 12, "ExtenderArgV2 layout");
static_assert(offsetof(ExtenderArgV2, text) == 16, "ExtenderArgV2 layout");
static_assert(sizeof(ExtenderArrayV2) == 20, "ExtenderArrayV2 layout");
static_assert(offsetof(ExtenderArrayV2, dimCount) == 10, "ExtenderArrayV2 layout");
static_assert(offsetof(ExtenderArrayV2, elementType) == 11, "ExtenderArrayV2 layout");
static_assert(offsetof(ExtenderArrayV2, flags) == 12, "ExtenderArrayV2 layout");
static_assert(offsetof(ExtenderArrayV2, elements) == 16, "ExtenderArrayV2 layout");
static_assert(offsetof(ExtenderFunctionV1, counts) == 4, "level-1 function record layout");
static_assert(offsetof(ExtenderFunctionV1, nameLen) == 8, "level-1 function record layout");
static_assert(offsetof(ExtenderFunctionV1, name) == 10, "level-1 function record layout");
static_assert(offsetof(ExtenderFunctionW, name) == 22, "UTF-16 function record layout");
static_assert(sizeof(ExtenderV1Info) == 24, "level-1 information record layout");
static_assert(sizeof(ExtenderServices) == 68, "ExtenderServices layout");
static_assert(offsetof(ExtenderServices, varAccess) == 32, "ExtenderServices layout");
static_assert(offsetof(ExtenderServices, arraySwap) == 64, "ExtenderServices layout");

// Call forms.
typedef int(__stdcall* ExtenderQueryFn)(int32_t request, void* buffer, int32_t size);
typedef int(__stdcall* ExtenderEntry1Fn)(HWND owner, HINSTANCE hostModule, uint32_t tag, int32_t code, void* answer,
                                         void* services, void* slotData, const char* s1, const char* s2,
                                         const char* s3, const char* s4, const char* s5);
typedef int(__stdcall* ExtenderEntry2Fn)(HWND owner, HINSTANCE hostModule, uint32_t tag, int32_t code, void* answer,
                                         void* services, void* slotData, void* records, int32_t count, void* last);
typedef int(__stdcall* ZolvarAnswerFn)(int32_t rc, int32_t reserved, ExtenderServices* services, ExtenderArg* value);
typedef int(__stdcall* ExtenderAnswerV2Fn)(int32_t rc, int32_t reserved, ExtenderServices* services,
                                           ExtenderArgV2* value);
typedef int(__stdcall* ExtenderAnswerV1Fn)(int32_t rc, int32_t reserved, ExtenderServices* services, int32_t type,
                                           int32_t integer, const char* text);

typedef int32_t(__cdecl* ExtSvcVarAccessFn)(HGLOBAL context, const char* name, ExtenderArg* record, uint32_t size,
                                            int32_t operation);
typedef int32_t(__cdecl* ExtSvcVarAccessWFn)(HGLOBAL context, const wchar_t* name, ExtenderArg* record,
                                             uint32_t size, int32_t operation);
typedef int32_t(__cdecl* ExtSvcArrayElementFn)(HGLOBAL context, ExtenderArg* array, int32_t s1, int32_t s2,
                                               int32_t s3, int32_t s4, int32_t s5, ExtenderArg* value,
                                               uint32_t size, int32_t operation);
typedef int32_t(__cdecl* ExtSvcArraySwapFn)(HGLOBAL context, ExtenderArg* array, uint32_t size, int32_t s1,
                                            int32_t s2, int32_t s3, int32_t s4, int32_t s5, int32_t t1, int32_t t2,
                                            int32_t t3, int32_t t4, int32_t t5);
typedef int32_t(__cdecl* ExtSvcArrayInfoFn)(HGLOBAL context, ExtenderArg* record, uint32_t size, void* other,
                                            uint32_t otherSize, int32_t operation);
typedef int32_t(__cdecl* ExtSvcBinaryBufferFn)(HGLOBAL context, int32_t handle, int32_t bytes, int32_t operation);
typedef int32_t(__cdecl* ExtSvcAddErrorInfoFn)(HGLOBAL context, const char* text);
typedef int32_t(__cdecl* ExtSvcArrayConvertFn)(HGLOBAL context, ExtenderArg* array, uint32_t size);
typedef int32_t(__cdecl* DLLServicesFn)(HGLOBAL context, int32_t service, char* s1, char* s2, int32_t n,
                                        intptr_t data);
