// heap_bench: VMalloc/VFree against the process heap (HeapAlloc/HeapFree)
// on the same mixed pattern of many small texts, in one process.
#include "engine/context.h"
#include "engine/heap.h"
#include "engine/hostif.h"
#include "engine/process_state.h"
#include "bench_support.h"

#include <stdio.h>
#include <string.h>
#include <vector>

namespace {

// Replays one prepared pattern of sizes and slots, first through VMalloc and VFree, then through
// the process heap. Each step frees what its slot holds and allocates anew, so both allocators
// meet the same mix of block ages and sizes.
const int kSlots = 4096;
const int kRounds = 2000000;

// A fixed pseudo-random pattern: sizes 1..120, frees and allocations mixed.
struct Pattern {
    // Filled ahead of the timing, so the generator costs neither side anything. The first step
    // comes out as 117 bytes in slot 359.
    std::vector<uint32_t> sizes, slots;
    Pattern() {
        uint32_t x = 12345;
        for (int i = 0; i < kRounds; ++i) {
            x = x * 1103515245u + 12345u;
            sizes.push_back(1 + (x >> 16) % 120);
            slots.push_back((x >> 4) % kSlots);
        }
    }
};

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b, LARGE_INTEGER f) {
    return double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
}

}  // namespace

int main() {
    TestContext context(1u << 20, 256u << 20, 100);
    ScriptContext* ctx = context.get();

    Pattern p;
    LARGE_INTEGER f, t0, t1, t2;
    QueryPerformanceFrequency(&f);

    std::vector<uint32_t> live(kSlots, 0);
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < kRounds; ++i) {
        uint32_t& s = live[p.slots[size_t(i)]];
        // 0 marks an empty slot, as at the start.
        if (s) VFree(ctx, s);
        s = VMalloc(ctx, p.sizes[size_t(i)]);
        // Touches the block as a real user would; sizes start at 1, so the byte exists.
        HeapPtr(ctx, s)[0] = char(i);
    }
    // Frees the remaining blocks inside the timed span, so each of the 2,000,000 allocations has
    // its matching free.
    for (uint32_t& s : live)
        if (s) VFree(ctx, s), s = 0;
    QueryPerformanceCounter(&t1);

    HANDLE heap = GetProcessHeap();
    std::vector<void*> hl(kSlots, nullptr);
    for (int i = 0; i < kRounds; ++i) {
        void*& s = hl[p.slots[size_t(i)]];
        if (s) HeapFree(heap, 0, s);
        s = HeapAlloc(heap, 0, p.sizes[size_t(i)]);
        static_cast<char*>(s)[0] = char(i);
    }
    for (void*& s : hl)
        if (s) HeapFree(heap, 0, s), s = nullptr;
    QueryPerformanceCounter(&t2);

    double a = Seconds(t0, t1, f), b = Seconds(t1, t2, f);
    printf("heap_bench: %d allocate/free pairs of 1..120 bytes over %d live texts\n", kRounds, kSlots);
    printf("  VMalloc/VFree      %8.3f s  (%6.1f ns a pair)\n", a, a * 1e9 / kRounds);
    printf("  HeapAlloc/HeapFree %8.3f s  (%6.1f ns a pair)\n", b, b * 1e9 / kRounds);
    printf("  ratio VMalloc/HeapAlloc: %.2f\n", a / b);
    return 0;
}
