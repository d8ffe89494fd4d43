// small_services.cpp: small routines that the host, extenders, DLLServices
// and the evaluator use: array elements, binary-buffer variables and list
// items reached by name or text, the VARIANT type names of
// MyVariantStrToNum, and the DataCast built-in.
#include "extend/extend_services.h"
#include "engine/array_store.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/variables.h"
#include "system/system_services.h"

#include <string.h>

namespace {

// Turns names and text into script data: an array cell from its subscripts, a buffer handle from a
// variable name, an item of a list, a variant type number from its name, and a number reread
// through its raw bits. The routines don't call one another. Lookups go through the context's
// variable table, and a miss comes back as null, 0 or -1 rather than as an error; DataCast is the
// one that reports errors.
const char* SkipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

}  // namespace

ValueCore* ArrayElementFromText(ScriptContext* ctx, const char* name, const char* subscripts) {
    if (!name || !subscripts || !ctx->host.varTable) return nullptr;
    int i = FindVarIndex(ctx, name);
    if (i == NO_VAR_INDEX) return nullptr;
    ValueCore& v = ctx->host.varTable[i].value;
    // The array flag alone isn't enough: the block behind the value must exist, be live and hold
    // cells before its dimensions are read.
    if (!(v.type & VT_Q_ARRAY) || !v.text) return nullptr;
    ArrayBlockHeader* a = ArrayOf(&v);
    if (!ArrayBlockLive(a) || a->dimCount == 0 || !a->cells || !a->cellCount) return nullptr;
    int32_t subs[5] = {0, 0, 0, 0, 0};
    int n = 0;
    const char* p = SkipBlanks(subscripts);
    for (;;) {
        int k = 0;
        uint64_t value = 0;
        while (p[k] >= '0' && p[k] <= '9') {
            if (k >= 20) return nullptr;
            value = value * 10 + uint64_t(p[k] - '0');
            ++k;
        }
        // Subscripts count from 0, so a dimension of 10 accepts 0 to 9. An empty subscript, as in
        // "1,,2", gives k 0 and fails here.
        if (k == 0 || n >= a->dimCount || value >= a->dims[n]) return nullptr;
        subs[n++] = int32_t(value);
        p = SkipBlanks(p + k);
        if (!*p) break;
        if (*p != ',') return nullptr;
        p = SkipBlanks(p + 1);
    }
    if (n != a->dimCount) return nullptr;
    int64_t cell = ArrayCellIndex(ctx, a, subs);
    if (cell < 0 || cell >= int64_t(a->cellCount)) return nullptr;
    ValueCore* c = &a->cells[cell];
    // The cell's memory is probed before its address is handed out; a nonzero probe turns into
    // null.
    return PointerProbeRead(c, sizeof *c) ? nullptr : c;
}

int32_t FindBufferHandleVar(ScriptContext* ctx, const char* name) {
    if (!name || !name[0] || !ctx->host.varTable) return 0;
    char folded[31];
    FoldVarName(name, folded);
    // The error word is kept across the lookup, because an unknown name is an ordinary answer of 0
    // here.
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    int i = FindVarIndex(ctx, folded);
    keep.Restore();
    if (i == NO_VAR_INDEX) return 0;
    const ValueCore& v = ctx->host.varTable[i].value;
    return (v.type & VT_Q_INT) && (v.type & VT_Q_BINBUF) ? v.ival : 0;
}

// Returns 1 when the bytes fit, 0 when they were cut to the buffer's size, and -1 for a bad handle
// or no input. With size 8 and count 10, 8 bytes are copied, eod becomes 8 and the result is 0.
int CopyToBinaryBuffer(ScriptContext* ctx, const char* bytes, int32_t count, int32_t handle) {
    int slot = handle - BINARY_HANDLE_BASE;
    if (slot < 0 || slot >= BINARY_SLOTS || !ctx->buffers[slot].block) return -1;
    BinaryBufferSlot& b = ctx->buffers[slot];
    if (!bytes || count <= 0) {
        b.eod = 0;
        return -1;
    }
    int32_t n = count < b.size ? count : b.size;
    memcpy(b.data, bytes, size_t(n));
    b.eod = n;
    return count <= b.size ? 1 : 0;
}

// Items count from 1: item 2 of "a,b,c" is "b", and an n past the end or below 1 gives empty text.
// The result lies in the context's shared number buffer, so the list must not lie there: its first
// byte is cleared before the list is read.
const char* ItemCopyToBuffer(ScriptContext* ctx, int n, const char* list, const char* delimiter) {
    char* out = ctx->text.number;
    out[0] = 0;
    char d = delimiter && delimiter[0] ? delimiter[0] : '\t';
    const char* p = list ? list : "";
    for (int item = 1; item < n && p; ++item) {
        p = strchr(p, d);
        if (p) ++p;
    }
    if (!p || n < 1) return out;
    const char* end = strchr(p, d);
    size_t len = end ? size_t(end - p) : strlen(p);
    if (len > 2047) len = 2047;
    memcpy(out, p, len);
    out[len] = 0;
    return out;
}

extern "C" int32_t __cdecl MyVariantStrToNum(const char* name, int32_t* kind) {
    struct Name {
        const char* text;
        int32_t     vt;
        int32_t     kind;
    };
    static const Name kNames[] = {
        {"I1", VT_I1, 1},   {"I2", VT_I2, 1},     {"I4", VT_I4, 1},         {"UI1", VT_UI1, 1},
        {"UI2", VT_UI2, 1}, {"UI4", VT_UI4, 1},   {"BOOL", VT_BOOL, 1},     {"CY", VT_CY, 2},
        {"DATE", VT_DATE, 2}, {"DECIMAL", VT_DECIMAL, 2}, {"NULL", VT_NULL, 2},
    };
    // The kind is cleared first, so an unknown or null name leaves 0 there beside the -1.
    if (kind) *kind = 0;
    if (!name) return -1;
    if (_strnicmp(name, "VT_", 3) == 0) name += 3;
    for (const Name& n : kNames)
        if (lstrcmpiA(name, n.text) == 0) {
            if (kind) *kind = n.kind;
            return n.vt;
        }
    return -1;
}

void BiDataCast(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)wide;
    resultants* v = ArgValue(pack, 1);
    switch (ArgInt(pack, 2)) {
    case 0: {
        if (!ValueToInteger(ctx, v, 1)) {
            if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_VALID);
            return;
        }
        float f;
        // The four bytes are copied, not converted: 1065353216 (0x3F800000) becomes 1.0, and mode
        // 1 turns 1.0 back into 1065353216.
        memcpy(&f, &v->ival, 4);
        SetResultFloat(result, f);
        return;
    }
    case 1: {
        if (!ValueToFloat(ctx, v)) {
            if (!HasError(ctx)) SetError(ctx, MSG_FP_MATH_VARIABLE_COULD_NOT_BE_CONVERTED);
            return;
        }
        // The double is narrowed to a 32-bit float first, so the bits are those of the rounded
        // value.
        float f = float(v->fval);
        int32_t bits;
        memcpy(&bits, &f, 4);
        SetResultInt(result, bits);
        return;
    }
    default: SetError(ctx, MSG_INVALID_MODE);
    }
}
