// dlg_filelist.cpp: the FILELISTBOX: files of the mask, then "[folder]"
// entries, "[..]" and "[-d-]" drive entries; the linked edit box holds the
// file name or the mask, the linked VARYTEXT shows the folder.
#include "dialogs/dlg_filelist.h"

#include "dialogs/dlg_support.h"
#include "engine/variables.h"
#include "files/file_list.h"

#include <string.h>

namespace {

bool Wild(const std::wstring& s) { return s.find_first_of(L"*?") != std::wstring::npos; }

// Shows the current directory in the control linked by link1. A negative link means the list has
// none and nothing is done.
void ShowFolder(DialogDesc* d, int list) {
    DialogControl* c = d->controls[list];
    if (c->link1 < 0) return;
    wchar_t dir[MAX_PATH] = L"", longDir[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, dir);
    // When the long form cannot be had, the path is shown as GetCurrentDirectoryW gave it.
    if (!GetLongPathNameW(dir, longDir, MAX_PATH)) lstrcpynW(longDir, dir, MAX_PATH);
    DialogControl* v = d->controls[c->link1];
    if (v->hwnd) {
        SetWindowTextW(v->hwnd, longDir);
        // A control without a background colour of its own lets the dialog show through, so the
        // dialog's area beneath it is erased and redrawn. Otherwise the remains of a longer path
        // could stay visible.
        if (v->backColor == CLR_INVALID) {
            RECT r;
            DlgControlRect(d, v, &r);
            InvalidateRect(d->window, &r, TRUE);
        }
    }
}

void SetEdit(DialogDesc* d, int list, const wchar_t* text) {
    DialogControl* c = d->controls[list];
    if (c->link2 >= 0 && d->controls[c->link2]->hwnd) SetWindowTextW(d->controls[c->link2]->hwnd, text);
}

}  // namespace

// The folder part of the mask is entered with SetCurrentDirectoryW, which affects the whole
// process. Both searches below, and later the file check in DlgFileBoxSync, then work with bare
// names relative to it. A null or empty mask counts as "*.*".
bool DlgFileListFill(DialogDesc* d, int list, const wchar_t* maskIn) {
    ScriptContext* ctx = d->ctx;
    HWND lb = d->controls[list]->hwnd;
    std::wstring mask = maskIn && *maskIn ? maskIn : L"*.*";
    size_t cut = mask.find_last_of(L"\\/:");
    if (cut != std::wstring::npos) {
        std::wstring folder = mask.substr(0, cut + 1);
        // The closing backslash is cut, but a lone "\" and a drive stay whole. "src\*.txt" enters
        // "src", while "d:*.txt" enters "d:", the current directory of that drive.
        if (folder.size() > 1 && folder.back() != L':' && folder != L"\\") folder.pop_back();
        // This return comes before LB_RESETCONTENT, so a folder that cannot be entered leaves the
        // old entries in place.
        if (!SetCurrentDirectoryW(folder.c_str())) return false;
        mask = mask.substr(cut + 1);
        if (mask.empty()) mask = L"*.*";
    }
    bool allFiles = mask == L"*.*" || mask == L"*";
    bool hidden = ctx->settings.hiddenFilesInLists != 0;
    SendMessageW(lb, LB_RESETCONTENT, 0, 0);
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW(mask.c_str(), &fd);
    if (f != INVALID_HANDLE_VALUE) {
        do {
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            if (!hidden && (fd.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))) continue;
            // FindFirstFileW has already applied the mask. Unless wildcardMode is 1 or the mask
            // takes all files, WildcardMatchW must accept the name as well.
            if (allFiles || ctx->settings.wildcardMode == 1 || WildcardMatchW(ctx, fd.cFileName, mask.c_str()))
                SendMessageW(lb, LB_ADDSTRING, 0, LPARAM(fd.cFileName));
        } while (FindNextFileW(f, &fd));
        FindClose(f);
    }
    // Folders need a second search with "*", because they are listed whatever the file mask is.
    f = FindFirstFileW(L"*", &fd);
    if (f != INVALID_HANDLE_VALUE) {
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
            if (!lstrcmpW(fd.cFileName, L".") || !lstrcmpW(fd.cFileName, L"..")) continue;
            if (!hidden && (fd.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))) continue;
            std::wstring entry = L"[" + std::wstring(fd.cFileName) + L"]";
            SendMessageW(lb, LB_ADDSTRING, 0, LPARAM(entry.c_str()));
        } while (FindNextFileW(f, &fd));
        FindClose(f);
    }
    wchar_t dir[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, dir);
    // A drive root such as "C:\" is exactly three characters long and has no parent to offer.
    bool root = wcslen(dir) == 3 && dir[1] == L':' && dir[2] == L'\\';
    if (!root) SendMessageW(lb, LB_ADDSTRING, 0, LPARAM(L"[..]"));
    for (wchar_t letter = L'a'; letter <= L'z'; ++letter) {
        wchar_t rootPath[4] = {letter, L':', L'\\', 0};
        UINT type = GetDriveTypeW(rootPath);
        if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR) continue;
        wchar_t entry[8] = {L'[', L'-', letter, L'-', L']', 0};
        // LB_INSERTSTRING at -1 appends without sorting, even in a sorted list box, so the drives
        // stay at the end in letter order.
        SendMessageW(lb, LB_INSERTSTRING, WPARAM(-1), LPARAM(entry));
    }
    ShowFolder(d, list);
    return true;
}

void DlgFileListInit(DialogDesc* d, int list) {
    if (!DlgFileListFill(d, list, d->mask)) {
        lstrcpyW(d->mask, L"*.*");
        lstrcpyW(d->lastMask, L"*.*");
        // The mask has no folder part now, so this second fill has no folder to enter and cannot
        // fail for that reason.
        DlgFileListFill(d, list, d->mask);
        SetEdit(d, list, L"*.*");
    }
    // The mask buffers keep the name part only.
    std::wstring m = d->mask;
    // The fill has already entered the folder, so "C:\data\*.txt" is reduced to "*.txt". Keeping
    // the folder would make a later entry + mask, as built in DlgFileListNavigate, a wrong path.
    // lastMask gets the same text, so DlgFileBoxSync does not take the unchanged edit box for a
    // new mask.
    size_t cut = m.find_last_of(L"\\/:");
    if (cut != std::wstring::npos) {
        m = m.substr(cut + 1);
        if (m.empty()) m = L"*.*";
        lstrcpynW(d->mask, m.c_str(), MAX_PATH);
        lstrcpynW(d->lastMask, m.c_str(), MAX_PATH);
        SetEdit(d, list, d->mask);
    }
    DialogControl* c = d->controls[list];
    if (c->text && c->text[0]) DlgSelectListItems(c->hwnd, DT_FILELISTBOX, c->text);
}

bool DlgFileListSelect(HWND list, std::wstring* out) {
    out->clear();
    LRESULT sel = SendMessageW(list, LB_GETCURSEL, 0, 0);
    if (sel == LB_ERR) return false;
    wchar_t text[MAX_PATH + 2] = L"";
    // The buffer takes MAX_PATH characters and the terminator, and LB_GETTEXT does no bounds check
    // of its own.
    if (SendMessageW(list, LB_GETTEXTLEN, WPARAM(sel), 0) > MAX_PATH) return false;
    SendMessageW(list, LB_GETTEXT, WPARAM(sel), LPARAM(text));
    size_t n = wcslen(text);
    // Drives are tested before folders because "[-c-]" also fits the folder pattern. It becomes
    // "c:".
    if (n >= 5 && text[0] == L'[' && text[1] == L'-' && text[3] == L'-' && text[4] == L']' && n == 5) {
        *out = std::wstring(1, text[2]) + L":";
        return true;
    }
    // "[src]" becomes "src\" and "[..]" becomes "..\", so callers can append a mask directly.
    if (n >= 2 && text[0] == L'[' && text[n - 1] == L']') {
        *out = std::wstring(text + 1, n - 2) + L"\\";
        return true;
    }
    *out = text;
    return false;
}

void DlgFileListNavigate(DialogDesc* d, int list, bool doubleClick) {
    std::wstring entry;
    bool folder = DlgFileListSelect(d->controls[list]->hwnd, &entry);
    if (entry.empty()) return;
    if (!folder) {
        SetEdit(d, list, entry.c_str());
        return;
    }
    // A single click only previews the target, such as "src\*.txt", in the edit box. The double
    // click enters the folder, after which the edit box needs the bare mask.
    if (!doubleClick) {
        SetEdit(d, list, (entry + d->mask).c_str());
        return;
    }
    SetEdit(d, list, d->mask);
    DlgFileListFill(d, list, (entry + d->mask).c_str());
}

// The linked edit box takes precedence over the list selection. Text with wildcards is a new mask,
// other text is the file name, and the selection counts only when the edit box decides nothing.
bool DlgFileBoxSync(DialogDesc* d, int list) {
    ScriptContext* ctx = d->ctx;
    DialogControl* c = d->controls[list];
    bool needsFile = ctx->settings.fileBoxNeedsFile != 0;
    // Stores the name part without blanks as the mask, but fills the list from the whole text so
    // that its folder is entered. The result is always false, because a changed listing keeps the
    // dialog open.
    auto applyMask = [&](const std::wstring& text) {
        size_t cut = text.find_last_of(L"\\/:");
        std::wstring m = cut == std::wstring::npos ? text : text.substr(cut + 1);
        std::wstring clean;
        for (wchar_t ch : m)
            if (ch != L' ') clean += ch;
        if (clean.empty()) clean = L"*.*";
        lstrcpynW(d->mask, clean.c_str(), MAX_PATH);
        lstrcpynW(d->lastMask, clean.c_str(), MAX_PATH);
        SetEdit(d, list, clean.c_str());
        DlgFileListFill(d, list, text.empty() ? clean.c_str() : text.c_str());
        return false;
    };
    if (c->link2 >= 0 && d->controls[c->link2]->hwnd) {
        std::wstring text = DlgWindowText(d->controls[c->link2]->hwnd);
        if (Wild(text)) {
            // A mask equal to the last one, ignoring case, is no new request, and control goes on
            // to the list selection.
            if (lstrcmpiW(text.c_str(), d->lastMask) != 0) return applyMask(text);
        } else if (!text.empty()) {
            SetVarByName(ctx, c->var, text.c_str(), 0, VT_Q_WIDE);
            wchar_t dir[MAX_PATH] = L"";
            GetCurrentDirectoryW(MAX_PATH, dir);
            lstrcpynW(d->mask, dir, MAX_PATH);
            return true;
        } else if (needsFile) {
            return applyMask(text);
        }
    }
    std::wstring entry;
    bool folder = DlgFileListSelect(c->hwnd, &entry);
    if (folder) {
        SetEdit(d, list, d->mask);
        DlgFileListFill(d, list, (entry + d->mask).c_str());
        return false;
    }
    // The entry is a bare name, looked up in the current directory that the fill has set. A file
    // deleted since then counts as no selection.
    if (!entry.empty() && GetFileAttributesW(entry.c_str()) != INVALID_FILE_ATTRIBUTES) {
        SetVarByName(ctx, c->var, entry.c_str(), 0, VT_Q_WIDE);
        return true;
    }
    SetVarByName(ctx, c->var, "NOFILESELECTED", 0, VT_Q_TEXT);
    return !needsFile;
}
