// Template-identifier filters: comma-separated rules VALUE OPERATOR
// ("=" prefix, "!" no prefix, ">" contains), each optionally followed by
// further values; a certificate meets the filter when every rule is met by
// one of its values. Codes are those of the TUNNELSCOPESTATUS_ module.
// Stateless apart from the one-time extension registration; any thread.
#pragma once

#include <openssl/x509.h>

#include <list>

#include "CVerifyTIRuleContext.h"

class CVerifyTemplateIdentifier {
public:
    // 0 when the certificate meets the filter; TUNNEL_SCOPE_UNDEFINED when it
    // does not; other codes for a malformed filter or bad input (an empty
    // filter has no rules: BAD_PARAMETER).
    static unsigned long Verify(const char* filter, const X509* certificate);
    // Appends the rules of the filter; the caller releases them with
    // clearFilters, also after a failure. A trailing comma is allowed.
    static unsigned long parseTIFilter(const char* filter, std::list<CVerifyTIRuleContext*>& rules);
    // 0 when every rule is met; the first unmet rule gives TUNNEL_SCOPE_UNDEFINED.
    static unsigned long checkFilters(std::list<CVerifyTIRuleContext*>& rules, const X509* certificate);
    // Deletes every rule and empties the list.
    static void clearFilters(std::list<CVerifyTIRuleContext*>& rules);
};
