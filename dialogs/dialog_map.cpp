// dialog_map.cpp: the process-wide owner-window-to-context map of boxes and
// dialogs. Everything that uses it runs on the host's thread, so it is not
// locked.
#include "dialogs/dialog_map.h"

namespace {

struct DlgPair {
    HWND           owner;
    ScriptContext* ctx;
};
DlgPair g_pairs[DLG_MAP_SLOTS];

DlgPair* SlotOf(HWND owner) {
    for (auto& p : g_pairs)
        if (p.ctx && p.owner == owner) return &p;
    return nullptr;
}

// A free slot: an empty one, else one whose owner window has gone.
DlgPair* FreeSlot() {
    for (auto& p : g_pairs)
        if (!p.ctx) return &p;
    for (auto& p : g_pairs)
        if (p.owner && !IsWindow(p.owner)) return &p;
    return nullptr;
}

HWND OwnerOf(HWND window) {
    return window ? reinterpret_cast<HWND>(GetWindowLongPtrA(window, GWLP_HWNDPARENT)) : nullptr;
}

}  // namespace

void DlgPointTableClear() {
    for (auto& p : g_pairs) p = DlgPair{nullptr, nullptr};
}

ScriptContext* DlgPointRegisterOwner(HWND owner, ScriptContext* ctx) {
    // A box without owner (a host without window) is kept under the null
    // owner, so that it still finds its context.
    if (!ctx) return nullptr;
    DlgPair* slot = SlotOf(owner);
    if (!slot) slot = FreeSlot();
    if (!slot) return nullptr;
    *slot = DlgPair{owner, ctx};
    return ctx;
}

ScriptContext* DlgPointLookupOwner(HWND owner) {
    DlgPair* slot = SlotOf(owner);
    return slot ? slot->ctx : nullptr;
}

ScriptContext* DlgPointLookup(HWND window, uintptr_t mode) {
    if (mode == 1) return reinterpret_cast<ScriptContext*>(1);
    HWND owner = OwnerOf(window);
    if (mode != 0 && mode != 2) return DlgPointRegisterOwner(owner, reinterpret_cast<ScriptContext*>(mode));
    ScriptContext* ctx = DlgPointLookupOwner(owner);
    if (!ctx && mode == 0) MessageBoxA(GetFocus(), "DlgPointLookup Failure", "Internal Error", MB_SETFOREGROUND);
    return ctx;
}

void DlgPointReleaseOwner(HWND owner) {
    DlgPair* slot = SlotOf(owner);
    if (slot) *slot = DlgPair{nullptr, nullptr};
}

void DlgPointRelease(HWND window) { DlgPointReleaseOwner(OwnerOf(window)); }

DlgPointScope DlgPointEnter(HWND owner, ScriptContext* ctx) {
    DlgPointScope scope{owner, DlgPointLookupOwner(owner)};
    DlgPointRegisterOwner(owner, ctx);
    return scope;
}

void DlgPointLeave(const DlgPointScope& scope) {
    if (scope.previous)
        DlgPointRegisterOwner(scope.owner, scope.previous);
    else
        DlgPointReleaseOwner(scope.owner);
}

void DlgPointForgetContext(ScriptContext* ctx) {
    for (auto& p : g_pairs)
        if (p.ctx == ctx) p = DlgPair{nullptr, nullptr};
}

int DlgPointUsedCount() {
    int n = 0;
    for (auto& p : g_pairs)
        if (p.ctx && (!p.owner || IsWindow(p.owner))) ++n;
    return n;
}
