// dllcall.cpp: DllCall and DllCallCdecl (the call text with a native type
// word before every argument, the values converted, the native call with
// its stack check, the result by the return type), DllLoad and DllFree,
// and the freeing of the DllLoad table at shut-down.
#include "extend/dll_callbacks.h"
#include "extend/extend_services.h"
#include "extend/native_call.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/evaluator.h"
#include "engine/keywords.h"
#include "engine/messages.h"
#include "files/path_search.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Limits the parameters, not the stack words: a double takes two words, so NativeCall has its own
// limit, which Push checks.
const int kMaxParams = 20;

// TypeWord returns the position of a word in its kParams list as one of these values, so the enum
// and the list must keep the same order.
enum ParamType { P_WORD, P_LONG, P_LPSTR, P_LPBINARY, P_LPNULL, P_DOUBLE, P_LPWSTR, P_CALLBACK, P_LPSTRUCT };
enum ReturnType { R_WORD = 0, R_LONG = 1, R_LPSTR = 2, R_VOID = 4, R_DOUBLE = 5, R_LPWSTR = 6 };

// Answers the position of the word in kParams, or -1 if it is unknown or not allowed here. For a
// return type, "void" gives 4, which is also the value of P_LPNULL. The two cannot be confused,
// because lpnull is refused as a return type.
int TypeWord(const char* word, bool parameter) {
    if (!parameter && lstrcmpiA(word, "void") == 0) return R_VOID;
    static const char* const kParams[] = {"word", "long", "lpstr", "lpbinary", "lpnull",
                                          "double", "lpwstr", "callback", "lpstruct"};
    for (int i = 0; i < 9; ++i) {
        if (lstrcmpiA(word, kParams[i]) != 0) continue;
        // These four describe only how an argument is passed, so they are refused as return types.
        if (!parameter && (i == P_LPBINARY || i == P_LPNULL || i == P_CALLBACK || i == P_LPSTRUCT)) return -1;
        return i;
    }
    return -1;
}

bool AtToken(ScriptContext* ctx, int id) { return ctx->token.kind == TK_KEYWORD && ctx->token.id == id; }

struct Param {
    resultants value;
    int        type;
    HGLOBAL    callback;   // the callback record locked for the call
    // The handle is kept besides the pushed address so that the buffer can be looked up again
    // after the call.
    int32_t    buffer;     // lpbinary: the buffer handle
};

// What one DllCall statement collected; everything it holds is released by
// the destructor, whatever way the call ends.
struct CallState {
    // ParseCall fills the state, BiDllCall runs the call from it, and the destructor cleans up.
    // The texts whose addresses were pushed belong to the values in params, so the state must
    // outlive the native call.
    ScriptContext* ctx;
    Param    params[kMaxParams];
    // Counts parameters whose value and callback fields have been initialised; the destructor
    // looks at no others.
    int      count = 0;
    resultants dllName, entry;
    NativeCall call;
    explicit CallState(ScriptContext* c) : ctx(c) {
        ClearValue(&dllName);
        ClearValue(&entry);
        memset(&call, 0, sizeof call);
    }
    ~CallState() {
        for (int i = 0; i < count; ++i) {
            ReleaseValue(ctx, &params[i].value, 0, VK_VALUE | VM_KEEPARRAY);
            // Undoes what ConvertParam did for a callback: the lock on its record and the count
            // that blocks DllCallbackDestroy.
            if (params[i].callback) {
                GlobalUnlock(params[i].callback);
                --ctx->extend.callbacksRunning;
            }
        }
        ReleaseValue(ctx, &dllName, 0, VK_VALUE | VM_KEEPARRAY);
        ReleaseValue(ctx, &entry, 0, VK_VALUE | VM_KEEPARRAY);
    }
    // Answers false when the word list is full but sets no error itself; ParseCall supplies the
    // one for too many parameters.
    bool Push(uint32_t w) {
        if (call.wordCount >= NATIVE_MAX_WORDS) return false;
        call.words[call.wordCount++] = w;
        return true;
    }
};

// Evaluates one expression from the next token; leaves its delimiter.
bool Expression(ScriptContext* ctx, resultants* v) {
    get_token(ctx);
    if (HasError(ctx)) return false;
    ProcessSubExpression(ctx, v, 0, 0, nullptr);
    return !HasError(ctx);
}

bool ReadColon(ScriptContext* ctx) {
    get_token(ctx);
    if (HasError(ctx)) return false;
    // The colon after a type word arrives from the tokenizer as the KW_CONCAT keyword.
    if (!AtToken(ctx, KW_CONCAT)) {
        SetError(ctx, MSG_DLLCALL_MISSING_AFTER_TYPE_CODE);
        return false;
    }
    return true;
}

// Converts a parameter and pushes its words.
bool ConvertParam(CallState& s, Param& p, bool callerPops) {
    ScriptContext* ctx = s.ctx;
    resultants& v = p.value;
    switch (p.type) {
    case P_WORD:
        if (!ValueToInteger(ctx, &v, 1)) return SetError(ctx, MSG_DLLCALL_PARAMETER_CANNOT_BE_FORCED_TO_SHORT), false;
        // Only the low 16 bits are passed, zero-extended to a full stack word: -1 is pushed as
        // 0x0000FFFF.
        return s.Push(uint32_t(v.ival) & 0xFFFF);
    case P_LONG:
        if (!ValueToInteger(ctx, &v, 1)) return SetError(ctx, MSG_DLLCALL_PARAMETER_CANNOT_BE_FORCED_TO_LONG), false;
        return s.Push(uint32_t(v.ival));
    case P_LPSTR:
        if (!ValueToText(ctx, &v)) return SetError(ctx, MSG_DLLCALL_PARAM_CANNOT_BE_CONVERTED_TO_STRING), false;
        // What is pushed is the address of the text held by this parameter, not a separate copy,
        // so the value must not be released before the native call returns.
        return s.Push(uint32_t(uintptr_t(HeapPtr(ctx, v.text))));
    case P_LPWSTR:
        if (!ValueToTextW(ctx, &v)) return SetError(ctx, MSG_DLLCALL_PARAM_CANNOT_BE_CONVERTED_TO_STRING), false;
        return s.Push(uint32_t(uintptr_t(HeapPtrW(ctx, v.wide))));
    case P_LPBINARY: {
        if (!ValueToInteger(ctx, &v, 1)) return SetError(ctx, MSG_BINARYDATA_INVALID_BINARY_DATA_HANDLE_PASSED), false;
        // A handle without a buffer ends the call here, before a word is pushed.
        BinaryBufferSlot* b = BinarySlotOf(ctx, v.ival);
        if (!b) return false;
        p.buffer = v.ival;
        return s.Push(uint32_t(uintptr_t(b->data)));
    }
    case P_LPNULL: return s.Push(0);
    case P_DOUBLE: {
        if (!ValueToFloat(ctx, &v)) return SetError(ctx, MSG_DLLCALL_PARAMETER_CANNOT_BE_FORCED_TO_DOUBLE), false;
        uint32_t w[2];
        // The two halves are pushed in memory order, the low one first. For 1.0 that is 0 and then
        // 0x3FF00000.
        memcpy(w, &v.fval, 8);
        return s.Push(w[0]) && s.Push(w[1]);
    }
    case P_CALLBACK: {
        if (!ValueToInteger(ctx, &v, 1)) return SetError(ctx, MSG_PARAMETER_CANNOT_BE_CONVERTED_TO_CALLBACK), false;
        void* thunk = nullptr;
        // The convention goes along because the callback's entry must know whether it or its
        // native caller removes the arguments.
        HGLOBAL record = DllCallbackLockForCall(ctx, v.ival, callerPops, &thunk);
        if (!record) return false;
        // Storing the record hands the unlocking to the destructor of CallState. It has to happen
        // together with the count below, since the destructor undoes both when this field is set.
        p.callback = record;
        ++ctx->extend.callbacksRunning;
        return s.Push(uint32_t(uintptr_t(thunk)));
    }
    case P_LPSTRUCT: {
        // A value that is no integer and a handle without a structure take the same path: the
        // address is null and one error covers both.
        void* address = ValueToInteger(ctx, &v, 1) ? DllStructGetPointer(ctx, v.ival) : nullptr;
        if (!address) return SetError(ctx, MSG_PARAMETER_CANNOT_BE_CONVERTED_TO_DLL), false;
        return s.Push(uint32_t(uintptr_t(address)));
    }
    default: return false;
    }
}

// Reads the whole call text. Answers the return type, or -1 with the error
// word set.
int ParseCall(CallState& s, bool callerPops) {
    ScriptContext* ctx = s.ctx;
    get_token(ctx);
    if (HasError(ctx)) return -1;
    if (AtToken(ctx, KW_RPAREN) || ctx->token.kind == TK_END) return SetError(ctx, MSG_DLLCALL_MUST_HAVE_AT_LEAST_2_PARAMETERS), -1;
    ProcessSubExpression(ctx, &s.dllName, 0, 0, nullptr);
    if (HasError(ctx)) return -1;
    if (!AtToken(ctx, KW_COMMA)) return SetError(ctx, MSG_DLLCALL_MUST_HAVE_AT_LEAST_2_PARAMETERS), -1;
    if (!ValueToText(ctx, &s.dllName) || !s.dllName.text) return SetError(ctx, MSG_DLLCALL_INVALID_DLLNAME_AS_PARAM1), -1;

    // Anything but a word where a type word belongs is a bad type word.
    if (!get_string_token(ctx)) return SetError(ctx, MSG_RETURN_TYPE_INVALID_WORD_LONG_DOUBLE_LPSTR), -1;
    int ret = TypeWord(ctx->token.text, false);
    if (ret < 0) return SetError(ctx, MSG_RETURN_TYPE_INVALID_WORD_LONG_DOUBLE_LPSTR), -1;
    if (!ReadColon(ctx)) return -1;
    if (!Expression(ctx, &s.entry)) return -1;
    if (!AtToken(ctx, KW_COMMA) && !AtToken(ctx, KW_RPAREN)) return SetError(ctx, MSG_DLLCALL_INVALID_DLLENTRYPOINT), -1;
    // A pure integer names the entry by ordinal. If the value also carries text, the text is used
    // as a name.
    bool ordinal = (s.entry.type & VT_Q_INT) && !(s.entry.type & (VT_Q_TEXT | VT_Q_WIDE));
    if (!ordinal) {
        if (!ValueToText(ctx, &s.entry) || !s.entry.text) return SetError(ctx, MSG_DLLCALL_INVALID_DLLENTRYPOINT), -1;
    }

    while (AtToken(ctx, KW_COMMA)) {
        if (s.count >= kMaxParams) return SetError(ctx, MSG_DLLCALL_TOO_MANY_PARAMETERS_MAX_2_20), -1;
        if (!get_string_token(ctx)) return SetError(ctx, MSG_DLLCALL_BAD_PARM_CODE_ONLY_WORD_LONG), -1;
        Param& p = s.params[s.count];
        // Clears the callback field as well, which the destructor tests to decide whether there is
        // a record to unlock.
        memset(&p, 0, sizeof p);
        ClearValue(&p.value);
        p.type = TypeWord(ctx->token.text, true);
        if (p.type < 0) return SetError(ctx, MSG_DLLCALL_BAD_PARM_CODE_ONLY_WORD_LONG), -1;
        // Counted before the expression is evaluated, so a value left half finished by an error is
        // still released by the destructor.
        ++s.count;
        // lpnull stands alone, without colon or value, so only the following delimiter is read.
        if (p.type == P_LPNULL) {
            get_token(ctx);
            if (HasError(ctx)) return -1;
        } else {
            if (!ReadColon(ctx)) return -1;
            if (!Expression(ctx, &p.value)) return -1;
        }
        // The punctuation is checked before the conversion, so a malformed list does not lock a
        // callback for this parameter.
        if (!AtToken(ctx, KW_COMMA) && !AtToken(ctx, KW_RPAREN)) return SetError(ctx, MSG_DLLCALL_BAD_PUNCTUATION_FOUND), -1;
        if (!ConvertParam(s, p, callerPops)) {
            // Push fails without an error of its own, so a failure with no error set means that
            // the word list was full.
            if (!HasError(ctx)) SetError(ctx, MSG_DLLCALL_TOO_MANY_PARAMETERS_MAX_2_20);
            return -1;
        }
    }
    if (!AtToken(ctx, KW_RPAREN)) return SetError(ctx, MSG_DLLCALL_BAD_PUNCTUATION_FOUND), -1;
    // TypeWord answers in parameter type numbers, which are translated here; void arrives as 4 and
    // takes the default.
    switch (ret) {
    case P_WORD: return R_WORD;
    case P_LONG: return R_LONG;
    case P_LPSTR: return R_LPSTR;
    case P_DOUBLE: return R_DOUBLE;
    case P_LPWSTR: return R_LPWSTR;
    default: return R_VOID;
    }
}

void StackBox(ScriptContext* ctx, uint32_t before, uint32_t after) {
    char text[300];
    snprintf(text, sizeof text, "%s: %ld <%lx> %s: %ld <%lx>", MessageText(ctx, MSG_OLD_SP, 1), long(before),
             static_cast<unsigned long>(before), MessageText(ctx, MSG_NEW_SP, 2), long(after),
             static_cast<unsigned long>(after));
    char title[200];
    LoadMyString(ctx, ctx->host.libraryModule, MSG_NT_DLLCALL_BAD_PARAMETER_LIST, title, sizeof title);
    MessageBoxOrLog(ctx, ctx->host.hostWindow, text, title, MB_SETFOREGROUND);
}

// Answers false only when a text could not be stored, which lets the caller report every failure
// as lack of string memory. A null string pointer becomes an empty text, and a void call leaves
// the result as it was.
bool StoreResult(ScriptContext* ctx, resultants* result, int ret, const NativeCall& c) {
    switch (ret) {
    case R_WORD: SetResultInt(result, int32_t(c.eax & 0xFFFF)); return true;
    case R_LONG: SetResultInt(result, int32_t(c.eax)); return true;
    case R_DOUBLE: SetResultFloat(result, c.dbl); return true;
    case R_LPSTR: {
        const char* p = reinterpret_cast<const char*>(uintptr_t(c.eax));
        return SetResultText(ctx, result, p ? p : "") != 0;
    }
    case R_LPWSTR: {
        const wchar_t* p = reinterpret_cast<const wchar_t*>(uintptr_t(c.eax));
        return SetResultWide(ctx, result, p ? p : L"") != 0;
    }
    default: return true;
    }
}

// DllLoad gives handles as '?' and the module address in decimal, so a module at 0x10000000 is
// "?268435456". A question mark cannot occur in a Windows file name, so the two forms stay
// distinct.
bool IsHandleText(const char* t) { return t && t[0] == '?'; }

HMODULE HandleFromText(const char* t) { return reinterpret_cast<HMODULE>(uintptr_t(strtoul(t + 1, nullptr, 10))); }

}  // namespace

void BiDllCall(BUILTIN_ARGS) {
    (void)count;
    (void)pack;
    (void)wide;
    bool callerPops = id == KW_DLLCALLCDECL;
    // From here on each return runs the destructor, which releases the values and callback locks
    // whether or not the native call took place.
    CallState s(ctx);
    s.call.entry = nullptr;
    int ret = ParseCall(s, callerPops);
    if (ret < 0) return;

    const char* dll = HeapPtr(ctx, s.dllName.text);
    HMODULE module;
    // Tells a module loaded for this one call from one held by DllLoad. Only the former is
    // unloaded again below.
    bool loadedHere = false;
    if (IsHandleText(dll)) {
        module = HandleFromText(dll);
    } else {
        if (!FileExist(ctx, dll, 0)) return SetError(ctx, MSG_DLL_DLL_FILE_NOT_FOUND);
        UINT oldMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
        module = LoadLibraryA(dll);
        SetErrorMode(oldMode);
        if (!module) return SetError(ctx, MSG_DLL_FILE_NOT_LOADABLE);
        loadedHere = true;
    }
    // ParseCall has already turned any entry that is not an ordinal into text, so the text bit
    // alone decides here.
    bool ordinal = !(s.entry.type & VT_Q_TEXT);
    char name[128];
    if (!ordinal) lstrcpynA(name, HeapPtr(ctx, s.entry.text), sizeof name);
    // GetProcAddress takes either a name or a 16-bit ordinal in the low half of the pointer, so an
    // ordinal is cut to 16 bits.
    FARPROC entry = GetProcAddress(module, ordinal ? MAKEINTRESOURCEA(uint16_t(s.entry.ival)) : name);
    if (!entry) {
        if (loadedHere) FreeLibrary(module);
        return SetError(ctx, MSG_DLLCALL_BAD_ENTRYPOINT_NAME);
    }

    s.call.entry = reinterpret_cast<void*>(entry);
    s.call.returnsDouble = ret == R_DOUBLE;
    NativeCallRun(s.call);
    ctx->extend.dllLastError = int32_t(s.call.lastError);
    // A standard-call function removes its own arguments, so a differing stack pointer means that
    // the type list did not match the function. With DllCallCdecl the caller removes them and a
    // difference proves nothing.
    bool unbalanced = !s.call.exception && !callerPops && s.call.spAfter != s.call.spBefore;
    if (s.call.exception || unbalanced) {
        SetError(ctx, MSG_DLLCALL_BAD_TYPE_LIST_CAUSED_STACK_PROBLEMS);
        if (unbalanced) StackBox(ctx, s.call.spBefore, s.call.spAfter);
        // Set once more so that this is the error left behind after StackBox has put up its
        // message.
        SetError(ctx, MSG_DLLCALL_BAD_TYPE_LIST_CAUSED_STACK_PROBLEMS);
    } else if (!HasError(ctx)) {
        // An error raised inside a callback stays as the call's error.
        if (!StoreResult(ctx, result, ret, s.call)) SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
    }
    // The module goes only after StoreResult has read the result, since a returned text may lie in
    // the module's own memory.
    if (loadedHere) FreeLibrary(module);
    for (int i = 0; i < s.count; ++i)
        if (s.params[i].type == P_LPBINARY && !HasError(ctx) && !BinarySlotOf(ctx, s.params[i].buffer)) break;
}

void BiDllLoad(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)wide;
    const char* file = ArgText(ctx, pack, 1);
    if (ctx->extend.dllLoadCount >= DLLLOAD_SLOTS) return SetError(ctx, MSG_DLLLOAD_TOO_MANY_OPEN_DLLLOADS);
    int slot = -1;
    for (int i = 0; i < DLLLOAD_SLOTS; ++i)
        if (!ctx->extend.dllLoaded[i]) {
            slot = i;
            break;
        }
    if (slot < 0) return SetError(ctx, MSG_DLLLOAD_TOO_MANY_OPEN_DLLLOADS);
    UINT oldMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    HMODULE m = LoadLibraryA(file ? file : "");
    // The code is fetched before SetErrorMode is called again, so that it still belongs to
    // LoadLibraryA.
    DWORD code = GetLastError();
    SetErrorMode(oldMode);
    if (!m) return SetError(ctx, code == ERROR_FILE_NOT_FOUND || code == ERROR_DLL_NOT_FOUND ? MSG_DLL_DLL_FILE_NOT_FOUND : MSG_DLL_FILE_NOT_LOADABLE);
    char text[24];
    snprintf(text, sizeof text, "?%lu", static_cast<unsigned long>(uintptr_t(m)));
    // If the handle text cannot be stored, the script would have no means of freeing the module,
    // so it is unloaded at once and no slot is taken.
    if (!SetResultText(ctx, result, text)) {
        FreeLibrary(m);
        return;
    }
    ctx->extend.dllLoaded[slot] = m;
    ++ctx->extend.dllLoadCount;
}

void BiDllFree(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)wide;
    const char* t = ArgText(ctx, pack, 1);
    if (!IsHandleText(t)) return SetError(ctx, MSG_DLLFREE_BAD_DLL_HANDLE_PASSED_MUST_USE);
    HMODULE m = HandleFromText(t);
    // Only modules that DllLoad loaded are freed here.
    for (HMODULE& slot : ctx->extend.dllLoaded) {
        // Text without a number after the '?' gives a null module, which would otherwise match the
        // first empty slot.
        if (m && slot == m) {
            // One slot is released per call. Loading the same DLL twice fills two slots with the
            // same handle, and two DllFree calls are needed to balance them.
            FreeLibrary(m);
            slot = nullptr;
            --ctx->extend.dllLoadCount;
            SetResultInt(result, 0);
            return;
        }
    }
    SetError(ctx, MSG_DLLFREE_BAD_DLL_HANDLE_PASSED_MUST_USE);
}

// Gives up each reference held in the table and empties the slots, so calling it a second time
// does nothing more.
void DllLoadFreeAll(ScriptContext* ctx) {
    for (HMODULE& m : ctx->extend.dllLoaded) {
        if (m) FreeLibrary(m);
        m = nullptr;
    }
    ctx->extend.dllLoadCount = 0;
}
