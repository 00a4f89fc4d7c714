// The API core's questions to the user and their answers, prompt delivery,
// window hints, and the answered prompt sets routed to their owners.
#include "ClientIfcInternal.h"

#include "AgentIfc.h"
#include "ApiIpc.h"
#include "CAppLog.h"
#include "CLoggingMessages.h"
#include "CUserNoticeData.h"
#include "CertObj.h"
#include "ClientIfcInternalPrivate.h"
#include "ConnectMgr.h"
#include "ConnectPromptInfo.h"
#include "EventMgr.h"
#include "ProfileMgr.h"
#include "PromptEntry.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "SecureString.h"
#include "UITranslator.h"
#include "URL.h"

using namespace ClientIfcInternalPrivate;

namespace {

constexpr uint32_t kCorePromptOriginConnectRequest = 2;

}  // namespace

// ===========================================================================
// User questions, prompt delivery and window hints
// ===========================================================================

void ClientIfcInternal::clearUserSetResponseFlag()
{
    CManualLockGuard guard(m_dataLock);
    m_userResponseSet = false;
    m_pendingQuestion = QUESTION_NONE;
}

static_assert(static_cast<uint32_t>(ConnectMgr::UserQuestion::Banner) == 1 &&
                  static_cast<uint32_t>(ConnectMgr::UserQuestion::PreConnectReminder) == 2 &&
                  static_cast<uint32_t>(ConnectMgr::UserQuestion::CertBlocked) == 3 &&
                  static_cast<uint32_t>(ConnectMgr::UserQuestion::CertWarning) == 4 &&
                  static_cast<uint32_t>(ConnectMgr::UserQuestion::SsoLogout) == 5,
              "the core's questions are the connection manager's");

// The connection manager is told which question its next wait is for
// before the question is posted. No lock of the core is held meanwhile:
// the manager asks isUserResponseSet (the data lock) under its own lock.
void ClientIfcInternal::askQuestion(UserQuestion question)
{
    {
        CManualLockGuard guard(m_dataLock);
        m_userResponseSet = false;
        m_pendingQuestion = question;
    }
    if (m_connectMgr != nullptr)
        m_connectMgr->setPendingUserQuestion(static_cast<ConnectMgr::UserQuestion>(question));
}

// Wakes a connection manager waiting for the answer to question; called
// after the answer is stored and the data lock released.
void ClientIfcInternal::wakeForAnswer(UserQuestion question, bool always)
{
    if (m_connectMgr != nullptr && (always || isUsingEventModel()))
        m_connectMgr->activateUserResponseEvent(static_cast<ConnectMgr::UserQuestion>(question));
}

// An answer counts only for the question it was given to: a late answer to
// an earlier question (or a second answer) never answers the current one.
bool ClientIfcInternal::takeAnswer(UserQuestion question, const char* operation)
{
    if (m_pendingQuestion != question) {
        CAppLog::LogDebugMessage(operation, __FILE__, __LINE__, Logging::IMPORTANCE_WARNING,
                                 "Answer ignored: no such question is waiting for an answer.");
        return false;
    }
    m_pendingQuestion = QUESTION_NONE;
    return true;
}

void ClientIfcInternal::setBanner(const std::string& text)
{
    askQuestion(QUESTION_BANNER);
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Notice received when API service not ready");
        return;
    }
    m_eventMgr->setBanner(text);
}

void ClientIfcInternal::setPreConnectReminder(const std::string& text)
{
    askQuestion(QUESTION_PRECONNECT_REMINDER);
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Notice received when API service not ready");
        return;
    }
    m_eventMgr->setPreConnectReminder(text);
}

void ClientIfcInternal::setCertBlocked(const std::string& host)
{
    askQuestion(QUESTION_CERT_BLOCKED);
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Cert blocked error received when API service not ready");
        return;
    }
    m_eventMgr->setCertBlocked(host);
}

void ClientIfcInternal::setCertWarning(const std::string& host, const std::list<std::string>& reasons,
                                       bool importAllowed)
{
    askQuestion(QUESTION_CERT_WARNING);
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Cert warning received when API service not ready");
        return;
    }
    m_eventMgr->setCertWarning(host, reasons, importAllowed);
}

void ClientIfcInternal::setBannerResponse(bool accept)
{
    {
        CManualLockGuard guard(m_dataLock);
        if (!takeAnswer(QUESTION_BANNER, "setBannerResponse"))
            return;
        m_userResponseSet = true;
        m_userResponse = accept;
    }
    wakeForAnswer(QUESTION_BANNER, false);
}

void ClientIfcInternal::setCertBlockedResponse(bool accept)
{
    {
        CManualLockGuard guard(m_dataLock);
        if (!takeAnswer(QUESTION_CERT_BLOCKED, "setCertBlockedResponse"))
            return;
        m_userResponseSet = true;
        m_userResponse = accept;
    }
    wakeForAnswer(QUESTION_CERT_BLOCKED, false);
}

void ClientIfcInternal::setCertWarningResponse(bool accept, bool import)
{
    {
        CManualLockGuard guard(m_dataLock);
        if (!takeAnswer(QUESTION_CERT_WARNING, "setCertWarningResponse"))
            return;
        m_userResponseSet = true;
        m_userResponse = accept;
        m_certImportResponse = import;
    }
    wakeForAnswer(QUESTION_CERT_WARNING, false);
}

// The answer carries no value, but is marked as given, so that a wait that
// starts after it returns at once instead of waiting for a wake already spent.
void ClientIfcInternal::setPreConnectReminderResponse()
{
    {
        CManualLockGuard guard(m_dataLock);
        if (!takeAnswer(QUESTION_PRECONNECT_REMINDER, "setPreConnectReminderResponse"))
            return;
        m_userResponseSet = true;
    }
    wakeForAnswer(QUESTION_PRECONNECT_REMINDER, false);
}

bool ClientIfcInternal::getUserResponse()
{
    CManualLockGuard guard(m_dataLock);
    return m_userResponse;
}

bool ClientIfcInternal::isUserResponseSet()
{
    CManualLockGuard guard(m_dataLock);
    return m_userResponseSet;
}

bool ClientIfcInternal::getCertImportResponse()
{
    CManualLockGuard guard(m_dataLock);
    return m_certImportResponse;
}

void ClientIfcInternal::setUserPrompt(ConnectPromptInfo& prompt)
{
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Received when API service not ready");
        return;
    }
    // Posted without a lock of the core: answers given inside UserPromptCB
    // come back here (and to the prompt and data locks) under the queue's
    // lock, so holding one of ours while waiting for the queue would let a
    // worker and the application thread wait for each other.
    const bool requestActive = m_connectMgr != nullptr && m_connectMgr->isConnectRequestActive();
    if (requestActive)
        prompt.setPromptOrigin(kCorePromptOriginConnectRequest);
    const unsigned long rc = m_eventMgr->setConnectPromptInfo(prompt);
    if (rc != 0) {
        VLM_LOG_RC(rc == EVENTMGR_ERROR_SSO_LOGOUT_PENDING ? Logging::IMPORTANCE_INFO : Logging::IMPORTANCE_ERROR,
                   "EventMgr::setConnectPromptInfo", rc);
        return;
    }
    if (prompt.getConnectPromptType() != ConnectPrompt_StatusMessage)
        setWMHint(WMHint_Open, WMHintReason_UserAttention);
    if (!prompt.getMessage().empty())
        CAppLog::LogMessage(MID_QVNAPI_I_NOTICE, "prompt", prompt.getMessage().c_str());
    // The authentication idle timer belongs to a connect request and lives on
    // the connection manager's thread; prompts shown outside a request have
    // no authentication to time out, and a selection run's results thread
    // never reaches into that thread's timers.
    if (requestActive && !t_onSelectionResultsThread)
        m_connectMgr->onUserPromptRequested(prompt);
}

void ClientIfcInternal::sendSSoLogoutPrompt(ConnectPromptInfo& prompt)
{
    askQuestion(QUESTION_SSO_LOGOUT);
    setUserPrompt(prompt);
}

void ClientIfcInternal::setWMHint(WMHint hint, WMHintReason reason)
{
    if (m_eventMgr == nullptr || m_eventMgr->isShutdown()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Received when API service not ready.");
        return;
    }
    m_eventMgr->setWMHint(hint, reason);
}

// ===========================================================================
// User prompts and answers
// ===========================================================================

// The answers are copied into the stored prompt under the data lock; the
// routing runs without it, because answers are usually given inside
// UserPromptCB (under the queue's lock) and the routing posts and connects.
// Clear copies of the answers are wiped when they go.
void ClientIfcInternal::UserSubmit()
{
    if (m_eventMgr == nullptr || !m_eventMgr->isAttached()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Called when API service not ready.");
        return;
    }
    ConnectPromptInfo* delivered = m_eventMgr->getPendingConnectPromptInfo();
    if (delivered == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "UserSubmit failed: NULL ConnectPromptInfo");
        return;
    }
    ConnectPromptInfo submitted(*delivered);
    const ConnectPromptType type = submitted.getConnectPromptType();
    if (!(submitted.isAutoSubmit() && type == ConnectPrompt_SSODefaultBrowser))
        m_eventMgr->clearPendingConnectPromptInfo();

    if (m_connectMgr != nullptr)
        m_connectMgr->cancelAuthIdleTimer();

    if (type == ConnectPrompt_SSOLogout) {
        storeSubmittedPrompt(submitted);
        {
            CManualLockGuard guard(m_dataLock);
            if (!takeAnswer(QUESTION_SSO_LOGOUT, "UserSubmit"))
                return;
            m_userResponseSet = true;
        }
        wakeForAnswer(QUESTION_SSO_LOGOUT, true);
        return;
    }

    if (type == ConnectPrompt_SSO && !submitted.isCanceled()) {
        if (!decodeSSOToken(submitted))
            CAppLog::LogReturnCode("UserSubmit", __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, "decodeSSOToken", 0,
                                   nullptr, nullptr);
    }
    storeSubmittedPrompt(submitted);

    if (submitted.isCanceled() && type != ConnectPrompt_CertificateImport) {
        const long rc = m_connectMgr != nullptr ? m_connectMgr->cancelUserAuth(isUsingEventModel()) : 0;
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::cancelUserAuth", static_cast<unsigned long>(rc));
        return;
    }

    if (type == ConnectPrompt_Proxy && isOperatingMode(OM_AUTOMATIC_SERVER_SELECTION) && getAHSHostList().empty()) {
        ProxyIfc proxy(PROXY_TYPE_BASIC, false);
        proxy.transferFromConnectPromptInfo(submitted);
        startAHS(3, proxy);
        if (m_connectMgr != nullptr)
            m_connectMgr->setProxyCredentials(proxy);
        return;
    }

    if (type == ConnectPrompt_StatusMessage) {
        if (!isOperatingMode(OM_GUI_CLIENT))
            return;
        if (isOperatingMode(OM_QUARANTINED)) {
            disconnect(VPN_DISCONNECT_REASON_NONE);
            return;
        }
        std::string host = m_connectMgr != nullptr ? m_connectMgr->getConnectHost() : std::string();
        if (host.empty())
            host = getDefaultHostName();
        if (host.empty()) {
            submitted.setMessage("Please enter a secure gateway to connect to.");
            {
                CManualLockGuard guard(m_dataLock);
                if (m_connectPromptInfo != nullptr)
                    m_connectPromptInfo->setMessage(submitted.getMessage());
            }
            setUserPrompt(submitted);
            return;
        }
        // Inside UserPromptCB the queue's lock is held; waiting here for a
        // connect that posts would wait for this very thread. A connect
        // already running makes this one a repeat, refused as such.
        bool ok;
        if (m_connectLock.TryLock()) {
            ok = connectLocked(host, 2);
            m_connectLock.Unlock();
        } else {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Another connection request is active.");
            CUserNoticeData data("Connect already in progress. Please wait.", MsgType_Error, false, false, false,
                                 false);
            notice(data);
            ok = false;
        }
        if (!ok)
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Connect failed.");
        return;
    }

    if (isSCEPRedirect()) {
        processSCEPRedirect();
        return;
    }

    if (submitted.isAgentRequest()) {
        if (m_agentIfc != nullptr) {
            if (!m_agentIfc->isConnectedToAgent())
                displayAgentAttachMessage();
            m_agentIfc->sendResponse(submitted);
        }
        resetConnectPromptPasswordData();
        return;
    }
    if (m_connectMgr != nullptr)
        m_connectMgr->userResponse(isUsingEventModel());
}

void ClientIfcInternal::storeSubmittedPrompt(const ConnectPromptInfo& submitted)
{
    CManualLockGuard guard(m_dataLock);
    if (m_connectPromptInfo != nullptr)
        *m_connectPromptInfo = submitted;
}

ConnectPromptInfo ClientIfcInternal::getConnectPromptInfo()
{
    CManualLockGuard guard(m_dataLock);
    if (m_connectPromptInfo == nullptr)
        return ConnectPromptInfo(std::string());
    return *m_connectPromptInfo;
}

void ClientIfcInternal::resetConnectPromptPasswordData()
{
    CManualLockGuard guard(m_dataLock);
    if (m_connectPromptInfo != nullptr)
        m_connectPromptInfo->clearPasswordData();
}

void ClientIfcInternal::cancel()
{
    if (m_eventMgr == nullptr || !m_eventMgr->isAttached()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Called when API service not ready.");
        return;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Cancel requested.");
    const long rc = m_connectMgr->cancelUserAuth(isUsingEventModel());
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::cancelUserAuth", rc);
}

bool ClientIfcInternal::decodeSSOToken()
{
    ConnectPromptInfo copy = getConnectPromptInfo();
    if (!decodeSSOToken(copy))
        return false;
    storeSubmittedPrompt(copy);
    return true;
}

// Works on the caller's copy: the agent's answer may take seconds, and no
// lock of the core is held meanwhile.
bool ClientIfcInternal::decodeSSOToken(ConnectPromptInfo& prompt)
{
    PromptEntry* entry = prompt.getFirstPromptEntryOfType(Prompt_SSO);
    if (entry == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected null SSO entry");
        return false;
    }
    if (!entry->getSingleAttributes().externalBrowser)
        return true;
    if (entry->getValue().empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected null SSO token value");
        return false;
    }
    if (m_agentIfc == nullptr)
        return false;
    std::string decoded;
    const long rc = m_agentIfc->decodeSSOToken(entry->getValue(), decoded);
    if (rc != 0) {
        SecureString<std::string>::Reset(decoded);
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "AgentIfc::decodeSSOToken", static_cast<unsigned long>(rc));
        return false;
    }
    const bool set = entry->setValue(decoded);
    SecureString<std::string>::Reset(decoded);
    if (!set) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to set sso value");
        return false;
    }
    return true;
}

// The prompt is built under the data lock and shown after it is released
// (showing posts; answers given inside callbacks take the data lock under
// the queue's lock).
void ClientIfcInternal::setProxyAuthPrompts(ProxyIfc* proxy, const std::string& text)
{
    if (proxy == nullptr)
        return;
    ConnectPromptInfo prompt(UITranslator::Translate(UITranslator::Connect));
    {
        CManualLockGuard guard(m_dataLock);
        if (text.empty())
            prompt.setMessage(proxy->m_message);
        prompt.setPromptOrigin(1);
        proxy->setConnectPromptInfo(prompt);
    }
    setUserPrompt(prompt);
}

bool ClientIfcInternal::setNewTunnelGroup(const std::string& group)
{
    if (m_connectMgr != nullptr && m_connectMgr->isAggAuthEnabled()) {
        if (m_eventMgr == nullptr || !m_eventMgr->isAttached()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "called when API service not ready\n");
            return false;
        }
        ApiIpc* ipc = m_agentIfc != nullptr ? m_agentIfc->getApiIpc() : nullptr;
        if ((!hasFullCapabilities() && (m_agentIfc == nullptr || !m_agentIfc->isMgmtAgentConnection())) ||
            ipc == nullptr || !ipc->IsIpcConnected()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Tunnel group selection - no connect");
            notifyNoConnect();
            return false;
        }
        if (isOperatingMode(OM_ALWAYS_ON)) {
            const std::string host = m_connectMgr->getConnectHost();
            ProfileMgr* profiles = getProfileMgr();
            URL url(host);
            if (profiles == nullptr || !profiles->IsHostInProfile(url)) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                              "Always On enabled: SG '%s' not found in the profile, connection not allowed.",
                              host.c_str());
                CUserNoticeData data("Connections to this secure gateway are not permitted.", MsgType_Info, false,
                                     false, false, false);
                notice(data);
                return false;
            }
        }
        const long rc = m_connectMgr->setNewTunnelGroup(group);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::setNewTunnelGroup", static_cast<unsigned long>(rc));
            return false;
        }
        return true;
    }

    ConnectPromptInfo* delivered = m_eventMgr != nullptr ? m_eventMgr->getPendingConnectPromptInfo() : nullptr;
    if (delivered == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "setNewTunnelGroup failed: NULL ConnectPromptInfo");
        return false;
    }
    ConnectPromptInfo copy(*delivered);
    if (!copy.setTunnelGroup(group)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectPromptInfo::setTunnelGroup failed");
        return false;
    }
    setUserPrompt(copy);
    return true;
}

bool ClientIfcInternal::isLastConnectType(ConnectPromptType type)
{
    return m_connectMgr != nullptr && m_connectMgr->isLastConnectType(type);
}

void ClientIfcInternal::setEnrollClientCert(CertObj* cert)
{
    if (m_connectMgr != nullptr)
        m_connectMgr->setEnrollClientCert(cert);
    else
        delete cert;
}

bool ClientIfcInternal::IsPxdTokenVerified() const
{
    return m_connectMgr != nullptr && m_connectMgr->m_connectIfcData.isPXDTokenVerified() != 0;
}

void ClientIfcInternal::setExternalSSOLogoutUrlFromAgent(const std::string& url)
{
    if (m_connectMgr != nullptr)
        m_connectMgr->setExternalSSOLogoutUrlFromAgent(url);
}

bool ClientIfcInternal::requestImportLocalization(std::string, const std::vector<unsigned char>&)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Import API not supported");
    return false;
}

void ClientIfcInternal::linuxCertImportWarnUser() {}

void ClientIfcInternal::linuxCertImportWarnUserResponse(bool) {}
