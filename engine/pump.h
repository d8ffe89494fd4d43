// pump.h: the message pump, waits and the user break. The processor runs on
// the host's thread, so it dispatches the thread's messages between lines
// and inside every wait.
#pragma once
#include "engine/context.h"

void PumpMessages(ScriptContext* ctx);
void PumpMessagesQuick(ScriptContext* ctx);
void WaitWithPump(ScriptContext* ctx, uint32_t ms);
void CheckUserBreak(ScriptContext* ctx);
// The dispatch between two lines: at most once every few milliseconds, since
// every look at the queue and the keyboard is a round trip to the window
// system; always when the host wants its idle hook.
void PumpBetweenLines(ScriptContext* ctx);
// Its two halves: whether a dispatch is due (noting the time when it is),
// and the dispatch.
bool LinePumpDue(ScriptContext* ctx);
void PumpLineMessages(ScriptContext* ctx);
// Whether LinePumpDue would find a dispatch due now, noting nothing.
bool LinePumpWouldBeDue(const ScriptContext* ctx);
// Waits seconds (negative: by dispatching for the absolute value); answers 1,
// or 0 with error 1021.
int  WaitLong(ScriptContext* ctx, double seconds);
