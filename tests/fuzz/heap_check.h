// heap_check.h: a full check of the string heap's invariants, for the fuzz
// host: every block's tags and size, the free list (both directions, only
// free blocks, each once), no two free neighbours, the rover and the end
// sentinel.
#pragma once
#include <string>

struct ScriptContext;

namespace fuzz {

// An empty text when the heap is sound, else what is wrong.
std::string CheckHeap(ScriptContext* ctx);

}  // namespace fuzz
