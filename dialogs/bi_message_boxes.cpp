// bi_message_boxes.cpp: the built-ins Pause, AskYesNo and Display, and the
// window procedure of the timed display box.
#include "dialogs/box_support.h"
#include "dialogs/dialog_services.h"
#include "engine/errors.h"
#include "engine/numtext.h"
#include "system/system_services.h"
#include "system/win_foreground.h"

namespace {

// The system message box of Pause and AskYesNo; answers the button.
int AskBox(ScriptContext* ctx, ArgumentPack* pack, int wide, UINT flags) {
    // The owner window comes forward before the box opens. The answer of UserInputAllow is kept to
    // be handed back after the box; a negative one is not.
    WinToForeground(ctx, ctx->host.ownerWindow, 0);
    int keep = UserInputAllow(ctx, 1);
    if (ctx->settings.sounds) PlayWaveForm(ctx, "SystemQuestion", 99);
    int answer;
    if (wide) {
        wchar_t title[TEXTBUF];
        // The title goes through a buffer of TEXTBUF characters, while the text is passed on at
        // its own length. The temporary strings live until the end of the statement, so their
        // pointers hold during the call.
        xstrcpyW(ctx, title, BoxArgW(ctx, pack, 1, 1).c_str(), TEXTBUF);
        answer = MessageBoxCappedW(ctx, ctx->host.hostWindow, BoxArgW(ctx, pack, 2, 1).c_str(), title, flags);
    } else {
        char title[TEXTBUF];
        const char* t = ArgText(ctx, pack, 1);
        const char* m = ArgText(ctx, pack, 2);
        // A missing argument arrives as null and is shown as empty text.
        xstrcpy(ctx, title, t ? t : "", TEXTBUF);
        answer = MessageBoxCapped(ctx, ctx->host.hostWindow, m ? m : "", title, flags);
    }
    // After Cancel input stays allowed: the script ends.
    if (answer != IDCANCEL && keep >= 0) UserInputAllow(ctx, keep);
    return answer;
}

}  // namespace

// Pause(title, text): OK goes on with 1, Cancel ends the script.
void BiPause(BUILTIN_ARGS) {
    (void)id, (void)count;
    int answer = AskBox(ctx, pack, wide, MB_OKCANCEL | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
    if (answer == IDCANCEL) {
        // CTRL_CANCEL is set only if no other error stands, so an earlier error is not
        // overwritten. The result is written in either case.
        if (!HasError(ctx)) SetError(ctx, CTRL_CANCEL);
        SetResultInt(result, 0);
        return;
    }
    SetResultInt(result, 1);
}

// AskYesNo(title, question): 1 for Yes, 0 for No; Cancel ends the script.
void BiAskYesNo(BUILTIN_ARGS) {
    (void)id, (void)count;
    int answer = AskBox(ctx, pack, wide, MB_YESNOCANCEL | MB_ICONQUESTION | MB_SETFOREGROUND);
    if (answer == IDCANCEL) {
        if (!HasError(ctx)) SetError(ctx, CTRL_CANCEL);
        SetResultInt(result, 0);
        return;
    }
    SetResultInt(result, answer == IDNO ? 0 : 1);
}

namespace {

constexpr UINT_PTR kDisplayTimer = 4;

// Shared by BiDisplay, on whose stack it lives, and the window procedure. After the box has ended,
// remaining tells BiDisplay how it ended.
struct DisplayBox {
    ScriptContext* ctx;
    std::wstring   title;
    std::wstring   text;
    int32_t        remaining;  // ms; 1 once the user closed the box
    bool           hidden;
};

// Runs the time down in steps of at most 30 seconds. 45000 ms gives a timer of 30000 with 15000
// left, then one of 15000 with 0 left; the tick after that closes the box. SetTimer with the same
// id replaces the running timer.
void NextChunk(HWND dialog, DisplayBox* box) {
    int32_t chunk = box->remaining < 30000 ? box->remaining : 30000;
    box->remaining -= chunk;
    SetTimer(dialog, kDisplayTimer, UINT(chunk), nullptr);
}

// SizeToText and WM_PAINT must use the same font, or the text would not fit the measured window.
// Stock fonts need no deletion.
HFONT BoxFont(DisplayBox* box) {
    return HFONT(GetStockObject(box->ctx->settings.boxGuiFont ? DEFAULT_GUI_FONT : SYSTEM_FONT));
}

// The box closes when its time is up, unless Alt or the left mouse button
// is held: then it looks again a moment later.
void TimerStep(HWND dialog, DisplayBox* box) {
    // Reached with 0 when the time has run out and with 1 when the user closed the box. Neither
    // value changes while a held key delays the end, so the result stays right.
    if (box->remaining <= 1) {
        if ((GetAsyncKeyState(VK_MENU) & 0x8000) || (GetAsyncKeyState(VK_LBUTTON) & 0x8000)) {
            SetTimer(dialog, kDisplayTimer, 700, nullptr);
            return;
        }
        KillTimer(dialog, kDisplayTimer);
        EndDialog(dialog, 1);
        return;
    }
    NextChunk(dialog, box);
}

// Makes the window wide enough for the longer of title and text, each measured in its own font,
// and then centers it.
void SizeToText(HWND dialog, DisplayBox* box) {
    HDC dc = GetDC(dialog);
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    HFONT caption = nullptr;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        caption = CreateFontIndirectW(&metrics.lfCaptionFont);
    HGDIOBJ old = SelectObject(dc, caption ? HGDIOBJ(caption) : GetStockObject(SYSTEM_FONT));
    RECT t = {0, 0, 0, 0};
    // With DT_CALCRECT nothing is drawn; the rectangle only grows to the size of the text.
    DrawTextW(dc, box->title.c_str(), -1, &t, DT_CALCRECT | DT_EXPANDTABS | DT_CENTER);
    // This also takes the caption font out of the device context, which must happen before
    // DeleteObject below.
    SelectObject(dc, BoxFont(box));
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    RECT m = {0, 0, 0, 0};
    DrawTextW(dc, box->text.c_str(), -1, &m, DT_CALCRECT | DT_EXPANDTABS | DT_CENTER);
    SelectObject(dc, old);
    if (caption) DeleteObject(caption);
    ReleaseDC(dialog, dc);
    // With a title 120 wide, a text 200 wide, an average character of 7 and a border of 1 the
    // width is 200 + 42 + 2 = 244. The height adds two text lines to the text, one of which
    // WM_PAINT leaves free at the top.
    int w = (t.right > m.right ? t.right : m.right) + 6 * tm.tmAveCharWidth + 2 * GetSystemMetrics(SM_CXBORDER);
    int h = 2 * (GetSystemMetrics(SM_CYBORDER) + tm.tmHeight) + GetSystemMetrics(SM_CYCAPTION) + m.bottom;
    SetWindowPos(dialog, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER);
    CenterWindow(dialog);
}

}  // namespace

extern "C" INT_PTR CALLBACK CopyrightWndProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
    auto* box = reinterpret_cast<DisplayBox*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        box = reinterpret_cast<DisplayBox*>(lp);
        // Stored before any resizing or hiding, because WM_WINDOWPOSCHANGING arrives during those
        // calls and must already see the hidden flag.
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
        if (box->ctx->settings.sounds) PlayWaveForm(box->ctx, "SystemExclamation", 99);
        NextChunk(dialog, box);
        SetWindowTextW(dialog, box->title.c_str());
        if (box->hidden) {
            ShowWindow(dialog, SW_HIDE);
            // The hidden window still exists, one pixel in size, because its timer has to run and
            // end the modal loop.
            SetWindowPos(dialog, nullptr, 0, 0, 1, 1, SWP_NOZORDER | SWP_HIDEWINDOW);
        } else {
            SizeToText(dialog, box);
            if (box->ctx->settings.foregroundMethodDialog > 0) WinToForeground(box->ctx, dialog, 0);
        }
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint run even if nothing is drawn: they validate the window, and
        // without them WM_PAINT would come again and again.
        HDC dc = BeginPaint(dialog, &ps);
        if (box && !box->hidden) {
            RECT r;
            GetClientRect(dialog, &r);
            HGDIOBJ old = SelectObject(dc, BoxFont(box));
            TEXTMETRICW tm;
            GetTextMetricsW(dc, &tm);
            // Leaves one empty text line above the text, out of the height SizeToText reserved.
            r.top += tm.tmHeight;
            if (box->ctx->settings.prettyDialogs) {
                SetTextColor(dc, RGB(0, 0, 0));
                SetBkMode(dc, TRANSPARENT);
            } else {
                SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
                SetBkColor(dc, GetSysColor(COLOR_WINDOW));
            }
            DrawTextW(dc, box->text.c_str(), -1, &r, DT_EXPANDTABS | DT_CENTER);
            SelectObject(dc, old);
        }
        EndPaint(dialog, &ps);
        if (box && box->hidden) ShowWindow(dialog, SW_HIDE);
        return TRUE;
    }
    case WM_WINDOWPOSCHANGING:
        // A hidden display is never shown, also not by the modal loop.
        if (box && box->hidden) reinterpret_cast<WINDOWPOS*>(lp)->flags &= ~UINT(SWP_SHOWWINDOW);
        return FALSE;
    case WM_KEYDOWN:
    case WM_CHAR:
    case WM_COMMAND:
    case WM_LBUTTONUP:
        // Without a box there is no state to update, so the dialog simply ends.
        if (!box) {
            EndDialog(dialog, 1);
            return TRUE;
        }
        // Marks the end as the user's. The countdown never yields 1 by itself: it starts at whole
        // seconds and loses 30000 at a time until the rest is used up.
        box->remaining = 1;
        TimerStep(dialog, box);
        return TRUE;
    case WM_TIMER:
        if (box && wp == kDisplayTimer) TimerStep(dialog, box);
        return TRUE;
    }
    return FALSE;
}

// Display(seconds, title, text): 1 when the user closed the box, 0 when its
// time ran out. Negative seconds: a box nobody sees, for that long.
void BiDisplay(BUILTIN_ARGS) {
    (void)id, (void)count;
    int32_t seconds = ArgInt(pack, 1);
    DisplayBox box;
    box.ctx = ctx;
    // The sign must be read before it is removed below: -5 becomes a hidden box of 5 seconds.
    box.hidden = seconds < 0;
    if (seconds == 0) seconds = 2;
    if (seconds < 0) seconds = -seconds;
    // The limit comes before the multiplication, so remaining is at most 3600000 and fits its
    // type. 0 seconds was turned into 2 above.
    if (seconds > 3600) seconds = 3600;
    box.remaining = seconds * 1000;
    box.title = BoxArgW(ctx, pack, 2, wide).substr(0, TEXTBUF - 1);
    box.text = BoxArgW(ctx, pack, 3, wide).substr(0, 1280);
    INT_PTR answer = BoxRun(ctx, L"TDISPLAY", CopyrightWndProc, reinterpret_cast<LPARAM>(&box));
    // The box did not open and BoxRun has set the error; remaining says nothing about the user
    // then.
    if (answer == -1) {
        SetResultInt(result, 0);
        return;
    }
    SetResultInt(result, box.remaining == 1 ? 1 : 0);
}
