#include "ApiCert.h"

#include "CAppLog.h"
#include "CCertificate.h"
#include "CMacCertStore.h"
#include "CertificateTypes.h"
#include "ReturnCodes.h"

ApiCert::ApiCert() = default;

ApiCert::~ApiCert() = default;

unsigned long ApiCert::DeleteCertificate(const std::string& thumbprint)
{
    if (thumbprint.empty())
        return CERTSTORE_ERROR_BAD_PARAMETER;
    long result = 0;
    CMacCertStore store(result, "", CERT_STORE_MAC);
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CMacCertStore::CMacCertStore", result);
        return CERTSTORE_ERROR_CERT_DELETE_FAILED;
    }
    CCertificate* certificate = nullptr;
    if (store.OpenCertificate(thumbprint, certificate, HASH_ALG_SHA1) != 0 || certificate == nullptr) {
        delete certificate;
        return CERTSTORE_ERROR_CERT_DELETE_FAILED;
    }
    const unsigned long rc = certificate->DeleteFromStore();
    delete certificate;
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertificate::DeleteFromStore", rc);
        return CERTSTORE_ERROR_CERT_DELETE_FAILED;
    }
    return 0;
}
