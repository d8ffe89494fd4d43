// call_stack.cpp: what a running context looks like from outside: the
// structure-stack frames as lines (for people, or TAB-separated for
// programs), the whole listing, and the numbered statistics report that
// IntControl 77 and the trace's internal-information dump answer.
#include "engine/call_stack.h"
#include "com/com_services.h"
#include "engine/errors.h"
#include "engine/heap.h"
#include "engine/keywords.h"
#include "engine/statement_driver.h"
#include "engine/trace.h"
#include "engine/udf.h"
#include "engine/values.h"

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

// Turns a context's state into text or numbers for diagnosis. StatisticsReport tries a request
// first as a number, then as a list, and then as the two listings that are built as whole texts
// (62 and 72). Request 72 goes through CallStackList, which calls CallStackLine twice for each
// frame, once to measure and once to write. Two forms run through the code: one for people, with
// headings and line breaks, and one for programs, with bare values and separators. Every text ends
// up as the value in result, while the int answered is a count, a number or a success flag.
const int kLineMax = 1280;

// Frames that exist: the stack may stand one above its limit.
int FrameCount(ScriptContext* ctx) {
    // A negative depth counts as no frames, and a larger one is cut so that loops over run.stack
    // stay within MAX_FRAMES + 1 entries.
    int d = ctx->run.depth;
    if (d < 0) return 0;
    return d > MAX_FRAMES + 1 ? MAX_FRAMES + 1 : d;
}

// Kinds below 1000 index the keyword table directly; the larger ones are frame marks with fixed
// names here. out needs room for 15 bytes: at most 14 characters and the null, which matches the
// 14-wide column of the display line.
void KindName(ScriptContext* ctx, const StructureFrame* f, char* out) {
    int kind = f->kind;
    const char* name = "<unknown>";
    if (kind >= 0 && kind < 1000 && kind < KEYWORD_COUNT) {
        lstrcpynA(out, kKeywordTable[kind].name, 15);
        return;
    }
    switch (kind) {
    case 10001: name = "if"; break;
    case 10002: name = "else"; break;
    case 29000: case 29001: case 29003: name = "gosub"; break;
    case 29500:
        // One kind covers all calls into user functions made this way, so the resume field tells
        // them apart.
        switch (f->resume) {
        case 0: name = "<udf>"; break;
        case 1: name = "<dlg_callback>"; break;
        case 2: name = "<err_handler>"; break;
        case 3: name = "<com_event>"; break;
        default: name = "<callback>"; break;
        }
        break;
    default: break;
    }
    (void)ctx;
    lstrcpynA(out, name, 15);
}

// The base name of a path with its extension, cut to 20 bytes.
void ShortFileName(const char* path, char* out) {
    const char* name = path;
    // CharNextA steps over whole double-byte characters, so a trail byte that equals a backslash
    // is not taken for a separator. A path without separators is its own base name.
    for (const char* p = path; *p; p = CharNextA(p))
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    lstrcpynA(out, name, 21);
}

// A list built for a list request: items joined by the separator.
struct ListText {
    // Grows as items are added. In data form it ends in a tab after each item, and AnswerList
    // takes the last one off.
    std::string text;
    bool textForm;
    void Header(const char* h) {
        if (textForm) text += h;
    }
    void Item(const char* s) {
        // Puts a blank line between the heading and the first item; an empty list shows the
        // heading alone.
        if (textForm && !any) text += "\r\n";
        any = true;
        text += s;
        text += textForm ? "\r\n" : "\t";
    }
    // Set by the first item, whatever the form.
    bool any = false;
};

void RowText(const KeywordRecord& r, bool textForm, char* out, int size) {
    // Data form parts the fields with byte 255, because the tab already parts one row from the
    // next.
    char sep = textForm ? ' ' : char(255);
    char name[35];
    // The name is copied by its length and ended here, so the table's copy need not be
    // null-terminated. At most 33 characters are taken: a length of 40 gives 33, and the null goes
    // to name[33].
    int n = r.nameLen < 34 ? r.nameLen : 33;
    memcpy(name, r.name, size_t(n));
    name[n] = 0;
    snprintf(out, size_t(size), "%d%c%d%c%08lX%08lX%c%lX%c%d%c%s", int(r.id), sep, int(r.kind), sep,
             (unsigned long)r.argHigh, (unsigned long)r.argLow, sep, (unsigned long)r.counts, sep, int(r.nameLen),
             sep, name);
}

int AnswerList(ScriptContext* ctx, resultants* result, ListText& list) {
    // Drops the separator after the last item, so that "a\tb\t" becomes "a\tb"; an empty list
    // stays an empty text.
    if (!list.textForm && !list.text.empty() && list.text.back() == '\t') list.text.pop_back();
    // The old value is released before ClearValue wipes the fields that refer to it.
    ReleaseValue(ctx, result, 0, VK_VALUE);
    ClearValue(result);
    if (!SetResultText(ctx, result, list.text.c_str(), int(list.text.size()))) return 0;
    return 1;
}

bool ListRequest(ScriptContext* ctx, int request, ListText& list) {
    char row[200];
    switch (request) {
    case 12: {
        list.Header("List of variables assigned:\r\n");
        const VarEntry* t = ctx->host.varTable;
        // Walks the whole capacity, since free slots may lie between used ones. A missing table
        // gives an empty list.
        for (int i = 0; t && i < ctx->vars.capacity; ++i)
            if (t[i].value.type != 0 && t[i].name[0]) {
                char name[32];
                lstrcpynA(name, t[i].name, sizeof name);
                list.Item(name);
            }
        return true;
    }
    case 42:
        list.Header("List of extenders loaded:\r\n");
        for (const ExtenderSlot& s : ctx->extend.extenders)
            if (s.module) {
                // Starts out empty, so a module whose path cannot be read still gives an item, an
                // empty one.
                char path[MAX_PATH] = "";
                GetModuleFileNameA(s.module, path, sizeof path);
                list.Item(path);
            }
        return true;
    case 100:
        list.Header("List of QEL function table entries:\r\n");
        for (int i = 0; i < KEYWORD_COUNT; ++i) {
            RowText(kKeywordTable[i], list.textForm, row, sizeof row);
            list.Item(row);
        }
        return true;
    case 101: {
        list.Header("List of parent application function table entries:\r\n");
        const KeywordRecord* t = ctx->host.hostFunctionTable;
        // The host's table ends at the first row with a zero name length, or after the last host
        // id if there is no such row.
        for (int i = 0; t && i <= HOST_ID_LAST - HOST_ID_BASE && t[i].nameLen != 0; ++i) {
            RowText(t[i], list.textForm, row, sizeof row);
            list.Item(row);
        }
        return true;
    }
    case 102: {
        list.Header("List of loaded extender function table entries:\r\n");
        // The count is held to the table's size before it bounds the loop over the locked rows.
        uint32_t rows = ctx->extend.functionRowCount;
        if (rows > EXTENDER_ROWS) rows = EXTENDER_ROWS;
        const KeywordRecord* t =
            rows && ctx->extend.functionRows ? static_cast<const KeywordRecord*>(GlobalLock(ctx->extend.functionRows))
                                             : nullptr;
        if (t) {
            for (uint32_t i = 0; i < rows; ++i) {
                RowText(t[i], list.textForm, row, sizeof row);
                list.Item(row);
            }
            // The rows can be unlocked at once, as RowText has copied what it needs into the list.
            GlobalUnlock(ctx->extend.functionRows);
        }
        return true;
    }
    case 103:
        list.Header("List of UDF's:\r\n");
        for (int i = 0; i < ctx->udf.functionCount && i < MAX_UDF; ++i) {
            UdfDescriptor* d = UdfAt(ctx, i);
            if (d) list.Item(d->name);
        }
        return true;
    default: return false;
    }
}

// The number of a number request; false when the request is none.
bool NumberRequest(ScriptContext* ctx, int request, const resultants* object, long* n, const char** format) {
    int vars = 0, free = 0;
    // The variable table is scanned just for the two requests that need it; the handle, buffer and
    // extender tables are counted for each request.
    if (request == 10 || request == 11) {
        const VarEntry* t = ctx->host.varTable;
        for (int i = 0; t && i < ctx->vars.capacity; ++i) (t[i].value.type ? vars : free)++;
    }
    int files = 0, buffers = 0, extenders = 0;
    for (const FileHandleSlot& f : ctx->files)
        if (f.handle) ++files;
    for (const BinaryBufferSlot& b : ctx->buffers)
        if (b.block) ++buffers;
    for (const ExtenderSlot& s : ctx->extend.extenders)
        if (s.module) ++extenders;
    long functions = long(ctx->extend.functionRowCount);
    int depth = FrameCount(ctx);
    (void)object;
    switch (request) {
    case 0:
        *n = ctx->heap.hostInfo ? long(ctx->heap.hostInfo->committedSize) : 0;
        *format = "Total memory allocated for strings, in bytes: %ld\r\n";
        return true;
    case 10: *n = vars; *format = "Number of variables assigned: %ld\r\n"; return true;
    case 11: *n = free; *format = "Number of variable slots available: %ld\r\n"; return true;
    case 20: *n = files; *format = "Number of files open: %ld\r\n"; return true;
    // Free slots are derived, not counted: with 3 files open the answer is FILE_SLOTS - 3.
    case 21: *n = FILE_SLOTS - files; *format = "Number of file slots available: %ld\r\n"; return true;
    case 30: *n = buffers; *format = "Number of binary buffers open: %ld\r\n"; return true;
    case 31: *n = BINARY_SLOTS - buffers; *format = "Number of binary buffer slots available: %ld\r\n"; return true;
    case 40: *n = extenders; *format = "Number of extenders loaded: %ld\r\n"; return true;
    case 41: *n = EXTENDER_SLOTS - extenders; *format = "Number of extender slots available: %ld\r\n"; return true;
    case 50: *n = functions; *format = "Number of extender functions loaded: %ld\r\n"; return true;
    case 51:
        *n = EXTENDER_ROWS - functions;
        *format = "Number of extender function slots available: %ld\r\n";
        return true;
    // COM objects are counted by the COM part.
    case 60: *n = ComObjectCount(ctx); *format = "Number of OLE objects open: %ld\r\n"; return true;
    case 61: *n = -1; *format = "Number of OLE object slots available: %ld\r\n"; return true;
    // The object's ival picks the COM object to ask about; without an object the number 0 is
    // passed.
    case 63:
        *n = ComObjectRefCount(ctx, object ? object->ival : 0);
        *format = "Reference count of specified OLE object: %ld\r\n";
        return true;
    case 70: *n = depth; *format = "Current structure depth: %ld\r\n"; return true;
    // FrameCount never answers more than MAX_FRAMES + 1, so this cannot fall below 0.
    case 71: *n = MAX_FRAMES + 1 - depth; *format = "Current structure slots remaining: %ld\r\n"; return true;
    case 80: *n = ctx->udf.callNesting; *format = "Current Call level depth: %ld\r\n"; return true;
    case 90: *n = ctx->udf.functionCount; *format = "Number of UDF's defined: %ld\r\n"; return true;
    case 91: *n = MAX_UDF - ctx->udf.functionCount; *format = "Number of UDF slots available: %ld\r\n"; return true;
    // DDE conversations are kept by the DDE client; none is open until it exists.
    case 110: *n = 0; *format = "Number of DDE conversations open: %ld\r\n"; return true;
    case 111: *n = 10; *format = "Number of DDE conversations available: %ld\r\n"; return true;
    default: return false;
    }
}

}  // namespace

void CallStackLine(ScriptContext* ctx, int index, const StructureFrame* frame, char* out, int size, int display) {
    if (!out || size <= 0) return;
    // out is a valid empty string from here on, so a caller may measure it even when frame is
    // null.
    out[0] = 0;
    if (!frame) return;
    char kind[16];
    KindName(ctx, frame, kind);
    char file[MAX_PATH] = "";
    char text[256] = "";
    long line = 0;
    if (frame->buffer && GlobalSize(frame->buffer)) {
        line = LocateScriptLine(ctx, frame->buffer, frame->linePos, file, sizeof file, text, sizeof text, nullptr,
                                nullptr, frame->function, frame->bodyFlag);
        WriteJumpMarkers(text);
    }
    char row[kLineMax + MAX_PATH + 64];
    if (display) {
        char shown[40];
        // Keeps the text within its 32-byte column: 32 bytes fit whole, while 40 are cut to 29 and
        // "..." is added.
        if (strlen(text) > 32) {
            memcpy(shown, text, 29);
            strcpy(shown + 29, "...");
        } else {
            strcpy(shown, text);
        }
        char base[21];
        ShortFileName(file, base);
        snprintf(row, sizeof row, "%3d %-14s %6ld %-32s %s", index + 1, kind, line, shown, base);
    } else {
        // Data form keeps the statement text and path as they were found, without the display
        // cuts.
        snprintf(row, sizeof row, "%d\t%s\t%ld\t%s\t%s", index + 1, kind, line, text, file);
    }
    // The row is built in a larger buffer first, so a small out only shortens the end of the line.
    lstrcpynA(out, row, size);
}

// Measures all lines, allocates once and then writes them. The old contents of result are
// overwritten without a release, so the caller has to pass a cleared value.
int CallStackList(ScriptContext* ctx, resultants* result, int display, int crlf) {
    int depth = FrameCount(ctx);
    char line[kLineMax + 1];
    size_t total = 0;
    for (int i = 0; i < depth; ++i) {
        CallStackLine(ctx, i, &ctx->run.stack[i], line, sizeof line, display);
        // Counts each line with its line end. Three lines of 60 bytes with crlf make 3 * 62 = 186,
        // and 187 bytes are allocated with the null.
        total += strlen(line) + 1 + (crlf ? 1 : 0);
    }
    uint32_t off = VMalloc(ctx, uint32_t(total + 1));
    if (!off) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return 0;
    }
    char* p = HeapPtr(ctx, off);
    size_t at = 0;
    p[0] = 0;
    for (int i = 0; i < depth; ++i) {
        CallStackLine(ctx, i, &ctx->run.stack[i], line, sizeof line, display);
        size_t n = strlen(line);
        if (at + n + 2 > total + 1) break;  // a frame changed between the passes
        memcpy(p + at, line, n);
        at += n;
        if (crlf) p[at++] = '\r';
        p[at++] = '\n';
    }
    // Takes off the last line end, so the lines are joined and not each ended.
    if (at && p[at - 1] == '\n') --at;
    if (crlf && at && p[at - 1] == '\r') --at;
    p[at] = 0;
    result->text = off;
    result->type = VT_Q_TEXT;
    return depth;
}

// In number requests the answer is the number itself, so 0 can be a true count as well as a
// failure; the context's error tells which.
int StatisticsReport(ScriptContext* ctx, resultants* result, int request, resultants* object, int textForm) {
    long n = 0;
    const char* format = nullptr;
    if (NumberRequest(ctx, request, object, &n, &format)) {
        // Plain number requests leave result untouched.
        if (!textForm) return int(n);
        snprintf(ctx->text.traceLine, sizeof ctx->text.traceLine, format, n);
        ReleaseValue(ctx, result, 0, VK_VALUE);
        ClearValue(result);
        if (!SetResultText(ctx, result, ctx->text.traceLine)) return 0;
        return int(n);
    }
    ListText list;
    list.textForm = textForm != 0;
    if (ListRequest(ctx, request, list)) return AnswerList(ctx, result, list);

    if (request == 62 || request == 72) {
        // The listing is built in a value of its own, so result keeps its old contents if building
        // fails.
        resultants inner;
        ClearValue(&inner);
        if (request == 72) {
            CallStackList(ctx, &inner, textForm ? 1 : 0, textForm ? 1 : 0);
            // The answer cannot show a failure, since an empty stack also gives 0, so the error
            // word is checked.
            if (HasError(ctx)) return 0;
        } else {
            ComObjectList(ctx, textForm ? 1 : 0, &inner);
            if (HasError(ctx)) return 0;
        }
        // Here the text's ownership passes from inner to result, which is why inner is not
        // released on this path.
        if (!textForm) {
            ReleaseValue(ctx, result, 0, VK_VALUE);
            *result = inner;
            return 1;
        }
        std::string text = request == 62 ? "List of OLE objects:\r\n" : "List of structure stack info:\r\n";
        // Text offset 0 means there is no text, and then only the heading is answered.
        const char* body = inner.text ? HeapPtr(ctx, inner.text) : "";
        if (body[0]) {
            text += "\r\n";
            text += body;
            text += "\r\n";
        }
        // The body has been copied into text by now, so releasing inner cannot take it away.
        ReleaseValue(ctx, &inner, 0, VK_VALUE);
        ReleaseValue(ctx, result, 0, VK_VALUE);
        ClearValue(result);
        if (!SetResultText(ctx, result, text.c_str(), int(text.size()))) return 0;
        return 1;
    }

    // An unknown request in text form answers -999 and sets no error; in plain form it sets one
    // and answers 0.
    if (textForm) return -999;
    SetError(ctx, MSG_INTCONTROL_77_INVALID_REQUEST);
    return 0;
}
