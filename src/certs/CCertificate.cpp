/*
 * Implements the parts of a certificate that depend only on its contents. It forwards them to the
 * owned COpenSSLCertificate, which OpenOpenSSLCert creates from DER, and builds display and agent
 * texts on top of those results. Most forwarding calls go through FORWARD: an unopened object
 * yields CERTIFICATE_ERROR_NULL_POINTER, and a failure is logged unless it is the one code that
 * method treats as routine, such as a size query or an unmatched rule. Store-specific work
 * (SignHash, GetStoreType, FromSmartcard) is virtual, and HashAndSignData, GetStoreTypeText,
 * GetCertificateInfo and GetDetailStrings reach it through the derived class.
 */
#include "CCertificate.h"

#include <openssl/crypto.h>

#include <vector>

#include "CAppLog.h"
#include "CBinHex.h"
#include "CCertDistName.h"
#include "CCertificateInfoTlv.h"
#include "COpenSSLCertUtils.h"
#include "COpenSSLCertificate.h"
#include "COpenSSLHash.h"
#include "ReturnCodes.h"

// Both logging macros record at error importance; LOG_RC_E casts the code to unsigned int so long
// and unsigned long results log alike.
#define LOG_E(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)
#define LOG_RC_E(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(rc))

// Forwards a call to m_pOSSLCert; failures other than `quiet` are logged.
#define FORWARD(quiet, call)                                      \
    do {                                                          \
        if (m_pOSSLCert == nullptr) {                             \
            return CERTIFICATE_ERROR_NULL_POINTER;                \
        }                                                         \
        unsigned long rc_ = m_pOSSLCert->call;                    \
        if (rc_ != 0 && rc_ != (quiet)) {                         \
            LOG_RC_E("COpenSSLCertificate::" #call, rc_);         \
        }                                                         \
        return rc_;                                               \
    } while (0)

CCertificate::CCertificate() : m_pOSSLCert(nullptr) {}

CCertificate::~CCertificate()
{
    delete m_pOSSLCert;
    m_pOSSLCert = nullptr;
    m_certificatePinList.clear();
}

unsigned long CCertificate::OpenOpenSSLCert(unsigned int length, const unsigned char* der)
{
    // The previous certificate is destroyed first, so after any failure below m_pOSSLCert is null,
    // never stale, and later forwards report CERTIFICATE_ERROR_NULL_POINTER.
    delete m_pOSSLCert;
    long result = 0;
    // The constructor reports failure through result rather than by throwing, so the object must
    // be checked and discarded before use.
    m_pOSSLCert = new COpenSSLCertificate(result);
    if (result != 0) {
        LOG_RC_E("COpenSSLCertificate::COpenSSLCertificate", result);
        delete m_pOSSLCert;
        m_pOSSLCert = nullptr;
        return static_cast<unsigned long>(result);
    }
    unsigned long rc = m_pOSSLCert->Open(length, der);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::Open", rc);
        delete m_pOSSLCert;
        m_pOSSLCert = nullptr;
        return rc;
    }
    return 0;
}

unsigned long CCertificate::GetCertDER(unsigned int& length, unsigned char* buffer) const
{
    FORWARD(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER, GetCertDER(length, buffer));
}

unsigned long CCertificate::GetCertDERAlloc(unsigned int& length, unsigned char*& der) const
{
    FORWARD(0u, GetCertDERAlloc(length, der));
}

unsigned long CCertificate::GetSubjDistNameDER(unsigned int& length, unsigned char* buffer) const
{
    FORWARD(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER, GetSubjDistNameDER(length, buffer));
}

unsigned long CCertificate::GetSubjDistNameDERAlloc(unsigned int& length, unsigned char*& der) const
{
    FORWARD(0u, GetSubjDistNameDERAlloc(length, der));
}

unsigned long CCertificate::GetIssuerDistNameDER(unsigned int& length, unsigned char* buffer) const
{
    FORWARD(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER, GetIssuerDistNameDER(length, buffer));
}

unsigned long CCertificate::GetIssuerDistNameDERAlloc(unsigned int& length, unsigned char*& der) const
{
    FORWARD(0u, GetIssuerDistNameDERAlloc(length, der));
}

unsigned long CCertificate::GetProperties(CERT_PROPERTIES*& properties) const
{
    FORWARD(0u, GetProperties(properties));
}

unsigned long CCertificate::FreeProperties(CERT_PROPERTIES*& properties) const
{
    FORWARD(0u, FreeProperties(properties));
}

unsigned long CCertificate::GetEntry(CERT_ENTRY*& entry) const
{
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    unsigned long rc = m_pOSSLCert->GetEntry(entry);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::GetEntry", rc);
        return rc;
    }
    // The record from the OpenSSL side is stamped with the derived class's store type; on failure
    // entry is not touched here.
    entry->storeType = GetStoreType();
    return 0;
}

unsigned long CCertificate::GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) const
{
    FORWARD(0u, GetFingerprint(hash, algorithm));
}

unsigned long CCertificate::GetCertType(eCertType& type) const
{
    // Set before the null check inside FORWARD, so even an unopened object leaves type defined as
    // unknown.
    type = CERT_TYPE_UNKNOWN;
    FORWARD(0u, GetCertType(type));
}

unsigned long CCertificate::VerifySignature(const unsigned char* data, unsigned int dataLength,
                                            const unsigned char* signature, unsigned int signatureLength) const
{
    // The data checks run before the null-object check, so missing input reports
    // CERTIFICATE_ERROR_BAD_PARAMETER even on an unopened object.
    if (data == nullptr || signature == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    return m_pOSSLCert->VerifySignature(data, dataLength, signature, signatureLength);
}

unsigned long CCertificate::VerifyKeyUsage(const char* filter) const
{
    if (filter == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    FORWARD(CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED, VerifyKeyUsage(filter));
}

unsigned long CCertificate::VerifyExtKeyUsage(const char* filter) const
{
    if (filter == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    FORWARD(CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED, VerifyExtKeyUsage(filter));
}

unsigned long CCertificate::VerifyDistName(const char* filter) const
{
    if (filter == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    FORWARD(CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED, VerifyDistName(filter));
}

unsigned long CCertificate::VerifyTemplateIdentifier(const char* filter) const
{
    if (filter == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    FORWARD(CERTIFICATE_ERROR_VERIFY_TEMPLATE_IDENTIFIER_FAILED, VerifyTemplateIdentifier(filter));
}

unsigned long CCertificate::VerifySignDate(unsigned long long time) const
{
    FORWARD(0u, VerifySignDate(time));
}

unsigned long CCertificate::IsFIPSCompliant(unsigned int& reasons) const
{
    // Not routed through FORWARD, so failures here are returned without logging.
    if (m_pOSSLCert == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    return m_pOSSLCert->IsFIPSCompliant(reasons);
}

unsigned long CCertificate::GetEKUFromCert(std::list<std::string>& usages) const
{
    // Cleared first so a failure or an unopened object never leaves usages from an earlier call.
    usages.clear();
    FORWARD(0u, GetEKUFromCert(usages));
}

unsigned long CCertificate::GetKUFromCert(unsigned long& usages) const
{
    FORWARD(0u, GetKUFromCert(usages));
}

unsigned long CCertificate::GetClientSignCapabilities(std::string& signatureAlgorithms, bool& tls13Capable,
                                                      eRSADigestFormat& format)
{
    // All three outputs are reset before the null check, so callers see empty, false and
    // not-applicable on every failure path.
    signatureAlgorithms.clear();
    tls13Capable = false;
    format = RSA_DIGEST_FORMAT_NOT_APPLICABLE;
    if (m_pOSSLCert == nullptr) {
        LOG_E("Unexpected NULL m_pOSSLCert");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    return m_pOSSLCert->GetClientSignCapabilities(signatureAlgorithms, tls13Capable, format);
}

unsigned long CCertificate::HashAndSignData(const unsigned char* data, unsigned int dataLength,
                                            unsigned char* signature, unsigned int& signatureLength,
                                            eHashAlg algorithm, eRSAPaddingType /*padding*/)
{
    static const char* const kDigestNames[] = {"md5", "sha1", "sha256", "sha384", "sha512"};
    // The range check guards the table index below: the five names map in order onto the
    // algorithms from MD5 to SHA-512, and anything outside would read past the array.
    if (algorithm < HASH_ALG_MD5 || algorithm > HASH_ALG_SHA512) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    long result = 0;
    COpenSSLHash hash(result, kDigestNames[algorithm - HASH_ALG_MD5]);
    if (result != 0) {
        LOG_RC_E("COpenSSLHash", result);
        return static_cast<unsigned long>(result);
    }
    unsigned long rc = hash.Update(const_cast<unsigned char*>(data), dataLength);
    if (rc != 0) {
        LOG_RC_E("COpenSSLHash::Update", rc);
        return rc;
    }
    // 64 bytes is the SHA-512 digest size, the largest of the five algorithms, so every allowed
    // digest fits.
    unsigned char digest[64] = {};
    unsigned int digestLength = sizeof(digest);
    rc = hash.GetHash(digest, digestLength);
    if (rc != 0) {
        LOG_RC_E("COpenSSLHash::GetHash", rc);
        return rc;
    }
    // The digest is always signed with PKCS#1 v1.5 padding.
    rc = SignHash(digest, digestLength, signature, signatureLength, algorithm, RSA_PADDING_PKCS1);
    // An insufficient-buffer result is a size query from SignHash, passed back with the needed
    // length and not logged.
    if (rc != 0 && rc != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
        LOG_RC_E("CCertificate::SignHash", rc);
    }
    return rc;
}

unsigned long CCertificate::DetermineFromSmartcard()
{
    // The base has no smart-card detection to do and reports success.
    return 0;
}

unsigned long CCertificate::FromSmartcard(bool& fromSmartcard)
{
    // The base never reports a smart-card certificate; a derived class overrides this to answer
    // otherwise.
    fromSmartcard = false;
    return 0;
}

std::string CCertificate::GetStoreTypeText()
{
    // The text depends only on the derived class's store-type bit; any value outside the listed
    // ones gives "Unknown".
    switch (GetStoreType()) {
    case CERT_STORE_MSCAPI_USER: return "Microsoft User";
    case CERT_STORE_MSCAPI_MACHINE: return "Microsoft Machine";
    case CERT_STORE_MAC: return "Mac Keychain User";
    case CERT_STORE_NSS: return "Firefox";
    case CERT_STORE_OSSL: return "OpenSSL";
    case CERT_STORE_OSSL_PKCS12: return "OpenSSL P12";
    case CERT_STORE_MSCAPI_SCARD_USER: return "Microsoft Smartcard User";
    case CERT_STORE_MSCAPI_SCARD_MACHINE: return "Microsoft Smartcard Machine";
    case CERT_STORE_MAC_SCARD: return "Mac Keychain Smartcard";
    case CERT_STORE_APPLE_SSLVPN: return "Mac Keychain Non-Standard";
    case CERT_STORE_FILE_USER: return "PEM File User";
    case CERT_STORE_FILE_MACHINE: return "PEM File Machine";
    case CERT_STORE_SNAK: return "3rd Party";
    case CERT_STORE_MAC_SYSTEM: return "Mac Keychain System";
    case CERT_STORE_WINAPP: return "Windows Phone";
    default: return "Unknown";
    }
}

unsigned long CCertificate::GetCertificateInfo(CCertificateInfoTlv& info)
{
    std::string thumbprint;
    // The thumbprint is the SHA-1 fingerprint in hexadecimal. The steps run in order and stop at
    // the first failure, so info may already carry the thumbprint or store when an error is
    // returned.
    unsigned long rc = GetFingerprint(thumbprint, HASH_ALG_SHA1);
    if (rc != 0) {
        LOG_RC_E("CCertificate::GetFingerprint", rc);
        return rc;
    }
    rc = static_cast<unsigned long>(info.SetThumbprint(thumbprint));
    if (rc != 0) {
        LOG_RC_E("CCertificateInfoTlv::SetThumbprint", rc);
        return rc;
    }
    rc = static_cast<unsigned long>(info.SetCertStore(GetStoreType()));
    if (rc != 0) {
        LOG_RC_E("CCertificateInfoTlv::SetCertStore", rc);
        return rc;
    }
    bool fromSmartcard = false;
    rc = FromSmartcard(fromSmartcard);
    if (rc != 0) {
        LOG_RC_E("CCertificate::FromSmartcard", rc);
        return rc;
    }
    rc = static_cast<unsigned long>(info.SetFromSmartcard(fromSmartcard));
    if (rc != 0) {
        LOG_RC_E("CCertificateInfoTlv::SetFromSmartcard", rc);
        return rc;
    }
    return 0;
}

std::string CCertificate::ToString(unsigned int mask)
{
    std::string text;
    // Example: lines "Subject: A" and "Issuer: B" give "Subject: A, Issuer: B"; no lines give an
    // empty string.
    for (const std::string& line : GetDetailStrings(mask)) {
        if (!text.empty()) {
            text += ", ";
        }
        text += line;
    }
    return text;
}

std::list<std::string> CCertificate::GetDetailStrings(unsigned int mask)
{
    std::list<std::string> lines;
    // A line is added only when its bit is in the mask and the value is non-empty, so absent
    // fields never produce bare labels.
    auto add = [&lines, mask](unsigned int bit, const char* label, const std::string& value) {
        if ((mask & bit) != 0 && !value.empty()) {
            lines.push_back(label + value);
        }
    };
    auto addAll = [&add](unsigned int bit, const char* label, const std::list<std::string>& values) {
        for (const std::string& value : values) {
            add(bit, label, value);
        }
    };
    // Bit 2048 needs no properties, so the store line still appears when GetProperties fails
    // below.
    if ((mask & 2048) != 0) {
        lines.push_back("Store: " + GetStoreTypeText());
    }
    CERT_PROPERTIES* p = nullptr;
    unsigned long rc = GetProperties(p);
    // A record handed back with a failure may be partial and must still be released; either way
    // only the store line, if any, is returned.
    if (rc != 0 || p == nullptr) {
        if (p != nullptr) {
            FreeProperties(p);
        }
        return lines;
    }
    // Bit 2 covers all the subject name parts at once. The order here fixes the output order: with
    // mask 2048|1 the result is the store line followed by the subject line.
    add(1, "Subject: ", p->subject);
    add(2, "Common Name: ", p->commonName);
    add(2, "Email: ", p->email);
    add(2, "Domain: ", p->domain);
    add(2, "Dept: ", p->department);
    add(2, "Company: ", p->company);
    add(2, "State/Province: ", p->stateOrProvince);
    add(2, "Country: ", p->country);
    add(2, "IPAddr: ", p->ipAddress);
    add(4, "Issuer: ", p->issuer);
    add(8, "Not Valid Before: ", p->notBeforeText);
    add(8, "Not Valid After: ", p->notAfterText);
    add(16, "Serial: ", p->serialNumber);
    // The SHA-1 line (bit 64) is emitted before the MD5 line (bit 32), so output order does not
    // follow bit order.
    add(64, "SHA1 Fingerprint: ", p->sha1Fingerprint);
    add(32, "MD5 Fingerprint: ", p->md5Fingerprint);
    // The list fields give one line per entry under the same bit, e.g. two DNS names give two "DNS
    // Name: " lines.
    addAll(128, "DNS Name: ", p->dnsNames);
    addAll(256, "IP Address: ", p->ipAddresses);
    addAll(512, "Email: ", p->emailAddresses);
    addAll(1024, "CDP: ", p->crlDistributionPoints);
    FreeProperties(p);
    return lines;
}

unsigned long CCertificate::GetIssuerDistName(CCertDistName*& name) const
{
    name = nullptr;
    unsigned int length = 0;
    unsigned char* der = nullptr;
    // The Alloc form hands out a delete[] array, released right after construction so both the
    // success and failure paths free it.
    unsigned long rc = GetIssuerDistNameDERAlloc(length, der);
    if (rc != 0) {
        return rc;
    }
    long result = 0;
    CCertDistName* created = new CCertDistName(result, der, length);
    delete[] der;
    if (result != 0) {
        LOG_RC_E("CCertDistName::CCertDistName", result);
        delete created;
        return static_cast<unsigned long>(result);
    }
    // name is set only on success; it stays null after any failure.
    name = created;
    return 0;
}

unsigned long CCertificate::GetFingerprint(std::string& text, eHashAlg algorithm) const
{
    text.clear();
    CERT_HASH hash;
    unsigned long rc = GetFingerprint(hash, algorithm);
    if (rc != 0) {
        LOG_RC_E("CCertificate::GetFingerprint", rc);
        return rc;
    }
    // Room for two digits per byte plus a terminator; a 20-byte SHA-1 hash gives a 41-char buffer
    // and a 40-char text.
    std::vector<char> hex(2 * hash.length + 1, '\0');
    unsigned int capacity = static_cast<unsigned int>(hex.size());
    rc = CBinHex::bin2hex(hash.hash, hash.length, hex.data(), capacity);
    if (rc != 0) {
        LOG_RC_E("CBinHex::bin2hex", rc);
        return rc;
    }
    // Exactly 2 * length characters are taken, so the terminator is not part of the text.
    text.assign(hex.data(), 2 * hash.length);
    return 0;
}

void CCertificate::SetCertificatePinList(const std::list<std::string>& pins)
{
    // Unlike the store's version, whole strings are copied here, embedded NUL characters included.
    m_certificatePinList.clear();
    m_certificatePinList.insert(m_certificatePinList.end(), pins.begin(), pins.end());
}

bool CCertificate::IsX509Same(const CCertificate* other) const
{
    // An absent or unopened object on either side is logged and counts as different; otherwise
    // CompareX509 returning 0 means equal.
    if (other != nullptr && m_pOSSLCert != nullptr && other->m_pOSSLCert != nullptr) {
        return COpenSSLCertUtils::CompareX509(m_pOSSLCert, other->m_pOSSLCert) == 0;
    }
    LOG_E("Invalid parameter");
    return false;
}

void CCertificate::AddSigalgToList(const char* name, std::string& list)
{
    // Example: "" plus "a" gives "a", then plus "b" gives "a:b".
    if (!list.empty()) {
        list += ":";
    }
    list += name;
}
