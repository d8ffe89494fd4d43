// error_event.h: two built-ins that work on the engine's state directly:
// ErrorEvent raises an error of the script's own (7000 to 7999) through the
// engine's error modes, handlers and error dialog; DropWild drops the
// variables of the current table whose names begin with a prefix.
#pragma once
#include "engine/context.h"

// severity -1 minor, -2 moderate, -3 severe. Answers 1, or 0 after 1666
// (severity) or 1667 (number). Leaves the error word 1668, 2669 or 3670
// for the per-line driver when the error is passed over or handled there,
// else reports it at once and leaves 9016.
int ErrorEvent(ScriptContext* ctx, int severity, int number, const char* text);
// pattern: a prefix followed by "*". Answers the number of variables dropped.
int DropWild(ScriptContext* ctx, const char* pattern);
