// udf_params.cpp: the kept folded parameter names of user-defined
// functions. A few functions' names are kept, in slots chosen by the
// function's index; a descriptor's names change only when a header is read
// into it, and that forgets them.
#include "engine/udf_params.h"
#include "engine/call_pool.h"
#include "engine/fast_text.h"
#include "engine/variables.h"

namespace {

FoldedParams* Kept(ScriptContext* ctx, bool make) {
    CallPools* p = make ? MakeCallPools(ctx) : CallPoolsOf(ctx);
    if (!p) return nullptr;
    if (!p->foldedParams && make)
        p->foldedParams = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kFoldedFunctions * sizeof(FoldedParams));
    return static_cast<FoldedParams*>(p->foldedParams);
}

}  // namespace

const FoldedParams* FoldedParamsWork(ScriptContext* ctx, const UdfDescriptor* d, int index) {
    FoldedParams* kept = Kept(ctx, false);
    FoldedParams* f = kept ? &kept[index & (kFoldedFunctions - 1)] : nullptr;
    if (f && f->function == d) return f;
    if (!f) {
        kept = Kept(ctx, true);
        if (!kept) return nullptr;
        f = &kept[index & (kFoldedFunctions - 1)];
    }
    int n = d->paramCount < UDF_MAX_PARAMS ? d->paramCount : UDF_MAX_PARAMS;
    bool distinct = true;
    for (int j = 0; j < n; ++j) {
        FoldVarName(d->params[j], f->names[j]);
        for (int k = 0; k < j && distinct; ++k)
            if (QStrEq(f->names[k], f->names[j])) distinct = false;
    }
    f->distinct = distinct ? 1 : 0;
    f->function = d;
    return f;
}

void ForgetFoldedParams(ScriptContext* ctx, const UdfDescriptor* d) {
    FoldedParams* kept = Kept(ctx, false);
    if (!kept) return;
    for (int i = 0; i < kFoldedFunctions; ++i)
        if (kept[i].function == d) kept[i].function = nullptr;
}

void FreeFoldedParams(ScriptContext* ctx) {
    CallPools* p = CallPoolsOf(ctx);
    if (!p || !p->foldedParams) return;
    HeapFree(GetProcessHeap(), 0, p->foldedParams);
    p->foldedParams = nullptr;
}
