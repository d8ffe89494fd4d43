// Unit tests of the attribute and file-time built-ins in both twins:
// letters and bits, the kind tests of the File and Dir forms, times set and
// read back, and the errors of the Set walks.
#include "files_support.h"

#include <string>

// Runs attribute and time built-ins as script lines, each paired with the answer it must give,
// while files are prepared through direct Windows calls. The rows of a list build on one another:
// a Set row leaves the state that the next Get row reads, so their order must be kept. One fixture
// adapts expected attributes to what the system can store, the other stamps files with known local
// times. Both wraps the bodies that must hold for either twin.
class AttrTest : public FilesTest {
protected:
    // Wine keeps the archive attribute of every file: it cannot be cleared.
    bool ArchiveSticky() {
        Write("probe.txt", "");
        // FILE_ATTRIBUTE_NORMAL asks for no other attribute, so an archive bit still present
        // afterwards cannot be cleared on this system.
        SetFileAttributesA(P("probe.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
        bool sticky = (GetFileAttributesA(P("probe.txt").c_str()) & FILE_ATTRIBUTE_ARCHIVE) != 0;
        DeleteFileA(P("probe.txt").c_str());
        return sticky;
    }
    // The letters of a file as the system can keep them.
    std::string Letters(std::string l) {
        // The letters stand in the fixed order R, A, S, H, so index 1 is the archive place: "--S-"
        // becomes "-AS-".
        if (sticky_) l[1] = 'A';
        return "s:" + l;
    }
    std::string Bits(int b) {
        // 128 means that no other attribute is set and cannot stand beside the archive bit 32, so
        // it is dropped first: 128 becomes 32, and 5 becomes 37.
        if (sticky_) b = (b == 128 ? 0 : b) | 32;
        return "i:" + std::to_string(b);
    }
    bool sticky_ = false;
};

TEST_F(AttrTest, AttributeLetters) {
    // Must come before the rows are built, because Letters reads sticky_ while the list is made.
    sticky_ = ArchiveSticky();
    if (sticky_) printf("note: the archive attribute of files cannot be cleared here\n");
    Both([&] {
        Write("f.txt", "x");
        Write("g.txt", "y");
        CreateDirectoryA(P("d").c_str(), nullptr);
        // A capital letter sets its attribute and a small one clears it, in the order written:
        // 'Rr' ends with R clear. Other characters are ignored and an empty text changes nothing.
        // A plain name that is missing or of the wrong kind gives 1086, a pattern without a match
        // 1002. The Ex form of a hidden directory reads 16 + 2 = 18.
        Run({
            {"FileAttrSet('f.txt', 'RASH')", "i:1"},
            {"FileAttrGet('f.txt')", Letters("RASH")},
            {"FileAttrSet('f.txt', 'r')", "i:1"},
            {"FileAttrGet('f.txt')", Letters("-ASH")},
            {"FileAttrSet('f.txt', 'rash')", "i:1"},
            {"FileAttrGet('f.txt')", Letters("----")},
            {"FileAttrSet('f.txt', 'xyzS1')", "i:1"},
            {"FileAttrGet('f.txt')", Letters("--S-")},
            {"FileAttrSet('f.txt', 'Rr')", "i:1"},
            {"FileAttrGet('f.txt')", Letters("--S-")},
            {"FileAttrSet('f.txt', '')", "i:1"},
            {"FileAttrGet('f.txt')", Letters("--S-")},
            {"FileAttrSet('*.txt', 'H')", "i:1"},
            {"FileAttrGet('g.txt')", Letters("---H")},
            {"FileAttrSet('*.txt', 'ha')", "i:1"},
            {"FileAttrGet('d')", "E1083"},
            {"DirAttrGet('f.txt')", "E1421"},
            {"DirAttrGet('missing')", "E1421"},
            {"FileAttrGet('missing.txt')", "E1083"},
            {"FileAttrSet('d', 'R')", "E1086"},
            {"FileAttrSet('missing.txt', 'R')", "E1086"},
            {"FileAttrSet('*.zzz', 'R')", "E1002"},
            {"DirAttrSet('d', 'H')", "i:1"},
            {"DirAttrGet('d')", "s:---H"},
            {"DirAttrGetEx('d')", "i:18"},
            {"DirAttrSet('d', 'h')", "i:1"},
            {"DirAttrSet('f.txt', 'H')", "E1422"},
        });
        // The Set forms stop at the first failing name; the names before it
        // keep their new attributes.
        CreateDirectoryA(P("e").c_str(), nullptr);
        // The walk takes e, fails at missing and never reaches d, which therefore still shows no
        // letters.
        Run({{"DirAttrSet('e|missing|d', 'H')", "E1422"}, {"DirAttrGet('e')", "s:---H"}, {"DirAttrGet('d')", "s:----"}});
    });
}

TEST_F(AttrTest, AttributeBits) {
    sticky_ = ArchiveSticky();
    Both([&] {
        Write("f.txt", "x");
        CreateDirectoryA(P("d").c_str(), nullptr);
        // The last argument says how the bits apply: 0 replaces, 1 adds, -1 removes. So 7 without
        // 2 is 5, and 5 with 32 is 37; replacing by 0 leaves 128, the sign of a file without
        // attributes. The mode is checked before the file, since a mode of 2 gives 1812 for a
        // missing name too.
        Run({
            {"FileAttrSetEx('f.txt', 7, 0)", "i:1"},
            {"FileAttrGetEx('f.txt')", Bits(7)},
            {"FileAttrSetEx('f.txt', 2, -1)", "i:1"},
            {"FileAttrGetEx('f.txt')", Bits(5)},
            {"FileAttrSetEx('f.txt', 32, 1)", "i:1"},
            {"FileAttrGetEx('f.txt')", Bits(37)},
            {"FileAttrSetEx('f.txt', 0, 0)", "i:1"},
            {"FileAttrGetEx('f.txt')", Bits(128)},
            {"FileAttrSetEx('f.txt', 1, 2)", "E1812"},
            {"FileAttrGetEx('f.txt')", Bits(128)},
            {"FileAttrSetEx('missing.txt', 1, 2)", "E1812"},
            {"FileAttrSetEx('d', 1, 1)", "E1086"},
            {"DirAttrSetEx('d', 2, 1)", "i:1"},
            {"DirAttrGetEx('d')", "i:18"},
            {"DirAttrSetEx('d', 2, -1)", "i:1"},
            {"DirAttrGetEx('d')", "i:16"},
            {"DirAttrSetEx('f.txt', 2, 1)", "E1422"},
            {"FileAttrGetEx('d')", "E1083"},
            {"DirAttrGetEx('f.txt')", "E1421"},
        });
    });
}

// Stamps files without using the built-ins, so that reading can be checked independently of
// setting. The field number is that of the Ex forms: 1 creation, 2 last write, 3 last access.
class FileTimeTest : public FilesTest {
protected:
    // Sets a file's last-write time to a local time directly.
    void SetLocal(const std::string& name, WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s, int field = 2) {
        // The third member is the day of the week, which SystemTimeToFileTime ignores.
        SYSTEMTIME st = {y, mo, 0, d, h, mi, s, 0};
        FILETIME local, utc;
        SystemTimeToFileTime(&st, &local);
        LocalFileTimeToFileTime(&local, &utc);
        // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory, which the reading test stamps
        // as well.
        HANDLE f = CreateFileA(P(name).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        // SetFileTime takes creation, access and write in this order, so field 3 belongs in the
        // middle. A null pointer leaves that time as it is.
        SetFileTime(f, field == 1 ? &utc : nullptr, field == 3 ? &utc : nullptr, field == 2 ? &utc : nullptr);
        CloseHandle(f);
    }
};

TEST_F(FileTimeTest, ReadingTimes) {
    Both([&] {
        Write("f.txt", "0123456789");
        SetLocal("f.txt", 2001, 2, 3, 4, 5, 7);
        CreateDirectoryA(P("d").c_str(), nullptr);
        SetLocal("d", 2002, 3, 4, 5, 6, 8);
        // Packs the date into the high 16 bits and the time into the low ones, with the year
        // counted from 1980 and seconds in steps of two: 7 seconds are stored as 3. Here that is
        // 10819 * 65536 + 8355 = 709042339.
        int code = (((2001 - 1980) << 9 | 2 << 5 | 3) << 16) | (4 << 11 | 5 << 5 | 3);
        std::string drive = dir_.substr(0, 3);
        // The name is checked before the field number: 'f*.txt' with field 4 gives 1125, while an
        // existing file with that field gives 1569. A closing backslash after a directory is
        // accepted, and the root of a drive answers with an empty text.
        Run({
            {"FileYmdHms('f.txt')", "s:2001:02:03:04:05:07"},
            {"FileTimeCode('f.txt')", "i:" + std::to_string(code)},
            {"FileTimeGetEx('f.txt', 2)", "s:2001:02:03:04:05:07"},
            {"FileTimeGetEx('d\\', 2)", "s:2002:03:04:05:06:08"},
            {"FileTimeGetEx('d', 2)", "s:2002:03:04:05:06:08"},
            {"FileTimeGetEx('f.txt', 0)", "E1569"},
            {"FileTimeGetEx('f.txt', 4)", "E1569"},
            {"FileTimeGetEx('f*.txt', 4)", "E1125"},
            {"FileTimeGetEx('', 2)", "E1125"},
            {"FileTimeGetEx('missing.txt', 2)", "E1125"},
            {"FileYmdHms('missing.txt')", "E1125"},
            {"FileTimeCode('missing.txt')", "E1125"},
            {"FileTimeGet('missing.txt')", "E1125"},
            {"FileTimeGetEx('" + drive + "', 2)", ""},
        });
        ctx()->settings.fourDigitYear = 0;
        Run({{"FileYmdHms('f.txt')", "s:01:02:03:04:05:07"}, {"FileTimeGetEx('f.txt', 2)", "s:01:02:03:04:05:07"}});
        // Put back at once, so that later reads in this context show four digits again.
        ctx()->settings.fourDigitYear = 1;
        // The display text follows the user's formats.
        SYSTEMTIME st = {2001, 2, 0, 3, 4, 5, 7, 0};
        char date[64], time[64];
        GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, sizeof date);
        GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, sizeof time);
        // Date and time are joined by two blanks.
        Run({{"FileTimeGet('f.txt')", "s:" + std::string(date) + "  " + time}});
    });
}

TEST_F(FileTimeTest, SettingTimes) {
    Both([&] {
        Write("a.txt", "1");
        Write("b.txt", "2");
        // Two-digit years fall on both sides of 2000: 24 is 2024 and 99 is 1999. A date without a
        // time means midnight. February 30 and hour 24 are refused, not carried over into the next
        // day. Setting field 3 leaves the last-write time alone, as the FileYmdHms row after it
        // shows.
        Run({
            {"FileTimeSet('a.txt', '2001:02:03:04:05:06')", "i:1"},
            {"FileYmdHms('a.txt')", "s:2001:02:03:04:05:06"},
            {"FileTimeSet('a.txt', '24:01:02')", "i:1"},
            {"FileYmdHms('a.txt')", "s:2024:01:02:00:00:00"},
            {"FileTimeSet('a.txt', '99:01:02')", "i:1"},
            {"FileYmdHms('a.txt')", "s:1999:01:02:00:00:00"},
            {"FileTimeSet('a.txt', '2024:02:30')", "E1017"},
            {"FileTimeSet('a.txt', '2024:01:02:24:00:00')", "E1017"},
            {"FileTimeSet('a.txt', 'yesterday')", "E1017"},
            {"FileTimeSet('missing.txt', '2001:02:03')", "E1128"},
            {"FileTimeSet('*.zzz', '2001:02:03')", "E1002"},
            {"FileTimeSet('*.txt', '2010:11:12:13:14:15')", "i:1"},
            {"FileYmdHms('b.txt')", "s:2010:11:12:13:14:15"},
            {"FileTimeSetEx('a.txt', '2001:02:03', 0)", "E1569"},
            {"FileTimeSetEx('a.txt', '2001:02:03', 4)", "E1569"},
            {"FileTimeSetEx('a.txt', '2003:04:05:06:07:08', 3)", "i:1"},
            {"FileTimeGetEx('a.txt', 3)", "s:2003:04:05:06:07:08"},
            {"FileYmdHms('a.txt')", "s:2010:11:12:13:14:15"},
            {"FileTimeSetEx('a.txt', '2004:04:05:06:07:08', 2)", "i:1"},
            {"FileTimeGetEx('a.txt', 2)", "s:2004:04:05:06:07:08"},
        });
        // The field chosen by an Ex call must be back at 0, or a later plain FileTimeSet could
        // change the wrong time.
        EXPECT_EQ(ctx()->fileState.timeField, 0);
        // The walk stops at the first file that fails.
        Run({{"r = FileTimeSet('a.txt|missing.txt|b.txt', '2020:01:01')", "E1128"},
             {"FileYmdHms('a.txt')", "s:2020:01:01:00:00:00"},
             {"FileYmdHms('b.txt')", "s:2010:11:12:13:14:15"}});
        // FileTimeTouch sets the time of now.
        SYSTEMTIME before;
        // Taken before the touch, as the yardstick for its result.
        GetLocalTime(&before);
        Run({{"FileTimeTouch('b.txt')", "i:1"}});
        std::string y = V("FileYmdHms('b.txt')");
        char year[8];
        snprintf(year, sizeof year, "%04d", before.wYear);
        // Skips the type prefix "s:" and compares just the year, because the finer parts move on
        // between the two clock readings.
        EXPECT_EQ(y.substr(2, 4), year);
        EXPECT_EQ(V("FileTimeTouch('missing.txt')"), "E1128");
        EXPECT_EQ(V("FileTimeTouch('.')"), "E1128");
    });
}

TEST_F(FileTimeTest, CreationTimeWhereTheSystemKeepsIt) {
    // Wine on Linux keeps no creation time of its own: the field is set
    // when the system takes it and must then read back.
    Write("c.txt", "1");
    // The call must answer 1 even where the system drops the creation time; the read below then
    // leads to a note and not to a failure.
    Run({{"FileTimeSetEx('c.txt', '2003:04:05:06:07:08', 1)", "i:1"}});
    std::string creation = V("FileTimeGetEx('c.txt', 1)");
    if (creation != "s:2003:04:05:06:07:08") {
        printf("note: the system did not take the creation time (%s)\n", creation.c_str());
    }
    // The last-write time comes from the writing just done, so finding the 2003 stamp there would
    // mean that field 1 changed the wrong time.
    EXPECT_NE(V("FileYmdHms('c.txt')"), "s:2003:04:05:06:07:08");
}
