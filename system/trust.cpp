// trust.cpp: Authenticode signing and trust, and User Account Control: the
// code-signing test of a certificate, naming a certificate of the user's
// "My" store, signing a file through the signing wizard, finding the
// signing certificate of a file, the trust verdict of WinVerifyTrust, the
// application manifest of an executable, and the UAC built-ins. The wizard
// and the trust provider are loaded from the system folder for each call.
#include "system/trust.h"
#include "engine/builtins.h"
#include "engine/errors.h"
#include "engine/process_state.h"
#include "engine/sysdll.h"

#include <prsht.h>
#include <cryptuiapi.h>
#include <softpub.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <wintrust.h>

namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
const char kCodeSigningOid[] = "1.3.6.1.5.5.7.3.3";
const DWORD kElevationRequired = 740;   // ERROR_ELEVATION_REQUIRED

// A failed step: its text and the system code go to the extra error
// information; the error word is not set.
void Note(ScriptContext* ctx, const char* step, DWORD code) { RecordApiError(ctx, code, step, 1); }

// Opens the current user's store only if it exists, without creating one. Null means the reason is
// already noted; otherwise the caller closes the store.
HCERTSTORE OpenMyStore(ScriptContext* ctx) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, kEncoding, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG, "My");
    if (!store) Note(ctx, "Error opening certificate store", GetLastError());
    return store;
}

// The SHA-1 hash as upper-case hexadecimal, each byte without a leading
// zero; false when the certificate has no hash property.
bool HashText(PCCERT_CONTEXT cert, std::string& out) {
    BYTE hash[100];
    DWORD size = sizeof hash;
    out.clear();
    if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size) || size == 0) return false;
    char piece[4];
    for (DWORD i = 0; i < size; ++i) {
        // The bytes 0A 1F 00 give "A1F0". CertFriendlyNameSet compares the caller's text with this
        // form and FileSigningCertFind hands it out, so both depend on the same width.
        snprintf(piece, sizeof piece, "%X", hash[i]);
        out += piece;
    }
    return true;
}

// Compares without regard to case. A certificate without a friendly name, or with one too long for
// the buffer, does not match.
bool FriendlyNameIs(PCCERT_CONTEXT cert, const wchar_t* name) {
    wchar_t friendly[256];
    DWORD size = sizeof friendly;
    if (!CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, friendly, &size)) return false;
    friendly[255] = 0;
    return lstrcmpiW(friendly, name) == 0;
}

// A field of a signing request in UTF-16; one that does not fit is empty.
void FieldWide(const char* start, size_t n, wchar_t* out) {
    out[0] = 0;
    // MultiByteToWideChar treats a length of 0 as an error, so empty fields are settled before it.
    if (n == 0) return;
    int got = MultiByteToWideChar(CP_ACP, 0, start, int(n), out, 255);
    // The field is converted by length, without a terminator of its own, so the end is set here;
    // 255 characters at most leave room for it.
    out[got > 0 && got <= 255 ? got : 0] = 0;
}

typedef BOOL(WINAPI* DigitalSignFn)(DWORD, HWND, LPCWSTR, PCCRYPTUI_WIZ_DIGITAL_SIGN_INFO,
                                    PCCRYPTUI_WIZ_DIGITAL_SIGN_CONTEXT*);
typedef LONG(WINAPI* VerifyTrustFn)(HWND, GUID*, LPVOID);

}  // namespace

// Answers 1 when the certificate may sign code: its usage list names code signing, or it has no
// usage restriction at all.
int CertIsCodeSigning(PCCERT_CONTEXT cert) {
    union {
        CERT_ENHKEY_USAGE usage;
        // The call writes the usage structure and the strings it points to into one block, hence
        // the extra room. A list that does not fit makes the call fail and answers 0.
        BYTE room[2562];
    } u;
    DWORD size = sizeof u;
    BOOL ok = CertGetEnhancedKeyUsage(cert, 0, &u.usage, &size);
    // Read at once, because an empty usage list is ambiguous without it.
    DWORD code = GetLastError();
    if (!ok) return 0;
    // An empty list with CRYPT_E_NOT_FOUND means that the certificate is good for all uses; with
    // any other code it is good for none.
    if (u.usage.cUsageIdentifier == 0) return code == DWORD(CRYPT_E_NOT_FOUND) ? 1 : 0;
    for (DWORD i = 0; i < u.usage.cUsageIdentifier; ++i)
        if (u.usage.rgpszUsageIdentifier[i] && strcmp(u.usage.rgpszUsageIdentifier[i], kCodeSigningOid) == 0)
            return 1;
    return 0;
}

// Gives the certificate with this hash text a new friendly name in the user's store. Answers 1
// only when the property was written; failures leave a note, not an error word.
int CertFriendlyNameSet(ScriptContext* ctx, const char* hashText, const char* name) {
    wchar_t wide[1281];
    int n = MultiByteToWideChar(CP_ACP, 0, name ? name : "", -1, wide, 1281);
    if (n <= 0) wide[0] = 0;
    wide[1280] = 0;
    HCERTSTORE store = OpenMyStore(ctx);
    if (!store) return 0;
    int answer = 0;
    bool found = false;
    PCCERT_CONTEXT cert = nullptr;
    std::string text;
    // Each enumeration call frees the certificate passed in, so continue must not free it. Leaving
    // the loop early keeps it held, which is why the match is freed before the break.
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        if (!HashText(cert, text) || text.empty() || lstrcmpiA(text.c_str(), hashText ? hashText : "") != 0) continue;
        found = true;
        CRYPT_DATA_BLOB blob;
        // The size is in bytes and includes the terminator: a name of three characters takes 8.
        blob.cbData = DWORD(wcslen(wide) * 2 + 2);
        blob.pbData = reinterpret_cast<BYTE*>(wide);
        answer = CertSetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob) ? 1 : 0;
        if (!answer) Note(ctx, "Error changing certificate property", GetLastError());
        CertFreeCertificateContext(cert);
        break;
    }
    if (!found) Note(ctx, "Specified certificate not found", 0);
    CertCloseStore(store, 0);
    return answer;
}

// Signs a file without showing the wizard. The request holds the file, the certificate's friendly
// name, a description, an address for more information and a timestamp address. A malformed
// request or an unsuited platform sets the error word; later failures only leave a note and answer
// 0.
int FileSignCertificate(ScriptContext* ctx, const char* request) {
    // Exactly five TAB-separated fields; the TAB before the fifth is required.
    const char* start[5];
    size_t len[5];
    const char* p = request ? request : "";
    int fields = 0;
    for (;;) {
        const char* tab = strchr(p, '\t');
        // Reached with five fields only when a TAB followed the fifth; the count of 6 then fails
        // the test below. Four TABs in a row are valid here and give five empty fields.
        if (fields == 5) {
            fields = 6;
            break;
        }
        start[fields] = p;
        len[fields] = tab ? size_t(tab - p) : strlen(p);
        ++fields;
        if (!tab) break;
        p = tab + 1;
    }
    if (fields != 5) {
        SetError(ctx, MSG_INVALID_VALUE);
        return 0;
    }
    if (!(g_win.isNt5Minor || g_win.isNt6)) {
        SetError(ctx, MSG_FUNCTION_NOT_SUPPORTED_ON_THIS_PLATFORM);
        return 0;
    }
    wchar_t file[256], friendly[256], description[256], moreInfo[256], timestamp[256];
    wchar_t* outs[5] = {file, friendly, description, moreInfo, timestamp};
    for (int i = 0; i < 5; ++i) FieldWide(start[i], len[i], outs[i]);

    // From here on each exit has to release what was acquired before it: first the library, then
    // also the store.
    HMODULE ui = LoadSystemLibrary("CRYPTUI.DLL");
    if (!ui) {
        Note(ctx, "Error loading CRYPTUI.DLL", GetLastError());
        return 0;
    }
    auto sign = reinterpret_cast<DigitalSignFn>(reinterpret_cast<void*>(GetProcAddress(ui, "CryptUIWizDigitalSign")));
    if (!sign) {
        Note(ctx, "Error getting function pointer", GetLastError());
        FreeLibrary(ui);
        return 0;
    }
    HCERTSTORE store = OpenMyStore(ctx);
    if (!store) {
        FreeLibrary(ui);
        return 0;
    }
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr)
        if (FriendlyNameIs(cert, friendly) && CertIsCodeSigning(cert)) break;
    int answer = 0;
    if (!cert) {
        Note(ctx, "Specified certificate not found", 0);
    } else {
        CRYPTUI_WIZ_DIGITAL_SIGN_EXTENDED_INFO ext;
        memset(&ext, 0, sizeof ext);
        ext.dwSize = sizeof ext;
        ext.dwAttrFlags = CRYPTUI_WIZ_DIGITAL_SIGN_COMMERCIAL;
        // Empty optional fields leave their pointers null from the memset, so they count as not
        // given.
        if (description[0]) ext.pwszDescription = description;
        if (moreInfo[0]) ext.pwszMoreInfoLocation = moreInfo;
        CRYPTUI_WIZ_DIGITAL_SIGN_INFO info;
        memset(&info, 0, sizeof info);
        info.dwSize = sizeof info;
        info.dwSubjectChoice = CRYPTUI_WIZ_DIGITAL_SIGN_SUBJECT_FILE;
        info.pwszFileName = file;
        info.dwSigningCertChoice = CRYPTUI_WIZ_DIGITAL_SIGN_CERT;
        info.pSigningCertContext = cert;
        if (timestamp[0]) info.pwszTimestampURL = timestamp;
        info.dwAdditionalCertChoice = CRYPTUI_WIZ_DIGITAL_SIGN_ADD_CHAIN;
        info.pSignExtInfo = &ext;
        answer = sign(CRYPTUI_WIZ_NO_UI, nullptr, nullptr, &info, nullptr) ? 1 : 0;
        // A type mismatch earns one more attempt, with the individual attribute in place of the
        // commercial one; any other failure is final.
        if (!answer && GetLastError() == DWORD(TYPE_E_TYPEMISMATCH)) {
            ext.dwAttrFlags = CRYPTUI_WIZ_DIGITAL_SIGN_INDIVIDUAL;
            answer = sign(CRYPTUI_WIZ_NO_UI, nullptr, nullptr, &info, nullptr) ? 1 : 0;
        }
        if (!answer) Note(ctx, "Error signing file", GetLastError());
        CertFreeCertificateContext(cert);
    }
    CertCloseStore(store, 0);
    FreeLibrary(ui);
    return answer;
}

// Among the code-signing certificates found in the file, answers the hash text of the one whose
// validity began last. The output is emptied first, so it is a valid text on failure too, provided
// size is above 0.
int FileSigningCertFind(ScriptContext* ctx, const char* file, char* out, int size) {
    if (size > 0) out[0] = 0;
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_FILENAME_A, kEncoding, 0, CERT_STORE_OPEN_EXISTING_FLAG, file ? file : "");
    if (!store) {
        Note(ctx, "Error opening certificate store", GetLastError());
        return 0;
    }
    std::string best, text;
    uint64_t bestTime = 0;
    bool found = false;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        if (!HashText(cert, text) || text.empty() || !CertIsCodeSigning(cert)) continue;
        const FILETIME& t = cert->pCertInfo->NotBefore;
        // Joins the two halves of the FILETIME into one number, so that a plain comparison orders
        // the dates.
        uint64_t when = uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime;
        // The first candidate is taken whatever its date; with equal dates the earlier one in the
        // store stays.
        if (!found || when > bestTime) {
            found = true;
            bestTime = when;
            best = text;
        }
    }
    CertCloseStore(store, 0);
    if (!found) {
        Note(ctx, "Signing certificate not found in file", 0);
        return 0;
    }
    if (size > 0) lstrcpynA(out, best.c_str(), size);
    return 1;
}

// Answers 1 only when WinVerifyTrust accepts the file. A path too long for the buffer, an older
// platform or a missing library all give 0, so 0 does not tell a rejected file from one that was
// not checked.
int FileTrustVerify(ScriptContext* ctx, const char* path) {
    (void)ctx;
    wchar_t wide[261];
    if (MultiByteToWideChar(CP_ACP, 0, path ? path : "", -1, wide, 261) <= 0) return 0;
    if (!(g_win.isNt5Minor || g_win.isNt6)) return 0;
    HMODULE trust = LoadSystemLibrary("WINTRUST.DLL");
    if (!trust) return 0;
    auto verify = reinterpret_cast<VerifyTrustFn>(reinterpret_cast<void*>(GetProcAddress(trust, "WinVerifyTrust")));
    int answer = 0;
    if (verify) {
        WINTRUST_FILE_INFO fileInfo;
        memset(&fileInfo, 0, sizeof fileInfo);
        fileInfo.cbStruct = sizeof fileInfo;
        fileInfo.pcwszFilePath = wide;
        WINTRUST_DATA data;
        // Clearing the structure also leaves the state action at "ignore", so no provider state is
        // kept that a second call would have to close.
        memset(&data, 0, sizeof data);
        data.cbStruct = sizeof data;
        data.dwUIChoice = WTD_UI_NONE;
        // Revocation is checked for the whole chain, not left out.
        data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &fileInfo;
        data.dwProvFlags = WTD_SAFER_FLAG;
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        // WinVerifyTrust reports success as 0, the reverse of the answer here.
        answer = verify(nullptr, &action, &data) == 0 ? 1 : 0;
    }
    FreeLibrary(trust);
    return answer;
}

// Copies the manifest of an executable into out, cut to size - 1 bytes; a shortened manifest still
// answers 1.
int ManifestResourceRead(ScriptContext* ctx, const char* path, char* out, int size) {
    (void)ctx;
    if (!out || size <= 0) return 0;
    out[0] = 0;
    // Mapped as data only: none of the file's code runs, and its imports are not loaded.
    HMODULE module = LoadLibraryExA(path ? path : "", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return 0;
    int answer = 0;
    // Type 24 is the manifest type, and id 1 is the one used for executables.
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const char* text = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    DWORD bytes = found ? SizeofResource(module, found) : 0;
    if (text && bytes && text[0]) {
        int n = 0;
        // A resource need not end in a zero byte, so its own length bounds the copy as well as the
        // buffer and a terminator.
        while (n < size - 1 && DWORD(n) < bytes && text[n]) {
            out[n] = text[n];
            ++n;
        }
        out[n] = 0;
        answer = 1;
    }
    // The text points into the mapped module, so it may be released only after the copy.
    FreeLibrary(module);
    return answer;
}

// Answers the token's elevation type: 1 default, 2 full, 3 limited. 0 stands for systems before
// Vista and for a failed query.
int UACElevationLevel() {
    if (!g_win.isNt6) return 0;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 0;
    TOKEN_ELEVATION_TYPE type = TOKEN_ELEVATION_TYPE(0);
    DWORD size = 0;
    int answer = GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size) ? int(type) : 0;
    CloseHandle(token);
    return answer;
}

void BiUACElevationLevel(BUILTIN_ARGS) {
    (void)ctx, (void)id, (void)count, (void)pack, (void)wide;
    SetResultInt(result, UACElevationLevel());
}

// Tests whether a command line would need elevation by starting it suspended: 1 if it would, 0 if
// it started, -1 for any other failure or an older system.
void BiUACExePromptTest(BUILTIN_ARGS) {
    (void)id, (void)wide;
    if (!g_win.isNt6) {
        SetResultInt(result, -1);
        return;
    }
    const wchar_t* line = OptWide(ctx, pack, count, 1, L"");
    // CreateProcessW may write into its command line: a copy of our own.
    std::wstring copy(line);
    STARTUPINFOW si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    if (copy.empty() ||
        !CreateProcessW(nullptr, &copy[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi)) {
        // CreateProcessW shows no prompt itself but fails with this code. The test for an empty
        // line keeps a leftover error code from counting when no call was made.
        SetResultInt(result, !copy.empty() && GetLastError() == kElevationRequired ? 1 : -1);
        return;
    }
    // It started without a prompt: end it before it runs an instruction.
    if (pi.dwProcessId) {
        HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, pi.dwProcessId);
        if (p) {
            TerminateProcess(p, 0);
            CloseHandle(p);
        }
    }
    if (pi.hThread) CloseHandle(pi.hThread);
    if (pi.hProcess) CloseHandle(pi.hProcess);
    SetResultInt(result, 0);
}

// Requests about the host's own executable: 0 or below tells whether it has a manifest, 1 answers
// its execution level, 2 its uiAccess setting, 3 its signature verdict.
void BiUACManifestSettings(BUILTIN_ARGS) {
    (void)id, (void)count, (void)wide;
    int request = ArgInt(pack, 1);
    if (request > 3) {
        SetError(ctx, MSG_INVALID_REQUEST_NUMBER);
        return;
    }
    char file[TEXTBUF];
    if (!GetModuleFileNameA(ctx->host.hostModule, file, sizeof file)) file[0] = 0;
    // Settled before the manifest is read, as the verdict does not depend on it.
    if (request == 3) {
        SetResultInt(result, FileTrustVerify(ctx, file));
        return;
    }
    // Only the first 1280 bytes are searched; settings further on count as absent and give an
    // empty text.
    char manifest[1281];
    int read = ManifestResourceRead(ctx, file, manifest, sizeof manifest);
    if (request <= 0) {
        SetResultInt(result, read);
        return;
    }
    std::string value;
    if (read && strstr(manifest, "requestedExecutionLevel")) {
        // The leading space keeps the pattern from matching the end of a longer attribute name.
        const char* pattern = request == 1 ? " level=\"" : " uiAccess=\"";
        if (const char* at = strstr(manifest, pattern)) {
            at += strlen(pattern);
            // The value runs to the closing quote: level="asInvoker" gives asInvoker. Without that
            // quote the text stays empty.
            if (const char* end = strchr(at, '"')) value.assign(at, size_t(end - at));
        }
    }
    SetResultText(ctx, result, value.c_str(), int(value.size()));
}
