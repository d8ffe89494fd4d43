// dlg_comcontrol.cpp: the COMCONTROL control of dialogs: a control host
// window (QelComWin) that creates and sites the object its text names.
#include "dialogs/dlg_comcontrol.h"
#include "com/com_host.h"
#include "dialogs/dlg_support.h"
#include "engine/errors.h"

#include <stdio.h>
#include <string>

int DlgCreateComControl(DialogDesc* d, int index, HWND dialog) {
    DialogControl* c = d->controls[index];
    ScriptContext* ctx = d->ctx;
    QelComWinRegister(d->wide);
    COLORREF back = c->backColor == CLR_INVALID ? GetSysColor(COLOR_BTNFACE) : c->backColor;
    ComHostCreateBlock block = {36, ctx, c->extra, nullptr, 0, c->font, back, uint32_t(d->wide),
                                (c->style & CS_HTMLSCRIPTS) ? 1u : 0u};
    DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP;
    DlgStyleToWindowStyle(&style, c->type, c->style);
    uint16_t before = ctx->err.error;
    ctx->err.error = 0;
    HWND w = CreateWindowExW(0, L"QelComWin", c->text ? c->text : L"", style, c->x, c->y, c->width, c->height, dialog,
                             reinterpret_cast<HMENU>(intptr_t(DlgIdOf(index))), GetModuleHandleW(nullptr), &block);
    if (!w) {
        // The host has reported why the object could not be hosted.
        if (HasError(ctx)) return 0;
        ctx->err.error = before;
        std::string text = c->text ? DlgToAnsi(ctx, c->text) : std::string();
        char number[8];
        snprintf(number, sizeof number, "%3.3d", c->number);
        return DlgFail(ctx, 3104, number, text.c_str());
    }
    if (!HasError(ctx)) ctx->err.error = before;
    c->hwnd = w;
    d->hasCom = 1;
    return 1;
}
