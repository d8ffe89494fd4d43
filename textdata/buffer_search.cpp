// buffer_search.cpp: searching the data of a binary buffer for text or
// bytes, counting and replacing text, translating units through a table
// and converting between the ANSI, OEM, other 8-bit and UTF-16 forms.
#include "engine/numtext.h"
#include "engine/keywords.h"
#include "textdata/buffer_util.h"

#include <stdlib.h>
#include <string.h>

namespace {

// A byte string to look for, compared exactly or upper-cased.
struct Needle {
    const uint8_t* bytes;
    int64_t        n;
    bool           matchCase;
};

// The caller must make sure that k.n bytes can be read from p. Without case, both sides go through
// the upper-case table, so a needle can be passed as it was typed.
bool MatchAt(const uint8_t* p, const Needle& k, const uint8_t* up) {
    if (k.matchCase) return memcmp(p, k.bytes, size_t(k.n)) == 0;
    for (int64_t i = 0; i < k.n; ++i)
        if (up[p[i]] != up[k.bytes[i]]) return false;
    return true;
}

// The first match in scan order, or -1. Forward: matches lie wholly within
// the data. Backward: the last byte of a match lies at or before start; the
// end of data is not consulted (the start is below the size). An empty
// needle finds the first byte that is not zero.
int64_t FindInBuffer(const BinaryBufferSlot* b, int64_t start, const Needle& k, bool backward) {
    const uint8_t* d = b->data;
    const uint8_t* up = AnsiUpperTable();
    if (k.n == 0) {
        if (!backward) {
            for (int64_t p = start; p < b->eod; ++p)
                if (d[p]) return p;
        } else {
            for (int64_t p = start; p >= 0; --p)
                if (d[p]) return p;
        }
        return -1;
    }
    if (!backward) {
        // Ensures that last is not below start, so the length given to memchr below is at least 1.
        if (start + k.n > b->eod) return -1;
        // The last offset at which a whole match still fits: data ending at 10 and a needle of 3
        // give 7.
        int64_t last = b->eod - k.n;
        if (k.matchCase) {
            uint8_t first = k.bytes[0];
            for (int64_t p = start; p <= last;) {
                // memchr jumps to candidates for the first byte, looking only at possible starting
                // offsets, so the memcmp after it never reads past the data.
                const void* hit = memchr(d + p, first, size_t(last - p + 1));
                if (!hit) return -1;
                p = static_cast<const uint8_t*>(hit) - d;
                if (memcmp(d + p, k.bytes, size_t(k.n)) == 0) return p;
                // Moves on by one byte and not by the needle's length, since a match may begin
                // inside a failed candidate: "aab" in "aaab" is found at 1.
                ++p;
            }
            return -1;
        }
        uint8_t first = up[k.bytes[0]];
        // Comparing the first byte here spares a call of MatchAt at most offsets.
        for (int64_t p = start; p <= last; ++p)
            if (up[d[p]] == first && MatchAt(d + p, k, up)) return p;
        return -1;
    }
    if (start < k.n) return -1;
    const uint8_t first = k.matchCase ? k.bytes[0] : up[k.bytes[0]];
    // The first candidate is the one whose last byte is at start: with start 9 and a needle of 3
    // it is offset 7, covering 7 to 9.
    for (int64_t p = start + 1 - k.n; p >= 0; --p) {
        uint8_t c = k.matchCase ? d[p] : up[d[p]];
        if (c == first && MatchAt(d + p, k, up)) return p;
    }
    return -1;
}

// The shared start checks of the index built-ins.
bool StartOk(ScriptContext* ctx, const BinaryBufferSlot* b, int32_t start) {
    if (start < 0) {
        SetError(ctx, MSG_BINARY_FUNCTIONS_INVALID_OFFSET);
        return false;
    }
    // The limit is the size, not the end of data. A start between the two passes: forward it finds
    // nothing, while backward the scan begins there, which is why it must be inside the buffer.
    if (start >= b->size) {
        SetError(ctx, MSG_BINARYINDEX_OFFSET_BEYOND_END_OF_BINARY);
        return false;
    }
    return true;
}

}  // namespace

// BinaryIndex, BinaryIndexNc (handle, start, text, direction) answer 0 when
// nothing is found; BinaryIndexEx (..., match case) answers -1.
void BiBinaryIndex(BUILTIN_ARGS) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!b) return;
    int32_t start = ArgInt(pack, 2);
    if (!StartOk(ctx, b, start)) return;
    const char* text = ArgText(ctx, pack, 3);
    if (!text) text = "";
    // The fifth argument is read only for the Ex form; the two others get their case rule from the
    // id alone.
    bool matchCase = id == KW_BINARYINDEX || (id == KW_BINARYINDEXEX && ArgInt(pack, 5) != 0);
    Needle k{reinterpret_cast<const uint8_t*>(text), int64_t(strlen(text)), matchCase};
    int64_t at = FindInBuffer(b, start, k, ArgInt(pack, 4) != 0);
    // In the two older forms 0 can mean a match at offset 0 or none at all; only the Ex form tells
    // them apart.
    if (at < 0) at = id == KW_BINARYINDEXEX ? -1 : 0;
    SetResultInt(result, int32_t(at));
}

// BinaryIndexBin (handle, start, hex text or buffer handle, direction, match
// case): -1 when nothing is found.
void BiBinaryIndexBin(BUILTIN_ARGS) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!b) return;
    int32_t start = ArgInt(pack, 2);
    if (!StartOk(ctx, b, start)) return;
    const resultants* item = ArgValue(pack, 3);
    Needle k{nullptr, 0, ArgInt(pack, 5) != 0};
    uint8_t* temp = nullptr;
    if ((item->type & VT_Q_TEXT) && !(item->type & VT_Q_ARRAY)) {
        const char* s = HeapPtr(ctx, item->text);
        size_t len = s ? strlen(s) : 0;
        // An empty item answers start directly. Passed on as an empty needle, it would make
        // FindInBuffer look for a byte that is not zero.
        if (len == 0) return SetResultInt(result, start);
        // The whole text is checked before memory is taken, so these error returns have nothing to
        // release.
        for (size_t i = 0; i < len; ++i)
            if (HexDigitValue(uint8_t(s[i])) < 0) return SetError(ctx, MSG_BINARYINDEXBIN_ITEM_NOT_VALID_HEX_STRING);
        if (len & 1) return SetError(ctx, MSG_BINARYINDEXBIN_ITEM_NOT_VALID_HEX_STRING);
        temp = static_cast<uint8_t*>(malloc(len / 2));
        if (!temp) return SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        // Two digits make one byte, high half first: "4A6f" becomes 4A 6F.
        for (size_t i = 0; i < len / 2; ++i) temp[i] = uint8_t(HexDigitValue(uint8_t(s[2 * i])) << 4 | HexDigitValue(uint8_t(s[2 * i + 1])));
        k.bytes = temp;
        k.n = int64_t(len / 2);
    } else if ((item->type & (VT_Q_INT | VT_Q_BINBUF)) == (VT_Q_INT | VT_Q_BINBUF) && !(item->type & VT_Q_ARRAY)) {
        BinaryBufferSlot* other = BinarySlotOf(ctx, item->ival);
        if (!other) return;
        if (other->eod == 0) return SetResultInt(result, start);
        // The needle points into the other buffer without a copy. That may even be the buffer
        // being searched, as searching only reads.
        k.bytes = other->data;
        k.n = other->eod;
    } else {
        return SetError(ctx, MSG_BINARYINDEXBIN_ITEM_MUST_BE_HEX_STRING_OR);
    }
    int64_t at = FindInBuffer(b, start, k, ArgInt(pack, 4) != 0);
    // For a buffer item temp is still null, and free then does nothing.
    free(temp);
    SetResultInt(result, int32_t(at));
}

// BinaryStrCnt (handle, start, end, text): occurrences that begin within
// start..end and lie within the data, never overlapping.
void BiBinaryStrCnt(BUILTIN_ARGS) {
    int64_t start = ArgInt(pack, 2), end = ArgInt(pack, 3);
    if (start < 0 || end < 0) return SetError(ctx, MSG_BINARYINDEX_OFFSET_BEYOND_END_OF_BINARY);
    BinaryBufferSlot* b = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!b) return;
    // The two ends may come in either order: 20 and 5 mean the same as 5 and 20.
    if (end < start) {
        int64_t t = start;
        start = end;
        end = t;
    }
    if (end >= b->size) return SetError(ctx, MSG_BINARYINDEX_OFFSET_BEYOND_END_OF_BINARY);
    if (end >= b->eod) return SetError(ctx, MSG_BINARY_FUNCTIONS_OFFSET_BEYOND_BINARY_EOD);
    const char* text = ArgText(ctx, pack, 4);
    int64_t n = text ? int64_t(strlen(text)) : 0;
    int32_t found = 0;
    // An empty text counts as zero occurrences; in the loop it would match everywhere and never
    // advance.
    if (n > 0) {
        const uint8_t* d = b->data;
        for (int64_t p = start; p <= end;) {
            // A match must begin by end but may run past it, as long as it stays within the data.
            // After a hit the scan skips the whole match, so "aa" in "aaaa" from 0 to 3 counts 2.
            if (p + n <= b->eod && memcmp(d + p, text, size_t(n)) == 0) {
                ++found;
                p += n;
            } else {
                ++p;
            }
        }
    }
    SetResultInt(result, found);
}

// BinaryReplace (handle, search, replacement, match case): every match in
// the data replaced; an empty search text matches each zero byte. The buffer
// changes only when every replacement fits.
void BiBinaryReplace(BUILTIN_ARGS) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!b) return;
    const char* search = ArgText(ctx, pack, 2);
    const char* repl = ArgText(ctx, pack, 3);
    if (!search) search = "";
    if (!repl) repl = "";
    bool matchCase = ArgInt(pack, 4) != 0;
    // The result is built in a block as large as the buffer. The room test in the loop keeps len
    // within it, and the buffer itself stays untouched until the end.
    uint8_t* out = static_cast<uint8_t*>(malloc(b->size ? size_t(b->size) : 1));
    if (!out) return SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
    static const uint8_t kZero = 0;
    Needle k{reinterpret_cast<const uint8_t*>(search), int64_t(strlen(search)), matchCase};
    if (k.n == 0) {
        // An empty search text cannot advance the loop, so it is turned into a needle of one zero
        // byte, compared exactly.
        k.bytes = &kZero;
        k.n = 1;
        k.matchCase = true;
    }
    const int64_t rlen = int64_t(strlen(repl));
    const int64_t growth = rlen - k.n;
    const uint8_t* d = b->data;
    const uint8_t* up = AnsiUpperTable();
    // room is the free space after the data, and grown is how much of it is used up. With size
    // 100, data of 90 and a growth of 3, three replacements use 9 and the fourth fails as 3 > 1. A
    // shorter replacement makes grown negative and so gains room.
    const int64_t eod = b->eod, room = int64_t(b->size) - eod;
    int64_t grown = 0, len = 0, p = 0;
    int32_t replaced = 0;
    // Copies the bytes before the next match in one piece.
    auto copyRun = [&](int64_t to) {
        memcpy(out + len, d + p, size_t(to - p));
        len += to - p;
        p = to;
    };
    while (p < eod) {
        int64_t next;
        if (p + k.n > eod) {
            next = eod;
        } else if (k.matchCase) {
            // Only offsets where the whole needle still fits are scanned. When none is left, next
            // becomes the end of data and the rest is copied as it is.
            const void* hit = memchr(d + p, k.bytes[0], size_t(eod - k.n - p + 1));
            next = hit ? static_cast<const uint8_t*>(hit) - d : eod;
        } else {
            uint8_t first = up[k.bytes[0]];
            next = p;
            while (next + k.n <= eod && up[d[next]] != first) ++next;
            if (next + k.n > eod) next = eod;
        }
        copyRun(next);
        // The run reached the end of data, so there is no candidate to test.
        if (p >= eod) break;
        // Only the first byte matched. It is copied alone and the scan goes on right after it, so
        // that a match overlapping this place is not missed.
        if (!MatchAt(d + p, k, up)) {
            out[len++] = d[p++];
            continue;
        }
        if (growth > room - grown) {
            free(out);
            return SetError(ctx, MSG_BINARYREPLACE_DATA_TO_STORE_WOULD_OVERRUN);
        }
        memcpy(out + len, repl, size_t(rlen));
        len += rlen;
        grown += growth;
        p += k.n;
        ++replaced;
    }
    // Clearing the whole buffer first leaves zeros behind the new end of data when the result is
    // shorter. d points to these same bytes, so this can only come after the loop.
    memset(b->data, 0, size_t(b->size));
    memcpy(b->data, out, size_t(len));
    b->eod = int32_t(len);
    free(out);
    SetResultInt(result, replaced);
}

// BinaryXlate (data, table, mode): each byte (modes 0, 1) or 16-bit unit
// (modes 2, 3) replaced by its entry of one byte (modes 0, 2) or two bytes
// (modes 1, 3) in the table.
void BiBinaryXlate(BUILTIN_ARGS) {
    BinaryBufferSlot* d = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!d) return;
    BinaryBufferSlot* t = BinarySlotOf(ctx, ArgInt(pack, 2));
    if (!t) return;
    // Empty data answers 0 before the mode and the table's length are looked at, so neither is
    // reported as wrong in that case.
    if (d->eod == 0) return SetResultInt(result, 0);
    int32_t mode = ArgInt(pack, 3);
    static const int32_t kTableLen[4] = {256, 512, 65536, 131072};
    if (mode < 0 || mode > 3) return SetError(ctx, MSG_BINARYXLATE_INVALID_MODE);
    // The exact length is what makes the lookups below stay in bounds: in mode 3 the highest unit,
    // 65,535, uses the last two of 131,072 bytes. Each mode has its own error number, 1657 to
    // 1660.
    if (t->eod != kTableLen[mode]) return SetError(ctx, 1657 + mode);
    int inWidth = mode >= 2 ? 2 : 1, outWidth = (mode & 1) ? 2 : 1;
    if (inWidth == 2 && (d->eod & 1)) return SetError(ctx, MSG_BINARYXLATE_DATA_BUFFER_MUST_CONTAIN_EVEN);
    // Mode 1 doubles the data and mode 2 halves it: 100 bytes become 200 or 50. Only the growing
    // case can run out of room.
    int64_t units = d->eod / inWidth, newLen = units * outWidth;
    if (newLen > d->size) return SetError(ctx, MSG_BINARYXLATE_INSUFFICIENT_FREE_SPACE_IN);
    // A separate output is needed because in mode 1 writing in place would overrun input not yet
    // read. It also keeps the table intact when both handles name the same buffer.
    uint8_t* out = static_cast<uint8_t*>(calloc(size_t(newLen), 1));
    if (!out) return SetError(ctx, MSG_BINARYXLATE_UNABLE_TO_ALLOCATE_OR_LOCK);
    const uint8_t* in = d->data;
    const uint8_t* tab = t->data;
    for (int64_t u = 0; u < units; ++u) {
        // 16-bit units are read low byte first: 34 12 is unit 0x1234, whose entry in mode 3 begins
        // at byte 0x2468.
        uint32_t i = inWidth == 1 ? in[u] : uint32_t(in[2 * u] | in[2 * u + 1] << 8);
        if (outWidth == 1) {
            out[u] = tab[i];
        } else {
            out[2 * u] = tab[2 * i];
            out[2 * u + 1] = tab[2 * i + 1];
        }
    }
    memcpy(d->data, out, size_t(newLen));
    free(out);
    d->eod = int32_t(newLen);
    SetResultInt(result, int32_t(newLen));
}

// BinaryConvert (handle, source type, target type, code page, flags). Types:
// 0 ANSI, 1 OEM, 2 another 8-bit code page, 3 UTF-16 LE. Flags: 1 upper
// case, 2 lower case.
void BiBinaryConvert(BUILTIN_ARGS) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!b) return;
    int32_t from = ArgInt(pack, 2), to = ArgInt(pack, 3), flags = ArgInt(pack, 5);
    UINT cp = UINT(ArgInt(pack, 4));
    if (from > 3 || to > 3) return SetError(ctx, MSG_BINARYCONVERT_INVALID_TYPE);
    if (flags > 2) return SetError(ctx, MSG_BINARYCONVERT_INVALID_FLAGS);
    if (b->eod == 0) return SetResultInt(result, 0);
    auto caseAnsi = [&](char* s, DWORD n) {
        if (flags == 1) CharUpperBuffA(s, n);
        else if (flags == 2) CharLowerBuffA(s, n);
    };
    char* data = reinterpret_cast<char*>(b->data);
    bool caseDone = false;
    if (from == 0 && to == 1) {
        // These two conversions keep the length, so they work in place and the end of data stays.
        CharToOemBuffA(data, data, DWORD(b->eod));
    } else if (from == 1 && to == 0) {
        OemToCharBuffA(data, data, DWORD(b->eod));
    } else if (from >= 0 && from <= 2 && to == 3) {
        // The first call only measures, so an error or a lack of room is found before the buffer
        // is altered.
        int chars = MultiByteToWideChar(cp, 0, data, b->eod, nullptr, 0);
        if (chars <= 0) return SetError(ctx, MSG_BINARYCONVERT_ERROR_CONVERTING_BUFFER);
        if (int64_t(chars) * 2 > b->size) return SetError(ctx, MSG_BINARYCONVERT_INSUFFICIENT_FREE_SPACE_IN);
        // The case change is made on the 8-bit text before widening, and caseDone stops it from
        // being applied again to the wide text below.
        caseAnsi(data, DWORD(b->eod));
        caseDone = true;
        wchar_t* w = static_cast<wchar_t*>(calloc(size_t(chars), sizeof(wchar_t)));
        if (!w) return SetError(ctx, MSG_BINARYWRITEEX_UNABLE_TO_ALLOCATE_OR_LOCK);
        // Converts through a separate block, since source and target may not overlap in this call
        // and the wide text is usually longer than its source.
        int got = MultiByteToWideChar(cp, 0, data, b->eod, w, chars);
        if (got <= 0) {
            free(w);
            return SetError(ctx, MSG_BINARYCONVERT_ERROR_CONVERTING_BUFFER);
        }
        memcpy(b->data, w, size_t(got) * 2);
        free(w);
        b->eod = got * 2;
    } else if (from == 3 && to >= 0 && to <= 2) {
        const wchar_t* w = reinterpret_cast<const wchar_t*>(b->data);
        // Only whole units are converted, so an odd last byte is dropped: 7 bytes count as 3
        // units. A single byte gives none, and the buffer ends up empty.
        int units = b->eod / 2;
        int bytes = units ? WideCharToMultiByte(cp, 0, w, units, nullptr, 0, nullptr, nullptr) : 0;
        if (units && bytes <= 0) return SetError(ctx, MSG_BINARYCONVERT_ERROR_CONVERTING_BUFFER);
        if (bytes > b->size) return SetError(ctx, MSG_BINARYCONVERT_INSUFFICIENT_FREE_SPACE_IN);
        // The added byte keeps the request above zero when there is nothing to convert, so null
        // can only mean a lack of memory.
        char* out = static_cast<char*>(calloc(size_t(bytes) + 1, 1));
        if (!out) return SetError(ctx, MSG_BINARYWRITEEX_UNABLE_TO_ALLOCATE_OR_LOCK);
        int got = units ? WideCharToMultiByte(cp, 0, w, units, out, bytes, nullptr, nullptr) : 0;
        if (units && got <= 0) {
            free(out);
            return SetError(ctx, MSG_BINARYCONVERT_ERROR_CONVERTING_BUFFER);
        }
        memcpy(b->data, out, size_t(got));
        free(out);
        b->eod = got;
    }
    // Type pairs without a branch above, such as 0 to 0, arrive here with their data unconverted,
    // so for them a flag changes case alone.
    if (!caseDone && flags) {
        if (to == 3) {
            // The wide case functions count characters, not bytes, hence half the end of data.
            if (flags == 1) CharUpperBuffW(reinterpret_cast<wchar_t*>(b->data), DWORD(b->eod / 2));
            else CharLowerBuffW(reinterpret_cast<wchar_t*>(b->data), DWORD(b->eod / 2));
        } else {
            caseAnsi(data, DWORD(b->eod));
        }
    }
    SetResultInt(result, b->eod);
}
