/*
 * Tests the file-signature verifiers against files signed at test time. For each test the fixture
 * builds a fresh EC root and intermediate and writes the root to PEM. It installs that file as the
 * code-signing root and adds a fake system keychain store built from it. signScript embeds a
 * signature block in a bash template through CSignFile and CCodeSignTlv. signProgram writes a
 * detached CMS signature beside a binary. The tests cover the platform verifier on detached
 * signatures, the embedded verifier on scripts, and the collective that accepts what either
 * accepts. CodeSigningAnchorTest uses the real keychain store to check which trust anchors count
 * for code.
 */
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/pem.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "CSignFile.h"
#include "CStoragePath.h"
#include "CVerifyFileSignatureCollective.h"
#include "CVerifyFileSignatureMac.h"
#include "CVerifyFileSignatureOpenSSL.h"
#include "ReturnCodes.h"
#include "SecStaticCode.h"
#include "Security.h"
#include "support/FakeCertStore.h"
#include "support/LogRecorder.h"
#include "support/TempFolder.h"
#include "support/TestCertificates.h"

namespace {

// The OU of every signer from makeSigner. The platform verifier matches it case-sensitively, while
// the embedded verifier ignores case, as the cases below show.
const char* const kTeam = "QTEAM1234";
// The CN of the fixture signers, which the embedded verifier also accepts as the signer argument.
const char* const kCommonName = "Velmora Code Signing";

struct Signer {
    KeyPtr key;
    CertPtr cert;
};

// A bash script with the header lines that CSignFile edits, its object-name line set to
// CSignFile's default, and a body the signature covers.
std::string scriptTemplate()
{
    return std::string("#!/bin/bash\n# BASH_BASE_SIZE=0x00000000\n# QUARN_TQ_TIMESTAMP=0x0000000000000000\n"
                       "# QUARN_TQ_OBJNAME=") +
           CSignFile::m_szQuarnTQObjnameVarDefault + "\necho signed\nexit 0\n";
}

// Hashes and signs in one step with SHA-256. The first EVP_DigestSign call only reports the
// maximum size. The second resize trims to the real length, which varies for DER ECDSA signatures.
// Returns an empty vector on failure.
std::vector<unsigned char> signSha256(EVP_PKEY* key, const unsigned char* data, unsigned int length)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t size = 0;
    std::vector<unsigned char> signature;
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestSign(ctx, nullptr, &size, data, length) == 1) {
        signature.resize(size);
        EVP_DigestSign(ctx, signature.data(), &size, data, length);
        signature.resize(size);
    }
    EVP_MD_CTX_free(ctx);
    return signature;
}

struct ScriptOptions {
    const char* objname = "script.sh";
    // Seconds added to now for the embedded timestamp. The default of a minute back is what the
    // GetTimestamp checks expect.
    long long timeOffset = -60;  // signing time relative to now
    // emptySignature and emptyCert keep the bytes but write length zero into the TLV, which the
    // verifier must reject.
    bool emptySignature = false;
    bool emptyCert = false;
    // Extra certificates, added to the TLV in order. The one-argument signScript adds the fixture
    // intermediate when this is empty.
    std::vector<std::vector<unsigned char>> intermediates;
};

class VerifyFileSignatureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new root and intermediate for each test, so no test sees another test's hierarchy.
        m_rootKey = MakeEcKey("P-256");
        m_root = CertBuilder()
                     .subject("CN", "Velmora Test Root")
                     .extension("basicConstraints", "critical,CA:TRUE")
                     .extension("keyUsage", "critical,keyCertSign")
                     .validity(-86400 * 10, 86400 * 365)
                     .build(m_rootKey.get());
        m_imKey = MakeEcKey("P-256");
        m_intermediate = CertBuilder()
                             .subject("CN", "Velmora Test Intermediate")
                             .extension("basicConstraints", "critical,CA:TRUE")
                             .extension("keyUsage", "critical,keyCertSign")
                             .validity(-86400 * 10, 86400 * 365)
                             .issuer(m_root.get(), m_rootKey.get())
                             .serial(2)
                             .build(m_imKey.get());
        m_signer = makeSigner(kCommonName, kTeam, m_intermediate.get(), m_imKey.get());

        // The PEM file is what SecCodeSetSigningRootPath loads as the product's code-signing root.
        m_rootPath = m_folder / "root.pem";
        FILE* out = std::fopen(m_rootPath.c_str(), "w");
        // ASSERT in SetUp stops the test before any signing root is installed.
        ASSERT_NE(nullptr, out);
        PEM_write_X509(out, m_root.get());
        std::fclose(out);
        SecCodeSetSigningRootPath(m_rootPath.c_str());
        // The system keychain store trusts the product's signing root for code signing.
        FakeStoreConfig system;
        // The fake system store takes its root store from the signing root path, so that path must
        // be installed before this point.
        system.rootStore = [] { return SecCodeCreateSigningRootStore(); };
        FakeCertStore::Install({{CERT_STORE_MAC_SYSTEM, system}});
    }
    void TearDown() override
    {
        // Undoes SetUp so the next test starts with no fake store and no signing root.
        FakeCertStore::Uninstall();
        SecCodeSetSigningRootPath(nullptr);
    }

    // Issues an EC code-signing certificate with the given CN and OU, valid from five days back
    // for thirty days. Each call bumps m_serial, so the signers in one fixture get distinct
    // serials starting at 11.
    Signer makeSigner(const std::string& cn, const std::string& ou, X509* issuer, EVP_PKEY* issuerKey)
    {
        Signer s;
        s.key = MakeEcKey("P-256");
        s.cert = CertBuilder()
                     .subject("CN", cn)
                     .subject("OU", ou)
                     .extension("keyUsage", "critical,digitalSignature")
                     .extension("extendedKeyUsage", "codeSigning")
                     .validity(-86400 * 5, 86400 * 30)
                     .issuer(issuer, issuerKey)
                     .serial(++m_serial)
                     .build(s.key.get());
        return s;
    }

    // Signs a bash template the way the product's signer does.
    std::string signScript(const Signer& signer, const ScriptOptions& options, const std::string& name = "s.sh")
    {
        const std::string path = m_folder / name;
        TempFolder::write(path, scriptTemplate());
        CSignFile file;
        // Steps: open the template, set the timestamp and the object name, take the bytes to sign,
        // sign them, attach the certificate and signature in a TLV, and write. GetBinary runs
        // after the header edits so the signature covers the final timestamp and name.
        EXPECT_EQ(0u, file.Open(path.c_str()));
        EXPECT_EQ(0u, file.SetTimestamp(static_cast<unsigned long long>(std::time(nullptr) + options.timeOffset)));
        EXPECT_EQ(0u, file.SetObjname(options.objname));
        const unsigned char* data = nullptr;
        unsigned int length = 0;
        EXPECT_EQ(0u, file.GetBinary(data, length));
        std::vector<unsigned char> signature = signSha256(signer.key.get(), data, length);
        CCodeSignTlv tlv;
        std::vector<unsigned char> der = ToDer(signer.cert.get());
        // For emptyCert the pointer stays valid but the length passed is 0.
        tlv.SetCert(der.data(), options.emptyCert ? 0 : static_cast<unsigned int>(der.size()));
        for (const auto& im : options.intermediates) {
            tlv.AddImCert(im.data(), static_cast<unsigned int>(im.size()));
        }
        tlv.SetSignature(path.c_str(), signature.data(),
                         options.emptySignature ? 0 : static_cast<unsigned int>(signature.size()),
                         CCodeSignTlv::TLV_TYPE_SIGNED_FILE);
        EXPECT_EQ(0u, file.SetTlv(tlv));
        // Overwrites the template file in place with the signed result.
        EXPECT_EQ(0u, file.Write(path.c_str()));
        return path;
    }

    std::string signScript() { return signScript(ScriptOptions()); }
    // Signs with the fixture signer. When no intermediates are given, the fixture intermediate is
    // added, so a default call gives a chain that reaches the root.
    std::string signScript(const ScriptOptions& options)
    {
        // Works on a copy, so the caller's options are left unchanged.
        ScriptOptions o = options;
        if (o.intermediates.empty()) {
            o.intermediates.push_back(ToDer(m_intermediate.get()));
        }
        return signScript(m_signer, o);
    }

    // A program with a detached signature; a negative time leaves out every
    // signed attribute (no signing time, no identifier).
    std::string signProgram(const Signer& signer, const char* identifier, long long timeOffset,
                            const std::string& name = "prog")
    {
        const std::string path = m_folder / name;
        // The literal is split because "E" is a hex digit and would otherwise be read into the
        // \x7f escape.
        const std::string content = "\x7f" "ELF program bytes";
        TempFolder::write(path, content);
        STACK_OF(X509)* extra = sk_X509_new_null();
        sk_X509_push(extra, m_intermediate.get());
        // CMS_PARTIAL defers signing so that a signer with its own attributes can be added.
        // CMS_DETACHED keeps the content out of the .sig file. CMS_BINARY stops line-ending
        // translation so the signed bytes match the file.
        const unsigned int flags = CMS_PARTIAL | CMS_DETACHED | CMS_BINARY;
        CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, extra, nullptr, flags);
        CMS_SignerInfo* info =
            CMS_add1_signer(cms, signer.cert.get(), signer.key.get(), EVP_sha256(), identifier ? 0 : CMS_NOATTR);
        if (identifier != nullptr) {
            ASN1_TIME* when = ASN1_TIME_set(nullptr, std::time(nullptr) + timeOffset);
            // The signing time is what the verifiers report as the timestamp, and the identifier
            // goes into unstructuredName.
            CMS_signed_add1_attr_by_NID(info, NID_pkcs9_signingTime, when->type, when, -1);
            ASN1_TIME_free(when);
            CMS_signed_add1_attr_by_NID(info, NID_pkcs9_unstructuredName, V_ASN1_UTF8STRING, identifier,
                                        static_cast<int>(std::strlen(identifier)));
        }
        BIO* data = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
        // Computes the signature over the content now that the signer is configured.
        EXPECT_EQ(1, CMS_final(cms, data, nullptr, flags));
        unsigned char* der = nullptr;
        const int length = i2d_CMS_ContentInfo(cms, &der);
        // The signature lands beside the program, named with a .sig suffix.
        TempFolder::write(path + ".sig", std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length)));
        OPENSSL_free(der);
        BIO_free(data);
        CMS_ContentInfo_free(cms);
        sk_X509_free(extra);
        return path;
    }

    // The minimum signing time, one hour before the fixture was created. Files signed a minute ago
    // pass it. Adding 7200 moves the floor an hour into the future, so the same files fail.
    const uint64_t m_killDate = static_cast<uint64_t>(std::time(nullptr)) - 3600;
    TempFolder m_folder;
    LogRecorder m_log;
    KeyPtr m_rootKey, m_imKey;
    CertPtr m_root, m_intermediate;
    Signer m_signer;
    std::string m_rootPath;
    // Starts at 10, so the first signer gets serial 11, apart from the intermediate's 2.
    long m_serial = 10;
};

}  // namespace

TEST_F(VerifyFileSignatureTest, PlatformSignatureOfAProgram)
{
    const std::string program = signProgram(m_signer, "prog", -60);
    CVerifyFileSignatureMac mac;
    CVerifyFileSignatureCollective collective;
    EXPECT_EQ(0u, mac.IsValid(program.c_str(), kTeam, m_killDate, "prog", nullptr));
    // A null signer and a null identifier skip those two checks.
    EXPECT_EQ(0u, mac.IsValid(program.c_str(), static_cast<const char*>(nullptr), m_killDate, nullptr, nullptr));
    EXPECT_EQ(0u, collective.IsValid(program.c_str(), kTeam, m_killDate, "prog", nullptr));
    EXPECT_TRUE(m_log.contains("Code-signing verification succeeded. File (" + program + ")", 'I'));

    uint64_t timestamp = 0;
    EXPECT_EQ(0u, collective.GetTimestamp(program.c_str(), timestamp));
    // The timestamp read back is the signing time set a minute earlier, within five seconds.
    EXPECT_NEAR(static_cast<double>(std::time(nullptr) - 60), static_cast<double>(timestamp), 5.0);

    // Each case changes one argument of the passing call. A kill date of 0 is a bad parameter
    // here, not a missing floor.
    struct Case {
        const char* name;
        const char* signer;
        uint64_t killDate;
        const char* identifier;
        const char* version;
        unsigned long expected;
    } cases[] = {
        {"kill date 0", kTeam, 0, "prog", nullptr, CERTIFICATE_ERROR_BAD_PARAMETER},
        {"other team", "OTHERTEAM", m_killDate, "prog", nullptr, CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"team in other case", "qteam1234", m_killDate, "prog", nullptr, CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"other identifier", kTeam, m_killDate, "prog2", nullptr, CERTIFICATE_ERROR_SIGN_VERIFY_FAILED},
        {"signed before the kill date", kTeam, m_killDate + 7200, "prog", nullptr,
         CERTIFICATE_ERROR_INVALID_TIMESTAMP},
        {"version asked for", kTeam, m_killDate, "prog", "1.0", VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, mac.IsValid(program.c_str(), c.signer, c.killDate, c.identifier, c.version)) << c.name;
    }
    // A null path is rejected as a bad parameter.
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, mac.IsValid(nullptr, kTeam, m_killDate, nullptr, nullptr));
}

TEST_F(VerifyFileSignatureTest, PlatformSignatureRefusals)
{
    CVerifyFileSignatureMac mac;
    const std::string noTime = signProgram(m_signer, nullptr, 0, "notime");
    // Without signed attributes there is no signing time, so this fails even though no identifier
    // is asked for.
    EXPECT_EQ(CERTIFICATE_ERROR_NO_TIMESTAMP, mac.IsValid(noTime.c_str(), kTeam, m_killDate, nullptr, nullptr));
    EXPECT_TRUE(m_log.contains("Failed to find the timestamp in the signature"));

    const std::string tampered = signProgram(m_signer, "prog", -60, "tampered");
    // A single byte changed in the content after signing breaks the detached signature.
    TempFolder::write(tampered, "\x7f" "ELF program bytez");
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, mac.IsValid(tampered.c_str(), kTeam, m_killDate, "prog", nullptr));

    const std::string unsignedFile = m_folder / "unsigned";
    TempFolder::write(unsignedFile, "plain");
    // A readable file without a signature fails verification. A path that cannot be opened is
    // reported as BAD_HANDLE instead.
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, mac.IsValid(unsignedFile.c_str(), kTeam, m_killDate, nullptr, nullptr));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_HANDLE,
              mac.IsValid((m_folder / "missing").c_str(), kTeam, m_killDate, nullptr, nullptr));

    // A signer certificate from a root that is not the product's.
    KeyPtr otherKey = MakeEcKey("P-256");
    // Self-signed, since no issuer is given.
    CertPtr otherRoot = CertBuilder()
                            .subject("CN", "Other Root")
                            .extension("basicConstraints", "critical,CA:TRUE")
                            .build(otherKey.get());
    Signer stranger = makeSigner(kCommonName, kTeam, otherRoot.get(), otherKey.get());
    const std::string foreign = signProgram(stranger, "prog", -60, "foreign");
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, mac.IsValid(foreign.c_str(), kTeam, m_killDate, "prog", nullptr));

    // No signing root installed: nothing verifies.
    SecCodeSetSigningRootPath((m_folder / "no-root.pem").c_str());
    // Signed after the path change, by the same fixture signer that passed earlier.
    const std::string good = signProgram(m_signer, "prog", -60, "good");
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, mac.IsValid(good.c_str(), kTeam, m_killDate, "prog", nullptr));
}

TEST_F(VerifyFileSignatureTest, EmbeddedSignatureOfAScript)
{
    const std::string script = signScript();
    CVerifyFileSignatureOpenSSL openssl;
    CVerifyFileSignatureMac mac;
    CVerifyFileSignatureCollective collective;
    // The platform verifier refuses the embedded script signature, while the embedded verifier and
    // the collective accept it.
    EXPECT_NE(0u, mac.IsValid(script.c_str(), kCommonName, m_killDate, "script", nullptr));
    EXPECT_EQ(0u, openssl.IsValid(script.c_str(), kCommonName, m_killDate, "script", nullptr));
    EXPECT_EQ(0u, collective.IsValid(script.c_str(), kCommonName, m_killDate, "script", nullptr));
    // With a list of signers, any one match is enough, compared without case. An empty list
    // accepts any signer.
    EXPECT_EQ(0u, collective.IsValid(script.c_str(), std::vector<const char*>{"someone", "qteam1234"}, m_killDate,
                                     nullptr, nullptr));
    EXPECT_EQ(0u, collective.IsValid(script.c_str(), std::vector<const char*>{}, m_killDate, nullptr, nullptr));
    EXPECT_EQ(CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED,
              collective.IsValid(script.c_str(), std::vector<const char*>{"someone"}, m_killDate, nullptr, nullptr));
    // The refusal log names both the expected and the actual OU.
    EXPECT_TRUE(m_log.contains("Organizational Unit does not match.  Expect(someone) Actual(QTEAM1234)"));

    // Runs against the embedded verifier only. The OU match ignores case, and a null signer or a
    // zero floor skips that check. The name must be "script.sh" or "script" (accepted above), with
    // case kept.
    struct Case {
        const char* name;
        const char* signer;
        uint64_t minimumTime;
        const char* expectedName;
        const char* version;
        unsigned long expected;
    } cases[] = {
        {"unit in other case", "qteam1234", m_killDate, nullptr, nullptr, 0},
        {"any signer, no time floor", nullptr, 0, nullptr, nullptr, 0},
        {"other signer", "someone", m_killDate, nullptr, nullptr, CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED},
        {"exact name", kTeam, m_killDate, "script.sh", nullptr, 0},
        {"name with another extension", kTeam, m_killDate, "script.py", nullptr,
         CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"name in other case", kTeam, m_killDate, "Script", nullptr, CERTIFICATE_ERROR_VERIFY_NAME_FAILED},
        {"version", kTeam, m_killDate, "script", "2.0", VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED},
        {"signed before the floor", kTeam, m_killDate + 7200, nullptr, nullptr, CERTIFICATE_ERROR_INVALID_TIMESTAMP},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, openssl.IsValid(script.c_str(), c.signer, c.minimumTime, c.expectedName, c.version))
            << c.name;
    }

    // Starts nonzero to show that GetTimestamp overwrites it.
    uint64_t timestamp = 1;
    EXPECT_EQ(0u, collective.GetTimestamp(script.c_str(), timestamp));
    EXPECT_NEAR(static_cast<double>(std::time(nullptr) - 60), static_cast<double>(timestamp), 5.0);
}

TEST_F(VerifyFileSignatureTest, EmbeddedSignatureRefusals)
{
    CVerifyFileSignatureOpenSSL openssl;
    // Every check here uses the OU, the fixture kill date, and no name or version.
    const auto check = [&](const std::string& path) {
        return openssl.IsValid(path.c_str(), kTeam, m_killDate, nullptr, nullptr);
    };

    ScriptOptions emptySignature;
    emptySignature.emptySignature = true;
    // A zero-length signature or certificate makes the TLV itself invalid, which is reported as
    // its own error.
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV, check(signScript(emptySignature)));
    ScriptOptions emptyCert;
    emptyCert.emptyCert = true;
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV, check(signScript(emptyCert)));

    // A change to the signed base.
    const std::string tampered = signScript();
    std::string bytes = TempFolder::read(tampered);
    // The replacement has the same 11 characters, so only the content changes, not the file size.
    bytes.replace(bytes.find("echo signed"), 11, "echo forged");
    TempFolder::write(tampered, bytes);
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, check(tampered));

    // The first intermediate counts for the chain, a second one is ignored.
    ScriptOptions goodFirst;
    goodFirst.intermediates = {ToDer(m_intermediate.get()), ToDer(m_root.get())};
    // Adding the root as a second extra certificate changes nothing.
    EXPECT_EQ(0u, check(signScript(goodFirst)));
    KeyPtr otherKey = MakeEcKey("P-256");
    CertPtr other = CertBuilder().subject("CN", "Unrelated").build(otherKey.get());
    ScriptOptions goodSecond;
    // An unrelated self-signed certificate in first place hides the valid intermediate behind it.
    goodSecond.intermediates = {ToDer(other.get()), ToDer(m_intermediate.get())};
    EXPECT_EQ(CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, check(signScript(goodSecond)));
    EXPECT_TRUE(m_log.contains("An unrecoverable error has been encountered with the code signing certificate"));

    // A self-made signer passes the signature check but not the chain.
    Signer stranger = makeSigner(kCommonName, kTeam, other.get(), otherKey.get());
    ScriptOptions noChain;
    // The only extra certificate is the stranger's self-signed issuer, which no store trusts.
    noChain.intermediates = {ToDer(other.get())};
    EXPECT_EQ(CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, check(signScript(stranger, noChain, "stranger.sh")));

    // Signing time outside the signer certificate's validity.
    ScriptOptions future;
    // Sixty days ahead lies past the signer's 30-day validity, so this fails even with a floor of
    // 0.
    future.timeOffset = 86400LL * 60;
    EXPECT_EQ(CERTIFICATE_ERROR_INVALID_TIMESTAMP,
              openssl.IsValid(signScript(future).c_str(), kTeam, 0, nullptr, nullptr));

    // Neither verifier accepts: the collective hands on the last refusal.
    const std::string plain = m_folder / "plain.sh";
    TempFolder::write(plain, "#!/bin/bash\necho no signature block\n");
    CVerifyFileSignatureCollective collective;
    // A script with no signature block. The collective must return exactly the embedded verifier's
    // own refusal.
    const unsigned long direct = check(plain);
    EXPECT_NE(0u, direct);
    EXPECT_EQ(direct, collective.IsValid(plain.c_str(), kTeam, m_killDate, nullptr, nullptr));
    uint64_t timestamp = 5;
    EXPECT_EQ(CERTIFICATE_ERROR_NO_TIMESTAMP, collective.GetTimestamp(plain.c_str(), timestamp));
    // Without a timestamp the output is reset to 0 rather than left at 5.
    EXPECT_EQ(0u, timestamp);
}

namespace {

// Where the CA that issued a signer's certificate is trusted.
enum class SignerAnchor {
    SigningRoot,          // the product's code-signing root
    UserPemFolder,        // <home>/.quarn/certificates/ca
    MachinePemFolder,     // /opt/.quarn/certificates/ca
    SystemTlsFolder,      // the system's TLS CA folder
    SystemKeychainTrust,  // a trust setting of the system keychain
    UserKeychainTrust,    // a trust setting of the user's keychain
};

}  // namespace

// The real keychain store and trust evaluation behind the signature checks:
// temporary home folder and install root, no fake stores.
class CodeSigningAnchorTest : public VerifyFileSignatureTest {
protected:
    void SetUp() override
    {
        VerifyFileSignatureTest::SetUp();
        // Removes the fake store installed by the base fixture, so the real keychain store and
        // trust evaluation are used.
        FakeCertStore::Uninstall();
    }
    void TearDown() override
    {
        // Clears the anchor folder and the storage paths before the base fixture removes the
        // signing root.
        SecTrustSetSystemAnchorFolder(nullptr);
        CStoragePath::SetTestPaths("", "");
        VerifyFileSignatureTest::TearDown();
    }

    // Trusts the CA at the place given, under a fresh install root and home
    // folder below base.
    void trustAt(SignerAnchor where, X509* ca, const std::string& base)
    {
        // Each case gets its own install root, home and anchor folders, so trust set in one case
        // cannot carry into the next.
        const std::string root = base + "/root";
        const std::string home = base + "/home";
        const std::string anchors = base + "/anchors";
        for (const std::string& folder :
             {base, root, home, anchors, home + "/.quarn", home + "/.quarn/certificates",
              home + "/.quarn/certificates/ca", root + "/.quarn", root + "/.quarn/certificates",
              root + "/.quarn/certificates/ca"}) {
            // Return values are ignored. Parents are listed before children because mkdir creates
            // only one level per call.
            mkdir(folder.c_str(), 0700);
        }
        CStoragePath::SetTestPaths(root, home);
        SecTrustSetSystemAnchorFolder(anchors.c_str());
        // Reinstalls the fixture root as signing root. Only the SigningRoot case replaces it
        // below.
        SecCodeSetSigningRootPath(m_rootPath.c_str());
        char hashName[32];
        // A hashed CA folder finds a CA by a file named after its subject-name hash, as eight hex
        // digits plus ".0".
        std::snprintf(hashName, sizeof(hashName), "%08lx.0", X509_subject_name_hash(ca));
        switch (where) {
        case SignerAnchor::SigningRoot:
            TempFolder::write(base + "/signing-root.pem", ToPem(ca));
            SecCodeSetSigningRootPath((base + "/signing-root.pem").c_str());
            break;
        case SignerAnchor::UserPemFolder:
            TempFolder::write(home + "/.quarn/certificates/ca/operator.pem", ToPem(ca));
            break;
        case SignerAnchor::MachinePemFolder:
            TempFolder::write(root + "/.quarn/certificates/ca/operator.pem", ToPem(ca));
            break;
        case SignerAnchor::SystemTlsFolder: TempFolder::write(anchors + "/" + hashName, ToPem(ca)); break;
        case SignerAnchor::SystemKeychainTrust:
            setTrust(root + "/Library/Keychains/System.keychain", ca);
            break;
        case SignerAnchor::UserKeychainTrust:
            setTrust(home + "/Library/Keychains/login.keychain", ca);
            break;
        }
    }

    // Marks ca as trusted in the keychain at keychainPath. If the keychain does not open,
    // ASSERT_EQ returns from this helper at once.
    static void setTrust(const std::string& keychainPath, X509* ca)
    {
        const std::vector<unsigned char> der = ToDer(ca);
        SecKeychainRef keychain = nullptr;
        ASSERT_EQ(0, SecKeychainOpen(keychainPath.c_str(), &keychain));
        CFDataRef data = CFDataCreate(kCFAllocatorDefault, der.data(), static_cast<CFIndex>(der.size()));
        SecCertificateRef certificate = SecCertificateCreateWithData(kCFAllocatorDefault, data);
        EXPECT_EQ(0, SecKeychainSetCertificateTrust(keychain, certificate, true));
        CFRelease(certificate);
        CFRelease(data);
        // Releases the three Core Foundation objects this helper created.
        CFRelease(keychain);
    }
};

// A CA trusted to vouch for servers (the PEM CA folders, the system's TLS CA
// folder), such as a gateway operator's own, never vouches for code: a
// script or a library signed under it is refused. Code chains to the
// product's code-signing root; scripts also to a CA the system keychain's
// trust settings trust.
TEST_F(CodeSigningAnchorTest, OnlyCodeSigningAnchorsVouchForCode)
{
    struct Case {
        const char* name;
        SignerAnchor where;
        bool scriptAccepted;
        bool libraryAccepted;
    } cases[] = {
        {"code-signing root", SignerAnchor::SigningRoot, true, true},
        {"user's PEM CA folder", SignerAnchor::UserPemFolder, false, false},
        {"machine's PEM CA folder", SignerAnchor::MachinePemFolder, false, false},
        {"system TLS CA folder", SignerAnchor::SystemTlsFolder, false, false},
        {"system keychain trust setting", SignerAnchor::SystemKeychainTrust, true, false},
        {"user keychain trust setting", SignerAnchor::UserKeychainTrust, false, false},
    };
    int index = 0;
    // Each case makes a new CA and signer, trusts the CA in exactly one place, and checks both a
    // script and a library signed by that signer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyPtr caKey = MakeEcKey("P-256");
        CertPtr ca = CertBuilder()
                         .subject("CN", "Gateway Operator CA")
                         .extension("basicConstraints", "critical,CA:TRUE")
                         .extension("keyUsage", "critical,keyCertSign")
                         .validity(-86400, 86400 * 30)
                         .build(caKey.get());
        Signer signer = makeSigner(kCommonName, kTeam, ca.get(), caKey.get());
        // A separate base folder and separate file names for each case.
        const std::string base = m_folder / ("case" + std::to_string(++index));
        trustAt(c.where, ca.get(), base);
        const std::string script = signScript(signer, ScriptOptions(), "case" + std::to_string(index) + ".sh");
        // A detached signature on a file named like a shared library, with identifier "libpxd".
        const std::string library = signProgram(signer, "libpxd", -60, "lib" + std::to_string(index) + ".so");

        CVerifyFileSignatureCollective collective;
        const unsigned long scriptResult = collective.IsValid(script.c_str(), kTeam, m_killDate, nullptr, nullptr);
        const unsigned long libraryResult = collective.IsValid(library.c_str(), kTeam, m_killDate, nullptr, nullptr);
        // A refused script must give the untrusted-certificate error, while a refused library only
        // needs a nonzero result.
        if (c.scriptAccepted) {
            EXPECT_EQ(0u, scriptResult);
        } else {
            EXPECT_EQ(CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, scriptResult);
        }
        if (c.libraryAccepted) {
            EXPECT_EQ(0u, libraryResult);
        } else {
            EXPECT_NE(0u, libraryResult);
        }
    }
}

TEST(VerifyFileSignatureHelpers, MakeCatFilePath)
{
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/opt/x/vpnagentd", "/opt/x/vpnagentd.ctl"},
        {"/opt/x/lib.so", "/opt/x/libso.ctl"},
        {"/opt/x.d/file", "/opt/xd/file.ctl"},
    };
    // The result is the path with every dot removed and ".ctl" appended; for example,
    // "/opt/x/lib.so" becomes "/opt/x/libso.ctl".
    for (const Case& c : cases) {
        char out[64];
        EXPECT_EQ(0u, CVerifyFileSignatureOpenSSL::MakeCatFilePath(c.path, out));
        EXPECT_STREQ(c.expected, out);
    }
    char out[8];
    // A null path is rejected as a bad parameter.
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CVerifyFileSignatureOpenSSL::MakeCatFilePath(nullptr, out));
}
