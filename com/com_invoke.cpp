// com_invoke.cpp: member calls and property access through IDispatch: the
// object expression obj.Member(args).Member = value (the ?oleobject token),
// resolving the object, reading member names and argument lists, building
// the DISPPARAMS from the type information and the member cache, Invoke,
// writing by-reference results back into the script's variables, and the
// report of a failing call.
#include "com/com_value.h"
#include "com/clr_host.h"
#include "com/com_builder.h"
#include "com/com_services.h"
#include "engine/array_store.h"
#include "engine/errors.h"
#include "engine/evaluator.h"
#include "engine/heap.h"
#include "engine/keywords.h"
#include "engine/values.h"
#include "engine/var_frames.h"
#include "engine/var_pointers.h"
#include "engine/variables.h"

#include <dispex.h>
#include <new>
#include <stdio.h>
#include <string.h>
#include <vector>

namespace {

// The same locale id goes to GetIDsOfNames, to the type library's name hashes and to Invoke, so
// that a member is looked up and called under one locale.
const LCID kLocale = 0x400;

// IDispatchEx, asked for by its identifier (not every import library has it).
const IID kIidDispatchEx = {0xA6EF9860, 0xC720, 0x11D0, {0x93, 0x37, 0x00, 0xA0, 0xC9, 0x0D, 0xCA, 0xA9}};

// An id is compared only when the token is a keyword, so the id field of some other kind of token
// cannot match by chance.
bool IsTok(ScriptContext* ctx, int id) { return ctx->token.kind == TK_KEYWORD && ctx->token.id == id; }

// A null position comes back as null, so callers can skip first and test the result once.
const char* SkipBlanks(const char* p) {
    while (p && (*p == ' ' || *p == '\t')) ++p;
    return p;
}

// Empties an argument's value but keeps where it is written back to.
void ClearKeepingLink(ScriptContext* ctx, resultants* v) {
    // The link is saved around the clear because the write-back loop in BuildParams still needs
    // variable, frame and cell after the value itself has been replaced.
    uint16_t var = v->variable, frame = v->frame;
    void* cell = v->cell;
    ClearValueCore(ctx, v);
    v->variable = var;
    v->frame = frame;
    v->cell = cell;
}

// The text from..to as a terminated string in out, cut to its size.
template <size_t N> void CopySpan(char (&out)[N], const char* from, const char* to) {
    // One byte is kept for the terminator: with N = 31, a span of 40 bytes is cut to 30. The end
    // must not lie before the start, as the difference is taken as an unsigned size.
    size_t n = size_t(to - from) < N - 1 ? size_t(to - from) : N - 1;
    memcpy(out, from, n);
    out[n] = 0;
}

// The dot is not a name byte, so callers that accept dotted names test for it themselves. Bytes
// above 127 end a name.
bool IsNameByte(char c) {
    unsigned char u = (unsigned char)c;
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// There is no destructor, so a copy shares the value and the BSTR. The copy stored in the args
// vector is the owner, and the cleanup in BuildParams frees both.
struct CallArg {
    resultants v;
    VARTYPE explicitType = 0;
    bool omitted = false;
    BSTR netType = nullptr;   // a .NET type name given as the prefix (owned)
};

// The member chain text and the position in it.
class CParseObject {
public:
    // A null text gives an empty chain, for which Component returns false at once; a text longer
    // than the buffer is cut.
    CParseObject(ScriptContext* c, const char* text) : ctx(c) {
        lstrcpynA(chain, text ? text : "", sizeof chain);
    }
    virtual ~CParseObject() {}
    // The next component of the chain text; false when it is used up.
    bool Component(char* out, size_t size, bool* tooLong) {
        *tooLong = false;
        // With "Sheets.Count" the first call yields "Sheets" and leaves pos after the dot, the
        // second yields "Count", and the third returns false without touching out.
        if (!chain[pos]) return false;
        size_t n = 0;
        while (chain[pos] && chain[pos] != '.') {
            // A component that does not fit is still skipped up to its dot, so pos stays on a
            // component boundary while tooLong tells the caller that out holds a cut name.
            if (n + 1 < size) out[n++] = chain[pos];
            else *tooLong = true;
            ++pos;
        }
        out[n] = 0;
        if (chain[pos] == '.') ++pos;
        return true;
    }
    bool ChainLeft() const { return chain[pos] != 0; }
    // A "." on the line continues the chain: the text after it becomes the chain.
    bool ContinueFromLine() {
        // To be called only once Component has returned false: the new text overwrites the chain
        // and pos goes back to 0, so parts not yet read would be lost.
        const char* p = SkipBlanks(ctx->token.readPos);
        if (!p || *p != '.') return false;
        ++p;
        p = SkipBlanks(p);
        size_t n = 0;
        while (IsNameByte(*p) || *p == '.') {
            if (n + 1 < sizeof chain) chain[n++] = *p;
            ++p;
        }
        chain[n] = 0;
        pos = 0;
        ctx->token.readPos = const_cast<char*>(p);
        return true;
    }
    // "(" next on the line: consumed as the current token.
    bool OpenArgs() {
        // The line is peeked at before a token is read, so when no "(" follows, the current token
        // and the read position stay as they were for whoever parses next.
        const char* p = SkipBlanks(ctx->token.readPos);
        if (!p || *p != '(') return false;
        get_token(ctx);
        return !HasError(ctx) && IsTok(ctx, KW_LPAREN);
    }
    ScriptContext* ctx;
    char chain[TEXTBUF + 2];
    int pos = 0;
};

// The wide form of an ANSI text in the context's code page.
BSTR WideName(ScriptContext* ctx, const char* s) {
    // The count includes the terminator: "Name" gives 5, so a BSTR of 4 characters is allocated
    // and the second conversion writes the fifth into the room SysAllocStringLen adds. A failed
    // conversion gives an empty BSTR; null comes back only when the allocation fails.
    int n = MultiByteToWideChar(ctx->settings.codePage, 0, s, -1, nullptr, 0);
    BSTR b = SysAllocStringLen(nullptr, UINT(n > 0 ? n - 1 : 0));
    if (b && n > 0) MultiByteToWideChar(ctx->settings.codePage, 0, s, -1, b, n);
    return b;
}

// Flattens a type description into a single VARTYPE by recursion: a pointer to VT_I4 (3) becomes
// VT_BYREF | VT_I4, which is 0x4003. A result of 0 means that no type is known, and BuildParams
// then converts the argument without a declared one.
VARTYPE TypeDescToVt(ITypeInfo* ti, const TYPEDESC* td, int depth = 0) {
    // Pointers, arrays and aliases can nest, so the depth limit ends the recursion on a
    // description that is too deep or refers back to itself.
    if (depth > 16) return 0;
    switch (td->vt) {
    case VT_PTR: return VARTYPE(VT_BYREF | TypeDescToVt(ti, td->lptdesc, depth + 1));
    case VT_SAFEARRAY: return VARTYPE(VT_ARRAY | TypeDescToVt(ti, td->lptdesc, depth + 1));
    case VT_CARRAY: return VARTYPE(28 + TypeDescToVt(ti, &td->lpadesc->tdescElem, depth + 1));
    case VT_VOID:
    case VT_HRESULT: return 0;
    case VT_USERDEFINED: {
        ITypeInfo* ref = nullptr;
        if (FAILED(ti->GetRefTypeInfo(td->hreftype, &ref)) || !ref) return 0;
        TYPEATTR* a = nullptr;
        VARTYPE r = 0;
        if (SUCCEEDED(ref->GetTypeAttr(&a))) {
            switch (a->typekind) {
            case TKIND_ENUM: r = VT_I4; break;
            case TKIND_RECORD: r = 36; break;
            // A dual interface can be called through IDispatch and is passed as such; other plain
            // interfaces are passed as IUnknown.
            case TKIND_INTERFACE: r = (a->wTypeFlags & TYPEFLAG_FDUAL) ? VT_DISPATCH : VT_UNKNOWN; break;
            case TKIND_DISPATCH: r = VT_DISPATCH; break;
            case TKIND_COCLASS: r = (a->wTypeFlags & TYPEFLAG_FDISPATCHABLE) ? VT_DISPATCH : VT_UNKNOWN; break;
            // The alias is resolved against ref and not ti, because a type reference inside a
            // description is valid only for the type info that holds it.
            case TKIND_ALIAS: r = TypeDescToVt(ref, &a->tdescAlias, depth + 1); break;
            default: r = 0;
            }
            // The attributes belong to ref, so they are given back before ref itself is released.
            ref->ReleaseTypeAttr(a);
        }
        ref->Release();
        return r;
    }
    default: return td->vt;
    }
}

void FuncParams(ITypeInfo* ti, const FUNCDESC* fd, CDispParams* d) {
    int n = 0;
    // At most 32 parameters are described. BuildParams checks an index against paramCount, so an
    // argument beyond that is converted without a declared type or direction.
    for (int k = 0; k < fd->cParams && n < 32; ++k) {
        const ELEMDESC& e = fd->lprgelemdescParam[k];
        // Skipping the result keeps the remaining indexes in step with the argument positions in
        // the script, which BuildParams uses to index types and flags.
        if (e.paramdesc.wParamFlags & PARAMFLAG_FRETVAL) continue;   // the result, not an argument
        d->types[n] = TypeDescToVt(ti, &e.tdesc);
        // Only the in bit (1) and the out bit (2) are kept, so an in/out parameter gives 3, and 0
        // means that the library states no direction.
        d->flags[n] = USHORT(e.paramdesc.wParamFlags & 3);
        ++n;
    }
    d->paramCount = n;
    d->optionalCount = fd->cParamsOpt;
    d->described = 1;
}

// Binds the member name in the type information with the invoke kinds; 1
// when something was found (the description is filled).
int BindMember(ITypeInfo* ti, BSTR name, WORD flags, CDispParams* d, int slot) {
    ITypeComp* comp = nullptr;
    if (FAILED(ti->GetTypeComp(&comp)) || !comp) return 0;
    ITypeInfo* found = nullptr;
    DESCKIND kind = DESCKIND_NONE;
    BINDPTR bp = {};
    ULONG hash = LHashValOfNameSys(SYS_WIN32, kLocale, name);
    // Bind can succeed without finding the name. The kind is then DESCKIND_NONE, no branch below
    // applies and the function returns 0.
    HRESULT hr = comp->Bind(name, hash, flags, &found, &kind, &bp);
    comp->Release();
    if (FAILED(hr)) return 0;
    int ok = 0;
    if (kind == DESCKIND_FUNCDESC && bp.lpfuncdesc) {
        const FUNCDESC* fd = bp.lpfuncdesc;
        // Slot 0 receives the full parameter description. Slot 1 adds just the value type and
        // invoke kind of a second put function, so the description from slot 0 survives.
        if (slot == 0) {
            FuncParams(found, fd, d);
            d->kinds[0] = fd->invkind;
        } else {
            // The second put function gives the value type of its last parameter.
            if (fd->cParams > 0) d->putValueType = TypeDescToVt(found, &fd->lprgelemdescParam[fd->cParams - 1].tdesc);
            d->kinds[1] = fd->invkind;
        }
        // The description is released through found, the type info that supplied it, and therefore
        // before found is released at the end.
        found->ReleaseFuncDesc(bp.lpfuncdesc);
        ok = 1;
    } else if (kind == DESCKIND_VARDESC && bp.lpvardesc) {
        if (slot == 0) {
            // A variable of the interface is described as one parameter, its own value, so that a
            // put converts the new value to the variable's type.
            d->paramCount = 1;
            d->types[0] = TypeDescToVt(found, &bp.lpvardesc->elemdescVar.tdesc);
            d->flags[0] = 0;
            d->described = 1;
            d->kinds[0] = (flags & INVOKE_PROPERTYGET) ? INVOKE_PROPERTYGET : INVOKE_PROPERTYPUT;
        }
        found->ReleaseVarDesc(bp.lpvardesc);
        ok = 1;
    } else if (kind == DESCKIND_TYPECOMP && bp.lptcomp) {
        // A nested type component does not count as a member: its reference is dropped and ok
        // stays 0, which lets LookupMember go on to the library search.
        bp.lptcomp->Release();
    }
    if (found) found->Release();
    return ok;
}

// A name the interface cannot bind: the functions of that name anywhere in
// the type library, the one with the member's id giving the parameters.
void FindInLibrary(ITypeInfo* ti, BSTR name, CDispParams* d) {
    // d->typeId must be set before the call, as functions are matched by it; LookupMember does
    // this. When nothing matches, d is left undescribed.
    ITypeLib* lib = nullptr;
    UINT index = 0;
    if (FAILED(ti->GetContainingTypeLib(&lib, &index)) || !lib) return;
    ITypeInfo* infos[16] = {};
    MEMBERID ids[16];
    // FindName reads this as the capacity of the two arrays and replaces it with the number of
    // entries it filled.
    USHORT found = 16;
    ULONG hash = LHashValOfNameSys(SYS_WIN32, kLocale, name);
    if (SUCCEEDED(lib->FindName(name, hash, infos, ids, &found))) {
        for (USHORT k = 0; k < found; ++k) {
            if (!infos[k]) continue;
            // Once a function has described d, the remaining entries are visited just to release
            // their type infos.
            if (ids[k] != MEMBERID_NIL && !d->described) {
                TYPEATTR* attr = nullptr;
                if (SUCCEEDED(infos[k]->GetTypeAttr(&attr))) {
                    for (UINT f = 0; f < attr->cFuncs && !d->described; ++f) {
                        FUNCDESC* fd = nullptr;
                        if (FAILED(infos[k]->GetFuncDesc(f, &fd))) continue;
                        if (fd->memid == d->typeId) {
                            FuncParams(infos[k], fd, d);
                            d->kinds[0] = fd->invkind;
                        }
                        infos[k]->ReleaseFuncDesc(fd);
                    }
                    infos[k]->ReleaseTypeAttr(attr);
                }
            }
            infos[k]->Release();
        }
    }
    lib->Release();
}

}  // namespace

// One member call on one handle, and the rest of the chain after it.
class CInvoke {
public:
    CInvoke(ScriptContext* c) : ctx(c) {}
    virtual ~CInvoke() {}
    int Execute(const char* chainText, resultants* result);

private:
    int ResolveObject(CParseObject& parser, ValueCore* holder, CComObjectAg** handle, bool* temp);
    int BuildParams(CComObjectAg* h, CParseObject& parser, const char* member, bool hasArgs, resultants* result);
    int ReadArguments(std::vector<CallArg>& args, std::vector<BSTR>& names);
    HRESULT LookupMember(CComObjectAg* h, std::vector<BSTR>& names, bool put, CDispParams* d,
                         std::vector<DISPID>& ids);
    void ReportInvokeFailure(HRESULT hr, bool put, EXCEPINFO* ex, UINT argErr, std::vector<CallArg>& args);
    void ParameterErrorText(int n, const resultants& arg);
    int ConstantMember(CComObjectAg* h, CParseObject& parser, const char* member, bool hasArgs, resultants* out);

    ScriptContext* ctx;
    // Set anew by BuildParams for each member of the chain. ReadArguments accepts .NET type
    // prefixes only when it is set, and the write-back of arguments is left out when it is.
    bool dotNet_ = false;   // the object is a .NET object
    // These three fields say where the object itself came from. BuildParams compares them with the
    // link of each argument, so that an object passed to its own method is not overwritten by the
    // write-back.
    uint16_t objVariable = QEL_NO_VAR;
    uint16_t objFrame = QEL_NO_FRAME;
    void* objCell = nullptr;
};

// On success with *temp set, holder owns the value behind *handle and the caller clears it after
// the call. Without *temp the handle belongs to the variable or array cell, and the caller must
// not free it.
int CInvoke::ResolveObject(CParseObject& parser, ValueCore* holder, CComObjectAg** handle, bool* temp) {
    *handle = nullptr;
    *temp = false;
    char first[40];
    bool tooLong;
    // The buffer holds 31 characters while a name may have 30, so a name of exactly 31 is not
    // reported by Component and is caught by the length test. This keeps the folded name within
    // its 31 bytes.
    if (!parser.Component(first, 32, &tooLong) || tooLong || strlen(first) > 30) {
        SetError(ctx, tooLong || strlen(first) > 30 ? MSG_OLE_OBJECT_METHOD_NAME_TOO_LONG : MSG_OLE_OBJECT_OBJECT_DOES_NOT_EXIST_OR);
        return 0;
    }
    char folded[31];
    FoldVarName(first, folded);
    int i = FindVarIndex(ctx, folded);
    if (i == NO_VAR_INDEX || !(ctx->host.varTable[i].value.type & VT_Q_HASVALUE)) {
        SetError(ctx, MSG_OLE_OBJECT_OBJECT_DOES_NOT_EXIST_OR);
        return 0;
    }
    objVariable = uint16_t(i);
    objFrame = ctx->vars.frameId;
    const ValueCore* src = &ctx->host.varTable[i].value;
    resultants viaPointer;
    ClearValue(&viaPointer);
    // In this form the variable or array element holds a pointer to the variable with the object.
    // The flag is cleared once the pointer has been followed; if it is still set after the
    // branches below, there was no pointer to follow and an error is raised.
    bool pointerForm = (ctx->token.flags & TOKF_OBJECT_CHAIN) != 0;
    if (pointerForm && (src->type & VT_Q_TEXT) && !(src->type & VT_Q_ARRAY)) {
        if (!GetViaPointer(ctx, &viaPointer, HeapPtr(ctx, src->text))) return 0;
        // The object now lives in the variable pointed to, so its identity for the write-back test
        // moves there too.
        objVariable = viaPointer.variable;
        objFrame = viaPointer.frame;
        src = &viaPointer;
        pointerForm = false;
    }
    ValueCore element = {};
    bool haveElement = false;
    if ((src->type & VT_Q_ARRAY) && src->text) {
        get_token(ctx);
        if (HasError(ctx)) return 0;
        if (!IsTok(ctx, KW_LBRACKET)) {
            SetError(ctx, MSG_ARRAY_VARIABLE_MUST_INCLUDE_DIMENSIONS);
            return 0;
        }
        ValueCore* cell = nullptr;
        if (!EvalSubscripts(ctx, ArrayOf(src), &cell)) return 0;
        if (!cell || cell->type == 0) {
            SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
            return 0;
        }
        // An array element has no variable index of its own, so the marker QEL_CELL_VAR and the
        // cell address together identify it.
        objVariable = QEL_CELL_VAR;
        objCell = cell;
        if (pointerForm) {
            if (!(cell->type & VT_Q_TEXT) || !GetViaPointer(ctx, &viaPointer, HeapPtr(ctx, cell->text))) {
                if (!HasError(ctx)) SetError(ctx, MSG_NOT_VARIABLE_POINTER);
                return 0;
            }
            src = &viaPointer;
            pointerForm = false;
        } else {
            src = cell;
        }
        // A variant element is copied because ToObjectHandle converts its value in place; the cell
        // keeps its variant and the copy becomes the handle.
        if (src->type & VT_Q_VARIANT) {
            element.type = src->type;
            ComVariantCopy(ctx, src->type, src, &element);
            if (HasError(ctx)) return 0;
            haveElement = true;
        }
    } else if ((src->type & VT_Q_VARIANT) && (src->variant.vt & VT_ARRAY)) {
        int32_t subs[5];
        int n = ReadSubscripts(ctx, subs);
        if (n < 0) return 0;
        // This plain copy gives CResultVar something it may modify. It is not cleared, since the
        // array still belongs to the variable.
        ValueCore arr = *src;
        CResultVar a(ctx, &arr);
        if (!a.SafeArrayElementGet(n, subs, &element)) return 0;
        haveElement = true;
        // An element fetched from a safe array is a separate value with no variable behind it, so
        // no argument can match it in the write-back test.
        objVariable = QEL_NO_VAR;
        if (pointerForm) {
            ClearValueCore(ctx, &element);
            SetError(ctx, MSG_UNABLE_TO_ACCESS_VARIABLE_VIA_POINTER);
            return 0;
        }
    }
    if (pointerForm) {
        SetError(ctx, MSG_NOT_VARIABLE_POINTER);
        return 0;
    }
    if (haveElement) {
        *holder = element;
        *temp = true;
        // The element may already be an object value. Otherwise it must be a variant, which is
        // converted to a handle inside holder.
        if (!IsObjectValue(holder)) {
            CResultVar r(ctx, holder);
            if (!(holder->type & VT_Q_VARIANT)) {
                ClearValueCore(ctx, holder);
                SetError(ctx, MSG_OLEEXECUTE_NOT_VALID_OLE_OBJECT_PERIOD_MAY);
                return 0;
            }
            if (!r.ToObjectHandle()) {
                ClearValueCore(ctx, holder);
                if (!HasError(ctx)) SetError(ctx, MSG_OLE_OBJECT_NULL_OBJECT_HANDLE);
                return 0;
            }
        }
        *handle = HandleOf(holder);
    } else if (IsObjectValue(src)) {
        *handle = HandleOf(src);
    } else if (src->type & VT_Q_VARIANT) {
        holder->type = src->type;
        ComVariantCopy(ctx, src->type, src, holder);
        if (HasError(ctx)) return 0;
        *temp = true;
        CResultVar r(ctx, holder);
        if (!r.ToObjectHandle()) {
            ClearValueCore(ctx, holder);
            if (!HasError(ctx)) SetError(ctx, MSG_OLE_OBJECT_NULL_OBJECT_HANDLE);
            return 0;
        }
        *handle = HandleOf(holder);
    } else {
        SetError(ctx, MSG_OLEEXECUTE_NOT_VALID_OLE_OBJECT_PERIOD_MAY);
        return 0;
    }
    CComObjectAg* h = *handle;
    // A handle without a dispatch pointer is accepted only if it carries constants; Execute then
    // sends the member to ConstantMember instead of BuildParams.
    if (!h || (!h->Disp() && (!h->constants || ConstTreeEmpty(h->constants)))) {
        if (*temp) ClearValueCore(ctx, holder);
        *temp = false;
        SetError(ctx, MSG_OLE_OBJECT_NULL_OBJECT_HANDLE);
        return 0;
    }
    return 1;
}

// Reads the argument list; the current token is "(" and is ")" afterwards.
int CInvoke::ReadArguments(std::vector<CallArg>& args, std::vector<BSTR>& names) {
    bool named = false;
    for (;;) {
        // The raw text is examined before a token is read, because a type prefix or an argument
        // name has to be taken off before the expression evaluator sees the value.
        const char* p = SkipBlanks(ctx->token.readPos);
        if (!p) return 0;
        // Reached for an empty list and after a trailing comma, so "(1,)" passes one argument.
        if (*p == ')') {
            get_token(ctx);
            return !HasError(ctx);
        }
        // Seen here when the named part comes first, as in "(::Key = 1)". After a value the "::"
        // is already the current token and is handled at the end of the loop.
        if (p[0] == ':' && p[1] == ':') {
            get_token(ctx);
            if (HasError(ctx)) return 0;
            named = true;
            continue;
        }
        CallArg a;
        ClearValue(&a.v);
        // The comma that ended the previous argument is already consumed, so a comma found here
        // stands for a missing value: "(1,,3)" gives three arguments, the second omitted.
        if (*p == ',') {
            // An empty position: an omitted argument.
            get_token(ctx);
            if (HasError(ctx)) return 0;
            a.v.type = VT_Q_VARIANT;
            // A VT_ERROR variant with DISP_E_PARAMNOTFOUND is Automation's mark for an argument
            // that was not given.
            a.v.variant.vt = VT_ERROR;
            a.v.variant.scode = DISP_E_PARAMNOTFOUND;
            a.explicitType = VT_ERROR;
            a.omitted = true;
            args.push_back(a);
            continue;
        }
        // A dotted .NET type name as the prefix ("System.Single:"), unless
        // its first part is a variable with a value (a member chain joined by ":").
        if (!named) {
            // Each part of the name starts with a letter or "_" (so "1.5:" stays a number).
            auto starts = [](char c) { return IsNameByte(c) && !(c >= '0' && c <= '9'); };
            const char* q = p;
            const char* dot = nullptr;
            bool dotted = starts(*p);
            while (dotted && (IsNameByte(*q) || *q == '.')) {
                if (*q == '.') {
                    if (!starts(q[1])) dotted = false;
                    if (!dot) dot = q;
                }
                ++q;
            }
            const char* after = SkipBlanks(q);
            // Only a single ":" ends a type prefix: "::" opens the named part, and ":=" is left to
            // the expression.
            if (dotted && dot && after[0] == ':' && after[1] != ':' && after[1] != '=') {
                char head[31];
                CopySpan(head, p, dot);
                char folded[31];
                FoldVarName(head, folded);
                int var = FindVarIndex(ctx, folded);
                // If the first part is a variable with a value, nothing is consumed. The scan
                // further down then stops at the dot, finds no ":" there, and the whole text is
                // evaluated as an expression.
                if (var == NO_VAR_INDEX || !(ctx->host.varTable[var].value.type & VT_Q_HASVALUE)) {
                    if (!dotNet_) {
                        SetError(ctx, MSG_OBJECTTYPE_UNSUPPORTED_VARIANT_TYPE);
                        return 0;
                    }
                    char name[256];
                    CopySpan(name, p, q);
                    wchar_t wname[256];
                    MultiByteToWideChar(CP_ACP, 0, name, -1, wname, 256);
                    a.netType = SysAllocString(wname);
                    if (!a.netType) {
                        SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
                        return 0;
                    }
                    // The read position moves past the ":" so that the next token is the first one
                    // of the value.
                    ctx->token.readPos = const_cast<char*>(after + 1);
                }
            }
        }
        // A type prefix "TYPE:" or, in named mode, "name =".
        const char* q = p;
        while (IsNameByte(*q) || *q == '|') ++q;
        const char* after = SkipBlanks(q);
        if (a.netType) {
            // The .NET type name was read above.
        } else if (q > p && !named && after[0] == ':' && after[1] != ':' && after[1] != '=') {
            char spec[64];
            CopySpan(spec, p, q);
            VARTYPE vt = ParseVariantTypeName(spec);
            char folded[31];
            FoldVarName(spec, folded);
            // A type name wins over a variable of the same name, as the variable is looked up only
            // when the type is unknown. Text with a "|" cannot be a variable name and is not
            // looked up.
            int var = vt == 0xFFFF && !strchr(spec, '|') ? FindVarIndex(ctx, folded) : NO_VAR_INDEX;
            if (var != NO_VAR_INDEX && (ctx->host.varTable[var].value.type & VT_Q_HASVALUE)) {
                // No type but a variable that holds a value: the ":" joins texts.
            } else if (vt == 0xFFFF) {
                SetError(ctx, MSG_OBJECTTYPE_UNSUPPORTED_VARIANT_TYPE);
                return 0;
            } else {
                a.explicitType = vt;
                ctx->token.readPos = const_cast<char*>(after + 1);
            }
        } else if (named) {
            // After "::" each value needs a name followed by a single "="; a "==" would be a
            // comparison and is refused.
            if (q == p || after[0] != '=' || after[1] == '=') {
                SetError(ctx, MSG_OLE_OBJECT_PROBLEM_OCCURRED_WHEN_FORMATTING);
                return 0;
            }
            char name[256];
            CopySpan(name, p, q);
            BSTR b = WideName(ctx, name);
            if (!b) {
                ReportHResult(ctx, E_OUTOFMEMORY, "aNames.Add");
                return 0;
            }
            // names[0] is the member, so the k-th named argument, counted from 0, has its name at
            // names[1 + k]. The list owns the BSTR from here on, and BuildParams frees it even if
            // the value fails.
            names.push_back(b);
            ctx->token.readPos = const_cast<char*>(after + 1);
        }
        get_token(ctx);
        if (HasError(ctx)) {
            SysFreeString(a.netType);
            return 0;
        }
        resultants v;
        ClearValue(&v);
        ProcessSubExpression(ctx, &v, 0, 0, nullptr);
        if (HasError(ctx)) {
            ReleaseValue(ctx, &v, 0, VK_VALUE | VM_KEEPARRAY);
            SysFreeString(a.netType);
            return 0;
        }
        a.v = v;
        // The argument owns its variant and holds its array while the call runs.
        if (a.v.variable != QEL_NO_VAR && (a.v.type & VT_Q_VARIANT)) {
            // The old bits serve as the source while a.v receives a copy of its own. They are not
            // freed, because that variant still belongs to the variable it was read from.
            ValueCore shared = a.v;
            ComVariantCopy(ctx, a.v.type, &shared, &a.v);
        }
        if ((a.v.type & VT_Q_ARRAY) && a.v.text) ArrayAddHolder(ArrayOf(&a.v));
        // The argument is stored before the error test, so that a failed copy is still released by
        // the caller's cleanup.
        args.push_back(a);
        if (HasError(ctx)) return 0;
        if (IsTok(ctx, KW_RPAREN)) return 1;
        if (IsTok(ctx, KW_DOUBLECOLON)) {
            named = true;
            continue;
        }
        if (!IsTok(ctx, KW_COMMA)) {
            SetError(ctx, MSG_OLEEXECUTE_FUNCTION_SYNTAX_ERROR);
            return 0;
        }
    }
}

HRESULT CInvoke::LookupMember(CComObjectAg* h, std::vector<BSTR>& names, bool put, CDispParams* d,
                              std::vector<DISPID>& ids) {
    IDispatch* disp = h->Disp();
    ids.assign(names.size(), DISPID_UNKNOWN);
    // The member and the argument names are resolved in one call, because argument names have ids
    // only in relation to their member. ids[0] is then the member and ids[1] onwards the named
    // arguments.
    HRESULT hr = disp->GetIDsOfNames(IID_NULL, names.data(), UINT(names.size()), kLocale, ids.data());
    if (FAILED(hr)) {
        // The first error is the one reported if the fallbacks fail as well, so their own codes do
        // not hide the object's answer.
        HRESULT first = hr;
        if (h->typeInfo) hr = h->typeInfo->GetIDsOfNames(names.data(), UINT(names.size()), ids.data());
        if (FAILED(hr) && names.size() == 1) {
            IDispatchEx* ex = nullptr;
            if (SUCCEEDED(disp->QueryInterface(kIidDispatchEx, reinterpret_cast<void**>(&ex))) && ex) {
                // fdexNameEnsure asks the object to create the member if it is missing, which lets
                // a script add a property. GetDispID takes a single name, so this way is closed to
                // calls with named arguments.
                hr = ex->GetDispID(names[0], fdexNameEnsure | fdexNameCaseInsensitive, &ids[0]);
                ex->Release();
            }
        }
        if (FAILED(hr)) return first;
    }
    CDispRecord* rec = h->dispatch;
    // Descriptions are cached by member id and by whether the call is a put; a hit saves reading
    // the type information again.
    if (rec->cacheFlag == 1 && rec->cache.Lookup(ids[0], put, d)) return S_OK;
    // Marks the description as new, so that BuildParams offers it to the cache once it is
    // complete.
    d->pending = 1;
    d->dispid = ids[0];
    if (h->typeInfo) {
        MEMBERID mid;
        HRESULT r = h->typeInfo->GetIDsOfNames(&names[0], 1, &mid);
        d->typeId = SUCCEEDED(r) ? mid : ids[0];
        if (!put) {
            if (!BindMember(h->typeInfo, names[0], INVOKE_FUNC | INVOKE_PROPERTYGET, d, 0))
                FindInLibrary(h->typeInfo, names[0], d);
        } else {
            // The put function takes slot 0 and the put-by-reference function slot 1. If there is
            // no plain put, slot stays 0 and the by-reference function supplies the full
            // description instead.
            int slot = 0;
            if (BindMember(h->typeInfo, names[0], INVOKE_PROPERTYPUT, d, slot)) ++slot;
            BindMember(h->typeInfo, names[0], INVOKE_PROPERTYPUTREF, d, slot);
        }
    }
    return S_OK;
}

void CInvoke::ParameterErrorText(int n, const resultants& arg) {
    char name[40];
    snprintf(name, sizeof name, "parameter %d", n);
    // varTable shows the current frame, so the index names the right variable only if the argument
    // came from that frame and is still in range. Otherwise the text keeps the form "parameter 2".
    if (arg.variable != QEL_NO_VAR && arg.variable != QEL_CELL_VAR && arg.frame == ctx->vars.frameId &&
        arg.variable < ctx->vars.count) {
        const VarEntry& e = ctx->host.varTable[arg.variable];
        if ((e.value.type & VT_Q_HASVALUE) && e.name[0]) lstrcpynA(name, e.name, sizeof name);
    }
    char text[100];
    snprintf(text, sizeof text, "%s:\n\n    %s", "Method Parameter", name);
    ErrorInfoAppend(ctx, text);
}

void CInvoke::ReportInvokeFailure(HRESULT hr, bool put, EXCEPINFO* ex, UINT argErr, std::vector<CallArg>& args) {
    IErrorInfo* info = nullptr;
    // Fetched before anything else, since later COM calls on this thread could replace the error
    // object. With no error object the call returns S_FALSE, which is a success code, hence the
    // comparison with S_OK.
    if (GetErrorInfo(0, &info) != S_OK) info = nullptr;
    if (hr == DISP_E_EXCEPTION) {
        // A server may postpone filling in the texts; they can be read only after this callback
        // has run.
        if (ex->pfnDeferredFillIn) ex->pfnDeferredFillIn(ex);
        ExcepInfoToErrorText(ctx, "COM/CLR Exception", ex->bstrSource, ex->bstrDescription);
        // The two strings have been handed over, and clearing the pointers keeps BuildParams from
        // freeing them a second time.
        ex->bstrSource = ex->bstrDescription = nullptr;
    } else if (info) {
        BSTR s = nullptr, d = nullptr;
        info->GetSource(&s);
        info->GetDescription(&d);
        ExcepInfoToErrorText(ctx, "COM/CLR Exception", s, d);
    } else if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND) && !put) {
        // Invoke counts arguments from the last one: with three arguments, argErr 0 is parameter 3
        // and argErr 2 is parameter 1. Puts are excluded above because their value takes index 0
        // and would shift the count.
        int n = int(args.size()) - int(argErr);
        if (n >= 1 && n <= int(args.size())) ParameterErrorText(n, args[size_t(n - 1)].v);
    }
    ReportHResult(ctx, hr, "InvokeMember");
    if (info) info->Release();
}

// A constant of a constants object: the member must end the expression.
int CInvoke::ConstantMember(CComObjectAg* h, CParseObject& parser, const char* member, bool hasArgs,
                            resultants* out) {
    if (parser.ChainLeft()) {
        SetError(ctx, MSG_EXPRESSION_CONTINUES_PAST_EXPECTED_END);
        return 0;
    }
    // Empty parentheses after a constant are allowed. The "(" is already the current token, so the
    // next character has to be ")".
    if (hasArgs) {
        const char* p = SkipBlanks(ctx->token.readPos);
        if (!p || *p != ')') {
            SetError(ctx, MSG_WRONG_NUMBER_OF_ARGUMENTS_IN_FUNCTION);
            return 0;
        }
        get_token(ctx);
    }
    const char* p = SkipBlanks(ctx->token.readPos);
    if (p && *p == '.') {
        SetError(ctx, MSG_EXPRESSION_CONTINUES_PAST_EXPECTED_END);
        return 0;
    }
    const VARIANT* v = ConstTreeLookup(h->constants, ctx, member);
    if (!v) {
        SetError(ctx, MSG_COM_MEMBER_NOT_FOUND);
        return 0;
    }
    CResultVar r(ctx, out);
    return r.AssignVariant(v);
}

// Runs one member in a fixed order: read the arguments and a put value, look up the member,
// convert to the declared types, invoke, write back. Then it either calls itself for the next
// member on the returned object or stores the result.
int CInvoke::BuildParams(CComObjectAg* h, CParseObject& parser, const char* member, bool hasArgs,
                         resultants* result) {
    std::vector<CallArg> args;
    std::vector<BSTR> names;
    resultants putValue;
    ClearValue(&putValue);
    bool put = false;
    int ok = 0;
    // To be run exactly once on each way out, as names keeps its pointers after they are freed.
    // Values that were moved elsewhere have been zeroed and do no harm here.
    auto cleanup = [&]() {
        for (auto& a : args) {
            ClearValueCore(ctx, &a.v);
            SysFreeString(a.netType);
            a.netType = nullptr;
        }
        for (BSTR b : names) SysFreeString(b);
        ClearValueCore(ctx, &putValue);
    };
    BSTR memberName = WideName(ctx, member);
    if (!memberName) {
        ReportHResult(ctx, E_OUTOFMEMORY, "BuildParams");
        return 0;
    }
    names.push_back(memberName);
    // Only a context that hosts .NET has .NET objects: others skip the question.
    dotNet_ = ctx->com.clrState && h && h->Disp() && AsDotNetDisp(h->Disp());
    if (hasArgs && !ReadArguments(args, names)) {
        cleanup();
        return 0;
    }
    // A property put: "=" after the last member of the statement's outermost expression.
    bool last = !parser.ChainLeft();
    const char* p = SkipBlanks(ctx->token.readPos);
    if (last && p && p[0] == '.') last = false;
    // A "==" is a comparison of the member's value and is left to the surrounding expression.
    if (last && p && p[0] == '=' && p[1] != '=') {
        if (!ctx->run.evaluatorOuter || PendingAssignTarget(ctx) != -1) {
            SetError(ctx, MSG_ASSIGNMENT_NOT_LEGAL_HERE_USE_FOR_EQUALITY);
            cleanup();
            return 0;
        }
        // The first call makes "=" the current token, the second the first token of the value,
        // which is where ProcessSubExpression starts.
        get_token(ctx);
        get_token(ctx);
        if (!HasError(ctx)) {
            resultants v;
            ClearValue(&v);
            ProcessSubExpression(ctx, &v, 0, 0, nullptr);
            putValue = v;
            if (putValue.variable != QEL_NO_VAR && (putValue.type & VT_Q_VARIANT)) {
                ValueCore shared = putValue;
                ComVariantCopy(ctx, putValue.type, &shared, &putValue);
            }
            if ((putValue.type & VT_Q_ARRAY) && putValue.text) ArrayAddHolder(ArrayOf(&putValue));
            // The link is cut only now, because the test above needs it to tell a variable's
            // variant, which must be copied, from a temporary one.
            putValue.variable = QEL_NO_VAR;
            if (!HasError(ctx) && ctx->token.kind != TK_END) SetError(ctx, MSG_EXPRESSION_CONTINUES_PAST_EXPECTED_END);
        }
        if (HasError(ctx)) {
            cleanup();
            return 0;
        }
        put = true;
    }

    CDispParams desc;
    std::vector<DISPID> ids;
    HRESULT hr = LookupMember(h, names, put, &desc, ids);
    if (FAILED(hr)) {
        ReportHResult(ctx, hr, "BuildParams");
        cleanup();
        return 0;
    }
    size_t n = args.size();
    size_t total = n + (put ? 1 : 0);
    std::vector<VARIANT> argv(total ? total : 1);
    size_t namedCount = names.size() - 1;
    // Named arguments come last. For "(1 :: Key = 2)" there are two arguments and one name, so
    // firstNamed is 1 and args[1] uses ids[1].
    size_t firstNamed = n - namedCount;
    for (size_t i = 0; i < n && !HasError(ctx); ++i) {
        CallArg& a = args[i];
        int param = int(i);
        // The id of a named argument is the zero-based position of its parameter, so it can index
        // the description directly; the range test below rejects ids that do not fit.
        if (i >= firstNamed) param = int(ids[1 + (i - firstNamed)]);
        VARTYPE type = a.explicitType;
        USHORT flags = 0;
        if (desc.described && param >= 0 && param < desc.paramCount) {
            // A type written in the script takes precedence over the declared one.
            if (!type) type = desc.types[param];
            flags = desc.flags[param];
        }
        if (!a.omitted) {
            // A parameter without a stated direction is treated as input, so its value is passed
            // and not emptied.
            if (flags == 0 || (flags & PARAMFLAG_FIN)) {
                CResultVar r(ctx, &a.v);
                if (!r.ToVariant(type)) break;
            } else {
                // Output only: an empty variant of the type, by reference when it says so.
                ClearKeepingLink(ctx, &a.v);
                // For a declared type of 0x4003 the empty variant first gets type 3, and MakeByRef
                // then turns it into a reference to a value of that type.
                a.v.variant.vt = VARTYPE(type & ~VT_BYREF);
                a.v.type = VT_Q_VARIANT;
                if (type & VT_BYREF) {
                    CResultVar r(ctx, &a.v);
                    if (!r.MakeByRef(type)) {
                        if (!HasError(ctx)) SetError(ctx, MSG_COM_TYPE_MISMATCH);
                        break;
                    }
                }
            }
        }
        if (a.netType && !a.omitted && !HasError(ctx)) {
            // The value marked with its .NET type: a cast for the call.
            if (IsObjectValue(&a.v)) {
                // The conversion works on local copies, so the type and integer of the argument
                // change only after it has succeeded.
                uint32_t t = a.v.type;
                int32_t integer = a.v.ival;
                if (!ComHandleToDispatch(ctx, &t, &integer, &a.v.variant)) {
                    if (!HasError(ctx)) SetError(ctx, MSG_OLE_OBJECT_NULL_OBJECT_HANDLE);
                    break;
                }
                a.v.type = t;
                a.v.ival = integer;
            }
            CDotNet* dn = GetContextDotNet(ctx);
            VARIANT cast;
            VariantInit(&cast);
            if (!dn || !(a.v.type & VT_Q_VARIANT) || !dn->CreateCastObject(ctx, a.netType, &a.v.variant, &cast)) {
                if (!HasError(ctx)) SetError(ctx, MSG_OBJECTTYPE_UNSUPPORTED_VARIANT_TYPE);
                break;
            }
            ClearKeepingLink(ctx, &a.v);
            // The argument takes ownership of the cast object, which is why the earlier value is
            // cleared first and cast is not cleared separately.
            a.v.variant = cast;
            a.v.type = VT_Q_VARIANT;
        }
        // Invoke expects the arguments in reverse. With two arguments and a put, total is 3:
        // args[0] goes to argv[2], args[1] to argv[1], and argv[0] is left for the put value. The
        // entries are plain copies; args and putValue remain the owners, so argv is not cleared.
        argv[total - 1 - i] = a.v.variant;
    }
    if (HasError(ctx)) {
        cleanup();
        return 0;
    }
    // The put value goes first; its type is the one declared for it.
    WORD invokeFlags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    // Without a put both the method and the property-get flag stay set, because obj.Name alone
    // does not show which of the two it is.
    if (put) {
        VARTYPE target = desc.paramCount ? desc.types[desc.paramCount - 1] : 0;
        // In a put the value is the last parameter. If the first function wants it by reference
        // and the second by value, the by-value type is used.
        if ((target & VT_BYREF) && desc.putValueType && !(desc.putValueType & VT_BYREF)) target = desc.putValueType;
        CResultVar r(ctx, &putValue);
        if (!r.ToVariant(target)) {
            cleanup();
            return 0;
        }
        argv[0] = putValue.variant;
        VARTYPE v = putValue.variant.vt;
        bool byref = (v & VT_BYREF) != 0;
        if (!desc.described) {
            invokeFlags = byref ? (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF) : DISPATCH_PROPERTYPUT;
        } else {
            VARTYPE t = desc.paramCount ? desc.types[desc.paramCount - 1] : 0, u = desc.putValueType;
            WORD k1 = WORD(desc.kinds[0]), k2 = WORD(desc.kinds[1]);
            auto isPut = [](WORD k) { return k == INVOKE_PROPERTYPUT || k == INVOKE_PROPERTYPUTREF; };
            // An exact match of the value's type decides first, with slot 0 before slot 1. Next
            // comes a function that takes a VARIANT, which accepts other types. If none fits, both
            // put flags are passed and the object chooses.
            if (v == t && isPut(k1)) invokeFlags = k1;
            else if (v == u && isPut(k2)) invokeFlags = k2;
            else if (t == VT_VARIANT && isPut(k1)) invokeFlags = k1;
            else if (u == VT_VARIANT && isPut(k2)) invokeFlags = k2;
            else invokeFlags = DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF;
            // For example, an object value (VT_DISPATCH) that matches a put-by-reference function
            // in slot 1 is not VT_BYREF itself, so the plain put flag is added as well.
            if (invokeFlags == DISPATCH_PROPERTYPUTREF && !byref) invokeFlags = DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF;
        }
    }
    std::vector<DISPID> named;
    // Named ids must line up with the front of argv. For a put with two names the list is
    // DISPID_PROPERTYPUT, ids[2], ids[1], matching the reversed arguments; Automation requires
    // DISPID_PROPERTYPUT for the value of a put.
    if (put) named.push_back(DISPID_PROPERTYPUT);
    for (size_t k = names.size(); k > 1; --k) named.push_back(ids[k - 1]);
    if (desc.pending && h->dispatch->cacheFlag == 1) {
        if (h->dispatch->cache.Store(desc.dispid, put, desc)) desc.pending = 0;
    }

    DISPPARAMS dp;
    dp.rgvarg = total ? argv.data() : nullptr;
    dp.cArgs = UINT(total);
    dp.rgdispidNamedArgs = named.empty() ? nullptr : named.data();
    dp.cNamedArgs = UINT(named.size());
    VARIANT res;
    VariantInit(&res);
    EXCEPINFO ex = {};
    UINT argErr = 0;
    IDispatch* disp = h->Disp();
    // The call can run code that drops the last other reference to the object; this one keeps it
    // alive until Invoke has returned.
    disp->AddRef();
    hr = disp->Invoke(ids[0], IID_NULL, kLocale, invokeFlags, &dp, put ? nullptr : &res, &ex, &argErr);
    disp->Release();
    if (FAILED(hr)) {
        ReportInvokeFailure(hr, put, &ex, argErr, args);
        // Strings already handed over by ReportInvokeFailure are null here, and SysFreeString
        // ignores null.
        SysFreeString(ex.bstrSource);
        SysFreeString(ex.bstrDescription);
        SysFreeString(ex.bstrHelpFile);
        VariantClear(&res);
        cleanup();
        return 0;
    }
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrHelpFile);

    // Write the arguments back into the variables they came from (a .NET
    // call takes its arguments by value).
    for (size_t i = 0; i < n && !HasError(ctx) && !dotNet_; ++i) {
        CallArg& a = args[i];
        if (a.omitted || a.v.variable == QEL_NO_VAR) continue;
        if ((a.v.type & VT_Q_BINBUF) && (a.v.type & VT_Q_INT)) {
            if (!(a.v.variant.vt & VT_BYREF)) a.v.variant = argv[total - 1 - i];
            CResultVar r(ctx, &a.v);
            r.BinaryWriteBack();
            continue;
        }
        int param = int(i);
        if (i >= firstNamed) param = int(ids[1 + (i - firstNamed)]);
        // A parameter declared as input only (flags 1) is not written back. In/out (3), output (2)
        // and no stated direction (0) are, as are arguments without a description.
        if (desc.described && param >= 0 && param < desc.paramCount && !(desc.flags[param] & PARAMFLAG_FOUT) &&
            desc.flags[param] != 0)
            continue;
        if (a.v.variable == objVariable && a.v.frame == objFrame && a.v.cell == objCell) continue;
        // A by-reference variant already points to the storage the call wrote to. For any other,
        // the entry in argv is taken, since that is the copy the object was given.
        if (!(a.v.variant.vt & VT_BYREF)) a.v.variant = argv[total - 1 - i];
        a.v.type = (a.v.type & VT_Q_VARIANT) ? VT_Q_VARIANT : a.v.type;
        // This moves the value: on success a.v is zeroed, so the cleanup does not free what the
        // variable now owns.
        WriteBackValue(ctx, a.v, &a.v);
    }

    // What follows: another member of the chain, or the end.
    char next[TEXTBUF + 2];
    bool tooLong = false, haveNext = false;
    // The stored text is used up first. After "obj.Item(1)" a ".Name" is still waiting on the
    // line, and ContinueFromLine makes it the new chain.
    if (parser.Component(next, sizeof next, &tooLong)) haveNext = true;
    else if (parser.ContinueFromLine() && parser.Component(next, sizeof next, &tooLong)) haveNext = true;
    if (tooLong) SetError(ctx, MSG_OLE_OBJECT_METHOD_NAME_TOO_LONG);
    if (haveNext && !HasError(ctx)) {
        // An argument list can belong only to the last component of the chain text, so the line is
        // checked for "(" once that text is used up.
        bool nextArgs = !parser.ChainLeft() && parser.OpenArgs();
        IDispatch* d = GetDispatchFromVariant(ctx, &res);
        if (!d) {
            if (!HasError(ctx)) SetError(ctx, MSG_OLEEXECUTE_NOT_VALID_OLE_OBJECT_PERIOD_MAY);
        } else {
            ValueCore tmp = {};
            CDispBuilder b(d, 0);
            if (CComObjectAg::MakeObject(ctx, b, &tmp)) {
                // The new handle in tmp keeps the intermediate object, so the result and arguments
                // of this call are released before the next member runs. The direct return below
                // avoids a second cleanup.
                VariantClear(&res);
                cleanup();
                ok = BuildParams(HandleOf(&tmp), parser, next, nextArgs, result);
                ClearValueCore(ctx, &tmp);
                return ok;
            }
        }
    } else if (!HasError(ctx)) {
        CResultVar r(ctx, result);
        if (put) {
            // The statement's value is the value put.
            ClearValueCore(ctx, result);
            memcpy(static_cast<ValueCore*>(result), static_cast<ValueCore*>(&putValue), sizeof(ValueCore));
            // Zeroing the source completes the move; otherwise the cleanup would free the value
            // that result now holds.
            memset(static_cast<ValueCore*>(&putValue), 0, sizeof(ValueCore));
            ok = 1;
        } else {
            ok = r.AssignVariant(&res);
        }
        // The result is a value of its own. A link left in it would make later code treat it as
        // the content of a variable.
        result->variable = QEL_NO_VAR;
        result->frame = QEL_NO_FRAME;
        result->cell = nullptr;
    }
    VariantClear(&res);
    cleanup();
    // An error raised during the write-back also makes the call fail, even if the result was
    // assigned.
    return ok && !HasError(ctx);
}

// Resolves the object, then starts the first member; BuildParams follows the rest of the chain by
// itself. Returns 1 when result was filled.
int CInvoke::Execute(const char* chainText, resultants* result) {
    CParseObject parser(ctx, chainText);
    ValueCore holder = {};
    CComObjectAg* h = nullptr;
    bool temp = false;
    if (!ResolveObject(parser, &holder, &h, &temp)) return 0;
    char member[TEXTBUF + 2];
    bool tooLong = false, have = parser.Component(member, sizeof member, &tooLong);
    if (!have) have = parser.ContinueFromLine() && parser.Component(member, sizeof member, &tooLong);
    int ok = 0;
    if (tooLong) {
        SetError(ctx, MSG_OLE_OBJECT_METHOD_NAME_TOO_LONG);
    } else if (!have || !member[0]) {
        if (!HasError(ctx)) SetError(ctx, MSG_EXPRESSION_CONTINUES_PAST_EXPECTED_END);
    } else {
        bool hasArgs = !parser.ChainLeft() && parser.OpenArgs();
        if (HasError(ctx)) {
            // nothing more
        } else if (h->Disp()) {
            // While events may run, the call keeps a handle of its own.
            ValueCore copy = {};
            CComObjectAg* use = h;
            // An event handler could clear or replace the variable that holds h during the call. A
            // temporary handle is not exposed to this, because holder already owns it.
            if (!temp && h->sink && SinkLive(h->sink)) {
                CComObjectAg* c = new (std::nothrow) CComObjectAg(*h);
                if (!c) {
                    SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
                    use = nullptr;
                } else {
                    SetObjectValue(&copy, c);
                    use = c;
                }
            }
            if (use) ok = BuildParams(use, parser, member, hasArgs, result);
            if (copy.type) ClearValueCore(ctx, &copy);
        } else {
            ok = ConstantMember(h, parser, member, hasArgs, result);
        }
    }
    // Released only after the whole chain has run, since h points into holder.
    if (temp) ClearValueCore(ctx, &holder);
    return ok;
}

// Moves value into the variable or array cell named by link and zeroes the source, so ownership
// changes hands without a copy. A link to no variable, or to a null cell, counts as success and
// leaves value with the caller.
int WriteBackValue(ScriptContext* ctx, const resultants& link, ValueCore* value) {
    if (link.variable == QEL_NO_VAR) return 1;
    if (link.variable == QEL_CELL_VAR) {
        ValueCore* cell = static_cast<ValueCore*>(link.cell);
        if (!cell) return 1;
        // If both variants share the same content, releasing the old one would free data that
        // value still refers to, so the variant is kept and simply overwritten.
        bool same = (cell->type & VT_Q_VARIANT) && (value->type & VT_Q_VARIANT) && ComVariantSame(cell, value);
        ReleaseValue(ctx, cell, 0, VK_CELL | (same ? VM_KEEPVARIANT : 0));
        if (!same) ComValueFree(cell->type, cell);
        memcpy(cell, value, sizeof *cell);
        memset(value, 0, sizeof *value);
        return 1;
    }
    uint16_t index = link.variable;
    // The variable may belong to another frame than the running one; WithVarFrame makes that
    // frame's table current while the function runs.
    int frame = link.frame == QEL_NO_FRAME ? ctx->vars.frameId : link.frame;
    bool done = false;
    bool ok = WithVarFrame(ctx, frame, [&] {
        // If the frame no longer has this variable, nothing is moved and the caller still has to
        // free the value.
        if (index >= ctx->vars.count) return;
        ValueCore& e = ctx->host.varTable[index].value;
        bool same = (e.type & VT_Q_VARIANT) && (value->type & VT_Q_VARIANT) && ComVariantSame(&e, value);
        if (same) {
            ReleaseValue(ctx, &e, index, VK_VAR | VM_KEEPVARIANT);
        } else {
            ReleaseValue(ctx, &e, index, VK_VAR);
            ComValueFree(e.type, &e);
        }
        memcpy(&e, value, sizeof e);
        memset(value, 0, sizeof *value);
        done = true;
    });
    return ok && done ? 1 : (ok ? 1 : 0);
}

void OleObjectEvaluate(ScriptContext* ctx, const char* chain, resultants* result) {
    resultants out;
    ClearValue(&out);
    {
        CInvoke call(ctx);
        call.Execute(chain, &out);
    }
    // The old content of result is released only after the call has finished. The bytes of out
    // then replace it and ownership goes with them, so out is not cleared.
    ReleaseValue(ctx, result, 0, VK_VALUE | VM_KEEPARRAY);
    memcpy(result, &out, sizeof out);
    if (!(result->type)) {
        ClearValue(result);
    }
    result->variable = QEL_NO_VAR;
    result->frame = QEL_NO_FRAME;
    result->cell = nullptr;
    // Cleared on failure as well, so that the next object expression does not take its variable
    // for a pointer.
    ctx->token.flags &= ~TOKF_OBJECT_CHAIN;
}
