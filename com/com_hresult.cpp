// com_hresult.cpp: failing HRESULTs to message ids, the COM error log in
// the settings file, member exceptions as extra error text, and the
// EXCEPINFO handed to a COM caller when the script fails under it.
#include "com/com_value.h"
#include "engine/errors.h"
#include "engine/messages.h"
#include "engine/settings_store.h"

#include <stdio.h>
#include <string.h>

namespace {

// A failing HRESULT first goes to the settings log and is then turned into a message id, which
// becomes the script's error only when none is set yet. In the other direction, the script's
// current error is written into an EXCEPINFO for a COM caller. Source and description strings
// delivered by a COM member take their own path: they are converted to ANSI, logged and appended
// to the error text.
const char kLogSection[] = "COM & CLR Sub-system";

struct HrRow {
    // Unsigned, because codes such as 0x80020001 do not fit a signed 32-bit field without a
    // narrowing error in the braces below.
    uint32_t hr;
    uint16_t id;
};

const HrRow kRows[] = {
    {0x80020001, 1254}, {0x80020003, 1255}, {0x80020004, 1256}, {0x80020005, 1257}, {0x80020006, 1258},
    {0x80020007, 1259}, {0x80020008, 1260}, {0x80020009, 1261}, {0x8002000A, 1262}, {0x8002000B, 1263},
    {0x8002000C, 1264}, {0x8002000D, 1265}, {0x8002000E, 1266}, {0x8002000F, 1267}, {0x80020010, 1268},
    {0x80020011, 1269}, {0x80028016, 1275}, {0x80028018, 1277}, {0x80028019, 1278}, {0x8002801C, 1281},
    {0x8002801D, 1282}, {0x80028027, 1286}, {0x80028028, 1287}, {0x80028029, 1288}, {0x8002802A, 1289},
    {0x8002802B, 1290}, {0x8002802C, 1291}, {0x8002802F, 1293}, {0x800288BD, 1294}, {0x80028CA0, 1292},
    {0x80028CA2, 1270}, {0x80028CA3, 1272}, {0x80029C4A, 1297}, {0x800401F3, 1727}, {0x80040201, 1755},
    {0x80040202, 1754}, {0x80045848, 1848}, {0x80045851, 1851}, {0x80070002, 1299}, {0x80070005, 1728},
    {0x8007000E, 1513}, {0x80070057, 1570},
};

// A BSTR as ANSI (CP_ACP) into buf of size bytes, cut to size - 1; answers
// whether the whole text fitted.
bool ToAnsi(BSTR s, char* buf, int size) {
    buf[0] = 0;
    int len = int(SysStringLen(s));
    if (!len) return true;
    // The explicit length means no terminator is written, so one byte is held back for it.
    int n = WideCharToMultiByte(CP_ACP, 0, s, len, buf, size - 1, nullptr, nullptr);
    if (n > 0) {
        buf[n] = 0;
        return true;
    }
    // Did not fit: take what fits.
    int fit = 0;
    // Drops one UTF-16 unit at a time from the end, so a double-byte character is never split.
    // With size 256, 300 ASCII letters shrink to 255.
    for (int k = len; k > 0; --k) {
        int need = WideCharToMultiByte(CP_ACP, 0, s, k, nullptr, 0, nullptr, nullptr);
        if (need > 0 && need <= size - 1) {
            fit = WideCharToMultiByte(CP_ACP, 0, s, k, buf, size - 1, nullptr, nullptr);
            break;
        }
    }
    buf[fit > 0 ? fit : 0] = 0;
    return false;
}

}  // namespace

void ComErrorLogWrite(ScriptContext* ctx, HRESULT hr, const char* routine) {
    char code[40];
    // The low word in decimal, then the whole code: 0x80020009 gives "9 (0x80020009)".
    snprintf(code, sizeof code, "%u (0x%08lX)", unsigned(uint32_t(hr) & 0xFFFF), (unsigned long)uint32_t(hr));
    SettingsIniWrite(ctx, kLogSection, "Function", routine);
    SettingsIniWrite(ctx, kLogSection, "ErrorCode", code);
    char desc[200];
    // Inserts are ignored because no arguments are passed to fill placeholders in the system text.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(hr), 0, desc,
                             sizeof desc, nullptr);
    if (n) {
        // The system texts end in a line break, which a settings value cannot hold.
        while (n && (desc[n - 1] == '\r' || desc[n - 1] == '\n')) desc[--n] = 0;
        SettingsIniWrite(ctx, kLogSection, "ErrorDesc", desc);
    } else {
        SettingsIniWrite(ctx, kLogSection, "ErrorDesc", nullptr);
    }
}

int HResultMessageId(HRESULT hr) {
    for (const HrRow& r : kRows)
        if (r.hr == uint32_t(hr)) return r.id;
    // Reached only when no row matches. The mask keeps the facility bits, so any remaining .NET
    // code (facility 0x13), such as 0x80131500, shares the id of 0x80020009.
    if ((uint32_t(hr) & 0x1FFF0000) == 0x00130000) return 1261;
    return 1298;
}

int HResultToMessageId(ScriptContext* ctx, HRESULT hr, const char* routine) {
    ComErrorLogWrite(ctx, hr, routine);
    return HResultMessageId(hr);
}

void ReportHResult(ScriptContext* ctx, HRESULT hr, const char* routine) {
    int id = HResultToMessageId(ctx, hr, routine);
    // The failure is logged in either case, but an error already set is kept.
    if (!HasError(ctx)) SetError(ctx, id);
}

// Takes ownership of both strings and frees them on every path; the caller must not use them
// afterwards. One may be null and then counts as empty.
void ExcepInfoToErrorText(ScriptContext* ctx, const char* routine, BSTR source, BSTR description) {
    if (!source && !description) return;
    bool ownSource = false, ownDesc = false;
    if (!source) {
        source = SysAllocString(L"");
        ownSource = true;
        if (!source) {
            SysFreeString(description);
            return;
        }
    }
    if (!description) {
        description = SysAllocString(L"");
        ownDesc = true;
        if (!description) {
            SysFreeString(source);
            return;
        }
    }
    (void)ownSource;
    (void)ownDesc;
    char src[256], desc[260];
    // Two ANSI bytes per UTF-16 unit plus two: 10 units give 22, capped at the buffer's 256.
    int srcSize = 2 * int(SysStringLen(source)) + 2;
    if (srcSize > 256) srcSize = 256;
    ToAnsi(source, src, srcSize);
    if (!ToAnsi(description, desc, 256) && desc[0]) {
        // A description cut short says so.
        size_t n = strlen(desc);
        // 252 characters, three dots and the terminator make 256.
        if (n > 252) n = 252;
        strcpy(desc + n, "...");
    }
    if (src[0] || desc[0]) {
        if (src[0]) SettingsIniWrite(ctx, routine, src, desc);
        char text[700];
        snprintf(text, sizeof text, "%s:\n\n    %s\n    %s", routine, src, desc);
        ErrorInfoAppend(ctx, text);
    }
    SysFreeString(source);
    SysFreeString(description);
}

int IsUserOrExtenderError(ScriptContext* ctx) {
    int e = ctx->err.error;
    // The called script's own code is in the secondary error, so that one decides.
    if (e == CTRL_REPORTED_BY_CALLED_SCRIPT) e = ctx->err.secondaryError;
    switch (e) {
    case 1213: case 2214: case 3215: case 1668: case 2669: case 3670: case 9014: case 9016: return 1;
    default: return 0;
    }
}

int FillExcepInfo(ScriptContext* ctx, EXCEPINFO* info, SCODE scode) {
    // Cleared before the checks, so a caller that gets 1 still has an empty structure.
    if (info) memset(info, 0, sizeof *info);
    if (ctx->err.error < 100 || !info) return 1;
    wchar_t w[2100];
    int n = MultiByteToWideChar(ctx->settings.codePage, 0, ctx->host.hostId, -1, w, 2100);
    info->bstrSource = SysAllocString(n > 0 ? w : L"");
    char text[2052];
    text[0] = 0;
    if (IsUserOrExtenderError(ctx)) lstrcpynA(text, ctx->err.userErrorText, sizeof text);
    else LoadMyString(ctx, ctx->host.libraryModule, ctx->err.error, text, 2051);
    n = MultiByteToWideChar(ctx->settings.codePage, 0, text, -1, w, 2100);
    // The caller receives both BSTRs and has to free them.
    info->bstrDescription = SysAllocString(n > 0 ? w : L"");
    info->scode = scode;
    return 0;
}
