#include "COpenSSLCertUtils.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>

#include "CAppLog.h"
#include "CCertificate.h"
#include "COpenSSLCertificate.h"
#include "COpensslUtility.h"
#include "CSubjectAltName.h"
#include "CSubjectAltNameParser.h"
#include "CVerifyServerName.h"
#include "CVerifyExtKeyUsage.h"
#include "CVerifyKeyUsage.h"
#include "ReturnCodes.h"

#define LOG_E(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)
#define LOG_W(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, __VA_ARGS__)
#define LOG_RC_E(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(rc))

// ---------------------------------------------------------------- names

unsigned long COpenSSLCertUtils::GetDistNameStringByNID(const X509_NAME* name, int nid, std::string& value,
                                                        int& position)
{
    if (name == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    int index = X509_NAME_get_index_by_NID(name, nid, position);
    if (index < 0) {
        return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    }
    position = index;
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
    if (entry == nullptr) {
        LOG_RC_E("X509_NAME_get_entry", CERTSTORE_ERROR_NULL_POINTER);
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    if (data == nullptr) {
        LOG_RC_E("X509_NAME_ENTRY_get_data", CERTSTORE_ERROR_NULL_POINTER);
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0 || utf8 == nullptr) {
        LOG_RC_E("ASN1_STRING_to_UTF8", CERTSTORE_ERROR_UNEXPECTED);
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    value.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return 0;
}

unsigned long COpenSSLCertUtils::GetDistNameListByNID(const X509_NAME* name, int nid, std::list<std::string>& values)
{
    values.clear();
    if (name == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    int position = -1;
    for (;;) {
        std::string value;
        unsigned long rc = GetDistNameStringByNID(name, nid, value, position);
        if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
            return values.empty() ? CERTIFICATE_ERROR_NO_SUCH_ENTRY : 0;
        }
        if (rc != 0) {
            LOG_RC_E("COpenSSLCertUtils::GetDistNameStringByNID", rc);
            return rc;
        }
        values.push_back(value);
    }
}

unsigned long COpenSSLCertUtils::GetDistNameListByNID(const X509* certificate, int nid,
                                                      std::list<std::string>& values)
{
    values.clear();
    if (certificate == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    unsigned long rc = GetDistNameListByNID(X509_get_subject_name(certificate), nid, values);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetDistNameListByNID", rc);
    }
    return rc;
}

unsigned long COpenSSLCertUtils::GetCNList(const X509* certificate, std::list<std::string>& names)
{
    names.clear();
    if (certificate == nullptr) {
        LOG_E("X509 is NULL");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    unsigned long rc = GetDistNameListByNID(X509_get_subject_name(certificate), NID_commonName, names);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::GetDistNameListByNID", rc);
    }
    return rc;
}

unsigned long COpenSSLCertUtils::GetX509NameString(const X509_NAME* name, unsigned long flags, std::string& text)
{
    if (name == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        LOG_RC_E("BIO_new", CERTIFICATE_ERROR_MEMALLOC_FAILED);
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    unsigned long rc = 0;
    if (X509_NAME_print_ex(bio, name, 0, flags) < 0) {
        LOG_RC_E("X509_NAME_print_ex", CERTIFICATE_ERROR_PROVIDER_ERROR);
        rc = CERTIFICATE_ERROR_PROVIDER_ERROR;
    } else {
        char* data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        text.assign(data != nullptr && length > 0 ? data : "", length > 0 ? static_cast<size_t>(length) : 0);
    }
    BIO_free(bio);
    return rc;
}

unsigned long COpenSSLCertUtils::GetX509NameString(unsigned int length, const unsigned char* der, std::string& text)
{
    text.clear();
    if (length == 0 || der == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const unsigned char* cursor = der;
    X509_NAME* name = d2i_X509_NAME(nullptr, &cursor, static_cast<long>(length));
    if (name == nullptr) {
        LOG_E("d2i_X509_NAME failed");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    unsigned long rc = GetX509NameString(name, NAME_PRINT_FLAGS, text);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetX509NameString", rc);
    }
    X509_NAME_free(name);
    return rc;
}

// ---------------------------------------------------------------- DER

unsigned long COpenSSLCertUtils::GetX509FromDER(unsigned int length, const unsigned char* der, X509* certificate)
{
    if (certificate == nullptr) {
        LOG_W("COpenSSLCertUtils::GetX509FromDER pX509 equal NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // OpenSSL frees a reused object when decoding fails; check the bytes on a
    // scratch object first so that the caller's object stays valid.
    const unsigned char* cursor = der;
    X509* scratch = (der != nullptr && length != 0) ? d2i_X509(nullptr, &cursor, static_cast<long>(length)) : nullptr;
    if (scratch == nullptr) {
        LOG_E("d2i_X509 return NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    X509_free(scratch);
    cursor = der;
    X509* target = certificate;
    if (d2i_X509(&target, &cursor, static_cast<long>(length)) == nullptr) {
        LOG_E("d2i_X509 return NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

unsigned long COpenSSLCertUtils::GetDERFromX509(X509* certificate, unsigned int& length, unsigned char*& der)
{
    if (certificate == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    int size = i2d_X509(certificate, nullptr);
    if (size < 1) {
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    unsigned char* buffer = new unsigned char[size];
    unsigned char* cursor = buffer;
    if (i2d_X509(certificate, &cursor) != size) {
        delete[] buffer;
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    der = buffer;
    length = static_cast<unsigned int>(size);
    return 0;
}

// ---------------------------------------------------------------- stacks and chains

unsigned long COpenSSLCertUtils::CreateX509Stack(STACK_OF(X509)*& stack)
{
    stack = sk_X509_new_null();
    if (stack == nullptr) {
        LOG_E("sk_X509_new_null %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

unsigned long COpenSSLCertUtils::AddToX509Stack(std::list<std::vector<unsigned char>> ders, STACK_OF(X509)* stack)
{
    if (stack == nullptr) {
        LOG_E("Stack is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    for (const std::vector<unsigned char>& der : ders) {
        if (der.empty()) {
            continue;
        }
        const unsigned char* cursor = der.data();
        X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
        if (certificate != nullptr && sk_X509_push(stack, certificate) <= 0) {
            X509_free(certificate);
        }
    }
    return 0;
}

void COpenSSLCertUtils::FreeX509Stack(STACK_OF(X509)*& stack)
{
    if (stack != nullptr) {
        sk_X509_pop_free(stack, X509_free);
        stack = nullptr;
    }
}

X509* COpenSSLCertUtils::FindIssuer(STACK_OF(X509)* candidates, X509* certificate)
{
    if (candidates == nullptr || certificate == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < sk_X509_num(candidates); ++i) {
        X509* candidate = sk_X509_value(candidates, i);
        if (candidate != nullptr && X509_check_issued(candidate, certificate) == X509_V_OK) {
            return candidate;
        }
    }
    return nullptr;
}

// True when a certificate equal to certificate already stands in chain.
static bool chainHolds(STACK_OF(X509)* chain, const X509* certificate)
{
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        if (X509_cmp(sk_X509_value(chain, i), certificate) == 0) {
            return true;
        }
    }
    return false;
}

unsigned long COpenSSLCertUtils::GetCertChain(X509* certificate, STACK_OF(X509)* candidates, STACK_OF(X509)*& chain)
{
    if (certificate == nullptr || candidates == nullptr || chain == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    X509* current = certificate;
    while (current != nullptr) {
        X509* copy = X509_dup(current);
        if (copy == nullptr || sk_X509_push(chain, copy) <= 0) {
            X509_free(copy);
            LOG_RC_E("X509_dup", CERTIFICATE_ERROR_MEMALLOC_FAILED);
            return CERTIFICATE_ERROR_MEMALLOC_FAILED;
        }
        if (X509_check_issued(current, current) == X509_V_OK) {
            break;
        }
        current = FindIssuer(candidates, current);
        // Certificates that issue each other in a circle end the walk.
        if (current != nullptr && chainHolds(chain, current)) {
            break;
        }
    }
    return 0;
}

unsigned long COpenSSLCertUtils::IsSelfSigned(X509* certificate, bool& selfSigned)
{
    selfSigned = false;
    if (certificate == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    selfSigned = X509_check_issued(certificate, certificate) == X509_V_OK;
    return 0;
}

// ---------------------------------------------------------------- key usages

unsigned long COpenSSLCertUtils::GetKUFromCert(const X509* certificate, unsigned long& usage)
{
    if (certificate == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    ASN1_BIT_STRING* bits =
        static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(certificate, NID_key_usage, nullptr, nullptr));
    if (bits == nullptr) {
        return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    }
    unsigned long rc = CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    int length = ASN1_STRING_length(bits);
    const unsigned char* data = ASN1_STRING_get0_data(bits);
    if (length > 0 && data != nullptr) {
        usage = data[0];
        if (length > 1) {
            usage |= static_cast<unsigned long>(data[1]) << 8;
        }
        rc = 0;
    }
    ASN1_BIT_STRING_free(bits);
    return rc;
}

unsigned long COpenSSLCertUtils::GetEKUFromCert(const X509* certificate, std::list<std::string>& usages)
{
    usages.clear();
    if (certificate == nullptr) {
        LOG_E("X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    EXTENDED_KEY_USAGE* eku =
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr));
    if (eku == nullptr) {
        return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    }
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
        const ASN1_OBJECT* object = sk_ASN1_OBJECT_value(eku, i);
        if (object == nullptr) {
            LOG_W("EKU object is NULL");
            continue;
        }
        int length = OBJ_obj2txt(nullptr, 0, object, 1);
        if (length <= 0) {
            LOG_W("Error while reading EKU object");
            continue;
        }
        std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
        if (OBJ_obj2txt(text.data(), length + 1, object, 1) <= 0) {
            LOG_W("Error while reading EKU object");
            continue;
        }
        usages.push_back(text.data());
    }
    EXTENDED_KEY_USAGE_free(eku);
    return 0;
}

unsigned long COpenSSLCertUtils::VerifyKeyUsage(const X509* certificate, std::string filter)
{
    if (certificate == nullptr) {
        LOG_E("X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (filter.empty()) {
        LOG_E("Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    unsigned long usage = 0;
    unsigned long rc = GetKUFromCert(certificate, usage);
    if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND;
    }
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetKUFromCert", rc);
        return rc;
    }
    rc = CVerifyKeyUsage::Verify(filter, usage);
    if (rc != 0) {
        LOG_RC_E("CVerifyKeyUsage::Verify", rc);
    }
    return rc;
}

unsigned long COpenSSLCertUtils::VerifyExtKeyUsage(const X509* certificate, std::string filter, bool matchAll)
{
    if (certificate == nullptr) {
        LOG_E("X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (filter.empty()) {
        LOG_E("Extended Key Usage to verify is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::list<std::string> usages;
    unsigned long rc = GetEKUFromCert(certificate, usages);
    if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND;
    }
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetEKUFromCert", rc);
        return rc;
    }
    if (matchAll) {
        rc = CVerifyExtKeyUsage::Verify(filter, usages);
        if (rc != 0) {
            LOG_RC_E("CVerifyExtKeyUsage::Verify", rc);
        }
    } else {
        rc = CVerifyExtKeyUsage::VerifyMatchOne(filter, usages);
        if (rc != 0) {
            LOG_RC_E("CVerifyExtKeyUsage::VerifyMatchOne", rc);
        }
    }
    return rc;
}

// ---------------------------------------------------------------- dates and time

unsigned long COpenSSLCertUtils::VerifyCertDate(const X509* certificate)
{
    if (certificate == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const ASN1_TIME* notBefore = X509_get0_notBefore(certificate);
    int cmp = notBefore != nullptr ? X509_cmp_time(notBefore, nullptr) : 0;
    if (cmp == 0) {
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    if (cmp > 0) {
        return CERTIFICATE_ERROR_NOT_VALID_YET;
    }
    const ASN1_TIME* notAfter = X509_get0_notAfter(certificate);
    cmp = notAfter != nullptr ? X509_cmp_time(notAfter, nullptr) : 0;
    if (cmp == 0) {
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    if (cmp < 0) {
        return CERTIFICATE_ERROR_EXPIRED;
    }
    return 0;
}

int COpenSSLCertUtils::CompareTime(const ASN1_TIME* time, long* reference)
{
    if (time == nullptr) {
        return 0;
    }
    if (reference == nullptr) {
        return X509_cmp_time(time, nullptr);
    }
    time_t when = static_cast<time_t>(*reference);
    return X509_cmp_time(time, &when);
}

static const int kDaysBeforeMonth[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

static bool isLeapYear(long long year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

static int twoDigits(const char* text)
{
    return (text[0] - '0') * 10 + (text[1] - '0');
}

long long COpenSSLCertUtils::ASN1_UTCTIME_get(const ASN1_TIME* time)
{
    if (time == nullptr) {
        return 0;
    }
    int type = ASN1_STRING_type(time);
    int length = ASN1_STRING_length(time);
    const char* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(time));
    bool general = type == V_ASN1_GENERALIZEDTIME;
    if ((type != V_ASN1_UTCTIME && !general) || text == nullptr || length < (general ? 15 : 13)) {
        return 0;
    }
    tm fields;
    std::memset(&fields, 0, sizeof(fields));
    int year;
    if (general) {
        year = twoDigits(text) * 100 + twoDigits(text + 2);
        text += 4;
    } else {
        year = twoDigits(text);
        year += (year >= 50) ? 1900 : 2000;
        text += 2;
    }
    fields.tm_year = year - 1900;
    fields.tm_mon = twoDigits(text) - 1;
    fields.tm_mday = twoDigits(text + 2);
    fields.tm_hour = twoDigits(text + 4);
    fields.tm_min = twoDigits(text + 6);
    fields.tm_sec = twoDigits(text + 8);
    const char* zone = text + 10;
    long long offsetMinutes = 0;
    if (*zone != 'Z' && length >= (general ? 19 : 17)) {
        offsetMinutes = twoDigits(zone + 1) * 60 + twoDigits(zone + 3);
        if (*zone == '-') {
            offsetMinutes = -offsetMinutes;
        }
    }
    long long seconds = TimeGM(&fields);
    if (seconds == -1) {
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "TimeGM", CERTIFICATE_ERROR_INVALID_TIMESTAMP);
        return 0;
    }
    return seconds - offsetMinutes * 60;
}

long long COpenSSLCertUtils::TimeGM(tm* time)
{
    if (time == nullptr) {
        return -1;
    }
    if (time->tm_year < 70) {
        return 0;
    }
    if (time->tm_mon < 0 || time->tm_mon > 11) {
        return -1;
    }
    long long year = 1900LL + time->tm_year;
    long long days = 0;
    for (long long y = 1970; y < year; ++y) {
        days += isLeapYear(y) ? 366 : 365;
    }
    days += kDaysBeforeMonth[isLeapYear(year) ? 1 : 0][time->tm_mon];
    days += time->tm_mday - 1;
    return days * 86400 + time->tm_hour * 3600LL + time->tm_min * 60LL + time->tm_sec;
}

tm* COpenSSLCertUtils::GMTime(long long* seconds)
{
    static thread_local tm result;
    std::memset(&result, 0, sizeof(result));
    long long remainder = (seconds != nullptr && *seconds > 0) ? *seconds : 0;
    long long year = 1970;
    for (;;) {
        long long yearSeconds = (isLeapYear(year) ? 366LL : 365LL) * 86400;
        if (remainder < yearSeconds) {
            break;
        }
        remainder -= yearSeconds;
        ++year;
    }
    const int* table = kDaysBeforeMonth[isLeapYear(year) ? 1 : 0];
    int month = 0;
    while (month < 11 && table[month + 1] * 86400LL <= remainder) {
        ++month;
    }
    remainder -= table[month] * 86400LL;
    result.tm_year = static_cast<int>(year - 1900);
    result.tm_mon = month;
    result.tm_mday = static_cast<int>(remainder / 86400) + 1;
    remainder %= 86400;
    result.tm_hour = static_cast<int>(remainder / 3600);
    result.tm_min = static_cast<int>(remainder % 3600 / 60);
    result.tm_sec = static_cast<int>(remainder % 60);
    return &result;
}

unsigned long COpenSSLCertUtils::GetOCSPExtensions(X509* certificate, std::list<std::string>& urls)
{
    STACK_OF(OPENSSL_STRING)* addresses = certificate != nullptr ? X509_get1_ocsp(certificate) : nullptr;
    if (addresses == nullptr || sk_OPENSSL_STRING_num(addresses) <= 0) {
        X509_email_free(addresses);
        return CERTIFICATE_ERROR_OCSP_RESPONDER_NOT_FOUND;
    }
    for (int i = 0; i < sk_OPENSSL_STRING_num(addresses); ++i) {
        const char* address = sk_OPENSSL_STRING_value(addresses, i);
        if (address != nullptr) {
            urls.push_back(address);
        }
    }
    X509_email_free(addresses);
    return 0;
}

// ---------------------------------------------------------------- PKCS#12

unsigned long COpenSSLCertUtils::ChangeCSPName(unsigned int length, const unsigned char* pkcs12,
                                               const std::string& password, const std::string& cspName,
                                               std::vector<unsigned char>& result)
{
    result.clear();
    if (pkcs12 == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const char* failure = nullptr;
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* authorities = nullptr;
    PKCS12* container = nullptr;
    PKCS12* rebuilt = nullptr;
    // A negative length would make the BIO measure the bytes as a C string.
    BIO* bio = length <= static_cast<unsigned int>(INT_MAX) ? BIO_new_mem_buf(pkcs12, static_cast<int>(length)) : nullptr;
    if (bio == nullptr) {
        failure = "BIO_new_mem_buf failed";
    } else if ((container = d2i_PKCS12_bio(bio, nullptr)) == nullptr) {
        failure = "d2i_PKCS12_bio failed";
    } else if (PKCS12_parse(container, password.c_str(), &key, &certificate, &authorities) != 1 || key == nullptr) {
        failure = "PKCS12_parse failed";
    } else if (EVP_PKEY_add1_attr_by_NID(key, NID_ms_csp_name, MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>(cspName.c_str()), -1) != 1) {
        failure = "X509at_add1_attr_by_NID failed";
    } else if ((rebuilt = PKCS12_create(password.c_str(), nullptr, key, certificate, authorities, 0,
                                        NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 0, 0, 0)) == nullptr) {
        failure = "PKCS12_create failed";
    } else {
        int size = i2d_PKCS12(rebuilt, nullptr);
        if (size <= 0) {
            failure = "i2d_PKCS12 failed";
        } else {
            result.resize(static_cast<size_t>(size));
            unsigned char* cursor = result.data();
            if (i2d_PKCS12(rebuilt, &cursor) != size) {
                result.clear();
                failure = "i2d_PKCS12 failed";
            }
        }
    }
    PKCS12_free(rebuilt);
    PKCS12_free(container);
    BIO_free(bio);
    EVP_PKEY_free(key);
    X509_free(certificate);
    sk_X509_pop_free(authorities, X509_free);
    if (failure != nullptr) {
        LOG_E("%s", failure);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

// ---------------------------------------------------------------- signature primitives

int COpenSSLCertUtils::HashEnumToOpenSSLNid(eHashAlg algorithm, eCertKeyType keyType)
{
    if (keyType != CERT_KEY_TYPE_RSA && keyType != CERT_KEY_TYPE_ECDSA) {
        LOG_E("Unknown key type: %d", static_cast<int>(keyType));
        return -1;
    }
    switch (algorithm) {
    case HASH_ALG_MD5SHA1:
        if (keyType == CERT_KEY_TYPE_RSA) {
            return NID_md5_sha1;
        }
        break;
    case HASH_ALG_MD5:
        if (keyType == CERT_KEY_TYPE_RSA) {
            return NID_md5;
        }
        break;
    case HASH_ALG_SHA1:
        return NID_sha1;
    case HASH_ALG_SHA256:
        return NID_sha256;
    case HASH_ALG_SHA384:
        return NID_sha384;
    case HASH_ALG_SHA512:
        return NID_sha512;
    default:
        break;
    }
    LOG_E("Unknown SSL hash algorithm: %d", static_cast<int>(algorithm));
    return -1;
}

const EVP_MD* COpenSSLCertUtils::HashEnumToOpenSSLMD(eHashAlg algorithm, eCertKeyType keyType)
{
    int nid = HashEnumToOpenSSLNid(algorithm, keyType);
    if (nid == -1) {
        LOG_E("Unknown SSL hash algorithm: %d", static_cast<int>(algorithm));
        return nullptr;
    }
    return EVP_get_digestbyname(OBJ_nid2sn(nid));
}

unsigned long COpenSSLCertUtils::GetX509SIGFromHashInfo(unsigned long length, const unsigned char* digest,
                                                        eHashAlg algorithm, std::vector<unsigned char>& encoded)
{
    encoded.clear();
    if (length == 0 || digest == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (algorithm == HASH_ALG_MD5SHA1) {
        encoded.assign(digest, digest + length);
        return 0;
    }
    int nid = HashEnumToOpenSSLNid(algorithm, CERT_KEY_TYPE_RSA);
    if (nid == -1) {
        LOG_E("Unknown SSL hash algorithm: %d", static_cast<int>(algorithm));
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const EVP_MD* md = EVP_get_digestbynid(nid);
    if (md == nullptr) {
        LOG_E("EVP_get_digestbynid failed : %d", nid);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    if (EVP_MD_get_size(md) <= 0) {
        LOG_E("EVP_MD_size failed : %d", nid);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    X509_SIG* sig = X509_SIG_new();
    if (sig == nullptr) {
        LOG_E("Memory allocation failure.");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    X509_ALGOR* algor = nullptr;
    ASN1_OCTET_STRING* octets = nullptr;
    X509_SIG_getm(sig, &algor, &octets);
    unsigned long rc = CERTIFICATE_ERROR_UNEXPECTED;
    int size = 0;
    if (X509_ALGOR_set0(algor, OBJ_nid2obj(nid), V_ASN1_NULL, nullptr) == 1 &&
        ASN1_OCTET_STRING_set(octets, digest, static_cast<int>(length)) == 1 &&
        (size = i2d_X509_SIG(sig, nullptr)) > 0) {
        encoded.resize(static_cast<size_t>(size));
        unsigned char* cursor = encoded.data();
        if (i2d_X509_SIG(sig, &cursor) == size) {
            rc = 0;
        }
    }
    X509_SIG_free(sig);
    if (rc != 0) {
        encoded.clear();
        LOG_E("OBJ_nid2obj failed : %d", nid);
    }
    return rc;
}

unsigned long COpenSSLCertUtils::AddRSAPaddingToDigest(std::vector<unsigned char>& data, EVP_PKEY* key,
                                                       eHashAlg algorithm, eRSAPaddingType padding)
{
    if (key == nullptr) {
        LOG_E("Unexpected NULL parameter");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    int keyBytes = EVP_PKEY_get_size(key);
    if (padding == RSA_PADDING_PKCS1) {
        std::vector<unsigned char> encoded;
        unsigned long rc = GetX509SIGFromHashInfo(data.size(), data.data(), algorithm, encoded);
        if (rc != 0) {
            LOG_RC_E("GetX509SIGFromHashInfo", rc);
            return rc;
        }
        if (static_cast<long>(encoded.size()) > static_cast<long>(keyBytes) - 11) {
            LOG_E("Encoded digest is too big to sign");
            return CERTIFICATE_ERROR_UNEXPECTED;
        }
        std::vector<unsigned char> block(static_cast<size_t>(keyBytes));
        if (RSA_padding_add_PKCS1_type_1(block.data(), keyBytes, encoded.data(), static_cast<int>(encoded.size())) !=
            1) {
            LOG_E("Failed to add PKCS1 padding");
            data.clear();
            return CERTIFICATE_ERROR_UNEXPECTED;
        }
        data.swap(block);
        return 0;
    }
    if (padding == RSA_PADDING_PSS) {
        const EVP_MD* md = HashEnumToOpenSSLMD(algorithm, CERT_KEY_TYPE_RSA);
        std::vector<unsigned char> digest;
        digest.swap(data);
        data.assign(keyBytes > 0 ? static_cast<size_t>(keyBytes) : 0, 0);
        // The encoder does not change the key; its signature predates const.
        RSA* rsa = const_cast<RSA*>(EVP_PKEY_get0_RSA(key));
        if (rsa == nullptr) {
            LOG_E("Failed to retrieve RSA key");
            data.clear();
            return CERTIFICATE_ERROR_UNEXPECTED;
        }
        // The encoder reads a whole digest of md's size; a shorter input is refused.
        int digestSize = md != nullptr ? EVP_MD_get_size(md) : 0;
        if (md == nullptr || digestSize <= 0 || digest.size() < static_cast<size_t>(digestSize) ||
            RSA_padding_add_PKCS1_PSS(rsa, data.data(), digest.data(), md, digestSize) != 1) {
            LOG_E("Failed to add PSS padding");
            data.clear();
            return CERTIFICATE_ERROR_UNEXPECTED;
        }
        return 0;
    }
    LOG_E("Invalid padding type");
    return CERTIFICATE_ERROR_BAD_PARAMETER;
}

// Digest length and length of r and s for an elliptic-curve key size; false for other sizes.
static bool ecdsaSizes(unsigned long keyBits, size_t& digestLength, size_t& integerLength)
{
    switch (keyBits) {
    case 256:
        digestLength = integerLength = 32;
        return true;
    case 384:
        digestLength = integerLength = 48;
        return true;
    case 521:
        digestLength = 64;
        integerLength = 66;
        return true;
    default:
        return false;
    }
}

unsigned long COpenSSLCertUtils::AdjustECDSADigest(std::vector<unsigned char>& digest, unsigned long keyBits,
                                                   eHashAlg /*algorithm*/)
{
    size_t wanted = 0;
    size_t integerLength = 0;
    if (!ecdsaSizes(keyBits, wanted, integerLength)) {
        LOG_E("Unsupported ECDSA key size %lu", keyBits);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    if (digest.size() > wanted) {
        digest.resize(wanted);
    } else if (digest.size() < wanted) {
        digest.insert(digest.begin(), wanted - digest.size(), 0);
    }
    return 0;
}

unsigned long COpenSSLCertUtils::GetECDSASigFromRawSig(const std::vector<unsigned char>& raw,
                                                       std::vector<unsigned char>& der)
{
    der.clear();
    if (raw.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    int half = static_cast<int>(raw.size() / 2);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(raw.data(), half, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + half, half, nullptr);
    if (sig == nullptr || r == nullptr || s == nullptr) {
        ECDSA_SIG_free(sig);
        BN_free(r);
        BN_free(s);
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    if (ECDSA_SIG_set0(sig, r, s) != 1) {
        ECDSA_SIG_free(sig);
        BN_free(r);
        BN_free(s);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    unsigned long rc = CERTIFICATE_ERROR_PROVIDER_ERROR;
    int size = i2d_ECDSA_SIG(sig, nullptr);
    if (size > 0) {
        der.resize(static_cast<size_t>(size));
        unsigned char* cursor = der.data();
        if (i2d_ECDSA_SIG(sig, &cursor) == size) {
            rc = 0;
        } else {
            der.clear();
        }
    }
    ECDSA_SIG_free(sig);
    return rc;
}

unsigned long COpenSSLCertUtils::GetRawSigFromECDSASig(unsigned int keyBits, const std::vector<unsigned char>& der,
                                                       std::vector<unsigned char>& raw)
{
    raw.clear();
    const unsigned char* cursor = der.data();
    ECDSA_SIG* sig = der.empty() ? nullptr : d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
    if (sig == nullptr) {
        LOG_E("d2i_ECDSA_SIG returned NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    size_t digestLength = 0;
    size_t n = 0;
    if (!ecdsaSizes(keyBits, digestLength, n)) {
        LOG_E("Unknown key size: %d", static_cast<int>(keyBits));
        ECDSA_SIG_free(sig);
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const BIGNUM* r = ECDSA_SIG_get0_r(sig);
    const BIGNUM* s = ECDSA_SIG_get0_s(sig);
    // r and s of a signature made with a key of this size fit n bytes.
    if (BN_num_bytes(r) > static_cast<int>(n) || BN_num_bytes(s) > static_cast<int>(n)) {
        LOG_E("ECDSA signature too long for key size: %d", static_cast<int>(keyBits));
        ECDSA_SIG_free(sig);
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    raw.assign(2 * n, 0);
    BN_bn2binpad(r, raw.data(), static_cast<int>(n));
    BN_bn2binpad(s, raw.data() + n, static_cast<int>(n));
    ECDSA_SIG_free(sig);
    return 0;
}

unsigned long COpenSSLCertUtils::GetDigestNidFromSigAlgNid(int signatureNid, int& digestNid)
{
    digestNid = 0;
    switch (signatureNid) {
    case NID_sha1WithRSAEncryption:
    case NID_ecdsa_with_SHA1:
        digestNid = NID_sha1;
        return 0;
    case NID_sha256WithRSAEncryption:
    case NID_ecdsa_with_SHA256:
        digestNid = NID_sha256;
        return 0;
    case NID_sha384WithRSAEncryption:
    case NID_ecdsa_with_SHA384:
        digestNid = NID_sha384;
        return 0;
    case NID_sha512WithRSAEncryption:
    case NID_ecdsa_with_SHA512:
        digestNid = NID_sha512;
        return 0;
    default:
        LOG_E("Unexpected signature algorithm: %d", signatureNid);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
}

unsigned long COpenSSLCertUtils::GetDigest(const X509* certificate, const EVP_MD*& digest)
{
    digest = nullptr;
    if (certificate == nullptr) {
        LOG_E("X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    int signatureNid = X509_get_signature_nid(certificate);
    if (signatureNid == NID_undef) {
        LOG_E("OBJ_obj2nid failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    int digestNid = 0;
    unsigned long rc = GetDigestNidFromSigAlgNid(signatureNid, digestNid);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetDigestNIDFromSigAlgNID", rc);
        return rc;
    }
    digest = EVP_get_digestbyname(OBJ_nid2sn(digestNid));
    if (digest == nullptr) {
        LOG_E("EVP_get_digestbynid failed");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    return 0;
}

unsigned long COpenSSLCertUtils::VerifyDigest(const X509* certificate, std::list<int> allowed)
{
    if (certificate == nullptr) {
        LOG_E("X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const EVP_MD* digest = nullptr;
    unsigned long rc = GetDigest(certificate, digest);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetDigest", rc);
        return rc;
    }
    int nid = EVP_MD_get_type(digest);
    for (int entry : allowed) {
        if (entry == nid) {
            return 0;
        }
    }
    return CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED;
}

unsigned long COpenSSLCertUtils::GetModulusSize(const X509* certificate, unsigned int& size)
{
    size = 0;
    if (certificate == nullptr) {
        LOG_E("X509 pointer has not be initialized");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (key == nullptr) {
        LOG_RC_E("X509_get0_pubkey", CERTIFICATE_ERROR_PROVIDER_ERROR);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    }
    int bytes = EVP_PKEY_get_size(key);
    size = bytes > 0 ? static_cast<unsigned int>(bytes) : 0;
    return 0;
}

unsigned long COpenSSLCertUtils::VerifyKeySize(const X509* certificate, unsigned int minimumBits)
{
    if (certificate == nullptr) {
        LOG_E("X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (key == nullptr) {
        LOG_E("EVP_PKEY is NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        return 0;
    }
    int bytes = EVP_PKEY_get_size(key);
    if (bytes <= 0) {
        LOG_E("Invalid modulus size");
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    if (static_cast<unsigned long>(minimumBits) > static_cast<unsigned long>(bytes) * 8) {
        LOG_E("The server certificate's RSA public key does not meet the minimum key size requirement.");
        return CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED;
    }
    return 0;
}

namespace {

// An EC key on a named curve whose point is written uncompressed.
bool isPlainEcKey(const EVP_PKEY* key)
{
    char format[32] = "";
    char encoding[32] = "";
    return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, format, sizeof(format),
                                          nullptr) == 1 &&
           std::strcmp(format, OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED) == 0 &&
           EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_EC_ENCODING, encoding, sizeof(encoding), nullptr) ==
               1 &&
           std::strcmp(encoding, OSSL_PKEY_EC_ENCODING_GROUP) == 0;
}

}  // namespace

unsigned long COpenSSLCertUtils::GetSubjectPublicKeyInfo(X509* certificate, std::vector<unsigned char>& info)
{
    info.clear();
    if (certificate == nullptr) {
        LOG_E("X509 pointer is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    EVP_PKEY* key = X509_get_pubkey(certificate);
    if (key == nullptr) {
        LOG_E("X509_get_pubkey returned NULL");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    int type = EVP_PKEY_get_base_id(key);
    unsigned long rc = 0;
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC) {
        LOG_E("Invalid key type: %d", type);
        rc = CERTIFICATE_ERROR_BAD_KEYTYPE;
    } else {
        // The key-specific encoders write rsaEncryption with NULL parameters,
        // or id-ecPublicKey with the key's curve, from the key's legacy form
        // kept with the key: far cheaper than i2d_PUBKEY, which sets up an
        // encoder on every call. The legacy form of an EC key forgets a
        // compressed point and explicit curve parameters: such keys go
        // through i2d_PUBKEY.
        const char* kind = type == EVP_PKEY_RSA ? "RSA" : "EC";
        const bool plainEc = type == EVP_PKEY_EC && isPlainEcKey(key);
        const RSA* rsa = type == EVP_PKEY_RSA ? EVP_PKEY_get0_RSA(key) : nullptr;
        const EC_KEY* ec = plainEc ? EVP_PKEY_get0_EC_KEY(key) : nullptr;
        if ((type == EVP_PKEY_RSA && rsa == nullptr) || (plainEc && ec == nullptr)) {
            LOG_E("%s key structure is NULL", kind);
            rc = CERTIFICATE_ERROR_UNEXPECTED;
        } else {
            auto encode = [&](unsigned char** cursor) {
                return rsa != nullptr ? i2d_RSA_PUBKEY(rsa, cursor)
                                      : ec != nullptr ? i2d_EC_PUBKEY(ec, cursor) : i2d_PUBKEY(key, cursor);
            };
            int size = encode(nullptr);
            if (size < 1) {
                LOG_E("Invalid %s key length: %d", kind, size);
                rc = CERTIFICATE_ERROR_INVALID_KEY_LENGTH;
            } else {
                info.resize(static_cast<size_t>(size));
                unsigned char* cursor = info.data();
                int written = encode(&cursor);
                if (written < 1) {
                    LOG_E("Invalid %s key length: %d", kind, written);
                    info.clear();
                    rc = CERTIFICATE_ERROR_INVALID_KEY_LENGTH;
                }
            }
        }
    }
    EVP_PKEY_free(key);
    return rc;
}

// ---------------------------------------------------------------- certificate objects

unsigned long COpenSSLCertUtils::GetX509(CCertificate* certificate, X509*& target)
{
    if (certificate == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    unsigned int length = 0;
    unsigned char* der = nullptr;
    unsigned long rc = certificate->GetCertDERAlloc(length, der);
    if (rc != 0) {
        LOG_RC_E("CCertificate::GetCertDER", rc);
        delete[] der;
        return rc;
    }
    rc = GetX509FromDER(length, der, target);
    delete[] der;
    if (rc != 0) {
        LOG_RC_E("OpenSSLCertUtils::GetX509FromDER", rc);
    }
    return rc;
}

unsigned long COpenSSLCertUtils::GetOpenSSLCertFromDER(unsigned int length, const unsigned char* der,
                                                       COpenSSLCertificate*& certificate)
{
    long result = 0;
    certificate = new COpenSSLCertificate(result);
    if (result != 0) {
        LOG_RC_E("COpenSSLCertificate::COpenSSLCertificate", result);
        return static_cast<unsigned long>(result);
    }
    unsigned long rc = certificate->Open(length, der);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::Open", rc);
    }
    return rc;
}

int COpenSSLCertUtils::CompareX509(COpenSSLCertificate* a, COpenSSLCertificate* b)
{
    if (a == nullptr || b == nullptr) {
        LOG_E("Invalid parameter");
        return -2;
    }
    if (a->GetX509Cert() == nullptr || b->GetX509Cert() == nullptr) {
        return -2;
    }
    return X509_cmp(a->GetX509Cert(), b->GetX509Cert());
}

unsigned long COpenSSLCertUtils::VerifyCertName(const X509* certificate, const std::string& serverName)
{
    if (certificate == nullptr) {
        LOG_E("X509 is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (serverName.empty()) {
        LOG_E("Server name is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    CSubjectAltName altNames;
    unsigned long rc = CSubjectAltNameParser<X509>::ParseContext(altNames, certificate);
    if (rc != 0) {
        LOG_RC_E("COpenSSLSubjectAltNameParser::ParseContext", rc);
        return rc;
    }
    std::list<std::string> commonNames;
    if (altNames.m_dnsNames.empty() && altNames.m_ipAddresses.empty()) {
        rc = GetCNList(certificate, commonNames);
        if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
            LOG_W("Common name is not present.");
            return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
        }
        if (rc != 0) {
            LOG_RC_E("COpenSSLCertUtils::GetCNList", rc);
            return rc;
        }
    }
    rc = CVerifyServerName::VerifyCertName(serverName, altNames, commonNames);
    if (rc != 0) {
        LOG_RC_E("CVerifyServerName::VerifyCertName", rc);
    }
    return rc;
}
