// file_lock.h: the clean-up of the file-lock listing: the host interface
// frees the context's lock-query object (and with it the Restart Manager
// library) when the processor shuts down.
#pragma once

struct ScriptContext;

void FileLockHelperFree(ScriptContext* ctx);
