// router.cpp: CallFunctionById: every built-in, host, extender and
// user-defined function call passes through here. It turns each argument
// into the form the callee declared, decides the call's wide mode, routes by
// id and tidies the result afterwards.
#include "engine/router.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/keywords.h"
#include "engine/messages.h"
#include "engine/process_state.h"
#include "engine/values.h"
#include "com/com_services.h"

#include <stdio.h>

namespace {

// The array flag needs a test of its own because VT_TYPEMASK strips it from vt: without it, an
// array of BSTRs would pass for a single wide string.
bool HoldsWideString(const resultants& v) {
    if (v.type & VT_Q_WIDE) return true;
    return (v.type & VT_Q_VARIANT) && (v.variant.vt & VT_TYPEMASK) == VT_BSTR && !(v.variant.vt & VT_ARRAY);
}

// The general message is set only when ValueToText left no error of its own, so that a more exact
// cause is not overwritten.
bool ToText(ScriptContext* ctx, resultants& v) {
    if (ValueToText(ctx, &v)) return true;
    if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_STRING);
    return false;
}

bool ToWide(ScriptContext* ctx, resultants& v) {
    if (ValueToTextW(ctx, &v)) return true;
    if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_UNICODE);
    return false;
}

// A value that the integer conversion refuses gets a second chance by way of a float. When both
// fail, a second text with j, the argument's number counted from 1, is added to the error
// information.
bool ToInteger(ScriptContext* ctx, resultants& v, int j) {
    if (ValueToInteger(ctx, &v, 1)) return true;
    if (ValueToFloat(ctx, &v) && ValueToInteger(ctx, &v, 1)) return true;
    SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_VALID);
    char fmt[256];
    LoadMyString(ctx, ctx->host.libraryModule, MSG_ARGUMENT_NUMBER_D_COULD_NOT_BE_CONVERTED, fmt, sizeof fmt);
    snprintf(ctx->text.message2, sizeof ctx->text.message2, fmt, j);
    ErrorInfoAppend(ctx, ctx->text.message2);
    return false;
}

// Changes v in place to the form that code asks for. False means that an error is set and the call
// must not go on; j serves only the message of a failed integer conversion.
bool Convert(ScriptContext* ctx, resultants& v, int code, int j, int unicodeCall) {
    // The common cases answered here: an integer for an integer argument,
    // an ANSI text for a text argument.
    uint32_t type = v.type;
    // These conditions mirror switch cases below that end in ToText. A change to one of those
    // cases must be made here too, or the shortcut could let an ANSI text through where a wide one
    // is due.
    if (code == ARG_TEXT || (code == ARG_WIDE_IN_WIDE_CALL && !unicodeCall) ||
        (code == ARG_WIDE_BOTH && !(unicodeCall && IsWindowsNt))) {
        if ((type & VT_Q_TEXT) && !(type & VT_Q_ARRAY)) return true;
    } else if ((code == 0 || (code >= 9 && code <= 14)) && (type & VT_Q_INT)) {
        return true;
    }
    switch (code) {
    case ARG_TEXT: return ToText(ctx, v);
    case ARG_FLOAT:
        if (ValueToFloat(ctx, &v)) return true;
        if (!HasError(ctx)) SetError(ctx, MSG_FP_MATH_VARIABLE_COULD_NOT_BE_CONVERTED);
        return false;
    case ARG_ARRAY:
        if ((v.type & VT_Q_VARIANT) && (v.variant.vt & VT_ARRAY)) {
            ComValueConvert(ctx, 256, &v);
            if (HasError(ctx)) return false;
            // The array stands alone: a borrowed safe array stays the
            // variable's, an owned one goes.
            if ((v.type & VT_Q_ARRAY) && (v.type & VT_Q_VARIANT)) {
                if (v.variable == QEL_NO_VAR) ComValueFree(v.type, &v);
                v.type &= ~uint32_t(VT_Q_VARIANT | VT_Q_OBJECT);
            }
        }
        if (!(v.type & VT_Q_ARRAY)) {
            SetError(ctx, MSG_VARIABLE_NOT_ARRAY);
            return false;
        }
        return true;
    case ARG_VARIANT:
        if (v.type & VT_Q_VARIANT) return true;
        if (ComValueFromNative(ctx, &v)) return true;
        SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_VARIANT);
        return false;
    case ARG_WIDE: return ToWide(ctx, v);
    case ARG_WIDE_IN_WIDE_CALL: return unicodeCall ? ToWide(ctx, v) : ToText(ctx, v);
    case ARG_WIDE_ON_NT: return IsWindowsNt ? ToWide(ctx, v) : ToText(ctx, v);
    case ARG_WIDE_BOTH: return (unicodeCall && IsWindowsNt) ? ToWide(ctx, v) : ToText(ctx, v);
    case ARG_ANY: return true;
    default: return ToInteger(ctx, v, j);   // 0 and 9 to 14
    }
}

}  // namespace

void CallFunctionById(ScriptContext* ctx, const char* name, int id, resultants* result, ArgumentPack* pack,
                      int ownParsing, int count, uint32_t argLow, uint32_t argHigh) {
    ClearValue(result);  // InitValue's integer 0, written in place
    int unicodeCall = 0;
    bool udf = id >= UDF_ID_BASE && id <= UDF_ID_LAST;
    if (!ownParsing && !udf) {
        // Two 32-bit words at 4 bits per argument describe 16 arguments: number 8 sits in the top
        // bits of argLow, number 9 in the lowest bits of argHigh. DispatchCall gets the reduced
        // count too.
        if (count > 16) count = 16;
        // The wide mode is settled over the whole list before anything is converted. With code 6
        // for both arguments, an ANSI text first and a wide one second, the second makes the call
        // wide, so the first must be widened as well.
        for (int j = 1; j <= count; ++j) {
            int code = ArgCode(argLow, argHigh, j);
            if ((code == ARG_WIDE_IN_WIDE_CALL || (code == ARG_WIDE_BOTH && IsWindowsNt)) &&
                HoldsWideString(pack->arg[j])) {
                unicodeCall = 1;
                break;
            }
        }
        // A failed conversion ends the call before dispatch, with the error set and result still
        // the integer 0 from above.
        for (int j = 1; j <= count; ++j)
            if (!Convert(ctx, pack->arg[j], ArgCode(argLow, argHigh, j), j, unicodeCall)) return;
    }

    if (id == KW_Q_OLEOBJECT) OleObjectEvaluate(ctx, name, result);
    else DispatchCall(ctx, id, count, result, pack, unicodeCall, argLow, argHigh);

    FinishCallResult(ctx, result);
}
