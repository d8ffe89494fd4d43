// extend_services_test.cpp: the extender service callbacks, the answer
// routine, the argument conversion of levels 2 and 3 and the small service
// routines, called the way an extender or DLLServices calls them.
#include "test_context.h"
#include "engine/array_store.h"
#include "engine/heap.h"
#include "engine/values.h"
#include "engine/variables.h"
#include "extend/extender_internal.h"
#include "textdata/buffer_table.h"

#include <gtest/gtest.h>

namespace {

// Calls the extender services directly, with a context handle and ExtenderArg records, and checks
// the numeric answer as well as the state left in the context. The last argument of most services
// is an action code that decides what the other arguments mean, so one function creates, reads,
// changes and frees. Array and buffer tests follow that life cycle: a creating call yields the
// record or handle, the middle calls use it and a freeing call ends it. Each test that needs a
// context has its own.
ArrayBlockHeader* MakeArray(ScriptContext* ctx, const char* name, int d1, int d2) {
    resultants r;
    ClearValue(&r);
    EXPECT_EQ(CreateMyArray(ctx, &r, d1, d2, 0, 0, 0, 0, d2 ? 2 : 1), 1);
    ArrayBlockHeader* a = ArrayOf(&r);
    EXPECT_TRUE(SetVarByName(ctx, name, a, 0, VT_Q_ARRAY));
    return a;
}

// The record points at the caller's text and makes no copy, so the text must outlive it; the
// callers here pass literals. All other fields are zero.
ExtenderArg TextRecord(const char* text) {
    ExtenderArg r = {};
    r.flags = VT_Q_TEXT;
    r.text = const_cast<char*>(text);
    return r;
}

}  // namespace

TEST(ExtenderSmall, VariantTypeNames) {
    struct Case {
        const char* name;
        // vt is the number of the variant type, or -1 with kind 0 for a name that is refused. Case
        // and the VT_ prefix make no difference, and VT_BSTR is refused although it is a real
        // variant type.
        int32_t vt, kind;
    } cases[] = {{"vt_ui2", 18, 1}, {"I4", 3, 1}, {"VT_BOOL", 11, 1}, {"cy", 6, 2},
                 {"Decimal", 14, 2}, {"VT_NULL", 1, 2}, {"VT_BSTR", -1, 0}, {"", -1, 0}};
    for (const Case& c : cases) {
        // No row expects 99, so a call that leaves kind unwritten is noticed.
        int32_t kind = 99;
        EXPECT_EQ(MyVariantStrToNum(c.name, &kind), c.vt) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
    }
}

TEST(ExtenderSmall, ArrayElementFromText) {
    TestContext t;
    ArrayBlockHeader* a = MakeArray(t.get(), "grid", 3, 4);
    // Cells lie row by row: in a 3 by 4 array, "1, 2" is cell 1 * 4 + 2 = 6 and "2, 3" is 2 * 4 +
    // 3 = 11. Blanks and tabs around the numbers are skipped.
    EXPECT_EQ(ArrayElementFromText(t.get(), "grid", "1, 2"), &a->cells[6]);
    EXPECT_EQ(ArrayElementFromText(t.get(), "grid", "\t2 ,\t3 "), &a->cells[11]);
    // The second subscript ends at 3. The number of subscripts must also match the two dimensions,
    // so one or three of them give a null pointer, as do a non-number and an unknown name.
    EXPECT_EQ(ArrayElementFromText(t.get(), "grid", "1,4"), nullptr);
    EXPECT_EQ(ArrayElementFromText(t.get(), "grid", "1"), nullptr);
    EXPECT_EQ(ArrayElementFromText(t.get(), "grid", "1,2,0"), nullptr);
    EXPECT_EQ(ArrayElementFromText(t.get(), "grid", "1,x"), nullptr);
    EXPECT_EQ(ArrayElementFromText(t.get(), "nosuch", "0,0"), nullptr);
}

TEST(ExtenderSmall, CopyToBinaryBuffer) {
    TestContext t;
    int32_t h = BinaryAllocBuffer(t.get(), 8);
    ASSERT_NE(h, 0);
    // Ten bytes meet a buffer of eight: the copy is cut to fit, the answer is 0 instead of 1, and
    // the end of data stands at 8.
    EXPECT_EQ(CopyToBinaryBuffer(t.get(), "0123456789", 10, h), 0);
    EXPECT_EQ(t->buffers[h - BINARY_HANDLE_BASE].eod, 8);
    EXPECT_EQ(CopyToBinaryBuffer(t.get(), "abc", 3, h), 1);
    EXPECT_EQ(t->buffers[h - BINARY_HANDLE_BASE].eod, 3);
    // A null source is a failure that also empties the buffer, so data of the earlier copy does
    // not remain in use.
    EXPECT_EQ(CopyToBinaryBuffer(t.get(), nullptr, 3, h), -1);
    EXPECT_EQ(t->buffers[h - BINARY_HANDLE_BASE].eod, 0);
    EXPECT_EQ(CopyToBinaryBuffer(t.get(), "abc", 3, 12), -1);
}

TEST(ExtenderServices, VarAccessCodes) {
    TestContext t;
    HGLOBAL h = t.handle();
    ExtenderArg r = TextRecord("value");
    // The last argument selects the action: 1 reads, 2 sets, and 3 deletes in the next test. The
    // answers tell the refusals apart: 2 for an empty name, 3 for one too long, 4 for a null or
    // too small record, 5 for a null handle, 7 for a variable that does not exist and 12 for an
    // unknown action.
    EXPECT_EQ(ExtSvcVarAccess(h, "", &r, sizeof r, 2), 2);
    EXPECT_EQ(ExtSvcVarAccess(h, std::string(68, 'a').c_str(), &r, sizeof r, 2), 3);
    EXPECT_EQ(ExtSvcVarAccess(h, "x", nullptr, 0, 1), 4);
    EXPECT_EQ(ExtSvcVarAccess(h, "x", &r, 39, 1), 4);
    EXPECT_EQ(ExtSvcVarAccess(h, "x", &r, sizeof r, 1), 7);
    EXPECT_EQ(ExtSvcVarAccess(h, "x", &r, sizeof r, 9), 12);
    EXPECT_EQ(ExtSvcVarAccess(nullptr, "x", &r, sizeof r, 1), 5);
    t->err.error = 1234;   // the caller's error word survives every call
    // Set as "X" and read below as "x": names ignore case.
    EXPECT_EQ(ExtSvcVarAccess(h, "X", &r, sizeof r, 2), 0);
    EXPECT_EQ(t->err.error, 1234);
    ExtenderArg got = {};
    EXPECT_EQ(ExtSvcVarAccess(h, "x", &got, sizeof got, 1), 0);
    ASSERT_TRUE(got.flags & VT_Q_TEXT);
    EXPECT_STREQ(static_cast<const char*>(got.text), "value");
    // A text inside the string heap (as a get hands out) is refused.
    ExtenderArg again = got;
    EXPECT_EQ(ExtSvcVarAccess(h, "y", &again, sizeof again, 2), 16);
    // UTF-16 preferred: the variable gets its UTF-16 form.
    ExtenderArg wide = {};
    EXPECT_EQ(ExtSvcVarAccessW(h, L"x", &wide, sizeof wide, 4), 0);
    ASSERT_TRUE(wide.flags & VT_Q_WIDE);
    EXPECT_STREQ(static_cast<const wchar_t*>(wide.text), L"value");
}

TEST(ExtenderServices, DeletedEntryIsReused) {
    TestContext t;
    HGLOBAL h = t.handle();
    ExtenderArg r = {};
    r.flags = VT_Q_INT;
    for (int i = 0; i < 3; ++i) {
        // Builds v0, v1 and v2, so the entry deleted later has a neighbour on either side.
        char name[8] = {'v', char('0' + i), 0};
        r.ival = i;
        ASSERT_EQ(ExtSvcVarAccess(h, name, &r, sizeof r, 2), 0);
    }
    int count = t->vars.count;
    // Noted before the deletion, because afterwards the name leads to no index.
    int index = FindVarIndex(t.get(), "v1");
    EXPECT_EQ(ExtSvcVarAccess(h, "v1", nullptr, 0, 3), 0);
    EXPECT_EQ(FindVarIndex(t.get(), "v1"), NO_VAR_INDEX);
    EXPECT_EQ(ExtSvcVarAccess(h, "v1", nullptr, 0, 3), 0);   // a missing variable is no error
    r.ival = 77;
    EXPECT_EQ(ExtSvcVarAccess(h, "fresh", &r, sizeof r, 2), 0);
    // The new variable takes the slot that v1 left, so the indexes of the others stay and the
    // table does not grow.
    EXPECT_EQ(FindVarIndex(t.get(), "fresh"), index);
    EXPECT_EQ(t->vars.count, count);
    ExtenderArg got = {};
    EXPECT_EQ(ExtSvcVarAccess(h, "FRESH", &got, sizeof got, 5), 0);
    EXPECT_EQ(got.ival, 77);
}

TEST(ExtenderServices, ArrayInfoAndElements) {
    TestContext t;
    HGLOBAL h = t.handle();
    ExtenderArg arr = {};
    uint32_t dims[5] = {3, 4, 0, 0, 0};
    // Action 2 creates the array from five dimensions, with 0 for the unused ones, and puts it
    // into arr. Action 1 describes it, 3 fills it and 4 frees it.
    ASSERT_EQ(ExtSvcArrayInfo(h, &arr, sizeof arr, dims, sizeof dims, 2), 0);
    uint8_t info[32];
    EXPECT_EQ(ExtSvcArrayInfo(h, &arr, sizeof arr, info, 16, 1), 7);
    ASSERT_EQ(ExtSvcArrayInfo(h, &arr, sizeof arr, info, sizeof info, 1), 0);
    // Byte 20 of the description holds the number of dimensions, and the 32-bit number at offset
    // 24 holds the element count, 3 * 4 = 12.
    EXPECT_EQ(info[20], 2);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(info + 24), 12u);
    ExtenderArg v = TextRecord("cell");
    EXPECT_EQ(ExtSvcArrayElement(h, &arr, 2, 3, 0, 0, 0, &v, sizeof v, 2), 0);
    // The first subscript runs from 0 to 2, so 3 is refused with 8.
    EXPECT_EQ(ExtSvcArrayElement(h, &arr, 3, 0, 0, 0, 0, &v, sizeof v, 2), 8);
    EXPECT_EQ(ExtSvcArrayElement(h, &arr, 0, 0, 0, 0, 0, nullptr, sizeof v, 1), 6);
    ExtenderArg notArray = TextRecord("x");
    EXPECT_EQ(ExtSvcArrayElement(h, &notArray, 0, 0, 0, 0, 0, &v, sizeof v, 1), 3);
    // Five subscripts of one element are followed by five of the other: (2,3) trades places with
    // (0,0), which is why "cell" is then read at (0,0).
    EXPECT_EQ(ExtSvcArraySwap(h, &arr, sizeof arr, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    ExtenderArg got = {};
    EXPECT_EQ(ExtSvcArrayElement(h, &arr, 0, 0, 0, 0, 0, &got, sizeof got, 1), 0);
    EXPECT_STREQ(static_cast<const char*>(got.text), "cell");
    ExtenderArg fill = {};
    fill.flags = VT_Q_INT;
    fill.ival = 5;
    EXPECT_EQ(ExtSvcArrayInfo(h, &arr, sizeof arr, &fill, sizeof fill, 3), 0);
    EXPECT_EQ(ExtSvcArrayElement(h, &arr, 1, 1, 0, 0, 0, &got, sizeof got, 1), 0);
    EXPECT_EQ(got.ival, 5);
    uint32_t bad[5] = {0, 0, 0, 0, 0};
    ExtenderArg other = {};
    EXPECT_NE(ExtSvcArrayInfo(h, &other, sizeof other, bad, sizeof bad, 9), 0);
    EXPECT_EQ(ExtSvcArrayInfo(h, &arr, sizeof arr, nullptr, 0, 4), 0);
    EXPECT_EQ(arr.flags, 0u);
}

TEST(ExtenderServices, BinaryBuffer) {
    TestContext t;
    HGLOBAL h = t.handle();
    int32_t b = ExtSvcBinaryBuffer(h, 0, 8, 1);
    ASSERT_GE(b, BINARY_HANDLE_BASE);
    // Action 5 answers the size and 4 the end of data. Action 6 sets the end of data and answers
    // the previous one: setting 8 gives 0, then setting 2 gives 8. An end of 9 is beyond the size
    // and is refused with -7.
    EXPECT_EQ(ExtSvcBinaryBuffer(h, b, 0, 5), 8);
    EXPECT_EQ(ExtSvcBinaryBuffer(h, b, 9, 6), -7);
    EXPECT_EQ(ExtSvcBinaryBuffer(h, b, 8, 6), 0);
    EXPECT_EQ(ExtSvcBinaryBuffer(h, b, 2, 6), 8);
    EXPECT_EQ(ExtSvcBinaryBuffer(h, b, 0, 4), 2);
    EXPECT_EQ(ExtSvcBinaryBuffer(h, 5, 0, 3), -2);
    EXPECT_EQ(ExtSvcBinaryBuffer(h, b, 0, 7), -8);
    EXPECT_EQ(ExtSvcBinaryBuffer(h, b, 0, 2), 0);
    EXPECT_EQ(t->buffers[b - BINARY_HANDLE_BASE].block, nullptr);
}

TEST(ExtenderAnswers, ObjectHandleAndErrorText) {
    TestContext t;
    ExtenderServices svc;
    resultants R;
    ClearValue(&R);
    FillServices(t.get(), svc, &R);
    ExtenderArg a = {};
    a.flags = VT_Q_VARIANT | VT_Q_OBJECT;
    // The record announces an object but its handle is 0, so the answer is refused with -4.
    EXPECT_EQ(ZolvarAnswer(0, 0, &svc, &a), -4);
    ExtenderArg e = TextRecord("42:it failed");
    // Without type flags the text is no result; together with the code -2 it is kept as the error
    // text.
    e.flags = 0;
    EXPECT_EQ(ZolvarAnswer(-2, 0, &svc, &e), -2);
    EXPECT_STREQ(t->extend.errorText, "42:it failed");
    ExtenderArg f = {};
    f.flags = VT_Q_FLOAT;
    f.fval = 2.5;
    // A positive code is handed through, and the value arrives in R, the result FillServices was
    // given.
    EXPECT_EQ(ZolvarAnswer(3, 0, &svc, &f), 3);
    EXPECT_EQ(R.type, uint32_t(VT_Q_FLOAT));
    EXPECT_EQ(R.fval, 2.5);
}

TEST(ExtenderArgs, DimensionBeyondLevelTwo) {
    TestContext t;
    resultants r;
    ClearValue(&r);
    ASSERT_EQ(CreateMyArray(t.get(), &r, 70000, 0, 0, 0, 0, 0, 1), 1);
    ExtenderArg in[16] = {};
    in[0].flags = VT_Q_ARRAY;
    in[0].text = ArrayOf(&r);
    ExtenderV2Args out;
    // The return value 0 goes with error 1730 in the error word. The dimension 70000 lies above
    // 65535, the largest 16-bit number.
    EXPECT_EQ(ExtenderArgsToV2(t.get(), in, out), 0);
    EXPECT_EQ(t->err.error, 1730);
    ReleaseMyArray(t.get(), &r.text, 1);
}

TEST(ExtenderServices, ArrayTextForms) {
    TestContext t;
    HGLOBAL h = t.handle();
    ExtenderArg arr = {};
    uint32_t dims[5] = {2, 0, 0, 0, 0};
    ASSERT_EQ(ExtSvcArrayInfo(h, &arr, sizeof arr, dims, sizeof dims, 2), 0);
    // Points into the array that arr holds, so it may be used only until action 4 frees the array
    // at the end.
    auto* a = static_cast<ArrayBlockHeader*>(arr.text);
    ASSERT_TRUE(CellSetText(t.get(), &a->cells[0], L"wide only"));
    ASSERT_TRUE(CellSetText(t.get(), &a->cells[1], "ansi only"));
    // Each conversion adds the form that a cell lacks: cell 0 gains an ANSI text, while cell 1
    // already has one and gets no wide form until the call of ExtSvcArrayToWide.
    EXPECT_EQ(ExtSvcArrayToAnsi(h, &arr, sizeof arr), 0);
    EXPECT_TRUE(a->cells[0].type & VT_Q_TEXT);
    EXPECT_STREQ(HeapPtr(t.get(), a->cells[0].text), "wide only");
    EXPECT_FALSE(a->cells[1].type & VT_Q_WIDE);
    EXPECT_EQ(ExtSvcArrayToWide(h, &arr, sizeof arr), 0);
    EXPECT_TRUE(a->cells[1].type & VT_Q_WIDE);
    EXPECT_STREQ(HeapPtrW(t.get(), a->cells[1].wide), L"ansi only");
    ExtenderArg notArray = TextRecord("x");
    EXPECT_EQ(ExtSvcArrayToAnsi(h, &notArray, sizeof notArray), 3);
    EXPECT_EQ(ExtSvcArrayToAnsi(h, &arr, 8), 2);
    // Release cell 0, then its read answers an empty value.
    EXPECT_EQ(ExtSvcArrayElement(h, &arr, 0, 0, 0, 0, 0, nullptr, sizeof arr, 3), 0);
    EXPECT_EQ(a->cells[0].type, 0u);
    // Subscript 2 is outside the two elements; the swap reports this with 7, where the element
    // call used 8.
    EXPECT_EQ(ExtSvcArraySwap(h, &arr, sizeof arr, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0), 7);
    EXPECT_EQ(ExtSvcArrayInfo(h, &arr, sizeof arr, nullptr, 0, 4), 0);
}
