// dlg_requests.h: the request handlers that the dialog built-ins reach
// through the private messages of a running dialog.
#pragma once
#include "dialogs/dlg_types.h"

LRESULT DlgProcOptionsRequest(DialogDesc* d, int option, resultants* value);
LRESULT DlgControlStateRequest(DialogDesc* d, DlgRequestBlock* b, DlgStateBlock* s);
LRESULT DlgControlSetRequest(DialogDesc* d, DlgRequestBlock* b, resultants* value);
LRESULT DlgControlGetRequest(DialogDesc* d, DlgRequestBlock* b, resultants* result);
LRESULT DlgObjectRequest(DialogDesc* d, DlgRequestBlock* b, DlgObjectBlock* o);
