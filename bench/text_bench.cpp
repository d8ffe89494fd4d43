// text_bench: the text built-ins on large inputs, called as the dispatcher
// calls them: a long item list walked item by item with ItemCount and
// ItemExtract (the way scripts loop over lists), and StrReplace on a long
// text, in the ANSI and the wide form.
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

void BiItemCount(BUILTIN_ARGS);
void BiItemExtract(BUILTIN_ARGS);
void BiStrReplace(BUILTIN_ARGS);

namespace {

ScriptContext* g_ctx;

using bench::Seconds;

void SetText(resultants* v, const std::string& s, bool wide) { bench::SetText(g_ctx, v, s, wide); }

void Drop(resultants* v) {
    if ((v->type & VT_Q_TEXT) && v->text) VFree(g_ctx, v->text);
    if ((v->type & VT_Q_WIDE) && v->wide) VFree(g_ctx, v->wide);
    ClearValue(v);
}

// Counts the items of a list of n items, then extracts every one of them.
void ItemWalk(int n, bool wide) {
    std::string list;
    for (int i = 0; i < n; ++i) {
        if (i) list += ',';
        list += "item" + std::to_string(i);
    }
    ArgumentPack pack;
    for (auto& a : pack.arg) ClearValue(&a);
    resultants r;
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    SetText(&pack.arg[1], list, wide);
    SetText(&pack.arg[2], ",", wide);
    ClearValue(&r);
    BiItemCount(g_ctx, 0, 2, &r, &pack, wide);
    int count = r.ival;
    Drop(&pack.arg[1]);
    Drop(&pack.arg[2]);
    SetText(&pack.arg[2], list, wide);
    SetText(&pack.arg[3], ",", wide);
    size_t total = 0;
    for (int i = 1; i <= count; ++i) {
        pack.arg[1].type = VT_Q_INT;
        pack.arg[1].ival = i;
        ClearValue(&r);
        BiItemExtract(g_ctx, 0, 3, &r, &pack, wide);
        total += wide ? wcslen(HeapPtrW(g_ctx, r.wide)) : strlen(HeapPtr(g_ctx, r.text));
        Drop(&r);
    }
    QueryPerformanceCounter(&t1);
    Drop(&pack.arg[2]);
    Drop(&pack.arg[3]);
    double s = Seconds(t0, t1);
    printf("  %-5s %6d items (%7zu bytes): count + every extract %8.3f s  (%6.2f us an item, %zu chars)\n",
           wide ? "wide" : "ansi", count, list.size(), s, s * 1e6 / count, total);
}

// Replaces every "ab" in a text of n repetitions of "abcdefgh" by "XYZ".
void Replace(int n, bool wide) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "abcdefgh";
    ArgumentPack pack;
    for (auto& a : pack.arg) ClearValue(&a);
    SetText(&pack.arg[1], text, wide);
    SetText(&pack.arg[2], "ab", wide);
    SetText(&pack.arg[3], "XYZ", wide);
    const int rounds = 20;
    LARGE_INTEGER t0, t1;
    size_t len = 0;
    QueryPerformanceCounter(&t0);
    for (int k = 0; k < rounds; ++k) {
        resultants r;
        ClearValue(&r);
        BiStrReplace(g_ctx, 0, 3, &r, &pack, wide);
        len = wide ? wcslen(HeapPtrW(g_ctx, r.wide)) : strlen(HeapPtr(g_ctx, r.text));
        Drop(&r);
    }
    QueryPerformanceCounter(&t1);
    for (int j = 1; j <= 3; ++j) Drop(&pack.arg[j]);
    double s = Seconds(t0, t1) / rounds;
    printf("  %-5s %8zu chars, %d hits -> %zu chars: %8.3f ms a call  (%5.2f ns a char)\n", wide ? "wide" : "ansi",
           text.size(), n, len, s * 1e3, s * 1e9 / double(text.size()));
}

}  // namespace

int main() {
    TestContext context(4u << 20, 256u << 20, 100);
    g_ctx = context.get();

    printf("text_bench: item list walked with ItemCount and ItemExtract(1..n)\n");
    for (bool wide : {false, true}) {
        ItemWalk(2000, wide);
        ItemWalk(20000, wide);
    }
    printf("text_bench: StrReplace of \"ab\" by \"XYZ\"\n");
    for (bool wide : {false, true}) {
        Replace(1 << 14, wide);
        Replace(1 << 17, wide);
    }
    return 0;
}
