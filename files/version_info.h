// version_info.h: the file version text of a file's version resource, as
// FileVerInfo answers it for "#FileVersion", for the other subsystems.
#pragma once

struct ScriptContext;

// "major,minor,build,revision" of the file into out (size bytes): 1, or 0
// with an empty text when the file has no version resource. The error word
// is left as it was.
int FileVersionText(ScriptContext* ctx, const char* file, char* out, int size);
