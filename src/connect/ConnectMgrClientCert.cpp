// Client certificates: the ordered candidate list for the connect host, the
// next candidate after a rejection, the end of certificate authentication,
// the server-certificate pins, the certificate the gateway accepted, the
// client's half of multiple-certificate authentication and the certificate
// password prompts.
#include <algorithm>
#include <cstring>

#include "CAppLog.h"
#include "CCertificateInfoTlv.h"
#include "CConfigCookie.h"
#include "CInstanceSmartPtr.h"
#include "CertObj.h"
#include "CertificateMatch.h"
#include "ClientIfcBase.h"
#include "ConnectMgr.h"
#include "HostInitSettings.h"
#include "HostProfile.h"
#include "MsgCatalog.h"
#include "OperatingMode.h"
#include "PreferenceMgr.h"
#include "ProfileMgr.h"
#include "PromptEntry.h"
#include "ReturnCodes.h"
#include "UserPreferences.h"
#include "XmlAggAuthMgr.h"
#include "XmlHierarchicalMgr.h"

namespace {

// Builds the client-certificate candidates for a host from its certificate-match settings, or from
// default key-usage and clientAuth filters when it has none, orders them by store type and keeps
// them in m_clientCertList. nextClientCert walks that list and drops null and invalid entries; the
// SSL, IPsec and multiple-certificate selectors all draw from it and record their pick in
// m_connectIfcData, and the SSL and IPsec selectors also save its thumbprint in user preferences.
// When the SSL path finds the list empty, certAuthHasFailed clears the chosen certificate and the
// saved thumbprints. The multiple-certificate reply holds a record for the first certificate and,
// when a second one is given, a record signed with it; a bad password on that signature raises the
// certificate password prompt.
constexpr size_t kFilterTextMax = 511;

// Rank of a store type in the candidate order: machine stores first, the
// machine smartcard store after the other machine stores, everything else
// last. A rank is a total preorder, so the sort is well defined also for
// candidates of equal rank, which keep their listed order.
int storeRank(uint32_t storeType)
{
    // Example: a file-machine certificate ranks 0, a machine smartcard certificate 1 and a
    // user-store certificate 2, so the sort lists them in that order.
    switch (storeType) {
    case CERT_STORE_MSCAPI_MACHINE:
    case CERT_STORE_FILE_MACHINE:
    case CERT_STORE_MAC_SYSTEM:
        return 0;
    case CERT_STORE_MSCAPI_SCARD_MACHINE:
        return 1;
    default:
        return 2;
    }
}

// Copies at most 511 bytes and always writes the terminator, so the 512-byte field stays a C
// string; longer text is cut off without a warning.
void copyFilterText(char (&target)[512], const std::string& text)
{
    const size_t length = std::min(text.size(), kFilterTextMax);
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

// The result is whatever the catalog lookup writes into an initially empty string.
std::string translatedCertText(const char* text)
{
    std::string out;
    MsgCatalog::getMessage(text, out);
    return out;
}

}  // namespace

// ---- The candidate list -----------------------------------------------------------

void ConnectMgr::resetCertRegistration(const std::string& host)
{
    // Zeroing leaves every filter field not set below as an empty string and both match-only flags
    // false.
    CERT_ENTRY filter;
    std::memset(&filter, 0, sizeof(filter));

    ProfileMgr* profiles = getProfileMgr();
    // Missing host settings and a host without a certificate match both take the default filter
    // branch.
    const HostInitSettings* settings = profiles != nullptr ? profiles->getHostInitSettings(host, false) : nullptr;
    const CertificateMatch* match = settings != nullptr ? settings->m_pCertificateMatch : nullptr;
    if (match != nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "%s", match->dump().c_str());
        copyFilterText(filter.keyUsageFilter, match->getFormattedMatchKey());
        copyFilterText(filter.extKeyUsageFilter, match->getFormattedExtendedMatchKey());
        copyFilterText(filter.distNameFilter, match->getFormattedDistinguishedName());
        copyFilterText(filter.templateIdFilter, match->getFormattedTemplateIdentifierMatching());
        filter.matchOnlyWithExtKeyUsage = match->isMatchOnlyCertsWithEKU();
        filter.matchOnlyWithKeyUsage = match->isMatchOnlyCertsWithKU();
    } else {
        copyFilterText(filter.keyUsageFilter, "8");
        copyFilterText(filter.extKeyUsageFilter, "clientAuth");
    }

    // If the preference manager is unavailable, the method returns before anything is cleared, so
    // the previous list and chosen certificates stay as they were.
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return;
    }
    // The "All" store group stays in use when the preference cannot be read.
    std::string storeGroup = "All";
    std::string value;
    const unsigned long rc = preferences->getPreferenceValue(CertificateStoreMac, value);
    if (rc != 0)
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "PreferenceMgr::getPreferenceValue", rc, "%s",
                       "CertificateStoreMac");
    else
        storeGroup = value;

    // A new listing frees the objects of the previous one: the record must
    // not keep pointers into it.
    m_connectIfcData.clearClientAuthCert();
    m_connectIfcData.clearAggAuthClientCert();
    m_clientCertList.clear();
    // The store's listing goes through setClientCertList, so the ranked order replaces the order
    // the store returned.
    setClientCertList(m_apiCert.getCertList(&filter, storeGroup, m_connectIfcData.m_protocolType,
                                            m_connectIfcData.m_ikeAuthMethod,
                                            m_clientIfc.isOperatingMode(OM_MGMT_TUNNEL_CLIENT)));
}

void ConnectMgr::setClientCertList(const std::list<CertObj*>& certs)
{
    // A null entry gets the last rank so it sorts to the back; nextClientCert discards it later.
    std::vector<std::pair<int, CertObj*>> ranked;
    ranked.reserve(certs.size());
    for (CertObj* cert : certs)
        ranked.emplace_back(cert != nullptr ? storeRank(cert->GetStoreType()) : 2, cert);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const std::pair<int, CertObj*>& a, const std::pair<int, CertObj*>& b) {
                         return a.first < b.first;
                     });
    m_clientCertList.clear();
    for (const auto& entry : ranked)
        m_clientCertList.push_back(entry.second);
}

// With consume false the valid certificate stays at the front, so a peek followed by a get returns
// the same object. Invalid entries ahead of it are removed in both modes, so a peek can shorten
// the list.
CertObj* ConnectMgr::nextClientCert(bool consume)
{
    // Invalid certificates at the front are dropped in either mode.
    while (!m_clientCertList.empty()) {
        CertObj* cert = m_clientCertList.front();
        if (cert == nullptr) {
            m_clientCertList.pop_front();
            continue;
        }
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "%s", cert->toString().c_str());
        if (cert->isCertificateValid()) {
            if (consume)
                m_clientCertList.pop_front();
            return cert;
        }
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Certificate not valid, getting next.");
        m_clientCertList.pop_front();
    }
    return nullptr;
}

CertObj* ConnectMgr::getNextClientCert() { return nextClientCert(true); }

CertObj* ConnectMgr::peekNextClientCert() { return nextClientCert(false); }

// ---- Choosing a certificate ---------------------------------------------------------

void ConnectMgr::getCertForSslProtocol(ConnectPromptInfo& prompt)
{
    // The recorded error is the current certificate's own error, the generic certificate error
    // when that certificate reports none, or the no-certificate error when nothing was chosen yet.
    CertObj* current = m_connectIfcData.getClientAuthCert();
    VPNError error = VPNErrorNoClientCertificate;
    if (current != nullptr) {
        error = current->getCertificateError();
        if (error == VPNErrorNone)
            error = VPNErrorCertificate;
    }
    m_clientIfc.setLastVpnError(error);

    // A non-empty list of only invalid entries passes this check; nextClientCert then returns
    // null, the chosen certificate is set to null and a restart is still requested.
    if (m_clientCertList.empty()) {
        certAuthHasFailed(prompt);
        return;
    }
    CertObj* next = nextClientCert(true);
    m_connectIfcData.setClientAuthCert(next);
    if (next != nullptr) {
        UserPreferences* preferences = getUserPreferences();
        if (preferences != nullptr)
            preferences->setClientCertThumbprint(next->getCertThumbprint());
    }
    // Setting the restart flag makes the connection start over with the newly chosen certificate.
    m_connectIfcData.m_bRestartConnect = true;
    if (m_connectIfcData.hasPXDData())
        m_connectIfcData.clearPXDData();
}

// An empty list leaves the chosen certificate unchanged, while a list of only invalid entries sets
// it to null.
void ConnectMgr::getCertForIpsecProtocol()
{
    if (m_clientCertList.empty())
        return;
    CertObj* cert = nextClientCert(true);
    m_connectIfcData.setClientAuthCert(cert);
    if (cert == nullptr)
        return;
    // Putting the certificate back at the front means the list still starts with the current
    // choice, so repeated calls return the same certificate.
    m_clientCertList.push_front(cert);
    UserPreferences* preferences = getUserPreferences();
    if (preferences != nullptr)
        preferences->setClientCertThumbprint(cert->getCertThumbprint());
}

// Before logon, any certificate from a store type different from the first certificate's is
// accepted, or any certificate if there is no first one. Otherwise only a certificate with a
// user-store bit qualifies. Rejected candidates are consumed: with a machine-store first
// certificate before logon, a following candidate from that same store type is popped and skipped.
CertObj* ConnectMgr::getNextAggAuthClientCert()
{
    // The authenticated flag is cleared before searching, so it is false even when no second
    // certificate is found.
    m_connectIfcData.m_bMultiCertAuthenticated = false;
    const bool startBeforeLogon = m_clientIfc.isOperatingMode(OM_START_BEFORE_LOGON);
    CertObj* first = m_connectIfcData.getClientAuthCert();
    for (;;) {
        CertObj* cert = nextClientCert(true);
        if (cert == nullptr)
            return nullptr;
        const uint32_t storeType = cert->GetStoreType();
        const bool acceptable = startBeforeLogon ? (first == nullptr || storeType != first->GetStoreType())
                                                 : (storeType & CERT_STORE_USER_MASK) != 0;
        if (!acceptable)
            continue;
        m_connectIfcData.setAggAuthClientCert(cert);
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "[MCA] called ConnectIfcData:setAggAuthClientCert(), storeType=0x%lx",
                      static_cast<unsigned long>(storeType));
        return cert;
    }
}

void ConnectMgr::certAuthHasFailed(ConnectPromptInfo& prompt)
{
    // Both the per-connect member and the record flag are set, and the saved single and multiple
    // thumbprints are emptied so no old choice is reused.
    m_bCertAuthFailedThisConnect = true;
    m_connectIfcData.m_bCertAuthFailed = true;

    UserPreferences* preferences = getUserPreferences();
    if (preferences != nullptr) {
        preferences->setClientCertThumbprint(std::string());
        preferences->setMultiClientCertThumbprints(std::list<std::string>());
    }
    m_connectIfcData.clearClientAuthCert();

    updateConnectPromptForManualSCEP(m_clientIfc.getDefaultHostName(), prompt);

    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                  "Certificate authentication requested from gateway, no valid certs found in users cert store.");
    m_clientIfc.notice("No valid certificates available for authentication.", MsgType_Warn);

    // Only SSL with aggregate authentication enabled queues the failure document and requests a
    // restart; other protocols only get the notice.
    if (isAggAuthEnabled() && m_connectIfcData.m_protocolType == PROTOCOL_TYPE_SSL) {
        m_connectIfcData.m_aggAuthRequest = m_aggAuth.CreateCertFailXML();
        m_connectIfcData.m_bRestartConnect = true;
    }
}

// This overload also builds a failure document for the caller regardless of protocol, apart from
// any one the first overload stored in the record.
void ConnectMgr::certAuthHasFailed(ConnectPromptInfo& prompt, std::string& request)
{
    certAuthHasFailed(prompt);
    const SecureString<std::string> document = m_aggAuth.CreateCertFailXML();
    request = document;
}

// ---- Pins and the accepted certificate -------------------------------------------------

void ConnectMgr::setConnectionDataCertificatePins(HostProfile& hostProfile)
{
    // Without settings or with pinning disabled the method returns and the record's existing pins
    // are left untouched.
    const std::string host = hostProfile.getHostName();
    ProfileMgr* profiles = getProfileMgr();
    const HostInitSettings* settings = profiles != nullptr ? profiles->getHostInitSettings(host, false) : nullptr;
    if (settings == nullptr || !settings->isEnabled(CertificatePinning))
        return;
    // The profile's pins come first, followed by the host settings' pins; swapping replaces the
    // record's whole previous list.
    std::list<std::string> pins = hostProfile.m_CertificatePinList;
    pins.insert(pins.end(), settings->m_CertificatePinList.begin(), settings->m_CertificatePinList.end());
    m_connectIfcData.m_certificatePins.swap(pins);
}

std::string ConnectMgr::getClientAuthCertHash()
{
    // A non-empty aggregate-auth flag means the hash is read from the configuration XML; otherwise
    // it comes from the config cookie. Every failure returns an empty string.
    if (!m_connectIfcData.m_aggAuthFlag.empty()) {
        long rc = 0;
        const XmlHierarchicalMgr config(rc, m_aggAuth.getConfigStr(), false, true);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "XmlHierarchicalMgr::XmlHierarchicalMgr", rc);
            return std::string();
        }
        const XmlHierarchicalElement* base = config.getDescendant("vpn-base-config", "", "");
        if (base == nullptr) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Profile manifest not present");
            return std::string();
        }
        return base->getDescendantValue("client-cert-hash");
    }
    const std::string& cookie = m_connectIfcData.getConfigCookie();
    if (cookie.empty())
        return std::string();
    CConfigCookie parsed;
    const unsigned long rc = parsed.ParseConfigCookie(cookie);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CConfigCookie::ParseConfigCookie", rc);
        return std::string();
    }
    return parsed.GetCfgCookieValue(QVN_CFG_COOKIE_CH);
}

// ---- Multiple-certificate authentication -------------------------------------------------

bool ConnectMgr::setMultiClientCertRequestMessageData(const std::string& request, XmlAggAuthMgr& reply)
{
    // The request data is stored even when the method then returns false.
    m_connectIfcData.m_multiCertRequestData = request;
    const std::list<std::string> names = reply.getMultiCertHashAlgorithm();
    if (names.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "[MCA] Received <multiple-client-cert-request> message with no <hash-algorithm> element");
        return false;
    }
    for (const std::string& name : names) {
        eHashAlg algorithm = HASH_ALG_NONE;
        // An unrecognized algorithm name is skipped with a warning instead of failing the whole
        // message.
        if (getHashAlgorithmType(name, algorithm) != 0) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "received invalid hash algorithm element %s", name.c_str());
            continue;
        }
        // The strongest choice is taken as the largest enum value, compared against the value
        // already held in the record, which this method does not reset.
        if (algorithm > m_connectIfcData.m_hashAlgorithm) {
            m_connectIfcData.m_hashAlgorithm = algorithm;
            m_connectIfcData.m_hashAlgorithmName = name;
        }
    }
    if (m_connectIfcData.m_hashAlgorithm == HASH_ALG_NONE) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "[MCA] Received <multiple-client-cert-request> message with no valid <hash-algorithm> elements");
        return false;
    }
    return true;
}

long ConnectMgr::createMultiCertAuthReplyXML(CertObj* secondCert, std::string& document)
{
    // The first certificate record only states that the certificate went over the protocol and
    // which store holds it; only the second record carries a signature.
    CertObj* first = m_connectIfcData.getClientAuthCert();
    if (first == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "[MCA] First certificate for multiple certificate authentication not found.");
        return CONNECTMGR_ERROR_NO_CLIENT_AUTH_CERT_AVAILABLE;
    }
    CCertificateInfoTlv firstRecord;
    long rc = firstRecord.SetCertExchangedViaProtocol(true);
    if (rc == 0)
        rc = firstRecord.SetCertStoreMultiCertAuth(getMultiClientCertStoreId(first->GetStoreType()));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertificateInfoTlv::SetCertStoreMultiCertAuth", rc);
        return rc;
    }
    // The list holds pointers to these local records, so it is valid only for the rest of this
    // call.
    AggAuth::CertInfoList records;
    records.push_back(&firstRecord);

    CCertificateInfoTlv secondRecord;
    if (secondCert != nullptr) {
        std::string signature;
        rc = m_connectIfcData.HashAndSignMultiCertRequestData(secondCert, signature);
        // A bad password raises the password prompt, then returns that error without building a
        // reply.
        if (rc == static_cast<long>(CERTIFICATE_ERROR_BAD_PASSWORD)) {
            promptForCertPassword();
            return rc;
        }
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfcData::HashAndSignMultiCertRequestData", rc);
            return rc;
        }
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "[MCA] Successfully signed Multiple Certificate Authentication data with 2nd certificate");
        const unsigned long infoRc =
            secondCert->GetCertificateInfo(secondRecord, getMultiClientCertStoreId(secondCert->GetStoreType()),
                                           m_connectIfcData.m_hashAlgorithmName, signature, true);
        if (infoRc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CertObj::GetCertificateInfo", infoRc);
            return static_cast<long>(infoRc);
        }
        records.push_back(&secondRecord);
    }

    SecureString<std::string> reply;
    // The reply carries no answers, only the certificate records.
    m_aggAuth.CreateAuthReplyXML(AggAuth::AnswerList(), reply, &records);
    document = reply;
    return 0;
}

std::string ConnectMgr::getMultiClientCertStoreId(uint32_t storeType)
{
    // Example: a store type with any machine-mask bit set gives "1M"; all other store types, zero
    // included, give "1U".
    return (storeType & CERT_STORE_MACHINE_MASK) != 0 ? "1M" : "1U";
}

// ---- Password prompts -----------------------------------------------------------------------

void ConnectMgr::promptForCertPassword()
{
    // Any pending local request is freed before the password request replaces it, starting at
    // state 0.
    delete m_pLocalRequest;
    m_pLocalRequest = new LocalRequest(LocalRequest::CERTIFICATE_PASSWORD);
    m_pLocalRequest->m_state = 0;
    ConnectPromptInfo prompt = getCertPasswordRequestPrompts(false);
    m_connectIfcData.setUserPromptDisplayed();
    m_clientIfc.setUserPrompt(prompt);
}

// Import mode uses the import password tag, an Import button and the import prompt type; store
// mode uses the store password tag, the credentials prompt type and the default submit button.
ConnectPromptInfo ConnectMgr::getCertPasswordRequestPrompts(bool import)
{
    ConnectPromptInfo prompt(translatedCertText("Connect"));
    const std::string name = import ? PasswordTag : CertStorePswdTag;
    prompt.addPromptEntry(
        new PromptEntry(name, translatedCertText("Password"), Prompt_Password, std::string(), std::map<std::string, std::string>()));
    if (import) {
        prompt.setMessage(translatedCertText("Please enter the password for certificate import."));
        prompt.setSubmitButtonName(translatedCertText("Import"));
        prompt.setConnectPromptType(ConnectPrompt_CertificateImport);
    } else {
        prompt.setMessage(translatedCertText("Please enter your Certificate store password."));
        prompt.setConnectPromptType(ConnectPrompt_Credentials);
    }
    return prompt;
}

// Always returns false.
bool ConnectMgr::getUserCertSelectPrompt() { return false; }
