// dispatch.cpp: the one dispatch path by id range. A built-in is its row in
// the generated entry table (handler and wide-twin rule); the handler reads
// its converted arguments from the pack, supplies the defaults of optional
// ones and fills the result. Ids beyond the table lead to host functions,
// extender functions and user-defined functions.
#include "engine/router.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/keywords.h"
#include "engine/process_state.h"
#include "engine/udf.h"
#include "engine/values.h"
#include "com/com_services.h"
#include "extend/extend_services.h"

#include <string.h>

#include "builtin_dispatch.inc"

namespace {

// Whether a call takes the wide twin: by the wide call (string built-ins), on
// Windows NT (file and window built-ins), or both, as the keyword's rule
// says; a keyword without a rule gets the call's own wide mode.
int UseWideTwin(TwinRule rule, int unicodeCall) {
    switch (rule) {
    case TWIN_NT: return IsWindowsNt != 0;
    case TWIN_BOTH: return unicodeCall && IsWindowsNt;
    case TWIN_WIDEONLY:
    case TWIN_WIDEONLY6: return 1;
    default: return unicodeCall != 0;   // TWIN_UNICODE, TWIN_NONE
    }
}

// The one place where a keyword without a handler ends.
void NotDefined(ScriptContext* ctx) { SetError(ctx, MSG_FUNCTION_NOT_DEFINED); }

void CallEntry(ScriptContext* ctx, int id, int count, resultants* result, ArgumentPack* pack, int unicodeCall) {
    if (id < 0 || id >= KEYWORD_COUNT) {
        NotDefined(ctx);
        return;
    }
    const BuiltinEntry& e = kBuiltinEntries[id];
    if (!e.handler) {
        NotDefined(ctx);
        return;
    }
    // Built-ins that exist only as a wide handler.
    if (e.twin == TWIN_WIDEONLY && !IsWindowsNt) {
        SetError(ctx, MSG_FUNCTION_NOT_SUPPORTED_IN_THIS_VERSION_OF);
        return;
    }
    if (e.twin == TWIN_WIDEONLY6 && !(IsWindowsNt && g_win.major >= 6)) {
        SetError(ctx, MSG_FUNCTION_NOT_SUPPORTED_IN_THIS_VERSION_OF);
        return;
    }
    e.handler(ctx, id, count, result, pack, UseWideTwin(e.twin, unicodeCall));
}

// Which text of an argument a host or extender function receives.
void* ExtenderText(ScriptContext* ctx, const resultants& v, int level, int code, int unicodeCall) {
    if (v.type & VT_Q_ARRAY) return reinterpret_cast<void*>(uintptr_t(v.text));
    bool ansi = (v.type & VT_Q_TEXT) && v.text;
    bool wide = (v.type & VT_Q_WIDE) && v.wide;
    if (!ansi && !wide) return nullptr;
    if (level >= 5 && wide) {
        if (!ansi) return HeapPtrW(ctx, v.wide);
        bool useWide;
        switch (code) {
        case 15:
        case 5: useWide = true; break;
        case 1: useWide = false; break;
        case 6: useWide = unicodeCall != 0; break;
        case 7: useWide = IsWindowsNt != 0; break;
        case 8: useWide = unicodeCall && IsWindowsNt; break;
        default: return nullptr;
        }
        return useWide ? static_cast<void*>(HeapPtrW(ctx, v.wide)) : static_cast<void*>(HeapPtr(ctx, v.text));
    }
    return ansi ? HeapPtr(ctx, v.text) : nullptr;
}

void CallForeign(ScriptContext* ctx, int id, int count, resultants* result, ArgumentPack* pack, int unicodeCall,
                 uint32_t argLow, uint32_t argHigh) {
    int level = 4;
    if (id >= EXTENDER_ID_BASE) {
        level = 0;
        uint32_t row = uint32_t(id - EXTENDER_ID_BASE);
        if (ctx->extend.functionRows && row < ctx->extend.functionRowCount && row < EXTENDER_ROWS) {
            const KeywordRecord* t = static_cast<const KeywordRecord*>(GlobalLock(ctx->extend.functionRows));
            if (t) {
                uint32_t slot = (t[row].id - EXTENDER_ID_BASE) / 10000;
                if (t[row].id >= EXTENDER_ID_BASE && slot < EXTENDER_SLOTS) level = ctx->extend.extenders[slot].level;
                GlobalUnlock(ctx->extend.functionRows);
            }
        }
    }
    if (count < 0) count = 0;
    if (count > 16) count = 16;
    ExtenderArg records[16];
    memset(records, 0, sizeof records);
    for (int j = 1; j <= count; ++j) {
        resultants& v = pack->arg[j];
        if ((v.type & VT_Q_WIDE) && !(v.type & VT_Q_TEXT) && level < 5) {
            if (!ValueToText(ctx, &v)) {
                if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_STRING);
                return;
            }
        }
        ExtenderArg& r = records[j - 1];
        r.variant = v.variant;
        r.fval = v.fval;
        r.ival = v.ival;
        r.flags = v.type;
        r.text = ExtenderText(ctx, v, level, ArgCode(argLow, argHigh, j), unicodeCall);
    }
    const char* texts[5];
    for (int j = 1; j <= 5; ++j) {
        const resultants& v = pack->arg[j];
        texts[j - 1] = (j <= count && (v.type & VT_Q_TEXT) && !(v.type & VT_Q_ARRAY) && v.text) ? HeapPtr(ctx, v.text)
                                                                                                : nullptr;
    }
    int hook = ComModalNotify(ctx, 0);
    ExtenderCall(ctx, id, result, texts[0], texts[1], texts[2], texts[3], texts[4], records, count);
    if (hook) ComModalNotify(ctx, 1);
}

}  // namespace

void BuiltinDirectCall(int id, uint32_t argLow, uint32_t argHigh, int last, DirectCall* d) {
    d->handler = nullptr;
    d->twin = 0;
    d->intArgs = d->textArgs = d->plainArgs = 0;
    if (id < 0 || id >= KEYWORD_COUNT || id == KW_Q_OLEOBJECT || last > 16) return;
    const BuiltinEntry& e = kBuiltinEntries[id];
    if (!e.handler || e.twin == TWIN_WIDEONLY || e.twin == TWIN_WIDEONLY6) return;
    for (int j = 1; j <= last; ++j) {
        int code = ArgCode(argLow, argHigh, j);
        uint32_t bit = 1u << j;
        if (code == ARG_INT || (code >= 9 && code <= 14)) d->intArgs |= bit;
        else if (code == ARG_TEXT) d->textArgs |= bit;
        else if (code == ARG_WIDE_IN_WIDE_CALL || code == ARG_WIDE_BOTH) d->plainArgs |= bit;
        else if (code != ARG_ANY) return;  // a conversion of its own
    }
    d->twin = int(e.twin);
    d->handler = reinterpret_cast<void*>(e.handler);
}

bool BuiltinOnlyReadsArguments(int id) {
    if (id < 0 || id >= KEYWORD_COUNT) return false;
    // The text built-ins that read their arguments through TextArg and
    // ArgInt, write nothing into the pack and run no script code.
    static const BuiltinHandler kReaders[] = {
        BiStrLen,    BiStrLower,    BiStrUpper,   BiStrSub,      BiStrTrim,      BiStrIndex,    BiStrIndexNc,
        BiStrScan,   BiStrCnt,      BiStrReplace, BiStrClean,    BiStrCmp,       BiStriCmp,     BiStrFill,
        BiStrFix,    BiStrFixLeft,  BiStrFixBytes, BiStrFixBytesL, BiStrInsert,  BiStrOverlay,  BiStrIndexWild,
        BiStrLenWild, BiStrSubWild, BiItemCount,  BiItemExtract, BiChar2Num,    BiNum2Char,
        BiItemLocate,
    };
    BuiltinHandler h = kBuiltinEntries[id].handler;
    if (!h) return false;
    for (BuiltinHandler r : kReaders)
        if (h == r) return true;
    return false;
}

void DispatchCall(ScriptContext* ctx, int id, int count, resultants* result, ArgumentPack* pack, int unicodeCall,
                  uint32_t argLow, uint32_t argHigh) {
    if (id < KEYWORD_COUNT) {
        CallEntry(ctx, id, count, result, pack, unicodeCall);
    } else if ((id >= HOST_ID_BASE && id <= HOST_ID_LAST) || (id >= EXTENDER_ID_BASE && id <= EXTENDER_ID_LAST)) {
        CallForeign(ctx, id, count, result, pack, unicodeCall, argLow, argHigh);
    } else if (id >= UDF_ID_BASE && id <= UDF_ID_LAST) {
        CallUserFunction(ctx, id, result, pack, nullptr, 0);
    } else {
        NotDefined(ctx);
    }
}

bool CallBuiltinDirect(ScriptContext* ctx, const DirectCall& d, int id, resultants* result, ArgumentPack* pack,
                       int count) {
    for (int j = 1; j <= count; ++j) {
        uint32_t type = pack->arg[j].type, bit = 1u << j;
        if (type & (VT_Q_ARRAY | VT_Q_VARIANT)) return false;
        if (d.intArgs & bit) {
            if (!(type & VT_Q_INT)) return false;
        } else if (d.textArgs & bit) {
            if (!(type & VT_Q_TEXT)) return false;
        } else if (d.plainArgs & bit) {
            if (!(type & VT_Q_TEXT) || (type & VT_Q_WIDE)) return false;
        }
    }
    ClearValue(result);
    reinterpret_cast<BuiltinHandler>(d.handler)(ctx, id, count, result, pack, UseWideTwin(TwinRule(d.twin), 0));
    FinishCallResult(ctx, result);
    return true;
}
