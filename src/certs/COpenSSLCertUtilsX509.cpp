// COpenSSLCertUtils on OpenSSL's certificate objects: name attributes and
// texts, DER conversions, stacks and issuer chains, the PKCS#12 key attribute
// rewrite, and certificate objects with the server-name check.
#include "COpenSSLCertUtils.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <climits>

#include "CCertificate.h"
#include "COpenSSLCertUtilsPrivate.h"
#include "COpenSSLCertificate.h"
#include "COpensslUtility.h"
#include "CSubjectAltName.h"
#include "CSubjectAltNameParser.h"
#include "CVerifyServerName.h"
#include "ReturnCodes.h"

// ---------------------------------------------------------------- names

unsigned long COpenSSLCertUtils::GetDistNameStringByNID(const X509_NAME* name, int nid, std::string& value,
                                                        int& position)
{
    // The position is both input and output: the search starts after it, so -1 starts at the first
    // entry. If the NID is absent after it, or the NID is unknown, the position is left unchanged.
    if (name == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    int index = X509_NAME_get_index_by_NID(name, nid, position);
    if (index < 0) {
        return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    }
    // The matched index is written back so that the next call resumes after this entry, which is
    // how GetDistNameListByNID walks repeated attributes.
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
    // The attribute is converted to UTF-8 whatever its ASN.1 string type. OpenSSL allocates the
    // buffer, so it is released with OPENSSL_free once it is copied.
    int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0 || utf8 == nullptr) {
        LOG_RC_E("ASN1_STRING_to_UTF8", CERTSTORE_ERROR_UNEXPECTED);
        return CERTSTORE_ERROR_UNEXPECTED;
    }
    // The copy uses the returned length, not a terminator, so an embedded NUL byte stays in the
    // value.
    value.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return 0;
}

unsigned long COpenSSLCertUtils::GetDistNameListByNID(const X509_NAME* name, int nid, std::list<std::string>& values)
{
    // The list is cleared first, so values from a previous call never mix with this certificate's.
    values.clear();
    if (name == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // Example: a name with CN=a, O=x, CN=b at indexes 0, 1, 2. Starting at -1, the calls find 0
    // then 2, and the third finds nothing, so two values come back with 0. With no CN at all, the
    // first call ends the loop and NO_SUCH_ENTRY is returned.
    int position = -1;
    for (;;) {
        std::string value;
        unsigned long rc = GetDistNameStringByNID(name, nid, value, position);
        if (rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
            return values.empty() ? CERTIFICATE_ERROR_NO_SUCH_ENTRY : 0;
        }
        // On any other failure the values gathered so far stay in the list with the error code.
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
    // Only the subject name is searched; the issuer name is never read here.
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
    // The values come out in the order they appear in the subject name, and NO_SUCH_ENTRY passes
    // through when the subject has no common name.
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
    // The name is printed into a memory BIO and then copied out, because X509_NAME_print_ex writes
    // only to a BIO.
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr) {
        LOG_RC_E("BIO_new", CERTIFICATE_ERROR_MEMALLOC_FAILED);
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    unsigned long rc = 0;
    // On a print failure the text is left as the caller passed it; only the DER overload below
    // clears it first.
    if (X509_NAME_print_ex(bio, name, 0, flags) < 0) {
        LOG_RC_E("X509_NAME_print_ex", CERTIFICATE_ERROR_PROVIDER_ERROR);
        rc = CERTIFICATE_ERROR_PROVIDER_ERROR;
    } else {
        char* data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        // The BIO's data has no terminator, so the length decides how much is copied. An empty
        // print gives an empty string, not a read of the null data pointer.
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
    // A separate cursor is passed because d2i advances the pointer it is given past the bytes it
    // parsed.
    X509_NAME* name = d2i_X509_NAME(nullptr, &cursor, static_cast<long>(length));
    if (name == nullptr) {
        LOG_E("d2i_X509_NAME failed");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // The decoded name is printed with NAME_PRINT_FLAGS and freed on every path after it is
    // decoded.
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
        // The certificate must already be an allocated object, because the decode below writes
        // into it instead of creating one; a null pointer is refused before any bytes are read.
        LOG_W("COpenSSLCertUtils::GetX509FromDER pX509 equal NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // OpenSSL frees a reused object when decoding fails; check the bytes on a
    // scratch object first so that the caller's object stays valid.
    const unsigned char* cursor = der;
    // Null bytes or a zero length skip decoding and report a provider error, the same as bytes
    // that do not parse.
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
    // A null output pointer makes i2d_X509 only measure the encoding, so the buffer can be sized
    // before the real write.
    int size = i2d_X509(certificate, nullptr);
    if (size < 1) {
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    unsigned char* buffer = new unsigned char[size];
    unsigned char* cursor = buffer;
    // The write advances the cursor, which is why a copy of the buffer pointer is passed. A byte
    // count that differs from the measured size is treated as failure.
    if (i2d_X509(certificate, &cursor) != size) {
        delete[] buffer;
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    // The caller owns the buffer and must release it with delete[]. On any failure der and length
    // are not touched.
    der = buffer;
    length = static_cast<unsigned int>(size);
    return 0;
}

// ---------------------------------------------------------------- stacks and chains

unsigned long COpenSSLCertUtils::CreateX509Stack(STACK_OF(X509)*& stack)
{
    // The new stack is empty and owns what is pushed onto it; FreeX509Stack releases it and its
    // certificates.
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
    // The list arrives by value, so each call copies every DER buffer. Empty entries and entries
    // that do not decode are skipped, and 0 is still returned.
    for (const std::vector<unsigned char>& der : ders) {
        if (der.empty()) {
            continue;
        }
        const unsigned char* cursor = der.data();
        X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
        // sk_X509_push returns the new count, or 0 on failure. A certificate that could not be
        // pushed is freed here, since the stack did not take it.
        if (certificate != nullptr && sk_X509_push(stack, certificate) <= 0) {
            X509_free(certificate);
        }
    }
    return 0;
}

void COpenSSLCertUtils::FreeX509Stack(STACK_OF(X509)*& stack)
{
    if (stack != nullptr) {
        // Each certificate in the stack is freed before the stack itself. The caller's pointer is
        // then nulled, so a second call does nothing.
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
        // X509_check_issued matches the candidate against the certificate by names and key
        // extensions; it does not verify the signature. The first match wins, and the returned
        // pointer still belongs to the candidates stack.
        if (candidate != nullptr && X509_check_issued(candidate, certificate) == X509_V_OK) {
            return candidate;
        }
    }
    return nullptr;
}

// True when a certificate equal to certificate already stands in chain.
static bool chainHolds(STACK_OF(X509)* chain, const X509* certificate)
{
    // X509_cmp compares the certificates as a whole, so only a certificate equal to one already
    // pushed counts as present.
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        if (X509_cmp(sk_X509_value(chain, i), certificate) == 0) {
            return true;
        }
    }
    return false;
}

unsigned long COpenSSLCertUtils::GetCertChain(X509* certificate, STACK_OF(X509)* candidates, STACK_OF(X509)*& chain)
{
    // The chain stack must already exist; this function only appends to it.
    if (certificate == nullptr || candidates == nullptr || chain == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    X509* current = certificate;
    while (current != nullptr) {
        // Copies are pushed, so the chain owns its certificates independently of the caller's
        // certificate and the candidates stack.
        X509* copy = X509_dup(current);
        if (copy == nullptr || sk_X509_push(chain, copy) <= 0) {
            // X509_free accepts null, so the same cleanup serves a failed duplicate and a failed
            // push. Copies pushed before the failure stay in the chain.
            X509_free(copy);
            LOG_RC_E("X509_dup", CERTIFICATE_ERROR_MEMALLOC_FAILED);
            return CERTIFICATE_ERROR_MEMALLOC_FAILED;
        }
        if (X509_check_issued(current, current) == X509_V_OK) {
            break;
        }
        // When no candidate issued the current certificate, it becomes null and the chain ends at
        // the last certificate pushed.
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
    // The test is the same issuer match FindIssuer uses, with the certificate as its own issuer.
    selfSigned = X509_check_issued(certificate, certificate) == X509_V_OK;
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
    // Each step runs only if the one before succeeded. The first failure records its message, and
    // everything allocated so far is released below.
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
        // The two-pass encode measures the container first and then writes into a result sized to
        // fit. A short write empties the result again.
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
    // Every OpenSSL free routine used here accepts null, so this cleanup runs unchanged after any
    // failure or after success.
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

// ---------------------------------------------------------------- certificate objects

unsigned long COpenSSLCertUtils::GetX509(CCertificate* certificate, X509*& target)
{
    if (certificate == nullptr) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // CCertificate::GetCertDERAlloc hands out a buffer that is released here with delete[], on the
    // error path as well.
    unsigned int length = 0;
    unsigned char* der = nullptr;
    unsigned long rc = certificate->GetCertDERAlloc(length, der);
    if (rc != 0) {
        LOG_RC_E("CCertificate::GetCertDER", rc);
        delete[] der;
        return rc;
    }
    // The target must already point to an allocated object, because GetX509FromDER decodes into it
    // and refuses null; the pointer itself is not changed.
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
    // The out pointer is set before any check, so the caller owns the object and must delete it
    // even when an error is returned.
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
        // -2 stands for a null object or a certificate that was never opened; otherwise the sign
        // of X509_cmp is returned as it is.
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
    // The subject common names are used only when the certificate carries no DNS and no IP
    // alternative names. Otherwise the list stays empty and only the alternative names are
    // matched.
    if (altNames.m_dnsNames.empty() && altNames.m_ipAddresses.empty()) {
        rc = GetCNList(certificate, commonNames);
        // A certificate with neither alternative names nor a common name fails the name check
        // instead of reporting a missing entry.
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
