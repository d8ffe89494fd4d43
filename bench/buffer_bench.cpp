// buffer_bench: the binary-buffer search, replace, checksum and compression
// built-ins over a 10 MB buffer of text, called as the router calls them.
#include "engine/builtins.h"
#include "engine/context.h"
#include "engine/heap.h"
#include "engine/hostif.h"
#include "engine/keywords.h"
#include "engine/process_state.h"
#include "bench_support.h"

#include <stdio.h>
#include <string.h>

// Times the binary-buffer handlers on one generated text. Three buffers are allocated first: data
// keeps the source text, work takes a fresh copy before each replacement and later the unpacked
// text, and packed receives the compressed form. Call collects arguments in a chain and its Run
// makes the timed handler calls. The order in main matters, since the searches, checksums and
// copies rely on the filled data buffer, and unpacking relies on the last compression.
void BiBinaryAlloc(BUILTIN_ARGS);
void BiBinaryIndex(BUILTIN_ARGS);
void BiBinaryReplace(BUILTIN_ARGS);
void BiBinaryChecksum(BUILTIN_ARGS);
void BiBinaryComp(BUILTIN_ARGS);
void BiBinaryUncomp(BUILTIN_ARGS);

namespace {

const int32_t kSize = 10 * 1024 * 1024;
ScriptContext* g_ctx;

// Seconds on the performance counter, meaningful as a difference between two calls. The frequency
// is fixed while the system runs, so it is read once and kept.
double Now() {
    static LARGE_INTEGER f;
    if (!f.QuadPart) QueryPerformanceFrequency(&f);
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / double(f.QuadPart);
}

struct Call {
    ArgumentPack pack;
    int n = 0;
    Call() {
        for (auto& a : pack.arg) ClearValue(&a);
    }
    Call& I(int32_t v) {
        // The increment comes first, so arguments start at index 1, where the handlers expect
        // them, and n ends as their count.
        resultants& a = pack.arg[++n];
        a.type = VT_Q_INT;
        a.ival = v;
        return *this;
    }
    Call& S(const char* s) {
        resultants& a = pack.arg[++n];
        a.type = VT_Q_TEXT;
        a.text = HeapDupText(g_ctx, s);
        return *this;
    }
    // Runs the handler reps times; answers the result and prints the time.
    int32_t Run(const char* what, BuiltinHandler h, int id, int reps = 1, double mb = 10.0) {
        resultants r;
        double t0 = Now();
        // Each repetition starts with an empty result and no error, so what is printed and
        // returned belongs to the last one. reps must be at least 1, as the time is divided by it.
        for (int i = 0; i < reps; ++i) {
            ClearValue(&r);
            g_ctx->err.error = 0;
            h(g_ctx, id, n, &r, &pack, 0);
            if (r.type & VT_Q_TEXT) VFree(g_ctx, r.text);
        }
        double t = (Now() - t0) / reps;
        printf("%-44s %9.2f ms  %8.1f MB/s  (result %ld, error %d)\n", what, t * 1000.0, mb / t, long(r.ival),
               int(g_ctx->err.error));
        return r.ival;
    }
};

}  // namespace

int main() {
    TestContext context(1u << 20, 64u << 20, 100);
    g_ctx = context.get();

    // The size 0 passed for the rate makes the MB/s column show 0.0, as an allocation processes no
    // text.
    int32_t data = Call().I(kSize).Run("BinaryAlloc 10 MB", BiBinaryAlloc, KW_BINARYALLOC, 1, 0);
    int32_t work = Call().I(kSize).Run("BinaryAlloc 10 MB", BiBinaryAlloc, KW_BINARYALLOC, 1, 0);
    int32_t packed = Call().I(kSize).Run("BinaryAlloc 10 MB", BiBinaryAlloc, KW_BINARYALLOC, 1, 0);
    // Words of a small vocabulary in a fixed pseudo-random order.
    BinaryBufferSlot& d = g_ctx->buffers[data - BINARY_HANDLE_BASE];
    static const char* kWords[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog ",
                                   "and ", "runs ", "away ", "from ", "a ", "big ", "red ", "barn\r\n"};
    uint32_t x = 1;
    int32_t pos = 0;
    // The longest word has 6 bytes, so the text ends 11 to 16 bytes before the end of the buffer
    // and no copy runs past it.
    while (pos < kSize - 16) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 19 choose one of the 16 words; the low bits of such a generator repeat after
        // short periods. The first x is 1103527590, which gives index 6, "lazy ".
        const char* w = kWords[(x >> 16) & 15];
        size_t n = strlen(w);
        memcpy(d.data + pos, w, n);
        pos += int32_t(n);
    }
    // Overwrites the last 8 bytes of text, so a forward search has to pass over everything before
    // offset pos - 8.
    memcpy(d.data + pos - 8, "NEEDLE!!", 8);
    d.eod = pos;
    const double mb = pos / 1048576.0;
    printf("data: %ld bytes of text\n", long(pos));

    Call().I(data).I(0).S("NEEDLE!!").I(0).Run("BinaryIndex forward, match at the end", BiBinaryIndex,
                                                KW_BINARYINDEX, 10, mb);
    Call().I(data).I(0).S("needle!!").I(0).Run("BinaryIndexNc forward, match at the end", BiBinaryIndex,
                                                KW_BINARYINDEXNC, 5, mb);
    // Starts at the last byte before the needle; with no match to stop it, the search has the
    // whole text to go through.
    Call().I(data).I(pos - 9).S("zebra").I(1).Run("BinaryIndex backward, no match", BiBinaryIndex,
                                                   KW_BINARYINDEX, 5, mb);
    Call().I(data).I(0).Run("BinaryChecksum MD5", BiBinaryChecksum, KW_BINARYCHECKSUM, 3, mb);
    Call().I(data).I(2).Run("BinaryChecksum CRC-32", BiBinaryChecksum, KW_BINARYCHECKSUM, 3, mb);

    // Replacements on a fresh copy each time: same length, growing, shrinking.
    BinaryBufferSlot& w = g_ctx->buffers[work - BINARY_HANDLE_BASE];
    struct {
        const char *what, *from, *to;
        int matchCase;
    } repl[] = {
        {"BinaryReplace 'fox ' -> 'cat ' (same length)", "fox ", "cat ", 1},
        {"BinaryReplace 'barn' -> 'ba' (shrinking)", "barn", "ba", 1},
        {"BinaryReplace 'a ' -> 'an ' (growing, no room)", "a ", "an ", 1},
        {"BinaryReplace 'QUICK' -> 'slow', ignoring case", "QUICK", "slow", 0},
        {"BinaryReplace 'zebra' -> 'x' (no match)", "zebra", "x", 1},
    };
    for (auto& r : repl) {
        memcpy(w.data, d.data, size_t(pos));
        // Clears what an earlier replacement may have left behind the text, so each case starts
        // from the same bytes.
        memset(w.data + pos, 0, size_t(kSize - pos));
        w.eod = pos;
        Call().I(work).S(r.from).S(r.to).I(r.matchCase).Run(r.what, BiBinaryReplace, KW_BINARYREPLACE, 1, mb);
    }

    Call().I(data).I(packed).I(-1).Run("BinaryComp 10 MB, default level", BiBinaryComp, KW_BINARYCOMP, 1, mb);
    Call().I(data).I(packed).I(1).Run("BinaryComp 10 MB, level 1", BiBinaryComp, KW_BINARYCOMP, 1, mb);
    // Runs last of the three because each compression writes to packed: this length and this
    // content are what the unpacking below takes.
    int32_t len = Call().I(data).I(packed).I(9).Run("BinaryComp 10 MB, level 9", BiBinaryComp, KW_BINARYCOMP, 1, mb);
    printf("compressed to %ld bytes (%.1f%%)\n", long(len), 100.0 * len / pos);
    Call().I(packed).I(work).Run("BinaryUncomp back to 10 MB", BiBinaryUncomp, KW_BINARYUNCOMP, 3, mb);
    printf("round trip %s\n", w.eod == pos && memcmp(w.data, d.data, size_t(pos)) == 0 ? "identical" : "DIFFERENT");
    return 0;
}
