// trace.cpp: the debug trace file and its records: what a statement did,
// its value and error, calls and returns, ErrorMode changes and the end of
// a job. Each record opens the file, appends and closes it again.
#include "engine/trace.h"
#include "com/com_services.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/messages.h"
#include "engine/numtext.h"
#include "engine/structure_stack.h"
#include "engine/udf.h"
#include "engine/values.h"
#include "extend/extend_tables.h"
#include "textdata/clock.h"

#include <stdio.h>
#include <string.h>

namespace {

// Stands for the debugger output; never a real handle.
char g_debuggerOutput;
// The address of a private variable serves as the handle: it differs from INVALID_HANDLE_VALUE,
// and TraceFileWrite, TraceFileWriteBytes and TraceFileClose compare with it before they call the
// file API.
HANDLE DebuggerHandle() { return reinterpret_cast<HANDLE>(&g_debuggerOutput); }

const int kLineShown = 2042;    // characters of a traced line
// ValueText adds one byte for the NUL; StatementLabel's buffer has eight more, which leaves room
// for both quotes and the NUL (1280 + 3 = 1283 of 1288).
const int kValueShown = 1280;   // characters of a traced value

// Pieces of one record, written as they come.
struct Writer {
    // Borrowed: whoever builds the Writer opens the file before and closes it after.
    HANDLE file;
    void Put(const char* s) const { TraceFileWrite(file, s); }
    void Line(const char* s) const {
        Put(s);
        Put("\r\n");
    }
};

void Stars(const Writer& w, int n) {
    char s[81];
    // The cap leaves s[80] for the NUL. n must not be negative, as it becomes a size.
    if (n > 80) n = 80;
    memset(s, '*', size_t(n));
    s[n] = 0;
    w.Put(s);
}

// Milliseconds since the first record. The unsigned subtraction stays right when the tick count
// wraps: start 0xFFFFFFF0 and now 0x10 give 32.
uint32_t Elapsed(ScriptContext* ctx) { return GetTickCount() - ctx->trace.startTick; }

}  // namespace

const char* ErrorModeName(int mode) {
    switch (mode) {
    case 0: return "@OFF";
    case 1: return "@CANCEL";
    case 2: return "@NOTIFY";
    default: return "???";
    }
}

namespace {

// A message text in a buffer of our own (the context's message buffers are
// shared with everything else).
const char* Msg(ScriptContext* ctx, int id, char* out, int size) {
    // Cuts the text to size - 1 characters and ends it with a NUL. Answering out lets a call stand
    // as an argument of snprintf.
    lstrcpynA(out, MessageText(ctx, id, 2), size);
    return out;
}


// The last statement's value as records show it: "<array>", or its text (at
// most 1280 characters), between double quotes when it has a string form.
void ValueText(ScriptContext* ctx, char* out, int size) {
    resultants* v = &ctx->run.lastResult;
    out[0] = 0;
    // The array flag wins over all others, and the placeholder gets no quotes.
    if (v->type & VT_Q_ARRAY) {
        lstrcpynA(out, "<array>", size);
        return;
    }
    // Taken from the value before the conversion below, so a number stays bare although it gains a
    // text form: the integer 5 shows as 5, the string 5 as "5".
    bool quoted = (v->type & (VT_Q_TEXT | VT_Q_WIDE)) != 0;
    char shown[kValueShown + 1];
    shown[0] = 0;
    if (v->type & VT_Q_TEXT) {
        xstrcpy(ctx, shown, v->text ? HeapPtr(ctx, v->text) : "", int(sizeof shown));
    } else if (v->type & VT_Q_HASVALUE) {
        // The text form is made on a copy: the value itself stays as the
        // statement left it (the Debug dialog may describe it next).
        resultants copy = *v;
        // True once the copy holds a VARIANT of its own, which must then be cleared at the end.
        bool ownVariant = false;
        if (copy.type & VT_Q_VARIANT) {
            // The struct copy duplicated the VARIANT's raw pointers. VariantCopy clears its
            // destination first, so without this reset it would release what the original value
            // still holds.
            VariantInit(&copy.variant);
            ownVariant = SUCCEEDED(VariantCopy(&copy.variant, &v->variant));
            // Without a VARIANT of its own the copy must not claim one; the conversion then has
            // just the remaining flags to go by.
            if (!ownVariant) copy.type &= ~(VT_Q_VARIANT | VT_Q_OBJECT);
        }
        // Keeps the error word over the conversion, so that a value which can't be shown as text
        // doesn't leave an error in the running script.
        ErrorWordKeeper keep(ctx, ErrorKeep::Always);
        if (ValueToText(ctx, &copy) && copy.text) xstrcpy(ctx, shown, HeapPtr(ctx, copy.text), int(sizeof shown));
        keep.Restore();
        // Only the forms the conversion added belong to the copy.
        if ((copy.type & VT_Q_TEXT) && copy.text) VFree(ctx, copy.text);
        // The original had no text form in this branch, so a text is new; a wide form may still be
        // the original's block, and freeing that would leave the last result dangling.
        if ((copy.type & VT_Q_WIDE) && !(v->type & VT_Q_WIDE) && copy.wide) VFree(ctx, copy.wide);
        if (ownVariant) VariantClear(&copy.variant);
    }
    if (quoted) snprintf(out, size_t(size), "\"%s\"", shown);
    else lstrcpynA(out, shown, size);
}

// The function or script that a call record names.
const char* CallName(ScriptContext* ctx) {
    // TraceCallWork fills callName just for the time of its own record and dialog. At other times
    // the name comes from the running function (kind 13) or the current script file.
    if (ctx->trace.callName[0]) return ctx->trace.callName;
    if (ctx->run.statementKind == 13) {
        UdfDescriptor* d = UdfAt(ctx, ctx->udf.runningFunction);
        return d ? d->name : "";
    }
    return ctx->udf.scriptFile;
}

// Writes a record after the first one. ErrorMode and banner records are complete in themselves;
// the other types share one sequence: function heading, line, label, error and, for the end types,
// the closing lines. Parts that don't apply are left out.
void RecordBody(ScriptContext* ctx, const Writer& w, int type, int value) {
    char msg[TEXTBUF];
    char text[TEXTBUF + 64];
    bool hasLine = ctx->trace.lastLine[0] != 0;
    int kind = ctx->run.statementKind;
    bool callKind = kind == 13 || kind == 14;
    // Kinds 13 and 14 are calls, and a clear outcome means the return from one. The calling line
    // is then not written again; a blank line takes its place before the label.
    bool leaving = callKind && !ctx->run.statementOutcome;
    // Option bit 1 leaves the elapsed times out of the headings and the lines.
    bool timesOff = (ctx->trace.options & 1) != 0;

    if (type == TR_ERRORMODE) {
        snprintf(text, sizeof text, "\r\n********** ErrorMode: %s **********\r\n", ErrorModeName(ctx->err.errorMode));
        w.Put(text);
        return;
    }
    if (type == TR_BANNER) {
        w.Put("\r\n");
        w.Line(Msg(ctx, value, msg, sizeof msg));
        return;
    }
    if (type < TR_LINE || type > TR_CALL) return;

    int running = ctx->udf.runningFunction;
    // A heading comes when the running function is not the one last traced. Call records are
    // exempt, since their label names the function itself.
    if (type != TR_CALL && running >= 0 && running != ctx->udf.lastTracedFunction) {
        UdfDescriptor* d = UdfAt(ctx, running);
        Msg(ctx, MSG_IN_UDF, msg, sizeof msg);
        if (timesOff) snprintf(text, sizeof text, "\r\n--- %s (%s) ---\r\n", msg, d ? d->name : "");
        else snprintf(text, sizeof text, "\r\n--- (%lu) %s (%s) ---\r\n", (unsigned long)Elapsed(ctx), msg,
                      d ? d->name : "");
        w.Put(text);
        SYSTEMTIME now;
        GetLocalTime(&now);
        char when[160];
        TimeDateText(ctx, now, when, sizeof when);
        w.Line(when);
        // Remembered so that the next records from the same function go without a heading.
        ctx->udf.lastTracedFunction = int16_t(running);
    }

    char label[TEXTBUF];
    StatementLabel(ctx, 0, label, sizeof label);

    if (hasLine && !leaving) {
        char line[kLineShown + 1];
        lstrcpynA(line, ctx->trace.lastLine, sizeof line);
        // Works on the local copy, so lastLine keeps its marker bytes. Cutting the line may split
        // a marker from its target, which WriteJumpMarkers handles by stopping there.
        WriteJumpMarkers(line);
        w.Put("\r\n");
        w.Line(line);
        if (!timesOff) {
            // Has no line end, so the label written next stands on the same line: "(1500) " is 1.5
            // seconds after the first record.
            snprintf(text, sizeof text, "(%lu) ", (unsigned long)Elapsed(ctx));
            w.Put(text);
        }
    } else if (callKind) {
        w.Put("\r\n");
    }
    if (hasLine) w.Line(label);

    char error[TEXTBUF + 64];
    if (ErrorLabel(ctx, 1, error, sizeof error)) {
        w.Put("\r\n");
        w.Line(error);
    }

    if (type == TR_END || type == TR_ERROR_END || type == TR_CODE_END) {
        // A negative runningFunction means that no user-defined function is running, so the job
        // itself ends; otherwise the end record just closes the function.
        if (running < 0) {
            // Bit 1 of value comes from TraceTextEndWork, when the structure level is not back.
            if (value & 1) w.Put("\r\n********** Warning: Structure level not 0 **********\r\n");
            // TraceLevelEndWork has added LEVEL_END_MARK to the error copy, so the normal-end code
            // is compared with the mark included. Other control codes get the end-of-job line
            // alone.
            if (type == TR_END || (type == TR_CODE_END && ctx->err.lastStatementError == LEVEL_END_MARK + CTRL_NORMAL_END)) {
                snprintf(text, sizeof text, "\r\n--- %s ---\r\n", Msg(ctx, MSG_NORMAL_TERMINATION, msg, sizeof msg));
                w.Put(text);
            }
            snprintf(text, sizeof text, "\r\n;;;%s;;;\r\n", Msg(ctx, MSG_END_OF_JOB, msg, sizeof msg));
            w.Put(text);
        } else {
            UdfDescriptor* d = UdfAt(ctx, running);
            snprintf(text, sizeof text, "\r\n--- %s (%s) ---\r\n", Msg(ctx, MSG_LEAVING_UDF, msg, sizeof msg), d ? d->name : "");
            w.Put(text);
        }
    }
}

// The first record of a trace: the banner and the header, nothing else.
void FirstRecord(ScriptContext* ctx, const Writer& w, int type) {
    ctx->trace.startTick = GetTickCount();
    // Zero means "no record yet" to TraceRecord; a real tick count of 0 would make the next record
    // write the banner again.
    if (!ctx->trace.startTick) ctx->trace.startTick = 1;
    char msg[TEXTBUF];
    Msg(ctx, type == TR_DUMP_BANNER ? MSG_ERROR_DUMP_INITIALIZED : MSG_DEBUG_INITIALIZED, msg, sizeof msg);
    w.Put("\r\n");
    Stars(w, 60);
    w.Put("\r\n\r\n");
    w.Line(msg);
    TraceWriteHeader(ctx, w.file);
    // In a normal trace the banner text stands in as the previous line. For an error dump lastLine
    // already holds the failing line, which the record after the banner needs.
    if (type != TR_DUMP_BANNER) lstrcpynA(ctx->trace.lastLine, msg, TEXTBUF);
}

}  // namespace

HANDLE TraceFileOpen(ScriptContext* ctx) {
    if (!ctx->trace.file[0]) return INVALID_HANDLE_VALUE;
    // The debugger name matches in any letter case.
    if (lstrcmpiA(ctx->trace.file, TRACE_DEBUGGER_NAME) == 0) return DebuggerHandle();
    // OPEN_ALWAYS keeps what an existing file holds and creates a missing one. Share mode 0 makes
    // the open fail while another handle to the file is in use; the caller then drops its record.
    HANDLE h = CreateFileA(ctx->trace.file, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The file pointer starts at 0, so without this the record would overwrite the beginning of
    // the trace.
    if (h != INVALID_HANDLE_VALUE) SetFilePointer(h, 0, nullptr, FILE_END);
    return h;
}

void TraceFileWrite(HANDLE file, const char* text) {
    if (file == INVALID_HANDLE_VALUE || !text || !*text) return;
    if (file == DebuggerHandle()) {
        OutputDebugStringA(text);
        return;
    }
    DWORD written = 0;
    WriteFile(file, text, DWORD(strlen(text)), &written, nullptr);
}

void TraceFileWriteBytes(HANDLE file, const char* bytes, DWORD count) {
    if (file == INVALID_HANDLE_VALUE || !bytes || !count) return;
    if (file == DebuggerHandle()) {
        // The debugger output takes texts: pieces up to each NUL.
        for (DWORD i = 0; i < count;) {
            char piece[1024];
            // A piece holds up to 1023 bytes plus its NUL: 2500 bytes without a NUL go out as
            // 1023, 1023 and 454.
            DWORD n = 0;
            while (i < count && bytes[i] && n < sizeof piece - 1) piece[n++] = bytes[i++];
            piece[n] = 0;
            // A piece is empty when the bytes start with a NUL; the loop below then skips the run
            // of NULs, so each round moves on.
            if (n) OutputDebugStringA(piece);
            while (i < count && !bytes[i]) ++i;
        }
        return;
    }
    DWORD written = 0;
    WriteFile(file, bytes, count, &written, nullptr);
}

void TraceFileClose(HANDLE file) {
    if (file != INVALID_HANDLE_VALUE && file != DebuggerHandle()) CloseHandle(file);
}

void WriteJumpMarkers(char* text) {
    for (char* p = text; *p; ++p) {
        // Plain char may be signed, and 159 would then read as -97 and match nothing.
        uint8_t c = uint8_t(*p);
        if (c != 159 && c != 158) continue;
        // The marker and its four target bytes make exactly five characters.
        int n = 1;
        while (n < 5 && p[n]) ++n;
        // Fewer than five characters remain before the NUL, as in a line cut short. Writing the
        // word would run over the terminator.
        if (n < 5) break;
        memcpy(p, c == 159 ? "goto " : "gosub", 5);
        // Together with the loop's own step this passes the whole word: a marker at index 3 fills
        // 3 to 7, and the scan goes on at 8.
        p += 4;
    }
}

void DescribeValueType(ScriptContext* ctx, uint32_t flags, int variantType, char* out) {
    if (flags == 0) {
        strcpy(out, "UNDEFINED");
        return;
    }
    // Matches the declared flag alone. Beside other flags it adds no part to the name.
    if (flags == VT_Q_DECLARED) {
        strcpy(out, "UNINITIALIZED");
        return;
    }
    out[0] = 0;
    // File and binary-buffer values carry the integer flag too, so INT is named just when neither
    // of those flags is set.
    bool integer = (flags & VT_Q_INT) != 0;
    if (integer && !(flags & (VT_Q_FILE | VT_Q_BINBUF))) strcat(out, "INT/");
    if (flags & VT_Q_TEXT) strcat(out, "STRING/");
    if (integer && (flags & VT_Q_FILE)) strcat(out, "FILE/");
    if (flags & VT_Q_FLOAT) strcat(out, "FLOAT/");
    if (integer && (flags & VT_Q_BINBUF)) strcat(out, "BINBUF/");
    if (flags & VT_Q_ARRAY) strcat(out, "ARRAY/");
    // An object is named as such even when the variant flag is also set.
    if (flags & VT_Q_OBJECT) {
        strcat(out, "COMOBJ/");
    } else if (flags & VT_Q_VARIANT) {
        char name[80];
        ComTypeName(ctx, variantType, name);
        strcat(out, "VARIANT_");
        strcat(out, name);
        strcat(out, "/");
    }
    if (flags & VT_Q_WIDE) strcat(out, "UNICODE/");
    if (flags & VT_Q_FOREACH) strcat(out, "COMTEMP/");
    // Each part ends in a slash and the last one is cut off: an integer with a text form gives
    // "INT/STRING/", then "INT/STRING". Flags that add no part, such as the file flag without the
    // integer flag, give UNKNOWN.
    size_t n = strlen(out);
    if (n == 0) strcpy(out, "UNKNOWN");
    else out[n - 1] = 0;
}

void StatementLabel(ScriptContext* ctx, int dialog, char* out, int size) {
    // Shared by the label lambdas and the direct Msg calls, so a second message overwrites the
    // first. The name passed to typed or followed points into it and stays good because the value
    // and type have their own buffers.
    char msg[TEXTBUF];
    char value[kValueShown + 8];
    char type[200];
    int kind = ctx->run.statementKind;
    bool yes = ctx->run.statementOutcome != 0;
    auto label = [&](int whenSet, int whenClear) { return Msg(ctx, yes ? whenSet : whenClear, msg, sizeof msg); };
    auto typed = [&](const char* name) {
        // "NAME TYPE => value" in the trace, "NAME=> value" in the dialog.
        DescribeValueType(ctx, ctx->run.lastResult.type, ctx->run.lastResult.variant.vt, type);
        ValueText(ctx, value, sizeof value);
        if (dialog) snprintf(out, size_t(size), "%s=> %s", name, value);
        else snprintf(out, size_t(size), "%s %s => %s", name, type, value);
    };
    auto followed = [&](const char* name, const char* gap) {
        ValueText(ctx, value, sizeof value);
        snprintf(out, size_t(size), "%s%s%s", name, gap, value);
    };
    out[0] = 0;
    // Kinds this switch doesn't know leave out empty.
    switch (kind) {
    case 0: typed(Msg(ctx, MSG_VALUE, msg, sizeof msg)); break;
    case 1:
        // A true condition shows its value; a false one gets its message alone.
        if (yes) followed(label(MSG_TRACE_TRUE, MSG_TRACE_FALSE_SKIPPED), " ");
        else lstrcpynA(out, label(MSG_TRACE_TRUE, MSG_TRACE_FALSE_SKIPPED), size);
        break;
    case 2: lstrcpynA(out, Msg(ctx, MSG_STATEMENT_SKIPPED, msg, sizeof msg), size); break;
    case 3: lstrcpynA(out, label(MSG_WHILE_TRUE, MSG_WHILE_FALSE), size); break;
    case 4: lstrcpynA(out, Msg(ctx, MSG_END_OPERATOR, msg, sizeof msg), size); break;
    case 5: followed(Msg(ctx, MSG_SWITCH, msg, sizeof msg), ""); break;
    case 6: lstrcpynA(out, label(MSG_BREAKING, MSG_BREAK_IGNORED), size); break;
    case 7: lstrcpynA(out, label(MSG_CONTINUING, MSG_CONTINUE_IGNORED), size); break;
    case 8: followed(label(MSG_FOR_TRUE, MSG_FOR_FALSE), ""); break;
    case 9:
        // Kind 9 covers both directions: outcome set is a Gosub, perhaps to a cancel (1) or error
        // (2) handler, and outcome clear is the Return with its value.
        if (yes) {
            int handler = ctx->err.gosubHandlerKind;
            char which[TEXTBUF] = "";
            // Goes into its own buffer because msg takes the Gosub text next.
            if (handler == 1 || handler == 2) Msg(ctx, handler == 1 ? MSG_CANCEL_HANDLER : MSG_ERROR_HANDLER, which, sizeof which);
            Msg(ctx, MSG_GOSUB, msg, sizeof msg);
            if (which[0]) snprintf(out, size_t(size), "%s %s", msg, which);
            else lstrcpynA(out, msg, size);
        } else {
            typed(Msg(ctx, MSG_RETURN_VALUE, msg, sizeof msg));
        }
        break;
    case 10: lstrcpynA(out, label(MSG_IF_DO_TRUE, MSG_IF_DO_FALSE), size); break;
    case 11: lstrcpynA(out, label(MSG_ELSE_DO_TRUE, MSG_ELSE_DO_FALSE), size); break;
    case 12: followed(label(MSG_CASE_TRUE, MSG_CASE_FALSE), ""); break;
    case 13: snprintf(out, size_t(size), "%s (%s)", label(MSG_CALLING_UDF, MSG_RETURNING_FROM_UDF), CallName(ctx)); break;
    case 14: snprintf(out, size_t(size), "%s (%s)", label(MSG_CALLING_SCRIPT, MSG_RETURNING_FROM_SCRIPT), CallName(ctx)); break;
    case 15: lstrcpynA(out, label(MSG_ELSEIF_DO_TRUE, MSG_ELSEIF_DO_FALSE), size); break;
    default: break;
    }
}

int ErrorLabel(ScriptContext* ctx, int withText, char* out, int size) {
    out[0] = 0;
    int copy = ctx->err.lastStatementError;
    // No error, or the end of a level with nothing wrong: zero, the bare mark, and the mark with
    // the normal-end code.
    if (copy == 0 || copy == LEVEL_END_MARK || copy == LEVEL_END_MARK + CTRL_NORMAL_END) return 0;
    bool terminal = copy > LEVEL_END_MARK;
    // Takes the mark off again: LEVEL_END_MARK + 1234 is terminal error 1234, while a plain 1234
    // is the same error suppressed.
    int n = copy >= LEVEL_END_MARK ? copy - LEVEL_END_MARK : copy;
    // This code just says that an error was reported; the number to show is in secondaryError.
    if (n == CTRL_REPORTED_FIRST) n = ctx->err.secondaryError;
    char msg[TEXTBUF];
    char text[TEXTBUF];
    int shown = n;
    text[0] = 0;
    if (IsExtenderError(n)) {
        Msg(ctx, terminal ? MSG_TERMINAL_EXTENDER_ERROR : MSG_EXTENDER_ERROR_SUPPRESSED, msg, sizeof msg);
        // For extender and user errors the shown number is the secondary one, and the text comes
        // from their own stores instead of the message table.
        shown = ctx->err.secondaryError;
        lstrcpynA(text, ctx->extend.errorText, sizeof text);
    } else if (IsUserError(n)) {
        Msg(ctx, terminal ? MSG_TERMINAL_USER_DEFINED_ERROR : MSG_USER_DEFINED_ERROR_SUPPRESSED, msg, sizeof msg);
        shown = ctx->err.secondaryError;
        lstrcpynA(text, ctx->err.userErrorText, sizeof text);
    } else if (n == CTRL_REPORTED_IN_UDF) {
        // A suppressed error from inside a function gets its message alone, without number or
        // text.
        if (!terminal) {
            lstrcpynA(out, Msg(ctx, MSG_UDF_ERROR_SUPPRESSED, msg, sizeof msg), size);
            return 1;
        }
        Msg(ctx, MSG_TERMINAL_UDF_ERROR_OCCURRED_JOB_EXITING, msg, sizeof msg);
        shown = ctx->err.secondaryError;
        lstrcpynA(text, MessageText(ctx, shown, 2), sizeof text);
    } else {
        Msg(ctx, terminal ? MSG_TERMINAL_QEL_ERROR : MSG_QEL_ERROR_SUPPRESSED, msg, sizeof msg);
        lstrcpynA(text, MessageText(ctx, n, 2), sizeof text);
    }
    if (withText && text[0]) snprintf(out, size_t(size), "%s%d (%s)", msg, shown, text);
    else snprintf(out, size_t(size), "%s%d", msg, shown);
    return 1;
}

void TraceRecord(ScriptContext* ctx, int type, int value) {
    // Checks the file name but not the mode: error dumps in mode 2 come through here as well, so
    // other callers test TraceOn first.
    if (!ctx->trace.file[0]) return;
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    HANDLE file = TraceFileOpen(ctx);
    if (file == INVALID_HANDLE_VALUE) {
        keep.Dismiss();
        return;  // the record is lost, silently
    }
    Writer w{file};
    // The first call writes the banner and header in place of the record asked for. For a TR_LINE
    // before the first statement there is no earlier statement to describe.
    if (ctx->trace.startTick == 0) FirstRecord(ctx, w, type);
    else RecordBody(ctx, w, type, value);
    TraceFileClose(file);
}

void TraceWriteText(ScriptContext* ctx, int kind, const char* text, int force) {
    if (!ctx->trace.file[0] || !(force || ctx->trace.mode == 1)) return;
    HANDLE file = TraceFileOpen(ctx);
    if (file == INVALID_HANDLE_VALUE) return;
    Writer w{file};
    char dollars[81];
    memset(dollars, '$', 80);
    dollars[80] = 0;
    w.Put("\r\n");
    if (kind == 4) w.Line(dollars);
    w.Line(text ? text : "");
    if (kind == 4) w.Line(dollars);
    TraceFileClose(file);
}

void TraceBeforeLineWork(ScriptContext* ctx, const char* line) {
    // While EnclosingSkip answers non-zero, neither a record is written nor lastLine changed.
    if (!TraceOn(ctx) || EnclosingSkip(ctx) != 0) return;
    // Must come before lastLine changes: the record describes the previous statement, whose line,
    // value and error are still in the context. The line about to run gets its record at the next
    // call.
    TraceRecord(ctx, TR_LINE, 0);
    lstrcpynA(ctx->trace.lastLine, line, TEXTBUF);
}

void TraceLevelEndWork(ScriptContext* ctx, const char* line) {
    int e = ctx->err.error;
    // True for plain error numbers below the control codes and for the codes of errors already
    // reported. Other non-zero values are control codes that end a run.
    bool isError = (e != 0 && e < CTRL_NORMAL_END) || (e >= CTRL_REPORTED_FIRST && e <= CTRL_REPORTED_LAST);
    // The copy of the error word says "terminal" while the final records
    // are written and the last Debug step is shown.
    uint16_t copy = ctx->err.lastStatementError;
    // RecordBody and ErrorLabel recognise the terminal form by this mark. The old copy goes back
    // at the end, so a return added in between would leave the mark behind.
    ctx->err.lastStatementError = uint16_t(copy + LEVEL_END_MARK);
    // Mode 1 without option bit 2 closes the running trace. Mode 2, or mode 1 with that bit, takes
    // the branch below instead, which writes an error dump and only when there is an error.
    if (ctx->trace.mode == 1 && ctx->trace.file[0] && !(ctx->trace.options & 2)) {
        if (e == 0) {
            TraceRecord(ctx, TR_END, 0);
        } else if (isError) {
            TraceRecord(ctx, TR_ERROR_END, 0);
            // An error reported in a function gets the end record at this level but no dumps.
            if (e != CTRL_REPORTED_IN_UDF) {
                TraceDumpStructureStack(ctx, 0);
                TraceDumpSettingsIni(ctx);
            }
        } else {
            TraceRecord(ctx, TR_CODE_END, 0);
        }
        if (e == MSG_UNINITIALIZED_VARIABLE_UNDEFINED_FUNCTION_OR) TraceDumpFunctionTable(ctx, 0);
    } else if (isError && ctx->trace.file[0] &&
               ((ctx->trace.mode == 1 && (ctx->trace.options & 2)) || ctx->trace.mode == 2)) {
        // Set before the banner, which leaves lastLine alone in a dump, so that the TR_ERROR_END
        // record shows the failing line.
        lstrcpynA(ctx->trace.lastLine, line ? line : "", TEXTBUF);
        TraceRecord(ctx, TR_DUMP_BANNER, 0);
        TraceRecord(ctx, TR_ERROR_END, 0);
        if (e != CTRL_REPORTED_IN_UDF) TraceDumpVariables(ctx, 1);
    }
    // The last dialog step comes at a normal end or an error outside functions; other control
    // codes end without it. A zero e passes the first comparison.
    if (ctx->run.debugStep && (e < CTRL_NORMAL_END || isError) && ctx->udf.runningFunction < 0) {
        char last[TEXTBUF];
        char msg[TEXTBUF];
        snprintf(last, sizeof last, ";;;%s;;;", Msg(ctx, MSG_END_OF_JOB, msg, sizeof msg));
        ShowDebugDialog(ctx, last);
    }
    ctx->err.lastStatementError = copy;
}

void TraceTextEndWork(ScriptContext* ctx, int levelNotBack) {
    // The value becomes the structure-level warning in RecordBody.
    if (TraceOn(ctx)) TraceRecord(ctx, TR_END, levelNotBack ? 1 : 0);
    if (ctx->run.debugStep && ctx->udf.runningFunction < 0) {
        char last[TEXTBUF];
        char msg[TEXTBUF];
        snprintf(last, sizeof last, ";;;%s;;;", Msg(ctx, MSG_END_OF_JOB, msg, sizeof msg));
        ShowDebugDialog(ctx, last);
    }
}

int TraceCallWork(ScriptContext* ctx, int kind, int entering, int callType, const char* name) {
    // Kind and outcome are set before the record and the dialog, as both describe the call from
    // them.
    ctx->run.statementKind = kind;
    ctx->run.statementOutcome = entering ? 1 : 0;
    lstrcpynA(ctx->trace.callName, name ? name : "", sizeof ctx->trace.callName);
    if (TraceOn(ctx)) {
        // Callback banners come ahead of the call record, and just on entry to a function;
        // TraceCallLeave passes call type 0.
        if (entering && kind == 13 && callType == 1) TraceRecord(ctx, TR_BANNER, MSG_DIALOG_CALLBACK_TRIGGERED);
        if (entering && kind == 13 && callType == 3) TraceRecord(ctx, TR_BANNER, MSG_COM_EVENT_CALLBACK_TRIGGERED);
        TraceRecord(ctx, TR_CALL, 0);
    }
    int answer = 1;
    // Stepping works without a trace, too. With no dialog the answer stays 1 and the script goes
    // on.
    if (ctx->run.debugStep) answer = ShowDebugDialog(ctx);
    // Cleared so that later labels find the name through CallName's fallbacks and not this call's.
    ctx->trace.callName[0] = 0;
    return answer;
}
