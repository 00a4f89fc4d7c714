// Operations of the connection manager whose work is not built yet. Each
// answers "not available" and says what is missing; the interface is final.
#include "CAppLog.h"
#include "CCEvent.h"
#include "CertObj.h"
#include "ClientIfcBase.h"
#include "ConnectMgr.h"
#include "OperatingMode.h"
#include "ReturnCodes.h"
#include "VPNState.h"

namespace {
// Logs the operation name and returns CONNECTMGR_ERROR_NOT_IMPLEMENTED.
long notAvailable(const char* operation)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s is not available.", operation);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}
// An agent message taken and dropped: there is nothing to answer it with yet.
long notAnswered(const char* operation)
{
    // Returns 0, so the caller treats the agent's message as handled even though no answer is
    // sent.
    VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s is not available; the agent's message is not answered.",
                  operation);
    return 0;
}
}  // namespace

// The module handle and the PXD function pointers start null, and nothing in this file assigns
// them.
void* ConnectMgr::sm_PXDMod = nullptr;
ConnectMgr::PxdInitFn ConnectMgr::sm_pxd_init = nullptr;
ConnectMgr::PxdSetArgFn ConnectMgr::sm_pxd_setarg = nullptr;
ConnectMgr::PxdPreloginFn ConnectMgr::sm_pxd_prelogin = nullptr;
ConnectMgr::PxdRunFn ConnectMgr::sm_pxd_run = nullptr;
ConnectMgr::PxdFreeFn ConnectMgr::sm_pxd_free = nullptr;

// ---- Browser sign-on ---------------------------------------------------------------------------
// Missing: session ids, browser launch, the poll cycle and the sign-on logout.
long ConnectMgr::generateSsoSessionId() { return notAvailable("ConnectMgr::generateSsoSessionId"); }
long ConnectMgr::generateSsoSessionIdHash() { return notAvailable("ConnectMgr::generateSsoSessionIdHash"); }
// Both URL getters return an empty string, so no sign-on URL is ever produced here.
std::string ConnectMgr::getSsoLoginUrl(ConnectPromptInfo&) { return std::string(); }
std::string ConnectMgr::getSsoLogoutUrl() { return std::string(); }
long ConnectMgr::launchDefaultBrowser(const std::string&) { return notAvailable("ConnectMgr::launchDefaultBrowser"); }
long ConnectMgr::resendAuthPollRequest() { return notAvailable("ConnectMgr::resendAuthPollRequest"); }
// The SSO logout does nothing, so the callers that cancel an authentication after it only do the
// cancel.
void ConnectMgr::handleSsoLogout() {}
void ConnectMgr::setExternalSSOLogoutUrlFromAgent(const std::string&) {}

// ---- Posture assessment ---------------------------------------------------------------------------------
// Missing: the posture stub and library.
bool ConnectMgr::processPXDData() { return false; }
bool ConnectMgr::launchPXDStub() { return false; }
std::string ConnectMgr::getPXDCacheDir() { return std::string(); }
std::string ConnectMgr::getPxdUpdateTextPath() { return std::string(); }
std::string ConnectMgr::getPXDInstalledVersion() { return std::string(); }
long ConnectMgr::getPXDAvailableVersion(std::string&) { return notAvailable("ConnectMgr::getPXDAvailableVersion"); }
std::string ConnectMgr::getPxdDllFileInformation() { return std::string(); }
bool ConnectMgr::useCachedPXDStub(std::string, std::string) { return false; }
bool ConnectMgr::launchCachedPXDStub(const std::string&) { return false; }
bool ConnectMgr::launchRemotePXDStub(const std::string&, const std::string&) { return false; }
bool ConnectMgr::doPxdLaunch(const std::string&) { return false; }
bool ConnectMgr::doPxdApiLaunch(const std::string&) { return false; }
bool ConnectMgr::doPXDStubLaunch(const std::string&) { return false; }
std::string ConnectMgr::buildPXDStubCmdLine() { return std::string(); }
void ConnectMgr::freePxdApi(const std::string&) {}
void ConnectMgr::handlePxdApiStateCB(void*, pxd_state*) {}
bool ConnectMgr::bypassPXDVerification() { return false; }
// Nothing is logged here. It returns the PXD error text already stored in m_connectIfcData.
std::string ConnectMgr::logAndRetreivePXDOrProbixErrorText() { return m_connectIfcData.getPxdErrorText(); }
void ConnectMgr::Split(std::string&, std::string&, std::vector<std::string>&) {}

// ---- Downloader -------------------------------------------------------------------------------------------
// Missing: the downloader launch and its arguments answer.
long ConnectMgr::launchDownloader() { return notAvailable("ConnectMgr::launchDownloader"); }
bool ConnectMgr::useCachedDownloader() { return false; }
// Returns 1 and sets exitCode to 1, so a cached or remote downloader never reports success.
unsigned int ConnectMgr::launchCachedDownloader() { return 1; }
long ConnectMgr::launchRemoteDownloader(unsigned int& exitCode)
{
    exitCode = 1;
    return notAvailable("ConnectMgr::launchRemoteDownloader");
}
std::string ConnectMgr::buildDownloaderCmdLine(bool) { return std::string(); }
// The cancel-wait event is read, deleted and signalled only under m_stateLock. The raw pointer
// returned here must not be used after deleteCancelWaitEvent.
CCEvent* ConnectMgr::getCancelWaitEvent()
{
    CManualLockGuard guard(m_stateLock);
    return m_pCancelWaitEvent;
}
void ConnectMgr::deleteCancelWaitEvent()
{
    CManualLockGuard guard(m_stateLock);
    delete m_pCancelWaitEvent;
    m_pCancelWaitEvent = nullptr;
}
// Does nothing when no event exists.
void ConnectMgr::setCancelWaitEvent()
{
    CManualLockGuard guard(m_stateLock);
    if (m_pCancelWaitEvent != nullptr)
        m_pCancelWaitEvent->SetEvent();
}
long ConnectMgr::processDnldrArgsRequest(const CIpcMessage&)
{
    return notAnswered("ConnectMgr::processDnldrArgsRequest");
}

// ---- Client certificates -------------------------------------------------------------------------------------
// Missing: the client certificate list and multiple-certificate authentication.
void ConnectMgr::resetCertRegistration(const std::string&) { m_clientCertList.clear(); }
// Copies the pointers; nothing here takes ownership of the certificates or frees them.
void ConnectMgr::setClientCertList(const std::list<CertObj*>& certs) { m_clientCertList = certs; }
// Always null, so both the get and peek variants report that no further certificate exists.
CertObj* ConnectMgr::nextClientCert(bool) { return nullptr; }
CertObj* ConnectMgr::getNextClientCert() { return nextClientCert(true); }
CertObj* ConnectMgr::peekNextClientCert() { return nextClientCert(false); }
void ConnectMgr::getCertForSslProtocol(ConnectPromptInfo&) {}
void ConnectMgr::getCertForIpsecProtocol() {}
CertObj* ConnectMgr::getNextAggAuthClientCert() { return nullptr; }
void ConnectMgr::certAuthHasFailed(ConnectPromptInfo&) {}
// The request is cleared so no stale request text is left for the caller to send.
void ConnectMgr::certAuthHasFailed(ConnectPromptInfo&, std::string& request) { request.clear(); }
void ConnectMgr::setConnectionDataCertificatePins(HostProfile&) {}
std::string ConnectMgr::getClientAuthCertHash() { return std::string(); }
bool ConnectMgr::setMultiClientCertRequestMessageData(const std::string&, XmlAggAuthMgr&) { return false; }
long ConnectMgr::createMultiCertAuthReplyXML(CertObj*, std::string&)
{
    return notAvailable("ConnectMgr::createMultiCertAuthReplyXML");
}
std::string ConnectMgr::getMultiClientCertStoreId(uint32_t storeType)
{
    // Any bit of storeType within the mask 0x2882 gives "1M"; otherwise "1U". For example, 0x2
    // gives "1M" and 0x1 gives "1U".
    return (storeType & 0x2882u) != 0 ? "1M" : "1U";
}
void ConnectMgr::promptForCertPassword() {}
ConnectPromptInfo ConnectMgr::getCertPasswordRequestPrompts(bool) { return ConnectPromptInfo(""); }
bool ConnectMgr::getUserCertSelectPrompt() { return false; }

// ---- Certificate enrolment, expiry and import -------------------------------------------------------------------
// Missing: expiry warnings, enrolment and the certificate import.
bool ConnectMgr::isCertExpiringWithinThreshold(CertObj*, int64_t& days)
{
    // days is set to 0 before returning false, so the caller never reads an unset value.
    days = 0;
    return false;
}
void ConnectMgr::warnClientCertExpiry(CertObj*) {}
bool ConnectMgr::displayGetCertFromExpirationThreshold() { return false; }
bool ConnectMgr::needsCertEnrollment() { return false; }
bool ConnectMgr::isConnectHostAGroupURL() { return false; }
bool ConnectMgr::ShouldAutoSCEPEnroll(bool) { return false; }
void ConnectMgr::updateConnectPromptForManualSCEP(const std::string&, ConnectPromptInfo&) {}
void ConnectMgr::processCertImport(bool) {}

// ---- IKEv2 connection and EAP ------------------------------------------------------------------------------------------
// Missing: the IKEv2 road.
long ConnectMgr::connectIkev2(const std::string&, bool, bool) { return notAvailable("ConnectMgr::connectIkev2"); }
long ConnectMgr::connectToNextIkev2BackupHost() { return notAvailable("ConnectMgr::connectToNextIkev2BackupHost"); }
long ConnectMgr::processResponseStringFromSGIkev2(const std::string&, std::string& reply, bool&, bool&, bool&)
{
    // reply is cleared so the caller has no leftover reply to send.
    reply.clear();
    return notAvailable("ConnectMgr::processResponseStringFromSGIkev2");
}
long ConnectMgr::setPromptAttributeEap(const std::string&, const std::string&, const std::string&,
                                       const std::string&, ConnectPromptInfo&)
{
    return notAvailable("ConnectMgr::setPromptAttributeEap");
}
// False means no EAP credentials are ever sent from here.
bool ConnectMgr::userInputValidEap(ConnectPromptInfo&) { return false; }
void ConnectMgr::generateResponseIkev2(ConnectPromptInfo&) {}
long ConnectMgr::sendEapCredentialsResponseToAgent(const std::string&, const std::string&)
{
    return notAvailable("ConnectMgr::sendEapCredentialsResponseToAgent");
}
// The not-implemented code is dropped, since the call returns nothing.
void ConnectMgr::sendResponseIkev2(ConnectPromptInfo&) { notAvailable("ConnectMgr::sendResponseIkev2"); }
