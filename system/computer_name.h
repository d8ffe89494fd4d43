// computer_name.h: setting the computer name, for ComputerNameSet and
// IntControl 76.
#pragma once
#include "engine/context.h"

// 1 when the name was set; 0 for an empty name (no error), a format other
// than 0, 104, 105 or 106 (1823) or a refusal (1769). Formats 104 to 106 are
// the physical NetBIOS, DNS host and DNS domain names; 0 the DNS host name.
int ComputerNameSet(ScriptContext* ctx, const char* name, int format);
int ComputerNameSetW(ScriptContext* ctx, const wchar_t* name, int format);
