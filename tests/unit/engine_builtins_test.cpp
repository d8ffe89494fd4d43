// Unit tests of the engine's own built-ins where a script cannot reach the
// case: characters of a double-byte code page, and LastError after errors
// that an extender or the host reported.
#include <gtest/gtest.h>

#include "engine/builtins.h"
#include "text_call.h"

void BiChar2Num(BUILTIN_ARGS);
void BiNum2Char(BUILTIN_ARGS);
void BiLastError(BUILTIN_ARGS);

TEST(EngineBuiltins, DoubleByteCharacters) {
    TestContext tc;
    struct Case {
        bool dbcs;
        int32_t code;       // Num2Char argument
        const char* text;   // its answer, and the Char2Num argument
        int32_t back;       // Char2Num of the text
    };
    const Case cases[] = {
        {true, 0x82A0, "\x82\xA0", 0x82A0},   // lead byte 0x82 and trail
        {true, 0x8241, "\x82\x41", 0x8241},   // a trail byte that is also a letter
        {true, 0x4142, "B", 0x42},            // 0x41 is no lead byte: the low byte alone
        {true, 0x8200, "", 0},                // a low byte of 0 is the empty text
        {false, 0x82A0, "\xA0", 0xA0},        // without double-byte support every byte is one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        int saved = g_win.dbcsEnabled;
        {
            DbcsScope scope(932);
            g_win.dbcsEnabled = c.dbcs ? 1 : 0;
            TOut made = TextCall(tc, BiNum2Char, {N(c.code)});
            EXPECT_EQ(made.error, 0);
            EXPECT_TRUE(made.isText());
            EXPECT_EQ(made.text, c.text);
            TOut back = TextCall(tc, BiChar2Num, {SA(c.text)});
            EXPECT_EQ(back.ival, c.back);
        }
        g_win.dbcsEnabled = saved;
    }
}

TEST(EngineBuiltins, LastErrorOfForeignErrors) {
    TestContext tc;
    struct Case {
        int32_t last, secondary, answer;
    };
    // An extender's or the host's own number travels as the secondary one.
    const Case cases[] = {
        {1809, 55, 1809}, {1213, 55, 55}, {2214, 1234, 1234}, {3215, 7, 7},
        {9013, 8, 8},     {9016, 9, 9},   {9012, 10, 9012},   {0, 11, 0},
    };
    for (const Case& c : cases) {
        tc->err.lastError = c.last;
        tc->err.secondaryError = c.secondary;
        TOut first = TextCall(tc, BiLastError, {});
        EXPECT_EQ(first.ival, c.answer) << c.last;
        EXPECT_EQ(tc->err.lastError, 0);
        EXPECT_EQ(tc->err.secondaryError, 0);
        EXPECT_EQ(TextCall(tc, BiLastError, {}).ival, 0) << c.last;
    }
}
