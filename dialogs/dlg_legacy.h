// dlg_legacy.h: templates of the legacy formats 4.0 and 5.0: eight control
// types, no callback, fixed fonts and colours.
#pragma once
#include "dialogs/dlg_types.h"

#define DLG_LEGACY_LEVEL 40

// Reads a legacy template into a DialogDesc the engine runs like any other;
// null with the error set (legacy errors are not reported to the settings).
DialogDesc* DlgParseLegacy(ScriptContext* ctx);
