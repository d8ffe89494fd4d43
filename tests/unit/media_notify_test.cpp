// Unit tests of the rule that makes a media command a notify command (the
// processor then waits for the notify window).
#include <gtest/gtest.h>

#include "system/sounds.h"

TEST(MediaNotify, NotifyWords) {
    struct Case {
        const char* command;
        bool notify;
    } cases[] = {
        {"PLAY X NOTIFY", true},           // a trailing NOTIFY
        {"PLAY X WAIT NOTIFY", true},
        {"PLAY X NOTIFY WAIT", false},     // more words after it
        {"PLAY X  NOTIFY", true},
        {"NOTIFY", false},                 // no blank before it
        {"NOTIFY X", false},
        {"PLAY NOTIFY.MID", false},        // a word that only begins so
        {"PLAY XNOTIFY", false},
        {"PLAY X NOTIF", false},           // fewer than six characters left
        {"PLAY X", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(MediaNotifyRequested(c.command), c.notify) << c.command;
}
