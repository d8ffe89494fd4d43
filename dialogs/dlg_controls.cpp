// dlg_controls.cpp: the creation pass of a template dialog and the
// creation handler of each control type: the window, its initial content
// from the script variable, partner links and default colours.
#include "dialogs/dlg_controls.h"

#include "dialogs/dlg_filelist.h"
#include "dialogs/dlg_legacy.h"
#include "dialogs/dlg_menus.h"
#include "dialogs/dlg_comcontrol.h"
#include "dialogs/dlg_report.h"
#include "dialogs/dlg_subclass.h"
#include "dialogs/dlg_support.h"
#include "engine/errors.h"
#include "engine/messages.h"
#include "engine/numtext.h"
#include "engine/variables.h"
#include "textdata/datetime.h"

#include <stdio.h>
#include <string.h>
#include <vector>

namespace {

// Creates the child windows of a template dialog from its descriptor. DlgCreateAllControls first
// reorders the records so that the contents of a group box follow their box, then hands them in
// turn to DlgCreateControl, which picks a handler by type. A handler typically builds the window
// style, takes the initial state from the script variable, records the window and subclasses it
// where the type needs that. Control ids, partner links and the OK and Cancel slots are indexes
// into d->controls, so the order must be settled before the first window exists. The calendar
// functions at the end convert between date text and the control.
HWND CreateChild(DialogDesc* d, int index, DWORD exStyle, const wchar_t* cls, const wchar_t* text, DWORD style,
                 HWND dialog) {
    DialogControl* c = d->controls[index];
    return CreateWindowExW(exStyle, cls, text ? text : L"", style, c->x, c->y, c->width, c->height, dialog,
                           reinterpret_cast<HMENU>(intptr_t(DlgIdOf(index))), GetModuleHandleW(nullptr), nullptr);
}

// Reports 3104 with the control's number padded to three digits, so control 7 shows as 007, and
// its text in ANSI. Handlers return the answer directly as their own result.
int CreationFailed(DialogDesc* d, DialogControl* c) {
    std::string text = c->text ? DlgToAnsi(d->ctx, c->text) : std::string();
    char number[8];
    snprintf(number, sizeof number, "%3.3d", c->number);
    return DlgFail(d->ctx, 3104, number, text.c_str());
}

DWORD BaseStyle(DialogControl* c, DWORD style) {
    DlgStyleToWindowStyle(&style, c->type, c->style);
    // A control outside a group box starts a keyboard group of its own. Members of a box go
    // without WS_GROUP, so the arrow keys can move among them.
    if (!c->groupMember) style |= WS_GROUP;
    return style;
}

void Finish(DialogDesc* d, DialogControl* c, HWND w, bool font = true) {
    c->hwnd = w;
    if (font) DlgSetFont(w, c);
    (void)d;
}

int CreateStatic(DialogDesc* d, int index, HWND dialog) {
    DialogControl* c = d->controls[index];
    DWORD style = WS_CHILD;
    // A static control lets mouse clicks through to its parent unless it has SS_NOTIFY, and a menu
    // parent has to receive them.
    if ((c->type == DT_STATICTEXT || c->type == DT_PICTURE) && DlgIsMenuParent(d, c)) style |= SS_NOTIFY;
    std::wstring text = c->text ? c->text : L"";
    if (c->type == DT_VARYTEXT) {
        // The variable's text replaces the template text. When it cannot be read, the template
        // text stays on show and the variable is set to empty.
        if (!DlgVarTextW(d->ctx, c->var, d->work, 4100)) DlgVarSetEmpty(d->ctx, c->var, true);
        else text = d->work;
    }
    DWORD ex = 0;
    const wchar_t* cls = L"Static";
    if (c->type == DT_GROUPBOX) {
        style |= WS_GROUP | BS_GROUPBOX;
        ex = WS_EX_TRANSPARENT;
        cls = L"Button";
    } else if (c->type == DT_PICTURE) {
        ex = WS_EX_TRANSPARENT;
        style |= SS_OWNERDRAW;
    }
    HWND w = CreateChild(d, index, ex, cls, text.c_str(), BaseStyle(c, style), dialog);
    if (!w) return CreationFailed(d, c);
    // CLR_INVALID means that no colour was given. The default is applied just when there is no
    // brush either, so an explicit background survives.
    if (c->type != DT_PICTURE && c->backColor == CLR_INVALID && !c->brush) DlgDefaultBackColor(c);
    Finish(d, c, w, c->type != DT_PICTURE);
    return 1;
}

int CreateEdit(DialogDesc* d, int index, HWND dialog) {
    DialogControl* c = d->controls[index];
    ScriptContext* ctx = d->ctx;
    bool multi = c->type == DT_MULTILINEBOX;
    DWORD style = WS_CHILD | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
    if (multi) style = WS_CHILD | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
    style = BaseStyle(c, style);
    // A single-line edit whose variable name starts with PW_, in upper or lower case, hides its
    // input even when the template did not ask for a password field.
    if (c->type == DT_EDITBOX && !(style & ES_PASSWORD) && strlen(c->var) >= 3 && _strnicmp(c->var, "PW_", 3) == 0)
        style |= ES_PASSWORD;
    std::wstring initial;
    // The error code from before the read tells a failure of the read itself from an error that
    // was already pending.
    uint16_t before = ctx->err.error;
    // Texts of the string heap are not cut here.
    std::vector<wchar_t> buf(65536);
    if (DlgVarTextW(ctx, c->var, buf.data(), int(buf.size()))) {
        initial = buf.data();
    } else {
        // A new error ends the creation. A variable that merely has no text falls back to the
        // template text and is set to empty.
        if (HasError(ctx) && ctx->err.error != before) return 0;
        if (c->text) initial = c->text;
        DlgVarSetEmpty(ctx, c->var, true);
    }
    HWND w = CreateChild(d, index, WS_EX_CLIENTEDGE, L"Edit", L"", style, dialog);
    if (!w) return CreationFailed(d, c);
    // Zero lifts the edit control's default typing limit to the largest it supports.
    SendMessageW(w, EM_LIMITTEXT, 0, 0);
    if (!initial.empty()) SendMessageW(w, WM_SETTEXT, 0, LPARAM(initial.c_str()));
    // An edit and a file list that use the same variable are partners. The edit then shows the
    // file mask in place of the text set above, and link1 holds the list's index.
    for (int i = 0; i < d->count; ++i)
        if (d->controls[i]->type == DT_FILELISTBOX && lstrcmpiA(d->controls[i]->var, c->var) == 0) {
            c->link1 = i;
            SetWindowTextW(w, d->mask[0] ? d->mask : L"*.*");
        }
    if (c->backColor == CLR_INVALID && !c->brush) DlgDefaultBackColor(c);
    Finish(d, c, w);
    DlgSubclass(d, c, w, DlgEditSubclassProc);
    return 1;
}

// Creates the whole radio group in one call: the buttons from index onward that share the first
// one's variable. DlgCreateControl later skips them because their hwnd is set.
int CreateRadio(DialogDesc* d, int index, HWND dialog) {
    DialogControl* first = d->controls[index];
    ScriptContext* ctx = d->ctx;
    char text[TEXTBUF];
    int32_t group = 0;
    if (VarValueText(ctx, first->var, text, sizeof text)) group = TextToInt(text);
    else if (d->level == DLG_LEGACY_LEVEL) SetVarByName(ctx, first->var, nullptr, 0, VT_Q_INT);
    else SetVarByName(ctx, first->var, "", 0, VT_Q_TEXT);
    int members = 0;
    for (int i = index; i < d->count; ++i) {
        DialogControl* c = d->controls[i];
        if (c->type != DT_RADIOBUTTON || lstrcmpiA(c->var, first->var) != 0 || c->hwnd) continue;
        DWORD style = WS_CHILD | WS_TABSTOP | BS_RADIOBUTTON;
        DlgStyleToWindowStyle(&style, c->type, c->style);
        HWND w = CreateChild(d, i, 0, L"Button", c->text, style, dialog);
        if (!w) return CreationFailed(d, c);
        // With button values 1, 2 and 3, a variable holding 2 checks the second button. A value of
        // 0, which also stands for a missing variable, checks the first.
        bool checked = group == c->value || (group == 0 && i == index);
        c->state = checked ? 1 : 0;
        // BS_RADIOBUTTON does not change its own mark when clicked, so c->state and the window's
        // check mark have to be set together, here as later.
        SendMessageW(w, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
        // For a radio button link1 is the number of its group, not the index of a partner control.
        c->link1 = d->radioGroups;
        if (c->backColor == CLR_INVALID && !c->brush) DlgDefaultBackColor(c);
        Finish(d, c, w);
        DlgSubclass(d, c, w, DlgCheckSubclassProc);
        ++members;
    }
    ++d->radioGroups;
    // The styles above were built without BaseStyle, so WS_GROUP is added to the first button now.
    // A lone radio button inside a group box goes without it and stays in the box's keyboard
    // group.
    if (!(first->groupMember && members < 2))
        SetWindowLongW(first->hwnd, GWL_STYLE, GetWindowLongW(first->hwnd, GWL_STYLE) | WS_GROUP);
    return 1;
}

int CreateCheck(DialogDesc* d, int index, HWND dialog) {
    DialogControl* c = d->controls[index];
    char text[TEXTBUF];
    int32_t v = 0;
    if (VarValueText(d->ctx, c->var, text, sizeof text)) v = TextToInt(text);
    else if (d->level == DLG_LEGACY_LEVEL) SetVarByName(d->ctx, c->var, nullptr, 0, VT_Q_INT);
    else SetVarByName(d->ctx, c->var, "", 0, VT_Q_TEXT);
    HWND w = CreateChild(d, index, 0, L"Button", c->text, BaseStyle(c, WS_CHILD | WS_TABSTOP | BS_CHECKBOX), dialog);
    if (!w) return CreationFailed(d, c);
    // The control's value is a bit mask, so several check boxes can share one variable. With the
    // variable at 5, a box of value 4 is checked (5 & 4 is 4) and a box of value 2 is not.
    c->state = (c->value & v) ? 1 : 0;
    SendMessageW(w, BM_SETCHECK, c->state ? BST_CHECKED : BST_UNCHECKED, 0);
    if (c->backColor == CLR_INVALID && !c->brush) DlgDefaultBackColor(c);
    Finish(d, c, w);
    DlgSubclass(d, c, w, DlgCheckSubclassProc);
    return 1;
}

int CreateList(DialogDesc* d, int index, HWND dialog) {
    DialogControl* c = d->controls[index];
    ScriptContext* ctx = d->ctx;
    bool combo = c->type == DT_DROPLISTBOX;
    DWORD style;
    const wchar_t* title = L"Items";
    if (combo) {
        style = WS_CHILD | WS_VSCROLL | WS_TABSTOP | CBS_OWNERDRAWFIXED | CBS_AUTOHSCROLL | CBS_SORT |
                CBS_HASSTRINGS | CBS_NOINTEGRALHEIGHT;
        title = L"";
    } else {
        style = WS_CHILD | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_SORT;
        if (c->type == DT_ITEMBOX && ctx->settings.itemBoxMultiSelect) style |= LBS_EXTENDEDSEL;
        if (c->type == DT_FILELISTBOX) title = L"Files";
    }
    style = BaseStyle(c, style);
    if (c->type == DT_FILELISTBOX) {
        // For a file list the variable holds the file mask, not the items. An empty mask becomes
        // *.*, and lastMask starts out equal to it.
        if (!DlgVarTextW(ctx, c->var, d->mask, MAX_PATH)) DlgVarSetEmpty(ctx, c->var, true);
        if (!d->mask[0]) lstrcpyW(d->mask, L"*.*");
        lstrcpyW(d->lastMask, d->mask);
        c->link1 = c->link2 = DLG_NO_LINK;
        // Partners are found by a shared variable name, ignoring case: link1 is a varying text and
        // link2 an edit control. If several match, the last one wins.
        for (int i = 0; i < d->count; ++i) {
            DialogControl* o = d->controls[i];
            if (lstrcmpiA(o->var, c->var) != 0) continue;
            if (o->type == DT_VARYTEXT) c->link1 = i;
            if (o->type == DT_EDITBOX || o->type == DT_MULTILINEBOX) c->link2 = i;
        }
    }
    HWND w = CreateChild(d, index, WS_EX_CLIENTEDGE, combo ? L"ComboBox" : L"ListBox", title, style, dialog);
    if (!w) return CreationFailed(d, c);
    if (c->type != DT_FILELISTBOX) {
        uint16_t before = ctx->err.error;
        std::vector<wchar_t> buf(65536);
        if (DlgVarTextW(ctx, c->var, buf.data(), int(buf.size()))) {
            DlgFillList(ctx, w, c->type, buf.data());
            if (c->text && c->text[0]) {
                if (combo) {
                    // CB_SELECTSTRING looks for an item that begins with the text. If there is
                    // none, the text is added as a new item and selected at the position the
                    // sorted list gave it.
                    if (SendMessageW(w, CB_SELECTSTRING, WPARAM(-1), LPARAM(c->text)) == CB_ERR) {
                        LRESULT i = SendMessageW(w, CB_ADDSTRING, 0, LPARAM(c->text));
                        SendMessageW(w, CB_SETCURSEL, WPARAM(i), 0);
                    }
                } else {
                    DlgSelectListItems(w, c->type, c->text);
                }
            }
        } else {
            if (HasError(ctx) && ctx->err.error != before) {
                // c->hwnd is not set yet, so the window has to be destroyed here.
                DestroyWindow(w);
                return 0;
            }
            std::wstring name = DlgToWide(ctx, c->var);
            const wchar_t* items[3] = {L"Error:", name.c_str(), L"not defined."};
            // These strings are inserted rather than added, because LBS_SORT and CBS_SORT would
            // otherwise put the three lines of the message in alphabetical order.
            for (const wchar_t* item : items)
                SendMessageW(w, combo ? CB_INSERTSTRING : LB_INSERTSTRING, WPARAM(-1), LPARAM(item));
            DlgVarSetEmpty(ctx, c->var, true);
            if (combo && c->text && c->text[0] &&
                SendMessageW(w, CB_SELECTSTRING, WPARAM(-1), LPARAM(c->text)) == CB_ERR) {
                LRESULT i = SendMessageW(w, CB_ADDSTRING, 0, LPARAM(c->text));
                SendMessageW(w, CB_SETCURSEL, WPARAM(i), 0);
            }
        }
        DlgDefaultTextColor(d, c);
    }
    if (c->backColor == CLR_INVALID && !c->brush) DlgDefaultBackColor(c);
    Finish(d, c, w);
    // The style is tested after BaseStyle, so multiple selection counts whether it came from the
    // setting or from the control's own style.
    if (c->type == DT_ITEMBOX && (style & LBS_EXTENDEDSEL)) DlgSubclass(d, c, w, DlgListBoxSubclassProc);
    if (combo) {
        COMBOBOXINFO info = {};
        info.cbSize = sizeof info;
        // The edit part inside the combo box has no record of its own. It gets the dialog
        // descriptor as user data before its procedure is replaced, and the old procedure is kept
        // as the window property QelOldProc.
        if (SendMessageW(w, CB_GETCOMBOBOXINFO, 0, LPARAM(&info)) && info.hwndItem) {
            SetWindowLongPtrW(info.hwndItem, GWLP_USERDATA, LONG_PTR(d));
            SetPropW(info.hwndItem, L"QelOldProc",
                     reinterpret_cast<HANDLE>(SetWindowLongPtrW(info.hwndItem, GWLP_WNDPROC,
                                                                LONG_PTR(DlgComboEditSubclassProc))));
        }
    }
    return 1;
}

bool InitDateControls(DialogDesc* d) {
    if (d->datesInitialised) return true;
    // GetModuleHandleW finds comctl32 only if it is already loaded; it does not load it. Success
    // is remembered in the descriptor, so the registration runs once for a dialog, while a failure
    // is tried again by the next control.
    HMODULE comctl = GetModuleHandleW(L"comctl32.dll");
    typedef BOOL(WINAPI * InitEx)(const INITCOMMONCONTROLSEX*);
    InitEx init = comctl ? reinterpret_cast<InitEx>(GetProcAddress(comctl, "InitCommonControlsEx")) : nullptr;
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_DATE_CLASSES | ICC_UPDOWN_CLASS};
    if (!init || !init(&icc)) return false;
    d->datesInitialised = 1;
    return true;
}

int CreateCalendar(DialogDesc* d, int index, HWND dialog) {
    DialogControl* c = d->controls[index];
    ScriptContext* ctx = d->ctx;
    if (!InitDateControls(d)) return DlgFail(ctx, 3960, nullptr, nullptr);
    HWND w = CreateChild(d, index, 0, MONTHCAL_CLASSW, L"", BaseStyle(c, WS_CHILD | WS_BORDER | WS_TABSTOP), dialog);
    if (!w) return CreationFailed(d, c);
    char text[TEXTBUF];
    // Without a value the variable is set to empty and the calendar keeps its initial date. Text
    // that is not a valid date ends in 3961, and the window is destroyed because c->hwnd does not
    // hold it yet.
    if (!VarValueText(ctx, c->var, text, sizeof text)) {
        DlgVarSetEmpty(ctx, c->var, true);
    } else if (text[0] && !DlgCalendarSet(w, text)) {
        DestroyWindow(w);
        char number[8];
        snprintf(number, sizeof number, "%3.3d", c->number);
        return DlgFail(ctx, 3961, number, text);
    }
    Finish(d, c, w);
    DlgSubclass(d, c, w, DlgCalendarSubclassProc);
    return 1;
}

// Builds a spinner from two windows, an edit field and an up-down control. The variable gives the
// bounds and the step, and the control's text gives the starting position.
int CreateSpinner(DialogDesc* d, int index, HWND dialog) {
    DialogControl* c = d->controls[index];
    ScriptContext* ctx = d->ctx;
    if (!InitDateControls(d)) return DlgFail(ctx, 3960, nullptr, nullptr);
    std::string text = c->text ? DlgToAnsi(ctx, c->text) : std::string();
    size_t skip = text.find_first_not_of(" \t");
    text = skip == std::string::npos ? std::string() : text.substr(skip);
    DWORD editStyle = WS_CHILD | WS_TABSTOP | ES_RIGHT;
    // Only visibility, enabling and read-only apply to the edit part; other style bits belong to
    // the up-down control.
    DlgStyleToWindowStyle(&editStyle, DT_EDITBOX, c->style & (CS_INVISIBLE | CS_DISABLED | CS_READONLY));
    if (!c->groupMember) editStyle |= WS_GROUP;
    HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", editStyle, c->x, c->y, c->width, c->height, dialog,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!edit) return CreationFailed(d, c);
    DWORD upStyle = WS_CHILD | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS;
    DlgStyleToWindowStyle(&upStyle, c->type, c->style);
    // ES_READONLY is an edit style and has no place on the up-down control, so it is taken out if
    // the conversion put it in.
    upStyle &= ~DWORD(ES_READONLY);
    // The arrows start out over the right third of the field: at x 10 and width 90 they begin at x
    // 70 and are 30 wide. This window carries the control id; the edit has none.
    HWND up = CreateWindowExW(WS_EX_CLIENTEDGE, UPDOWN_CLASSW, L"", upStyle, c->x + c->width - c->width / 3, c->y,
                              c->width / 3, c->height, dialog, reinterpret_cast<HMENU>(intptr_t(DlgIdOf(index))),
                              GetModuleHandleW(nullptr), nullptr);
    if (!up) {
        DestroyWindow(edit);
        return CreationFailed(d, c);
    }
    // hwnd is the up-down control and buddy the edit. With both recorded, the error exits below
    // leave the windows in place as children of the dialog, which takes them along when it is
    // destroyed.
    c->hwnd = up;
    c->buddy = edit;
    SendMessageW(up, UDM_SETBUDDY, WPARAM(edit), 0);
    DlgSetFont(edit, c);
    DlgSubclass(d, c, edit, DlgSpinnerEditSubclassProc);
    // Lower bound, upper bound and step, as used when the variable does not give them.
    int bounds[3] = {-16383, 16383, 1};
    char var[TEXTBUF];
    bool present = VarValueText(ctx, c->var, var, sizeof var) != 0;
    char number[8];
    snprintf(number, sizeof number, "%3.3d", c->number);
    if (present) {
        const char* p = var;
        // The fields are separated by bars: 1|100|5 sets all three, while 10 sets just the lower
        // bound and leaves 16383 and 1. Anything after the third field is ignored.
        for (int k = 0; k < 3 && *p; ++k) {
            const char* bar = strchr(p, '|');
            std::string f = bar ? std::string(p, size_t(bar - p)) : std::string(p);
            if (f.size() > 2046) break;
            if (!IsIntegerText(f.c_str())) return DlgFail(ctx, 3962, c->var, var);
            bounds[k] = TextToInt(f.c_str());
            if (!bar) break;
            p = bar + 1;
        }
    }
    // Bounds and their distance must fit the up-down control.
    if (bounds[0] < -32767 || bounds[0] > 32767 || bounds[1] < -32767 || bounds[1] > 32767 ||
        (bounds[1] > bounds[0] ? bounds[1] - bounds[0] : bounds[0] - bounds[1]) >= 32768)
        return DlgFail(ctx, 3964, c->var, nullptr);
    // The message takes the upper bound in the low word and the lower bound in the high word, each
    // as a signed 16-bit number, hence the limits tested above.
    SendMessageW(up, UDM_SETRANGE, 0, MAKELPARAM(bounds[1], bounds[0]));
    // A delay of 0 seconds makes the step apply from the first click.
    UDACCEL accel = {0, UINT(bounds[2])};
    SendMessageW(up, UDM_SETACCEL, 1, LPARAM(&accel));
    // Without text in the template the spinner starts at its lower bound.
    int position = bounds[0];
    if (!text.empty()) {
        if (!IsIntegerText(text.c_str())) return DlgFail(ctx, 3963, number, text.c_str());
        position = TextToInt(text.c_str());
    }
    SendMessageW(up, UDM_SETPOS, 0, MAKELPARAM(short(position), 0));
    if (!present) SetVarByName(ctx, c->var, "", 0, VT_Q_TEXT);
    if (c->backColor == CLR_INVALID && !c->brush) DlgDefaultBackColor(c);
    return 1;
}

int CreatePush(DialogDesc* d, int index, HWND dialog) {
    DialogControl* c = d->controls[index];
    ScriptContext* ctx = d->ctx;
    // The first button that asks for it becomes the default one; bit value 4 of the state marks
    // it, and later requests have no effect.
    if ((c->style & CS_DEFBUTTON) && d->defButton < 0) {
        c->state |= 4;
        d->defButton = index;
    }
    std::string shown = c->text ? DlgToAnsi(ctx, c->text) : std::string();
    if (c->value == 1 || c->value == 0) {
        int& slot = c->value == 1 ? d->okIndex : d->cancelIndex;
        // An index equal to d->count means that no such button exists yet. A second OK button is
        // refused with 3965, a second Cancel button with 3966.
        if (slot != d->count) return DlgFail(ctx, c->value == 1 ? 3965 : 3966, nullptr, shown.c_str());
        slot = index;
        // An OK or Cancel button without a caption takes the pending ButtonNames text, or else the
        // standard message text. The flag is left set here, so the other button can still use its
        // name.
        if (!c->text || !c->text[0]) {
            wchar_t caption[64] = L"";
            const wchar_t* pending = c->value == 1 ? ctx->dialogs.buttonOkW : ctx->dialogs.buttonCancelW;
            if (ctx->dialogs.buttonNamesSetW && pending[0]) lstrcpynW(caption, pending, 64);
            else LoadMyStringW(ctx, ctx->host.libraryModule, c->value == 1 ? MSG_OK : MSG_CANCEL, caption, 64);
            // The record owns its text, so the old array is freed before the copy takes its place.
            // If the allocation fails, c->text is left null.
            delete[] c->text;
            size_t n = wcslen(caption) + 1;
            c->text = new (std::nothrow) wchar_t[n];
            if (!c->text) return DlgFail(ctx, 3096, nullptr, nullptr);
            memcpy(c->text, caption, n * sizeof(wchar_t));
        }
    }
    DWORD style = WS_CHILD | WS_TABSTOP | ((c->state & 4) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    // The caption lives in the record; the button paints itself.
    HWND w = CreateChild(d, index, 0, L"Button", L"", BaseStyle(c, style), dialog);
    if (!w) return CreationFailed(d, c);
    // From here on the record holds a text, if only an empty one, for the painting of the button.
    if (!c->text) {
        c->text = new (std::nothrow) wchar_t[1];
        if (!c->text) return DlgFail(ctx, 3096, nullptr, nullptr);
        c->text[0] = 0;
    }
    if (!c->font) c->font = HFONT(GetStockObject(DEFAULT_GUI_FONT));
    if (c->type == DT_PUSHBUTTON) {
        DlgDefaultTextColor(d, c);
        if (c->backColor == CLR_INVALID && !c->brush) DlgDefaultBackColor(c);
    }
    c->hwnd = w;
    DlgSubclass(d, c, w, DlgPushSubclassProc);
    return 1;
}

// The rectangle of a control for the group-box test (a drop list counts
// by its collapsed height).
RECT GroupTestRect(DialogControl* c) {
    RECT r = {c->x, c->y, c->x + c->width, c->y + c->height};
    if (c->type == DT_DROPLISTBOX) {
        // The height of a drop list in the record can include its opened list, so the closed
        // height is estimated from the font. With a font height of 13 and an edge of 2 that is 20
        // + 4 = 24 pixels.
        HDC dc = GetDC(nullptr);
        HGDIOBJ old = SelectObject(dc, c->font ? HGDIOBJ(c->font) : GetStockObject(DEFAULT_GUI_FONT));
        TEXTMETRICW tm;
        GetTextMetricsW(dc, &tm);
        SelectObject(dc, old);
        ReleaseDC(nullptr, dc);
        int h = (3 * tm.tmHeight + 1) / 2 + 2 * GetSystemMetrics(SM_CYEDGE);
        r.bottom = r.top + h;
    }
    return r;
}

// Places an entry into the new creation order; answers the slot taken.
int SlotInsert(std::vector<DialogControl*>& order, int wanted, DialogControl* c) {
    int n = int(order.size());
    // A wanted slot out of range is moved to the nearest end.
    if (wanted < 0) wanted = 0;
    if (wanted >= n) wanted = n - 1;
    if (!order[size_t(wanted)]) {
        order[size_t(wanted)] = c;
        return wanted;
    }
    // When the wanted slot is taken, the next free one after it is used, which keeps the entry
    // behind those already placed there.
    for (int i = wanted + 1; i < n; ++i)
        if (!order[size_t(i)]) {
            order[size_t(i)] = c;
            return i;
        }
    for (int i = wanted - 1; i >= 0; --i)
        if (!order[size_t(i)]) {
            // With nothing free above, the entries after the free slot move down by one and the
            // new one goes last: A, free, B, C with D wanted at 2 becomes A, B, C, D.
            for (int k = i; k < n - 1; ++k) order[size_t(k)] = order[size_t(k) + 1];
            order[size_t(n) - 1] = c;
            return i;
        }
    return -1;
}

}  // namespace

int DlgCreateControl(DialogDesc* d, int index, HWND dialog) {
    DialogControl* c = d->controls[index];
    // The window may exist already, since CreateRadio makes the later buttons of its group too.
    if (c->hwnd) return 1;
    switch (c->type) {
    case DT_STATICTEXT: case DT_VARYTEXT: case DT_GROUPBOX: case DT_PICTURE: return CreateStatic(d, index, dialog);
    case DT_EDITBOX: case DT_MULTILINEBOX: return CreateEdit(d, index, dialog);
    case DT_RADIOBUTTON: return CreateRadio(d, index, dialog);
    case DT_CHECKBOX: return CreateCheck(d, index, dialog);
    case DT_FILELISTBOX: case DT_ITEMBOX: case DT_DROPLISTBOX: return CreateList(d, index, dialog);
    case DT_CALENDAR: return CreateCalendar(d, index, dialog);
    case DT_SPINNER: return CreateSpinner(d, index, dialog);
    case DT_PUSHBUTTON: case DT_PICTUREBUTTON: return CreatePush(d, index, dialog);
    case DT_MENUBAR: return DlgCreateMenuBar(d, index, dialog);
    case DT_MENUITEM: return DlgCreateMenuItem(d, index, dialog);
    case DT_REPORTVIEW: return DlgCreateReportView(d, index, dialog);
    case DT_COMCONTROL: return DlgCreateComControl(d, index, dialog);
    default:
        SetError(d->ctx, MSG_FUNCTION_NOT_DEFINED);
        return 0;
    }
}

bool DlgCreateAllControls(DialogDesc* d, HWND dialog) {
    d->window = dialog;
    // The count serves as "none" for both indexes, and CreatePush relies on it to detect a second
    // OK or Cancel button.
    d->okIndex = d->cancelIndex = d->count;
    int n = d->count;
    if (d->groupCount && n) {
        std::vector<DialogControl*> order(size_t(n), nullptr);
        std::vector<DialogControl*> rest(d->controls, d->controls + n);
        // Each group box claims its slot first, then the controls inside it follow directly behind
        // where slots are free. A control claimed by one box leaves rest, so a later overlapping
        // box cannot take it again.
        for (int g = 0; g < d->groupCount; ++g) {
            DialogControl* box = d->groups[g];
            int at = 0;
            for (size_t i = 0; i < rest.size(); ++i)
                if (rest[i] == box) at = int(i);
            int wanted = 0;
            for (int i = 0; i < n; ++i)
                if (d->controls[i] == box) wanted = i;
            int slot = SlotInsert(order, wanted, box);
            rest.erase(rest.begin() + at);
            RECT gr = {box->x, box->y, box->x + box->width, box->y + box->height};
            for (size_t i = 0; i < rest.size();) {
                DialogControl* c = rest[i];
                RECT cr = GroupTestRect(c), u;
                UnionRect(&u, &gr, &cr);
                // If the union of both rectangles equals the box, the control lies wholly inside
                // it. A control that sticks out by one pixel enlarges the union and stays outside
                // the group.
                if (c->type != DT_GROUPBOX && c->type != DT_MENUBAR && c->type != DT_MENUITEM && EqualRect(&u, &gr)) {
                    c->tabOrder = box->tabOrder;
                    // BaseStyle reads this flag when the window is created, so it has to be set
                    // during the reordering.
                    c->groupMember = 1;
                    slot = SlotInsert(order, slot + 1, c);
                    rest.erase(rest.begin() + long(i));
                } else {
                    ++i;
                }
            }
        }
        int slot = -1;
        for (size_t k = 0; k < rest.size(); ++k) {
            DialogControl* c = rest[k];
            int i = 0;
            for (int j = 0; j < n; ++j)
                if (d->controls[j] == c) i = j;
            int wanted;
            // If a group has taken the control's original slot, the tab orders decide: a smaller
            // one looks for room from the start, otherwise from just behind that slot. If the slot
            // is free, the control follows the one placed before it.
            if (order[size_t(i)]) wanted = c->tabOrder < order[size_t(i)]->tabOrder ? 0 : i + 1;
            else wanted = slot + 1;
            slot = SlotInsert(order, wanted, c);
        }
        for (int i = 0; i < n; ++i) d->controls[i] = order[size_t(i)];
    }
    // The first failure stops the pass; windows made before it stay with the dialog.
    for (int i = 0; i < n; ++i)
        if (!DlgCreateControl(d, i, dialog)) return false;
    // File lists are filled in a second pass, because their partner controls may stand later in
    // the order and must exist by then.
    for (int i = 0; i < n; ++i)
        if (d->controls[i]->type == DT_FILELISTBOX) DlgFileListInit(d, i);
    return true;
}

bool DlgCalendarText(ScriptContext* ctx, HWND calendar, char* out, int size) {
    SYSTEMTIME st;
    out[0] = 0;
    if (!SendMessageW(calendar, MCM_GETCURSEL, 0, LPARAM(&st))) return false;
    // The time part is written as zeros: 5 March 2024 gives 2024:03:05:00:00:00, or
    // 24:03:05:00:00:00 with two-digit years. The longer form needs room for 20 characters with
    // its terminator.
    if (ctx->settings.fourDigitYear)
        snprintf(out, size_t(size), "%04d:%02d:%02d:%02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, 0, 0, 0);
    else
        snprintf(out, size_t(size), "%02d:%02d:%02d:%02d:%02d:%02d", st.wYear % 100, st.wMonth, st.wDay, 0, 0, 0);
    return true;
}

bool DlgCalendarSet(HWND calendar, const char* text) {
    YmdHmsFields f;
    if (!ParseYMDHMS(text, &f, YMD_DATE, 1)) return false;
    // The month is tested before MonthLength is called with it. A date such as 30 February is
    // refused here, before the control sees it.
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > MonthLength(f.year, f.month)) return false;
    SYSTEMTIME st = {};
    st.wYear = WORD(f.year);
    st.wMonth = WORD(f.month);
    st.wDay = WORD(f.day);
    // The control can still refuse the date, for instance when it lies outside its range, and that
    // also answers false.
    return SendMessageW(calendar, MCM_SETCURSEL, 0, LPARAM(&st)) != 0;
}
