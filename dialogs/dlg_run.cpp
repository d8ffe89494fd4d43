// dlg_run.cpp: the Dialog built-in and the run of a level 6.1 or 6.2
// template dialog (window, modal loop, values stored back on close), and
// the request built-ins that reach a running dialog through its messages.
#include "dialogs/dlg_run.h"

#include "dialogs/dialog_map.h"
#include "dialogs/dlg_controls.h"
#include "dialogs/dlg_filelist.h"
#include "dialogs/dlg_legacy.h"
#include "dialogs/dlg_report.h"
#include "dialogs/dlg_support.h"
#include "dialogs/dlg_template.h"
#include "dialogs/dlg_window.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/messages.h"
#include "extend/extend_services.h"
#include "engine/numtext.h"
#include "engine/values.h"
#include "engine/variables.h"
#include "system/system_services.h"

#include <stdio.h>
#include <string.h>
#include <vector>

// Takes a script dialog from its Format variable to a stored result. BiDialog picks the template
// level and calls Dialog6, which parses the description, creates the window, pumps messages in
// MessageLoop and frees the description again. The answer travels in ctx->dialogs.dialogResult,
// which gets a starting value before the window exists. DlgStoreValues copies what the controls
// hold into script variables. The other built-ins pack their arguments into structures on their
// own stack and send them to a dialog window, relying on SendMessage returning only after the
// request is handled.
#define HOST_FUNCTION_ROWS 998

// Walks the controls in index order, so when controls of other types share a variable the later
// one wins. A failing item box or file box makes the answer false, yet the remaining controls are
// still stored. defValue may be null.
bool DlgStoreValues(DialogDesc* d, int* defValue) {
    ScriptContext* ctx = d->ctx;
    // Check boxes may share one variable and add their bits to it, so all their variables are
    // zeroed in a pass of their own. Clearing inside the main loop would wipe the bits of an
    // earlier box.
    for (int i = 0; i < d->count; ++i)
        if (d->controls[i]->type == DT_CHECKBOX) SetVarByName(ctx, d->controls[i]->var, nullptr, 0, VT_Q_INT);
    bool ok = true;
    for (int i = 0; i < d->count; ++i) {
        DialogControl* c = d->controls[i];
        // A control without a window stores nothing, though a check box variable has already been
        // set to 0 above.
        if (!c->hwnd) continue;
        switch (c->type) {
        case DT_EDITBOX: case DT_MULTILINEBOX:
            // An edit box that has a link is skipped here; its text does not go to the variable.
            if (c->link1 == DLG_NO_LINK) SetVarByName(ctx, c->var, DlgWindowText(c->hwnd).c_str(), 0, VT_Q_WIDE);
            break;
        case DT_RADIOBUTTON:
            // A radio button that is not selected writes nothing, so it cannot overwrite the value
            // stored by the selected one of its group.
            if (c->state == 1) SetVarByName(ctx, c->var, nullptr, c->value, VT_Q_INT);
            break;
        case DT_CHECKBOX:
            if (SendMessageW(c->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED) {
                char text[40];
                // The value gathered so far is read back and the new bits are added: checked boxes
                // with values 1 and 4 on one variable give 0|1 = 1, then 1|4 = 5. A variable that
                // cannot be read counts as 0.
                int32_t v = VarValueText(ctx, c->var, text, sizeof text) ? TextToInt(text) : 0;
                SetVarByName(ctx, c->var, nullptr, v | c->value, VT_Q_INT);
            }
            break;
        case DT_PUSHBUTTON: case DT_PICTUREBUTTON:
            // Bit 4 of the state marks the button that has the default look at this moment, which
            // follows the focus, and not simply the one the template named.
            if (defValue && (c->state & 4)) *defValue = c->value;
            break;
        case DT_ITEMBOX: {
            std::wstring s;
            if (DlgListSelectionText(ctx, c, &s)) SetVarByName(ctx, c->var, s.c_str(), 0, VT_Q_WIDE);
            else ok = false;
            break;
        }
        case DT_FILELISTBOX:
            if (!DlgFileBoxSync(d, i)) ok = false;
            break;
        case DT_DROPLISTBOX:
            SetVarByName(ctx, c->var, DlgWindowText(c->hwnd).c_str(), 0, VT_Q_WIDE);
            break;
        case DT_CALENDAR: {
            char text[64];
            DlgCalendarText(ctx, c->hwnd, text, sizeof text);
            SetVarByName(ctx, c->var, DlgToWide(ctx, text).c_str(), 0, VT_Q_WIDE);
            break;
        }
        case DT_SPINNER: {
            LRESULT p = SendMessageW(c->hwnd, UDM_GETPOS, 0, 0);
            // A nonzero high word means the up-down control found no valid number, and empty text
            // is stored. Otherwise the low word is a signed 16-bit position: 0xFFFB becomes -5.
            if (HIWORD(p)) SetVarByName(ctx, c->var, "", 0, VT_Q_TEXT);
            else SetVarByName(ctx, c->var, nullptr, int32_t(short(LOWORD(p))), VT_Q_INT);
            break;
        }
        case DT_REPORTVIEW:
            ReportViewSelToVar(d, c);
            break;
        default:
            break;
        }
    }
    return ok;
}

namespace {

// Keyboard and mouse input: the dialog's child that holds the focus may
// take it first (a hosted control translates its own keys), else the
// dialog's keyboard navigation.
bool RouteInput(HWND dialog, MSG* msg) {
    bool keys = msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST;
    bool mouse = msg->message >= WM_MOUSEFIRST && msg->message <= WM_MOUSELAST;
    if (!keys && !mouse) return false;
    HWND focus = GetFocus();
    // The focus may sit deep inside a hosted control, so the search climbs parent by parent to the
    // window directly under the dialog.
    HWND child = focus;
    while (child && GetParent(child) && GetParent(child) != dialog) child = GetParent(child);
    // When the climb ends outside this dialog, the focus window itself is asked instead.
    if (!child || GetParent(child) != dialog) child = focus;
    // Only an answer of exactly 1 means the message was consumed. The MSG pointer is valid just
    // for the duration of this send.
    if (child && SendMessageW(child, DLGM_TRANSLATE, 0, LPARAM(msg)) == 1) return true;
    return IsDialogMessageW(dialog, msg) != 0;
}

// The dialog whose loop reads the thread's messages now (nested dialogs of
// callbacks stack their loops).
thread_local DialogDesc* t_innermostLoop = nullptr;

// Runs until a cancel request, a WM_QUIT or a GetMessageW failure. The outer loop's description is
// kept in a local and put back at the end, so nested dialogs unwind in order.
void MessageLoop(ScriptContext* ctx, DialogDesc* d) {
    MSG msg;
    d->running = 1;
    DialogDesc* outer = t_innermostLoop;
    t_innermostLoop = d;
    for (;;) {
        // Tested before each wait, so a request raised by a message handler is seen as soon as
        // that handler returns. The result 0 lets Dialog6 report a cancel.
        if (ctx->run.cancelRequest) {
            ctx->dialogs.dialogResult = 0;
            break;
        }
        // The null window filter fetches messages for all windows of the thread, so a waiting
        // outer dialog and the host still repaint.
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        HWND w = d->window;
        bool done = false;
        // Handlers may destroy the window while the loop still runs. The remaining messages, up to
        // the WM_QUIT, are then dispatched without accelerators or navigation.
        if (IsWindow(w)) {
            // Accelerators come first, because IsDialogMessageW would otherwise use up keys such
            // as Enter or Tab.
            if (d->accelTable && TranslateAcceleratorW(w, d->accelTable, &msg)) done = true;
            if (!done) done = RouteInput(w, &msg);
        }
        if (!done) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    t_innermostLoop = outer;
    d->running = 0;
}

// Removes a WM_QUIT that a failed creation left, and what waits.
void DrainAfterFailure() {
    // A WM_QUIT left in the queue would end the next loop on this thread, perhaps that of an outer
    // dialog. The limit of 200 stops handlers that keep posting messages from holding the thread
    // here.
    MSG msg;
    for (int i = 0; i < 200 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        if (msg.message == WM_QUIT) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

// The loop pointer is per thread, so a call from another thread sees that thread's own loop. While
// dialog B runs from a callback of dialog A, the answer for A is false.
bool DlgModalLoopWaiting(HWND dialog) {
    DialogDesc* d = t_innermostLoop;
    return d && dialog && d->window == dialog && d->running;
}

// Both parsers yield a DialogDesc, so everything after them is shared by all levels. A failed
// parse leaves d null, skips the window and still passes through the cleanup at the end.
int Dialog6(ScriptContext* ctx, int level) {
    int input = UserInputAllow(ctx, 1);
    ctx->dialogs.dialogResult = 0;
    DialogDesc* d = level == DLG_LEGACY_LEVEL ? DlgParseLegacy(ctx) : DlgParseHeader(ctx, level);
    if (d && level != DLG_LEGACY_LEVEL && !DlgParseControls(ctx, d)) {
        // No window exists yet, hence the null; the partly filled description still has to be
        // freed.
        DialogDescFree(nullptr, d);
        d = nullptr;
    }
    HWND owner = ctx->host.hostWindow;
    bool ownerDisabled = false;
    if (d) {
        // This is the answer if nothing writes another one while the dialog runs.
        ctx->dialogs.dialogResult = ctx->settings.dialogCloseValue;
        if (owner) WinToForeground(ctx, owner, 0);
        DWORD style = 0x90C00084, ex = 0;
        if (ctx->settings.dialogFrameOptions & 1) {
            d->sysMenu = 4;
            style = 0x90CB0084;
            ex = 0x50000;
        }
        int width = d->width, height = d->height;
        if (d->resizable) {
            style |= WS_THICKFRAME;
            ex |= WS_EX_WINDOWEDGE;
        }
        // The template gives the size of the client area, and the frame is added around it. With a
        // frame of 3 on each side, a width of 300 becomes -3 to 303, so 306. The style must be
        // final here, since it decides the frame's thickness.
        RECT r = {0, 0, width, height};
        AdjustWindowRectEx(&r, style & ~WS_VISIBLE, FALSE, ex);
        width = r.right - r.left;
        height = r.bottom - r.top;
        // A dialog run from a callback is owned by that dialog, which waits.
        DialogDesc* parent = owner ? DlgDescOf(owner) : nullptr;
        // An owner that was already disabled is left alone, so the end of this function does not
        // enable a window that someone else had disabled.
        if (parent && IsWindowEnabled(owner)) {
            EnableWindow(owner, FALSE);
            ownerDisabled = true;
        }
        DlgPointScope scope = DlgPointEnter(owner, ctx);
        ++ctx->dialogs.dialogsRunning;
        // The description goes along as the creation parameter, so the window procedure can reach
        // it while the window is still being created.
        HWND window = CreateWindowExW(ex, L"ql0wcdl3", d->caption, style, d->x, d->y, width, height, owner, nullptr,
                                      ctx->host.libraryModule, d);
        if (window) {
            if ((ctx->settings.dialogFrameOptions & 1) && !SendMessageW(window, WM_GETICON, ICON_SMALL, 0)) {
                HICON icon = LoadIconW(ctx->host.hostModule, L"MYICON");
                if (icon) SendMessageW(window, WM_SETICON, ICON_SMALL, LPARAM(icon));
            }
            MessageLoop(ctx, d);
        } else {
            DrainAfterFailure();
            // A dialog may end itself during creation, in which case its result stands. Otherwise
            // the result is 0, and error 3104 is raised unless a more specific error is already
            // set.
            if (!d->endedInCreation) {
                ctx->dialogs.dialogResult = 0;
                if (!HasError(ctx)) DlgFail(ctx, 3104, nullptr, nullptr);
            }
        }
        --ctx->dialogs.dialogsRunning;
        // This must be read before DialogDescFree, after which the window can no longer tell
        // whether it was still open.
        bool open = window && IsWindow(window);
        DialogDescFree(window, d);
        // A window destroyed here (a cancel) leaves its WM_QUIT behind.
        if (open) DrainAfterFailure();
        DlgPointLeave(scope);
    }
    ctx->dialogs.buttonNamesSet = ctx->dialogs.buttonNamesSetW = 0;
    // A result of 0 without an error is a cancel. An error that is already set is kept, as it
    // tells the script more.
    if (ctx->dialogs.dialogResult == 0 && !HasError(ctx)) SetError(ctx, CTRL_CANCEL);
    else if (input >= 0) UserInputAllow(ctx, input);
    if (ownerDisabled) {
        // Enabling comes before the switch to the foreground, so the waiting dialog can take input
        // once it is in front.
        EnableWindow(owner, TRUE);
        SetForegroundWindow(owner);
    }
    return ctx->dialogs.dialogResult;
}

void BiDialog(BUILTIN_ARGS) {
    (void)id;
    (void)wide;
    // A second argument of 0 answers with the close value at once, without looking at the name or
    // the template.
    if (count >= 2 && ArgInt(pack, 2) == 0) {
        ctx->dialogs.dialogResult = ctx->settings.dialogCloseValue;
        SetResultInt(result, ctx->dialogs.dialogResult);
        return;
    }
    const char* name = ArgText(ctx, pack, 1);
    if (!name) name = "";
    if (ctx->extend.hostDialogSwitch) {
        // The host shows its dialogs itself, through its function "dialog".
        KeywordRecord* rows = ctx->host.hostFunctionTable;
        for (int r = 0; rows && rows[r].nameLen && r <= HOST_FUNCTION_ROWS; ++r)
            if (strcmp(rows[r].name, "dialog") == 0) {
                // The row index is passed with 1000 added: a match in row 5 is called as 1005.
                ExtenderCall(ctx, 1000 + r, result, name, "", "", "", "", nullptr, -1);
                return;
            }
        if (ctx->host.hostWindow) WinToForeground(ctx, ctx->host.hostWindow, 1);
        MessageBoxOrLog(ctx, ctx->host.hostWindow, MessageText(ctx, MSG_DIALOG_NOT_FOUND_IN_PARENT_TABLE, 1), MessageText(ctx, MSG_INTERNAL_ERROR, 2), MB_OK);
        return;
    }
    if (strlen(name) > 19) {
        SetError(ctx, MSG_DIALOG_DIALOG_NAME_TOO_LONG_19_CHARS);
        return;
    }
    // DlgVarGetText is given only the suffix, so the name has to stand in the context before the
    // first call.
    lstrcpynA(ctx->dialogs.dialogName, name, sizeof ctx->dialogs.dialogName);
    char format[40];
    if (!DlgVarGetText(ctx, "Format", format, sizeof format)) {
        DlgFail(ctx, 3219, nullptr, nullptr);
        return;
    }
    // Blanks are squeezed out in place. The write position never passes the read position, so one
    // buffer is enough, and "KVZDLGED, 6.2" matches as "KVZDLGED,6.2".
    char* w = format;
    for (char* r = format; *r; ++r)
        if (*r != ' ') *w++ = *r;
    *w = 0;
    int level = lstrcmpiA(format, "KVZDLGED,6.2") == 0 ? 62 : lstrcmpiA(format, "KVZDLGED,6.1") == 0 ? 61 : 0;
    if (!level) {
        // The legacy engine takes its markers as written, blanks included.
        char raw[40] = "";
        DlgVarGetText(ctx, "Format", raw, sizeof raw);
        if (lstrcmpiA(raw, "KVZDLGED,4.0") == 0 || lstrcmpiA(raw, "KVZDLGED,5.0") == 0) {
            level = DLG_LEGACY_LEVEL;
        } else {
            SetError(ctx, MSG_DIALOG_FORMAT_VERSION_NOT_SUPPORTED);
            return;
        }
    }
    // Callbacks stand on the structure stack at the Dialog statement.
    int32_t pos = ctx->run.dialogStatementPos;
    // A callback can start another dialog, which overwrites these three fields. They are put back
    // after the run, so later callbacks of the outer dialog find their own statement again.
    HGLOBAL buffer = ctx->run.dialogStatementBuffer;
    int16_t function = ctx->run.dialogFunction;
    ctx->run.dialogStatementPos = ctx->run.statementPos;
    ctx->run.dialogStatementBuffer = ctx->run.statementBuffer;
    ctx->run.dialogFunction = ctx->udf.runningFunction;
    int r = Dialog6(ctx, level);
    ctx->run.dialogStatementPos = pos;
    ctx->run.dialogStatementBuffer = buffer;
    ctx->run.dialogFunction = function;
    SetResultInt(result, r);
}

namespace {

// Callers return at once on null and leave the result as they received it.
HWND DialogWindowArg(ArgumentPack* pack) {
    HWND w = reinterpret_cast<HWND>(intptr_t(ArgInt(pack, 1)));
    return IsWindow(w) ? w : nullptr;
}

// Moves a string-heap offset that a request made into the result.
void TakeText(ScriptContext* ctx, resultants* result, LRESULT offset, bool wide) {
    // Offset 0 stands for no text and gives the integer 0.
    if (!offset) {
        SetResultInt(result, 0);
        return;
    }
    if (wide) SetResultWide(ctx, result, HeapPtrW(ctx, uint32_t(offset)));
    else SetResultText(ctx, result, HeapPtr(ctx, uint32_t(offset)));
    // The block is released only after the result has been set, because setting it reads from the
    // block.
    VFree(ctx, uint32_t(offset));
}

}  // namespace

void BiDialogProcOptions(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)wide;
    HWND w = DialogWindowArg(pack);
    if (!w) return;
    int option = ArgInt(pack, 2);
    resultants value = *ArgValue(pack, 3);
    LRESULT r = SendMessageW(w, DLGM_PROCOPTIONS, WPARAM(option), LPARAM(&value));
    // Forms that the request added to the copy are freed with the argument.
    ArgValue(pack, 3)->type = value.type;
    ArgValue(pack, 3)->text = value.text;
    ArgValue(pack, 3)->wide = value.wide;
    // After an error the answer must not be taken for a heap offset, so this test comes before
    // TakeText.
    if (HasError(ctx)) return;
    // For these options the answer is an offset into the string heap, wide for 1003 and narrow for
    // the others. Any other option answers with a plain number.
    if (option == 1003) TakeText(ctx, result, r, true);
    else if (option == 1001 || option == 1004 || option == 1007) TakeText(ctx, result, r, false);
    else SetResultInt(result, int32_t(r));
}

void BiDialogControlState(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)wide;
    HWND w = DialogWindowArg(pack);
    if (!w) return;
    DlgRequestBlock b = {sizeof b, 2, ArgValue(pack, 2), uint32_t(ArgInt(pack, 3)), nullptr};
    // The handler gets the result pointer and can fill it directly, so the value returned by the
    // send is ignored.
    DlgStateBlock s = {sizeof s, ArgValue(pack, 4)->text, result};
    SendMessageW(w, DLGM_CONTROLSTATE, WPARAM(&b), LPARAM(&s));
}

void BiDialogControlSet(BUILTIN_ARGS) {
    (void)id;
    (void)count;
    (void)wide;
    HWND w = DialogWindowArg(pack);
    if (!w) return;
    DlgRequestBlock b = {sizeof b, 2, ArgValue(pack, 2), uint32_t(ArgInt(pack, 3)), nullptr};
    // Here the answer is the return value of the message itself, unlike the state and get
    // requests.
    LRESULT r = SendMessageW(w, DLGM_CONTROLSET, WPARAM(&b), LPARAM(ArgValue(pack, 4)));
    SetResultInt(result, int32_t(r));
}

void BiDialogControlGet(BUILTIN_ARGS) {
    (void)id;
    (void)wide;
    HWND w = DialogWindowArg(pack);
    if (!w) return;
    // The fourth argument is optional, and a null pointer tells the handler that it was not given.
    DlgRequestBlock b = {sizeof b, 2, ArgValue(pack, 2), uint32_t(ArgInt(pack, 3)),
                         count >= 4 ? ArgValue(pack, 4) : nullptr};
    SendMessageW(w, DLGM_CONTROLGET, WPARAM(&b), LPARAM(result));
}

void BiDialogObject(BUILTIN_ARGS) {
    (void)id;
    (void)wide;
    HWND w = DialogWindowArg(pack);
    if (!w) return;
    DlgRequestBlock b = {sizeof b, 2, ArgValue(pack, 2), 0, nullptr};
    // The request code travels in this block, so the matching field of the first block is 0.
    // Missing fourth and fifth arguments become null.
    DlgObjectBlock o = {sizeof o, uint32_t(ArgInt(pack, 3)), count >= 4 ? ArgValue(pack, 4) : nullptr,
                        count >= 5 ? ArgValue(pack, 5) : nullptr, result};
    SendMessageA(w, DLGM_OBJECT, WPARAM(&b), LPARAM(&o));
}
