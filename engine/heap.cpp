// heap.cpp: the string heap allocator (VMalloc, VFree, HeapArenaInit).
#include "engine/heap.h"
#include "engine/errors.h"
#include "engine/fast_text.h"
#include "engine/messages.h"

#include <string.h>
#include <wchar.h>

namespace {

// Header words of the region; the free-list head is a node at offset 0 whose
// next and prev lie at 8 and 12, like those of every free block.
constexpr uint32_t kRover = 28;

// Links and block positions are offsets from the heap base. Offset 0 is the list head and never a
// block, so 0 also serves as "none".
inline uint32_t& W(ScriptContext* ctx, uint32_t off) {
    return *reinterpret_cast<uint32_t*>(ctx->heap.base + off);
}
inline uint32_t& Next(ScriptContext* ctx, uint32_t node) { return W(ctx, node + 8); }
inline uint32_t& Prev(ScriptContext* ctx, uint32_t node) { return W(ctx, node + 12); }

void Unlink(ScriptContext* ctx, uint32_t b) {
    uint32_t n = Next(ctx, b), p = Prev(ctx, b);
    Next(ctx, p) = n;
    Prev(ctx, n) = p;
    // The rover must stay on a listed node, so it falls back to the head when its block leaves the
    // list.
    if (W(ctx, kRover) == b) W(ctx, kRover) = 0;
}

// The size is repeated just before the closing tag so that VFree, standing at the block after this
// one, can step back to its start. The list links are left to the caller.
void MarkFree(ScriptContext* ctx, uint32_t b, uint32_t size) {
    W(ctx, b) = HEAP_TAG_FREE;
    W(ctx, b + 4) = size;
    W(ctx, b + size - 8) = size;
    W(ctx, b + size - 4) = HEAP_TAG_FREE;
}

int ReportDamage(ScriptContext* ctx, int textId) {
    char title[256], text[256];
    LoadMyString(ctx, ctx->host.libraryModule, MSG_INTERNAL_DYNALLOC_ERROR, title, sizeof title);
    LoadMyString(ctx, ctx->host.libraryModule, textId, text, sizeof text);
    return MessageBoxOrLog(ctx, GetFocus(), text, title, MB_SETFOREGROUND);
}

// Commits more of the reserved region and frees the new stretch into the
// list. Answers false when the heap cannot grow.
bool Grow(ScriptContext* ctx, uint32_t c) {
    HostHeapInfo* info = ctx->heap.hostInfo;
    if (!info) return false;
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    // The sum is made in 64 bits so that it cannot wrap before the limit test. With 65536 bytes
    // committed, c = 16 and 4096-byte pages, 98320 is rounded up to 102400.
    uint64_t want = uint64_t(info->committedSize) + c + 32768;
    uint64_t page = si.dwPageSize ? si.dwPageSize : 4096;
    want = (want + page - 1) / page * page;
    if (want > 0x7FFFFFFFu) return false;
    // The whole range is committed again from its base; pages already committed keep their
    // contents.
    if (!VirtualAlloc(ctx->heap.commitBase, SIZE_T(want), MEM_COMMIT, PAGE_READWRITE)) {
        DWORD code = GetLastError();
        if (code != ERROR_NOT_ENOUGH_MEMORY) {
            char text[16];
            wsprintfA(text, "%lu", code);
            MessageBoxOrLog(ctx, GetFocus(), text, "VMalloc error - VirtualAlloc failed", MB_SETFOREGROUND);
        }
        return false;
    }
    info->committedBase = ctx->heap.commitBase;
    info->committedSize = uint32_t(want);
    uint32_t s0 = ctx->heap.sentinel;
    // This is 12 bytes less than the smallest growth asked for, which leaves room for the new
    // sentinel tag behind the block.
    uint32_t size = c + 32756;
    W(ctx, s0) = HEAP_TAG_USED;
    W(ctx, s0 + 4) = size;
    W(ctx, s0 + size - 4) = HEAP_TAG_USED;
    ctx->heap.sentinel = s0 + size;
    W(ctx, ctx->heap.sentinel) = HEAP_TAG_USED;
    // The stretch was dressed as a used block from the old sentinel on, so freeing it joins it to
    // a free block before it and puts it first on the list.
    VFree(ctx, s0 + 8);
    return true;
}

}  // namespace

void HeapArenaInit(ScriptContext* ctx, uint32_t size) {
    // A new heap: no text of it is known yet.
    ++ctx->run.textSerial;
    ctx->run.appendBlock = 0;
    W(ctx, 0) = HEAP_TAG_USED;
    W(ctx, 4) = 0;
    W(ctx, 8) = HEAP_HEADER;
    W(ctx, 12) = HEAP_HEADER;
    W(ctx, 16) = HEAP_TAG_USED;
    W(ctx, 20) = HEAP_TAG_USED;
    W(ctx, 24) = 0;
    W(ctx, kRover) = HEAP_HEADER;
    W(ctx, 36) = HEAP_TAG_USED;
    MarkFree(ctx, HEAP_HEADER, size - 56);
    // The only free block links to the head both ways, and the head's words 8 and 12 point back at
    // it: the list is a ring through offset 0.
    Next(ctx, HEAP_HEADER) = 0;
    Prev(ctx, HEAP_HEADER) = 0;
    ctx->heap.sentinel = size - 16;
    // The used tag here keeps VFree from merging past the end of the heap.
    W(ctx, size - 16) = HEAP_TAG_USED;
}

extern "C" uint32_t __cdecl VMalloc(ScriptContext* ctx, uint32_t n) {
    if (!ctx || !ctx->heap.base || n > 0x7FFF0000u) return 0;
    // Twelve bytes of overhead (tag, size, closing tag) are added and the sum rounded up to a
    // multiple of 4: n = 6 gives 20.
    uint32_t c = (n + 15) & ~3u;
    if (c < HEAP_MIN_BLOCK) c = HEAP_MIN_BLOCK;

    // The search goes on after the last block found too small. Meeting the head once means
    // wrapping to the start; meeting it twice means the whole list was tried, and the heap must
    // grow.
    uint32_t cur = W(ctx, kRover);
    int headSeen = 0;
    for (;;) {
        uint32_t b = Next(ctx, cur);
        if (b == 0) {
            if (++headSeen == 2) {
                if (!Grow(ctx, c)) return 0;
                // The grown stretch is now first on the list and always fits.
                cur = 0;
                headSeen = 1;
                continue;
            }
            cur = 0;
            continue;
        }
        uint32_t s = W(ctx, b + 4);
        if (s < c) {
            W(ctx, kRover) = b;
            cur = b;
            continue;
        }
        uint32_t r = s - c;
        uint32_t used;
        if (r < HEAP_MIN_BLOCK) {
            Unlink(ctx, b);
            used = b;
            // A rest too small to be a free block stays with the caller. The full size must be
            // recorded, since VFree finds the right neighbour by it.
            c = s;
        } else {
            W(ctx, b + 4) = r;
            W(ctx, b + r - 8) = r;
            W(ctx, b + r - 4) = HEAP_TAG_FREE;
            // The used part is cut from the high end, so the free rest keeps its offset and its
            // links. A block of 200 at b with c = 48 leaves 152 free and is used from b + 152.
            used = b + r;
        }
        W(ctx, used) = HEAP_TAG_USED;
        W(ctx, used + 4) = c;
        W(ctx, used + c - 4) = HEAP_TAG_USED;
        return used + 8;
    }
}

extern "C" int __cdecl VFree(ScriptContext* ctx, uint32_t p) {
    if (!ctx || !ctx->heap.base || p == 0) return 1;
    ++ctx->run.textSerial;  // (a block may come back to another text)
    uint32_t b = p - 8;
    uint32_t s = W(ctx, b + 4);
    // Both neighbours are checked before anything changes, so a damaged tag
    // leaves the list as it was.
    uint32_t leftTag = W(ctx, b - 4);
    if (leftTag != HEAP_TAG_FREE && leftTag != HEAP_TAG_USED) return ReportDamage(ctx, MSG_TAG_OVERWRITE_1);
    uint32_t rightTag = W(ctx, b + s);
    if (rightTag != HEAP_TAG_FREE && rightTag != HEAP_TAG_USED) return ReportDamage(ctx, MSG_TAG_OVERWRITE_2);

    if (leftTag == HEAP_TAG_FREE) {
        // The word at b - 8 is a size only when the left block is free. With b = 400, s = 64 and a
        // left size of 120, the joined block starts at 280 with size 184, and b + s is still 464,
        // where the right neighbour begins.
        uint32_t l = b - W(ctx, b - 8);
        Unlink(ctx, l);
        s += W(ctx, l + 4);
        b = l;
    }
    if (rightTag == HEAP_TAG_FREE) {
        uint32_t r = b + s;
        Unlink(ctx, r);
        s += W(ctx, r + 4);
    }
    MarkFree(ctx, b, s);
    // The first block is read only now, because the unlinking above may have changed it. On an
    // empty list it is 0, and the head's own prev is set.
    uint32_t first = Next(ctx, 0);
    Next(ctx, b) = first;
    Prev(ctx, b) = 0;
    Prev(ctx, first) = b;
    Next(ctx, 0) = b;
    return 1;
}

// A negative len measures the text. The result is an offset to be given back through VFree, or 0
// when the heap is full.
uint32_t HeapDupText(ScriptContext* ctx, const char* text, int len) {
    if (!text) text = "";
    if (len < 0) len = int(QStrLen(text));
    uint32_t off = VMalloc(ctx, uint32_t(len) + 1);
    if (!off) return 0;
    char* d = HeapPtr(ctx, off);
    memcpy(d, text, size_t(len));
    d[len] = 0;
    return off;
}

uint32_t HeapDupWide(ScriptContext* ctx, const wchar_t* text, int len) {
    if (!text) text = L"";
    if (len < 0) len = int(wcslen(text));
    // len counts characters, not bytes: three characters ask for 8 bytes with the terminator.
    uint32_t off = VMalloc(ctx, uint32_t(len) * 2 + 2);
    if (!off) return 0;
    wchar_t* d = HeapPtrW(ctx, off);
    memcpy(d, text, size_t(len) * 2);
    d[len] = 0;
    return off;
}
