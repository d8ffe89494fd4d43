// udf_params.h: the parameter names of user-defined functions folded as
// variable names are, kept for the functions called last, so that a call
// need not fold its parameters' names again, nor compare them with one
// another when they differ.
#pragma once
#include "engine/call_pool.h"
#include "engine/udf.h"

struct FoldedParams {
    const UdfDescriptor* function;    // whose names these are, or null
    uint8_t              distinct;    // no two of the names are the same
    char                 names[UDF_MAX_PARAMS][31];
};

enum : int { kFoldedFunctions = 8 };   // functions whose names are kept, a power of two

// The folded names of the parameters of d (function index), made now when
// they are not kept; null when no room for them can be had. (Those kept are
// found inline: every call asks.)
const FoldedParams* FoldedParamsWork(ScriptContext* ctx, const UdfDescriptor* d, int index);
inline const FoldedParams* FoldedParamsOf(ScriptContext* ctx, const UdfDescriptor* d, int index) {
    CallPools* p = CallPoolsOf(ctx);
    const FoldedParams* kept = p ? static_cast<const FoldedParams*>(p->foldedParams) : nullptr;
    if (kept && kept[index & (kFoldedFunctions - 1)].function == d) return &kept[index & (kFoldedFunctions - 1)];
    return FoldedParamsWork(ctx, d, index);
}
// Forgets the names kept for d: its header is being read anew.
void ForgetFoldedParams(ScriptContext* ctx, const UdfDescriptor* d);
// Frees the kept names (with the call pools, at shut-down).
void FreeFoldedParams(ScriptContext* ctx);
