// udf_define.cpp: what the statement loop needs to collect a definition:
// descriptor slots (blocks of 16 that stay locked, so descriptor pointers
// stay valid) and the parsing of a #DefineFunction or #DefineSubroutine
// header into its descriptor.
#include "engine/charclass.h"
#include "engine/udf.h"
#include "engine/udf_params.h"

#include <string.h>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

const char* SkipBlanks(const char* p) {
    while (IsBlank(*p)) ++p;
    return p;
}

// Reads a name up to one of the stop characters (or the end) into out
// (31 bytes); false when it is empty or longer than 30 characters.
bool ReadName(const char*& p, const char* stops, char* out, bool lower) {
    int n = 0;
    while (*p && !strchr(stops, *p)) {
        if (n >= UDF_NAME_MAX) return false;
        out[n++] = lower ? char(LowerByteCC(uint8_t(*p))) : *p;
        ++p;
    }
    out[n] = 0;
    return n > 0;
}

}  // namespace

int UdfSlotAlloc(ScriptContext* ctx, int index) {
    if (index < 0 || index >= MAX_UDF) return 0;
    int b = index / UDF_BLOCK_ENTRIES;
    while (ctx->udf.lastBlock < b) {
        int next = ctx->udf.lastBlock + 1;
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, UDF_BLOCK_ENTRIES * sizeof(UdfDescriptor));
        if (!h) return 0;
        // Locked once, for good: the descriptor table points into it.
        void* p = GlobalLock(h);
        if (!p) {
            GlobalFree(h);
            return 0;
        }
        ctx->udf.blocks[next] = h;
        ctx->udf.lastBlock = next;
    }
    HGLOBAL h = ctx->udf.blocks[b];
    if (!h) return 0;
    // The block is locked already; a second lock only reads its address.
    auto* block = static_cast<UdfDescriptor*>(GlobalLock(h));
    if (!block) return 0;
    GlobalUnlock(h);
    ctx->udf.table[index] = &block[index % UDF_BLOCK_ENTRIES];
    return 1;
}

int FindUserFunction(ScriptContext* ctx, const char* name) {
    if (!name || !*name) return -1;
    size_t len = strlen(name);
    int n = ctx->udf.functionCount < MAX_UDF ? ctx->udf.functionCount : MAX_UDF;
    for (int i = 0; i < n; ++i) {
        UdfDescriptor* d = UdfAt(ctx, i);
        if (d && size_t(d->nameLen) == len && lstrcmpiA(d->name, name) == 0) return i;
    }
    return -1;
}

int ParseUdfHeader(ScriptContext* ctx, const char* text, UdfDescriptor* d) {
    if (!text || !d) return 0;
    const char* p = SkipBlanks(text);
    char name[UDF_NAME_MAX + 1];
    if (!ReadName(p, " \t(", name, true)) return 0;

    ctx->udf.definitionSkipped = 0;
    int n = ctx->udf.functionCount < MAX_UDF ? ctx->udf.functionCount : MAX_UDF;
    for (int i = 0; i < n; ++i) {
        UdfDescriptor* e = UdfAt(ctx, i);
        if (e && e != d && strcmp(e->name, name) == 0) {
            // The first definition stays; this body is passed over.
            ctx->udf.definitionSkipped = 1;
            return 1;
        }
    }

    ForgetFoldedParams(ctx, d);
    memcpy(d->name, name, sizeof d->name);
    p = SkipBlanks(p);
    if (*p != '(') return 0;
    memset(d->params, 0, sizeof d->params);
    int count = 0;
    p = SkipBlanks(p + 1);
    if (*p == ')') {
        ++p;
    } else {
        for (;;) {
            if (count >= UDF_MAX_PARAMS) return 0;
            if (!ReadName(p, " \t,)", d->params[count], false)) return 0;
            ++count;
            p = SkipBlanks(p);
            if (*p == ',') {
                p = SkipBlanks(p + 1);
                continue;
            }
            if (*p == ')') {
                ++p;
                break;
            }
            return 0;
        }
    }
    p = SkipBlanks(p);
    if (*p && *p != ';') return 0;
    d->paramCount = int16_t(count);
    d->nameLen = int16_t(strlen(d->name));
    d->runningArgs = nullptr;
    return 1;
}
