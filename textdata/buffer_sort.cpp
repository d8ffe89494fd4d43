// buffer_sort.cpp: a binary buffer as a table of fixed-size records: sorting
// the records by a key field, and an open-addressing hash table of records
// keyed by text. Scripts keep such tables in files, so the hash function and
// the probing order fix where records lie in stored files.
#include "textdata/buffer_util.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace {

enum KeyType { KEY_TEXT, KEY_U8, KEY_U16, KEY_U32, KEY_DOUBLE };

// The shared checks of both built-ins; false with the error set.
bool RecordChecks(ScriptContext* ctx, const BinaryBufferSlot* b, int32_t recSize, int32_t keyOffset,
                  int32_t keySize) {
    int err = 0;
    if (recSize <= 0) err = MSG_BINARYHASH_SORT_INVALID_RECORD_SIZE;
    else if (keyOffset < 0) err = MSG_BINARYHASH_SORT_INVALID_KEY_OFFSET;
    else if (keySize <= 0) err = MSG_BINARYHASH_SORT_INVALID_KEY_SIZE;
    else if (int64_t(keyOffset) + keySize > recSize) err = MSG_BINARYHASH_SORT_SPECIFIED_KEY_EXTENDS_BEYOND;
    else if (b->size < recSize) err = MSG_BINARYHASH_SORT_SPECIFIED_RECORD_SIZE_LARGER;
    if (err) SetError(ctx, err);
    return err == 0;
}

// Three-way comparison of two key copies of the given type.
int CompareKeys(KeyType type, const uint8_t* a, const uint8_t* b) {
    switch (type) {
    case KEY_U8: return int(a[0]) - int(b[0]);
    case KEY_U16: {
        uint32_t x = uint32_t(a[0] | a[1] << 8), y = uint32_t(b[0] | b[1] << 8);
        return x < y ? -1 : x > y;
    }
    case KEY_U32: {
        uint32_t x, y;
        memcpy(&x, a, 4);
        memcpy(&y, b, 4);
        return x < y ? -1 : x > y;
    }
    case KEY_DOUBLE: {
        double x, y;
        memcpy(&x, a, 8);
        memcpy(&y, b, 8);
        // Not-a-number keys sort after every number, so the order stays total.
        bool nx = x != x, ny = y != y;
        if (nx || ny) return int(nx) - int(ny);
        return x < y ? -1 : x > y;
    }
    default: {
        const char* x = reinterpret_cast<const char*>(a);
        const char* y = reinterpret_cast<const char*>(b);
        int r = lstrcmpiA(x, y);
        return r ? r : lstrcmpA(x, y);
    }
    }
}

}  // namespace

// BinarySort (handle, record size, key offset, key size, flags): flags 1, 2,
// 4 or 8 choose a 1-, 2-, 4-byte unsigned or an 8-byte double key (else a
// text key of key size bytes); 0x10 sorts in descending order. All records
// of the whole size are sorted; the bytes after the last one stay.
void BiBinarySort(BUILTIN_ARGS) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!b) return;
    int32_t recSize = ArgInt(pack, 2), keyOffset = ArgInt(pack, 3), keySize = ArgInt(pack, 4);
    int32_t flags = ArgInt(pack, 5);
    KeyType type = KEY_TEXT;
    if (flags & 1) type = KEY_U8, keySize = 1;
    else if (flags & 2) type = KEY_U16, keySize = 2;
    else if (flags & 4) type = KEY_U32, keySize = 4;
    else if (flags & 8) type = KEY_DOUBLE, keySize = 8;
    bool descending = (flags & 0x10) != 0;
    if (!RecordChecks(ctx, b, recSize, keyOffset, keySize)) return;
    const size_t n = size_t(b->size / recSize);
    const size_t stride = size_t(keySize) + 1;   // a text key copy ends in a zero byte
    uint8_t* keys = static_cast<uint8_t*>(calloc(n, stride));
    uint32_t* order = static_cast<uint32_t*>(calloc(n, sizeof(uint32_t)));
    uint8_t* work = static_cast<uint8_t*>(malloc(size_t(b->size)));
    if (!keys || !order || !work) {
        free(keys);
        free(order);
        free(work);
        return SetError(ctx, MSG_BINARYHASH_SORT_UNABLE_TO_ALLOCATE_OR_LOCK);
    }
    for (size_t i = 0; i < n; ++i) {
        memcpy(keys + i * stride, b->data + i * size_t(recSize) + size_t(keyOffset), size_t(keySize));
        order[i] = uint32_t(i);
    }
    auto before = [&](uint32_t x, uint32_t y) {
        int c = CompareKeys(type, keys + x * stride, keys + y * stride);
        return descending ? c > 0 : c < 0;
    };
    // A stable merge sort: equal keys keep their order, and no comparison
    // result can lead it outside the entries.
    std::stable_sort(order, order + n, before);
    for (size_t i = 0; i < n; ++i)
        memcpy(work + i * size_t(recSize), b->data + order[i] * size_t(recSize), size_t(recSize));
    size_t used = n * size_t(recSize);
    memcpy(work + used, b->data + used, size_t(b->size) - used);
    memcpy(b->data, work, size_t(b->size));
    if (int64_t(used) > b->eod) b->eod = int32_t(used);
    free(keys);
    free(order);
    free(work);
    SetResultInt(result, 1);
}

// BinaryHashRec (handle, record size, key offset, key size, key): the byte
// offset of the record that holds the key, placing it in the first empty
// record from its home record on when it is new. Keys match without regard
// to case, and the home record is hashed from the upper-cased key so that
// matching keys share it.
void BiBinaryHashRec(BUILTIN_ARGS) {
    BinaryBufferSlot* b = BinarySlotOf(ctx, ArgInt(pack, 1));
    if (!b) return;
    int32_t recSize = ArgInt(pack, 2), keyOffset = ArgInt(pack, 3), keySize = ArgInt(pack, 4);
    if (!RecordChecks(ctx, b, recSize, keyOffset, keySize)) return;
    const char* key = ArgText(ctx, pack, 5);
    size_t klen = key ? strlen(key) : 0;
    if (klen == 0) return SetError(ctx, MSG_BINARYHASH_KEY_VALUE_MUST_BE_SPECIFIED);
    if (klen > size_t(keySize)) return SetError(ctx, MSG_BINARYHASH_SPECIFIED_KEY_VALUE_LARGER_THAN);
    const uint32_t n = uint32_t(b->size / recSize);
    const uint8_t* up = AnsiUpperTable();
    int32_t h = 0;
    for (size_t i = 0; i < klen; ++i) h = int32_t(uint32_t(h) * 2u + uint32_t(int32_t(int8_t(up[uint8_t(key[i])]))));
    uint32_t home = n > 1 ? uint32_t(h) % (n - 1) : 0;
    std::vector<char> field(size_t(keySize) + 1);
    for (uint32_t step = 0; step < n; ++step) {
        uint32_t r = home + step < n ? home + step : home + step - n;
        uint8_t* k = b->data + size_t(r) * size_t(recSize) + size_t(keyOffset);
        bool hit = false;
        if (k[0] == 0) {
            memcpy(k, key, klen);
            if (klen < size_t(keySize)) k[klen] = 0;
            hit = true;
        } else {
            memcpy(field.data(), k, size_t(keySize));
            field[size_t(keySize)] = 0;
            hit = lstrcmpiA(field.data(), key) == 0;
        }
        if (hit) {
            b->eod = b->size;
            SetResultInt(result, int32_t(size_t(r) * size_t(recSize)));
            return;
        }
    }
    SetError(ctx, MSG_BINARYHASH_NO_AVAILABLE_SPACE_IN_BINARY);
}
