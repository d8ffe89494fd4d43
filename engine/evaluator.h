// evaluator.h: the tokenizer and expression entry points that the statement
// side of the engine, the built-ins that parse their own arguments and
// extender DLLs drive with the context.
#pragma once
#include "engine/context.h"

enum TokenKind { TK_END = 0, TK_KEYWORD = 1, TK_VARIABLE = 2, TK_INTEGER = 3, TK_STRING = 4, TK_FLOAT = 5 };

extern "C" {
// Reads the next token from the read position into the context's token.
int __cdecl get_token(ScriptContext* ctx);
int __cdecl get_string_token(ScriptContext* ctx);
void __cdecl putback(ScriptContext* ctx);
// Evaluates one expression or assignment from the current token.
void __cdecl ProcessSubExpression(ScriptContext* ctx, resultants* result, int assignAllowed, int pointerPrefix,
                                  HGLOBAL script);
}

// Points the tokenizer at a line of text (the statement executor does this
// for every statement) and clears the tokenizer flags.
void TokenizerStart(ScriptContext* ctx, char* line);
