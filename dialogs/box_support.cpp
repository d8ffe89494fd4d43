// box_support.cpp: the launcher and shared helpers of the built-in boxes.
#include "dialogs/box_support.h"
#include "dialogs/dialog_services.h"
#include "engine/errors.h"
#include "engine/messages.h"
#include "engine/pump.h"
#include "system/system_services.h"
#include "system/win_foreground.h"

#include <vector>

// Null, empty and unconvertible text all give an empty string, so callers need no null test.
std::wstring BoxWiden(ScriptContext* ctx, const char* text) {
    if (!text || !*text) return std::wstring();
    // A length of -1 makes the count include the terminating zero: "abc" gives 4. The buffer needs
    // that place for the second call, and the resize to 3 then takes the zero off the string.
    int n = MultiByteToWideChar(ctx->settings.codePage, 0, text, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(ctx->settings.codePage, 0, text, -1, &out[0], n);
    out.resize(size_t(n - 1));
    return out;
}

// The reverse of BoxWiden, with the same two calls and the same handling of the zero. Characters
// the code page lacks are replaced by its default character.
std::string BoxNarrow(ScriptContext* ctx, const std::wstring& text) {
    if (text.empty()) return std::string();
    int n = WideCharToMultiByte(ctx->settings.codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(ctx->settings.codePage, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    out.resize(size_t(n - 1));
    return out;
}

// Lets callers handle text as UTF-16 whether the script call was wide or ANSI; a null argument
// becomes an empty string.
std::wstring BoxArgW(ScriptContext* ctx, ArgumentPack* pack, int j, int wide) {
    if (wide) {
        const wchar_t* w = ArgWide(ctx, pack, j);
        return w ? w : L"";
    }
    return BoxWiden(ctx, ArgText(ctx, pack, j));
}

// The length passed on counts UTF-16 units for a wide result and bytes for an ANSI one, so it is
// taken after the conversion.
int BoxResult(ScriptContext* ctx, resultants* result, const std::wstring& text, int wide) {
    if (wide) return SetResultWide(ctx, result, text.c_str(), int(text.size()));
    std::string narrow = BoxNarrow(ctx, text);
    return SetResultText(ctx, result, narrow.c_str(), int(narrow.size()));
}

// Blocks until the box ends. What is set up before it, the input state and the DlgPoint scope, is
// put back on every outcome, so callers only look at the answer.
INT_PTR BoxRun(ScriptContext* ctx, const wchar_t* templ, DLGPROC proc, LPARAM param) {
    int keep = UserInputAllow(ctx, 1);
    WinToForeground(ctx, ctx->host.ownerWindow, 0);
    HWND owner = ctx->host.hostWindow;
    HWND top = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
    DlgPointScope scope = DlgPointEnter(top, ctx);
    // Cleared so that a code read after a failure is not left over from an earlier call.
    SetLastError(0);
    INT_PTR answer = DialogBoxParamW(ctx->host.libraryModule, templ, owner, proc, param);
    // Must directly follow the dialog call, since the calls below can overwrite the code.
    DWORD code = GetLastError();
    DlgPointLeave(scope);
    if (keep >= 0) UserInputAllow(ctx, keep);
    WaitWithPump(ctx, 20);
    PumpMessages(ctx);
    if (ctx->run.currentCursor) SetCursor(ctx->run.currentCursor);
    // A dialog procedure can also end with -1, but those in the item boxes set an error first.
    // Only a -1 without an error is reported as a failed creation.
    if (answer == -1 && !HasError(ctx)) {
        // A box that never opened has no answer of the user.
        ErrorInfoSysCode(ctx, code ? code : ERROR_INVALID_WINDOW_HANDLE, "DialogBoxParam");
        SetError(ctx, MSG_DIALOG_BOX_WINDOW_CREATION_FAILED);
    }
    return answer;
}

void DlgApplyButtonNamesW(ScriptContext* ctx, HWND dialog) {
    const wchar_t* names[2] = {ctx->dialogs.buttonOkW, ctx->dialogs.buttonCancelW};
    const int ids[2] = {IDOK, IDCANCEL};
    const int defaults[2] = {120, 121};
    for (int i = 0; i < 2; ++i) {
        wchar_t caption[40];
        // Each button falls back on its own: with only the OK name given, Cancel still gets its
        // resource text. Names are cut to 39 characters plus the zero.
        if (ctx->dialogs.buttonNamesSetW && names[i][0])
            lstrcpynW(caption, names[i], 40);
        else
            LoadMyStringW(ctx, ctx->host.libraryModule, defaults[i], caption, 40);
        if (GetDlgItem(dialog, ids[i])) SetDlgItemTextW(dialog, ids[i], caption);
    }
    // The names hold for one box; the next one shows the defaults unless they are set again. The
    // display box does not come through here and leaves them waiting.
    ctx->dialogs.buttonNamesSetW = 0;
}

// Centers the window, so BoxPlace has to be called after it for a position of the script to win.
void BoxOpen(ScriptContext* ctx, HWND dialog, const wchar_t* title) {
    DlgApplyButtonNamesW(ctx, dialog);
    SetWindowTextW(dialog, title);
    CenterWindow(dialog);
}

void BoxShown(ScriptContext* ctx, HWND dialog, const char* sound) {
    if (ctx->settings.sounds && sound) PlayWaveForm(ctx, sound, 99);
    if (ctx->settings.foregroundMethodDialog > 0) WinToForeground(ctx, dialog, 0);
}

// Ids without a control are skipped. The font is set without a redraw, and being a stock object it
// is never deleted.
void BoxGuiFont(HWND dialog, const int* ids, int count) {
    HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
    for (int i = 0; i < count; ++i)
        if (HWND c = GetDlgItem(dialog, ids[i])) SendMessageW(c, WM_SETFONT, WPARAM(font), FALSE);
}

// The position is left, top, right and bottom in thousandths of the screen. On 1920 by 1080, 250,
// 250, 750, 750 gives a corner at 480, 270 and a size of 960 by 540.
void BoxPlace(ScriptContext* ctx, HWND dialog) {
    int32_t* p = ctx->settings.boxPosition;
    if (p[2] > 0 && p[3] > 0) {
        int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
        int l = MulDiv(p[0], sx, 1000), t = MulDiv(p[1], sy, 1000);
        int r = MulDiv(p[2], sx, 1000), b = MulDiv(p[3], sy, 1000);
        MoveWindow(dialog, l, t, r - l, b - t, TRUE);
    }
    // Cleared whether used or not, so a position serves one box only.
    p[0] = p[1] = p[2] = p[3] = 0;
    ctx->settings.boxPositionSet = 0;
}

void BoxPlaceButtons(HWND dialog, int cx, int cy) {
    HWND ok = GetDlgItem(dialog, IDOK), cancel = GetDlgItem(dialog, IDCANCEL);
    if (!ok || !cancel) return;
    RECT a, b;
    GetWindowRect(ok, &a);
    GetWindowRect(cancel, &b);
    // Window rectangles are in screen coordinates, SetWindowPos on a child wants those of the
    // parent. The count of 2 converts both corners.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&a), 2);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&b), 2);
    int w = a.right - a.left, gap = b.left - a.right;
    // Centers the pair, taking the width of OK for both. With cx 300, a width of 75 and a gap of
    // 10, OK goes to 70 and Cancel to 155; the gap survives repeated resizing.
    int left = (cx - (2 * w + gap)) / 2;
    SetWindowPos(ok, nullptr, left, cy - 42, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetWindowPos(cancel, nullptr, left + w + gap, cy - 42, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}
