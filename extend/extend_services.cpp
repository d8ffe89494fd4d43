// extend_services.cpp: the one place of the extender subsystem where what
// is not built yet ends with 3046, and the clean-up entries of shut-down
// that are still kept here.
#include "extend/extender_internal.h"
#include "engine/array_store.h"
#include "engine/errors.h"
#include "engine/numtext.h"
#include "engine/variables.h"

#include <string.h>

// ---- Not built yet: extender arguments and answers that carry COM object
// ---- handles or need COM conversions end here with 3046 until the COM
// ---- subsystem is built.
int ExtendNotBuilt(ScriptContext* ctx) {
    SetError(ctx, MSG_FUNCTION_NOT_DEFINED);
    return 0;
}

ValueCore* ArrayElementFromText(ScriptContext* ctx, const char* name, const char* subscripts) {
    int i = FindVarIndex(ctx, name);
    if (i == NO_VAR_INDEX || !subscripts) return nullptr;
    ValueCore& v = ctx->host.varTable[i].value;
    if (!(v.type & VT_Q_ARRAY) || !v.text) return nullptr;
    ArrayBlockHeader* a = ArrayOf(&v);
    uint32_t index = 0;
    int n = 0;
    const char* p = subscripts;
    for (;;) {
        char num[24];
        int k = 0;
        while (*p == ' ') ++p;
        while (*p >= '0' && *p <= '9') {
            if (k >= 20) return nullptr;
            num[k++] = *p++;
        }
        while (*p == ' ') ++p;
        if (k == 0 || (*p && *p != ',') || n >= a->dimCount) return nullptr;
        num[k] = 0;
        uint32_t s = uint32_t(TextToInt(num));
        if (k > 10 || s >= a->dims[n]) return nullptr;
        index = index * a->dims[n] + s;
        ++n;
        if (!*p) break;
        ++p;
    }
    if (n != a->dimCount || index >= a->cellCount) return nullptr;
    return &a->cells[index];
}
