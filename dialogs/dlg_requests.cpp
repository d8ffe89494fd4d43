// dlg_requests.cpp: DialogProcOptions, DialogControlState, DialogControlGet,
// DialogControlSet and DialogObject as the running dialog carries them out.
#include "dialogs/dlg_requests.h"
#include "com/com_host.h"
#include "com/com_services.h"

#include "dialogs/dlg_controls.h"
#include "dialogs/dlg_filelist.h"
#include "dialogs/dlg_menus.h"
#include "dialogs/dlg_report.h"
#include "dialogs/dlg_support.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/messages.h"
#include "engine/numtext.h"
#include "engine/values.h"

#include <stdio.h>
#include <string.h>
#include <vector>

namespace {

// Returns what DlgFail returns, so a caller can refuse a request and leave in one statement. Code
// 1004 gives the detail text "--> 1004".
int FailCode(ScriptContext* ctx, int id, int code) {
    char t[32];
    snprintf(t, sizeof t, "--> %d", code);
    return DlgFail(ctx, id, t, nullptr);
}

// Level 61 names the control by its number, the other levels by its name. The copy stops at 31
// characters and a terminator, which fits the buffer.
int NotSupported(DialogDesc* d, DialogControl* c) {
    char t[40];
    if (d->level == 61) snprintf(t, sizeof t, "--> %d", c->number);
    else lstrcpynA(t, c->name, 32);
    return DlgFail(d->ctx, 3975, t, nullptr);
}

// The integer of a value: an integer, or a text that is an integer text.
bool IntArg(ScriptContext* ctx, resultants* v, int32_t* out) {
    // The integer flag is tested first, so a value that carries both an integer and a text gives
    // its integer. The texts "12" in narrow or wide form both give 12; a text such as "abc" passes
    // all three tests by and ends in the error below.
    if (v->type & VT_Q_INT) {
        *out = v->ival;
        return true;
    }
    if ((v->type & VT_Q_TEXT) && v->text && IsIntegerText(HeapPtr(ctx, v->text))) {
        *out = TextToInt(HeapPtr(ctx, v->text));
        return true;
    }
    if ((v->type & VT_Q_WIDE) && v->wide && IsIntegerTextW(HeapPtrW(ctx, v->wide))) {
        // TextToInt reads narrow text, so a wide one goes through ANSI first.
        std::string a = DlgToAnsi(ctx, HeapPtrW(ctx, v->wide));
        *out = TextToInt(a.c_str());
        return true;
    }
    SetError(ctx, MSG_DIALOG_EXPECTING_NUMERIC_VALUE_IN_PARAMETER);
    return false;
}

// The conversion works on v itself, so the caller's value may have changed its type afterwards.
// The text is copied into out, which then no longer depends on the script heap.
bool WideArg(ScriptContext* ctx, resultants* v, std::wstring* out) {
    // An error already set by the conversion is kept, as it is more exact; the general one is set
    // only when there is none.
    if (!ValueToTextW(ctx, v) || !(v->type & VT_Q_WIDE)) {
        if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_UNICODE);
        return false;
    }
    *out = v->wide ? HeapPtrW(ctx, v->wide) : L"";
    return true;
}

bool AnsiArg(ScriptContext* ctx, resultants* v, std::string* out) {
    if (!ValueToText(ctx, v) || !(v->type & VT_Q_TEXT)) {
        if (!HasError(ctx)) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_STRING);
        return false;
    }
    *out = v->text ? HeapPtr(ctx, v->text) : "";
    return true;
}

// Gives three decimal fields padded with zeros: RGB(255, 128, 0) becomes "255|128|000".
std::string ColorText(COLORREF c) {
    char t[32];
    snprintf(t, sizeof t, "%.3d|%.3d|%.3d", GetRValue(c), GetGValue(c), GetBValue(c));
    return t;
}

void Repaint(DialogDesc* d, DialogControl* c) {
    // A spinner is a pair of windows, and its value shows in the buddy, so that is the one to
    // repaint.
    HWND w = c->type == DT_SPINNER && c->buddy ? c->buddy : c->hwnd;
    if (w) {
        InvalidateRect(w, nullptr, TRUE);
        UpdateWindow(w);
    }
    (void)d;
}

// Invalidates the control's rectangle on the dialog window instead of the control itself, so that
// the background under the control is drawn again too. UpdateWindow has it painted before the
// script goes on.
void InvalidateOnDialog(DialogDesc* d, DialogControl* c) {
    RECT r;
    DlgControlRect(d, c, &r);
    InvalidateRect(d->window, &r, TRUE);
    UpdateWindow(d->window);
}

// The three types whose items can be read, filled, added to and deleted by the list requests
// below.
bool IsListType(int t) { return t == DT_FILELISTBOX || t == DT_ITEMBOX || t == DT_DROPLISTBOX; }

}  // namespace

// ---- DialogProcOptions

LRESULT DlgProcOptionsRequest(DialogDesc* d, int option, resultants* value) {
    ScriptContext* ctx = d->ctx;
    HWND window = d->window;
    // Converts a copy, so the caller's value keeps its type. A failure is reported here already,
    // which is why the callers just return 0.
    auto needInt = [&](int32_t* v) {
        resultants copy = *value;
        if (!(copy.type & VT_Q_INT) && !ValueToInteger(ctx, &copy, 0)) {
            SetError(ctx, MSG_DIALOG_EXPECTING_NUMERIC_VALUE_IN_PARAMETER);
            DlgReportError(ctx, 3978, nullptr, nullptr);
            return false;
        }
        *v = copy.ival;
        return true;
    };
    int32_t v = 0;
    // These options index d->events directly; 1 and 14 are left to the switch below.
    if ((option >= 0 && option <= 22 && option != 1 && option != 14)) {
        // Options from 15 up need level 62, and the resize event needs a dialog that can be
        // resized.
        if ((option >= 15 && d->level != 62) || (option == DE_RESIZE && !d->resizable))
            return FailCode(ctx, 3974, option);
        if (!needInt(&v)) return 0;
        int32_t old = d->events[option];
        // A value of -1 only asks. With 1 stored, passing 0 stores 0 and answers 1, while passing
        // -1 answers 1 and changes nothing.
        if (v != -1) d->events[option] = v;
        return old;
    }
    switch (option) {
    case DE_TIMER: {
        if (!needInt(&v)) return 0;
        int32_t old = d->events[DE_TIMER];
        if (v == -1) return old;
        if (v > 0) {
            // The timer id is fixed at 1, so a new interval replaces a running timer instead of
            // adding a second one. With no callback given, the ticks arrive as WM_TIMER messages.
            // On failure the stored interval stays as it was, since it is written only after the
            // switch to the new state.
            if (!SetTimer(window, 1, UINT(v), nullptr)) {
                SetError(ctx, MSG_DIALOG_SYSTEM_REFUSED_TO_SET_TIMER);
                DlgReportError(ctx, 3979, nullptr, nullptr);
                return 0;
            }
        } else if (v == 0 && old > 0) {
            KillTimer(window, 1);
        }
        d->events[DE_TIMER] = v;
        return old;
    }
    case 1000: {
        if (!needInt(&v)) return 0;
        int32_t old = d->disableState;
        if (v == -1) return old;
        d->disableState = v;
        // Zero enables the dialog and any other value disables it; the exact value is kept in
        // disableState and is the answer to a later query.
        DlgSetEnabled(d, v == 0);
        return old;
    }
    case 1001: {
        std::string spec;
        bool ask = false;
        if (value->type & VT_Q_INT) {
            // The only integer taken is -1, the query; a background has to be given as text.
            if (value->ival != -1) return DlgFail(ctx, 3980, nullptr, nullptr);
            ask = true;
        } else if (value->type & (VT_Q_TEXT | VT_Q_WIDE)) {
            if (!AnsiArg(ctx, value, &spec)) return 0;
            // The text "-1" counts as a query too, so a script may pass it in either form.
            if (IsIntegerText(spec.c_str()) && TextToInt(spec.c_str()) == -1) ask = true;
        } else {
            return DlgFail(ctx, 3980, nullptr, nullptr);
        }
        // The old setting is copied before DlgSetBackground runs, because it is the answer and the
        // call may replace it. Copying first also means that running out of memory leaves the
        // background unchanged.
        uint32_t answer = HeapDupText(ctx, d->backSpec[0] ? d->backSpec : "DEFAULT");
        if (!answer) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return 0;
        }
        if (!ask && !DlgSetBackground(d, spec.c_str())) {
            // The answer is not handed out on failure, so its heap text has to be released here.
            VFree(ctx, answer);
            return 0;
        }
        return answer;
    }
    case 1002: {
        if (!needInt(&v)) return 0;
        int32_t old = d->sysMenu;
        if (v == -1) return old;
        d->sysMenu = v;
        // All the bits this option governs are cleared first, so the cases below only add what
        // they need and nothing is left over from an earlier setting.
        LONG s = GetWindowLongW(window, GWL_STYLE) & ~LONG(WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
        LONG ex = GetWindowLongW(window, GWL_EXSTYLE) & ~LONG(WS_EX_APPWINDOW | WS_EX_CONTROLPARENT);
        switch (v) {
        case 0: break;
        case 1: s |= WS_SYSMENU; break;
        case 2: s |= WS_SYSMENU | WS_MINIMIZEBOX; ex |= WS_EX_APPWINDOW | WS_EX_CONTROLPARENT; break;
        case 3: s |= WS_SYSMENU | WS_MAXIMIZEBOX; break;
        // Any value outside 0 to 3 gives the system menu with both boxes.
        default: s |= WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX; ex |= WS_EX_APPWINDOW | WS_EX_CONTROLPARENT;
        }
        SetWindowLongW(window, GWL_STYLE, s);
        SetWindowLongW(window, GWL_EXSTYLE, ex);
        // Changing the style bits does not draw the frame again, so the caption would keep its old
        // buttons. The children are not affected and are left out.
        if (IsWindowVisible(window)) RedrawWindow(window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOCHILDREN);
        return old;
    }
    case 1003: {
        // Only an integer -1 asks here, unlike the background option: the text "-1" is a valid
        // caption and is set.
        bool ask = (value->type & VT_Q_INT) && !(value->type & (VT_Q_TEXT | VT_Q_WIDE)) && value->ival == -1;
        wchar_t caption[256] = L"";
        if (!GetWindowTextW(window, caption, 255)) caption[0] = 0;
        // The caption is read from the window first, so the answer is right even if it was changed
        // by other means. The limit of 255 includes the terminator, so at most 254 characters are
        // kept.
        lstrcpynW(d->caption, caption, 255);
        uint32_t answer = HeapDupWide(ctx, d->caption);
        if (!answer) {
            SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
            return 0;
        }
        if (!ask) {
            std::wstring text;
            if (!WideArg(ctx, value, &text)) {
                VFree(ctx, answer);
                // The caption is converted as wide text, but the script is told of a failed
                // conversion to a string.
                if (ctx->err.error == MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_UNICODE) SetError(ctx, MSG_VARIABLE_COULD_NOT_BE_CONVERTED_TO_STRING);
                return 0;
            }
            lstrcpynW(d->caption, text.c_str(), 255);
            SetWindowTextW(window, d->caption);
        }
        return answer;
    }
    case 1004: {
        if (d->level != 62) return FailCode(ctx, 3974, option);
        if (!needInt(&v)) return 0;
        // Looks up a control number and answers with its name, as a heap text; an unknown number
        // is error 3973.
        for (int i = 0; i < d->count; ++i)
            if (d->controls[i]->number == v) {
                uint32_t answer = HeapDupText(ctx, d->controls[i]->name);
                if (!answer) SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
                return answer;
            }
        return FailCode(ctx, 3973, v);
    }
    case 1005: case 1006: {
        if (d->level != 62) return FailCode(ctx, 3974, option);
        // The value is wrapped in a request block, so DlgResolveControl finds the control here
        // just as it does for the other dialog functions.
        DlgRequestBlock b = {sizeof b, 3, value, 0, nullptr};
        int i = DlgResolveControl(ctx, &b, d);
        if (i < 0) return 0;
        if (option == 1005) return d->controls[i]->number;
        // A control without a window, such as a menu item, has no handle to give.
        if (!d->controls[i]->hwnd) return NotSupported(d, d->controls[i]);
        return LRESULT(d->controls[i]->hwnd);
    }
    case 1007: {
        if (d->level != 62) return FailCode(ctx, 3974, option);
        if (!needInt(&v)) return 0;
        // The size can only be asked for, so anything but -1 is refused.
        if (v != -1) return FailCode(ctx, 1824, v);
        int w, h;
        // A dialog that can be resized answers with the units kept in its description; otherwise
        // the client area is measured and converted. A size of 200 by 100 units reads "200 100".
        if (d->resizable) {
            w = d->unitWidth;
            h = d->unitHeight;
        } else {
            RECT cr;
            GetClientRect(window, &cr);
            w = DlgPixelsToUnitsX(cr.right);
            h = DlgPixelsToUnitsY(cr.bottom);
        }
        char text[32];
        snprintf(text, sizeof text, "%d %d", w, h);
        uint32_t answer = HeapDupText(ctx, text);
        if (!answer) SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return answer;
    }
    default:
        return FailCode(ctx, 3974, option);
    }
}

// ---- DialogControlState

LRESULT DlgControlStateRequest(DialogDesc* d, DlgRequestBlock* b, DlgStateBlock* s) {
    ScriptContext* ctx = d->ctx;
    resultants* result = s->result;
    // The result starts as 0, so every early return below leaves a valid "no" behind.
    SetResultInt(result, 0);
    int request = int(b->request);
    if (request < 1 || request > 6) {
        FailCode(ctx, 3974, request);
        return 0;
    }
    // Asks which control has the focus. It names no control, so it has to be answered before
    // DlgResolveControl is called.
    if (request == 5) {
        HWND focus = GetFocus();
        // An index past the last control stands for "none": no window of this thread has the
        // focus, or the dialog window itself has it. The answer is then 0 at level 61 and an empty
        // text otherwise.
        int i = focus && focus != d->window ? DlgControlFromWindow(d, focus) : d->count + 100;
        bool found = i < d->count;
        if (d->level == 61) SetResultInt(result, found ? d->controls[i]->number : 0);
        else if (!SetResultText(ctx, result, found ? d->controls[i]->name : "")) SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return 0;
    }
    int i = DlgResolveControl(ctx, b, d);
    if (i < 0) return 0;
    DialogControl* c = d->controls[i];
    // Menu bars and items have no window but do have a style, so they may go on; for other
    // controls without one the answer stays 0.
    if (!c->hwnd && c->type != DT_MENUBAR && c->type != DT_MENUITEM) return 0;
    switch (request) {
    case 1: {
        // In a spinner the buddy takes the keyboard input, so the focus goes there.
        HWND target = c->type == DT_SPINNER && c->buddy ? c->buddy : c->hwnd;
        if (!target) return 0;
        SetFocus(target);
        // The answer says whether the control has the focus now.
        SetResultInt(result, GetFocus() == target ? 1 : 0);
        return 0;
    }
    case 2:
        SetResultInt(result, int32_t(c->style));
        return 0;
    case 3: case 4: {
        const char* text = s->styleText ? HeapPtr(ctx, s->styleText) : "";
        if (!text || !IsIntegerText(text)) {
            DlgFail(ctx, 3978, nullptr, text ? text : "");
            return 0;
        }
        uint32_t bits = uint32_t(TextToInt(text));
        bool changed;
        if (c->type == DT_MENUITEM) {
            uint32_t before = c->style;
            // Only the bits that the type honours can change, and separators and breaks are fixed
            // once the menu exists. With style 0101 and allowed bits 0110, request 3 gives 0111
            // and request 4 gives 0001.
            uint32_t h = TypeInfo(c->type).honoured & ~(CS_MENUSEP | CS_MENUBREAK);
            c->style = request == 3 ? (c->style | (bits & h)) : (c->style & ~(bits & h));
            changed = c->style != before;
            // The menu itself is touched only if the style really became different.
            if (changed) DlgMenuItemUpdate(d, i);
        } else {
            changed = DlgChangeStyle(d, i, request == 3, bits);
        }
        SetResultInt(result, changed ? 1 : 0);
        uint32_t repaint = CS_INVISIBLE | CS_DISABLED | CS_PASSWORD | CS_DEFBUTTON | CS_FLAT | CS_CENTER | CS_RIGHT |
                           CS_SHIELD | CS_GRID | CS_FULLSEL;
        // Of the style bits only those in this set call for a new drawing; the area under the
        // control is included, which matters when it has just been hidden.
        if (changed && (bits & repaint) && c->hwnd) InvalidateOnDialog(d, c);
        return 0;
    }
    case 6: {
        // Moves the mouse pointer to the middle of the control. In a minimized dialog there is no
        // such place on the screen, so the answer stays 0.
        if (!c->hwnd || IsIconic(d->window)) return 0;
        RECT r;
        GetWindowRect(c->hwnd, &r);
        // The middle is taken over the buddy and the arrows together, not over the arrows alone.
        if (c->type == DT_SPINNER && c->buddy) {
            RECT e;
            GetWindowRect(c->buddy, &e);
            UnionRect(&r, &r, &e);
        }
        int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        INPUT in = {};
        in.type = INPUT_MOUSE;
        // Absolute mouse input runs from 0 to 65535 across the primary screen, not in pixels. On a
        // screen 1920 wide, x = 960 becomes 32768, as MulDiv rounds to the nearest value.
        in.mi.dx = MulDiv(x, 65535, GetSystemMetrics(SM_CXSCREEN));
        in.mi.dy = MulDiv(y, 65535, GetSystemMetrics(SM_CYSCREEN));
        in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        SendInput(1, &in, sizeof in);
        SetResultInt(result, 1);
        return 0;
    }
    }
    return 0;
}

// ---- DialogControlGet

LRESULT DlgControlGetRequest(DialogDesc* d, DlgRequestBlock* b, resultants* result) {
    ScriptContext* ctx = d->ctx;
    int request = int(b->request);
    // A failed request still leaves an empty text in the result, so the script does not read an
    // old value.
    auto fail = [&]() -> LRESULT {
        SetResultText(ctx, result, "");
        return 0;
    };
    if (request < 1 || request > 27 || request == 9 || request == 14 || request == 15 || request == 22 ||
        request == 23) {
        FailCode(ctx, 3974, request);
        return fail();
    }
    int i = DlgResolveControl(ctx, b, d);
    if (i < 0) return fail();
    DialogControl* c = d->controls[i];
    int t = c->type;
    if (t == DT_REPORTVIEW) {
        LRESULT r = ReportViewGet(d, b, i, result);
        // A negative answer means that the report view does not know this request; 0 and above are
        // final.
        if (r >= 0) return r;
        NotSupported(d, c);
        return fail();
    }
    // These two store the text and answer 1, or 0 if it could not be stored, so each case below
    // can end in one return.
    auto wide = [&](const std::wstring& s) -> LRESULT {
        if (!SetResultWide(ctx, result, s.c_str())) return 0;
        return 1;
    };
    auto ansi = [&](const std::string& s) -> LRESULT {
        if (!SetResultText(ctx, result, s.c_str())) return 0;
        return 1;
    };
    auto unsupported = [&]() -> LRESULT {
        NotSupported(d, c);
        return fail();
    };
    switch (request) {
    case 1:
        if (t != DT_CHECKBOX) return unsupported();
        return ansi(SendMessageW(c->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED ? "1" : "0");
    case 2:
        if (t != DT_RADIOBUTTON) return unsupported();
        return ansi(SendMessageW(c->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED ? "1" : "0");
    case 3:
        if (t != DT_EDITBOX && t != DT_MULTILINEBOX) return unsupported();
        return wide(DlgWindowText(c->hwnd));
    case 4:
        // A menu item has no window to ask, so its text comes from the description.
        if (t == DT_MENUITEM) return wide(c->text ? c->text : L"");
        if (t != DT_STATICTEXT && t != DT_RADIOBUTTON && t != DT_CHECKBOX && t != DT_VARYTEXT &&
            t != DT_PUSHBUTTON && t != DT_PICTUREBUTTON && t != DT_PICTURE && t != DT_GROUPBOX)
            return unsupported();
        return wide(DlgWindowText(c->hwnd));
    case 5:
        if (!IsListType(t)) return unsupported();
        return wide(DlgListContents(c->hwnd, t == DT_DROPLISTBOX));
    case 6: {
        if (!IsListType(t)) return unsupported();
        std::wstring s;
        if (!DlgListSelectionText(ctx, c, &s)) return fail();
        return wide(s);
    }
    case 7: {
        if (t != DT_CALENDAR) return unsupported();
        char text[64];
        if (!DlgCalendarText(ctx, c->hwnd, text, sizeof text)) {
            wide(L"");
            return 0;
        }
        return wide(DlgToWide(ctx, text));
    }
    case 8: {
        if (t != DT_SPINNER) return unsupported();
        LRESULT p = SendMessageW(c->hwnd, UDM_GETPOS, 0, 0);
        // A high word other than 0 is the up-down control's sign of an error, for example when the
        // buddy holds no valid number; the answer is then empty.
        if (HIWORD(p)) return ansi("");
        // The position is a signed 16-bit number: a low word of 0xFFFB reads as -5.
        return ansi(std::to_string(int(short(LOWORD(p)))));
    }
    case 10: {
        LRESULT n;
        if (t == DT_FILELISTBOX || t == DT_ITEMBOX) n = SendMessageW(c->hwnd, LB_GETTOPINDEX, 0, 0);
        else if (t == DT_MULTILINEBOX) n = SendMessageW(c->hwnd, EM_GETFIRSTVISIBLELINE, 0, 0);
        else return unsupported();
        // Windows counts lines and items from 0, the script from 1: a list at its top answers "1".
        return wide(std::to_wstring(int(n) + 1));
    }
    case 11:
        if (!(TypeInfo(t).fields & DF_BACKCOLOR)) return unsupported();
        if (c->backColor == CLR_INVALID || (t != DT_REPORTVIEW && !c->brush)) return ansi("DEFAULT");
        return ansi(ColorText(c->backColor));
    case 12:
        if (!(TypeInfo(t).fields & DF_BITMAP)) return unsupported();
        // The file name is given only while a picture is really loaded; a name without a bitmap
        // reads as "DEFAULT".
        if (c->bitmapFile && c->bitmap) return ansi(DlgToAnsi(ctx, c->bitmapFile));
        return ansi("DEFAULT");
    case 13: {
        if (!(TypeInfo(t).fields & DF_TEXTCOLOR)) return unsupported();
        // The default colour is worked out on a copy, so the control keeps its own. A colour set
        // by the script that happens to equal the default therefore also reads "DEFAULT".
        DialogControl copy = *c;
        copy.textColor = CLR_INVALID;
        DlgDefaultTextColor(d, &copy);
        if (copy.textColor == c->textColor) return ansi("DEFAULT");
        return ansi(ColorText(c->textColor));
    }
    case 16: {
        if (t != DT_RADIOBUTTON) return unsupported();
        for (int k = 0; k < d->count; ++k) {
            DialogControl* r = d->controls[k];
            // Radio buttons with the same link1 form one group. The state field is read here, not
            // the window, so whoever checks a button has to keep that field up to date.
            if (r->type == DT_RADIOBUTTON && r->link1 == c->link1 && r->state == 1) {
                if (d->level == 61) {
                    char num[8];
                    // Level 61 answers with a number of at least three digits: button 7 gives
                    // "007", and "000" means that none is checked.
                    snprintf(num, sizeof num, "%3.3d", r->number);
                    return ansi(num);
                }
                return ansi(r->name);
            }
        }
        return ansi(d->level == 61 ? "000" : "");
    }
    case 17: {
        RECT r;
        if (c->hwnd) {
            DlgControlRect(d, c, &r);
        } else {
            // Without a window the stored position is used; like the measured one it is in pixels
            // and is converted below.
            SetRect(&r, c->x, c->y, c->x + c->width, c->y + c->height);
        }
        int x = DlgPixelsToUnitsX(r.left), y = DlgPixelsToUnitsY(r.top);
        char text[64];
        // Width and height are differences of converted edges, so position plus size meets the
        // right and bottom edge in units without a second rounding. Edges at 10 and 60 units give
        // a width of 50.
        snprintf(text, sizeof text, "%d %d %d %d", x, y, DlgPixelsToUnitsX(r.right) - x, DlgPixelsToUnitsY(r.bottom) - y);
        return ansi(text);
    }
    case 18: {
        std::string names;
        if (!DlgMenuNames(d, i, &names)) return unsupported();
        return ansi(names);
    }
    case 19:
        if (!c->hwnd) return unsupported();
        // Window handles fit in 32 bits even in a 64-bit process, so the integer result can hold
        // one.
        SetResultInt(result, int32_t(intptr_t(c->hwnd)));
        return 1;
    default:
        // The report-view requests come with the REPORTVIEW control.
        return unsupported();
    }
}

// ---- DialogControlSet

LRESULT DlgControlSetRequest(DialogDesc* d, DlgRequestBlock* b, resultants* value) {
    ScriptContext* ctx = d->ctx;
    int request = int(b->request);
    // The excluded codes within the range can only be read, through DlgControlGetRequest.
    if (request < 1 || request > 27 || request == 16 || request == 18 || request == 19 || request == 24 ||
        request == 26)
        return FailCode(ctx, 3974, request);
    int i = DlgResolveControl(ctx, b, d);
    if (i < 0) return 0;
    DialogControl* c = d->controls[i];
    int t = c->type;
    if (t == DT_REPORTVIEW) {
        LRESULT r = ReportViewSet(d, b, i, value);
        return r >= 0 ? r : NotSupported(d, c);
    }
    int32_t n = 0;
    std::wstring w;
    std::string a;
    // A value that cannot be converted is reported with the variable that
    // held it, when it came from one.
    auto convertFailed = [&]() -> LRESULT {
        // The index is used only if it is a real one: neither of the two marker values, and below
        // the number of variables.
        uint16_t v = value->variable;
        if (v != QEL_NO_VAR && v != 0xFFFE && ctx->host.varTable && v < ctx->vars.count)
            DlgReportError(ctx, ctx->err.error, ctx->host.varTable[v].name, nullptr);
        return 0;
    };
    // The value is converted before the control's type is looked at, so a value of the wrong kind
    // is reported even if the control would not take the request at all.
    switch (request) {
    case 2: case 8: case 23: case 25: case 1: case 10:
        if (!IntArg(ctx, value, &n)) return convertFailed();
        break;
    case 3: case 4: case 6: case 15: case 20: case 21: case 22: case 27: case 5: case 14:
        if (!WideArg(ctx, value, &w)) return convertFailed();
        break;
    case 7: case 9: case 11: case 12: case 13: case 17:
        if (!AnsiArg(ctx, value, &a)) return convertFailed();
        break;
    }
    switch (request) {
    case 1: case 2: {
        if ((request == 1 && t != DT_CHECKBOX) || (request == 2 && t != DT_RADIOBUTTON)) return NotSupported(d, c);
        if (GetWindowLongW(c->hwnd, GWL_ID) == 0) return DlgFail(ctx, 3976, nullptr, nullptr);
        // BM_SETCHECK acts on one button only, so the rest of the group is cleared here by hand.
        // The state fields change together with the windows, because request 16 of
        // DlgControlGetRequest finds the checked button through them.
        if (request == 2 && n) {
            for (int k = 0; k < d->count; ++k) {
                DialogControl* r = d->controls[k];
                if (r->type == DT_RADIOBUTTON && r->link1 == c->link1 && r != c && r->hwnd) {
                    r->state = 0;
                    SendMessageW(r->hwnd, BM_SETCHECK, BST_UNCHECKED, 0);
                }
            }
        }
        c->state = n ? 1 : 0;
        SendMessageW(c->hwnd, BM_SETCHECK, n ? BST_CHECKED : BST_UNCHECKED, 0);
        return 1;
    }
    case 3: {
        if (t != DT_EDITBOX && t != DT_MULTILINEBOX) return NotSupported(d, c);
        BOOL ok = SetWindowTextW(c->hwnd, w.c_str());
        // Start and end are both the text length, so nothing is selected and the caret stands at
        // the end; the next message scrolls it into view.
        SendMessageW(c->hwnd, EM_SETSEL, w.size(), LPARAM(w.size()));
        SendMessageW(c->hwnd, EM_SCROLLCARET, 0, 0);
        UpdateWindow(c->hwnd);
        return ok ? 1 : 0;
    }
    case 4: {
        if (t == DT_MENUITEM) return DlgBuildAccelerators(d, i, w.c_str());
        if (t != DT_STATICTEXT && t != DT_RADIOBUTTON && t != DT_CHECKBOX && t != DT_VARYTEXT &&
            t != DT_PUSHBUTTON && t != DT_PICTUREBUTTON && t != DT_PICTURE && t != DT_GROUPBOX)
            return NotSupported(d, c);
        BOOL ok = SetWindowTextW(c->hwnd, w.c_str());
        // These controls have no background colour of their own, so the dialog's area is drawn
        // again; otherwise remains of a longer old text could stay visible.
        if ((t == DT_STATICTEXT || t == DT_RADIOBUTTON || t == DT_CHECKBOX || t == DT_VARYTEXT) &&
            c->backColor == CLR_INVALID)
            InvalidateOnDialog(d, c);
        return ok ? 1 : 0;
    }
    case 5: {
        if (t == DT_FILELISTBOX) {
            lstrcpynW(d->lastMask, d->mask, MAX_PATH);
            lstrcpynW(d->mask, w.c_str(), MAX_PATH);
            // A mask that cannot be filled falls back to *.* in both mask fields, and the linked
            // control shows the same, so the display and the list agree. The answer is 1 in either
            // case.
            if (!DlgFileListFill(d, i, d->mask)) {
                lstrcpyW(d->mask, L"*.*");
                lstrcpyW(d->lastMask, L"*.*");
                DlgFileListFill(d, i, d->mask);
                if (c->link2 >= 0 && d->controls[c->link2]->hwnd) SetWindowTextW(d->controls[c->link2]->hwnd, L"*.*");
            }
            UpdateWindow(c->hwnd);
            return 1;
        }
        if (!IsListType(t)) return NotSupported(d, c);
        return DlgFillList(ctx, c->hwnd, t, w.c_str()) ? 1 : 0;
    }
    case 6: {
        if (t == DT_FILELISTBOX || t == DT_ITEMBOX) {
            if (!DlgSelectListItems(c->hwnd, t, w.c_str())) return 0;
            // Windows sends no LBN_SELCHANGE for a selection made by the program. It is sent here,
            // so that the dialog treats it like a click and the linked control can follow.
            if (t == DT_FILELISTBOX && c->link2 >= 0)
                SendMessageW(d->window, WM_COMMAND, MAKEWPARAM(DlgIdOf(i), LBN_SELCHANGE), LPARAM(c->hwnd));
            return 1;
        }
        if (t != DT_DROPLISTBOX) return NotSupported(d, c);
        // The search covers the whole list and ignores case. A text not found is added and then
        // selected; an empty one not found clears the selection.
        LRESULT k = SendMessageW(c->hwnd, CB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(w.c_str()));
        if (k != CB_ERR) {
            SendMessageW(c->hwnd, CB_SETCURSEL, WPARAM(k), 0);
        } else if (!w.empty()) {
            k = SendMessageW(c->hwnd, CB_ADDSTRING, 0, LPARAM(w.c_str()));
            if (k >= 0) SendMessageW(c->hwnd, CB_SETCURSEL, WPARAM(k), 0);
        } else {
            SendMessageW(c->hwnd, CB_SETCURSEL, WPARAM(-1), 0);
        }
        c->state = 9;
        return 1;
    }
    case 7: {
        if (t != DT_CALENDAR) return NotSupported(d, c);
        if (!DlgCalendarSet(c->hwnd, a.c_str())) return DlgFail(ctx, 3977, nullptr, a.c_str());
        return 1;
    }
    case 8:
        if (t != DT_SPINNER) return NotSupported(d, c);
        // The position is cut to 16 bits, as UDM_SETPOS takes no more: 70000 arrives as 4464.
        SendMessageW(c->hwnd, UDM_SETPOS, 0, MAKELPARAM(short(n), 0));
        return 1;
    case 9: {
        if (t != DT_MULTILINEBOX) return NotSupported(d, c);
        std::vector<int> stops;
        const char* p = a.c_str();
        while (*p == ' ') ++p;
        // Items are separated by tabs and may have leading spaces; one that is not an integer is
        // passed over. "10", tab, "x", tab, "30" gives the two stops 10 and 30.
        while (*p && stops.size() < 2047) {
            const char* tab = strchr(p, '\t');
            std::string item = tab ? std::string(p, size_t(tab - p)) : std::string(p);
            if (item.size() > 253) item.resize(253);
            if (IsIntegerText(item.c_str())) stops.push_back(TextToInt(item.c_str()));
            if (!tab) break;
            p = tab + 1;
            while (*p == ' ') ++p;
        }
        // An empty list of stops restores the default spacing of the edit control.
        LRESULT ok = SendMessageW(c->hwnd, EM_SETTABSTOPS, stops.size(), LPARAM(stops.empty() ? nullptr : stops.data()));
        if (!ok) return 0;
        // EM_SETTABSTOPS does not redraw, so text already shown would keep its old spacing.
        InvalidateRect(c->hwnd, nullptr, TRUE);
        return 1;
    }
    case 10: {
        if (t == DT_MULTILINEBOX) {
            int lines = int(SendMessageW(c->hwnd, EM_GETLINECOUNT, 0, 0));
            // A line out of range, 0 included, means the last one.
            if (n < 1 || n > lines) n = lines;
            int f = int(SendMessageW(c->hwnd, EM_GETFIRSTVISIBLELINE, 0, 0));
            // EM_LINESCROLL moves by a distance, not to a line. With n = 10 and f = 3 it scrolls
            // by 6, which puts index 9, the tenth line, at the top if enough text follows. The
            // answer is the former top line, here 4.
            SendMessageW(c->hwnd, EM_LINESCROLL, 0, n - f - 1);
            return f + 1;
        }
        if (t != DT_FILELISTBOX && t != DT_ITEMBOX) return NotSupported(d, c);
        int items = int(SendMessageW(c->hwnd, LB_GETCOUNT, 0, 0));
        if (n < 1 || n > items) n = items;
        return SendMessageW(c->hwnd, LB_SETTOPINDEX, WPARAM(n - 1), 0) == LB_ERR ? 0 : 1;
    }
    case 11: {
        if (!(TypeInfo(t).fields & DF_BACKCOLOR)) return NotSupported(d, c);
        char text[260];
        lstrcpynA(text, a.c_str(), sizeof text);
        DlgTrim(text);
        // The brush belongs to the control and is released before it is replaced; the stock null
        // brush belongs to the system and is left alone.
        if (c->brush && c->brush != GetStockObject(NULL_BRUSH)) DeleteObject(c->brush);
        c->brush = nullptr;
        if (!text[0] || DlgIsDefault(text)) {
            c->backColor = CLR_INVALID;
            DlgDefaultBackColor(c);
        } else {
            COLORREF col;
            if (!DlgParseColor(text, &col)) return DlgFail(ctx, 3980, nullptr, text);
            c->backColor = col;
            c->brush = CreateSolidBrush(col);
        }
        // The hosted object paints itself: it takes the colour as its ambient one.
        if (t == DT_COMCONTROL)
            ComControlSetColor(c->hwnd, c->backColor == CLR_INVALID ? GetSysColor(COLOR_BTNFACE) : c->backColor, 0);
        Repaint(d, c);
        return 1;
    }
    case 12: {
        if (!(TypeInfo(t).fields & DF_BITMAP)) return NotSupported(d, c);
        char text[MAX_PATH];
        lstrcpynA(text, a.c_str(), sizeof text);
        DlgTrim(text);
        HBITMAP bitmap = nullptr;
        wchar_t* file = nullptr;
        if (text[0] && !DlgIsDefault(text)) {
            std::wstring f = DlgToWide(ctx, text);
            // Without the drawing function no bitmap is loaded, and only the file name is kept.
            if (ctx->entry.drawDibDraw) {
                bitmap = DlgLoadBitmap(f.c_str());
                if (!bitmap) return DlgFail(ctx, 3981, nullptr, text);
            }
            // The new bitmap and name are complete before the old ones are released, so each
            // failure above and here leaves the control with its former picture.
            file = new (std::nothrow) wchar_t[f.size() + 1];
            if (!file) {
                if (bitmap) DeleteObject(bitmap);
                return DlgFail(ctx, 3096, nullptr, nullptr);
            }
            memcpy(file, f.c_str(), (f.size() + 1) * sizeof(wchar_t));
        }
        if (c->bitmap) DeleteObject(c->bitmap);
        delete[] c->bitmapFile;
        c->bitmap = bitmap;
        c->bitmapFile = file;
        Repaint(d, c);
        // With no picture left to cover the area, the dialog's background has to be drawn there.
        if (!bitmap) InvalidateOnDialog(d, c);
        return 1;
    }
    case 13: {
        if (!(TypeInfo(t).fields & DF_TEXTCOLOR)) return NotSupported(d, c);
        char text[260];
        lstrcpynA(text, a.c_str(), sizeof text);
        DlgTrim(text);
        if (!text[0] || DlgIsDefault(text)) {
            // The field is marked as unset first, then filled in with the default; the reading
            // side uses the same two steps to recognize "DEFAULT".
            c->textColor = CLR_INVALID;
            DlgDefaultTextColor(d, c);
        } else {
            COLORREF col;
            if (!DlgParseColor(text, &col)) return DlgFail(ctx, 3980, nullptr, text);
            c->textColor = col;
        }
        Repaint(d, c);
        return 1;
    }
    case 14: {
        if (!IsListType(t)) return NotSupported(d, c);
        bool combo = t == DT_DROPLISTBOX;
        LRESULT k = SendMessageW(c->hwnd, combo ? CB_ADDSTRING : LB_ADDSTRING, 0, LPARAM(w.c_str()));
        // Both list errors, the general one and the one for lack of space, are negative.
        return k < 0 ? 0 : 1;
    }
    case 15: {
        if (!IsListType(t)) return NotSupported(d, c);
        bool combo = t == DT_DROPLISTBOX;
        // Finds the first item that equals the whole text, ignoring case; further equal items stay
        // in the list.
        LRESULT k = SendMessageW(c->hwnd, combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(w.c_str()));
        if (k < 0) return 0;
        return SendMessageW(c->hwnd, combo ? CB_DELETESTRING : LB_DELETESTRING, WPARAM(k), 0) < 0 ? 0 : 1;
    }
    case 17: {
        if (!c->hwnd) return NotSupported(d, c);
        int f[4];
        int got = 0;
        const char* p = a.c_str();
        while (*p == ' ') ++p;
        // Takes up to four numbers: x, y, width and height, in dialog units. The whole text is
        // read before anything moves, so a bad number such as "10 2x" leaves the control where it
        // was.
        while (*p && got < 4) {
            bool neg = false;
            if (*p == '-') { neg = true; ++p; }
            if (*p < '0' || *p > '9') return DlgFail(ctx, 3978, nullptr, a.c_str());
            int v = 0;
            while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
            if (*p && *p != ' ') return DlgFail(ctx, 3978, nullptr, a.c_str());
            f[got++] = neg ? -v : v;
            while (*p == ' ') ++p;
        }
        RECT r;
        DlgControlRect(d, c, &r);
        // A number left out keeps the present value: "10 20" moves the control without changing
        // its size.
        int x = got > 0 ? DlgUnitsToPixelsX(f[0]) : r.left;
        int y = got > 1 ? DlgUnitsToPixelsY(f[1]) : r.top;
        int cw = got > 2 ? DlgUnitsToPixelsX(f[2]) : r.right - r.left;
        int ch = got > 3 ? DlgUnitsToPixelsY(f[3]) : r.bottom - r.top;
        auto move = [&](HWND h, int mx, int my, int mw, int mh) {
            // While a batch of moves is open, this one joins it. DeferWindowPos may return a
            // different handle, so the result has to replace the stored one.
            if (d->defer) d->defer = DeferWindowPos(d->defer, h, nullptr, mx, my, mw, mh, SWP_NOZORDER | SWP_NOACTIVATE);
            else MoveWindow(h, mx, my, mw, mh, TRUE);
        };
        if (t == DT_SPINNER && c->buddy) {
            move(c->buddy, x, y, cw, ch);
            // The buddy gets the whole width and the arrows its last third: with cw = 90 they
            // start at x + 60 and are 30 wide. Setting the buddy again then lets the up-down
            // control line itself up with it.
            move(c->hwnd, x + MulDiv(cw, 2, 3), y, cw / 3, ch);
            SendMessageW(c->hwnd, UDM_SETBUDDY, WPARAM(c->buddy), 0);
        } else {
            move(c->hwnd, x, y, cw, ch);
        }
        // The description follows the window, in pixels.
        c->x = x; c->y = y; c->width = cw; c->height = ch;
        if (t == DT_GROUPBOX) {
            // A group box surrounds other controls, so they are drawn again together with its
            // area.
            RECT g = {x, y, x + cw, y + ch};
            RedrawWindow(d->window, &g, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        }
        return 1;
    }
    default:
        return NotSupported(d, c);
    }
}

LRESULT DlgObjectRequest(DialogDesc* d, DlgRequestBlock* b, DlgObjectBlock* o) {
    ScriptContext* ctx = d->ctx;
    SetResultInt(o->result, 0);
    int request = int(o->request);
    if (request < 1 || request > 4) {
        FailCode(ctx, 3974, request);
        return 0;
    }
    HWND host = nullptr;
    // Requests 1 to 3 act on the object hosted in a COMCONTROL. Request 4 works on the value in
    // the fourth argument alone, so no control is looked up and host stays null.
    if (request != 4) {
        int i = DlgResolveControl(ctx, b, d);
        if (i < 0) return 0;
        if (d->controls[i]->type != DT_COMCONTROL) {
            NotSupported(d, d->controls[i]);
            return 0;
        }
        host = d->controls[i]->hwnd;
    }
    int ok = 0;
    switch (request) {
    case 1: {
        if (!o->fourth || !o->fifth) return DlgFail(ctx, 3066, nullptr, nullptr);
        int32_t identifier = 0;
        if (!IntArg(ctx, o->fifth, &identifier)) return DlgFail(ctx, 3978, nullptr, nullptr);
        // The event is tied to the dialog's own procedure; the identifier is passed along with it.
        // The outcome goes both into the result and into the return value.
        ok = DialogObjectAddEvent(ctx, d->window, host, b->control, o->fourth, d->procedure, identifier);
        SetResultInt(o->result, ok);
        if (HasError(ctx)) DlgReportError(ctx, ctx->err.error, nullptr, nullptr);
        return ok ? 1 : 0;
    }
    case 2:
        if (!o->fourth) return DlgFail(ctx, 3066, nullptr, nullptr);
        ok = DialogObjectRemoveEvent(ctx, host, o->fourth);
        SetResultInt(o->result, ok);
        // An error set by the COM side is reported only after the result has been stored, so the
        // script finds both.
        if (HasError(ctx)) DlgReportError(ctx, ctx->err.error, nullptr, nullptr);
        return ok ? 1 : 0;
    case 3: return DialogObjectGetObject(ctx, host, o->result) ? 1 : 0;
    default:
        // Here the fourth argument is the source of the picture and cannot be left out.
        if (!o->fourth) return DlgFail(ctx, 3066, nullptr, nullptr);
        return DialogObjectGetPicture(ctx, o->fourth, o->result) ? 1 : 0;
    }
}
