// res_state.h: what the named-pipe and file-lock built-ins keep in the
// context: the last Windows error a pipe built-in met, and the lock-query
// object of the file-lock listing (made on first use, freed at shut-down).
#pragma once
#include <stdint.h>

#pragma pack(push, 4)
struct ResourceState {
    int32_t lastPipeError;   // PipeInfo request 0
    void*   fileLockHelper;  // FileLockHelper, or null
};
#pragma pack(pop)
