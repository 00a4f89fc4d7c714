/*
 * Chained setters only store values; build() applies them all. It creates a version-3 certificate,
 * fills in the serial, validity, key, subject and issuer, adds extensions in configuration syntax
 * and raw DER, and signs it. The issuer certificate and key are kept as plain pointers and are not
 * owned, so they must outlive every build call.
 */
#include "support/CertBuilder.h"

#include <openssl/asn1.h>
#include <openssl/x509v3.h>

CertBuilder& CertBuilder::subject(const std::string& field, const std::string& value)
{
    m_subject.emplace_back(field, value);
    return *this;
}

CertBuilder& CertBuilder::extension(const std::string& name, const std::string& value)
{
    m_extensions.emplace_back(name, value);
    return *this;
}

CertBuilder& CertBuilder::rawExtension(int nid, const std::vector<unsigned char>& der)
{
    m_raw.emplace_back(nid, der);
    return *this;
}

CertBuilder& CertBuilder::validity(long fromSeconds, long toSeconds)
{
    m_from = fromSeconds;
    m_to = toSeconds;
    return *this;
}

CertBuilder& CertBuilder::issuer(X509* certificate, EVP_PKEY* key)
{
    m_issuer = certificate;
    m_issuerKey = key;
    return *this;
}

CertBuilder& CertBuilder::digest(const EVP_MD* md)
{
    m_digest = md;
    return *this;
}

CertBuilder& CertBuilder::serial(long value)
{
    m_serial = value;
    return *this;
}

CertPtr CertBuilder::build(EVP_PKEY* subjectKey) const
{
    CertPtr certificate(X509_new());
    // The value 2 encodes X509 version 3, which extensions need.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), m_serial);
    // Offsets count from now. The defaults of -3600 and 86400 give a window from one hour ago to
    // one day ahead.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), m_from);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), m_to);
    X509_set_pubkey(certificate.get(), subjectKey);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    for (const auto& field : m_subject) {
        X509_NAME_add_entry_by_txt(name, field.first.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(field.second.c_str()), -1, -1, 0);
    }
    // With no issuer, the issuer name is the subject name filled just above, so the subject
    // entries must be added before this line.
    X509_set_issuer_name(certificate.get(), m_issuer ? X509_get_subject_name(m_issuer) : name);
    X509V3_CTX context;
    // The issuer in the context lets issuer-derived extensions, such as an authority key
    // identifier, be built from it. Without an issuer, the new certificate stands in for itself.
    X509V3_set_ctx(&context, m_issuer ? m_issuer : certificate.get(), certificate.get(), nullptr, nullptr, 0);
    for (const auto& extension : m_extensions) {
        X509_EXTENSION* made = X509V3_EXT_nconf(nullptr, &context, extension.first.c_str(), extension.second.c_str());
        // An extension string OpenSSL cannot parse is dropped silently, and the build still
        // succeeds.
        if (made != nullptr) {
            X509_add_ext(certificate.get(), made, -1);
            X509_EXTENSION_free(made);
        }
    }
    for (const auto& raw : m_raw) {
        ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
        // The bytes become the extension value as given, unparsed, and the critical flag is off.
        ASN1_OCTET_STRING_set(value, raw.second.data(), static_cast<int>(raw.second.size()));
        X509_EXTENSION* made = X509_EXTENSION_create_by_NID(nullptr, raw.first, 0, value);
        X509_add_ext(certificate.get(), made, -1);
        X509_EXTENSION_free(made);
        ASN1_OCTET_STRING_free(value);
    }
    const EVP_MD* md = m_digest ? m_digest : EVP_sha256();
    // Signing with the subject's own key when no issuer key is set completes the self-signed case.
    X509_sign(certificate.get(), m_issuerKey ? m_issuerKey : subjectKey, md);
    return certificate;
}
