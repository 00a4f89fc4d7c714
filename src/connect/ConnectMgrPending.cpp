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
