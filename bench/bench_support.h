// bench_support.h: what the benchmark programs share: an in-process context,
// a timer, and values made from texts.
#pragma once
#include "engine/heap.h"
#include "engine/values.h"
#include "../tests/unit/test_context.h"

#include <string>

namespace bench {

// Seconds between two performance-counter readings.
inline double Seconds(LARGE_INTEGER a, LARGE_INTEGER b) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
}

// A value holding the text s, as an ANSI or a wide text.
inline void SetText(ScriptContext* ctx, resultants* v, const std::string& s, bool wide) {
    ClearValue(v);
    if (wide) {
        std::wstring w(s.begin(), s.end());
        v->type = VT_Q_WIDE;
        v->wide = HeapDupWide(ctx, w.c_str());
    } else {
        v->type = VT_Q_TEXT;
        v->text = HeapDupText(ctx, s.c_str());
    }
}

}  // namespace bench
