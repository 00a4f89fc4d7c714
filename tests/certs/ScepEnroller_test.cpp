// SCEP enroller: subject names, usages, alternative names, and whole
// enrolments driven through GetRequestData/ProcessResponse against the
// simulated CA.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "CCertPKCS12OpenSSL.h"
#include "CCertSCEPEnroller.h"
#include "CSingletonObfuscationMgr.h"
#include "ReturnCodes.h"
#include "scep_transport.h"
#include "support/LogRecorder.h"
#include "support/ScepCaPeer.h"

namespace {

// Sends one GET for the path to the CA and splits the reply into the header
// text (with its blank line) and the body.
bool Fetch(const ScepCaPeer& ca, const std::string& path, std::string& header, std::vector<unsigned char>& body)
{
    int sock = scep_open_connection("127.0.0.1", static_cast<uint16_t>(ca.port()), 10);
    // A negative socket means the CA could not be reached; Run turns the false result into 0xDEAD.
    if (sock < 0) {
        return false;
    }
    std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    scep_send_message(sock, reinterpret_cast<const unsigned char*>(request.data()),
                      static_cast<int32_t>(request.size()));
    char* raw = nullptr;
    int32_t length = scep_read_response(sock, &raw);
    scep_close_connection(&sock);
    // If scep_read_response leaves raw null, the reply counts as empty, the separator search fails
    // and Fetch reports false; the length is only trusted when raw was filled.
    std::string all(raw != nullptr ? raw : "", raw != nullptr ? static_cast<size_t>(length) : 0);
    free(raw);
    size_t split = all.find("\r\n\r\n");
    if (split == std::string::npos) {
        return false;
    }
    // The header keeps the four separator bytes because it is passed whole to ProcessResponse; for
    // "HTTP/1.0 200 OK\r\n\r\nXY" the split is at 15, the header is the first 19 characters and
    // the body is "XY".
    header = all.substr(0, split + 4);
    body.assign(all.begin() + static_cast<long>(split) + 4, all.end());
    return true;
}

class ScepEnroller : public ::testing::Test {
protected:
    // The PKCS#12 reader keeps its password enciphered with a session key.
    void SetUp() override
    {
        // Both steps are ASSERTs in SetUp, so a failure stops the test before its body runs and
        // before any PKCS#12 work needs the generated key.
        ASSERT_EQ(0u, CSingletonObfuscationMgr::createSingletonInstance(mgr, nullptr, 0, false));
        unsigned int keyRef = 0;
        ASSERT_EQ(0u, mgr->GenerateSymmetricKey(keyRef));
    }
    // Releases the instance made in SetUp; the next test creates a fresh one.
    void TearDown() override { CSingletonObfuscationMgr::releaseInstance(mgr); }

    CSingletonObfuscationMgr* mgr = nullptr;
    // Captures log output for the whole test so contains() can check lines written by the enroller
    // or the library.
    LogRecorder log;

    // Runs GetRequestData/ProcessResponse until the enroller fails or the
    // certificate is issued; the result of the last step.
    unsigned long Run(CCertSCEPEnroller& enroller, const ScepCaPeer& ca)
    {
        // At most four GetRequestData/ProcessResponse rounds; if the enroller is still not issued
        // after that, 0xBAD is returned so a stalled state machine fails the test instead of
        // looping, and it is told apart from 0xDEAD, which marks a transport failure.
        for (int step = 0; step < 4; ++step) {
            std::string path;
            // A nonzero code here ends the run; the weak-key case stops at this point with
            // BAD_PARAMETER while the state stays CACERT_KNOWN.
            unsigned long rc = enroller.GetRequestData(path);
            if (rc != 0) {
                return rc;
            }
            std::string header;
            std::vector<unsigned char> body;
            if (!Fetch(ca, path, header, body)) {
                return 0xDEAD;
            }
            int retry = 0;
            rc = enroller.ProcessResponse(body.data(), static_cast<unsigned int>(body.size()), header, retry);
            // A zero code in any state other than ISSUED means another round is needed, so the
            // loop goes on to the next request.
            if (rc != 0 || enroller.GetState() == CCertSCEPEnroller::STATE_ISSUED) {
                return rc;
            }
        }
        return 0xBAD;
    }

    // Points the enroller at the CA, pins the given fingerprint, sets the challenge and subject; a
    // fatal ASSERT inside this helper only leaves the helper, not the calling test.
    void Prepare(CCertSCEPEnroller& enroller, const ScepCaPeer& ca, const std::string& fingerprint)
    {
        std::string url = ca.url();
        ASSERT_EQ(0u, enroller.Initialize(url));
        std::string fp = fingerprint;
        enroller.SetCAFingerprint(fp);
        std::string password = "challenge-from-the-caller";
        enroller.SetChallengePW(password);
        // The issued certificate is expected to carry this subject as "/CN=device/O=Test".
        std::string subject = "CN=device, O=Test";
        ASSERT_EQ(0u, enroller.AddDistNameAttributes(subject));
    }
};

TEST_F(ScepEnroller, SubjectNameAttributes)
{
    CCertSCEPEnroller enroller;
    std::string list = "cn=Jane Doe,  OU = x=y , ea=jane@example.com";
    // The list call reports UNKNOWN yet keeps the entries parsed before the bad one, which is why
    // the encoded name still holds the first CN.
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_UNKNOWN, enroller.AddDistNameAttributes(list));
    std::string unknown = "XYZ=1";
    // An unknown attribute name and an entry without '=' are both refused with UNKNOWN.
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_UNKNOWN, enroller.AddDistNameAttribute(unknown));
    std::string noEquals = "CN";
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_UNKNOWN, enroller.AddDistNameAttribute(noEquals));

    std::vector<unsigned char> der;
    ASSERT_EQ(0u, enroller.GetDistNameDER(der));
    const unsigned char* cursor = der.data();
    X509_NAME* name = d2i_X509_NAME(nullptr, &cursor, static_cast<long>(der.size()));
    ASSERT_NE(nullptr, name);
    char text[256];
    X509_NAME_oneline(name, text, sizeof(text));
    // "OU " is no table name: the list stops there, so only the first entry stands.
    EXPECT_STREQ("/CN=Jane Doe", text);
    X509_NAME_free(name);

    enroller.ClearDistName();
    // Only the first '=' separates name from value, so the value "a=b" is kept whole.
    std::string ou = "OU=a=b";
    EXPECT_EQ(0u, enroller.AddDistNameAttribute(ou));
    std::string two = "CN=one, O=two";
    EXPECT_EQ(0u, enroller.AddDistNameAttributes(two));
    ASSERT_EQ(0u, enroller.GetDistNameDER(der));
    // Decoding the DER into a second enroller and encoding again must give identical bytes, and
    // the order of adds is kept: the single entry first, then the list.
    CCertSCEPEnroller copy;
    ASSERT_EQ(0u, copy.SetDistNameDER(der));
    std::vector<unsigned char> again;
    ASSERT_EQ(0u, copy.GetDistNameDER(again));
    EXPECT_EQ(der, again);
    cursor = again.data();
    name = d2i_X509_NAME(nullptr, &cursor, static_cast<long>(again.size()));
    X509_NAME_oneline(name, text, sizeof(text));
    EXPECT_STREQ("/OU=a=b/CN=one/O=two", text);
    X509_NAME_free(name);
    enroller.ClearDistName();
    // With no entries left, GetDistNameDER reports NULL_POINTER rather than an empty name.
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_NULL_POINTER, enroller.GetDistNameDER(der));
}

TEST_F(ScepEnroller, KeyUsageAndSubjectAltNames)
{
    CCertSCEPEnroller enroller;
    enroller.SetKeyUsage(3);
    EXPECT_EQ("critical,digitalSignature", enroller.GetKeyUsageText());
    enroller.SetKeyUsage(20);
    EXPECT_EQ("keyEncipherment,dataEncipherment", enroller.GetKeyUsageText());
    enroller.SetKeyUsage(0);
    // A usage value of 0 gives an empty text.
    EXPECT_EQ("", enroller.GetKeyUsageText());

    struct Case {
        const char* text;
        unsigned long rc;
    } cases[] = {
        {"DNS:host.example,email:a@example.com", 0},
        {"IP:127.0.0.1", 0},
        {"DNS:a,,DNS:b", CERTSCEPENROLLER_ERROR_BAD_PARAMETER},
        {"mail:a@example.com", CERTSCEPENROLLER_ERROR_BAD_PARAMETER},
        {"DNS", CERTSCEPENROLLER_ERROR_BAD_PARAMETER},
    };
    // Each case is tried on the same enroller, in order.
    for (const Case& c : cases) {
        EXPECT_EQ(c.rc, enroller.SetSubjectAltName(c.text)) << c.text;
    }
    // The three refused inputs leave the last accepted value in place, so only the IP entry
    // remains.
    EXPECT_EQ("IP:127.0.0.1", enroller.GetSubjectAltNameText());
    // A malformed input is logged quoted in full; the empty entry between the two commas is enough
    // to refuse it.
    EXPECT_TRUE(log.contains("Malformed Subject Alt Name: \"DNS:a,,DNS:b\""));
}

TEST_F(ScepEnroller, HttpsAddressesAndOutOfOrderCallsAreRefused)
{
    CCertSCEPEnroller enroller;
    std::string https = "https://127.0.0.1/cgi-bin/pkiclient.exe";
    // An https address is refused, while plain http with an explicit port is accepted.
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_BAD_PARAMETER, enroller.Initialize(https));
    std::string http = "http://127.0.0.1:9/scep";
    ASSERT_EQ(0u, enroller.Initialize(http));
    std::string path;
    ASSERT_EQ(0u, enroller.GetRequestData(path));
    // Only the first 36 characters are compared, up to and including "message=CA", so anything
    // after them may vary.
    EXPECT_EQ(0, path.compare(0, 36, "/scep?operation=GetCACert&message=CA"));
    // Asking again before a response has been processed is refused, and the path is emptied.
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_BAD_PARAMETER, enroller.GetRequestData(path));
    EXPECT_EQ("", path);
    std::string header = "HTTP/1.0 200 OK\r\n\r\n";
    unsigned char byte = 0;
    int retry = 0;
    CCertSCEPEnroller fresh;
    // An enroller that was never initialized refuses any response, and with no certificate,
    // GetPKCS12 reports UNEXPECTED.
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED, fresh.ProcessResponse(&byte, 1, header, retry));
    std::vector<unsigned char> p12;
    EXPECT_EQ(CERTSCEPENROLLER_ERROR_UNEXPECTED, fresh.GetPKCS12("pw", p12));
}

TEST_F(ScepEnroller, EnrolsAndPacksPkcs12)
{
    // The enrolment is run once against a CA started without options and once with "--chain".
    for (bool chain : {false, true}) {
        ScepCaPeer ca(chain ? std::vector<std::string>{"--chain"} : std::vector<std::string>{});
        ASSERT_NE(0, ca.port());
        CCertSCEPEnroller enroller;
        Prepare(enroller, ca, ca.fingerprint());
        ASSERT_EQ(0u, Run(enroller, ca)) << chain;
        EXPECT_EQ(CCertSCEPEnroller::STATE_ISSUED, enroller.GetState());
        X509* issued = enroller.GetIssuedCertificate();
        ASSERT_NE(nullptr, issued);
        char text[256];
        X509_NAME_oneline(X509_get_subject_name(issued), text, sizeof(text));
        EXPECT_STREQ("/CN=device/O=Test", text);
        std::string fingerprint;
        EXPECT_EQ(0u, enroller.GetCAFingerprint(fingerprint));
        EXPECT_EQ(ca.fingerprint(), fingerprint);

        std::vector<unsigned char> p12;
        ASSERT_EQ(0u, enroller.GetPKCS12("export-pw", p12));
        std::vector<unsigned char> leaf, key;
        std::list<std::vector<unsigned char>> intermediates, roots;
        long result = 0;
        CCertPKCS12OpenSSL good(result, p12, "export-pw");
        ASSERT_EQ(0, result);
        EXPECT_EQ(0u, good.GetPKCS12Cracked(leaf, key, intermediates, roots));
        // Both CA setups are expected to yield exactly one root in the cracked PKCS#12.
        EXPECT_EQ(1u, roots.size());
        // Construction succeeds even with the wrong password; the mismatch only shows when the
        // container is cracked.
        CCertPKCS12OpenSSL bad(result, p12, "wrong");
        ASSERT_EQ(0, result);
        EXPECT_EQ(CERTPKCS12_ERROR_BAD_PASSWORD, bad.GetPKCS12Cracked(leaf, key, intermediates, roots));
    }
}

TEST_F(ScepEnroller, CaFingerprintMustMatchWhole)
{
    ScepCaPeer ca;
    ASSERT_NE(0, ca.port());
    std::string lower = ca.fingerprint();
    for (char& c : lower) {
        c = static_cast<char>(tolower(c));
    }
    // Empty, an 8-character prefix, the full value with "00" added, 40 zeros, and the lowercased
    // value are all refused, so only an exact match of the CA's own text passes.
    const std::string fingerprints[] = {"", ca.fingerprint().substr(0, 8), ca.fingerprint() + "00",
                                        std::string(40, '0'), lower};
    for (const std::string& fingerprint : fingerprints) {
        CCertSCEPEnroller enroller;
        Prepare(enroller, ca, fingerprint);
        EXPECT_EQ(CERTSCEPENROLLER_ERROR_CA_THUMBPRINT_MISMATCH, Run(enroller, ca)) << fingerprint;
        // After a mismatch the enroller stays in CACERT_REQUESTED and refuses to build further
        // requests.
        EXPECT_EQ(CCertSCEPEnroller::STATE_CACERT_REQUESTED, enroller.GetState());
        std::string path;
        EXPECT_NE(0u, enroller.GetRequestData(path));
    }
}

TEST_F(ScepEnroller, RefusedAnswersWeakKeysAndPending)
{
    struct Case {
        std::vector<std::string> options;
        int keyBits;
        unsigned long rc;
        int state;
    } cases[] = {
        {{"--mode", "pending", "--pending", "3"}, 2048, CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED,
         CCertSCEPEnroller::STATE_REQUEST_SENT},
        {{"--mode", "fail", "--fail-info", "1"}, 2048, CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED,
         CCertSCEPEnroller::STATE_REQUEST_SENT},
        {{"--mode", "wrongkey"}, 2048, CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED,
         CCertSCEPEnroller::STATE_REQUEST_SENT},
        {{"--mode", "badnonce"}, 2048, CERTSCEPENROLLER_ERROR_CERT_REQUEST_FAILED,
         CCertSCEPEnroller::STATE_REQUEST_SENT},
        {{}, 1024, CERTSCEPENROLLER_ERROR_BAD_PARAMETER, CCertSCEPEnroller::STATE_CACERT_KNOWN},
    };
    // Each case starts its own CA with the listed options; for the option cases the second option
    // is the mode name, which is printed on failure.
    for (const Case& c : cases) {
        ScepCaPeer ca(c.options);
        ASSERT_NE(0, ca.port());
        CCertSCEPEnroller enroller;
        Prepare(enroller, ca, ca.fingerprint());
        // 1024 bits is refused when the request is built, before anything reaches the CA, so that
        // case ends in CACERT_KNOWN.
        enroller.SetKeySize(c.keyBits);
        EXPECT_EQ(c.rc, Run(enroller, ca)) << (c.options.empty() ? "weak key" : c.options[1]);
        EXPECT_EQ(c.state, enroller.GetState());
        // No case leaves an issued certificate behind.
        EXPECT_EQ(nullptr, enroller.GetIssuedCertificate());
    }
    EXPECT_TRUE(log.contains("RSA key size 1024 refused"));
}

}  // namespace
