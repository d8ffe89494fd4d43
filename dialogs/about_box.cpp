// about_box.cpp: the processor's about box (DoDllAbout, the About built-in):
// its name and two lines that the host supplies, shown with an OK button or
// as a splash that closes by itself.
#include "dialogs/box_support.h"
#include "dialogs/dialog_services.h"
#include "engine/errors.h"
#include "engine/messages.h"
#include "engine/numtext.h"
#include "system/win_foreground.h"

#include <string.h>

namespace {

// Keeps the host's about texts in a movable global block that hangs on the script context, and
// shows them in a modal box. DoDllAbout stores the texts and opens the box, AboutProc fills it
// from the block and closes it, and both reach the block through Texts. An AboutRun on
// DoDllAbout's stack carries the request into the dialog procedure. The block outlives the call,
// so About() can show what an earlier request stored, until DlgAboutForget frees it.
struct AboutTexts {
    char text1[TEXTBUF], text2[TEXTBUF], text3[1281], text4[TEXTBUF];
};

struct AboutRun {
    ScriptContext* ctx;
    int            request;
    // Set once the splash timer runs, so that closing the box knows whether there is a timer to
    // kill.
    bool           timer;
};

// Hands back a locked pointer, so each answer that is not null needs a GlobalUnlock from the
// caller. With make false nothing is allocated, and null then covers the case that no texts were
// stored yet.
AboutTexts* Texts(ScriptContext* ctx, bool make) {
    if (!ctx->dialogs.aboutTexts && make)
        ctx->dialogs.aboutTexts = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(AboutTexts));
    return ctx->dialogs.aboutTexts ? static_cast<AboutTexts*>(GlobalLock(ctx->dialogs.aboutTexts)) : nullptr;
}

}  // namespace

void DlgAboutForget(ScriptContext* ctx) {
    if (!ctx->dialogs.aboutTexts) return;
    GlobalFree(ctx->dialogs.aboutTexts);
    // Cleared so that a later Texts call allocates anew and does not lock a freed block.
    ctx->dialogs.aboutTexts = nullptr;
}

extern "C" INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM, LPARAM lp) {
    // Null until WM_INITDIALOG has stored the pointer, which is why the closing branch tests it.
    auto* run = reinterpret_cast<AboutRun*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        run = reinterpret_cast<AboutRun*>(lp);
        SetWindowLongPtrA(dialog, DWLP_USER, lp);
        ScriptContext* ctx = run->ctx;
        SetWindowTextA(dialog, "QEL About Box");
        if (AboutTexts* t = Texts(ctx, false)) {
            SetDlgItemTextA(dialog, 500, t->text1);
            SetDlgItemTextA(dialog, 10, t->text4);
            GlobalUnlock(ctx->dialogs.aboutTexts);
        }
        char line[300] = "";
        // At most 199 characters are loaded into the 300, which leaves room for the words appended
        // next.
        LoadStringA(ctx->host.libraryModule, 89, line, 200);
        lstrcatA(line, " using QLSPRC32");
        SetDlgItemTextA(dialog, 501, line);
        // Request 0 is the splash: without an OK button, it closes after 3.5 seconds unless a key,
        // a click or a command comes first.
        if (run->request == 0) {
            ShowWindow(GetDlgItem(dialog, IDOK), SW_HIDE);
            SetTimer(dialog, 4, 3500, nullptr);
            run->timer = true;
        } else {
            char ok[40];
            LoadMyString(ctx, ctx->host.libraryModule, MSG_OK, ok, sizeof ok);
            SetDlgItemTextA(dialog, IDOK, ok);
        }
        CenterWindow(dialog);
        if (ctx->settings.foregroundMethodDialog > 0) WinToForeground(ctx, dialog, 0);
        return TRUE;
    }
    case WM_KEYDOWN:
    case WM_COMMAND:
    case WM_LBUTTONDOWN:
    case WM_TIMER:
        if (run && run->timer) KillTimer(dialog, 4);
        EndDialog(dialog, 1);
        return TRUE;
    }
    return FALSE;
}

int DoDllAbout(ScriptContext* ctx, HWND owner, int request, const char* t1, const char* t2, const char* t3,
               const char* t4) {
    // 0 stores the texts and shows the splash, 1 only stores, 3 stores and shows the box with its
    // OK button, and 10 shows what is already stored.
    if (request != 0 && request != 1 && request != 3 && request != 10) return 0;
    if (request != 10) {
        AboutTexts* t = Texts(ctx, true);
        if (t) {
            xstrcpy(ctx, t->text1, t1 ? t1 : "", TEXTBUF);
            xstrcpy(ctx, t->text2, t2 ? t2 : "", TEXTBUF);
            xstrcpy(ctx, t->text3, t3 ? t3 : "", 1281);
            xstrcpy(ctx, t->text4, t4 ? t4 : "", TEXTBUF);
            GlobalUnlock(ctx->dialogs.aboutTexts);
        }
    }
    if (request == 1) return 0;
    AboutRun run = {ctx, request, false};
    WinToForeground(ctx, ctx->host.ownerWindow, 0);
    HWND top = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
    DlgPointScope scope = DlgPointEnter(top, ctx);
    // Cleared so that a code found afterwards does not stem from an earlier call.
    SetLastError(0);
    INT_PTR answer = DialogBoxParamA(ctx->host.libraryModule, "NEWABOUT", owner, AboutProc,
                                     reinterpret_cast<LPARAM>(&run));
    // Read before DlgPointLeave, whose own calls could change it.
    DWORD code = GetLastError();
    DlgPointLeave(scope);
    if (answer == -1) {
        // A box that cannot open is an error of the call, not a shown box.
        ErrorInfoSysCode(ctx, code ? code : ERROR_INVALID_WINDOW_HANDLE, "DialogBoxParam");
        SetError(ctx, MSG_DIALOG_BOX_WINDOW_CREATION_FAILED);
        return 0;
    }
    return 1;
}

// The exported form: the context as the host's movable handle.
extern "C" int __cdecl DoDllAboutExport(HGLOBAL context, HWND owner, int32_t request, const char* t1, const char* t2,
                                        const char* t3, const char* t4) {
    // The handle stays locked while the box is open, because ctx points into its memory.
    auto* ctx = context ? static_cast<ScriptContext*>(GlobalLock(context)) : nullptr;
    if (!ctx) return 0;
    int answer = DoDllAbout(ctx, owner, request, t1, t2, t3, t4);
    GlobalUnlock(context);
    return answer;
}

// About(): the about box with the texts the host stored last.
void BiAbout(BUILTIN_ARGS) {
    (void)id, (void)count, (void)pack, (void)wide;
    // The null texts do no harm: request 10 skips the storing step.
    SetResultInt(result, DoDllAbout(ctx, ctx->host.hostWindow, 10, nullptr, nullptr, nullptr, nullptr));
}
