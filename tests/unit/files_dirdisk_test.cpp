// Unit tests of the folder, disk and listing built-ins in both twins, on
// the drives that Wine offers (C: and Z:).
#include "files_support.h"
#include "engine/array_store.h"
#include "files/folders.h"

#include <algorithm>
#include <string>
#include <vector>

// The rows are one chain: each relative name is resolved against the folder that the row before
// left current.
TEST_F(FilesTest, FolderChanges) {
    Both([&] {
        CreateDirectoryA(P("a").c_str(), nullptr);
        std::string drive = dir_.substr(0, 2);
        char env[MAX_PATH];
        // Going back with the bare drive name enters {d}\a, the folder last current on that drive,
        // not its root. The errors separate a missing folder (E1031), a name that is no drive
        // letter (E3026) and a drive that is not there (E1028).
        Run({
            {"DirChange('a\\')", "i:1"},
            {"DirGet()", "s:{d}\\a\\"},
            {"DirChange('..')", "i:1"},
            {"DirGet()", "s:{d}\\"},
            {"DirChange('missing')", "E1031"},
            {"DirChange('{d}\\a')", "i:1"},
            {"DirChange('Z:\\')", "i:1"},
            {"DirGet()", "s:Z:\\"},
            {"DirChange('" + drive + "')", "i:1"},
            {"DirGet()", "s:{d}\\a\\"},
            {"DirChange('1:')", "E3026"},
            {"DirChange('Q:\\x')", "E1028"},
            {"DirChange('{d}')", "i:1"},
        });
        // Windows keeps the current folder of each drive in a hidden environment variable such as
        // "=C:". DirChange has to keep it up to date, or a later change to the bare drive would
        // land in an old folder. The assert guards the compare below, since env is not filled when
        // the variable is missing.
        ASSERT_GT(GetEnvironmentVariableA(("=" + drive.substr(0, 1) + ":").c_str(), env, MAX_PATH), 0u);
        EXPECT_EQ(std::string(env), dir_);
        std::string home = V("DirHome()");
        char module[MAX_PATH];
        // DirHome is the folder of the host module with its closing backslash, so the module path
        // is cut right behind the last one.
        GetModuleFileNameA(ctx()->host.hostModule, module, MAX_PATH);
        *(strrchr(module, '\\') + 1) = 0;
        EXPECT_EQ(home, "s:" + std::string(module));
    });
}

TEST_F(FilesTest, FolderTests) {
    Both([&] {
        CreateDirectoryA(P("a").c_str(), nullptr);
        Write("f.txt", "x");
        std::string root = dir_.substr(0, 3);
        // One closing backslash is accepted, two are not. A mask gives 0 even though folder a
        // would match it, and a file with the right name is no folder. A lone backslash means the
        // root of the current drive, while empty text is nothing at all.
        Run({
            {"DirExist('a')", "i:1"},
            {"DirExist('a\\')", "i:1"},
            {"DirExist('{d}\\a\\')", "i:1"},
            {"DirExist('a\\\\')", "i:0"},
            {"DirExist('f.txt')", "i:0"},
            {"DirExist('missing')", "i:0"},
            {"DirExist('a*')", "i:0"},
            {"DirExist('" + root + "')", "i:1"},
            {"DirExist('Q:\\')", "i:0"},
            {"DirExist('.')", "i:1"},
            {"DirExist('..')", "i:1"},
            {"DirExist('\\')", "i:1"},
            {"DirExist('')", "i:0"},
        });
    });
}

TEST_F(FilesTest, MakingAndRemovingFolders) {
    Both([&] {
        // DirMake creates missing parents and accepts a folder that already exists. DirRemove
        // skips missing names but takes only empty folders, so a tree has to be listed from the
        // deepest folder up, as in x\y\z, x\y, x. Wildcards are refused by both with the same
        // error.
        Run({
            {"DirMake('x\\y\\z')", "i:1"},
            {"DirExist('x\\y\\z')", "i:1"},
            {"DirMake('x\\y\\z')", "i:1"},
            {"DirMake('{d}\\p\\q|{d}\\r')", "i:1"},
            {"DirMake('m\\\\n')", "E1029"},
            {"DirMake('s*')", "E3322"},
            {"DirMake('')", "i:0"},
            {"DirRemove('missing|{d}\\r')", "i:1"},
            {"DirExist('r')", "i:0"},
            {"DirRemove('x')", "E1030"},
            {"DirRemove('x\\y\\z|x\\y|x')", "i:1"},
            {"DirExist('x')", "i:0"},
            {"DirRemove('p*')", "E3322"},
        });
        // The current directory is what it was before.
        char cur[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, cur);
        EXPECT_EQ(std::string(cur), dir_);
        std::string drive = dir_.substr(0, 2);
        CreateDirectoryA(P("old").c_str(), nullptr);
        // A relative source with a target on another drive is refused as a bad target name
        // (E2204), while two full paths get as far as the rename itself and fail there (E1025). A
        // tab is refused in either name, with E2203 for the source and E2204 for the target. After
        // each refusal the folder new is still in place for the last rename.
        Run({
            {"DirRename('old', 'new')", "i:1"},
            {"DirExist('new')", "i:1"},
            {"DirRename('{d}\\new', 'Z:\\x')", "E1025"},
            {"DirRename('new', 'Z:\\x')", "E2204"},
            {"DirRename('new', 'a' : @TAB : 'b')", "E2204"},
            {"DirRename('n' : @TAB : 'w', 'b')", "E2203"},
            {"DirRename('missing', 'b')", "E1025"},
            {"DirRename('{d}\\new', '{d}\\newer')", "i:1"},
            {"DirExist('newer')", "i:1"},
        });
        // Checked again because the renames, failed ones included, may not move the current folder
        // either.
        GetCurrentDirectoryA(MAX_PATH, cur);
        EXPECT_EQ(std::string(cur), dir_);
    });
}

TEST_F(FilesTest, FolderSizes) {
    Both([&] {
        CreateDirectoryA(P("t").c_str(), nullptr);
        CreateDirectoryA(P("t\\sub").c_str(), nullptr);
        CreateDirectoryA(P("t\\.git").c_str(), nullptr);
        // The sizes are 10, 1, 100 and 1000, so each file owns one digit of the sum 1111. A total
        // of 1011, for example, would mean that the folder .git was skipped. Names that begin with
        // a dot must count; just "." and ".." may be passed over.
        Write("t\\a.bin", std::string(10, 'a'));
        Write("t\\sub\\b.bin", std::string(1, 'b'));
        Write("t\\.git\\c.bin", std::string(100, 'c'));
        Write("t\\.hidden", std::string(1000, 'd'));
        // The third DirSize row rounds each file up to whole clusters. Four files that each fit in
        // one cluster give four clusters, 16384 bytes for a cluster of 4096. This holds while a
        // cluster has at least the 1000 bytes of the largest file.
        DWORD cluster = ClusterSizeGetA(ctx(), dir_.c_str());
        ASSERT_GT(cluster, 0u);
        Run({
            {"DirSize('t', 0)", "i:1111"},
            {"DirSize('t', 0, 1)", "s:1111"},
            {"DirSize('t', 1)", "i:" + std::to_string(4 * cluster)},
            {"DirSize('missing', 0)", "E1573"},
            {"DirSize('t\\a.bin', 0)", "E1573"},
        });
    });
}

TEST_F(FilesTest, WindowsFolders) {
    Both([&] {
        char win[MAX_PATH], sys[MAX_PATH];
        GetWindowsDirectoryA(win, MAX_PATH);
        GetSystemDirectoryA(sys, MAX_PATH);
        // DirWindows answers in capitals, so the system's own paths are raised before the compare.
        CharUpperA(win);
        CharUpperA(sys);
        Run({
            {"DirWindows(0)", "s:" + std::string(win) + "\\"},
            {"DirWindows(1)", "s:" + std::string(sys) + "\\"},
            {"DirWindows(2)", "s:" + std::string(win) + "\\"},
            {"DirWindows(3)", "E1679"},
            {"DirWindows(-1)", "E1679"},
        });
    });
    // The start value -1 is neither of the two expected flags, so the 0 below proves that the
    // lookup wrote it.
    int common = -1;
    EXPECT_EQ(ShellFolderLookup("personal", &common), 5);
    EXPECT_EQ(common, 0);
    // Names are found whatever their letter case, and the flag becomes 1 for a folder common to
    // all users.
    EXPECT_EQ(ShellFolderLookup("COMMON APPDATA", &common), 35);
    EXPECT_EQ(common, 1);
    // Text made of digits is taken as the folder number itself.
    EXPECT_EQ(ShellFolderLookup("38", &common), 38);
    EXPECT_EQ(ShellFolderLookup("Music", &common), -1);
    char path[MAX_PATH];
    EXPECT_EQ(ShellFolderPathGet("AppData", path), 1);
    // A name that the lookup does not know gives 0 here, not a path.
    EXPECT_EQ(ShellFolderPathGet("Music", path), 0);
    EXPECT_EQ(KnownFolderPathGet(ctx(), "{F1B32785-6FBA-4FCF-9D55-7B8E7F157091}", path, MAX_PATH), 1);
    // Where the folder lies depends on the system, so the path is only checked for not being
    // empty.
    EXPECT_NE(path[0], 0);
}

TEST_F(FilesTest, Disks) {
    std::string drive = dir_.substr(0, 1);
    // Where the system keeps the drive's own current directory.
    SetEnvironmentVariableA(("=" + drive + ":").c_str(), dir_.c_str());
    // The letter may stand alone or with colon and backslash, but two letters are no drive. For
    // DiskExist and DiskFree an absent drive is a plain 0, while LogDisk and the info calls raise
    // an error. DiskInfo and DiskVolInfo use one error for a bad drive and another for a bad item
    // number. One malformed entry fails a whole DiskFree list.
    Run({
        {"DiskExist('" + drive + "')", "i:1"},
        {"DiskExist('" + drive + ":')", "i:1"},
        {"DiskExist('" + drive + ":\\')", "i:1"},
        {"DiskExist('z')", "i:1"},
        {"DiskExist('q')", "i:0"},
        {"DiskExist('cd')", "E1385"},
        {"DiskExist('')", "E1385"},
        {"LogDisk('')", "E3026"},
        {"LogDisk('1')", "E3026"},
        {"LogDisk('q')", "E1028"},
        {"LogDisk('z')", "i:1"},
        {"LogDisk('" + drive + "')", "i:1"},
        {"DiskInfo('" + drive + "', 5)", "E1469"},
        {"DiskInfo('q', 1)", "E1468"},
        {"DiskInfo('qq', 1)", "E1468"},
        {"DiskVolInfo('" + drive + ":', 12)", "E1520"},
        {"DiskVolInfo('q:\\', 1)", "E1519"},
        {"DiskFree('q')", "i:0"},
        {"DiskFree('')", "i:0"},
        {"DiskFree('qq|" + drive + "')", "E1385"},
    });
    // The current directory of the drive is entered again.
    char cur[MAX_PATH];
    // LogDisk('z') left the test folder, and logging the first drive again came back to it through
    // the variable set at the top. Without that variable the drive's root would be current.
    GetCurrentDirectoryA(MAX_PATH, cur);
    EXPECT_EQ(std::string(cur), dir_);
    // Free space of the same drive twice, as digit text.
    ULARGE_INTEGER avail, total, free;
    GetDiskFreeSpaceExA((drive + ":\\").c_str(), &avail, &total, &free);
    std::string one = V("DiskFree('" + drive + "', 1)");
    std::string two = V("DiskFree('" + drive + "|" + drive + "', 1)");
    ASSERT_EQ(one.substr(0, 2), "s:");
    // The offset 2 skips the "s:" type mark in front of the digits.
    uint64_t a = strtoull(one.c_str() + 2, nullptr, 10), b = strtoull(two.c_str() + 2, nullptr, 10);
    // Naming the drive twice counts it twice. The margin of one percent allows for other programs
    // writing to the disk between the two calls.
    EXPECT_NEAR(double(b), 2.0 * double(a), double(a) / 100);
    std::string size = V("DiskSize('" + drive + ":', 1)");
    EXPECT_NEAR(double(strtoull(size.c_str() + 2, nullptr, 10)), double(total.QuadPart), double(total.QuadPart) / 100);
    // Without huge mode a total above 2147483645 stays a float.
    ASSERT_EQ(ev_.Run(("DiskSize('" + drive + "')").c_str()), 0);
    // The limit is exclusive: 2147483645 is still an integer, 2147483646 already a float.
    EXPECT_EQ(ev_.result().type, total.QuadPart > 2147483645ull ? VT_Q_FLOAT : VT_Q_INT);
    // Cluster figures.
    DWORD spc, bps, fc, tc;
    // The count of free clusters may change at any moment, so fc is read but not compared.
    GetDiskFreeSpaceA((drive + ":\\").c_str(), &spc, &bps, &fc, &tc);
    EXPECT_EQ(V("DiskInfo('" + drive + "', 1)"), "i:" + std::to_string(spc));
    EXPECT_EQ(V("DiskInfo('" + drive + "', 2)"), "i:" + std::to_string(bps));
    // Script integers have 32 bits with a sign, so a count from 2^31 on comes out negative; the
    // cast does the same to the expected value.
    EXPECT_EQ(V("DiskInfo('" + drive + "', 4)"), "i:" + std::to_string(int32_t(tc)));
    // Volume information: C: and C:\ alike.
    DWORD serial, maxLen, flags;
    char name[MAX_PATH], fs[MAX_PATH], serialText[16];
    GetVolumeInformationA((drive + ":\\").c_str(), name, MAX_PATH, &serial, &maxLen, &flags, fs, MAX_PATH);
    // The serial number is shown as its two 16-bit halves in hex: 0x1234ABCD becomes "1234-ABCD".
    // Item 4 gives the same number as a signed integer.
    snprintf(serialText, sizeof serialText, "%04lX-%04lX", (unsigned long)(serial >> 16),
             (unsigned long)(serial & 0xFFFF));
    for (std::string root : {drive + ":", drive + ":\\"}) {
        // Item 6 reduces the flag with value 2, FILE_CASE_PRESERVED_NAMES, to 0 or 1.
        Run({
            {"DiskVolInfo('" + root + "', 1)", "s:" + std::string(name)},
            {"DiskVolInfo('" + root + "', 2)", "s:" + std::string(fs)},
            {"DiskVolInfo('" + root + "', 3)", "s:" + std::string(serialText)},
            {"DiskVolInfo('" + root + "', 4)", "i:" + std::to_string(int32_t(serial))},
            {"DiskVolInfo('" + root + "', 5)", "i:" + std::to_string(maxLen)},
            {"DiskVolInfo('" + root + "', 6)", "i:" + std::to_string((flags & 2) ? 1 : 0)},
        });
    }
    // Fixed drives in letter order, joined by the delimiter.
    std::string want;
    for (char l = 'A'; l <= 'Z'; ++l) {
        char r[4] = {l, ':', '\\', 0};
        if (GetDriveTypeA(r) == DRIVE_FIXED) want += std::string(1, l) + ":\t";
    }
    // The loop puts a tab behind every drive, and the last one has to go. Without a fixed drive
    // the text is empty, and pop_back on an empty string is undefined.
    if (!want.empty()) want.pop_back();
    EXPECT_EQ(V("DiskScan(2)"), "s:" + want);
    // Mode 0 lists the letters not in use, yet A: and B: stay out of it. Q: must be free, as the
    // tests above rely on it as the absent drive.
    std::string free0 = V("DiskScan(0)");
    EXPECT_EQ(free0.find("A:"), std::string::npos);
    EXPECT_EQ(free0.find("B:"), std::string::npos);
    EXPECT_NE(free0.find("Q:"), std::string::npos);
    EXPECT_EQ(free0.find(drive + ":"), std::string::npos);
}

class ListingTest : public FilesTest {
protected:
    // Expects a wide text result and returns its items sorted, since a listing comes in file
    // system order: "w:b.txt<tab>a.txt" gives a.txt, b.txt. The call is printed with a failed type
    // check, which does not stop the test.
    std::vector<std::string> Items(const std::string& call) {
        std::string v = Raw(call);
        EXPECT_EQ(v.substr(0, 2), "w:") << call;
        std::vector<std::string> out;
        std::string s = v.substr(2);
        size_t at = 0;
        // Empty text gives an empty list, not one empty item. A tab at the end would add an empty
        // item and so fail the compare in the caller.
        while (!s.empty()) {
            size_t tab = s.find('\t', at);
            out.push_back(s.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Lists with commas need parentheses around them inside the EXPECT macros, or the preprocessor
// would split them into several arguments.
typedef std::vector<std::string> Names;

TEST_F(ListingTest, Itemize) {
    Both([&] {
        Write("a.txt", "1");
        Write("b.txt", "2");
        Write("c.htm", "3");
        Write("c.html", "4");
        Write("h.txt", "5");
        SetFileAttributesA(P("h.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
        CreateDirectoryA(P("d1").c_str(), nullptr);
        // A folder whose name matches *.txt, to prove that FileItemize goes by the kind of entry
        // and not by the name alone.
        CreateDirectoryA(P("d2.txt").c_str(), nullptr);
        EXPECT_EQ(Items("FileItemize('*.txt')"), (Names{"a.txt", "b.txt"}));
        // The system's own search may also match c.html through its short 8.3 name, so an exact
        // result needs a check of the long name. Setting wildcardMode to 1 below lets both
        // through.
        EXPECT_EQ(Items("FileItemize('*.htm')"), (Names{"c.htm"}));
        EXPECT_EQ(Items("FileItemize('a.txt|b.txt')"), (Names{"a.txt", "b.txt"}));
        // A name given twice is listed twice; the entries are not merged.
        EXPECT_EQ(Items("FileItemize('a.txt|a.txt')"), (Names{"a.txt", "a.txt"}));
        EXPECT_EQ(Items("FileItemize('missing.txt')"), Names{});
        EXPECT_EQ(Items("FileItemize('')"), Names{});
        // The mask *.* also finds d1, which has no dot, and "." and ".." are left out.
        EXPECT_EQ(Items("DirItemize('*.*')"), (Names{"d1", "d2.txt"}));
        EXPECT_EQ(Items("DirItemize('*')"), (Names{"d1", "d2.txt"}));
        EXPECT_EQ(Items("FileItemPath('*.txt')"), (Names{dir_ + "\\a.txt", dir_ + "\\b.txt"}));
        // The folder part is resolved before it is put in front of the names, so d2.txt\.. does
        // not show up in the result.
        EXPECT_EQ(Items("FileItemPath('d2.txt\\..\\a*.*')"), (Names{dir_ + "\\a.txt"}));
        // Each setting is put back right after its check, because the following lines count on the
        // defaults.
        ctx()->settings.hiddenFilesInLists = 1;
        EXPECT_EQ(Items("FileItemize('*.txt')"), (Names{"a.txt", "b.txt", "h.txt"}));
        ctx()->settings.hiddenFilesInLists = 0;
        ctx()->settings.wildcardMode = 1;
        EXPECT_EQ(Items("FileItemize('*.htm')"), (Names{"c.htm", "c.html"}));
        ctx()->settings.wildcardMode = 0;
        // No delimiter at the end; the delimiter setting joins the names.
        std::string v = V("FileItemize('a.txt|b.txt')");
        EXPECT_TRUE(v == "s:a.txt\tb.txt" || v == "s:b.txt\ta.txt") << v;
        // The narrow and the wide delimiter are changed together, so that either twin finds its
        // own. The tab in the next call still separates the input names, while the result is
        // joined with the new character.
        ctx()->settings.itemDelimiter = '|';
        ctx()->settings.itemDelimiterW = L'|';
        v = V("FileItemize('a.txt\tb.txt')");
        EXPECT_TRUE(v == "s:a.txt|b.txt") << v;
        // Items splits at tabs, so the delimiter has to be a tab again before it is called.
        ctx()->settings.itemDelimiter = '\t';
        ctx()->settings.itemDelimiterW = L'\t';
        // A mask list of any length is taken whole; a mask that would not
        // fit is refused.
        std::string list;
        // Sixty times six characters plus "b.txt" make a list of 365, longer than MAX_PATH (260),
        // though each mask in it is short. The single name of 300 characters below is over that
        // limit by itself.
        for (int i = 0; i < 60; ++i) list += "a.txt|";
        EXPECT_EQ(Items("FileItemize('" + list + "b.txt')").size(), 61u);
        EXPECT_EQ(V("FileItemize('" + std::string(300, 'x') + "')"), "E3054");
        // CREATE_ALWAYS fails on a hidden file unless the same attribute is passed, so the file is
        // made normal again.
        SetFileAttributesA(P("h.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    });
}

TEST_F(ListingTest, InfoArrays) {
    Both([&] {
        Write("a.txt", "12345");
        Write("b.txt", "1");
        SetFileAttributesA(P("b.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
        CreateDirectoryA(P("d").c_str(), nullptr);
        // Row 0 holds the totals: the count of files in column 0 and the summed size in column 1,
        // here 5 + 1 = 6. Files start at row 1. The attribute number 33 is read-only (1) plus
        // archive (32), shown as RA--. A listing without matches still gives an array, with row 0
        // alone, so x[1, 0] fails.
        Run({
            {"x = FileInfoToArray('a.txt|b.txt')", ""},
            {"x[2, 6]", "i:33"},
            {"x[3, 0]", "E1636"},
            {"x[0, 7]", "E1636"},
            {"x[0, 0]", "i:2"},
            {"x[0, 1]", "i:6"},
            {"x[0, 2]", "i:0"},
            {"x[1, 0]", "s:a.txt"},
            {"x[1, 1]", "i:5"},
            {"x[2, 5]", "s:RA--"},
            {"x[2, 6]", "i:33"},
            {"x = FileInfoToArray('a.txt', 2)", ""},
            {"x[1, 0]", "s:{d}\\a.txt"},
            {"x = FileInfoToArray('none.*')", ""},
            {"x[0, 0]", "i:0"},
            {"x[0, 6]", "i:0"},
            {"x[1, 0]", "E1636"},
            {"x = DirInfoToArray('*.*')", ""},
            {"x[0, 0]", "i:1"},
            {"x[1, 0]", "s:d"},
        });
        SetFileAttributesA(P("b.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
        // Times as YmdHms text; sizes from 2^31 on as floats or digit text.
        SYSTEMTIME st = {2001, 2, 0, 3, 4, 5, 6, 0};
        FILETIME local, utc;
        SystemTimeToFileTime(&st, &local);
        // SetFileTime wants UTC while the listing shows local time. Converting from local time
        // first makes the expected text the same in every time zone.
        LocalFileTimeToFileTime(&local, &utc);
        HANDLE big = CreateFileA(P("big.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        LARGE_INTEGER at;
        // This is 3 * 2^30, above the largest signed 32-bit integer, 2147483647. Moving the end of
        // the file gives it that size without writing the data.
        at.QuadPart = 3221225472LL;
        SetFilePointerEx(big, at, nullptr, FILE_BEGIN);
        SetEndOfFile(big);
        // The time is set after the size, because changing the size can itself renew the last
        // write time.
        SetFileTime(big, nullptr, nullptr, &utc);
        CloseHandle(big);
        // With option 1 sizes come as digit text, without it as floats once they pass the integer
        // range. The sum with a.txt is 3221225472 + 5 = 3221225477. Comparing within the script
        // keeps the check free of how floats are printed.
        Run({
            {"x = FileInfoToArray('big.bin', 1)", ""},
            {"x[1, 1]", "s:3221225472"},
            {"x[0, 1]", "s:3221225472"},
            {"x[1, 2]", "s:2001:02:03:04:05:06"},
            {"x = FileInfoToArray('big.bin|a.txt')", ""},
            {"x[1, 1] == 3221225472.0", "i:1"},
            {"x[0, 1] == 3221225477.0", "i:1"},
        });
        // Removed at once, as a file of 3 GB may take up real disk space.
        DeleteFileA(P("big.bin").c_str());
    });
}
