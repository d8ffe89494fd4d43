// bi_delay.cpp: the Delay and TimeDelay built-ins: wait a number of seconds
// while the host's messages keep being dispatched.
#include "engine/builtins.h"
#include "engine/pump.h"

void BiDelay(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)wide;
    if (WaitLong(ctx, ArgFloat(pack, 1))) SetResultInt(result, 1);
}
