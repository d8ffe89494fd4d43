// context.h: ScriptContext, the one record that holds the whole state of a
// processor instance. The host allocates it (a movable block of at least
// 64,652 bytes); every routine receives the locked pointer. Each subsystem
// owns its group, declared in that subsystem's own header.
#pragma once

#include "engine/qel_types.h"
#include "files/file_table.h"
#include "files/file_state.h"
#include "files/res_state.h"
#include "textdata/buffer_table.h"
#include "extend/extend_tables.h"
#include "com/com_state.h"
#include "dialogs/dialog_state.h"
#include "system/system_tables.h"
#include "system/engine_settings.h"

#define HOST_CONTEXT_MIN  64652
#define MAX_LINE          2048
#define TEXTBUF           2050
#define MAX_UDF           512
#define MAX_FRAMES        100
#define VARFRAME_SLOTS    101

typedef int(__stdcall* HostCallbackFn)(HWND owner, HINSTANCE hostModule, uint32_t tag, int32_t code,
                                       void* answer, void* services, void* slotData, void* records,
                                       int32_t count, void* last);

#pragma pack(push, 4)

struct HostLinks {
    VarEntry*      varTable;          // the locked current table
    HostCallbackFn hostCallback;
    HWND           hostWindow;
    HWND           ownerWindow;
    HGLOBAL        contextHandle;
    uint8_t        hostHooks;         // 1 idle, 2 each line, 4 Call, 8 script files
    HINSTANCE      hostModule;
    KeywordRecord* hostFunctionTable;
    HINSTANCE      libraryModule;
    char           hostId[20];        // first 19 characters of the host's text
    HGLOBAL        hostTexts;         // two texts of DLLServices service 0
};

struct VariableState {
    HGLOBAL      tableHandle;
    uint16_t     capacity;
    uint16_t     count;
    VarFrameSlot frames[VARFRAME_SLOTS];
    uint16_t     frameId;
    uint32_t     nextSerial;
    uint32_t     serial;
    uint32_t     tick;
};

struct UdfState {
    HGLOBAL  blocks[32];
    void*    table[MAX_UDF];           // UdfDescriptor of id 4000 + i
    int32_t  callNesting;
    int32_t  lastBlock;
    int32_t  functionCount;
    int16_t  runningFunction;
    int16_t  lastTracedFunction;
    int32_t  definitionOpen;
    int32_t  definitionSkipped;
    int32_t  callDepth;
    char     scriptFile[260];
    int32_t  bodyFlag;
};

struct RunState {
    char*          linePointer;
    char           debugLine[TEXTBUF];
    resultants     lastResult;
    int32_t        debugRect[4];
    int32_t        debugRectSet;
    int32_t        defaultWindowBottom;
    int32_t        debugSkip;
    int32_t        statementKind;
    int32_t        statementOutcome;  // 1 when the last condition held (the branch or loop was taken), for the trace
    int32_t        debugStep;
    char           debugVarText[256];  // first text of the Debug dialog's Show Var field
    int32_t        lastRunError;
    int32_t        lastRunResult;
    int32_t        lineStart;
    HCURSOR        currentCursor, waitCursor, arrowCursor;
    int32_t        exclusive;         // Exclusive mode: only a quick message pump between lines
    int32_t        cancelRequest;
    int32_t        showCancelMessage;
    TEXTMETRICA    fixedFont;
    int32_t        depth;
    StructureFrame stack[MAX_FRAMES + 1];
    int32_t        includeOptions;
    int32_t        cancelNotice;      // the cancel request wants the "terminated by user request" report
    int32_t        pendingLineError;  // an error found while reading the line, raised when it runs
    uint8_t        nestingFlag;
    HGLOBAL        runningScript;
    int32_t        statementPos;      // buffer position of the statement being run
    HGLOBAL        statementBuffer;
    int16_t        lineFunction;      // function whose body holds the running line, -1 the main script
    int32_t        dialogStatementPos;
    HGLOBAL        dialogStatementBuffer;
    int16_t        dialogFunction;
    int32_t        callerTraceMode;   // the trace mode of the calling level, back when a call returns
    int32_t        evaluatorOuter;    // assignAllowed of the running ProcessSubExpression (1: a statement's top)
    int32_t        singleLineIf;      // -1, or the truth of the single-line If a gosub left (back on Return)
    int32_t        enclosingState;    // skipping state of the top frame when the statement began
    int32_t        executeFlag;       // 1 while the text of an Execute statement runs
    uint32_t       lastLinePump;      // tick of the last dispatch between lines
    void*          lineCache;         // the compiled-line cache (engine/line_cache.h)
    uint32_t       lineCacheEpoch;    // changes when function tables change unseen by their counts
    uint32_t       knownArray;        // the array block last found live, and the live-block generation
    uint32_t       knownArrayGeneration;  // then (engine/array_store.cpp)
    HGLOBAL        heldScript;        // the script buffer a statement loop keeps locked across lines (script_hold.h)
    const uint8_t* heldBytes;         // its bytes while held
    uint32_t       heldSize;          // its size while held
    uint32_t       quietLines;        // lines since the last look at the clock that could run no outside code
    void*          driverBlocks;      // spare call blocks and the cache of read lines (call_pool.h)
    uint32_t       textSerial;        // changes when a heap block is freed or the held buffer let go
    uint32_t       appendBlock;       // the text the compiled append last left, its length, and
    uint32_t       appendLength;      // textSerial then (engine/compiled_expr.cpp)
    uint32_t       appendSerial;
    uint64_t       holdSerial;        // (never wraps) changes with every hold of a script buffer, its letting go, and every
                                      // write into one (engine/script_hold.h)
};

// Tokenizer flags (CurrentToken::flags).
enum : uint32_t {
    TOKF_NEW_VARIABLE   = 0x1,   // the next new variable is made as the integer -1
    TOKF_POINTER_PREFIX = 0x2,   // the next name only goes into entry 0, marked
    TOKF_OBJECT_CHAIN   = 0x4,   // a member chain follows a "*" (read by COM)
    TOKF_PERSISTENT     = 0x8,   // the next name gets the per-function prefix
};

struct CurrentToken {
    char     text[TEXTBUF + 2];  // up to 2050 bytes and a NUL
    int32_t  kind;               // TokenKind
    int32_t  id;                 // keyword id; kept from the last keyword token
    char*    readPos;            // next character to read
    char*    start;              // where the current token began (putback)
    uint32_t flags;              // TOKF_ bits
    int32_t  pendingAssign;      // the main script's pending assignment target, -1 none
    int32_t  varIndex;           // entry of the last variable token, -1 none
};

struct ErrorState {
    uint16_t error;           // the error word: message id (MSG_*) or control code (CTRL_*)
    uint16_t lastStatementError;  // the word the last statement left; +10000 while the level ends
    int32_t  errorMode;       // @OFF 0, @CANCEL 1, @NOTIFY 2
    int32_t  lastError;       // what LastError answers and the handler variables show
    int32_t  secondaryError;  // the number behind a control code or an extender's or ErrorEvent's error
    int32_t  cancelHandlerMode;  // 0 none, 1 goto, 2 gosub, 3 function; -1 a goto that stays armed
    int32_t  errorHandlerMode;   // 0 none, 1 goto, 2 gosub, 3 function
    char     cancelHandler[31];
    char     errorHandler[31];
    char     userErrorText[256];
    HGLOBAL  extraInfo;       // ExtraErrorInfo block, 1025 bytes
    int32_t  gosubHandlerKind;   // the handler the gosub frame serves: 1 Cancel, 2 error, 0 none
    int32_t  executeErrorMode;   // Execute's box for a statement's error: 0 OK/Cancel, 1 OK, 2 none
    int32_t  errorShown;      // the go-on flag: an error reported or passed over by its raiser
    char     lastBoxTitle[TEXTBUF];   // the last box written to the quiet-mode log
    char     lastBoxText[TEXTBUF];
    char     boxFile[260];            // the error line's file and line-number text (traceback)
    char     boxLineNumber[16];
    int32_t  webPageOffered;          // the error dialog shows its web-page button
};

struct HeapLinks {
    uint8_t*      base;
    uint8_t*      commitBase;
    uint32_t      sentinel;
    HostHeapInfo* hostInfo;
};

struct TextBuffers {
    char substitution[TEXTBUF];
    char varName[TEXTBUF];
    char number[TEXTBUF];
    char boxText[TEXTBUF];
    char boxHeading[TEXTBUF];
    char modulePath[TEXTBUF];
    char message1[TEXTBUF];
    char message2[TEXTBUF];
    char traceLine[1281];
    char key[16];
};

struct TraceState {
    int32_t  mode;            // 0 off, 1 on, 2 error dump
    char     file[260];
    char     lastLine[TEXTBUF];
    uint32_t startTick;
    int32_t  options;
    int32_t  debugShown;      // the Debug dialog has been shown in this context
    char     callName[260];   // function or script named by the call record being written
};

struct ScriptContext {
    HostLinks         host;
    VariableState     vars;
    UdfState          udf;
    RunState          run;
    CurrentToken      token;
    ErrorState        err;
    HeapLinks         heap;
    TextBuffers       text;
    EngineSettings    settings;
    TraceState        trace;
    // SubsystemTables
    FileHandleSlot    files[FILE_SLOTS];
    FileState         fileState;
    ResourceState     resState;
    BinaryBufferSlot  buffers[BINARY_SLOTS];
    ExtendTables      extend;
    SystemTables      system;
    DialogState       dialogs;
    ComState          com;
    SystemEntryPoints entry;
};

#pragma pack(pop)

static_assert(sizeof(ScriptContext) <= HOST_CONTEXT_MIN, "ScriptContext must fit the host's block");
