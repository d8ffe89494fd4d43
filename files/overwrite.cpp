// overwrite.cpp: the overwrite decision, the FILEWARN dialog procedures and
// FitTextToWindow. The dialog reaches the context of the running call
// through the dialog-window map of the dialogs subsystem, keyed by its owner.
#include "files/overwrite.h"

#include <vector>

#include "com/com_services.h"
#include "dialogs/dialog_services.h"
#include "engine/messages.h"
#include "engine/numtext.h"
#include "engine/pump.h"
#include "files/file_builtins.h"
#include "files/file_times.h"
#include "system/system_services.h"

namespace {

// The four texts the dialog shows, for the lifetime of one dialog.
template <class C> struct OverwriteTexts {
    // CopyName is given TEXTBUF as its limit; the 4 spare units leave room for the dots that
    // FitText may insert.
    C source[TEXTBUF + 4];
    C sourceTime[TEXTBUF + 4];
    C target[TEXTBUF + 4];
    C targetTime[TEXTBUF + 4];
};

template <class C> void CopyName(ScriptContext* ctx, C* dst, const C* src);
template <> void CopyName(ScriptContext* ctx, char* dst, const char* src) { xstrcpy(ctx, dst, src, TEXTBUF); }
template <> void CopyName(ScriptContext* ctx, wchar_t* dst, const wchar_t* src) { xstrcpyW(ctx, dst, src, TEXTBUF); }

template <class C> void TimeText(ScriptContext* ctx, const C* name, C* out) {
    char text[TEXTBUF];
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    FileTimeDisplayT(ctx, name, text, 1);
    keep.Restore();
    if (sizeof(C) == 1)
        lstrcpynA(reinterpret_cast<char*>(out), text, TEXTBUF);
    else
        ToWideText(ctx->settings.codePage, text, reinterpret_cast<wchar_t*>(out), TEXTBUF);
}

// The unnamed last parameter only picks the overload. Its type must match the stored texts,
// because the dialog procedure casts dialogTexts to OverwriteTexts of its own character type.
INT_PTR RunDialog(ScriptContext* ctx, char) {
    return DoDialogBoxParamA(ctx, ctx->host.libraryModule, "FILEWARN", ctx->host.hostWindow, OverwriteProc,
                             reinterpret_cast<LPARAM>(ctx));
}
INT_PTR RunDialog(ScriptContext* ctx, wchar_t) {
    return DoDialogBoxParamW(ctx, ctx->host.libraryModule, L"FILEWARN", ctx->host.hostWindow, OverwriteProcW,
                             reinterpret_cast<LPARAM>(ctx));
}

// Turns an answer code into a decision, with r from FileTimeCompareT. Codes 2 and 102 replace only
// for r = 1, codes 3 and 103 only for r = 0; so code 2 with r = 0 skips. Code 4 has no case of its
// own and skips by default.
int ByCode(int code, int r) {
    switch (code) {
    case 1:
    case 101: return OW_REPLACE;
    case 2:
    case 102: return r == 1 ? OW_REPLACE : OW_SKIP;
    case 3:
    case 103: return r == 0 ? OW_REPLACE : OW_SKIP;
    case 104: return OW_CANCEL;
    default: return OW_SKIP;
    }
}

}  // namespace

// Remembered answers come first, then the comparison, then quiet mode, and the dialog last. While
// overwriteAnswer holds 101 to 104 it settles further files without asking. The codes 1 to 4 count
// for one file, as no test here matches them.
template <class C> int OverwriteConfirmT(ScriptContext* ctx, const C* source, const C* target) {
    int& answer = ctx->fileState.overwriteAnswer;
    if (answer == 101) return OW_REPLACE;
    if (answer == 104) return OW_CANCEL;
    int r = FileTimeCompareT(ctx, source, target);
    if (r == -1) return OW_SOURCE_GONE;
    // This replaces without a question, also in quiet mode, as it stands before that test.
    if (r == -2) return OW_REPLACE;
    if (answer == 102) return r == 1 ? OW_REPLACE : OW_SKIP;
    if (answer == 103) return r == 0 ? OW_REPLACE : OW_SKIP;
    // Nobody can answer in quiet mode.
    if (ctx->settings.quietMode) {
        SetError(ctx, MSG_FILECOPY_MOVE_CANNOT_SPECIFY_WARNING_TRUE_IN);
        return OW_REFUSED;
    }
    OverwriteTexts<C>* texts = new (std::nothrow) OverwriteTexts<C>;
    if (!texts) {
        // Out of memory is treated like Cancel, and the stored 104 goes on cancelling for as long
        // as it stays.
        answer = 104;
        return OW_CANCEL;
    }
    CopyName(ctx, texts->source, source);
    CopyName(ctx, texts->target, target);
    TimeText(ctx, source, texts->sourceTime);
    TimeText(ctx, target, texts->targetTime);
    // The outer pointer is put back before the texts are deleted, so the context does not point at
    // freed memory and an outer dialog finds its own texts again.
    void* outer = ctx->fileState.dialogTexts;
    ctx->fileState.dialogTexts = texts;

    // A dialog that ends without storing an answer cancels the call.
    answer = 104;
    // The dialog needs input to be allowed. The returned state is put back afterwards unless it is
    // negative.
    int restore = UserInputAllow(ctx, 1);
    WinToForeground(ctx, ctx->host.ownerWindow ? ctx->host.ownerWindow : ctx->host.hostWindow, 0);
    // The return value only tells whether the dialog could be run; the choice itself comes through
    // overwriteAnswer.
    if (RunDialog(ctx, C()) == -1) answer = 104;
    if (restore >= 0) UserInputAllow(ctx, restore);
    ctx->fileState.dialogTexts = outer;
    delete texts;
    PumpMessages(ctx);
    if (ctx->run.currentCursor) SetCursor(ctx->run.currentCursor);
    return ByCode(answer, r);
}
template int OverwriteConfirmT<char>(ScriptContext*, const char*, const char*);
template int OverwriteConfirmT<wchar_t>(ScriptContext*, const wchar_t*, const wchar_t*);

// ---------------------------------------------------------------------------
// FitTextToWindow.

namespace {

bool Measure(HDC dc, const char* s, int n, int* w) {
    SIZE sz;
    if (!GetTextExtentPoint32A(dc, s, n, &sz)) return false;
    *w = sz.cx;
    return true;
}
bool Measure(HDC dc, const wchar_t* s, int n, int* w) {
    SIZE sz;
    if (!GetTextExtentPoint32W(dc, s, n, &sz)) return false;
    *w = sz.cx;
    return true;
}

// Shortens the text in place by cutting out its middle until it fits the client width. Returns 1
// when the text fits or was shortened, and 0 when it was left as it is, because a call failed or
// no cut was short enough.
template <class C> int FitText(HWND window, C* text, int capacity) {
    if (!window || !text) return 0;
    RECT rc;
    if (!GetClientRect(window, &rc)) return 0;
    int width = rc.right - rc.left;
    HDC dc = GetDC(window);
    if (!dc) return 0;
    // The text must be measured in the font the window draws with. A null answer means the system
    // font, which the device context has from the start.
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    // Start of each character, so that no double-byte pair is split.
    std::vector<int> at;
    // Character starts are followed by the total length as an end mark, so at[n - t] is valid for
    // t = 0 too.
    for (const C* p = text; *p; p = TextChar<C>::Next(p)) at.push_back(int(p - text));
    int n = int(at.size());
    int units = int(Len(text));
    at.push_back(units);
    int result = 0;
    int whole = 0, e = 0;
    const C dots[4] = {'.', '.', '.', 0};
    if (Measure(dc, text, units, &whole)) {
        if (whole <= width) {
            result = 1;
        } else if (Measure(dc, dots, 3, &e)) {
            // Five characters give h = 3 and t = 2, so the first cut that can fit keeps two in
            // front and one behind. Head and tail then lose one character each in turn.
            int h = n % 2 ? (n + 1) / 2 : n / 2;
            int t = n % 2 ? h - 1 : n / 2;
            // T starts at the full width, which is already too wide, so the first test cannot
            // succeed before a tail character is dropped as well.
            int T = whole, H = 0;
            bool fit = false, failed = false;
            while (h > 0 && t > 0 && !fit && !failed) {
                --h;
                if (!Measure(dc, text, at[size_t(h)], &H)) {
                    failed = true;
                    break;
                }
                if (H + e + T <= width) {
                    fit = true;
                    break;
                }
                --t;
                int tailStart = at[size_t(n - t)];
                if (!Measure(dc, text + tailStart, units - tailStart, &T)) {
                    failed = true;
                    break;
                }
                if (H + e + T <= width) fit = true;
            }
            if (fit) {
                int headUnits = at[size_t(h)];
                int tailStart = at[size_t(n - t)];
                int tailUnits = units - tailStart;
                // The sum leaves out the terminator, hence the strict comparison. A capacity of 0
                // or less means no limit.
                if (capacity <= 0 || headUnits + 3 + tailUnits < capacity) {
                    // When fewer than three units were cut, the dots would overwrite the start of
                    // the tail, so it is copied out first.
                    std::vector<C> tail(text + tailStart, text + units);
                    for (int i = 0; i < 3; ++i) text[headUnits + i] = '.';
                    for (int i = 0; i < tailUnits; ++i) text[headUnits + 3 + i] = tail[size_t(i)];
                    text[headUnits + 3 + tailUnits] = 0;
                    result = 1;
                }
            }
        }
    }
    if (old) SelectObject(dc, old);
    ReleaseDC(window, dc);
    return result;
}

}  // namespace

int FitTextToWindow(ScriptContext*, HWND window, char* text, int capacity) { return FitText(window, text, capacity); }
int FitTextToWindowW(ScriptContext*, HWND window, wchar_t* text, int capacity) {
    return FitText(window, text, capacity);
}

// ---------------------------------------------------------------------------
// The dialog procedures.

namespace {

// Control 0 stands for the dialog itself and sets its title.
void SetCaption(ScriptContext* ctx, HWND dialog, int control, int message, char) {
    char text[256];
    LoadMyString(ctx, ctx->host.libraryModule, message, text, sizeof text);
    if (control)
        SetDlgItemTextA(dialog, control, text);
    else
        SetWindowTextA(dialog, text);
}
void SetCaption(ScriptContext* ctx, HWND dialog, int control, int message, wchar_t) {
    wchar_t text[256];
    LoadMyStringW(ctx, ctx->host.libraryModule, message, text, 256);
    if (control)
        SetDlgItemTextW(dialog, control, text);
    else
        SetWindowTextW(dialog, text);
}

void SetItem(HWND dialog, int control, const char* text) { SetDlgItemTextA(dialog, control, text); }
void SetItem(HWND dialog, int control, const wchar_t* text) { SetDlgItemTextW(dialog, control, text); }

// Both dialog procedures share this body. It handles the setup and the buttons; FALSE leaves the
// other messages to the dialog manager.
template <class C> INT_PTR Proc(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_INITDIALOG) {
        ScriptContext* ctx = reinterpret_cast<ScriptContext*>(lp);
        // Enters the context for this dialog, so that the lookup under WM_COMMAND, where lp does
        // not carry it, can find it again.
        DlgPointLookup(dialog, reinterpret_cast<uintptr_t>(ctx));
        CenterWindow(dialog);
        auto* texts = static_cast<OverwriteTexts<C>*>(ctx->fileState.dialogTexts);
        if (texts) {
            // The names are fitted before they are set. When FitText cannot shorten one, it is set
            // whole.
            FitText(GetDlgItem(dialog, IDC_OW_SOURCE), texts->source, TEXTBUF + 4);
            FitText(GetDlgItem(dialog, IDC_OW_TARGET), texts->target, TEXTBUF + 4);
            SetItem(dialog, IDC_OW_SOURCE, texts->source);
            SetItem(dialog, IDC_OW_SOURCE_TIME, texts->sourceTime);
            SetItem(dialog, IDC_OW_TARGET, texts->target);
            SetItem(dialog, IDC_OW_TARGET_TIME, texts->targetTime);
        }
        static const int captions[][2] = {
            {IDC_OW_REPLACE, 122}, {IDOK, 123}, {IDCANCEL, 121}, {IDC_OW_ALL, 124},
            {IDC_OW_SKIP, 125}, {IDC_OW_NEWER, 136}, {IDC_OW_NEWER_ALL, 137}, {IDC_OW_OLDER, 138},
            {IDC_OW_OLDER_ALL, 139}, {IDC_OW_WITH, 135}, {0, 134},
        };
        for (const auto& c : captions) SetCaption(ctx, dialog, c[0], c[1], C());
        if (ctx->settings.sounds) PlayWaveForm(ctx, "SystemExclamation", 99);
        if (ctx->settings.foregroundMethodDialog > 0) WinToForeground(ctx, dialog, 1);
        return TRUE;
    }
    if (message == WM_COMMAND) {
        int code;
        switch (LOWORD(wp)) {
        case IDOK: code = 1; break;
        // Escape also arrives as IDCANCEL, so it cancels like the button.
        case IDCANCEL: code = 104; break;
        case IDC_OW_ALL: code = 101; break;
        case IDC_OW_OLDER: code = 3; break;
        case IDC_OW_SKIP: code = 4; break;
        case IDC_OW_NEWER: code = 2; break;
        case IDC_OW_OLDER_ALL: code = 103; break;
        case IDC_OW_NEWER_ALL: code = 102; break;
        default: return TRUE;
        }
        ScriptContext* ctx = DlgPointLookup(dialog, 2);
        // The answer is stored before the dialog ends. If no context is found, the 104 set by
        // OverwriteConfirmT stays and the call is cancelled.
        if (ctx) ctx->fileState.overwriteAnswer = code;
        EndDialog(dialog, 1);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

extern "C" INT_PTR CALLBACK OverwriteProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
    return Proc<char>(dialog, message, wp, lp);
}
extern "C" INT_PTR CALLBACK OverwriteProcW(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
    return Proc<wchar_t>(dialog, message, wp, lp);
}
