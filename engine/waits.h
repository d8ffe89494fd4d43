// waits.h: waiting on a waitable timer while dispatching messages.
#pragma once
#include "engine/context.h"

int  WaitableTimersAvailable(ScriptContext* ctx);
// Waits units of 100 ns (relative) while dispatching; stops on a cancel request.
void WaitableTimerWait(ScriptContext* ctx, int64_t units);
