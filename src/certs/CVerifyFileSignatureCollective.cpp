/*
 * Combines the two file-signature verifiers into one. Each request goes first to the platform
 * code-signing verifier and then to the embedded-signature verifier, stopping at the first that
 * returns 0. The verifiers are namespace-scope objects, and the constructor points m_verifiers at
 * them in that order, so every instance shares the same two objects.
 */
#include "CVerifyFileSignatureCollective.h"

#include "CVerifyFileSignatureMac.h"
#include "CVerifyFileSignatureOpenSSL.h"
#include "ReturnCodes.h"

namespace {

// The process-wide verifiers, alive from program start to exit.
CVerifyFileSignatureMac sm_macVerifier;
CVerifyFileSignatureOpenSSL sm_openSSLVerifier;

}  // namespace

// The order of pushes in CreateVerifyFileSignList sets priority: the platform check is tried
// first, and an acceptance there skips the other verifier.
CVerifyFileSignatureCollective::CVerifyFileSignatureCollective()
{
    CreateVerifyFileSignList();
}

CVerifyFileSignatureCollective::~CVerifyFileSignatureCollective()
{
    // Only the pointers are dropped; the shared verifiers stay alive for other instances.
    m_verifiers.clear();
}

void CVerifyFileSignatureCollective::CreateVerifyFileSignList()
{
    m_verifiers.push_back(&sm_macVerifier);
    m_verifiers.push_back(&sm_openSSLVerifier);
}

unsigned long CVerifyFileSignatureCollective::IsValid(const char* path, const char* signer, uint64_t minimumTime,
                                                      const char* expectedName, const char* version)
{
    unsigned long rc = CERTIFICATE_ERROR_UNKNOWN;
    for (IVerifyFileSignature* verifier : m_verifiers) {
        if ((rc = verifier->IsValid(path, signer, minimumTime, expectedName, version)) == 0) {
            return 0;
        }
    }
    return rc;
}

unsigned long CVerifyFileSignatureCollective::IsValid(const char* path, std::vector<const char*> signers,
                                                      uint64_t minimumTime, const char* expectedName,
                                                      const char* version)
{
    unsigned long rc = CERTIFICATE_ERROR_UNKNOWN;
    // Each verifier receives the whole signer list, so one verifier tries every signer before the
    // next verifier is asked.
    for (IVerifyFileSignature* verifier : m_verifiers) {
        if ((rc = verifier->IsValid(path, signers, minimumTime, expectedName, version)) == 0) {
            return 0;
        }
    }
    return rc;
}

unsigned long CVerifyFileSignatureCollective::GetTimestamp(const char* path, uint64_t& timestamp)
{
    timestamp = 0;
    // A failing verifier's own code is discarded. Only CERTIFICATE_ERROR_NO_TIMESTAMP is reported
    // when no verifier yields a time.
    for (IVerifyFileSignature* verifier : m_verifiers) {
        uint64_t found = 0;
        if (verifier->GetTimestamp(path, found) == 0) {
            timestamp = found;
            return 0;
        }
    }
    return CERTIFICATE_ERROR_NO_TIMESTAMP;
}

unsigned long CVerifyFileSignatureCollective::IsValidForAnySigner(IVerifyFileSignature& verifier, const char* path,
                                                                  const std::vector<const char*>& signers,
                                                                  uint64_t minimumTime, const char* expectedName,
                                                                  const char* version)
{
    if (signers.empty()) {
        // The cast selects the single-signer overload. Both verifiers treat a null signer as no
        // signer restriction.
        return verifier.IsValid(path, static_cast<const char*>(nullptr), minimumTime, expectedName, version);
    }
    unsigned long rc = 0;
    for (const char* signer : signers) {
        if ((rc = verifier.IsValid(path, signer, minimumTime, expectedName, version)) == 0) {
            break;
        }
    }
    return rc;
}
