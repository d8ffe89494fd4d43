// dlg_report.cpp: the REPORTVIEW control.
#include "dialogs/dlg_report.h"

#include "engine/errors.h"

int DlgCreateReportView(DialogDesc* d, int, HWND) {
    SetError(d->ctx, MSG_FUNCTION_NOT_DEFINED);
    return 0;
}
