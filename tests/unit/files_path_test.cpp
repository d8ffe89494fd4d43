// Unit tests of the path helpers, the wildcard tests of file names and the
// file-list engine, in both twins.
#include "files_support.h"
#include "files/file_list.h"
#include "files/fs_api.h"
#include "files/path_helpers.h"
#include "files/path_search.h"

#include <algorithm>
#include <string>
#include <vector>

// The last dot splits name from extension, and only inside the last path part: the dot in
// c:\dir.d\file gives no extension, while a.b.c splits into a.b and c. A leading dot counts too,
// so .git has an empty root and the extension git.
TEST_F(FilesTest, NameParts) {
    // 300 characters are more than a name part keeps: the expected root is the first 255 of them,
    // so a long part is cut without an error.
    std::string longName(300, 'n');
    BothRun({
        {"FileBaseName('c:\\dir.d\\file')", "s:file"},
        {"FilePath('c:\\dir.d\\file')", "s:c:\\dir.d\\"},
        {"FileExtension('c:\\dir.d\\file')", "s:"},
        {"FileRoot('c:\\dir.d\\file')", "s:file"},
        {"FileBaseName('a.b.c')", "s:a.b.c"},
        {"FileRoot('a.b.c')", "s:a.b"},
        {"FileExtension('a.b.c')", "s:c"},
        {"FileBaseName('x\\noext', 1)", "s:noext."},
        {"FileBaseName('x\\noext', 0)", "s:noext"},
        {"FileBaseName('x\\noext')", "s:noext"},
        {"FileRoot('.git')", "s:"},
        {"FileExtension('.git')", "s:git"},
        {"FilePath('d:/a/b.txt')", "s:d:/a/"},
        {"FilePath('c:')", "s:c:"},
        {"FileRoot('" + longName + ".x')", "s:" + std::string(255, 'n')},
    });
}

TEST_F(FilesTest, FullNames) {
    // Forty steps up climb past the root from an ordinary temporary folder; such a name comes back
    // unchanged instead of stopping at the root.
    std::string climb;
    for (int i = 0; i < 40; ++i) climb += "..\\";
    Both([&] {
        CreateDirectoryA(P("a").c_str(), nullptr);
        CreateDirectoryA(P("a\\b").c_str(), nullptr);
        SetCurrentDirectoryA(P("a\\b").c_str());
        // The first two characters must be the drive, so the temporary folder has to lie on a
        // lettered drive, not on a network share.
        std::string drive = dir_.substr(0, 2);
        // The current directory is {d}\a\b, so ..\x drops b and gives {d}\a\x. On an absolute path
        // \a\.. ends at the root, but one more .. leaves the whole text as it was. Network names
        // and doubled backslashes are not reduced either.
        Run({
            {"FileFullName('..\\x')", "s:{d}\\a\\x"},
            {"FileFullName('.\\c\\.\\d')", "s:{d}\\a\\b\\c\\d"},
            {"FileFullName('" + drive + climb + "x')", "s:" + drive + climb + "x"},
            {"FileFullName('" + drive + "')", "s:{d}\\a\\b"},
            {"FileFullName('q:\\x')", "s:q:\\x"},
            {"FileFullName('q:')", "s:q:"},
            {"FileFullName('\\\\srv\\sh\\x\\..\\y')", "s:\\\\srv\\sh\\x\\..\\y"},
            {"FileFullName('" + drive + "\\a\\..\\..')", "s:" + drive + "\\a\\..\\.."},
            {"FileFullName('" + drive + "\\a\\..')", "s:" + drive + "\\"},
            {"FileFullName('" + drive + "\\a\\\\b')", "s:" + drive + "\\a\\\\b"},
            {"FileFullName('\\x')", "s:" + drive + "\\x"},
            {"FileFullName('')", "s:"},
        });
        SetCurrentDirectoryA(dir_.c_str());
    });
}

TEST_F(FilesTest, MapNames) {
    Both([&] {
        CreateDirectoryA(P("sub").c_str(), nullptr);
        // Windows keeps the current directory of each drive in a hidden variable such as =Q:.
        // Setting it lets q:*.bak resolve to q:\deep\er without a drive Q being present.
        SetEnvironmentVariableA("=Q:", "Q:\\deep\\er");
        // The folder sub exists, so as a mask it receives the file under its old name; new does
        // not exist and becomes the name itself. A mask without a folder puts the result in the
        // current directory, not in the source's folder.
        Run({
            {"FileMapName('report.txt', '*.b?k')", "s:{d}\\report.bxk"},
            {"FileMapName('c:\\a\\report.txt', 'd:\\b\\*.bak')", "s:d:\\b\\report.bak"},
            {"FileMapName('c:\\a\\report.txt', '?x*.*')", "s:{d}\\rxport.txt"},
            {"FileMapName('c:\\a\\report.txt', 'new')", "s:{d}\\new"},
            {"FileMapName('c:\\a\\report.txt', 'd:\\b\\')", "s:d:\\b\\report.txt"},
            {"FileMapName('c:\\a\\report.txt', 'sub')", "s:{d}\\sub\\report.txt"},
            {"FileMapName('c:\\a\\report.txt', 'd:')", "s:d:\\report.txt"},
            {"FileMapName('a.txt', '*.')", "s:{d}\\a"},
            {"FileMapName('a', '*.x?')", "s:{d}\\a.x"},
            {"FileMapName('a.txt', 'q:*.bak')", "s:q:\\deep\\er\\a.bak"},
            {"FileMapName('a.txt', 'q:sub\\*.*')", "s:q:\\deep\\er\\sub\\a.txt"},
            {"FileMapName('report.txt', 'sub\\*.b*')", "s:{d}\\sub\\report.bxt"},
            {"FileMapName('ab.txt', 'x*y.*')", "s:{d}\\xby.txt"},
        });
        SetEnvironmentVariableA("=Q:", nullptr);
    });
}

TEST_F(FilesTest, Existence) {
    Both([&] {
        Write("f.txt", "x");
        CreateDirectoryA(P("dir").c_str(), nullptr);
        CreateDirectoryA(P("onpath").c_str(), nullptr);
        Write("onpath\\only_on_path.txt", "y");
        char path[8192];
        GetEnvironmentVariableA("PATH", path, sizeof path);
        // Puts the folder first on the search path, so a name that is not in the current directory
        // can only be found there.
        SetEnvironmentVariableA("PATH", (P("onpath") + ";" + path).c_str());
        // Share mode 0 keeps every other open out while the handle lives, which is what FileExist
        // reports as 2. The handle must stay open until the steps have run.
        HANDLE held = CreateFileA(P("held.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        Run({
            {"FileExist('f.txt')", "i:1"},
            {"FileExist('{d}\\f.txt')", "i:1"},
            {"FileExist('dir')", "i:0"},
            {"FileExist('missing.txt')", "i:0"},
            {"FileExist('{d}/f.txt')", "i:0"},
            {"FileExist('held.txt')", "i:2"},
            {"FileExist('only_on_path.txt')", "i:1"},
            {"FileExist('')", "i:0"},
            {"FileExist('   ')", "i:0"},
            {"FileLocate('only_on_path.txt')", "s:{d}\\onpath\\only_on_path.txt"},
            {"FileLocate('nowhere.txt')", "s:"},
        });
        CloseHandle(held);
        // The search path belongs to the process; left changed, it would point later tests at a
        // folder that the destructor removes.
        SetEnvironmentVariableA("PATH", path);
        // The routine without the open test counts folders.
        EXPECT_EQ(FileExist(ctx(), "dir", 0), 1);
        EXPECT_EQ(FileExistW(ctx(), L"dir", 0), 1);
    });
}

TEST_F(FilesTest, WildcardTests) {
    // Name and extension must both match, without regard to case. A mask without a dot wants a
    // name without extension, so a* takes abc but not abc.txt. A folder in the mask is ignored,
    // and a mask without wildcards, like plain, accepts every name.
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    } cases[] = {
        {"a.htm", "*.htm", true},     {"a.html", "*.htm", false},  {"README", "*.txt", false},
        {"README", "*.*", true},      {"README", "*", true},       {"a.b.c", "*.c", true},
        {"abc", "a*", true},          {"abc.txt", "a*", false},    {"abc.txt", "a*.t?t", true},
        {"ABC.TXT", "a*.txt", true},  {"ab.txt", "a?.txt", true},  {"abc.txt", "a?.txt", false},
        {"x.txt", "dir\\*.txt", true}, {"anything", "plain", true}, {"a.txt", "*.", false},
        {"a", "*.", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WildcardMatchA(ctx(), c.name, c.mask), c.match) << c.name << " " << c.mask;
        std::wstring wn(c.name, c.name + strlen(c.name)), wm(c.mask, c.mask + strlen(c.mask));
        EXPECT_EQ(WildcardMatchW(ctx(), wn.c_str(), wm.c_str()), c.match) << c.name << " " << c.mask;
    }
    struct All {
        const char* mask;
        bool all;
    } masks[] = {{"*", true}, {"*.*", true}, {"c:\\x\\*.*", true}, {"*.", false}, {"*.txt", false}, {"a*", false},
                 {"*.*x", false}};
    for (const All& m : masks) {
        EXPECT_EQ(WildcardTestA(ctx(), m.mask), m.all) << m.mask;
        std::wstring w(m.mask, m.mask + strlen(m.mask));
        EXPECT_EQ(WildcardTestW(ctx(), w.c_str()), m.all) << m.mask;
    }
    ctx()->settings.wildcardMode = 2;
    EXPECT_TRUE(WildcardMatchA(ctx(), "a.html", "*.htm*"));
    EXPECT_FALSE(WildcardMatchA(ctx(), "a.html", "*.txt"));
    EXPECT_FALSE(WildcardMatchW(ctx(), L"a.html", L"*.txt"));
    ctx()->settings.wildcardMode = 0;
}

namespace {

std::vector<std::string> g_seen;
// Collect compares this with the count after adding a name, which is at least 1, so 0 means that
// the walk is never stopped.
size_t g_stopAfter = 0;

// Records one visit as file|arg. Each character is narrowed to char so that the records of both
// forms can be compared, which holds for the plain ASCII names used here. A result of 0 asks the
// engine to stop.
template <class C> int Collect(ScriptContext*, const C* file, const C* arg, resultants*, int, int) {
    std::string s;
    for (const C* p = file; *p; ++p) s += char(*p);
    s += "|";
    for (const C* p = arg; *p; ++p) s += char(*p);
    g_seen.push_back(s);
    return g_seen.size() != g_stopAfter;
}

}  // namespace

class FileListTest : public FilesTest {
protected:
    // Walks the list in both forms; both must see the same files and answer.
    std::vector<std::string> Walk(const std::string& list, int flags, int skip, int* answer, int* error) {
        std::vector<std::string> seen[2];
        int answers[2], errors[2];
        for (int w = 0; w < 2; ++w) {
            g_seen.clear();
            // Each form starts without an error, so the code saved below is its own and not left
            // over from the form before.
            ctx()->err.error = 0;
            std::string l = Sub(list);
            if (w == 0) {
                answers[w] = FileListProcessA(ctx(), l.c_str(), "arg", nullptr, 1, flags, Collect<char>, skip);
            } else {
                std::wstring wl(l.begin(), l.end());
                answers[w] = FileListProcessW(ctx(), wl.c_str(), L"arg", nullptr, 1, flags, Collect<wchar_t>, skip);
            }
            errors[w] = ctx()->err.error;
            seen[w] = g_seen;
        }
        EXPECT_EQ(seen[0], seen[1]) << list;
        EXPECT_EQ(answers[0], answers[1]) << list;
        EXPECT_EQ(errors[0], errors[1]) << list;
        *answer = answers[0];
        *error = errors[0];
        ctx()->err.error = 0;
        return seen[0];
    }
};

TEST_F(FileListTest, SeparatorsAndItems) {
    Write("a.txt", "1");
    Write("b.txt", "2");
    int answer, error;
    std::vector<std::string> two = {dir_ + "\\a.txt|arg", dir_ + "\\b.txt|arg"};
    // Bars and tabs both separate items, and empty items between, before or after them are dropped
    // without a callback.
    for (const char* list : {"a.txt|b.txt", "a.txt\tb.txt", "a.txt||b.txt", "|a.txt|\t|b.txt|"}) {
        EXPECT_EQ(Walk(list, 0, 0, &answer, &error), two) << list;
        EXPECT_EQ(answer, 1);
        EXPECT_EQ(error, 0);
    }
    ctx()->settings.itemDelimiter = ';';
    // Both delimiter fields are set because Walk passes the same list through the ANSI and the
    // wide form.
    ctx()->settings.itemDelimiterW = L';';
    EXPECT_EQ(Walk("a.txt;b.txt", 0, 0, &answer, &error), two);
    ctx()->settings.itemDelimiter = '\t';
    ctx()->settings.itemDelimiterW = L'\t';
    EXPECT_TRUE(Walk("|\t||", 0, 0, &answer, &error).empty());
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(Walk("", 0, 0, &answer, &error).empty());
    EXPECT_EQ(answer, 0);
}

TEST_F(FileListTest, MissingNamesAndWildcards) {
    Write("a.txt", "1");
    int answer, error;
    // A plain missing name reaches the callback unless skipped.
    EXPECT_EQ(Walk("missing.txt", 0, 0, &answer, &error), std::vector<std::string>{dir_ + "\\missing.txt|arg"});
    EXPECT_EQ(answer, 1);
    // With skip set, a missing plain name and a mask without matches are both passed over, and the
    // walk still answers 1. Without it, as in the next case, the empty mask ends the walk with
    // 1002 before a.txt is reached.
    EXPECT_TRUE(Walk("missing.txt|*.zzz", 0, 1, &answer, &error).empty());
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(Walk("*.zzz|a.txt", 0, 0, &answer, &error).empty());
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(error, 1002);
    EXPECT_TRUE(Walk("a*.txt", FL_NO_WILDCARDS, 0, &answer, &error).empty());
    EXPECT_EQ(error, 3322);
    // A plain name is no wildcard item, also with the flag.
    EXPECT_EQ(Walk("a.txt", FL_NO_WILDCARDS, 0, &answer, &error).size(), 1u);
}

TEST_F(FileListTest, ExpansionFiltersAndStops) {
    CreateDirectoryA(P("sub").c_str(), nullptr);
    // A folder whose name fits *.txt: the walk must leave it out although the mask matches.
    CreateDirectoryA(P("sub\\dir.txt").c_str(), nullptr);
    Write("sub\\x.txt", "1");
    Write("sub\\y.txt", "2");
    Write("sub\\z.html", "3");
    Write("sub\\w.htm", "4");
    int answer, error;
    std::vector<std::string> got = Walk("sub\\*.txt", 0, 0, &answer, &error);
    // The order in which a folder search returns names depends on the file system, so the result
    // is sorted before comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{dir_ + "\\sub\\x.txt|arg", dir_ + "\\sub\\y.txt|arg"}));
    // Entries that only a short name matched are filtered out.
    EXPECT_EQ(Walk("sub\\*.htm", 0, 0, &answer, &error), std::vector<std::string>{dir_ + "\\sub\\w.htm|arg"});
    // Mode 1 leaves out the second check of the names, so z.html, found through a short name
    // ending in .HTM, stays in the list next to w.htm.
    ctx()->settings.wildcardMode = 1;
    got = Walk("sub\\*.htm", 0, 0, &answer, &error);
    ctx()->settings.wildcardMode = 0;
    EXPECT_EQ(got.size(), 2u);
    // All-files masks take every file, never the folder.
    EXPECT_EQ(Walk("sub\\*.*", 0, 0, &answer, &error).size(), 4u);
    EXPECT_EQ(Walk("sub\\*", 0, 0, &answer, &error).size(), 4u);
    // A callback that stops at the second file ends the walk there.
    g_stopAfter = 2;
    // The stop falls inside the first item, so a.txt is not visited and the answer is 0.
    EXPECT_EQ(Walk("sub\\*.*|a.txt", 0, 0, &answer, &error).size(), 2u);
    EXPECT_EQ(answer, 0);
    g_stopAfter = 0;
    // A bare drive keeps that drive's current directory.
    std::string drive = dir_.substr(0, 2);
    // A name like C:x*.txt is relative to the current directory of that drive, so moving into sub
    // decides where the search looks.
    SetCurrentDirectoryA(P("sub").c_str());
    got = Walk(drive + "x*.txt", 0, 0, &answer, &error);
    SetCurrentDirectoryA(dir_.c_str());
    EXPECT_EQ(got, std::vector<std::string>{dir_ + "\\sub\\x.txt|arg"});
}

TEST_F(FileListTest, ItemLengths) {
    int answer, error;
    // An item of 279 characters passes, one of 280 is refused.
    std::string base = dir_.substr(0, 3);
    std::string item279 = base + std::string(279 - base.size(), 'q');
    EXPECT_EQ(Walk(item279, 0, 0, &answer, &error).size(), 1u);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(Walk(item279 + "q", 0, 0, &answer, &error).empty());
    EXPECT_EQ(error, 3054);
    EXPECT_EQ(answer, 0);
    // A relative name whose full path would not fit is refused, not cut.
    EXPECT_TRUE(Walk(std::string(270, 'r'), 0, 0, &answer, &error).empty());
    // 270 characters are within the item limit by themselves; the current folder and a backslash
    // in front take the full path past 279.
    EXPECT_EQ(error, 3054);
}

TEST_F(FilesTest, SplitRoutines) {
    char d[PATHPART], dir[PATHPART], n[PATHPART], e[PATHPART];
    PathSplitA("c:\\dir.d\\file", d, dir, n, e);
    EXPECT_STREQ(d, "c:");
    EXPECT_STREQ(dir, "\\dir.d\\");
    EXPECT_STREQ(n, "file");
    EXPECT_STREQ(e, "");
    PathSplitA("a.b.c", nullptr, nullptr, n, e);
    EXPECT_STREQ(n, "a.b");
    EXPECT_STREQ(e, "c");
    // The buffer must start as an empty text because MaskMapNameA appends to it: the first call
    // writes report, the second, with 1 as last argument, adds the dot and bxk.
    char out[PATHBUF] = "";
    EXPECT_EQ(MaskMapNameA("report", "*", out, PATHBUF, 0), 1);
    EXPECT_EQ(MaskMapNameA("txt", "b?k", out, PATHBUF, 1), 1);
    EXPECT_STREQ(out, "report.bxk");
    out[0] = 0;
    // A star or question mark that meets an exhausted source writes no dot.
    EXPECT_EQ(MaskMapNameA("", "*", out, PATHBUF, 1), 1);
    EXPECT_STREQ(out, "");
    char small[4] = "";
    EXPECT_EQ(MaskMapNameA("report", "*", small, 4, 0), 0);
    // A mask that would not fit is refused.
    char mask[PATHBUF];
    CreateDirectoryA(P("m").c_str(), nullptr);
    EXPECT_EQ(AppendAllFilesMask(ctx(), "m", mask), 1);
    EXPECT_STREQ(mask, "m\\*.*");
    EXPECT_EQ(AppendAllFilesMask(ctx(), "x:", mask), 1);
    EXPECT_STREQ(mask, "x:*.*");
    // 0 means that no mask was added because the name is no folder; -1 below means that the
    // result, 278 characters plus *.*, does not fit.
    EXPECT_EQ(AppendAllFilesMask(ctx(), "plain.txt", mask), 0);
    EXPECT_EQ(AppendAllFilesMask(ctx(), "", mask), 0);
    EXPECT_EQ(AppendAllFilesMask(ctx(), (std::string(277, 'z') + "\\").c_str(), mask), -1);
    char target[PATHBUF];
    EXPECT_EQ(TargetNameBuildA(ctx(), "c:\\a.txt", (dir_ + "\\" + std::string(270, 'y')).c_str(), target, PATHBUF),
              0);
    EXPECT_STREQ(target, "");
}

TEST_F(FilesTest, LongAndShortNames) {
    Both([&] {
        CreateDirectoryA(P("Long Folder Name").c_str(), nullptr);
        // Spaces and a four-letter extension do not fit the 8.3 form, so folder and file get short
        // names that differ from their long ones.
        Write("Long Folder Name\\Long File Name.text", "x");
        char shortPath[MAX_PATH];
        // The system chooses the short names, so the expected text is asked from it and not
        // written into the test.
        GetShortPathNameA(P("Long Folder Name\\Long File Name.text").c_str(), shortPath, MAX_PATH);
        Run({
            {"FileNameLong('" + std::string(shortPath) + "')", "s:{d}\\Long Folder Name\\Long File Name.text"},
            {"FileNameLong('long folder name\\long file name.text')", "s:{d}\\Long Folder Name\\Long File Name.text"},
            {"FileNameShort('Long Folder Name\\Long File Name.text')", "s:" + std::string(shortPath)},
            {"FileNameLong('missing.txt')", "E1423"},
            {"FileNameShort('missing.txt')", "E1424"},
        });
    });
}
