// exe_image.h: bounds-checked readers of icon files and executables: the ICO
// header and directory, the DOS, NE and PE headers, the PE section table and
// resource directory, the NE resource table and the group-icon directory.
// They read through a ByteSource (a file opened read-only, or bytes in
// memory) and check every offset, size and count against the bytes that are
// really there; where a value points outside them the reader answers failure
// instead of reading on.
#pragma once
#include <windows.h>
#include <stdint.h>

#include <string>
#include <vector>

// Bytes to read at offsets.
class ByteSource {
public:
    virtual ~ByteSource() {}
    virtual uint64_t Size() const = 0;
    // Reads exactly len bytes at off; false when they are not all there.
    virtual bool ReadAt(uint64_t off, void* dst, uint32_t len) = 0;

    bool Has(uint64_t off, uint64_t len) const { return off <= Size() && len <= Size() - off; }
    bool U16(uint64_t off, uint16_t* v) { return ReadAt(off, v, 2); }
    bool U32(uint64_t off, uint32_t* v) { return ReadAt(off, v, 4); }
};

class MemorySource : public ByteSource {
public:
    MemorySource(const void* data, size_t size) : p_(static_cast<const uint8_t*>(data)), n_(size) {}
    uint64_t Size() const override { return n_; }
    bool ReadAt(uint64_t off, void* dst, uint32_t len) override;

private:
    const uint8_t* p_;
    size_t n_;
};

// A file read through an open handle (the handle stays the caller's).
class HandleSource : public ByteSource {
public:
    explicit HandleSource(HANDLE h);
    bool Valid() const { return ok_; }
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t off, void* dst, uint32_t len) override;

private:
    HANDLE h_;
    uint64_t size_ = 0;
    bool ok_ = false;
};

// A handle that closes itself.
class FileHandle {
public:
    FileHandle() {}
    explicit FileHandle(HANDLE h) : h_(h) {}
    ~FileHandle() { Close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    void Reset(HANDLE h) {
        Close();
        h_ = h;
    }
    void Close() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }
    bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return h_; }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Opens an existing file for reading, shared for reading, with the system's
// critical-error boxes off.
HANDLE OpenReadOnly(const char* name);

// ---------------------------------------------------------------------------
// ICO files.

#pragma pack(push, 1)
struct IcoDirEntry {
    uint8_t  width, height, colors, reserved;
    uint16_t planes, bitCount;
    uint32_t bytes, offset;
};
struct GroupDirEntry {
    uint8_t  width, height, colors, reserved;
    uint16_t planes, bitCount;
    uint32_t bytes;
    uint16_t id;
};
#pragma pack(pop)
static_assert(sizeof(IcoDirEntry) == 16, "ICO directory entry");
static_assert(sizeof(GroupDirEntry) == 14, "group directory entry");

enum IcoStatus { ICO_OK, ICO_BAD_HEADER, ICO_SHORT_DIRECTORY };

// Reads the 6-byte header (reserved 0, type 1) and the whole directory.
IcoStatus IcoReadDirectory(ByteSource& src, std::vector<IcoDirEntry>& out);
// The bit count of the bitmap header of an image, 0 when the image does not
// start with a bitmap header (of one of its known sizes) inside the file.
uint16_t IcoImageBitCount(ByteSource& src, const IcoDirEntry& e);
// The image's bytes; false when they are not all inside the file.
bool IcoReadImage(ByteSource& src, const IcoDirEntry& e, std::vector<uint8_t>& out);

// A group-icon directory (RT_GROUP_ICON): false when its header or its
// entries are not all inside the bytes.
bool GroupParse(const uint8_t* p, size_t n, std::vector<GroupDirEntry>& out);

// ---------------------------------------------------------------------------
// Executables.

enum ExeKind { EXE_OTHER = 0, EXE_NE = 1, EXE_PE = 2, EXE_UNRECOGNIZED = -1 };

// The DOS header's "MZ" and new-header offset, then "NE" in the 64 bytes of
// the new header, or "PE" in the 248 bytes of a 32-bit PE header. No "MZ"
// (or a short header) or a zero offset: EXE_UNRECOGNIZED. *newHeader gets
// the offset of the new header.
ExeKind ExeKindRead(ByteSource& src, uint32_t* newHeader);

struct PeSection {
    char     name[9];
    uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

struct PeImage {
    uint32_t header = 0;          // offset of "PE\0\0"
    bool     is64 = false;
    uint32_t resourceRva = 0, resourceSize = 0;
    std::vector<PeSection> sections;
};

// Reads the PE headers and the section table; false when they are not a
// well-formed PE header inside the file.
bool PeReadHeaders(ByteSource& src, uint32_t header, PeImage& pe);
// The file offset of len bytes at the address; false when they do not lie
// inside one section's bytes in the file.
bool PeAddressToOffset(const ByteSource& src, const PeImage& pe, uint32_t rva, uint32_t len, uint64_t* off);

// One resource of a type: its name or number, the first language stored for
// it, and where its bytes are in the file.
struct PeResource {
    bool         named = false;
    uint16_t     id = 0;
    std::wstring name;
    uint16_t     language = 0;
    uint64_t     offset = 0;
    uint32_t     size = 0;
};

enum ResStatus { RES_OK, RES_NONE, RES_BAD };

// The resources of a numbered type, in stored order (named first, then by
// number): RES_NONE when the file has no resource directory or no resource
// of the type, RES_BAD when a directory, name or data entry on the way lies
// outside the resource data or the file.
ResStatus PeResourceList(ByteSource& src, const PeImage& pe, uint16_t type, std::vector<PeResource>& out);

// The icon images of an NE file (resource type 0x8003), in table order.
struct NeImage {
    uint64_t offset, length;
};
enum NeStatus { NE_OK, NE_NO_RESOURCES, NE_BAD };
NeStatus NeIconList(ByteSource& src, uint32_t header, std::vector<NeImage>& out);
