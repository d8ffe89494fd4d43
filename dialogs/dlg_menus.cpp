// dlg_menus.cpp: menu bar, menu items, context menus and accelerators of
// level 6.2 template dialogs.
#include "dialogs/dlg_menus.h"

#include "engine/errors.h"

int DlgCreateMenuBar(DialogDesc* d, int, HWND) {
    SetError(d->ctx, MSG_FUNCTION_NOT_DEFINED);
    return 0;
}
int DlgCreateMenuItem(DialogDesc* d, int, HWND) {
    SetError(d->ctx, MSG_FUNCTION_NOT_DEFINED);
    return 0;
}
bool DlgIsMenuParent(DialogDesc*, DialogControl*) { return false; }
bool DlgContextMenu(DialogDesc*, HWND, int, int) { return false; }
int DlgFindMenuOwner(DialogDesc*, HMENU) { return -1; }
bool DlgMenuNames(DialogDesc*, int, std::string*) { return false; }
int DlgMenuItemUpdate(DialogDesc*, int) { return 0; }
int DlgBuildAccelerators(DialogDesc*, int, const wchar_t*) { return 0; }
void DlgBuildAcceleratorTable(DialogDesc*) {}
