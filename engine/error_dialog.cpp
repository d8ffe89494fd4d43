// error_dialog.cpp: the error report. The heading is the error number and
// its text; the body is the statement line (or a title message).
#include "engine/error_dialog.h"
#include "engine/errors.h"
#include "engine/messages.h"

#include <stdio.h>

int ShowErrorDialog(ScriptContext* ctx, HWND owner, int titleId, int errorNumber, int severity) {
    if (!owner) owner = ctx->host.hostWindow;
    if (ctx->err.errorMode == 0 && severity == 1) return 1;
    if (titleId >= 100) lstrcpynA(ctx->text.boxText, MessageText(ctx, titleId, 2), TEXTBUF);
    if (errorNumber >= 100)
        snprintf(ctx->text.boxHeading, TEXTBUF, "%d:  %s", errorNumber, MessageText(ctx, errorNumber, 2));
    else
        ctx->text.boxHeading[0] = 0;
    bool stop = ctx->err.errorMode == 1 || severity == 13;
    UINT flags = stop ? (MB_ICONSTOP | MB_SETFOREGROUND) : (MB_OKCANCEL | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
    // ---- Not built yet: the error dialog with traceback and extra text; the
    // ---- report goes through the common message box until then.
    int answer = MessageBoxOrLog(ctx, owner, ctx->text.boxText, ctx->text.boxHeading, flags);
    if (ctx->err.errorMode == 1 || severity == 13 || answer == IDCANCEL) return 0;
    SetError(ctx, 0);
    return 1;
}
