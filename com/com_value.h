// com_value.h: the pieces of COM automation that its files share: the
// object value and its handle record, the dispatch record with its member
// cache, the value/variant conversions of CResultVar, and the HRESULT
// reporting. Nothing outside com/ includes this header.
#pragma once
#include "engine/context.h"
#include <oaidl.h>
#include <ocidl.h>

class CComSink;
struct CConstTree;

// A member description: what the type information says about one member
// (the argument array itself is built per call).
struct CDispParams {
    DISPID   dispid = DISPID_UNKNOWN;   // as GetIDsOfNames answered
    MEMBERID typeId = MEMBERID_NIL;     // the member's id in the type information
    int      paramCount = 0;
    int      optionalCount = 0;
    VARTYPE  types[32] = {};            // declared parameter types
    USHORT   flags[32] = {};            // PARAMFLAG_FIN / PARAMFLAG_FOUT
    VARTYPE  putValueType = 0;          // value type of the second put function
    VARTYPE  resultType = 0;
    INVOKEKIND kinds[2] = {INVOKEKIND(0), INVOKEKIND(0)};
    int      described = 0;             // parameters came from the type information
    int      pending = 0;               // not yet in the member cache
    virtual ~CDispParams() {}
};

// The member cache of one dispatch record: (DISPID, put flag) -> description.
struct MemberCacheNode {
    DISPID          dispid;
    uint8_t         put;
    uint32_t        hash;
    MemberCacheNode* next;
    CDispParams     desc;
};

struct MemberCache {
    MemberCacheNode** buckets = nullptr;
    uint32_t bucketCount = 17;
    uint32_t count = 0;
    ~MemberCache();
    bool Lookup(DISPID id, bool put, CDispParams* out) const;
    bool Store(DISPID id, bool put, const CDispParams& desc);
    bool MakeBuckets();
};

struct CDispRecord {
    IDispatch*  disp = nullptr;
    CLSID       clsid = {};
    int32_t     cacheFlag = 0;
    MemberCache cache;
    ~CDispRecord();
};

// The handle record of an object value; one per value, never shared.
class CComObjectAg {
public:
    CDispRecord*  dispatch = nullptr;
    ITypeInfo*    typeInfo = nullptr;
    IEnumVARIANT* enumerator = nullptr;
    CConstTree*   constants = nullptr;
    CComSink*     sink = nullptr;
    CComObjectAg() {}
    CComObjectAg(const CComObjectAg& other);
    virtual ~CComObjectAg();
    IDispatch* Disp() const { return dispatch ? dispatch->disp : nullptr; }
    // Builds a new object value into out from the builder; 1, or 0 with the error set.
    static int MakeObject(ScriptContext* ctx, class CDispBuilder& builder, ValueCore* out);
};

// An object value: flags 0x601, variant type 0x4000, the handle in the
// variant's pointer and in the integer field.
const uint32_t OBJECT_FLAGS = VT_Q_OBJECT | VT_Q_VARIANT | VT_Q_INT;
inline bool IsObjectValue(const ValueCore* v) {
    return (v->type & 0x600) == 0x600 && v->variant.vt == VT_BYREF;
}
inline CComObjectAg* HandleOf(const ValueCore* v) {
    return IsObjectValue(v) ? static_cast<CComObjectAg*>(v->variant.byref) : nullptr;
}
void SetObjectValue(ValueCore* v, CComObjectAg* h);
// The identity of an object: its constants tree, else its dispatch pointer.
uintptr_t ObjectIdentity(const CComObjectAg* h);

// ---- HRESULT reporting ----
// The message id of a failing HRESULT; HResultToMessageId logs it first.
int  HResultMessageId(HRESULT hr);
int  HResultToMessageId(ScriptContext* ctx, HRESULT hr, const char* routine);
void ComErrorLogWrite(ScriptContext* ctx, HRESULT hr, const char* routine);
// Stores the message of hr unless an error is set already.
void ReportHResult(ScriptContext* ctx, HRESULT hr, const char* routine);
void ExcepInfoToErrorText(ScriptContext* ctx, const char* routine, BSTR source, BSTR description);
int  FillExcepInfo(ScriptContext* ctx, EXCEPINFO* info, SCODE scode);
int  IsUserOrExtenderError(ScriptContext* ctx);

// ---- OLE life cycle ----
int InitializeOle(ScriptContext* ctx);

// ---- Values and variants ----
class CResultVar {
public:
    CResultVar(ScriptContext* c, ValueCore* v) : ctx(c), val(v) {}
    virtual ~CResultVar() {}
    int ToVariant(VARTYPE t);
    int ChangeVariantType(VARTYPE t);
    int IntegerToVariant(VARTYPE t);
    int StringToVariant(VARTYPE t);
    int WideStringToVariant(VARTYPE t);
    int MakeByRef(VARTYPE t);
    int ToNative(int kind);
    int VariantToInteger();
    int VariantToString(int kind);
    // Replaces the value by a copy of the variant (a dispatch becomes an object value).
    int AssignVariant(const VARIANT* v);
    int ToObjectHandle();
    int ArrayToSafeArray(VARTYPE t);
    int VariantToArray();
    int SafeArrayElementGet(int n, const int32_t* subs, ValueCore* result);
    int SafeArrayElementPut(int n, const int32_t* subs, ValueCore* value);
    int BinaryToVariant(VARTYPE t);
    int BinaryWriteBack();
    ScriptContext* ctx;
    ValueCore* val;
private:
    void DropTexts();
    int SetBstrFromWide(const wchar_t* w, int len, VARTYPE t);
};

int  NativeKindOfVariant(const ValueCore* v);
VARTYPE ParseVariantTypeName(const char* text);
const char* VariantTypeName(int vt);
int  YmdHmsToVariantDate(const char* text, DATE* out);
int  VariantDateToYmdHms(DATE d, char* out);
// Dereferences a by-reference variant whose storage cell the value owns.
void DerefOwnedVariant(VARIANT* v);
// Size of a storage-cell value or safe-array element of the type.
int  VariantElementSize(VARTYPE t);
IDispatch* GetDispatchFromVariant(ScriptContext* ctx, const VARIANT* v);
int  HandleToDispatch(ScriptContext* ctx, VARIANT* v, int deleteHandle);
// Releases a value's COM part and its texts; the value becomes empty (type 0).
void ClearValueCore(ScriptContext* ctx, ValueCore* v);

// ---- Safe arrays ----
struct SafeArrayDimsInfo {
    int count = 0;
    int32_t size[5] = {};
    int32_t lower[5] = {};
    int64_t elements = 0;
};
int SafeArrayDims(ScriptContext* ctx, const ValueCore* v, SafeArrayDimsInfo* out);
// Reads "[" subscripts "]" from the tokenizer; count of them, or -1 with the error set.
int ReadSubscripts(ScriptContext* ctx, int32_t subs[5]);

// ---- Collections ----
int CollectionNext(ScriptContext* ctx, ValueCore* coll, ValueCore* element, int* changed);
int CollectionReset(ScriptContext* ctx, ValueCore* coll, int* changed);

// ---- Constants ----
void ConstTreeFree(CConstTree* t);
CConstTree* ConstTreeCopy(ScriptContext* ctx, const CConstTree* t);
bool ConstTreeEmpty(const CConstTree* t);
const VARIANT* ConstTreeLookup(const CConstTree* t, ScriptContext* ctx, const char* name);

// ---- Events ----
void SinkAddUse(CComSink* s);
void SinkDropUse(CComSink* s);
bool SinkLive(CComSink* s);

// Stores value (owned by the caller, moved) into the variable or cell the
// link names; 1, or 0 with 3815/3816.
int WriteBackValue(ScriptContext* ctx, const resultants& link, ValueCore* value);
