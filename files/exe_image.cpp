// exe_image.cpp: the bounds-checked readers of ICO files, group-icon
// directories and the headers and resource tables of NE and PE executables.
#include "files/exe_image.h"

#include <string.h>

#include "files/fs_api.h"

// The range is tested before the copy, so a failed read leaves dst as it was. A read of 0 bytes
// succeeds at offsets up to and including the end and never touches p_, which may then be null.
bool MemorySource::ReadAt(uint64_t off, void* dst, uint32_t len) {
    if (!Has(off, len)) return false;
    if (len) memcpy(dst, p_ + off, len);
    return true;
}

// The size is taken once here, and later reads are checked against that value. An invalid handle
// or a failed size query leaves ok_ false, and ReadAt then refuses even an empty read.
HandleSource::HandleSource(HANDLE h) : h_(h) {
    LARGE_INTEGER n;
    if (h != INVALID_HANDLE_VALUE && GetFileSizeEx(h, &n) && n.QuadPart >= 0) {
        size_ = uint64_t(n.QuadPart);
        ok_ = true;
    }
}

// Moves the handle's own file position, so a caller that shares the handle cannot count on its
// position afterwards. Unlike the memory version, a failed read can leave dst partly filled.
bool HandleSource::ReadAt(uint64_t off, void* dst, uint32_t len) {
    if (!ok_ || !Has(off, len)) return false;
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(off);
    if (!SetFilePointerEx(h_, at, nullptr, FILE_BEGIN)) return false;
    uint8_t* p = static_cast<uint8_t*>(dst);
    // ReadFile may deliver fewer bytes than asked, so the rest is requested again. Success with 0
    // bytes means the file ended earlier than size_ says; taking it as failure also keeps the loop
    // from running forever.
    while (len) {
        DWORD got = 0;
        if (!ReadFile(h_, p, len, &got, nullptr) || got == 0) return false;
        p += got;
        len -= got;
    }
    return true;
}

HANDLE OpenReadOnly(const char* name) {
    CriticalErrorsOff quiet;
    // Sharing for reading alone makes the open fail while someone else holds the file open for
    // writing, and keeps new writers out as long as the handle lives.
    return LnCreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// ---------------------------------------------------------------------------
// ICO files and group directories.

IcoStatus IcoReadDirectory(ByteSource& src, std::vector<IcoDirEntry>& out) {
    out.clear();
    uint16_t head[3];
    if (!src.ReadAt(0, head, 6) || head[0] != 0 || head[1] != 1) return ICO_BAD_HEADER;
    uint32_t count = head[2];
    // The count comes from the file, so the range is proven before memory is reserved: 3 entries
    // need 6 + 3 * 16 = 54 bytes. A 16-bit count caps the directory at 1048560 bytes, so the
    // 32-bit length below cannot overflow. A count of 0 gives ICO_OK and an empty list.
    if (!src.Has(6, uint64_t(count) * sizeof(IcoDirEntry))) return ICO_SHORT_DIRECTORY;
    out.resize(count);
    if (count && !src.ReadAt(6, out.data(), count * uint32_t(sizeof(IcoDirEntry)))) {
        out.clear();
        return ICO_SHORT_DIRECTORY;
    }
    return ICO_OK;
}

uint16_t IcoImageBitCount(ByteSource& src, const IcoDirEntry& e) {
    // The bit count of the 40-byte bitmap header, whatever its size field
    // says; 0 when the header does not lie inside the file. A PNG image has
    // no bitmap header, only its signature where the size field would be.
    static const uint8_t kPng[4] = {0x89, 'P', 'N', 'G'};
    uint8_t head[4];
    uint16_t bits = 0;
    if (!src.Has(e.offset, 40) || !src.ReadAt(e.offset, head, 4)) return 0;
    if (memcmp(head, kPng, 4) == 0) return 0;
    // The offset is widened first because it comes from the file: in 32 bits 0xFFFFFFFF + 14 would
    // wrap to 13 and read the wrong place.
    if (!src.U16(uint64_t(e.offset) + 14, &bits)) return 0;
    return bits;
}

bool IcoReadImage(ByteSource& src, const IcoDirEntry& e, std::vector<uint8_t>& out) {
    // Tested before the buffer is sized, so a false byte count in the entry cannot force a huge
    // allocation. On this failure out keeps its old contents.
    if (!src.Has(e.offset, e.bytes)) return false;
    out.assign(e.bytes, 0);
    return e.bytes == 0 || src.ReadAt(e.offset, out.data(), e.bytes);
}

bool GroupParse(const uint8_t* p, size_t n, std::vector<GroupDirEntry>& out) {
    out.clear();
    if (!p || n < 6) return false;
    uint16_t count;
    // Copied rather than read through a cast pointer, since p need not be aligned.
    memcpy(&count, p + 4, 2);
    // Two entries need 6 + 2 * 14 = 34 bytes. Bytes beyond the last entry are accepted and
    // ignored.
    if (6 + size_t(count) * sizeof(GroupDirEntry) > n) return false;
    out.resize(count);
    if (count) memcpy(out.data(), p + 6, size_t(count) * sizeof(GroupDirEntry));
    return true;
}

// ---------------------------------------------------------------------------
// Executable headers.

ExeKind ExeKindRead(ByteSource& src, uint32_t* newHeader) {
    *newHeader = 0;
    uint8_t dos[64];
    if (!src.ReadAt(0, dos, 64) || dos[0] != 'M' || dos[1] != 'Z') return EXE_UNRECOGNIZED;
    uint32_t at;
    // The DOS header keeps the offset of the new header in its last four bytes, at 60.
    memcpy(&at, dos + 60, 4);
    if (at == 0) return EXE_UNRECOGNIZED;
    *newHeader = at;
    uint8_t head[248];
    // Read in two steps because an NE header needs 64 bytes and the PE test 248: a small NE file
    // that ends before 248 bytes is still recognized. From here on *newHeader is set, even when
    // the answer is EXE_OTHER.
    if (!src.ReadAt(at, head, 64)) return EXE_OTHER;
    if (head[0] == 'N' && head[1] == 'E') return EXE_NE;
    if (!src.ReadAt(at, head, 248)) return EXE_OTHER;
    if (head[0] == 'P' && head[1] == 'E') return EXE_PE;
    return EXE_OTHER;
}

bool PeReadHeaders(ByteSource& src, uint32_t header, PeImage& pe) {
    // A reused PeImage is reset first, so no sections or resource address of an earlier file
    // survive a failure.
    pe = PeImage();
    pe.header = header;
    uint8_t sig[4];
    uint16_t sectionCount, optionalSize, magic;
    if (!src.ReadAt(header, sig, 4) || memcmp(sig, "PE\0\0", 4) != 0) return false;
    // Offsets count from the 4-byte signature: the section count is 2 bytes into the file header
    // that follows it (4 + 2) and the optional header's size 16 bytes in (4 + 16). The optional
    // header starts after both, at 4 + 20 = 24.
    if (!src.U16(uint64_t(header) + 6, &sectionCount) || !src.U16(uint64_t(header) + 20, &optionalSize)) return false;
    uint64_t optional = uint64_t(header) + 24;
    if (optionalSize < 2 || !src.Has(optional, optionalSize) || !src.U16(optional, &magic)) return false;
    // 0x10B marks a 32-bit optional header and 0x20B a 64-bit one; the data directories start 16
    // bytes later in the second.
    if (magic != 0x10B && magic != 0x20B) return false;
    pe.is64 = magic == 0x20B;
    // The resource directory is entry 2 of the data directories.
    uint32_t countAt = pe.is64 ? 108 : 92, dirAt = pe.is64 ? 112 : 96;
    uint32_t dirCount = 0;
    // Both the directory count and the optional header's size must cover entry 2, which in a
    // 32-bit header takes 96 + 3 * 8 = 120 bytes. Otherwise resourceRva stays 0 and the search by
    // section name below takes over.
    if (optionalSize >= countAt + 4 && src.U32(optional + countAt, &dirCount) && dirCount > 2 &&
        optionalSize >= dirAt + 3 * 8) {
        if (!src.U32(optional + dirAt + 16, &pe.resourceRva) || !src.U32(optional + dirAt + 20, &pe.resourceSize))
            return false;
    }
    // Windows loads no image with more than 96 sections.
    if (sectionCount > 96) return false;
    // The section table follows the optional header at its stated size, not at a fixed one.
    uint64_t table = optional + optionalSize;
    if (!src.Has(table, uint64_t(sectionCount) * 40)) return false;
    pe.sections.resize(sectionCount);
    for (uint32_t i = 0; i < sectionCount; ++i) {
        uint8_t raw[40];
        if (!src.ReadAt(table + i * 40ull, raw, 40)) return false;
        PeSection& s = pe.sections[i];
        memcpy(s.name, raw, 8);
        // The stored name fills all 8 bytes without a terminator when it is that long; the ninth
        // byte ends it for lstrcmpiA.
        s.name[8] = 0;
        memcpy(&s.virtualSize, raw + 8, 4);
        memcpy(&s.virtualAddress, raw + 12, 4);
        memcpy(&s.rawSize, raw + 16, 4);
        memcpy(&s.rawOffset, raw + 20, 4);
    }
    if (pe.resourceRva == 0) {
        // No data directory entry: the section of the conventional name.
        for (const PeSection& s : pe.sections)
            if (lstrcmpiA(s.name, ".rsrc") == 0) {
                pe.resourceRva = s.virtualAddress;
                pe.resourceSize = s.virtualSize ? s.virtualSize : s.rawSize;
                break;
            }
    }
    return true;
}

namespace {

// The section whose file bytes hold the address, and the room in them from there.
const PeSection* SectionOf(const ByteSource& src, const PeImage& pe, uint32_t rva, uint64_t* off, uint64_t* room) {
    for (const PeSection& s : pe.sections) {
        if (rva < s.virtualAddress) continue;
        uint64_t delta = uint64_t(rva) - s.virtualAddress;
        // Measured against rawSize, since addresses past it have no bytes in the file. For a
        // section at 0x1000 with rawSize 0x200 and rawOffset 0x400, address 0x1180 gives delta
        // 0x180, offset 0x580 and room 0x80.
        if (delta >= s.rawSize) continue;
        uint64_t at = uint64_t(s.rawOffset) + delta;
        if (at > src.Size()) continue;
        uint64_t inSection = s.rawSize - delta, inFile = src.Size() - at;
        *off = at;
        *room = inSection < inFile ? inSection : inFile;
        return &s;
    }
    return nullptr;
}

// The resource directory tree, read relative to its root.
class ResourceTree {
public:
    ResourceTree(ByteSource& src, uint64_t root, uint64_t limit) : src_(src), root_(root), limit_(limit) {}

    bool Read(uint32_t rel, void* dst, uint32_t len) {
        // Summed in 64 bits so that a large rel cannot wrap past the limit.
        if (uint64_t(rel) + len > limit_) return false;
        return src_.ReadAt(root_ + rel, dst, len);
    }
    // The entries of the directory at rel.
    bool Directory(uint32_t rel, std::vector<uint32_t>& entries) {
        uint16_t counts[2];
        // The 16-byte directory header ends with two counts, named entries and then numbered ones;
        // they are stored in that order and read here as one list.
        if (!Read(rel + 12, counts, 4)) return false;
        uint32_t n = uint32_t(counts[0]) + counts[1];
        if (uint64_t(rel) + 16 + uint64_t(n) * 8 > limit_) return false;
        // Two words for each entry: the name or number at even indexes, the offset of what it
        // leads to at odd ones.
        entries.resize(size_t(n) * 2);
        return n == 0 || Read(rel + 16, entries.data(), n * 8);
    }
    // The text is stored as a 16-bit character count followed by the characters, with no
    // terminator.
    bool Name(uint32_t rel, std::wstring& name) {
        uint16_t len;
        if (!Read(rel, &len, 2)) return false;
        std::vector<wchar_t> text(size_t(len) + 1, 0);
        if (len && !Read(rel + 2, text.data(), uint32_t(len) * 2)) return false;
        name.assign(text.data(), len);
        return true;
    }

private:
    ByteSource& src_;
    uint64_t root_, limit_;
};

// In the first word of an entry this bit marks a name offset instead of a number; in the second it
// marks a subdirectory instead of a data entry.
const uint32_t kHigh = 0x80000000u;

}  // namespace

bool PeAddressToOffset(const ByteSource& src, const PeImage& pe, uint32_t rva, uint32_t len, uint64_t* off) {
    uint64_t at = 0, room = 0;
    if (!SectionOf(src, pe, rva, &at, &room) || len > room) return false;
    *off = at;
    return true;
}

// Descends three levels: type, then name or number, then language. After RES_BAD the list may
// still hold the resources read before the bad one.
ResStatus PeResourceList(ByteSource& src, const PeImage& pe, uint16_t type, std::vector<PeResource>& out) {
    out.clear();
    if (pe.resourceRva == 0) return RES_NONE;
    uint64_t root = 0, room = 0;
    if (!SectionOf(src, pe, pe.resourceRva, &root, &room)) return RES_BAD;
    // A stated size of 0, or one beyond the section's bytes, gives way to the room really there.
    uint64_t limit = pe.resourceSize && pe.resourceSize < room ? pe.resourceSize : room;
    ResourceTree tree(src, root, limit);

    std::vector<uint32_t> types, names, languages;
    if (!tree.Directory(0, types)) return RES_BAD;
    uint32_t typeDir = 0;
    bool found = false;
    for (size_t i = 0; i + 1 < types.size() && !found; i += 2) {
        if ((types[i] & kHigh) || (types[i] & 0xFFFF) != type) continue;
        if (!(types[i + 1] & kHigh)) return RES_BAD;
        typeDir = types[i + 1] & ~kHigh;
        found = true;
    }
    if (!found) return RES_NONE;
    if (!tree.Directory(typeDir, names)) return RES_BAD;
    for (size_t i = 0; i + 1 < names.size(); i += 2) {
        PeResource r;
        if (names[i] & kHigh) {
            r.named = true;
            if (!tree.Name(names[i] & ~kHigh, r.name)) return RES_BAD;
        } else {
            r.id = uint16_t(names[i] & 0xFFFF);
        }
        // Each name holds a directory of languages; the first one is used.
        if (!(names[i + 1] & kHigh) || !tree.Directory(names[i + 1] & ~kHigh, languages) || languages.empty())
            return RES_BAD;
        if (languages[1] & kHigh) return RES_BAD;
        r.language = uint16_t(languages[0] & 0xFFFF);
        uint32_t data[2];
        if (!tree.Read(languages[1], data, 8)) return RES_BAD;
        // Unlike the offsets inside the tree, data[0] is an image address, so it goes through the
        // section table and may lead to another section.
        if (!PeAddressToOffset(src, pe, data[0], data[1], &r.offset)) return RES_BAD;
        r.size = data[1];
        out.push_back(std::move(r));
    }
    return out.empty() ? RES_NONE : RES_OK;
}

NeStatus NeIconList(ByteSource& src, uint32_t header, std::vector<NeImage>& out) {
    out.clear();
    uint16_t resTable, residentNames, shift;
    if (!src.U16(uint64_t(header) + 0x24, &resTable) || !src.U16(uint64_t(header) + 0x26, &residentNames))
        return NE_BAD;
    if (resTable == residentNames) return NE_NO_RESOURCES;
    uint64_t at = uint64_t(header) + resTable;
    // The bound keeps the shifts below well inside 64 bits. With shift 4 a stored offset of 0x123
    // becomes 0x1230.
    if (!src.U16(at, &shift) || shift > 24) return NE_BAD;
    at += 2;
    for (;;) {
        uint16_t rec[4];  // type ID, count, 4 reserved bytes
        // The type is read alone first because the closing zero is only 2 bytes long; reading 8
        // there could fail at the end of the file.
        if (!src.U16(at, &rec[0])) return NE_BAD;
        if (rec[0] == 0) break;
        if (!src.ReadAt(at, rec, 8)) return NE_BAD;
        at += 8;
        uint32_t count = rec[1];
        if (!src.Has(at, uint64_t(count) * 12)) return NE_BAD;
        // The position moves over entries of other types too, so that it ends at the next type
        // record.
        for (uint32_t i = 0; i < count; ++i, at += 12) {
            if (rec[0] != 0x8003) continue;
            uint16_t name[2];  // offset, length in alignment units
            if (!src.ReadAt(at, name, 4)) return NE_BAD;
            NeImage image{uint64_t(name[0]) << shift, uint64_t(name[1]) << shift};
            if (!src.Has(image.offset, image.length)) return NE_BAD;
            out.push_back(image);
        }
    }
    return NE_OK;
}
