// heap_check.cpp: walks the string heap block by block and along its free
// list (engine/heap.cpp lays them out).
#include "tests/fuzz/heap_check.h"

#include "engine/heap.h"

#include <stdio.h>

#include <set>

namespace fuzz {

namespace {

// Byte offset, from the heap's base, of the word that holds the rover; a 0 there is accepted as no
// rover.
constexpr uint32_t kRover = 28;

std::string Problem(const char* what, uint32_t at, uint32_t value = 0) {
    char text[160];
    snprintf(text, sizeof text, "%s at %lu (%lu)", what, static_cast<unsigned long>(at),
             static_cast<unsigned long>(value));
    return text;
}

}  // namespace

// Answers the first problem met, so the order matters: the header and sentinel are checked before
// they bound the block walk, and the free list is then held against the set that walk collected.
std::string CheckHeap(ScriptContext* ctx) {
    uint8_t* base = ctx->heap.commitBase;
    if (!base) return "no heap";
    auto W = [&](uint32_t off) { return *reinterpret_cast<uint32_t*>(base + off); };
    uint32_t committed = ctx->heap.hostInfo ? ctx->heap.hostInfo->committedSize : 0;
    uint32_t sentinel = ctx->heap.sentinel;
    // The sentinel is read as a whole word, so its four bytes must be committed: with 4096
    // committed, 4092 is the last offset that passes.
    if (committed && sentinel + 4 > committed) return Problem("sentinel past the committed part", sentinel, committed);
    if (W(0) != HEAP_TAG_USED || W(36) != HEAP_TAG_USED) return Problem("header tags damaged", 0);
    if (W(sentinel) != HEAP_TAG_USED) return Problem("end sentinel damaged", sentinel, W(sentinel));

    std::set<uint32_t> freeBlocks;
    uint32_t b = HEAP_HEADER;
    bool lastFree = false;
    while (b < sentinel) {
        uint32_t tag = W(b), size = W(b + 4);
        if (tag != HEAP_TAG_USED && tag != HEAP_TAG_FREE) return Problem("bad block tag", b, tag);
        // Keeps the walk moving and in bounds: a size of 0 would never advance b, and the end tag
        // is read at b + size - 4.
        if (size < HEAP_MIN_BLOCK || (size & 3) || b + size > sentinel) return Problem("bad block size", b, size);
        if (W(b + size - 4) != tag) return Problem("end tag differs from the head tag", b, W(b + size - 4));
        if (tag == HEAP_TAG_FREE) {
            if (W(b + size - 8) != size) return Problem("free block's end size differs", b, W(b + size - 8));
            if (lastFree) return Problem("two free blocks side by side", b);
            freeBlocks.insert(b);
        }
        lastFree = tag == HEAP_TAG_FREE;
        b += size;
    }
    if (b != sentinel) return Problem("blocks do not end at the sentinel", b, sentinel);

    // The free list from its head at offset 0, forwards, with back links.
    std::set<uint32_t> listed;
    // The head keeps its links at +8 and +12 just as the free blocks do, and offset 0 ends the
    // list.
    uint32_t prev = 0, node = W(8);
    size_t steps = 0;
    while (node != 0) {
        if (++steps > freeBlocks.size() + 1) return Problem("free list loops", node);
        // Comes before the node's links are read, since a stray offset could lead outside the
        // heap.
        if (!freeBlocks.count(node)) return Problem("free list holds a block that is not free", node);
        if (W(node + 12) != prev) return Problem("free list back link wrong", node, W(node + 12));
        listed.insert(node);
        prev = node;
        node = W(node + 8);
    }
    if (W(12) != prev) return Problem("free list head's back link wrong", 0, W(12));
    // Each listed node is in freeBlocks, so equal counts mean equal sets.
    if (listed.size() != freeBlocks.size()) return Problem("free blocks missing from the list", 0,
                                                           uint32_t(freeBlocks.size() - listed.size()));
    uint32_t rover = W(kRover);
    if (rover != 0 && !freeBlocks.count(rover)) return Problem("rover is not on the free list", rover);
    return std::string();
}

}  // namespace fuzz
