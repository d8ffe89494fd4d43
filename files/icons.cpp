// icons.cpp: IconInfo, IconExtract, IconReplace and ExeTypeInfo. Icon files
// and executables are read with the bounds-checked readers of exe_image.h
// through read-only handles; resources are found in the executable's own
// resource directory (named groups first, then by number, the order in which
// the system enumerates them), so a damaged file is refused with an error
// instead of being handed to the system's loader. Only IconReplace writes
// into an executable: the images in place, and the group directory through
// the system's resource-update functions.
#include "files/icons.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <vector>

#include "engine/array_store.h"
#include "engine/messages.h"
#include "files/exe_image.h"
#include "files/file_builtins.h"
#include "files/path_search.h"

// Array creation of the engine (exported for extenders).
extern "C" int __cdecl CreateMyArray(ScriptContext* ctx, resultants* result, int d1, int d2, int d3, int d4, int d5,
                                     int elementType, int dims) __attribute__((weak));

namespace {

// Limits both the images taken from an ICO file and the entries of a PE group that IconReplace
// works through.
const int kMaxImages = 20;
const uint16_t kRtIcon = 3, kRtGroupIcon = 14;

// An executable opened read-only, with its kind.
struct ExeFile {
    // Must stay declared before src: members are destroyed in reverse order, so the reader goes
    // before the handle it was built on.
    FileHandle file;
    std::unique_ptr<HandleSource> src;
    int kind = 0;
    uint32_t header = 0;
};

// ExeTypeCheck: 1 NE, 2 PE, 0 other; -1 with 1308 (cannot be opened) or
// 1309 (no "MZ" or no new header).
int ExeTypeCheck(ScriptContext* ctx, const char* name, ExeFile& exe) {
    exe.file.Reset(OpenReadOnly(name));
    if (exe.file.Valid()) exe.src.reset(new HandleSource(exe.file.Get()));
    // Covers both a file that did not open, where src is still null, and a reader that reports
    // itself unusable.
    if (!exe.src || !exe.src->Valid()) {
        SetError(ctx, MSG_ICON_FUNCTIONS_EXE_FILE_OPEN_FAILED_IN);
        return -1;
    }
    ExeKind k = ExeKindRead(*exe.src, &exe.header);
    if (k == EXE_UNRECOGNIZED) {
        SetError(ctx, MSG_ICON_FUNCTIONS_UNRECOGNIZED_EXE_FILE);
        return -1;
    }
    exe.kind = k;
    return k;
}

// The icon groups and images of a PE file.
struct PeIcons {
    PeImage pe;
    std::vector<PeResource> groups, icons;
};

// 0, or the error: 1308 for headers the system could not load, 1680 when
// the groups cannot be listed.
int PeIconsLoad(ByteSource& src, uint32_t header, PeIcons& out) {
    if (!PeReadHeaders(src, header, out.pe)) return 1308;
    // Anything but RES_OK counts as a failure here, so a program without icon groups also ends in
    // 1680.
    if (PeResourceList(src, out.pe, kRtGroupIcon, out.groups) != RES_OK) return 1680;
    // Images that cannot be listed are missed when a group asks for them.
    PeResourceList(src, out.pe, kRtIcon, out.icons);
    return 0;
}

// The directory of group `index` (from 1): 0, 1466 beyond the last group,
// 1680 when it cannot be read.
int GroupRead(ByteSource& src, const PeIcons& icons, int index, std::vector<GroupDirEntry>& entries,
              std::vector<uint8_t>* raw = nullptr) {
    // The test for values below 1 comes first because the cast would turn a negative index into a
    // huge one.
    if (index < 1 || size_t(index) > icons.groups.size()) return 1466;
    const PeResource& g = icons.groups[size_t(index) - 1];
    std::vector<uint8_t> bytes(g.size);
    if (g.size && !src.ReadAt(g.offset, bytes.data(), g.size)) return 1680;
    if (!GroupParse(bytes.data(), bytes.size(), entries)) return 1680;
    // Hands the bytes over without copying them, and only after the parse succeeded; on an error
    // raw keeps what it had.
    if (raw) raw->swap(bytes);
    return 0;
}

// Group entries refer to images by number, so named resources are passed over. The pointer leads
// into icons.icons and holds only while that vector is unchanged; null means no such image.
const PeResource* IconById(const PeIcons& icons, uint16_t id) {
    for (const PeResource& r : icons.icons)
        if (!r.named && r.id == id) return &r;
    return nullptr;
}

// Creates the result array and returns its first cell, or null with an error set. Callers address
// the cells by plain index, so the block must hold at least `cells` of them.
ValueCore* ArrayMake(ScriptContext* ctx, resultants* result, int d1, int d2, int d3, int dims, uint32_t cells) {
    // A weak symbol that nothing defines has a null address, so this test must come before the
    // call.
    if (!CreateMyArray) {
        SetError(ctx, MSG_FUNCTION_NOT_DEFINED);
        return nullptr;
    }
    if (CreateMyArray(ctx, result, d1, d2, d3, 0, 0, 0, dims) != 1) {
        // Keeps a more exact error if the creation has already set one.
        if (!HasError(ctx)) SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return nullptr;
    }
    ArrayBlockHeader* a = ArrayOf(result);
    ValueCore* c = a ? ArrayCells(a) : nullptr;
    if (!c || a->cellCount < cells) {
        SetError(ctx, MSG_ERROR_ACCESSING_ARRAY_DATA);
        return nullptr;
    }
    return c;
}

// Callers pass the second cell of a heading row, because the first one holds the count.
bool CellHeadings(ScriptContext* ctx, ValueCore* cells) {
    return CellSetText(ctx, &cells[0], "WIDTH") && CellSetText(ctx, &cells[1], "HEIGHT") &&
           CellSetText(ctx, &cells[2], "COLOR DEPTH");
}

// ---------------------------------------------------------------------------
// IconInfo

void IconInfoIco(ScriptContext* ctx, const char* name, resultants* result) {
    std::vector<IcoDirEntry> dir;
    std::vector<uint16_t> depth;
    // A file that cannot be opened or read is no error here: dir stays empty and the answer is one
    // heading row with the count 0.
    FileHandle f(OpenReadOnly(name));
    if (f.Valid()) {
        HandleSource src(f.Get());
        if (src.Valid() && IcoReadDirectory(src, dir) == ICO_OK) {
            // An entry with bit count 0 takes the depth from the image itself. depth gets one
            // element for each element of dir, and the output loop relies on that.
            for (const IcoDirEntry& e : dir) depth.push_back(e.bitCount ? e.bitCount : IcoImageBitCount(src, e));
        } else {
            // Drops entries of a failed read, which have no matching element in depth.
            dir.clear();
        }
    }
    int rows = int(dir.size()) + 1;
    // Row 0 holds the count and the headings, then one row follows per image. Three images make 4
    // rows of 4 cells, 16 in all, with image 1 starting at cell 4.
    ValueCore* cells = ArrayMake(ctx, result, rows, 4, 0, 2, uint32_t(rows) * 4);
    if (!cells) return;
    CellSetInt(&cells[0], rows - 1);
    if (!CellHeadings(ctx, cells + 1)) return;
    for (int i = 1; i < rows; ++i) {
        const IcoDirEntry& e = dir[size_t(i) - 1];
        ValueCore* row = cells + i * 4;
        CellSetInt(&row[0], i);
        CellSetInt(&row[1], e.width);
        CellSetInt(&row[2], e.height);
        CellSetInt(&row[3], depth[size_t(i) - 1]);
    }
}

// Gathers all groups first, because the array needs the size of the largest one. Only a PE file
// whose groups can all be read gives a filled array; one unreadable group empties the whole
// answer.
void IconInfoExe(ScriptContext* ctx, const char* name, resultants* result) {
    std::vector<std::vector<GroupDirEntry>> groups;
    size_t most = 0;
    bool ok = FileExist(ctx, name, 0) != PATH_NOT_FOUND;
    if (ok) {
        ExeFile exe;
        PeIcons icons;
        ok = ExeTypeCheck(ctx, name, exe) == EXE_PE && PeIconsLoad(*exe.src, exe.header, icons) == 0;
        for (size_t g = 0; ok && g < icons.groups.size(); ++g) {
            std::vector<GroupDirEntry> entries;
            ok = GroupRead(*exe.src, icons, int(g) + 1, entries) == 0;
            // The size must be taken before the move below, which gives the entries away.
            if (entries.size() > most) most = entries.size();
            groups.push_back(std::move(entries));
        }
    }
    // Whatever failed, the answer is the empty form and no error.
    ctx->err.error = 0;
    if (!ok) {
        groups.clear();
        most = 0;
    }
    // Index 0 of both dimensions is kept for counts and headings. Two groups with 3 and 5 images
    // give 3 * 6 * 4 = 72 cells, and group 2 starts at cell 2 * 6 * 4 = 48.
    int d1 = int(groups.size()) + 1, d2 = int(most) + 1;
    // Array creation refuses a shape that is too large (1644) before the
    // count is used.
    uint64_t cellCount = uint64_t(d1) * uint64_t(d2) * 4;
    ValueCore* cells = ArrayMake(ctx, result, d1, d2, 4, 3, uint32_t(cellCount));
    if (!cells) return;
    CellSetInt(&cells[0], int32_t(groups.size()));
    for (size_t g = 1; g <= groups.size(); ++g) {
        const std::vector<GroupDirEntry>& entries = groups[g - 1];
        ValueCore* base = cells + g * size_t(d2) * 4;
        // Each group has its own count, since smaller groups do not use all d2 rows.
        CellSetInt(&base[0], int32_t(entries.size()));
        if (!CellHeadings(ctx, base + 1)) return;
        for (size_t i = 1; i <= entries.size(); ++i) {
            ValueCore* row = base + i * 4;
            CellSetInt(&row[0], int32_t(i));
            CellSetInt(&row[1], entries[i - 1].width);
            CellSetInt(&row[2], entries[i - 1].height);
            CellSetInt(&row[3], entries[i - 1].bitCount);
        }
    }
}

// ---------------------------------------------------------------------------
// IconExtract

bool WriteAll(HANDLE h, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Writes in pieces of at most 1 MB; a piece written short counts as a failure. With n = 0
    // nothing is written and the answer is true.
    while (n) {
        DWORD chunk = n > 0x100000 ? 0x100000 : DWORD(n), done = 0;
        if (!WriteFile(h, p, chunk, &done, nullptr) || done != chunk) return false;
        p += chunk;
        n -= chunk;
    }
    return true;
}

// Returns 0 or an error number that the caller has to set; *written is filled only on success.
int IconExtractRun(ScriptContext* ctx, const char* exeName, const char* icoName, int index, int* written) {
    *written = 0;
    if (index <= 0) return 1466;
    if (FileExist(ctx, exeName, 0) == PATH_NOT_FOUND) return 1303;
    ExeFile exe;
    int kind = ExeTypeCheck(ctx, exeName, exe);
    // ExeTypeCheck has already set this error; the number is passed on so that the caller sees a
    // failure.
    if (kind < 0) return ctx->err.error;
    if (kind != EXE_PE) return 1757;
    PeIcons icons;
    int e = PeIconsLoad(*exe.src, exe.header, icons);
    if (e) return e;
    std::vector<GroupDirEntry> entries;
    if ((e = GroupRead(*exe.src, icons, index, entries)) != 0) return e;

    // Every image is found and checked before the ICO file is touched.
    std::vector<const PeResource*> images;
    // Builds the complete ICO header in memory: 6 bytes, then 16 per image. With two images the
    // first one starts at offset 6 + 32 = 38; if it has 744 bytes, the second starts at 782.
    std::vector<uint8_t> head(6 + entries.size() * sizeof(IcoDirEntry));
    uint16_t h3[3] = {0, 1, uint16_t(entries.size())};
    memcpy(head.data(), h3, 6);
    uint64_t offset = head.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const GroupDirEntry& g = entries[i];
        const PeResource* r = IconById(icons, g.id);
        // The group's byte count may not exceed the resource it points to, because that count is
        // what gets read below. The offset must also fit the 32-bit field of the entry.
        if (!r || g.bytes > r->size || offset > 0xFFFFFFFFull) return 1680;
        images.push_back(r);
        IcoDirEntry d{g.width, g.height, g.colors, 0, g.planes, g.bitCount, g.bytes, uint32_t(offset)};
        memcpy(head.data() + 6 + i * sizeof d, &d, sizeof d);
        offset += g.bytes;
    }

    FileHandle ico;
    {
        CriticalErrorsOff quiet;
        // OPEN_ALWAYS keeps the contents of an existing file, which is why the end of file is set
        // after the last image.
        ico.Reset(LnCreateFileA(icoName, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (!ico.Valid()) return 1305;
    if (!WriteAll(ico.Get(), head.data(), head.size())) return 1758;
    std::vector<uint8_t> bytes;
    // The images must follow in the order of the entries, as the offsets in the header were summed
    // in that order.
    for (size_t i = 0; i < entries.size(); ++i) {
        bytes.resize(entries[i].bytes);
        if (!bytes.empty() && !exe.src->ReadAt(images[i]->offset, bytes.data(), entries[i].bytes)) return 1680;
        if (!WriteAll(ico.Get(), bytes.data(), bytes.size())) return 1758;
    }
    // An older, longer file of the same name keeps nothing behind the icon.
    if (!SetEndOfFile(ico.Get())) return 1758;
    *written = int(entries.size());
    return 0;
}

// ---------------------------------------------------------------------------
// IconReplace

struct IcoImage {
    uint16_t sizeWord;   // width in the low byte, height in the high byte
    std::vector<uint8_t> bytes;
    // Set by WriteImageAt and read by IconGroupRewrite to decide which group entries stay.
    bool written = false;
};

// IcoFileLoad: the first 20 images of the ICO file; 0 or 1305, 1306, 1307.
int IcoFileLoad(const char* name, std::vector<IcoImage>& images) {
    FileHandle f(OpenReadOnly(name));
    if (!f.Valid()) return 1305;
    HandleSource src(f.Get());
    std::vector<IcoDirEntry> dir;
    if (!src.Valid() || IcoReadDirectory(src, dir) != ICO_OK) return 1306;
    size_t n = dir.size() < size_t(kMaxImages) ? dir.size() : size_t(kMaxImages);
    // Running out of memory for the images is answered here as 1307, before Guarded could turn it
    // into its general memory error.
    try {
        images.resize(n);
        for (size_t i = 0; i < n; ++i) {
            // A 32 by 32 image gives 0x2020. IconReplaceRun builds the word of a group entry the
            // same way, so the two can be compared.
            images[i].sizeWord = uint16_t(dir[i].width | (dir[i].height << 8));
            if (!IcoReadImage(src, dir[i], images[i].bytes)) return 1306;
        }
    } catch (const std::bad_alloc&) {
        return 1307;
    }
    return 0;
}

// The first ICO image of the byte size (and size word, when cond is not 0).
IcoImage* ImageMatch(std::vector<IcoImage>& images, uint64_t length, uint16_t cond) {
    // The length must be equal because images are overwritten in place, where nothing can grow or
    // move. One ICO image may serve several targets. A cond of 0, as from an entry with width and
    // height stored as 0, matches by length alone.
    for (IcoImage& im : images)
        if (im.bytes.size() == length && (cond == 0 || im.sizeWord == cond)) return &im;
    return nullptr;
}

int WriteImageAt(HANDLE h, uint64_t offset, IcoImage& image) {
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(offset);
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) return 1313;
    if (!WriteAll(h, image.bytes.data(), image.bytes.size())) return 1313;
    // Marked only after the whole image has been written.
    image.written = true;
    return 0;
}

// IconImageReplace of an NE file: the image at position p of the icon
// images in the resource table.
int NeImageReplace(ByteSource& src, HANDLE h, uint32_t header, int p, std::vector<IcoImage>& images, int* count) {
    std::vector<NeImage> list;
    NeStatus s = NeIconList(src, header, list);
    if (s == NE_NO_RESOURCES) return 1311;
    if (s == NE_BAD) return 1313;
    if (list.empty()) return 1314;
    if (p < 1 || size_t(p) > list.size()) return 1466;
    const NeImage& target = list[size_t(p) - 1];
    IcoImage* im = ImageMatch(images, target.length, 0);
    // An image 8 bytes shorter than the slot is accepted as second choice: a slot of 752 bytes
    // takes an image of 744, and the last 8 bytes of the slot stay as they were.
    if (!im && target.length >= 8) im = ImageMatch(images, target.length - 8, 0);
    // No fitting image is not an error; the count simply stays as it is.
    if (!im) return 0;
    int e = WriteImageAt(h, target.offset, *im);
    if (!e) ++*count;
    return e;
}

// IconImageReplace of a PE file: the icon image with the resource ID.
int PeImageReplace(ByteSource& src, HANDLE h, uint32_t header, uint16_t id, uint16_t cond,
                   std::vector<IcoImage>& images, int* count) {
    PeImage pe;
    if (!PeReadHeaders(src, header, pe)) return 1313;
    // Tells a file without a resource directory (1311) from one that has resources but no icons
    // (1314).
    if (pe.resourceRva == 0) return 1311;
    std::vector<PeResource> list;
    ResStatus s = PeResourceList(src, pe, kRtIcon, list);
    if (s == RES_BAD) return 1313;
    if (s == RES_NONE) return 1314;
    const PeResource* target = nullptr;
    for (const PeResource& r : list)
        if (!r.named && r.id == id) {
            target = &r;
            break;
        }
    if (!target) return 1466;
    // Size and dimensions must both fit, so a 32 by 32 image does not replace a 16 by 64 one that
    // happens to have as many bytes.
    IcoImage* im = ImageMatch(images, target->size, cond);
    if (!im) return 0;
    int e = WriteImageAt(h, target->offset, *im);
    if (!e) ++*count;
    return e;
}

// IconGroupRewrite: the group keeps the entries whose image was written.
// Failures here are not reported.
void IconGroupRewrite(const char* exeName, const PeResource& group, const std::vector<uint8_t>& raw,
                      const std::vector<GroupDirEntry>& entries, std::vector<IcoImage>& images) {
    // Starts from the group's own 6-byte header. raw must have passed GroupParse, as it has when
    // it comes from GroupRead.
    std::vector<uint8_t> data(raw.begin(), raw.begin() + 6);
    uint16_t kept = 0;
    for (const GroupDirEntry& g : entries) {
        // Looks an image up by length alone, unlike the replacement itself, which also compared
        // the dimensions.
        IcoImage* im = ImageMatch(images, g.bytes, 0);
        if (!im || !im->written) continue;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&g);
        data.insert(data.end(), p, p + sizeof g);
        ++kept;
    }
    // If no entry was dropped, the group is already right and the executable is not updated again.
    if (kept >= entries.size()) return;
    // The image count is the third 16-bit word of the header; with 3 of 4 entries kept it changes
    // from 4 to 3.
    memcpy(data.data() + 4, &kept, 2);
    HANDLE u = BeginUpdateResourceA(exeName, FALSE);
    if (!u) return;
    const wchar_t* name = group.named ? group.name.c_str() : MAKEINTRESOURCEW(group.id);
    // The same type, name and language as before make this replace the existing group instead of
    // adding another.
    BOOL ok = UpdateResourceW(u, MAKEINTRESOURCEW(kRtGroupIcon), name, group.language, data.data(), DWORD(data.size()));
    // The second argument means discard, so a failed update leaves the file's resources as they
    // were.
    EndUpdateResourceA(u, ok ? FALSE : TRUE);
}

// Works in three steps: reads the group through a read-only handle, loads the ICO file, then
// reopens the executable to overwrite the images. The files are checked and the icons loaded
// before the first byte is written. Returns 0 or an error number, with the images replaced in
// *count.
int IconReplaceRun(ScriptContext* ctx, const char* exeName, const char* icoName, int index, int flags, int* count) {
    *count = 0;
    if (index <= 0) return 1466;
    if (FileExist(ctx, exeName, 0) == PATH_NOT_FOUND) return 1303;
    if (FileExist(ctx, icoName, 0) == PATH_NOT_FOUND) return 1304;
    int kind;
    PeResource group;
    std::vector<uint8_t> raw;
    std::vector<GroupDirEntry> entries;
    {
        // Lives only in this block, so that its handle is gone before the file is opened below
        // without sharing.
        ExeFile exe;
        kind = ExeTypeCheck(ctx, exeName, exe);
        if (kind < 0) return ctx->err.error;
        if (kind == EXE_OTHER) return 1310;
        if (kind == EXE_PE) {
            PeIcons icons;
            int e = PeIconsLoad(*exe.src, exe.header, icons);
            if (!e) e = GroupRead(*exe.src, icons, index, entries, &raw);
            if (e) return e;
            if (entries.empty()) return 0;
            // Copied, because icons ends with this block while the group is still needed for the
            // rewrite.
            group = icons.groups[size_t(index) - 1];
        }
    }
    std::vector<IcoImage> images;
    int e = IcoFileLoad(icoName, images);
    if (e) return e;

    FileHandle f;
    {
        CriticalErrorsOff quiet;
        f.Reset(LnCreateFileA(exeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
    }
    if (!f.Valid()) return 1308;
    HandleSource src(f.Get());
    uint32_t header = 0;
    // The header position is read again through the new handle, as the first ExeFile no longer
    // exists.
    if (!src.Valid() || ExeKindRead(src, &header) == EXE_UNRECOGNIZED) return 1309;
    if (kind == EXE_NE) {
        e = NeImageReplace(src, f.Get(), header, index, images, count);
    } else {
        size_t n = entries.size() < size_t(kMaxImages) ? entries.size() : size_t(kMaxImages);
        // Stops at the first error. Images written before it stay in the file, although the caller
        // then gets the error and no count.
        for (size_t i = 0; i < n && !e; ++i)
            e = PeImageReplace(src, f.Get(), header, entries[i].id, uint16_t(entries[i].width | entries[i].height << 8),
                               images, count);
    }
    // The resource update opens the executable by name, so this unshared handle has to be closed
    // first.
    f.Close();
    if (e) return e;
    // Bit 1 of flags asks for the group to be trimmed to the images that were replaced.
    if (kind == EXE_PE && (flags & 1) && IsWindowsNt) IconGroupRewrite(exeName, group, raw, entries, images);
    return 0;
}

// ---------------------------------------------------------------------------
// ExeTypeInfo

// 1 when the system calls the file a 64-bit Windows program.
int GetBinaryTypeLookup(const char* path) {
    if (!IsWindowsNt) return 0;
    typedef BOOL(WINAPI * BinaryTypeFn)(LPCSTR, LPDWORD);
    HMODULE k = GetModuleHandleA("KERNEL32.DLL");
    // Looked up at run time, so the program does not depend on the system exporting the function;
    // without it the answer is 0.
    auto fn =
        k ? reinterpret_cast<BinaryTypeFn>(reinterpret_cast<void*>(GetProcAddress(k, "GetBinaryTypeA"))) : nullptr;
    DWORD type = 0;
    return fn && fn(path, &type) && type == 6 /* SCS_64BIT_BINARY */ ? 1 : 0;
}

int ExeTypeInfoRun(ScriptContext* ctx, const char* name) {
    FileHandle f(OpenReadOnly(name));
    if (!f.Valid()) {
        SetError(ctx, MSG_EXETYPEINFO_RUNENVIRON_CANNOT_LOCATE_FILE);
        return 0;
    }
    HandleSource src(f.Get());
    uint8_t dos[64];
    // Not being an executable gives 0 without an error, whereas a file that cannot be opened gives
    // 0 with one.
    if (!src.Valid() || !src.ReadAt(0, dos, 64) || dos[0] != 'M' || dos[1] != 'Z') return 0;
    uint16_t reloc;
    uint32_t at;
    memcpy(&reloc, dos + 24, 2);
    memcpy(&at, dos + 60, 4);
    // The word at offset 24 is the position of the DOS relocation table. Below 64 it lies inside
    // the space of the extended header, so the position read from offset 60 is not used and the
    // file counts as a plain DOS program.
    if (reloc < 64) return 1;
    uint8_t head[64];
    if (!src.ReadAt(at, head, 64)) return 1;
    // Puts the first byte in the low half: 'P' (0x50) and 'E' (0x45) give 0x4550.
    uint16_t sig = uint16_t(head[0] | head[1] << 8);
    switch (sig) {
    case 0x454C: return 2;
    case 0x454E: return 3;
    case 0x4550:
        // Closed first, because the lookup goes back to the file by name.
        f.Close();
        return GetBinaryTypeLookup(name) ? 20 : 10;
    default: break;
    }
    // Shows an unknown signature as a decimal number: the bytes "LX" give 0x584C, shown as 22604.
    char text[16];
    snprintf(text, sizeof text, "%u", unsigned(sig));
    char title[TEXTBUF];
    lstrcpynA(title, MessageText(ctx, MSG_VALID_BUT_UNRECOGNIZED_EXE), TEXTBUF);
    MessageBoxOrLog(ctx, GetFocus(), text, title, MB_OK);
    return 99;
}

// Runs a handler's work; a working block that cannot be had is 1588.
template <class Fn> void Guarded(ScriptContext* ctx, Fn fn) {
    // Only a failed allocation is caught; other errors travel as numbers or through ctx.
    try {
        fn();
    } catch (const std::bad_alloc&) {
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
    }
}

const char* NameArg(ScriptContext* ctx, ArgumentPack* pack, int j) {
    const char* s = ArgText(ctx, pack, j);
    // Turns a null argument into an empty text, so the handlers can pass the name on without a
    // test.
    return s ? s : "";
}

}  // namespace

int IconReplace(ScriptContext* ctx, const char* exe, const char* ico, int index, int flags) {
    int count = 0, e = 0;
    Guarded(ctx, [&] { e = IconReplaceRun(ctx, exe ? exe : "", ico ? ico : "", index, flags, &count); });
    // Errors arrive in two ways: already set in ctx, or as a number in e. Testing ctx first keeps
    // an error that is set from being set a second time.
    if (HasError(ctx)) return 0;
    if (e) {
        SetError(ctx, e);
        return 0;
    }
    return count;
}

void BiIconInfo(BUILTIN_ARGS) {
    const char* name = NameArg(ctx, pack, 1);
    Guarded(ctx, [&] {
        switch (ArgInt(pack, 2)) {
        case 0: IconInfoExe(ctx, name, result); break;
        case 1: IconInfoIco(ctx, name, result); break;
        default: SetError(ctx, MSG_ICON_FUNCTIONS_INVALID_FILETYPE); break;
        }
    });
}

void BiIconExtract(BUILTIN_ARGS) {
    int written = 0, e = 0;
    Guarded(ctx, [&] {
        e = IconExtractRun(ctx, NameArg(ctx, pack, 1), NameArg(ctx, pack, 2), ArgInt(pack, 3), &written);
    });
    // A number in e is set as the error; the result is stored only when neither e nor ctx reports
    // a failure.
    if (e)
        SetError(ctx, e);
    else if (!HasError(ctx))
        SetResultInt(result, written);
}

void BiIconReplace(BUILTIN_ARGS) {
    int n = IconReplace(ctx, NameArg(ctx, pack, 1), NameArg(ctx, pack, 2), OptInt(pack, count, 3, 1),
                        OptInt(pack, count, 4, 0));
    if (!HasError(ctx)) SetResultInt(result, n);
}

void BiExeTypeInfo(BUILTIN_ARGS) {
    int kind = ExeTypeInfoRun(ctx, NameArg(ctx, pack, 1));
    // A file that is no executable still gets a result, 0; only an error leaves the result unset.
    if (!HasError(ctx)) SetResultInt(result, kind);
}
