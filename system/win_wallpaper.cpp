// win_wallpaper.cpp: the Wallpaper built-in: the desktop wallpaper through
// the shell's Active Desktop object when the system has it, else through
// the desktop settings and SystemParametersInfo.
#include <windows.h>
#include <wininet.h>
#include <shlobj.h>

#include "engine/builtins.h"
#include "engine/process_state.h"
#include "system/win_find.h"

namespace {

// The Active Desktop object and its interface.
const CLSID kActiveDesktop = {0x75048700, 0xEF1F, 0x11D0, {0x98, 0x88, 0x00, 0x60, 0x97, 0xDE, 0xAC, 0xF9}};
const IID kIActiveDesktop = {0xF490EB00, 0x1240, 0x11D1, {0x98, 0x88, 0x00, 0x60, 0x97, 0xDE, 0xAC, 0xF9}};

}  // namespace

int ActiveDesktopWallpaperSet(const char* file, int style) {
    wchar_t name[260];
    if (!MultiByteToWideChar(CP_ACP, 0, file ? file : "", -1, name, 260)) return 0;
    HRESULT init = CoInitialize(nullptr);
    int done = 0;
    IActiveDesktop* desktop = nullptr;
    if (SUCCEEDED(CoCreateInstance(kActiveDesktop, nullptr, CLSCTX_INPROC_SERVER, kIActiveDesktop,
                                   reinterpret_cast<void**>(&desktop)))) {
        WALLPAPEROPT options;
        options.dwSize = sizeof options;
        options.dwStyle = style == 1 ? WPSTYLE_TILE : style == 2 ? WPSTYLE_STRETCH : WPSTYLE_CENTER;
        desktop->SetWallpaperOptions(&options, 0);
        desktop->SetWallpaper(name, 0);
        done = SUCCEEDED(desktop->ApplyChanges(AD_APPLY_SAVE | AD_APPLY_HTMLGEN | AD_APPLY_REFRESH)) ? 1 : 0;
        desktop->Release();
    }
    if (SUCCEEDED(init)) CoUninitialize();
    return done;
}

// Wallpaper(file name, style): 1 tile, 2 stretch, else centred; an empty
// name removes the wallpaper.
void BiWallpaper(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    const char* file = ArgText(ctx, pack, 1);
    if (!file) file = "";
    int style = ArgInt(pack, 2);
    if (ActiveDesktopWallpaperSet(file, style)) {
        SetResultInt(result, 1);
        return;
    }
    if (!g_win.newerShell) {
        WriteProfileStringA("DESKTOP", "TileWallpaper", style == 1 ? "1" : "0");
        WriteProfileStringA("DESKTOP", "WALLPAPER", file);
    } else {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            const char* tile = style == 1 ? "1" : "0";
            const char* stretch = style == 2 ? "2" : "0";
            RegSetValueExA(key, "TileWallpaper", 0, REG_SZ, reinterpret_cast<const BYTE*>(tile), 2);
            RegSetValueExA(key, "WallpaperStyle", 0, REG_SZ, reinterpret_cast<const BYTE*>(stretch), 2);
            RegCloseKey(key);
        }
    }
    BOOL set = SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(file),
                                     SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
    if (file[0]) {
        SetResultInt(result, set ? 1 : 0);
        return;
    }
    // No wallpaper: the desktop and the minimised windows repaint.
    InvalidateRect(GetDesktopWindow(), nullptr, TRUE);
    SetResultInt(result, EnumWindows(WinEnumXXXIcon, reinterpret_cast<LPARAM>(ctx)) ? 1 : 0);
}
