// guard.h: the one exception guard of the processor, for memory probes and
// calls into foreign code. A vectored exception handler sends a fault on a
// guarded thread back to the guard's jump target.
#pragma once
#include <windows.h>

typedef void (*GuardedFn)(void* arg);

// Runs fn(arg); answers 0 when it returned normally, else the exception code
// that ended it.
DWORD GuardedCall(GuardedFn fn, void* arg);
