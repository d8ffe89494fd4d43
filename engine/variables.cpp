// variables.cpp: variable lookup, creation and access by name.
#include "engine/variables.h"
#include "com/com_services.h"
#include "engine/array_store.h"
#include "engine/charclass.h"
#include "engine/errors.h"
#include "engine/fast_text.h"
#include "engine/heap.h"
#include "engine/messages.h"
#include "engine/numtext.h"
#include "engine/settings_store.h"
#include "engine/values.h"

#include <stdio.h>
#include <string.h>

namespace {

// The system's lower-casing of the ANSI code page, from the engine's table.
inline char LowerAnsi(char c) { return char(LowerByteCC(uint8_t(c))); }

// Folds a name, stopping at stop (0 for none); answers the position of the
// stop character in the name, or -1.
int FoldUntil(const char* name, char out[31], char stop) {
    // Clearing the whole buffer lets the sums below start from zero and keeps the early return at
    // a stop character terminated. Index 29 is the highest one written with name bytes, so out[30]
    // stays zero.
    memset(out, 0, 31);
    if (!name || !*name) return -1;
    int i = 0;
    int highest = 0;
    uint8_t first = uint8_t(name[0]);
    if (stop && name[0] == stop) return 0;
    // A first byte of 128 or more is kept as it is, not lower-cased. FindVarIndex makes the same
    // exception, and both must agree or such names would never be found.
    out[0] = first >= 128 ? char(first) : LowerAnsi(char(first));
    highest = 1;
    int j = 1;
    for (i = 1; name[i]; ++i) {
        if (stop && name[i] == stop) return i;
        // On the first pass the target byte is zero, so the addition is a plain store. Once j has
        // wrapped, later characters are added onto earlier ones, modulo 256.
        out[j] = char(uint8_t(out[j]) + uint8_t(LowerAnsi(name[i])));
        if (j + 1 > highest) highest = j + 1;
        // Positions 1 to 29 are filled in order, then the index returns to 5. In a name of 32
        // characters the 31st is added to out[5] and the 32nd to out[6], so the tail still
        // influences the folded name while the first five bytes stay readable.
        j = j == 29 ? 5 : j + 1;
    }
    out[highest < 31 ? highest : 30] = 0;
    return -1;
}

// A declared variable has a non-zero type but may lack this bit. Such an entry is found by
// FindVarIndex and yet counts as uninitialized in find_var and VarValueText.
bool HasValue(const ValueCore& v) { return (v.type & VT_Q_HASVALUE) != 0; }

// Whether an entry's name equals name (of length len, at most 31). The hot
// path of every variable reference: the first and last bytes and the length
// rule out most entries before the bytes are compared.
inline bool SameName(const char* entry, const char* name, size_t len) {
    // This test also settles the empty name: when the first bytes agree and len is 0, both texts
    // are empty.
    if (entry[0] != name[0]) return false;
    if (len == 0) return true;
    if (len > 30) return QStrEq(entry, name);
    // The terminator at entry[len] is tested first, so a longer entry that merely begins with the
    // name is rejected. "count" does not match the entry "counter", because entry[5] is 'e'.
    return entry[len] == 0 && entry[len - 1] == name[len - 1] && memcmp(entry, name, len) == 0;
}

}  // namespace

void FoldVarName(const char* name, char out[31]) { FoldUntil(name, out, 0); }

// The comparison is exact, so both names have to be folded beforehand if case is to be ignored.
int NamesDiffer(const char* a, const char* b) { return !QStrEq(a, b); }

// Searches the current table from the start and sets no error when nothing is found. The name is
// lower-cased here but not folded into 30 bytes, which is why VarValueText passes the result of
// FoldUntil instead of the raw name.
int FindVarIndex(ScriptContext* ctx, const char* name) {
    if (!name || !ctx->host.varTable) return NO_VAR_INDEX;
    size_t len = QStrLen(name);
    // low has room for 31 characters and the terminator, so a longer name has to be turned away
    // before the copy.
    if (len > 31) return NO_VAR_INDEX;
    char low[32];
    for (size_t i = 0; i <= len; ++i) {
        bool markedFirst = i == 0 && (uint8_t(name[0]) & 0x80);
        low[i] = (markedFirst || !name[i]) ? name[i] : char(LowerByteCC(uint8_t(name[i])));
    }
    VarEntry* t = ctx->host.varTable;
    // An entry of type 0 is free but can still carry its old name, so the type has to be tested
    // along with the name.
    for (int i = 0; i < ctx->vars.count; ++i)
        if (t[i].value.type != 0 && SameName(t[i].name, low, len)) return i;
    return NO_VAR_INDEX;
}

// Looks for a live entry first, then for a free one, and extends the table last. A new entry is
// declared but has no value yet, so the caller has to store one before find_var accepts it.
int FindOrCreateVar(ScriptContext* ctx, const char* folded, bool* created) {
    if (created) *created = false;
    VarEntry* t = ctx->host.varTable;
    if (!t) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_VARIABLES);
        return NO_VAR_INDEX;
    }
    int freeEntry = -1;
    int idx = -1;
    size_t len = QStrLen(folded);
    if (len > 30) len = 30;
    for (int i = 0; i < ctx->vars.count; ++i) {
        // A match on a live entry returns at once. A match on a free entry ends the search too, so
        // the name goes back into its old place and does not appear twice.
        if (SameName(t[i].name, folded, len)) {
            if (t[i].value.type != 0) return i;
            // A free entry that kept its name is made afresh.
            idx = i;
            break;
        }
        // Each free entry replaces the one noted before, so the last free entry in the table is
        // the one reused.
        if (t[i].value.type == 0) freeEntry = i;
    }
    if (idx < 0) idx = freeEntry;
    if (idx < 0) {
        // The last place of the table is never handed out: with a capacity of 100, creation fails
        // once count has reached 99.
        if (ctx->vars.count + 1 >= ctx->vars.capacity) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_VARIABLES);
            return NO_VAR_INDEX;
        }
        idx = ctx->vars.count++;
    }
    VarEntry& e = t[idx];
    // A reused entry still holds the fields of its former variable. They are cleared so that no
    // old text or variant handle is taken for a live one by a later release.
    memset(&e, 0, sizeof e);
    QStrCopyN(e.name, folded, sizeof e.name);
    e.value.type = VT_Q_DECLARED;
    e.value.ival = -1;
    if (created) *created = true;
    return idx;
}

// Stricter than FindVarIndex: the variable must also hold a value. Unknown and uninitialized names
// set different errors, and report adds the extra error text for the uninitialized case only.
extern "C" int __cdecl find_var(ScriptContext* ctx, const char* name, int report) {
    int i = FindVarIndex(ctx, name);
    if (i == NO_VAR_INDEX) {
        SetError(ctx, MSG_UNDEFINED_VARIABLE_OR_FUNCTION);
        return NO_VAR_INDEX;
    }
    if (HasValue(ctx->host.varTable[i].value)) return i;
    SetError(ctx, MSG_UNINITIALIZED_VARIABLE_UNDEFINED_FUNCTION_OR);
    if (report) ReportUninitializedVar(ctx, name);
    return NO_VAR_INDEX;
}

void ReportUninitializedVar(ScriptContext* ctx, const char* name) {
    // The top frame of the structure stack is frame depth - 1.
    bool skipping = ctx->run.depth > 0 && ctx->run.stack[ctx->run.depth - 1].skip != 0;
    // Names met while a structure block is being skipped are not reported, since that code is not
    // being executed.
    if (skipping) return;
    SettingsIniWrite(ctx, "Error Reporting", "3052", name);
    char msg[256], piece[600];
    LoadMyString(ctx, ctx->host.libraryModule, MSG_UNINITIALIZED_VARIABLE_OR_UNDEFINED_FUNCTION, msg, sizeof msg);
    snprintf(piece, sizeof piece, "%s\n\n    %s", msg, name);
    ErrorInfoAppend(ctx, piece);
}

// Answers 1 when out holds a text and 0 when the variable has none. A missing variable raises no
// error: the error word is cleared here, even one that was set before the call.
int VarValueText(ScriptContext* ctx, const char* name, char* out, int size) {
    if (!out || size <= 0) return 0;
    out[0] = 0;
    char folded[31];
    char subscript[41] = "";
    // For "grid[2,5]" folded becomes "grid", stop is 4 and subscript becomes "2,5". At most 40
    // subscript characters are kept.
    int stop = FoldUntil(name, folded, '[');
    if (stop >= 0) {
        const char* s = name + stop + 1;
        int k = 0;
        while (*s && *s != ']' && k < 40) subscript[k++] = *s++;
        subscript[k] = 0;
    }
    SetError(ctx, 0);
    int i = FindVarIndex(ctx, folded);
    if (i == NO_VAR_INDEX || !HasValue(ctx->host.varTable[i].value)) {
        SetError(ctx, 0);
        return 0;
    }
    ValueCore& v = ctx->host.varTable[i].value;
    if (v.type & VT_Q_ARRAY) {
        // A cell by its subscripts; the whole array shows as a marker.
        if (stop >= 0) return ArrayCellText(ctx, i, subscript, out, size);
        lstrcpynA(out, "<array>", size);
        return 1;
    }
    if (v.type & VT_Q_TEXT) {
        xstrcpy(ctx, out, v.text ? HeapPtr(ctx, v.text) : "", size);
        return 1;
    }
    if (v.type & VT_Q_WIDE) {
        if (!v.wide) return 1;
        // The conversion fails when the text does not fit and may then leave out unterminated, so
        // the last byte is set by hand.
        if (!WideCharToMultiByte(ctx->settings.codePage, 0, HeapPtrW(ctx, v.wide), -1, out, size, nullptr, nullptr))
            out[size - 1] = 0;
        return 1;
    }
    char buf[FLOAT_TEXT_MAX];
    if (v.type & VT_Q_INT) {
        IntToText(v.ival, buf, 10);
        lstrcpynA(out, buf, size);
        return 1;
    }
    if (v.type & VT_Q_FLOAT) {
        if (!FormatFloat(ctx, &v.fval, buf)) return 0;
        lstrcpynA(out, buf, size);
        return 1;
    }
    if (v.type & VT_Q_VARIANT) {
        // The conversion works on a temporary, so the variable keeps its variant type. Only the
        // text made for the temporary belongs to this method, and it is freed after the copy.
        resultants tmp;
        ClearValue(&tmp);
        tmp.variant = v.variant;
        tmp.type = VT_Q_VARIANT;
        tmp.variable = uint16_t(i);  // shares the variant, never frees it
        if (!ComValueConvert(ctx, 2, &tmp) || !(tmp.type & VT_Q_TEXT)) return 0;
        xstrcpy(ctx, out, tmp.text ? HeapPtr(ctx, tmp.text) : "", size);
        if (tmp.text) VFree(ctx, tmp.text);
        return 1;
    }
    return 0;
}

int SetVarByName(ScriptContext* ctx, const char* name, const void* data, int32_t integer, uint32_t type) {
    // The type must be exactly one of these four; a combination of type bits is refused before
    // anything is allocated.
    if (type != VT_Q_INT && type != VT_Q_TEXT && type != VT_Q_WIDE && type != VT_Q_ARRAY) return 0;
    char folded[31];
    FoldVarName(name, folded);
    uint32_t text = 0, wide = 0;
    if (type == VT_Q_TEXT) {
        text = HeapDupText(ctx, static_cast<const char*>(data));
        if (!text) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return 0;
        }
    } else if (type == VT_Q_WIDE) {
        wide = HeapDupWide(ctx, static_cast<const wchar_t*>(data));
        if (!wide) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return 0;
        }
    } else if (type == VT_Q_ARRAY) {
        // The array is stored as given, without the ArrayAddHolder call that SetVarValue makes.
        text = uint32_t(uintptr_t(data));
    }
    int i = FindOrCreateVar(ctx, folded);
    if (i == NO_VAR_INDEX) {
        if (type == VT_Q_TEXT && text) VFree(ctx, text);
        if (type == VT_Q_WIDE && wide) VFree(ctx, wide);
        return 0;
    }
    VarEntry& e = ctx->host.varTable[i];
    // The old value is released only after the new text has been copied, so data may point at the
    // variable's own present text.
    ReleaseValue(ctx, &e.value, i, VK_VAR);
    QStrCopyN(e.name, folded, sizeof e.name);
    e.marks = 0;
    e.value.ival = integer;
    e.value.type = type;
    e.value.text = text;
    e.value.wide = wide;
    return 1;
}

// Text and wide text are duplicated, a variant is copied, and an array is shared. The duplicates
// are made before the table is touched, so running out of memory for them leaves the variable as
// it was.
int SetVarValue(ScriptContext* ctx, const char* name, resultants value) {
    char folded[31];
    FoldVarName(name, folded);
    uint32_t text = 0, wide = 0;
    bool isArray = (value.type & VT_Q_ARRAY) != 0;
    // For an array the text field holds the array itself, so it must not be duplicated as a
    // string.
    if (!isArray && (value.type & VT_Q_TEXT)) {
        text = HeapDupText(ctx, value.text ? HeapPtr(ctx, value.text) : "");
        if (!text) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return 0;
        }
    }
    if (value.type & VT_Q_WIDE) {
        wide = HeapDupWide(ctx, value.wide ? HeapPtrW(ctx, value.wide) : L"");
        if (!wide) {
            if (text) VFree(ctx, text);
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return 0;
        }
    }
    int i = FindOrCreateVar(ctx, folded);
    if (i == NO_VAR_INDEX) {
        if (text) VFree(ctx, text);
        if (wide) VFree(ctx, wide);
        return 0;
    }
    VarEntry& e = ctx->host.varTable[i];
    // The old variant is spared here because it may be the very one being assigned. Freeing it
    // first would destroy the source of the copy below.
    ReleaseValue(ctx, &e.value, i, VK_VAR | VM_KEEPVARIANT);
    bool keepOld = false;
    if (e.value.type & VT_Q_VARIANT) {
        // When both sides hold the same variant, the old one simply stays and ComVariantCopy is
        // skipped. Otherwise it is freed before its place is overwritten.
        if ((value.type & VT_Q_VARIANT) && ComVariantSame(&e.value, &value)) keepOld = true;
        else ComValueFree(e.value.type, &e.value);
    }
    QStrCopyN(e.name, folded, sizeof e.name);
    e.marks = 0;
    e.value.ival = value.ival;
    e.value.fval = value.fval;
    e.value.type = value.type;
    if ((value.type & VT_Q_VARIANT) && !keepOld) {
        ComVariantCopy(ctx, value.type, &value, &e.value);
        if (HasError(ctx)) return 0;
    }
    if (isArray) {
        e.value.text = value.text;
        // Source and variable now refer to one array, so the variable is entered as a further
        // holder.
        ArrayAddHolder(ArrayOf(&e.value));
    } else {
        e.value.text = text;
    }
    e.value.wide = wide;
    return 1;
}
