/*
 * Parses a filter into a list of heap-allocated CVerifyTIRuleContext rules, checks the certificate
 * against all of them and frees them. parseTIFilter starts a new rule at each item that holds an
 * operator, and adds items without one as further values of the latest rule. checkFilters requires
 * every rule to be met. Verify always ends with clearFilters, whatever the outcome.
 */
#include "CVerifyTemplateIdentifier.h"

#include "CAppLog.h"
#include "CStringUtils.h"
#include "CertFilterItems.h"
#include "ReturnCodes.h"

unsigned long CVerifyTemplateIdentifier::parseTIFilter(const char* filter, std::list<CVerifyTIRuleContext*>& rules)
{
    if (filter == nullptr) {
        return TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER;
    }
    std::list<std::string> items = SplitCertFilterItems(filter);
    // Nothing after the last comma (or an empty filter) simply ends the list.
    if (items.back().empty()) {
        items.pop_back();
    }
    CVerifyTIRuleContext* current = nullptr;
    for (const std::string& item : items) {
        // An empty item within the list, as in "a=,,b", stops the parse with TUNNEL_SCOPE_DEFINED.
        // Rules already built stay in the list for the caller to free.
        if (item.empty()) {
            return TUNNELSCOPESTATUS_ERROR_TUNNEL_SCOPE_DEFINED;
        }
        if (CVerifyTIRuleContext::HasConditional(item)) {
            long result = 0;
            CVerifyTIRuleContext* rule =
                new CVerifyTIRuleContext(result, CStringUtils::removeLeadingAndTrailingWhitespacesA(item));
            if (result != 0) {
                // A rule that failed to parse is freed here and never enters the list.
                delete rule;
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CVerifyTIRuleContext::CVerifyTIRuleContext",
                           static_cast<unsigned int>(result));
                return static_cast<unsigned long>(result);
            }
            rules.push_back(rule);
            current = rule;
        } else if (current == nullptr) {
            VLM_LOG_RC(Logging::IMPORTANCE_INFO, "CVerifyTIRuleContext::AddRuleValue",
                       TUNNELSCOPESTATUS_ERROR_NULL_POINTER);
            return TUNNELSCOPESTATUS_ERROR_NULL_POINTER;
        } else {
            // The item is not empty here, so AddRuleValue always returns 0.
            current->AddRuleValue(item);
        }
    }
    return 0;
}

unsigned long CVerifyTemplateIdentifier::checkFilters(std::list<CVerifyTIRuleContext*>& rules,
                                                      const X509* certificate)
{
    if (certificate == nullptr || rules.empty()) {
        return TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER;
    }
    for (CVerifyTIRuleContext* rule : rules) {
        if (rule == nullptr) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Context cannot be null when checking filters");
            return TUNNELSCOPESTATUS_ERROR_NULL_POINTER;
        }
        // Rules are combined with AND: the first code other than 0 is returned and later rules are
        // not checked.
        unsigned long rc = rule->CheckRule(certificate);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

void CVerifyTemplateIdentifier::clearFilters(std::list<CVerifyTIRuleContext*>& rules)
{
    for (CVerifyTIRuleContext* rule : rules) {
        delete rule;
    }
    rules.clear();
}

unsigned long CVerifyTemplateIdentifier::Verify(const char* filter, const X509* certificate)
{
    if (filter == nullptr || certificate == nullptr) {
        return TUNNELSCOPESTATUS_ERROR_BAD_PARAMETER;
    }
    std::list<CVerifyTIRuleContext*> rules;
    unsigned long rc = parseTIFilter(filter, rules);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CVerifyTemplateIdentifier::parseTIFilter", static_cast<unsigned int>(rc));
    } else {
        rc = checkFilters(rules, certificate);
        // A certificate that simply does not match is an expected result and is not logged as an
        // error.
        if (rc != 0 && rc != TUNNELSCOPESTATUS_ERROR_TUNNEL_SCOPE_UNDEFINED) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CVerifyTemplateIdentifier::checkFilters",
                       static_cast<unsigned int>(rc));
        }
    }
    // Also frees the rules that a failed parse left in the list.
    clearFilters(rules);
    return rc;
}
