// var_pointers.cpp: checking variable pointers and reading and writing the
// variables they name, in their own table.
#include "engine/var_pointers.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/numtext.h"
#include "engine/values.h"
#include "engine/var_frames.h"
#include "engine/variables.h"

#include <stdio.h>
#include <string.h>

namespace {

// Turns a variable's frame and name into a pointer text and back, and reads or writes the variable
// through it. The text is a marker, fixed-width hex fields for the frame, table handle, serial and
// tick, and then the name. ParseVarPointer must accept a text before it is used; the access then
// runs inside WithVarFrame, so that the name is looked up in its own table and the caller's table
// is current again afterwards.
uint32_t HexField(const char* text, int at, int width) {
    char buf[9];
    memcpy(buf, text + at, size_t(width));
    buf[width] = 0;
    return uint32_t(RadixTextToInt(buf, 16));
}

}  // namespace

// The buffer out needs VARPTR_MAX_LEN + 1 bytes, and frame indexes the slots directly, so it must
// be a valid frame id. Names are cut to 30 characters.
void MakeVarPointerText(ScriptContext* ctx, int frame, const char* name, char* out) {
    const VarFrameSlot& s = ctx->vars.frames[frame];
    HGLOBAL table = frame == ctx->vars.frameId ? ctx->vars.tableHandle : s.table;
    uint32_t serial = frame == ctx->vars.frameId ? ctx->vars.serial : s.serial;
    uint32_t tick = frame == ctx->vars.frameId ? ctx->vars.tick : s.tick;
    char shortName[31];
    lstrcpynA(shortName, name, sizeof shortName);
    snprintf(out, VARPTR_MAX_LEN + 1, "%s%04X%08lX%08lX%08lX%s", VARPTR_MARKER, unsigned(frame) & 0xFFFF,
             static_cast<unsigned long>(uintptr_t(table)), static_cast<unsigned long>(serial),
             static_cast<unsigned long>(tick), shortName);
}

// Fills name, which needs 31 bytes, before the frame is checked, so its content counts only when
// the answer is 1. A null text is treated as too short, and out may be null.
int ParseVarPointer(ScriptContext* ctx, const char* text, VarPointer* out, char* name) {
    size_t n = text ? strlen(text) : 0;
    if (n < VARPTR_MIN_LEN || n > VARPTR_MAX_LEN || memcmp(text, VARPTR_MARKER, VARPTR_MARKER_LEN) != 0) {
        SetError(ctx, MSG_NOT_VARIABLE_POINTER);
        return 0;
    }
    VarPointer p;
    // The offsets follow from the widths: 9 + 4 = 13, then 21, 29 and 37, where the name starts.
    // They must change together with the format in MakeVarPointerText.
    p.frame = uint16_t(HexField(text, 9, 4));
    uint32_t frame = HexField(text, 9, 4);
    p.table = reinterpret_cast<HGLOBAL>(uintptr_t(HexField(text, 13, 8)));
    p.serial = HexField(text, 21, 8);
    p.tick = HexField(text, 29, 8);
    p.spare[0] = p.spare[1] = 0;
    int k = 0;
    for (const char* s = text + 37; *s && k < 30; ++s) name[k++] = *s;
    name[k] = 0;
    CharLowerBuffA(name, DWORD(k));
    // Must come before the slot lookups below, as four hex digits can name a frame far beyond the
    // array.
    if (frame > MAX_FRAMES) {
        SetError(ctx, MSG_INVALID_VARIABLE_POINTER);
        return 0;
    }
    // The current table's identity lives in the context; the slots keep the others.
    HGLOBAL table = p.frame == ctx->vars.frameId ? ctx->vars.tableHandle : ctx->vars.frames[p.frame].table;
    uint32_t serial = p.frame == ctx->vars.frameId ? ctx->vars.serial : ctx->vars.frames[p.frame].serial;
    uint32_t tick = p.frame == ctx->vars.frameId ? ctx->vars.tick : ctx->vars.frames[p.frame].tick;
    // The frame id and handle alone are not enough: a later call can reuse both the slot and a
    // spare table. VarFrameCreate gives it a new serial, so a pointer made under serial 7 is
    // refused under serial 8.
    if (!table || table != p.table || serial != p.serial || tick != p.tick) {
        SetError(ctx, MSG_INVALID_VARIABLE_POINTER);
        return 0;
    }
    if (out) *out = p;
    return 1;
}

int IsVarPointerArray(ScriptContext* ctx, const char* text) {
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    VarPointer p;
    char name[31];
    if (!ParseVarPointer(ctx, text, &p, name)) return 0;
    // From here on only the frame switch can fail, and that also answers 0.
    keep.Dismiss();
    int answer = 0;
    bool ok = WithVarFrame(ctx, p.frame, [&] {
        int i = FindVarIndex(ctx, name);
        if (i != NO_VAR_INDEX) {
            const ValueCore& v = ctx->host.varTable[i].value;
            answer = (v.type & VT_Q_ARRAY) && v.text;
        }
    });
    return ok ? answer : 0;
}

int GetViaPointer(ScriptContext* ctx, resultants* result, const char* text) {
    VarPointer p;
    char name[31];
    if (!ParseVarPointer(ctx, text, &p, name)) return 0;
    int ok = 0;
    if (!WithVarFrame(ctx, p.frame, [&] {
            int i = FindVarIndex(ctx, name);
            if (i == NO_VAR_INDEX) return;
            // Texts are duplicated, so result owns its own. Arrays and variants stay shared with
            // the variable, to which result is linked by frame and index: entry 5 of frame 2 is
            // passed as 0x20005.
            CopyValue(ctx, &ctx->host.varTable[i].value, result, (int(p.frame) << 16) | i,
                      VK_VAR | VD_VALUE | VM_KEEPVARIANT | VM_KEEPARRAY);
            ok = 1;
        }))
        return 0;
    if (!ok) SetError(ctx, MSG_UNINITIALIZED_VARIABLE_VIA_POINTER);
    // CopyValue's answer is not looked at above; running out of memory there shows up through
    // HasError.
    return ok && !HasError(ctx);
}

int SetViaPointer(ScriptContext* ctx, const char* text, resultants value) {
    VarPointer p;
    char name[31];
    if (!ParseVarPointer(ctx, text, &p, name)) return 0;
    int ok = 0;
    // A failed return to the previous table answers 0 even if the value was stored.
    if (!WithVarFrame(ctx, p.frame, [&] { ok = SetVarValue(ctx, name, value); })) return 0;
    return ok;
}

// ?getviapointer (text)
void BiGetViaPointer(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)wide;
    GetViaPointer(ctx, result, ArgText(ctx, pack, 1));
}

// ?setviapointer (text, value)
void BiSetViaPointer(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)wide;
    // The script gets 1 or 0 as the result, also when the pointer was refused.
    SetResultInt(result, SetViaPointer(ctx, ArgText(ctx, pack, 1), *ArgValue(pack, 2)));
}
