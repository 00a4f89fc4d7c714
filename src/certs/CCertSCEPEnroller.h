// One SCEP enrolment as a state machine over the SCEP client library. It
// does not use the network itself: GetRequestData hands out the next HTTP
// request path, ProcessResponse takes the CA's HTTP header text and body.
// Results are CERTSCEPENROLLER codes (0 = success). One thread at a time.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

struct scep_peer_t;
struct scep_cert_bundle_t;
struct scep_request_t;

class CCertSCEPEnroller {
public:
    // Enrolment states.
    enum {
        STATE_CACERT_REQUESTED = 1,
        STATE_CACERT_KNOWN = 2,
        STATE_REQUEST_SENT = 3,
        STATE_PENDING = 4,
        STATE_ISSUED = 5,
        STATE_START = 6,
    };
    // Smallest RSA key the enroller generates (also the default size).
    static const int MIN_KEY_BITS = 2048;

    CCertSCEPEnroller();
    ~CCertSCEPEnroller();
    CCertSCEPEnroller(const CCertSCEPEnroller&) = delete;
    CCertSCEPEnroller& operator=(const CCertSCEPEnroller&) = delete;

    // Keeps the URL and makes the CA peer. An "https" URL is refused with
    // CERTSCEPENROLLER_ERROR_BAD_PARAMETER: the SCEP transport is plain HTTP.
    unsigned long Initialize(std::string& scepUrl);

    // The challenge password for the CA comes from the caller ("none" when empty).
    void SetChallengePW(std::string& password);
    void SetCADomain(std::string& domain);
    // The CA certificate's whole SHA-1 fingerprint (40 hexadecimal digits);
    // the CA is trusted only when it matches.
    void SetCAFingerprint(std::string& fingerprint);
    void SetAccessControl(bool flag);
    // RSA key size; below MIN_KEY_BITS the key generation is refused.
    void SetKeySize(int bits);
    void SetPendingRetryDelay(unsigned int delay);
    void SetGetCACertCheckExemption(bool exempt);
    unsigned long SetKeyUsage(int flags);
    unsigned long SetSubjectAltName(const std::string& text);
    unsigned long SetProxy(std::string& host, unsigned short port, std::string& user, std::string& password);

    // Fetches the CA certificates over the library's own transport and checks the fingerprint.
    unsigned long getCACerts();
    unsigned long validateCAThumbPrint();
    unsigned long GetCAFingerprint(std::string& fingerprint);
    unsigned long generatePrivateKey(scep_request_t* request);
    unsigned long generatePKCS10(scep_request_t* request);

    // Next request path (path and query) to send to the CA; emptied first.
    unsigned long GetRequestData(std::string& requestPath);
    unsigned long convertHTTPtoRequest(std::string& requestText, std::string& requestPath);
    // The CA's reply; retryDelay is the pending retry delay when the CA
    // answers PENDING (mobile platforms), 0 after the CA certificate, else -1.
    unsigned long ProcessResponse(unsigned char* body, unsigned int length, std::string& headerText,
                                  int& retryDelay);
    unsigned long convertResponsetoHTTP(unsigned char* body, unsigned int length, std::string& headerText,
                                        std::vector<unsigned char>& message);
    // The issued certificate, its key and the CA certificates, as PKCS#12 DER.
    unsigned long GetPKCS12(const std::string& password, std::vector<unsigned char>& pkcs12);

    void ClearDistName();
    unsigned long AddDistNameAttributes(std::string& list);
    unsigned long AddDistNameAttribute(std::string& attribute);
    unsigned long AddDistNameAttribute(std::string& name, std::string& value);
    unsigned long SetDistNameDER(std::vector<unsigned char>& der);
    unsigned long GetDistNameDER(std::vector<unsigned char>& der);

    int GetState() const { return m_state; }
    const std::string& GetKeyUsageText() const { return m_keyUsage; }
    const std::string& GetSubjectAltNameText() const { return m_subjectAltName; }
    // The issued certificate (owned by the enroller), or null.
    X509* GetIssuedCertificate() const { return m_issuedCert; }

    struct AttrToNID {
        const char* name;
        int nid;
    };
    static const AttrToNID sm_AttrToNIDTable[16];
    static const char* const sm_ValidSubjectAltNameSchemes[7];

private:
    unsigned long validateSubjectAltName(const std::string& text);

    std::string m_scepUrl;
    std::string m_caDomain;
    std::string m_caFingerprint;
    std::string m_challengePassword;
    std::string m_subjectAltName;
    std::string m_keyUsage;
    std::string m_accessControl;
    int m_keySize;
    unsigned int m_pendingRetryDelay;
    int m_state;
    scep_peer_t* m_peer;
    scep_cert_bundle_t* m_bundle;
    X509_NAME* m_subjectName;
    EVP_PKEY* m_keyPair;
    X509_REQ* m_pkcs10;
    X509* m_issuedCert;
    scep_request_t* m_request;
    unsigned int m_digest;
    unsigned int m_cipher;
    bool m_getCACertCheckExemption;
};
