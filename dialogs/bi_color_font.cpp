// bi_color_font.cpp: AskColor and AskFont, the system's colour and font
// dialogs; custom colours, or the last font and its colour, are kept in the
// current user's registry under a name the script chooses.
#include "dialogs/box_support.h"
#include "engine/errors.h"
#include "system/system_services.h"

#include <commdlg.h>
#include <stdio.h>
#include <string.h>

namespace {

// Runs the two common dialogs through much the same steps: check the arguments, load the
// remembered state with OpenStore and ReadExact, show the dialog while user input is allowed,
// write the state back and format the choice as text. The same hook is installed in both dialogs.
// The running function owns the registry key and, for fonts, the printer device context, so a
// return after either was opened has to release it first. A failure ends in SetError and a return
// without a result text.
UINT_PTR CALLBACK CloseGreyHook(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) EnableMenuItem(GetSystemMenu(dialog, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    // Zero leaves the message to the dialog's own handling.
    return 0;
}

// Opens the key for one name and one dialog, creating it when it is not there. A null answer means
// that nothing is remembered, because no name was given or the registry refused; callers test for
// it before they write or close.
HKEY OpenStore(const char* name, const char* part) {
    if (!name || !*name) return nullptr;
    char path[400];
    snprintf(path, sizeof path, "Software\\Belvane Corvindel\\%s\\%s", name, part);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return nullptr;
    return key;
}

// A stored value of exactly that type and size, else false.
bool ReadExact(HKEY key, const char* value, DWORD type, void* data, DWORD size) {
    // n goes in as the room in data and comes back as the stored size, so a value that is too
    // short passes the query and is still refused by the last test. A null key is caught first,
    // which lets callers pass on OpenStore's answer unchecked.
    DWORD t = 0, n = size;
    return key && RegQueryValueExA(key, value, nullptr, &t, static_cast<BYTE*>(data), &n) == ERROR_SUCCESS &&
           t == type && n == size;
}

// The value of one hex digit, or -1. Setting bit 0x20 folds capitals onto small letters: 'B' is
// 0x42, becomes 0x62 and gives 11.
int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

// AskColor(default, key name, format): "#RRGGBB" (format 0) or "r|g|b".
void BiAskColor(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    const char* def = ArgText(ctx, pack, 1);
    const char* name = ArgText(ctx, pack, 2);
    int32_t format = ArgInt(pack, 3);
    COLORREF initial = RGB(128, 128, 128);
    if (def && *def) {
        int d[6];
        bool good = strlen(def) == 7 && def[0] == '#';
        // Stops at the first character that is no hex digit; d is used below only when all six
        // places were filled.
        for (int i = 0; good && i < 6; ++i) good = (d[i] = Hex(def[i + 1])) >= 0;
        if (!good) {
            SetError(ctx, MSG_ASKCOLOR_INVALID_DEFAULT_COLOR);
            return;
        }
        // "#1A2B3C" gives 26, 43 and 60, which format 1 would print as "26|43|60".
        initial = RGB(d[0] * 16 + d[1], d[2] * 16 + d[3], d[4] * 16 + d[5]);
    }
    COLORREF custom[16];
    for (COLORREF& c : custom) c = RGB(255, 255, 255);
    HKEY key = OpenStore(name, "AskColor");
    // Read into a buffer of its own, so that a value of the wrong type or size leaves the sixteen
    // whites in custom untouched.
    COLORREF stored[16];
    if (ReadExact(key, "CustomColors", REG_BINARY, stored, sizeof stored)) memcpy(custom, stored, sizeof custom);
    if (format != 0 && format != 1) {
        // The key is already open at this point and must be closed before the error return.
        if (key) RegCloseKey(key);
        SetError(ctx, MSG_ASKCOLOR_INVALID_FORMAT);
        return;
    }
    CHOOSECOLORA cc = {};
    cc.lStructSize = sizeof cc;
    cc.hwndOwner = ctx->host.hostWindow;
    cc.rgbResult = initial;
    cc.lpCustColors = custom;
    cc.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ENABLEHOOK;
    cc.lpfnHook = CloseGreyHook;
    // The answer is handed back to UserInputAllow after the dialog, unless it is negative.
    int keep = UserInputAllow(ctx, 1);
    BOOL ok = ChooseColorA(&cc);
    // Zero here means that the user cancelled; any other code is a real failure and is reported as
    // such below.
    DWORD failure = ok ? 0 : CommDlgExtendedError();
    if (keep >= 0) UserInputAllow(ctx, keep);
    if (key) {
        // Custom colours are saved after Cancel too, since the user may have mixed some before
        // leaving.
        RegSetValueExA(key, "CustomColors", 0, REG_BINARY, reinterpret_cast<const BYTE*>(custom), sizeof custom);
        RegCloseKey(key);
    }
    if (!ok) {
        if (failure) ErrorInfoSysCode(ctx, failure, "CommDlgExtendedError");
        SetError(ctx, failure ? MSG_ASKCOLOR_FUNCTION_FAILED : CTRL_CANCEL);
        return;
    }
    char text[40];
    if (format == 0)
        snprintf(text, sizeof text, "#%02X%02X%02X", GetRValue(cc.rgbResult), GetGValue(cc.rgbResult),
                 GetBValue(cc.rgbResult));
    else
        snprintf(text, sizeof text, "%d|%d|%d", GetRValue(cc.rgbResult), GetGValue(cc.rgbResult),
                 GetBValue(cc.rgbResult));
    SetResultText(ctx, result, text);
}

// AskFont(type, flags, key name, format): the LOGFONT, the point size, the
// colour and the font type, separated by TAB.
void BiAskFont(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    int32_t type = ArgInt(pack, 1), flags = ArgInt(pack, 2), format = ArgInt(pack, 4);
    const char* name = ArgText(ctx, pack, 3);
    static const DWORD types[3] = {CF_SCREENFONTS, CF_PRINTERFONTS, CF_BOTH};
    if (type < 0 || type > 2) {
        SetError(ctx, MSG_ASKFONT_INVALID_TYPE);
        return;
    }
    if (flags < 0 || flags >= 128) {
        SetError(ctx, MSG_ASKFONT_INVALID_FLAGS);
        return;
    }
    DWORD cf = types[type];
    static const DWORD bits[7] = {0x400, 0x800, 0x4000, 0x28003, 0x20000, 0x40000, 0x1000000};
    // Each bit of flags picks the table entry of its own position: flags 5 has bits 0 and 2 set
    // and adds entries 0 and 2.
    for (int i = 0; i < 7; ++i)
        if (flags & (1 << i)) cf |= bits[i];
    HDC printer = nullptr;
    // Types 1 and 2 both contain the printer bit, so both need a device context of the default
    // printer.
    if (cf & CF_PRINTERFONTS) {
        char device[260];
        GetProfileStringA("windows", "device", ",,,", device, sizeof device);
        // The entry reads "name,driver,port" and is cut in place, each comma becoming the NUL of
        // the part before it. A part without its comma stays null.
        char* parts[3] = {device, nullptr, nullptr};
        char* p = device;
        for (int i = 1; i < 3; ++i) {
            p = p ? strchr(p, ',') : nullptr;
            if (p) *p++ = 0;
            parts[i] = p;
        }
        if (parts[1]) {
            // Anything behind a further comma is cut off the port.
            char* e = strchr(parts[2] ? parts[2] : parts[1], ',');
            if (e && parts[2]) *e = 0;
        }
        // The default ",,,", used when there is no entry, yields an empty name and stops at the
        // first test. CreateDC takes the driver before the name, hence parts[1] ahead of parts[0].
        if (!parts[0][0] || !parts[1] || !parts[1][0] || !parts[2] || !parts[2][0] ||
            !(printer = CreateDCA(parts[1], parts[0], parts[2], nullptr))) {
            SetError(ctx, MSG_ASKFONT_UNABLE_TO_GET_DEVICE_CONTEXT_FOR);
            return;
        }
    }
    LOGFONTA font = {};
    CHOOSEFONTA cfs = {};
    cfs.lStructSize = sizeof cfs;
    cfs.hwndOwner = ctx->host.hostWindow;
    cfs.hDC = printer;
    cfs.lpLogFont = &font;
    cfs.Flags = cf | CF_ENABLEHOOK | CF_EFFECTS;
    cfs.rgbColors = 0;
    cfs.lpfnHook = CloseGreyHook;
    HKEY key = OpenStore(name, "AskFont");
    DWORD colour = 0;
    if (ReadExact(key, "Color", REG_DWORD, &colour, sizeof colour)) cfs.rgbColors = colour;
    // Without this flag the dialog ignores the contents of font as a starting choice, so it is set
    // only for a complete stored LOGFONT.
    if (ReadExact(key, "LogFont", REG_BINARY, &font, sizeof font)) cfs.Flags |= CF_INITTOLOGFONTSTRUCT;
    if (format != 0) {
        // Key and printer context may both be open by now, and both are released.
        if (key) RegCloseKey(key);
        if (printer) DeleteDC(printer);
        SetError(ctx, MSG_ASKFONT_INVALID_FORMAT);
        return;
    }
    int keep = UserInputAllow(ctx, 1);
    BOOL ok = ChooseFontA(&cfs);
    DWORD failure = ok ? 0 : CommDlgExtendedError();
    if (keep >= 0) UserInputAllow(ctx, keep);
    // The printer context has to live as long as the dialog and is not needed after it.
    if (printer) DeleteDC(printer);
    if (!ok) {
        if (key) RegCloseKey(key);
        if (failure) ErrorInfoSysCode(ctx, failure, "CommDlgExtendedError");
        SetError(ctx, failure ? MSG_ASKFONT_FUNCTION_FAILED : CTRL_CANCEL);
        return;
    }
    if (key) {
        // Unlike the custom colours of AskColor, font and colour are stored only after OK.
        RegSetValueExA(key, "Color", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&cfs.rgbColors), 4);
        RegSetValueExA(key, "LogFont", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&font), sizeof font);
        RegCloseKey(key);
    }
    char text[400];
    // The point size is in tenths of a point, so 12 points appear as 120.
    snprintf(text, sizeof text, "%ld|%ld|%ld|%ld|%ld|%d|%d|%d|%d|%d|%d|%d|%d|%s\t%d\t#%02X%02X%02X\t%d", font.lfHeight,
             font.lfWidth, font.lfEscapement, font.lfOrientation, font.lfWeight, font.lfItalic, font.lfUnderline,
             font.lfStrikeOut, font.lfCharSet, font.lfOutPrecision, font.lfClipPrecision, font.lfQuality,
             font.lfPitchAndFamily, font.lfFaceName, cfs.iPointSize, GetRValue(cfs.rgbColors),
             GetGValue(cfs.rgbColors), GetBValue(cfs.rgbColors), int(cfs.nFontType));
    SetResultText(ctx, result, text);
}
