// compiled_expr.h: compiled statements of the compiled-line cache. The hot
// shapes (an assignment "v = expr" or "v op= expr", and the expression of
// While, If, ElseIf, Switch and Case) whose expression holds only integer
// constants, variables, parentheses and the arithmetic, bitwise,
// comparison and logical operators are turned into postfix code once and
// then run on plain integers. Anything the code cannot take (a variable
// that does not exist yet or holds no plain integer, a division by zero,
// a trace or the debugger on) makes it decline before it changed
// anything, and the statement runs through the general evaluator from its
// start, with its results, errors and variable creation as always.
// An assignment's right side may also call built-ins (with literals,
// variables and such expressions as arguments): that code runs on value
// records, declines only before its first call, and after it leaves every
// error, conversion and mixed-type operator to the evaluator's own
// routines, so that a built-in runs once and fails as it would there.
#pragma once
#include "engine/context.h"
#include "engine/line_cache.h"

// What a compiled statement is: an assignment, or a condition or value
// that ends the statement or stands before Then, or a For line's start,
// limit or step (integer code only, which may be a lone variable or cell,
// ending the statement or standing before To or By; run by
// RunCompiledCondition).
enum CompiledKind { CK_ASSIGNMENT = 0, CK_CONDITION = 1, CK_FOR_OPERAND = 2 };

struct CompiledExpr;

// The kept tokens of a line, for the compiler.
struct KeptTokens {
    const char*        base;
    int                len;
    const uint8_t*     at;
    const CachedToken* tokens;
};

// Compiles the statement at offset of a line; null when its shape is not
// one the compiled code takes (or not all of its tokens are kept yet).
CompiledExpr* CompileStatement(ScriptContext* ctx, const KeptTokens& line, int offset, int kind);
void          FreeCompiledExpr(CompiledExpr* c);
// Whether the code calls built-ins and all of them are text built-ins
// that only read their arguments: with plain arguments such a call runs
// nothing outside the engine (with an array or COM value among them, it
// lets a held script go first).
bool CompiledCallsStayInEngine(const CompiledExpr* c);
// Whether the code is an assignment that calls nothing and appends
// nothing: run, it reads no value but the variables', and on success fills
// the whole of the statement's value record but its spare field.
bool CompiledPlainAssignment(const CompiledExpr* c);
// Whether the code is an assignment of calls that a lean form runs first
// (RunPlannedAssignment's zeroLater).
bool CompiledLeanAssignment(const CompiledExpr* c);
// A holder other than the line that owns the code keeps it alive: freeing
// it then waits until the last holder lets go.
void PinCompiledExpr(CompiledExpr* c);
void UnpinCompiledExpr(CompiledExpr* c);

// Runs a compiled condition into result (an empty value record) and leaves
// the current token at what ends the expression, as the evaluator would.
// 0: declined, nothing changed; 1 with the error word set: it failed as
// the evaluator would have.
int RunCompiledCondition(ScriptContext* ctx, CompiledExpr* c, char* base, resultants* result);
// Runs a For line's operand that is integer code ending its statement
// (a limit without a step) into value, touching nothing else (not the
// tokenizer); false when it declined or the code is not of that kind.
bool RunCompiledLimit(ScriptContext* ctx, CompiledExpr* c, int32_t* value);
// The same for a condition (of a While line) that is integer code ending its
// statement: its value into result as the line would leave it, touching
// nothing else; false when it declined or the code is not of that kind.
bool RunCompiledTest(ScriptContext* ctx, CompiledExpr* c, resultants* result);
// The same for a condition (of an If line) that is integer code followed by
// Then and nothing else.
bool RunCompiledThenTest(ScriptContext* ctx, CompiledExpr* c, resultants* result);
// Leaves the current token at what ends the compiled expression in the
// line at base, as the evaluator reads it there (after the two above).
void ReadCompiledEnd(ScriptContext* ctx, CompiledExpr* c, char* base);
// Runs a compiled assignment whose target is the current token.
// script: the buffer whose error handler an error of a call goes to.
int RunCompiledAssignment(ScriptContext* ctx, CompiledExpr* c, char* base, resultants* result, HGLOBAL script);

// The same for an assignment that makes up a whole line (line), whose
// target has not been read: when the target is still the entry it was
// last found in, the tokenizer is left as reading it there would leave it
// and, with run, the assignment runs; 0 when it declined (or, without run,
// the target is not known), nothing changed. zeroLater (for code of
// CompiledLeanAssignment, with run), when it points at true: neither
// result nor the last result, which owns nothing, has been set to 0 yet;
// the lean form fills result whole, and where it declines both are set to
// 0 before the general way, and *zeroLater to false.
int RunPlannedAssignment(ScriptContext* ctx, CompiledExpr* c, char* line, resultants* result, HGLOBAL script,
                         bool run, bool* zeroLater = nullptr);

// The compiled form of the statement or condition that begins at p (after
// blanks) in the active line, compiled on demand; null when there is none.
CompiledExpr* LineCacheCompiled(ScriptContext* ctx, const char* p, int kind);
