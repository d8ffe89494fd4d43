// keywords.h: the keyword table (every word, operator, built-in, special
// form and @constant of the language, generated from builtins.tbl), the
// name lookup that gives a token its id, and what the evaluator and the
// statement executor read about an id: its kind and its call parameters.
#pragma once
#include "engine/context.h"
#include "builtin_ids.h"

// KeywordKind values.
enum : uint32_t {
    KK_BINARY = 0, KK_UNARY = 1, KK_FUNCTION = 2, KK_CONSTANT = 3, KK_COMMAND = 4,
    KK_COMPARISON = 5, KK_SPECIAL = 6, KK_STRUCTURE = 8, KK_RESERVED = 0xFFFF,
    KK_NONE = 0xFFFFFFFF,   // an id that names nothing
};

// Ranges of token ids outside the keyword table.
#define HOST_ID_BASE     1000
#define HOST_ID_LAST     1998
#define UDF_ID_BASE      4000
#define UDF_ID_LAST      4511
#define EXTENDER_ID_BASE 10000
#define EXTENDER_ID_LAST 10750

// Values of float and text @constants in a record's value field.
#define CONST_FLOAT_BASE 0xF0F0F000u
#define CONST_TEXT_BASE  0xFFF0F000u

extern const KeywordRecord kKeywordTable[KEYWORD_COUNT];

// Matches the text at the tokenizer's read position: identifier mode 1 for
// text that starts with a letter, "@" or "_", else 0. Answers 1 with the id
// in the token's id field, or 0. Does not move the read position.
int LookupKeyword(ScriptContext* ctx, int identifierMode);
// The same, also answering how many characters of the text the match covers.
int LookupKeywordLen(ScriptContext* ctx, int identifierMode, int* length);

// KeywordKind of a token id (KK_NONE for an id that names nothing).
uint32_t KeywordKindOf(ScriptContext* ctx, int id);

// What a call of the id needs: counts and the argument descriptor.
struct CallInfo {
    int      required;   // 255: the callee reads its own argument text
    int      optional;
    uint32_t argLow, argHigh;
    uint32_t kind;
    uint32_t value;      // an @constant's value field
};
// Answers 0 when the id names nothing.
int KeywordCallInfo(ScriptContext* ctx, int id, CallInfo* out);
// The name of an id (lower case) into out (at least 35 bytes); "" when none.
void KeywordName(ScriptContext* ctx, int id, char* out);
