// Distinguished-name filters: comma-separated rules NAME OPERATOR VALUE
// (operators "!*", "!", "=", "*"), each optionally followed by further
// values; a certificate meets the filter when every rule is met by one of
// its values. Stateless; any thread.
#pragma once

#include <openssl/x509.h>

#include <list>
#include <string>

#include "CVerifyDNRuleContext.h"

class CVerifyDistName {
public:
    // 0 when the certificate meets the filter; CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED
    // when it does not or the filter is malformed (not logged here); other codes
    // for bad input.
    static unsigned long Verify(const char* filter, const X509* certificate);
    // Appends the rules of the filter; the caller releases them with
    // clearFilters, also after a failure (rules parsed before it stay).
    static unsigned long parseDNFilter(const char* filter, std::list<CVerifyDNRuleContext*>& rules);
    // 0 when every rule is met; the first unmet rule gives VERIFY_DISTNAME_FAILED.
    static unsigned long checkFilters(std::list<CVerifyDNRuleContext*>& rules, const X509* certificate);
    // Deletes every rule and empties the list.
    static void clearFilters(std::list<CVerifyDNRuleContext*>& rules);
};
