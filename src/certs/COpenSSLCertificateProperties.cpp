// COpenSSLCertificate's contents: key usages, names and CRL distribution
// points, and the properties and entry built from them.
#include "COpenSSLCertificate.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "COpenSSLCertUtils.h"
#include "COpenSSLCertificatePrivate.h"
#include "CSubjectAltName.h"
#include "CSubjectAltNameParser.h"
#include "ReturnCodes.h"

namespace {

// Prints an ASN.1 time the way OpenSSL shows it; empty when that fails.
std::string timeText(const ASN1_TIME* time)
{
    std::string text;
    // A memory BIO collects ASN1_TIME_print's output. BIO_get_mem_data only points into the BIO's
    // own buffer, which is not NUL-terminated, so the text is copied by length before BIO_free
    // releases it.
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        return text;
    }
    if (time != nullptr && ASN1_TIME_print(bio, time) == 1) {
        char* data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        if (length > 0 && data != nullptr) {
            text.assign(data, static_cast<size_t>(length));
        }
    }
    BIO_free(bio);
    return text;
}

// First value of a subject field; empty (0) when the field is missing.
unsigned long subjectField(const X509* certificate, int nid, std::string& value)
{
    value.clear();
    int position = -1;
    unsigned long rc =
        COpenSSLCertUtils::GetDistNameStringByNID(X509_get_subject_name(certificate), nid, value, position);
    // A missing field counts as success with an empty value, so GetProperties leaves optional
    // subject fields blank instead of failing. Every other code is passed up unchanged.
    if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        value.clear();
        return 0;
    }
    return rc;
}

}  // namespace

// ---------------------------------------------------------------- usages and names

unsigned long COpenSSLCertificate::GetKUFromCert(unsigned long& usages) const
{
    // Every nonzero code is passed up and logged as an error, including NO_SUCH_ENTRY.
    // GetProperties and VerifyUsagePolicy call the helper directly and treat that code as an empty
    // usage set instead.
    usages = 0;
    unsigned long rc = COpenSSLCertUtils::GetKUFromCert(m_pX509, usages);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetKUFromCert", rc);
    }
    return rc;
}

unsigned long COpenSSLCertificate::GetEKUFromCert(std::list<std::string>& usages) const
{
    usages.clear();
    unsigned long rc = COpenSSLCertUtils::GetEKUFromCert(m_pX509, usages);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetEKUFromCert", rc);
    }
    return rc;
}

unsigned long COpenSSLCertificate::GetCNList(std::list<std::string>& names) const
{
    names.clear();
    unsigned long rc = COpenSSLCertUtils::GetCNList(m_pX509, names);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetCNList", rc);
    }
    return rc;
}

// Unlike GetAltNameExtensions, this hands m_pX509 to the parser without a null check, and it logs
// failures.
unsigned long COpenSSLCertificate::GetSubjectAltName(CSubjectAltName& names) const
{
    names.Clear();
    unsigned long rc = CSubjectAltNameParser<X509>::ParseContext(names, m_pX509);
    if (rc != 0) {
        LOG_RC_E("CSubjectAltNameParser::ParseContext", rc);
    }
    return rc;
}

unsigned long COpenSSLCertificate::GetAltNameExtensions(CSubjectAltName& names) const
{
    names.Clear();
    // An empty object gives NOT_INITIALIZED here, while GetProperties and GetEntry report
    // NULL_POINTER for the same state.
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // The parser lists e-mail, DNS and IP entries in order, IP addresses as
    // the certificate model renders them, and skips every other length.
    return CSubjectAltNameParser<X509>::ParseContext(names, m_pX509);
}

unsigned long COpenSSLCertificate::processCRLDistributionPoint(const X509* certificate,
                                                               CERT_PROPERTIES* properties) const
{
    if (certificate == nullptr || properties == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    CRL_DIST_POINTS* points =
        static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr));
    if (points == nullptr) {
        return 0;
    }
    for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
        const DIST_POINT* point = sk_DIST_POINT_value(points, i);
        // Type 0 is the fullName form, a list of GENERAL_NAMEs. Points given as a relative name,
        // and points with no distributionPoint, are skipped.
        if (point == nullptr || point->distpoint == nullptr || point->distpoint->type != 0) {
            continue;
        }
        const GENERAL_NAMES* names = point->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
            if (name == nullptr || name->type != GEN_URI || name->d.uniformResourceIdentifier == nullptr) {
                continue;
            }
            const ASN1_STRING* value = name->d.uniformResourceIdentifier;
            const unsigned char* data = ASN1_STRING_get0_data(value);
            if (data == nullptr || ASN1_STRING_length(value) <= 0) {
                continue;
            }
            // ASN.1 strings are not NUL-terminated, so the URI is copied by its stored length.
            std::string uri(reinterpret_cast<const char*>(data), static_cast<size_t>(ASN1_STRING_length(value)));
            std::string lower(uri);
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            bool http = lower.find("http") != std::string::npos;
            bool ldap = lower.find("ldap") != std::string::npos && lower.find("ldap:///") == std::string::npos;
            if (http || ldap) {
                properties->crlDistributionPoints.push_back(uri);
            }
        }
    }
    CRL_DIST_POINTS_free(points);
    return 0;
}

// ---------------------------------------------------------------- properties and entry

unsigned long COpenSSLCertificate::GetProperties(CERT_PROPERTIES*& properties) const
{
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // The caller must pass a null pointer, so an object it already holds is never overwritten.
    if (properties != nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The caller owns this allocation. Every later failure returns with properties still pointing
    // at a partly filled object, which the caller must release with FreeProperties, as GetEntry
    // and VerifySignDate do.
    properties = new CERT_PROPERTIES();
    CERT_PROPERTIES* p = properties;

    unsigned int bits = 0;
    unsigned int size = 0;
    // GetKeyInfo refuses keys other than RSA and EC, so certificates with such keys yield no
    // properties.
    unsigned long rc = GetKeyInfo(p->keyType, bits, size);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::GetKeyInfo", rc);
        return rc;
    }
    p->keyLength = bits;

    rc = COpenSSLCertUtils::GetX509NameString(X509_get_subject_name(m_pX509), COpenSSLCertUtils::NAME_PRINT_FLAGS,
                                              p->subject);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetX509NameString", rc);
        return rc;
    }
    const X509_NAME* issuer = X509_get_issuer_name(m_pX509);
    if (issuer == nullptr || X509_NAME_entry_count(issuer) == 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "COpenSSLCertificate::X509_NAME_entry_count", 0u);
        return 0;
    }
    rc = COpenSSLCertUtils::GetX509NameString(issuer, COpenSSLCertUtils::NAME_PRINT_FLAGS, p->issuer);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetX509NameString", rc);
        return rc;
    }

    // Each entry pairs a subject NID with the member it fills. Fields the subject lacks stay
    // empty, and a repeated field contributes only its first value.
    const struct {
        int nid;
        std::string CERT_PROPERTIES::*field;
    } fields[] = {
        {NID_commonName, &CERT_PROPERTIES::commonName},
        {NID_pkcs9_emailAddress, &CERT_PROPERTIES::email},
        {NID_domainComponent, &CERT_PROPERTIES::domain},
        {NID_organizationalUnitName, &CERT_PROPERTIES::department},
        {NID_organizationName, &CERT_PROPERTIES::company},
        {NID_stateOrProvinceName, &CERT_PROPERTIES::stateOrProvince},
        {NID_countryName, &CERT_PROPERTIES::country},
    };
    for (const auto& field : fields) {
        rc = subjectField(m_pX509, field.nid, p->*field.field);
        if (rc != 0) {
            LOG_RC_E("COpenSSLCertUtils::GetDistNameStringByNID", rc);
            return rc;
        }
    }

    // The three subjectAltName lists are copied as the parser returns them, in their order.
    CSubjectAltName altNames;
    rc = GetAltNameExtensions(altNames);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::processAltNameExtension", rc);
        return rc;
    }
    p->dnsNames = altNames.m_dnsNames;
    p->emailAddresses = altNames.m_emailAddresses;
    p->ipAddresses = altNames.m_ipAddresses;

    rc = processCRLDistributionPoint(m_pX509, p);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::processCRLDistributionPoint", rc);
        return rc;
    }

    if (!p->commonName.empty()) {
        in_addr_t address = inet_addr(p->commonName.c_str());
        if (address != INADDR_NONE) {
            rc = subjectField(m_pX509, NID_commonName, p->ipAddress);
            if (rc != 0) {
                LOG_RC_E("COpenSSLCertUtils::GetDistNameStringByNID", rc);
                return rc;
            }
        }
    }

    p->notBefore = COpenSSLCertUtils::ASN1_UTCTIME_get(X509_get0_notBefore(m_pX509));
    p->notAfter = COpenSSLCertUtils::ASN1_UTCTIME_get(X509_get0_notAfter(m_pX509));
    p->notBeforeText = timeText(X509_get0_notBefore(m_pX509));
    p->notAfterText = timeText(X509_get0_notAfter(m_pX509));

    // The serial goes through a BIGNUM so it can be printed. BN_bn2hex gives upper-case hex with
    // no leading zeros, so serial 4660 becomes "1234".
    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(m_pX509), nullptr);
    if (serial == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ASN1_INTEGER_to_BN", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return 0;
    }
    char* hex = BN_bn2hex(serial);
    if (hex != nullptr) {
        p->serialNumber = hex;
        OPENSSL_free(hex);
    }
    BN_free(serial);

    // A missing key usage extension is stored as 0, so it looks the same as an extension with no
    // bits set.
    unsigned long usage = 0;
    rc = COpenSSLCertUtils::GetKUFromCert(m_pX509, usage);
    if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        usage = 0;
    } else if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetKUFromCert", rc);
        return rc;
    }
    p->keyUsage = static_cast<uint32_t>(usage);

    rc = GetCertType(p->certType);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::GetCertType", rc);
        return rc;
    }
    // The MD5 fingerprint is skipped in FIPS or strict mode, which matches GetFingerprint refusing
    // MD5 there. md5Fingerprint then keeps its default value, while SHA-1 is always filled.
    if (!InFipsMode() && !InStrictMode()) {
        rc = CCertificate::GetFingerprint(p->md5Fingerprint, HASH_ALG_MD5);
        if (rc != 0) {
            LOG_RC_E("CCertificate::GetFingerprint", rc);
            return rc;
        }
    }
    rc = CCertificate::GetFingerprint(p->sha1Fingerprint, HASH_ALG_SHA1);
    if (rc != 0) {
        LOG_RC_E("CCertificate::GetFingerprint", rc);
        return rc;
    }
    return 0;
}

unsigned long COpenSSLCertificate::FreeProperties(CERT_PROPERTIES*& properties) const
{
    if (properties == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // The pointer is reset after the delete, so a second call on the same variable is refused as
    // BAD_PARAMETER rather than deleting twice.
    delete properties;
    properties = nullptr;
    return 0;
}

unsigned long COpenSSLCertificate::GetEntry(CERT_ENTRY*& entry) const
{
    // The entry is cleared first, so every failing path leaves the caller with null.
    entry = nullptr;
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    CERT_PROPERTIES* properties = nullptr;
    // The full properties are built only to take subject and commonName from them. They are freed
    // on every path below, including the failing ones.
    unsigned long rc = GetProperties(properties);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::GetProperties", rc);
        if (properties != nullptr) {
            FreeProperties(properties);
        }
        return rc;
    }
    CERT_ENTRY* created = new CERT_ENTRY();
    // Zeroing makes hash bytes beyond digestLength, and unused name bytes, read as 0.
    memset(created, 0, sizeof(*created));
    created->storeType = m_storeType;

    // The entry's hash is SHA-1 over the serial number's content bytes, without DER tag or length,
    // not over the certificate. Serial 0x01 hashes the single byte 01, and digestLength becomes
    // 20.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(m_pX509);
    const unsigned char* data = ASN1_STRING_get0_data(serial);
    int dataLength = ASN1_STRING_length(serial);
    unsigned int digestLength = 0;
    if (data == nullptr || dataLength < 0 ||
        EVP_Digest(data, static_cast<size_t>(dataLength), created->hash.hash, &digestLength, EVP_sha1(), nullptr) !=
            1) {
        LOG_RC_E("EVP_Digest", CERTIFICATE_ERROR_PROVIDER_ERROR);
        delete created;
        FreeProperties(properties);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    created->hash.hashAlg = HASH_ALG_SHA1;
    created->hash.length = digestLength;
    // strncpy leaves no terminator when the source reaches the limit, so the last index is set to
    // NUL explicitly. Longer names are cut to 519 and 129 characters.
    strncpy(created->subjectName, properties->subject.c_str(), 519);
    created->subjectName[519] = '\0';
    strncpy(created->commonName, properties->commonName.c_str(), 129);
    created->commonName[129] = '\0';
    FreeProperties(properties);
    entry = created;
    return 0;
}
