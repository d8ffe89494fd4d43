// errors.cpp: extra error text, API error notes and MessageBoxOrLog.
#include "engine/errors.h"
#include "engine/messages.h"
#include "engine/numtext.h"
#include "engine/settings_store.h"
#include "system/system_services.h"

#include <stdio.h>
#include <string.h>

namespace {

// Size in bytes of the collected extra text with its ending NUL. The block in the context, the
// copy that ErrorInfoText hands out and the buffer of ErrorInfoAppendW share it, so what fits one
// of them fits the others.
const int kExtraSize = 1025;

void AppendBounded(ScriptContext* ctx, char* block, const char* text) {
    xstrcat(ctx, block, text, kExtraSize);
}

void WriteAll(HANDLE f, const char* s) {
    DWORD done;
    WriteFile(f, s, DWORD(strlen(s)), &done, nullptr);
}

}  // namespace

void ErrorInfoAppend(ScriptContext* ctx, const char* text) {
    if (!text) return;
    // Callers may have set the error word already, so it must come through whatever the allocation
    // and string calls below do to it.
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    bool fresh = false;
    if (!ctx->err.extraInfo) {
        ctx->err.extraInfo = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kExtraSize);
        if (!ctx->err.extraInfo) return;
        fresh = true;
    }
    char* block = static_cast<char*>(GlobalLock(ctx->err.extraInfo));
    if (!block) return;
    // A new block starts as an empty string without a separator; the dashed line goes only between
    // two pieces.
    if (fresh) block[0] = 0;
    else {
        char sep[64];
        snprintf(sep, sizeof sep, "\n\n%s\n\xA0\n", "----------------------------------------");
        AppendBounded(ctx, block, sep);
    }
    AppendBounded(ctx, block, text);
    GlobalUnlock(ctx->err.extraInfo);
    keep.Restore();
}

void ErrorInfoAppendW(ScriptContext* ctx, const wchar_t* text) {
    if (!text) return;
    char buf[kExtraSize];
    // The conversion answers 0 when the text is longer than the buffer, which may then lack its
    // ending NUL; the last byte is made one before the buffer is read as a string.
    if (!WideCharToMultiByte(CP_ACP, 0, text, -1, buf, sizeof buf, nullptr, nullptr)) buf[sizeof buf - 1] = 0;
    ErrorInfoAppend(ctx, buf);
}

void ErrorInfoSysCode(ScriptContext* ctx, DWORD code, const char* what) {
    if (code == 0) return;
    char fmt[256], msg[300], piece[600];
    LoadMyString(ctx, ctx->host.libraryModule, MSG_SYSTEM_ERROR_CODE_D, fmt, sizeof fmt);
    snprintf(msg, sizeof msg, fmt[0] ? fmt : "System error code %d", int(code));
    snprintf(piece, sizeof piece, "%s error:\n\n     %s", what ? what : "", msg);
    ErrorInfoAppend(ctx, piece);
}

void RecordApiError(ScriptContext* ctx, DWORD code, const char* api, int addExtra) {
    char rec[256];
    // Code 5 with api "CreateFile" is noted as "5 (CreateFile)".
    snprintf(rec, sizeof rec, "%ld (%s)", long(code), api ? api : "");
    SettingsIniWrite(ctx, "QLSPRC32", "LastError", rec);
    if (addExtra) {
        char piece[600];
        snprintf(piece, sizeof piece, "%s error:\n\n    %ld", api ? api : "", long(code));
        ErrorInfoAppend(ctx, piece);
    }
}

void ErrorInfoFree(ScriptContext* ctx) {
    if (ctx->err.extraInfo) {
        GlobalFree(ctx->err.extraInfo);
        // The null handle makes the next ErrorInfoAppend start a new block instead of locking the
        // freed one.
        ctx->err.extraInfo = nullptr;
    }
}

const char* ErrorInfoText(ScriptContext* ctx) {
    // One static buffer serves each call, so the block can be unlocked before returning, but the
    // next call overwrites the text an earlier one answered.
    static char copy[kExtraSize];
    copy[0] = 0;
    if (ctx->err.extraInfo) {
        const char* p = static_cast<const char*>(GlobalLock(ctx->err.extraInfo));
        if (p) {
            lstrcpynA(copy, p, kExtraSize);
            GlobalUnlock(ctx->err.extraInfo);
        }
    }
    return copy;
}

int MessageBoxOrLog(ScriptContext* ctx, HWND owner, const char* text, const char* title, UINT flags) {
    if (!text) text = "";
    if (!title) title = "";
    if (!ctx->settings.quietMode) {
        WinToForeground(ctx, ctx->host.ownerWindow, 0);
        // The answer is the former state to put back after the box; a negative one means there is
        // nothing to restore.
        int restore = UserInputAllow(ctx, 1);
        int answer = MessageBoxA(owner, text, title, flags);
        if (restore >= 0) UserInputAllow(ctx, restore);
        return answer;
    }
    // An empty text or title leaves the one noted earlier in place.
    if (text[0]) lstrcpynA(ctx->err.lastBoxText, text, TEXTBUF);
    if (title[0]) lstrcpynA(ctx->err.lastBoxTitle, title, TEXTBUF);
    if (!ctx->settings.quietLogFile[0]) return IDCANCEL;
    HANDLE f = CreateFileA(ctx->settings.quietLogFile, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return IDCANCEL;
    // OPEN_ALWAYS keeps the content of an existing log and starts at offset 0, so without this
    // move the new record would overwrite the oldest ones.
    SetFilePointer(f, 0, nullptr, FILE_END);
    SYSTEMTIME t;
    GetLocalTime(&t);
    char ownerTitle[TEXTBUF] = "";
    if (ctx->host.ownerWindow) GetWindowTextA(ctx->host.ownerWindow, ownerTitle, sizeof ownerTitle);
    char head[TEXTBUF + 64];
    snprintf(head, sizeof head, "%02d/%02d/%02d  %02d:%02d:%02d  %s", t.wMonth, t.wDay, t.wYear % 100, t.wHour,
             t.wMinute, t.wSecond, ownerTitle);
    WriteAll(f, head);
    WriteAll(f, "\r\n\r\n");
    if (title[0]) {
        WriteAll(f, title);
        WriteAll(f, "\r\n");
    }
    WriteAll(f, "\r\n");
    if (text[0]) {
        WriteAll(f, text);
        WriteAll(f, "\r\n");
    }
    WriteAll(f, "\r\n<HR>\r\n\r\n");
    CloseHandle(f);
    return IDCANCEL;
}
