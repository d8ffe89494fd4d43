// extender_call.cpp: ExtenderCall, the one call path of extender functions,
// host functions and host hooks: the services record, the argument form of
// each interface level, and the turning of a negative answer into an error
// (the extender error dialog, the Execute box, or the per-line driver).
#include "extend/extender_internal.h"
#include "engine/error_dialog.h"
#include "engine/errors.h"
#include "engine/keywords.h"
#include "engine/messages.h"
#include "engine/numtext.h"
#include "extend/dllservices.h"
#include "system/system_services.h"

#include <stdio.h>
#include <string.h>

namespace {

// The internal-error box of a missing entry (message 837 over the text).
void InternalErrorBox(ScriptContext* ctx, int textId) {
    MessageBoxOrLog(ctx, GetFocus(), MessageText(ctx, textId, 1), MessageText(ctx, MSG_INTERNAL_ERROR, 2),
                    MB_ICONEXCLAMATION | MB_SETFOREGROUND);
}

// The error of a statement given to Execute: its own box unless the Execute
// error mode keeps it quiet. Answers 1 to go on.
int ReportInExecute(ScriptContext* ctx) {
    // Mode 0 shows a box with OK and Cancel, mode 1 a box with OK alone, and mode 2 no box. Only
    // Cancel in mode 0 makes the answer 0.
    int mode = ctx->err.executeErrorMode;
    if (mode != 2) {
        char title[TEXTBUF];
        snprintf(title, sizeof title, "EXECUTE::%s", ctx->extend.errorText);
        UINT flags = MB_ICONEXCLAMATION | MB_SETFOREGROUND | (mode == 1 ? MB_OK : MB_OKCANCEL);
        if (ctx->settings.sounds && !ctx->settings.quietMode) PlayWaveForm(ctx, "SystemHand", 99);
        // Input is allowed while the box is up so that the user can answer it. A result below zero
        // means there is no earlier state to put back.
        int restore = UserInputAllow(ctx, 1);
        int answer = MessageBoxOrLog(ctx, ctx->host.hostWindow, ctx->run.linePointer ? ctx->run.linePointer : "",
                                     title, flags);
        if (restore >= 0) UserInputAllow(ctx, restore);
        if (mode == 0 && answer == IDCANCEL) {
            SetError(ctx, CTRL_CANCEL);
            return 0;
        }
    }
    // Reached after OK and in mode 2 alike: the error word gives way to the one for an error
    // already reported, and the script goes on.
    SetError(ctx, CTRL_REPORTED_BY_EXTENDER);
    ctx->err.lastError = CTRL_REPORTED_BY_EXTENDER;
    ctx->err.errorShown = 1;
    return 1;
}

// The extender error dialog. Answers 1 when the script goes on.
int ReportInDialog(ScriptContext* ctx, bool severe) {
    snprintf(ctx->text.boxHeading, TEXTBUF, "%s  %s", MessageText(ctx, MSG_QEL_EXTENDER_ERROR, 1), ctx->extend.errorText);
    lstrcpynA(ctx->text.boxText, ctx->run.linePointer ? ctx->run.linePointer : "", TEXTBUF);
    // A severe answer stops the script whatever the error mode is; in mode 1 minor and moderate
    // ones do so too.
    bool stop = ctx->err.errorMode == 1 || severe;
    INT_PTR answer = RunErrorBox(ctx, ctx->host.hostWindow, stop);
    ErrorInfoFree(ctx);
    SetError(ctx, CTRL_REPORTED_BY_EXTENDER);
    ctx->err.lastError = CTRL_REPORTED_BY_EXTENDER;
    // Cancel and the web page button end the script just as a stop does; errorShown is set only
    // when it goes on.
    if (stop || answer == IDCANCEL || answer == IDC_ERR_WEBPAGE) return 0;
    ctx->err.errorShown = 1;
    return 1;
}

// A negative entry result r: the error word, the extender's own number
// behind it, and the report.
int ReportNegative(ScriptContext* ctx, int r) {
    // A starting value: -1, -2, -3 and answers below -7 replace it in the next lines, -4 to -7 in
    // the switch. An answer of -9, for example, counts as severe.
    SetError(ctx, MSG_CMD_EXTENDER_OUT_OF_MEMORY_TO_SAVE);
    ctx->err.secondaryError = 999;
    if (r == -1) SetError(ctx, MSG_CMD_EXTENDER_MINOR_ERROR_OCCURRED);
    else if (r == -2) SetError(ctx, MSG_CMD_EXTENDER_MODERATE_ERROR_OCCURRED);
    else if (r == -3 || r < -7) SetError(ctx, MSG_CMD_EXTENDER_SEVERE_ERROR_OCCURRED);
    // The text may open with the extender's own number and a colon. head holds nine characters and
    // the null, so "1234: No such host" is first cut to "1234: No " and then to "1234", and
    // secondaryError becomes 1234. Where TextToInt gives 0, the 999 stays.
    char head[10];
    lstrcpynA(head, ctx->extend.errorText, sizeof head);
    char* colon = strchr(head, ':');
    if (colon) *colon = 0;
    int n = TextToInt(head);
    if (n) ctx->err.secondaryError = n;
    // These four answers have a fixed meaning and end here, without a box and whatever the error
    // modes say.
    switch (r) {
    case -4: SetError(ctx, MSG_CMD_EXTENDER_OUT_OF_MEMORY_TO_SAVE); return 0;
    case -5: SetError(ctx, CTRL_CANCEL); return 0;
    case -6: SetError(ctx, CTRL_HOST_STOP); return 0;
    case -7: SetError(ctx, MSG_CMD_EXTENDER_ERROR_CREATING_ARRAY); return 0;
    default: break;
    }
    bool severe = r < -2;
    // The quiet cases are tested first, so neither the Execute box nor the dialog appears for
    // them.
    if (ctx->err.errorMode == 0 && r == -1) return 0;   // the per-line driver passes it over
    if (ctx->err.errorHandlerMode != 0) return 0;       // left to the error handler
    if (ctx->run.executeFlag) return ReportInExecute(ctx);
    return ReportInDialog(ctx, severe);
}

// Where a call goes: the entry address, the level that picks the argument form, the function code
// and the address of the slot's data. The defaults serve the host callback, which has no slot: it
// is called in the form of level 4 with a null slotData.
struct Target {
    int      level = 4;
    void*    entry = nullptr;
    void*    slotData = nullptr;
    int32_t  code = 0;
};

// Finds the extender entry of a row id; false after the internal-error box.
bool ExtenderTarget(ScriptContext* ctx, int id, Target& t) {
    // A function id is EXTENDER_ID_BASE plus the row index. ExtenderCall has checked the id range;
    // the compare with functionRowCount keeps out rows not yet filled.
    uint32_t row = uint32_t(id - EXTENDER_ID_BASE);
    uint32_t rowId = 0;
    bool found = false;
    if (row < ctx->extend.functionRowCount) {
        KeywordRecord* rows = ExtenderRowsLock(ctx);
        if (rows) {
            // Only the id is copied, so the table can be unlocked before the extender runs.
            rowId = rows[row].id;
            found = true;
            ExtenderRowsUnlock(ctx);
        }
    }
    // A row id is (slot + 1) * 10000 plus the function number, as EnumerateFunctions builds it:
    // 30015 gives slot 30015 / 10000 - 1 = 2 and code 15. A row not found takes EXTENDER_SLOTS,
    // and an id below 10000 wraps round to a huge unsigned slot; both fail the range test.
    uint32_t slot = found ? rowId / 10000 - 1 : EXTENDER_SLOTS;
    if (slot < EXTENDER_SLOTS && ctx->extend.extenders[slot].module) {
        ExtenderSlot& s = ctx->extend.extenders[slot];
        const char* name = ExtenderEntryName(s.level);
        t.entry = name ? reinterpret_cast<void*>(GetProcAddress(s.module, name)) : nullptr;
        t.level = s.level;
        t.slotData = &s.slotData;
        t.code = int32_t(rowId % 10000);
    }
    if (t.entry) return true;
    InternalErrorBox(ctx, 864);
    return false;
}

}  // namespace

// The callers keep the record in a local variable, so its address is good only during the entry
// call. The answer routines are handed the same record, which carries ctx and result.
void FillServices(ScriptContext* ctx, ExtenderServices& s, resultants* result) {
    // Zeroed first so that a field not set below reads as null or 0.
    memset(&s, 0, sizeof s);
    s.ctx = ctx;
    s.result = result;
    s.version = EXTENDER_SERVICES_VERSION;
    s.size = sizeof s;
    s.dllServices = reinterpret_cast<void*>(&DLLServices);
    s.contextHandle = ctx->host.contextHandle;
    s.runAsToken = ctx->extend.runAsToken;
    s.hostWindow = ctx->host.ownerWindow ? ctx->host.ownerWindow : ctx->host.hostWindow;
    s.varAccess = reinterpret_cast<void*>(&ExtSvcVarAccess);
    s.arrayElement = reinterpret_cast<void*>(&ExtSvcArrayElement);
    s.arrayInfo = reinterpret_cast<void*>(&ExtSvcArrayInfo);
    s.addErrorInfo = reinterpret_cast<void*>(&ExtSvcAddErrorInfo);
    s.binaryBuffer = reinterpret_cast<void*>(&ExtSvcBinaryBuffer);
    s.varAccessW = reinterpret_cast<void*>(&ExtSvcVarAccessW);
    s.arrayToAnsi = reinterpret_cast<void*>(&ExtSvcArrayToAnsi);
    s.arrayToWide = reinterpret_cast<void*>(&ExtSvcArrayToWide);
    s.arraySwap = reinterpret_cast<void*>(&ExtSvcArraySwap);
}

// Each copy is cut to the size of its own buffer and ends with a null; a null text empties all
// three. ReportNegative and both report boxes read errorText.
void SetExtenderErrorText(ScriptContext* ctx, const char* text) {
    if (!text) text = "";
    lstrcpynA(ctx->extend.errorText, text, sizeof ctx->extend.errorText);
    lstrcpynA(ctx->extend.errorTextCopy, text, sizeof ctx->extend.errorTextCopy);
    lstrcpynA(ctx->err.userErrorText, text, sizeof ctx->err.userErrorText);
}

// These are decorated stdcall names, whose number is the size of the arguments in bytes: level 1
// takes 12 arguments of 4 bytes, 48, and the later form takes 10, 40. Level 100005 is level 5 plus
// the 100000 that QueryExtender adds for UTF-16.
const char* ExtenderEntryName(int level) {
    switch (level) {
    case 1: return "_QELExtender@48";
    case 2: case 3: case 4: case 5: return "_QELExtender2@40";
    case 100005: return "_QELExtender2W@40";
    default: return nullptr;
    }
}

// The memory is moveable, so row pointers hold only until the unlock. Room for EXTENDER_ROWS rows
// is taken at once and the table does not grow.
KeywordRecord* ExtenderRowsLock(ScriptContext* ctx) {
    if (!ctx->extend.functionRows) {
        ctx->extend.functionRows = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, EXTENDER_ROWS * sizeof(KeywordRecord));
        ctx->extend.functionRowCount = 0;
        if (!ctx->extend.functionRows) return nullptr;
    }
    return static_cast<KeywordRecord*>(GlobalLock(ctx->extend.functionRows));
}

void ExtenderRowsUnlock(ScriptContext* ctx) {
    if (ctx->extend.functionRows) GlobalUnlock(ctx->extend.functionRows);
}

// Picks the target by the range of the id, then the argument form by level: s1 to s5 serve level 1
// and calls without records, the records serve the rest. Answers 1 also after a reported error
// that lets the script go on.
int ExtenderCall(ScriptContext* ctx, int id, resultants* result, const char* s1, const char* s2, const char* s3,
                 const char* s4, const char* s5, ExtenderArg* records, int count) {
    ExtenderServices svc;
    FillServices(ctx, svc, result);
    Target t;
    // Negative ids are hooks and reach the callback unchanged; host functions count from 0, so
    // HOST_ID_BASE + 3 arrives as 3. Without a callback the call does nothing and succeeds.
    if (id < 0 || (id >= HOST_ID_BASE && id <= HOST_ID_LAST)) {
        if (!ctx->host.hostCallback) return 1;
        t.entry = reinterpret_cast<void*>(ctx->host.hostCallback);
        t.code = id < 0 ? id : id - HOST_ID_BASE;
    } else if (id >= EXTENDER_ID_BASE && id <= EXTENDER_ID_LAST) {
        if (!ExtenderTarget(ctx, id, t)) return 0;
    } else {
        return 1;
    }
    HWND owner = ctx->host.hostWindow;
    HINSTANCE module = ctx->host.hostModule;
    // A failure reported without a text of its own must not show the text
    // of an earlier call.
    ctx->extend.errorText[0] = 0;
    int r;
    if (t.level == 1) {
        r = reinterpret_cast<ExtenderEntry1Fn>(t.entry)(owner, module, EXTENDER_TAG, t.code,
                                                        reinterpret_cast<void*>(&ExtenderAnswerV1), &svc, t.slotData,
                                                        s1, s2, s3, s4, s5);
    } else if (!records) {
        // Hooks and host functions called from inside the processor.
        ExtenderArg texts[16];
        memset(texts, 0, sizeof texts);
        const char* s[5] = {s1, s2, s3, s4, s5};
        // Null texts are passed as empty strings; the records after the fifth stay zero.
        for (int i = 0; i < 5; ++i) {
            texts[i].flags = VT_Q_TEXT;
            texts[i].text = const_cast<char*>(s[i] ? s[i] : "");
        }
        ExtenderArg last;
        memset(&last, 0, sizeof last);
        r = reinterpret_cast<ExtenderEntry2Fn>(t.entry)(owner, module, EXTENDER_TAG, t.code,
                                                        reinterpret_cast<void*>(&ZolvarAnswer), &svc, t.slotData,
                                                        texts, 5, &last);
    } else if (t.level <= 3) {
        ExtenderV2Args v2;
        if (!ExtenderArgsToV2(ctx, records, v2)) return 0;
        ExtenderArgV2 last;
        memset(&last, 0, sizeof last);
        r = reinterpret_cast<ExtenderEntry2Fn>(t.entry)(owner, module, EXTENDER_TAG, t.code,
                                                        reinterpret_cast<void*>(&ExtenderAnswerV2), &svc, t.slotData,
                                                        v2.v, count, &last);
        // The copy back reads the element blocks held in v2, so it must come before they are
        // freed. It runs for negative answers too.
        ExtenderArrayCopyBack(ctx, records, v2);
        ExtenderArgsFree(ctx, v2);
    } else {
        // Level 100005 and host functions with records also come this way. The copies made here
        // must be released after the entry returns, whatever it answers.
        if (!ExtenderComArgsPrepare(ctx, records, count)) return 0;
        ExtenderArg last;
        memset(&last, 0, sizeof last);
        r = reinterpret_cast<ExtenderEntry2Fn>(t.entry)(owner, module, EXTENDER_TAG, t.code,
                                                        reinterpret_cast<void*>(&ZolvarAnswer), &svc, t.slotData,
                                                        records, count, &last);
        ExtenderComArgsRelease(records, count);
    }
    // r is only the status, and 0 or more is success; a function's value is delivered through the
    // answer routine.
    if (r >= 0) return 1;
    return ReportNegative(ctx, r);
}
