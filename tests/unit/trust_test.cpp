// Unit tests of the certificate, signing and manifest routines with
// self-signed certificates made by the test in the Wine prefix.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string>

#include "engine/errors.h"
#include "fixture_path.h"
#include "system/trust.h"
#include "text_call.h"

namespace {

// A self-signed certificate valid from the given year; usage: null for no
// enhanced key usage extension, else the one purpose it lists.
PCCERT_CONTEXT MakeCert(const wchar_t* name, const char* usage, WORD year) {
    BYTE encodedName[256];
    // cbData goes in as the room in encodedName and comes back as the length of the encoded name,
    // which the certificate call then uses.
    CERT_NAME_BLOB subject = {sizeof encodedName, encodedName};
    if (!CertStrToNameW(X509_ASN_ENCODING, name, CERT_X500_NAME_STR, nullptr, encodedName, &subject.cbData,
                        nullptr))
        return nullptr;
    CERT_EXTENSION ext;
    // The count of 0 keeps the still unset ext from being read. It becomes 1 only after ext has
    // been filled.
    CERT_EXTENSIONS exts = {0, &ext};
    BYTE encodedUsage[128];
    if (usage) {
        LPSTR oids[1] = {const_cast<LPSTR>(usage)};
        CERT_ENHKEY_USAGE u = {1, oids};
        DWORD size = sizeof encodedUsage;
        if (!CryptEncodeObject(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, &u, encodedUsage, &size)) return nullptr;
        ext.pszObjId = const_cast<LPSTR>(szOID_ENHANCED_KEY_USAGE);
        ext.fCritical = FALSE;
        ext.Value.cbData = size;
        // Only the address is stored here. encodedUsage therefore lives outside this block, as the
        // bytes are still needed when the certificate is made at the end.
        ext.Value.pbData = encodedUsage;
        exts.cExtension = 1;
    }
    SYSTEMTIME start = {}, end = {};
    start.wYear = year;
    start.wMonth = 1;
    start.wDay = 1;
    end = start;
    // The end is thirty years after the start, so a certificate from 2001 runs to the first of
    // January 2031.
    end.wYear = WORD(year + 30);
    // No key is given, so the system supplies one for the signature. The result is null on
    // failure, and otherwise the caller must free it.
    return CertCreateSelfSignCertificate(0, &subject, 0, nullptr, nullptr, &start, &end, &exts);
}

// Each byte is written without a leading zero, so 0A 1F 00 becomes "A1F0" and the text can be
// shorter than 40 characters. The engine's text is compared with this one, so both must keep that
// form. If the hash cannot be read the result is empty.
std::string HashOf(PCCERT_CONTEXT cert) {
    BYTE hash[20];
    DWORD size = sizeof hash;
    std::string s;
    if (!CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size)) return s;
    char piece[4];
    for (DWORD i = 0; i < size; ++i) {
        snprintf(piece, sizeof piece, "%X", hash[i]);
        s += piece;
    }
    return s;
}

}  // namespace

TEST(Trust, CodeSigningUsageAndTheLatestSignerOfAFile) {
    TestContext t;
    // The years make each wrong rule show itself: taking the first certificate would give 2001,
    // and taking the latest without regard to usage would give 2021. Only weighing both gives
    // 2011.
    PCCERT_CONTEXT older = MakeCert(L"CN=Qel Older", szOID_PKIX_KP_CODE_SIGNING, 2001);
    PCCERT_CONTEXT newer = MakeCert(L"CN=Qel Newer", nullptr, 2011);
    PCCERT_CONTEXT server = MakeCert(L"CN=Qel Server", szOID_PKIX_KP_SERVER_AUTH, 2021);
    ASSERT_TRUE(older && newer && server) << "CertCreateSelfSignCertificate " << GetLastError();
    EXPECT_EQ(CertIsCodeSigning(older), 1);
    EXPECT_EQ(CertIsCodeSigning(newer), 1) << "no usage extension: good for every use";
    EXPECT_EQ(CertIsCodeSigning(server), 0);

    HCERTSTORE mem = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    for (PCCERT_CONTEXT c : {older, newer, server}) CertAddCertificateContextToStore(mem, c, CERT_STORE_ADD_ALWAYS, nullptr);
    std::string file = FixturePath("signers.p7b");
    ASSERT_TRUE(CertSaveStore(mem, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CERT_STORE_SAVE_AS_PKCS7,
                              CERT_STORE_SAVE_TO_FILENAME_A, const_cast<char*>(file.c_str()), 0));
    CertCloseStore(mem, 0);
    char text[2050];
    ASSERT_EQ(FileSigningCertFind(t.get(), file.c_str(), text, sizeof text), 1);
    EXPECT_EQ(text, HashOf(newer)) << "the later NotBefore wins; the server certificate cannot sign";
    // Room for four characters and the closing null, so the hash must come back cut and still
    // terminated.
    char cut[5];
    FileSigningCertFind(t.get(), file.c_str(), cut, sizeof cut);
    EXPECT_EQ(std::string(cut), HashOf(newer).substr(0, 4));
    // With the file gone the same call must fail and also empty text, which still holds the hash
    // from the first call.
    DeleteFileA(file.c_str());
    EXPECT_EQ(FileSigningCertFind(t.get(), file.c_str(), text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(t.get()->err.error, 0) << "failures are noted, not raised";

    // A friendly name set through the hash text, in lower case.
    HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                  CERT_SYSTEM_STORE_CURRENT_USER, "My");
    ASSERT_NE(my, nullptr);
    // Replacing lets the test run again when an earlier run stopped before it removed the
    // certificate.
    ASSERT_TRUE(CertAddCertificateContextToStore(my, older, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertCloseStore(my, 0);   // written to the registry
    std::string lower = HashOf(older);
    for (char& c : lower) c = char(tolower(c));
    EXPECT_EQ(CertFriendlyNameSet(t.get(), lower.c_str(), "Qel Signer"), 1) << ErrorInfoText(t.get());
    // (Wine keeps the new name only in the store object that set it, so it
    // is not read back here.)
    my = CertOpenStore(CERT_STORE_PROV_SYSTEM_A, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                       CERT_SYSTEM_STORE_CURRENT_USER, "My");
    PCCERT_CONTEXT again = CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, older, nullptr);
    ASSERT_NE(again, nullptr);
    // Takes the test's certificate out of the user's store again, so nothing of it stays behind.
    CertDeleteCertificateFromStore(again);   // also frees it
    CertCloseStore(my, 0);
    EXPECT_EQ(CertFriendlyNameSet(t.get(), "ABCDEF", "x"), 0) << "no such certificate";

    // Signing requests: exactly five fields.
    EXPECT_EQ(FileSignCertificate(t.get(), "a\tQel Signer\tdescription\thttp://x"), 0);
    EXPECT_EQ(t.get()->err.error, 1824);
    // The error stays set until it is reset, so without this the next check could pass on the old
    // 1824.
    SetError(t.get(), 0);
    EXPECT_EQ(FileSignCertificate(t.get(), "a\tQel Signer\td\tm\tt\tsixth"), 0);
    EXPECT_EQ(t.get()->err.error, 1824);
    SetError(t.get(), 0);
    // The closing tab makes an empty fifth field. The request thus passes the count and fails only
    // at the unknown name.
    EXPECT_EQ(FileSignCertificate(t.get(), "a\tNo Such Name\td\tm\t"), 0);
    EXPECT_EQ(t.get()->err.error, 0) << "an unknown certificate is noted, not raised";

    // The stores held their own references, so these three from MakeCert still have to be freed.
    for (PCCERT_CONTEXT c : {older, newer, server}) CertFreeCertificateContext(c);
}

TEST(Trust, ManifestAndTrustOfUnsignedFiles) {
    TestContext t;
    std::string exe = FixturePath("uacfixture.exe");
    char manifest[1281];
    ASSERT_EQ(ManifestResourceRead(t.get(), exe.c_str(), manifest, sizeof manifest), 1);
    EXPECT_NE(strstr(manifest, "level=\"requireAdministrator\""), nullptr);
    char small[10];
    ManifestResourceRead(t.get(), exe.c_str(), small, sizeof small);
    // Ten bytes hold nine characters and the null.
    EXPECT_EQ(strlen(small), 9u);
    EXPECT_EQ(ManifestResourceRead(t.get(), FixturePath("no_such.exe").c_str(), manifest, sizeof manifest), 0);
    // The buffer held the whole manifest before, so this proves that a failed read empties it.
    EXPECT_STREQ(manifest, "");
    EXPECT_EQ(FileTrustVerify(t.get(), exe.c_str()), 0) << "an unsigned program is not trusted";
    EXPECT_EQ(FileTrustVerify(t.get(), "C:\\no\\such\\file.exe"), 0);
}

// Declared outside the unnamed namespace so that it links to the engine's function.
void BiUACManifestSettings(BUILTIN_ARGS);

TEST(Trust, ManifestSettingsOfAHostThatAsksForAdministratorRights) {
    TestContext t;
    // This flag maps the program with its resources, but neither runs its startup code nor loads
    // the libraries it imports.
    HMODULE fixture = LoadLibraryExA(FixturePath("uacfixture.exe").c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(fixture, nullptr);
    HINSTANCE saved = t.get()->host.hostModule;
    // The built-in reads the manifest of the host module, so the fixture stands in as the host.
    // The old handle goes back before FreeLibrary, so the context is never left with a module that
    // has been unloaded.
    t.get()->host.hostModule = fixture;
    EXPECT_EQ(TextCall(t, BiUACManifestSettings, {N(0)}).ival, 1);
    EXPECT_EQ(TextCall(t, BiUACManifestSettings, {N(1)}).text, "requireAdministrator");
    EXPECT_EQ(TextCall(t, BiUACManifestSettings, {N(2)}).text, "false");
    EXPECT_EQ(TextCall(t, BiUACManifestSettings, {N(3)}).ival, 0);
    // Requests run from 0 to 3, and the first number beyond them raises an error.
    EXPECT_EQ(TextCall(t, BiUACManifestSettings, {N(4)}).error, 1809);
    t.get()->host.hostModule = saved;
    FreeLibrary(fixture);
}
