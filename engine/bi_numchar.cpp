// bi_numchar.cpp: the small built-ins on numbers, type tests and single
// characters: Abs, Int, IsNumber, IsFloat, IsInt, Char2Num, Num2Char and
// StrByteCount. Most of their work is the router's argument conversion.
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/keywords.h"
#include "engine/process_state.h"
#include "engine/values.h"
#include "textdata/strprim.h"
#include "textdata/text_lean.h"

#include <string.h>
#include <wchar.h>

// Abs(number): the smallest integer has no positive twin and stays itself.
void BiAbs(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    int32_t v = ArgInt(pack, 1);
    SetResultInt(result, v < 0 ? int32_t(0u - uint32_t(v)) : v);
}

// Int(number): the router has already rounded a float or a float text.
void BiInt(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    SetResultInt(result, ArgInt(pack, 1));
}

// IsNumber(value), IsFloat(value): 1 when the value has or takes a float
// form. A type test never fails, so the error word is cleared.
void BiIsNumber(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    resultants* v = ArgValue(pack, 1);
    int yes = ValueToText(ctx, v) && ValueToFloat(ctx, v);
    SetError(ctx, 0);
    SetResultInt(result, yes);
}

// IsInt(value): 1 when the value has or takes an integer form without
// rounding: a float is no integer, however whole.
void BiIsInt(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    resultants* v = ArgValue(pack, 1);
    int yes = ValueToText(ctx, v) && ValueToInteger(ctx, v, 0);
    SetError(ctx, 0);
    SetResultInt(result, yes);
}

namespace {

// Char2Num's code of a text (null: 0).
int32_t CharCode(const unsigned char* s) {
    int32_t code = 0;
    if (s && s[0]) {
        code = s[0];
        if (DbcsEnabled && IsLeadByte(s[0]) && s[1]) code = code * 256 + s[1];
    }
    return code;
}

// Num2Char's text of a code, ended, into p (room for 3 bytes); its length.
int CodeChar(uint32_t code, unsigned char* p) {
    unsigned char high = uint8_t(code >> 8), low = uint8_t(code);
    int n = 0;
    if (low) {   // a low byte of 0 is the empty text, lead byte or not
        if (DbcsEnabled && IsLeadByte(high)) p[n++] = high;
        p[n++] = low;
    }
    p[n] = 0;
    return n;
}

}  // namespace

// Char2Num(text): the code of the first character; a double-byte character
// of the ANSI code page gives lead x 256 + trail.
void BiChar2Num(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    SetResultInt(result, CharCode(reinterpret_cast<const unsigned char*>(ArgText(ctx, pack, 1))));
}

// Num2Char(code): the character of the low byte, preceded by bits 8 to 15
// when they are a lead byte of a double-byte code page.
void BiNum2Char(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    uint32_t code = uint32_t(ArgInt(pack, 1));
    uint32_t off = VMalloc(ctx, 3);
    if (!off) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return;
    }
    CodeChar(code, reinterpret_cast<unsigned char*>(HeapPtr(ctx, off)));
    result->text = off;
    result->type = VT_Q_TEXT;
}

// Their lean forms (textdata/text_lean.h).
bool LeanChar2Num(ScriptContext*, LeanArg* a, int, LeanResult* r) {
    r->ival = CharCode(reinterpret_cast<const unsigned char*>(a[0].text));
    return true;
}

bool LeanNum2Char(ScriptContext*, LeanArg* a, int, LeanResult* r) {
    if (r->room < 3) return false;
    r->len = uint32_t(CodeChar(uint32_t(a[0].ival), reinterpret_cast<unsigned char*>(r->out)));
    r->arg = LEAN_OUT;
    r->map = LEAN_COPY;
    return true;
}

// StrByteCount(text, request): the length in bytes of the text as it is
// (-1), in its ANSI form (0) or in its wide form (1).
void BiStrByteCount(BUILTIN_ARGS) {
    (void)id, (void)count;
    resultants* v = ArgValue(pack, 1);
    int request = ArgInt(pack, 2);
    if (request < -1 || request > 1) {
        SetError(ctx, MSG_INVALID_REQUEST_NUMBER);
        return;
    }
    bool wantWide = request == 1 || (request == -1 && wide);
    if (wantWide) {
        if (!wide && !ValueToTextW(ctx, v)) {
            if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_UNICODE);
            return;
        }
        const wchar_t* w = HeapPtrW(ctx, v->wide);
        SetResultInt(result, w ? int32_t(2 * wcslen(w)) : 0);
    } else {
        if (wide && !ValueToText(ctx, v)) {
            if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_STRING);
            return;
        }
        const char* s = ArgText(ctx, pack, 1);
        SetResultInt(result, s ? int32_t(strlen(s)) : 0);
    }
}
