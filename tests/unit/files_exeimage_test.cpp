// Unit tests of the bounds-checked readers of icon files and executables:
// ICO directories, group directories, PE headers and resource directories
// made byte by byte with one damage at a time, NE resource tables, and the
// resource directory of the fixture program with every byte changed in turn.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "files/exe_image.h"
#include "fixture_path.h"

namespace {

// Builds icon files and executables in memory, hands them to the readers through a MemorySource
// and compares the status and entries that come back. MakeIco, MakePe and the make lambda of the
// NE test each give a well-formed file, and a test then copies or rebuilds it and alters a field,
// so that a refusal can be traced to that one change. For PE files the calls have a fixed order:
// ExeKindRead finds the new header, PeReadHeaders fills a PeImage from it, and PeResourceList
// walks the tree with that image. The last test does the same with a real program read from disk.
typedef std::vector<uint8_t> Bytes;

// Grows the buffer with zero bytes when the field lies past the end, so builders may write fields
// in any order. A damage case that writes past the end would lengthen the file as well. The value
// is stored in the byte order of the machine, which on Windows is the little-endian order of these
// formats.
void Put16(Bytes& b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    memcpy(&b[at], &v, 2);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    memcpy(&b[at], &v, 4);
}

// An ICO file of images of the given byte sizes (bytes are a pattern).
Bytes MakeIco(const std::vector<uint32_t>& sizes) {
    // Six bytes of header and 16 for each entry. Sizes {40, 100} give 38 bytes here, so the images
    // start at 38 and 78 and the file ends at 178.
    Bytes b(6 + 16 * sizes.size());
    Put16(b, 2, 1);
    Put16(b, 4, uint16_t(sizes.size()));
    uint32_t at = uint32_t(b.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        size_t e = 6 + 16 * i;
        b[e] = uint8_t(16 * (i + 1));
        b[e + 1] = uint8_t(16 * (i + 1));
        Put16(b, e + 4, 1);
        // The directory's own bit count stays 0, so the counts that the tests expect can only come
        // from the bitmap headers written below.
        Put16(b, e + 6, 0);
        Put32(b, e + 8, sizes[i]);
        Put32(b, e + 12, at);
        at += sizes[i];
    }
    for (size_t i = 0; i < sizes.size(); ++i) {
        size_t start = b.size();
        b.resize(start + sizes[i], uint8_t(0xA0 + i));
        // Only an image with room for a 40-byte bitmap header gets one. Its bit count, at offset
        // 14, is 4 for the first image and 8 for the second; a shorter image keeps nothing but the
        // pattern.
        if (sizes[i] >= 40) {
            Put32(b, start, 40);
            Put16(b, start + 14, uint16_t(4 * (i + 1)));
        }
    }
    return b;
}

// A PE file with one section ".rsrc" at file offset 0x200, address 0x1000,
// holding a resource tree: RT_ICON ids 1 and 2, RT_GROUP_ICON "NAMED" and 7.
// The offsets of the parts that the damage cases change are kept.
struct PeFile {
    Bytes b;
    size_t rsrc = 0x200;
    size_t sectionHeader = 0, optional = 0;
    size_t rootCounts = 0, iconTypeEntry = 0, groupNamesDir = 0, namedString = 0, firstLanguageDir = 0,
           firstDataEntry = 0;
};

PeFile MakePe() {
    PeFile f;
    Bytes& b = f.b;
    // The headers fill the first 0x200 bytes and the resource tree is appended after them, which
    // is why the raw data pointer of the section must be 0x200.
    b.assign(0x200, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 60, 0x40);
    memcpy(&b[0x40], "PE\0\0", 4);
    Put16(b, 0x44, 0x14C);
    Put16(b, 0x46, 1);
    Put16(b, 0x54, 224);
    // The new header at 0x40 has 4 bytes of signature and 20 of file header, so the optional
    // header starts at 0x58. With its 224 bytes, the section table starts at 0x138.
    f.optional = 0x58;
    Put16(b, f.optional, 0x10B);
    Put32(b, f.optional + 92, 16);
    f.sectionHeader = f.optional + 224;

    // The resource tree, offsets relative to its start.
    Bytes r(0x400, 0);
    // A directory is 16 bytes with its two counts at 12 and 14, and its 8-byte entries follow
    // directly. The entries of the directory at 0x30 are therefore at 0x40 and 0x48.
    auto dir = [&](size_t at, uint16_t named, uint16_t ids) {
        Put16(r, at + 12, named);
        Put16(r, at + 14, ids);
    };
    auto entry = [&](size_t at, uint32_t name, uint32_t target) {
        Put32(r, at, name);
        Put32(r, at + 4, target);
    };
    // In the second field of an entry this bit marks a subdirectory instead of a data entry; in
    // the first field it marks an offset to a name string instead of a number.
    const uint32_t high = 0x80000000u;
    dir(0x00, 0, 2);                 // root: types 3 and 14
    entry(0x10, 3, high | 0x30);
    entry(0x18, 14, high | 0x50);
    dir(0x30, 0, 2);                 // RT_ICON names 1 and 2
    entry(0x40, 1, high | 0x70);
    entry(0x48, 2, high | 0x88);
    dir(0x50, 1, 1);                 // RT_GROUP_ICON: "NAMED", then 7
    // Entries with a name come before those with a number, in step with the two counts. The string
    // is at 0x180 and the language directory at 0xA0.
    entry(0x60, high | 0x180, high | 0xA0);
    entry(0x68, 7, high | 0xB8);
    dir(0x70, 0, 1);                 // languages
    entry(0x80, 0x409, 0x100);
    dir(0x88, 0, 1);
    entry(0x98, 0x409, 0x110);
    dir(0xA0, 0, 1);
    entry(0xB0, 0x407, 0x120);
    dir(0xB8, 0, 1);
    entry(0xC8, 0x409, 0x130);
    // Data entries hold addresses in the loaded image, unlike the directory offsets, which count
    // from the start of the tree. Group "NAMED" gets 0x1300, which the section maps back to file
    // offset 0x200 + 0x300 = 0x500.
    auto data = [&](size_t at, uint32_t rel, uint32_t size) {
        Put32(r, at, 0x1000 + rel);
        Put32(r, at + 4, size);
    };
    data(0x100, 0x200, 40);  // icon 1
    data(0x110, 0x240, 64);  // icon 2
    data(0x120, 0x300, 20);  // group "NAMED": one image, id 2
    data(0x130, 0x320, 34);  // group 7: two images, ids 1 and 2
    // The string is a 16-bit length followed by that many 16-bit characters, with no terminating
    // zero.
    Put16(r, 0x180, 5);
    const char* name = "NAMED";
    for (int i = 0; i < 5; ++i) Put16(r, 0x182 + 2 * i, uint16_t(name[i]));
    for (int i = 0; i < 40; ++i) r[0x200 + i] = uint8_t(0x11);
    for (int i = 0; i < 64; ++i) r[0x240 + i] = uint8_t(0x22);
    Put16(r, 0x302, 1);
    Put16(r, 0x304, 1);
    r[0x306] = 16;
    r[0x307] = 16;
    Put32(r, 0x306 + 8, 64);
    Put16(r, 0x306 + 12, 2);
    Put16(r, 0x322, 1);
    Put16(r, 0x324, 2);
    for (int i = 0; i < 2; ++i) {
        // A group entry takes 14 bytes, not the 16 of an icon file, because it ends in a 16-bit
        // icon id where the file has a 32-bit offset. Two entries after the 6-byte header make the
        // 34 bytes declared for group 7.
        size_t e = 0x326 + 14 * size_t(i);
        r[e] = r[e + 1] = uint8_t(16 * (i + 1));
        Put16(r, e + 6, uint16_t(4 * (i + 1)));
        Put32(r, e + 8, i ? 64 : 40);
        Put16(r, e + 12, uint16_t(i + 1));
    }
    b.insert(b.end(), r.begin(), r.end());

    size_t s = f.sectionHeader;
    memcpy(&b[s], ".rsrc", 5);
    Put32(b, s + 8, uint32_t(r.size()));
    Put32(b, s + 12, 0x1000);
    Put32(b, s + 16, uint32_t(r.size()));
    Put32(b, s + 20, 0x200);
    // The data directories start 96 bytes into the optional header and take 8 bytes apiece; the
    // resource directory has index 2, hence the 16.
    Put32(b, f.optional + 96 + 16, 0x1000);
    Put32(b, f.optional + 96 + 20, uint32_t(r.size()));
    f.rootCounts = f.rsrc + 12;
    f.iconTypeEntry = f.rsrc + 0x10;
    f.groupNamesDir = f.rsrc + 0x50;
    f.namedString = f.rsrc + 0x180;
    f.firstLanguageDir = f.rsrc + 0x70;
    f.firstDataEntry = f.rsrc + 0x100;
    return f;
}

// Runs the three reading steps in their order. A file refused at its headers also gives RES_BAD,
// so a caller that must tell this from a damaged tree passes headers, which is set before the
// early return.
ResStatus List(const Bytes& b, uint16_t type, std::vector<PeResource>& out, bool* headers = nullptr) {
    MemorySource src(b.data(), b.size());
    uint32_t header = 0;
    PeImage pe;
    bool ok = ExeKindRead(src, &header) == EXE_PE && PeReadHeaders(src, header, pe);
    if (headers) *headers = ok;
    if (!ok) return RES_BAD;
    return PeResourceList(src, pe, type, out);
}

}  // namespace

TEST(ExeImage, IcoDirectory) {
    struct Case {
        const char* what;
        Bytes bytes;
        IcoStatus status;
        size_t count;
    };
    Bytes good = MakeIco({40, 100});
    Bytes reserved = good, type2 = good, shortDir = good;
    reserved[0] = 1;
    type2[2] = 2;
    // 30 bytes hold the header and the first entry but only half of the second. The test expects
    // no entries at all then, not the one that could be read.
    shortDir.resize(6 + 16 + 8);
    Bytes empty(6, 0);
    empty[2] = 1;
    const Case cases[] = {
        {"two images", good, ICO_OK, 2},
        {"no images", empty, ICO_OK, 0},
        {"reserved field set", reserved, ICO_BAD_HEADER, 0},
        {"cursor type", type2, ICO_BAD_HEADER, 0},
        {"header cut short", Bytes(good.begin(), good.begin() + 5), ICO_BAD_HEADER, 0},
        {"directory cut short", shortDir, ICO_SHORT_DIRECTORY, 0},
    };
    for (const Case& c : cases) {
        MemorySource src(c.bytes.data(), c.bytes.size());
        std::vector<IcoDirEntry> dir;
        EXPECT_EQ(IcoReadDirectory(src, dir), c.status) << c.what;
        EXPECT_EQ(dir.size(), c.count) << c.what;
    }
}

TEST(ExeImage, IcoImages) {
    Bytes b = MakeIco({40, 100, 30});
    MemorySource src(b.data(), b.size());
    std::vector<IcoDirEntry> dir;
    ASSERT_EQ(IcoReadDirectory(src, dir), ICO_OK);
    EXPECT_EQ(IcoImageBitCount(src, dir[0]), 4);
    EXPECT_EQ(IcoImageBitCount(src, dir[1]), 8);
    EXPECT_EQ(IcoImageBitCount(src, dir[2]), 0) << "an image shorter than a bitmap header";
    std::vector<uint8_t> image;
    ASSERT_TRUE(IcoReadImage(src, dir[1], image));
    EXPECT_EQ(image.size(), 100u);
    // Offset 50 is past the 40-byte bitmap header, so the pattern byte shows that the data of the
    // second image was read.
    EXPECT_EQ(image[50], 0xA1);

    // Offsets and sizes that point outside the file.
    IcoDirEntry distant = dir[0];
    distant.offset = 0x7FFFFFFF;
    EXPECT_FALSE(IcoReadImage(src, distant, image));
    EXPECT_EQ(IcoImageBitCount(src, distant), 0);
    IcoDirEntry huge = dir[0];
    // The image starts at 54, and 54 + 0xFFFFFFFF wraps to 53 in 32 bits. A bounds check that adds
    // in 32 bits would accept this entry.
    huge.bytes = 0xFFFFFFFF;
    EXPECT_FALSE(IcoReadImage(src, huge, image));
    IcoDirEntry tail = dir[2];
    // The last image ends exactly at the end of the file, 194 + 30 = 224, so one byte more is the
    // smallest size that must fail.
    tail.bytes += 1;
    EXPECT_FALSE(IcoReadImage(src, tail, image));

    // A PNG image (no bitmap header) has no bit count to tell.
    Bytes png = b;
    // Only the first 8 bytes change, and the 8 at offset 14 of the image stays. A reader that
    // skipped the check of the header size would still report 8 bits.
    memcpy(&png[dir[1].offset], "\x89PNG\r\n\x1a\n", 8);
    MemorySource psrc(png.data(), png.size());
    EXPECT_EQ(IcoImageBitCount(psrc, dir[1]), 0);
}

TEST(ExeImage, GroupDirectory) {
    uint8_t g[6 + 28] = {0, 0, 1, 0, 2, 0};
    // The icon id is the last field of an entry, 12 bytes in; the second entry starts at 6 + 14 =
    // 20.
    g[6 + 12] = 5;
    g[20 + 12] = 6;
    std::vector<GroupDirEntry> e;
    EXPECT_TRUE(GroupParse(g, sizeof g, e));
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].id, 5);
    EXPECT_EQ(e[1].id, 6);
    EXPECT_FALSE(GroupParse(g, sizeof g - 1, e)) << "second entry cut short";
    EXPECT_FALSE(GroupParse(g, 5, e)) << "header cut short";
    EXPECT_FALSE(GroupParse(nullptr, 0, e));
    // A count of zero is valid, and the bare 6-byte header is then enough.
    g[4] = 0;
    EXPECT_TRUE(GroupParse(g, 6, e));
    EXPECT_TRUE(e.empty());
}

TEST(ExeImage, ExeKinds) {
    struct Case {
        const char* what;
        size_t size;
        uint32_t newHeader;
        // Null leaves out the MZ mark too; an empty string gives a DOS header with no signature at
        // the new header.
        const char* sig;
        ExeKind kind;
    };
    // The sizes sit on either side of the limits: an NE header needs 64 bytes, so 0x40 + 64 = 128
    // passes and 127 does not. A PE header needs 4 + 20 + 224 = 248 bytes after 0x40. A file cut
    // below these sizes is still an executable, but of kind EXE_OTHER.
    const Case cases[] = {
        {"no MZ", 100, 0x40, nullptr, EXE_UNRECOGNIZED},
        {"DOS header cut short", 63, 0x40, "", EXE_UNRECOGNIZED},
        {"zero new-header offset", 200, 0, "", EXE_UNRECOGNIZED},
        {"NE", 128, 0x40, "NE", EXE_NE},
        {"NE header cut short", 127, 0x40, "NE", EXE_OTHER},
        {"PE", 0x40 + 248, 0x40, "PE", EXE_PE},
        {"PE header cut short", 0x40 + 247, 0x40, "PE", EXE_OTHER},
        {"LE", 400, 0x40, "LE", EXE_OTHER},
        {"new header far beyond the file", 400, 0xFFFFFFF0u, "PE", EXE_OTHER},
    };
    for (const Case& c : cases) {
        Bytes b(c.size, 0);
        if (c.sig) {
            b[0] = 'M';
            b[1] = 'Z';
        }
        // The offset of the new header occupies bytes 60 to 63, so the 63-byte file has no room
        // for it.
        if (b.size() >= 64) memcpy(&b[60], &c.newHeader, 4);
        if (c.sig && c.sig[0] && c.newHeader + 2 <= b.size()) memcpy(&b[c.newHeader], c.sig, 2);
        MemorySource src(b.data(), b.size());
        uint32_t header = 0;
        EXPECT_EQ(ExeKindRead(src, &header), c.kind) << c.what;
    }
}

TEST(ExeImage, PeResources) {
    PeFile f = MakePe();
    std::vector<PeResource> groups, icons;
    ASSERT_EQ(List(f.b, 14, groups), RES_OK);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_TRUE(groups[0].named);
    EXPECT_EQ(groups[0].name, L"NAMED");
    EXPECT_EQ(groups[0].language, 0x407);
    EXPECT_EQ(groups[0].offset, f.rsrc + 0x300);
    EXPECT_EQ(groups[0].size, 20u);
    EXPECT_FALSE(groups[1].named);
    EXPECT_EQ(groups[1].id, 7);
    ASSERT_EQ(List(f.b, 3, icons), RES_OK);
    ASSERT_EQ(icons.size(), 2u);
    EXPECT_EQ(icons[1].id, 2);
    EXPECT_EQ(icons[1].offset, f.rsrc + 0x240);
    EXPECT_EQ(icons[1].size, 64u);
    EXPECT_EQ(List(f.b, 16, icons), RES_NONE) << "a type the file has not";
}

TEST(ExeImage, PeDamage) {
    // Each case damages one field of the good file; the readers must refuse
    // it (or find nothing) instead of reading outside the file.
    struct Case {
        const char* what;
        void (*damage)(PeFile&);
        bool headers;
        ResStatus groups;
    };
    // The entry at rsrc + 0x18 is the root's entry for type 14, and the one at 0x60 leads to
    // "NAMED". The tree is 0x400 bytes long, so a directory at 0x3F8 has only 8 of its 16 header
    // bytes. Cutting the file at rsrc + 0x310 ends it inside group "NAMED", which runs from 0x300
    // to 0x314. With a directory count of 2, index 2 no longer exists and the section must be
    // found by its name.
    const Case cases[] = {
        {"root entry count far too large", [](PeFile& f) { Put16(f.b, f.rootCounts + 2, 0xFFFF); }, true, RES_BAD},
        {"type entry names data, not a directory", [](PeFile& f) { Put32(f.b, f.rsrc + 0x18 + 4, 0x50); }, true,
         RES_BAD},
        {"names directory beyond the resources",
         [](PeFile& f) { Put32(f.b, f.rsrc + 0x18 + 4, 0x80000000u | 0x7FFFFF00u); }, true, RES_BAD},
        {"names directory in the last bytes", [](PeFile& f) { Put32(f.b, f.rsrc + 0x18 + 4, 0x80000000u | 0x3F8u); },
         true, RES_BAD},
        {"name string beyond the resources", [](PeFile& f) { Put32(f.b, f.rsrc + 0x60, 0x80000000u | 0x3FFFFu); },
         true, RES_BAD},
        {"name string longer than the resources", [](PeFile& f) { Put16(f.b, f.namedString, 0xFFFF); }, true,
         RES_BAD},
        {"no languages", [](PeFile& f) { Put16(f.b, f.rsrc + 0xA0 + 14, 0); }, true, RES_BAD},
        {"language entry is a directory", [](PeFile& f) { Put32(f.b, f.rsrc + 0xB0 + 4, 0x80000000u | 0xA0); }, true,
         RES_BAD},
        {"data address in no section", [](PeFile& f) { Put32(f.b, f.rsrc + 0x120, 0x9000); }, true, RES_BAD},
        {"data size beyond the section", [](PeFile& f) { Put32(f.b, f.rsrc + 0x120 + 4, 0x1000); }, true, RES_BAD},
        {"data size of 4 GB", [](PeFile& f) { Put32(f.b, f.rsrc + 0x120 + 4, 0xFFFFFFFFu); }, true, RES_BAD},
        {"names directory is the root again", [](PeFile& f) { Put32(f.b, f.rsrc + 0x18 + 4, 0x80000000u); }, true,
         RES_BAD},
        {"resource address in no section",
         [](PeFile& f) { Put32(f.b, f.optional + 96 + 16, 0x5000); }, true, RES_BAD},
        {"section raw data beyond the file", [](PeFile& f) { Put32(f.b, f.sectionHeader + 20, 0x10000); }, true,
         RES_BAD},
        {"section longer than the file", [](PeFile& f) { f.b.resize(f.rsrc + 0x310); }, true, RES_BAD},
        {"no resource directory", [](PeFile& f) {
             // Both ways to the resources have to go: with the address alone cleared, the section
             // could still be found as ".rsrc".
             Put32(f.b, f.optional + 96 + 16, 0);
             memcpy(&f.b[f.sectionHeader], ".text", 5);
         }, true, RES_NONE},
        {"resource section found by name",
         [](PeFile& f) { Put32(f.b, f.optional + 92, 2); }, true, RES_OK},
        {"section table beyond the file", [](PeFile& f) { Put16(f.b, 0x46, 60); f.b.resize(0x200 + 40 * 10); }, false,
         RES_BAD},
        {"more than 96 sections", [](PeFile& f) { Put16(f.b, 0x46, 97); }, false, RES_BAD},
        {"optional header beyond the file", [](PeFile& f) { Put16(f.b, 0x54, 0xFFFF); }, false, RES_BAD},
        {"unknown optional-header magic", [](PeFile& f) { Put16(f.b, f.optional, 0x107); }, false, RES_BAD},
    };
    for (const Case& c : cases) {
        // A new file for each case keeps one damage from adding to the next.
        PeFile f = MakePe();
        c.damage(f);
        std::vector<PeResource> out;
        bool headers = false;
        EXPECT_EQ(List(f.b, 14, out, &headers), c.groups) << c.what;
        EXPECT_EQ(headers, c.headers) << c.what;
        // This holds whatever the status, as a refused tree may have listed resources before the
        // damage was met.
        for (const PeResource& r : out) EXPECT_LE(r.offset + r.size, f.b.size()) << c.what;
    }
}

TEST(ExeImage, NeIcons) {
    // NE header at 0x40; resource table at 0x80 with shift 4: two icon
    // images (type 0x8003) around a record of another type.
    auto make = [] {
        Bytes b(0x400, 0);
        b[0] = 'M';
        b[1] = 'Z';
        Put32(b, 60, 0x40);
        b[0x40] = 'N';
        b[0x41] = 'E';
        // The offsets at 0x24 and 0x26 count from the NE header, so the resource table is at 0x80
        // and the names table at 0xC0. Equal offsets mean an empty resource table, which the "no
        // resources" case uses.
        Put16(b, 0x40 + 0x24, 0x40);
        Put16(b, 0x40 + 0x26, 0x80);
        size_t t = 0x80;
        // After the shift come blocks of 8 bytes plus 12 for each record. The blocks start at t +
        // 2, t + 22 and t + 42, and a zero type at t + 62 ends the table. Offsets and lengths are
        // stored shifted: 0x10 << 4 is 0x100.
        Put16(b, t, 4);
        Put16(b, t + 2, 0x8003);
        Put16(b, t + 4, 1);
        Put16(b, t + 10, 0x10);  // offset 0x100
        Put16(b, t + 12, 0x02);  // length 0x20
        // The reader has to step over this block by its record count to reach the second icon
        // block.
        Put16(b, t + 22, 0x800E);
        Put16(b, t + 24, 1);
        Put16(b, t + 42, 0x8003);
        Put16(b, t + 44, 1);
        Put16(b, t + 50, 0x20);  // offset 0x200
        Put16(b, t + 52, 0x10);  // length 0x100
        return b;
    };
    Bytes b = make();
    MemorySource src(b.data(), b.size());
    std::vector<NeImage> list;
    ASSERT_EQ(NeIconList(src, 0x40, list), NE_OK);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].offset, 0x100u);
    EXPECT_EQ(list[0].length, 0x20u);
    EXPECT_EQ(list[1].offset, 0x200u);
    EXPECT_EQ(list[1].length, 0x100u);

    struct Case {
        const char* what;
        void (*damage)(Bytes&);
        NeStatus status;
    };
    const Case cases[] = {
        {"no resources", [](Bytes& b) { Put16(b, 0x40 + 0x26, 0x40); }, NE_NO_RESOURCES},
        {"image beyond the file", [](Bytes& b) { Put16(b, 0x80 + 52, 0x100); }, NE_BAD},
        {"table without its end", [](Bytes& b) { b.resize(0x80 + 62); }, NE_BAD},
        {"name records beyond the file", [](Bytes& b) { Put16(b, 0x80 + 44, 0xFFFF); }, NE_BAD},
        {"alignment shift too large", [](Bytes& b) { Put16(b, 0x80, 40); }, NE_BAD},
        {"table offset beyond the file", [](Bytes& b) { Put16(b, 0x40 + 0x24, 0xFFF0); }, NE_BAD},
    };
    for (const Case& c : cases) {
        Bytes d = make();
        c.damage(d);
        MemorySource s(d.data(), d.size());
        EXPECT_EQ(NeIconList(s, 0x40, list), c.status) << c.what;
    }
}

// A short read counts as failure, so a test never works on part of a file.
bool ReadAll(const std::string& path, Bytes& out) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD size = GetFileSize(h, nullptr), got = 0;
    out.resize(size);
    BOOL ok = ReadFile(h, out.data(), size, &got, nullptr);
    CloseHandle(h);
    return ok && got == size;
}

TEST(ExeImage, FixtureEveryByteChanged) {
    Bytes good;
    if (!ReadAll(FixturePath("resfixture.exe"), good)) GTEST_SKIP() << "no fixture program";
    MemorySource src(good.data(), good.size());
    uint32_t header = 0;
    PeImage pe;
    ASSERT_EQ(ExeKindRead(src, &header), EXE_PE);
    ASSERT_TRUE(PeReadHeaders(src, header, pe));
    uint64_t root = 0;
    // 16 bytes is the size of a directory header, the least that must be present at the root.
    ASSERT_TRUE(PeAddressToOffset(src, pe, pe.resourceRva, 16, &root));
    std::vector<PeResource> groups;
    ASSERT_EQ(PeResourceList(src, pe, 14, groups), RES_OK);
    ASSERT_EQ(groups.size(), 2u);
    // Every byte of the resource directories (up to the first data) and of
    // the headers, set to values that make offsets and counts large.
    uint64_t end = root + 0x200 < good.size() ? root + 0x200 : good.size();
    std::vector<uint64_t> places;
    for (uint64_t i = root; i < end; ++i) places.push_back(i);
    for (uint64_t i = 0; i < uint64_t(header) + 24 + 224 + 40 * pe.sections.size() && i < good.size(); ++i)
        places.push_back(i);
    int refused = 0;
    Bytes b = good;
    for (uint64_t at : places) {
        // In the top byte of a directory entry's field, 0x80 and 0xFF set the subdirectory or name
        // flag, 0x7F gives the largest offset without it, and 0x00 clears it.
        for (uint8_t v : {uint8_t(0xFF), uint8_t(0x80), uint8_t(0x7F), uint8_t(0x00)}) {
            b[at] = v;
            // The destructor puts the byte back on the continue below as well as at the end of the
            // pass, so b differs from the good file in one byte at most.
            struct Restore {
                Bytes& b;
                uint64_t at;
                uint8_t old;
                ~Restore() { b[at] = old; }
            } restore{b, at, good[at]};
            MemorySource s(b.data(), b.size());
            uint32_t h = 0;
            PeImage p;
            if (ExeKindRead(s, &h) != EXE_PE || !PeReadHeaders(s, h, p)) {
                ++refused;
                continue;
            }
            for (uint16_t type : {uint16_t(3), uint16_t(14)}) {
                std::vector<PeResource> out;
                if (PeResourceList(s, p, type, out) != RES_OK) ++refused;
                for (const PeResource& r : out) {
                    ASSERT_LE(r.offset + r.size, b.size()) << "byte " << at;
                    // The check above bounds the size by that of the file, so a damaged size
                    // cannot ask for a huge allocation here.
                    std::vector<uint8_t> data(r.size);
                    ASSERT_TRUE(r.size == 0 || s.ReadAt(r.offset, data.data(), r.size));
                    std::vector<GroupDirEntry> entries;
                    // The result is ignored because a changed address may lead to bytes that are
                    // no group; the call only has to stay within them.
                    if (type == 14) GroupParse(data.data(), data.size(), entries);
                }
            }
        }
    }
    // Guards against a loop that proves nothing: if no change were refused, the damage would not
    // be reaching the readers.
    EXPECT_GT(refused, 0);
}
