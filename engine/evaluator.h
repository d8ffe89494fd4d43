// evaluator.h: the tokenizer and expression entry points that the statement
// side of the engine, the built-ins that parse their own arguments and
// extender DLLs drive with the context.
#pragma once
#include "engine/context.h"

#include <emmintrin.h>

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

// The text of the quoted literal at p (p[0] is the quote; doubled quotes
// stand for one) into out (TEXTBUF + 2 bytes); answers the characters read.
int ScanQuotedText(const char* p, char* out);

// Points the tokenizer at a line of text (the statement executor does this
// for every statement), clears the tokenizer flags and the name of the
// reserved variable entry 0. The current token becomes the end of statement.
inline void TokenizerStart(ScriptContext* ctx, char* line) {
    CurrentToken& t = ctx->token;
    t.readPos = line;
    t.start = line;
    t.kind = TK_END;
    t.text[0] = 0;
    t.flags = 0;
    if (ctx->host.varTable) ctx->host.varTable[0].name[0] = 0;
}
// Points the tokenizer at a line whose first n characters are the keyword
// id, read already: the token as get_token leaves it after reading it.
inline void TokenizerAfterKeyword(ScriptContext* ctx, char* line, int n, int id) {
    TokenizerStart(ctx, line);
    CurrentToken& t = ctx->token;
    // (A keyword is shorter than 16: the line buffer and the token's text
    // have room for a whole block.)
    if (n < 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t.text), _mm_loadu_si128(reinterpret_cast<const __m128i*>(line)));
    } else {
        for (int j = 0; j < n; ++j) t.text[j] = line[j];
    }
    t.text[n] = 0;
    t.kind = TK_KEYWORD;
    t.id = id;
    t.readPos = line + n;
}
// For a statement that begins with "*" (an assignment through a variable
// pointer): steps the read position over it and sets the pointer-prefix
// flag. Answers 1 when it did, else 0; the answer is ProcessSubExpression's
// pointer-prefix argument.
int TokenizerPointerPrefix(ScriptContext* ctx);

// The pending assignment target (frame x 65536 + index of the variable an
// assignment is about to store into). The statement loop clears it before
// every line; Drop, DropWild and the error handler variables read it.
void ClearPendingAssignTarget(ScriptContext* ctx);
// Records target (frame x 65536 + index) as the pending assignment target.
void SetPendingAssignTarget(ScriptContext* ctx, int target);
int  PendingAssignTarget(ScriptContext* ctx);
// 1 when index of the current table is the pending target of the main
// script or of any defined function.
int  IsPendingAssignTarget(ScriptContext* ctx, int index);
