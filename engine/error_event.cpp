// error_event.cpp: ErrorEvent and DropWild.
#include "engine/error_event.h"
#include "dialogs/dialog_services.h"
#include "engine/builtins.h"
#include "engine/error_dialog.h"
#include "engine/errors.h"
#include "engine/evaluator.h"
#include "engine/messages.h"
#include "engine/values.h"
#include "system/system_services.h"

#include <stdio.h>
#include <string.h>

namespace {

// ErrorEvent leaves this code in LastError and in the error word once it has shown the error
// itself, so that later readers can tell a reported error from one still waiting as 1668, 2669 or
// 3670.
const int kReportedByErrorEvent = CTRL_REPORTED_BY_ERROR_EVENT;

}  // namespace

// Nothing is stored until severity and number have both passed. Severity is tested first, so when
// both are wrong 1666 is the word that stays.
int ErrorEvent(ScriptContext* ctx, int severity, int number, const char* text) {
    int word;
    switch (severity) {
    case -1: word = MSG_MINOR_USER_DEFINED_ERROR; break;
    case -2: word = MSG_MODERATE_USER_DEFINED_ERROR; break;
    case -3: word = MSG_SEVERE_USER_DEFINED_ERROR; break;
    default: SetError(ctx, MSG_ERROREVENT_INVALID_SEVERITY); return 0;
    }
    if (number < 7000 || number > 7999) {
        SetError(ctx, MSG_ERROREVENT_INVALID_ERROR_CODE);
        return 0;
    }
    if (!text) text = "";
    ctx->err.secondaryError = number;
    lstrcpynA(ctx->err.userErrorText, text, sizeof ctx->err.userErrorText);

    if ((ctx->err.errorMode == 0 && severity == -1) || ctx->err.errorHandlerMode != 0) {
        // The per-line driver passes it over or hands it to the handler.
        SetError(ctx, word);
        return 1;
    }

    snprintf(ctx->text.boxHeading, TEXTBUF, "%s  %d: %s", MessageText(ctx, MSG_USER_DEFINED_ERROR, 1), number, ctx->err.userErrorText);
    lstrcpynA(ctx->text.boxText, ctx->err.userErrorText, TEXTBUF);
    // A severe error, or error mode 1, gets the one-button form; errorShown below then stays as it
    // was, whatever the answer.
    bool stop = ctx->err.errorMode == 1 || severity == -3;
    INT_PTR answer = RunErrorBox(ctx, ctx->host.hostWindow, stop);
    // The extra text was collected for this report; left in place it would turn up in the next
    // one.
    ErrorInfoFree(ctx);
    // Reported: LastError and the handlers find the user's number behind 9016.
    ctx->err.lastError = kReportedByErrorEvent;
    SetError(ctx, kReportedByErrorEvent);
    if (!stop && answer != IDCANCEL && answer != IDC_ERR_WEBPAGE) ctx->err.errorShown = 1;
    return 1;
}

// "temp*" is cut to the prefix "temp" and drops Temp1 and TEMPLATE alike; "*" alone leaves an
// empty prefix, which fits every slot in use from 1 up. A pattern without the star drops nothing.
int DropWild(ScriptContext* ctx, const char* pattern) {
    if (!pattern || !pattern[0] || !ctx->host.varTable) return 0;
    char p[32];
    lstrcpynA(p, pattern, sizeof p);
    size_t len = strlen(p);
    if (p[len - 1] != '*') return 0;
    p[--len] = 0;
    VarEntry* t = ctx->host.varTable;
    int dropped = 0;
    int count = ctx->vars.count;
    for (int i = 1; i < count; ++i) {
        VarEntry& e = t[i];
        if (e.value.type == 0 || strlen(e.name) < len) continue;
        if (len && CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, e.name, int(len), p, int(len)) != CSTR_EQUAL)
            continue;
        if (IsPendingAssignTarget(ctx, i)) continue;
        ReleaseValue(ctx, &e.value, i, VK_VAR);
        memset(&e, 0, sizeof e);
        // Other variables keep their indexes, so a dropped slot stays behind as a zeroed hole;
        // only dropping the last slot shortens the table.
        if (i == ctx->vars.count - 1) --ctx->vars.count;
        ++dropped;
    }
    return dropped;
}

void BiErrorEvent(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    if (ErrorEvent(ctx, ArgInt(pack, 1), ArgInt(pack, 2), ArgText(ctx, pack, 3))) SetResultInt(result, 1);
}

void BiDropWild(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)wide;
    SetResultInt(result, DropWild(ctx, ArgText(ctx, pack, 1)));
}
