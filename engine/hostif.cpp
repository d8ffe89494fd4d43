// hostif.cpp: the host interface: DoDaDllInit (handshake, initialisation,
// attaching the heap and the variable table, shut-down) and
// ProcessDaBatBuffer (one run of a script buffer).
#include "engine/hostif.h"
#include "com/com_services.h"
#include "dialogs/dialog_services.h"
#include "engine/array_store.h"
#include "engine/call_pool.h"
#include "engine/error_dialog.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/line_cache.h"
#include "engine/messages.h"
#include "engine/process_state.h"
#include "engine/pump.h"
#include "engine/script_text.h"
#include "engine/settings_store.h"
#include "engine/statement_exec.h"
#include "engine/statement_loop.h"
#include "engine/structure_stack.h"
#include "engine/values.h"
#include "extend/extend_services.h"
#include "files/file_lock.h"
#include "engine/udf.h"
#include "engine/var_frames.h"
#include "system/system_services.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

// Connects a host program to the script engine through two exported calls. One sets up a
// ScriptContext held in a global memory block, attaches the variable table and string heap the
// host supplies, and later tears it all down. The other prepares a script's text and runs it
// against that context. A host initialises first, then attaches table and heap, then runs scripts
// as often as it likes, and shuts down last. The context is locked only while a call works on it,
// and g_firstInitDone guards the work done once per process.
volatile LONG InitBusyCount = 0;

namespace {

// Set only after the window classes are registered, so an initialisation that fails there repeats
// the once-only steps on the next attempt.
bool g_firstInitDone = false;
char g_menuCaptionPopup[200];
char g_menuCaptionItem[200];

// Keeps the busy counter balanced and the context unlocked on every path.
struct InitCall {
    HGLOBAL handle = nullptr;
    ScriptContext* ctx = nullptr;
    // Polls every 50 ms while another call is counted. Sleep handles no messages, so an operation
    // must not lead back into DoDaDllInit on its own thread: the inner call would wait for the
    // outer one forever.
    InitCall() {
        while (InitBusyCount != 0) Sleep(50);
        InterlockedIncrement(&InitBusyCount);
    }
    // Runs after the operation has computed its return value. ctx is null if Lock was not called
    // or failed, and then there is nothing to unlock.
    ~InitCall() {
        if (ctx) GlobalUnlock(handle);
        InterlockedDecrement(&InitBusyCount);
    }
    bool Lock(HGLOBAL h) {
        handle = h;
        ctx = h ? static_cast<ScriptContext*>(GlobalLock(h)) : nullptr;
        return ctx != nullptr;
    }
};

// Succeeds if the class is registered now or was there already, which happens when an earlier
// initialisation stopped halfway. The wide form makes a Unicode window class; its name buffer
// holds 31 characters and the terminator.
bool RegisterClassOnce(const char* name, WNDPROC proc, UINT style, int extra, bool cursor, bool background,
                       bool wide) {
    // Preset on Windows 9x, so a failed registration that leaves the last error untouched still
    // counts as an existing class.
    if (g_win.isWindows9x) SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    if (wide) {
        wchar_t wname[32];
        MultiByteToWideChar(CP_ACP, 0, name, -1, wname, 32);
        WNDCLASSW wc = {};
        wc.style = style;
        wc.lpfnWndProc = proc;
        wc.cbWndExtra = extra;
        wc.hInstance = g_libraryModule;
        wc.hCursor = cursor ? LoadCursor(nullptr, IDC_ARROW) : nullptr;
        wc.hbrBackground = background ? reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1) : nullptr;
        wc.lpszClassName = wname;
        if (RegisterClassW(&wc)) return true;
    } else {
        WNDCLASSA wc = {};
        wc.style = style;
        wc.lpfnWndProc = proc;
        wc.cbWndExtra = extra;
        wc.hInstance = g_libraryModule;
        wc.hCursor = cursor ? LoadCursor(nullptr, IDC_ARROW) : nullptr;
        wc.hbrBackground = background ? reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1) : nullptr;
        wc.lpszClassName = name;
        if (RegisterClassA(&wc)) return true;
    }
    return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool RegisterWindowClasses() {
    UINT dlgStyle = CS_VREDRAW | CS_HREDRAW;
    return RegisterClassOnce("ql8wcmmn", MyMMNotifyProc, 0, 8, false, false, false) &&
           RegisterClassOnce("ql9wcdlg", MyDialogWndProc, dlgStyle, 38, true, true, false) &&
           RegisterClassOnce("ql0wcdl2", MyDialogWndProc2, dlgStyle, 38, true, true, false) &&
           RegisterClassOnce("ql0wcdl3", MyDialogWndProc3, dlgStyle, 38, true, true, g_win.isWindowsNt != 0);
}

// Seeds with the time modulo the tick count. The result 1 is drawn again, because the Microsoft C
// library takes srand(1) as a request for its default sequence.
void SeedRandom() {
    unsigned seed;
    do {
        seed = unsigned(time(nullptr)) % (GetTickCount() ? GetTickCount() : 1);
    } while (seed == 1);
    srand(seed);
}

// Looks up system functions that not every Windows version has, so that the library loads without
// them. An entry that is not found, or whose version test fails, must be checked for null by its
// user. GetModuleHandle adds no reference, so these modules are not freed at shut-down.
void ResolveEntryPoints(ScriptContext* ctx) {
    SystemEntryPoints& e = ctx->entry;
    HMODULE k32 = GetModuleHandleA("KERNEL32.DLL");
    HMODULE u32 = GetModuleHandleA("USER32.DLL");
    HMODULE a32 = GetModuleHandleA("ADVAPI32.DLL");
    if (g_win.isWindows9x && k32) {
        e.toolhelp = k32;
        e.createSnapshot = GetProcAddress(k32, "CreateToolhelp32Snapshot");
        e.process32First = GetProcAddress(k32, "Process32First");
        e.process32Next = GetProcAddress(k32, "Process32Next");
        e.module32First = GetProcAddress(k32, "Module32First");
        e.module32Next = GetProcAddress(k32, "Module32Next");
        // All five or none: a non-null toolhelp tells that the whole set can be called.
        if (!e.createSnapshot || !e.process32First || !e.process32Next || !e.module32First || !e.module32Next)
            e.toolhelp = nullptr;
    }
    if ((g_win.is98OrMe || g_win.isNt5) && u32) e.blockInput = GetProcAddress(u32, "BlockInput");
    if (u32) e.sendInput = GetProcAddress(u32, "SendInput");
    if (g_win.isNt5) {
        if (a32) e.regDeleteKeyExW = GetProcAddress(a32, "RegDeleteKeyExW");
        if (k32) {
            e.cancelWaitableTimer = GetProcAddress(k32, "CancelWaitableTimer");
            e.createWaitableTimerW = GetProcAddress(k32, "CreateWaitableTimerW");
            e.setWaitableTimer = GetProcAddress(k32, "SetWaitableTimer");
        }
    }
}

// Loads the library once per context; OpShutdown frees it and clears msvfw32, which is the mark
// tested here. If loading fails, the four function pointers are null and initialisation goes on.
void LoadDrawDib(ScriptContext* ctx) {
    SystemEntryPoints& e = ctx->entry;
    if (e.msvfw32) return;
    UINT old = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    char path[MAX_PATH];
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    HMODULE m = nullptr;
    // The appended name takes 13 bytes with its terminator. A system directory of 19 characters
    // gives 33, far below MAX_PATH; one too long leaves the library unloaded.
    if (n && n + 14 < MAX_PATH) {
        lstrcatA(path, "\\msvfw32.dll");
        m = LoadLibraryA(path);
    }
    SetErrorMode(old);
    e.msvfw32 = m;
    if (m) {
        e.drawDibOpen = GetProcAddress(m, "DrawDibOpen");
        e.drawDibRealize = GetProcAddress(m, "DrawDibRealize");
        e.drawDibDraw = GetProcAddress(m, "DrawDibDraw");
        e.drawDibClose = GetProcAddress(m, "DrawDibClose");
    } else {
        e.drawDibOpen = e.drawDibRealize = e.drawDibDraw = e.drawDibClose = nullptr;
    }
}

// Needs g_win filled in, since the counter lookup depends on the Windows version. It overwrites
// handles and pointers without releasing them, so the context must not own anything yet.
void WriteContextDefaults(ScriptContext* ctx, HINSTANCE hostModule) {
    ctx->host.hostModule = hostModule;
    ctx->run.waitCursor = LoadCursor(nullptr, IDC_WAIT);
    ctx->run.arrowCursor = LoadCursor(nullptr, IDC_ARROW);
    ctx->run.currentCursor = ctx->run.arrowCursor;
    ctx->run.lineStart = -1;
    ctx->run.heldScript = nullptr;
    ctx->run.heldBytes = nullptr;
    ctx->run.driverBlocks = nullptr;
    // Bit 0 makes ProcessDaBatBuffer expand include files; 3 & 1 is 1, so expansion is on by
    // default.
    ctx->run.includeOptions = 3;
    ctx->run.lineFunction = -1;
    ctx->run.dialogFunction = -1;
    ctx->run.evaluatorOuter = 1;
    ctx->run.singleLineIf = -1;
    // The index of the last descriptor block in use. With -1 the block loop in FreeUserFunctions
    // does not run at all.
    ctx->udf.lastBlock = -1;
    ctx->udf.runningFunction = -1;
    ctx->udf.lastTracedFunction = -1;
    ctx->udf.bodyFlag = 1;
    ctx->err.errorMode = 1;
    ctx->err.cancelHandlerMode = -1;
    ctx->err.errorHandlerMode = 0;
    ctx->err.extraInfo = nullptr;
    // Comes before the registry values and decimals, which are laid over the defaults, and before
    // the file slots, which copy fileReadBufferSize.
    EngineSettingsDefaults(ctx);
    ctx->settings.sounds = SettingsRegReadInt("MAIN", "Sounds", 0, SETTINGS_FILE, 0) ? 1 : 0;
    ctx->settings.prettyDialogs = SettingsRegReadInt("MAIN", "PrettyDialogs", 1, SETTINGS_FILE, 0) ? 1 : 0;
    ctx->settings.decimals = -1;
    for (FileHandleSlot& f : ctx->files) {
        f = FileHandleSlot{};
        f.bufferSize = ctx->settings.fileReadBufferSize;
    }
    for (BinaryBufferSlot& b : ctx->buffers) b = BinaryBufferSlot{};
    RegContextInit(ctx);
    if (g_win.isWindowsNt) {
        GetMyCounterIndex("Process", ctx->system.counterProcess, sizeof ctx->system.counterProcess);
        GetMyCounterIndex("ID Process", ctx->system.counterIdProcess, sizeof ctx->system.counterIdProcess);
    }
    // An information context is enough to measure the font. The old font is selected back before
    // the context is deleted, as GDI requires.
    HDC dc = CreateICA("DISPLAY", nullptr, nullptr, nullptr);
    if (dc) {
        HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FIXED_FONT));
        GetTextMetricsA(dc, &ctx->run.fixedFont);
        SelectObject(dc, old);
        DeleteDC(dc);
    }
}

// ForEach loops of the main script that the run left open give back their
// temporary collection variables: left in the table, they would keep their
// arrays, and a later loop at the same depth would reuse the name.
// (Frames of functions had theirs in the function's own table.)
void DropOpenLoopVariables(ScriptContext* ctx) {
    int depth = ctx->run.depth > MAX_FRAMES + 1 ? MAX_FRAMES + 1 : ctx->run.depth;
    // From the innermost loop outwards. function is -1 for frames of the main script, and zeroing
    // collectionVariable marks the variable as given back.
    for (int i = depth - 1; i >= 0; --i) {
        StructureFrame& f = ctx->run.stack[i];
        if (f.kind == FRAME_FOREACH && f.function == -1 && f.collectionVariable) {
            DropTempColVar(ctx, int(f.collectionVariable));
            f.collectionVariable = 0;
        }
    }
}

// Compares only bits 8 to 15 of the host's version: 0x1305 passes as 0x1300, while 0x1405 gives
// 0x1400 and is refused with a message box.
int OpHandshake(int32_t a) {
    if ((a & 0xFF00) == 0x1300) return 65228;
    MessageBoxA(GetFocus(), "Version Interface Incompatible", "DLL mismatch", MB_SETFOREGROUND);
    return 0;
}

// Operation 1. The Windows version is detected first because the defaults, the window classes and
// the entry points all depend on it. b carries the host's module handle, and text1 its id, cut to
// 19 characters. Returns 76 on success.
int OpInitialise(InitCall& call, HGLOBAL context, int32_t b, const char* text1) {
    if (!call.Lock(context)) return 0;
    ScriptContext* ctx = call.ctx;
    bool first = !g_firstInitDone;
    if (first) DetectWindowsVersion();
    lstrcpynA(ctx->host.hostId, text1 ? text1 : "", 20);
    WriteContextDefaults(ctx, reinterpret_cast<HINSTANCE>(intptr_t(b)));
    SeedRandom();
    if (first) BuildScrambleTable();
    ctx->host.libraryModule = g_libraryModule;
    PumpMessagesQuick(ctx);
    if (first) {
        DlgPointTableClear();
        LoadMyString(ctx, g_libraryModule, MSG_POPUP_MENU, g_menuCaptionPopup, sizeof g_menuCaptionPopup);
        LoadMyString(ctx, g_libraryModule, MSG_MENU_ITEM, g_menuCaptionItem, sizeof g_menuCaptionItem);
        if (!RegisterWindowClasses()) return 0;
        g_firstInitDone = true;
    }
    PumpMessagesQuick(ctx);
    ResolveEntryPoints(ctx);
    LoadDrawDib(ctx);
    return 76;
}

// Operation 2: a is the global handle of the variable table and b its capacity in entries. Frame
// slot 0 describes the same table, so its count, serial and tick must agree with those in vars.
int OpAttachTable(InitCall& call, HWND window, HGLOBAL context, int32_t a, int32_t b) {
    if (!call.Lock(context)) return 0;
    ScriptContext* ctx = call.ctx;
    HGLOBAL table = reinterpret_cast<HGLOBAL>(intptr_t(a));
    ctx->vars.tableHandle = table;
    ctx->vars.capacity = uint16_t(b);
    ctx->vars.count = 0;
    ctx->host.contextHandle = context;
    ctx->settings.decimals = -1;
    ctx->host.hostWindow = window;
    HWND parent = window ? GetParent(window) : nullptr;
    ctx->host.ownerWindow = parent ? parent : window;
    VarFrameSlot& slot = ctx->vars.frames[0];
    slot.frameId = ctx->vars.frameId;
    slot.table = table;
    slot.serial = ctx->vars.nextSerial++;
    slot.tick = GetTickCount();
    slot.capacity = uint16_t(b);
    slot.count = 0;
    slot.lastAssigned = -1;
    ctx->vars.serial = slot.serial;
    ctx->vars.tick = slot.tick;
    VarEntry* t = table ? static_cast<VarEntry*>(GlobalLock(table)) : nullptr;
    if (!t) return 0;
    // Entry 0 is reserved as a declared dummy with value -1, so the count starts at 1 and real
    // variables follow it.
    memset(&t[0], 0, sizeof t[0]);
    t[0].value.type = VT_Q_DECLARED;
    t[0].value.ival = -1;
    ctx->vars.count = 1;
    slot.count = 1;
    GlobalUnlock(table);
    // A window that is never shown reveals where the system's default placement puts a bottom
    // edge. Its class comes from operation 1, which must therefore have run before.
    HWND probe = CreateWindowA("ql8wcmmn", "x", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, nullptr, nullptr, g_libraryModule, context);
    if (probe) {
        RECT r;
        GetWindowRect(probe, &r);
        ctx->run.defaultWindowBottom = r.bottom;
        DestroyWindow(probe);
    }
    PumpMessagesQuick(ctx);
    return 1;
}

// Operation 3: a is the address of the heap region and b its size in bytes. commitBase keeps the
// address, and each run takes heap.base from it again; a null address leaves both null, so
// ProcessDaBatBuffer refuses to run.
int OpAttachHeap(InitCall& call, HGLOBAL context, int32_t a, int32_t b, const char* text2) {
    if (!call.Lock(context)) return 0;
    ScriptContext* ctx = call.ctx;
    ctx->heap.base = reinterpret_cast<uint8_t*>(intptr_t(a));
    ctx->heap.commitBase = ctx->heap.base;
    if (!a) return 0;
    HeapArenaInit(ctx, uint32_t(b));
    PumpMessagesQuick(ctx);
    char dir[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(MAX_PATH, dir);
    // Windows keeps the current directory of each drive in a hidden variable: for C:\Work, "=C:"
    // is set to that path. A network path has no colon in second place and is skipped.
    if (n && n < MAX_PATH && dir[1] == ':') {
        char name[4] = {'=', dir[0], ':', 0};
        SetEnvironmentVariableA(name, dir);
    }
    // text2 is the address of a HostHeapInfo here, not a text; it is taken only if its first byte
    // is not zero.
    if (text2 && text2[0]) ctx->heap.hostInfo = reinterpret_cast<HostHeapInfo*>(const_cast<char*>(text2));
    return 1;
}

// Releases arrays and variants, which own memory of their own. Plain texts are left, as they live
// in the region the host reserved. Clearing the type bits keeps a value from being released twice.
void ReleaseTableValues(ScriptContext* ctx) {
    if (!ctx->vars.tableHandle) return;
    VarEntry* t = static_cast<VarEntry*>(GlobalLock(ctx->vars.tableHandle));
    if (!t) return;
    for (int i = 0; i < ctx->vars.capacity; ++i) {
        ValueCore& v = t[i].value;
        if ((v.type & VT_Q_ARRAY) && v.text) {
            ReleaseMyArray(ctx, &v.text, 1);
            v.type &= ~VT_Q_ARRAY;
        }
        if (v.type & VT_Q_VARIANT) {
            ComValueFree(v.type, &v);
            v.type &= ~(VT_Q_VARIANT | VT_Q_OBJECT);
        }
    }
    GlobalUnlock(ctx->vars.tableHandle);
}


// Operation 99. Extenders are notified while the table's values still exist and unloaded only
// after those are released. Each handle freed here is set to null in the context.
int OpShutdown(InitCall& call, HGLOBAL context, const char* text2) {
    if (!call.Lock(context)) return 0;
    ScriptContext* ctx = call.ctx;
    // text2 carries the address of a callback in this operation.
    ctx->host.hostCallback = reinterpret_cast<HostCallbackFn>(const_cast<char*>(text2));
    DllLoadFreeAll(ctx);
    LineCacheFree(ctx);
    if (ctx->extend.extenderCount) ExtenderShutdownNotify(ctx);
    ReleaseTableValues(ctx);
    RegKeyTableFree(ctx);
    DllCallbackFreeAll(ctx);
    DllStructFreeAll(ctx);
    FileLockHelperFree(ctx);
    if (ctx->extend.extenderCount) ExtenderUnloadAll(ctx);
    FileTableCloseAll(ctx);
    BinaryTableFreeAll(ctx);
    FreeUserFunctions(ctx);
    FreeCallPools(ctx);
    ErrorInfoFree(ctx);
    if (ctx->host.hostTexts) {
        GlobalFree(ctx->host.hostTexts);
        ctx->host.hostTexts = nullptr;
    }
    if (ctx->extend.functionRows) {
        GlobalFree(ctx->extend.functionRows);
        ctx->extend.functionRows = nullptr;
    }
    UserInputAllow(ctx, 1);
    InputRunEnd(ctx);
    for (int i = 0; i < 4; ++i) PumpMessages(ctx);
    ComContextCleanup(ctx);
    PumpMessages(ctx);
    if (ctx->system.ddeInUse) DDEShutdown(ctx);
    RunAsGrantsRemove(ctx);
    DlgPointForgetContext(ctx);
    DlgAboutForget(ctx);
    // This block is kept locked while it is held, hence the unlock before the free.
    if (ctx->system.savedEnvironment) {
        GlobalUnlock(ctx->system.savedEnvironment);
        GlobalFree(ctx->system.savedEnvironment);
        ctx->system.savedEnvironment = nullptr;
    }
    if (ctx->entry.msvfw32) {
        FreeLibrary(ctx->entry.msvfw32);
        ctx->entry.msvfw32 = nullptr;
        ctx->entry.drawDibOpen = ctx->entry.drawDibRealize = ctx->entry.drawDibDraw = ctx->entry.drawDibClose =
            nullptr;
    }
    return 1;
}

// Results -1 and -2 have fixed messages; for others the dialog shows errorName, passed through
// boxText.
void ShowIncludeFailure(ScriptContext* ctx, int result, const char* errorName) {
    if (result == -1 || result == -2) {
        ShowErrorDialog(ctx, nullptr, result == -1 ? MSG_COULD_NOT_ALLOCATE_OR_LOCK_WORK_BUFFER : MSG_INCLUDE_FILES_TOO_DEEPLY_NESTED_16_LEVELS, MSG_EXECUTION_ERROR, 13);
    } else {
        lstrcpynA(ctx->text.boxText, errorName, TEXTBUF);
        ShowErrorDialog(ctx, nullptr, 0, MSG_UNABLE_TO_ACCESS_OR_PROCESS_SPECIFIED, 13);
    }
}

}  // namespace

// Leaves the context without functions but ready for new definitions, with the counters back at
// their starting values.
void FreeUserFunctions(ScriptContext* ctx) {
    // Descriptors point at their body blocks: bodies first, then the
    // descriptor blocks (which stay locked for their whole life).
    for (int i = 0; i < MAX_UDF; ++i) {
        // UdfAt may return null for an index without a descriptor, so the full range can be walked
        // whatever functionCount says.
        UdfDescriptor* d = UdfAt(ctx, i);
        if (d && d->body) {
            GlobalFree(d->body);
            d->body = nullptr;
        }
    }
    for (int i = 0; i <= ctx->udf.lastBlock && i < 32; ++i) {
        if (ctx->udf.blocks[i]) {
            GlobalUnlock(ctx->udf.blocks[i]);
            GlobalFree(ctx->udf.blocks[i]);
            ctx->udf.blocks[i] = nullptr;
        }
    }
    // These pointers lead into the blocks just freed.
    for (void*& d : ctx->udf.table) d = nullptr;
    ctx->udf.functionCount = 0;
    ctx->udf.lastBlock = -1;
    LineCacheNewEpoch(ctx);  // names may now resolve otherwise
}

// What a, b and the two texts mean depends on the operation. Handles and addresses travel as
// 32-bit integers, so they must fit. A result of 0 means failure or an unknown operation; success
// is 65228 for the handshake, 76 for initialising and 1 for the rest.
extern "C" int __cdecl DoDaDllInit(HWND window, HGLOBAL context, int32_t a, int16_t operation, int32_t b,
                                   const char* text1, const char* text2) {
    InitCall call;
    switch (operation) {
    case 0: return OpHandshake(a);
    case 1: return OpInitialise(call, context, b, text1);
    case 2: return OpAttachTable(call, window, context, a, b);
    case 3: return OpAttachHeap(call, context, a, b, text2);
    case 99: return OpShutdown(call, context, text2);
    default: return 0;
    }
}

// Returns 0 when the run could not start and 1 once the statement loop has returned, whatever the
// script did. The script block is changed in place, so the host must pass a fresh copy for each
// run.
extern "C" int __cdecl ProcessDaBatBuffer(HWND window, HGLOBAL context, HGLOBAL script, HostCallbackFn callback,
                                          KeywordRecord* functionTable) {
    auto* ctx = context ? static_cast<ScriptContext*>(GlobalLock(context)) : nullptr;
    if (!ctx) return 0;
    ctx->host.hostWindow = window;
    char* text = script ? static_cast<char*>(GlobalLock(script)) : nullptr;
    if (!text) {
        GlobalUnlock(context);
        return 0;
    }
    uint32_t capacity = uint32_t(GlobalSize(script));
    uint32_t len = uint32_t(strnlen(text, capacity));
    // A byte order mark, FF FE or FE FF, shows a UTF-16 script. It is converted within the same
    // block, and len becomes the length of the result.
    if (len > 1 && ((uint8_t(text[0]) == 0xFF && uint8_t(text[1]) == 0xFE) ||
                    (uint8_t(text[0]) == 0xFE && uint8_t(text[1]) == 0xFF))) {
        int n = ConvertUnicodeScript(ctx, text, capacity);
        if (n <= 0) {
            GlobalUnlock(script);
            GlobalUnlock(context);
            return 0;
        }
        len = uint32_t(n);
    }
    // strnlen returns the capacity when it finds no zero: 100 text bytes in a 100-byte block are
    // refused.
    if (len >= capacity) {
        // A text without its terminating zero is never read past its block.
        GlobalUnlock(script);
        GlobalUnlock(context);
        return 0;
    }
    NormalizeLineEnds(text);
    // ExpandIncludes works on the handle, so the text is unlocked first and its address fetched
    // again afterwards.
    GlobalUnlock(script);

    // Each run starts clean: nothing of an earlier run's error reaches it.
    ctx->err.error = 0;
    ctx->err.secondaryError = 0;
    ctx->run.pendingLineError = 0;
    ctx->udf.definitionOpen = 0;
    ctx->udf.definitionSkipped = 0;
    LineCacheNewEpoch(ctx);  // the host's function table may differ

    // A result of 0 or less counts as failure, otherwise it is the new length. An empty script
    // skips the step.
    if ((ctx->run.includeOptions & 1) && len > 0) {
        char errorName[260];
        int r = ExpandIncludes(ctx, script, ctx->udf.scriptFile, nullptr, errorName, 0);
        if (r <= 0) {
            ShowIncludeFailure(ctx, r, errorName);
            GlobalUnlock(context);
            return 0;
        }
        len = uint32_t(r);
    }
    text = static_cast<char*>(GlobalLock(script));
    if (!text) {
        GlobalUnlock(context);
        return 0;
    }
    // Must follow the line-end and include steps, which read plain text. The terminating zero is
    // included, so 10 characters make 11 bytes; the statement loop gets the length without it.
    ScrambleScriptBuffer(ctx, text, len + 1);
    GlobalUnlock(script);

    VarEntry* table = ctx->vars.tableHandle ? static_cast<VarEntry*>(GlobalLock(ctx->vars.tableHandle)) : nullptr;
    if (!table) {
        GlobalUnlock(context);
        return 0;
    }
    // Points into the locked table, which must stay locked until the run and its clean-up are
    // over.
    ctx->host.varTable = table;
    ctx->heap.base = ctx->heap.commitBase;
    if (!ctx->heap.base) {
        GlobalUnlock(ctx->vars.tableHandle);
        GlobalUnlock(context);
        return 0;
    }
    HWND parent = window ? GetParent(window) : nullptr;
    ctx->host.ownerWindow = parent ? parent : window;
    ctx->host.hostCallback = callback;
    ctx->host.hostFunctionTable = functionTable;

    // The context outlives a run, so cancel requests, nesting depths and handler modes of the
    // previous script are reset here.
    ctx->run.cancelRequest = 0;
    ctx->run.cancelNotice = 0;
    ctx->dialogs.stateWords[0] = ctx->dialogs.stateWords[1] = 0;
    ctx->dialogs.buttonNamesSet = ctx->dialogs.buttonNamesSetW = 0;
    ctx->run.debugStep = 0;
    ctx->run.depth = 0;
    ctx->run.nestingFlag = 0;
    ctx->err.errorMode = 1;
    ctx->run.exclusive = 0;
    ctx->run.statementKind = 0;
    ctx->run.debugSkip = 0;
    ctx->err.lastError = 0;
    ctx->run.singleLineIf = -1;
    ctx->udf.callNesting = 0;
    ctx->udf.callDepth = 0;
    ctx->run.currentCursor = ctx->run.waitCursor;
    ctx->run.showCancelMessage = 1;
    ctx->err.cancelHandlerMode = -1;
    ctx->err.errorHandlerMode = 0;

    WaitWithPump(ctx, 20);
    PumpMessages(ctx);
    SetCursor(ctx->run.waitCursor);
    resultants result;
    // Gives the result a defined state, so that it can be released after the loop even if no
    // statement set it.
    ClearValue(&result);
    int32_t lineStart = 0, position = 0;
    RunStatementLoop(ctx, &result, script, len, &lineStart, &position);
    InputRunEnd(ctx);
    // This and the loop variables are released while varTable is still valid; only then is the
    // pointer cleared and the table unlocked.
    ReleaseValue(ctx, &result, 0, VK_VALUE);
    DropOpenLoopVariables(ctx);
    ctx->run.currentCursor = ctx->run.arrowCursor;
    WaitWithPump(ctx, 20);
    PumpMessages(ctx);
    SetCursor(ctx->run.arrowCursor);
    ctx->host.varTable = nullptr;
    GlobalUnlock(ctx->vars.tableHandle);
    GlobalUnlock(context);
    return 1;
}
