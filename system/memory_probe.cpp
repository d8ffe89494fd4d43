// memory_probe.cpp: PointerProbeRead and PointerProbeWrite. From Windows
// Vista on every byte is touched inside the one exception guard; before it
// the system's pointer tests answer.
#include "system/memory_probe.h"
#include "engine/guard.h"
#include "engine/process_state.h"

#include <windows.h>

namespace {

struct ProbeArgs {
    volatile uint8_t* p;
    uint32_t n;
};

void ProbeReadAll(void* a) {
    auto* pa = static_cast<ProbeArgs*>(a);
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < pa->n; ++i) sink ^= pa->p[i];
    (void)sink;
}

// Each byte is written back unchanged, so a writable range keeps its data
// and a read-only one faults at its first byte.
void ProbeWriteAll(void* a) {
    auto* pa = static_cast<ProbeArgs*>(a);
    for (uint32_t i = 0; i < pa->n; ++i) pa->p[i] = pa->p[i];
}

bool UseSystemTests() { return g_win.detected && !g_win.isNt6; }

}  // namespace

int PointerProbeRead(const void* address, uint32_t bytes) {
    if (bytes == 0) return 0;
    if (UseSystemTests()) return IsBadReadPtr(address, bytes) ? 1 : 0;
    ProbeArgs a{static_cast<volatile uint8_t*>(const_cast<void*>(address)), bytes};
    return GuardedCall(ProbeReadAll, &a) ? 1 : 0;
}

int PointerProbeWrite(void* address, uint32_t bytes) {
    if (bytes == 0) return 0;
    if (UseSystemTests()) return IsBadWritePtr(address, bytes) ? 1 : 0;
    ProbeArgs a{static_cast<volatile uint8_t*>(address), bytes};
    return GuardedCall(ProbeWriteAll, &a) ? 1 : 0;
}
