// memory_probe.h: whether a memory range handed in from outside may be read
// or written, tested before the processor touches it.
#pragma once
#include <stdint.h>

// 0 when every byte of the range can be read (written), 1 otherwise; a
// count of 0 answers 0.
int PointerProbeRead(const void* address, uint32_t bytes);
int PointerProbeWrite(void* address, uint32_t bytes);
