// Unit tests of full names of 259 to 279 characters and of names outside
// ASCII, through both twins: every built-in acts on the whole name the
// script gave, and what it reports matches the disk.
#include "files_support.h"

#include <string>

class LongNameTest : public FilesTest {
protected:
    // A file name in the folder whose full form has n characters.
    static std::string Named(const std::string& folder, char letter, size_t n) {
        return folder + "\\" + std::string(n - folder.size() - 5, letter) + ".txt";
    }
    static std::string Q(const std::string& s) { return "'" + s + "'"; }
    // Whether the file is there, asked through a short relative name.
    static bool OnDisk(const std::string& folder, const std::string& full) {
        char cur[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, cur);
        SetCurrentDirectoryA(folder.c_str());
        bool there = GetFileAttributesA(full.substr(folder.size() + 1).c_str()) != INVALID_FILE_ATTRIBUTES;
        SetCurrentDirectoryA(cur);
        return there;
    }
};

TEST_F(LongNameTest, FilesOfEveryLength) {
    Both([&] {
        std::string sub = P(std::string(120, 'a'));
        ASSERT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
        for (size_t n : {259u, 260u, 270u, 279u}) {
            std::string f = Named(sub, 'b', n), g = Named(sub, 'c', n), h = Named(sub, 'd', n);
            ASSERT_EQ(f.size(), n);
            Run({
                {"FilePut(" + Q(f) + ", 'hello')", "i:5"},
                {"FileExist(" + Q(f) + ")", "i:1"},
                {"FileSize(" + Q(f) + ")", "i:5"},
                {"FileCopy(" + Q(f) + ", " + Q(g) + ", 0)", "i:1"},
                {"FileAttrSet(" + Q(g) + ", 'R')", ""},
                {"FileAttrGet(" + Q(g) + ")", "s:RA--"},
                {"FileAttrSet(" + Q(g) + ", 'r')", ""},
                {"FileRename(" + Q(g) + ", " + Q(h) + ")", "i:1"},
                {"FileMove(" + Q(h) + ", " + Q(g) + ", 0)", "i:1"},
                {"FileGet(" + Q(g) + ")", "s:hello"},
            });
            EXPECT_TRUE(OnDisk(sub, g)) << Twin() << n;
            EXPECT_FALSE(OnDisk(sub, h)) << Twin() << n;
            Run({
                {"FileDelete(" + Q(f) + ")", "i:1"},
                {"FileDelete(" + Q(sub + "\\c*.txt") + ")", "i:1"},
                {"FileExist(" + Q(f) + ")", "i:0"},
            });
            EXPECT_FALSE(OnDisk(sub, f)) << Twin() << n;
            EXPECT_FALSE(OnDisk(sub, g)) << Twin() << n;
        }
        // Folders of those lengths too.
        std::string deep = sub + "\\" + std::string(270 - sub.size() - 1, 'g');
        Run({
            {"DirMake(" + Q(deep) + ")", "i:1"},
            {"DirExist(" + Q(deep) + ")", "i:1"},
            {"FilePut(" + Q(deep + "\\x.txt") + ", 'abc')", "i:3"},
            {"FileItemize(" + Q(deep + "\\*.*") + ")", "s:x.txt"},
            {"DirSize(" + Q(sub) + ", 0)", "i:3"},
            {"FileDelete(" + Q(deep + "\\x.txt") + ")", "i:1"},
            {"DirRemove(" + Q(deep) + ")", "i:1"},
            {"DirExist(" + Q(deep) + ")", "i:0"},
        });
        RemoveDirectoryA(sub.c_str());
    });
}

// Letters of the ANSI code page in names: made, listed, read, copied and
// deleted under the same name by both twins.
TEST_F(LongNameTest, AnsiLettersInNames) {
    Both([&] {
        Run({
            {"FilePut('caf\xE9.txt', 'latte')", "i:5"},
            {"FileItemize('*.txt')", "s:caf\xE9.txt"},
            {"FileGet('caf\xE9.txt')", "s:latte"},
            {"FileCopy('caf\xE9.txt', 'cr\xE8me.txt', 0)", "i:1"},
            {"FileExist('cr\xE8me.txt')", "i:1"},
            {"FileDelete('caf\xE9.txt|cr\xE8me.txt')", "i:1"},
            {"FileItemize('*.*')", "s:"},
        });
        // The names on disk are the letters themselves.
        EXPECT_FALSE(Exists("caf\xE9.txt")) << Twin();
    });
}

