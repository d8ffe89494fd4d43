// labels.cpp: labels, Goto, Gosub and Return. A label is found by reading
// the script buffer from its start; the first Goto or Gosub that finds its
// label rewrites its own statement in the scrambled buffer into a marker
// byte and the target position, so that later runs of the line jump at once.
#include "engine/labels.h"
#include "engine/compiled_expr.h"
#include "engine/errors.h"
#include "engine/expression.h"
#include "engine/keywords.h"
#include "engine/line_values.h"
#include "engine/script_text.h"
#include "engine/statement_forms.h"
#include "engine/statement_exec.h"
#include "engine/statement_loop.h"
#include "engine/structure_stack.h"
#include "engine/udf.h"
#include "engine/values.h"
#include "com/com_services.h"

#include <string.h>

namespace {

const uint8_t kGotoMarker = 0x9F;
const uint8_t kGosubMarker = 0x9E;
const int kMaxLabel = 256;              // characters of a searched name that count
const int32_t kMaxTarget = 0xFFFFFF;    // what four 6-bit characters can hold

bool Begins(const char* line, const char* directive) {
    return _strnicmp(line, directive, strlen(directive)) == 0;
}

bool EndsName(char c) { return c == 0 || c == ' ' || c == '\t' || c == ';'; }

// Rewrites the Goto or Gosub at buffer position at into its marker and the
// target. Nothing is written unless the statement there still begins with
// "G" and holds five bytes on its line. false only when the buffer cannot
// be locked (3032).
bool RewriteJump(ScriptContext* ctx, HGLOBAL script, int32_t at, int32_t target) {
    if (at < 0 || target < 0 || target > kMaxTarget) return true;
    uint8_t* buf = static_cast<uint8_t*>(GlobalLock(script));
    if (!buf) {
        SetError(ctx, MSG_GOTO_UNABLE_TO_LOCK_MEMORY_FOR_BATCH);
        return false;
    }
    SIZE_T size = GlobalSize(script);
    uint32_t key = ScriptKeyOffset(ctx);
    uint32_t p = uint32_t(at);
    if (SIZE_T(p) + 5 <= size) {
        uint8_t plain[5];
        bool fits = true;
        for (int i = 0; i < 5; ++i) {
            plain[i] = UnscrambleByte(buf[p + i], key + p + i);
            if (plain[i] == 0 || plain[i] == '\n' || plain[i] == 26) fits = false;
        }
        if (fits && (plain[0] == 'G' || plain[0] == 'g')) {
            uint8_t out[5];
            out[0] = (plain[2] == 'T' || plain[2] == 't') ? kGotoMarker : kGosubMarker;
            out[1] = uint8_t(0x40 + ((target >> 18) & 63));
            out[2] = uint8_t(0x40 + ((target >> 12) & 63));
            out[3] = uint8_t(0x40 + ((target >> 6) & 63));
            out[4] = uint8_t(0x40 + (target & 63));
            for (int i = 0; i < 5; ++i) buf[p + i] = ScrambleByte(out[i], key + p + i);
            // What was found unchanged in the held bytes is to be compared again.
            ++ctx->run.holdSerial;
        }
    }
    GlobalUnlock(script);
    return true;
}

// Whether the statement's text in the line is what the buffer holds at its
// position: only then may the buffer be rewritten there. (A line whose text
// changed, by a substitution of "%%" for example, must not be.)
bool BufferMatchesLine(StatementArgs& a) {
    const uint8_t* buf = static_cast<const uint8_t*>(GlobalLock(a.script));
    if (!buf) return false;
    SIZE_T size = GlobalSize(a.script);
    uint32_t key = ScriptKeyOffset(a.ctx);
    const char* text = a.line + a.offset;
    bool same = a.linePos >= 0;
    for (uint32_t i = 0; same && text[i] && i < 64; ++i) {
        SIZE_T p = SIZE_T(a.linePos) + SIZE_T(a.offset) + i;
        same = p < size && UnscrambleByte(buf[p], key + uint32_t(p)) == uint8_t(text[i]);
    }
    GlobalUnlock(a.script);
    return same;
}

// The no-rewrite flag for the label search of this statement.
int NoRewriteFlag(StatementArgs& a) { return !a.noRewrite && BufferMatchesLine(a) ? 0 : 1; }

// Reads the label name after Goto or Gosub into name: 1, or 0 with 3054,
// 3071 or 3073.
int ReadLabel(ScriptContext* ctx, char* name, int size) {
    get_string_token(ctx);
    if (HasError(ctx)) return 0;
    if (ctx->token.kind == TK_END) {
        SetError(ctx, MSG_MISSING_OR_INCOMPLETE_STATEMENT);
        return 0;
    }
    if (ctx->token.kind != TK_STRING) {
        SetError(ctx, MSG_GOTO_LABEL_NOT_SPECIFIED);
        return 0;
    }
    lstrcpynA(name, ctx->token.text, size);
    return 1;
}

// Frames that a Return leaves without their end line: the temporary
// collection variables of ForEach loops among them go too.
void DropFramesFrom(ScriptContext* ctx, int index) {
    for (int i = ctx->run.depth - 1; i >= index; --i) {
        StructureFrame& f = ctx->run.stack[i];
        if (f.kind == FRAME_FOREACH && f.collectionVariable) DropTempColVar(ctx, int(f.collectionVariable));
    }
}

// Return into the frame of a Gosub at index.
void ReturnToGosub(StatementArgs& a, int index) {
    ScriptContext* ctx = a.ctx;
    StructureFrame& f = ctx->run.stack[index];
    *a.nextPos = f.resume;
    ctx->run.nestingFlag = f.flags;
    ctx->run.singleLineIf = f.kind == FRAME_GOSUB_FALSE ? 0 : f.kind == FRAME_GOSUB_TRUE ? 1 : -1;
    // The frames above it are left by the Return.
    DropFramesFrom(ctx, index + 1);
    for (int i = ctx->run.depth - 1; i >= index; --i) PopFrame(ctx, false);
    ctx->run.depth = index;
}

}  // namespace

int FindScriptLabel(ScriptContext* ctx, const char* label, int32_t* nextPos, int32_t linePos, int32_t statementOffset,
                    HGLOBAL script, uint32_t bufferEnd, int noRewrite) {
    char name[kMaxLabel + 1];
    lstrcpynA(name, label ? label : "", sizeof name);
    DWORD nameLen = DWORD(strlen(name));
    CharUpperBuffA(name, nameLen);

    // The scan must leave the statement loop's state as it was: an over-long
    // line on the way is no error of this statement, and the definitions it
    // passes are not being collected.
    int32_t pending = ctx->run.pendingLineError;
    char line[TEXTBUF];
    int32_t position = 0, start = 0;
    bool inDefinition = false;
    bool found = false;
    // The buffer is locked once for the whole search, not for every line.
    const uint8_t* buf = script ? static_cast<const uint8_t*>(GlobalLock(script)) : nullptr;
    SIZE_T size = buf ? GlobalSize(script) : 0;
    auto next = [&]() {
        return buf ? ReadLockedScriptLine(ctx, buf, size, line, TEXTBUF, &start, &position, bufferEnd)
                   : ReadScriptLine(ctx, line, TEXTBUF, script, &start, &position, bufferEnd);
    };
    while (next()) {
        if (line[0] == '#') {
            if (Begins(line, "#DefineFunction") || Begins(line, "#DefineSubroutine")) inDefinition = true;
            else if (Begins(line, "#EndFunction") || Begins(line, "#EndSubroutine")) inDefinition = false;
            continue;
        }
        // Labels inside a definition belong to the function's own body.
        if (inDefinition || line[0] != ':') continue;
        char* text = line + 1;
        DWORD n = 0;
        while (n <= nameLen && text[n]) ++n;
        CharUpperBuffA(text, n);
        if (strncmp(text, name, nameLen) == 0 && EndsName(text[nameLen])) {
            found = true;
            break;
        }
    }
    if (buf) GlobalUnlock(script);
    ctx->run.pendingLineError = pending;
    if (!found) {
        SetError(ctx, MSG_GOTO_LABEL_NOT_FOUND);
        return 0;
    }
    *nextPos = start;
    if (!noRewrite && !RewriteJump(ctx, script, linePos + statementOffset, start)) return 0;
    return 1;
}

int FrameReturnFilled(ScriptContext* ctx, int index) {
    if (index < 0 || index > MAX_FRAMES) return 0;
    const StructureFrame& f = ctx->run.stack[index];
    return IsLevelFrame(f.kind) && f.loopVariable == 1;
}

int IsGotoInForEach(ScriptContext* ctx) {
    int d = ctx->run.depth > MAX_FRAMES + 1 ? MAX_FRAMES + 1 : ctx->run.depth;
    for (int i = d - 1; i >= 0; --i) {
        int32_t k = ctx->run.stack[i].kind;
        if (k == FRAME_FUNCTION) return 0;
        if (k == FRAME_FOREACH) return 1;
    }
    return 0;
}

int RunJumpMarker(StatementArgs& a) {
    ScriptContext* ctx = a.ctx;
    const uint8_t* s = reinterpret_cast<const uint8_t*>(a.line + a.offset);
    bool gosub = s[0] == kGosubMarker;
    if (a.skip) {
        // As the statement it stands for: a skipped Gosub still ends the
        // single-line If, a skipped Goto (a command) does nothing.
        if (gosub) ctx->run.singleLineIf = -1;
        ctx->run.statementKind = 2;
        return 1;
    }
    int32_t target = 0;
    for (int i = 1; i <= 4; ++i) {
        if (!s[i]) {
            SetError(ctx, MSG_MISSING_OR_INCOMPLETE_STATEMENT);
            return 0;
        }
        target = (target << 6) | (s[i] & 63);
    }
    if (!gosub) {
        // The same tests as the Goto it was made from, so that a line
        // behaves alike on its first and its later runs.
        if (IsGotoInForEach(ctx)) {
            SetError(ctx, MSG_GOTO_CANNOT_BE_USED_WITHIN_FOREACH_NEXT);
            return 0;
        }
        ctx->run.singleLineIf = -1;
        *a.nextPos = target;
        return 1;
    }
    ctx->run.statementOutcome = 1;
    ctx->run.statementKind = 9;
    ctx->err.gosubHandlerKind = 0;
    if (!PushGosubFrame(ctx, *a.nextPos, a.linePos, a.script)) return 0;
    *a.nextPos = target;
    return 1;
}

int RunGoto(StatementArgs& a) {
    ScriptContext* ctx = a.ctx;
    if (IsGotoInForEach(ctx)) {
        SetError(ctx, MSG_GOTO_CANNOT_BE_USED_WITHIN_FOREACH_NEXT);
        return 0;
    }
    ctx->run.singleLineIf = -1;
    char name[kMaxLabel + 1];
    if (!ReadLabel(ctx, name, sizeof name)) return 0;
    return FindScriptLabel(ctx, name, a.nextPos, a.linePos, a.offset, a.script, a.bufferEnd, NoRewriteFlag(a));
}

int RunGosub(StatementArgs& a) {
    ScriptContext* ctx = a.ctx;
    int32_t callIf = ctx->run.singleLineIf;
    ctx->run.singleLineIf = -1;
    ctx->run.statementOutcome = 1;
    ctx->run.statementKind = 9;
    ctx->err.gosubHandlerKind = 0;
    if (a.skip) {
        ctx->run.statementKind = 2;
        return 1;
    }
    char name[kMaxLabel + 1];
    if (!ReadLabel(ctx, name, sizeof name)) return 0;
    get_token(ctx);
    if (HasError(ctx)) return 0;
    if (ctx->token.kind != TK_END) {
        ErrorWithInfo(ctx, MSG_EXPRESSION_CONTINUES_PAST_EXPECTED_END, MSG_CHECK_FOR_EXTRA_ON_END_OR_MISSING);
        return 0;
    }
    ctx->run.singleLineIf = callIf;  // the frame kind keeps it for the Return
    if (!PushGosubFrame(ctx, *a.nextPos, a.linePos, a.script)) return 0;
    if (!FindScriptLabel(ctx, name, a.nextPos, a.linePos, a.offset, a.script, a.bufferEnd, NoRewriteFlag(a))) {
        PopFrame(ctx, true);
        return 0;
    }
    return 1;
}

namespace {

// The value after Return from the line's compiled code, when it has some
// that runs: the result then holds it (or the error word tells how it
// failed, as the evaluator would have), and the current token is what
// ends it. False, with nothing changed, when the evaluator is to read it.
bool CompiledReturnValue(StatementArgs& a) {
    ScriptContext* ctx = a.ctx;
    CompiledExpr* c = a.compiled ? a.compiled : LineCacheCompiled(ctx, ctx->token.readPos, CK_CONDITION);
    a.compiled = nullptr;
    if (!c) return false;
    resultants value;
    ClearValue(&value);
    if (!RunCompiledCondition(ctx, c, a.line, &value)) return false;
    // (The level's result mostly holds the number a previous call left.)
    if (!OwnsNothing(a.result)) ReleaseValue(ctx, a.result, 0, VK_VALUE | VM_KEEPARRAY);
    *a.result = value;
    return true;
}

}  // namespace

int RunReturn(StatementArgs& a) {
    ScriptContext* ctx = a.ctx;
    ctx->run.singleLineIf = -1;
    if (a.skip) {
        ctx->run.statementKind = 2;
        return 1;
    }
    ctx->run.statementKind = 9;
    ctx->err.gosubHandlerKind = 0;
    bool hasValue = true;
    if (!CompiledReturnValue(a)) {
        get_token(ctx);
        if (HasError(ctx)) return 0;
        hasValue = ctx->token.kind != TK_END;
        ReleaseValue(ctx, a.result, 0, VK_VALUE | VM_KEEPARRAY);
        InitValue(ctx, a.result, VK_VALUE, 0);
        if (!hasValue) putback(ctx);
        else ProcessSubExpression(ctx, a.result, 0, 0, a.script);
    }
    if (hasValue) {
        if (HasError(ctx)) return 0;
        if (ctx->token.kind != TK_END) {
            ErrorWithInfo(ctx, MSG_EXPRESSION_CONTINUES_PAST_EXPECTED_END, MSG_CHECK_FOR_EXTRA_ON_END_OR_MISSING);
            return 0;
        }
    }
    int d = ctx->run.depth > MAX_FRAMES + 1 ? MAX_FRAMES + 1 : ctx->run.depth;
    for (int i = d - 1; i >= 0; --i) {
        StructureFrame& f = ctx->run.stack[i];
        if (IsGosubFrame(f.kind)) {
            if (hasValue) {
                SetError(ctx, MSG_CANNOT_RETURN_VALUE_FROM_GOSUB);
                return 0;
            }
            ReturnToGosub(a, i);
            return 1;
        }
        if (IsLevelFrame(f.kind)) {
            // The level's frame keeps its kind and the returned flag, which
            // the statement loop and the caller read.
            if (f.kind == FRAME_CALL) DropFramesFrom(ctx, i + 1);  // a Call shares the caller's variables
            ctx->run.depth = i;
            f.loopVariable = 1;
            UdfDescriptor* running = UdfAt(ctx, ctx->udf.runningFunction);
            resultants* r = a.result;
            if (f.kind == FRAME_FUNCTION && running && !running->subroutine && (r->type & VT_Q_VARIANT) &&
                r->variable != QEL_NO_VAR) {
                // The function's variables go when it ends; the value must not.
                resultants linked = *r;
                ComVariantCopy(ctx, r->type, &linked, r);
                if (HasError(ctx)) return 0;
            }
            return -1;
        }
    }
    return -1;  // the main script ends, with its value in the result
}
