// Reading of a certificate-information record carried as one value item of
// a message (start parameters, user authentication, downloader arguments).
#pragma once

#include "CCertificateInfoTlv.h"
#include "CIPCTLV.h"

class CertificateInfoItem {
public:
    // Loads the first item of `type` into `info` with Deserialize. Every
    // failure is logged (importance E) for `function`: an absent item gives
    // TLV_ERROR_NO_ATTRIBUTE under `getInfoCallee`, a bad record the code of
    // Deserialize.
    static long Read(const CIPCTLV& message, unsigned int type, CCertificateInfoTlv& info, const char* function,
                     const char* getInfoCallee);
};
