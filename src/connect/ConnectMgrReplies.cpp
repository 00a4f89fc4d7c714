// What the connection manager does with each gateway reply: the dispatch by
// content and response type (retry, prompt, failure notice, posture start,
// banner and tunnel start once authenticated) and the reading of the
// aggregate-auth reply documents.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "AggAuthXml.h"
#include "CAppLog.h"
#include "CScriptingMgr.h"
#include "CTimer.h"
#include "CertObj.h"
#include "ClientIfcBase.h"
#include "ConnectMgr.h"
#include "GatewayAuthError.h"
#include "MsgCatalog.h"
#include "MsgWithArg.h"
#include "OperatingMode.h"
#include "OsVersion.h"
#include "PromptEntry.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "SDIMgr.h"
#include "UserPreferences.h"
#include "VPNState.h"
#include "XmlAggAuthMgr.h"
#include "XmlIfcMgr.h"
#include "CInstanceSmartPtr.h"
#include "SsoRefusal.h"

namespace {

// Delay before the next authentication-status poll, used both when the gateway reports auth
// pending and when a poll reply fails.
constexpr unsigned long kAuthPollRetryMs = 3000;
const char kAttemptFailed[] = "Connection attempt has failed.";

// The gateway's decimal text as a 32-bit number: optional blanks and sign,
// then the leading digits; none gives 0. Held to the 32-bit range rather
// than wrapping (the value feeds the idle timer).
int32_t parseDecimal(const std::string& text)
{
    errno = 0;
    // strtoll itself saturates at the long long range; the checks below narrow further, so
    // "9999999999" gives INT32_MAX and "-5x" gives -5.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Response types that the exchange leaves when it got no usable answer; the
// dispatch's own action reports each.
bool isFailedExchange(int32_t type)
{
    // Used by refuseUnusableContent so that exchanges that failed without a body are left to
    // actOnResponseType rather than reported twice.
    switch (type) {
    case ConnectIfcData::RESPONSE_FAILED:
    case ConnectIfcData::RESPONSE_PXD_FAILED:
    case ConnectIfcData::RESPONSE_HOST_UNREACHABLE:
    case ConnectIfcData::RESPONSE_SERVER_CERT_ERROR:
    case ConnectIfcData::RESPONSE_PEER_CERT_REJECTED:
    case ConnectIfcData::RESPONSE_NOT_SUPPORTED_BY_PROFILE:
    case ConnectIfcData::RESPONSE_DNS_RESOLUTION_FAILED:
    case ConnectIfcData::RESPONSE_NO_SOURCE_ADDRESS:
    case ConnectIfcData::RESPONSE_IPV6_NOT_SUPPORTED:
    case ConnectIfcData::RESPONSE_NO_NETWORK:
    case ConnectIfcData::RESPONSE_INTERNAL_ERROR:
    case ConnectIfcData::RESPONSE_CAPTIVE_PORTAL:
    case ConnectIfcData::RESPONSE_LOCAL_PROXY_NOT_ALLOWED:
    case ConnectIfcData::RESPONSE_SSL_HANDSHAKE_FAILED:
    case ConnectIfcData::RESPONSE_CLIENT_CERT_SIGN_FAILED:
    case ConnectIfcData::RESPONSE_NO_AGENT_RESPONSE:
        return true;
    default:
        return false;
    }
}

bool hasGroupChoice(const ConnectPromptInfo& prompt)
{
    const PromptEntry* groups = prompt.getPromptEntry(PromptEntry::GroupList);
    // A group list with one group offers no choice; more than one keeps the prompt answerable
    // after an authentication error.
    return groups != nullptr && groups->GetGroupAttributesCount() > 1;
}

void makeStatusMessage(ConnectPromptInfo& prompt, bool& result)
{
    // Turns the prompt into a status message and marks the reply failed; used when nothing in the
    // prompt is left for the user to answer.
    prompt.setConnectPromptType(ConnectPrompt_StatusMessage);
    result = false;
}

void wipeReplyText(std::string& text)
{
    // The characters are overwritten in place before the length drops to zero, since gateway text
    // may hold credentials or session tokens; &text[0] is taken only when non-empty.
    if (!text.empty())
        SecureZeroBytes(&text[0], text.size());
    text.clear();
}

void takeDocument(const SecureString<std::string>& document, std::string& request)
{
    // The previous request is wiped before the new document is copied in; the copy uses the
    // explicit length, so embedded NULs are kept.
    wipeReplyText(request);
    request.assign(document.c_str(), document.length());
}

}  // namespace

// Handles one finished exchange with the gateway through a fixed order of steps over a shared
// IfcReplyState: read the body, end on a lost agent link, maybe restart with aggregate-auth
// version 1, suppress errors while polling, refuse unusable content, act on the response type,
// report the outcome or start the tunnel, start posture assessment, then prompt the user. Every
// return after error suppression may have been set goes through finishReply, which undoes it.
bool ConnectMgr::processIfcData()
{
    // Cleared at the start so that only the steps of this reply can ask for the exchange to be
    // repeated.
    m_connectIfcData.m_bRestartConnect = false;
    std::string submitName;
    MsgCatalog::getMessage("Connect", submitName);
    IfcReplyState state(submitName);
    // Taken once here and passed to the prompt step, where it decides whether an SSO prompt can be
    // shown.
    const bool macOs1010 = IsOS_MacOSX_10_10_OrGreater();

    readReplyBody(state);
    // A reply read after the agent link was lost is not acted on (no page,
    // no tunnel): the attempt ends, its session logged out as the reply
    // left it.
    if (endRequestForLostAgentLink()) {
        // Cleared again because reading the body may have set it; the ended attempt must not
        // restart.
        m_connectIfcData.m_bRestartConnect = false;
        return finishReply(state, true);
    }
    // Returns true with the version 1 init document queued and the restart flag set; nothing else
    // of this reply is handled.
    if (fallBackToAggAuthVersion1(state))
        return true;
    quietWhilePolling(state);
    refuseUnusableContent(state);
    actOnResponseType(state);
    // A value means the outcome step decided the return; an empty optional lets processing go on.
    if (const std::optional<bool> answer = reportReplyOutcome(state))
        return *answer;
    if (const std::optional<bool> answer = startRequestedPosture(state))
        return *answer;
    return promptUserForReply(state, macOs1010);
}

// Reads the reply body by content type. XML goes to processResponseStringFromSG, which fills the
// prompt and may build a follow-up request; a PKCS12 blob is accepted only while a manual
// certificate import is pending; other content leaves result true for later steps to judge. On an
// XML failure it sets errorText, and critical for a captive portal, for reportReplyOutcome.
void ConnectMgr::readReplyBody(IfcReplyState& state)
{
    ConnectIfcData& data = m_connectIfcData;
    switch (static_cast<int32_t>(data.m_contentType)) {
    case ConnectIfcData::CONTENT_XML: {
        // Copied before parsing so the aggregate-auth object reads the flag of this reply.
        m_aggAuth.m_aggAuthFlag = data.m_aggAuthFlag;
        if (data.getResponseString().length() == 0) {
            // An empty XML body is not a failure here; the response type decides later.
            state.result = true;
            break;
        }
        std::string response(data.getResponseString().c_str(), data.getResponseString().length());
        std::string request;
        bool attach = false;
        state.result = processResponseStringFromSG(response, state.prompt, request, attach, attach);
        // The copy of the gateway text is wiped as soon as parsing ends.
        wipeReplyText(response);
        // Fails only when a request was built yet there is no session cookie, no field to show and
        // no error to report.
        if (state.result && !request.empty() && !data.hasAuthCookie() && state.prompt.countPromptEntry() == 0 &&
            !state.prompt.hasAuthenticationError()) {
            // A reply that asks for a document this road does not send (a
            // "hello" where the answer to "init" is due) would leave the
            // attempt waiting with nothing shown and nothing sent.
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "Unexpected reply from the secure gateway: no form, no session and no retry.");
            state.result = false;
        }
        wipeReplyText(request);
        if (!state.result) {
            // A certificate-auth timeout, set when an auth request carries a cert-auth error on an
            // already connected exchange, gets its own warning in place of the generic failure
            // notice.
            if (data.getResponseType() == ConnectIfcData::RESPONSE_CONNECTED && data.isCertAuthTimedOut()) {
                m_clientIfc.notice("Connection attempt timed out. Please try again.", MsgType_Warn);
            } else {
                errorNotice(kAttemptFailed, true);
            }
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::processResponseStringFromSG failed");
            if (m_clientIfc.getCurrentNetEnvState() == NETENV_CAPTIVE_PORTAL) {
                state.errorText = m_clientIfc.getCaptivePortalDetectedMsg();
                state.critical = true;
            } else {
                state.errorText = kAttemptFailed;
            }
        }
        break;
    }
    case ConnectIfcData::CONTENT_PKCS12:
        if (m_pLocalRequest != nullptr && m_pLocalRequest->m_requestType == LocalRequest::MANUAL_PKCS12_IMPORT) {
            // The blob pointer and its length are handed to the local request, and the import runs
            // before the reply counts as handled.
            m_pLocalRequest->m_pPkcs12Data = data.m_pResponseBlob;
            m_pLocalRequest->m_pkcs12DataLength = data.m_responseBlobLength;
            processCertImport(false);
            state.result = true;
        } else {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected PKCS12 Cert received.");
            state.result = false;
        }
        break;
    default:
        state.result = true;
        break;
    }
}

// When the gateway could not parse a request sent with a version other than 1, rebuilds the init
// document with version 1 from the current group and URL and asks for the exchange to be repeated.
// The version check keeps this to one fallback: a parse error under version 1 goes on to normal
// handling.
bool ConnectMgr::fallBackToAggAuthVersion1(const IfcReplyState& state)
{
    ConnectIfcData& data = m_connectIfcData;
    if (data.getResponseType() == ConnectIfcData::RESPONSE_CONNECTED &&
        state.prompt.getAuthenticationError() == GatewayAuthError_ServerRequestParseError &&
        m_aggAuth.GetAggAuthVersion() != AGGAUTH_VERSION(1)) {
        std::string group;
        std::string url;
        getGroupInfo(group, url, true);
        m_aggAuth.SetInitXMLParameters(group, url);
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Encountered ServerRequestParseError, Fall back to using AggAuth version 1");
        m_aggAuth.SetAggAuthVersion(AGGAUTH_VERSION(1));
        data.m_aggAuthRequest = m_aggAuth.CreateInitXMLusingCachedAggAuthVersion();
        data.m_bRestartConnect = true;
        return true;
    }
    return false;
}

void ConnectMgr::quietWhilePolling(IfcReplyState& state)
{
    // Polling follows a default-browser SSO prompt; suppression is switched on unless already on,
    // and setErrorSuppressed records that this reply did it, so finishReply turns off only what
    // was turned on here.
    state.polling = isLastConnectType(ConnectPrompt_SSODefaultBrowser);
    if (state.polling && !m_clientIfc.isOperatingMode(OM_ERROR_SUPPRESSED)) {
        m_clientIfc.setOperatingMode(OM_ERROR_SUPPRESSED);
        state.setErrorSuppressed = true;
    }
}

bool ConnectMgr::finishReply(const IfcReplyState& state, bool value)
{
    if (state.polling && state.setErrorSuppressed)
        m_clientIfc.unsetOperatingMode(OM_ERROR_SUPPRESSED);
    return value;
}

// Content other than XML or PKCS12 is refused unless the body was empty or the response type is
// one of the failed-exchange types that actOnResponseType reports. A client-certificate PIN
// request is accepted as is; otherwise the masked body is logged.
void ConnectMgr::refuseUnusableContent(IfcReplyState& state)
{
    ConnectIfcData& data = m_connectIfcData;
    const int32_t content = static_cast<int32_t>(data.m_contentType);
    if (content != ConnectIfcData::CONTENT_XML && content != ConnectIfcData::CONTENT_PKCS12 &&
        data.m_lastErrorCode != static_cast<int64_t>(CTRANSPORT_ERROR_EMPTY_REPLY) &&
        !isFailedExchange(static_cast<int32_t>(data.getResponseType()))) {
        if (data.getResponseType() == ConnectIfcData::RESPONSE_REQUEST_CLIENT_CERT_PIN) {
            state.result = true;
        } else {
            errorNotice(kAttemptFailed, true);
            const std::string contentName = ConnectIfcData::GetContentTypeString(data.m_contentType);
            const std::string typeName = ConnectIfcData::GetResponseTypeString(data.getResponseType());
            const std::string host = data.getHost();
            const std::string masked =
                AggAuth::Mask(std::string(data.getResponseString().c_str(), data.getResponseString().length()));
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Content type (%s) received.\nResponse type (%s) from %s:\n%s",
                          contentName.c_str(), typeName.c_str(), host.c_str(), masked.c_str());
            state.result = false;
        }
    }
}

// Maps the response type to an action. Failures set errorText, critical and m_connectFailureKind
// for reportReplyOutcome; recoverable ones retarget the attempt instead (secondary address, next
// backup server, request without the certificate, repeat after an empty reply) and set
// m_bRestartConnect with result true.
void ConnectMgr::actOnResponseType(IfcReplyState& state)
{
    ConnectIfcData& data = m_connectIfcData;
    state.type = static_cast<int32_t>(data.getResponseType());
    switch (state.type) {
    case ConnectIfcData::RESPONSE_PXD_FAILED: {
        m_connectFailureKind = 1;
        // PXD failures are noticed here directly; errorText stays empty, and promptUserForReply
        // returns early for this type.
        const std::string text = logAndRetreivePXDOrProbixErrorText();
        m_clientIfc.notice(text, MsgType_Error, true);
        state.result = false;
        break;
    }
    case ConnectIfcData::RESPONSE_SERVER_CERT_ERROR:
    case ConnectIfcData::RESPONSE_CAPTIVE_PORTAL:
        m_connectFailureKind = 1;
        state.errorText = data.m_lastErrorText;
        state.critical = data.m_bLastErrorFlag;
        state.result = false;
        break;
    case ConnectIfcData::RESPONSE_PEER_CERT_REJECTED:
        m_connectFailureKind = 2;
        state.result = false;
        break;
    case ConnectIfcData::RESPONSE_HOST_UNREACHABLE:
    case ConnectIfcData::RESPONSE_NOT_SUPPORTED_BY_PROFILE:
    case ConnectIfcData::RESPONSE_DNS_RESOLUTION_FAILED:
    case ConnectIfcData::RESPONSE_NO_SOURCE_ADDRESS:
    case ConnectIfcData::RESPONSE_IPV6_NOT_SUPPORTED:
    case ConnectIfcData::RESPONSE_NO_NETWORK:
    case ConnectIfcData::RESPONSE_INTERNAL_ERROR:
    case ConnectIfcData::RESPONSE_LOCAL_PROXY_NOT_ALLOWED:
    case ConnectIfcData::RESPONSE_SSL_HANDSHAKE_FAILED:
    case ConnectIfcData::RESPONSE_NO_AGENT_RESPONSE: {
        // While polling, a network failure is left to the poll retry and no failover happens.
        if (state.polling) {
            state.result = false;
            break;
        }
        ProxyIfc* proxy = data.getProxy();
        const bool noProxy = proxy == nullptr || proxy->m_type == PROXY_TYPE_NONE;
        std::string next;
        // The secondary address is tried only without a proxy and only for an unreachable host;
        // the primary flag is cleared here, so a second unreachable result moves on to backup
        // servers.
        if (noProxy && state.type == ConnectIfcData::RESPONSE_HOST_UNREACHABLE && data.m_bUsePrimaryIPAddress && !data.m_secondaryIPAddress.isZero()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Connection to primary address %s has failed, will try the secondary address %s",
                          data.m_primaryIPAddress.getIPAddrStr(), data.m_secondaryIPAddress.getIPAddrStr());
            data.m_bUsePrimaryIPAddress = false;
            m_bUsePrimaryIPAddress = false;
            data.m_bRestartConnect = true;
            state.result = true;
        } else if (state.type != ConnectIfcData::RESPONSE_NO_NETWORK && !(next = getNextBackupServer()).empty()) {
            // No network skips backup servers; getNextBackupServer is called only when the earlier
            // test fails, and an empty name means none is left.
            showBackupServerAttemptMsg(GetConnectHostCurrent(), next);
            data.setHost(next);
            setConnectHostCurrent(next);
            data.m_bUsePrimaryIPAddress = true;
            m_bUsePrimaryIPAddress = true;
            // A new host starts without the proxy; the init parameters are set to the new URL and
            // version 2 before getGroupInfo reads the group, and the init document is then built
            // from that group and URL.
            data.clearProxy();
            m_aggAuth.SetInitXMLParameters("", data.getURL());
            m_aggAuth.SetAggAuthVersion(AGGAUTH_VERSION(2));
            std::string group;
            std::string url;
            getGroupInfo(group, url, true);
            m_aggAuth.SetInitXMLParameters(group, url);
            data.m_aggAuthRequest = m_aggAuth.CreateInitXMLusingCachedAggAuthVersion();
            data.m_bRestartConnect = true;
            state.result = true;
        } else {
            m_connectFailureKind = 1;
            const std::string host = data.getHost();
            MsgWithArg message("Unable to contact %1$s.");
            message.addArgument(host.c_str());
            m_clientIfc.notice(message, MsgType_Warn);
            const std::string masked =
                AggAuth::Mask(std::string(data.getResponseString().c_str(), data.getResponseString().length()));
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unable to contact %s\n%s", host.c_str(), masked.c_str());
            state.errorText = data.m_lastErrorText;
            state.critical = data.m_bLastErrorFlag;
            state.result = false;
        }
        break;
    }
    case ConnectIfcData::RESPONSE_FAILED:
    case ConnectIfcData::RESPONSE_CLIENT_CERT_SIGN_FAILED:
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_INFO, "ConnectMgr::processIfcData",
                       static_cast<unsigned long>(data.m_lastErrorCode), "%s", data.m_lastErrorText.c_str());
        // While polling, failure is left to the poll retry.
        if (state.polling) {
            state.result = false;
        } else if (data.hasClientAuthCert()) {
            // Repeated without the certificate, which is asked for again.
            data.clearClientAuthCert();
            data.m_bRestartConnect = true;
            state.treatAsCertRequest = true;
            state.result = true;
        } else if (data.m_lastErrorCode == static_cast<int64_t>(CTRANSPORT_ERROR_EMPTY_REPLY)) {
            // An empty reply is repeated without an error.
            data.m_bRestartConnect = true;
            state.result = true;
        } else if (data.m_lastErrorCode == static_cast<int64_t>(CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT)) {
            if (m_clientIfc.getCurrentNetEnvState() == NETENV_CAPTIVE_PORTAL) {
                state.errorText = m_clientIfc.getCaptivePortalDetectedMsg();
                state.critical = true;
            } else {
                state.errorText = kAttemptFailed;
            }
            m_connectFailureKind = 1;
            state.result = false;
        } else {
            state.errorText = data.m_lastErrorText;
            state.critical = data.m_bLastErrorFlag;
            // Falls back to the generic text when the transport left none, and then never as
            // critical.
            if (state.errorText.empty()) {
                state.errorText = kAttemptFailed;
                state.critical = false;
            }
            m_connectFailureKind = 1;
            state.result = false;
        }
        break;
    case ConnectIfcData::RESPONSE_REQUEST_PROXY_AUTH:
        if (data.getProxy() != nullptr) {
            // The proxy prompts carry the last error text; result stays as the body step set it.
            m_clientIfc.setProxyAuthPrompts(data.getProxy(), data.m_lastErrorText);
        } else {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Proxy Authentication signaled with no Proxy object set.");
            state.errorText = "Programming Error: Proxy Authentication failed.";
            state.critical = false;
        }
        break;
    default:
        break;
    }
}

// Restarts the poll timer under the state lock; with no timer nothing happens, and a start failure
// is only logged.
void ConnectMgr::restartAuthPoll()
{
    CManualLockGuard guard(m_stateLock);
    if (m_pAuthPollTimer != nullptr) {
        const unsigned long rc = m_pAuthPollTimer->StartTimer(kAuthPollRetryMs);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTimer::StartTimer", rc);
    }
}

// Reports what earlier steps decided. A pending error text is shown; a session cookie means
// authentication succeeded and the tunnel is started; otherwise the response type, or a
// certificate request when the certificate was dropped, picks a follow-up. An empty optional lets
// processIfcData go on to posture and prompting.
std::optional<bool> ConnectMgr::reportReplyOutcome(IfcReplyState& state)
{
    ConnectIfcData& data = m_connectIfcData;
    // A failed poll becomes a non-critical retry notice and the poll is scheduled again.
    if (state.polling && !state.result) {
        state.errorText = "Authentication status check failed, retrying...";
        state.critical = false;
        restartAuthPoll();
    }
    if (!state.errorText.empty()) {
        showConnectError(state.errorText, state.critical);
    } else if (data.hasAuthCookie()) {
        return startTunnelOnceAuthenticated(state);
    } else {
        // treatAsCertRequest makes a repeat without the certificate ask for a certificate again,
        // whatever type the reply had.
        switch (state.treatAsCertRequest ? static_cast<int32_t>(ConnectIfcData::RESPONSE_REQUEST_CLIENT_CERT)
                                         : state.type) {
        case ConnectIfcData::RESPONSE_CONNECTED:
            if (data.isCertAuthTimedOut()) {
                resetConnection(true);
                return finishReply(state, false);
            }
            // An expiring certificate or a failed certificate auth adds manual enrollment to the
            // prompt for the default host.
            if (displayGetCertFromExpirationThreshold() || data.m_bCertAuthFailed)
                updateConnectPromptForManualSCEP(m_clientIfc.getDefaultHostName(), state.prompt);
            break;
        case ConnectIfcData::RESPONSE_REQUEST_CLIENT_CERT:
            getCertForSslProtocol(state.prompt);
            break;
        case ConnectIfcData::RESPONSE_REQUEST_CLIENT_CERT_PIN:
            if (m_clientIfc.isOperatingMode(OM_MGMT_TUNNEL_CLIENT)) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                              "Management tunnel connection, skip certificate requiring password prompt");
                // In management-tunnel mode no password prompt is shown, so the certificate is
                // dropped and the exchange repeated without it.
                data.clearClientAuthCert();
                data.m_bRestartConnect = true;
                return finishReply(state, true);
            }
            promptForCertPassword();
            // The password prompt drives the next attempt, so this reply does not restart the
            // exchange.
            data.m_bRestartConnect = false;
            return finishReply(state, true);
        case ConnectIfcData::RESPONSE_GATEWAY_DATA_ERROR:
            m_clientIfc.notice("Error processing data received from secure gateway.", MsgType_Error);
            return finishReply(state, false);
        case ConnectIfcData::RESPONSE_WAITING_FOR_AUTH:
            restartAuthPoll();
            state.result = true;
            break;
        case ConnectIfcData::RESPONSE_MULTI_CERT_REQUESTED:
            // Once the first certificate is accepted, a held second certificate is kept only if it
            // was authenticated; otherwise the next candidate is taken. With no candidate left
            // certificate auth fails; a candidate is sent at once through userResponse.
            if (data.hasClientAuthCert() && data.m_bClientAuthCertAccepted) {
                CertObj* second = data.getAggAuthClientCert();
                if (second == nullptr || !data.m_bMultiCertAuthenticated) {
                    data.clearAggAuthClientCert();
                    second = getNextAggAuthClientCert();
                }
                if (second == nullptr) {
                    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "[MCA] No more users certificates found. Multiple "
                                  "Certificate Authentication has failed.");
                    data.clearMultiClientCertRequestInfo();
                    certAuthHasFailed(state.prompt);
                } else {
                    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "[MCA] Second certificate for Multiple Certificate "
                                  "Authentication found - now sending 2nd certificate to secure gateway.");
                    data.m_bRestartConnect = false;
                    userResponse(m_clientIfc.isUsingEventModel());
                }
            } else {
                getCertForSslProtocol(state.prompt);
            }
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

// Ends a request that only lists groups, with no tunnel. why is stored under the state lock before
// Disconnected is set. After a completed sign-on the session is logged out when aggregate auth is
// on and a cancel notice is sent; failures there are only logged.
void ConnectMgr::endGroupListRequest(ClientIfcBase::GroupListEnd why)
{
    const bool signedOn = why == ClientIfcBase::GroupListEnd::SignedOn;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "%s",
                  signedOn ? "The sign-on asked for nothing, so there is no group list; no tunnel is started."
                           : "The host is reached over IPsec, which offers no group list without a tunnel; no "
                             "tunnel is started.");
    {
        // Recorded before the Disconnected state that ends the request, so
        // that the application reading it there finds it.
        CManualLockGuard guard(m_stateLock);
        m_groupListEnd = why;
    }
    // Banner and prompt are dropped, since no one will answer them.
    SecureString<std::string>::Reset(m_postAuthBanner);
    m_connectPromptInfo.reset();
    cleanAfterConnect();
    setConnectRequestActive(false);
    if (signedOn) {
        // The session opened for nothing is closed, as a cancelled sign-on is.
        if (isAggAuthEnabled()) {
            const long rc = requestLogout("User canceled authentication.");
            if (rc != 0)
                VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::requestLogout", rc);
        }
        const long rc = sendCancelNotification();
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::sendCancelNotification", rc);
    }
    resetConnection(true);
    // The next attempt starts from the primary address.
    m_bUsePrimaryIPAddress = true;
    m_clientIfc.setStandaloneConnection(false);
    m_clientIfc.setState(DISCONNECTED, m_clientIfc.getCurrentVPNState(), static_cast<VPNSubState>(0), false, false);
}

// Runs once the reply carries a session cookie. Stops the auth idle timer and undoes polling
// state; a group-list request ends here. A post-auth banner must be accepted; then the state goes
// to Connecting, the certificate thumbprint is saved and the tunnel is started. A non-zero code
// other than an interrupted wait ends with logout, SSO logout and reset; a value is returned only
// for the group-list and interrupted-wait cases.
std::optional<bool> ConnectMgr::startTunnelOnceAuthenticated(IfcReplyState& state)
{
    ConnectIfcData& data = m_connectIfcData;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Authentication succeeded");
    cancelAuthIdleTimer();
    if (state.polling) {
        // setErrorSuppressed is reset with the mode, so finishReply does not unset it a second
        // time.
        if (state.setErrorSuppressed) {
            m_clientIfc.unsetOperatingMode(OM_ERROR_SUPPRESSED);
            state.setErrorSuppressed = false;
        }
        m_clientIfc.setWMHint(static_cast<WMHint>(6), static_cast<WMHintReason>(6));
    }
    if (isGroupListRequest()) {
        // A request that only lists the groups never starts a tunnel, not
        // even for a moment (routes and name servers would change).
        state.prompt.reset();
        endGroupListRequest(ClientIfcBase::GroupListEnd::SignedOn);
        return finishReply(state, true);
    }
    std::string summary;
    long code = 0;
    if (m_postAuthBanner.length() != 0) {
        m_clientIfc.notice("Please respond to banner.", MsgType_Info);
        setPendingUserQuestion(UserQuestion::Banner);
        m_clientIfc.setBanner(std::string(m_postAuthBanner.c_str(), m_postAuthBanner.length()));
        // Blocks until the user answers; a wait failure and a rejection both end the attempt, a
        // rejection also setting failure kind 2.
        const long rc = waitForUserResponse();
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::bannerRequest", rc);
            summary = "Failed to display the post-authentication banner.";
        } else if (!m_clientIfc.getUserResponse()) {
            m_connectFailureKind = 2;
            summary = "User rejected the post-authentication banner.";
        }
        if (!summary.empty())
            m_clientIfc.notice("Connection attempt terminated.", MsgType_Info);
        // The banner is wiped whatever the answer, and both prompts are reset.
        SecureString<std::string>::Reset(m_postAuthBanner);
        state.prompt.reset();
        m_connectPromptInfo.reset();
        if (!summary.empty())
            code = GLOBAL_ERROR_UNEXPECTED;
    }
    if (summary.empty()) {
        m_clientIfc.setState(CONNECTING, m_clientIfc.getCurrentVPNState(), static_cast<VPNSubState>(0), true,
                             false);
        UserPreferences* preferences = getUserPreferences();
        const std::string thumbprint = getClientAuthCertHash();
        // A certificate thumbprint is saved for the session; with none, any held certificate is
        // dropped.
        if (!thumbprint.empty()) {
            if (preferences != nullptr)
                preferences->setClientCertThumbprint(thumbprint);
        } else {
            data.clearClientAuthCert();
        }
        if (preferences != nullptr)
            preferences->storeAutomaticPreferences();
        cleanAfterConnect();

        code = initiateTunnel();
        // Only after a successful start: expiry warning, scripting manager refresh and
        // operating-mode refresh.
        if (code == 0) {
            if (data.hasClientAuthCert() && !data.m_bCertAuthFailed)
                warnClientCertExpiry(data.getClientAuthCert());
            CInstanceSmartPtr<CScriptingMgr> scripts(CScriptingMgr::acquireInstance());
            if (scripts) {
                scripts->SetSCEPAutoEnrollment(ShouldAutoSCEPEnroll(false));
                scripts->PreferencesReloaded();
            } else {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CInstanceSmartPtr<ispScriptingMgr>",
                           SCRIPTINGMGR_ERROR_NO_INSTANCE);
            }
            m_clientIfc.refreshOperatingModeForCurrentNetStates();
        }
        // The connect request counts as finished before the outcome is handled, on success and
        // failure alike.
        setConnectRequestActive(false);
        if (code == 0) {
            resetConnection(true);
            state.result = true;
        } else if (code == static_cast<long>(PROCESS_API_ERROR_WAIT_INTERRUPTED)) {
            // An interrupted wait drops both cookies and returns true at once, skipping logout and
            // error notices.
            data.clearAuthCookie();
            data.clearConfigCookie();
            return finishReply(state, true);
        } else {
            const char* detail;
            const char* brief;
            if (code == static_cast<long>(CONNECTMGR_ERROR_PROFILE_MISMATCH)) {
                detail = "Automatic profile updates are disabled and the local VPN profile does not match the "
                         "secure gateway VPN profile. Contact your system administrator.";
                brief = "Automatic profile updates are disabled and the local VPN profile does not match the "
                        "secure gateway VPN profile.";
            } else if (code == static_cast<long>(CONNECTMGR_ERROR_PROFILE_DOWNLOAD_FAILED)) {
                detail = "Failed to download the Tivarel profile. Please retry.";
                brief = "";
            } else if (code == static_cast<long>(CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER) ||
                       code == static_cast<long>(CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND)) {
                detail = "The Quarn Velmora package on the secure gateway could not be located. You may be "
                         "experiencing network connectivity issues. Please try connecting again.";
                brief = "Tivarel package on the secure gateway could not be located.";
            } else if (code == static_cast<long>(CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED)) {
                detail = "Failed accessing Quarn Velmora package.\nThis may be due to IE security settings that "
                         "are set too high.";
                brief = "Failed to access Tivarel package.";
            } else {
                detail = "Quarn Velmora was not able to establish a connection to the specified secure gateway. "
                         "Please try connecting again.";
                brief = "Unable to establish VPN.";
            }
            // summary is the short text sent with the logout below; for a failed profile download
            // it is empty.
            summary = brief;
            // Before logon the detail goes to an exit notice; otherwise to an error notice, with
            // the code logged.
            if (m_clientIfc.isOperatingMode(OM_START_BEFORE_LOGON)) {
                m_clientIfc.ExitNotice(detail, 100000);
            } else {
                errorNotice(detail, false, kAttemptFailed);
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::initiateTunnel", code);
            }
            state.result = false;
        }
    }
    if (code != 0) {
        const long rc = requestLogout(summary);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "ConnectMgr::requestLogout", rc);
        handleSsoLogout();
        resetConnection(false);
        state.result = false;
    }
    return std::nullopt;
}

// Starts posture assessment when the reply brought PXD data not yet processed and nothing else is
// pending: no restart, token not verified, no PXD event, the PXD API not in use, and not a PXD
// failure. An authenticating proxy or a processing failure stops it; success repeats the exchange.
std::optional<bool> ConnectMgr::startRequestedPosture(IfcReplyState& state)
{
    ConnectIfcData& data = m_connectIfcData;
    if (!data.m_bRestartConnect && data.isPXDTokenVerified() == 0 && data.hasPXDEventFired() == 0 &&
        !data.getUsePxdApi() && data.hasPXDData() && data.getProcessedPXDData() == 0 &&
        state.type != ConnectIfcData::RESPONSE_PXD_FAILED) {
        ProxyIfc* proxy = data.getProxy();
        if (proxy != nullptr && (!proxy->getProxyQualifiedUser().empty() || !proxy->getProxyPswd().empty())) {
            errorNotice("Posture assessment with authenticating proxy is not implemented.", false);
            return finishReply(state, false);
        }
        if (!processPXDData()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Probix Processing Failed");
            data.clearUsePxdApi();
            return finishReply(state, false);
        }
        // Marked processed so later replies do not start posture again.
        data.setProcessedPXDData();
        data.m_bRestartConnect = true;
        state.result = true;
    }
    return std::nullopt;
}

// Decides what the user is shown. Restarts, PXD failures and SDI auto-responses return without a
// prompt. A prompt with no field and no error is either a browser SSO hand-off, answered at once,
// or a message-only page that ends the attempt. Otherwise authentication errors decide whether the
// prompt stays answerable or becomes a status message, SSO is refused where it cannot run, and the
// prompt is handed to the client interface.
bool ConnectMgr::promptUserForReply(IfcReplyState& state, bool macOs1010)
{
    ConnectIfcData& data = m_connectIfcData;
    if (data.m_bRestartConnect || state.type == ConnectIfcData::RESPONSE_PXD_FAILED)
        return finishReply(state, state.result);
    // An SDI manager that answers on its own sends the prompt's response without showing it.
    if (m_pSDIMgr != nullptr && m_pSDIMgr->isAutoRespond()) {
        sendResponse(state.prompt, true);
        return finishReply(state, state.result);
    }
    if (state.prompt.countPromptEntry() == 0 && !state.prompt.hasAuthenticationError()) {
        if (state.prompt.getConnectPromptType() == ConnectPrompt_SSODefaultBrowser) {
            m_clientIfc.notice(state.prompt.getMessage(), MsgType_Info);
            // The message is shown as a notice and the reply answered at once, with only the PXD
            // token to verify.
            data.setVerifyPXDTokenOnly();
            sendResponse(state.prompt, false);
            state.result = true;
        } else if (state.type == ConnectIfcData::RESPONSE_CONNECTED && !state.prompt.getMessage().empty()) {
            // A gateway page with a message that asks for nothing and that
            // nothing here answers (a token page handing out a new PIN, for a
            // group not marked as a token group): shown to nobody and never
            // answered, it would leave the attempt waiting. Its text is
            // neither shown nor logged: it may carry the PIN.
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "A page from the secure gateway asks for nothing and is not answered: ending the attempt.");
            showConnectError(kAttemptFailed, false);
            state.result = false;
        }
        return finishReply(state, state.result);
    }
    // Always-on mode adds its state to the prompt before the error handling below.
    if (m_clientIfc.isOperatingMode(OM_ALWAYS_ON))
        m_clientIfc.insertStateToConnectPrompt(state.prompt);

    const int authError = state.prompt.getAuthenticationError();
    // A last-VPN-error code is recorded on the client; the prompt stays answerable only if the
    // reply succeeded.
    if (authError == GatewayAuthError_LastVpnError) {
        m_clientIfc.setLastVpnError(VPNErrorAuthentication);
        if (!state.result)
            makeStatusMessage(state.prompt, state.result);
    } else if (authError == GatewayAuthError_Fatal || authError == GatewayAuthError_LinkNotice) {
        makeStatusMessage(state.prompt, state.result);
    } else if (state.prompt.hasAuthenticationError() && isLastConnectType(ConnectPrompt_SSO)) {
        // After an SSO prompt, an error removes the SSO entry; the prompt stays answerable only
        // with a group choice and a successful reply. An empty message is replaced by a catalog
        // text and noticed, as is any message when the prompt had no fields.
        std::string message = state.prompt.getAuthenticationErrorMessage();
        const bool noMessage = message.empty();
        if (noMessage)
            MsgCatalog::getMessage("Authentication failed due to unexpected error.", message);
        if (noMessage || state.prompt.countPromptEntry() == 0)
            errorNotice(message, false);
        if (!hasGroupChoice(state.prompt))
            state.result = false;
        state.prompt.removeMatchingPromptEntry(Prompt_SSO);
        state.prompt.setAuthenticationErrorMessage(message);
        state.prompt.setResponseError(UserResponseError_None);
        if (!state.result)
            makeStatusMessage(state.prompt, state.result);
    } else if (state.prompt.hasAuthenticationError()) {
        const uint32_t entries = state.prompt.countPromptEntry();
        // With no fields, the prompt stays answerable only for a cert-auth failure that offers an
        // enrollment CA on a successful reply.
        if (entries == 0) {
            if (!(state.prompt.hasEnrollmentCA() && authError == GatewayAuthError_CertAuthFailed && state.result))
                makeStatusMessage(state.prompt, state.result);
        } else if (entries == 1) {
            // One field stays answerable if it is a password, a group list with a real choice, or,
            // outside always-on, comes with an enrollment CA on a successful reply.
            const PromptEntry* only = state.prompt.getListPromptEntry().front();
            const bool passwordOrGroups =
                only->getPromptType() == Prompt_Password ||
                (only->getPromptName() == PromptEntry::GroupList && hasGroupChoice(state.prompt));
            if (!passwordOrGroups &&
                !(!m_clientIfc.isOperatingMode(OM_ALWAYS_ON) && state.prompt.hasEnrollmentCA() && state.result))
                makeStatusMessage(state.prompt, state.result);
        }
        // Any failed reply with an error ends as a status message, whatever the field count, two
        // or more included.
        if (!state.result)
            makeStatusMessage(state.prompt, state.result);
    }

    // The browser SSO prompt is submitted automatically.
    if (state.prompt.getConnectPromptType() == ConnectPrompt_SSODefaultBrowser)
        state.prompt.setAutoSubmit(true);
    // Embedded SSO is refused before logon, in the command-line client, or when the 10.10-or-later
    // check fails; SsoRefusal supplies message and code, and only a group choice keeps the prompt
    // answerable.
    if (state.prompt.getConnectPromptType() == ConnectPrompt_SSO &&
        (m_clientIfc.isOperatingMode(OM_START_BEFORE_LOGON) || m_clientIfc.isOperatingMode(OM_CLI_CLIENT) ||
         !macOs1010)) {
        int code = 0;
        std::string message;
        SsoRefusal(macOs1010, m_clientIfc.isOperatingMode(OM_START_BEFORE_LOGON), message, code);
        errorNotice(message, false);
        if (!hasGroupChoice(state.prompt))
            makeStatusMessage(state.prompt, state.result);
        state.prompt.removeMatchingPromptEntry(Prompt_SSO);
        state.prompt.setAuthenticationErrorMessage(message);
        state.prompt.setAuthenticationError(code);
        state.prompt.setResponseError(UserResponseError_None);
    }

    // Marked displayed before the prompt is handed over.
    data.setUserPromptDisplayed();
    m_clientIfc.setUserPrompt(state.prompt);
    return finishReply(state, state.result);
}

// Turns a gateway reply into a prompt and, where needed, the next request document. Without
// aggregate auth the body is a plain form. With it the document type decides: hello is answered
// with init, auth-request and complete have their own readers, auth-pending switches to polling,
// and any other type fails. The two flags tell the caller which certificates to attach to request.
bool ConnectMgr::processResponseStringFromSG(const std::string& response, ConnectPromptInfo& prompt,
                                             std::string& request, bool& attachClientCert, bool& attachSecondCert)
{
    attachClientCert = false;
    // Outputs are reset first, so a failing parse leaves no earlier request or attach flag.
    wipeReplyText(request);
    attachSecondCert = false;

    if (!isAggAuthEnabled())
        return readPlainFormReply(response, prompt);

    XmlAggAuthMgr reply;
    const unsigned long rc = m_aggAuth.processXML(response, reply, true);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "AggrAuth::processXML", rc);
        return false;
    }
    const std::string docType = reply.getDocType();

    if (docType == "hello") {
        // The init document uses the version the gateway announced in hello.
        takeDocument(m_aggAuth.CreateInitXML(reply.getAggAuthVersion()), request);
        return true;
    }

    if (docType == "auth-request")
        return readAuthRequest(reply, response, prompt, request, attachClientCert, attachSecondCert);

    if (docType == "complete")
        return readCompleteReply(reply, prompt, request);

    if (docType == "auth-pending") {
        // No request is built; reportReplyOutcome restarts the poll timer for this type.
        m_connectIfcData.setResponseType(ConnectIfcData::RESPONSE_WAITING_FOR_AUTH);
        return true;
    }
    return false;
}

// Fails on an empty body; otherwise the parsed fields fill the prompt, and setPromptAttributes
// decides success.
bool ConnectMgr::readPlainFormReply(const std::string& response, ConnectPromptInfo& prompt)
{
    if (response.empty())
        return false;
    XmlIfcMgr parser;
    const unsigned long rc = processXml(parser, response);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::processXml", rc);
        return false;
    }
    if (setPromptAttributes(parser, prompt))
        return true;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::setPromptAttributes failed");
    return false;
}

// Reads an auth-request. Applies the client-services port and idle timeout, runs PXD when asked
// and not yet done, then answers in order: a certificate request, a multi-certificate request, a
// cert-auth timeout, and last the auth form, whose fields fill the prompt. A true return with an
// empty request leaves the next step to the prompt or a restart.
bool ConnectMgr::readAuthRequest(XmlAggAuthMgr& reply, const std::string& response, ConnectPromptInfo& prompt,
                                 std::string& request, bool& attachClientCert, bool& attachSecondCert)
{
    ConnectIfcData& data = m_connectIfcData;
    const std::string port = reply.getDescendantValue("csport");
    if (!port.empty())
        handleClientServicesPort(port);
    data.m_bMultiCertRequired = reply.isMultiCertAuthRequired();
    const std::string idle = reply.getDescendantValue("auth-idle-timeout");
    // Out-of-range values are held at the 32-bit limits; text without digits gives 0.
    if (!idle.empty())
        data.m_authIdleTimeout = parseDecimal(idle);

    if (reply.isProbixRequired() && data.getProcessedPXDData() == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Probix request detected.");
        // With plain HTTP refused by gateway policy, PXD is not launched: posture is marked done,
        // the response type set and the reply failed.
        if (m_pConnectIfc != nullptr && m_pConnectIfc->m_bHttpNotAllowed) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "HTTPS access to the gateway not allowed due to gateway "
                          "policy - cannot launch PXD");
            data.setProcessedPXDData();
            data.setResponseType(ConnectIfcData::RESPONSE_HTTPS_NOT_ALLOWED);
            return false;
        }
        const std::string base = reply.getDescendantValue("probix-base-uri");
        data.m_pxdToken = reply.getDescendantValue("probix-token");
        data.m_pxdTicket = reply.getDescendantValue("probix-ticket");
        // URLs are the base with fixed paths appended: base B gives B +
        // "/pxdweb/install/binaries/".
        data.m_pxdStubUrl = base + "/pxdweb/install/binaries/";
        data.m_pxdStartUrl = base + "/pxdweb/install/result.htm";
        data.m_pxdWaitUrl = reply.getDescendantValue("probix-wait-uri");
        if (!processPXDData()) {
            data.clearUsePxdApi();
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Probix Processing Failed");
            return false;
        }
        data.setProcessedPXDData();
        // If authentication is already complete, only the token is verified and a response is sent
        // at once.
        if (reply.getDescendant("authentication-complete", "", "") != nullptr) {
            data.setVerifyPXDTokenOnly();
            userResponse(m_clientIfc.isUsingEventModel());
            return true;
        }
    }

    const XmlHierarchicalElement* error = reply.getDescendant("error", "", "");
    // The error id is compared with the cert-auth-failed code written as decimal text.
    const bool certAuthError =
        error != nullptr && error->getAttribute("id") == std::to_string(GatewayAuthError_CertAuthFailed);

    if (reply.isCertRequired()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Client certificate requested by peer (via AggAuth)");
        // Rebuilt from the cached version so a repeated exchange resends the init document.
        data.m_aggAuthRequest = m_aggAuth.CreateInitXMLusingCachedAggAuthVersion();
        // Outside SSL the certificate travels in the document: an empty list answers with a
        // cert-fail document and marks cert auth failed for this connect, otherwise init is sent
        // with the certificate attached. Under SSL the exchange restarts, or a certificate prompt
        // is requested when one is needed.
        if (data.m_protocolType != PROTOCOL_TYPE_SSL) {
            getCertForIpsecProtocol();
            if (m_clientCertList.empty()) {
                takeDocument(m_aggAuth.CreateCertFailXML(), request);
                m_bCertAuthFailedThisConnect = true;
                data.m_bCertAuthFailed = true;
                return true;
            }
            attachClientCert = true;
            takeDocument(m_aggAuth.CreateInitXML(reply.getAggAuthVersion()), request);
            return true;
        }
        if (!data.m_bClientAuthCertNeeded)
            data.m_bRestartConnect = true;
        else
            data.setResponseType(ConnectIfcData::RESPONSE_REQUEST_CLIENT_CERT);
        return true;
    }

    if (reply.isMultiCertAuthRequired())
        return answerMultiCertRequest(reply, response, prompt, request, attachClientCert, attachSecondCert);

    // A cert-auth error on a connected exchange where cert auth had not already failed is taken as
    // a timeout; readReplyBody then shows the timeout warning.
    if (certAuthError && !data.m_bCertAuthFailed && data.getResponseType() == ConnectIfcData::RESPONSE_CONNECTED) {
        data.m_bCertAuthTimedOut = true;
        return false;
    }
    const XmlHierarchicalElement* auth = reply.getAuthPart();
    if (auth == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                      "Received xml AUTH_REQUEST with no <auth> and no <client-cert-request> element");
        return false;
    }
    XmlIfcMgr parser;
    ElemToFlatList(*auth, parser);
    const bool shown = setPromptAttributes(parser, prompt);
    // With the multi-cert-authenticated mark and a second certificate held, a list of just that
    // certificate's thumbprint is saved.
    if (auth->getDescendant("multi-cert-authenticated", "", "") != nullptr && data.hasAggAuthClientCert()) {
        data.m_bMultiCertAuthenticated = true;
        UserPreferences* preferences = getUserPreferences();
        if (preferences != nullptr)
            preferences->setMultiClientCertThumbprints({data.getAggAuthClientCert()->getCertThumbprint()});
    }
    return shown;
}

// Handles a multiple-certificate request. Under SSL it only records the request;
// reportReplyOutcome picks the certificate later. Otherwise it sends a second certificate, once
// the first was accepted or when preferences already hold both thumbprints before any reply was
// sent, or else builds the reply from the IKEv2 certificate list. With no candidate it answers
// with a cert-auth failure; m_bMultiCertReplySent is set on every true return outside SSL.
bool ConnectMgr::answerMultiCertRequest(XmlAggAuthMgr& reply, const std::string& response, ConnectPromptInfo& prompt,
                                        std::string& request, bool& attachClientCert, bool& attachSecondCert)
{
    ConnectIfcData& data = m_connectIfcData;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "[MCA] Multiple client cert auth requested by peer (via AggAuth)");
    data.m_bMultiCertRequested = true;
    data.setResponseType(ConnectIfcData::RESPONSE_MULTI_CERT_REQUESTED);
    if (reply.getDescendant("cert-authenticated", "", "") != nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "[MCA] Client certificate accepted at protocol level");
        data.setClientAuthCertAccepted();
    }
    // The whole response is parsed for the request details; failure ends the reply before anything
    // is sent.
    const bool parsed = setMultiClientCertRequestMessageData(response, reply);
    if (!parsed) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                      "[MCA] Failed to parse Multiple Certificate Authentication request from secure gateway.");
        return false;
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "[MCA] Received and successfully parsed Multiple Certificate "
                  "Authentication request from secure gateway.");
    if (data.m_protocolType == PROTOCOL_TYPE_SSL)
        return true;

    bool secondRoad = data.m_bClientAuthCertAccepted;
    if (!secondRoad && !data.m_bMultiCertReplySent) {
        UserPreferences* preferences = getUserPreferences();
        secondRoad = preferences != nullptr && preferences->hasClientCertThumbprint() &&
                     preferences->hasMultiClientCertThumbprints();
    }
    if (secondRoad) {
        CertObj* cert = data.getAggAuthClientCert();
        // A second certificate already sent but not authenticated is discarded, so the next
        // candidate is tried.
        if (cert != nullptr && !data.m_bMultiCertAuthenticated && data.m_bMultiCertReplySent) {
            data.clearAggAuthClientCert();
            cert = nullptr;
        }
        bool built = false;
        // One try per candidate: a list that does not shrink cannot
        // keep the thread here.
        for (size_t tries = m_clientCertList.size() + 1; tries > 0 && !m_clientCertList.empty(); --tries) {
            if (cert == nullptr)
                cert = getNextAggAuthClientCert();
            if (cert == nullptr)
                break;
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "[MCA] Second certificate for Multiple Certificate "
                          "Authentication found - sending 2nd certificate to secure gateway.");
            // The first certificate is attached as well until the gateway has accepted it.
            if (!data.m_bClientAuthCertAccepted)
                attachClientCert = true;
            if (createMultiCertAuthReplyXML(cert, request) == 0) {
                attachSecondCert = true;
                VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                              "[MCA] Multiple Certificate Authentication response ready to send to secure gateway");
                built = true;
                break;
            }
            cert = nullptr;
        }
        if (!built) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "[MCA] No more users certificates found.  Multiple "
                          "Certificate Authentication has failed.");
            data.clearMultiClientCertRequestInfo();
            certAuthHasFailed(prompt, request);
        }
    } else {
        getCertForIpsecProtocol();
        if (m_clientCertList.empty()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "[MCA] No more certificates found for IKEv2. Multiple "
                          "Certificate Authentication has failed.");
            data.clearMultiClientCertRequestInfo();
            certAuthHasFailed(prompt, request);
        } else {
            attachClientCert = true;
            // A failing build returns false before m_bMultiCertReplySent is set.
            if (createMultiCertAuthReplyXML(nullptr, request) != 0)
                return false;
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO,
                          "[MCA] Multiple Certificate Authentication response ready to send to secure gateway");
        }
    }
    data.m_bMultiCertReplySent = true;
    return true;
}

// Reads a complete document. A critical error is flattened from the whole root so the prompt can
// show it; otherwise the auth and config parts must both be present, the base package URI is kept,
// and for connection type 2 the exchange is marked authenticated. In both cases the session token
// becomes the auth cookie and an ack document is queued.
bool ConnectMgr::readCompleteReply(XmlAggAuthMgr& reply, ConnectPromptInfo& prompt, std::string& request)
{
    ConnectIfcData& data = m_connectIfcData;
    const XmlHierarchicalElement* root = reply.getRoot();
    XmlIfcMgr parser;
    if (reply.isCriticalErrorReceived()) {
        if (root != nullptr)
            ElemToFlatList(*root, parser);
    } else {
        // The port is applied only on the non-error road.
        const std::string port = reply.getDescendantValue("csport");
        if (!port.empty())
            handleClientServicesPort(port);
        const XmlHierarchicalElement* auth = reply.getAuthPart();
        if (auth == nullptr) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Received xml COMPLETE with no <auth> element");
            return false;
        }
        ElemToFlatList(*auth, parser);
        const XmlHierarchicalElement* config = reply.getConfigPart();
        if (config == nullptr) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Received xml COMPLETE with no <config> element");
            return false;
        }
        data.m_basePackageUri = config->getDescendantValue("base-package-uri");
        if (m_connectionType == 2 && m_pConnectIfc != nullptr)
            m_pConnectIfc->m_exchangeState = ConnectIfc::STATE_AUTHENTICATED;
    }
    // Copied out, stored as the cookie, then wiped.
    std::string token(m_aggAuth.getSessionToken().c_str(), m_aggAuth.getSessionToken().length());
    data.setAuthCookie(token);
    wipeReplyText(token);
    data.setAvailableVersion(m_aggAuth.getAvailableVersion());
    setPromptAttributes(parser, prompt);
    takeDocument(m_aggAuth.CreateAckXML(), request);
    return true;
}
