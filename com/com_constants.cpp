// com_constants.cpp: the named constants of an object's type library (the
// members of its enumerations) in a search tree ordered by name without
// regard to case, the ObjectConstantsGet and ObjectConstToArray built-ins,
// and the constant look-up of the member access.
#include "com/com_value.h"
#include "com/com_builder.h"
#include "com/com_services.h"
#include "engine/array_store.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/values.h"

#include <new>
#include <string.h>

// One named value.
class CConstant {
public:
    CConstant() { VariantInit(&value); }
    virtual ~CConstant() {
        delete[] name;
        VariantClear(&value);
    }
    // Replaces the name and copies the value in; a failed copy leaves no name.
    int SetSymbolValue(ScriptContext* ctx, const char* n, const VARIANT* v) {
        delete[] name;
        name = nullptr;
        VariantClear(&value);
        // VariantCopy makes an independent copy (a string is duplicated, an interface gets a
        // reference), so ReadEnum can release the variable description right afterwards.
        HRESULT hr = VariantCopy(&value, const_cast<VARIANT*>(v));
        if (FAILED(hr)) {
            if (ctx) ReportHResult(ctx, hr, "CConstant::SetSymbolValue");
            return 0;
        }
        size_t len = strlen(n);
        name = new (std::nothrow) char[len + 1];
        if (!name) {
            if (ctx) SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
            return 0;
        }
        memcpy(name, n, len + 1);
        return 1;
    }
    char* name = nullptr;
    VARIANT value;
    CConstant* left = nullptr;
    CConstant* right = nullptr;
};

struct CConstTree {
    CConstant* root = nullptr;
    // Set by ConstTreeCopy when a node could not be copied: the tree can still be searched but
    // lacks that node and its subtree.
    int failed = 0;
};

namespace {

// Insert and ConstTreeLookup both order by this function and must go on doing so, or nodes become
// unreachable. A null name sorts before a real one; lstrcmpiA compares by the user's locale, not
// by byte value.
int Compare(const char* a, const char* b) {
    if (!a) return b ? -1 : 0;
    if (!b) return 1;
    return lstrcmpiA(a, b);
}

// Recursion goes down the left side and the right side is followed in the loop, so constants
// inserted in name order, which form one long right chain, need no stack depth. The right link is
// read before its node is deleted.
void FreeNodes(CConstant* n) {
    while (n) {
        FreeNodes(n->left);
        CConstant* r = n->right;
        delete n;
        n = r;
    }
}

// Copies a node before its children, which keeps the tree's shape. On a failure the subtree is
// left out, the flag is set and copying goes on elsewhere.
CConstant* CopyNodes(const CConstant* n, bool* failed) {
    if (!n) return nullptr;
    CConstant* c = new (std::nothrow) CConstant;
    if (!c || !c->SetSymbolValue(nullptr, n->name ? n->name : "", &n->value)) {
        delete c;
        *failed = true;
        return nullptr;
    }
    c->left = CopyNodes(n->left, failed);
    c->right = CopyNodes(n->right, failed);
    return c;
}

// Adds a node; a name already there keeps its first value.
bool Insert(CConstTree* t, CConstant* node) {
    // at points to the link to be filled, so the root needs no case of its own. The node belongs
    // to the tree from here on: it is linked or, as a duplicate, deleted, and the caller must not
    // touch it again.
    CConstant** at = &t->root;
    while (*at) {
        int c = Compare(node->name, (*at)->name);
        if (c == 0) {
            delete node;
            return true;
        }
        at = c < 0 ? &(*at)->left : &(*at)->right;
    }
    *at = node;
    return true;
}

int CountNodes(const CConstant* n) { return n ? 1 + CountNodes(n->left) + CountNodes(n->right) : 0; }

// Reads the constants of one enumeration into the tree.
void ReadEnum(ScriptContext* ctx, ITypeInfo* ti, CConstTree* tree) {
    TYPEATTR* attr = nullptr;
    if (FAILED(ti->GetTypeAttr(&attr))) return;
    for (UINT k = 0; k < attr->cVars && !HasError(ctx); ++k) {
        VARDESC* vd = nullptr;
        if (FAILED(ti->GetVarDesc(k, &vd))) break;
        if (vd->varkind == VAR_CONST && !(vd->wVarFlags & (0x40 | 0x80 | 0x400)) && vd->lpvarValue) {
            BSTR name = nullptr;
            UINT got = 0;
            if (SUCCEEDED(ti->GetNames(vd->memid, &name, 1, &got)) && got == 1) {
                char ansi[256];
                // The length -1 includes the terminating zero, so up to 255 bytes of name fit.
                // When the conversion fails, as it does for a longer name, n is 0 and the name
                // becomes empty.
                int n = WideCharToMultiByte(ctx->settings.codePage, 0, name, -1, ansi, sizeof ansi, nullptr, nullptr);
                if (n <= 0) ansi[0] = 0;
                ansi[255] = 0;
                CConstant* c = new (std::nothrow) CConstant;
                if (!c) SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
                else if (c->SetSymbolValue(ctx, ansi, vd->lpvarValue)) Insert(tree, c);
                else delete c;
            }
            SysFreeString(name);
        }
        ti->ReleaseVarDesc(vd);
    }
    ti->ReleaseTypeAttr(attr);
}

}  // namespace

void ConstTreeFree(CConstTree* t) {
    if (!t) return;
    FreeNodes(t->root);
    delete t;
}

// Needs a non-null t. Null comes back when the tree record itself cannot be allocated; a failure
// in a node gives a partial copy with failed set, so the caller has to look at both.
CConstTree* ConstTreeCopy(ScriptContext*, const CConstTree* t) {
    CConstTree* c = new (std::nothrow) CConstTree;
    if (!c) return nullptr;
    bool failed = false;
    c->root = CopyNodes(t->root, &failed);
    c->failed = failed;
    return c;
}

bool ConstTreeEmpty(const CConstTree* t) { return !t || !t->root; }

// The pointer leads into the node, so it is good only as long as the tree lives, and the caller
// must not clear it.
const VARIANT* ConstTreeLookup(const CConstTree* t, ScriptContext*, const char* name) {
    const CConstant* n = t ? t->root : nullptr;
    while (n) {
        int c = Compare(name, n->name);
        if (c == 0) return &n->value;
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

// ObjectConstantsGet (object): a constants object of the type library's enumerations.
void BiObjectConstantsGet(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)wide;
    resultants* a = ArgValue(pack, 1);
    // Zeroed so that the ClearValueCore calls below release nothing if the argument was an object
    // already. Otherwise own holds a converted copy and keeps h alive.
    ValueCore own = {};
    CComObjectAg* h = HandleOf(a);
    if (!h) {
        if (!(a->type & VT_Q_VARIANT)) return SetError(ctx, MSG_OLEEXECUTE_NOT_VALID_OLE_OBJECT_PERIOD_MAY);
        own.type = a->type;
        ComVariantCopy(ctx, a->type, a, &own);
        CResultVar r(ctx, &own);
        if (HasError(ctx) || !r.ToObjectHandle()) {
            ClearValueCore(ctx, &own);
            if (!HasError(ctx)) SetError(ctx, MSG_OLEEXECUTE_NOT_VALID_OLE_OBJECT_PERIOD_MAY);
            return;
        }
        h = HandleOf(&own);
    }
    if (!h->typeInfo) {
        ClearValueCore(ctx, &own);
        return SetError(ctx, MSG_COM_OBJECT_DOES_NOT_PROVIDE_CONSTANT_VALUES);
    }
    CConstTree* tree = new (std::nothrow) CConstTree;
    if (!tree) {
        ClearValueCore(ctx, &own);
        return SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
    }
    ITypeLib* lib = nullptr;
    UINT self = 0;
    HRESULT hr = h->typeInfo->GetContainingTypeLib(&lib, &self);
    if (SUCCEEDED(hr)) {
        UINT n = lib->GetTypeInfoCount();
        for (UINT k = 0; k < n && !HasError(ctx); ++k) {
            if (k == self) continue;
            TYPEKIND kind;
            hr = lib->GetTypeInfoType(k, &kind);
            // Leaves the loop with hr failed, which the report after the loop relies on; the
            // library is still released.
            if (FAILED(hr)) break;
            if (kind != TKIND_ENUM) continue;
            ITypeInfo* ti = nullptr;
            hr = lib->GetTypeInfo(k, &ti);
            if (FAILED(hr)) break;
            ReadEnum(ctx, ti, tree);
            ti->Release();
        }
        lib->Release();
    }
    // own may hold the last reference to h, so it is cleared only when the type information and
    // the library are done with. h must not be used from here on.
    ClearValueCore(ctx, &own);
    if (FAILED(hr)) ReportHResult(ctx, hr, "CResultVar::CreateComObject");
    if (!HasError(ctx) && ConstTreeEmpty(tree)) SetError(ctx, MSG_COM_OBJECT_DOES_NOT_PROVIDE_CONSTANT_VALUES);
    if (HasError(ctx)) {
        ConstTreeFree(tree);
        return;
    }
    CComObjectAg* ch = new (std::nothrow) CComObjectAg;
    if (!ch) {
        ConstTreeFree(tree);
        return SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
    }
    ch->constants = tree;
    SetObjectValue(result, ch);
    result->variable = QEL_NO_VAR;
    result->frame = QEL_NO_FRAME;
}

namespace {

// Writes the tree in name order into rows 1.. of a two-column array.
class CConstArray {
public:
    CConstArray(ScriptContext* c, ValueCore* cells) : ctx(c), cells_(cells) {}
    virtual void Visit(const CConstant* n) {
        if (!n || HasError(ctx)) return;
        Visit(n->left);
        if (HasError(ctx)) return;
        // Row r has its name in cell 2r and its value in cell 2r + 1, so the first constant (row
        // 1) goes to cells 2 and 3. Visiting left, node, right gives the name order.
        ValueCore& name = cells_[row_ * 2];
        ValueCore& value = cells_[row_ * 2 + 1];
        if (!CellSetText(ctx, &name, n->name ? n->name : "")) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return;
        }
        VariantInit(&value.variant);
        if (FAILED(VariantCopy(&value.variant, const_cast<VARIANT*>(&n->value)))) {
            SetError(ctx, MSG_COM_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
            return;
        }
        // The type is set after the copy has worked, so that a failed cell is not marked as
        // holding a variant when the array is released.
        value.type = VT_Q_VARIANT;
        ++row_;
        Visit(n->right);
    }
    virtual ~CConstArray() {}
    uint32_t row_ = 1;

private:
    ScriptContext* ctx;
    ValueCore* cells_;
};

}  // namespace

// ObjectConstToArray (constants object): rows of name and value, row 0 the count.
void BiObjectConstToArray(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)wide;
    CComObjectAg* h = HandleOf(ArgValue(pack, 1));
    if (!h || ConstTreeEmpty(h->constants)) return SetError(ctx, MSG_PARAMETER_MUST_BE_OBJECT_RETURNED_BY);
    int n = CountNodes(h->constants->root);
    resultants arr;
    ClearValue(&arr);
    // One row more than there are constants: 5 of them give 6 rows of 2 cells. The size must agree
    // with CountNodes, because Visit writes one row per node.
    int made = CreateMyArray(ctx, &arr, n + 1, 2, 0, 0, 0, 0, 2);
    if (made < 0) return;
    ArrayBlockHeader* a = ArrayOf(&arr);
    if (!a || !a->cells) {
        ReleaseValue(ctx, &arr, 0, VK_VALUE);
        return SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
    }
    CellSetInt(&a->cells[0], n);
    CellSetInt(&a->cells[1], 0);
    CConstArray w(ctx, a->cells);
    w.Visit(h->constants->root);
    if (HasError(ctx)) {
        ReleaseValue(ctx, &arr, 0, VK_VALUE);
        return;
    }
    result->text = arr.text;
    result->type = VT_Q_ARRAY;
}
