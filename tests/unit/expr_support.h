// expr_support.h: helpers of the evaluator tests: run one statement or
// expression text the way the statement executor does (TokenizerStart,
// get_token, ProcessSubExpression) and show the resulting value as text.
#pragma once
#include "engine/errors.h"
#include "engine/evaluator.h"
#include "engine/heap.h"
#include "engine/numtext.h"
#include "engine/values.h"
#include "engine/variables.h"
#include "test_context.h"

#include <string.h>
#include <string>

// A value as "i:5", "f:6.5" (by the Decimals setting), "s:text", "w:text",
// "a:array", or "t:<type word>" for anything else.
inline std::string ShowValue(ScriptContext* ctx, const ValueCore& v) {
    if (v.type & VT_Q_ARRAY) return "a:array";
    if (v.type & VT_Q_INT) return "i:" + std::to_string(v.ival);
    if (v.type & VT_Q_FLOAT) {
        char buf[FLOAT_TEXT_MAX];
        double x = v.fval;
        uint16_t e = ctx->err.error;
        if (!FormatFloat(ctx, &x, buf)) strcpy(buf, "nan");
        ctx->err.error = e;
        return std::string("f:") + buf;
    }
    if (v.type & VT_Q_TEXT) return std::string("s:") + (v.text ? HeapPtr(ctx, v.text) : "");
    if (v.type & VT_Q_WIDE) {
        char buf[2100] = "";
        if (v.wide) WideCharToMultiByte(CP_ACP, 0, HeapPtrW(ctx, v.wide), -1, buf, sizeof buf, nullptr, nullptr);
        return std::string("w:") + buf;
    }
    return "t:" + std::to_string(v.type);
}

// One evaluator run over a text of its own.
class Evaluator {
public:
    explicit Evaluator(TestContext& tc) : ctx_(tc.get()) { ClearValue(&result_); }
    ~Evaluator() { Release(); }

    // Runs text as a statement (assignment allowed) or as an expression.
    // Answers the error word; a token left over is 3074, as the executor has it.
    int Run(const char* text, int assignAllowed = 1) {
        Release();
        ctx_->err.error = 0;
        ErrorInfoFree(ctx_);
        ClearPendingAssignTarget(ctx_);
        lstrcpynA(line_, text, sizeof line_);
        TokenizerStart(ctx_, line_);
        int pointer = TokenizerPointerPrefix(ctx_);
        get_token(ctx_);
        if (!HasError(ctx_)) ProcessSubExpression(ctx_, &result_, assignAllowed, pointer, nullptr);
        if (!HasError(ctx_) && ctx_->token.kind != TK_END) SetError(ctx_, 3074);
        return ctx_->err.error;
    }
    // The value of the run, or "E<error>" when it failed.
    std::string Value(const char* text, int assignAllowed = 1) {
        int e = Run(text, assignAllowed);
        if (e) return "E" + std::to_string(e);
        return ShowValue(ctx_, result_);
    }
    const resultants& result() const { return result_; }
    std::string Var(const char* name) {
        int i = FindVarIndex(ctx_, name);
        if (i == NO_VAR_INDEX) return "absent";
        return ShowValue(ctx_, ctx_->host.varTable[i].value);
    }
    uint32_t VarType(const char* name) {
        int i = FindVarIndex(ctx_, name);
        return i == NO_VAR_INDEX ? 0xFFFFFFFFu : ctx_->host.varTable[i].value.type;
    }
    std::string ExtraText() { return ErrorInfoText(ctx_); }

private:
    void Release() {
        ReleaseValue(ctx_, &result_, 0, VK_VALUE | VM_KEEPARRAY);
        ClearValue(&result_);
    }
    ScriptContext* ctx_;
    resultants result_;
    char line_[4200];
};

struct ValueCase {
    const char* text;
    const char* value;  // ShowValue form, or "E<error>"
};
