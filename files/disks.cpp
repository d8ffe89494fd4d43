// disks.cpp: the drive tests (readiness, existence, making a drive current,
// free and total space) and the disk built-ins DiskExist, DiskScan,
// DiskFree, DiskSize, DiskInfo, DiskVolInfo and LogDisk. The disk built-ins
// take ANSI text on every platform.
#include "files/disks.h"

#include <stdio.h>
#include <winioctl.h>
#include <winnetwk.h>

#include "files/file_builtins.h"

// Answers questions about drives: whether one exists, is ready, how large or free it is, and what
// its volume reports. The built-ins at the end hand over to helpers that rest on two tests:
// existence asks for the drive type alone, readiness touches the medium. Text is reduced to a root
// path before the system is asked. Space figures are summed in a SizeTotal that runs across the
// items of a list, and an item that can't be measured adds nothing.
int Win9xDriveSpace(const char* root, DWORD* spc, DWORD* bps, DWORD* freeC, DWORD* totalC);

// Searches the root for the name NUL. Finding it, or being told that the file isn't there, both
// prove that the root could be read; another error, such as an empty drive's, means not ready.
template <class C> int DriveReadyT(const C* drive) {
    if (!drive || !drive[0]) return 0;
    C probe[8] = {UpperLetter(drive[0]), ':', '\\', 'N', 'U', 'L', 0};
    // Keeps the system from showing its "insert a disk" box while the probe runs.
    CriticalErrorsOff quiet;
    typename Fs<C>::FindData fd;
    HANDLE h = Fs<C>::FindFirst(probe, &fd);
    if (h != INVALID_HANDLE_VALUE) {
        FindClose(h);
        return 1;
    }
    return GetLastError() == ERROR_FILE_NOT_FOUND ? 1 : 0;
}

template <class C> int LogDiskT(ScriptContext* ctx, C letter) {
    // Clearing bit 0x20 folds case: 'c' (0x63) becomes 'C' (0x43). Characters other than letters
    // don't land between A and Z, so the range test rejects them.
    C l = C(letter & ~0x20);
    if (l < 'A' || l > 'Z') {
        SetError(ctx, MSG_LOGDISK_ILLEGAL_DISK_DRIVE);
        return 0;
    }
    // Without a backslash, "C:" means the folder last current on that drive, not its root.
    C drive[3] = {l, ':', 0};
    if (!DriveReadyT(drive)) {
        SetError(ctx, MSG_LOGDISK_REQUESTED_DRIVE_NOT_ONLINE);
        return 0;
    }
    if (!Fs<C>::SetCurrentDir(drive)) {
        RecordApiError(ctx, GetLastError(), "SetCurrentDirectory", 1);
        SetError(ctx, MSG_LOGDISK_REQUESTED_DRIVE_NOT_ONLINE);
        return 0;
    }
    return 1;
}

// The header just declares the templates, so the two character types are instantiated here for its
// inline wrappers to link to.
template int DriveReadyT<char>(const char*);
template int DriveReadyT<wchar_t>(const wchar_t*);
template int LogDiskT<char>(ScriptContext*, char);
template int LogDiskT<wchar_t>(ScriptContext*, wchar_t);

int DiskExistTest(ScriptContext* ctx, const char* drive) {
    // Accepts "C", "C:" and longer text such as "C:\dir", of which the letter alone counts. "CD"
    // or a network path is malformed.
    if (!drive || !drive[0] || (drive[1] && drive[1] != ':')) {
        SetError(ctx, MSG_DISKEXIST_INVALID_DISK_ARGUMENT_TRY_SINGLE);
        return -1;
    }
    char root[4];
    DriveRoot(char(drive[0] & ~0x20), root);
    UINT t = GetDriveTypeA(root);
    // The type is known without a medium, so an empty removable drive exists although it isn't
    // ready.
    return t != DRIVE_UNKNOWN && t != DRIVE_NO_ROOT_DIR ? 1 : 0;
}

namespace {

// The cluster figures of a root: sectors per cluster, bytes per sector, free
// and total clusters (replaced by the Windows 95 family's extended call).
bool ClusterFigures(const char* root, DWORD f[4]) {
    bool ok = GetDiskFreeSpaceA(root, &f[0], &f[1], &f[2], &f[3]) != 0;
    DWORD g[4];
    // Filled into a separate array, so a call that gives no answer leaves the first figures
    // untouched. Its success also makes up for a failure of the plain call.
    if (Win9xDriveSpace(root, &g[0], &g[1], &g[2], &g[3])) {
        memcpy(f, g, sizeof g);
        ok = true;
    }
    return ok;
}

typedef BOOL(WINAPI* FreeSpaceExFn)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);

// Looked up at run time, since the export may be missing; a null result leaves the caller with the
// cluster product.
FreeSpaceExFn FreeSpaceEx() {
    if (!IsWindows9x || g_win.build <= 1000) return nullptr;
    HMODULE k = GetModuleHandleA("KERNEL32.DLL");
    return k ? reinterpret_cast<FreeSpaceExFn>(reinterpret_cast<void*>(GetProcAddress(k, "GetDiskFreeSpaceExA")))
             : nullptr;
}

}  // namespace

int DiskSpaceGet(ScriptContext* ctx, const char* item, SizeTotal* total, int which) {
    char root[MAX_PATH + 2];
    // A leading backslash marks a network root, which skips the drive tests but needs a closing
    // backslash for the system call.
    if (item[0] == '\\') {
        if (!CopyFit(root, item, MAX_PATH)) return 1;
        if (!EndsInSlash(root)) CatCharFit(root, '\\', sizeof root);
    } else {
        int exists = DiskExistTest(ctx, item);
        if (exists <= 0 || !DriveReadyA(item)) return 1;
        DriveRoot(char(item[0] & ~0x20), root);
    }
    DWORD f[4] = {0, 0, 0, 0};
    if (!GetDiskFreeSpaceA(root, &f[0], &f[1], &f[2], &f[3])) return 1;
    // The cast comes first so that the whole product is 64-bit: 2,000,000 clusters of 8 sectors of
    // 512 bytes are 8,192,000,000 bytes, more than 32 bits hold.
    uint64_t bytes = uint64_t(which ? f[3] : f[2]) * f[1] * f[0];
    if (FreeSpaceExFn fn = FreeSpaceEx()) {
        ULARGE_INTEGER avail, tot, fre;
        // Takes the free bytes of the whole volume, not those available to the caller, which a
        // quota may lower.
        if (fn(root, &avail, &tot, &fre)) bytes = which ? tot.QuadPart : fre.QuadPart;
    }
    total->Add(bytes);
    return 1;
}

int DiskSpaceGet(ScriptContext* ctx, const char* item, resultants* acc, int which, int mode) {
    SizeTotal t(mode);
    DiskSpaceGet(ctx, item, &t, which);
    // Adds to what is already in fval, so the caller must start the accumulator with a number.
    acc->fval += t.huge ? double(t.bytes) : t.fbytes;
    acc->type = VT_Q_FLOAT;
    return 1;
}

namespace {

void NetDriveLettersGet(bool marks[26]) {
    for (int i = 0; i < 26; ++i) marks[i] = false;
    HANDLE e;
    // Remembered connections include those not connected at the moment, which is how DiskScan
    // tells a reserved letter from an unused one.
    if (WNetOpenEnumA(RESOURCE_REMEMBERED, RESOURCETYPE_DISK, RESOURCEUSAGE_CONNECTABLE, nullptr, &e) != NO_ERROR)
        return;
    alignas(8) char buffer[1281];
    for (;;) {
        // Both are overwritten by the call and must be set afresh for each round. A count of -1
        // asks for as many entries as the buffer holds.
        DWORD countWanted = DWORD(-1), size = sizeof buffer;
        DWORD r = WNetEnumResourceA(e, &countWanted, buffer, &size);
        if (r != NO_ERROR) break;
        auto* res = reinterpret_cast<NETRESOURCEA*>(buffer);
        for (DWORD i = 0; i < countWanted; ++i) {
            const char* local = res[i].lpLocalName;
            // A connection made without a drive letter has no local name.
            if (!local) continue;
            char l = char(local[0] & ~0x20);
            if (l >= 'A' && l <= 'Z') marks[l - 'A'] = true;
        }
    }
    WNetCloseEnum(e);
}

// 1 answered (usb set), 0 failed with an error.
int IsStorageDeviceBusTypeUSB(ScriptContext* ctx, char letter, int* usb) {
    *usb = 0;
    char device[8];
    snprintf(device, sizeof device, "\\\\.\\%c:", letter);
    // Opened with no access rights, which is enough to query the device and doesn't demand read
    // permission.
    HANDLE h = CreateFileA(device, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        // A refused drive counts as answered and not USB, so that one such drive doesn't end a
        // whole scan.
        if (code == ERROR_ACCESS_DENIED) return 1;
        if (code) RecordApiError(ctx, code, "IsStorageDeviceBusTypeUSB", 1);
        SetError(ctx, MSG_DISKINFO_FUNCTION_FAILED);
        return 0;
    }
    STORAGE_PROPERTY_QUERY q = {};
    q.PropertyId = StorageDeviceProperty;
    q.QueryType = PropertyStandardQuery;
    BYTE desc[40] = {0};
    DWORD got = 0;
    // The answer is the byte at offset 28, so it counts when more than 28 bytes came back. A
    // failed query leaves usb at 0 and still returns 1.
    if (DeviceIoControl(h, 0x2D1400, &q, sizeof q, desc, sizeof desc, &got, nullptr) && got > 28)
        *usb = desc[28] == 7;
    CloseHandle(h);
    return 1;
}

void DiskScanB(TEXT_ARGS) {
    int mask = ArgInt(pack, 1);
    bool net[26];
    NetDriveLettersGet(net);
    // Each letter takes three characters: the letter, a colon and a delimiter.
    char list[26 * 3 + 1];
    size_t n = 0;
    char delim = ctx->settings.itemDelimiter;
    for (int i = 0; i < 26; ++i) {
        char letter = char('A' + i);
        char root[4];
        DriveRoot(letter, root);
        UINT type = GetDriveTypeA(root);
        bool take = false, candidate = false;
        switch (type) {
        case DRIVE_UNKNOWN:
        case DRIVE_NO_ROOT_DIR:
            // Letters without a drive, from C up: mask 0 lists those not reserved by a remembered
            // connection, bit 0x20 those that are.
            if (letter >= 'C') take = (mask == 0 && !net[i]) || ((mask & 0x20) && net[i]);
            break;
        case DRIVE_REMOVABLE: take = mask & 1; candidate = !take; break;
        case DRIVE_FIXED: take = mask & 2; candidate = !take; break;
        case DRIVE_REMOTE: take = mask & 4; break;
        case DRIVE_CDROM: take = mask & 8; candidate = !take; break;
        case DRIVE_RAMDISK: take = mask & 0x10; break;
        }
        // Bit 0x40 adds USB drives of kinds the mask didn't ask for. With mask 0x42 fixed drives
        // are taken outright, while removable and CD drives are taken if they sit on USB.
        if (!take && candidate && (mask & 0x40) && g_win.isNt5) {
            int usb = 0;
            // A failed query ends the scan with 0 and the error already set, not with a partial
            // list.
            if (!IsStorageDeviceBusTypeUSB(ctx, letter, &usb)) {
                SetResultInt(result, 0);
                return;
            }
            take = usb != 0;
        }
        if (take) {
            list[n++] = letter;
            list[n++] = ':';
            list[n++] = delim;
        }
    }
    // Drops the last delimiter; an empty list stays empty.
    if (n) --n;
    list[n] = 0;
    SetResultText(ctx, result, list);
}

void DiskSpaceB(TEXT_ARGS, int which) {
    const char* list = TextArg<char>(ctx, pack, 1);
    SizeTotal total(OptInt(pack, count, 2, 0));
    const char* p = list;
    auto sep = [&](const char* q) {
        // The test for zero keeps the end of the text from passing as a delimiter.
        return *q == '\t' || *q == '|' || (*q && *q == ctx->settings.itemDelimiter);
    };
    while (*p) {
        while (*p && sep(p)) ++p;
        if (!*p) break;
        char item[MAX_PATH + 24];
        size_t n = 0;
        bool full = false;
        while (*p && !sep(p)) {
            // An item keeps its first 280 characters; the rest is skipped.
            int w = TextChar<char>::Width(p);
            // Moves by whole characters, so the second byte of a double-byte character isn't taken
            // for a separator. Once one doesn't fit, full stops a narrower one behind it from
            // being added.
            if (!full && n + size_t(w) <= 280) {
                memcpy(item + n, p, size_t(w));
                n += size_t(w);
            } else {
                full = true;
            }
            p += w;
        }
        item[n] = 0;
        DiskSpaceGet(ctx, item, &total, which);
    }
    ErrorWordKeeper keep(ctx, ErrorKeep::UnlessNew);
    total.Deliver(ctx, result);
}

void DiskInfoB(TEXT_ARGS) {
    const char* drive = TextArg<char>(ctx, pack, 1);
    int request = ArgInt(pack, 2);
    if (DiskExistTest(ctx, drive) != 1 || !DriveReadyA(drive)) {
        SetError(ctx, MSG_DISKINFO_INVALID_DRIVE_LETTER);
        return;
    }
    char root[4];
    DriveRoot(char(drive[0] & ~0x20), root);
    DWORD f[4];
    // The figures are fetched before the request number is checked, so a bad number on an
    // unreadable drive reports the failure first.
    if (!ClusterFigures(root, f)) {
        SetError(ctx, MSG_DISKINFO_FUNCTION_FAILED);
        return;
    }
    if (request < 1 || request > 4) {
        SetError(ctx, MSG_DISKINFO_INVALID_REQUEST_NUMBER);
        return;
    }
    // Requests 1 to 4 follow the array: sectors per cluster, bytes per sector, free clusters,
    // total clusters.
    SetResultInt(result, int32_t(f[request - 1]));
}

void DiskVolInfoB(TEXT_ARGS) {
    const char* arg = TextArg<char>(ctx, pack, 1);
    int request = ArgInt(pack, 2);
    // Two characters more than the copy limit leave room for the backslash added below.
    char root[TEXTBUF + 2];
    if (!CopyFit(root, arg, TEXTBUF)) {
        SetError(ctx, MSG_DISKVOLINFO_INVALID_ROOT_PATH);
        return;
    }
    if (root[0]) {
        if (EndsInSlash(root)) {
            char l = char(root[0] & ~0x20);
            // Text that starts with a backslash fails the letter range, so network roots go
            // straight to the system call.
            if (l >= 'A' && l <= 'Z' && !DriveReadyA(root)) {
                SetError(ctx, MSG_DISKVOLINFO_INVALID_ROOT_PATH);
                return;
            }
        } else {
            CatCharFit(root, '\\', sizeof root);
        }
    }
    char name[TEXTBUF], fs[TEXTBUF];
    DWORD serial = 0, maxLen = 0, flags = 0;
    BOOL ok;
    {
        CriticalErrorsOff quiet;
        // Empty text becomes null, which asks for the volume of the current folder.
        ok = GetVolumeInformationA(root[0] ? root : nullptr, name, TEXTBUF, &serial, &maxLen, &flags, fs, TEXTBUF);
    }
    if (!ok) {
        DWORD code = GetLastError();
        RecordApiError(ctx, code, "GetVolumeInformation", 1);
        SetError(ctx, (code == 13 || code == 53 || code == 161) ? MSG_DISKVOLINFO_INVALID_ROOT_PATH : MSG_DISKVOLINFO_FUNCTION_FAILED);
        return;
    }
    char text[16];
    switch (request) {
    case 1: SetResultText(ctx, result, name); break;
    case 2: SetResultText(ctx, result, fs); break;
    case 3:
        // The serial 0x1A2B3C4D is shown as "1A2B-3C4D".
        snprintf(text, sizeof text, "%04lX-%04lX", (unsigned long)(serial >> 16), (unsigned long)(serial & 0xFFFF));
        SetResultText(ctx, result, text);
        break;
    // The same serial as a signed number: from 0x80000000 up it comes out negative.
    case 4: SetResultInt(result, int32_t(serial)); break;
    case 5: SetResultInt(result, int32_t(maxLen)); break;
    // Requests 6 to 11 reduce one bit of the volume's flags to 0 or 1. The bits don't follow the
    // request order: 6 tests bit value 2 and 7 tests 1.
    case 6: SetResultInt(result, (flags & 2) ? 1 : 0); break;
    case 7: SetResultInt(result, (flags & 1) ? 1 : 0); break;
    case 8: SetResultInt(result, (flags & 4) ? 1 : 0); break;
    case 9: SetResultInt(result, (flags & 8) ? 1 : 0); break;
    case 10: SetResultInt(result, (flags & 0x10) ? 1 : 0); break;
    case 11: SetResultInt(result, (flags & 0x8000) ? 1 : 0); break;
    default: SetError(ctx, MSG_DISKVOLINFO_INVALID_REQUEST_NUMBER); break;
    }
}

}  // namespace

void BiDiskExist(BUILTIN_ARGS) {
    int r = DiskExistTest(ctx, TextArg<char>(ctx, pack, 1));
    // On -1 the error stands and no result is set.
    if (r >= 0) SetResultInt(result, r);
}
void BiDiskFree(BUILTIN_ARGS) { DiskSpaceB(TEXT_PASS, 0); }
void BiDiskSize(BUILTIN_ARGS) { DiskSpaceB(TEXT_PASS, 1); }
void BiDiskInfo(BUILTIN_ARGS) { DiskInfoB(TEXT_PASS); }
void BiDiskScan(BUILTIN_ARGS) { DiskScanB(TEXT_PASS); }
void BiDiskVolInfo(BUILTIN_ARGS) { DiskVolInfoB(TEXT_PASS); }
void BiLogDisk(BUILTIN_ARGS) {
    const char* s = TextArg<char>(ctx, pack, 1);
    // Empty text passes a zero character, which LogDiskT rejects as an illegal drive.
    SetResultInt(result, LogDisk(ctx, s[0]));
}
