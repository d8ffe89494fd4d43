// bi_file_boxes.cpp: AskFileName (the system's file dialog to open or save
// one or several files, or the shell's newer file dialog) and AskDirectory
// (the shell's folder browser).
#include "com/shell_file_dialog.h"
#include "dialogs/box_support.h"
#include "dialogs/dialog_services.h"
#include "engine/errors.h"
#include "engine/messages.h"
#include "engine/process_state.h"
#include "system/system_services.h"
#include "system/win_foreground.h"

#include <commdlg.h>
#include <cderr.h>
#include <shlobj.h>

#include <vector>

namespace {

// Shows the system's dialogs for files and folders and returns the choice as text. BiAskFileName
// normalizes its arguments, then hands over to AskFileNameShell or runs the common dialog itself,
// joining several files into one delimited list. BiAskDirectory drives the folder browser, whose
// callback shares a FolderBrowse with it: the callback records the selected folder, a typed path
// or a cancel, and the function picks its result from these after the browser closes. Item lists
// belong to whoever obtained them and are freed here.
constexpr DWORD kFileBuffer = 2049;

UINT_PTR CALLBACK AskFileNameHook(HWND hook, UINT message, WPARAM, LPARAM lp) {
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lp)->code == UINT(CDN_INITDONE)) {
        // The hook window is a child of the real file dialog, so the parent is the one to centre;
        // by this notification the dialog has finished its layout.
        CenterWindow(GetParent(hook));
        return 0;
    }
    if (message == WM_INITDIALOG && !g_win.newerShell) {
        CenterWindow(hook);
        return 1;
    }
    return 0;
}

// The filter of the common dialog: description|patterns pairs, the bars
// turned into NULs and two NULs at the end. Answers false for an odd count.
bool MakeFilter(const std::wstring& types, std::vector<wchar_t>& filter) {
    filter.clear();
    // The caller turns an empty filter into a null pointer, which shows files without a filter.
    if (types.empty()) return true;
    size_t bars = 0;
    for (wchar_t c : types)
        if (c == L'|') ++bars;
    // A closing bar starts no new field: "Text|*.txt|" and "Text|*.txt" both count as 2, while
    // "Text" alone counts as 1 and is refused.
    size_t fields = bars + 1 - (types.back() == L'|' ? 1 : 0);
    if (fields % 2) return false;
    for (wchar_t c : types) filter.push_back(c == L'|' ? L'\0' : c);
    // Ends the last pattern when no closing bar did; the NUL after it ends the whole list.
    if (types.back() != L'|') filter.push_back(L'\0');
    filter.push_back(L'\0');
    return true;
}

std::wstring FullPath(const std::wstring& name) {
    wchar_t full[MAX_PATH];
    DWORD n = GetFullPathNameW(name.c_str(), MAX_PATH, full, nullptr);
    // For a path that does not fit, n is the size needed and not a length, so the name is returned
    // unchanged.
    return n && n < MAX_PATH ? std::wstring(full) : name;
}

}  // namespace

// AskFileName(title, folder, filetypes, default, flag): flag 0 save, 1 open,
// 2 open several, 3 save without the overwrite question; 100 to 103 the
// same in the shell's newer file dialog.
void BiAskFileName(BUILTIN_ARGS) {
    (void)id, (void)count;
    int32_t flag = ArgInt(pack, 5);
    // 100 to 103 ask for the shell's newer dialog, which older systems lack.
    bool shell = flag >= 100 && flag <= 103 && wide && g_win.isNt6;
    // On older systems 102 becomes 2 and runs the common dialog. A call that is not wide keeps its
    // 102 and is refused below.
    if (flag >= 100 && flag <= 103 && wide) flag -= 100;
    if (flag < 0 || flag > 3) {
        SetError(ctx, MSG_ASKFILENAME_INVALID_FLAG);
        return;
    }
    std::wstring title = BoxArgW(ctx, pack, 1, wide).substr(0, 1280);
    std::wstring folder = BoxArgW(ctx, pack, 2, wide).substr(0, MAX_PATH - 1);
    std::wstring types = BoxArgW(ctx, pack, 3, wide).substr(0, TEXTBUF - 1);
    std::wstring name = BoxArgW(ctx, pack, 4, wide).substr(0, kFileBuffer - 1);
    // Without a folder the dialog starts in the current directory.
    if (folder.empty()) {
        wchar_t here[MAX_PATH];
        if (GetCurrentDirectoryW(MAX_PATH, here)) folder = here;
    }
    // Drops a closing separator but keeps that of a drive root such as "C:\", which has just three
    // characters.
    if (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    std::vector<wchar_t> filter;
    if (!MakeFilter(types, filter)) {
        SetError(ctx, MSG_ASKFILENAME_FILETYPES_INVALID);
        return;
    }
    if (shell) {
        // The shell dialog takes the filetypes with their bars.
        int fields = 0;
        if (!types.empty()) {
            // Counts as MakeFilter does, one field per bar and one more for text behind the last
            // bar.
            fields = 1 - (types.back() == L'|' ? 1 : 0);
            for (wchar_t c : types)
                if (c == L'|') ++fields;
        }
        WinToForeground(ctx, ctx->host.ownerWindow, 0);
        int keep = UserInputAllow(ctx, 1);
        HWND top = ctx->host.hostWindow ? GetAncestor(ctx->host.hostWindow, GA_ROOT) : nullptr;
        DlgPointScope scope = DlgPointEnter(top, ctx);
        // The flag gets its 100 back, as the shell variant was asked for with it.
        AskFileNameShell(ctx, title.c_str(), folder.c_str(), &types[0], fields, name.c_str(), flag + 100, result);
        DlgPointLeave(scope);
        if (keep >= 0) UserInputAllow(ctx, keep);
        return;
    }
    std::vector<wchar_t> file(kFileBuffer, L'\0');
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = ctx->host.hostWindow;
    ofn.lpstrFilter = filter.empty() ? nullptr : filter.data();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    // One less than the buffer, whose last element stays zero as an extra end mark.
    ofn.nMaxFile = kFileBuffer - 1;
    ofn.lpstrInitialDir = folder.c_str();
    ofn.lpstrTitle = title.c_str();
    ofn.lpfnHook = AskFileNameHook;
    static const DWORD flags[4] = {0x800026, 0x801824, 0x801A24, 0x800024};
    ofn.Flags = flags[flag] | OFN_EXPLORER;

    WinToForeground(ctx, ctx->host.ownerWindow, 0);
    int keep = UserInputAllow(ctx, 1);
    if (ctx->settings.sounds) PlayWaveForm(ctx, "SystemQuestion", 99);
    HWND top = ctx->host.hostWindow ? GetAncestor(ctx->host.hostWindow, GA_ROOT) : nullptr;
    DlgPointScope scope = DlgPointEnter(top, ctx);
    BOOL ok;
    DWORD failure;
    for (;;) {
        // Copied anew on each round, because a call that fails for lack of room leaves the needed
        // size in the buffer instead of a name.
        lstrcpynW(file.data(), name.c_str(), kFileBuffer);
        ok = flag == 1 || flag == 2 ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn);
        failure = ok ? 0 : CommDlgExtendedError();
        // Only the choice of several files is offered again when the names did not fit; other
        // failures and Cancel leave the loop.
        if (ok || flag != 2 || failure != FNERR_BUFFERTOOSMALL) break;
    }
    DlgPointLeave(scope);
    if (keep >= 0) UserInputAllow(ctx, keep);
    if (!ok) {
        if (failure) ErrorInfoSysCode(ctx, failure, "CommDlgExtendedError");
        SetError(ctx, failure ? MSG_ASKFILENAME_DIALOG_BOX_CREATION_ERROR : CTRL_CANCEL);
        return;
    }
    if (flag != 2) {
        BoxResult(ctx, result, file.data(), wide);
        return;
    }
    // Several files: the folder, then the names, each ended by a NUL.
    std::vector<std::wstring> parts;
    // The list ends at an empty string, that is at two NULs in a row.
    for (const wchar_t* p = file.data(); *p; p += wcslen(p) + 1) parts.push_back(p);
    // A single choice comes back as one full path, with no folder in front.
    if (parts.size() <= 1) {
        BoxResult(ctx, result, parts.empty() ? std::wstring() : parts[0], wide);
        return;
    }
    // The names carry no folder, so FullPath can complete them only from within it. With the
    // folder "C:\d" and the names a.txt and b.txt the result is "C:\d\a.txt" and "C:\d\b.txt" with
    // the delimiter between them. The process stays in that folder.
    SetCurrentDirectoryW(parts[0].c_str());
    // The cast keeps a character above 127 from being sign-extended: 0xA7 becomes 0x00A7.
    wchar_t delimiter = wide ? ctx->settings.itemDelimiterW : wchar_t((unsigned char)ctx->settings.itemDelimiter);
    if (!delimiter) delimiter = L'\t';
    std::wstring joined;
    for (size_t i = 1; i < parts.size(); ++i) {
        if (i > 1) joined += delimiter;
        joined += FullPath(parts[i]);
    }
    BoxResult(ctx, result, joined, wide);
}

namespace {

// State shared between BiAskDirectory and the callback, which gets its address through lParam. It
// lives on the caller's stack for as long as the browser is open.
struct FolderBrowse {
    ScriptContext* ctx;
    HWND           edit;
    // Set once the edit was looked for, found or not, so the search is made a single time.
    bool           editFound;
    bool           confirm;
    bool           newStyle;
    bool           cancelled;
    // typed is a path taken from the edit and wins over the selection; status is the selected
    // folder, empty when the selection is no file system folder.
    std::wstring   start, confirmTitle, typed, status;
};

bool IsFolder(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Empty for items without a path in the file system, such as virtual folders.
std::wstring ItemPath(LPCITEMIDLIST item) {
    wchar_t path[MAX_PATH] = {0};
    if (!item || !SHGetPathFromIDListW(item, path)) return std::wstring();
    return path;
}

// The item list of a path, or null. The caller owns it and frees it with CoTaskMemFree.
LPITEMIDLIST ParseFolder(const std::wstring& path) {
    IShellFolder* desktop = nullptr;
    LPITEMIDLIST item = nullptr;
    if (SUCCEEDED(SHGetDesktopFolder(&desktop))) {
        // ParseDisplayName takes a writable string, hence the copy.
        std::wstring copy = path;
        if (FAILED(desktop->ParseDisplayName(nullptr, nullptr, &copy[0], nullptr, &item, nullptr))) item = nullptr;
        desktop->Release();
    }
    return item;
}

// The full path of a typed name resolved against the selected folder.
std::wstring Resolve(const std::wstring& status, const std::wstring& text) {
    // With a drive letter the text is taken as it is.
    if (text.size() > 1 && text[1] == L':') return text;
    bool rooted = text.size() > 1 && text[0] == L'\\';
    if (rooted || (!text.empty() && text[0] == L'.')) {
        wchar_t keep[MAX_PATH], full[MAX_PATH];
        DWORD kept = GetCurrentDirectoryW(MAX_PATH, keep);
        // The selected folder becomes the current one for a moment, so that the system resolves
        // the text. From "C:\Data", "..\New" and "\New" both give "C:\New". The earlier directory
        // is put back at once because it holds for the whole process.
        if (SetCurrentDirectoryW(status.c_str())) {
            DWORD n = GetFullPathNameW(text.c_str(), MAX_PATH, full, nullptr);
            if (kept) SetCurrentDirectoryW(keep);
            if (n && n < MAX_PATH) return full;
        }
        if (rooted) return status + L"\\" + text.substr(1);
    }
    std::wstring base = status;
    // Avoids a double backslash below a drive root: "D:\" and "New" give "D:\New".
    if (!base.empty() && base.back() == L'\\') base.pop_back();
    return base + L"\\" + text;
}

int CALLBACK FolderBrowseCallbackW(HWND dialog, UINT message, LPARAM lp, LPARAM data) {
    auto* fb = reinterpret_cast<FolderBrowse*>(data);
    switch (message) {
    case BFFM_INITIALIZED:
        EnableMenuItem(GetSystemMenu(dialog, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
        if (!fb->start.empty()) {
            if (LPITEMIDLIST item = ParseFolder(fb->start)) {
                // FALSE says that an item list is passed, TRUE that it is a path as text. The text
                // serves when the start folder could not be parsed.
                SendMessageW(dialog, BFFM_SETSELECTIONW, FALSE, reinterpret_cast<LPARAM>(item));
                CoTaskMemFree(item);
            } else {
                SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(fb->start.c_str()));
            }
        }
        if (fb->newStyle && fb->edit) SetWindowTextW(fb->edit, L" ");
        break;
    case BFFM_SELCHANGED: {
        fb->status.clear();
        std::wstring path = ItemPath(reinterpret_cast<LPCITEMIDLIST>(lp));
        bool folder = !path.empty() && IsFolder(path);
        if (folder) fb->status = path;
        if (!fb->editFound) {
            fb->editFound = true;
            fb->edit = FindWindowExW(dialog, nullptr, L"Edit", nullptr);
        }
        if (fb->edit) SetWindowTextW(fb->edit, fb->newStyle ? L" " : L"");
        SendMessageW(dialog, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(fb->status.c_str()));
        // OK is enabled just for selections that are real folders.
        SendMessageW(dialog, BFFM_ENABLEOK, 0, folder);
        break;
    }
    case BFFM_VALIDATEFAILEDW: {
        std::wstring text = reinterpret_cast<const wchar_t*>(lp);
        if (fb->newStyle) {
            // Takes off the blank that this callback itself puts into the edit in the new style.
            if (!text.empty() && text[0] == L' ') text.erase(0, 1);
            if (!text.empty() && text.back() == L' ') text.pop_back();
        }
        // The browser could not accept the typed text, so it is resolved here and kept as the
        // result.
        fb->typed = Resolve(fb->status, text);
        // Yes keeps the path without creating the folder. No and Cancel clear it, but only Cancel
        // closes the browser.
        if (fb->confirm && !IsFolder(fb->typed)) {
            int answer = MessageBoxW(nullptr, fb->typed.c_str(), fb->confirmTitle.c_str(), MB_YESNOCANCEL | MB_ICONQUESTION);
            if (answer == IDNO) {
                fb->typed.clear();
                return 1;  // the browser stays open
            }
            if (answer == IDCANCEL) {
                fb->typed.clear();
                fb->cancelled = true;
            }
        }
        // Zero lets the browser close.
        return 0;
    }
    }
    return 0;
}

}  // namespace

// AskDirectory(prompt, root, start, confirmation title, flags): the chosen
// folder with a trailing backslash. Flags: 1 a typed folder, 2 ask before a
// typed folder that does not exist, 4 the new style, 8 no new-folder button,
// 16 no error boxes for drives without media.
void BiAskDirectory(BUILTIN_ARGS) {
    (void)id, (void)count;
    std::wstring prompt = BoxArgW(ctx, pack, 1, wide);
    std::wstring root = BoxArgW(ctx, pack, 2, wide);
    int32_t flags = ArgInt(pack, 5);
    FolderBrowse fb = {};
    fb.ctx = ctx;
    fb.start = BoxArgW(ctx, pack, 3, wide).substr(0, MAX_PATH - 1);
    fb.confirmTitle = BoxArgW(ctx, pack, 4, wide);
    fb.confirm = (flags & 2) != 0;
    // "C:\" and "\" keep their backslash, as they would name something else without it; "C:\Data\"
    // becomes "C:\Data".
    bool driveRoot = fb.start.size() == 3 && fb.start[1] == L':' && fb.start[2] == L'\\';
    if (!driveRoot && fb.start != L"\\" && !fb.start.empty() &&
        (fb.start.back() == L'\\' || fb.start.back() == L'/'))
        fb.start.pop_back();

    bool com = false;
    BROWSEINFOW bi = {};
    bi.lpszTitle = prompt.empty() ? nullptr : prompt.c_str();
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT;
    if (flags & 1) bi.ulFlags |= BIF_EDITBOX | BIF_VALIDATE;
    // The new style needs COM on this thread; if it cannot be started, the old style is shown. A
    // successful call must be matched by CoUninitialize, which com remembers.
    if ((flags & 4) && SUCCEEDED(CoInitialize(nullptr))) {
        com = true;
        fb.newStyle = true;
        bi.ulFlags |= BIF_NEWDIALOGSTYLE;
    }
    if (flags & 8) bi.ulFlags |= BIF_NONEWFOLDERBUTTON;
    bi.lpfn = FolderBrowseCallbackW;
    bi.lParam = reinterpret_cast<LPARAM>(&fb);
    // A root that is empty or cannot be parsed leaves null, and the browser then starts at the
    // desktop.
    LPITEMIDLIST rootItem = root.empty() ? nullptr : ParseFolder(root);
    bi.pidlRoot = rootItem;

    int keep = UserInputAllow(ctx, 1);
    UINT mode = (flags & 16) ? SetErrorMode(SEM_FAILCRITICALERRORS) : 0;
    LPITEMIDLIST item = SHBrowseForFolderW(&bi);
    // The error mode belongs to the process, so the earlier one is restored right after the
    // browser.
    if (flags & 16) SetErrorMode(mode);
    if (keep >= 0) UserInputAllow(ctx, keep);
    if (rootItem) CoTaskMemFree(rootItem);

    std::wstring path;
    if (fb.cancelled) {
        SetError(ctx, CTRL_CANCEL);
    } else if (!fb.typed.empty()) {
        path = fb.typed;
    } else if (!item) {
        SetError(ctx, CTRL_CANCEL);
    } else {
        path = ItemPath(item);
        // The folder noted at the last selection stands in when the item yields no path.
        if (path.empty()) path = fb.status;
    }
    if (item) CoTaskMemFree(item);
    if (com) CoUninitialize();
    // Waits until the item list and COM have been released.
    if (HasError(ctx)) return;
    // Adds the backslash only where it is missing, as a drive root already has one.
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    path = path.substr(0, 1280);
    BoxResult(ctx, result, path, wide);
}
