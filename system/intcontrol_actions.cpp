// intcontrol_actions.cpp: the IntControl requests that act rather than
// change a setting: message boxes, window messages and look-ups, memory
// peeks, power and session requests, the clean-up of functions, callbacks
// and structures, and the small services that have no built-in of their own.
#include "system/intcontrol.h"

#include "dialogs/dialog_services.h"
#include "engine/error_event.h"
#include "engine/errors.h"
#include "engine/call_level.h"
#include "engine/encoded_script.h"
#include "engine/heap.h"
#include "engine/keywords.h"
#include "engine/messages.h"
#include "engine/numtext.h"
#include "engine/pump.h"
#include "engine/script_text.h"
#include "engine/statement_loop.h"
#include "engine/structure_stack.h"
#include "engine/trace.h"
#include "engine/udf.h"
#include "engine/values.h"
#include "engine/variables.h"
#include "extend/extend_services.h"
#include "files/icons.h"
#include "files/path_helpers.h"
#include "system/computer_name.h"
#include "system/memory_probe.h"
#include "system/privileges.h"
#include "system/trust.h"
#include "system/win_builtins.h"
#include "system/win_find.h"
#include "system/wow64.h"
#include "textdata/buffer_table.h"
#include "textdata/datetime.h"

#include <sddl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

typedef IntControlRequest Request;

// Writes the number in decimal as the request's answer. It returns nothing, so handlers can leave
// with "return AnswerInt(...)".
void AnswerInt(Request& q, int32_t v) { IntToText(v, q.answer, 10); }

// Going through uint32_t first keeps a 64-bit build from extending the sign: -2 becomes
// 0xFFFFFFFE, not 0xFFFFFFFFFFFFFFFE.
HWND HandleOf(int32_t v) { return reinterpret_cast<HWND>(uintptr_t(uint32_t(v))); }

// -1 and 65535 both mean every top-level window.
HWND TargetOrBroadcast(int32_t v) { return (v == -1 || v == 0xFFFF) ? HWND_BROADCAST : HandleOf(v); }

// GetVersion leaves its top bit clear on the NT family. The handlers ask for privileges only where
// this is true.
bool IsWindowsNt() { return (GetVersion() & 0x80000000u) == 0; }

// ---- Boxes ----

void TwoBoxes(Request& q) {
    HWND owner = HostMainWindow(q.ctx);
    MessageBoxCapped(q.ctx, owner, q.text[2], q.text[1], MB_SETFOREGROUND);
    MessageBoxCapped(q.ctx, owner, q.text[4], q.text[3], MB_SETFOREGROUND);
}

void AboutBox(Request& q) {
    char title[256];
    LoadMyString(q.ctx, q.ctx->host.libraryModule, MSG_QEL_SCRIPT_PROCESSOR_DLL, title, sizeof title);
    MessageBoxCapped(q.ctx, HostMainWindow(q.ctx),
                     "QEL Script Processor\r\n\r\nRuns QEL automation scripts for the program that loads it.\r\n"
                     "Built by the QEL developers.",
                     title, MB_SETFOREGROUND);
}

// ---- The heap dump ----

bool UserSidText(char* out, int size) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    // GetTokenInformation puts the SID behind the TOKEN_USER and points User.Sid at it, so the
    // union reserves room for both. The pointer is good only while info lives.
    union {
        TOKEN_USER user;
        uint8_t    bytes[256];
    } info;
    DWORD got = 0;
    bool ok = GetTokenInformation(token, TokenUser, &info, sizeof info, &got) != 0;
    // Closed before the outcome is looked at, so both the failing and the succeeding path release
    // the token.
    CloseHandle(token);
    char* text = nullptr;
    if (!ok || !ConvertSidToStringSidA(info.user.User.Sid, &text)) return false;
    lstrcpynA(out, text, size);
    LocalFree(text);
    return true;
}

// The string heap as it stands, with the bytes of free blocks written as
// zeros (freed texts may have held secrets), to a file only its owner may
// open. The heap itself is left as it is.
int HeapDump(ScriptContext* ctx, const char* path) {
    // Without a heap the dump fails before any file at the path is touched.
    uint8_t* base = ctx->heap.base;
    if (!base) return 0;
    // The dump also takes in the four bytes at the sentinel, where the walk over the blocks stops.
    uint32_t end = ctx->heap.sentinel + 4;
    // Protected, full access for the user of this process only.
    char user[128];
    if (!UserSidText(user, sizeof user)) return 0;
    // Large enough for the longest text user can hold: 12 characters before it, 127 of SID, the
    // bracket and the final zero make 141.
    char sddl[160];
    wsprintfA(sddl, "D:P(A;;FA;;;%s)", user);
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &sa.lpSecurityDescriptor,
                                                              nullptr))
        return 0;
    // A file that exists keeps its old rights under CREATE_ALWAYS: replace it.
    DeleteFileA(path);
    // CREATE_NEW fails if the old file could not be deleted, so the dump never lands in a file
    // with other rights. Share mode 0 keeps others from opening it during the write.
    HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    LocalFree(sa.lpSecurityDescriptor);
    if (f == INVALID_HANDLE_VALUE) return 0;

    bool ok = true;
    // The first failed or short write clears ok, and from then on each call does nothing. The
    // steps below can therefore call put without testing it; the result is checked once at the
    // end.
    auto put = [&](const void* bytes, uint32_t n) {
        DWORD done = 0;
        if (ok && n && (!WriteFile(f, bytes, n, &done, nullptr) || done != n)) ok = false;
    };
    static const uint8_t zeros[4096] = {};
    // Writes the zeros in pieces no larger than the static array: 10000 bytes go out as 4096, 4096
    // and 1808.
    auto putZeros = [&](uint32_t n) {
        while (n) {
            uint32_t k = n < sizeof zeros ? n : uint32_t(sizeof zeros);
            put(zeros, k);
            n -= k;
        }
    };
    put(base, HEAP_HEADER);
    uint32_t b = HEAP_HEADER;
    // Walks the blocks by their own size fields, starting right behind the header. ok is tested
    // too, so a full disk ends the walk early.
    while (ok && b < ctx->heap.sentinel) {
        uint32_t tag = *reinterpret_cast<uint32_t*>(base + b);
        uint32_t size = *reinterpret_cast<uint32_t*>(base + b + 4);
        // The size is held against what is left before the sentinel, not added to b first, so a
        // huge value can't wrap round and pass. It also means b can't step over the sentinel.
        if (size < 16 || size > ctx->heap.sentinel - b || (tag != HEAP_TAG_FREE && tag != HEAP_TAG_USED)) {
            // Damaged tags: nothing more can be told apart, so nothing more is
            // written in the clear.
            putZeros(ctx->heap.sentinel - b);
            // Puts b where a complete walk would have left it, so the closing write below adds
            // just the sentinel bytes.
            b = ctx->heap.sentinel;
            break;
        }
        if (tag == HEAP_TAG_FREE) {
            // The tags, size and list links stay; the bytes between go as zeros.
            put(base + b, 16);
            putZeros(size - 24);
            put(base + b + size - 8, 8);
        } else {
            put(base + b, size);
        }
        b += size;
    }
    // After a complete walk b equals the sentinel and this writes the last four bytes, giving the
    // file the same length and offsets as the heap.
    put(base + b, end - b);
    CloseHandle(f);
    // A partial dump is removed. The handle has to be closed first, because it was opened without
    // sharing.
    if (!ok) DeleteFileA(path);
    return ok ? 1 : 0;
}

// ---- Script text in a buffer ----

// The text of a binary buffer run as a called script, in the caller's
// variables and functions, with trace and single-step off for its run.
void RunBufferScript(Request& q) {
    ScriptContext* ctx = q.ctx;
    // A buffer handle is BINARY_HANDLE_BASE plus the slot index. The range test has to come before
    // the slot is used as an index.
    int slot = q.p[2] - BINARY_HANDLE_BASE;
    if (slot < 0 || slot >= BINARY_SLOTS || !ctx->buffers[slot].block || !ctx->buffers[slot].data)
        return SetError(ctx, MSG_BINARYDATA_INVALID_BINARY_DATA_HANDLE_PASSED);
    const BinaryBufferSlot& b = ctx->buffers[slot];
    uint32_t length = uint32_t(b.eod);
    // The script runs from a copy, because decoding, line-end changes and scrambling all rewrite
    // the text in place and the caller's buffer must stay as it is. The extra byte holds the final
    // zero.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(length) + 1);
    char* text = block ? static_cast<char*>(GlobalLock(block)) : nullptr;
    if (!text) {
        if (block) GlobalFree(block);
        return SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
    }
    memcpy(text, b.data, length);
    text[length] = 0;
    // Clean-up for the early exits. A non-null text means the block is still locked, which is why
    // text is cleared once the block has been unlocked below.
    auto drop = [&]() {
        if (text) GlobalUnlock(block);
        GlobalFree(block);
    };
    if (IsEncodedScript(text, length)) {
        if (!DecodeScriptBuffer(ctx, text, length)) {
            // An error already reported by the decoder is kept; the memory error only fills the
            // gap when there is none.
            if (!HasError(ctx)) SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
            return drop();
        }
    }
    NormalizeLineEnds(text);
    // Measured again because the steps above may have changed the length. The script ends at the
    // first zero byte, even if the buffer went on after it.
    length = uint32_t(strnlen(text, SIZE_T(length) + 1));
    // The final zero is scrambled with the text, hence length + 1.
    ScrambleScriptBuffer(ctx, text, length + 1);
    GlobalUnlock(block);
    text = nullptr;

    // Each way out from here has to lower this count again, the failing ones included.
    ++ctx->udf.callNesting;
    CallLevelSave* save = CallLevelBegin(ctx);
    if (!save) {
        --ctx->udf.callNesting;
        SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        return drop();
    }
    // Opens a call frame that notes the caller's statement position and buffer. If no frame can be
    // had, the saved state is put back before the save is ended, since the restore needs it.
    int frame = PushLevelFrame(ctx, FRAME_CALL, 0, ctx->run.statementPos, ctx->run.statementBuffer);
    if (frame < 0) {
        CallLevelRestoreState(ctx, save);
        CallLevelEnd(save);
        --ctx->udf.callNesting;
        SetError(ctx, MSG_STRUCT_ERROR_NESTING_OF_STRUCTURES_TOO);
        return drop();
    }
    // The caller's last value is released before the field is set up afresh, so the called script
    // starts with an empty last result. The same pair runs again after the script, so its last
    // value does not stay behind.
    ReleaseValue(ctx, &ctx->run.lastResult, 0, VK_VALUE | VM_KEEPARRAY);
    InitValue(ctx, &ctx->run.lastResult, VK_VALUE, 0);
    CallLevelReset(ctx, 0);

    resultants* result = q.result;
    int32_t lineStart = 0, position = 0;
    int loop = RunStatementLoop(ctx, result, block, length, &lineStart, &position);
    if (!LeaveLevelFrame(ctx, frame)) ResetLevelResult(ctx, result);

    // The error is read before the caller's state is restored and written back afterwards, so what
    // the called script reported outlasts the restore.
    uint16_t error = ctx->err.error;
    CallLevelRestoreState(ctx, save);
    --ctx->udf.callNesting;
    // An error the buffer's script reported ends the caller without a second
    // report.
    if (loop == 0 && error != 0 && error != CTRL_CANCEL) {
        error = CTRL_REPORTED_BY_CALLED_SCRIPT;
        ctx->err.secondaryError = CTRL_REPORTED_BY_CALLED_SCRIPT;
    }
    ctx->err.error = error;
    // The rest of the restore follows in stages around the error and the last result. save is used
    // up to CallLevelEnd and must not be touched after it.
    CallLevelRestoreLine(ctx, save);
    ReleaseValue(ctx, &ctx->run.lastResult, 0, VK_VALUE | VM_KEEPARRAY);
    InitValue(ctx, &ctx->run.lastResult, VK_VALUE, 0);
    CallLevelRestoreFunction(ctx, save);
    CallLevelEnd(save);
    GlobalFree(block);
    // The script's value went straight into q.result, so the text in q.answer is not the result
    // here.
    q.answered = true;
}

// p1 picks a service by number. The heap dump writes an answer only when it fails; with an empty
// path it does nothing.
void InfoRequest(Request& q) {
    switch (q.p[1]) {
    case 6666:
        if (q.text[2][0] && !HeapDump(q.ctx, q.text[2])) AnswerInt(q, 0);
        return;
    case 7777: RunBufferScript(q); return;
    default: break;
    }
    // The about box appears only if p1 to p4 begin with 1, 2, 3 and 4 in that order. Only first
    // characters count, so "12" passes for p1.
    for (int i = 1; i <= 4; ++i)
        if (q.text[i][0] != "1234"[i - 1]) return;
    AboutBox(q);
}

// ---- Windows ----

void ListAppend(char* out, size_t cap, const char* item) {
    // Adds an item behind a tab, or leaves it out whole if it does not fit. The 2 stands for the
    // tab and the final zero: with cap 10 and "abc" in the list, five more characters fit (3 + 5 +
    // 2 = 10) and six do not.
    size_t len = strlen(out);
    size_t n = strlen(item);
    if (len + n + 2 > cap) return;
    if (len) out[len++] = '\t';
    memcpy(out + len, item, n + 1);
}

// What the enumeration callback needs, passed by address through its LPARAM. out must hold a
// terminated string from the start, because ListAppend measures it.
struct ExplorerList {
    const char* cls;
    char*       out;
    size_t      cap;
    // Set when this process runs under WOW64; windows of processes that are not 64-bit are then
    // passed over.
    bool        native64;
};

// Returns TRUE in each case, since FALSE would end the enumeration at the first window that does
// not match. The class comparison is case-sensitive.
BOOL CALLBACK CollectExplorer(HWND w, LPARAM lp) {
    auto* list = reinterpret_cast<ExplorerList*>(lp);
    char cls[64];
    if (!GetClassNameA(w, cls, sizeof cls) || strcmp(cls, list->cls) != 0) return TRUE;
    if (list->native64 && !WinProcessIs64Bit(w)) return TRUE;
    char id[32];
    WinIdFormat(w, id, sizeof id);
    ListAppend(list->out, list->cap, id);
    return TRUE;
}

// p1 of 1 lists CabinetWClass windows, any other value ExploreWClass ones. If the WOW64 query
// fails, wow stays FALSE and no window is filtered by process type.
void ExplorerWindows(Request& q) {
    BOOL wow = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow);
    ExplorerList list{q.p[1] == 1 ? "CabinetWClass" : "ExploreWClass", q.answer, sizeof q.answer, wow != 0};
    q.answer[0] = 0;
    EnumWindows(CollectExplorer, reinterpret_cast<LPARAM>(&list));
}

// The broadcast value is not a real window, so it is let past the IsWindow test. Only the low 16
// bits of p3 are sent: 0x12345 arrives as 0x2345. The closing delay applies only after a
// successful post.
void PostTo(Request& q) {
    HWND w = TargetOrBroadcast(q.p[1]);
    BOOL posted = FALSE;
    if (w == HWND_BROADCAST || IsWindow(w))
        posted = PostMessageA(w, UINT(q.p[2]), WPARAM(q.p[3] & 0xFFFF), LPARAM(q.p[4]));
    if (posted && q.ctx->settings.winCloseDelay > 0) WaitWithPump(q.ctx, uint32_t(q.ctx->settings.winCloseDelay));
    AnswerInt(q, posted ? 1 : 0);
}

// Answers 0 both for a handle that is no window and for a window with neither parent nor owner.
void ParentOf(Request& q) {
    HWND w = HandleOf(q.p[1]);
    AnswerInt(q, IsWindow(w) ? int32_t(uintptr_t(GetParent(w))) : 0);
}

void ChildClasses(Request& q) {
    HWND w = FindWindowA(q.text[1], nullptr);
    const char* classes[3] = {q.text[2], q.text[3], q.text[4]};
    char out[6];
    WinChildClassStates(q.ctx, w, classes, out);
    lstrcpynA(q.answer, out, sizeof q.answer);
}

// Emptied first, so a handle that is no window gives an empty text rather than an error.
void ClassOf(Request& q) {
    HWND w = HandleOf(q.p[1]);
    q.answer[0] = 0;
    if (IsWindow(w) && !GetClassNameA(w, q.answer, sizeof q.answer)) q.answer[0] = 0;
}

// Sends p2 as the text of the change message. Only WM_DEVMODECHANGE insists on a name; the other
// message may go out with an empty one.
void IniChange(Request& q, UINT message) {
    HWND w = TargetOrBroadcast(q.p[1]);
    if (message == WM_DEVMODECHANGE && !q.text[2][0]) {
        SetError(q.ctx, MSG_INTCONTROL_60_DEVICE_NAME_MUST_BE_SPECIFIED);
        return;
    }
    if (w != HWND_BROADCAST && !IsWindow(w)) {
        SetError(q.ctx, MSG_INTCONTROL_WINDOW_NOT_FOUND);
        return;
    }
    // Starts at 0, which stands as the answer if the send fails or times out. A hung window is
    // given up on. In a broadcast the five seconds apply to each window, so the whole call can
    // take longer.
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(w, message, 0, reinterpret_cast<LPARAM>(q.text[2]), SMTO_ABORTIFHUNG, 5000, &answer);
    AnswerInt(q, int32_t(answer));
}

// ---- Memory ----

void MemoryAccess(Request& q) {
    // p1 is the address, p2 the type name in any case, p3 the operation (0 reads, 1 writes) and p4
    // the value to write. An unknown type leaves bytes at 0 and is refused before the address is
    // used.
    const char* type = q.text[2];
    uint32_t bytes = lstrcmpiA(type, "BYTE") == 0 ? 1 : lstrcmpiA(type, "WORD") == 0 ? 2
                   : lstrcmpiA(type, "LONG") == 0 ? 4 : 0;
    if (!bytes) return SetError(q.ctx, MSG_INTCONTROL_32_INVALID_DATA_TYPE);
    auto* at = reinterpret_cast<uint8_t*>(uintptr_t(uint32_t(q.p[1])));
    if (q.p[3] == 0) {
        // The probes return non-zero when the memory can't be used, and they have to run before
        // the access itself.
        if (PointerProbeRead(at, bytes)) return SetError(q.ctx, MSG_INTCONTROL_32_UNABLE_TO_READ_FROM_SPECIFIED);
        int32_t v = 0;
        // A BYTE is read as signed and a WORD as unsigned: 0xFF gives -1, while 0xFFFF gives
        // 65535. memcpy is used for the wider types because the address need not be aligned.
        if (bytes == 1) v = int8_t(*at);
        else if (bytes == 2) { uint16_t w; memcpy(&w, at, 2); v = w; }
        else memcpy(&v, at, 4);
        AnswerInt(q, v);
    } else if (q.p[3] == 1) {
        if (PointerProbeWrite(at, bytes)) return SetError(q.ctx, MSG_INTCONTROL_32_UNABLE_TO_WRITE_TO_SPECIFIED);
        int32_t v = q.p[4];
        // Copies the low bytes of the value, so writing 0x1234 as a BYTE stores 0x34.
        memcpy(at, &v, bytes);
    } else {
        SetError(q.ctx, MSG_INTCONTROL_32_INVALID_OPERATION);
    }
}

void BufferAddress(Request& q) {
    int slot = q.p[1] - BINARY_HANDLE_BASE;
    // Set beforehand, so a handle outside the range answers 0 without an error.
    AnswerInt(q, 0);
    if (slot < 0 || slot >= BINARY_SLOTS) return;
    AnswerInt(q, int32_t(uintptr_t(q.ctx->buffers[slot].data)));
}

// Frees the heap trial blocks halving between 1 and 65535 bytes: the size of
// the largest block that can be had.
void LargestHeapBlock(Request& q) {
    char fill = q.text[1][0];
    // The gap of 65536 halves with each trial, so 16 trials settle it. If 40000 is the limit,
    // 32768 fits, 49152 and 40960 do not, 36864 does, and low ends at 40000. If not even one byte
    // can be had, low stays 0.
    uint32_t low = 0, high = 65536;  // low fits, high does not
    while (high - low > 1) {
        uint32_t mid = (low + high) / 2;
        uint32_t at = VMalloc(q.ctx, mid);
        if (at) {
            // Each trial block is filled with the first character of p1, and freed before the next
            // trial so that it does not shrink what is measured.
            memset(HeapPtr(q.ctx, at), fill, mid);
            VFree(q.ctx, at);
            low = mid;
        } else {
            high = mid;
        }
    }
    AnswerInt(q, int32_t(low));
}

// ---- Messages ----

void MessageText(Request& q) {
    // With p2 of 1 the number is a system error code, and -1 means the thread's last error.
    // Otherwise it is a string number in the library, and -1 means the stored extender error text.
    q.answer[0] = 0;
    if (q.p[2] == 1) {
        DWORD code = q.p[1] == -1 ? GetLastError() : DWORD(q.p[1]);
        // Inserts are ignored because no arguments are passed for messages that contain
        // placeholders.
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                 q.answer, sizeof q.answer, nullptr);
        if (!n) q.answer[0] = 0;
    } else if (q.p[1] == -1) {
        lstrcpynA(q.answer, q.ctx->extend.errorText, sizeof q.answer);
    } else {
        LoadMyString(q.ctx, q.ctx->host.libraryModule, q.p[1], q.answer, sizeof q.answer);
    }
}

// ---- Files ----

void MoveAtRestart(Request& q) {
    ScriptContext* ctx = q.ctx;
    const char* source = q.text[1];
    if (GetFileAttributesA(source) == INVALID_FILE_ATTRIBUTES) return SetError(ctx, MSG_INTCONTROL_30_SOURCE_FILE_NOT_FOUND);
    char full[MAX_PATH];
    if (!FullPathResolveA(ctx, source, full, sizeof full)) return SetError(ctx, MSG_INTCONTROL_30_SOURCE_FILE_NOT_FOUND);
    // Stays null when p2 is empty, which turns the delayed move into a delayed deletion.
    const char* target = nullptr;
    char to[MAX_PATH];
    if (q.text[2][0]) {
        if (!TargetNameBuildT<char>(ctx, full, q.text[2], to, sizeof to) || !to[0]) return SetError(ctx, MSG_INTCONTROL_30_ERROR_PARSING_TARGET_SPEC);
        char resolved[MAX_PATH];
        if (!FullPathResolveA(ctx, to, resolved, sizeof resolved)) return SetError(ctx, MSG_INTCONTROL_30_ERROR_PARSING_TARGET_SPEC);
        lstrcpynA(to, resolved, sizeof to);
        // Given a value with only the low byte set, CharUpperA converts that one character, so
        // "c:" and "C:" count as the same drive. Both paths must start with a drive letter and
        // colon, which rules out network paths.
        if (CharUpperA(reinterpret_cast<LPSTR>(uintptr_t(uint8_t(to[0])))) !=
                CharUpperA(reinterpret_cast<LPSTR>(uintptr_t(uint8_t(full[0])))) ||
            to[1] != ':' || full[1] != ':')
            return SetError(ctx, MSG_INTCONTROL_30_CANNOT_MOVE_FILE_TO_DIFFERENT);
        ULARGE_INTEGER freeBytes;
        char root[4] = {to[0], ':', '\\', 0};
        WIN32_FILE_ATTRIBUTE_DATA data;
        // The space is compared as 64-bit sizes: a high part of 1 and a low part of 0 mean
        // 4294967296 bytes. If either query fails, the test is skipped and the move is still
        // tried.
        if (GetDiskFreeSpaceExA(root, &freeBytes, nullptr, nullptr) &&
            GetFileAttributesExA(full, GetFileExInfoStandard, &data) &&
            freeBytes.QuadPart < (uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow))
            return SetError(ctx, MSG_FILEMOVE_INSUFFICIENT_FREE_SPACE_ON_TARGET);
        target = to;
    }
    // Answer 1 means the work is set down for the next restart, 2 that it was done at once, and 0
    // that it failed.
    if (MoveFileExA(full, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT)) return AnswerInt(q, 1);
    // Where the system has no delayed move, the file is moved or deleted straight away instead.
    if (GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) {
        BOOL done = target ? MoveFileExA(full, target, MOVEFILE_REPLACE_EXISTING) : DeleteFileA(full);
        return AnswerInt(q, done ? 2 : 0);
    }
    AnswerInt(q, 0);
}

// ---- Date and time ----

void SetTimeRequest(Request& q) {
    YmdHmsFields f;
    // The date is checked before the privilege is asked for, so a bad string changes nothing.
    if (!ParseYMDHMS(q.text[1], &f, YMD_FULL, 0) || f.year < 1000) return SetError(q.ctx, MSG_INTCONTROL_INVALID_YMDHMS_DATE_STRING);
    if (IsWindowsNt() && !PrivilegeEnable(q.ctx, "SeSystemtimePrivilege")) return SetError(q.ctx, MSG_INTCONTROL_UNABLE_TO_SET_NT_SECURITY);
    SYSTEMTIME t = {};
    t.wYear = WORD(f.year);
    t.wMonth = WORD(f.month);
    t.wDay = WORD(f.day);
    t.wHour = WORD(f.hour);
    t.wMinute = WORD(f.minute);
    t.wSecond = WORD(f.second);
    // Twice: the first call may move across a daylight-saving change that
    // only the second one applies.
    SetLocalTime(&t);
    // Only the second call decides the answer.
    AnswerInt(q, SetLocalTime(&t) ? 1 : 0);
}

// ---- Session and power ----

void EndWindows(Request& q, UINT how) {
    // Logging off needs no privilege; restarting and shutting down do on NT. Any non-zero p2
    // forces programs to close.
    ScriptContext* ctx = q.ctx;
    if (how != EWX_LOGOFF && IsWindowsNt() && !PrivilegeEnable(ctx, "SeShutdownPrivilege")) {
        SetError(ctx, MSG_REQUEST_IGNORED_NT_SECURITY_VIOLATION);
        return;
    }
    UINT flags = how;
    if (q.p[2] != 0) flags |= EWX_FORCE;
    // Power goes off only for a shutdown, and only with p3 of 0 or 2; with 1 the machine is shut
    // down without EWX_POWEROFF.
    if (how == EWX_SHUTDOWN && (q.p[3] == 0 || q.p[3] == 2)) flags |= EWX_POWEROFF;
    // ExitWindowsEx returns as soon as the shutdown has been started, so the script has to be
    // stopped separately. The answer is 0 whether or not it succeeded.
    if (ExitWindowsEx(flags, 0x80040001)) {
        // The script ends without the "terminated by user" report.
        ctx->run.cancelRequest = 1;
        ctx->run.cancelNotice = 1;
        ctx->run.showCancelMessage = 0;
    }
    AnswerInt(q, 0);
}

// A non-zero p1 asks for suspend, zero for hibernation; p2 is passed on as the force flag.
void PowerState(Request& q) {
    if (IsWindowsNt() && !PrivilegeEnable(q.ctx, "SeShutdownPrivilege")) return SetError(q.ctx, MSG_INTCONTROL_UNABLE_TO_SET_NT_SECURITY);
    AnswerInt(q, SetSystemPowerState(q.p[1] != 0, q.p[2] != 0) ? 1 : 0);
}

// ---- Trace ----

bool TraceToFile(ScriptContext* ctx) { return ctx->trace.mode != 0 && ctx->trace.file[0] != 0; }

// The two dumps need tracing switched on and a trace file named, or they answer 0. Request 2 sets
// or clears one option bit and leaves the others alone. When a request is carried out, no answer
// is written.
void TraceRequest(Request& q) {
    ScriptContext* ctx = q.ctx;
    switch (q.p[1]) {
    case 1:
        if (!TraceToFile(ctx)) return AnswerInt(q, 0);
        TraceDumpFunctionTable(ctx, 1);
        return;
    case 2:
        if (q.p[2] == 1) ctx->trace.options |= 4;
        else if (q.p[2] == 0) ctx->trace.options &= ~4;
        else AnswerInt(q, 0);
        return;
    case 3:
        if (!TraceToFile(ctx)) return AnswerInt(q, 0);
        TraceDumpVariables(ctx, 1);
        return;
    default: AnswerInt(q, 0); return;
    }
}

// ---- Functions, callbacks, structures ----

void FreeFunctions(Request& q) {
    // Refused while a function or callback is running, because its body would be freed under it.
    ScriptContext* ctx = q.ctx;
    if (ctx->udf.runningFunction >= 0 || ctx->udf.callDepth > 0 || ctx->extend.callbacksRunning != 0)
        return SetError(ctx, MSG_INTCONTROL_78_CANNOT_USE_WHILE_UDF_CURRENTLY);
    // Counted before the release, since the bodies are gone afterwards. Freed callbacks are not
    // part of the answer.
    int bodies = 0;
    for (int i = 0; i < MAX_UDF; ++i) {
        UdfDescriptor* d = UdfAt(ctx, i);
        if (d && d->body) ++bodies;
    }
    FreeUserFunctions(ctx);
    DllCallbackFreeAll(ctx);
    AnswerInt(q, bodies);
}

void StructInfo(Request& q) {
    if (q.p[2] == 1) AnswerInt(q, DllStructGetSize(q.ctx, q.p[1]));
    else if (q.p[2] == 2) AnswerInt(q, int32_t(uintptr_t(DllStructGetPointer(q.ctx, q.p[1]))));
    else {
        AnswerInt(q, 0);
        SetError(q.ctx, MSG_INVALID_REQUEST_NUMBER);
    }
}

// ---- Signing ----

void SigningRequest(Request& q) {
    ScriptContext* ctx = q.ctx;
    int r = 0;
    switch (q.p[1]) {
    case 0: r = FileSignCertificate(ctx, q.text[2]); AnswerInt(q, r); break;
    case 1:
        // On success the answer holds the text found, not a number, so r is not written there.
        r = FileSigningCertFind(ctx, q.text[2], q.answer, sizeof q.answer);
        if (!r) q.answer[0] = 0;
        break;
    case 2: r = CertFriendlyNameSet(ctx, q.text[2], q.text[3]); AnswerInt(q, r); break;
    default:
        // Leaves before the common check at the end, so the error set here stands by itself.
        AnswerInt(q, 0);
        SetError(ctx, MSG_INVALID_REQUEST_NUMBER);
        return;
    }
    // The general failure is set only if the called service failed without naming an error of its
    // own.
    if (r == 0 && !HasError(ctx)) SetError(ctx, MSG_FUNCTION_FAILED);
}

// ---- Input ----

bool AnyKeyDown() {
    // The high bit of GetAsyncKeyState means the key is down now; the low bit, about earlier
    // presses, is ignored. The range includes the mouse buttons.
    for (int k = 0; k < 256; ++k)
        if (GetAsyncKeyState(k) & 0x8000) return true;
    return false;
}

// Looks again about every 250 ms and handles messages in between. A cancel request ends the wait
// even if a key is still held.
void WaitKeysUp(Request& q) {
    while (AnyKeyDown() && !q.ctx->run.cancelRequest) {
        PumpMessages(q.ctx);
        WaitWithPump(q.ctx, 250);
    }
}

// ---- Random numbers ----

void SeedRequest(Request& q) {
    // Values below -1 leave the generator as it is.
    if (q.p[1] >= 0) {
        srand(unsigned(q.p[1]));
    } else if (q.p[1] == -1) {
        unsigned seed;
        do {
            DWORD tick = GetTickCount();
            // The tick count is the divisor, so 0 is replaced by 1. With a time of 1700000000 and
            // 300000 ticks the seed is 200000. A seed of 1 is drawn again, because srand(1) gives
            // the same sequence as a program that never seeds.
            seed = unsigned(time(nullptr)) % (tick ? tick : 1);
        } while (seed == 1);
        srand(seed);
    }
}

}  // namespace

// Most cases leave their result as text in q.answer; those that fill q.result themselves set
// q.answered or use the result directly. A new request needs a case here, or its number falls to
// the default and is reported as no action.
bool IntControlAction(Request& q) {
    ScriptContext* ctx = q.ctx;
    switch (q.number) {
    case 1: TwoBoxes(q); break;
    case 8:
        ExtenderCall(ctx, HOST_ID_BASE, q.result, "", "", "", "", "", nullptr, 0);
        // A control code is set after the extender call unless that call left an error, which is
        // kept.
        if (!HasError(ctx)) SetError(ctx, CTRL_AFTER_HOST_FUNCTION_ZERO);
        break;
    case 13: InfoRequest(q); break;
    case 20: AnswerInt(q, int32_t(uintptr_t(HostMainWindow(ctx)))); break;
    case 21: AnswerInt(q, int32_t(uintptr_t(WinFind(ctx, q.text[1])))); break;
    case 22:
        AnswerInt(q, int32_t(DoSendMessageA(HandleOf(q.p[1]), UINT(q.p[2]), WPARAM(q.p[3]), q.text[4])));
        break;
    case 23: PostTo(q); break;
    case 24: ParentOf(q); break;
    case 25: ChildClasses(q); break;
    // The text goes into the context's number buffer, not into the answer.
    case 26: LoadMyString(ctx, ctx->host.libraryModule, 0, ctx->text.number, TEXTBUF); break;
    case 30: MoveAtRestart(q); break;
    case 31: ExplorerWindows(q); break;
    case 32: MemoryAccess(q); break;
    case 34: MessageText(q); break;
    case 36: AnswerInt(q, WinWaitIdle(ctx, WinFind(ctx, q.text[1]), q.p[2])); break;
    case 37: AnswerInt(q, IconReplace(ctx, q.text[1], q.text[2], q.p[3], q.p[4])); break;
    case 42: BufferAddress(q); break;
    case 44: ClassOf(q); break;
    case 54: AnswerInt(q, WinOnTopSet(WinFind(ctx, q.text[1]), q.p[2])); break;
    case 57:
        // Only 0 and 1 reach the system call; anything else answers 0 without an attempt.
        if (q.p[1] == 0 || q.p[1] == 1) AnswerInt(q, SystemParametersInfoA(97, UINT(q.p[1]), nullptr, 0) ? 1 : 0);
        else AnswerInt(q, 0);
        break;
    case 58: SetTimeRequest(q); break;
    case 59: IniChange(q, WM_WININICHANGE); break;
    case 60: IniChange(q, WM_DEVMODECHANGE); break;
    case 66: EndWindows(q, EWX_LOGOFF); break;
    case 67: EndWindows(q, EWX_REBOOT); break;
    case 68: EndWindows(q, EWX_SHUTDOWN); break;
    case 69: PowerState(q); break;
    case 71: TraceRequest(q); break;
    case 75: {
        const DialogState& d = ctx->dialogs;
        // -1 is the answer when no position has been remembered or p1 is neither 1 nor 2.
        int32_t v = -1;
        if (d.rememberedSet && q.p[1] == 1) v = d.rememberedX;
        if (d.rememberedSet && q.p[1] == 2) v = d.rememberedY;
        AnswerInt(q, v);
        break;
    }
    case 76: {
        ErrorWordKeeper keep(ctx, ErrorKeep::Always);
        AnswerInt(q, ComputerNameSet(ctx, q.text[1], 0));
        break;
    }
    case 78: FreeFunctions(q); break;
    case 79: AnswerInt(q, ErrorEvent(ctx, q.p[1], q.p[2], q.text[3])); break;
    case 80: WaitKeysUp(q); break;
    case 81:
    case 82: SeedRequest(q); break;
    case 83: SetError(ctx, MSG_INTCONTROL_83_THIS_INTCONTROL_OBSOLETE_SEE); break;
    case 84:
        if (!IsWindowsNt()) q.answer[0] = 0;
        else {
            // The list is written straight into q.result, so answered has to be set along with it.
            WinDesktopList(ctx, q.text[1], q.result);
            q.answered = true;
        }
        break;
    case 89: VarValueText(ctx, q.text[1], q.answer, sizeof q.answer); break;
    case 90: LargestHeapBlock(q); break;
    case 92: AnswerInt(q, Wow64FsRedirection(ctx, q.text[1], intptr_t(q.p[2]))); break;
    case 93: SigningRequest(q); break;
    case 96:
        // Callbacks can't be freed while one is running; FreeFunctions keeps the same rule.
        if (ctx->extend.callbacksRunning != 0) SetError(ctx, MSG_CANNOT_USE_WHILE_CALLBACKS_EXECUTING);
        else AnswerInt(q, DllCallbackFreeAll(ctx));
        break;
    case 97: AnswerInt(q, DllStructFreeAll(ctx)); break;
    case 98: StructInfo(q); break;
    // Accepted without doing anything, so the number still counts as an action.
    case 101: break;
    default: return false;
    }
    return true;
}
