// buffer_access.cpp: buffer peek, poke and increment of integers, doubles,
// texts and hex digits, bytewise AND/OR/XOR, compare and copy. Every range
// is checked in 64-bit arithmetic against the buffer's size and end of data
// before a byte is touched.
#include "textdata/buffer_access.h"
#include "engine/keywords.h"
#include "engine/messages.h"
#include "engine/numtext.h"
#include "textdata/buffer_util.h"
#include "textdata/decimal64.h"

#include <string.h>

namespace {

// The end of data only ever grows here. Callers have already checked the new end against the
// buffer's size, so it fits 32 bits.
void RaiseEod(BinaryBufferSlot* b, int64_t end) {
    if (end > b->eod) b->eod = int32_t(end);
}

}  // namespace

// CharUpperA treats an argument whose high word is zero as a single character and returns the
// result the same way, so no string is needed. The table is filled on the first call and shared
// afterwards.
const uint8_t* AnsiUpperTable() {
    struct Table {
        uint8_t map[256];
        Table() {
            for (int c = 0; c < 256; ++c)
                map[c] = uint8_t(uintptr_t(CharUpperA(reinterpret_cast<LPSTR>(uintptr_t(c)))) & 0xFF);
        }
    };
    static const Table t;
    return t.map;
}

// A peek or poke answers the value that was there before, an increment the new one. Failure
// answers 0, which is also a valid value, so callers must ask HasError. If both flags are set,
// poke wins.
int32_t BinaryPeekPokeIncr(ScriptContext* ctx, int32_t handle, int poke, int32_t offset, int32_t value, int incr,
                           int width) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, handle);
    if (!b) return 0;
    if (width != 1 && width != 2 && width != 4) {
        MessageBoxOrLog(ctx, ctx->host.ownerWindow, "Invalid case in BinaryPeek/Poke/Incr", "QEL Internal Error",
                        MB_OK | MB_ICONSTOP);
        SetError(ctx, MSG_QEL_INTERNAL_ERROR);
        return 0;
    }
    if (offset < 0) {
        SetError(ctx, MSG_BINARY_FUNCTIONS_INVALID_OFFSET);
        return 0;
    }
    // The sum is taken in 64 bits: offset 2147483647 with width 4 would overflow 32 bits and could
    // slip past the test.
    if (int64_t(offset) + width > b->size) {
        SetError(ctx, MSG_BINARYPEEK_POKE_INCR_OFFSET_BEYOND_END_OF);
        return 0;
    }
    // Reading counts as use, so even a plain peek moves the end of data. This comes before the
    // value check below, so a refused poke has moved it too.
    RaiseEod(b, int64_t(offset) + width);
    uint8_t* p = b->data + offset;
    uint32_t old = 0;
    // Bytes are stored lowest first, so the loop starts from the last: 34 12 reads as 1234 hex.
    // Widths 1 and 2 are not sign-extended, so a byte FF answers 255.
    for (int k = width - 1; k >= 0; --k) old = old << 8 | p[k];
    if (poke) {
        // Negative values are accepted as far as -256 or -65536, and only the low bytes are
        // stored: with width 1, -1 is written as FF and -256 as 00.
        bool ok = width == 4 || (width == 1 && value >= -256 && value <= 255) ||
                  (width == 2 && value >= -65536 && value <= 65535);
        if (!ok) {
            SetError(ctx, MSG_BINARYPOKE_VALUE_TO_POKE_OUTSIDE_ALLOWABLE);
            return 0;
        }
    }
    uint32_t store = old;
    int32_t answer = int32_t(old);
    if (poke) {
        store = uint32_t(value);
    } else if (incr) {
        // A byte holding 255 is written back as 0 while the answer is 256, which lets a caller
        // notice the carry.
        store = old + 1;
        answer = int32_t(old + 1);   // width 4 wraps; widths 1 and 2 keep the carry
    }
    if (poke || incr)
        for (int k = 0; k < width; ++k) p[k] = uint8_t(store >> (8 * k));
    return answer;
}

// The outcome is returned apart from the number, because 0.0 is a valid double. On success out
// holds the old value for a peek or poke and the new one for an increment, and on failure it stays
// 0.
int BinaryPeekPokeFlt(ScriptContext* ctx, int32_t handle, int poke, int32_t offset, double value, int incr,
                      double* out) {
    *out = 0;
    BinaryBufferSlot* b = BinarySlotOf(ctx, handle);
    if (!b) return 0;
    if (offset < 0) {
        SetError(ctx, MSG_BINARY_FUNCTIONS_INVALID_OFFSET);
        return 0;
    }
    if (int64_t(offset) + 8 > b->size) {
        SetError(ctx, MSG_BINARYPEEK_POKE_INCR_OFFSET_BEYOND_END_OF);
        return 0;
    }
    RaiseEod(b, int64_t(offset) + 8);
    double old;
    // Copying the bytes allows any offset, since a double inside the buffer need not be aligned.
    memcpy(&old, b->data + offset, 8);
    *out = old;
    if (poke) {
        memcpy(b->data + offset, &value, 8);
    } else if (incr) {
        *out = old + 1.0;
        memcpy(b->data + offset, out, 8);
    }
    return 1;
}

// The text ends at the first NUL, the end of data or maxsize, whichever comes first. Without
// structMode the end of data is left alone, unlike in the integer and double peeks.
void BinaryPeekStrA(ScriptContext* ctx, int32_t handle, int32_t offset, int32_t maxsize, int structMode,
                    resultants* result) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, handle);
    if (!b) return;
    if (offset < 0 || maxsize < 0) {
        SetError(ctx, MSG_BINARYPEEKSTR_DATA_REQUEST_EXTENDS_BEYOND);
        return;
    }
    // Reading nothing exactly at the end of data is allowed. The case must come before the size
    // test, which would refuse it in a full buffer where the end of data equals the size.
    if (offset == b->eod && maxsize == 0 && !structMode) {
        SetResultText(ctx, result, "", 0);
        return;
    }
    if (offset >= b->size) {
        SetError(ctx, MSG_BINARYPEEKSTR_DATA_REQUEST_EXTENDS_BEYOND);
        return;
    }
    if (structMode) {
        int64_t end = int64_t(offset) + maxsize;
        // Here the end of data is set, not just raised, so it can also move down. It is cut to the
        // buffer's size.
        b->eod = int32_t(end < b->size ? end : b->size);
    }
    // An offset past the end of data but inside the buffer gives an empty text, not an error. With
    // the end of data at 8, offset 5 and maxsize 10, three bytes are left to read.
    int64_t n = offset < b->eod ? b->eod - offset : 0;
    if (n > maxsize) n = maxsize;
    const char* p = reinterpret_cast<const char*>(b->data + offset);
    SetResultText(ctx, result, p, int(strnlen(p, size_t(n))));
}

// This follows the steps of BinaryPeekStrA in two-byte units, with offset and maxsize still
// counted in bytes. A non-zero byteOrder means that the high byte comes first.
void BinaryPeekStrW(ScriptContext* ctx, int32_t handle, int32_t offset, int32_t maxsize, int byteOrder,
                    int structMode, resultants* result) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, handle);
    if (!b) return;
    if (offset < 0 || maxsize < 0) {
        SetError(ctx, MSG_BINARYPEEKSTR_DATA_REQUEST_EXTENDS_BEYOND);
        return;
    }
    if (maxsize & 1) {
        SetError(ctx, MSG_BINARYPEEKSTRW_MAXSIZE_MUST_BE_EVEN_NUMBER);
        return;
    }
    if (offset == b->eod && maxsize == 0 && !structMode) {
        SetResultWide(ctx, result, L"", 0);
        return;
    }
    if (offset >= b->size) {
        SetError(ctx, MSG_BINARYPEEKSTR_DATA_REQUEST_EXTENDS_BEYOND);
        return;
    }
    if (structMode) {
        int64_t end = int64_t(offset) + maxsize;
        b->eod = int32_t(end < b->size ? end : b->size);
    }
    int64_t n = offset < b->eod ? b->eod - offset : 0;
    if (n > maxsize) n = maxsize;
    // An even maxsize can still be cut to an odd length by the end of data: offset 2 with the end
    // at 7 leaves five bytes.
    if (n & 1) {
        SetError(ctx, MSG_BINARYPEEKSTRW_STRING_IN_BUFFER_NOT_EVEN);
        return;
    }
    const uint8_t* p = b->data + offset;
    // A unit ends the text only if both its bytes are zero, so the scan works for either byte
    // order.
    int units = 0;
    while (units < n / 2 && (p[2 * units] || p[2 * units + 1])) ++units;
    // One unit more than the text is allocated for the terminator.
    uint32_t off = VMalloc(ctx, uint32_t(units + 1) * 2);
    if (!off) {
        SetError(ctx, MSG_OUT_OF_MEMORY_FOR_STRINGS);
        return;
    }
    wchar_t* w = HeapPtrW(ctx, off);
    for (int k = 0; k < units; ++k)
        w[k] = byteOrder ? wchar_t(p[2 * k] << 8 | p[2 * k + 1]) : wchar_t(p[2 * k + 1] << 8 | p[2 * k]);
    w[units] = 0;
    result->wide = off;
    result->type = VT_Q_WIDE;
}

// Either pointer may be null, which gives a pure poke or a pure peek. With both, the result
// receives the old number, because it is read before the new one is written.
void BinaryPeekPokeInt64(ScriptContext* ctx, resultants* result, int32_t handle, int32_t offset, int textForm,
                         resultants* newValue) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, handle);
    if (!b) return;
    if (offset < 0) {
        SetError(ctx, MSG_BINARY_FUNCTIONS_INVALID_OFFSET);
        return;
    }
    if (int64_t(offset) + 8 > b->size) {
        SetError(ctx, MSG_BINARYPEEK_POKE_INCR_OFFSET_BEYOND_END_OF);
        return;
    }
    RaiseEod(b, int64_t(offset) + 8);
    uint8_t* p = b->data + offset;
    if (result) {
        uint64_t v;
        memcpy(&v, p, 8);
        // The longest 64-bit number takes 20 characters, signed or unsigned, so 24 leaves room for
        // the terminator.
        char digits[24];
        Int64ToDecimal(v, digits, sizeof digits);
        if (textForm == 2) {
            SetResultText(ctx, result, digits);
        } else if (textForm == 128) {
            wchar_t w[24];
            int n = MultiByteToWideChar(ctx->settings.codePage, 0, digits, -1, w, 24);
            if (n <= 0) {
                w[0] = 0;
            }
            SetResultWide(ctx, result, w);
        } else {
            // Only the low 32 bits fit an integer result: 4294967297 comes back as 1.
            SetResultInt(result, int32_t(uint32_t(v)));
        }
        if (HasError(ctx)) return;
    }
    if (newValue) {
        const char* s = ValueToText(ctx, newValue) ? HeapPtr(ctx, newValue->text) : nullptr;
        int64_t v;
        // An error raised while the value was turned into text is kept, and not replaced by the
        // general one below.
        if (HasError(ctx)) return;
        // The test for an empty text is needed because IsIntegerText accepts one. Nothing is
        // written to the buffer until all the checks have passed.
        if (!s || !*s || !IsIntegerText(s) || !DecimalToInt64Checked(s, &v)) {
            SetError(ctx, MSG_INVALID_VALUE);
            return;
        }
        memcpy(p, &v, 8);
    }
}

// BinaryPeek, BinaryPeek2, BinaryPeek4 (handle, offset).
void BiBinaryPeek(BUILTIN_ARGS) {
    // The keyword id picks the width, and any id other than the two named here means one byte.
    int w = id == KW_BINARYPEEK2 ? 2 : id == KW_BINARYPEEK4 ? 4 : 1;
    int32_t v = BinaryPeekPokeIncr(ctx, ArgInt(pack, 1), 0, ArgInt(pack, 2), 0, 0, w);
    if (!HasError(ctx)) SetResultInt(result, v);
}

// BinaryPoke, BinaryPoke2, BinaryPoke4 (handle, offset, value).
void BiBinaryPoke(BUILTIN_ARGS) {
    int w = id == KW_BINARYPOKE2 ? 2 : id == KW_BINARYPOKE4 ? 4 : 1;
    // The result is the value that the poke replaced, not the one stored.
    int32_t v = BinaryPeekPokeIncr(ctx, ArgInt(pack, 1), 1, ArgInt(pack, 2), ArgInt(pack, 3), 0, w);
    if (!HasError(ctx)) SetResultInt(result, v);
}

// BinaryIncr, BinaryIncr2, BinaryIncr4 (handle, offset).
void BiBinaryIncr(BUILTIN_ARGS) {
    int w = id == KW_BINARYINCR2 ? 2 : id == KW_BINARYINCR4 ? 4 : 1;
    int32_t v = BinaryPeekPokeIncr(ctx, ArgInt(pack, 1), 0, ArgInt(pack, 2), 0, 1, w);
    if (!HasError(ctx)) SetResultInt(result, v);
}

void BiBinaryPeekFlt(BUILTIN_ARGS) {
    double d;
    if (BinaryPeekPokeFlt(ctx, ArgInt(pack, 1), 0, ArgInt(pack, 2), 0, 0, &d)) SetResultFloat(result, d);
}

// On success the result is the double that was there before.
void BiBinaryPokeFlt(BUILTIN_ARGS) {
    double d;
    if (BinaryPeekPokeFlt(ctx, ArgInt(pack, 1), 1, ArgInt(pack, 2), ArgFloat(pack, 3), 0, &d))
        SetResultFloat(result, d);
}

void BiBinaryIncrFlt(BUILTIN_ARGS) {
    double d;
    if (BinaryPeekPokeFlt(ctx, ArgInt(pack, 1), 0, ArgInt(pack, 2), 0, 1, &d)) SetResultFloat(result, d);
}

void BiBinaryPeekStr(BUILTIN_ARGS) {
    BinaryPeekStrA(ctx, ArgInt(pack, 1), ArgInt(pack, 2), ArgInt(pack, 3), 0, result);
}

// Without a fourth argument the low byte comes first.
void BiBinaryPeekStrW(BUILTIN_ARGS) {
    BinaryPeekStrW(ctx, ArgInt(pack, 1), ArgInt(pack, 2), ArgInt(pack, 3), OptInt(pack, count, 4, 0), 0, result);
}

// BinaryPokeStr (handle, offset, ANSI text): the bytes without a NUL.
void BiBinaryPokeStr(BUILTIN_ARGS) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!b) return;
    int32_t offset = ArgInt(pack, 2);
    const char* s = ArgText(ctx, pack, 3);
    // A missing text is treated as empty, which stores nothing and answers 0.
    if (!s) s = "";
    size_t n = strlen(s);
    // An empty text is accepted even at an offset equal to the size, as no byte is touched there.
    if (offset < 0 || int64_t(offset) + int64_t(n) > b->size) {
        SetError(ctx, MSG_BINARYPOKESTR_DATA_TO_STORE_WOULD_OVERRUN);
        return;
    }
    memcpy(b->data + offset, s, n);
    RaiseEod(b, int64_t(offset) + int64_t(n));
    SetResultInt(result, int32_t(n));
}

// BinaryPokeStrW (handle, offset, wide text, byte order): two bytes a unit.
void BiBinaryPokeStrW(BUILTIN_ARGS) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!b) return;
    int32_t offset = ArgInt(pack, 2);
    const wchar_t* s = ArgWide(ctx, pack, 3);
    if (!s) s = L"";
    int byteOrder = OptInt(pack, count, 4, 0);
    // The length is in bytes, as are the range check and the result: three units count as 6.
    int64_t n = int64_t(wcslen(s)) * 2;
    if (offset < 0 || int64_t(offset) + n > b->size) {
        SetError(ctx, MSG_BINARYPOKESTR_DATA_TO_STORE_WOULD_OVERRUN);
        return;
    }
    uint8_t* p = b->data + offset;
    for (int64_t k = 0; k < n / 2; ++k) {
        uint16_t u = uint16_t(s[k]);
        // The unit 20AC hex is stored as 20 AC with a non-zero byte order, and as AC 20 otherwise.
        p[2 * k] = uint8_t(byteOrder ? u >> 8 : u);
        p[2 * k + 1] = uint8_t(byteOrder ? u : u >> 8);
    }
    RaiseEod(b, int64_t(offset) + n);
    SetResultInt(result, int32_t(n));
}

// BinaryPeekHex (handle, offset, count): two upper-case digits a byte.
void BiBinaryPeekHex(BUILTIN_ARGS) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!b) return;
    int32_t offset = ArgInt(pack, 2), n = ArgInt(pack, 3);
    if (offset < 0) return SetError(ctx, MSG_BINARY_FUNCTIONS_INVALID_OFFSET);
    // This read is bounded by the end of data, not by the size, and never moves it. An offset at
    // the end of data is refused even for a count of 0.
    if (offset >= b->eod) return SetError(ctx, MSG_BINARY_FUNCTIONS_OFFSET_BEYOND_BINARY_EOD);
    if (n < 0) return SetError(ctx, MSG_BINARY_FUNCTIONS_INVALID_COUNT);
    if (int64_t(offset) + n > b->eod) return SetError(ctx, MSG_BINARY_FUNCTIONS_COUNT_BEYOND_BINARY_EOD);
    // The loop below writes the digits only, with no terminator, so the ending of the text is left
    // to NewBufferResultText.
    char* out = NewBufferResultText(ctx, result, size_t(n) * 2);
    if (!out) return;
    static const char kHex[] = "0123456789ABCDEF";
    const uint8_t* p = b->data + offset;
    for (int32_t k = 0; k < n; ++k) {
        // The high half of the byte comes first: A5 hex picks entries 10 and 5.
        out[2 * k] = kHex[p[k] >> 4];
        out[2 * k + 1] = kHex[p[k] & 15];
    }
}

// BinaryPokeHex (handle, offset, hex text): pairs of digits, with blanks, CR
// and LF allowed between pairs.
void BiBinaryPokeHex(BUILTIN_ARGS) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!b) return;
    int32_t offset = ArgInt(pack, 2);
    const char* s = ArgText(ctx, pack, 3);
    if (!s) s = "";
    if (offset < 0) return SetError(ctx, MSG_BINARY_FUNCTIONS_INVALID_OFFSET);
    if (offset >= b->size) return SetError(ctx, MSG_BINARY_FUNCTIONS_OFFSET_BEYOND_END_OF_BINARY);
    // The text is walked three times: to count the digits, to check them, and to store the bytes.
    // The count comes first because the range check needs it.
    int64_t n = 0;
    for (const char* p = s; *p; ++p)
        if (*p != ' ' && *p != '\r' && *p != '\n') ++n;
    if (n & 1) return SetError(ctx, MSG_BINARYPOKEHEX_INVALID_HEX_STRING);
    if (int64_t(offset) + n / 2 > b->size) return SetError(ctx, MSG_BINARYPOKEHEX_DATA_TO_STORE_WOULD_OVERRUN);
    RaiseEod(b, int64_t(offset) + n / 2);
    // Checking everything before storing keeps a bad text from leaving half its bytes in the
    // buffer. A separator is allowed only after an even number of digits, so "12 34" passes and "1
    // 234" fails at the blank.
    int64_t digits = 0;
    for (const char* p = s; *p; ++p) {
        bool sep = *p == ' ' || *p == '\r' || *p == '\n';
        if (sep ? (digits & 1) != 0 : HexDigitValue(uint8_t(*p)) < 0) return SetError(ctx, MSG_BINARYPOKEHEX_INVALID_HEX_STRING);
        if (!sep) ++digits;
    }
    uint8_t* out = b->data + offset;
    // A value of -1 means that no high digit is waiting. After the check above, only separators
    // give a negative digit value, so skipping them is enough: "4A" keeps 4, then stores 74.
    int hi = -1;
    for (const char* p = s; *p; ++p) {
        int v = HexDigitValue(uint8_t(*p));
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            *out++ = uint8_t(hi << 4 | v);
            hi = -1;
        }
    }
    SetResultInt(result, int32_t(n / 2));
}

// BinaryAnd, BinaryOr, BinaryXor (target, target offset, source, source
// offset, count): the target bytes combined in place.
void BiBinaryBitOp(BUILTIN_ARGS) {
    BinaryBufferSlot* t = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!t) return;
    BinaryBufferSlot* s = BinarySlotOf(ctx, ArgInt(pack, 3));
    if (!s) return;
    // Offsets and count are widened to 64 bits so that the sums below cannot overflow.
    int64_t to = ArgInt(pack, 2), so = ArgInt(pack, 4), n = ArgInt(pack, 5);
    if (to < 0 || so < 0) return SetError(ctx, MSG_BINARY_FUNCTIONS_INVALID_OFFSET);
    if (n < 0) return SetError(ctx, MSG_BINARY_FUNCTIONS_INVALID_COUNT);
    if (to >= t->size || so >= s->size) return SetError(ctx, MSG_BINARY_FUNCTIONS_OFFSET_BEYOND_END_OF_BINARY);
    // Both ranges must lie within existing data, so the operation never moves an end of data. The
    // size tests come first and have their own messages.
    if (to >= t->eod || so >= s->eod) return SetError(ctx, MSG_BINARY_FUNCTIONS_OFFSET_BEYOND_BINARY_EOD);
    if (to + n > t->size || so + n > s->size) return SetError(ctx, MSG_BINARY_FUNCTIONS_SPECIFIED_COUNT_EXTENDS);
    if (to + n > t->eod || so + n > s->eod) return SetError(ctx, MSG_BINARY_FUNCTIONS_COUNT_BEYOND_BINARY_EOD);
    // Both handles may name the same buffer. Bytes are combined in rising order, so with
    // overlapping ranges a later step can read a byte that an earlier one has changed.
    uint8_t* d = t->data + to;
    const uint8_t* q = s->data + so;
    if (id == KW_BINARYAND)
        for (int64_t k = 0; k < n; ++k) d[k] &= q[k];
    else if (id == KW_BINARYOR)
        for (int64_t k = 0; k < n; ++k) d[k] |= q[k];
    else
        for (int64_t k = 0; k < n; ++k) d[k] ^= q[k];
    SetResultInt(result, 1);
}

// BinaryCompare (handle 1, offset 1, handle 2, offset 2, count): 1 equal.
void BiBinaryCompare(BUILTIN_ARGS) {
    BinaryBufferSlot* a = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!a) return;
    BinaryBufferSlot* c = BinarySlotOf(ctx, ArgInt(pack, 3));
    if (!c) return;
    int64_t ao = ArgInt(pack, 2), co = ArgInt(pack, 4), n = ArgInt(pack, 5);
    if (ao < 0 || co < 0) return SetError(ctx, MSG_BINARY_FUNCTIONS_INVALID_OFFSET);
    if (n < 0) return SetError(ctx, MSG_BINARY_FUNCTIONS_INVALID_COUNT);
    if (ao >= a->size || co >= c->size) return SetError(ctx, MSG_BINARY_FUNCTIONS_OFFSET_BEYOND_END_OF_BINARY);
    if (ao + n > a->size || co + n > c->size) return SetError(ctx, MSG_BINARY_FUNCTIONS_SPECIFIED_COUNT_EXTENDS);
    // A range inside the buffer but past the end of data is not an error: it answers unequal,
    // whatever the bytes there are. This comes before the count is looked at, so it holds for a
    // count of 0 as well.
    if (ao + n > a->eod || co + n > c->eod) return SetResultInt(result, 0);
    SetResultInt(result, n == 0 || memcmp(a->data + ao, c->data + co, size_t(n)) == 0 ? 1 : 0);
}

// BinaryCopy (target, target offset, source, source offset, count). Bytes go
// one at a time from the first, so an overlapping copy to a higher offset
// repeats the leading bytes.
void BiBinaryCopy(BUILTIN_ARGS) {
    BinaryBufferSlot* t = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!t) return;
    BinaryBufferSlot* s = BinarySlotOf(ctx, ArgInt(pack, 3));
    if (!s) return;
    int64_t to = ArgInt(pack, 2), so = ArgInt(pack, 4), n = ArgInt(pack, 5);
    if (to < 0 || so < 0) return SetError(ctx, MSG_BINARY_FUNCTIONS_INVALID_OFFSET);
    if (n < 0) return SetError(ctx, MSG_BINARY_FUNCTIONS_INVALID_COUNT);
    if (to >= t->size || so >= s->size) return SetError(ctx, MSG_BINARYCOPY_OFFSET_BEYOND_END_OF_BINARY);
    if (to + n > t->size) return SetError(ctx, MSG_BINARYCOPY_DATA_TO_BE_COPIED_WILL_NOT);
    // The target's end of data moves before the source range is checked, so it has moved even when
    // the next line refuses the copy.
    RaiseEod(t, to + n);
    // The source is measured against its size, not its end of data, so bytes past the end of data
    // can be copied.
    if (so + n > s->size) return SetError(ctx, MSG_BINARYCOPY_DATA_TO_COPY_EXTENDS_BEYOND_END);
    uint8_t* d = t->data + to;
    const uint8_t* q = s->data + so;
    // Where the target starts at or before the source, or beyond its last byte, memmove gives the
    // same bytes as the loop. Otherwise the order matters: copying four bytes of "ABCDE" from
    // offset 0 to 1 gives "AAAAA", where memmove would give "AABCD".
    if (d <= q || d >= q + n)
        memmove(d, q, size_t(n));
    else
        for (int64_t k = 0; k < n; ++k) d[k] = q[k];
    SetResultInt(result, int32_t(n));
}
