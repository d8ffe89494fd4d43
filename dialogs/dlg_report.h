// dlg_report.h: the REPORTVIEW control of level 6.2 template dialogs: a
// list view in report mode filled from an array or a CSV file, read back
// as arrays, with rows named by first-column locators.
#pragma once
#include "dialogs/dlg_types.h"

int DlgCreateReportView(DialogDesc* d, int index, HWND dialog);
// The REPORTVIEW part of DialogControlGet and DialogControlSet.
LRESULT ReportViewGet(DialogDesc* d, DlgRequestBlock* b, int index, resultants* result);
LRESULT ReportViewSet(DialogDesc* d, DlgRequestBlock* b, int index, resultants* value);
// Notifications of the list view: events and the sort after a header click.
LRESULT ReportViewNotify(DialogDesc* d, int index, NMHDR* n, bool* handled);
// On close: the selected rows into the control's variable.
void ReportViewSelToVar(DialogDesc* d, DialogControl* c);
