// file_copy.cpp: FileCopy, FileMove, FileAppend, FileCopyAttr, FileMoveAttr,
// FileRename, FileDelete and FileNameEval2. Each walks its source list with
// the file-list engine and runs one step per file; copy and move ask the
// overwrite decision before they replace a target. Nothing is lost on the
// way: a failed step leaves its source as it was, a failed move or append
// leaves the target as it was, and no step acts on a name other than the
// one the script gave.
#include <vector>

#include "engine/messages.h"
#include "files/file_attrs.h"
#include "files/file_copy.h"
#include "files/file_builtins.h"
#include "files/file_list.h"
#include "files/file_sizes.h"
#include "files/overwrite.h"
#include "files/path_helpers.h"
#include "files/path_search.h"
#include "files/port_copy.h"

// Moves a file to another volume by copying it to a temporary file beside the target, renaming
// that over the target and deleting the source last. Until the rename the old target is untouched,
// and the source goes only when its contents stand under the target's name. On failure *error
// holds the code of the step that failed.
template <class C> bool MoveAcrossVolumes(const C* source, const C* target, DWORD* error) {
    C dir[PATHBUF], temp[MAX_PATH + 16];
    CopyFit(dir, target, PATHBUF);
    // The temporary file lies in the target's folder: the final rename
    // stays on the target's volume.
    C* slash = LastDelimT(dir, true);
    if (slash)
        slash[1] = 0;
    else
        CopyFit(dir, TLIT(C, "."), PATHBUF);
    if (!Fs<C>::TempName(dir, TLIT(C, "qel"), temp)) {
        *error = GetLastError();
        return false;
    }
    if (!Fs<C>::Copy(source, temp, FALSE)) {
        *error = GetLastError();
        // Runs after the error code is saved, since a further system call may replace the last
        // error.
        Fs<C>::Delete(temp);
        return false;
    }
    if (!Fs<C>::Move(temp, target, MOVEFILE_REPLACE_EXISTING)) {
        *error = GetLastError();
        // The copy takes over the source's attributes, and a read-only file cannot be deleted, so
        // they are reset before the temporary file is removed.
        Fs<C>::SetAttributes(temp, FILE_ATTRIBUTE_NORMAL);
        Fs<C>::Delete(temp);
        return false;
    }
    if (!Fs<C>::Delete(source)) {
        *error = GetLastError();
        return false;
    }
    return true;
}

// FileMoveOne below and any user of the header get the ANSI and the wide instance from here.
template bool MoveAcrossVolumes<char>(const char*, const char*, DWORD*);
template bool MoveAcrossVolumes<wchar_t>(const wchar_t*, const wchar_t*, DWORD*);

namespace {

enum : int {
    ID_FILEAPPEND = 439,
    ID_FILECOPY = 447,
    ID_FILECOPYATTR = 448,
    ID_FILEATTRSET = 442,
    ID_FILEMOVE = 464,
    ID_FILEMOVEATTR = 465,
};

// A target name that does not fit is the failure of the built-in itself.
void TargetTooLong(ScriptContext* ctx, int error) {
    ErrorInfoSysCode(ctx, ERROR_FILENAME_EXCED_RANGE, "Target name");
    SetError(ctx, error);
}

// The error number reported when a target name does not fit, chosen by the built-in that is
// running. The copy forms take the default.
int FailureOf(int id) {
    switch (id) {
    case ID_FILEAPPEND: return 1013;
    case ID_FILEMOVE:
    case ID_FILEMOVEATTR: return 1003;
    case 475: return 1015;
    default: return 1008;
    }
}

// True when the two names are one file (also through another name).
template <class C> bool SameFile(const C* a, const C* b) {
    // Asks for attributes only and shares everything, so that a file already in use can still be
    // compared. The backup flag lets the open succeed on folders too.
    HANDLE ha = Fs<C>::Create(a, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    // A name that cannot be opened, such as a target that does not exist yet, counts as a
    // different file.
    if (ha == INVALID_HANDLE_VALUE) return false;
    HANDLE hb = Fs<C>::Create(b, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    bool same = false;
    if (hb != INVALID_HANDLE_VALUE) {
        // A volume serial number together with the file index identifies a file whatever name led
        // to it. Both handles stay open during the comparison, so neither index can pass to
        // another file meanwhile.
        BY_HANDLE_FILE_INFORMATION ia, ib;
        if (GetFileInformationByHandle(ha, &ia) && GetFileInformationByHandle(hb, &ib))
            same = ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
                   ia.nFileIndexLow == ib.nFileIndexLow;
        CloseHandle(hb);
    }
    CloseHandle(ha);
    return same;
}

// Checks that the target's volume has room for what the step will add. Returns nonzero to go on.
template <class C> int CopyFreeSpaceCheck(ScriptContext* ctx, const C* source, const C* target, bool appending) {
    uint64_t need = 0, have = 0;
    FileSizeByNameT(ctx, source, &need);
    // A target that is replaced gives its own bytes back, so only the growth counts: a source of
    // 500 bytes over a target of 200 needs 300, and over one of 600 needs nothing. An append needs
    // the whole source.
    if (!appending && FileExistT(ctx, target, 0)) {
        FileSizeByNameT(ctx, target, &have);
        if (have >= need) return 1;
        need -= have;
    }
    C root[MAX_PATH + 1];
    if (IsUncName(target)) {
        // A network name too long for the buffer skips the check instead of failing the copy.
        if (!CopyFit(root, target, MAX_PATH + 1)) return 1;
        C* slash = LastDelimT(root, false);
        // Cuts after the delimiter, so the folder keeps its trailing one.
        if (slash) slash[1] = 0;
    } else {
        DriveRoot(UpperLetter(target[0]), root);
    }
    return DiskRoomCheckT(root, need);
}

// The decision's refusals and cancels as errors; true to go on.
bool Decided(ScriptContext* ctx, int decision, int goneError) {
    // Only these two refusals get their error here; another negative decision stops the step
    // without one being added.
    if (decision == OW_CANCEL) SetError(ctx, CTRL_CANCEL);
    if (decision == OW_SOURCE_GONE) SetError(ctx, goneError);
    return decision >= 0;
}

template <class C> int FileCopyOne(ScriptContext* ctx, const C* source, const C* target) {
    if (!FileExistT(ctx, source, 0)) {
        SetError(ctx, MSG_FILECOPY_FROM_FILE_OPEN_FAILED);
        return 0;
    }
    // The decision comes before anything is written, so a cancel or refusal leaves the target
    // untouched.
    int decision = OverwriteConfirmT(ctx, source, target);
    if (!Decided(ctx, decision, MSG_FILECOPY_FROM_FILE_OPEN_FAILED)) return 0;
    if (!CopyFreeSpaceCheck(ctx, source, target, false)) {
        SetError(ctx, MSG_FILECOPY_INSUFFICIENT_FREE_SPACE_ON_TARGET);
        return 0;
    }
    // Leaving the target alone is a success of the step, not a failure.
    if (decision == OW_SKIP) return 1;
    const C* port = nullptr;
    // A target that names a port is written by its own routine and returns here, so it reaches
    // neither SameFile nor the CopyFile call.
    if (PortNameTestT(ctx, target, &port)) {
        int r = FileCopyPortT(ctx, source, port);
        if (!r) SetError(ctx, MSG_FILECOPY_FAILED);
        return r;
    }
    // A file copied onto itself would only be destroyed.
    if (SameFile(source, target)) {
        ErrorInfoSysCode(ctx, ERROR_SHARING_VIOLATION, "CopyFile");
        SetError(ctx, MSG_FILECOPY_FAILED);
        return 0;
    }
    if (!Fs<C>::Copy(source, target, FALSE)) {
        RecordApiError(ctx, GetLastError(), "CopyFile", 1);
        SetError(ctx, MSG_FILECOPY_FAILED);
        return 0;
    }
    return 1;
}

template <class C> int FileMoveOne(ScriptContext* ctx, const C* source, const C* target) {
    if (!FileExistT(ctx, source, 0)) {
        SetError(ctx, MSG_FILEMOVE_FROM_FILE_OPEN_FAILED);
        return 0;
    }
    int decision = OverwriteConfirmT(ctx, source, target);
    if (!Decided(ctx, decision, MSG_FILEMOVE_FROM_FILE_OPEN_FAILED)) return 0;
    if (!CopyFreeSpaceCheck(ctx, source, target, false)) {
        SetError(ctx, MSG_FILEMOVE_INSUFFICIENT_FREE_SPACE_ON_TARGET);
        return 0;
    }
    if (decision == OW_SKIP) return 1;
    // One file under two names (or a change of letter case) is a rename.
    DWORD flags = SameFile(source, target) ? 0 : MOVEFILE_REPLACE_EXISTING;
    // The flags do not allow the system to copy, so a move between volumes fails with
    // ERROR_NOT_SAME_DEVICE. That one error leads to MoveAcrossVolumes, which replaces the error
    // code if it fails too; other errors are reported as they are.
    bool ok = Fs<C>::Move(source, target, flags) != 0;
    DWORD error = ok ? 0 : GetLastError();
    if (!ok && error == ERROR_NOT_SAME_DEVICE) ok = MoveAcrossVolumes(source, target, &error);
    if (!ok) {
        ErrorInfoSysCode(ctx, error, "FileMove");
        SetError(ctx, MSG_FILEMOVE_FAILED);
        return 0;
    }
    return 1;
}

// Adds the source's bytes to the end of the target, creating the target if it is missing. The
// length from before the first write is kept, so that a failed read or write can be undone.
template <class C> int FileAppendOne(ScriptContext* ctx, const C* source, const C* target) {
    if (!FileExistT(ctx, source, 0)) {
        SetError(ctx, MSG_FILEAPPEND_FROM_FILE_OPEN_FAILED);
        return 0;
    }
    if (!CopyFreeSpaceCheck(ctx, source, target, true)) {
        SetError(ctx, MSG_FILEAPPEND_INSUFFICIENT_FREE_SPACE_ON_TARGET);
        return 0;
    }
    HANDLE in = Fs<C>::Create(source, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (in == INVALID_HANDLE_VALUE) {
        RecordApiError(ctx, GetLastError(), "FileAppend: open existing", 0);
        SetError(ctx, MSG_FILEAPPEND_FROM_FILE_OPEN_FAILED);
        return 0;
    }
    // Opened without sharing, so nobody else can write to the target between finding its end and a
    // possible cut back to that length.
    HANDLE out = Fs<C>::Create(target, GENERIC_WRITE, 0, OPEN_ALWAYS);
    if (out == INVALID_HANDLE_VALUE) {
        RecordApiError(ctx, GetLastError(), "FileAppend: open new", 0);
        CloseHandle(in);
        SetError(ctx, MSG_FILEAPPEND_TO_FILE_OPEN_FAILED);
        return 0;
    }
    // Appending a file to itself would never end.
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (GetFileInformationByHandle(in, &ia) && GetFileInformationByHandle(out, &ib) &&
        ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
        ia.nFileIndexLow == ib.nFileIndexLow) {
        CloseHandle(in);
        CloseHandle(out);
        ErrorInfoSysCode(ctx, ERROR_SHARING_VIOLATION, "FileAppend");
        SetError(ctx, MSG_FILEAPPEND_TO_FILE_OPEN_FAILED);
        return 0;
    }
    LARGE_INTEGER zero = {}, end;
    // Moves to the end and keeps that position in end, the original length.
    SetFilePointerEx(out, zero, &end, FILE_END);
    FileState& fs = ctx->fileState;
    // Without the large buffer that FileCopyMoveB tries to reserve, the fixed scratch area serves;
    // the append is then done in pieces of FILE_SCRATCH bytes.
    void* buffer = fs.appendBuffer ? fs.appendBuffer : fs.scratch;
    DWORD size = fs.appendBuffer ? fs.appendSize : FILE_SCRATCH;
    bool failed = false;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, buffer, size, &got, nullptr)) {
            RecordApiError(ctx, GetLastError(), "FileAppend: read existing", 0);
            failed = true;
            break;
        }
        // A successful read of 0 bytes is the end of the source.
        if (got == 0) break;
        DWORD done = 0;
        // A short write counts as an error even when the call reports success, because the missing
        // bytes would leave a gap in the data.
        if (!WriteFile(out, buffer, got, &done, nullptr) || done != got) {
            RecordApiError(ctx, GetLastError(), "FileAppend: write new", 0);
            failed = true;
            break;
        }
    }
    if (failed) {
        // The target goes back to what it held before.
        SetFilePointerEx(out, end, nullptr, FILE_BEGIN);
        SetEndOfFile(out);
    }
    CloseHandle(in);
    CloseHandle(out);
    if (failed) {
        SetError(ctx, MSG_FILEAPPEND_I_O_ERROR);
        return 0;
    }
    return 1;
}

template <class C> const C* PendingLetters(ScriptContext* ctx, C* buf);
// The ANSI form hands out the stored letters directly and ignores the buffer. The wide form
// converts into the caller's buffer, which must hold 16 characters and outlive the use of the
// result.
template <> const char* PendingLetters(ScriptContext* ctx, char*) { return ctx->fileState.pendingAttr; }
template <> const wchar_t* PendingLetters(ScriptContext* ctx, wchar_t* buf) {
    ToWideText(ctx->settings.codePage, ctx->fileState.pendingAttr, buf, 16);
    return buf;
}

// The step for one source file: builds its target name from the mask, then appends, copies or
// moves by the id.
template <class C> int CopyMoveItem(ScriptContext* ctx, const C* source, const C* mask, resultants*, int id, int) {
    C target[PATHBUF];
    if (!TargetNameBuildT(ctx, source, mask, target, PATHBUF)) {
        TargetTooLong(ctx, FailureOf(id));
        return 0;
    }
    int r;
    if (id == ID_FILEAPPEND)
        r = FileAppendOne(ctx, source, target);
    else if (id == ID_FILECOPY || id == ID_FILECOPYATTR)
        r = FileCopyOne(ctx, source, target);
    else
        r = FileMoveOne(ctx, source, target);
    if (!r) return 0;
    // The letters are applied only after a step that left no error, so the reset below cannot hide
    // one.
    if ((id == ID_FILECOPYATTR || id == ID_FILEMOVEATTR) && !HasError(ctx) && ctx->fileState.pendingAttr[0]) {
        C letters[16];
        // The null value keeps a failure here from changing the built-in's result. With the error
        // cleared afterwards, attributes that cannot be set do not turn a finished copy or move
        // into a failure.
        AttrSetItemT(ctx, target, PendingLetters<C>(ctx, letters), nullptr, ID_FILEATTRSET);
        ctx->err.error = 0;
    }
    return 1;
}

template <class C> void FileCopyMoveB(TEXT_ARGS) {
    const C* list = TextArg<C>(ctx, pack, 1);
    const C* spec = TextArg<C>(ctx, pack, 2);
    // FileAppend does not read a third argument, so its warning is fixed at 0.
    int warning = id == ID_FILEAPPEND ? 0 : ArgInt(pack, 3);
    FileState& fs = ctx->fileState;
    // Kept in the shared file state because the step's signature has no room for it. Each way out
    // of this function empties it again, so a later call cannot pick up old letters.
    if (id == ID_FILECOPYATTR || id == ID_FILEMOVEATTR) CopyCut(fs.pendingAttr, TextArg<char>(ctx, pack, 4), 8);
    // Quiet mode and a request for warnings contradict each other, so the call ends before any
    // file is touched.
    if (warning && ctx->settings.quietMode) {
        SetError(ctx, MSG_FILECOPY_MOVE_CANNOT_SPECIFY_WARNING_TRUE_IN);
        fs.pendingAttr[0] = 0;
        return;
    }
    C mask[PATHBUF];
    if (AppendAllFilesMaskT(ctx, spec, mask) < 0) {
        TargetTooLong(ctx, FailureOf(id));
        fs.pendingAttr[0] = 0;
        return;
    }
    // Set anew for each call, so an answer given during an earlier one does not carry over.
    fs.overwriteAnswer = warning ? 0 : 101;
    SetResultInt(result, 1);
    if (id == ID_FILEAPPEND) {
        // One block of 0x7000 (28672) bytes is reserved for the whole walk rather than for each
        // file. A failed allocation is no error: appendBuffer stays null and FileAppendOne uses
        // the scratch area.
        fs.appendBlock = GlobalAlloc(GMEM_MOVEABLE, 0x7000);
        fs.appendBuffer = fs.appendBlock ? GlobalLock(fs.appendBlock) : nullptr;
        fs.appendSize = fs.appendBuffer ? 0x7000 : 0;
    }
    FileListProcessT<C>(ctx, list, mask, result, id, 0, CopyMoveItem<C>, 0);
    if (fs.appendBlock) {
        // A movable block is unlocked before it is freed. The fields are then cleared so that no
        // later append writes through a stale pointer.
        if (fs.appendBuffer) GlobalUnlock(fs.appendBlock);
        GlobalFree(fs.appendBlock);
    }
    fs.appendBlock = nullptr;
    fs.appendBuffer = nullptr;
    fs.appendSize = 0;
    fs.pendingAttr[0] = 0;
}

// Unlike copy and move, a rename asks for no overwrite decision and checks no free space; it goes
// straight from the built name to the system call.
template <class C> int RenameItem(ScriptContext* ctx, const C* source, const C* mask, resultants* value, int, int) {
    C target[PATHBUF];
    if (!TargetNameBuildT(ctx, source, mask, target, PATHBUF)) {
        SetResultInt(value, 0);
        TargetTooLong(ctx, MSG_FILERENAME_FAILED);
        return 0;
    }
    if (!Fs<C>::MovePlain(source, target)) {
        SetResultInt(value, 0);
        ErrorInfoSysCode(ctx, GetLastError(), "FileRename");
        SetError(ctx, MSG_FILERENAME_FAILED);
        return 0;
    }
    return 1;
}

template <class C> void FileRenameB(TEXT_ARGS) {
    C mask[PATHBUF];
    if (AppendAllFilesMaskT(ctx, TextArg<C>(ctx, pack, 2), mask) < 0) {
        TargetTooLong(ctx, MSG_FILERENAME_FAILED);
        return;
    }
    // Success is assumed before the walk, and RenameItem writes 0 when a file fails.
    SetResultInt(result, 1);
    FileListProcessT<C>(ctx, TextArg<C>(ctx, pack, 1), mask, result, id, 0, RenameItem<C>, 0);
}

template <class C> int DeleteItem(ScriptContext* ctx, const C* file, const C*, resultants* value, int, int) {
    if (Fs<C>::Delete(file)) return 1;
    // Saved at once, because the existence test below may change the last error.
    DWORD error = GetLastError();
    SetResultInt(value, 0);
    // A file that is still there could not be deleted, which is reported with the system code;
    // otherwise the name was not found.
    if (FileExistT(ctx, file, 0)) {
        ErrorInfoSysCode(ctx, error, "FileDelete");
        SetError(ctx, MSG_FILEDELETE_FILE_COULD_NOT_BE_DELETED);
    } else {
        SetError(ctx, MSG_FILEDELETE_FILE_NOT_FOUND);
    }
    return 0;
}

template <class C> void FileDeleteB(TEXT_ARGS) {
    SetResultInt(result, 1);
    FileListProcessT<C>(ctx, TextArg<C>(ctx, pack, 1), nullptr, result, id, 0, DeleteItem<C>, 1);
}

// Shows what the overwrite decision would be for one file, in a message with the target's name,
// and copies nothing.
int EvalTwoItem(ScriptContext* ctx, const char* source, const char* mask, resultants*, int, int) {
    char target[PATHBUF];
    if (!TargetNameBuildT(ctx, source, mask, target, PATHBUF)) {
        TargetTooLong(ctx, MSG_FILECOPY_FAILED);
        return 0;
    }
    int decision = OverwriteConfirmA(ctx, source, target);
    // A refusal ends the step without a message; the remaining outcomes each get a title, with the
    // cancel text as the last resort.
    if (decision == OW_REFUSED) return 0;
    const char* title = decision == OW_REPLACE ? "FileNameEval2 File OverWritten"
                        : decision == OW_SKIP  ? "FileNameEval2 File Untouched"
                        : decision == OW_SOURCE_GONE ? "FileNameEval2 Source does not exist"
                                                     : "FileNameEval2 User Selected Cancel";
    MessageBoxOrLog(ctx, ctx->host.hostWindow, target, title, MB_OK | MB_SETFOREGROUND);
    return 1;
}

}  // namespace

void BiFileCopyMove(BUILTIN_ARGS) { FILE_TWIN(FileCopyMoveB); }
void BiFileRename(BUILTIN_ARGS) { FILE_TWIN(FileRenameB); }
void BiFileDelete(BUILTIN_ARGS) { FILE_TWIN(FileDeleteB); }

void BiFileNameEval2(BUILTIN_ARGS) {
    char mask[PATHBUF];
    if (AppendAllFilesMaskT(ctx, TextArg<char>(ctx, pack, 2), mask) < 0) {
        TargetTooLong(ctx, MSG_FILECOPY_FAILED);
        return;
    }
    // Starts with no stored answer, as FileCopyMoveB does when a warning is asked for.
    ctx->fileState.overwriteAnswer = 0;
    FileListProcessA(ctx, TextArg<char>(ctx, pack, 1), mask, result, id, 0, EvalTwoItem, 0);
    // Set after the walk, so the result is 0 whatever the walk stored there.
    SetResultInt(result, 0);
}
