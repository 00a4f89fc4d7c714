// COpenSSLCertificate's checks: signatures made with its key, the
// certificate rules, FIPS compliance, TLS signing capabilities, the server
// usage policy, pins, key size and hidden NUL characters in its names.
#include "COpenSSLCertificate.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "COpenSSLCertUtils.h"
#include "COpenSSLCertificatePrivate.h"
#include "COpenSSLHash.h"
#include "COpensslUtility.h"
#include "CVerifyDistName.h"
#include "CVerifyTemplateIdentifier.h"
#include "ReturnCodes.h"

using namespace COpenSSLCertificatePrivate;

namespace {

// Frees the digest context on every return. ctx is null if allocation failed, and each user checks
// for that before use.
struct MdCtxHolder {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~MdCtxHolder() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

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
    // GetKeyInfo supplies the key type for dispatch and the key size that picks the ECDSA digest.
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
    // Reached only when GetKeyInfo succeeds with a type other than RSA and EC.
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
    // A PKCS#1 signature is exactly as long as the modulus, so a 2048-bit key needs a 256-byte
    // signature; any other length fails before any RSA work.
    int modulusBytes = EVP_PKEY_get_size(key.key);
    if (modulusBytes <= 0 || signatureLength != static_cast<unsigned int>(modulusBytes)) {
        LOG_E("Invalid signature length");
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    // Recover the DigestInfo with the public key and PKCS#1 v1.5 padding.
    std::vector<unsigned char> recovered(signatureLength);
    // The recovered block cannot be longer than the signature, so a buffer of signatureLength
    // bytes suffices. verify_recover lowers recoveredLength to the real size.
    size_t recoveredLength = recovered.size();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key.key, nullptr);
    // verify_recover strips the PKCS#1 v1.5 padding and returns the DigestInfo without hashing
    // anything. The digest choice and the comparison happen below.
    bool ok = pctx != nullptr && EVP_PKEY_verify_recover_init(pctx) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_verify_recover(pctx, recovered.data(), &recoveredLength, signature, signatureLength) == 1;
    EVP_PKEY_CTX_free(pctx);
    if (!ok) {
        LOG_E("EVP_PKEY_verify_recover %s", COpensslUtility::GetLastOpenSSLError().c_str());
        return CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    const unsigned char* cursor = recovered.data();
    // The DigestInfo is parsed as an X509_SIG. From here on, failures are recorded in rc instead
    // of returned, so that X509_SIG_free (630) runs on every path.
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
    // The algorithm parameters must be an explicit ASN.1 NULL; a DigestInfo that omits them
    // (V_ASN1_UNDEF) is rejected.
    if (parameterType != V_ASN1_NULL) {
        LOG_E("Invalid parameter for signature algorithm");
        rc = CERTIFICATE_ERROR_INVALID_SIGNATURE;
    }
    const EVP_MD* digest = nullptr;
    if (rc == 0) {
        // The digest is named by the OID inside the signature, not by the caller. A sha256 OID
        // maps to short name "SHA256" and then to SHA-256.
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
    // The lengths are compared before memcmp, so memcmp never reads past the shorter of the two
    // digests.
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
    // The digest follows the curve size: a P-256 key gives SHA-256, P-384 gives SHA-384 and P-521
    // (521 bits) gives SHA-512. Other sizes, such as 224, give INVALID_KEY_LENGTH.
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
    // The raw r||s bytes are converted to the DER form that EVP_VerifyFinal expects. The
    // conversion's own checks decide which lengths are accepted.
    std::vector<unsigned char> raw(signature, signature + signatureLength);
    std::vector<unsigned char> der;
    unsigned long rc = COpenSSLCertUtils::GetECDSASigFromRawSig(raw, der);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertUtils::GetECDSASigFromRawSig", rc);
        return rc;
    }
    // EVP_VerifyFinal returns 1 for a match, 0 for a mismatch and a negative value for an error.
    // Everything other than 1 becomes SIGN_VERIFY_FAILED.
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
    // Unlike VerifySignature, zero-length data or a zero-length signature is refused here as well.
    if (data == nullptr || dataLength == 0 || signature == nullptr || signatureLength == 0) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    MdCtxHolder md;
    if (md.ctx == nullptr) {
        LOG_E("Could not create MD_CTX");
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    // An empty object yields no key, so it is reported as PROVIDER_ERROR rather than
    // NOT_INITIALIZED.
    OpenSSLKeyHolder key(m_pX509 != nullptr ? X509_get_pubkey(m_pX509) : nullptr);
    if (key.key == nullptr) {
        LOG_E("X509_get_pubkey");
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    int result = -1;
    // The digest is always SHA-256, whatever the key type. If init or update fails, result stays
    // -1, and that value appears in the log.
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
    // A null filter and an empty object both give BAD_PARAMETER.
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
    // The tunnel-scope "undefined" code is turned into a CERTIFICATE_ code; every other result
    // passes through unchanged.
    return rc == TUNNELSCOPESTATUS_ERROR_TUNNEL_SCOPE_UNDEFINED ? CERTIFICATE_ERROR_VERIFY_TEMPLATE_IDENTIFIER_FAILED
                                                                : rc;
}

unsigned long COpenSSLCertificate::VerifySignDate(unsigned long long time) const
{
    CERT_PROPERTIES* properties = nullptr;
    // The full properties are built only for the two validity times. Any GetProperties failure is
    // returned instead of a date verdict, and the object is freed in both cases.
    unsigned long rc = GetProperties(properties);
    if (rc == 0) {
        unsigned long long notBefore = static_cast<unsigned long long>(properties->notBefore);
        unsigned long long notAfter = static_cast<unsigned long long>(properties->notAfter);
        // Both ends are inclusive. With notBefore 100 and notAfter 200, time 200 gives 0 and time
        // 201 gives INVALID_TIMESTAMP.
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
    // These are the approved signature digests; MD5 is not in the list. The static list is built
    // once, on first call.
    static const std::list<int> approved = {NID_sha1,       NID_sha224,     NID_sha256,     NID_sha384,
                                            NID_sha512,     NID_sha512_224, NID_sha512_256, NID_sha3_224,
                                            NID_sha3_256,   NID_sha3_384,   NID_sha3_512};
    if (certificate == nullptr) {
        LOG_E("NULL X509 object pointer");
        reasons |= CERT_CONFIRM_NOT_FIPS_COMPLIANT;
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // The checks only OR bits into reasons, so the caller must clear reasons first. The result is
    // 0 even when a check fails. For example, a 1024-bit key signed with SHA-256 adds
    // NOT_FIPS_COMPLIANT and KEY_TOO_SHORT.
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
        // Every GetKeyInfo failure, including an unsupported key type, is reported as UNEXPECTED.
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    if (type == CERT_KEY_TYPE_ECDSA) {
        // Names are appended in this order. format stays NOT_APPLICABLE for ECDSA and becomes
        // PADDED only for RSA.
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
    // Contexts other than TLS and IPsec servers pass at once, even when the object is empty.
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
    // A missing or all-zero key usage is accepted. Only a present, nonzero usage is checked
    // against the key type.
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
            // ECDSA needs bit 0x80. RSA needs 0x80 plus at least one of 0x20 or 0x08. So 0xA0
            // passes for RSA, while 0x80 alone passes for ECDSA but fails for RSA.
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
    // TLS asks for serverAuth. IPsec passes the comma list "serverAuth,ikeIntermediate" with the
    // last argument false.
    if (context == CERT_CONTEXT_SSL_SERVER) {
        rc = COpenSSLCertUtils::VerifyExtKeyUsage(m_pX509, "serverAuth", true);
    } else {
        rc = COpenSSLCertUtils::VerifyExtKeyUsage(m_pX509, std::string("serverAuth") + "," + "ikeIntermediate",
                                                  false);
    }
    if (rc == 0) {
        return 0;
    }
    // An extended key usage extension that lacks the required purpose fails the policy. A
    // certificate with no such extension passes (873).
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
    // An empty pin list is refused before anything else, so pin and names are returned empty.
    if (pins.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (m_pX509 == nullptr) {
        LOG_E("X509 pointer has not been initialized");
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    std::list<std::string> commonNames;
    // A commonName lookup failure does not stop the check. names becomes "Indeterminate" and is
    // used in the logs and returned.
    unsigned long rc = GetCNList(commonNames);
    if (rc != 0) {
        LOG_RC_E("COpenSSLCertificate::GetCNList", rc);
        names = "Indeterminate";
    } else {
        for (const std::string& name : commonNames) {
            // Names are joined with ", ", so {"a", "b"} becomes "a, b".
            names += names.empty() ? name : ", " + name;
        }
    }
    std::vector<unsigned char> info;
    // The pin is the hash of the DER-encoded SubjectPublicKeyInfo, so it stays the same across
    // certificates that reuse the key.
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
    // The pin is compared as an exact string, so each entry in pins must be written exactly as
    // GetHash writes its text, letter case included.
    return std::find(pins.begin(), pins.end(), pin) != pins.end() ? 0 : CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
}

unsigned long COpenSSLCertificate::VerifyKeySize(int minimumBits)
{
    // A negative minimum is clamped to 0 before the call.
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
    // A BMPString holds two bytes per character. An odd length is treated as no finding, and the
    // final character is not examined. For example, bytes 00 61 00 00 return false, while 00 00 00
    // 61 return true.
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
    // Other string types are scanned byte by byte up to, but not including, the last byte. "ab"
    // plus a trailing NUL passes, while "a", NUL, "b" is flagged.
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
    // Only e-mail and DNS entries are examined. The decoded copy is freed at 1008, and the loop
    // stops at the first entry that is flagged.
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
