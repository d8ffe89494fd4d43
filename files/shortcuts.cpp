// shortcuts.cpp: ShortcutMake, ShortcutEdit, ShortcutExtra, ShortcutInfo and
// ShortcutDir. Shortcut files and folder shortcuts are read and written only
// through the shell's link object (IShellLinkA with IPersistFile); this code
// never parses a shortcut file itself.
#include <objbase.h>
#include <shlobj.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "builtin_ids.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/process_state.h"
#include "files/folders.h"
#include "files/fs_api.h"
#include "files/hotkeys.h"
#include "files/path_helpers.h"

namespace {

// The shell's folder-shortcut object.
const CLSID kFolderShortcut = {0x0AFACED1, 0xE828, 0x11D1, {0x91, 0x87, 0xB5, 0x32, 0xF1, 0xE9, 0x57, 0x5D}};
const CLSID kShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

const int kText = TEXTBUF;

enum Form { FORM_EDIT, FORM_EXTRA, FORM_MAKE };

// The system's show command of a show mode (0 none), and back.
int ShowCommandOf(int mode) {
    switch (mode) {
    case 1: return SW_SHOWMINNOACTIVE;
    case 2: return SW_SHOWNORMAL;
    case 3: return SW_SHOWMAXIMIZED;
    default: return 0;
    }
}
int ShowModeOf(int command) {
    switch (command) {
    case SW_SHOWMINNOACTIVE: return 1;
    case SW_SHOWNORMAL: return 2;
    case SW_SHOWMAXIMIZED: return 3;
    default: return 0;
    }
}

// The shell version 4 that the link object needs.
bool ShellAvailable() { return g_win.newerShell != 0; }

// Finds the link; 1 found (its path in out), 0 not found.
int LinkFind(const char* name, int folder, char* out) {
    char* part = nullptr;
    CriticalErrorsOff quiet;
    DWORD n = SearchPathA(nullptr, name, folder == 1 ? nullptr : ".LNK", kText, out, &part);
    if (n == 0 || n >= DWORD(kText)) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

// The extension check of a link name: 1 fine (".LNK" appended when it has
// none), 0 another extension. The name is in out (kText bytes).
int LinkExtension(char* name) {
    const char* start = (name[0] && name[1] == ':') ? name + 2 : name;
    const char* afterSlash = start;
    for (const char* p = start; *p; ++p)
        if (*p == '\\' || *p == '/') afterSlash = p + 1;
    const char* dot = strrchr(afterSlash, '.');
    if (!dot) return CatFit(name, ".LNK", kText) ? 1 : 0;
    return lstrcmpiA(dot + 1, "LNK") == 0 ? 1 : 0;
}

// A COM session of one call: the link object and its file interface.
class LinkObject {
public:
    ~LinkObject() {
        if (file_) file_->Release();
        if (link_) link_->Release();
        if (comUp_) CoUninitialize();
    }
    // 0, or the error of the step that failed.
    int Open(int folder) {
        if (FAILED(CoInitialize(nullptr))) return 1415;
        comUp_ = true;
        void* p = nullptr;
        if (FAILED(CoCreateInstance(folder == 1 ? kFolderShortcut : kShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                    kIShellLinkA, &p)) ||
            !p)
            return 1416;
        link_ = static_cast<IShellLinkA*>(p);
        p = nullptr;
        if (FAILED(link_->QueryInterface(kIPersistFile, &p)) || !p) return 1417;
        file_ = static_cast<IPersistFile*>(p);
        return 0;
    }
    IShellLinkA* link() { return link_; }
    IPersistFile* file() { return file_; }

private:
    bool comUp_ = false;
    IShellLinkA* link_ = nullptr;
    IPersistFile* file_ = nullptr;
};

bool ToWidePath(const char* path, wchar_t* out) { return ToWideText(CP_ACP, path, out, MAX_PATH); }

// An empty text leaves the field as it is, "-1" clears it, any other text sets it.
template <class Fn> void SetField(const char* text, Fn set) {
    if (!text[0]) return;
    set(strcmp(text, "-1") == 0 ? "" : text);
}

struct ModifyArgs {
    const char* link;
    const char* text[3];
    int number;      // show mode, or icon index
    int folder;
};

int ShortcutWrite(const char* path, const ModifyArgs& a, Form form, int showCommand, int hotkey) {
    wchar_t wide[MAX_PATH];
    if (!ToWidePath(path, wide)) return 1420;
    LinkObject obj;
    int e = obj.Open(a.folder);
    if (e) return e;
    if (form != FORM_MAKE && FAILED(obj.file()->Load(wide, STGM_READ))) return 1418;
    IShellLinkA* link = obj.link();
    if (form == FORM_EXTRA) {
        SetField(a.text[0], [&](const char* s) { link->SetDescription(s); });
        if (a.text[1][0]) link->SetHotkey(WORD(hotkey));
        SetField(a.text[2], [&](const char* s) { link->SetIconLocation(s, s[0] ? a.number : 0); });
    } else {
        SetField(a.text[0], [&](const char* s) { link->SetPath(s); });
        SetField(a.text[1], [&](const char* s) { link->SetArguments(s); });
        SetField(a.text[2], [&](const char* s) { link->SetWorkingDirectory(s); });
        if (showCommand) link->SetShowCmd(showCommand);
    }
    if (FAILED(obj.file()->Save(wide, TRUE))) return 1420;
    return 0;
}

// ShortcutModify: the common core of the three writers.
int ShortcutModify(ScriptContext* ctx, int id, const ModifyArgs& a) {
    Form form;
    switch (id) {
    case KW_SHORTCUTEDIT: form = FORM_EDIT; break;
    case KW_SHORTCUTEXTRA: form = FORM_EXTRA; break;
    case KW_SHORTCUTMAKE: form = FORM_MAKE; break;
    default:
        MessageBoxOrLog(ctx, GetFocus(), "Invalid case in ShortcutModify", "QEL Internal Error", MB_OK);
        return 1425;
    }
    if (!ShellAvailable()) return 1409;
    char path[kText];
    int found = LinkFind(a.link, a.folder, path);
    if (form == FORM_MAKE && found) return 1412;
    if (form != FORM_MAKE && !found) return 1411;
    if (!found && !CopyFit(path, a.link, kText)) return 1411;
    if (a.folder != 1 && !LinkExtension(path)) return 1410;
    if (!found) {
        // The link object saves to full paths.
        char full[kText];
        if (FullPathResolveA(ctx, path, full, kText)) CopyFit(path, full, kText);
    }
    int showCommand = 0, hotkey = 0;
    if (form != FORM_EXTRA) {
        if (a.number < 0 || a.number > 3) return 1413;
        showCommand = ShowCommandOf(a.number);
    } else if (a.text[1][0] && strcmp(a.text[1], "-1") != 0) {
        hotkey = HotkeyParse(a.text[1]);
        if (hotkey == 0) return 1414;
    }
    return ShortcutWrite(path, a, form, showCommand, hotkey);
}

// ShortcutRead: the eight fields joined by TAB.
int ShortcutRead(const char* path, int folder, std::string& out) {
    wchar_t wide[MAX_PATH];
    if (!ToWidePath(path, wide)) return 1418;
    LinkObject obj;
    int e = obj.Open(folder);
    if (e) return e;
    if (FAILED(obj.file()->Load(wide, STGM_READ))) return 1418;
    IShellLinkA* link = obj.link();
    char text[kText];
    auto add = [&](bool tab) {
        text[kText - 1] = 0;
        if (tab) out += '\t';
        out += text;
        text[0] = 0;
    };
    text[0] = 0;
    if (FAILED(link->GetPath(text, kText, nullptr, SLGP_RAWPATH))) text[0] = 0;
    add(false);
    if (FAILED(link->GetArguments(text, kText))) text[0] = 0;
    add(true);
    if (FAILED(link->GetWorkingDirectory(text, kText))) text[0] = 0;
    add(true);
    int show = 0;
    if (FAILED(link->GetShowCmd(&show))) show = 0;
    snprintf(text, kText, "%d", ShowModeOf(show));
    add(true);
    if (FAILED(link->GetDescription(text, kText))) text[0] = 0;
    add(true);
    WORD hot = 0;
    if (FAILED(link->GetHotkey(&hot)) || !HotkeyFormat(hot, text, kText)) text[0] = 0;
    add(true);
    int icon = 0;
    if (FAILED(link->GetIconLocation(text, kText, &icon))) text[0] = 0, icon = 0;
    add(true);
    snprintf(text, kText, "%d", icon);
    add(true);
    return 0;
}

const char* TextOf(ScriptContext* ctx, ArgumentPack* pack, int j) {
    const char* s = ArgText(ctx, pack, j);
    return s ? s : "";
}

}  // namespace

void BiShortcutModify(BUILTIN_ARGS) {
    // Make and Edit: target, arguments, working folder, show mode; Extra:
    // description, hot key, icon file, icon index.
    ModifyArgs a;
    a.link = TextOf(ctx, pack, 1);
    for (int i = 0; i < 3; ++i) a.text[i] = TextOf(ctx, pack, i + 2);
    a.number = ArgInt(pack, 5);
    a.folder = OptInt(pack, count, 6, 0);
    int e = ShortcutModify(ctx, id, a);
    if (e)
        SetError(ctx, e);
    else
        SetResultInt(result, 1);
}

void BiShortcutInfo(BUILTIN_ARGS) {
    if (!ShellAvailable()) {
        SetError(ctx, MSG_SHORTCUT_FUNCTIONS_REQUIRE_WINDOWS_95_OR);
        return;
    }
    int folder = OptInt(pack, count, 2, 0);
    char path[kText];
    if (!LinkFind(TextOf(ctx, pack, 1), folder, path)) {
        SetError(ctx, MSG_SHORTCUT_FUNCTIONS_SHORTCUT_FILE_NOT_FOUND);
        return;
    }
    std::string out;
    int e;
    try {
        e = ShortcutRead(path, folder, out);
    } catch (...) {
        e = MSG_OUT_OF_MEMORY_FOR_STRINGS;
    }
    if (e)
        SetError(ctx, e);
    else
        SetResultText(ctx, result, out.c_str(), int(out.size()));
}

void BiShortcutDir(BUILTIN_ARGS) {
    const char* name = TextOf(ctx, pack, 1);
    if (!name[0]) {
        SetError(ctx, MSG_SHORTCUTDIR_NAME_NOT_SPECIFIED);
        return;
    }
    char path[kText] = "";
    bool got = (g_win.major > 5 && KnownFolderPathGet(ctx, name, path, MAX_PATH)) || ShellFolderPathGet(name, path) ||
               ShellFoldersRegRead(name, path);
    if (!got) path[0] = 0;
    if (path[0] && OptInt(pack, count, 3, 0) && !EndsInSlash(path)) CatFit(path, "\\", kText);
    SetResultText(ctx, result, path);
}
