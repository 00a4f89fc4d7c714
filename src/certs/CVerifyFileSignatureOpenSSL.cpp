/*
 * Verifies a file signed with an embedded code-sign TLV, using OpenSSL-backed certificates.
 * IsValid extracts the TLV and checks the stored signature over the file's signed bytes with the
 * embedded certificate. It then matches the signer and original name, verifies the certificate
 * chain through the collective certificate store, and finally checks the signing time. Each helper
 * opens its own CSignFile on the path, so one check opens the file several times. readItem
 * implements the size-query-then-fill protocol that the TLV getters follow.
 */
#include "CVerifyFileSignatureOpenSSL.h"

#include <strings.h>

#include <cstring>
#include <functional>
#include <string>

#include "CAppLog.h"
#include "CCollectiveCertStore.h"
#include "COpenSSLCertificate.h"
#include "CSignFile.h"
#include "CStringUtils.h"
#include "CVerifyFileSignatureCollective.h"
#include "ReturnCodes.h"

#define LOG_E(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)
#define LOG_RC_E(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(rc))
#define LOG_RC_SIGNED_FILE(callee, rc, path) \
    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(rc), "File (%s)", (path))

namespace {

typedef std::function<uint32_t(unsigned char*, unsigned int&)> ItemRead;

// Reads a TLV item that has to be present and non-empty: the size query has
// to report its length. An empty item is refused as no valid code-sign TLV.
unsigned long readItem(const ItemRead& read, std::vector<unsigned char>& value)
{
    unsigned int length = 0;
    // The first call passes a null buffer and expects TLV_ERROR_INSUFFICIENT_BUFFER, with the
    // needed length in length. Any other error is passed through.
    uint32_t rc = read(nullptr, length);
    if (rc == 0) {
        return CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV;
    }
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        return rc;
    }
    value.assign(length, 0);
    if ((rc = read(value.data(), length)) != 0) {
        return rc;
    }
    // The second call may report fewer bytes than the first. For example, a query of 256 followed
    // by a write of 250 leaves a 250-byte value.
    value.resize(length);
    return value.empty() ? CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV : 0;
}

unsigned long readCert(const CCodeSignTlv& tlv, std::vector<unsigned char>& der)
{
    return readItem([&](unsigned char* b, unsigned int& l) { return tlv.GetCert(b, l); }, der);
}

}  // namespace

unsigned long CVerifyFileSignatureOpenSSL::IsValid(const char* path, const char* signer, uint64_t minimumTime,
                                                   const char* expectedName, const char* version)
{
    if (path == nullptr) {
        LOG_E("Invalid parameter for validating file signature");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    long constructed = 0;
    // The certificate object reports a construction failure through constructed rather than by
    // throwing, so that value is checked before any use.
    COpenSSLCertificate certificate(constructed);
    if (constructed != 0) {
        LOG_RC_E("COpenSSLCertificate", constructed);
        return static_cast<unsigned long>(constructed);
    }
    CCodeSignTlv tlv;
    unsigned long rc = ExtractTLV_File(path, tlv);
    if (rc != 0) {
        LOG_RC_SIGNED_FILE("ExtractTLV_File", rc, path);
        return rc;
    }
    if (tlv.IsValid() != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CCodeSignTlv::IsValid", CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV,
                       "%s does not contain a valid code sign TLV", path);
        return CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV;
    }
    std::vector<unsigned char> signature;
    // The signature is read for the signed-file TLV type. Both it and the certificate below must
    // be non-empty, or readItem refuses them.
    rc = readItem(
        [&](unsigned char* b, unsigned int& l) {
            return tlv.GetSignature(path, b, l, CCodeSignTlv::TLV_TYPE_SIGNED_FILE);
        },
        signature);
    if (rc != 0) {
        LOG_RC_SIGNED_FILE("CCodeSignTlv::GetSignature", rc, path);
        return rc;
    }
    std::vector<unsigned char> der;
    if ((rc = readCert(tlv, der)) != 0) {
        LOG_RC_SIGNED_FILE("CCodeSignTlv::GetCert", rc, path);
        return rc;
    }
    // The embedded certificate is loaded to check the signature. Whether it is trusted is decided
    // later, by VerifyCodeSigningCertificate.
    if ((rc = certificate.Open(static_cast<unsigned int>(der.size()), der.data())) != 0) {
        LOG_RC_E("COpenSSLCertificate::Open", rc);
        return rc;
    }
    CSignFile file;
    if ((rc = file.Open(path)) != 0) {
        LOG_RC_SIGNED_FILE("ISignFileInterface::Open", rc, path);
        return rc;
    }
    const unsigned char* signedBytes = nullptr;
    unsigned int signedLength = 0;
    if ((rc = file.GetBinary(signedBytes, signedLength)) != 0) {
        LOG_RC_SIGNED_FILE("ISignFileInterface::GetBinary", rc, path);
        return rc;
    }
    rc = certificate.VerifyBufferSignature(signedBytes, signedLength, signature.data(),
                                           static_cast<unsigned int>(signature.size()));
    if (rc != 0) {
        LOG_RC_SIGNED_FILE("COpenSSLCertificate::VerifyBufferSignature", rc, path);
        return rc;
    }
    CERT_PROPERTIES* properties = nullptr;
    if ((rc = certificate.GetProperties(properties)) != 0) {
        LOG_RC_E("COpenSSLCertificate::GetProperties", rc);
        // Properties returned alongside a failure are released too.
        if (properties != nullptr) {
            certificate.FreeProperties(properties);
        }
        return rc;
    }
    // The names are copied before FreeProperties because the comparisons below run after the
    // properties are released.
    const std::string commonName = properties->commonName;
    const std::string unit = properties->department;
    certificate.FreeProperties(properties);
    // The signer may match either the common name or the organizational unit, ignoring case:
    // signer "abc" passes when either field is "ABC". A null signer skips both checks.
    if (signer != nullptr && strcasecmp(signer, commonName.c_str()) != 0) {
        LOG_E("Common name does not match.  Expect(%s) Actual(%s)", signer, commonName.c_str());
        if (strcasecmp(signer, unit.c_str()) != 0) {
            LOG_E("Organizational Unit does not match.  Expect(%s) Actual(%s)", signer, unit.c_str());
            return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
        }
    }
    // The original-name check reopens the file, and it runs only when a name is expected.
    if (expectedName != nullptr && (rc = checkObjname(path, expectedName)) != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "checkObjname failed", static_cast<unsigned int>(rc),
                       "Original name (%s)", expectedName);
        return rc;
    }
    if (version != nullptr) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "File version check not implemented on this platform.",
                       VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED, "File (%s)", path);
        return VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED;
    }
    // Chain verification runs after the signature and name checks, so a file with a bad signature
    // never reaches the certificate store.
    if ((rc = VerifyCodeSigningCertificate(tlv)) != 0) {
        LOG_RC_E("VerifyCodeSignCertificate", rc);
        return rc;
    }
    unsigned long long signingTime = 0;
    if ((rc = file.GetTimestamp(signingTime)) != 0) {
        LOG_RC_E("ISignFileInterface::GetTimestamp", rc);
        return rc;
    }
    // A minimumTime of 0 accepts any signing time, and a signing time equal to minimumTime passes.
    if (signingTime < minimumTime) {
        LOG_RC_SIGNED_FILE("Timestamp predates valid epoch", CERTIFICATE_ERROR_INVALID_TIMESTAMP, path);
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    }
    // The signing time, not the current time, is what VerifySignDate judges against the
    // certificate.
    if ((rc = certificate.VerifySignDate(signingTime)) != 0) {
        LOG_RC_SIGNED_FILE("COpenSSLCertificate::VerifySignDate", rc, path);
        return rc;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Code-signing verification succeeded. File (%s)", path);
    return 0;
}

unsigned long CVerifyFileSignatureOpenSSL::IsValid(const char* path, std::vector<const char*> signers,
                                                   uint64_t minimumTime, const char* expectedName,
                                                   const char* version)
{
    return CVerifyFileSignatureCollective::IsValidForAnySigner(*this, path, signers, minimumTime, expectedName,
                                                               version);
}

unsigned long CVerifyFileSignatureOpenSSL::GetTimestamp(const char* path, uint64_t& timestamp)
{
    // timestamp is reset first, so it reads 0 after any failure.
    timestamp = 0;
    CSignFile file;
    unsigned long rc = file.Open(path);
    if (rc != 0) {
        LOG_RC_E("CSignFile::Open", rc);
        return rc;
    }
    unsigned long long value = 0;
    if ((rc = file.GetTimestamp(value)) != 0) {
        LOG_RC_E("CSignFile::GetTimestamp", rc);
        return rc;
    }
    timestamp = value;
    return 0;
}

unsigned long CVerifyFileSignatureOpenSSL::ExtractTLV_File(const char* path, CCodeSignTlv& tlv)
{
    CSignFile file;
    unsigned long rc = file.Open(path);
    if (rc != 0) {
        LOG_RC_E("CSignFile::Open", rc);
        return rc;
    }
    if ((rc = file.GetTlv(tlv)) != 0) {
        LOG_RC_E("CSignFile::GetTlv", rc);
    }
    return rc;
}

unsigned long CVerifyFileSignatureOpenSSL::checkObjname(const char* path, const char* expectedName)
{
    CSignFile file;
    unsigned long rc = file.Open(path);
    if (rc != 0) {
        LOG_RC_E("CSignFile::Open", rc);
        return rc;
    }
    std::string name;
    if ((rc = file.GetObjname(name)) != 0) {
        LOG_RC_E("CSignFile::GetObjname", rc);
        return rc;
    }
    const std::string expected = expectedName;
    // An exact match is tried first. When expectedName has no dot, name is also tested with
    // CStringUtils::compareWithWildStr against expectedName plus ".*", so expected "tool" is
    // compared with the pattern "tool.*". An expected name containing a dot gets no pattern.
    if (name == expected ||
        (expected.find('.') == std::string::npos && CStringUtils::compareWithWildStr(name, expected + ".*"))) {
        return 0;
    }
    LOG_E("Embedded original filename (%s) in file %s does not match %s.", name.c_str(), path, expectedName);
    return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
}

unsigned long CVerifyFileSignatureOpenSSL::VerifyCodeSigningCertificate(CCodeSignTlv& tlv)
{
    CInstanceSmartPtr<CCollectiveCertStore> store;
    // The store is acquired for the code-sign context with an empty name. Failing to get it fails
    // the check before any TLV data is read.
    unsigned long rc = CCollectiveCertStore::AcquireStore(store, CERT_STORE_MAC_SYSTEM, "", CERT_CONTEXT_CODE_SIGN);
    if (rc != 0) {
        LOG_RC_E("CCollectiveCertStore", rc);
        return rc;
    }
    // The work runs in a lambda so that every early return still reaches
    // ClearVerificationCertificates below, and the store does not keep the intermediate
    // certificate.
    rc = [&]() -> unsigned long {
        std::vector<unsigned char> der;
        unsigned long result = readCert(tlv, der);
        if (result != 0) {
            LOG_RC_E("CCodeSignTlv::GetCert", result);
            return result;
        }
        unsigned int length = 0;
        result = tlv.GetImCert(nullptr, length);
        // The intermediate certificate is optional. TLV_ERROR_INSUFFICIENT_BUFFER means one
        // exists, and it is added to the store. 0 and TLV_ERROR_NO_ATTRIBUTE are passed over
        // without adding anything, and any other code fails.
        if (result == TLV_ERROR_INSUFFICIENT_BUFFER) {
            std::vector<unsigned char> intermediate(length);
            if ((result = tlv.GetImCert(intermediate.data(), length)) != 0) {
                LOG_RC_E("CCodeSignTlv::GetImCert", result);
                return result;
            }
            if ((result = store->AddVerificationCertificate(length, intermediate.data())) != 0) {
                LOG_RC_E("CCollectiveCertStore::AddVerificationCertificate", result);
                return result;
            }
        } else if (result != 0 && result != TLV_ERROR_NO_ATTRIBUTE) {
            LOG_RC_E("CCodeSignTlv::GetImCert", result);
            return result;
        }
        uint32_t reasons = 0;
        result = store->VerifyServerCertificate(static_cast<unsigned int>(der.size()), der.data(),
                                                CERT_CONTEXT_CODE_SIGN, nullptr, reasons,
                                                static_cast<eCertVerifyRevocationType>(2), false);
        // Any nonzero reasons value fails the check as
        // CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, even when result is 0.
        if (reasons != 0) {
            LOG_E("An unrecoverable error has been encountered with the code signing certificate");
            return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
        }
        if (result != 0) {
            LOG_RC_E("CCertHelper::VerifyServerCertificate", result);
        }
        return result;
    }();
    // A clearing failure is only logged and never changes the verification result.
    // CERTSTORE_ERROR_NOT_IMPLEMENTED is not even logged.
    const unsigned long cleared = store->ClearVerificationCertificates();
    if (cleared != 0 && cleared != CERTSTORE_ERROR_NOT_IMPLEMENTED) {
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CCollectiveCertStore::ClearVerificationCerts",
                   static_cast<unsigned int>(cleared));
    }
    return rc;
}

unsigned long CVerifyFileSignatureOpenSSL::MakeCatFilePath(const char* path, char* out)
{
    // Null arguments give GLOBAL_ERROR_BAD_PARAMETER, unlike the CERTIFICATE_ codes the other
    // methods return.
    if (path == nullptr || out == nullptr) {
        LOG_E("Bad parameter to MakeCatFilePath");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    std::string result = path;
    const size_t dot = result.rfind('.');
    if (dot != std::string::npos) {
        result.erase(dot, 1);
    }
    // A path without any dot only gains the ".ctl" suffix.
    result += ".ctl";
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 0;
}

bool CVerifyFileSignatureOpenSSL::IsBASHFile(const char* path)
{
    // Detection is left to CSignFile, the same class that reads the signatures and timestamps.
    return CSignFile::IsBashFile(path);
}

bool CVerifyFileSignatureOpenSSL::IsXmlFile(const char* path)
{
    return CSignFile::IsXmlFile(path);
}
