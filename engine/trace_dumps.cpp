// trace_dumps.cpp: the header that begins a debug trace (host, processor,
// system, privileges) and the dumps of the processor's state that a trace
// can carry: function table, variables, structure stack, settings file,
// keyword look-up and the statistics reports.
#include "engine/trace.h"
#include "com/com_services.h"
#include "engine/call_stack.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/keywords.h"
#include "engine/messages.h"
#include "engine/numtext.h"
#include "engine/settings_store.h"
#include "engine/values.h"
#include "extend/extend_services.h"
#include "files/version_info.h"
#include "system/system_services.h"
#include "textdata/clock.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char kStars60[] = "************************************************************";

// A dump is written only while tracing is on, or when its request forces it;
// a file name is needed either way. Answers the open file or none.
HANDLE OpenForDump(ScriptContext* ctx, int force) {
    // Forcing sets aside only the mode test: without a file name even a forced dump answers
    // INVALID_HANDLE_VALUE. The dump routines treat that as nothing to do and return without an
    // error of their own.
    if (!ctx->trace.file[0] || !(force || ctx->trace.mode == 1)) return INVALID_HANDLE_VALUE;
    return TraceFileOpen(ctx);
}

void Put(HANDLE f, const char* s) { TraceFileWrite(f, s); }
void PutLine(HANDLE f, const char* s) {
    TraceFileWrite(f, s);
    TraceFileWrite(f, "\r\n");
}


// The host's own text for the header: host function 1001, when it answers one.
void HostFunctionText(ScriptContext* ctx, char* out, int size) {
    // The output is made empty first and stays so when the host answers no text, which is how the
    // header knows to leave the host text out.
    out[0] = 0;
    resultants r;
    ClearValue(&r);
    ExtenderCall(ctx, 1001, &r, "", "", "", "", "", nullptr, -1);
    // ANSI text is copied straight from the script heap. A value with only wide text goes through
    // ValueToText first and is copied only if that yields ANSI text. Both copies cut to size - 1
    // characters and end with a zero.
    if ((r.type & VT_Q_TEXT) && r.text) lstrcpynA(out, HeapPtr(ctx, r.text), size);
    else if ((r.type & VT_Q_WIDE) && r.wide && ValueToText(ctx, &r) && r.text) lstrcpynA(out, HeapPtr(ctx, r.text), size);
    // The release comes after the copy, because the text copied above is reached through the
    // value's own heap handle.
    ReleaseValue(ctx, &r, 0, VK_VALUE);
}

void PlatformLine(HANDLE f) {
    OSVERSIONINFOA v = {};
    v.dwOSVersionInfoSize = sizeof v;
    const char* platform = "??";
    unsigned long major = 0, minor = 0, build = 0;
    if (GetVersionExA(&v)) {
        major = v.dwMajorVersion;
        minor = v.dwMinorVersion;
        if (v.dwPlatformId == VER_PLATFORM_WIN32_NT) {
            platform = "NT";
            build = v.dwBuildNumber;
        } else if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
            platform = "9x";
            // On the 9x platform the high word of the build number repeats the major and minor
            // version, so only the low word is kept: 0x040A08AE gives 0x08AE, printed as 2222.
            build = v.dwBuildNumber & 0xFFFF;
        }
    } else {
        v.szCSDVersion[0] = 0;
    }
    char line[400];
    int n = snprintf(line, sizeof line, "Windows platform: %s, version: %lu.%lu, build: %lu", platform, major, minor,
                     build);
    // snprintf answers the length it wanted, which can exceed the buffer. The test on n keeps the
    // remaining size below from wrapping round to a huge unsigned number.
    if (v.szCSDVersion[0] && n > 0 && n < int(sizeof line))
        snprintf(line + n, sizeof line - size_t(n), " (%s)", v.szCSDVersion);
    PutLine(f, line);
}

// Answers true only for a REG_DWORD value equal to 1. A missing key, a missing value, another type
// or a key that cannot be opened all count as not disabled.
bool PerformanceCountersDisabled() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\PerfProc\\Performance", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, value = 0, size = sizeof value;
    bool off = RegQueryValueExA(key, "Disable Performance Counters", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                &size) == ERROR_SUCCESS &&
               type == REG_DWORD && value == 1;
    RegCloseKey(key);
    return off;
}

// One attribute of the element at element, from the blank before its name
// to its closing double quote.
void ManifestAttribute(const char* element, const char* name, char* out, int size) {
    out[0] = 0;
    // The search for the name stops at the end of this element, so an attribute of a later element
    // is not picked up. Without a closing bracket it runs to the end of the text.
    const char* end = strchr(element, '>');
    size_t n = strlen(name);
    for (const char* p = element; *p && (!end || p < end); ++p) {
        // The blank before the name is required, so a name that merely ends in the wanted letters
        // does not match. strncmp stops at the zero, so a blank near the end of the text is no
        // problem.
        if ((*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') || strncmp(p + 1, name, n) != 0) continue;
        const char* open = strchr(p + 1 + n, '"');
        const char* close = open ? strchr(open + 1, '"') : nullptr;
        if (!close) return;
        // The length counts both the leading blank and the closing quote: for level="asInvoker"
        // after one blank, close - p is 17 and len is 18. An attribute too long for the buffer is
        // cut, leaving room for the zero.
        int len = int(close - p) + 1;
        if (len > size - 1) len = size - 1;
        memcpy(out, p, size_t(len));
        out[len] = 0;
        return;
    }
}

void ManifestLines(ScriptContext* ctx, HANDLE f, const char* hostPath) {
    const int size = 65536;
    // If this buffer cannot be had, the manifest line is simply left out of the header; after this
    // point there is a single way out, through the free at the end.
    char* manifest = static_cast<char*>(malloc(size));
    if (!manifest) return;
    manifest[0] = 0;
    if (ManifestResourceRead(ctx, hostPath, manifest, size)) {
        // The last byte is forced to zero so that strstr and the attribute search stay inside the
        // buffer even when the manifest fills it.
        manifest[size - 1] = 0;
        const char* element = strstr(manifest, "requestedExecutionLevel");
        if (element) {
            char level[TEXTBUF], ui[TEXTBUF];
            ManifestAttribute(element, "level", level, sizeof level);
            ManifestAttribute(element, "uiAccess", ui, sizeof ui);
            Put(f, "UAC Manifest Settings:");
            // Each attribute text brings its own leading blank, so the pieces join into one line
            // without separators. An attribute that was not found is empty and adds nothing.
            Put(f, level);
            Put(f, ui);
            Put(f, "\r\n");
        }
    }
    free(manifest);
}

const char* ElevationName(int level) {
    switch (level) {
    case 0: return "Unsupported Platform";
    case 1: return "Standard User or Disabled";
    case 2: return "Elevated";
    case 3: return "Admin Not Elevated";
    default: return "<Unknown>";
    }
}

void DumpEnd(HANDLE f, const char* last) {
    PutLine(f, last);
    Put(f, "\r\n");
    PutLine(f, kStars60);
    Put(f, "\r\n");
}

void RecordRow(HANDLE f, const KeywordRecord& r) {
    char name[35];
    // The name is copied by its stored length rather than by a terminating zero. A length of 34 or
    // more is cut to 33, which with the zero fits the 35 bytes.
    int n = r.nameLen < 34 ? r.nameLen : 33;
    memcpy(name, r.name, size_t(n));
    name[n] = 0;
    char line[160];
    // The two argument words are printed without a gap as one 16-digit hexadecimal number, high
    // half first: high 1 and low 2 appear as 0000000100000002.
    snprintf(line, sizeof line, "%4d,  %d,  %08lX%08lX,  %8lX,  %2d,  %s", int(r.id), int(r.kind),
             (unsigned long)r.argHigh, (unsigned long)r.argLow, (unsigned long)r.counts, int(r.nameLen), name);
    PutLine(f, line);
}

// The text of a COM value for the variable dump; false when it has none.
bool VariantText(ScriptContext* ctx, const VARIANT& v, char* out, int size) {
    VARIANT text;
    VariantInit(&text);
    // The conversion goes into a separate VARIANT, so the script's variable keeps its type and
    // value. VARIANT_ALPHABOOL turns booleans into words instead of -1 and 0.
    if (FAILED(VariantChangeType(&text, const_cast<VARIANT*>(&v), VARIANT_ALPHABOOL, VT_BSTR))) return false;
    int n = WideCharToMultiByte(ctx->settings.codePage, 0, text.bstrVal ? text.bstrVal : L"", -1, out, size, nullptr,
                                nullptr);
    // A zero answer includes the case of a buffer too small, where no terminator is written.
    // Ending the buffer by hand keeps the part that fitted usable as a string.
    if (!n) out[size - 1] = 0;
    VariantClear(&text);
    return true;
}

void VariableValue(ScriptContext* ctx, const ValueCore& v, char* out, int size) {
    // The order of the tests matters because a value can carry several type bits. Arrays and
    // binary buffers must be caught before the plain forms, and text comes before integer, so a
    // value holding both is shown by its text.
    uint32_t t = v.type;
    out[0] = 0;
    if (t == 0) {
        lstrcpynA(out, "<undefined>", size);
    } else if (!(t & VT_Q_HASVALUE)) {
        lstrcpynA(out, "<uninitialized>", size);
    } else if (t & VT_Q_ARRAY) {
        lstrcpynA(out, "<array>", size);
    } else if ((t & VT_Q_INT) && (t & VT_Q_BINBUF)) {
        snprintf(out, size_t(size), "%ld  <binary buffer>", long(v.ival));
    } else if (t & VT_Q_TEXT) {
        // The text is limited to 256 even when the caller's buffer is larger, as with the 300
        // bytes TraceDumpVariables passes. A missing text handle shows as an empty value.
        xstrcpy(ctx, out, v.text ? HeapPtr(ctx, v.text) : "", size < 256 ? size : 256);
    } else if (t & VT_Q_WIDE) {
        char text[256];
        text[0] = 0;
        if (v.wide && !WideCharToMultiByte(ctx->settings.codePage, 0, HeapPtrW(ctx, v.wide), -1, text, sizeof text,
                                           nullptr, nullptr))
            text[sizeof text - 1] = 0;
        lstrcpynA(out, text, size);
    } else if (t & VT_Q_INT) {
        snprintf(out, size_t(size), "%ld", long(v.ival));
    } else if (t & VT_Q_FLOAT) {
        char text[FLOAT_TEXT_MAX];
        FormatFloat(ctx, &v.fval, text);
        lstrcpynA(out, text, size);
    } else if (!(t & VT_Q_VARIANT) || !VariantText(ctx, v.variant, out, size)) {
        lstrcpynA(out, "<complex data type>", size);
    }
}

// The reports that TraceDumpInternalInfo writes, in this order, when its caller names none. A
// single request is not checked against this list; StatisticsReport decides whether the number is
// known.
const int kAllReports[] = {0, 10, 11, 20, 21, 30, 31, 40, 41, 50, 51, 60, 70, 71, 80, 90, 91, 110, 111};

}  // namespace

// Works on a file that is already open and leaves it open, so it can be used while a trace is
// being started; TraceHeader adds the opening and closing.
void TraceWriteHeader(ScriptContext* ctx, HANDLE f) {
    int mode = ctx->err.errorMode;
    // Gathering the header calls the host, the registry and the file checks. The error word and
    // error mode are saved here and put back at the end, so that writing a trace does not change
    // how the script goes on.
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    ctx->err.errorMode = 0;
    char text[TEXTBUF];

    Put(f, "\r\n==============================\r\n");
    SYSTEMTIME now;
    GetLocalTime(&now);
    TimeDateText(ctx, now, text, sizeof text);
    PutLine(f, text);

    Put(f, ctx->host.hostId);
    char host[40];
    HostFunctionText(ctx, host, sizeof host);
    if (host[0]) {
        Put(f, " ");
        Put(f, host);
    }
    // (The line ends also when the host has no text of its own.)
    Put(f, "\r\n");

    snprintf(text, sizeof text, "QEL DLL %s", MessageText(ctx, MSG_PRODUCT_VERSION, 2));
    PutLine(f, text);
    if (ctx->udf.scriptFile[0]) PutLine(f, ctx->udf.scriptFile);
    PlatformLine(f);
    // The mode saved on entry is printed, since the one in the context is 0 by now.
    snprintf(text, sizeof text, "ErrorMode: %s", ErrorModeName(mode));
    PutLine(f, text);
    if (PerformanceCountersDisabled())
        PutLine(f, "Performance counters are disabled (HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\"
                   "PerfProc\\Performance[Disable Performance Counters])");

    char hostPath[MAX_PATH] = "";
    GetModuleFileNameA(ctx->host.hostModule, hostPath, sizeof hostPath);
    snprintf(text, sizeof text, "Valid Code Signature: %s", FileTrustVerify(ctx, hostPath) ? "Yes" : "No");
    PutLine(f, text);
    ManifestLines(ctx, f, hostPath);
    snprintf(text, sizeof text, "UAC Elevation Level: %s", ElevationName(UACElevationLevel()));
    PutLine(f, text);
    Put(f, "==============================\r\n");

    ctx->err.errorMode = mode;
    keep.Restore();
}

void TraceHeader(ScriptContext* ctx, int force) {
    HANDLE f = OpenForDump(ctx, force);
    if (f == INVALID_HANDLE_VALUE) return;
    TraceWriteHeader(ctx, f);
    TraceFileClose(f);
}

void TraceDumpFunctionTable(ScriptContext* ctx, int force) {
    HANDLE f = OpenForDump(ctx, force);
    if (f == INVALID_HANDLE_VALUE) return;
    Put(f, "\r\n");
    PutLine(f, "---------- Begin function table dump ----------");
    for (int i = 0; i < KEYWORD_COUNT; ++i) RecordRow(f, kKeywordTable[i]);
    uint32_t rows = ctx->extend.functionRowCount;
    // The count is capped at EXTENDER_ROWS so that the loop below cannot read past that many rows.
    if (rows > EXTENDER_ROWS) rows = EXTENDER_ROWS;
    if (rows && ctx->extend.functionRows) {
        // The rows live in a movable global block, so the pointer holds only until GlobalUnlock.
        // If the lock fails, the extender section is left out together with its heading.
        const auto* t = static_cast<const KeywordRecord*>(GlobalLock(ctx->extend.functionRows));
        if (t) {
            PutLine(f, "------------------ Extenders ------------------");
            for (uint32_t i = 0; i < rows; ++i) RecordRow(f, t[i]);
            GlobalUnlock(ctx->extend.functionRows);
        }
    }
    DumpEnd(f, "----------- End function table dump -----------");
    TraceFileClose(f);
}

void TraceDumpVariables(ScriptContext* ctx, int force) {
    HANDLE f = OpenForDump(ctx, force);
    if (f == INVALID_HANDLE_VALUE) return;
    // Turning values into text can set an error; the keeper stops it from reaching the script that
    // is being traced.
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    Put(f, "\r\n");
    PutLine(f, "---------- Begin variable table dump ----------");
    const VarEntry* table = ctx->host.varTable;
    // The loop covers the whole capacity and not just the count of variables, since free entries
    // may lie between used ones; these have an empty name and are skipped. With no table only the
    // begin and end lines are written.
    for (int i = 0; table && i < ctx->vars.capacity; ++i) {
        if (!table[i].name[0]) continue;
        char name[32];
        lstrcpynA(name, table[i].name, sizeof name);
        char value[300];
        VariableValue(ctx, table[i].value, value, sizeof value);
        char line[400];
        // The widest row is 31 characters of name, 2 blanks and 299 of value, 332 in all, so the
        // 400 bytes suffice. A name longer than 13 pushes its value to the right.
        snprintf(line, sizeof line, "%-13s  %s", name, value);
        PutLine(f, line);
    }
    DumpEnd(f, "----------- End variable table dump -----------");
    TraceFileClose(f);
    keep.Restore();
}

void TraceDumpStructureStack(ScriptContext* ctx, int force) {
    HANDLE f = OpenForDump(ctx, force);
    if (f == INVALID_HANDLE_VALUE) return;
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    Put(f, "\r\n");
    PutLine(f, "---------- Begin structure stack dump ----------");
    resultants list;
    ClearValue(&list);
    CallStackList(ctx, &list, 1, 1);
    // The list is written before the release below, because Put reads it in place in the script
    // heap.
    if ((list.type & VT_Q_TEXT) && list.text) Put(f, HeapPtr(ctx, list.text));
    ReleaseValue(ctx, &list, 0, VK_VALUE);
    Put(f, "\r\n");
    PutLine(f, "-------- End structure stack dump --------");
    TraceFileClose(f);
    keep.Restore();
}

void TraceDumpSettingsIni(ScriptContext* ctx) {
    HANDLE f = OpenForDump(ctx, 0);
    if (f == INVALID_HANDLE_VALUE) return;
    Put(f, "\r\n");
    PutLine(f, "---------- Begin KOVRANTH.INI dump ----------");
    char folder[MAX_PATH], path[MAX_PATH + 20];
    SettingsFolderGet(folder, sizeof folder, 0);
    snprintf(path, sizeof path, "%s\\%s", folder, SETTINGS_FILE);
    // What the profile functions still hold goes to the file first.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
    // Sharing for writing lets the open succeed while another program holds the file open for
    // writing.
    HANDLE in = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        Put(f, "<File not found>");
    } else {
        DWORD size = GetFileSize(in, nullptr);
        // The extra byte makes the request at least 1 for an empty file. malloc(0) may answer
        // null, which would be reported below as a lack of memory.
        char* text = size != INVALID_FILE_SIZE ? static_cast<char*>(malloc(size_t(size) + 1)) : nullptr;
        DWORD got = 0;
        if (!text) {
            Put(f, "<Unable to allocate or lock memory>");
        } else if (!ReadFile(in, text, size, &got, nullptr) || got != size) {
            Put(f, "<Error reading file>");
        } else {
            // Written by byte count, because the buffer has no terminating zero and a zero inside
            // the file must not cut the dump short.
            TraceFileWriteBytes(f, text, got);
        }
        free(text);
        CloseHandle(in);
    }
    Put(f, "\r\n");
    PutLine(f, "----------- End KOVRANTH.INI dump -----------");
    Put(f, "\r\n");
    TraceFileClose(f);
}

void TraceDumpKeywordLookup(ScriptContext* ctx, int indexState) {
    HANDLE f = OpenForDump(ctx, 0);
    if (f == INVALID_HANDLE_VALUE) return;
    Put(f, "\r\n");
    PutLine(f, "------- Begin keyword lookup debug dump -------");
    PutLine(f, indexState == 0   ? "QuickLook structure not yet initialized."
               : indexState == 1 ? "QuickLook structure is okay."
                                 : "QuickLook structure has been damaged!");
    char line[TEXTBUF + 40];
    // The extender count is shown as it stands, without the cap that TraceDumpFunctionTable
    // applies.
    const struct {
        const char* label;
        long value;
    } rows[] = {{"VARNAMESIZE:", 30},
                {"PARENTSTART:", HOST_ID_BASE},
                {"UDFSTART:", UDF_ID_BASE},
                {"ADDONSTART:", EXTENDER_ID_BASE},
                {"NKEYTOKENS:", KEYWORD_COUNT},
                {"NADDONFUNCS:", long(ctx->extend.functionRowCount)},
                {"TOKENID:", long(ctx->token.id)}};
    for (const auto& r : rows) {
        snprintf(line, sizeof line, "%-22s%ld", r.label, r.value);
        PutLine(f, line);
    }
    char rest[TEXTBUF];
    // The unread rest of the line is cut to TEXTBUF - 1 characters. With the 22-column label it
    // then fits into line, which is TEXTBUF + 40 bytes long.
    lstrcpynA(rest, ctx->token.readPos ? ctx->token.readPos : "", sizeof rest);
    snprintf(line, sizeof line, "%-22s%s", "TOKENTEXT:", rest);
    PutLine(f, line);
    PutLine(f, "-------- End keyword lookup debug dump --------");
    TraceFileClose(f);
}

int TraceWriteInfo(ScriptContext* ctx, HANDLE f, int report, int parameter) {
    resultants result, object;
    ClearValue(&result);
    ClearValue(&object);
    object.ival = parameter;
    ErrorWordKeeper keep(ctx, ErrorKeep::Always);
    // The parameter travels in the integer field of a one-element argument. An answer of -999
    // means the report was not carried out and gives 0; a report that ran but left no text still
    // gives 1.
    int n = StatisticsReport(ctx, &result, report, &object, 1);
    bool written = n != -999;
    if (written && (result.type & VT_Q_TEXT) && result.text) Put(f, HeapPtr(ctx, result.text));
    ReleaseValue(ctx, &result, 0, VK_VALUE);
    keep.Restore();
    return written ? 1 : 0;
}

void TraceDumpInternalInfo(ScriptContext* ctx, const char* report, int parameter, int force) {
    HANDLE f = OpenForDump(ctx, force);
    if (f == INVALID_HANDLE_VALUE) return;
    Put(f, "\r\n");
    PutLine(f, "---------- Begin internal info dump -----------");
    // Without a report name the whole list is written and the single answers are ignored.
    // Otherwise the text must be an integer before it is converted, and both a non-number and a
    // refused report end in the same "Invalid param" line.
    if (!report || !report[0]) {
        for (int n : kAllReports) TraceWriteInfo(ctx, f, n, parameter);
    } else if (!IsIntegerText(report) || !TraceWriteInfo(ctx, f, TextToInt(report), parameter)) {
        char line[TEXTBUF + 20];
        snprintf(line, sizeof line, "Invalid param: %s", report);
        PutLine(f, line);
    }
    PutLine(f, "----------- End internal info dump ------------");
    TraceFileClose(f);
}

void TraceExtenderLoaded(ScriptContext* ctx, const char* extenderFile) {
    if (!TraceOn(ctx)) return;
    HANDLE f = TraceFileOpen(ctx);
    if (f != INVALID_HANDLE_VALUE) {
        char version[100];
        // The length 4 covers the three question marks and the zero. They stand in both when the
        // version cannot be read and when it is empty.
        if (!FileVersionText(ctx, extenderFile, version, sizeof version) || !version[0]) lstrcpynA(version, "???", 4);
        char line[MAX_PATH + 200];
        snprintf(line, sizeof line, "----- Extender loaded: %s (file version: %s)", extenderFile ? extenderFile : "",
                 version);
        PutLine(f, line);
        TraceFileClose(f);
    }
    // Unlike the dumps that keep the error word, this one clears it whenever tracing is on, even
    // if the file did not open. With tracing off the word is left alone.
    SetError(ctx, 0);
}
