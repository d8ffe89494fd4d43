// text_lean.h: lean forms of the hot text built-ins, for compiled code.
// A lean form takes its operands as they already are (an ANSI text, or an
// integer) instead of value records in a pack, reads them only, and gives
// an integer or says which part of one of its texts (copied as it is, or
// through the case tables) makes the result text; the caller then writes
// that text where it is to go. It answers false, having changed nothing,
// whenever it cannot give exactly its handler's answer (a code page with
// double-byte characters, an argument that would need a conversion, a case
// that would end in an error): the caller then makes the general call.
#pragma once
#include <stdint.h>

#include "engine/builtins.h"

struct ScriptContext;

// An operand: a text (NUL-terminated; len -1 while not measured) or an integer.
struct LeanArg {
    const char* text;  // null: an integer
    int32_t     len;
    int32_t     ival;
};

enum LeanMap : uint8_t { LEAN_COPY = 0, LEAN_UPPER = 1, LEAN_LOWER = 2 };

// A result: an integer, or len bytes of argument arg's text from offset
// from; or (arg LEAN_OUT) a text the form built at out, ended there, when
// it fits in room bytes with its end (else the form steps aside).
const uint8_t LEAN_OUT = 0xFF;
struct LeanResult {
    uint8_t  arg;
    uint8_t  map;  // LeanMap
    int32_t  ival;
    uint32_t from;
    uint32_t len;
    char*    out;
    uint32_t room;
};

typedef bool (*LeanFn)(ScriptContext* ctx, LeanArg* args, int count, LeanResult* r);

// The handlers that have a lean form.
void BiStrLen(BUILTIN_ARGS);
void BiStrUpper(BUILTIN_ARGS);
void BiStrLower(BUILTIN_ARGS);
void BiStrSub(BUILTIN_ARGS);
void BiStrTrim(BUILTIN_ARGS);
void BiStrIndex(BUILTIN_ARGS);
void BiStrIndexNc(BUILTIN_ARGS);
void BiStrScan(BUILTIN_ARGS);
void BiStrCmp(BUILTIN_ARGS);
void BiStriCmp(BUILTIN_ARGS);
void BiItemCount(BUILTIN_ARGS);
void BiItemExtract(BUILTIN_ARGS);
void BiStrReplace(BUILTIN_ARGS);
void BiStrFix(BUILTIN_ARGS);
void BiStrFixLeft(BUILTIN_ARGS);
void BiChar2Num(BUILTIN_ARGS);
void BiStrCnt(BUILTIN_ARGS);
void BiItemLocate(BUILTIN_ARGS);
void BiNum2Char(BUILTIN_ARGS);

struct LeanForm {
    LeanFn   fn;
    uint32_t textArgs;    // bit j (from 0): argument j + 1 is a text; the others are integers
    bool     textResult;  // the result is a text (else an integer)
};

// The lean form of the built-in whose handler is h, or null.
const LeanForm* LeanFormOf(BuiltinHandler h);

// Writes a lean text result of len bytes from src into out (out may be src,
// or lie before it in the same block), and its end.
void LeanEmitText(char* out, const char* src, uint32_t len, int map);

// The measured length of a lean text operand.
int32_t LeanLen(LeanArg& a);

// The lean forms, beside their handlers.
bool LeanStrLen(ScriptContext* ctx, LeanArg* a, int count, LeanResult* r);
bool LeanStrUpper(ScriptContext* ctx, LeanArg* a, int count, LeanResult* r);
bool LeanStrLower(ScriptContext* ctx, LeanArg* a, int count, LeanResult* r);
bool LeanStrSub(ScriptContext* ctx, LeanArg* a, int count, LeanResult* r);
bool LeanStrTrim(ScriptContext* ctx, LeanArg* a, int count, LeanResult* r);
bool LeanStrIndex(ScriptContext* ctx, LeanArg* a, int count, LeanResult* r);
bool LeanStrIndexNc(ScriptContext* ctx, LeanArg* a, int count, LeanResult* r);
bool LeanStrScan(ScriptContext* ctx, LeanArg* a, int count, LeanResult* r);
bool LeanStrCmp(ScriptContext* ctx, LeanArg* a, int count, LeanResult* r);
bool LeanStriCmp(ScriptContext* ctx, LeanArg* a, int count, LeanResult* r);
bool LeanItemCount(ScriptContext* ctx, LeanArg* a, int count, LeanResult* r);
bool LeanItemExtract(ScriptContext* ctx, LeanArg* a, int count, LeanResult* r);
bool LeanStrReplace(ScriptContext* ctx, LeanArg* a, int count, LeanResult* r);
bool LeanStrFix(ScriptContext* ctx, LeanArg* a, int count, LeanResult* r);
bool LeanStrFixLeft(ScriptContext* ctx, LeanArg* a, int count, LeanResult* r);
bool LeanChar2Num(ScriptContext* ctx, LeanArg* a, int count, LeanResult* r);
bool LeanStrCnt(ScriptContext* ctx, LeanArg* a, int count, LeanResult* r);
bool LeanItemLocate(ScriptContext* ctx, LeanArg* a, int count, LeanResult* r);
bool LeanNum2Char(ScriptContext* ctx, LeanArg* a, int count, LeanResult* r);
