// parse_data.h: splitting a parameter text into the variables param1 ...
// paramN of the current table, with the count in param0. Words are
// separated by blanks and TABs; a quoted part (", ' or `) runs to the same
// quote, two of them in a row standing for one; quoted and unquoted parts
// that touch form one word. Call and the ParseData built-in use it.
#pragma once
#include "engine/context.h"

// Removes the param variables of the previous split (as many as param0
// says), splits text and answers the number of words.
int ParseData(ScriptContext* ctx, const char* text);
// The same over UTF-16 text; the words become wide strings.
int ParseDataW(ScriptContext* ctx, const wchar_t* text);
