// File-signature check through the platform's static code signing
// (SecStaticCode): the signature has to satisfy the code requirement built
// from the expected signer and name, and its embedded signing time must not
// predate the kill date. Holds no state; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "IVerifyFileSignature.h"
#include "SecStaticCode.h"

class CVerifyFileSignatureMac : public IVerifyFileSignature {
public:
    CVerifyFileSignatureMac() = default;
    ~CVerifyFileSignatureMac() override = default;

    // CERTIFICATE_ERROR_BAD_PARAMETER for a null path or a kill date of 0.
    unsigned long IsValid(const char* path, const char* signer, uint64_t minimumTime, const char* expectedName,
                          const char* version) override;
    // Accepted when any signer is accepted; an empty list accepts any signer.
    unsigned long IsValid(const char* path, std::vector<const char*> signers, uint64_t minimumTime,
                          const char* expectedName, const char* version) override;
    // The signing time embedded in the signature; CERTIFICATE_ERROR_NO_TIMESTAMP
    // without one. `timestamp` is unchanged on failure.
    unsigned long GetTimestamp(const char* path, uint64_t& timestamp) override;

private:
    unsigned long checkValidity(const char* path, const char* signer, const char* identifier);
    unsigned long checkKillDate(const char* path, unsigned long long killDate, unsigned long long timestamp);
    unsigned long copySecStaticCodeFromPath(const char* path, const __SecCode** code);
    unsigned long getSigningInfo(const char* path, const __CFDictionary** info);
};
