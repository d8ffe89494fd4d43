// dlg_window.cpp: MyDialogWndProc3, the window procedure of every level 6.1
// and 6.2 dialog: the creation pass, control notifications turned into
// callback events, the default actions of buttons and the close box,
// colours and backgrounds, and the private messages of the requests.
#include "dialogs/dlg_window.h"
#include "dialogs/dialog_services.h"

#include "dialogs/dlg_controls.h"
#include "dialogs/dlg_filelist.h"
#include "dialogs/dlg_menus.h"
#include "dialogs/dlg_report.h"
#include "dialogs/dlg_requests.h"
#include "dialogs/dlg_subclass.h"
#include "dialogs/dlg_support.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/udf.h"
#include "engine/values.h"
#include "engine/variables.h"
#include "system/system_services.h"

#include <stdio.h>
#include <string.h>

// Runs a dialog window from creation to its end on the DialogDesc stored in the window's user
// data. Control, menu and timer messages are turned into events, and DlgRaiseEvent passes them to
// the script's procedure. Its answer steers the default action: 1 lets it happen, 2 keeps a button
// or the close box from ending the dialog, and 0 means that the dialog is ending or the event
// could not be raised. Where no callback is wanted for an event, the code goes on as if the answer
// were 1. One event runs at a time, guarded by d->nesting, and leaving a dialog with a non-zero
// result first stores the control values and remembers the position.
DialogDesc* DlgDescOf(HWND window) { return reinterpret_cast<DialogDesc*>(GetWindowLongPtrW(window, DWLP_USER)); }

// Must run before the window is destroyed, since it asks the window for its place. The position is
// kept in dialog units and is used by the next template whose x or y is -1.
void DlgRememberPosition(DialogDesc* d) {
    RECT r;
    if (!d->window || !GetWindowRect(d->window, &r)) return;
    d->ctx->dialogs.rememberedX = DlgPixelsToUnitsX(r.left);
    d->ctx->dialogs.rememberedY = DlgPixelsToUnitsY(r.top);
    d->ctx->dialogs.rememberedSet = 1;
}

namespace {

// The opening event can't be switched off. For the timer, the entry in events is also the
// interval.
bool EventOn(DialogDesc* d, int event) { return event == DE_INIT || d->events[event] != 0; }

// Ends the dialog from inside an event: edit, combo-box, COM and header
// notifications end it later by a posted message.
void EndNow(DialogDesc* d, int event) {
    // The opening event runs inside WM_CREATE. Create answers -1 there, and Windows itself then
    // destroys the window.
    if (event == DE_INIT) return;
    // These events come from inside a control's own notification. Destroying the window at once
    // would take the control away while it is still working, so the message loop does it later.
    if (event == DE_EDTEXT || event == DE_DLCHANGE || event == DE_COMEVENT || event == DE_RVHCLICK)
        PostMessageW(d->window, DLGM_DESTROY, 0, 0);
    else
        DestroyWindow(d->window);
}

// A button's value ends the dialog when the values can be stored.
void CloseWithValue(DialogDesc* d, int value) {
    // A value of 0 leaves without storing the variables or the position. With any other value a
    // failed store keeps the dialog open, and the position is read while the window still exists.
    d->ctx->dialogs.dialogResult = value;
    if (value == 0) {
        DestroyWindow(d->window);
        return;
    }
    if (!DlgStoreValues(d, nullptr)) return;
    DlgRememberPosition(d);
    DestroyWindow(d->window);
}

void CloseBox(DialogDesc* d) {
    // Index -1 stands for the dialog itself. Without a callback for this event the dialog closes
    // with the value from the settings.
    int a = EventOn(d, DE_CLOSE) ? DlgRaiseEvent(d, DE_CLOSE, -1, nullptr) : 1;
    if (a == 1) CloseWithValue(d, d->ctx->settings.dialogCloseValue);
}

// Shows the states that Command has already set. Radio buttons belong together when their link1 is
// equal.
void DrawGroupChecks(DialogDesc* d, int group) {
    for (int i = 0; i < d->count; ++i) {
        DialogControl* c = d->controls[i];
        if (c->type == DT_RADIOBUTTON && c->link1 == group && c->hwnd)
            SendMessageW(c->hwnd, BM_SETCHECK, c->state ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

// IsWindowVisible also looks at the parent, so no control counts as usable while the dialog is
// hidden.
bool Usable(DialogControl* c) { return c->hwnd && IsWindowVisible(c->hwnd) && IsWindowEnabled(c->hwnd); }

// Sorts three sources: Enter and Esc, which arrive as IDOK and IDCANCEL without a control window,
// then notifications with a control window, then menu items and accelerators. The menu ids start
// at 300 and don't collide with the first two.
void Command(DialogDesc* d, HWND window, WPARAM wp, LPARAM lp) {
    int id = LOWORD(wp), code = HIWORD(wp);
    int index = -1;
    if (!lp && (id == IDOK || id == IDCANCEL)) {
        // Enter presses the first usable button with bit 4 in its state; the array order makes
        // that the lowest tab order.
        for (int i = 0; i < d->count && id == IDOK; ++i) {
            DialogControl* c = d->controls[i];
            if ((c->type == DT_PUSHBUTTON || c->type == DT_PICTUREBUTTON) && (c->state & 4) && Usable(c)) {
                index = i;
                break;
            }
        }
        // A cancelIndex equal to the count or above means that there is no button for Esc.
        if (id == IDCANCEL && d->cancelIndex < d->count && Usable(d->controls[d->cancelIndex]))
            index = d->cancelIndex;
        if (index < 0) return;
        // From here on the key is handled just like a mouse click on that button.
        code = BN_CLICKED;
    } else if (lp) {
        index = DlgControlFromWindow(d, reinterpret_cast<HWND>(lp));
        // A window that belongs to no control gives an index not below the count.
        if (index >= d->count) return;
    } else if (code == 0 || code == 1) {
        // Code 0 is a menu choice and 1 an accelerator. The id carries the place in the sorted
        // array: 303 is d->controls[3].
        index = id - DLG_MENU_ID_BASE;
        if (index < 0 || index >= d->count || d->controls[index]->type != DT_MENUITEM) return;
        if (EventOn(d, DE_MISELECT)) DlgRaiseEvent(d, DE_MISELECT, index, nullptr);
        return;
    } else {
        return;
    }
    DialogControl* c = d->controls[index];
    switch (c->type) {
    case DT_EDITBOX: case DT_MULTILINEBOX:
        // Entering the field selects text, and leaving it removes the selection, which is what a
        // start of -1 means to EM_SETSEL.
        if (code == EN_SETFOCUS) DlgSelectEditText(c, c->hwnd);
        else if (code == EN_KILLFOCUS) SendMessageW(c->hwnd, EM_SETSEL, WPARAM(-1), 0);
        else if (code == EN_CHANGE && EventOn(d, DE_EDTEXT)) DlgRaiseEvent(d, DE_EDTEXT, index, nullptr);
        break;
    case DT_SPINNER:
        if (code == EN_CHANGE && EventOn(d, DE_SPCHANGE)) DlgRaiseEvent(d, DE_SPCHANGE, index, nullptr);
        break;
    case DT_RADIOBUTTON: {
        if (code != BN_CLICKED) break;
        // The new state is stored before the callback, so the callback already finds the new
        // choice, while the buttons on screen change after it. An answer of 0 skips the drawing
        // because the dialog is ending.
        for (int i = 0; i < d->count; ++i)
            if (d->controls[i]->type == DT_RADIOBUTTON && d->controls[i]->link1 == c->link1)
                d->controls[i]->state = i == index ? 1 : 0;
        int a = EventOn(d, DE_RBPUSH) ? DlgRaiseEvent(d, DE_RBPUSH, index, nullptr) : 1;
        if (a) DrawGroupChecks(d, c->link1);
        break;
    }
    case DT_CHECKBOX: {
        if (code != BN_CLICKED) break;
        // The box still shows the old state at this point, so the new one is its opposite: a
        // checked box gives 0. The screen follows after the callback.
        c->state = SendMessageW(c->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED ? 0 : 1;
        int a = EventOn(d, DE_CBCHECK) ? DlgRaiseEvent(d, DE_CBCHECK, index, nullptr) : 1;
        if (a) SendMessageW(c->hwnd, BM_SETCHECK, c->state ? BST_CHECKED : BST_UNCHECKED, 0);
        break;
    }
    case DT_PUSHBUTTON: case DT_PICTUREBUTTON: {
        if (code != BN_CLICKED) break;
        int a = EventOn(d, DE_PBPUSH) ? DlgRaiseEvent(d, DE_PBPUSH, index, nullptr) : 1;
        // Just 1 closes the dialog. A callback that returned -2, or a click during another event,
        // gives 2 and leaves it open.
        if (a == 1) CloseWithValue(d, c->value);
        break;
    }
    case DT_ITEMBOX:
        if (code == LBN_SELCHANGE && EventOn(d, DE_IBSELECT)) DlgRaiseEvent(d, DE_IBSELECT, index, nullptr);
        else if (code == LBN_DBLCLK && EventOn(d, DE_IBDBLCLICK)) DlgRaiseEvent(d, DE_IBDBLCLICK, index, nullptr);
        break;
    case DT_FILELISTBOX: {
        if (code != LBN_SELCHANGE && code != LBN_DBLCLK) break;
        int event = code == LBN_SELCHANGE ? DE_FLSELECT : DE_FLDBLCLICK;
        int a = EventOn(d, event) ? DlgRaiseEvent(d, event, index, nullptr) : 1;
        // The default action follows the event, for a selection as well as a double click, unless
        // the dialog is ending.
        if (a) DlgFileListNavigate(d, index, code == LBN_DBLCLK);
        break;
    }
    case DT_DROPLISTBOX: {
        bool listOnly = (c->style & CS_LISTONLY) != 0;
        // The state records how the text last changed, 5 by typing and 9 by a choice from the
        // list. It is set before the event test, so it holds without a callback too.
        if (code == CBN_EDITCHANGE) c->state = 5;
        if (code == CBN_SELENDOK || code == CBN_SELCHANGE) c->state = 9;
        if (!EventOn(d, DE_DLCHANGE)) break;
        // A list-only box reports the changed selection. An editable one reports typing and a
        // confirmed choice, and not CBN_SELCHANGE.
        if ((listOnly && code == CBN_SELCHANGE) || (!listOnly && (code == CBN_EDITCHANGE || code == CBN_SELENDOK)))
            DlgRaiseEvent(d, DE_DLCHANGE, index, nullptr);
        break;
    }
    default:
        break;
    }
    (void)window;
}

LRESULT Notify(DialogDesc* d, NMHDR* n) {
    int index = DlgControlFromWindow(d, n->hwndFrom);
    if (index >= d->count) return 0;
    DialogControl* c = d->controls[index];
    if (c->type == DT_REPORTVIEW) {
        bool handled;
        return ReportViewNotify(d, index, n, &handled);
    }
    if (c->type == DT_CALENDAR && EventOn(d, DE_CACHANGE)) {
        // A final selection raises the event at once. A plain change raises it when it is the
        // second in a row, as the first is just noted in state. Change, change gives one event on
        // the second message; change, select gives one on the select and clears the note.
        if (n->code == MCN_SELECT) {
            c->state = 0;
            DlgRaiseEvent(d, DE_CACHANGE, index, nullptr);
        } else if (n->code == MCN_SELCHANGE) {
            if (c->state == int(MCN_SELCHANGE)) {
                c->state = 0;
                DlgRaiseEvent(d, DE_CACHANGE, index, nullptr);
            } else {
                c->state = int(MCN_SELCHANGE);
            }
        }
    }
    return 0;
}

// The first control that may take the focus when the dialog opens, or null.
HWND FirstFocus(DialogDesc* d) {
    // Goes through the controls in tab order. It tests the style bits and not the window's
    // visibility, because the dialog itself is not shown yet.
    for (int i = 0; i < d->count; ++i) {
        DialogControl* c = d->controls[i];
        if (!c->hwnd || (c->style & (CS_INVISIBLE | CS_DISABLED))) continue;
        switch (c->type) {
        case DT_EDITBOX: case DT_MULTILINEBOX:
            DlgSelectEditText(c, c->hwnd);
            return c->hwnd;
        case DT_SPINNER:
            // A spinner takes its keys in its edit part, if it has one.
            return c->buddy ? c->buddy : c->hwnd;
        case DT_CHECKBOX: case DT_FILELISTBOX: case DT_PUSHBUTTON: case DT_ITEMBOX: case DT_PICTUREBUTTON:
        case DT_CALENDAR: case DT_DROPLISTBOX: case DT_COMCONTROL:
            return c->hwnd;
        case DT_RADIOBUTTON:
            // A radio group takes the focus on its checked button. With none checked from here on,
            // the search goes on with the next control.
            for (int k = i; k < d->count; ++k) {
                DialogControl* r = d->controls[k];
                if (r->type == DT_RADIOBUTTON && r->link1 == c->link1 && r->state && r->hwnd) return r->hwnd;
            }
            break;
        default:
            break;
        }
    }
    return nullptr;
}

// The focus is set while the window is still hidden; it is also kept as
// the focus to give back on activation, since activating the window later
// (showing it, or the foreground coming to it) would otherwise leave the
// focus on the dialog itself and typed keys would reach no control.
void InitialFocus(DialogDesc* d) {
    HWND first = FirstFocus(d);
    // Without a suitable control the focus and savedFocus stay as they are.
    if (!first) return;
    SetFocus(first);
    d->savedFocus = first;
}

// A window inside the dialog (a control or a window of one).
bool InDialog(DialogDesc* d, HWND w) { return w && d->window && IsChild(d->window, w); }

// The answer to WM_CREATE: -1 makes Windows give the window up, 0 lets it live. The controls come
// first, because the menu height, the first focus and the opening event depend on them.
LRESULT Create(DialogDesc* d, HWND window) {
    ScriptContext* ctx = d->ctx;
    RECT r, screen;
    GetWindowRect(window, &r);
    if (GetSystemMetrics(SM_CMONITORS) > 0) {
        int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
        int w = GetSystemMetrics(SM_CXVIRTUALSCREEN), h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
        // The right and bottom edges are worked out from the origin and size of all monitors
        // together. With a left edge of -1920 and a width of 3840, the right edge is 1920.
        SetRect(&screen, left, top, left < 0 ? left + w : w, top < 0 ? top + h : h);
    } else {
        SetRect(&screen, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    }
    // Reads the window size afresh, since the menu bar may have made it taller meanwhile. The trip
    // through dialog units and back puts the window on a whole unit, the form in which positions
    // are remembered.
    auto centre = [&]() {
        GetWindowRect(window, &r);
        int w = r.right - r.left, h = r.bottom - r.top;
        int x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
        x = DlgUnitsToPixelsX(DlgPixelsToUnitsX(x));
        y = DlgUnitsToPixelsY(DlgPixelsToUnitsY(y));
        SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    };
    // One edge beyond the screen is enough to drop the wanted position and centre the window on
    // the primary monitor.
    if (r.left < screen.left || r.top < screen.top || r.right > screen.right || r.bottom > screen.bottom) centre();
    if (!DlgCreateAllControls(d, window)) return -1;
    if (HasError(ctx)) return 0;
    if (GetMenu(window)) {
        GetWindowRect(window, &r);
        // A menu bar takes its height from the client area. The window grows by the same amount so
        // that the controls keep their room: two rows of 20 pixels add 40.
        int bar = GetSystemMetrics(SM_CYMENU) * (d->menuRows > 0 ? d->menuRows : 1);
        if (r.bottom + bar > screen.bottom) {
            SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top + bar,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
            // The taller window would pass the lower edge, so it is centred again at its new size.
            centre();
        } else {
            SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top + bar,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
        }
    }
    if (ctx->settings.sounds) PlayWaveForm(ctx, "SystemQuestion", 99);
    if (ctx->settings.foregroundMethodDialog > 0) WinToForeground(ctx, window, 0);
    InitialFocus(d);
    SetCursor(LoadCursor(nullptr, IDC_ARROW));
    DlgBuildAcceleratorTable(d);
    // The starting size for Resized, recorded before the opening event so that later changes are
    // measured from it.
    RECT cr;
    GetClientRect(window, &cr);
    d->unitWidth = DlgPixelsToUnitsX(cr.right);
    d->unitHeight = DlgPixelsToUnitsY(cr.bottom);
    if (DlgRaiseEvent(d, DE_INIT, -1, nullptr) == 0) {
        // Creation fails in the same way as with missing controls; the flag marks that the opening
        // event ended the dialog.
        d->endedInCreation = 1;
        return -1;
    }
    return 0;
}

void Resized(DialogDesc* d, HWND window) {
    RECT cr;
    GetClientRect(window, &cr);
    int w = DlgPixelsToUnitsX(cr.right), h = DlgPixelsToUnitsY(cr.bottom);
    int dw = w - d->unitWidth, dh = h - d->unitHeight;
    // Changes of up to 2 units are ignored and the old size is kept, so slow dragging adds up:
    // from 200, 202 does nothing, and 203 then reports a change of 3.
    if ((dw > 2 || dw < -2) || (dh > 2 || dh < -2)) {
        d->unitWidth = w;
        d->unitHeight = h;
        d->changeWidth = dw;
        d->changeHeight = dh;
        if (!EventOn(d, DE_RESIZE)) return;
        // Opened before the callback and kept in d, so that control moves made during the event
        // can join one batch.
        d->defer = BeginDeferWindowPos(d->count);
        char text[64];
        // The callback gets both changes and then the new size: growing from 200 by 100 to 210 by
        // 120 gives "10 20 210 120".
        snprintf(text, sizeof text, "%d %d %d %d", dw, dh, w, h);
        resultants data;
        ClearValue(&data);
        data.type = VT_Q_TEXT;
        data.text = HeapDupText(d->ctx, text);
        int a = DlgRaiseEvent(d, DE_RESIZE, -1, &data);
        if (data.text) VFree(d->ctx, data.text);
        // Read again from d, as adding a window to the batch may have replaced the handle.
        HDWP defer = d->defer;
        d->defer = nullptr;
        if (defer) {
            if (a) EndDeferWindowPos(defer);
        }
    }
}

// The brush returned here paints the control's background. Buttons, and controls with neither a
// text colour nor a brush, are left to Windows.
LRESULT ColorMessage(DialogDesc* d, HWND window, UINT message, WPARAM wp, LPARAM lp) {
    int index = DlgControlFromWindow(d, reinterpret_cast<HWND>(lp));
    if (index >= d->count) return DefDlgProcW(window, message, wp, lp);
    DialogControl* c = d->controls[index];
    if (c->type == DT_PUSHBUTTON || c->type == DT_PICTUREBUTTON) return DefDlgProcW(window, message, wp, lp);
    if (c->textColor == CLR_INVALID && !c->brush) return DefDlgProcW(window, message, wp, lp);
    HDC dc = reinterpret_cast<HDC>(wp);
    if (c->textColor != CLR_INVALID) SetTextColor(dc, c->textColor);
    // Without a background colour the text is drawn over whatever lies behind it.
    if (c->backColor == CLR_INVALID) SetBkMode(dc, TRANSPARENT);
    else SetBkColor(dc, c->backColor);
    if (c->brush) return LRESULT(c->brush);
    // A text colour alone still needs a brush. The null brush paints nothing, so the dialog's
    // background shows through texts, radio buttons and check boxes.
    switch (c->type) {
    case DT_STATICTEXT: case DT_RADIOBUTTON: case DT_CHECKBOX: case DT_VARYTEXT:
        return LRESULT(GetStockObject(NULL_BRUSH));
    case DT_GROUPBOX:
        return LRESULT(GetSysColorBrush(COLOR_BTNFACE));
    default:
        return LRESULT(GetSysColorBrush(COLOR_WINDOW));
    }
}

}  // namespace

// Calls the script's procedure and translates its answer: -1 becomes 1, -2 becomes 2, and any
// other number is the dialog's result and ends it with 0. An index of -1 means the dialog and not
// one of its controls.
int DlgRaiseEvent(DialogDesc* d, int event, int index, const resultants* data, UdfHandler* filler) {
    if (!d) return 0;
    // While a callback runs, further events are not passed on. The answer 2 keeps a button or the
    // close box from ending the dialog underneath it.
    if (d->nesting) return 2;
    ScriptContext* ctx = d->ctx;
    resultants control;
    ClearValue(&control);
    // Level 6.1 scripts know a control by its line number, 6.2 scripts by its name. The dialog
    // itself is 0 or an empty name.
    if (d->level == 61) {
        control.ival = index >= 0 ? d->controls[index]->number : 0;
    } else {
        control.type = VT_Q_TEXT;
        control.text = HeapDupText(ctx, index >= 0 ? d->controls[index]->name : "");
        if (!control.text) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return 0;
        }
    }
    ++d->nesting;
    // Both settings are changed just for the callback and put back below, before the answer is
    // looked at, so that each way out leaves them as they were.
    int32_t savedState = ctx->dialogs.pumpOptions;
    int32_t savedBits = ctx->dialogs.callbackBits;
    ctx->dialogs.pumpOptions = 3;
    ctx->dialogs.callbackBits |= 1;
    HWND window = d->window;
    DlgHoldComEvents(d, true);
    int r = CallDialogProcedure(ctx, window, d->procedure, event, &control, data, filler);
    DlgHoldComEvents(d, false);
    // A focus that the callback gave is the one to keep across activation.
    if (InDialog(d, GetFocus())) d->savedFocus = GetFocus();
    if (d->disableState) {
        // A callback that left the dialog disabled gives it back.
        WinToForeground(ctx, window, 1);
        EnableWindow(window, TRUE);
        d->disableState = 0;
    }
    ctx->dialogs.pumpOptions = savedState;
    ctx->dialogs.callbackBits = savedBits;
    // Lowered before the dialog may be ended below, and ahead of each return that follows.
    --d->nesting;
    if (control.text) VFree(ctx, control.text);
    if (r == -2) return 2;
    if (r == -1) return 1;
    // A script error in the callback ends the dialog; the error goes on.
    if (HasError(ctx) && ctx->err.error != CTRL_NORMAL_END) r = 0;
    ctx->dialogs.dialogResult = r;
    // A result of 0 ends the dialog without storing. For any other result a failed store returns
    // before EndNow, so the window is not ended here.
    if (r != 0) {
        if (!DlgStoreValues(d, nullptr)) return 1;
        DlgRememberPosition(d);
    }
    EndNow(d, event);
    return 0;
}

int DlgRaiseComEvent(HWND dialog, UdfHandler* filler) {
    wchar_t cls[16] = {0};
    // The handle may be any window. The class name is checked before the user data is read,
    // because another window's user data would not be a DialogDesc.
    if (!IsWindow(dialog) || !GetClassNameW(dialog, cls, 16) || lstrcmpiW(cls, L"ql0wcdl3") != 0) return 0;
    DialogDesc* d = DlgDescOf(dialog);
    if (!d || d->window != dialog) return 0;
    return DlgRaiseEvent(d, DE_COMEVENT, -1, nullptr, filler);
}

extern "C" LRESULT CALLBACK MyDialogWndProc3(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    // The first message that carries the record. Windows sends some, such as WM_GETMINMAXINFO,
    // even earlier, and those find no record and go to DefDlgProcW below.
    if (message == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(window, DWLP_USER, LONG_PTR(cs->lpCreateParams));
        // Set this early because the controls and the opening event are handled before
        // CreateWindowEx has returned the handle.
        if (auto* d = static_cast<DialogDesc*>(cs->lpCreateParams)) d->window = window;
        return DefDlgProcW(window, message, wp, lp);
    }
    DialogDesc* d = DlgDescOf(window);
    if (!d) return DefDlgProcW(window, message, wp, lp);
    switch (message) {
    case WM_CREATE:
        DefDlgProcW(window, message, wp, lp);
        return Create(d, window);
    case WM_DESTROY:
        // Ends the message loop of the dialog. A window destroyed through DialogDescFree doesn't
        // get here, since its record was detached first.
        PostQuitMessage(0);
        return 0;
    case WM_ACTIVATE:
        // The high word is set for a minimised window, which is left to the default handling.
        if (HIWORD(wp)) break;
        if (LOWORD(wp) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (InDialog(d, focus)) d->savedFocus = focus;
        } else if (!InDialog(d, GetFocus()) && InDialog(d, d->savedFocus)) {
            SetFocus(d->savedFocus);
        }
        return 0;
    case WM_PAINT:
        // Without this Windows would keep sending WM_PAINT, because nothing else marks the area as
        // drawn.
        ValidateRect(window, nullptr);
        return 0;
    case WM_ERASEBKGND: {
        HDC dc = reinterpret_cast<HDC>(wp);
        RECT r;
        GetClientRect(window, &r);
        // The bitmap comes before the brush, so it wins when a dialog has both. It is stretched to
        // the client area, and the old object goes back into the memory context before that is
        // deleted.
        if (d->bitmap) {
            HDC mem = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(mem, d->bitmap);
            BITMAP bm;
            GetObjectW(d->bitmap, sizeof bm, &bm);
            StretchBlt(dc, 0, 0, r.right, r.bottom, mem, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
            SelectObject(mem, old);
            DeleteDC(mem);
            return 1;
        }
        if (d->brush) {
            // Fills just the part that needs drawing.
            GetClipBox(dc, &r);
            FillRect(dc, &r, d->brush);
            return 1;
        }
        break;
    }
    case WM_SETCURSOR:
        // Returning 1 keeps Windows from putting another cursor in place of the wait cursor.
        if (d->disableState == 2) {
            SetCursor(LoadCursor(nullptr, IDC_WAIT));
            return 1;
        }
        break;
    case WM_GETMINMAXINFO: {
        auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
        if (d->resizable) {
            mm->ptMinTrackSize.x = d->minWidth;
            // The limit applies to the whole window, so caption and menu are added to the height:
            // 100 with a caption of 23 and a menu of 20 gives 143.
            mm->ptMinTrackSize.y = GetSystemMetrics(SM_CYCAPTION) + d->minHeight + (GetMenu(window) ? GetSystemMetrics(SM_CYMENU) : 0);
        }
        return 0;
    }
    case WM_WINDOWPOSCHANGED:
        // A minimised window has no useful client size and would look like a huge change. The
        // default handling still follows, as it sends WM_SIZE and WM_MOVE.
        if (d->resizable && !IsIconic(window)) Resized(d, window);
        break;
    case WM_DRAWITEM: {
        auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
        int i = di ? DlgControlFromWindow(d, di->hwndItem) : d->count;
        if (i < d->count && d->controls[i]->type == DT_PICTURE) return DlgDrawControlText(d, d->controls[i], di);
        if (i < d->count && d->controls[i]->type == DT_DROPLISTBOX) return DlgDrawListItem(d, d->controls[i], di);
        return 0;
    }
    case WM_MEASUREITEM: {
        // List items are as high as the text of the control's font.
        auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
        // This message names the control by id and not by window, so the index comes from the id:
        // 105 is control 5.
        int i = mi ? int(mi->CtlID) - DLG_ID_BASE : d->count;
        if (i < 0 || i >= d->count) return 0;
        DialogControl* c = d->controls[i];
        if (c->type != DT_DROPLISTBOX && c->type != DT_ITEMBOX) return 0;
        HDC dc = GetDC(window);
        HGDIOBJ old = SelectObject(dc, c->font ? HGDIOBJ(c->font) : GetStockObject(DEFAULT_GUI_FONT));
        TEXTMETRICW tm;
        GetTextMetricsW(dc, &tm);
        SelectObject(dc, old);
        ReleaseDC(window, dc);
        // The height is just raised; a smaller font leaves the proposed height alone.
        if (UINT(tm.tmHeight) > mi->itemHeight) mi->itemHeight = UINT(tm.tmHeight);
        return 1;
    }
    case WM_NOTIFY:
        return Notify(d, reinterpret_cast<NMHDR*>(lp));
    case WM_CONTEXTMENU:
        // The casts to short keep negative coordinates, which occur on monitors left of or above
        // the primary one and as -1 for the keyboard.
        if (DlgContextMenu(d, reinterpret_cast<HWND>(wp), short(LOWORD(lp)), short(HIWORD(lp)))) return 0;
        break;
    case WM_COMMAND:
        Command(d, window, wp, lp);
        return 0;
    case DLGM_DESTROY:
        DestroyWindow(window);
        return 0;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of the command itself, so they are masked off. Returning
        // 0 keeps the default handling from sending WM_CLOSE as well, which would run CloseBox
        // twice.
        if ((wp & 0xFFF0) == SC_CLOSE) {
            CloseBox(d);
            return 0;
        }
        break;
    case WM_CLOSE:
        CloseBox(d);
        return 0;
    case WM_TIMER:
        if (wp != 1) break;
        if (EventOn(d, DE_TIMER)) {
            int a = DlgRaiseEvent(d, DE_TIMER, -1, nullptr);
            // Setting timer 1 again restarts its interval, so the next tick counts from the end of
            // the callback. This is skipped when the callback ended the dialog or the interval is
            // not positive.
            if (a && d->events[DE_TIMER] > 0 && IsWindow(window)) SetTimer(window, 1, UINT(d->events[DE_TIMER]), nullptr);
        }
        return 0;
    case WM_INITMENUPOPUP:
        // A set high word means the window menu, which has no item in the template.
        if (!HIWORD(lp) && EventOn(d, DE_MIINIT)) {
            int owner = DlgFindMenuOwner(d, reinterpret_cast<HMENU>(wp));
            if (owner >= 0) DlgRaiseEvent(d, DE_MIINIT, owner, nullptr);
        }
        return 0;
    case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX: case WM_CTLCOLORBTN: case WM_CTLCOLORSTATIC:
        return ColorMessage(d, window, message, wp, lp);
    case DLGM_PROCOPTIONS:
        if (!lp) return 0;
        return DlgProcOptionsRequest(d, int(wp), reinterpret_cast<resultants*>(lp));
    case DLGM_CONTROLSTATE: {
        auto* b = reinterpret_cast<DlgRequestBlock*>(wp);
        auto* s = reinterpret_cast<DlgStateBlock*>(lp);
        // Both parameters are pointers, and the sender must have filled in the sizes. A block of
        // another size is answered with 0 before the request is carried out.
        if (!b || !s || b->size != sizeof *b || s->size != sizeof *s) return 0;
        return DlgControlStateRequest(d, b, s);
    }
    case DLGM_CONTROLSET: {
        auto* b = reinterpret_cast<DlgRequestBlock*>(wp);
        if (!b || !lp || b->size != sizeof *b) return 0;
        return DlgControlSetRequest(d, b, reinterpret_cast<resultants*>(lp));
    }
    case DLGM_CONTROLGET: {
        auto* b = reinterpret_cast<DlgRequestBlock*>(wp);
        if (!b || !lp || b->size != sizeof *b) return 0;
        return DlgControlGetRequest(d, b, reinterpret_cast<resultants*>(lp));
    }
    case DLGM_OBJECT: {
        auto* b = reinterpret_cast<DlgRequestBlock*>(wp);
        auto* o = reinterpret_cast<DlgObjectBlock*>(lp);
        if (!b || !o || b->size != sizeof *b || o->size != sizeof *o) return 0;
        return DlgObjectRequest(d, b, o);
    }
    default:
        break;
    }
    // Messages that leave the switch with break end here and get the dialog handling of Windows.
    return DefDlgProcW(window, message, wp, lp);
}
