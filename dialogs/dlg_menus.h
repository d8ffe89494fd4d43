// dlg_menus.h: the menu bar, menu items, context menus and accelerators of
// a level 6.2 template dialog.
#pragma once
#include "dialogs/dlg_types.h"

#include <string>

int DlgCreateMenuBar(DialogDesc* d, int index, HWND dialog);
int DlgCreateMenuItem(DialogDesc* d, int index, HWND dialog);
// True when the control owns a popup menu or a MENUITEM names it as parent.
bool DlgIsMenuParent(DialogDesc* d, DialogControl* c);
// Shows the context menu of the control under the click or of the dialog;
// true when one was shown.
bool DlgContextMenu(DialogDesc* d, HWND clicked, int x, int y);
// The control whose popup menu is menu (or the MENUBAR for the bar), or -1.
int DlgFindMenuOwner(DialogDesc* d, HMENU menu);
// The tab-delimited names of the items in the control's menu.
bool DlgMenuNames(DialogDesc* d, int index, std::string* out);
// Re-applies a MENUITEM's style after a live change.
int DlgMenuItemUpdate(DialogDesc* d, int index);
// A new item text and accelerator (@dctitle); answers the menu update.
int DlgBuildAccelerators(DialogDesc* d, int index, const wchar_t* text);
void DlgBuildAcceleratorTable(DialogDesc* d);
