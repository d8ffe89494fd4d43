// dlg_subclass.cpp: subclass procedures of template dialog controls. A
// spinner's edit only ever shows a number inside its range; push buttons
// keep their caption in the control record and paint themselves in the
// control's colours and font; controls with a menu of their own hand the
// right click to the dialog; lists and calendars ignore timer messages.
#include "dialogs/dlg_subclass.h"

#include "dialogs/dlg_support.h"
#include "engine/numtext.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <string>

namespace {

// Puts the dialog's own rules in front of the window procedures of its controls. DlgSubclass
// stores the description in the window's user data and the replaced procedure in the control
// record; on a message, RecordOf finds the record again and Previous passes on what is not
// handled. Push buttons share c->state between messages and painting: bit 1 is focus, bit 2
// pressed, bit 4 the default look. A combo box's edit differs, keeping its old procedure in a
// window property. The two drawing functions at the end serve owner-drawn controls and list items.
DialogDesc* DescOf(HWND w) { return reinterpret_cast<DialogDesc*>(GetWindowLongPtrW(w, GWLP_USERDATA)); }

// The id gives the index directly, so id DLG_ID_BASE + 3 is tried as control 3, and the handle is
// compared because parts of a control can carry other ids. *out is set even when no record is
// found, and it may be null.
DialogControl* RecordOf(HWND w, DialogDesc** out) {
    DialogDesc* d = DescOf(w);
    *out = d;
    if (!d) return nullptr;
    int i = GetDlgCtrlID(w) - DLG_ID_BASE;
    if (i >= 0 && i < d->count && d->controls[i]->hwnd == w) return d->controls[i];
    // A part of a control: a spinner's edit, a drop list's edit field.
    for (int k = 0; k < d->count; ++k) {
        DialogControl* c = d->controls[k];
        // c->hwnd is tested first, so that a control without a window never matches a window
        // without a parent.
        if (c->buddy == w || (c->hwnd && c->hwnd == GetParent(w))) return c;
    }
    return nullptr;
}

// A null record is allowed and falls back to the system's default handling.
LRESULT Previous(DialogControl* c, HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (c && c->oldProc) return CallWindowProcW(c->oldProc, w, m, wp, lp);
    return DefWindowProcW(w, m, wp, lp);
}

// The answer packs the upper limit in the low word and the lower limit in the high word, both
// signed 16-bit: 0xFFF6000A means -10 to 10. An up-down control may have its limits reversed, so
// they are put in order for the callers.
bool Range(DialogControl* c, int* low, int* high) {
    if (!c->hwnd) return false;
    LRESULT r = SendMessageW(c->hwnd, UDM_GETRANGE, 0, 0);
    *high = short(LOWORD(r));
    *low = short(HIWORD(r));
    if (*low > *high) {
        int t = *low;
        *low = *high;
        *high = t;
    }
    return true;
}

// The spinner edit's WM_GETTEXT: a value outside the range is corrected.
LRESULT SpinnerText(DialogControl* c, HWND w, WPARAM size, LPARAM buffer) {
    LRESULT got = Previous(c, w, WM_GETTEXT, size, buffer);
    // An empty field is not corrected, so the user can clear it before typing a new number.
    if (got <= 0 || !buffer) return 0;
    wchar_t* text = reinterpret_cast<wchar_t*>(buffer);
    int v = TextToIntW(text), low, high;
    if (!Range(c, &low, &high) || (v >= low && v <= high)) return got;
    // With a range of 1 to 10, the text 25 becomes 10 and -3 becomes 1. Both the window and the
    // caller's buffer get the new text, so they agree.
    int bound = v > high ? high : low;
    wchar_t fixed[16];
    swprintf(fixed, 16, L"%d", bound);
    SetWindowTextW(w, fixed);
    // The copy is cut to the caller's buffer, and the length returned is that of the cut text.
    lstrcpynW(text, fixed, int(size));
    return LRESULT(wcslen(text));
}

// The text read is thrown away. Sending WM_GETTEXT through the subclass procedure is what makes
// SpinnerText correct the field.
void Refresh(HWND w) {
    wchar_t t[36];
    SendMessageW(w, WM_GETTEXT, 36, LPARAM(t));
}

// Keeps a sign at the front and digits behind it, by moving the selection before the edit handles
// the character.
LRESULT SpinnerChar(DialogControl* c, HWND w, WPARAM ch, LPARAM lp) {
    DWORD start = 0, end = 0;
    SendMessageW(w, EM_GETSEL, WPARAM(&start), LPARAM(&end));
    wchar_t head[3] = L"";
    // Goes to the old procedure directly, so that looking at the first character does not trigger
    // a range correction in the middle of typing.
    Previous(c, w, WM_GETTEXT, 3, LPARAM(head));
    bool signed_ = head[0] == L'+' || head[0] == L'-';
    if (ch == L'+' || ch == L'-') {
        if (signed_) {
            // The existing sign is selected and the typed one replaces it: "+" typed into "-5"
            // gives "+5".
            SendMessageW(w, EM_SETSEL, 0, 1);
            return Previous(c, w, WM_CHAR, ch, lp);
        }
        if (start == 0) return Previous(c, w, WM_CHAR, ch, lp);
        // A sign typed elsewhere is moved to the front: "-" typed at the end of "12" gives "-12".
        SendMessageW(w, EM_SETSEL, 0, 0);
        LRESULT r = Previous(c, w, WM_CHAR, ch, lp);
        Refresh(w);
        return r;
    }
    if (ch >= L'0' && ch <= L'9') {
        // A digit must not land before the sign, so the caret steps over it: 3 typed at the start
        // of "-5" gives "-35".
        if (start == 0 && end == 0 && signed_) SendMessageW(w, EM_SETSEL, 1, 1);
        LRESULT r = Previous(c, w, WM_CHAR, ch, lp);
        Refresh(w);
        return r;
    }
    // Other printable characters are swallowed. Codes below 32, such as backspace, pass on so that
    // editing keys keep working.
    if (ch >= 32) return 0;
    return Previous(c, w, WM_CHAR, ch, lp);
}

// Checks the clipboard text, puts a version without blanks back on the clipboard and then lets the
// edit do its ordinary paste. Text that is not an integer is ignored and the clipboard stays as it
// was.
LRESULT SpinnerPaste(DialogControl* c, HWND w, WPARAM wp, LPARAM lp) {
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(w)) return 0;
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const wchar_t* text = data ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
    // The text is copied while the block is locked, since the pointer is not valid after
    // GlobalUnlock.
    std::wstring original = text ? text : L"";
    if (text) GlobalUnlock(data);
    std::wstring clean;
    for (wchar_t ch : original)
        if (ch != L' ') clean += ch;
    bool ok = !original.empty() && IsIntegerTextW(original.c_str());
    if (ok && !clean.empty() && (clean[0] == L'+' || clean[0] == L'-')) {
        DWORD start = 0, end = 0;
        SendMessageW(w, EM_GETSEL, WPARAM(&start), LPARAM(&end));
        wchar_t head[3] = L"";
        Previous(c, w, WM_GETTEXT, 3, LPARAM(head));
        bool signed_ = head[0] == L'+' || head[0] == L'-';
        // A signed number may go in only at the front, and over an existing sign only when the
        // selection covers it. Otherwise "-3" pasted before "-5" would give "-3-5".
        ok = start == 0 && (!signed_ || end > 0);
    }
    if (!ok) {
        CloseClipboard();
        return 0;
    }
    // The clipboard requires a movable block, and the size includes the closing zero.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (clean.size() + 1) * sizeof(wchar_t));
    if (block) {
        memcpy(GlobalLock(block), clean.c_str(), (clean.size() + 1) * sizeof(wchar_t));
        GlobalUnlock(block);
        EmptyClipboard();
        // On success the system owns the block and it must not be freed here; only a refused block
        // still belongs to this function.
        if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
    }
    // The clipboard must be closed before WM_PASTE, because the edit opens it for itself.
    CloseClipboard();
    LRESULT r = Previous(c, w, WM_PASTE, wp, lp);
    Refresh(w);
    return r;
}

// Push buttons handle this message in DlgPushSubclassProc, which turns it into bit 4 of the state.
void SetDefaultLook(DialogControl* c, bool on) {
    if (c && c->hwnd) SendMessageW(c->hwnd, BM_SETSTYLE, on ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void PaintButton(DialogDesc* d, DialogControl* c, HWND w) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    bool enabled = IsWindowEnabled(w) != 0;
    RECT r;
    GetClientRect(w, &r);
    // The dark outer border shows only on an enabled default button while its dialog is in the
    // foreground. The rectangle shrinks by one pixel to leave room for it, and the border is drawn
    // last.
    bool frame = (c->state & 4) && enabled && GetForegroundWindow() == d->window;
    if (frame) InflateRect(&r, -1, -1);
    RECT face = r;
    InflateRect(&face, -GetSystemMetrics(SM_CXEDGE), -GetSystemMetrics(SM_CYEDGE));
    UINT state = DFCS_BUTTONPUSH;
    if (!enabled) state |= DFCS_INACTIVE;
    else if (c->state & 2) {
        state |= DFCS_PUSHED;
        // The face moves one pixel right and down, so the caption or picture appears to sink with
        // the button.
        OffsetRect(&face, 1, 1);
    }
    if (c->style & CS_FLAT) state |= DFCS_FLAT;
    DrawFrameControl(dc, &r, DFC_BUTTON, state);
    // A null brush would paint nothing, and since the subclass suppresses background erasing, old
    // pixels would show through. The system's face colour is used instead.
    HBRUSH brush = c->brush && c->brush != GetStockObject(NULL_BRUSH) ? c->brush : GetSysColorBrush(COLOR_BTNFACE);
    FillRect(dc, (c->style & CS_FLAT) ? &r : &face, brush);
    HGDIOBJ oldFont = SelectObject(dc, c->font ? HGDIOBJ(c->font) : GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(dc, enabled ? (c->textColor != CLR_INVALID ? c->textColor : GetSysColor(COLOR_BTNTEXT))
                             : GetSysColor(COLOR_GRAYTEXT));
    SetBkMode(dc, TRANSPARENT);
    if (c->type == DT_PICTUREBUTTON && c->bitmap) {
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, c->bitmap);
        BITMAP bm;
        GetObjectW(c->bitmap, sizeof bm, &bm);
        StretchBlt(dc, face.left, face.top, face.right - face.left, face.bottom - face.top, mem, 0, 0, bm.bmWidth,
                   bm.bmHeight, SRCCOPY);
        // The control's bitmap is taken out before the memory context is deleted, so that it can
        // be selected again at the next paint.
        SelectObject(mem, old);
        DeleteDC(mem);
        if (!enabled) InvertRect(dc, &face);
    } else if (c->text) {
        RECT t = face;
        if (frame) InflateRect(&t, 1, 1);
        DrawTextW(dc, c->text, -1, &t, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    }
    // The control's font must not stay selected when the paint context is handed back.
    SelectObject(dc, oldFont);
    if (c->state & 1) {
        RECT f = face;
        InflateRect(&f, -1, -1);
        DrawFocusRect(dc, &f);
    }
    if (frame) {
        RECT o = r;
        InflateRect(&o, 1, 1);
        FrameRect(dc, &o, GetSysColorBrush(COLOR_BTNTEXT));
    }
    EndPaint(w, &ps);
}

}  // namespace

// The description is stored first, because the new procedure looks it up from its first message
// on. A record holds one old procedure, so call this once per record: a second call with the same
// proc would make Previous call that proc again without end.
void DlgSubclass(DialogDesc* d, DialogControl* c, HWND window, WNDPROC proc) {
    SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(d));
    c->oldProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, LONG_PTR(proc)));
}

LRESULT CALLBACK DlgCheckSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    DialogDesc* d;
    DialogControl* c = RecordOf(w, &d);
    // Without a colour of its own, the control depends on what the dialog paints behind it, so
    // gaining the focus repaints that area of the dialog.
    if (c && m == WM_SETFOCUS && c->backColor == CLR_INVALID) {
        RECT r;
        DlgControlRect(d, c, &r);
        InvalidateRect(d->window, &r, TRUE);
    }
    return Previous(c, w, m, wp, lp);
}

LRESULT CALLBACK DlgEditSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    DialogDesc* d;
    DialogControl* c = RecordOf(w, &d);
    // The default procedure passes WM_CONTEXTMENU up to the parent, so the dialog can show the
    // control's menu instead of the edit's standard one.
    if (c && m == WM_CONTEXTMENU && c->popup) return DefWindowProcW(w, m, wp, lp);
    return Previous(c, w, m, wp, lp);
}

LRESULT CALLBACK DlgComboEditSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    DialogDesc* d = DescOf(w);
    DialogControl* c = nullptr;
    if (d) {
        // The edit inside a combo box does not carry the control's id, so the index comes from its
        // parent, the combo box.
        int i = GetDlgCtrlID(GetParent(w)) - DLG_ID_BASE;
        if (i >= 0 && i < d->count) c = d->controls[i];
    }
    if (c && m == WM_CONTEXTMENU && c->popup) return DefWindowProcW(w, m, wp, lp);
    // The edit's own procedure is kept in the combo box's record.
    WNDPROC old = d ? reinterpret_cast<WNDPROC>(GetPropW(w, L"QelOldProc")) : nullptr;
    return old ? CallWindowProcW(old, w, m, wp, lp) : DefWindowProcW(w, m, wp, lp);
}

LRESULT CALLBACK DlgSpinnerEditSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    DialogDesc* d;
    DialogControl* c = RecordOf(w, &d);
    if (!c) return DefWindowProcW(w, m, wp, lp);
    switch (m) {
    // This also covers the up-down control, which reads the text of its edit to answer UDM_GETPOS.
    case WM_GETTEXT: return SpinnerText(c, w, wp, lp);
    case WM_CONTEXTMENU: if (c->popup) return DefWindowProcW(w, m, wp, lp); break;
    case WM_CHAR: return SpinnerChar(c, w, wp, lp);
    case WM_PASTE: return SpinnerPaste(c, w, wp, lp);
    }
    return Previous(c, w, m, wp, lp);
}

LRESULT CALLBACK DlgListBoxSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    DialogDesc* d;
    DialogControl* c = RecordOf(w, &d);
    // Answered before the record is used, so it holds even when none was found.
    if (m == WM_TIMER) return 1;
    return Previous(c, w, m, wp, lp);
}

LRESULT CALLBACK DlgCalendarSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    DialogDesc* d;
    DialogControl* c = RecordOf(w, &d);
    if (m == WM_TIMER) return 1;
    if (c && m == WM_CONTEXTMENU && c->popup) return DefWindowProcW(w, m, wp, lp);
    return Previous(c, w, m, wp, lp);
}

// Cases that end in break update the record and still reach the old procedure; those that return
// replace its handling entirely. The caption lives in c->text alone.
LRESULT CALLBACK DlgPushSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    DialogDesc* d;
    DialogControl* c = RecordOf(w, &d);
    if (!c) return DefWindowProcW(w, m, wp, lp);
    int index = GetDlgCtrlID(w) - DLG_ID_BASE;
    // A defButton below 0 means the dialog has no default button, and def is then null.
    DialogControl* def = d->defButton >= 0 ? d->controls[d->defButton] : nullptr;
    switch (m) {
    case DLGM_ISPUSHBUTTON:
        // The message answers with its own number, which a window that does not know it will not
        // do. WM_KILLFOCUS uses this to recognise another push button.
        return DLGM_ISPUSHBUTTON;
    case WM_SETFOCUS:
        c->state |= 1;
        // The focused push button takes over the default look, so the dialog's default button has
        // to give it up for that time.
        if (def && def != c) SetDefaultLook(def, false);
        if (!(c->state & 4)) SetDefaultLook(c, true);
        InvalidateRect(w, nullptr, TRUE);
        break;
    case WM_KILLFOCUS: {
        c->state &= ~1;
        HWND next = reinterpret_cast<HWND>(wp);
        // If the focus moves to another push button, that one takes the look in its own
        // WM_SETFOCUS. Only when it goes elsewhere, for example to an edit box, does the dialog's
        // default button get it back.
        bool toButton = next && SendMessageW(next, DLGM_ISPUSHBUTTON, 0, 0) == DLGM_ISPUSHBUTTON;
        if (def && def != c && !toButton) SetDefaultLook(def, true);
        if (d->defButton != index) SetDefaultLook(c, false);
        InvalidateRect(w, nullptr, TRUE);
        break;
    }
    case WM_SETTEXT: {
        const wchar_t* text = reinterpret_cast<const wchar_t*>(lp);
        size_t n = text ? wcslen(text) : 0;
        // The copy is made before the old caption is deleted, so a failed allocation keeps the old
        // one, and text that points into the old caption is still readable.
        wchar_t* copy = new (std::nothrow) wchar_t[n + 1];
        if (!copy) return 0;
        if (n) memcpy(copy, text, n * sizeof(wchar_t));
        copy[n] = 0;
        delete[] c->text;
        c->text = copy;
        if (!(c->type == DT_PICTUREBUTTON && c->bitmap)) InvalidateRect(w, nullptr, TRUE);
        return 1;
    }
    case WM_GETTEXT: {
        if (!wp || !lp) return 0;
        wchar_t* out = reinterpret_cast<wchar_t*>(lp);
        const wchar_t* text = c->text ? c->text : L"";
        size_t n = wcslen(text);
        // The size in wp includes the closing zero: with 5, "Cancel" is returned as "Canc" and the
        // length is 4.
        if (n > size_t(wp) - 1) n = size_t(wp) - 1;
        memcpy(out, text, n * sizeof(wchar_t));
        out[n] = 0;
        return LRESULT(n);
    }
    case WM_GETTEXTLENGTH:
        return c->text ? LRESULT(wcslen(c->text)) : 0;
    case WM_ERASEBKGND:
        // Claims the background is already erased, which avoids flicker, since PaintButton fills
        // the button itself.
        return 1;
    case WM_PAINT:
        PaintButton(d, c, w);
        return 0;
    case BM_SETSTATE: {
        int old = c->state;
        if (wp) c->state |= 2; else c->state &= ~2;
        // Repaints only when the pressed bit really changed, as the message can repeat while the
        // mouse moves.
        if (old != c->state) InvalidateRect(w, nullptr, TRUE);
        break;
    }
    case BM_SETSTYLE:
        if (wp & BS_DEFPUSHBUTTON) {
            c->state |= 4;
        } else {
            // Taking away a look the button does not have ends here without a repaint. In no case
            // does the message reach the old procedure, so the window's own style stays as it was
            // created.
            if (!(c->state & 4)) return 0;
            c->state &= ~4;
        }
        if (LOWORD(lp)) InvalidateRect(w, nullptr, TRUE);
        return 0;
    }
    return Previous(c, w, m, wp, lp);
}

int DlgDrawControlText(DialogDesc* d, DialogControl* c, const DRAWITEMSTRUCT* di) {
    (void)d;
    RECT r = di->rcItem;
    // A bitmap replaces the text and is stretched to fill the whole item.
    if (c->bitmap) {
        HDC mem = CreateCompatibleDC(di->hDC);
        HGDIOBJ old = SelectObject(mem, c->bitmap);
        BITMAP bm;
        GetObjectW(c->bitmap, sizeof bm, &bm);
        StretchBlt(di->hDC, r.left, r.top, r.right - r.left, r.bottom - r.top, mem, 0, 0, bm.bmWidth, bm.bmHeight,
                   SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
        return 1;
    }
    std::wstring text = DlgWindowText(c->hwnd);
    SetBkMode(di->hDC, TRANSPARENT);
    // A disabled control is always grey; otherwise its own colour comes before the system's. The
    // disabled state is read from the record's style, not from the window.
    SetTextColor(di->hDC, (c->style & CS_DISABLED) ? GetSysColor(COLOR_GRAYTEXT)
                          : c->textColor != CLR_INVALID ? c->textColor : GetSysColor(COLOR_BTNTEXT));
    DrawTextW(di->hDC, text.c_str(), -1, &r, DT_CENTER | DT_WORDBREAK | DT_WORD_ELLIPSIS);
    return 1;
}

int DlgDrawListItem(DialogDesc* d, DialogControl* c, const DRAWITEMSTRUCT* di) {
    // An item number of -1 means the list is empty, so there is no text to fetch.
    if (!di->hDC || int(di->itemID) == -1) return 0;
    HDC dc = di->hDC;
    bool selected = (di->itemState & ODS_SELECTED) != 0;
    COLORREF text = selected ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                    : (di->itemState & ODS_DISABLED) ? GetSysColor(COLOR_GRAYTEXT)
                    : c->textColor != CLR_INVALID ? c->textColor : GetSysColor(COLOR_WINDOWTEXT);
    COLORREF back = selected ? GetSysColor(COLOR_HIGHLIGHT)
                    : c->backColor != CLR_INVALID ? c->backColor : GetSysColor(COLOR_WINDOW);
    int count = int(SendMessageW(c->hwnd, CB_GETCOUNT, 0, 0));
    // The last item also paints the empty part of the list beneath it in the control's brush,
    // since no item covers that area.
    if (c->brush && c->brush != GetStockObject(NULL_BRUSH) && int(di->itemID) == count - 1) {
        RECT drop, below = di->rcItem;
        if (SendMessageW(c->hwnd, CB_GETDROPPEDCONTROLRECT, 0, LPARAM(&drop))) {
            below.top = di->rcItem.bottom;
            // The dropped rectangle is in screen coordinates, so only its height is used: from 200
            // to 320 gives 120, and a last item ending at 48 fills 48 to 120.
            below.bottom = drop.bottom - drop.top;
            if (below.bottom > below.top) FillRect(dc, &below, c->brush);
        }
    }
    LRESULT n = SendMessageW(c->hwnd, CB_GETLBTEXTLEN, di->itemID, 0);
    if (n == CB_ERR) return 0;
    // One extra place holds the closing zero that CB_GETLBTEXT writes. The string is then cut to
    // the text's real length.
    std::wstring item(size_t(n) + 1, L'\0');
    SendMessageW(c->hwnd, CB_GETLBTEXT, di->itemID, LPARAM(&item[0]));
    item.resize(wcslen(item.c_str()));
    COLORREF oldText = SetTextColor(dc, text), oldBack = SetBkColor(dc, back);
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    // The indent follows the system font: a base width of 8 gives (8 / 4) * 2 = 4 pixels. The line
    // below centres the text, so a height of 16 in a row from 0 to 20 starts at 2.
    int x = di->rcItem.left + (LOWORD(GetDialogBaseUnits()) / 4) * 2;
    int y = (di->rcItem.top + di->rcItem.bottom - tm.tmHeight) / 2;
    // ETO_OPAQUE fills the whole item with the background colour in the same call, so no separate
    // erase is needed, and long text is clipped at the edge.
    ExtTextOutW(dc, x, y, ETO_CLIPPED | ETO_OPAQUE, &di->rcItem, item.c_str(), UINT(item.size()), nullptr);
    // The device context belongs to the sender of the draw request, so its colours are put back as
    // they were.
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBack);
    if (di->itemState & ODS_FOCUS) DrawFocusRect(dc, &di->rcItem);
    (void)d;
    return 1;
}
