// test_context.h: a processor context set up in-process the way a host sets
// one up (context block, heap region with room to grow, variable table),
// for unit tests of engine internals.
#pragma once
#include "engine/context.h"
#include "engine/hostif.h"
#include "engine/process_state.h"

#include <string.h>

class TestContext {
public:
    explicit TestContext(uint32_t heapSize = 1 << 20, uint32_t reserve = 64 << 20, uint16_t capacity = 2000) {
        if (!g_libraryModule) g_libraryModule = GetModuleHandleA(nullptr);
        handle_ = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, HOST_CONTEXT_MIN);
        region_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, reserve, MEM_RESERVE, PAGE_READWRITE));
        VirtualAlloc(region_, heapSize, MEM_COMMIT, PAGE_READWRITE);
        memset(&info_, 0, sizeof info_);
        info_.flag = 1;
        info_.committedBase = region_;
        info_.committedSize = heapSize;
        table_ = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(capacity) * sizeof(VarEntry));
        DoDaDllInit(nullptr, handle_, 0x1300, 0, 0, nullptr, nullptr);
        DoDaDllInit(nullptr, handle_, 0, 1, intptr_t(GetModuleHandleA(nullptr)), "unit", nullptr);
        DoDaDllInit(nullptr, handle_, intptr_t(region_), 3, int32_t(heapSize), nullptr,
                    reinterpret_cast<const char*>(&info_));
        DoDaDllInit(nullptr, handle_, intptr_t(table_), 2, capacity, nullptr, nullptr);
        ctx_ = static_cast<ScriptContext*>(GlobalLock(handle_));
        ctx_->host.varTable = static_cast<VarEntry*>(GlobalLock(table_));
        ctx_->heap.base = ctx_->heap.commitBase;
    }
    ~TestContext() {
        GlobalUnlock(table_);
        ctx_->host.varTable = nullptr;
        GlobalUnlock(handle_);
        DoDaDllInit(nullptr, handle_, 0, 99, 0, nullptr, nullptr);
        GlobalFree(table_);
        GlobalFree(handle_);
        VirtualFree(region_, 0, MEM_RELEASE);
    }
    ScriptContext* operator->() { return ctx_; }
    ScriptContext* get() { return ctx_; }
    HGLOBAL handle() { return handle_; }
    HostHeapInfo& info() { return info_; }
    uint8_t* region() { return region_; }

private:
    HGLOBAL handle_;
    HGLOBAL table_;
    uint8_t* region_;
    HostHeapInfo info_;
    ScriptContext* ctx_;
};
