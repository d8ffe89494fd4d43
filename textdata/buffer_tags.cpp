// buffer_tags.cpp: the stretches of a binary buffer between a start tag and
// an end tag. All state travels in the structure text that the built-ins
// hand back and forth: 36 hex digits of fields, then the two tags, each
// followed by one blank.
#include "textdata/buffer_util.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

enum : int32_t { TAG_FOUND = 70, TAG_NEW = 73, TAG_REPLACED = 82 };

// Length of the text beside the two tags.
const int kTagFixed = 38;

// Error of a replacement that would not fit the buffer.
const int kTagReplNoRoom = MSG_BINARYTAGREPL_DATA_TO_STORE_WOULD_OVERRUN;

struct TagInfo {
    int32_t total, slot, offset, state, startLen, endLen, between;
    std::string startTag, endTag;
};

// The value of n hex digits, or -1 when one is not a hex digit.
int64_t HexField(const char* s, int n) {
    int64_t v = 0;
    for (int i = 0; i < n; ++i) {
        char c = s[i];
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Reads a structure; false with 1581 when it is not one.
bool TagParse(ScriptContext* ctx, const char* s, TagInfo* t) {
    size_t len = s ? strlen(s) : 0;
    if (len < 36) return SetError(ctx, MSG_BINARYTAG_INVALID_BINARY_TAG_STRUCTURE), false;
    static const int kWidth[7] = {4, 4, 8, 4, 4, 4, 8};
    int64_t f[7];
    const char* p = s;
    for (int i = 0; i < 7; ++i) {
        f[i] = HexField(p, kWidth[i]);
        // Eight digits are a signed 32-bit number: the top bit makes it negative.
        if (kWidth[i] == 8 && f[i] > 0x7FFFFFFF) f[i] = -1;
        if (f[i] < 0) return SetError(ctx, MSG_BINARYTAG_INVALID_BINARY_TAG_STRUCTURE), false;
        p += kWidth[i];
    }
    t->total = int32_t(f[0]);
    t->slot = int32_t(f[1]);
    t->offset = int32_t(f[2]);
    t->state = int32_t(f[3]);
    t->startLen = int32_t(f[4]);
    t->endLen = int32_t(f[5]);
    t->between = int32_t(f[6]);
    bool ok = size_t(t->total) == len && (t->state == TAG_FOUND || t->state == TAG_NEW || t->state == TAG_REPLACED) &&
              t->startLen > 0 && t->endLen > 0 && kTagFixed + t->startLen + t->endLen == t->total &&
              s[36 + t->startLen] == ' ' && s[len - 1] == ' ';
    if (!ok) return SetError(ctx, MSG_BINARYTAG_INVALID_BINARY_TAG_STRUCTURE), false;
    t->startTag.assign(s + 36, size_t(t->startLen));
    t->endTag.assign(s + 36 + t->startLen + 1, size_t(t->endLen));
    return true;
}

// Writes a structure as the result; false with 1581, 1582 or 3096.
bool TagWrite(ScriptContext* ctx, resultants* result, const TagInfo& t) {
    int64_t total = int64_t(kTagFixed) + t.startLen + t.endLen;
    if (total > 0xFFFF) return SetError(ctx, MSG_BINARYTAG_INVALID_BINARY_TAG_STRUCTURE), false;
    char* buf = static_cast<char*>(malloc(size_t(total) + 40));
    if (!buf) return SetError(ctx, MSG_BINARYTAG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY), false;
    snprintf(buf, size_t(total) + 40, "%04lX%04lX%08lX%04lX%04lX%04lX%08lX%s %s ", (unsigned long)total,
             (unsigned long)t.slot, (unsigned long)t.offset, (unsigned long)t.state, (unsigned long)t.startLen,
             (unsigned long)t.endLen, (unsigned long)t.between, t.startTag.c_str(), t.endTag.c_str());
    bool ok = SetResultText(ctx, result, buf, int(total)) != 0;
    free(buf);
    return ok;
}

BinaryBufferSlot* TagSlot(ScriptContext* ctx, int32_t slot) {
    if (slot < 0 || slot >= BINARY_SLOTS || !ctx->buffers[slot].block) {
        SetError(ctx, MSG_BINARYDATA_INVALID_BINARY_DATA_HANDLE_PASSED);
        return nullptr;
    }
    return &ctx->buffers[slot];
}

// The first place at or after from where the tag stands in the data, both
// upper-cased by the ANSI mapping; -1 when there is none (or, with 3023,
// when the slot is not in use).
int64_t BinaryTagSearch(ScriptContext* ctx, int32_t slot, int64_t from, const std::string& tag) {
    BinaryBufferSlot* b = TagSlot(ctx, slot);
    if (!b) return -1;
    int64_t n = int64_t(tag.size());
    if (from < 0 || from >= b->size || from + n > b->eod) return -1;
    const uint8_t* up = AnsiUpperTable();
    const uint8_t* d = b->data;
    const uint8_t* k = reinterpret_cast<const uint8_t*>(tag.data());
    uint8_t first = up[k[0]];
    for (int64_t p = from; p + n <= b->eod; ++p) {
        if (up[d[p]] != first) continue;
        int64_t i = 1;
        while (i < n && up[d[p + i]] == up[k[i]]) ++i;
        if (i == n) return p;
    }
    return -1;
}

const char* TagArg(ScriptContext* ctx, ArgumentPack* pack, int j) {
    const char* s = ArgText(ctx, pack, j);
    return s ? s : "";
}

}  // namespace

// BinaryTagInit (handle, start tag, end tag).
void BiBinaryTagInit(BUILTIN_ARGS) {
    int s = BinaryHandleCheck(ctx, ArgInt(pack, 1));
    if (s < 0) return;
    const char* a = TagArg(ctx, pack, 2);
    const char* e = TagArg(ctx, pack, 3);
    if (!*a || !*e) return SetError(ctx, MSG_BINARYTAGINIT_BLANK_TAG_SPECIFIED);
    TagInfo t{0, s, 0, TAG_NEW, int32_t(strlen(a)), int32_t(strlen(e)), 0, a, e};
    TagWrite(ctx, result, t);
}

// BinaryTagFind (structure): the next stretch, or an empty text.
void BiBinaryTagFind(BUILTIN_ARGS) {
    TagInfo t;
    if (!TagParse(ctx, TagArg(ctx, pack, 1), &t)) return;
    int64_t from = t.offset;
    if (t.state == TAG_FOUND) from += int64_t(t.startLen) + t.between + t.endLen;
    int64_t s = BinaryTagSearch(ctx, t.slot, from, t.startTag);
    if (HasError(ctx)) return;
    int64_t e = s >= 0 ? BinaryTagSearch(ctx, t.slot, s + t.startLen, t.endTag) : -1;
    if (HasError(ctx)) return;
    if (s < 0 || e < 0) {
        SetResultText(ctx, result, "", 0);
        return;
    }
    t.state = TAG_FOUND;
    t.offset = int32_t(s);
    t.between = int32_t(e - s - t.startLen);
    TagWrite(ctx, result, t);
}

// BinaryTagExtr (structure, flags): the text between the tags; flag bit 0
// turns TAB, CR and LF into single blanks.
void BiBinaryTagExtr(BUILTIN_ARGS) {
    TagInfo t;
    if (!TagParse(ctx, TagArg(ctx, pack, 1), &t)) return;
    BinaryBufferSlot* b = TagSlot(ctx, t.slot);
    if (!b) return;
    int64_t from = int64_t(t.offset) + t.startLen;
    if (from + t.between > b->eod) return SetError(ctx, MSG_BINARYTAG_INVALID_BINARY_TAG_STRUCTURE);
    const char* p = reinterpret_cast<const char*>(b->data + from);
    size_t n = strnlen(p, size_t(t.between));
    if (!(ArgInt(pack, 2) & 1)) {
        SetResultText(ctx, result, p, int(n));
        return;
    }
    char* out = static_cast<char*>(malloc(n + 1));
    if (!out) return SetError(ctx, MSG_BINARYTAG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
    size_t len = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = p[i];
        if (c == '\t' || c == '\n' || c == '\r') {
            bool blankBefore = len && out[len - 1] == ' ';
            bool blankAfter = i + 1 < n && p[i + 1] == ' ';
            if (!blankBefore && !blankAfter) out[len++] = ' ';
        } else {
            out[len++] = c;
        }
    }
    SetResultText(ctx, result, out, int(len));
    free(out);
}

// BinaryTagRepl (structure, new text): the found stretch, tags included,
// replaced by the text. Only a found stretch is replaced; a text that would
// not fit leaves buffer and structure as they were.
void BiBinaryTagRepl(BUILTIN_ARGS) {
    TagInfo t;
    if (!TagParse(ctx, TagArg(ctx, pack, 1), &t)) return;
    if (t.state != TAG_FOUND) return SetError(ctx, MSG_BINARYTAG_INVALID_BINARY_TAG_STRUCTURE);
    BinaryBufferSlot* b = TagSlot(ctx, t.slot);
    if (!b) return;
    int64_t w = int64_t(t.startLen) + t.between + t.endLen;
    if (int64_t(t.offset) + w > b->eod) return SetError(ctx, MSG_BINARYTAG_INVALID_BINARY_TAG_STRUCTURE);
    const char* text = TagArg(ctx, pack, 2);
    int64_t n = int64_t(strlen(text));
    int64_t newLen = b->eod - w + n;
    if (newLen > b->size) return SetError(ctx, kTagReplNoRoom);
    uint8_t* out = static_cast<uint8_t*>(malloc(b->size ? size_t(b->size) : 1));
    if (!out) return SetError(ctx, MSG_BINARYTAG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
    int64_t after = int64_t(t.offset) + w;
    memcpy(out, b->data, size_t(t.offset));
    memcpy(out + t.offset, text, size_t(n));
    memcpy(out + t.offset + n, b->data + after, size_t(b->eod - after));
    TagInfo r = t;
    r.state = TAG_REPLACED;
    r.offset = int32_t(t.offset + n);
    r.between = 0;
    // The new structure first, so that a failure leaves the buffer unchanged.
    if (!TagWrite(ctx, result, r)) {
        free(out);
        return;
    }
    memcpy(b->data, out, size_t(newLen));
    b->eod = int32_t(newLen);
    free(out);
}

// BinaryTagIndex (structure, mode): 0 where the text between begins, 1 where
// the start tag begins.
void BiBinaryTagIndex(BUILTIN_ARGS) {
    TagInfo t;
    if (!TagParse(ctx, TagArg(ctx, pack, 1), &t)) return;
    switch (ArgInt(pack, 2)) {
    case 0: SetResultInt(result, int32_t(int64_t(t.offset) + t.startLen)); break;
    case 1: SetResultInt(result, t.offset); break;
    default: SetError(ctx, MSG_BINARYTAG_INVALID_MODE); break;
    }
}

// BinaryTagLen (structure, mode): 0 the text between, 1 the whole stretch.
void BiBinaryTagLen(BUILTIN_ARGS) {
    TagInfo t;
    if (!TagParse(ctx, TagArg(ctx, pack, 1), &t)) return;
    switch (ArgInt(pack, 2)) {
    case 0: SetResultInt(result, t.between); break;
    case 1: SetResultInt(result, int32_t(int64_t(t.startLen) + t.between + t.endLen)); break;
    default: SetError(ctx, MSG_BINARYTAG_INVALID_MODE); break;
    }
}
