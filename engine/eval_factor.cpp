// eval_factor.cpp: the factor level of the evaluator: unary operators,
// function calls (the arguments are collected into an ArgumentPack and
// handed to the router) and the special forms, the built-ins that take
// variable names instead of values (Drop, IsDefined, VarType, ObjectTypeGet,
// ?makepointer and the PtrGlobal family).
#include "engine/expression.h"
#include "engine/array_store.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/keywords.h"
#include "engine/line_cache.h"
#include "engine/messages.h"
#include "engine/router.h"
#include "engine/values.h"
#include "engine/var_frames.h"
#include "engine/var_pointers.h"
#include "engine/variables.h"
#include "com/com_services.h"

#include <stdio.h>
#include <string.h>

namespace {

// The kind is tested along with the id, so an id left in a token of another kind cannot be taken
// for a keyword.
inline bool IsToken(ScriptContext* ctx, int id) { return ctx->token.kind == TK_KEYWORD && ctx->token.id == id; }

// Used for results of ProcessSubExpression that did not reach their destination or are no longer
// needed. Pack entries go through ReleasePack instead, which passes no VM_KEEPARRAY.
inline void ReleaseTemp(ScriptContext* ctx, resultants* v) { ReleaseValue(ctx, v, 0, VK_VALUE | VM_KEEPARRAY); }

// An error with extra text: a message, or "%s %s" of a name and a message.
void ErrorWithText(ScriptContext* ctx, int error, int message, const char* name = nullptr) {
    // The error comes first and its text is appended afterwards. With a name, the joined text is
    // cut to 299 characters.
    SetError(ctx, error);
    const char* m = MessageText(ctx, message, 2);
    if (name) {
        char piece[300];
        snprintf(piece, sizeof piece, "%s %s", name, m);
        ErrorInfoAppend(ctx, piece);
    } else {
        ErrorInfoAppend(ctx, m);
    }
}

// Reads the "(" after a function or special form.
bool OpenParenthesis(ScriptContext* ctx, int id) {
    // The caller passes id because this call replaces the name as the current token. If get_token
    // fails, its own error stands and no parenthesis message is added.
    get_token(ctx);
    if (HasError(ctx)) return false;
    if (IsToken(ctx, KW_LPAREN)) return true;
    char name[36];
    KeywordName(ctx, id, name);
    ErrorWithText(ctx, MSG_FUNCTION_SYNTAX_OPENING_PARENTHESIS_MISSING, MSG_NOT_FOLLOWED_BY_OPEN_PARENTHESIS, name);
    return false;
}

// Releases entries 0 to last whether or not they were filled. This works because CallFunction
// clears all 17 entries before it reads the first argument.
void ReleasePack(ScriptContext* ctx, ArgumentPack* pack, int last) {
    for (int j = 0; j <= last && j <= 16; ++j) ReleaseValue(ctx, &pack->arg[j], 0, VK_VALUE);
}

// Entered with the function name as the current token; on success it leaves the token after the
// call. Arguments go into pack entries from 1 on, and from CallWithPack on the pack is released
// there, not here.
void CallFunction(ScriptContext* ctx, resultants* r) {
    int id = ctx->token.id;
    CallInfo ci;
    if (!KeywordCallInfo(ctx, id, &ci)) {
        SetError(ctx, MSG_FUNCTION_NOT_DEFINED);
        return;
    }
    // A required count of 255 marks a callee that reads its own arguments. Nothing after the "("
    // is parsed here then: count is passed as 16 and last stays 0.
    bool own = ci.required == 255;
    int req = own ? 0 : ci.required, opt = own ? 0 : ci.optional;
    // The pack has entries 0 to 16 and arguments start at 1, so 10 required plus 7 optional would
    // need entry 17 and is refused before anything is read.
    if (req + opt > 16) {
        SetError(ctx, MSG_INTERNAL_ERROR_3070_TOO_MANY_ARGUMENTS);
        return;
    }
    // The member chain of ?oleobject is the only name text a callee reads.
    uint32_t chain = 0;
    // The text is copied because reading the arguments replaces the current token. No "(" is
    // demanded on this path. The copy is freed on the error exit as well as after the call.
    if (id == KW_Q_OLEOBJECT) {
        chain = HeapDupText(ctx, ctx->token.text);
        if (!chain) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return;
        }
    } else if (!OpenParenthesis(ctx, id)) {
        return;
    }

    ArgumentPack pack;
    for (int j = 0; j <= 16; ++j) ClearValue(&pack.arg[j]);
    // An argument or the call itself may replace an argument's array block
    // (ArrayRedim): the pack is rebound with the other holders.
    ArrayPackPin pin(&pack);
    int count = 0, last = req + opt;
    bool fast = !own && FastPathsAllowed(ctx);
    if (own) {
        count = 16;
    } else {
        get_token(ctx);
        // With 1 required and 2 optional, "f(a)" fills entry 1, then stops at n = 2 because the
        // token is ")" and 1 argument is enough. A function without parameters skips the loop and
        // only has its ")" checked below.
        for (int n = 1; n <= last && !HasError(ctx); ++n) {
            if (IsToken(ctx, KW_RPAREN) && n - 1 >= req) break;
            // From the second round on the current token is a comma, since the delimiter check
            // below lets only "," or a sufficient ")" through. This steps over it to the next
            // argument.
            if (n > 1) {
                get_token(ctx);
                if (HasError(ctx)) break;
            }
            resultants tmp;
            ClearValue(&tmp);
            // SimpleArgument is a shortcut for the cases it can handle. When it returns false, the
            // full expression evaluator takes the same argument.
            if (!fast || !SimpleArgument(ctx, &tmp)) ProcessSubExpression(ctx, &tmp, 0, 0, nullptr);
            // The temporary has not reached the pack yet, so it is released separately here;
            // ReleasePack below deals with the arguments already stored.
            if (HasError(ctx)) {
                ReleaseTemp(ctx, &tmp);
                break;
            }
            // From here on the pack entry stands for the argument and tmp is not released.
            // VM_LOCKARRAY gives the entry its own hold on an array.
            CopyValue(ctx, &tmp, &pack.arg[n], 0, VK_VALUE | VD_VALUE | VM_LOCKARRAY);
            count = n;
            // After an argument only "," or ")" may follow, and "," while
            // required arguments are still missing.
            bool comma = IsToken(ctx, KW_COMMA);
            // With 2 required arguments, "f(a)" fails here, because ")" arrives at n = 1.
            // "f(a,b,c)" passes here, since the comma after b is legal, and fails at the check
            // after the loop.
            if (!comma && (n < req || !IsToken(ctx, KW_RPAREN))) {
                ErrorWithText(ctx, MSG_FUNCTION_SYNTAX_ILLEGAL_DELIMITER_FOUND, MSG_FUNCTION_MAY_NEED_MORE_PARAMETERS_OR_PERIOD);
                break;
            }
        }
        if (!HasError(ctx) && !IsToken(ctx, KW_RPAREN)) ErrorWithText(ctx, MSG_WRONG_NUMBER_OF_ARGUMENTS_IN_FUNCTION, MSG_OR_MISSING_PARENTHESIS);
        if (HasError(ctx)) {
            ReleasePack(ctx, &pack, last);
            if (chain) VFree(ctx, chain);
            return;
        }
    }

    // The heap handle is turned into a pointer only now, after all arguments have been evaluated,
    // not when the copy was made.
    CallWithPack(ctx, chain ? HeapPtr(ctx, chain) : ctx->token.text, id, r, &pack, own ? 1 : 0, count, last,
                 ci.argLow, ci.argHigh);
    if (chain) VFree(ctx, chain);
    if (!HasError(ctx)) get_token(ctx);
}

// ---- Special forms ----

// A "*" before the name: the name is that of a pointer variable.
bool PointerStar(ScriptContext* ctx) {
    // Looks at the raw text ahead of the current token, so it has to run before the get_token that
    // reads the name; the flag tells that call how to treat it. Without a star only blanks are
    // skipped.
    char* p = ctx->token.readPos;
    if (!p) return false;
    while (*p == ' ' || *p == '\t') ++p;
    ctx->token.readPos = p;
    if (*p != '*') return false;
    ctx->token.readPos = p + 1;
    ctx->token.flags |= TOKF_POINTER_PREFIX;
    return true;
}

// The pointer text held by the pointer variable whose marked name is in entry 0.
bool PointerOfEntryZero(ScriptContext* ctx, VarPointer* p, char* target) {
    // Returns false for a missing variable, a value that is not plain text or a text that does not
    // parse. Drop then passes over the name, and the type queries answer -1.
    if (!ctx->host.varTable) return false;
    char name[31];
    lstrcpynA(name, ctx->host.varTable[0].name, sizeof name);
    // The mark is the top bit of the first character; clearing it gives the name to look up, so
    // 0xC1 becomes 0x41, "A".
    name[0] = char(uint8_t(name[0]) & 0x7F);
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    int i = find_var(ctx, name, 0);
    if (i == NO_VAR_INDEX) return false;
    const ValueCore& v = ctx->host.varTable[i].value;
    if (!(v.type & VT_Q_TEXT) || (v.type & VT_Q_ARRAY) || !v.text) {
        keep.Dismiss();
        return false;
    }
    // The buffer takes one character more than VARPTR_MAX_LEN, so an overlong text is still
    // overlong when it is parsed and is not cut down to a permitted length.
    char text[VARPTR_MAX_LEN + 2];
    lstrcpynA(text, HeapPtr(ctx, v.text), sizeof text);
    if (!ParseVarPointer(ctx, text, p, target)) return false;
    keep.Dismiss();
    return true;
}

// A copy of the entry of a variable of another frame.
bool EntryInFrame(ScriptContext* ctx, int frame, const char* name, VarEntry* out, int* index) {
    // A table index means something only while its frame is active, so the entry is copied out.
    // The copy shares the variable's text handle and callers do not release it. If the name is
    // unknown, index is NO_VAR_INDEX and out stays unwritten.
    return WithVarFrame(ctx, frame, [&] {
        int i = FindVarIndex(ctx, name);
        if (i != NO_VAR_INDEX) *out = ctx->host.varTable[i];
        *index = i;
    });
}

// Only the last entry shrinks the table: with count 5, dropping index 4 leaves 4. Dropping index 2
// leaves a blank entry and count 5, so the indexes of other variables do not shift.
void DropEntry(ScriptContext* ctx, int i) {
    VarEntry& e = ctx->host.varTable[i];
    ReleaseValue(ctx, &e.value, i, VK_VAR);
    e.value.type = 0;
    memset(e.name, 0, sizeof e.name);
    e.marks = 0;
    if (i == ctx->vars.count - 1) --ctx->vars.count;
}

// Drops the named variable of frame, unless it is a pending assignment target.
bool DropInFrame(ScriptContext* ctx, int frame, const char* name) {
    // The lookup and the pending test both run inside the switched frame, because i is an index
    // into that frame's table. An unknown name is passed over without an error.
    return WithVarFrame(ctx, frame, [&] {
        int i = FindVarIndex(ctx, name);
        if (i != NO_VAR_INDEX && !IsPendingAssignTarget(ctx, i)) DropEntry(ctx, i);
    });
}

// Empties a cell of the array of entry (the current token is "[").
bool DropCell(ScriptContext* ctx, const ValueCore& array, bool clear) {
    // The subscripts are evaluated even when clear is false, because their tokens have to be
    // consumed either way. Only the cell is emptied; the array itself remains.
    ValueCore* cell = nullptr;
    if (!EvalSubscripts(ctx, ArrayOf(&array), &cell)) return false;
    if (clear && cell) {
        ReleaseValue(ctx, cell, QEL_CELL_VAR, VK_CELL);
        cell->type = 0;
    }
    get_token(ctx);
    return !HasError(ctx);
}

// Names are handled one by one as they are read, so an error at the second name leaves the first
// already dropped. No later step writes r: what InitValue puts there is the result.
void FormDrop(ScriptContext* ctx, resultants* r) {
    InitValue(ctx, r, VK_VALUE, 1);
    if (!OpenParenthesis(ctx, KW_DROP)) return;
    for (;;) {
        bool star = PointerStar(ctx);
        get_token(ctx);
        if (HasError(ctx)) return;
        if (ctx->token.kind != TK_VARIABLE) {
            SetError(ctx, MSG_DROP_CAN_ONLY_DROP_VARIABLES);
            return;
        }
        char name[31];
        // The name is saved before the next get_token replaces it. That token must be known first,
        // because a "[" turns dropping the variable into emptying one cell.
        lstrcpynA(name, ctx->token.text, sizeof name);
        if (star) {
            VarPointer p;
            char target[31];
            bool valid = PointerOfEntryZero(ctx, &p, target);
            VarEntry e;
            int i = NO_VAR_INDEX;
            if (valid && !EntryInFrame(ctx, p.frame, target, &e, &i)) return;
            get_token(ctx);
            if (HasError(ctx)) return;
            // The target is found through a copy of its entry, so the subscripts that follow are
            // evaluated in the calling frame, not in the frame the pointer names.
            if (valid && i != NO_VAR_INDEX && (e.value.type & VT_Q_ARRAY) && e.value.text &&
                IsToken(ctx, KW_LBRACKET)) {
                if (!DropCell(ctx, e.value, true)) return;
            } else if (valid && !DropInFrame(ctx, p.frame, target)) {
                return;
            }
        } else {
            int i = FindVarIndex(ctx, name);
            get_token(ctx);
            if (HasError(ctx)) return;
            bool pending = i != NO_VAR_INDEX && IsPendingAssignTarget(ctx, i);
            if (i != NO_VAR_INDEX && (ctx->host.varTable[i].value.type & VT_Q_ARRAY) &&
                ctx->host.varTable[i].value.text && IsToken(ctx, KW_LBRACKET)) {
                // A copy of the value is passed, so evaluating the subscripts does not depend on a
                // reference into the variable table. For a pending assignment target they are
                // still read, but the cell is kept.
                ValueCore array = ctx->host.varTable[i].value;
                if (!DropCell(ctx, array, !pending)) return;
            } else if (i != NO_VAR_INDEX && !pending) {
                DropEntry(ctx, i);
            }
        }
        if (IsToken(ctx, KW_COMMA)) continue;
        if (IsToken(ctx, KW_RPAREN)) {
            get_token(ctx);
            return;
        }
        ErrorWithText(ctx, MSG_WRONG_NUMBER_OF_ARGUMENTS_IN_FUNCTION, MSG_OR_MISSING_PARENTHESIS);
        return;
    }
}

// IsDefined, VarType and ObjectTypeGet.
void FormTypeOf(ScriptContext* ctx, int form, resultants* r) {
    InitValue(ctx, r, VK_VALUE, 0);
    if (!OpenParenthesis(ctx, form)) return;
    bool star = PointerStar(ctx);
    get_token(ctx);
    if (HasError(ctx)) return;
    int answer = 0;
    bool have = false;
    uint32_t typeWord = 0;
    int vt = 0;
    // Exactly one token is skipped here, so VarType(5) gives -1, while VarType(5+1) fails at the
    // check for ")".
    if (ctx->token.kind != TK_VARIABLE) {
        answer = -1;
        get_token(ctx);
        if (HasError(ctx)) return;
    } else {
        VarEntry e;
        if (star) {
            VarPointer p;
            char target[31];
            int i = NO_VAR_INDEX;
            if (!PointerOfEntryZero(ctx, &p, target)) answer = -1;
            else if (!EntryInFrame(ctx, p.frame, target, &e, &i)) return;
            have = answer == 0 && i != NO_VAR_INDEX && (e.value.type & VT_Q_HASVALUE);
        } else {
            ErrorWordKeeper keep(ctx, ErrorKeep::Always);
            int i = find_var(ctx, ctx->token.text, 0);
            if (i == NO_VAR_INDEX) {
                // Asking about an unknown variable is a normal question, so the error raised by
                // the lookup is taken back and the answer stays 0.
                keep.Restore();
            } else {
                keep.Dismiss();
                e = ctx->host.varTable[i];
            }
            have = i != NO_VAR_INDEX;
        }
        get_token(ctx);
        if (HasError(ctx)) return;
        if (have) {
            typeWord = e.value.type;
            vt = e.value.variant.vt;
            if (IsToken(ctx, KW_LBRACKET)) {
                if ((e.value.type & VT_Q_ARRAY) && e.value.text) {
                    ValueCore* cell = nullptr;
                    if (!EvalSubscripts(ctx, ArrayOf(&e.value), &cell)) return;
                    // Subscripts may be valid and still lead to no cell. Type 0 then makes
                    // IsDefined answer 0.
                    typeWord = cell ? cell->type : 0;
                    vt = cell ? cell->variant.vt : 0;
                    get_token(ctx);
                    if (HasError(ctx)) return;
                } else if ((e.value.type & VT_Q_VARIANT) && (e.value.variant.vt & VT_ARRAY)) {
                    resultants shared, element;
                    ClearValue(&shared);
                    ClearValue(&element);
                    // This is a borrowed view of the variable's variant and is never released
                    // here. Only element is released, and its type and vt have to be read before
                    // that.
                    shared.variant = e.value.variant;
                    shared.type = e.value.type;
                    shared.variable = 0;  // shares the variable's array
                    ComArrayElementGet(ctx, &shared, &element);
                    if (HasError(ctx)) {
                        ReleaseValue(ctx, &element, 0, VK_VALUE);
                        return;
                    }
                    typeWord = element.type;
                    vt = element.variant.vt;
                    ReleaseValue(ctx, &element, 0, VK_VALUE);
                    get_token(ctx);
                    if (HasError(ctx)) return;
                }
            }
        }
    }
    if (!IsToken(ctx, KW_RPAREN)) {
        ErrorWithText(ctx, MSG_WRONG_NUMBER_OF_ARGUMENTS_IN_FUNCTION, MSG_OR_MISSING_PARENTHESIS);
        return;
    }
    if (form == KW_OBJECTTYPEGET) {
        char name[64] = "";
        // Anything that is not a variant, including a missing variable, gives an empty text and no
        // error.
        if (have && (typeWord & VT_Q_VARIANT)) ComTypeName(ctx, vt, name);
        if (!SetResultText(ctx, r, name)) return;
    } else if (form == KW_VARTYPE) {
        // Only the low 16 bits of the type word are returned: 0x00010020 gives 32.
        SetResultInt(r, have ? int32_t(typeWord & 0xFFFF) : answer);
    } else {
        SetResultInt(r, have ? (typeWord != 0) : answer);
    }
    get_token(ctx);
}

// ?makepointer, PtrGlobal, PtrGlobalDefine, PtrGlobalTest and PtrPersistent.
void FormPointer(ScriptContext* ctx, int form, resultants* r) {
    InitValue(ctx, r, VK_VALUE, 1);
    if (!OpenParenthesis(ctx, form)) return;
    if (form == KW_PTRGLOBALDEFINE && ctx->vars.frameId != 0) {
        ErrorWithText(ctx, MSG_POINTER_ERROR, MSG_PTRGLOBALDEFINE_MAY_ONLY_BE_CALLED_FROM_MAIN);
        return;
    }
    // The PtrGlobal family works in the main table also inside a function.
    VarFrameSave save;
    bool switched = false;
    auto goMain = [&]() -> bool {
        // Frame 0 is the main table. Nothing is saved when it is already active, and ?makepointer
        // stays in the caller's frame.
        if (form == KW_Q_MAKEPOINTER || ctx->vars.frameId == 0) return true;
        if (!VarFrameSwitch(ctx, 0, &save)) {
            SetError(ctx, MSG_UNABLE_TO_ACCESS_VARIABLE_VIA_POINTER);
            return false;
        }
        switched = true;
        return true;
    };
    auto goBack = [&]() -> bool {
        if (!switched) return true;
        // Cleared before the restore, so a failed restore is not tried again and further calls do
        // nothing. The shared error exits rely on this after PtrPersistent has already gone back.
        switched = false;
        if (!VarFrameRestore(ctx, &save)) {
            SetError(ctx, MSG_ERROR_ACCESSING_VARIABLE_TABLE);
            return false;
        }
        return true;
    };
    // Back to the calling frame after an error: the error stands.
    auto goBackKeepingError = [&] {
        ErrorWordKeeper keep(ctx, ErrorKeep::Always);
        goBack();
    };
    // The switch has to come before the name is read, because get_token works on the variable
    // table that is active at that moment.
    if (!goMain()) return;

    if (form == KW_PTRPERSISTENT) ctx->token.flags |= TOKF_PERSISTENT;
    if (form == KW_Q_MAKEPOINTER || form == KW_PTRGLOBALDEFINE) ctx->token.flags |= TOKF_NEW_VARIABLE;
    get_token(ctx);
    // The flag is removed before the error check, so it cannot carry over to later names on either
    // path.
    ctx->token.flags &= ~TOKF_PERSISTENT;
    if (HasError(ctx)) {
        if (form == KW_PTRPERSISTENT && ctx->err.error == MSG_VARIABLE_NAME_TOO_LONG) {
            // The general error is cleared first, so the pointer error with its own text takes its
            // place.
            SetError(ctx, 0);
            ErrorWithText(ctx, MSG_POINTER_ERROR, MSG_PERSISTENT_VARIABLE_NAME_CANNOT_BE_LONGER);
        }
        goBackKeepingError();
        return;
    }
    if (ctx->token.kind != TK_VARIABLE) {
        if (form == KW_Q_MAKEPOINTER) SetError(ctx, MSG_MAKEPOINTER_NOT_VARIABLE_NAME);
        else ErrorWithText(ctx, MSG_POINTER_ERROR, MSG_NOT_VARIABLE_NAME);
        goBackKeepingError();
        return;
    }
    char name[31];
    // The name is kept because PtrPersistent looks it up again after other tokens and a whole
    // expression have been read.
    lstrcpynA(name, ctx->token.text, sizeof name);
    int answer = 1;
    bool isNew = false;
    auto fail = [&](int message) {
        ErrorWithText(ctx, MSG_POINTER_ERROR, message);
        goBackKeepingError();
    };
    if (form != KW_Q_MAKEPOINTER) {
        int i = FindVarIndex(ctx, name);
        if (i == NO_VAR_INDEX) return fail(MSG_UNABLE_TO_CREATE_POINTER_VARIABLE);
        VarEntry& e = ctx->host.varTable[i];
        switch (form) {
        case KW_PTRGLOBAL:
            // A type of exactly VT_Q_DECLARED means the name has an entry but no value yet.
            // PtrGlobal fails on it, while PtrGlobalTest answers 0.
            if (e.value.type == VT_Q_DECLARED) return fail(MSG_VARIABLE_NOT_FOUND);
            if (!(e.marks & 1)) return fail(MSG_NOT_GLOBAL_VARIABLE);
            break;
        case KW_PTRGLOBALTEST: answer = (e.value.type != VT_Q_DECLARED && (e.marks & 1)) ? 1 : 0; break;
        // Bit 0 of marks is what PtrGlobal and PtrGlobalTest look for. PtrGlobalDefine sets it
        // even if the variable has no value yet.
        case KW_PTRGLOBALDEFINE: e.marks |= 1; break;
        // Only a variable without a value takes the initial value. On later calls the expression
        // is still evaluated, but its result is released unused.
        case KW_PTRPERSISTENT: isNew = e.value.type == VT_Q_DECLARED; break;
        }
    }
    char text[VARPTR_MAX_LEN + 1];
    // Built before the frame is switched back: for the PtrGlobal family frameId is still 0 here,
    // so the pointer names the main table.
    MakeVarPointerText(ctx, ctx->vars.frameId, name, text);

    get_token(ctx);
    if (HasError(ctx)) {
        goBackKeepingError();
        return;
    }
    if (form == KW_PTRPERSISTENT) {
        if (!IsToken(ctx, KW_COMMA)) {
            ErrorWithText(ctx, MSG_WRONG_NUMBER_OF_ARGUMENTS_IN_FUNCTION, MSG_OR_MISSING_PARENTHESIS);
            goBackKeepingError();
            return;
        }
        // The initial value is an expression of the calling function.
        if (!goBack()) return;
        get_token(ctx);
        resultants value;
        ClearValue(&value);
        if (!HasError(ctx)) ProcessSubExpression(ctx, &value, 0, 0, nullptr);
        if (HasError(ctx)) {
            ReleaseTemp(ctx, &value);
            return;
        }
        if (isNew) {
            if (!goMain()) {
                ReleaseTemp(ctx, &value);
                return;
            }
            int i = FindVarIndex(ctx, name);
            // The lookup is repeated because evaluating the expression may have changed the table
            // or given this very variable a value. In that case the value stays as it is.
            if (i != NO_VAR_INDEX && ctx->host.varTable[i].value.type == VT_Q_DECLARED) {
                VarEntry& e = ctx->host.varTable[i];
                // The value's texts move into the variable; an array gets the
                // variable's own hold.
                CopyValue(ctx, &value, &e.value, i, VK_VALUE | VD_VAR | VM_LOCKARRAY);
                e.value.type &= ~VT_Q_FOREACH;
                if (e.value.type & VT_Q_VARIANT) {
                    // A variant that belongs to a variable is copied, so both keep their own. One
                    // that belongs to no variable is simply taken over.
                    if (value.variable != QEL_NO_VAR) ComVariantCopy(ctx, e.value.type, &value, &e.value);
                    value.variable = uint16_t(i);  // the variant now belongs to the variable
                }
                // Without this, ReleaseTemp below would free the texts the variable now holds.
                value.type &= ~(VT_Q_TEXT | VT_Q_WIDE);
                value.text = value.wide = 0;
            }
            ErrorWordKeeper keep(ctx, ErrorKeep::OverNew);
            goBack();
            keep.Restore();
        }
        ReleaseTemp(ctx, &value);
        if (HasError(ctx)) return;
    }
    if (!IsToken(ctx, KW_RPAREN)) {
        ErrorWithText(ctx, MSG_WRONG_NUMBER_OF_ARGUMENTS_IN_FUNCTION, MSG_OR_MISSING_PARENTHESIS);
        goBackKeepingError();
        return;
    }
    // The caller's table has to be back before the final get_token, which reads the source after
    // the ")".
    if (!goBack()) return;
    if (form == KW_PTRGLOBALTEST) SetResultInt(r, answer);
    else if (!SetResultText(ctx, r, text)) return;
    get_token(ctx);
}

void SpecialForm(ScriptContext* ctx, int id, resultants* r) {
    switch (id) {
    case KW_DROP: FormDrop(ctx, r); return;
    case KW_ISDEFINED:
    case KW_VARTYPE:
    case KW_OBJECTTYPEGET: FormTypeOf(ctx, id, r); return;
    case KW_Q_MAKEPOINTER:
    case KW_PTRGLOBAL:
    case KW_PTRGLOBALDEFINE:
    case KW_PTRGLOBALTEST:
    case KW_PTRPERSISTENT: FormPointer(ctx, id, r); return;
    default: SetError(ctx, MSG_FUNCTION_NOT_DEFINED); return;
    }
}

}  // namespace

// Each unary operator, and each argument evaluated through it, can come back here recursively, so
// the stack is checked before anything else.
void EvalFactor(ScriptContext* ctx, resultants* r) {
    if (EvalStackExhausted(ctx)) return;
    CurrentToken& t = ctx->token;
    if (t.kind != TK_KEYWORD) {
        EvalPrimary(ctx, r);
        return;
    }
    // t refers to the live token and changes with get_token, so the operator's id is copied first.
    int id = t.id;
    switch (KeywordKindOf(ctx, id)) {
    case KK_UNARY:
        get_token(ctx);
        if (HasError(ctx)) return;
        if (id == KW_MUL && t.kind == TK_KEYWORD && t.id == KW_Q_OLEOBJECT) {
            // The COM part follows the pointer of a member chain itself.
            t.flags |= TOKF_OBJECT_CHAIN;
            EvalFactor(ctx, r);
            return;
        }
        // The operand is evaluated before the operator is applied, so in a row of unary operators
        // the rightmost one acts first.
        EvalFactor(ctx, r);
        if (HasError(ctx)) return;
        ApplyUnaryOp(ctx, id, r);
        return;
    case KK_FUNCTION: CallFunction(ctx, r); return;
    case KK_SPECIAL: SpecialForm(ctx, id, r); return;
    default: EvalPrimary(ctx, r); return;
    }
}

// Takes over the pack: entries 0 to last are released here even when the call fails, so the caller
// must not release them again. held has 17 places, so last may be at most 16.
void CallWithPack(ScriptContext* ctx, const char* name, int id, resultants* r, ArgumentPack* pack, int own,
                  int count, int last, uint32_t argLow, uint32_t argHigh) {
    // Every array argument is held once more for the duration of the call.
    uint32_t held[17];
    for (int j = 0; j <= last; ++j) {
        held[j] = 0;
        if ((pack->arg[j].type & VT_Q_ARRAY) && pack->arg[j].text) {
            held[j] = pack->arg[j].text;
            ArrayAddHolder(ArrayOf(&pack->arg[j]));
        }
    }
    CallFunctionById(ctx, name, id, r, pack, own, count, argLow, argHigh);
    // A result that is one of the argument arrays (a function that returns
    // its parameter) outlives the pack: it stays a value that holds nothing.
    ArrayBlockHeader* kept = (r->type & VT_Q_ARRAY) && r->text ? ArrayOf(r) : nullptr;
    // For a returned array held only by the pack, the holders go from 1 to 2 for the call and 3
    // here, then back to 1 in the loop. The last line lowers them to 0 without freeing the block,
    // so r can still use it.
    if (kept) ArrayAddHolder(kept);
    for (int j = 0; j <= last; ++j) {
        // The extra hold moved with the array when its block was replaced.
        if (held[j] && (pack->arg[j].type & VT_Q_ARRAY) && pack->arg[j].text) {
            // The handle goes through a local variable, so the pack entry keeps its own for the
            // ReleaseValue below, which lets go of the pack's hold.
            uint32_t slot = pack->arg[j].text;
            ReleaseMyArray(ctx, &slot, 0);
        }
        // (A plain number holds nothing to let go of.)
        const resultants& a = pack->arg[j];
        if ((a.type & ~uint32_t(VT_Q_INT | VT_Q_FLOAT)) || a.wide) ReleaseValue(ctx, &pack->arg[j], 0, VK_VALUE);
    }
    if (kept && kept->holders > 0) --kept->holders;
}
