// dlg_comcontrol.h: creation of the COMCONTROL control of dialogs.
#pragma once
#include "dialogs/dlg_types.h"

int DlgCreateComControl(DialogDesc* d, int index, HWND dialog);
