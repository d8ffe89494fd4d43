// decimal64.cpp: decimal text of 64-bit numbers, computed on four 16-bit
// limbs (least significant first) held in signed 32-bit integers, so that a
// carry or borrow shows before it is folded; no 64-bit multiply or divide.
#include "textdata/decimal64.h"
#include "engine/numtext.h"

namespace {

const int kPowers = 20;   // 10^0 .. 10^19; 10^19 is the largest below 2^64

struct PowerTable {
    int32_t limb[kPowers][4];
    PowerTable() {
        int32_t v[4] = {1, 0, 0, 0};
        for (int n = 0; n < kPowers; ++n) {
            for (int k = 0; k < 4; ++k) limb[n][k] = v[k];
            // v *= 10, limb by limb with carries.
            int32_t carry = 0;
            for (int k = 0; k < 4; ++k) {
                int32_t x = v[k] * 10 + carry;
                v[k] = x & 0xFFFF;
                carry = x >> 16;
            }
        }
    }
};
const PowerTable kTable;

// limbs += digit x 10^n; a carry out of the top limb is dropped.
void LimbAddPowerOfTen(int32_t* limbs, int digit, int n) {
    int32_t carry = 0;
    for (int k = 0; k < 4; ++k) {
        int32_t x = limbs[k] + digit * kTable.limb[n][k] + carry;
        carry = 0;
        while (x > 65535) {
            x -= 65536;
            ++carry;
        }
        limbs[k] = x;
    }
}

// limbs -= 10^n when limbs >= 10^n (answers 1), else leaves them (answers 0).
int LimbSubtractPowerOfTen(int32_t* limbs, int n) {
    const int32_t* p = kTable.limb[n];
    for (int k = 3; k >= 0; --k) {
        if (limbs[k] > p[k]) break;
        if (limbs[k] < p[k]) return 0;
    }
    int32_t borrow = 0;
    for (int k = 0; k < 4; ++k) {
        int32_t x = limbs[k] - p[k] - borrow;
        borrow = 0;
        if (x < 0) {
            x += 65536;
            borrow = 1;
        }
        limbs[k] = x;
    }
    return 1;
}

}  // namespace

int Int64ToDecimal(uint32_t low, uint32_t high, char* out, int capacity) {
    if (capacity <= 0 || !out) return 0;
    int32_t limbs[4] = {int32_t(low & 0xFFFF), int32_t(low >> 16), int32_t(high & 0xFFFF), int32_t(high >> 16)};
    char digits[kPowers + 1];
    int len = 0;
    for (int n = kPowers - 1; n >= 0; --n) {
        int d = 0;
        while (LimbSubtractPowerOfTen(limbs, n)) ++d;
        if (d || len || n == 0) digits[len++] = char('0' + d);
    }
    int take = len < capacity - 1 ? len : capacity - 1;
    for (int i = 0; i < take; ++i) out[i] = digits[i];
    out[take] = 0;
    return 1;
}

int DecimalToInt64Checked(const char* text, int64_t* value) {
    *value = 0;
    if (!text) return 1;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    while (*p == '0') ++p;
    const char* first = p;
    while (*p >= '0' && *p <= '9') ++p;
    int n = int(p - first);
    if (n > kPowers) return 0;
    int32_t limbs[4] = {0, 0, 0, 0};
    for (int k = 0; k < n; ++k) LimbAddPowerOfTen(limbs, first[n - 1 - k] - '0', k);
    uint64_t v = uint64_t(uint32_t(limbs[0]) | uint32_t(limbs[1]) << 16) |
                 uint64_t(uint32_t(limbs[2]) | uint32_t(limbs[3]) << 16) << 32;
    if (neg) v = 0 - v;
    *value = int64_t(v);
    return 1;
}

int64_t DecimalToInt64(const char* text) {
    int64_t v;
    return DecimalToInt64Checked(text, &v) ? v : 0;
}

int DecimalOffsetArg(const char* text, int64_t* value) {
    *value = 0;
    if (!text || !*text || !IsIntegerText(text)) return 0;
    int64_t v;
    if (!DecimalToInt64Checked(text, &v) || v < 0) return 0;
    *value = v;
    return 1;
}
