// Unit tests of message texts: the string table, the substitutions and the
// language file that translates messages.
#include <gtest/gtest.h>

#include "engine/messages.h"
#include "engine/settings_store.h"
#include "test_context.h"

#include <stdio.h>
#include <string>

namespace {

// The result of the load is ignored, so the text returned rests on the zero in buf. An id without
// a text must therefore still leave an empty string there.
std::string Text(ScriptContext* ctx, int id) {
    char buf[2051];
    LoadMyString(ctx, nullptr, id, buf, sizeof buf);
    return buf;
}

// A language file beside the module, chosen through the settings file.
class LanguageFile {
public:
    // The order matters: the file and then the setting must be in place before the closing load,
    // which picks up the language, so translated texts are there as soon as the object exists.
    LanguageFile(ScriptContext* ctx, const char* body) : ctx_(ctx) {
        char dir[MAX_PATH];
        GetModuleFileNameA(g_libraryModule, dir, MAX_PATH);
        *strrchr(dir, '\\') = 0;
        snprintf(path_, sizeof path_, "%s\\KVZDLANG.tst", dir);
        FILE* f = fopen(path_, "wb");
        fputs(body, f);
        fclose(f);
        SettingsIniWrite(ctx, "MAIN", "Language", "tst");
        Text(ctx, 0);  // determine the language again
    }
    // The closing load makes the context drop the translations after the file is deleted. The
    // context is not owned and must outlive this object, so tests declare it first.
    ~LanguageFile() {
        DeleteFileA(path_);
        SettingsIniWrite(ctx_, "MAIN", "Language", nullptr);
        Text(ctx_, 0);
    }

private:
    ScriptContext* ctx_;
    char path_[MAX_PATH];
};

}  // namespace

TEST(Messages, StringTableAndSubstitutions) {
    TestContext ctx;
    EXPECT_EQ(Text(ctx.get(), 3046), "Internal Error 3046. Function not defined");
    // The sentence has 38 characters, so the first line feed must be at index 38, directly after
    // it. The words themselves are not compared.
    EXPECT_EQ(Text(ctx.get(), 528).find('\n'), std::string("QEL Processor menu(s) will be reloaded").size())
        << "a tilde becomes a line feed";
    EXPECT_EQ(Text(ctx.get(), 12345), "") << "an id without a text";
    wchar_t w[100];
    LoadMyStringW(ctx.get(), nullptr, 3046, w, 100);
    EXPECT_STREQ(w, L"Internal Error 3046. Function not defined");
}

TEST(Messages, LanguageFileTranslates) {
    TestContext ctx;
    LanguageFile lang(ctx.get(),
                      "[MAIN]\r\n"
                      "X3066=Translated|text~here\r\n"
                      "X3046=XXX\r\n"
                      "X99=never used\r\n"
                      "X9503=Argument %s changed its specifier\r\n"
                      "X9515=Systemfehler %d\r\n");
    // Besides the tilde, a bar in the language file is converted too: it becomes a tab.
    EXPECT_EQ(Text(ctx.get(), 3066), "Translated\ttext\nhere");
    EXPECT_EQ(Text(ctx.get(), 3046), "Internal Error 3046. Function not defined") << "XXX counts as missing";
    EXPECT_EQ(Text(ctx.get(), 99), "1.0.0") << "ids below 100 always come from the string table";
    EXPECT_EQ(Text(ctx.get(), 9503), "Argument number %d could not be converted")
        << "a translation whose specifiers differ is not used";
    EXPECT_EQ(Text(ctx.get(), 9515), "Systemfehler %d");
}
