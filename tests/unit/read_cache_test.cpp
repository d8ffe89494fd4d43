// Unit tests of the cache of read lines: an entry is served only for the
// same buffer, position and key while every scrambled byte of its line,
// its end included, is still the same and within the text; a change of any
// of them, or of the bytes, is a miss. Bytes of the held buffer found the
// same once are trusted until the buffer is let go and held again, or the
// engine writes into it. The shut-down frees it.
#include <gtest/gtest.h>

#include "engine/read_cache.h"
#include "engine/script_hold.h"
#include "test_context.h"

#include <string.h>

namespace {

TEST(ReadCache, ServedOnlyForTheSameBytes) {
    TestContext ctx;
    HGLOBAL script = reinterpret_cast<HGLOBAL>(uintptr_t(0x1234));
    HGLOBAL other = reinterpret_cast<HGLOBAL>(uintptr_t(0x5678));
    // Scrambled or not, the cache sees only bytes: "  a = 1\nb = 2\n" and its zero.
    const char* text = "  a = 1\nb = 2\n";
    uint32_t length = uint32_t(strlen(text));
    // A block with room after the text, and one that ends with it (where
    // the compare must not read 16 bytes at once).
    uint8_t roomy[64];
    memcpy(roomy, text, length + 1);
    uint8_t* tight = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, length + 1));
    memcpy(tight, text, length + 1);
    struct Block {
        uint8_t* buf;
        uint32_t size;
    };
    for (Block b : {Block{roomy, uint32_t(sizeof roomy)}, Block{tight, length + 1}}) {
        uint8_t* buf = b.buf;
        // The first line: read from 0, blanks 2, 8 bytes through its LF.
        ASSERT_NE(ReadCacheStore(ctx.get(), script, buf, 0, 0, 8, 8, 2, "a = 1", 5, 0), nullptr);
        ReadCacheEntry* e = ReadCacheFind(ctx.get(), script, buf, b.size, length, 0, 0);
        ASSERT_NE(e, nullptr);
        char line[TEXTBUF];
        ReadCacheCopyText(e, line);
        EXPECT_STREQ(line, "a = 1");
        EXPECT_EQ(e->skip, 2);
        EXPECT_EQ(e->advance, 8);
        EXPECT_EQ(e->callOut, -1);

        EXPECT_EQ(ReadCacheFind(ctx.get(), other, buf, b.size, length, 0, 0), nullptr) << "another buffer";
        EXPECT_EQ(ReadCacheFind(ctx.get(), script, buf, b.size, length, 1, 0), nullptr) << "another position";
        EXPECT_EQ(ReadCacheFind(ctx.get(), script, buf, b.size, length, 0, 7), nullptr) << "another key";
        EXPECT_EQ(ReadCacheFind(ctx.get(), script, buf, b.size, 6, 0, 0), nullptr) << "a text that ends inside";
        // Every byte of the line counts, the blanks and the LF too; the
        // next line's bytes do not.
        for (uint32_t i = 0; i < 9; ++i) {
            uint8_t keep = buf[i];
            buf[i] ^= 0x20;
            ReadCacheEntry* f = ReadCacheFind(ctx.get(), script, buf, b.size, length, 0, 0);
            if (i < 8) EXPECT_EQ(f, nullptr) << "byte " << i;
            else EXPECT_NE(f, nullptr) << "byte " << i;
            buf[i] = keep;
        }
        // The last line, ended by the text's zero: the zero is compared too.
        ASSERT_NE(ReadCacheStore(ctx.get(), script, buf, 8, 0, 7, 6, 0, "b = 2", 5, 0), nullptr);
        EXPECT_NE(ReadCacheFind(ctx.get(), script, buf, b.size, length, 8, 0), nullptr);
        buf[length] = 'x';
        EXPECT_EQ(ReadCacheFind(ctx.get(), script, buf, b.size, length, 8, 0), nullptr) << "the zero";
        buf[length] = 0;
    }
    HeapFree(GetProcessHeap(), 0, tight);

    // A line too long to keep is not stored.
    char longText[READ_CACHE_LINE + 1];
    memset(longText, 'x', sizeof longText - 1);
    longText[READ_CACHE_LINE] = 0;
    uint8_t longBuf[READ_CACHE_LINE + 2];
    memset(longBuf, 'x', sizeof longBuf);
    EXPECT_EQ(ReadCacheStore(ctx.get(), script, longBuf, 0, 0, READ_CACHE_LINE + 1, READ_CACHE_LINE + 1, 0, longText,
                             READ_CACHE_LINE, 0),
              nullptr);
}

TEST(ReadCache, HeldBytesComparedAgainOnlyUnderANewSerial) {
    TestContext ctx;
    const char* text = "a = 1\nb = 2\n";
    uint32_t length = uint32_t(strlen(text));
    HGLOBAL script = GlobalAlloc(GMEM_MOVEABLE, length + 1);
    ASSERT_NE(script, nullptr);
    memcpy(GlobalLock(script), text, length + 1);
    GlobalUnlock(script);
    const uint8_t* held = HoldScript(ctx.get(), script);
    ASSERT_NE(held, nullptr);
    uint32_t size = ctx->run.heldSize;
    ASSERT_NE(ReadCacheStore(ctx.get(), script, held, 0, 0, 6, 6, 0, "a = 1", 5, 0), nullptr);
    uint8_t* bytes = const_cast<uint8_t*>(held);
    // Under the same hold the bytes are not compared again (nothing but the
    // engine's own rewriting, which changes the serial, writes into them).
    bytes[0] = 'c';
    EXPECT_NE(ReadCacheFind(ctx.get(), script, held, size, length, 0, 0), nullptr) << "trusted";
    ++ctx->run.holdSerial;
    EXPECT_EQ(ReadCacheFind(ctx.get(), script, held, size, length, 0, 0), nullptr) << "after a write";
    bytes[0] = 'a';
    EXPECT_NE(ReadCacheFind(ctx.get(), script, held, size, length, 0, 0), nullptr) << "the same again";
    // The host changes the buffer while it is let go: held again, the line
    // is read afresh.
    ReleaseHeldScript(ctx.get());
    static_cast<char*>(GlobalLock(script))[4] = '7';
    GlobalUnlock(script);
    held = HoldScript(ctx.get(), script);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(ReadCacheFind(ctx.get(), script, held, ctx->run.heldSize, length, 0, 0), nullptr) << "a new hold";
    // Bytes that are not the held ones are always compared.
    uint8_t copy[16];
    memcpy(copy, text, length + 1);
    ASSERT_NE(ReadCacheStore(ctx.get(), script, copy, 0, 0, 6, 6, 0, "a = 1", 5, 0), nullptr);
    copy[0] = 'c';
    EXPECT_EQ(ReadCacheFind(ctx.get(), script, copy, sizeof copy, length, 0, 0), nullptr) << "not held";
    ReleaseHeldScript(ctx.get());
    GlobalFree(script);
}

}  // namespace
