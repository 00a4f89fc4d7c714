/*
 * Turns a key-usage filter into a bit mask and checks that a certificate's usage bits contain
 * every bit of it. Verify checks its inputs first, then calls parseKU and compares the two masks.
 */
#include "CVerifyKeyUsage.h"

#include "CAppLog.h"
#include "CertFilterItems.h"
#include "ReturnCodes.h"

unsigned long CVerifyKeyUsage::parseKU(std::string filter, unsigned long& usage)
{
    if (filter.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    usage = 0;
    for (const std::string& item : SplitCertFilterItems(filter)) {
        // Items are not trimmed and must be exactly one digit from 0 to 8, so " 8" or "10" fails.
        if (item.size() != 1 || item[0] < '0' || item[0] > '8') {
            return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED;
        }
        int digit = item[0] - '0';
        // Digit d sets bit d-1 and digit 0 sets 0x8000; for example "8,1,0" gives 0x80 | 0x1 |
        // 0x8000 = 0x8081.
        usage |= (digit == 0) ? 0x8000ul : (1ul << (digit - 1));
    }
    return 0;
}

unsigned long CVerifyKeyUsage::Verify(std::string filter, unsigned long certificateUsage)
{
    if (filter.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Required Key Usage is empty");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    if (certificateUsage == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "No certificate Key Usage");
        return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND;
    }
    unsigned long required = 0;
    unsigned long rc = parseKU(filter, required);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CVerifyKeyUsage::parseKU", rc);
        return rc;
    }
    // The AND keeps only the required bits the certificate has. Required 0x81 against usage 0x80
    // gives 0x80, which is not 0x81, so the check fails.
    if ((required & certificateUsage) != required) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Key usage verification failed");
        return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED;
    }
    return 0;
}
