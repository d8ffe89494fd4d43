// intcontrol.cpp: the IntControl built-in. A script reads and changes the
// engine-wide options of its context through numbered requests; each
// setting answers its previous value as text. Numbers that name no request
// go to the host's "intcontrol" function when the host offers one.
#include "system/intcontrol.h"
#include "engine/builtins.h"
#include "engine/call_stack.h"
#include "engine/errors.h"
#include "engine/keywords.h"
#include "engine/messages.h"
#include "engine/numtext.h"
#include "extend/extend_services.h"
#include "system/terminate.h"

#include <limits.h>
#include <stdio.h>
#include "engine/error_event.h"

#include <string.h>

namespace {

// Carries out numbered requests that read or change a context's options. BiIntControl puts the
// arguments into a Request, both as text and as numbers, and Dispatch picks a helper by the
// request number. Most helpers write the previous value to q.answer before storing the new one,
// and BiIntControl returns that text unless q.answered says that the result is already set.
// Numbers without a case go to IntControlAction and, if it declines, to ForwardToHost.
typedef IntControlRequest Request;

void AnswerInt(Request& q, int32_t v) { IntToText(v, q.answer, 10); }

// The settings of requests 4, 5, 7, 12, 28 and 33 answer one character.
void AnswerChar(Request& q, int32_t v) {
    // Right only for values 0 to 9, which become a single digit.
    q.answer[0] = char('0' + v);
    q.answer[1] = 0;
}

// A setting with a range of accepted values: answers the previous value and
// stores p1 when it lies in the range (or equals the one extra value).
void RangeSetting(Request& q, int32_t& field, int32_t low, int32_t high, bool extra = false, int32_t extraValue = 0) {
    // Must run before the store, since field is the live setting. A value out of range is no
    // error: with 9 stored, a p1 of -1 for request 46 answers "9" and changes nothing.
    AnswerInt(q, field);
    int32_t v = q.p[1];
    if ((v >= low && v <= high) || (extra && v == extraValue)) field = v;
}

void SwitchSetting(Request& q, int32_t& field) {
    AnswerChar(q, field);
    // Any number but 0 switches on, so -5 is stored as 1.
    field = q.p[1] != 0 ? 1 : 0;
}

void ShareMode(Request& q, int32_t& field) {
    AnswerInt(q, field);
    if (q.p[1] > 3) {
        SetError(q.ctx, MSG_INTCONTROL_39_40_INVALID_SHARE_MODE);
        return;
    }
    // A negative number only reads the mode.
    if (q.p[1] >= 0) field = q.p[1];
}

void ItemDelimiter(Request& q) {
    EngineSettings& s = q.ctx->settings;
    q.answer[0] = s.itemDelimiter;
    q.answer[1] = 0;
    const char* t = q.text[1];
    size_t len = strlen(t);
    // An empty text only reads the delimiter.
    if (len == 0) return;
    if (len > 1) {
        SetError(q.ctx, MSG_INTCONTROL_29_INVALID_DELIMITER_CHARACTER);
        return;
    }
    s.itemDelimiter = t[0];
    wchar_t w = 0;
    // If the byte does not convert to one character, its value is widened instead. The step
    // through uint8_t prevents sign extension: byte 0xE9 becomes 0x00E9 and not 0xFFE9.
    if (MultiByteToWideChar(s.codePage, 0, t, 1, &w, 1) == 1) s.itemDelimiterW = w;
    else s.itemDelimiterW = wchar_t(uint8_t(t[0]));
}

void QuietModeSetting(Request& q) {
    EngineSettings& s = q.ctx->settings;
    AnswerInt(q, s.quietMode);
    if (q.p[1] == 0 || q.p[1] == 1) s.quietMode = q.p[1];
    // Independent of the mode, so the log file can be changed even when p1 is not accepted.
    if (q.text[2][0]) lstrcpynA(s.quietLogFile, q.text[2], MAX_PATH);
}

// Serves requests 72 (cancel) and 73 (error), which differ only in the fields used.
void HandlerMode(Request& q, bool cancel) {
    ErrorState& e = q.ctx->err;
    int32_t& mode = cancel ? e.cancelHandlerMode : e.errorHandlerMode;
    char* name = cancel ? e.cancelHandler : e.errorHandler;
    AnswerInt(q, mode);
    // Stands before the range check, so a script can ask for this with an invalid mode and leave
    // the mode as it is.
    if (q.p[2] == 1) ErrorInfoFree(q.ctx);
    if (q.p[1] < 0 || q.p[1] > 3) return;
    mode = q.p[1];
    // Mode 3 is the one that takes a handler name, cut to 30 characters.
    if (mode == 3) lstrcpynA(name, q.text[3], 31);
}

void TerminationFlags(Request& q) {
    EngineSettings& s = q.ctx->settings;
    // In decimal: the flags go past 9.
    AnswerInt(q, s.terminationFlags);
    s.terminationFlags = q.p[1];
    const char* t = q.text[2];
    // Only the two lowest bits select the exit text: 2 and 6 store it, 3 does not. An empty text
    // or "0" keeps the earlier one.
    if ((q.p[1] & 3) == 2 && t[0] && strcmp(t, "0") != 0) lstrcpynA(s.exitText, t, 256);
}

void DialogLook(Request& q) {
    EngineSettings& s = q.ctx->settings;
    AnswerChar(q, s.dialogLook);
    // 2 stays 2 and any other nonzero number becomes 1, so 7 gives 1.
    s.dialogLook = q.p[1] == 2 ? 2 : q.p[1] != 0 ? 1 : 0;
}

void SendKeyDelay(Request& q) {
    EngineSettings& s = q.ctx->settings;
    AnswerInt(q, s.sendKeyDelay);
    if (q.p[1] >= 0) s.sendKeyDelay = q.p[1];
    if (q.p[2] >= 0) s.mousePressTime = q.p[2];
}

void DialogFrame(Request& q) {
    EngineSettings& s = q.ctx->settings;
    AnswerInt(q, s.dialogFrameOptions);
    if (q.p[1] >= 0) s.dialogFrameOptions = q.p[1];
    // Stored whatever p1 holds, even when a negative p1 keeps the frame options.
    s.dialogCloseValue = q.p[2];
}

void ErrorWebPage(Request& q) {
    EngineSettings& s = q.ctx->settings;
    AnswerInt(q, s.errorWebPage);
    if (q.p[1] == 0 || q.p[1] == 1) s.errorWebPage = q.p[1];
    const char* t = q.text[2];
    // An empty text or "0" leaves the stored address alone.
    if (t[0] && strcmp(t, "0") != 0) lstrcpynA(s.errorWebAddress, t, 256);
}

void BoxPosition(Request& q) {
    EngineSettings& s = q.ctx->settings;
    // Leaves q.answer untouched, so the script gets the preset "1" and not the old position.
    for (int i = 0; i < 4; ++i) s.boxPosition[i] = q.p[i + 1];
    s.boxPositionSet = 1;
}

void WindowDelays(Request& q) {
    EngineSettings& s = q.ctx->settings;
    // The conditional yields the field itself, so the chosen delay is both answered and changed.
    RangeSetting(q, q.p[2] == 1 ? s.winCloseDelay : s.winWaitDelay, 0, INT_MAX);
}

void ExecuteErrorMode(Request& q) {
    EngineSettings& s = q.ctx->settings;
    RangeSetting(q, s.executeErrorMode, 0, 2);
    // Copied after the range check, so the error state never receives a rejected value.
    q.ctx->err.executeErrorMode = s.executeErrorMode;
}

void SendInputInUse(Request& q) {
    EngineSettings& s = q.ctx->settings;
    if (q.p[1] == 1) s.sendInputInUse = 1;
    else if (q.p[1] == 0) s.sendInputInUse = 0;
}

void StatisticsRequest(Request& q) {
    if (q.p[1] < 0) {
        SetError(q.ctx, MSG_INTCONTROL_77_INVALID_REQUEST);
        return;
    }
    int n = StatisticsReport(q.ctx, q.result, q.p[1], ArgValue(q.pack, 3), 0);
    if (HasError(q.ctx)) return;
    // The report may have put text or an array into the result; q.answered then keeps BiIntControl
    // from overwriting it. Otherwise the returned number is the answer.
    if (q.result->type & (VT_Q_TEXT | VT_Q_WIDE | VT_Q_ARRAY)) {
        q.answered = true;
        return;
    }
    AnswerInt(q, n);
}

void OpenFileHandle(Request& q) {
    AnswerInt(q, 0);
    if (q.p[1] == 0) return;
    for (const FileHandleSlot& f : q.ctx->files)
        if (f.handle && int32_t(uintptr_t(f.handle)) == q.p[1]) {
            AnswerInt(q, q.p[1]);
            return;
        }
}

// A number that names no request of this table: the host's "intcontrol"
// function, or 3171.
void ForwardToHost(Request& q) {
    ScriptContext* ctx = q.ctx;
    const KeywordRecord* rows = ctx->host.hostFunctionTable;
    // A row with nameLen 0 ends the table, and the second limit keeps the function id within the
    // host's range. The id is HOST_ID_BASE plus the row index, so the order of rows matters.
    for (int i = 0; rows && rows[i].nameLen != 0 && i <= HOST_ID_LAST - HOST_ID_BASE; ++i) {
        if (strcmp(rows[i].name, "intcontrol") != 0) continue;
        char number[16];
        IntToText(q.number, number, 10);
        ExtenderCall(ctx, HOST_ID_BASE + i, q.result, number, q.text[1], q.text[2], q.text[3], q.text[4], nullptr,
                     0);
        q.answered = true;
        return;
    }
    // Removes the preset "1", which would look like success.
    q.answer[0] = 0;
    SetError(ctx, MSG_INTCONTROL_INVALID_INTCONTROL_OPCODE);
}

// Numbers listed here skip the switch in Dispatch, so a new request must be taken off this list as
// well as given a case.
bool IsUnassigned(int n) {
    if (n <= 0 || n > 101) return true;
    switch (n) {
    case 2: case 3: case 6: case 9: case 10: case 11: case 27: case 55: case 86: case 95: case 99: case 100:
        return true;
    default: return n >= 14 && n <= 19;
    }
}


void Dispatch(Request& q) {
    EngineSettings& s = q.ctx->settings;
    if (IsUnassigned(q.number)) {
        ForwardToHost(q);
        return;
    }
    switch (q.number) {
    case 4: SwitchSetting(q, s.fileBoxNeedsFile); break;
    case 5: SwitchSetting(q, s.hiddenFilesInLists); break;
    case 7: SwitchSetting(q, s.debugOutputLines); break;
    case 12: TerminationFlags(q); break;
    case 28: DialogLook(q); break;
    case 29: ItemDelimiter(q); break;
    case 33: SwitchSetting(q, s.itemBoxMultiSelect); break;
    case 35: SendKeyDelay(q); break;
    case 38: QuietModeSetting(q); break;
    case 39: ShareMode(q, s.fileShareRead); break;
    case 40: ShareMode(q, s.fileShareWrite); break;
    case 41: RangeSetting(q, s.fourDigitYear, 0, 1); break;
    case 43: RangeSetting(q, s.sendKeyWaitIdle, 0, 1); break;
    case 45: RangeSetting(q, s.sendKeyConsoleQuick, 0, 1); break;
    case 46: RangeSetting(q, s.winFindRetries, 0, INT_MAX); break;
    case 49: DialogFrame(q); break;
    case 50: ErrorWebPage(q); break;
    // The full range accepts any number, so a negative value is stored and does not merely read.
    case 51: RangeSetting(q, s.runCreationFlags, INT_MIN, INT_MAX); break;
    case 52: RangeSetting(q, s.boxGuiFont, 0, 1); break;
    case 53: RangeSetting(q, s.fileLineTerminator, 0, 4); break;
    case 61: RangeSetting(q, s.foregroundMethodActivate, 0, 5); break;
    // -2 is accepted besides 0 to 5.
    case 62: RangeSetting(q, s.foregroundMethodDialog, 0, 5, true, -2); break;
    case 63: BoxPosition(q); break;
    // Read only: p1 is ignored.
    case 64: AnswerInt(q, s.runExitCode); break;
    case 65: RangeSetting(q, s.fileReadBufferSize, 0, INT_MAX, true, -2); break;
    case 70: WindowDelays(q); break;
    case 72: HandlerMode(q, true); break;
    case 73: HandlerMode(q, false); break;
    case 74: RangeSetting(q, s.runIdleWait, 0, INT_MAX); break;
    case 77: StatisticsRequest(q); break;
    case 85: RangeSetting(q, s.option85, 0, 2); break;
    case 87: ExecuteErrorMode(q); break;
    case 88: SendInputInUse(q); break;
    case 91: RangeSetting(q, s.wildcardMode, 0, 2); break;
    case 94: OpenFileHandle(q); break;
    case 47: AnswerInt(q, TerminateAppByName(q.ctx, q.text[1], 0, 0)); break;
    case 48: AnswerInt(q, TerminateAppByName(q.ctx, q.text[1], 1, 0)); break;
    // Modes 0 and 1 belong to requests 47 and 48, so a p2 of 0 becomes mode 2 here.
    case 56: AnswerInt(q, TerminateAppByName(q.ctx, q.text[1], q.p[2] + 2, q.p[3])); break;
    default:
        if (!IntControlAction(q)) ForwardToHost(q);
        break;
    }
}

}  // namespace

void BiIntControl(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)wide;
    Request q;
    q.ctx = ctx;
    q.result = result;
    q.pack = pack;
    q.number = ArgInt(pack, 1);
    q.text[0] = "";
    // Slot 0 holds the request number, so p[1] and text[1] are the script's second argument.
    q.p[0] = q.number;
    for (int i = 1; i <= 4; ++i) {
        const char* t = ArgText(ctx, pack, i + 1);
        // Never null, so the helpers can use strlen and strcmp without a test.
        q.text[i] = t ? t : "";
        // Only the first 18 characters count as a number.
        char head[19];
        lstrcpynA(head, q.text[i], sizeof head);
        q.p[i] = TextToInt(head);
    }
    // The answer of requests that write none of their own, such as 63 and 88.
    lstrcpynA(q.answer, "1", sizeof q.answer);
    q.answered = false;
    Dispatch(q);
    if (!q.answered) SetResultText(ctx, result, q.answer);
}
