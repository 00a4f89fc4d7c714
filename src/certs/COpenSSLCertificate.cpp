#include "COpenSSLCertificate.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "CAppLog.h"
#include "CFipsVerifier.h"
#include "COpenSSLCertUtils.h"
#include "COpenSSLHash.h"
#include "COpensslUtility.h"
#include "CSubjectAltName.h"
#include "CSubjectAltNameParser.h"
#include "CVerifyDistName.h"
#include "CVerifyTemplateIdentifier.h"
#include "ReturnCodes.h"

#define LOG_E(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)
#define LOG_W(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, __VA_ARGS__)
#define LOG_I(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, __VA_ARGS__)
#define LOG_RC_E(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(rc))

namespace {

struct OpenSSLKeyHolder {
    EVP_PKEY* key;
    explicit OpenSSLKeyHolder(EVP_PKEY* k) : key(k) {}
    ~OpenSSLKeyHolder() { EVP_PKEY_free(key); }
    OpenSSLKeyHolder(const OpenSSLKeyHolder&) = delete;
    OpenSSLKeyHolder& operator=(const OpenSSLKeyHolder&) = delete;
};

struct MdCtxHolder {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~MdCtxHolder() { EVP_MD_CTX_free(ctx); }
};

// Prints an ASN.1 time the way OpenSSL shows it; empty when that fails.
std::string timeText(const ASN1_TIME* time)
{
    std::string text;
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
    if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        value.clear();
        return 0;
    }
    return rc;
}

}  // namespace

COpenSSLCertificate::COpenSSLCertificate(long& result) : m_pX509(nullptr), m_storeType(CERT_STORE_OSSL)
{
    COpensslUtility::InitOpenSSL(true);
    result = 0;
}

COpenSSLCertificate::COpenSSLCertificate(X509* certificate, long& result)
    : m_pX509(nullptr), m_storeType(CERT_STORE_OSSL)
{
    result = static_cast<long>(Open(certificate));
}

COpenSSLCertificate::~COpenSSLCertificate()
{
    X509_free(m_pX509);
    m_pX509 = nullptr;
}

unsigned long COpenSSLCertificate::Open(unsigned int length, const unsigned char* der)
{
    if (der == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    X509_free(m_pX509);
    m_pX509 = nullptr;
    const unsigned char* cursor = der;
    m_pX509 = d2i_X509(nullptr, &cursor, static_cast<long>(length));
    if (m_pX509 == nullptr) {
        LOG_E("d2i_X509 %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

unsigned long COpenSSLCertificate::Open(const X509* certificate)
{
    if (certificate == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    X509_free(m_pX509);
    m_pX509 = X509_dup(const_cast<X509*>(certificate));
    if (m_pX509 == nullptr) {
        LOG_E("Failed to duplicate X509 certificate.");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

unsigned long COpenSSLCertificate::Share(X509* certificate)
{
    if (certificate == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (X509_up_ref(certificate) != 1) {
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    X509_free(m_pX509);
    m_pX509 = certificate;
    return 0;
}

unsigned long COpenSSLCertificate::SetPassword(const char* /*password*/)
{
    return 0;
}

unsigned long COpenSSLCertificate::DeleteFromStore()
{
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

unsigned long COpenSSLCertificate::Verify(eCertContextID, bool, const char*, unsigned int&)
{
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

unsigned long COpenSSLCertificate::AddVerificationCert(unsigned int, const unsigned char*)
{
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

unsigned long COpenSSLCertificate::SignHash(const unsigned char*, unsigned int, unsigned char*, unsigned int&,
                                            eHashAlg, eRSAPaddingType)
{
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

unsigned int COpenSSLCertificate::GetStoreType() const
{
    return m_storeType;
}

X509* COpenSSLCertificate::GetX509Cert() const
{
    return m_pX509;
}

// ---------------------------------------------------------------- DER forms

unsigned long COpenSSLCertificate::GetCertDERAlloc(unsigned int& length, unsigned char*& der) const
{
    length = 0;
    der = nullptr;
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    unsigned long rc = COpenSSLCertUtils::GetDERFromX509(m_pX509, length, der);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetDERFromX509", rc);
    }
    return rc;
}

unsigned long COpenSSLCertificate::nameDERAlloc(bool issuer, unsigned int& length, unsigned char*& der) const
{
    length = 0;
    der = nullptr;
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    const X509_NAME* name = issuer ? X509_get_issuer_name(m_pX509) : X509_get_subject_name(m_pX509);
    if (name == nullptr) {
        LOG_E(issuer ? "X509_get_issuer_name" : "X509_get_subject_name");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    int size = i2d_X509_NAME(name, nullptr);
    if (size <= 0) {
        LOG_E("i2d_X509_NAME");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    unsigned char* bytes = new unsigned char[static_cast<size_t>(size)]();
    unsigned char* cursor = bytes;
    int written = i2d_X509_NAME(name, &cursor);
    if (written <= 0 || written > size) {
        LOG_E("i2d_X509_NAME");
        delete[] bytes;
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    length = static_cast<unsigned int>(written);
    der = bytes;
    return 0;
}

unsigned long COpenSSLCertificate::GetSubjDistNameDERAlloc(unsigned int& length, unsigned char*& der) const
{
    return nameDERAlloc(false, length, der);
}

unsigned long COpenSSLCertificate::GetIssuerDistNameDERAlloc(unsigned int& length, unsigned char*& der) const
{
    return nameDERAlloc(true, length, der);
}

unsigned long COpenSSLCertificate::callDERFunction(eOSSLDERAllocFN selector, unsigned int& length,
                                                   unsigned char* buffer) const
{
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    unsigned int size = 0;
    unsigned char* der = nullptr;
    unsigned long rc = 0;
    switch (selector) {
    case DER_CERTIFICATE:
        rc = GetCertDERAlloc(size, der);
        break;
    case DER_SUBJECT_NAME:
        rc = GetSubjDistNameDERAlloc(size, der);
        break;
    case DER_ISSUER_NAME:
        rc = GetIssuerDistNameDERAlloc(size, der);
        break;
    default:
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::callDERFunction", rc);
        return rc;
    }
    unsigned int capacity = length;
    length = size;
    if (buffer == nullptr || capacity < size) {
        rc = CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    } else {
        memcpy(buffer, der, size);
    }
    delete[] der;
    return rc;
}

unsigned long COpenSSLCertificate::GetCertDER(unsigned int& length, unsigned char* buffer) const
{
    unsigned long rc = callDERFunction(DER_CERTIFICATE, length, buffer);
    if (rc != 0 && rc != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
        LOG_RC_E("COpenSSLCertificate::callDERFunction", rc);
    }
    return rc;
}

unsigned long COpenSSLCertificate::GetSubjDistNameDER(unsigned int& length, unsigned char* buffer) const
{
    unsigned long rc = callDERFunction(DER_SUBJECT_NAME, length, buffer);
    if (rc != 0 && rc != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
        LOG_RC_E("COpenSSLCertificate::callDERFunction", rc);
    }
    return rc;
}

unsigned long COpenSSLCertificate::GetIssuerDistNameDER(unsigned int& length, unsigned char* buffer) const
{
    unsigned long rc = callDERFunction(DER_ISSUER_NAME, length, buffer);
    if (rc != 0 && rc != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
        LOG_RC_E("COpenSSLCertificate::callDERFunction", rc);
    }
    return rc;
}

// ---------------------------------------------------------------- key, type, fingerprints

unsigned long COpenSSLCertificate::GetKeyInfo(eCertKeyType& type, unsigned int& bits, unsigned int& size) const
{
    type = CERT_KEY_TYPE_UNKNOWN;
    bits = 0;
    size = 0;
    if (m_pX509 == nullptr) {
        LOG_E("X509 pointer has not been initialized");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    OpenSSLKeyHolder key(X509_get_pubkey(m_pX509));
    if (key.key == nullptr) {
        LOG_E("X509_get_pubkey returned NULL");
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    }
    int id = EVP_PKEY_get_base_id(key.key);
    if (id != EVP_PKEY_RSA && id != EVP_PKEY_EC) {
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    }
    type = id == EVP_PKEY_RSA ? CERT_KEY_TYPE_RSA : CERT_KEY_TYPE_ECDSA;
    bits = static_cast<unsigned int>(EVP_PKEY_get_bits(key.key));
    size = static_cast<unsigned int>(EVP_PKEY_get_size(key.key));
    return 0;
}

unsigned long COpenSSLCertificate::GetCertType(eCertType& type) const
{
    type = CERT_TYPE_UNKNOWN;
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    bool selfSigned = false;
    unsigned long rc = COpenSSLCertUtils::IsSelfSigned(m_pX509, selfSigned);
    if (rc != 0) {
        LOG_RC_E("IsSelfSigned", rc);
        return rc;
    }
    if (selfSigned) {
        type = CERT_TYPE_SELF_SIGNED;
    } else if (X509_check_ca(m_pX509) != 0) {
        type = CERT_TYPE_CA;
    } else {
        type = CERT_TYPE_CLIENT;
    }
    return 0;
}

bool COpenSSLCertificate::InFipsMode()
{
    return EVP_default_properties_is_fips_enabled(nullptr) != 0;
}

bool COpenSSLCertificate::InStrictMode()
{
    return CFipsVerifier::IsStrict();
}

unsigned long COpenSSLCertificate::GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) const
{
    memset(&hash, 0, sizeof(hash));
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    if (algorithm == HASH_ALG_MD5 && (InFipsMode() || InStrictMode())) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const EVP_MD* md = COpenSSLCertUtils::HashEnumToOpenSSLMD(algorithm, CERT_KEY_TYPE_RSA);
    if (md == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    hash.hashAlg = algorithm;
    hash.length = static_cast<uint32_t>(EVP_MD_get_size(md));
    unsigned int length = 0;
    if (X509_digest(m_pX509, md, hash.hash, &length) != 1) {
        LOG_RC_E("X509_digest", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    hash.length = length;
    return 0;
}

// ---------------------------------------------------------------- usages and names

unsigned long COpenSSLCertificate::GetKUFromCert(unsigned long& usages) const
{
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
    if (properties != nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    properties = new CERT_PROPERTIES();
    CERT_PROPERTIES* p = properties;

    unsigned int bits = 0;
    unsigned int size = 0;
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
    delete properties;
    properties = nullptr;
    return 0;
}

unsigned long COpenSSLCertificate::GetEntry(CERT_ENTRY*& entry) const
{
    entry = nullptr;
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    CERT_PROPERTIES* properties = nullptr;
    unsigned long rc = GetProperties(properties);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::GetProperties", rc);
        if (properties != nullptr) {
            FreeProperties(properties);
        }
        return rc;
    }
    CERT_ENTRY* created = new CERT_ENTRY();
    memset(created, 0, sizeof(*created));
    created->storeType = m_storeType;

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
    strncpy(created->subjectName, properties->subject.c_str(), 519);
    created->subjectName[519] = '\0';
    strncpy(created->commonName, properties->commonName.c_str(), 129);
    created->commonName[129] = '\0';
    FreeProperties(properties);
    entry = created;
    return 0;
}

// ---------------------------------------------------------------- signatures

unsigned long COpenSSLCertificate::VerifySignature(const unsigned char* data, unsigned int dataLength,
                                                   const unsigned char* signature, unsigned int signatureLength) const
{
    if (data == nullptr || signature == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    eCertKeyType type = CERT_KEY_TYPE_UNKNOWN;
    unsigned int bits = 0;
    unsigned int size = 0;
    unsigned long rc = GetKeyInfo(type, bits, size);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::GetKeyInfo", rc);
        return rc;
    }
    if (type == CERT_KEY_TYPE_RSA) {
        return verifySignature_RSA(data, dataLength, signature, signatureLength);
    }
    if (type == CERT_KEY_TYPE_ECDSA) {
        return verifySignature_ECDSA(data, dataLength, signature, signatureLength, bits);
    }
    LOG_E("Invalid key type for signature");
    return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
}

unsigned long COpenSSLCertificate::verifySignature_RSA(const unsigned char* data, unsigned int dataLength,
                                                       const unsigned char* signature,
                                                       unsigned int signatureLength) const
{
    OpenSSLKeyHolder key(X509_get_pubkey(m_pX509));
    if (key.key == nullptr) {
        LOG_E("Could not retrieve key");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    MdCtxHolder md;
    if (md.ctx == nullptr) {
        LOG_E("Could not create MD_CTX");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    if (EVP_PKEY_get_base_id(key.key) != EVP_PKEY_RSA) {
        LOG_RC_E("EVP_PKEY_get_base_id", CERTIFICATE_ERROR_UNEXPECTED);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    int modulusBytes = EVP_PKEY_get_size(key.key);
    if (modulusBytes <= 0 || signatureLength != static_cast<unsigned int>(modulusBytes)) {
        LOG_E("Invalid signature length");
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    // Recover the DigestInfo with the public key and PKCS#1 v1.5 padding.
    std::vector<unsigned char> recovered(signatureLength);
    size_t recoveredLength = recovered.size();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key.key, nullptr);
    bool ok = pctx != nullptr && EVP_PKEY_verify_recover_init(pctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_verify_recover(pctx, recovered.data(), &recoveredLength, signature, signatureLength) == 1;
    EVP_PKEY_CTX_free(pctx);
    if (!ok) {
        LOG_E("EVP_PKEY_verify_recover %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    const unsigned char* cursor = recovered.data();
    X509_SIG* info = d2i_X509_SIG(nullptr, &cursor, static_cast<long>(recoveredLength));
    if (info == nullptr) {
        LOG_E("d2i_X509_SIG %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* expected = nullptr;
    X509_SIG_get0(info, &algorithm, &expected);
    const ASN1_OBJECT* object = nullptr;
    int parameterType = V_ASN1_UNDEF;
    X509_ALGOR_get0(&object, &parameterType, nullptr, algorithm);
    unsigned long rc = 0;
    if (parameterType != V_ASN1_NULL) {
        LOG_E("Invalid parameter for signature algorithm");
        rc = CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    const EVP_MD* digest = nullptr;
    if (rc == 0) {
        digest = EVP_get_digestbyname(OBJ_nid2sn(OBJ_obj2nid(object)));
        if (digest == nullptr) {
            LOG_E("Could not retrieve digest algorithm");
            rc = CERTIFICATE_ERROR_INVALID_SIGNATURE;
        }
    }
    unsigned char computed[EVP_MAX_MD_SIZE];
    unsigned int computedLength = 0;
    if (rc == 0 && (EVP_DigestInit_ex(md.ctx, digest, nullptr) != 1 ||
                    EVP_DigestUpdate(md.ctx, data, dataLength) != 1 ||
                    EVP_DigestFinal_ex(md.ctx, computed, &computedLength) != 1)) {
        LOG_E("EVP_Digest %s", COpensslUtility::GetLastOpenSSLError().c_str());
        rc = CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    if (rc == 0 && computedLength != static_cast<unsigned int>(ASN1_STRING_length(expected))) {
        LOG_RC_E("Digest length", CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);
        rc = CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    if (rc == 0 && memcmp(computed, ASN1_STRING_get0_data(expected), computedLength) != 0) {
        LOG_E("Signature verification failed");
        rc = CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    X509_SIG_free(info);
    return rc;
}

unsigned long COpenSSLCertificate::verifySignature_ECDSA(const unsigned char* data, unsigned int dataLength,
                                                         const unsigned char* signature,
                                                         unsigned int signatureLength, unsigned int keyBits) const
{
    OpenSSLKeyHolder key(X509_get_pubkey(m_pX509));
    if (key.key == nullptr) {
        LOG_E("Could not retreive public key");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    const EVP_MD* digest = nullptr;
    switch (keyBits) {
    case 521: digest = EVP_sha512(); break;
    case 384: digest = EVP_sha384(); break;
    case 256: digest = EVP_sha256(); break;
    default:
        LOG_E("Invalid or unsupported key length");
        return CERTIFICATE_ERROR_INVALID_KEY_LENGTH;
    }
    MdCtxHolder md;
    if (md.ctx == nullptr) {
        LOG_RC_E("EVP_MD_CTX_new", CERTIFICATE_ERROR_MEMALLOC_FAILED);
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    std::vector<unsigned char> raw(signature, signature + signatureLength);
    std::vector<unsigned char> der;
    unsigned long rc = COpenSSLCertUtils::GetECDSASigFromRawSig(raw, der);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetECDSASigFromRawSig", rc);
        return rc;
    }
    if (EVP_VerifyInit_ex(md.ctx, digest, nullptr) != 1 || EVP_VerifyUpdate(md.ctx, data, dataLength) != 1 ||
        EVP_VerifyFinal(md.ctx, der.data(), static_cast<unsigned int>(der.size()), key.key) != 1) {
        LOG_E("EVP_VerifyFinal %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    return 0;
}

unsigned long COpenSSLCertificate::VerifyBufferSignature(const unsigned char* data, unsigned int dataLength,
                                                         const unsigned char* signature,
                                                         unsigned int signatureLength)
{
    if (data == nullptr || dataLength == 0 || signature == nullptr || signatureLength == 0) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    MdCtxHolder md;
    if (md.ctx == nullptr) {
        LOG_E("Could not create MD_CTX");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    OpenSSLKeyHolder key(m_pX509 != nullptr ? X509_get_pubkey(m_pX509) : nullptr);
    if (key.key == nullptr) {
        LOG_E("X509_get_pubkey");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    int result = -1;
    if (EVP_VerifyInit_ex(md.ctx, EVP_sha256(), nullptr) == 1 && EVP_VerifyUpdate(md.ctx, data, dataLength) == 1) {
        result = EVP_VerifyFinal(md.ctx, signature, signatureLength, key.key);
    }
    if (result != 1) {
        LOG_E("EVP_VerifyFinal err (%d)", result);
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    return 0;
}

// ---------------------------------------------------------------- rule checks

unsigned long COpenSSLCertificate::VerifyKeyUsage(const char* filter) const
{
    if (filter == nullptr || m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    unsigned long rc = COpenSSLCertUtils::VerifyKeyUsage(m_pX509, filter);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::VerifyKeyUsage", rc);
    }
    return rc;
}

unsigned long COpenSSLCertificate::VerifyExtKeyUsage(const char* filter) const
{
    if (filter == nullptr || m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    unsigned long rc = COpenSSLCertUtils::VerifyExtKeyUsage(m_pX509, filter, true);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::VerifyExtKeyUsage", rc);
    }
    return rc;
}

unsigned long COpenSSLCertificate::VerifyDistName(const char* filter) const
{
    if (filter == nullptr || m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    return CVerifyDistName::Verify(filter, m_pX509);
}

unsigned long COpenSSLCertificate::VerifyTemplateIdentifier(const char* filter) const
{
    if (filter == nullptr || m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    unsigned long rc = CVerifyTemplateIdentifier::Verify(filter, m_pX509);
    return rc == TUNNELSCOPESTATUS_ERROR_TUNNEL_SCOPE_UNDEFINED ? CERTIFICATE_ERROR_VERIFY_TEMPLATE_IDENTIFIER_FAILED
                                                                : rc;
}

unsigned long COpenSSLCertificate::VerifySignDate(unsigned long long time) const
{
    CERT_PROPERTIES* properties = nullptr;
    unsigned long rc = GetProperties(properties);
    if (rc == 0) {
        unsigned long long notBefore = static_cast<unsigned long long>(properties->notBefore);
        unsigned long long notAfter = static_cast<unsigned long long>(properties->notAfter);
        rc = (notBefore <= time && time <= notAfter) ? 0 : CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    if (properties != nullptr) {
        FreeProperties(properties);
    }
    return rc;
}

// ---------------------------------------------------------------- FIPS, capabilities, policy, pins

unsigned long COpenSSLCertificate::IsFIPSCompliant(X509* certificate, unsigned int& reasons)
{
    static const std::list<int> approved = {NID_sha1,       NID_sha224,     NID_sha256,     NID_sha384,
                                            NID_sha512,     NID_sha512_224, NID_sha512_256, NID_sha3_224,
                                            NID_sha3_256,   NID_sha3_384,   NID_sha3_512};
    if (certificate == nullptr) {
        LOG_E("NULL X509 object pointer");
        reasons |= CERT_CONFIRM_NOT_FIPS_COMPLIANT;
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    if (COpenSSLCertUtils::VerifyDigest(certificate, approved) != 0) {
        reasons |= CERT_CONFIRM_NOT_FIPS_COMPLIANT | CERT_CONFIRM_SIGNATURE_ALGORITHM;
    }
    if (COpenSSLCertUtils::VerifyKeySize(certificate, 2048) != 0) {
        reasons |= CERT_CONFIRM_NOT_FIPS_COMPLIANT | CERT_CONFIRM_KEY_TOO_SHORT;
    }
    return 0;
}

unsigned long COpenSSLCertificate::IsFIPSCompliant(unsigned int& reasons) const
{
    return IsFIPSCompliant(m_pX509, reasons);
}

unsigned long COpenSSLCertificate::GetClientSignCapabilities(std::string& signatureAlgorithms, bool& tls13Capable,
                                                             eRSADigestFormat& format)
{
    signatureAlgorithms.clear();
    tls13Capable = false;
    format = RSA_DIGEST_FORMAT_NOT_APPLICABLE;
    eCertKeyType type = CERT_KEY_TYPE_UNKNOWN;
    unsigned int bits = 0;
    unsigned int size = 0;
    unsigned long rc = GetKeyInfo(type, bits, size);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::GetKeyInfo", rc);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    if (type == CERT_KEY_TYPE_ECDSA) {
        for (const char* name : {"ECDSA+SHA256", "ECDSA+SHA384", "ECDSA+SHA512"}) {
            AddSigalgToList(name, signatureAlgorithms);
        }
        tls13Capable = true;
        return 0;
    }
    if (type == CERT_KEY_TYPE_RSA) {
        for (const char* name : {"RSA-PSS+SHA256", "RSA-PSS+SHA384", "RSA-PSS+SHA512", "RSA+SHA256", "RSA+SHA384",
                                 "RSA+SHA512"}) {
            AddSigalgToList(name, signatureAlgorithms);
        }
        tls13Capable = true;
        format = RSA_DIGEST_FORMAT_PADDED;
        return 0;
    }
    LOG_W("Unknown key type %d", static_cast<int>(type));
    return CERTIFICATE_ERROR_UNEXPECTED;
}

unsigned long COpenSSLCertificate::VerifyUsagePolicy(eCertContextID context)
{
    if (context != CERT_CONTEXT_SSL_SERVER && context != CERT_CONTEXT_IPSEC_SERVER) {
        return 0;
    }
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    unsigned long usage = 0;
    unsigned long rc = COpenSSLCertUtils::GetKUFromCert(m_pX509, usage);
    if (rc != 0 && rc != CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        LOG_RC_E("COpenSSLCertUtils::GetKUFromCert", rc);
        return rc;
    }
    if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY || usage == 0) {
        LOG_I("No key usage extension (KU) in server certificate");
    } else {
        eCertKeyType type = CERT_KEY_TYPE_UNKNOWN;
        unsigned int bits = 0;
        unsigned int size = 0;
        rc = GetKeyInfo(type, bits, size);
        if (rc != 0) {
            LOG_RC_E("COpenSSLCertificate::GetKeyInfo", rc);
            return rc;
        }
        if (type == CERT_KEY_TYPE_ECDSA) {
            if ((usage & 0x80) == 0) {
                LOG_W("Unacceptable key usage extension (KU=0x%x) in ECDSA server certificate",
                      static_cast<unsigned int>(usage));
                return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
            }
        } else if (type == CERT_KEY_TYPE_RSA) {
            if ((usage & 0x80) == 0 || (usage & (0x20 | 0x08)) == 0) {
                LOG_W("Unacceptable key usage extension (KU=0x%x) in RSA server certificate",
                      static_cast<unsigned int>(usage));
                return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
            }
        } else {
            LOG_W("Unable to determine server certificate key type - %d", static_cast<int>(type));
            return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
        }
    }
    if (context == CERT_CONTEXT_SSL_SERVER) {
        rc = COpenSSLCertUtils::VerifyExtKeyUsage(m_pX509, "serverAuth", true);
    } else {
        rc = COpenSSLCertUtils::VerifyExtKeyUsage(m_pX509, std::string("serverAuth") + "," + "ikeIntermediate",
                                                  false);
    }
    if (rc == 0) {
        return 0;
    }
    if (rc == CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED) {
        return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
    }
    if (rc == CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND) {
        LOG_I("No enhanced key usage extension (EKU) in server certificate");
        return 0;
    }
    LOG_RC_E("COpenSSLCertUtils::VerifyExtKeyUsage", rc);
    return rc;
}

unsigned long COpenSSLCertificate::VerifyCertificatePinPolicy(const std::list<std::string>& pins, std::string& pin,
                                                              std::string& names)
{
    pin.clear();
    names.clear();
    if (pins.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pX509 == nullptr) {
        LOG_E("X509 pointer has not been initialized");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    std::list<std::string> commonNames;
    unsigned long rc = GetCNList(commonNames);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::GetCNList", rc);
        names = "Indeterminate";
    } else {
        for (const std::string& name : commonNames) {
            names += names.empty() ? name : ", " + name;
        }
    }
    std::vector<unsigned char> info;
    rc = COpenSSLCertUtils::GetSubjectPublicKeyInfo(m_pX509, info);
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "COpenSSLCertUtils::GetSubjectPublicKeyInfo",
                       static_cast<unsigned int>(rc), "CN: %s", names.c_str());
        return rc;
    }
    long result = 0;
    COpenSSLHash hash(result, "sha512");
    if (result != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "COpenSSLHash", static_cast<unsigned int>(result), "CN: %s",
                       names.c_str());
        return static_cast<unsigned long>(result);
    }
    const unsigned int length = static_cast<unsigned int>(info.size());
    rc = hash.Update(info.data(), length);
    if (rc == 0) {
        rc = hash.GetHash(pin);
    }
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "COpenSSLHash", static_cast<unsigned int>(rc), "CN: %s",
                       names.c_str());
        pin.clear();
        return rc;
    }
    return std::find(pins.begin(), pins.end(), pin) != pins.end() ? 0 : CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
}

unsigned long COpenSSLCertificate::VerifyKeySize(int minimumBits)
{
    unsigned long rc = COpenSSLCertUtils::VerifyKeySize(m_pX509, minimumBits < 0 ? 0u : static_cast<unsigned int>(minimumBits));
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::VerifyKeySize", rc);
    }
    return rc;
}

// ---------------------------------------------------------------- hidden NUL characters

bool COpenSSLCertificate::nullPrefixExists(ASN1_STRING* text)
{
    if (text == nullptr) {
        LOG_E("Bad Parameter");
        return false;
    }
    const unsigned char* data = ASN1_STRING_get0_data(text);
    int length = ASN1_STRING_length(text);
    if (data == nullptr || length <= 0) {
        return false;
    }
    if (ASN1_STRING_type(text) == V_ASN1_BMPSTRING) {
        if (length % 2 != 0) {
            LOG_E("Bad Parameter");
            return false;
        }
        for (int i = 0; i + 2 < length; i += 2) {
            if (data[i] == 0 && data[i + 1] == 0) {
                return true;
            }
        }
        return false;
    }
    return memchr(data, 0, static_cast<size_t>(length - 1)) != nullptr;
}

unsigned long COpenSSLCertificate::AnalyzeForSecurityThreat()
{
    if (m_pX509 == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const X509_NAME* subject = X509_get_subject_name(m_pX509);
    if (subject == nullptr) {
        LOG_E("X509_get_subject_name");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    std::string text;
    unsigned long rc = COpenSSLCertUtils::GetX509NameString(subject, COpenSSLCertUtils::NAME_PRINT_FLAGS, text);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetX509NameString", rc);
        return rc;
    }
    // Control characters print as a backslash and two hex digits.
    if (text.find("\\0") != std::string::npos) {
        LOG_E("Null character prefix attack detected");
        return CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED;
    }
    GENERAL_NAMES* entries =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(m_pX509, NID_subject_alt_name, nullptr, nullptr));
    if (entries == nullptr) {
        return 0;
    }
    rc = 0;
    for (int i = 0; i < sk_GENERAL_NAME_num(entries) && rc == 0; ++i) {
        GENERAL_NAME* entry = sk_GENERAL_NAME_value(entries, i);
        ASN1_STRING* value = nullptr;
        if (entry != nullptr && entry->type == GEN_EMAIL) {
            value = entry->d.rfc822Name;
        } else if (entry != nullptr && entry->type == GEN_DNS) {
            value = entry->d.dNSName;
        }
        if (value != nullptr && ASN1_STRING_get0_data(value) != nullptr && nullPrefixExists(value)) {
            LOG_E("Null character prefix attack detected");
            rc = CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED;
        }
    }
    GENERAL_NAMES_free(entries);
    return rc;
}
