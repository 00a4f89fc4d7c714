// What the connection manager requires of the components it loads or runs
// (the posture library and stub, the downloader): the signer their signature
// has to name, and the limits of its waits on them. The limits are settings
// that tests shorten; the manager's thread reads them, tests set them while
// no manager runs.
#pragma once

#include <cstdint>

#include "CProcessApi.h"

namespace ConnectMgrComponents {

// Organisational unit of the certificate that signs this system's own files.
constexpr char kSignerId[] = "QRN7VLM0RA";
// The signer's organisation, accepted as the second signer name of scripts.
constexpr char kSignerOrganization[] = "Quarn Systems";
// Signatures made before this time (seconds since 1970) are refused.
constexpr uint64_t kMinimumSigningTime = 1577836800;  // 2020-01-01T00:00:00Z

// Milliseconds a posture stub may run before it is ended and the
// assessment fails.
extern unsigned int g_postureStubLimitMs;
// Largest posture library accepted after decompression, in bytes.
extern uint64_t g_maxDecompressedBytes;
// Milliseconds a downloader may run before it is ended and the launch fails.
extern unsigned int g_downloaderLimitMs;

// Launch settings for a component whose signature is checked on the opened
// file handed to the child (argument argIndex names it): this system's
// signer, no signature older than the minimum time, and, for scripts, the
// organisation as the second signer name.
inline CProcessApi::ProcessAttributes SignedLaunchAttributes(int fd, uint32_t argIndex, bool organizationToo)
{
    CProcessApi::ProcessAttributes attributes;
    attributes.verifySignature = true;
    attributes.verifyArgIndex = argIndex;
    attributes.signerName = kSignerId;
    if (organizationToo)
        attributes.alternateSignerName = kSignerOrganization;
    attributes.killDate = kMinimumSigningTime;
    attributes.inheritFd = fd;
    return attributes;
}

}  // namespace ConnectMgrComponents
