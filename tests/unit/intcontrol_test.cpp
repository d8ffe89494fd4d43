// Unit tests of IntControl's setting requests: previous values, accepted
// ranges, the requests that answer one character, and their errors.
#include <gtest/gtest.h>

#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "test_context.h"

#include <string>

void BiIntControl(BUILTIN_ARGS);

namespace {

struct Answer {
    std::string text;
    int error;
};

Answer Call(TestContext& ctx, int request, const char* p1 = "", const char* p2 = "", const char* p3 = "",
            const char* p4 = "") {
    ArgumentPack pack;
    memset(&pack, 0, sizeof pack);
    pack.arg[1].type = VT_Q_INT;
    pack.arg[1].ival = request;
    const char* t[4] = {p1, p2, p3, p4};
    for (int i = 0; i < 4; ++i) {
        pack.arg[i + 2].type = VT_Q_TEXT;
        pack.arg[i + 2].text = HeapDupText(ctx.get(), t[i]);
    }
    resultants result;
    ClearValue(&result);
    SetError(ctx.get(), 0);
    BiIntControl(ctx.get(), 513, 5, &result, &pack, 0);
    Answer a{(result.type & VT_Q_TEXT) && result.text ? HeapPtr(ctx.get(), result.text) : "<no text>",
             ctx->err.error};
    for (int i = 2; i <= 5; ++i) VFree(ctx.get(), pack.arg[i].text);
    if ((result.type & VT_Q_TEXT) && result.text) VFree(ctx.get(), result.text);
    return a;
}

}  // namespace

TEST(IntControl, SettingRequests) {
    TestContext ctx;
    struct Step {
        int request;
        const char* p1;
        const char* p2;
        const char* answer;
        int error;
    } steps[] = {
        // Request 5: "0" the first time, "1" the second.
        {5, "1", "", "0", 0}, {5, "0", "", "1", 0}, {5, "", "", "0", 0},
        // The one-character answers of 4, 7, 28 and 33, with their defaults.
        {4, "0", "", "1", 0}, {4, "1", "", "0", 0}, {33, "1", "", "1", 0}, {7, "0", "", "0", 0},
        {28, "7", "", "0", 0}, {28, "2", "", "1", 0}, {28, "0", "", "2", 0},
        // Item delimiter: one character sets it, empty queries, longer fails.
        {29, "", "", "\t", 0}, {29, "ab", "", "\t", 1407}, {29, "|", "", "\t", 0}, {29, "", "", "|", 0},
        {29, "\t", "", "|", 0},
        // Share modes: above 3 is an error, negative only queries.
        {39, "4", "", "1", 1471}, {39, "-1", "", "1", 0}, {39, "3", "", "1", 0}, {39, "1", "", "3", 0},
        {40, "", "", "0", 0},
        {41, "2", "", "1", 0}, {41, "0", "", "1", 0}, {41, "1", "", "0", 0},
        {53, "5", "", "1", 0}, {53, "4", "", "1", 0}, {53, "1", "", "4", 0},
        // Request 62 accepts -2; -1 is ignored.
        {62, "-1", "", nullptr, 0}, {62, "-2", "", nullptr, 0}, {62, "3", "", "-2", 0}, {62, "9", "", "3", 0},
        {65, "-5", "", "-2", 0}, {65, "0", "", "-2", 0}, {65, "-2", "", "0", 0}, {65, "4096", "", "-2", 0},
        {91, "3", "", "0", 0}, {91, "2", "", "0", 0}, {91, "0", "", "2", 0},
        {87, "2", "", "0", 0}, {87, "0", "", "2", 0},
        {46, "-1", "", "9", 0}, {46, "3", "", "9", 0}, {46, "9", "", "3", 0},
        {74, "", "", "10000", 0}, {51, "-7", "", "32", 0}, {51, "32", "", "-7", 0},
        {35, "10", "5", "25", 0}, {35, "-1", "-1", "10", 0},
        {70, "250", "", "500", 0}, {70, "50", "1", "100", 0}, {70, "500", "", "250", 0}, {70, "-1", "1", "50", 0},
        {64, "5", "", "99999", 0}, {63, "1", "2", "1", 0},
        {85, "3", "", "0", 0}, {85, "2", "", "0", 0}, {88, "1", "", "1", 0},
        // Parameters are read from their first 18 characters.
        {46, "  12xyz", "", "9", 0}, {46, "000000000000000000123", "", "12", 0},
        // Numbers that name no request, without a host "intcontrol" function.
        {2, "", "", "", 3171}, {0, "", "", "", 3171}, {102, "", "", "", 3171},
        {77, "-1", "", "1", 1622},
    };
    for (const Step& s : steps) {
        Answer a = Call(ctx, s.request, s.p1, s.p2);
        if (s.answer) {
            EXPECT_EQ(a.text, s.answer) << "IntControl " << s.request << " " << s.p1;
        }
        EXPECT_EQ(a.error, s.error) << "IntControl " << s.request << " " << s.p1;
    }
    EXPECT_EQ(ctx->settings.itemDelimiterW, L'\t');
    EXPECT_EQ(ctx->settings.fileReadBufferSize, 4096);
    EXPECT_EQ(ctx->settings.winFindRetries, 0);
    EXPECT_EQ(ctx->settings.sendInputInUse, 1);
    EXPECT_EQ(ctx->settings.mousePressTime, 5);
    EXPECT_EQ(ctx->err.executeErrorMode, 0);
    EXPECT_EQ(ctx->settings.boxPosition[1], 2);
}

TEST(IntControl, TextSettingsAndHandlers) {
    TestContext ctx;
    // 12: the exit text only in exit mode 2 and not for "0".
    EXPECT_EQ(Call(ctx, 12, "2", "bye").text, "0");
    EXPECT_STREQ(ctx->settings.exitText, "bye");
    EXPECT_EQ(Call(ctx, 12, "2", "0").text, "2");
    EXPECT_STREQ(ctx->settings.exitText, "bye");
    EXPECT_EQ(Call(ctx, 12, "1", "other").text, "2");
    EXPECT_STREQ(ctx->settings.exitText, "bye");
    EXPECT_EQ(ctx->settings.terminationFlags, 1);
    // 38: quiet mode and its log file.
    EXPECT_EQ(Call(ctx, 38, "1", "c:\\log.txt").text, "0");
    EXPECT_EQ(Call(ctx, 38, "5", "").text, "1");
    EXPECT_STREQ(ctx->settings.quietLogFile, "c:\\log.txt");
    ctx->settings.quietMode = 0;
    // 49: DialogCloseValue is always set, to 0 for an empty p2.
    ctx->settings.dialogCloseValue = 1;
    EXPECT_EQ(Call(ctx, 49, "1", "").text, "0");
    EXPECT_EQ(ctx->settings.dialogCloseValue, 0);
    EXPECT_EQ(ctx->settings.dialogFrameOptions, 1);
    // 50: the web page switch and address.
    EXPECT_EQ(Call(ctx, 50, "1", "http://example.invalid/").text, "0");
    EXPECT_EQ(Call(ctx, 50, "7", "0").text, "1");
    EXPECT_STREQ(ctx->settings.errorWebAddress, "http://example.invalid/");
    // 72 and 73: handler modes 0 to 3, the function name with mode 3, and
    // p2 = 1 drops the pending extra error text.
    EXPECT_EQ(Call(ctx, 72, "", "", "").text, "-1");
    EXPECT_EQ(ctx->err.cancelHandlerMode, 0);
    EXPECT_EQ(Call(ctx, 72, "3", "0", "OnCancel").text, "0");
    EXPECT_STREQ(ctx->err.cancelHandler, "OnCancel");
    EXPECT_EQ(Call(ctx, 72, "4").text, "3");
    EXPECT_EQ(ctx->err.cancelHandlerMode, 3);
    ErrorInfoAppend(ctx.get(), "pending");
    EXPECT_EQ(Call(ctx, 73, "1", "0").text, "0");
    EXPECT_NE(ctx->err.extraInfo, nullptr);
    EXPECT_EQ(Call(ctx, 73, "-1", "1").text, "1");
    EXPECT_EQ(ctx->err.extraInfo, nullptr);
    EXPECT_EQ(ctx->err.errorHandlerMode, 1);
    // 94: only handles of open files are answered.
    EXPECT_EQ(Call(ctx, 94, "1234").text, "0");
    ctx->files[3].handle = reinterpret_cast<HANDLE>(uintptr_t(1234));
    EXPECT_EQ(Call(ctx, 94, "1234").text, "1234");
    ctx->files[3].handle = nullptr;
    // 26 reloads the language setting.
    EXPECT_EQ(Call(ctx, 26).text, "1");
}
