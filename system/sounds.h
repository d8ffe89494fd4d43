// sounds.h: what the sound and media code offers besides its built-ins.
#pragma once

// Whether an upper-cased media command asks to be told of its end: its
// last word is NOTIFY ("NOTIFY WAIT" and words that only begin with NOTIFY
// do not count).
bool MediaNotifyRequested(const char* command);
