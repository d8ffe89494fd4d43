// statement_loop.cpp: the statement loop. Blank lines, comments and labels
// are passed over; statements need the statement engine.
#include "engine/statement_loop.h"
#include "engine/errors.h"
#include "engine/pump.h"
#include "engine/script_text.h"

#include <string.h>

int32_t ReadScriptLine(ScriptContext*, const uint8_t* buf, int32_t pos, uint32_t base, char* out) {
    int n = 0;
    for (;;) {
        uint8_t c = UnscrambleByte(buf[pos], uint32_t(pos) + base);
        if (c == 0) {
            out[n] = 0;
            return n == 0 ? -1 : pos;
        }
        ++pos;
        if (c == '\n') break;
        if (n < MAX_LINE) out[n++] = char(c);
    }
    out[n] = 0;
    return pos;
}

int ExpandIncludes(ScriptContext*, HGLOBAL text, const char*, const char*, char* errorName, int) {
    // ---- Not built yet: #include lines are expanded by the statement engine.
    if (errorName) errorName[0] = 0;
    const char* p = static_cast<const char*>(GlobalLock(text));
    if (!p) return -1;
    int len = int(strlen(p));
    GlobalUnlock(text);
    return len;
}

int RunStatementLoop(ScriptContext* ctx, HGLOBAL script, int32_t pos, resultants* result) {
    const uint8_t* buf = static_cast<const uint8_t*>(GlobalLock(script));
    if (!buf) {
        SetError(ctx, 1588);
        ctx->run.lastRunError = ctx->err.error;
        return 0;
    }
    char line[MAX_LINE + 2];
    ctx->run.runningScript = script;
    while (!HasError(ctx) && !ctx->run.cancelRequest) {
        int32_t next = ReadScriptLine(ctx, buf, pos, 0, line);
        if (next < 0) break;
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p && *p != ';' && *p != ':') {
            // ---- Not built yet: statements end the run with 3046 until the
            // ---- statement engine exists.
            ctx->run.lineStart = pos + int32_t(p - line);
            SetError(ctx, 3046);
            break;
        }
        pos = next;
        PumpMessagesQuick(ctx);
    }
    GlobalUnlock(script);
    ctx->run.lastRunError = ctx->run.cancelRequest && !HasError(ctx) ? CTRL_CANCEL : ctx->err.error;
    ctx->run.lastRunResult = result ? result->ival : 0;
    return 1;
}
