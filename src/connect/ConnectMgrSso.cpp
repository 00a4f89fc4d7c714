// Browser sign-on: the random session id and its digest, the login and
// logout addresses, the browser launch, the poll step and the sign-on logout
// at the end of a connection.
//
// The session id is a secret shared by the client and the gateway: only its
// digest reaches the browser. It lives in wiping strings, its working copies
// are wiped, and it is never logged.
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "BrowserApi.h"
#include "CAppLog.h"
#include "COpenSSLHash.h"
#include "COpensslUtility.h"
#include "CTimer.h"
#include "ClientIfcBase.h"
#include "ConnectMgr.h"
#include "OperatingMode.h"
#include "PromptEntry.h"
#include "ReturnCodes.h"
#include "TQUserAgent.h"

namespace {

// Key buffer of the session id: 64 hexadecimal characters and the terminator
// fill the first 65 bytes.
constexpr unsigned int kSessionKeyBufferSize = 91;
constexpr unsigned int kSessionKeyBytes = 32;
constexpr size_t kSessionKeyUsed = 2 * kSessionKeyBytes + 1;

// The disconnect reason with which the caller asks for no sign-on logout.
constexpr VPNDisconnectReason kDisconnectWithoutSsoLogout = static_cast<VPNDisconnectReason>(1);

// Standard Base64 with padding and without line breaks. The output buffer is
// wiped before it is released, so the Base64 form of a secret leaves no copy
// behind but the returned wiping string.
SecureString<std::string> base64(const std::string& text)
{
    std::vector<unsigned char> out(4 * ((text.size() + 2) / 3) + 1);
    const int written = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    SecureString<std::string> encoded(reinterpret_cast<const char*>(out.data()),
                                      written > 0 ? static_cast<unsigned long>(written) : 0ul);
    SecureZeroBytes(out.data(), out.size());
    return encoded;
}

// Interval between two polls of the sign-on status.
constexpr unsigned int kPollIntervalMs = 3000;

// The first occurrence of the placeholder replaced; false when there is none.
bool fillSessionPlaceholder(std::string& url, const std::string& value)
{
    const size_t at = url.find(ConnectMgr::SsoSessionTag);
    if (at == std::string::npos)
        return false;
    url.replace(at, ConnectMgr::SsoSessionTag.size(), value);
    return true;
}

// Arms the poll timer of the manager for the next poll.
void restartPollTimer(ConnectMgr& manager)
{
    CManualLockGuard guard(manager.m_stateLock);
    if (manager.m_pAuthPollTimer == nullptr)
        return;
    const unsigned long rc = manager.m_pAuthPollTimer->StartTimer(kPollIntervalMs);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTimer::StartTimer", rc);
}

}  // namespace

long ConnectMgr::generateSsoSessionId()
{
    char key[kSessionKeyBufferSize];
    std::memset(key, 0, sizeof(key));
    const unsigned long rc = COpensslUtility::GenerateKey(key, sizeof(key), kSessionKeyBytes);
    if (rc != 0) {
        SecureZeroBytes(key, kSessionKeyUsed);
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "COpensslUtility::GenerateKey", rc);
        return static_cast<long>(rc);
    }
    {
        const SecureString<std::string> id(key, 2 * kSessionKeyBytes);
        SecureZeroBytes(key, kSessionKeyUsed);
        m_connectIfcData.setSsoSessionId(id);
        m_connectIfcData.setSsoSessionIdBase64(base64(id));
    }
    return 0;
}

long ConnectMgr::generateSsoSessionIdHash()
{
    if (!m_connectIfcData.hasSsoSessionId())
        return CONNECTMGR_ERROR_BAD_PARAMETER;

    const char* digestName = nullptr;
    switch (m_connectIfcData.m_hashAlgorithm) {
    case HASH_ALG_SHA256:
        digestName = "sha256";
        break;
    case HASH_ALG_SHA384:
        digestName = "sha384";
        break;
    case HASH_ALG_SHA512:
        digestName = "sha512";
        break;
    default:
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Hash algorithm not set");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }

    long rc = 0;
    COpenSSLHash hash(rc, digestName);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "COpenSSLHash::COpenSSLHash", rc);
        return rc;
    }
    const std::string& id = m_connectIfcData.getSsoSessionId();
    const unsigned int length = static_cast<unsigned int>(id.size());
    unsigned long hashRc =
        hash.Update(reinterpret_cast<unsigned char*>(const_cast<char*>(id.data())), length);
    if (hashRc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "COpenSSLHash::Update", hashRc);
        return static_cast<long>(hashRc);
    }
    std::string digest;
    hashRc = hash.GetHash(digest);
    if (hashRc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CHash::GetHash", hashRc);
        return static_cast<long>(hashRc);
    }
    m_connectIfcData.setSsoSessionIdHash(digest);
    m_connectIfcData.setSsoSessionIdHashBase64(base64(digest));
    return 0;
}

std::string ConnectMgr::getSsoLoginUrl(ConnectPromptInfo&)
{
    if (generateSsoSessionId() != 0 || generateSsoSessionIdHash() != 0) {
        cleanupSsoData();
        return std::string();
    }
    std::string url = m_connectIfcData.m_ssoLoginUrl;
    if (!fillSessionPlaceholder(url, m_connectIfcData.getSsoSessionIdHashBase64())) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid format of the single sign-on login url.");
        return std::string();
    }
    return url;
}

std::string ConnectMgr::getSsoLogoutUrl()
{
    std::string url = m_connectIfcData.m_ssoLogoutUrl;
    fillSessionPlaceholder(url, m_connectIfcData.getSsoSessionIdHashBase64());
    return url;
}

long ConnectMgr::launchDefaultBrowser(const std::string& url)
{
    if (url.empty())
        return CONNECTMGR_ERROR_INVALID_SSO_LOGIN_URL;
    if (m_clientIfc.isOperatingMode(OM_START_BEFORE_LOGON)) {
        const std::string text = "Web browser is needed for SSO logon but cannot be launched on logon screen. "
                                 "Please select a different tunnel group.";
        errorNotice(text, false);
        m_clientIfc.notice(text, MsgType_Info);
        return CONNECTMGR_ERROR_BROWSER_NOT_ALLOWED_AT_LOGON_SCREEN;
    }
    return static_cast<long>(BrowserApiLaunchDefault(false, std::string(), "", url.c_str()));
}

long ConnectMgr::resendAuthPollRequest()
{
    // The deadline bounds the whole poll cycle: once it has passed nothing
    // more goes to the gateway.
    if (m_connectIfcData.isSsoAuthPollTimeExpired()) {
        m_clientIfc.notice(
            "Your browser authentication was not completed in the required time. Please try to connect again.",
            MsgType_Warn, true);
        m_clientIfc.cancel();
        return 0;
    }
    m_clientIfc.notice("Checking status of browser based authentication...", MsgType_Info, true, true);

    if (m_connectionType == 2) {
        const long rc = doConnectIfcConnect(true);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::doConnectIfcConnect", rc);
            // The poll is tried again: the deadline, not a failed send, ends
            // the wait (no reply would otherwise ever move the attempt on).
            restartPollTimer(*this);
            return rc;
        }
    } else if (m_connectionType == 3) {
        ConnectPromptInfo current = m_clientIfc.getConnectPromptInfo();
        sendResponseIkev2(current);
        current.clearPasswordData();
        return 0;
    } else {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown Connection Type (%d)", static_cast<int>(m_connectionType));
    }

    bool pollTimerRunning = false;
    const bool processed = processIfcData();
    {
        CManualLockGuard guard(m_stateLock);
        pollTimerRunning = m_pAuthPollTimer != nullptr && m_pAuthPollTimer->IsRunning();
    }
    if (processed || pollTimerRunning)
        return 0;

    const long rc = HandleConnectFailures(m_connectIfcData.getURL());
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::HandleConnectFailures", rc);
    resetConnection(true);
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "ConnectMgr::processIfcData failed");
    m_clientIfc.cancel();
    return rc;
}

void ConnectMgr::handleSsoLogout()
{
    const VPNDisconnectReason reason = getVpnDisconnectReason();
    ConnectIfcData& data = m_connectIfcData;
    if (reason != kDisconnectWithoutSsoLogout) {
        if (!data.m_ssoLogoutFinalUrl.empty()) {
            if (isLastConnectType(ConnectPrompt_SSO)) {
                ConnectPromptInfo prompt("");
                prompt.setConnectPromptType(ConnectPrompt_SSOLogout);
                const std::string name = "sso-token";
                PromptEntry* entry = new PromptEntry(name, "Single Sign-on Token:", Prompt_SSO, std::string(),
                                                     std::map<std::string, std::string>());
                PromptEntryBase::SingleAttributes single;
                single.ssoLoginAddress = data.m_ssoLogoutUrl;
                single.ssoFinalAddress = data.m_ssoLogoutFinalUrl;
                single.ssoTokenCookieName = data.m_ssoTokenCookieName;
                single.ssoErrorCookieName = data.m_ssoErrorCookieName;
                single.ssoUserAgent = TQUserAgent::GenerateUserAgent(TQ_USERAGENT_BROWSER);
                single.number = 5;
                single.externalBrowser = data.isSsoBrowserModeExternal();
                entry->setSingleAttributes(single);
                prompt.addPromptEntry(entry);
                m_clientIfc.sendSSoLogoutPrompt(prompt);
                const long rc = waitForUserResponse();
                if (rc != 0)
                    VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::waitForUserResponse", rc);
            }
        } else if (!data.m_ssoLogoutUrl.empty()) {
            const long rc = launchDefaultBrowser(getSsoLogoutUrl());
            if (rc != 0)
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectMgr::launchDefaultBrowser", rc);
        }
    }
    cleanupSsoData();
}

void ConnectMgr::setExternalSSOLogoutUrlFromAgent(const std::string& url)
{
    m_connectIfcData.m_ssoLogoutUrl = url;
    m_connectIfcData.m_ssoLogoutFinalUrl = url;
    m_connectIfcData.m_ssoBrowserMode = "external";
    setLastConnectType(ConnectPrompt_SSO);
}
