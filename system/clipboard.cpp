// clipboard.cpp: the clipboard text built-ins ClipGet, ClipGetEx, ClipPut,
// ClipAppend and ClipHasFormat. Texts are ANSI or UTF-16 by the call and
// are converted with the context's code page, or the OEM code page where
// OEM text is involved and the context uses the ANSI code page.
#include "system/clipboard.h"

#include <string.h>
#include <wchar.h>

#include <string>

#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/pump.h"

namespace {

// The code page of a conversion that involves the given formats.
UINT ConversionCodePage(ScriptContext* ctx, UINT wanted, UINT taken) {
    UINT cp = ctx->settings.codePage;
    if (cp == CP_ACP && (wanted == CF_OEMTEXT || taken == CF_OEMTEXT)) return CP_OEMCP;
    return cp;
}

// The first of the given formats in the clipboard's own order; 0 for none.
UINT FirstFormatOf(const UINT* formats, int n) {
    for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f))
        for (int i = 0; i < n; ++i)
            if (f == formats[i]) return f;
    return 0;
}

// The format to read for the wanted one (0: ClipGet's "first text
// format"); 0 when no usable text is there.
UINT FormatToRead(UINT wanted) {
    if (wanted && IsClipboardFormatAvailable(wanted)) return wanted;
    if (wanted == CF_UNICODETEXT) {
        static const UINT ansi[] = {CF_TEXT, CF_OEMTEXT};
        return FirstFormatOf(ansi, 2);
    }
    if ((wanted == CF_TEXT || wanted == CF_OEMTEXT) && IsClipboardFormatAvailable(CF_UNICODETEXT))
        return CF_UNICODETEXT;
    return 0;
}

// The clipboard's text in that format, measured inside its block.
bool ReadClipText(UINT format, std::string* ansi, std::wstring* wide) {
    HANDLE data = GetClipboardData(format);
    const void* p = data ? GlobalLock(data) : nullptr;
    if (!p) return false;
    SIZE_T size = GlobalSize(data);
    if (format == CF_UNICODETEXT) {
        const wchar_t* w = static_cast<const wchar_t*>(p);
        wide->assign(w, wcsnlen(w, size / sizeof(wchar_t)));
    } else {
        const char* a = static_cast<const char*>(p);
        ansi->assign(a, strnlen(a, size));
    }
    GlobalUnlock(data);
    return true;
}

std::wstring ToWide(UINT cp, const std::string& s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(cp, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(cp, 0, s.data(), int(s.size()), &w[0], n);
    return w;
}

std::string ToAnsi(UINT cp, const std::wstring& w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(cp, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(cp, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

// ClipGet (wanted 0) and ClipGetEx (1, 7 or 13).
void ClipRead(ScriptContext* ctx, resultants* result, UINT wanted) {
    if (!ClipboardOpenRetry(ctx, 1034)) return;
    if (CountClipboardFormats() == 0) {
        CloseClipboard();
        if (wanted == CF_UNICODETEXT) SetResultWide(ctx, result, L"");
        else SetResultText(ctx, result, "");
        return;
    }
    if (wanted == 0) {
        static const UINT text[] = {CF_TEXT, CF_UNICODETEXT};
        wanted = FirstFormatOf(text, 2);
    }
    UINT taken = FormatToRead(wanted);
    std::string ansi;
    std::wstring wide;
    int err = 0;
    if (!taken) err = MSG_CLIPBOARD_DOES_NOT_CONTAIN_TEXT_IN;
    else if (!ReadClipText(taken, &ansi, &wide)) err = MSG_UNABLE_TO_GET_MEMORY_FOR_CLIPBOARD_CLOSE;
    CloseClipboard();
    if (err) {
        SetError(ctx, err);
        return;
    }
    UINT cp = ConversionCodePage(ctx, wanted, taken);
    if (wanted == CF_UNICODETEXT) {
        if (taken != CF_UNICODETEXT) wide = ToWide(cp, ansi);
        SetResultWide(ctx, result, wide.c_str(), int(wide.size()));
    } else {
        if (taken == CF_UNICODETEXT) ansi = ToAnsi(cp, wide);
        SetResultText(ctx, result, ansi.c_str(), int(ansi.size()));
    }
}

// Hands units of text (with room for the terminator) to the clipboard in
// the format; the clipboard must be open and is emptied first.
int ClipHandOver(UINT format, const void* text, size_t bytes, size_t unit) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes + unit);
    void* p = block ? GlobalLock(block) : nullptr;
    if (!p) {
        // The clipboard keeps what it held.
        if (block) GlobalFree(block);
        return 1037;
    }
    if (bytes) memcpy(p, text, bytes);
    GlobalUnlock(block);
    EmptyClipboard();
    if (!SetClipboardData(format, block)) {
        GlobalFree(block);
        return 1037;
    }
    return 0;
}

// ClipPut and ClipAppend.
void ClipWrite(ScriptContext* ctx, resultants* result, ArgumentPack* pack, int wideCall, bool append) {
    bool wideValue = wideCall != 0;
    std::wstring wide;
    std::string ansi;
    if (wideValue) {
        const wchar_t* w = ArgWide(ctx, pack, 1);
        wide = w ? w : L"";
    } else {
        const char* a = ArgText(ctx, pack, 1);
        ansi = a ? a : "";
    }
    if (!ClipboardOpenRetry(ctx, 1034)) return;
    UINT format = wideValue ? CF_UNICODETEXT : CF_TEXT;
    if (append && CountClipboardFormats() > 0) {
        UINT taken;
        if (wideValue) {
            taken = FormatToRead(CF_UNICODETEXT);
        } else {
            static const UINT any[] = {CF_TEXT, CF_OEMTEXT, CF_UNICODETEXT};
            taken = FirstFormatOf(any, 3);
        }
        std::string oldAnsi;
        std::wstring oldWide;
        int err = !taken ? 1035 : !ReadClipText(taken, &oldAnsi, &oldWide) ? 1037 : 0;
        if (err) {
            CloseClipboard();
            SetError(ctx, err);
            return;
        }
        UINT cp = ConversionCodePage(ctx, format, taken);
        if (wideValue) {
            if (taken != CF_UNICODETEXT) oldWide = ToWide(cp, oldAnsi);
            wide = oldWide + wide;
        } else if (taken == CF_UNICODETEXT) {
            // An ANSI value joins Unicode text as Unicode.
            wide = oldWide + ToWide(cp, ansi);
            wideValue = true;
            format = CF_UNICODETEXT;
        } else {
            ansi = oldAnsi + ansi;
            format = taken;
        }
    }
    int err = wideValue ? ClipHandOver(format, wide.data(), wide.size() * sizeof(wchar_t), sizeof(wchar_t))
                        : ClipHandOver(format, ansi.data(), ansi.size(), 1);
    CloseClipboard();
    if (err) {
        SetError(ctx, err);
        return;
    }
    SetResultInt(result, 1);
}

}  // namespace

bool ClipboardOpenRetry(ScriptContext* ctx, int errorId) {
    for (int attempt = 1;; ++attempt) {
        if (OpenClipboard(ctx->host.hostWindow)) return true;
        if (attempt >= 30) break;
        WaitWithPump(ctx, 1000);
        if (ctx->run.cancelRequest) break;
    }
    SetError(ctx, errorId);
    return false;
}

void BiClipGet(BUILTIN_ARGS) { ClipRead(ctx, result, 0); }

void BiClipGetEx(BUILTIN_ARGS) {
    int32_t format = ArgInt(pack, 1);
    if (format != CF_TEXT && format != CF_OEMTEXT && format != CF_UNICODETEXT) {
        SetError(ctx, MSG_CLIPGETEX_INVALID_FORMAT);
        return;
    }
    ClipRead(ctx, result, UINT(format));
}

void BiClipPut(BUILTIN_ARGS) { ClipWrite(ctx, result, pack, wide, false); }
void BiClipAppend(BUILTIN_ARGS) { ClipWrite(ctx, result, pack, wide, true); }

void BiClipHasFormat(BUILTIN_ARGS) {
    UINT format = UINT(ArgInt(pack, 1));
    if (!ClipboardOpenRetry(ctx, 1034)) return;
    int has = IsClipboardFormatAvailable(format) ? 1 : 0;
    CloseClipboard();
    SetResultInt(result, has);
}
