// waits.h: waiting on a waitable timer while dispatching messages.
#pragma once
#include "engine/context.h"

int WaitableTimersAvailable(ScriptContext* ctx);
// Waits units of 100 ns (relative) while dispatching messages. Answers 1
// when the timer fired; 0 on a cancel request, an abandoned or failed wait
// (1825 for a failing system call) or without the timer functions.
int WaitableTimerWait(ScriptContext* ctx, int64_t units);
