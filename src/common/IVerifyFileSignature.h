// Checks the code signature of a file before it is run. The implementations
// belong to the certificate services; callers hand one to CProcessApi.
#pragma once

#include <cstdint>
#include <vector>

class IVerifyFileSignature {
public:
    virtual ~IVerifyFileSignature() = default;

    // 0 when file carries a valid signature by signer, made no earlier than
    // killDate (seconds since 1970), with the signing identifier and at least
    // the minimum file version when those are given; a return code otherwise.
    virtual unsigned long IsValid(const char* file, const char* signer, uint64_t killDate,
                                  const char* signingIdentifier, const char* minFileVersion) = 0;
    // The same, accepting any of the signers.
    virtual unsigned long IsValid(const char* file, std::vector<const char*> signers, uint64_t killDate,
                                  const char* signingIdentifier, const char* minFileVersion) = 0;
    // Signing time of file in seconds since 1970; 0 or a return code.
    virtual unsigned long GetTimestamp(const char* file, uint64_t& timestamp) = 0;
};
