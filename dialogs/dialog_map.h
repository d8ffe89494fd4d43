// dialog_map.h: the process-wide map from the owner window of a box or
// dialog to the interpreter context that showed it. Window procedures get
// only a window handle; they find their context here.
//
// A launcher registers its context under the box's owner window and removes
// it when the box ends (DlgPointEnter, DlgPointLeave);
// shut-down of a context forgets every entry of that context. An entry
// whose owner window no longer exists is free for reuse, so the map never
// runs full from boxes that have ended.
#pragma once
#include "engine/context.h"

#define DLG_MAP_SLOTS 100

// mode 0: the context registered under the window's owner; none: the
//         "Internal Error" box "DlgPointLookup Failure" and null.
// mode 1: nothing; answers 1.
// mode 2: as 0 without the box.
// other:  a context to register under the window's owner (its slot, else a
//         free one); answers it, or null when no slot is free. A window
//         without owner is kept under the null owner.
ScriptContext* DlgPointLookup(HWND window, uintptr_t mode);
// The same with the owner window given directly (for windows that have no
// owner of their own, such as a message-only channel window).
ScriptContext* DlgPointRegisterOwner(HWND owner, ScriptContext* ctx);
ScriptContext* DlgPointLookupOwner(HWND owner);
// Removes the entry of the window's owner, or of owner.
void DlgPointRelease(HWND window);
void DlgPointReleaseOwner(HWND owner);

// A launcher's registration for the time one box or dialog is shown: Enter
// registers ctx under owner and keeps what the slot held before; Leave puts
// that back (a box shown from inside another box's callback leaves the
// outer registration as it was), or removes the entry.
struct DlgPointScope {
    HWND           owner;
    ScriptContext* previous;
};
DlgPointScope DlgPointEnter(HWND owner, ScriptContext* ctx);
void DlgPointLeave(const DlgPointScope& scope);
// Forgets every entry of a context (shut-down).
void DlgPointForgetContext(ScriptContext* ctx);
// Empties the map (first initialisation of the process).
void DlgPointTableClear();
// The number of entries in use (entries of owners that still exist).
int DlgPointUsedCount();
