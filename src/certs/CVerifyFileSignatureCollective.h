// The file-signature check the rest of the system uses: asks the platform's
// code-signing check, then the embedded-signature check, and accepts a file
// when either accepts it. The two verifiers are process-wide objects; the
// collective only refers to them.
#pragma once

#include <cstdint>
#include <vector>

#include "IVerifyFileSignature.h"

class CVerifyFileSignatureCollective : public IVerifyFileSignature {
public:
    CVerifyFileSignatureCollective();
    ~CVerifyFileSignatureCollective() override;

    // 0 from the first verifier that accepts; else the last verifier's code
    // (CERTIFICATE_ERROR_UNKNOWN with no verifier).
    unsigned long IsValid(const char* path, const char* signer, uint64_t minimumTime, const char* expectedName,
                          const char* version) override;
    unsigned long IsValid(const char* path, std::vector<const char*> signers, uint64_t minimumTime,
                          const char* expectedName, const char* version) override;
    // The first verifier's signing time that can be read; else
    // CERTIFICATE_ERROR_NO_TIMESTAMP with `timestamp` 0.
    unsigned long GetTimestamp(const char* path, uint64_t& timestamp) override;

    // The signer-list rule shared by the verifiers: an empty list asks once
    // with a null signer; otherwise each signer in order until one answers 0;
    // the last answer is returned.
    static unsigned long IsValidForAnySigner(IVerifyFileSignature& verifier, const char* path,
                                             const std::vector<const char*>& signers, uint64_t minimumTime,
                                             const char* expectedName, const char* version);

private:
    void CreateVerifyFileSignList();

    std::vector<IVerifyFileSignature*> m_verifiers;  // not owned
};
