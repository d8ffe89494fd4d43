// bi_file_boxes.cpp: AskFileName (the system's file dialog to open or save
// one or several files) and AskDirectory (the shell's folder browser).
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

constexpr DWORD kFileBuffer = 2049;

UINT_PTR CALLBACK AskFileNameHook(HWND hook, UINT message, WPARAM, LPARAM lp) {
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lp)->code == UINT(CDN_INITDONE)) {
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
    if (types.empty()) return true;
    size_t bars = 0;
    for (wchar_t c : types)
        if (c == L'|') ++bars;
    size_t fields = bars + 1 - (types.back() == L'|' ? 1 : 0);
    if (fields % 2) return false;
    for (wchar_t c : types) filter.push_back(c == L'|' ? L'\0' : c);
    if (types.back() != L'|') filter.push_back(L'\0');
    filter.push_back(L'\0');
    return true;
}

std::wstring FullPath(const std::wstring& name) {
    wchar_t full[MAX_PATH];
    DWORD n = GetFullPathNameW(name.c_str(), MAX_PATH, full, nullptr);
    return n && n < MAX_PATH ? std::wstring(full) : name;
}

}  // namespace

// AskFileName(title, folder, filetypes, default, flag): flag 0 save, 1 open,
// 2 open several, 3 save without the overwrite question; 100 to 103 the
// same in the shell's newer file dialog.
void BiAskFileName(BUILTIN_ARGS) {
    (void)id, (void)count;
    int32_t flag = ArgInt(pack, 5);
    if (flag >= 100 && flag <= 103 && wide && g_win.isNt6) {
        // The shell's newer file dialog is not available in this build.
        SetError(ctx, MSG_FUNCTION_NOT_DEFINED);
        return;
    }
    if (flag >= 100 && flag <= 103 && wide) flag -= 100;
    if (flag < 0 || flag > 3) {
        SetError(ctx, MSG_ASKFILENAME_INVALID_FLAG);
        return;
    }
    std::wstring title = BoxArgW(ctx, pack, 1, wide).substr(0, 1280);
    std::wstring folder = BoxArgW(ctx, pack, 2, wide).substr(0, MAX_PATH - 1);
    std::wstring types = BoxArgW(ctx, pack, 3, wide).substr(0, TEXTBUF - 1);
    std::wstring name = BoxArgW(ctx, pack, 4, wide).substr(0, kFileBuffer - 1);
    if (folder.empty()) {
        wchar_t here[MAX_PATH];
        if (GetCurrentDirectoryW(MAX_PATH, here)) folder = here;
    }
    if (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    std::vector<wchar_t> filter;
    if (!MakeFilter(types, filter)) {
        SetError(ctx, MSG_ASKFILENAME_FILETYPES_INVALID);
        return;
    }
    std::vector<wchar_t> file(kFileBuffer, L'\0');
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = ctx->host.hostWindow;
    ofn.lpstrFilter = filter.empty() ? nullptr : filter.data();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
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
        lstrcpynW(file.data(), name.c_str(), kFileBuffer);
        ok = flag == 1 || flag == 2 ? GetOpenFileNameW(&ofn) : GetSaveFileNameW(&ofn);
        failure = ok ? 0 : CommDlgExtendedError();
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
    for (const wchar_t* p = file.data(); *p; p += wcslen(p) + 1) parts.push_back(p);
    if (parts.size() <= 1) {
        BoxResult(ctx, result, parts.empty() ? std::wstring() : parts[0], wide);
        return;
    }
    SetCurrentDirectoryW(parts[0].c_str());
    wchar_t delimiter = wide ? ctx->settings.itemDelimiterW : wchar_t((unsigned char)ctx->settings.itemDelimiter);
    if (!delimiter) delimiter = L'\t';
    std::wstring joined;
    for (size_t i = 1; i < parts.size(); ++i) {
        if (i > 1) joined += delimiter;
        joined += FullPath(parts[i]);
    }
    BoxResult(ctx, result, joined, wide);
}
