// strcat.cpp: StrCat, which joins the texts of any number of expressions.
// It reads its own arguments from the token stream: it is entered with the
// "(" as the current token and leaves with its ")" as the current token.
#include "engine/evaluator.h"
#include "engine/keywords.h"
#include "textdata/textargs.h"

namespace {

const int kMaxStrCatArgs = 1024;

bool AtToken(ScriptContext* ctx, int kw) { return ctx->token.kind == TK_KEYWORD && ctx->token.id == kw; }

// Joins the text forms of n values into the result.
template <class C> void Join(ScriptContext* ctx, resultants* result, resultants* v, int n) {
    uint64_t total = 0;
    for (int i = 0; i < n; ++i) {
        int ok = sizeof(C) == 1 ? ValueToText(ctx, &v[i]) : ValueToTextW(ctx, &v[i]);
        if (!ok) {
            if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_STRING);
            return;
        }
        total += TextLen(sizeof(C) == 1 ? reinterpret_cast<const C*>(HeapPtr(ctx, v[i].text))
                                        : reinterpret_cast<const C*>(HeapPtrW(ctx, v[i].wide)));
    }
    C* out = NewResultText<C>(ctx, result, size_t(total));
    if (!out) return;
    for (int i = 0; i < n; ++i) {
        const C* s = sizeof(C) == 1 ? reinterpret_cast<const C*>(HeapPtr(ctx, v[i].text))
                                    : reinterpret_cast<const C*>(HeapPtrW(ctx, v[i].wide));
        size_t len = TextLen(s);
        memcpy(out, s, len * sizeof(C));
        out += len;
    }
}

}  // namespace

void BiStrCat(BUILTIN_ARGS) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(resultants) * kMaxStrCatArgs);
    resultants* v = block ? static_cast<resultants*>(GlobalLock(block)) : nullptr;
    if (!v) {
        if (block) GlobalFree(block);
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return;
    }
    int n = 0;
    bool anyWide = false;
    for (;;) {
        if (n == kMaxStrCatArgs) {
            // No room for another value: a call this long is refused whole.
            SetError(ctx, MSG_STRCAT_FUNCTION_SYNTAX_ERROR);
            break;
        }
        get_token(ctx);
        if (HasError(ctx)) break;
        ClearValue(&v[n]);
        ProcessSubExpression(ctx, &v[n], 0, 0, nullptr);
        ++n;
        if (HasError(ctx)) break;
        bool comma = AtToken(ctx, KW_COMMA);
        if (!comma && !AtToken(ctx, KW_RPAREN)) {
            SetError(ctx, MSG_STRCAT_FUNCTION_SYNTAX_ERROR);
            break;
        }
        if (v[n - 1].type & (VT_Q_WIDE | VT_Q_VARIANT)) anyWide = true;
        if (!comma) break;
    }
    if (!HasError(ctx)) {
        if (anyWide)
            Join<wchar_t>(ctx, result, v, n);
        else
            Join<char>(ctx, result, v, n);
    }
    for (int i = 0; i < n; ++i) ReleaseValue(ctx, &v[i], 0, VK_VALUE | VM_KEEPARRAY);
    GlobalUnlock(block);
    GlobalFree(block);
}
