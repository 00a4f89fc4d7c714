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
long notAvailable(const char* operation)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "%s is not available.", operation);
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}
}  // namespace

// ---- Browser sign-on ---------------------------------------------------------------------------
// Missing: session ids, browser launch, the poll cycle and the sign-on logout.
long ConnectMgr::generateSsoSessionId() { return notAvailable("ConnectMgr::generateSsoSessionId"); }
long ConnectMgr::generateSsoSessionIdHash() { return notAvailable("ConnectMgr::generateSsoSessionIdHash"); }
std::string ConnectMgr::getSsoLoginUrl(ConnectPromptInfo&) { return std::string(); }
std::string ConnectMgr::getSsoLogoutUrl() { return std::string(); }
long ConnectMgr::launchDefaultBrowser(const std::string&) { return notAvailable("ConnectMgr::launchDefaultBrowser"); }
long ConnectMgr::resendAuthPollRequest() { return notAvailable("ConnectMgr::resendAuthPollRequest"); }
void ConnectMgr::handleSsoLogout() {}
void ConnectMgr::setExternalSSOLogoutUrlFromAgent(const std::string&) {}

// ---- Client certificates -------------------------------------------------------------------------------------
// Missing: the client certificate list and multiple-certificate authentication.
void ConnectMgr::resetCertRegistration(const std::string&) { m_clientCertList.clear(); }
void ConnectMgr::setClientCertList(const std::list<CertObj*>& certs) { m_clientCertList = certs; }
CertObj* ConnectMgr::nextClientCert(bool) { return nullptr; }
CertObj* ConnectMgr::getNextClientCert() { return nextClientCert(true); }
CertObj* ConnectMgr::peekNextClientCert() { return nextClientCert(false); }
void ConnectMgr::getCertForSslProtocol(ConnectPromptInfo&) {}
void ConnectMgr::getCertForIpsecProtocol() {}
CertObj* ConnectMgr::getNextAggAuthClientCert() { return nullptr; }
void ConnectMgr::certAuthHasFailed(ConnectPromptInfo&) {}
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
    return (storeType & 0x2882u) != 0 ? "1M" : "1U";
}
void ConnectMgr::promptForCertPassword() {}
ConnectPromptInfo ConnectMgr::getCertPasswordRequestPrompts(bool) { return ConnectPromptInfo(""); }
bool ConnectMgr::getUserCertSelectPrompt() { return false; }

// ---- Certificate enrolment, expiry and import -------------------------------------------------------------------
// Missing: expiry warnings, enrolment and the certificate import.
bool ConnectMgr::isCertExpiringWithinThreshold(CertObj*, int64_t& days)
{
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
    reply.clear();
    return notAvailable("ConnectMgr::processResponseStringFromSGIkev2");
}
long ConnectMgr::setPromptAttributeEap(const std::string&, const std::string&, const std::string&,
                                       const std::string&, ConnectPromptInfo&)
{
    return notAvailable("ConnectMgr::setPromptAttributeEap");
}
bool ConnectMgr::userInputValidEap(ConnectPromptInfo&) { return false; }
void ConnectMgr::generateResponseIkev2(ConnectPromptInfo&) {}
long ConnectMgr::sendEapCredentialsResponseToAgent(const std::string&, const std::string&)
{
    return notAvailable("ConnectMgr::sendEapCredentialsResponseToAgent");
}
void ConnectMgr::sendResponseIkev2(ConnectPromptInfo&) { notAvailable("ConnectMgr::sendResponseIkev2"); }
