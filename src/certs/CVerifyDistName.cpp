/*
 * Checks a certificate against a distinguished-name filter. The filter's items become a list of
 * heap-allocated rules, every rule must pass, and the list is freed afterwards. An item that holds
 * an operator starts a new rule; a plain item adds another value to the rule before it.
 */
#include "CVerifyDistName.h"

#include "CAppLog.h"
#include "CertFilterItems.h"
#include "ReturnCodes.h"

unsigned long CVerifyDistName::parseDNFilter(const char* filter, std::list<CVerifyDNRuleContext*>& rules)
{
    if (filter == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    CVerifyDNRuleContext* current = nullptr;
    // Example: the items "CN=a", "b", "O*x" give two rules, CN equal to a or b, and O containing
    // x.
    for (const std::string& item : SplitCertFilterItems(filter)) {
        if (item.empty()) {
            // An empty item fails the whole filter without being logged here.
            return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
        }
        if (CVerifyDNRuleContext::HasConditional(item)) {
            long result = 0;
            CVerifyDNRuleContext* rule = new CVerifyDNRuleContext(result, item);
            // On failure only the new rule is deleted. Rules already pushed stay in the list, and
            // the caller frees them.
            if (result != 0) {
                delete rule;
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CVerifyDNRuleContext::CVerifyDNRuleContext",
                           static_cast<unsigned int>(result));
                return static_cast<unsigned long>(result);
            }
            rules.push_back(rule);
            current = rule;
        } else if (current != nullptr) {
            // The item is non-empty at this point, so AddRuleValue cannot reject it and its result
            // is not checked.
            current->AddRuleValue(item);
        }
        // A value before the first rule has nothing to belong to and is dropped.
    }
    // A filter made only of plain values, with no rule, gives NULL_POINTER.
    return current == nullptr ? CERTIFICATE_ERROR_NULL_POINTER : 0;
}

unsigned long CVerifyDistName::checkFilters(std::list<CVerifyDNRuleContext*>& rules, const X509* certificate)
{
    if (certificate == nullptr || rules.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // Rules are combined with AND, and the code of the first failing rule is returned.
    for (CVerifyDNRuleContext* rule : rules) {
        if (rule == nullptr) {
            return CERTIFICATE_ERROR_NULL_POINTER;
        }
        unsigned long rc = rule->CheckRule(certificate);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

void CVerifyDistName::clearFilters(std::list<CVerifyDNRuleContext*>& rules)
{
    for (CVerifyDNRuleContext* rule : rules) {
        delete rule;
    }
    rules.clear();
}

unsigned long CVerifyDistName::Verify(const char* filter, const X509* certificate)
{
    if (filter == nullptr || certificate == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::list<CVerifyDNRuleContext*> rules;
    unsigned long rc = parseDNFilter(filter, rules);
    if (rc != 0) {
        // VERIFY_DISTNAME_FAILED is the ordinary no-match answer and is not logged here.
        if (rc != CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CVerifyDistName::parseDNFilter", static_cast<unsigned int>(rc));
        }
    } else {
        rc = checkFilters(rules, certificate);
        if (rc != 0 && rc != CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CVerifyDistName::checkFilters", static_cast<unsigned int>(rc));
        }
    }
    // Runs after both success and failure, so it also frees rules that parseDNFilter pushed before
    // it failed.
    clearFilters(rules);
    return rc;
}
