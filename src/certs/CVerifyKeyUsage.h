// Key-usage filters: a comma-separated list of single digits, each naming
// one usage bit (8 digitalSignature ... 1 encipherOnly, 0 decipherOnly). A
// filter requires every usage it lists. Stateless; any thread.
#pragma once

#include <string>

class CVerifyKeyUsage {
public:
    // 0 when every usage of the filter is set in certificateUsage (bits as
    // COpenSSLCertUtils::GetKUFromCert gives them). Empty filter:
    // CERTIFICATE_ERROR_BAD_PARAMETER; certificateUsage 0:
    // CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND; a malformed filter or a
    // missing usage: CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED.
    static unsigned long Verify(std::string filter, unsigned long certificateUsage);
    // The bits the filter names. A malformed item stops the parse with
    // CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED, leaving the bits gathered so far.
    static unsigned long parseKU(std::string filter, unsigned long& usage);
};
