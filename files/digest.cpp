// digest.cpp: FileDigest and FileDigestGetKey over CryptoAPI (a
// verification-only context of the full RSA provider type). Every handle is
// released and the key bytes wiped on every path.
#include "files/digest.h"
#include "files/fs_api.h"
#include "files/long_names.h"
#include "engine/errors.h"
#include "engine/process_state.h"

#include <wincrypt.h>
#include <stdio.h>
#include <string.h>

namespace {

// Hashes a file, plain or keyed, and derives the key text that the keyed form takes. Both
// built-ins look the algorithm up in one table, then run a chain of CryptoAPI steps in which the
// first failure records its code, sets the error and skips the rest. The handles belong to a
// session object that releases them at the end of its block. The hex blob that the key built-in
// returns is what FileDigest decodes and imports as its key argument.
const DWORD kReadBlock = 0x100000;
// Bounds the blob in both directions: what FileDigest decodes and what the export may write. As
// hex it takes up to 4100 digits.
const size_t kMaxKeyBlob = 2050;

// For a keyed row, alg is the inner hash; the hash object itself is then created as CALG_HMAC.
struct HashName {
    const char* name;
    ALG_ID      alg;
    bool        hmac;
};

const HashName kDigestNames[] = {
    {"MD2", CALG_MD2, false},       {"MD5", CALG_MD5, false},       {"SHA", CALG_SHA1, false},
    {"SHA1", CALG_SHA1, false},     {"HMAC-MD2", CALG_MD2, true},   {"HMAC-MD5", CALG_MD5, true},
    {"HMAC-SHA", CALG_SHA1, true},  {"HMAC-SHA1", CALG_SHA1, true},
};

// Case doesn't matter. Without hmacAllowed the keyed rows are passed over, so key derivation
// refuses "HMAC-MD5". The pointer leads into the static table and needs no release.
const HashName* FindDigest(const char* name, bool hmacAllowed) {
    if (!name) return nullptr;
    for (const HashName& h : kDigestNames)
        if ((hmacAllowed || !h.hmac) && lstrcmpiA(name, h.name) == 0) return &h;
    return nullptr;
}

// What the calls of one request hold; released in the destructor.
struct CryptoSession {
    // Zero means not held. A step that fails sets its handle back to zero, so the destructor
    // doesn't release whatever the failed call left there.
    HCRYPTPROV prov = 0;
    HCRYPTKEY  key = 0;
    HCRYPTHASH hash = 0;
    ~CryptoSession() {
        // The hash goes before the key it may be using, and the provider context last, since keys
        // and hashes are invalid once their context is released.
        if (hash) CryptDestroyHash(hash);
        if (key) CryptDestroyKey(key);
        if (prov) CryptReleaseContext(prov, 0);
    }
};

// SecureZeroMemory isn't optimized away, as a plain memset on a buffer about to go out of scope
// could be.
void Wipe(void* p, size_t n) { SecureZeroMemory(p, n); }

// Notes a failing step with the system's code and sets 1825.
void StepFailed(ScriptContext* ctx, const char* step) {
    // The system's code must be read before another API call can replace it, so callers do nothing
    // but clear a handle between the failing step and this.
    RecordApiError(ctx, GetLastError(), step, 1);
    SetError(ctx, MSG_FUNCTION_FAILED);
}

// The output needs 2 * n + 1 characters, the last for the closing zero.
void HexUpper(const BYTE* p, DWORD n, char* out) {
    static const char kHex[] = "0123456789ABCDEF";
    for (DWORD i = 0; i < n; ++i) {
        *out++ = kHex[p[i] >> 4];
        *out++ = kHex[p[i] & 15];
    }
    *out = 0;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The file to digest: the wide name on Windows NT, else its ANSI form.
HANDLE OpenForDigest(ScriptContext* ctx, const wchar_t* name) {
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN;
    if (IsWindowsNt) return LnCreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
    char ansi[PATHBUF];
    if (!WideCharToMultiByte(ctx->settings.codePage, 0, name, -1, ansi, sizeof ansi, nullptr, nullptr)) {
        // Gives the caller, which records GetLastError, a code that speaks of the file name
        // instead of the conversion's own.
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    return LnCreateFileA(ansi, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
}

// The name of an export failure's code, for the codes the export reports.
const char* ExportErrorName(DWORD code) {
    // The NTE codes are defined as signed values, so they are cast to match the unsigned code.
    switch (code) {
    case ERROR_INVALID_HANDLE: return "ERROR_INVALID_HANDLE";
    case ERROR_INVALID_PARAMETER: return "ERROR_INVALID_PARAMETER";
    case DWORD(NTE_BAD_UID): return "NTE_BAD_UID";
    case DWORD(NTE_BAD_KEY): return "NTE_BAD_KEY";
    case DWORD(NTE_BAD_FLAGS): return "NTE_BAD_FLAGS";
    case DWORD(NTE_BAD_TYPE): return "NTE_BAD_TYPE";
    case DWORD(NTE_BAD_KEY_STATE): return "NTE_BAD_KEY_STATE";
    case DWORD(NTE_NO_KEY): return "NTE_NO_KEY";
    case DWORD(NTE_BAD_PUBLIC_KEY): return "NTE_BAD_PUBLIC_KEY";
    default: return "Error exporting key";
    }
}

}  // namespace

// FileDigest (file name, algorithm, grouping, [key, base]).
void BiFileDigest(BUILTIN_ARGS) {
    // Four arguments would be a key without its base. Three serve a plain digest, five a keyed
    // one.
    if (count == 4) return SetError(ctx, MSG_WRONG_NUMBER_OF_ARGUMENTS_IN_FUNCTION);
    const HashName* alg = FindDigest(ArgText(ctx, pack, 2), true);
    if (!alg) return SetError(ctx, MSG_FILEDIGEST_INVALID_ALGORITHM);
    const int grouping = ArgInt(pack, 3);
    BYTE keyBlob[kMaxKeyBlob];
    DWORD keyLen = 0;
    // Set up before the key is decoded, so that a return on a bad digit halfway through also wipes
    // the bytes already stored.
    struct WipeOnExit {
        BYTE* p;
        ~WipeOnExit() { Wipe(p, kMaxKeyBlob); }
    } wipeKey{keyBlob};
    if (alg->hmac) {
        if (count < 5) return SetError(ctx, MSG_FILEDIGEST_MISSING_REQUIRED_PARAMETERS_FOR);
        if (ArgInt(pack, 5) != 16) return SetError(ctx, MSG_INVALID_BASE);
        const char* hex = ArgText(ctx, pack, 4);
        size_t n = hex ? strlen(hex) : 0;
        // Two digits make a byte, so an odd length can't be a blob. Empty text passes with keyLen
        // 0 and is left for CryptImportKey to judge.
        if (n & 1) return SetError(ctx, MSG_INVALID_HEX_STRING);
        // A blob longer than the key area cannot be a key this built-in made.
        if (n / 2 > kMaxKeyBlob) return SetError(ctx, MSG_INVALID_HEX_STRING);
        for (size_t i = 0; i < n; i += 2) {
            int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
            if (hi < 0 || lo < 0) return SetError(ctx, MSG_INVALID_HEX_STRING);
            // "4F" gives hi 4 and lo 15, stored as 0x4F.
            keyBlob[keyLen++] = BYTE(hi << 4 | lo);
        }
    }
    const wchar_t* name = ArgWide(ctx, pack, 1);
    HANDLE file = OpenForDigest(ctx, name ? name : L"");
    if (file == INVALID_HANDLE_VALUE) {
        RecordApiError(ctx, GetLastError(), "CreateFile", 1);
        return SetError(ctx, MSG_ERROR_OPENING_FILE);
    }
    HGLOBAL blockHandle = GlobalAlloc(GMEM_MOVEABLE, kReadBlock);
    BYTE* block = blockHandle ? static_cast<BYTE*>(GlobalLock(blockHandle)) : nullptr;
    // Room to spare: MD2 and MD5 give 16 bytes, SHA-1 gives 20.
    BYTE value[64];
    DWORD valueLen = sizeof value;
    bool ok = false;
    {
        // The inner block makes the handles go before the buffer and file are released below. The
        // steps depend on one another: provider, key, then the hash that uses both.
        CryptoSession cs;
        if (!block) {
            SetError(ctx, MSG_UNABLE_TO_ALLOCATE_OR_LOCK_MEMORY);
        } else if (!CryptAcquireContextA(&cs.prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
            cs.prov = 0;
            StepFailed(ctx, "Error opening key container");
        } else if (alg->hmac && !CryptImportKey(cs.prov, keyBlob, keyLen, 0, 0, &cs.key)) {
            cs.key = 0;
            StepFailed(ctx, "Error importing key");
        } else if (!CryptCreateHash(cs.prov, alg->hmac ? CALG_HMAC : alg->alg, cs.key, 0, &cs.hash)) {
            cs.hash = 0;
            StepFailed(ctx, "Error creating hash");
        } else {
            bool good = true;
            if (alg->hmac) {
                HMAC_INFO info;
                // Zeroed pad fields select the standard HMAC pads, so just the inner hash is
                // named. It has to be set before data is hashed.
                memset(&info, 0, sizeof info);
                info.HashAlgid = alg->alg;
                if (!CryptSetHashParam(cs.hash, HP_HMAC_INFO, reinterpret_cast<BYTE*>(&info), 0)) {
                    StepFailed(ctx, "Error setting hash parameters");
                    good = false;
                }
            }
            while (good) {
                DWORD got = 0;
                if (!ReadFile(file, block, kReadBlock, &got, nullptr)) {
                    RecordApiError(ctx, GetLastError(), "ReadFile", 1);
                    SetError(ctx, MSG_ERROR_READING_FILE);
                    good = false;
                } else if (got == 0) {
                    // A successful read of 0 bytes is the end of the file. An empty file ends here
                    // at once and still gets a digest.
                    break;
                } else if (!CryptHashData(cs.hash, block, got, 0)) {
                    StepFailed(ctx, "Error computing hash");
                    good = false;
                }
            }
            // valueLen goes in as the buffer's size and comes back as the digest's length, which
            // drives the formatting loop.
            if (good && !CryptGetHashParam(cs.hash, HP_HASHVAL, value, &valueLen, 0)) {
                StepFailed(ctx, "Error retrieving hash value");
                good = false;
            }
            ok = good;
        }
    }
    if (block) GlobalUnlock(blockHandle);
    if (blockHandle) GlobalFree(blockHandle);
    CloseHandle(file);
    // The error is already set by the step that failed; the return waits until buffer and file are
    // released.
    if (!ok) return;
    // Groups of 8 digits: "-" between the four of MD2 and MD5, " " between
    // the five of SHA-1.
    char text[200];
    char* p = text;
    const char sep = alg->alg == CALG_SHA1 ? ' ' : '-';
    for (DWORD i = 0; i < valueLen; ++i) {
        p += sprintf(p, "%02X", value[i]);
        // For the 16 bytes of MD5 the separator follows bytes 3, 7 and 11; byte 15 is the last and
        // gets none. SHA-1 also gets one after byte 15. The longest text is 40 digits, 4 spaces
        // and the zero.
        if (grouping && (i % 4) == 3 && i + 1 < valueLen) *p++ = sep;
    }
    *p = 0;
    SetResultText(ctx, result, text);
}

// FileDigestGetKey (source type 0, pass phrase, base 16, hash algorithm,
// key algorithm, key length in bits): the exported plain-text key blob.
void BiFileDigestGetKey(BUILTIN_ARGS) {
    // Base and source type are judged before the argument count, so a call wrong in several ways
    // reports the base first.
    if (ArgInt(pack, 3) != 16) return SetError(ctx, MSG_INVALID_BASE);
    if (ArgInt(pack, 1) != 0) return SetError(ctx, MSG_INVALID_TYPE);
    if (count == 4 || count == 5) return SetError(ctx, MSG_WRONG_NUMBER_OF_ARGUMENTS_IN_FUNCTION);
    if (count < 6) return SetError(ctx, MSG_FILEDIGESTGETKEY_MISSING_REQUIRED_PARAMETERS);
    const HashName* hash = FindDigest(ArgText(ctx, pack, 4), false);
    if (!hash) return SetError(ctx, MSG_FILEDIGESTGETKEY_INVALID_HASH_ALGORITHM);
    const char* keyName = ArgText(ctx, pack, 5);
    ALG_ID keyAlg = 0;
    if (keyName && !lstrcmpiA(keyName, "DES")) keyAlg = CALG_DES;
    else if (keyName && !lstrcmpiA(keyName, "RC2")) keyAlg = CALG_RC2;
    else if (keyName && !lstrcmpiA(keyName, "RC4")) keyAlg = CALG_RC4;
    if (!keyAlg) return SetError(ctx, MSG_FILEDIGESTGETKEY_INVALID_KEY_ALGORITHM);
    const char* phrase = ArgText(ctx, pack, 2);
    // A missing pass phrase counts as an empty one and still yields a key.
    if (!phrase) phrase = "";
    DWORD bits = DWORD(ArgInt(pack, 6));
    BYTE blob[kMaxKeyBlob];
    DWORD blobLen = 0;
    bool ok = false;
    {
        CryptoSession cs;
        if (!CryptAcquireContextA(&cs.prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
            cs.prov = 0;
            StepFailed(ctx, "Error opening key container");
        } else if (!CryptCreateHash(cs.prov, hash->alg, 0, 0, &cs.hash)) {
            cs.hash = 0;
            StepFailed(ctx, "Error creating hash");
        } else if (!CryptHashData(cs.hash, reinterpret_cast<const BYTE*>(phrase), DWORD(strlen(phrase)), 0)) {
            StepFailed(ctx, "Error computing hash");
        } else if (!CryptDeriveKey(cs.prov, keyAlg, cs.hash, (bits << 16) | CRYPT_EXPORTABLE, &cs.key)) {
            cs.key = 0;
            StepFailed(ctx, "Error generating key");
        } else {
            blobLen = sizeof blob;
            // The blob is a header, the key's length and the key bytes: for a 128-bit key 8 + 4 +
            // 16 = 28 bytes, or 56 hex digits.
            if (!CryptExportKey(cs.key, 0, PLAINTEXTKEYBLOB, 0, blob, &blobLen)) {
                DWORD code = GetLastError();
                RecordApiError(ctx, code, ExportErrorName(code), 1);
                SetError(ctx, MSG_FUNCTION_FAILED);
            } else {
                ok = true;
            }
        }
    }
    if (ok) {
        char text[2 * kMaxKeyBlob + 1];
        HexUpper(blob, blobLen, text);
        SetResultText(ctx, result, text);
        // The hex copy reveals as much as the blob, so both are wiped once the result is set.
        Wipe(text, sizeof text);
    }
    Wipe(blob, sizeof blob);
}
