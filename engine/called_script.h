// called_script.h: Call, which runs another script file as part of the
// current run, in the caller's variables, with its parameters split into
// param0 ... paramN; and the loading of such a file.
#pragma once
#include "engine/context.h"

// Loads the file (decoding, UTF-16 conversion, line ends, includes,
// scrambling) and runs it through the statement loop. Answers the loop's
// result, or 0 when the file cannot be loaded (an error box has been shown
// and the error word holds the reason).
int LoadAndRunScriptFile(ScriptContext* ctx, resultants* result, const char* path);
