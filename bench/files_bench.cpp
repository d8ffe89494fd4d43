// files_bench: a file of 100,000 lines written and read back line by line
// with FileWrite and FileRead (ANSI and UTF-16, with the default read
// buffer and with smaller ones), and the same text written and read whole
// with FilePut and FileGet, called as the dispatcher calls the handlers.
#include "engine/builtins.h"
#include "engine/context.h"
#include "engine/heap.h"
#include "engine/hostif.h"
#include "engine/process_state.h"
#include "engine/values.h"
#include "bench_support.h"

#include <stdio.h>
#include <string.h>
#include <string>

// Times the file handlers on one temporary file. LineFile writes kLines lines one call at a time,
// reopens the file and reads up to the end marker; WholeFile moves the same lines in a single call
// each way and compares the content. Open, Close, SetText, SetInt and Drop prepare and release the
// handler arguments. All of it shares g_ctx and g_path, which main sets before the first run.
void BiFileOpen(BUILTIN_ARGS);
void BiFileRead(BUILTIN_ARGS);
void BiFileWrite(BUILTIN_ARGS);
void BiFileClose(BUILTIN_ARGS);
void BiFilePut(BUILTIN_ARGS);
void BiFileGet(BUILTIN_ARGS);

namespace {

ScriptContext* g_ctx;
const int kLines = 100000;
char g_path[MAX_PATH];

using bench::Seconds;

void SetText(resultants* v, const std::string& s, bool wide) { bench::SetText(g_ctx, v, s, wide); }
// Writes just the number; the type stays as ClearValue leaves it.
void SetInt(resultants* v, int32_t i) {
    ClearValue(v);
    v->ival = i;
}
// Frees whichever text form the value holds, then clears it, so dropping the same value twice does
// not free twice.
void Drop(resultants* v) {
    if ((v->type & VT_Q_TEXT) && v->text) VFree(g_ctx, v->text);
    if ((v->type & VT_Q_WIDE) && v->wide) VFree(g_ctx, v->wide);
    ClearValue(v);
}
std::string Line(int i) { return "line " + std::to_string(i) + " of the benchmark file, some words to read"; }

int32_t Open(const char* mode, int wide) {
    ArgumentPack pack;
    for (auto& a : pack.arg) ClearValue(&a);
    SetText(&pack.arg[1], g_path, true);
    SetText(&pack.arg[2], mode, false);
    SetInt(&pack.arg[3], wide);
    resultants r;
    ClearValue(&r);
    BiFileOpen(g_ctx, 470, 3, &r, &pack, 0);
    Drop(&pack.arg[1]);
    Drop(&pack.arg[2]);
    if (g_ctx->err.error) printf("  FileOpen failed: %d\n", g_ctx->err.error);
    return r.ival;
}
void Close(int32_t h) {
    ArgumentPack pack;
    for (auto& a : pack.arg) ClearValue(&a);
    SetInt(&pack.arg[1], h);
    resultants r;
    ClearValue(&r);
    BiFileClose(g_ctx, 445, 1, &r, &pack, 0);
}

void LineFile(bool utf16, int bufferSize) {
    // Set before the file is opened, and it stays in the context until the next call changes it.
    g_ctx->settings.fileReadBufferSize = bufferSize;
    LARGE_INTEGER t0, t1, t2;
    QueryPerformanceCounter(&t0);
    int32_t h = Open("WRITE", utf16);
    ArgumentPack pack;
    for (auto& a : pack.arg) ClearValue(&a);
    SetInt(&pack.arg[1], h);
    resultants r;
    for (int i = 0; i < kLines; ++i) {
        // Building and freeing each line's text is part of the measured write time.
        SetText(&pack.arg[2], Line(i), false);
        ClearValue(&r);
        BiFileWrite(g_ctx, 486, 2, &r, &pack, 0);
        Drop(&pack.arg[2]);
    }
    Close(h);
    QueryPerformanceCounter(&t1);
    // Passes 0 as the third argument even for a file written as UTF-16.
    h = Open("READ", 0);
    SetInt(&pack.arg[1], h);
    int lines = 0;
    size_t chars = 0;
    for (;;) {
        ClearValue(&r);
        BiFileRead(g_ctx, 474, 1, &r, &pack, 0);
        if (g_ctx->err.error) break;
        const char* t = HeapPtr(g_ctx, r.text);
        // The end arrives as a text, not as an error. No written line can be mistaken for it,
        // since each begins with "line ". The marker is not counted, but its text is still dropped
        // before the loop ends.
        bool eof = strcmp(t, "*EOF*") == 0;
        if (!eof) {
            ++lines;
            chars += strlen(t);
        }
        Drop(&r);
        if (eof) break;
    }
    Close(h);
    QueryPerformanceCounter(&t2);
    // Read after both handles were closed, so the size covers all that was written.
    WIN32_FILE_ATTRIBUTE_DATA ad;
    GetFileAttributesExA(g_path, GetFileExInfoStandard, &ad);
    printf("  %-6s buffer %6d: FileWrite %7.3f s, FileRead %7.3f s (%d lines, %zu chars, file %lu bytes)%s\n",
           utf16 ? "UTF-16" : "ANSI", bufferSize, Seconds(t0, t1), Seconds(t1, t2), lines, chars,
           ad.nFileSizeLow, lines == kLines ? "" : "  LINES MISSING");
}

void WholeFile() {
    std::string text;
    // Joined before the clock starts. With two bytes of line end each, the text has 5,388,890
    // bytes.
    for (int i = 0; i < kLines; ++i) text += Line(i) + "\r\n";
    ArgumentPack pack;
    for (auto& a : pack.arg) ClearValue(&a);
    LARGE_INTEGER t0, t1, t2;
    QueryPerformanceCounter(&t0);
    SetText(&pack.arg[1], g_path, true);
    SetText(&pack.arg[2], text, false);
    resultants r;
    ClearValue(&r);
    BiFilePut(g_ctx, 472, 2, &r, &pack, 0);
    int written = r.ival;
    Drop(&pack.arg[2]);
    QueryPerformanceCounter(&t1);
    ClearValue(&r);
    BiFileGet(g_ctx, 456, 1, &r, &pack, 0);
    QueryPerformanceCounter(&t2);
    size_t got = r.text ? strlen(HeapPtr(g_ctx, r.text)) : 0;
    // The lengths are compared first, so memcmp runs only when both sides have got bytes.
    bool same = got == text.size() && memcmp(HeapPtr(g_ctx, r.text), text.data(), got) == 0;
    Drop(&r);
    // The path is kept until here because FilePut and FileGet both take it as argument 1.
    Drop(&pack.arg[1]);
    printf("  FilePut %7.3f s (%d bytes), FileGet %7.3f s (%zu bytes)%s\n", Seconds(t0, t1), written,
           Seconds(t1, t2), got, same ? "" : "  CONTENT DIFFERS");
}

}  // namespace

int main() {
    TestContext context(16u << 20, 256u << 20, 100);
    g_ctx = context.get();

    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // The process id in the name keeps two runs at the same time from sharing a file.
    snprintf(g_path, sizeof g_path, "%sqel_files_bench_%lu.txt", temp, GetCurrentProcessId());

    printf("files_bench: %d lines written with FileWrite and read back with FileRead\n", kLines);
    LineFile(false, -2);
    LineFile(false, 4096);
    LineFile(false, 512);
    LineFile(true, -2);
    LineFile(true, 4096);
    printf("files_bench: the same text (CR LF lines) with FilePut and FileGet\n");
    WholeFile();
    DeleteFileA(g_path);
    return 0;
}
