// dll_callbacks.cpp: DllCallbackCreate and DllCallbackDestroy: a
// user-defined function turned into a native function pointer. Each
// callback has a record (a movable block) and a thunk of its own in
// executable memory that loads the record's handle and jumps to the common
// entry, which converts the native arguments into values, runs the
// function and hands its result back in the declared native type.
#include "extend/dll_callbacks.h"
#include "extend/extend_services.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/keywords.h"
#include "engine/udf.h"
#include "system/system_services.h"

#include <string.h>

namespace {

// Must equal the number of handles that fit in callbackTable; the assertion below Table stops the
// build otherwise.
const int kSlots = 512;
// Equals the size of CallbackRecord::types, so the two have to be changed together.
const int kMaxParams = 16;

// CreateCallback stores the position of a word in its kParams list as the type, so these values
// and that list must keep the same order.
enum CbType { CB_WORD = 0, CB_LONG = 1, CB_LPSTR = 2, CB_LPNULL = 3, CB_DOUBLE = 4, CB_LPWSTR = 5 };
enum CbReturn { CBR_WORD = 0, CBR_LONG = 1, CBR_DOUBLE = 4, CBR_VOID = 6 };

#pragma pack(push, 4)
// CreateCallback fills the record once; callerPops alone is rewritten later, by
// DllCallbackLockForCall. The block is movable, so its address holds only while it is locked, and
// the thunk therefore carries the handle.
struct CallbackRecord {
    uint8_t*       thunk;
    int32_t        function;     // 4000 + index
    ScriptContext* ctx;
    int32_t        paramCount;
    uint8_t        types[16];
    uint8_t        returnType;
    uint8_t        pad[3];
    // Four bytes for each parameter and eight for a double: "long double word" gives 16.
    int32_t        stackBytes;
    int32_t        callerPops;        // 1: the caller removes the arguments
};
#pragma pack(pop)

// What the common entry hands back to the thunk code.
#pragma pack(push, 4)
struct ThunkOut {
    // The assembly entry reads these fields by fixed offsets from EBP: dbl at -16, removeBytes at
    // -8 and isDouble at -4. Moving a field means changing the entry as well.
    double   dbl;          // 0
    uint32_t removeBytes;  // 8: bytes the callback removes from the caller's stack
    uint32_t isDouble;     // 12
};
#pragma pack(pop)
static_assert(sizeof(ThunkOut) == 16, "ThunkOut layout");

HGLOBAL* Table(ScriptContext* ctx) { return reinterpret_cast<HGLOBAL*>(ctx->extend.callbackTable); }
static_assert(sizeof(((ExtendTables*)nullptr)->callbackTable) == kSlots * sizeof(HGLOBAL), "callback table size");

void FreeThunk(uint8_t* thunk) {
    if (thunk) VirtualFree(thunk, 0, MEM_RELEASE);
}

}  // namespace

extern "C" int32_t __cdecl DllCallbackDispatch(HGLOBAL handle, const uint8_t* args, ThunkOut* out);

// The common entry of every thunk: EDX holds the record handle, the stack
// the native caller's return address and arguments. The result goes back
// in EAX or on the floating-point stack; a standard-call callback removes
// its argument bytes itself.
extern "C" void DllCallbackThunkEntry();
// After EBP is pushed, the native arguments begin at 8(%ebp), above the saved EBP and the return
// address. The code after the call uses only ECX and EDX, so the answer in EAX survives. To remove
// arguments, the return address is popped into EDX, ESP is raised by the byte count and control
// jumps back through EDX.
asm(".text\n"
    ".globl _DllCallbackThunkEntry\n"
    "_DllCallbackThunkEntry:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    subl $16, %esp\n"
    "    leal -16(%ebp), %eax\n"
    "    pushl %eax\n"
    "    leal 8(%ebp), %ecx\n"
    "    pushl %ecx\n"
    "    pushl %edx\n"
    "    call _DllCallbackDispatch\n"
    "    addl $12, %esp\n"
    "    cmpl $0, -4(%ebp)\n"
    "    je 1f\n"
    "    fldl -16(%ebp)\n"
    "1:  movl -8(%ebp), %ecx\n"
    "    movl %ebp, %esp\n"
    "    popl %ebp\n"
    "    testl %ecx, %ecx\n"
    "    jz 2f\n"
    "    popl %edx\n"
    "    addl %ecx, %esp\n"
    "    jmp *%edx\n"
    "2:  ret\n");

// Works in the order lock record, convert arguments, call the function, convert the result,
// release. An error on the way is left in the context's error word, and the native caller receives
// 0 or 0.0.
extern "C" int32_t __cdecl DllCallbackDispatch(HGLOBAL handle, const uint8_t* args, ThunkOut* out) {
    out->dbl = 0;
    out->removeBytes = 0;
    out->isDouble = 0;
    auto* rec = handle ? static_cast<CallbackRecord*>(GlobalLock(handle)) : nullptr;
    // Without the record the number of argument bytes is unknown, so no orderly return to the
    // native caller is possible.
    if (!rec) RaiseException(0xC0000008, 0, 0, nullptr);   // STATUS_INVALID_HANDLE
    ScriptContext* ctx = rec->ctx;
    // The argument bytes go whatever happens in the script's part.
    out->removeBytes = rec->callerPops ? 0 : uint32_t(rec->stackBytes);
    // Set before anything can fail, because a caller that expects a double takes it from the
    // floating-point stack even after an error; it then gets the 0 stored above.
    out->isDouble = rec->returnType == CBR_DOUBLE;
    int32_t answer = 0;
    auto* pack = static_cast<ArgumentPack*>(HeapAlloc(GetProcessHeap(), 0, sizeof(ArgumentPack)));
    if (!pack) {
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        GlobalUnlock(handle);
        return 0;
    }
    // Every argument is cleared up front, so the release loop at the end can run over all of them
    // even if the conversion stops early.
    for (resultants& r : pack->arg) ClearValue(&r);
    bool failed = false;
    const uint8_t* p = args;
    for (int i = 0; i < rec->paramCount && !failed; ++i) {
        // Script arguments count from 1, so native parameter 0 goes into arg[1].
        resultants& v = pack->arg[i + 1];
        uint32_t w;
        memcpy(&w, p, 4);
        switch (rec->types[i]) {
        // The upper half of the stack slot is dropped and the value is not sign-extended: 0xFFFF
        // arrives as 65535, not as -1.
        case CB_WORD: SetResultInt(&v, int32_t(w & 0xFFFF)); break;
        case CB_LONG: SetResultInt(&v, int32_t(w)); break;
        case CB_LPNULL: SetResultInt(&v, 0); break;
        case CB_DOUBLE: {
            double d;
            memcpy(&d, p, 8);
            SetResultFloat(&v, d);
            // A double fills two stack slots; this skips the first and the common step after the
            // switch skips the second.
            p += 4;
            break;
        }
        case CB_LPSTR:
        case CB_LPWSTR: {
            bool wide = rec->types[i] == CB_LPWSTR;
            // A null pointer reaches the function as the integer 0, not as an empty text.
            if (!w) {
                SetResultInt(&v, 0);
                break;
            }
            if (PointerProbeRead(reinterpret_cast<void*>(uintptr_t(w)), wide ? 2 : 1)) {
                SetError(ctx, MSG_UNABLE_TO_READ_FROM_SPECIFIED_MEMORY);
                failed = true;
                break;
            }
            int ok = wide ? SetResultWide(ctx, &v, reinterpret_cast<const wchar_t*>(uintptr_t(w)))
                          : SetResultText(ctx, &v, reinterpret_cast<const char*>(uintptr_t(w)));
            if (!ok) failed = true;
            break;
        }
        default: break;
        }
        p += 4;
    }
    if (!failed) {
        resultants result;
        ClearValue(&result);
        // The result starts as 1, which is what the native caller gets if the function leaves it
        // untouched.
        SetResultInt(&result, 1);
        if (CallUserFunction(ctx, rec->function, &result, pack, nullptr, UDF_CALL_PLAIN)) {
            switch (rec->returnType) {
            case CBR_WORD:
            case CBR_LONG:
                // A value that does not convert to an integer directly is tried again by way of a
                // float. For a word only the low 16 bits are returned, so -1 becomes 65535.
                if (ValueToInteger(ctx, &result, 1) ||
                    (ValueToFloat(ctx, &result) && ValueToInteger(ctx, &result, 1)))
                    answer = rec->returnType == CBR_WORD ? (result.ival & 0xFFFF) : result.ival;
                else
                    SetError(ctx, MSG_DLLCALL_PARAMETER_CANNOT_BE_FORCED_TO_SHORT);
                break;
            case CBR_DOUBLE:
                // The double travels through out->dbl, and answer stays 0.
                if (ValueToFloat(ctx, &result)) out->dbl = result.fval;
                else SetError(ctx, MSG_DLLCALL_PARAMETER_CANNOT_BE_FORCED_TO_DOUBLE);
                break;
            default: break;
            }
        }
        ReleaseValue(ctx, &result, 0, VK_VALUE);
    }
    for (resultants& r : pack->arg) ReleaseValue(ctx, &r, 0, VK_VALUE);
    HeapFree(GetProcessHeap(), 0, pack);
    GlobalUnlock(handle);
    return answer;
}

namespace {

// The thunk's address is kept only in the record, so the thunk is freed before the record. An
// empty slot is left alone, which lets DllCallbackDestroy answer 1 for it too.
void ReleaseSlot(ScriptContext* ctx, int slot) {
    HGLOBAL h = Table(ctx)[slot];
    if (!h) return;
    auto* rec = static_cast<CallbackRecord*>(GlobalLock(h));
    if (rec) {
        FreeThunk(rec->thunk);
        GlobalUnlock(h);
    }
    GlobalFree(h);
    Table(ctx)[slot] = nullptr;
}

// The thunk: mov edx, handle; mov eax, entry; jmp eax. Written while the
// page is writable, then made executable and read-only.
uint8_t* MakeThunk(HGLOBAL handle) {
    // The code takes 12 of these 16 bytes: five for each mov and two for the jump. VirtualAlloc
    // works in whole pages, so changing the protection later affects no other thunk.
    auto* code = static_cast<uint8_t*>(VirtualAlloc(nullptr, 16, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!code) return nullptr;
    uint32_t h = uint32_t(uintptr_t(handle));
    uint32_t target = uint32_t(uintptr_t(&DllCallbackThunkEntry));
    code[0] = 0xBA;
    memcpy(code + 1, &h, 4);
    code[5] = 0xB8;
    memcpy(code + 6, &target, 4);
    code[10] = 0xFF;
    code[11] = 0xE0;
    DWORD old;
    if (!VirtualProtect(code, 16, PAGE_EXECUTE_READ, &old)) {
        VirtualFree(code, 0, MEM_RELEASE);
        return nullptr;
    }
    // The instructions were written as data, so the processor must be told to drop anything it has
    // cached for this range.
    FlushInstructionCache(GetCurrentProcess(), code, 16);
    return code;
}

// The next blank-separated word of p (at most size - 1 characters); false
// at the end.
bool NextWord(const char*& p, char* out, int size) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) return false;
    int n = 0;
    while (*p && *p != ' ' && *p != '\t') {
        // An overlong word is cut to fit but read to its end, so its remainder is not taken for
        // the next word.
        if (n < size - 1) out[n++] = *p;
        ++p;
    }
    out[n] = 0;
    return true;
}

int FindFunction(ScriptContext* ctx, const char* name) {
    size_t len = strlen(name);
    for (int i = 0; i < MAX_UDF; ++i) {
        UdfDescriptor* d = UdfAt(ctx, i);
        // The lengths are compared as well because lstrcmpiA compares by locale rules, which can
        // ignore some characters. Descriptors with an empty name are passed over.
        if (d && d->name[0] && strlen(d->name) == len && lstrcmpiA(d->name, name) == 0) return i;
    }
    return -1;
}

int CreateCallback(ScriptContext* ctx, const char* name, const char* retText, const char* paramText) {
    // The zero fill matters to fail below, which hands rec->thunk to FreeThunk even before a thunk
    // has been made.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(CallbackRecord));
    auto* rec = h ? static_cast<CallbackRecord*>(GlobalLock(h)) : nullptr;
    if (!rec) {
        if (h) GlobalFree(h);
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return 0;
    }
    // Every later failure leaves through here, which frees the thunk and the record. The record
    // must still be locked at that point, as its thunk field is read first.
    auto fail = [&](int error) {
        FreeThunk(rec->thunk);
        GlobalUnlock(h);
        GlobalFree(h);
        SetError(ctx, error);
        return 0;
    };
    int index = FindFunction(ctx, name ? name : "");
    if (index < 0) return fail(1751);
    rec->function = UDF_ID_BASE + index;

    char word[64];
    const char* p = retText ? retText : "";
    if (!NextWord(p, word, sizeof word)) return fail(1840);
    const char* rest = p;
    char extra[4];
    // Exactly one return type word is accepted. Only the presence of a second one counts, so a
    // buffer of four bytes is enough.
    if (NextWord(rest, extra, sizeof extra)) return fail(1840);
    static const struct { const char* w; int r; } kReturns[] = {
        {"word", CBR_WORD}, {"long", CBR_LONG}, {"double", CBR_DOUBLE}, {"void", CBR_VOID}};
    int ret = -1;
    for (const auto& r : kReturns)
        if (lstrcmpiA(word, r.w) == 0) ret = r.r;
    if (ret < 0) return fail(1840);
    rec->returnType = uint8_t(ret);

    static const char* const kParams[] = {"word", "long", "lpstr", "lpnull", "double", "lpwstr"};
    p = paramText ? paramText : "";
    int n = 0, bytes = 0;
    while (NextWord(p, word, sizeof word)) {
        int t = -1;
        for (int i = 0; i < 6; ++i)
            if (lstrcmpiA(word, kParams[i]) == 0) t = i;
        if (t < 0) return fail(1841);
        if (n < kMaxParams) {
            rec->types[n++] = uint8_t(t);
            bytes += t == CB_DOUBLE ? 8 : 4;
        } else {
            // Surplus parameters are counted but not stored. This keeps types within bounds, and
            // the check after the loop still refuses the list.
            ++n;
        }
    }
    UdfDescriptor* d = UdfAt(ctx, index);
    // The type list must name as many parameters as the function declares, since the dispatcher
    // passes one value for each stored type.
    if (n > kMaxParams || n != d->paramCount) return fail(1838);
    rec->paramCount = n;
    rec->stackBytes = bytes;
    rec->ctx = ctx;
    rec->thunk = MakeThunk(h);
    if (!rec->thunk) return fail(1588);
    int slot = -1;
    for (int i = 0; i < kSlots; ++i)
        if (!Table(ctx)[i]) {
            slot = i;
            break;
        }
    if (slot < 0) return fail(1837);
    // The last possible failure is behind us, so the lock can go; the table takes over the record
    // only now.
    GlobalUnlock(h);
    Table(ctx)[slot] = h;
    // This is one more than the highest slot used so far, not the number of live callbacks.
    // ReleaseSlot does not lower it.
    if (slot + 1 > ctx->extend.callbackCount) ctx->extend.callbackCount = slot + 1;
    return DLLCALLBACK_BASE + slot;
}

}  // namespace

// On success the record stays locked and the caller must unlock it with GlobalUnlock; the
// destructor of CallState in dllcall.cpp does this.
HGLOBAL DllCallbackLockForCall(ScriptContext* ctx, int32_t handle, bool callerPops, void** thunk) {
    int slot = handle - DLLCALLBACK_BASE;
    HGLOBAL h = slot >= 0 && slot < kSlots ? Table(ctx)[slot] : nullptr;
    if (!h) {
        SetError(ctx, MSG_PARAMETER_CANNOT_BE_CONVERTED_TO_CALLBACK);
        return nullptr;
    }
    auto* rec = static_cast<CallbackRecord*>(GlobalLock(h));
    if (!rec) {
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return nullptr;
    }
    // The convention belongs to the DLL call about to be made, not to the callback, so it is
    // stored anew each time. It decides whether the common entry removes the argument bytes.
    rec->callerPops = callerPops ? 1 : 0;
    *thunk = rec->thunk;
    return h;
}

void BiDllCallbackCreate(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)wide;
    int h = CreateCallback(ctx, ArgText(ctx, pack, 1), ArgText(ctx, pack, 2), ArgText(ctx, pack, 3));
    // On failure CreateCallback answers 0 with the error set, and the result is left untouched.
    if (h) SetResultInt(result, h);
}

void BiDllCallbackDestroy(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)wide;
    // A callback that is part of a running DllCall must not lose its thunk while native code can
    // still jump to it. ConvertParam raises this counter and the destructor of CallState lowers
    // it.
    if (ctx->extend.callbacksRunning != 0) return SetError(ctx, MSG_CANNOT_USE_WHILE_CALLBACKS_EXECUTING);
    int slot = ArgInt(pack, 1) - DLLCALLBACK_BASE;
    if (slot < 0 || slot >= kSlots) return SetError(ctx, MSG_PARAMETER_CANNOT_BE_CONVERTED_TO_CALLBACK);
    ReleaseSlot(ctx, slot);
    SetResultInt(result, 1);
}

// Frees without looking at callbacksRunning, unlike DllCallbackDestroy, so it may run only when no
// native call can still use a thunk. Answers how many callbacks were freed.
int DllCallbackFreeAll(ScriptContext* ctx) {
    int freed = 0;
    for (int i = 0; i < kSlots; ++i)
        if (Table(ctx)[i]) {
            ReleaseSlot(ctx, i);
            ++freed;
        }
    ctx->extend.callbackCount = 0;
    ctx->extend.callbacksRunning = 0;
    return freed;
}
