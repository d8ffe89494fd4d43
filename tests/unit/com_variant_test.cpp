// Unit tests of the COM value layer: HRESULT mapping, variant type names
// and type texts, by-reference storage cells, and the conversions
// between values and variants that scripts cannot reach directly.
#include <gtest/gtest.h>

#include "com/com_services.h"
#include "com/com_value.h"
#include "engine/heap.h"
#include "engine/values.h"
#include "test_context.h"

#include <string.h>
#include <string>

namespace {

// The context is null, so type names can be built without an interpreter context.
std::string TypeName(int vt) {
    char buf[64];
    ComTypeName(nullptr, vt, buf);
    return buf;
}

std::string TextOf(TestContext& ctx, ValueCore* v) {
    if (!ComValueConvert(ctx.get(), 2, v) || !(v->type & VT_Q_TEXT)) return "<none>";
    return HeapPtr(ctx.get(), v->text);
}

}  // namespace

TEST(ComHResult, MapsCodesToMessageIds) {
    // Codes are held unsigned because values from 0x80000000 up do not fit the signed HRESULT
    // without narrowing; the cast happens at the call.
    struct Case {
        uint32_t hr;
        int id;
    } cases[] = {
        {0x80020005, 1257}, {0x80020006, 1258}, {0x80020009, 1261}, {0x800401F3, 1727},
        {0x8007000E, 1513}, {0x80070057, 1570}, {0x80131509, 1261},   // a .NET runtime code
        {0x80004005, 1298},                                           // E_FAIL has no row
        {0x80020002, 1298},                                           // neither has this one
        {0x80045848, 1848},
    };
    for (const Case& c : cases) EXPECT_EQ(HResultMessageId(HRESULT(c.hr)), c.id) << c.hr;
}

TEST(ComTypeNames, NamesWithoutPrefix) {
    EXPECT_EQ(TypeName(0), "EMPTY");
    EXPECT_EQ(TypeName(8), "BSTR");
    EXPECT_EQ(TypeName(0x2003), "ARRAY|I4");
    EXPECT_EQ(TypeName(0x4008), "BYREF|BSTR");
    // 0x6011 is 0x4000 | 0x2000 | 0x11. The array part keeps its VT_ prefix only here, after
    // BYREF; 0x2003 above gives plain ARRAY.
    EXPECT_EQ(TypeName(0x6011), "BYREF|VT_ARRAY|UI1");
    // The by-reference flag with base type 0 reads as DISPATCH, not as BYREF|EMPTY.
    EXPECT_EQ(TypeName(0x4000), "DISPATCH");
    EXPECT_EQ(TypeName(0x3003), "<unknown>|I4");
}

TEST(ComTypeNames, ParsesTypeTexts) {
    EXPECT_EQ(ParseVariantTypeName("I4"), 3);
    EXPECT_EQ(ParseVariantTypeName("vt_r8"), 5);
    EXPECT_EQ(ParseVariantTypeName("I4|ARRAY"), 0x2003);
    EXPECT_EQ(ParseVariantTypeName("ARRAY|VT_BSTR"), 0x2008);
    // 0xFFFF marks a refused text. Two base types cannot be combined, while a base type and ARRAY
    // may come in either order.
    EXPECT_EQ(ParseVariantTypeName("I4|I2"), 0xFFFF);
    EXPECT_EQ(ParseVariantTypeName("NULL|ARRAY"), 0xFFFF);
    // ARRAY alone is accepted and yields just the flag, with base type 0.
    EXPECT_EQ(ParseVariantTypeName("ARRAY"), 0x2000);
    EXPECT_EQ(ParseVariantTypeName("VT_"), 0xFFFF);
    EXPECT_EQ(ParseVariantTypeName("nothing"), 0xFFFF);
}

TEST(ComValues, ByReferenceCellKeepsTheValue) {
    TestContext ctx;
    ValueCore v = {};
    v.type = VT_Q_INT;
    v.ival = 0x1234;
    CResultVar r(ctx.get(), &v);
    // Storing into a one-byte cell keeps the low byte: 0x1234 becomes 0x34, which reads back as
    // 52.
    ASSERT_EQ(r.ToVariant(VT_I1 | VT_BYREF), 1);
    EXPECT_EQ(v.variant.vt, VT_I1 | VT_BYREF);
    EXPECT_EQ(*static_cast<signed char*>(v.variant.byref), 0x34);
    EXPECT_EQ(TextOf(ctx, &v), "52");
    // TextOf may have changed the type, so the current v.type is passed rather than the initial
    // VT_Q_INT.
    ComValueFree(v.type, &v);
    // Types that have no by-reference form are refused.
    ValueCore w = {};
    w.type = VT_Q_VARIANT;
    w.variant.vt = VT_NULL;
    CResultVar rw(ctx.get(), &w);
    EXPECT_EQ(rw.MakeByRef(VT_NULL | VT_BYREF), 0);
}

TEST(ComValues, TextForms) {
    TestContext ctx;
    ValueCore v = {};
    v.type = VT_Q_VARIANT;
    v.variant.vt = VT_DATE;
    v.variant.date = 1e10;   // beyond what a SYSTEMTIME holds
    // An unrepresentable date still converts, with every field zero, instead of failing.
    EXPECT_EQ(TextOf(ctx, &v), "0000:00:00:00:00:00");
    ValueCore n = {};
    n.type = VT_Q_VARIANT;
    n.variant.vt = VT_NULL;
    EXPECT_EQ(TextOf(ctx, &n), "");
    CResultVar rn(ctx.get(), &n);
    // VT_NULL becomes a BSTR with a null pointer, which COM treats as an empty string.
    ASSERT_EQ(rn.ChangeVariantType(VT_BSTR), 1);
    EXPECT_EQ(n.variant.vt, VT_BSTR);
    EXPECT_EQ(n.variant.bstrVal, nullptr);
}

TEST(ComValues, FloatNeedOfCurrencyAndDecimal) {
    ValueCore v = {};
    v.type = VT_Q_VARIANT;
    v.variant.vt = VT_CY;
    // Currency is an integer scaled by 10000, so 125000 has a fraction and needs a float.
    v.variant.cyVal.int64 = 125000;   // 12.5
    EXPECT_EQ(ComValueIsFloat(&v), 1);
    v.variant.cyVal.int64 = 120000;   // 12
    EXPECT_EQ(ComValueIsFloat(&v), 0);
    // This is 3000000000, a whole number, but above the signed 32-bit limit of 2147483647.
    v.variant.cyVal.int64 = 30000000000000LL;   // beyond 32 bits
    EXPECT_EQ(ComValueIsFloat(&v), 1);
    ValueCore d = {};
    d.type = VT_Q_VARIANT;
    d.variant.decVal.Lo32 = 5;
    // The type tag shares storage with the reserved first word of decVal, so assigning a whole
    // DECIMAL after this would overwrite it.
    d.variant.vt = VT_DECIMAL;
    EXPECT_EQ(ComValueIsFloat(&d), 0);
    // Scale is a power of ten: 5 with scale 1 is 0.5, so the answer flips.
    d.variant.decVal.scale = 1;
    EXPECT_EQ(ComValueIsFloat(&d), 1);
}

TEST(ComValues, ConversionKeepsOmittedArgument) {
    TestContext ctx;
    ValueCore v = {};
    v.type = VT_Q_VARIANT;
    v.variant.vt = VT_ERROR;
    v.variant.scode = DISP_E_PARAMNOTFOUND;
    CResultVar r(ctx.get(), &v);
    // Success is reported although no VT_I4 results: the omitted-argument marker passes through
    // unchanged.
    EXPECT_EQ(r.ChangeVariantType(VT_I4), 1);
    EXPECT_EQ(v.variant.vt, VT_ERROR);
    // A value without any form becomes the omitted argument.
    ValueCore e = {};
    CResultVar re(ctx.get(), &e);
    EXPECT_EQ(re.ToVariant(0), 1);
    EXPECT_EQ(e.variant.vt, VT_ERROR);
    EXPECT_EQ(e.variant.scode, DISP_E_PARAMNOTFOUND);
}

TEST(ComLifeCycle, EachContextInitialisesOleForItself) {
    TestContext a, b;
    ASSERT_EQ(InitializeOle(a.get()), 1);
    ASSERT_EQ(InitializeOle(b.get()), 1);
    EXPECT_EQ(a->com.oleInitialized, 1);
    EXPECT_EQ(b->com.oleInitialized, 1);
    // Cleaning up one context must leave the flag of the other set.
    ComContextCleanup(a.get());
    EXPECT_EQ(a->com.oleInitialized, 0);
    EXPECT_EQ(b->com.oleInitialized, 1);
    ComContextCleanup(b.get());
    // A host that runs COM itself: the context leaves OLE alone.
    TestContext c;
    // Must be set before InitializeOle, which then reports success without setting oleInitialized.
    c->com.hostCom = 1;
    EXPECT_EQ(InitializeOle(c.get()), 1);
    EXPECT_EQ(c->com.oleInitialized, 0);
    EXPECT_EQ(ComModalNotify(c.get(), 0), 0);
}
