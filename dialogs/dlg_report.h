// dlg_report.h: the REPORTVIEW control of level 6.2 template dialogs.
#pragma once
#include "dialogs/dlg_types.h"

int DlgCreateReportView(DialogDesc* d, int index, HWND dialog);
