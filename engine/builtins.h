// builtins.h: the contract between the router and the handlers of built-in
// functions. A handler receives the converted arguments in the pack
// (argument j in slot j), the argument count, which twin to take and the
// result record, which the router has set to the integer 0. It stores its
// answer in the result (SetResultInt, SetResultText, ...) or sets the error
// word and returns. Which handler serves which keyword is listed in the
// builtins.map file of each subsystem.
#pragma once
#include "engine/context.h"
#include "engine/heap.h"
#include "engine/values.h"

// wide: take the wide twin. The dispatcher applies the keyword's twin rule
// (the master table's twin column) to the call; a keyword without a rule
// gets the call's own wide mode (a wide text among its arguments).
#define BUILTIN_ARGS \
    ScriptContext *ctx, int id, int count, resultants *result, ArgumentPack *pack, int wide

typedef void (*BuiltinHandler)(BUILTIN_ARGS);

enum TwinRule { TWIN_NONE, TWIN_UNICODE, TWIN_NT, TWIN_BOTH, TWIN_WIDEONLY, TWIN_WIDEONLY6 };

struct BuiltinEntry {
    BuiltinHandler handler;  // null: not built yet, the call ends in 3046
    TwinRule       twin;
};

// Reading converted arguments. An absent text (offset 0) reads as null.
inline int32_t ArgInt(ArgumentPack* p, int j) { return p->arg[j].ival; }
inline double ArgFloat(ArgumentPack* p, int j) { return p->arg[j].fval; }
inline const char* ArgText(ScriptContext* ctx, ArgumentPack* p, int j) {
    return (p->arg[j].type & VT_Q_ARRAY) ? nullptr : HeapPtr(ctx, p->arg[j].text);
}
inline const wchar_t* ArgWide(ScriptContext* ctx, ArgumentPack* p, int j) { return HeapPtrW(ctx, p->arg[j].wide); }
inline resultants* ArgValue(ArgumentPack* p, int j) { return &p->arg[j]; }

// Optional arguments: the default when the script left argument j out.
inline int32_t OptInt(ArgumentPack* p, int count, int j, int32_t def) { return count >= j ? p->arg[j].ival : def; }
inline double OptFloat(ArgumentPack* p, int count, int j, double def) { return count >= j ? p->arg[j].fval : def; }
inline const char* OptText(ScriptContext* ctx, ArgumentPack* p, int count, int j, const char* def) {
    if (count < j) return def;
    const char* s = ArgText(ctx, p, j);
    return s ? s : "";
}
inline const wchar_t* OptWide(ScriptContext* ctx, ArgumentPack* p, int count, int j, const wchar_t* def) {
    if (count < j) return def;
    const wchar_t* s = ArgWide(ctx, p, j);
    return s ? s : L"";
}

