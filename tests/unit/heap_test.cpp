// Unit tests of the string heap: layout of a fresh region, splitting,
// merging, growth within the reservation, and the damaged-tag report.
#include <gtest/gtest.h>

#include "engine/heap.h"
#include "test_context.h"

#include <string.h>
#include <vector>

namespace {

// Heap addresses are offsets from heap.base. The reference lets tests both read the control words
// and damage them.
uint32_t& Word(ScriptContext* ctx, uint32_t off) { return *reinterpret_cast<uint32_t*>(ctx->heap.base + off); }

// The free blocks as (offset, size), walking the list from the head.
std::vector<std::pair<uint32_t, uint32_t>> FreeBlocks(ScriptContext* ctx) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // Offset 8 of the region holds the list head; a free block keeps its size at +4 and the next
    // block at +8, with 0 as the end. The cap of 100000 stops a looped list from hanging the test.
    for (uint32_t b = Word(ctx, 8); b != 0 && out.size() < 100000; b = Word(ctx, b + 8))
        out.push_back({b, Word(ctx, b + 4)});
    return out;
}

const uint32_t Z = 1 << 16;

}  // namespace

TEST(Heap, FreshRegionAndFirstRequest) {
    TestContext ctx(Z);
    auto blocks = FreeBlocks(ctx.get());
    ASSERT_EQ(blocks.size(), 1u);
    // The region loses 40 bytes in front and 16 at the end: 65536 - 56 = 65480, and 40 + 65480 =
    // 65520 is the sentinel.
    EXPECT_EQ(blocks[0].first, 40u);
    EXPECT_EQ(blocks[0].second, Z - 56);
    EXPECT_EQ(ctx->heap.sentinel, Z - 16);

    uint32_t p = VMalloc(ctx.get(), 1);
    // The smallest block, 28 bytes, is cut from the high end: its tag is at Z - 16 - 28 = Z - 44,
    // its size at Z - 40 and its data at Z - 36.
    EXPECT_EQ(p, Z - 36);
    EXPECT_EQ(Word(ctx.get(), Z - 44), HEAP_TAG_USED);
    EXPECT_EQ(Word(ctx.get(), Z - 40), 28u);
    blocks = FreeBlocks(ctx.get());
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].second, Z - 84);
}

TEST(Heap, RequestSizes) {
    TestContext ctx(Z);
    uint32_t p0 = VMalloc(ctx.get(), 0);
    EXPECT_EQ(Word(ctx.get(), p0 - 4), 28u) << "0 bytes still take the minimum block";
    // A block takes (n + 15) & ~3 bytes, at least 28: 12 for two tags and the size, then rounding
    // up to 4. So 16 gives 28 and 17 gives 32.
    uint32_t p16 = VMalloc(ctx.get(), 16);
    EXPECT_EQ(Word(ctx.get(), p16 - 4), 28u);
    uint32_t p17 = VMalloc(ctx.get(), 17);
    EXPECT_EQ(Word(ctx.get(), p17 - 4), 32u);
    memset(HeapPtr(ctx.get(), p17), 0xAB, 17);
    EXPECT_EQ(Word(ctx.get(), p17 - 8 + 32 - 4), HEAP_TAG_USED) << "data stays inside its block";
}

TEST(Heap, WholeBlockVersusSplit) {
    TestContext ctx(Z);
    // Carve a free block of known size: allocate a, b, c and free b.
    uint32_t a = VMalloc(ctx.get(), 100);
    uint32_t b = VMalloc(ctx.get(), 100);  // block size 112
    uint32_t c = VMalloc(ctx.get(), 100);
    (void)a;
    (void)c;
    VFree(ctx.get(), b);
    ASSERT_EQ(FreeBlocks(ctx.get()).front().second, 112u);

    // A remainder too small for a free block: handed out whole.
    uint32_t w = VMalloc(ctx.get(), 73);  // (73+15)&~3 = 88 -> spare 24
    EXPECT_EQ(w, b) << "the most recently freed block is found first";
    EXPECT_EQ(Word(ctx.get(), w - 4), 112u) << "a remainder below 28 stays with the block";
    VFree(ctx.get(), w);

    uint32_t s = VMalloc(ctx.get(), 69);  // block 84, remainder exactly 28: split
    EXPECT_EQ(Word(ctx.get(), s - 4), 84u);
    EXPECT_EQ(s - 8, b - 8 + 28) << "the used part is carved from the high end";
    EXPECT_EQ(FreeBlocks(ctx.get()).front().second, 28u);
}

TEST(Heap, MergingInBothOrders) {
    for (int order = 0; order < 2; ++order) {
        TestContext ctx(Z);
        uint32_t a = VMalloc(ctx.get(), 40);
        uint32_t b = VMalloc(ctx.get(), 40);
        uint32_t c = VMalloc(ctx.get(), 40);
        // Blocks are carved downwards, so a lies above b. Freeing b second must join its right
        // neighbour, freeing a second its left one; c then joins them to the large block below.
        if (order == 0) {
            VFree(ctx.get(), a);
            VFree(ctx.get(), b);
        } else {
            VFree(ctx.get(), b);
            VFree(ctx.get(), a);
        }
        VFree(ctx.get(), c);
        auto blocks = FreeBlocks(ctx.get());
        ASSERT_EQ(blocks.size(), 1u) << "order " << order;
        EXPECT_EQ(blocks[0].second, Z - 56) << "the region is whole again";
    }
}

TEST(Heap, ManyTextsRoundTrip) {
    TestContext ctx(Z);
    std::vector<uint32_t> live;
    for (int round = 0; round < 2000; ++round) {
        uint32_t n = uint32_t((round * 37) % 90);
        uint32_t p = VMalloc(ctx.get(), n);
        ASSERT_NE(p, 0u);
        memset(HeapPtr(ctx.get(), p), round & 0xFF, n);
        live.push_back(p);
        if (round % 3 == 0) {
            // round / 2 takes a different index for each multiple of 3 (0, 1, 3, 4, ...), so no
            // block is freed twice.
            VFree(ctx.get(), live[size_t(round) / 2]);
            live[size_t(round) / 2] = 0;
        }
    }
    for (uint32_t p : live)
        if (p) VFree(ctx.get(), p);
    // The 1333 texts still live at the end need more than the 65536 bytes of the region, so it has
    // grown; the check is for one block at 40, not for its size.
    auto blocks = FreeBlocks(ctx.get());
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].first, 40u);
}

TEST(Heap, GrowsWhileTheReservationLasts) {
    TestContext ctx(Z, 1 << 20);
    ctx->settings.quietMode = 1;  // the failure box goes to the (absent) log
    uint32_t big = VMalloc(ctx.get(), 200000);
    ASSERT_NE(big, 0u) << "a request larger than the region commits more of it";
    memset(HeapPtr(ctx.get(), big), 1, 200000);
    EXPECT_GT(ctx.info().committedSize, Z);
    // Growth is in place: a moved base would leave raw pointers into the heap dangling.
    EXPECT_EQ(ctx.info().committedBase, ctx->heap.base);
    uint32_t small = VMalloc(ctx.get(), 10);
    EXPECT_NE(small, 0u);
    EXPECT_EQ(VMalloc(ctx.get(), 4 << 20), 0u) << "beyond the reservation there is no memory";
    EXPECT_STREQ(ctx->err.lastBoxTitle, "VMalloc error - VirtualAlloc failed");
    VFree(ctx.get(), big);
    VFree(ctx.get(), small);
    EXPECT_EQ(FreeBlocks(ctx.get()).size(), 1u);
}

TEST(Heap, NoGrowthWithoutHostRecord) {
    TestContext ctx(Z);
    ctx->heap.hostInfo = nullptr;
    // Z bytes cannot fit, as the fresh block has Z - 56. The failed request must leave the heap
    // usable for the 100 bytes after it.
    EXPECT_EQ(VMalloc(ctx.get(), Z), 0u);
    EXPECT_NE(VMalloc(ctx.get(), 100), 0u);
}

TEST(Heap, DamagedTagIsReportedAndNothingFreed) {
    TestContext ctx(Z);
    ctx->settings.quietMode = 1;
    uint32_t a = VMalloc(ctx.get(), 20);
    uint32_t b = VMalloc(ctx.get(), 20);  // lies below a (carved from the high end)
    Word(ctx.get(), b - 8 + Word(ctx.get(), b - 4) - 4) = 0x11111111;  // b's trailing tag, a's left neighbour
    auto before = FreeBlocks(ctx.get());
    // The damage is found through the neighbour: freeing a looks at the tag just below it, freeing
    // d later at the tag just above.
    VFree(ctx.get(), a);
    EXPECT_STREQ(ctx->err.lastBoxText, "Tag Overwrite 1");
    EXPECT_STREQ(ctx->err.lastBoxTitle, "INTERNAL DYNALLOC ERROR");
    EXPECT_EQ(FreeBlocks(ctx.get()), before) << "the list is left as it was";

    uint32_t c = VMalloc(ctx.get(), 20);
    uint32_t d = VMalloc(ctx.get(), 20);  // below c
    Word(ctx.get(), c - 8) = 0x22222222;   // c's own leading tag = d's right neighbour
    VFree(ctx.get(), d);
    EXPECT_STREQ(ctx->err.lastBoxText, "Tag Overwrite 2");
}
