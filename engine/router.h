// router.h: the single road from a parsed function call to the code that
// carries it out: argument conversion by the callee's argument codes, the
// wide mode of the call, and the one dispatch by id range.
#pragma once
#include "engine/context.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/values.h"

// Argument type codes of a keyword record's descriptor (4 bits per argument).
enum ArgTypeCode {
    ARG_INT = 0, ARG_TEXT = 1, ARG_FLOAT = 2, ARG_ARRAY = 3, ARG_VARIANT = 4, ARG_WIDE = 5,
    ARG_WIDE_IN_WIDE_CALL = 6, ARG_WIDE_ON_NT = 7, ARG_WIDE_BOTH = 8, ARG_ANY = 15,
};

inline int ArgCode(uint32_t low, uint32_t high, int j) {
    return j <= 8 ? int((low >> (4 * (j - 1))) & 0xF) : int((high >> (4 * (j - 9))) & 0xF);
}

// Carries out the call of id with the collected arguments; the error word
// tells the outcome. name is the text of the call's name token (the member
// chain of ?oleobject).
void CallFunctionById(ScriptContext* ctx, const char* name, int id, resultants* result, ArgumentPack* pack,
                      int ownParsing, int count, uint32_t argLow, uint32_t argHigh);

// CallFunctionById with the pack as the evaluator makes a call: every array
// argument held once more during the call, arguments 0..last released after.
void CallWithPack(ScriptContext* ctx, const char* name, int id, resultants* result, ArgumentPack* pack,
                  int ownParsing, int count, int last, uint32_t argLow, uint32_t argHigh);

// Calls the code of id with converted arguments: a built-in's handler (3046
// while it is not built), a host or extender function, or a user-defined
// function (UDF_ID_BASE to UDF_ID_LAST).
void DispatchCall(ScriptContext* ctx, int id, int count, resultants* result, ArgumentPack* pack, int unicodeCall,
                  uint32_t argLow, uint32_t argHigh);

// A built-in called straight at its handler when its arguments are in the
// forms its argument codes ask for already (integers for integer codes,
// ANSI texts for text codes, no wide text where one would make the call
// wide): what CallFunctionById would do then without its conversions.
struct DirectCall {
    void*    handler;   // the BuiltinHandler; null: always through the router
    int      twin;      // its TwinRule, which picks the twin of a call that is not wide
    uint32_t intArgs;   // bit j: argument j must hold an integer
    uint32_t textArgs;  // bit j: argument j must hold an ANSI text
    uint32_t plainArgs; // bit j: argument j must hold an ANSI text and no wide one
};
// Fills d for built-in id with its argument codes (last: required plus
// optional arguments); d->handler null when it cannot be called so.
void BuiltinDirectCall(int id, uint32_t argLow, uint32_t argHigh, int last, DirectCall* d);
// Calls it with records 1..count of the pack into result; false, with
// nothing done, when an argument is not in its form.
bool CallBuiltinDirect(ScriptContext* ctx, const DirectCall& d, int id, resultants* result, ArgumentPack* pack,
                       int count);

// Whether the handler of built-in id only reads its argument records (and
// runs no script code), so that a caller may lend it a variable's texts
// instead of copies, taking them back from the pack before releasing it.
bool BuiltinOnlyReadsArguments(int id);

// What every built-in call's result goes through: a numeric result never
// leaves with an ANSI text form, and a math error noted during the call
// becomes the error word.
inline void FinishCallResult(ScriptContext* ctx, resultants* result) {
    if ((result->type & (VT_Q_INT | VT_Q_FLOAT)) && !(result->type & VT_Q_ARRAY)) {
        if ((result->type & VT_Q_TEXT) && result->text) VFree(ctx, result->text);
        result->type &= ~VT_Q_TEXT;
        result->text = 0;
    }
    if (PendingMathError) {
        SetError(ctx, PendingMathError);
        PendingMathError = 0;
    }
}
