// thread_slot.h: a pointer per thread that is cheap to read and write, for
// the lists that the hot paths push and pop on every call (array pins, the
// exception guard). The compiler's own thread-local variables go through a
// locked look-up on every use; these live in a thread-local slot of the
// system, read straight from the thread's block as TlsGetValue does. When
// none of the first 64 slots can be had, a thread-local variable serves.
#pragma once
#include <windows.h>
#include <winternl.h>

#include <stddef.h>

static_assert(offsetof(TEB, TlsSlots) == 0xE10, "TEB layout");

// A T* per thread; one slot per type T.
template <class T> class ThreadSlot {
public:
    // The calling thread's pointer (null until set).
    T*& get() {
        DWORD slot = index_;
        if (slot == TLS_OUT_OF_INDEXES) slot = Claim();
        if (slot < TLS_MINIMUM_AVAILABLE) return reinterpret_cast<T*&>(ThreadBlock()->TlsSlots[slot]);
        return spare_;
    }

private:
    static TEB* ThreadBlock() {
        TEB* teb;
        __asm__("movl %%fs:0x18, %0" : "=r"(teb));  // the block's own address, as NtCurrentTeb reads it
        return teb;
    }
    DWORD Claim() {
        DWORD fresh = TlsAlloc();
        if (fresh != TLS_OUT_OF_INDEXES && fresh >= TLS_MINIMUM_AVAILABLE) {
            TlsFree(fresh);
            fresh = TLS_OUT_OF_INDEXES;
        }
        if (fresh == TLS_OUT_OF_INDEXES) fresh = TLS_MINIMUM_AVAILABLE;  // the spare variable
        DWORD was = DWORD(InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&index_), LONG(fresh),
                                                     LONG(TLS_OUT_OF_INDEXES)));
        if (was == TLS_OUT_OF_INDEXES) return fresh;
        if (fresh < TLS_MINIMUM_AVAILABLE) TlsFree(fresh);  // another thread claimed one first
        return was;
    }

    volatile DWORD index_ = TLS_OUT_OF_INDEXES;
    inline static thread_local T* spare_ = nullptr;
};
