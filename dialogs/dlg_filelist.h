// dlg_filelist.h: the FILELISTBOX of template dialogs: its listing of
// files, folders and drives, navigation, and the value it stores.
#pragma once
#include "dialogs/dlg_types.h"

#include <string>

// Fills the list from a mask (its folder part becomes the current
// directory); false when that folder cannot be entered.
bool DlgFileListFill(DialogDesc* d, int list, const wchar_t* mask);
// Fills it from the dialog's mask, falling back to "*.*" (creation pass).
void DlgFileListInit(DialogDesc* d, int list);
// The selected entry in file-name form; true for a folder or a drive.
bool DlgFileListSelect(HWND list, std::wstring* out);
// The click and double-click navigation of the list.
void DlgFileListNavigate(DialogDesc* d, int list, bool doubleClick);
// The file list's part of storing values; false keeps the dialog open.
bool DlgFileBoxSync(DialogDesc* d, int list);
