// script_hold.h: the script buffer that a statement loop keeps locked from
// one line to the next. Locking, sizing and unlocking the buffer for every
// line is a round trip into the system each time; a loop keeps it locked
// while its lines can run no code outside the engine, and the lock is let go
// before anything that can (a host hook, a due message pump, a box, an
// error, a call, a loop's end), so that outside code never runs while the
// engine holds the host's buffer. At most one buffer is held per context.
// So the held bytes change only by the engine's own rewriting of a jump:
// run.holdSerial changes with every hold, every letting go and every such
// write, and bytes found unchanged once under a serial are not compared
// again until it changes.
// A function's body, fixed memory of the engine's own, is held by its
// address and known size, without a lock.
#pragma once
#include "engine/context.h"

// Lets go of the held buffer, if any. Every letting go comes here: it
// changes run.textSerial, so that what the compiled append knows of a text
// is not trusted once outside code may have run.
void ReleaseHeldScriptWork(ScriptContext* ctx);
inline void ReleaseHeldScript(ScriptContext* ctx) {
    if (ctx->run.heldScript) ReleaseHeldScriptWork(ctx);
}

// The bytes of script, locked and held (letting go of another held buffer
// first); null when it cannot be locked. The size is in heldSize. (Inline:
// the statement loop asks before every line, mostly for the buffer it holds.)
const uint8_t* HoldScriptWork(ScriptContext* ctx, HGLOBAL script);
inline const uint8_t* HoldScript(ScriptContext* ctx, HGLOBAL script) {
    if (ctx->run.heldScript == script && ctx->run.heldBytes) return ctx->run.heldBytes;
    return HoldScriptWork(ctx, script);
}

// How many bytes of text the held buffer has for a loop over length bytes:
// the buffer may be smaller than the text it was read with (its last byte
// is the scrambled zero).
inline uint32_t HeldTextLength(const ScriptContext* ctx, uint32_t length) {
    uint32_t held = ctx->run.heldSize;
    return held < length + 1 ? (held ? held - 1 : 0) : length;
}

// Byte classes of the test below, fixed at build time (it runs on every line).
enum : uint8_t { BC_WORD = 1, BC_STOP = 2, BC_BLANK = 4, BC_ALPHA = 8, BC_PERCENT = 16 };
struct CallOutClasses {
    uint8_t c[256];
    constexpr CallOutClasses() : c() {
        for (int i = 0; i < 256; ++i) {
            bool alpha = (i >= 'a' && i <= 'z') || (i >= 'A' && i <= 'Z') || i >= 0x80 || i == '_';
            if (alpha) c[i] |= BC_WORD | BC_ALPHA;
            if ((i >= '0' && i <= '9') || i == '@') c[i] |= BC_WORD;
            // Where a call, a member or a quoted text may begin, and the end.
            if (i == '(' || i == '.' || i == '"' || i == '\'' || i == '`' || i == ';' || i == 0) c[i] |= BC_STOP;
            if (i == ' ' || i == '\t') c[i] |= BC_BLANK;
            if (i == '%') c[i] |= BC_PERCENT;  // a substitution may follow
        }
    }
};
inline constexpr CallOutClasses kCallOutClasses;

// Whether the statement text (after substitution and any label) may run
// code outside the engine: a call, a member of an object, a command, the
// statement after Then or Else. Only a line that answers false keeps the
// buffer held while it runs. Erring on true costs only a lock. hasStops
// false says that the text holds no byte of class BC_STOP but its end (the
// reader of the line saw none), which spares a scan.
bool StatementMayCallOut(const char* text, bool hasStops = true);
