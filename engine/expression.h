// expression.h: the expression evaluator inside the engine: the levels of
// the precedence ladder (recursive descent over the token stream, each level
// a left-associative loop), the appliers of the binary and unary operators,
// and the pieces of the assignment statement that other parts reuse.
//
// Every level takes a result record that holds a releasable value (a fresh
// ClearValue record, typically), evaluates from the current token and
// returns with the first token it did not consume as the current token.
// Failure is the error word; the caller then releases the result.
#pragma once
#include "engine/context.h"
#include "engine/evaluator.h"
#include "engine/variables.h"

#include <string.h>

// The whole-expression entry point: conditions, For operands, the assignment
// level and the COM part call it.
void EvalLogical(ScriptContext* ctx, resultants* r);
void EvalBitwise(ScriptContext* ctx, resultants* r);
void EvalComparison(ScriptContext* ctx, resultants* r);
void EvalConcat(ScriptContext* ctx, resultants* r);
void EvalShift(ScriptContext* ctx, resultants* r);
void EvalAdditive(ScriptContext* ctx, resultants* r);
void EvalMultiplicative(ScriptContext* ctx, resultants* r);
void EvalPower(ScriptContext* ctx, resultants* r);
// Unary operators, function calls and the special forms.
void EvalFactor(ScriptContext* ctx, resultants* r);
// Parenthesised sub-expressions and @constants, else EvalOperand.
void EvalPrimary(ScriptContext* ctx, resultants* r);
// Variables, array cells and literals.
void EvalOperand(ScriptContext* ctx, resultants* r);

// left := left op right (":" hands over to ConcatValues). Answers 1, or 0
// with the error word set.
int ApplyBinaryOp(ScriptContext* ctx, int op, resultants* left, resultants* right);
// left := the truth (0 or 1) of the comparison; answers its sign. With the
// release flag the operands' texts are freed.
int CompareValues(ScriptContext* ctx, int op, resultants* left, resultants* right, int release, int ignoreCase);
// left := left's text joined with right's.
int ConcatValues(ScriptContext* ctx, resultants* left, resultants* right);
// Sign of the numeric comparison of two decimal integer texts of any length.
int CompareNumericStrings(ScriptContext* ctx, const char* a, const char* b);
// Applies a unary operator (! & * + - ~) to the value in place.
void ApplyUnaryOp(ScriptContext* ctx, int op, resultants* v);

// 1 for the compound assignment operators (&= *= += -= /= := <<= >>= ^= mod= |=).
int IsCompoundAssignOp(int id);
// The binary operator a compound assignment applies.
int CompoundBaseOp(int id);
// base to the power exponent, wrapped to 32 bits as integer arithmetic is.
uint32_t PowerWrapped(uint32_t base, uint32_t exponent);
// The right side of an assignment into result (the current token is its
// first token) and, for a compound operator, the combination with the
// target's current value: the cell, or else the copy of the variable's entry
// (target is frame x 65536 + index). Failure is the error word.
void EvalCompoundAssign(ScriptContext* ctx, int op, resultants* result, ValueCore* cell, const VarEntry* entry,
                        int target);
// 1 when text (after a variable name) is a bracket group followed by an
// assignment operator.
int IsSubscriptAssignment(const char* text);

// The table entry of the variable token that is current (FindVarIndex of
// its text), found again by the tokenizer's own index when that still holds.
inline int CurrentVariableIndex(ScriptContext* ctx) {
    const CurrentToken& t = ctx->token;
    int i = t.varIndex;
    const VarEntry* tab = ctx->host.varTable;
    if (tab && i > 0 && i < ctx->vars.count && tab[i].value.type != 0 && tab[i].name[0] == t.text[0] &&
        strcmp(tab[i].name, t.text) == 0)
        return i;
    return FindVarIndex(ctx, t.text);
}

// One expression, or an assignment when the current token is a variable
// (or pointerPrefix says "*" came first) followed by "=" or a compound
// operator; assignAllowed is 0 where an assignment is not legal.
void EvalAssignment(ScriptContext* ctx, resultants* result, int assignAllowed, int pointerPrefix, HGLOBAL script);
// The end of an assignment to variable index of the current table whose
// right side was evaluated into result (or failed, the error word set),
// with the current token after it: what EvalAssignment does from there.
void FinishVariableAssignment(ScriptContext* ctx, int index, int op, resultants* result, HGLOBAL script);

// Guards the native recursion of the evaluator: 1 (with error 3353 set)
// when the stack of the calling thread is too far used up to go deeper.
int EvalStackExhausted(ScriptContext* ctx);
// 1 when fewer than margin bytes of stack are left before that point: the
// fast paths then leave the work to the evaluator, which reports it.
int EvalStackLow(uint32_t margin);

// A call's argument that is a lone variable, integer, literal or @constant followed
// by "," or ")": its value into tmp as the evaluator makes it, with the
// current token then at the "," or ")". false when the argument is of
// another form (nothing was read); true with the error word set when
// making the value failed.
bool SimpleArgument(ScriptContext* ctx, resultants* tmp);
// The value of variable i as SimpleArgument makes it (a copy with texts of
// its own); false with the error word set when that failed.
bool CopyVariableValue(ScriptContext* ctx, int i, resultants* r);
