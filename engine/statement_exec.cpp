// statement_exec.cpp: the statement executor: expression and assignment
// statements; commands and structure keywords are dispatched from here.
#include "engine/statement_exec.h"
#include "engine/errors.h"
#include "engine/evaluator.h"
#include "engine/heap.h"
#include "engine/keywords.h"
#include "engine/messages.h"

namespace {

// ---- Not built yet: commands (Exit, Beep, Execute, Goto, Yield, host
// ---- commands), structure keywords (If, While, For, Switch, Gosub, Return
// ---- and the rest) and the rewritten goto and gosub statements end here.
int StatementNotBuilt(ScriptContext* ctx) {
    SetError(ctx, 3046);
    return 0;
}

}  // namespace

int StoreStringValue(ScriptContext* ctx, ValueCore* value, const char* text) {
    uint32_t off = HeapDupText(ctx, text ? text : "");
    if (!off) return 0;
    value->type = VT_Q_TEXT;
    value->text = off;
    return 1;
}

int ExecuteStatement(ScriptContext* ctx, resultants* result, char* line, int32_t statementOffset, int32_t*,
                     int32_t linePos, HGLOBAL script, uint32_t, int) {
    ctx->run.statementPos = linePos;
    ctx->run.statementBuffer = script;
    int32_t skip = EnclosingSkip(ctx);
    char* start = line + statementOffset;
    uint8_t first = uint8_t(*start);
    if (first == 0x9F || first == 0x9E) return skip ? 1 : StatementNotBuilt(ctx);

    TokenizerStart(ctx, start);
    int pointerPrefix = TokenizerPointerPrefix(ctx);

    get_token(ctx);
    if (HasError(ctx)) {
        if (!skip) return 0;
        // In a skipped branch a bad token is an expression statement, which
        // is not evaluated.
        SetError(ctx, 0);
        ctx->run.statementKind = 2;
        return 1;
    }
    if (ctx->token.kind == TK_END) {
        SetError(ctx, 3071);
        return 0;
    }
    uint32_t kind = ctx->token.kind == TK_KEYWORD ? KeywordKindOf(ctx, ctx->token.id) : KK_NONE;
    if (ctx->token.kind != TK_KEYWORD || (kind != KK_STRUCTURE && kind != KK_COMMAND)) {
        if (skip) {
            ctx->run.statementKind = 2;
            return 1;
        }
        ctx->run.statementKind = 0;
        ProcessSubExpression(ctx, result, 1, pointerPrefix, script);
        if (HasError(ctx)) return 0;
        if (ctx->token.kind != TK_END) {
            SetError(ctx, 3074);
            ErrorInfoAppend(ctx, MessageText(ctx, 9505, 1));
            return 0;
        }
        return 1;
    }
    if (kind == KK_COMMAND && skip) {
        ctx->run.statementKind = 2;
        return 1;
    }
    return StatementNotBuilt(ctx);
}
