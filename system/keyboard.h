// keyboard.h: injected key and mouse-button events and the release of what
// the processor pressed: the services that the key and mouse built-ins
// share, and the clean-up at the end of each run.
#pragma once
#include "engine/context.h"

// One key press (press != 0) or release, by SendInput or keybd_event as the
// settings choose; the key is remembered as held until its release.
void KeyEventSend(ScriptContext* ctx, int vk, int press);
// One mouse button event (MOUSEEVENTF_* flags, no coordinates); presses
// are remembered as held until their release.
void MouseEventSend(ScriptContext* ctx, DWORD flags);
// Releases every key and mouse button that the processor pressed and did
// not release (a cancelled movement, an error in between).
void InputReleaseHeld(ScriptContext* ctx);
// The toggle of Caps Lock, Num Lock or Scroll Lock: read (set == 0) or set;
// answers the previous state.
int  KeyToggle(ScriptContext* ctx, int set, int vk, int state);
