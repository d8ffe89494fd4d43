// registry_keys.h: what the registry built-ins share: the key path
// text (a sub key and a value name in brackets), the access words, the
// choice of the 32-bit or 64-bit registry view, and the table of open keys
// that remembers which handles belong to remote machines.
#pragma once
#include "engine/context.h"

// Flags of a key in the open-key table.
enum : int {
    REGKEY_REMOTE32 = 1,   // a remote machine that runs 32-bit Windows
    REGKEY_REMOTE64 = 2,   // a remote machine that runs 64-bit Windows
};

// Splits "sub\key[value]" into its parts. Answers 0 for a null or empty text
// (no error) and on error (1402, 1460 set); 1 otherwise.
int RegKeySpecSplit(ScriptContext* ctx, const char* spec, char* subKey, int subSize, char* value, int valueSize);
int RegKeySpecSplitW(ScriptContext* ctx, const wchar_t* spec, wchar_t* subKey, int subSize, wchar_t* value,
                     int valueSize);

// Mode word ("READ", "WRITE", "FULL" or a number) and view text into an
// access mask and a view number; 0 with 1621 or 1822.
int RegAccessParse(ScriptContext* ctx, const char* mode, const char* viewText, REGSAM* access, int* view);
// The view bits of a key with the given table flags; 0 with 1822.
int RegViewAccess(ScriptContext* ctx, int view, int flags, int* isExplicit, REGSAM* bits);
// RegViewAccess plus the refusal of "WOW6432NODE" under an explicit view
// (1458).
int RegViewCheck(ScriptContext* ctx, int view, const char* subKey, int flags, REGSAM* bits);
int RegViewCheckW(ScriptContext* ctx, int view, const wchar_t* subKey, int flags, REGSAM* bits);

int  RegKeyTableAdd(ScriptContext* ctx, HKEY key, int flags);
int  RegKeyTableRemove(ScriptContext* ctx, HKEY key);
int  RegKeyTableFlags(ScriptContext* ctx, HKEY key);
int  RegKeyTableCreate(ScriptContext* ctx);
int  RegKeyTableGrow(ScriptContext* ctx);
void RegKeyTableFree(ScriptContext* ctx);

// The registry state of a new context: no table (the default view is an
// engine-wide setting).
void RegContextInit(ScriptContext* ctx);
