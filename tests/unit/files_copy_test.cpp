// Unit tests of copy, move, append, rename and delete in both twins (the
// overwrite dialog itself is answered in the script tests), of the port
// names, the room test and the move across volumes.
#include "files_support.h"
#include "files/file_copy.h"
#include "files/file_sizes.h"
#include "files/port_copy.h"

#include <algorithm>
#include <string>
#include <vector>

// The helpers keep the tests independent of the file system's own order: Names returns sorted file
// names, so a whole folder can be compared with one literal list.
class CopyTest : public FilesTest {
protected:
    // The contents differ, so a later Read tells which source ended up in a target. No folder but
    // dst is made, which is why nofolder stays a bad path in the tests.
    void MakeFiles() {
        Write("src.txt", "source");
        Write("other.txt", "other");
        CreateDirectoryA(P("dst").c_str(), nullptr);
    }
    // An empty result stands for a mask without matches as well as for a folder that is not there,
    // since FindFirstFileA returns INVALID_HANDLE_VALUE for both.
    std::vector<std::string> Names(const std::string& mask) {
        std::vector<std::string> out;
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA(P(mask).c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return out;
        do {
            // Skipping folders also drops the "." and ".." entries that the mask * finds, so an
            // empty folder yields an empty list.
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) out.push_back(fd.cFileName);
        } while (FindNextFileA(h, &fd));
        FindClose(h);
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The rows run in order and build on each other: copy.txt from the third row is one of the files
// that the mask in the fourth row picks up.
TEST_F(CopyTest, CopyTargets) {
    Both([&] {
        MakeFiles();
        // A folder works as target with or without the closing backslash, and the source name is
        // kept. One missing name (E1009) differs from a mask without matches (E1002). E1008 covers
        // a missing target folder and a target that is the source itself, even when spelled as a
        // full path in other letter case.
        Run({
            {"FileCopy('src.txt', 'dst\\', 0)", "i:1"},
            {"FileCopy('other.txt', 'dst', 0)", "i:1"},
            {"FileCopy('src.txt', 'copy.txt', 0)", "i:1"},
            {"FileCopy('*.txt', 'dst\\*.bak', 0)", "i:1"},
            {"FileCopy('missing.txt', 'x.txt', 0)", "E1009"},
            {"FileCopy('*.zzz', 'x.txt', 0)", "E1002"},
            {"FileCopy('src.txt', 'nofolder\\x.txt', 0)", "E1008"},
            {"FileCopy('src.txt', 'src.txt', 0)", "E1008"},
            {"FileCopy('src.txt', '{d}\\SRC.TXT', 0)", "E1008"},
        });
        EXPECT_EQ(Read("dst\\src.txt"), "source");
        EXPECT_EQ(Read("dst\\other.txt"), "other");
        EXPECT_EQ(Read("copy.txt"), "source");
        // The star in the target takes the base name of each match, so copy.txt becomes copy.bak.
        EXPECT_EQ(Read("dst\\copy.bak"), "source");
        EXPECT_EQ(Read("dst\\src.bak"), "source");
        // The two refused copies onto itself must not have truncated the source.
        EXPECT_EQ(Read("src.txt"), "source");
        EXPECT_FALSE(Exists("x.txt"));
        // Warning 0 replaces existing targets without asking.
        Write("old.txt", "old");
        Run({{"FileCopy('src.txt', 'old.txt', 0)", "i:1"}});
        EXPECT_EQ(Read("old.txt"), "source");
        // A copy never meets its own results again.
        CreateDirectoryA(P("grow").c_str(), nullptr);
        Write("grow\\a.txt", "a");
        Write("grow\\b.txt", "b");
        // Here a.txt becomes a1.txt, which the mask matches too. If the search met it again,
        // a11.txt would appear in the list below.
        Run({{"FileCopy('grow\\*.txt', 'grow\\*1.txt', 0)", "i:1"}});
        EXPECT_EQ(Names("grow\\*"), (std::vector<std::string>{"a.txt", "a1.txt", "b.txt", "b1.txt"}));
    });
}

TEST_F(CopyTest, QuietModeRefusesQuestions) {
    Both([&] {
        MakeFiles();
        // Warning 1 would have to ask before replacing, and quiet mode cannot ask. The first three
        // rows are therefore refused, while warning 0 goes through and leaves new.txt for the
        // check further down.
        ctx()->settings.quietMode = 1;
        Run({
            {"FileCopy('src.txt', 'new.txt', 1)", "E3473"},
            {"FileMove('src.txt', 'new.txt', 1)", "E3473"},
            {"FileCopyAttr('src.txt', 'new.txt', 1, 'R')", "E3473"},
            {"FileCopy('src.txt', 'new.txt', 0)", "i:1"},
        });
        // The refused FileCopyAttr was given 'R'. Nothing of it may stay behind, or a later copy
        // could pick it up.
        EXPECT_EQ(ctx()->fileState.pendingAttr[0], 0);
        EXPECT_EQ(Read("src.txt"), "source");
        // A target that does not exist needs no question.
        Run({{"FileNameEval2('src.txt', 'none.txt')", "i:0"}});
        // Both evaluations return 0, so only the recorded box title tells a free target from a
        // missing source.
        EXPECT_STREQ(ctx()->err.lastBoxTitle, "FileNameEval2 File OverWritten");
        Run({{"FileNameEval2('missing.txt', 'none.txt')", "i:0"}});
        EXPECT_STREQ(ctx()->err.lastBoxTitle, "FileNameEval2 Source does not exist");
        // One that exists would be asked about: refused as with warning.
        Run({{"FileNameEval2('src.txt', 'new.txt')", "E3473"}});
        EXPECT_FALSE(Exists("none.txt"));
        // The setting lives in the context, so it is put back before other calls use the same
        // context.
        ctx()->settings.quietMode = 0;
    });
}

TEST_F(CopyTest, CopyWithAttributes) {
    Both([&] {
        MakeFiles();
        // Attribute letters go on the target after a copy as well as after a move. The text 'xyz'
        // names none of the letters used above and still does not make the copy fail.
        Run({
            {"FileCopyAttr('src.txt', 'ro.txt', 0, 'RH')", "i:1"},
            {"FileAttrGet('ro.txt')", ""},
            {"FileMoveAttr('other.txt', 'moved.txt', 0, 'S')", "i:1"},
            {"FileCopyAttr('src.txt', 'dst\\', 0, 'xyz')", "i:1"},
        });
        DWORD a = GetFileAttributesA(P("ro.txt").c_str());
        // Single bits are tested, not the whole value, because the file system may set others such
        // as the archive bit.
        EXPECT_TRUE((a & FILE_ATTRIBUTE_READONLY) && (a & FILE_ATTRIBUTE_HIDDEN));
        EXPECT_TRUE(GetFileAttributesA(P("moved.txt").c_str()) & FILE_ATTRIBUTE_SYSTEM);
        EXPECT_FALSE(Exists("other.txt"));
        EXPECT_EQ(ctx()->fileState.pendingAttr[0], 0);
        // Windows refuses to delete or overwrite a read-only file, so the attribute is cleared
        // before the body ends.
        SetFileAttributesA(P("ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    });
}

TEST_F(CopyTest, Moving) {
    Both([&] {
        MakeFiles();
        Write("target.txt", "target");
        // The first two rows form a chain, src.txt to moved.txt to target.txt, so "source" in
        // target.txt proves that an existing target was replaced. As with copying, a missing name
        // and an empty mask have separate errors; E1003 stands for a move that cannot be carried
        // out.
        Run({
            {"FileMove('src.txt', 'moved.txt', 0)", "i:1"},
            {"FileMove('moved.txt', 'target.txt', 0)", "i:1"},
            {"FileMove('missing.txt', 'x.txt', 0)", "E1004"},
            {"FileMove('*.zzz', 'x.txt', 0)", "E1002"},
            {"FileMove('other.txt', 'dst', 0)", "i:1"},
            {"FileMove('target.txt', 'nofolder\\x.txt', 0)", "E1003"},
        });
        EXPECT_FALSE(Exists("src.txt"));
        EXPECT_EQ(Read("target.txt"), "source");
        EXPECT_EQ(Read("dst\\other.txt"), "other");
        // A target held open stays as it was, and so does the source.
        Write("a.txt", "a");
        Write("held.txt", "held");
        // Share mode 0 denies every other open, so the target can be neither replaced nor deleted
        // until the handle is closed. The handle must also be closed before Read.
        HANDLE h = CreateFileA(P("held.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        Run({{"FileMove('a.txt', 'held.txt', 0)", "E1003"}});
        CloseHandle(h);
        EXPECT_EQ(Read("a.txt"), "a");
        EXPECT_EQ(Read("held.txt"), "held");
        // A source held open stays where it is.
        h = CreateFileA(P("a.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        // With FILE_SHARE_READ the source can be read but not deleted or renamed. A move done as
        // copy and delete would get as far as making b.txt, so its absence is checked as well.
        Run({{"FileMove('a.txt', 'b.txt', 0)", "E1003"}});
        CloseHandle(h);
        EXPECT_EQ(Read("a.txt"), "a");
        EXPECT_FALSE(Exists("b.txt"));
        // A file moved onto itself, or to another letter case, stays whole.
        Run({{"FileMove('a.txt', 'a.txt', 0)", "i:1"}, {"FileMove('a.txt', 'A.TXT', 0)", "i:1"}});
        // File names ignore letter case, so both targets are the source itself. Clearing the
        // target first would destroy the only copy. FileCopy refuses this case, FileMove reports
        // success.
        EXPECT_EQ(Read("a.txt"), "a");
    });
}

// The function is called directly on two paths in one folder, so no second volume is needed. The
// narrow and the wide form are both called by hand.
TEST_F(CopyTest, MoveAcrossVolumesKeepsTarget) {
    Write("s.txt", "new");
    Write("t.txt", "old");
    DWORD error = 0;
    EXPECT_TRUE(MoveAcrossVolumes(P("s.txt").c_str(), P("t.txt").c_str(), &error));
    EXPECT_EQ(Read("t.txt"), "new");
    EXPECT_FALSE(Exists("s.txt"));
    // The target cannot be replaced: target and source stay, no temporary
    // file is left behind.
    Write("s.txt", "new2");
    HANDLE h = CreateFileA(P("t.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(MoveAcrossVolumes(P("s.txt").c_str(), P("t.txt").c_str(), &error));
    CloseHandle(h);
    EXPECT_NE(error, 0u);
    EXPECT_EQ(Read("t.txt"), "new");
    EXPECT_EQ(Read("s.txt"), "new2");
    // The whole folder is listed, which catches a leftover temporary file under any name.
    EXPECT_EQ(Names("*"), (std::vector<std::string>{"s.txt", "t.txt"}));
    std::string s = P("s.txt"), t = P("x.txt");
    // Widening byte by byte is right as long as the path is plain ASCII.
    std::wstring ws(s.begin(), s.end()), wt(t.begin(), t.end());
    EXPECT_TRUE(MoveAcrossVolumes(ws.c_str(), wt.c_str(), &error));
    EXPECT_EQ(Read("x.txt"), "new2");
    EXPECT_FALSE(MoveAcrossVolumes(P("missing.txt").c_str(), P("nofolder\\y.txt").c_str(), &error));
}

TEST_F(CopyTest, Appending) {
    Both([&] {
        Write("a.txt", "aaa");
        Write("b.txt", "bb");
        Write("e.txt", "");
        std::string big;
        // The digits cycle through 100000 bytes, so a lost or shifted block shows up in the length
        // or in the sequence.
        for (int i = 0; i < 100000; ++i) big += char('0' + i % 10);
        Write("big.txt", big);
        // all.txt grows over several rows: "aaa" and "bb" from the list, nothing from the missing
        // source, then "aaa" again, which gives "aaabbaaa". Appending a file to itself is refused,
        // so it cannot feed on its own growth.
        Run({
            {"FileAppend('a.txt|b.txt', 'all.txt')", "i:1"},
            {"FileAppend('e.txt', 'new.txt')", "i:1"},
            {"FileAppend('missing.txt', 'all.txt')", "E1012"},
            {"FileAppend('a.txt', 'all.txt')", "i:1"},
            {"FileAppend('a.txt', 'a.txt')", "E1013"},
            {"FileAppend('big.txt', 'bigcopy.txt')", "i:1"},
            {"FileAppend('a.txt', 'nofolder\\x.txt')", "E1013"},
        });
        EXPECT_EQ(Read("all.txt"), "aaabbaaa");
        // An empty source still creates its target, so existence is checked apart from the
        // content.
        EXPECT_TRUE(Exists("new.txt"));
        EXPECT_EQ(Read("new.txt"), "");
        EXPECT_EQ(Read("a.txt"), "aaa");
        // Comparing inside EXPECT_TRUE keeps two strings of 100000 bytes out of a failure message.
        EXPECT_TRUE(Read("bigcopy.txt") == big);
        // The block pointer must be null again after failed appends too, not just after good ones.
        EXPECT_EQ(ctx()->fileState.appendBlock, nullptr);
    });
}

TEST_F(CopyTest, RenamingAndDeleting) {
    Both([&] {
        Write("a.txt", "a");
        Write("b.txt", "b");
        Write("c.dat", "c");
        CreateDirectoryA(P("d").c_str(), nullptr);
        // A rename never replaces: b.txt exists, so the first row fails and a.txt is still there
        // for the second. The mask then finds b.txt and x.txt and puts a 1 behind each base name.
        Run({
            {"FileRename('a.txt', 'b.txt')", "E1015"},
            {"FileRename('a.txt', 'x.txt')", "i:1"},
            {"FileRename('missing.txt', 'y.txt')", "E1015"},
            {"FileRename('*.txt', '*1.txt')", "i:1"},
        });
        EXPECT_EQ(Names("*.txt"), (std::vector<std::string>{"b1.txt", "x1.txt"}));
        EXPECT_EQ(Read("b1.txt"), "b");
        // Deleting something that is not there counts as success; E1590 is kept for things that
        // exist but cannot be deleted, such as a folder.
        Run({
            {"FileDelete('missing.txt')", "i:1"},
            {"FileDelete('*.zzz')", "i:1"},
            {"FileDelete('b1.txt|x1.txt')", "i:1"},
            {"FileDelete('d')", "E1590"},
        });
        EXPECT_TRUE(Names("*.txt").empty());
        HANDLE h = CreateFileA(P("c.dat").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        Run({{"FileDelete('c.dat')", "E1590"}});
        CloseHandle(h);
        EXPECT_EQ(Read("c.dat"), "c");
        // The same file goes once the handle is closed, which shows that the open handle caused
        // the refusal.
        Run({{"FileDelete('*.dat')", "i:1"}});
        EXPECT_FALSE(Exists("c.dat"));
    });
}

TEST_F(CopyTest, Ports) {
    struct Case {
        const char* name;
        bool port;
    } cases[] = {
        {"com1", true},         {"c:\\x\\COM3", true},   {"d/LpT9", true},    {"USB001", true},
        {"usb999", true},       {"COM0", false},         {"COM10", false},    {"COM3.TXT", false},
        {"LPT1.txt", false},    {"USB01", false},        {"USB0001", false},  {"", false},
        {"x\\COMA", false},     {"com1\\file", false},
    };
    // A port is COM or LPT with one digit from 1 to 9, or USB with exactly three digits, in any
    // letter case. It must be the whole last part of the path, so an extension or a further folder
    // level rules it out.
    for (const Case& c : cases) {
        const char* part = nullptr;
        EXPECT_EQ(PortNameTestT<char>(ctx(), c.name, &part), c.port ? 1 : 0) << c.name;
        // The returned part starts behind the last backslash or, without one, behind the last
        // slash: "d/LpT9" gives "LpT9".
        if (c.port) EXPECT_STREQ(part, strrchr(c.name, '\\') ? strrchr(c.name, '\\') + 1 : strrchr(c.name, '/') ? strrchr(c.name, '/') + 1 : c.name);
        std::wstring w(c.name, c.name + strlen(c.name));
        const wchar_t* wpart = nullptr;
        EXPECT_EQ(PortNameTestT<wchar_t>(ctx(), w.c_str(), &wpart), c.port ? 1 : 0) << c.name;
    }
    Both([&] {
        Write("s.txt", "data");
        // With no bytes to write, an empty source can fail only if the port is really opened.
        Write("e.txt", "");
        CreateDirectoryA(P("d").c_str(), nullptr);
        // A port that is not there fails; nothing is written as a file.
        Run({{"FileCopy('s.txt', 'd\\USB007', 0)", "E1008"}, {"FileCopy('e.txt', 'd\\COM9', 0)", "E1008"}});
        // (A port name answers to the attribute query in any folder: the
        // folder listing tells whether a file was made.)
        EXPECT_TRUE(Names("d\\*").empty());
        // Error 2 is ERROR_FILE_NOT_FOUND, so the failure comes from opening the port, not from a
        // later write.
        EXPECT_NE(std::string(ev_.ExtraText()).find("CreateFile (2)"), std::string::npos);
    });
}

TEST_F(CopyTest, RoomOnTheDrive) {
    // The first three characters are the drive root, such as C:\.
    std::string root = dir_.substr(0, 3);
    EXPECT_EQ(DiskRoomCheckA(root.c_str(), 10, 0), 1);
    EXPECT_EQ(DiskRoomCheckA(root.c_str(), 0, 0x40000000), 0);
    EXPECT_EQ(DiskRoomCheckW(L"C:\\", 0, 0x40000000), 0);
    // A drive whose space cannot be read passes.
    EXPECT_EQ(DiskRoomCheckA("Q:\\", 0, 0x40000000), 1);
}
