// system_services.h: what the engine uses of the windows, processes and
// system subsystem outside the built-ins: foreground activation, input
// blocking, memory probes, sounds before boxes, the notify window class and
// the clean-up entries. Built-in handlers of the subsystem are reached
// through the keyword table.
#pragma once
#include "engine/context.h"
#include "system/dde_client.h"
#include "system/win_foreground.h"
#include "system/memory_probe.h"
#include "system/registry_keys.h"
#include "system/trust.h"

// Unblocks (allow != 0) or blocks input; answers the value that restores the
// script's own state afterwards, or -1 when the system cannot block input.
int  UserInputAllow(ScriptContext* ctx, int allow);
// The end of a run (keyboard.cpp): keys and mouse buttons that the
// processor pressed are released and the script's input block is lifted.
void InputRunEnd(ScriptContext* ctx);
// Plays an event sound or a wave file (sounds.cpp); mode 99 is the
// processor's own use: asynchronous, and the error field is kept.
int  PlayWaveForm(ScriptContext* ctx, const char* sound, int mode);
void GetMyCounterIndex(const char* counterName, char* out, int size);
int  WinPlatformCode();
// Takes back the window-station and desktop rights granted to logon SIDs
// for programs run as another user (runas.cpp).
void RunAsGrantsRemove(ScriptContext* ctx);

extern "C" LRESULT CALLBACK MyMMNotifyProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
