// Unit tests of the test that decides whether a statement may run code
// outside the engine (only those that cannot keep the script buffer held):
// every way a statement can reach outside code must answer true; plain
// assignments and structure lines answer false.
#include <gtest/gtest.h>

#include <windows.h>

#include "engine/script_hold.h"

namespace {

struct Case {
    const char* text;
    bool mayCallOut;
};

TEST(ScriptHold, StatementsThatMayCallOut) {
    const Case cases[] = {
        // plain expressions and assignments
        {"i = i + 1", false},
        {"sum = sum + i mod 7", false},
        {"a[i] = i * 2", false},
        {"*p = 5", false},
        {"x = 1.5 + .25", false},
        {"s = s : \"a(b).c\"", false},       // inside quotes
        {"s = 'it''s' : `x.y(`", false},
        {"x = 1 ; f(x) in a comment", false},
        // structure lines
        {"While i < 1000000", false},
        {"EndWhile", false},
        {"For i = 1 To 10 By 2", false},
        {"Next", false},
        {"Switch i mod 4", false},
        {"Case 0", false},
        {"Break", false},
        {"Continue", false},
        {"EndSwitch", false},
        {"If i mod 3 == 0 Then", false},
        {"If a Then b = 1", false},
        {"ELSEIF a > 2", false},
        {"Else", false},
        {"Else x = 2", false},
        {"EndIf", false},
        {"Gosub sub1", false},
        {"Return a + b + c", false},
        // calls, members, commands
        {"x = f(1)", true},
        {"StrLen(s)", true},
        {"While WinExist(w)", true},
        {"x = obj.name", true},
        {"obj.name = 1", true},
        {"x = *o.member", true},
        {"If a Then Beep", true},
        {"If a Then x = f()", true},
        {"Else MyHostCommand", true},
        {"Exit", true},
        {"Goto again", true},
        {"Execute x = 1", true},
        {"ForEach c In col", true},
        {"MyHostCommand", true},
        {"Display 1, \"a\", \"b\"", true},
        {"x", true},
        {"", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatementMayCallOut(c.text), c.mayCallOut) << c.text;
        // The reader's hint (no stop byte seen) may only be given when true;
        // it must not change the answer then.
        bool stops = false;
        for (const char* p = c.text; *p; ++p) stops |= (kCallOutClasses.c[uint8_t(*p)] & BC_STOP) != 0;
        if (!stops) {
            EXPECT_EQ(StatementMayCallOut(c.text, false), c.mayCallOut) << c.text;
        }
    }
}

}  // namespace
