// Certificate enrolment from the connection manager's side: the warning for a
// client certificate about to expire, whether enrolment is needed and whether
// the automatic enrolment applies to the connect host, the get-certificate
// offer in a prompt after certificate authentication failed, and the import
// of the PKCS#12 file the enrolment authority returned.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "CAppLog.h"
#include "CStringUtils.h"
#include "CertObj.h"
#include "CertificateEnrollment.h"
#include "ClientIfcBase.h"
#include "ConnectMgr.h"
#include "HostInitSettings.h"
#include "HostProfile.h"
#include "OperatingMode.h"
#include "ProfileMgr.h"
#include "ReturnCodes.h"
#include "URL.h"
#include "UserPreferences.h"

namespace {
// Shown both as a notice and as an error notice when an import fails.
const char kImportFailed[] = "Certificate Enrollment - Certificate import has failed.";

// The enrolment section of the host's profile; null without one.
CertificateEnrollment* enrollmentOf(ProfileMgr* profiles, const std::string& host)
{
    if (profiles == nullptr)
        return nullptr;
    // Without host-init settings for the host there is no enrolment section, and null is returned.
    HostInitSettings* settings = profiles->getHostInitSettings(host, false);
    return settings != nullptr ? settings->getCertificateEnrollment() : nullptr;
}
}  // namespace

bool ConnectMgr::isCertExpiringWithinThreshold(CertObj* cert, int64_t& days)
{
    if (cert == nullptr)
        return false;
    // days is written before any check, so callers get the count even when false is returned.
    days = cert->getDaysUntilExpired();
    // An expired certificate is outside the threshold: renewal is handled by the
    // failed-authentication path, not by this warning.
    if (days < 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "CertObj::getDaysUntilExpired: %" PRId64 ". Certificate is expired",
                      days);
        return false;
    }
    const CertificateEnrollment* enrollment = enrollmentOf(getProfileMgr(), m_clientIfc.getDefaultHostName());
    if (enrollment == nullptr)
        return false;
    // The threshold is inclusive: with a threshold of 30, 30 days left gives true and 31 gives
    // false.
    return days <= static_cast<int64_t>(enrollment->GetExpirationThreshold());
}

void ConnectMgr::warnClientCertExpiry(CertObj* cert)
{
    int64_t days = 0;
    if (cert == nullptr || !isCertExpiringWithinThreshold(cert, days))
        return;
    const CertificateEnrollment* enrollment = enrollmentOf(getProfileMgr(), m_clientIfc.getDefaultHostName());
    // With an enrolment authority the certificate is renewed automatically.
    if (enrollment == nullptr || enrollment->HasSCEPData())
        return;
    char number[10];
    snprintf(number, sizeof(number), "%" PRId64, days);
    errorNotice(std::string("Your VPN client certificate will expire in ") + number + " days.", false);
}

bool ConnectMgr::displayGetCertFromExpirationThreshold()
{
    int64_t days = 0;
    // Offered only when a client certificate is required and present, its authentication has not
    // failed, and it is within the threshold.
    return m_connectIfcData.m_bClientAuthCertNeeded && m_connectIfcData.hasClientAuthCert() &&
           !m_connectIfcData.m_bCertAuthFailed &&
           isCertExpiringWithinThreshold(m_connectIfcData.getClientAuthCert(), days);
}

bool ConnectMgr::needsCertEnrollment()
{
    // Management-tunnel clients never enrol.
    if (m_clientIfc.isOperatingMode(OM_MGMT_TUNNEL_CLIENT))
        return false;
    std::string host = getConnectHost();
    // For a group URL the host part alone names the profile entry whose enrolment settings apply.
    if (isConnectHostAGroupURL())
        host = URL(host).m_host;
    // Enrolment is needed only after certificate authentication failed, in this connect or as
    // recorded in the connection data.
    if (!m_bCertAuthFailedThisConnect && !m_connectIfcData.m_bCertAuthFailed)
        return false;
    const CertificateEnrollment* enrollment = enrollmentOf(getProfileMgr(), host);
    return enrollment != nullptr && enrollment->HasSCEPData();
}

bool ConnectMgr::isConnectHostAGroupURL()
{
    const std::string host = getConnectHost();
    if (host.empty())
        return false;
    ProfileMgr* profiles = getProfileMgr();
    // A name the profile maps to a different address is a profile entry, not a URL with a group
    // path.
    if (profiles != nullptr && profiles->GetHostAddressFromName(host) != host)
        return false;
    // A host without a path parses with an empty location.
    const std::string location = URL(host).m_location;
    // "host/sales" has a path and counts as a group URL; a location of "/" alone does not.
    return !location.empty() && location != "/";
}

bool ConnectMgr::ShouldAutoSCEPEnroll(bool clearDefaultGroup)
{
    if (!needsCertEnrollment())
        return false;
    ProfileMgr* profiles = getProfileMgr();
    if (profiles == nullptr)
        return false;
    const std::string connectHost = getConnectHost();
    const HostProfile* entry = profiles->getHostProfile(connectHost);
    UserPreferences* preferences = getUserPreferences();

    std::string candidate;
    std::string automaticHost;
    if (entry != nullptr) {
        // The candidate is the entry's address plus its group, or the user's default group when
        // the entry has none; for address "gw.corp" and group "eng" it is "gw.corp/eng".
        candidate = entry->getHostAddress();
        std::string group = entry->getUserGroup();
        if (group.empty() && preferences != nullptr)
            group = preferences->getDefaultGroup();
        if (!group.empty())
            candidate += "/" + group;
        automaticHost = entry->getAutomaticSCEPHost();
    }
    // The profile entry's automatic host wins; only when it is empty, or there is no entry, are
    // the host's enrolment settings asked, and without them no automatic enrolment happens.
    if (automaticHost.empty()) {
        const std::string settingsHost = isConnectHostAGroupURL() ? URL(connectHost).m_host : connectHost;
        const CertificateEnrollment* enrollment = enrollmentOf(profiles, settingsHost);
        if (enrollment == nullptr)
            return false;
        automaticHost = enrollment->GetAutomaticSCEPHost();
    }

    const std::string automaticLower = CStringUtils::toLower(automaticHost);
    // The match ignores case: an automatic host of "GW.corp/Eng" applies to the candidate
    // "gw.corp/eng" and also to a connect host written the same way.
    const bool applies = automaticLower == CStringUtils::toLower(candidate) ||
                         automaticLower == CStringUtils::toLower(connectHost);
    // When enrolment applies and the caller asks for it, the stored default group is cleared and
    // saved.
    if (applies && clearDefaultGroup && preferences != nullptr) {
        preferences->setDefaultGroup(std::string());
        preferences->storeAutomaticPreferences();
    }
    return applies;
}

void ConnectMgr::updateConnectPromptForManualSCEP(const std::string& host, ConnectPromptInfo& prompt)
{
    const CertificateEnrollment* enrollment = enrollmentOf(getProfileMgr(), host);
    if (enrollment == nullptr || !enrollment->HasSCEPData() || !enrollment->GetDisplayGetCertButton())
        return;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Found SCEP profile data, enabling get cert button");
    // The enrolment CA reference is cleared before the prompt offers the get-certificate button.
    m_connectIfcData.setEnrollmentCAHref(std::string());
    prompt.setHasEnrollmentCA(true);
}

// Only the manual import is ever asked for here; the flag is kept for the
// interface and ignored.
void ConnectMgr::processCertImport(bool)
{
    if (m_pLocalRequest == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "No Certificate request to process.");
        return;
    }
    // The store copies the passwords only for the call; the copies are wiped here.
    SecureString<std::string> importPassword(m_pLocalRequest->m_importPassword);
    SecureString<std::string> storePassword(m_pLocalRequest->m_certStorePassword);
    std::unique_ptr<CertObj> imported(new CertObj(const_cast<unsigned char*>(m_pLocalRequest->m_pPkcs12Data),
                                                  m_pLocalRequest->m_pkcs12DataLength, importPassword,
                                                  storePassword, CERT_STORE_IMPORTABLE_MASK));
    // The import result is read from the new object; whatever it is, the object is freed on
    // leaving unless the import succeeded.
    const unsigned int rc = static_cast<unsigned int>(imported->GetLastResult());

    // The container itself refuses a wrong file password before any store
    // sees it: that is a wrong PKCS#12 password too, not a failed import.
    const bool badFilePassword = rc == CERTSTORE_ERROR_BAD_PKCS12_PASSWORD || rc == CERTPKCS12_ERROR_BAD_PASSWORD;
    if (badFilePassword || rc == CERTSTORE_ERROR_BAD_PASSWORD) {
        // The request stays pending: the answer fills its passwords and the
        // same reply is processed again.
        ConnectPromptInfo prompt = getCertPasswordRequestPrompts(badFilePassword);
        // State 0 keeps the request pending, so the prompt's answer can run the import again.
        m_pLocalRequest->m_state = 0;
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Unable to import certificate, store has password, prompting user.");
        m_connectIfcData.setUserPromptDisplayed();
        m_clientIfc.setUserPrompt(prompt);
        return;
    }
    if (rc != 0) {
        m_clientIfc.notice(kImportFailed, MsgType_Info);
        errorNotice(kImportFailed, false);
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::processCertImport", rc);
        // Any other failure drops the request, so a later call finds nothing to process.
        delete m_pLocalRequest;
        m_pLocalRequest = nullptr;
        return;
    }

    m_clientIfc.setLastVpnError(VPNErrorNone);
    CertObj* cert = imported.get();
    // Ownership moves to m_importedCerts, while cert stays a valid raw pointer to the same object
    // for the connection data and the thumbprint.
    m_importedCerts.push_back(std::move(imported));
    m_connectIfcData.setClientAuthCert(cert);
    UserPreferences* preferences = getUserPreferences();
    if (preferences != nullptr)
        preferences->setClientCertThumbprint(cert->getCertThumbprint());
    delete m_pLocalRequest;
    m_pLocalRequest = nullptr;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Certificate successfully imported. Attempting to Establish VPN.");
    m_clientIfc.notice("Certificate successfully imported. Establishing VPN...", MsgType_Info);
    // The active flag is cleared before a new connect to the host fragment of the current URL; a
    // refused connect only warns, the imported certificate stays in use.
    setConnectRequestActive(false);
    if (!connectRequest(URL(m_connectIfcData.getURL()).getHostFragment(), m_clientIfc.isUsingEventModel(), true)) {
        const char refused[] = "Unable to establish connection with newly imported Certificate.";
        m_clientIfc.notice(refused, MsgType_Warn);
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s", refused);
    }
}
