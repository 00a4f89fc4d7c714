/*
 * Keeps one connection attempt's record: target URL and addresses, proxy, credentials, cookies,
 * response text and blob, posture (PXD) token state, SSO and multi-certificate request data.
 * populateTlvFromData and populateDataFromTlv move it to and from a CConnectIfcDataTLV message,
 * and the read always starts from reset(), so fields the message lacks keep their reset values.
 * Secret-bearing strings and buffers are wiped with SecureString or SecureZeroBytes before they
 * are replaced or freed. The posture API flags and texts, the cert-auth timeout flag and the wipe
 * of the aggregate-auth document take one lock shared by all records; the other fields are read
 * and written without it.
 */
#include "ConnectIfcData.h"

#include <cstring>
#include <iterator>
#include <sstream>
#include <vector>

#include "AggAuth.h"
#include "CAppLog.h"
#include "CCEvent.h"
#include "CConnectIfcDataTLV.h"
#include "COpenSSLHash.h"
#include "CertObj.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "lBase64.h"

// One lock shared by every record, held by ScopedLock around each guarded accessor.
CManualLock ConnectIfcData::sm_ConnectIfcDataLock(500);

namespace {

// Default posture error and probix text, put back by the two reset methods.
const char kDefaultPostureText[] = "Contact your IT administrator for more assistance.";
// Returned by getPXDWaitUrl while no wait URL is set.
const char kDefaultWaitUrl[] = "/+QRNXE+/pxdweb/wait.html";
// Mixed into the posture event name; the same wherever the name is built.
const char kPostureEventId[] = "{6C1E3F0A-52B4-4D7E-9A35-0F8B2C7D91E4}";

// An entry's position is its ResponseType value, so entries can't be added or removed unless the
// enum moves with them; the static_assert below checks the count.
const char* const kResponseTypeNames[] = {
    "failed",
    "connected",
    "request client cert",
    "request client cert pin",
    "request proxy auth",
    "user authenticated",
    "downloader success",
    "update file success",
    "PXD stub success",
    "PXD failed",
    "PXD token valid",
    "PXD event fired",
    "PXD bypass success",
    "host unreachable",
    "server cert error",
    "undefined",
    "undefined",
    "undefined",
    "undefined",
    "not supported by profile settings",
    "DNS resolution failed",
    "no acceptable source address available",
    "IPv6 connnection not supported",
    "no network connectivity",
    "internal error",
    "Captive Portal detected",
    "local proxy connection not allowed",
    "Waiting for the authentication.",
    "undefined",
    "undefined",
    "undefined",
    "undefined",
    "undefined",
    "connect already pending",
};
static_assert(std::size(kResponseTypeNames) == ConnectIfcData::RESPONSE_TYPE_LAST + 1,
              "one name for every response type");
// Indexed by ContentType, up to CONTENT_UNKNOWN as the last name.
const char* const kContentTypeNames[] = {"xml", "html", "pkcs12", "text", "unknown"};

// Takes the shared lock for the scope and releases it on every return path, including an exception
// while a string is copied under it.
class ScopedLock {
public:
    ScopedLock() { ConnectIfcData::sm_ConnectIfcDataLock.Lock(); }
    ~ScopedLock() { ConnectIfcData::sm_ConnectIfcDataLock.Unlock(); }
};

// TLV_ERROR_NO_ATTRIBUTE means the message lacks that field, which the reader treats as no error.
bool isAbsent(long rc)
{
    return rc == static_cast<long>(TLV_ERROR_NO_ATTRIBUTE);
}

void wipeString(std::string& text)
{
    SecureString<std::string>::Reset(text);
}

}  // namespace

ConnectIfcData::ConnectIfcData()
{
    setDefaults();
}

// Starting values for a fresh record; both constructors run it first so the pointers are null
// before operator= frees the blob and proxy.
void ConnectIfcData::setDefaults()
{
    m_responseType = RESPONSE_FAILED;
    m_opcode = OPERATION_GET;
    m_bClientAuthCertNeeded = false;
    m_bCertAuthFailed = false;
    m_bClientAuthCertAccepted = false;
    m_bMultiCertReplySent = false;
    m_pClientAuthCert = nullptr;
    m_pProxy = nullptr;
    m_bUsePrimaryIPAddress = true;
    // reset() restores this same tunnel scope.
    m_tunnelScope = static_cast<VPN_TUNNEL_SCOPE>(2);
    m_bDetermineProxy = false;
    m_bRestartConnect = false;
    m_bUseEnrollmentCA = false;
    m_contentType = CONTENT_UNKNOWN;
    m_pResponseBlob = nullptr;
    m_responseBlobLength = 0;
    m_pxdErrorText = kDefaultPostureText;
    m_probixText = kDefaultPostureText;
    m_pxdTokenVerified = 0;
    m_processedPxdData = 0;
    m_verifyPxdTokenOnly = 0;
    m_bUsePxdApi = false;
    m_bPxdApiInitialized = false;
    m_bUserPromptDisplayed = false;
    m_pxdApiState = PXD_API_STATE_LAUNCHED;
    m_pPxdEvent = nullptr;
    m_pxdEventFired = 0;
    m_bGUI = false;
    m_connectMessageResult = 0;
    // Starts as a failure until a result is recorded.
    m_lastErrorCode = GLOBAL_ERROR_UNEXPECTED;
    m_bLastErrorFlag = false;
    m_bAgentResponseReceived = false;
    m_pid = 0;
    m_protocolType = static_cast<ConnectProtocolType>(1);
    m_protocolVersion = static_cast<ProtocolVersion>(0);
    m_ikeAuthMethod = static_cast<USER_AUTH_METHOD>(0);
    m_bStartBeforeLogon = false;
    m_bCertAuthTimedOut = false;
    m_bProxyBlockedByAlwaysOn = false;
    m_bProxyMayBeNeeded = false;
    m_hashAlgorithm = HASH_ALG_NONE;
    m_bMultiCertRequested = false;
    m_bMultiCertRequired = false;
    m_bMultiCertAuthenticated = false;
    m_pAggAuthClientCert = nullptr;
    m_authIdleTimeout = 0;
}

// setDefaults first, so the assignment below frees null pointers rather than garbage.
ConnectIfcData::ConnectIfcData(const ConnectIfcData& other)
{
    setDefaults();
    *this = other;
}

ConnectIfcData& ConnectIfcData::operator=(const ConnectIfcData& other)
{
    // Self-assignment would free the blob and proxy before copying them.
    if (this == &other) {
        return *this;
    }
    // Not every field is copied: the PXD event, the posture API flags and state, the SSO data and
    // the last error code keep this record's values, which are the defaults in a copy.
    m_lastErrorText = other.m_lastErrorText;
    m_configCookie = other.m_configCookie;
    m_groupUrlCookie = other.m_groupUrlCookie;
    m_authCookie = other.m_authCookie;
    m_responseString = other.m_responseString;
    m_certMatchPattern = other.m_certMatchPattern;
    m_enrollmentCAHref = other.m_enrollmentCAHref;
    m_responseType = other.m_responseType;
    m_opcode = other.m_opcode;
    m_serverCertThumbprint = other.m_serverCertThumbprint;
    // The client certificate pointer is shared, not duplicated: both records point at the same
    // object.
    m_pClientAuthCert = other.m_pClientAuthCert;
    m_clientCertThumbprint = other.m_clientCertThumbprint;
    m_url = other.m_url;
    m_origUrl = other.m_origUrl;
    m_primaryIPAddress = other.m_primaryIPAddress;
    m_secondaryIPAddress = other.m_secondaryIPAddress;
    m_bUsePrimaryIPAddress = other.m_bUsePrimaryIPAddress;
    m_tunnelScope = other.m_tunnelScope;
    m_cachedProxyString = other.m_cachedProxyString;
    // The credential map is rebuilt, so no earlier entry is left behind.
    m_credentials.clear();
    for (const auto& pair : other.m_credentials) {
        m_credentials.emplace(pair.first, pair.second);
    }
    m_bRestartConnect = other.m_bRestartConnect;
    m_bUseEnrollmentCA = other.m_bUseEnrollmentCA;
    m_contentType = other.m_contentType;
    // The blob is deep-copied; a null or empty source leaves this record without one.
    clearResponseBlob();
    if (other.m_pResponseBlob != nullptr && other.m_responseBlobLength != 0) {
        m_pResponseBlob = new unsigned char[other.m_responseBlobLength];
        std::memcpy(m_pResponseBlob, other.m_pResponseBlob, other.m_responseBlobLength);
        m_responseBlobLength = other.m_responseBlobLength;
    }
    m_destFilePath = other.m_destFilePath;
    m_pxdToken = other.m_pxdToken;
    m_pxdTicket = other.m_pxdTicket;
    m_pxdStubUrl = other.m_pxdStubUrl;
    m_pxdStartUrl = other.m_pxdStartUrl;
    m_pxdTokenVerified = other.m_pxdTokenVerified;
    m_processedPxdData = other.m_processedPxdData;
    m_verifyPxdTokenOnly = other.m_verifyPxdTokenOnly;
    m_bGUI = other.m_bGUI;
    m_connectMessageResult = other.m_connectMessageResult;
    m_bAgentResponseReceived = other.m_bAgentResponseReceived;
    m_pid = other.m_pid;
    m_aggAuthRequest = other.m_aggAuthRequest;
    m_aggAuthFlag = other.m_aggAuthFlag;
    m_bStartBeforeLogon = other.m_bStartBeforeLogon;
    // The proxy is duplicated, so each record owns and frees its own; setProxy frees the one held
    // before.
    setProxy(other.m_pProxy != nullptr ? new ProxyIfc(*other.m_pProxy) : nullptr);
    m_bProxyBlockedByAlwaysOn = other.m_bProxyBlockedByAlwaysOn;
    m_bProxyMayBeNeeded = other.m_bProxyMayBeNeeded;
    m_strapPubKey = other.m_strapPubKey;
    m_strapDHPubKey = other.m_strapDHPubKey;
    m_sgFriendlyHostName = other.m_sgFriendlyHostName;
    m_hashAlgorithm = other.m_hashAlgorithm;
    m_hashAlgorithmName = other.m_hashAlgorithmName;
    m_multiCertRequestData = other.m_multiCertRequestData;
    return *this;
}

ConnectIfcData::~ConnectIfcData()
{
    // Secrets go first (credentials, aggregate-auth document, cookie, response text); then the
    // owned proxy, blob and event are freed.
    m_credentials.clear();
    clearAggAuthData();
    wipe(m_authCookie);
    wipe(m_responseString);
    clearProxy();
    clearResponseBlob();
    removePXDEvent();
    m_primaryIPAddress.freeAddressString();
    m_secondaryIPAddress.freeAddressString();
}

// Returns the record to an empty request state and wipes secrets. Some fields survive, among them
// the PID, the GUI flag, the aggregate-auth document and flag, the client certificate pointer and
// the last error code.
void ConnectIfcData::reset()
{
    m_protocolVersion = static_cast<ProtocolVersion>(0);
    m_credentials.clear();
    m_url.clear();
    m_url.m_protocol = URL::PROTOCOL_NONE;
    m_primaryIPAddress.clearIPAddress();
    m_secondaryIPAddress.clearIPAddress();
    m_bUsePrimaryIPAddress = true;
    m_tunnelScope = static_cast<VPN_TUNNEL_SCOPE>(2);
    m_destFilePath.clear();
    clearProxy();
    m_bDetermineProxy = false;
    m_bProxyBlockedByAlwaysOn = false;
    m_bProxyMayBeNeeded = false;
    m_cachedProxyString.clear();
    m_lastErrorText.clear();
    m_responseType = RESPONSE_FAILED;
    m_contentType = CONTENT_UNKNOWN;
    m_configCookie.clear();
    m_groupUrlCookie.clear();
    wipe(m_authCookie);
    wipe(m_responseString);
    m_certMatchPattern.clear();
    m_enrollmentCAHref.clear();
    m_bMultiCertRequested = false;
    m_bClientAuthCertNeeded = false;
    m_bCertAuthFailed = false;
    m_bMultiCertRequired = false;
    m_authIdleTimeout = 0;
    m_bCertAuthTimedOut = false;
    m_opcode = OPERATION_GET;
    clearResponseBlob();
    clearPXDData();
    m_pxdTokenVerified = 0;
    m_pxdEventFired = 0;
    m_processedPxdData = 0;
    m_verifyPxdTokenOnly = 0;
    removePXDEvent();
    clearUsePxdApi();
    resetPXDApiState();
    resetPxdErrorText();
    resetProbixText();
    m_bUserPromptDisplayed = false;
    m_availableVersion.clear();
    m_certificatePins.clear();
    wipe(m_ssoSessionId);
    wipe(m_ssoSessionIdBase64);
    m_ssoSessionIdHash.clear();
    m_ssoLoginUrl.clear();
    m_ssoLoginFinalUrl.clear();
    m_ssoTokenCookieName.clear();
    m_ssoErrorCookieName.clear();
    m_strapPubKey.clear();
    m_strapDHPubKey.clear();
    m_sgFriendlyHostName.clear();
}

void ConnectIfcData::setLastError(const char* text, long code, bool flag)
{
    // A null text clears both text and flag; the code is stored either way.
    if (text != nullptr) {
        m_lastErrorText = text;
        m_bLastErrorFlag = flag;
    } else {
        m_lastErrorText.clear();
        m_bLastErrorFlag = false;
    }
    m_lastErrorCode = code;
}

void ConnectIfcData::setAuthCookie(const std::string& cookie)
{
    // The old cookie is wiped before the new one replaces it.
    wipe(m_authCookie);
    m_authCookie = cookie;
}

void ConnectIfcData::setResponseString(const std::string& text)
{
    wipe(m_responseString);
    m_responseString = text;
    std::string& stored = m_responseString;
    // Only a failed response whose text does not start with '<' is trimmed; success types and
    // XML-looking text are stored untouched.
    if (stored.empty() || m_responseType != RESPONSE_FAILED || stored[0] == '<') {
        return;
    }
    // The whole text is logged only in the form AggAuth::Mask gives.
    const std::string masked = AggAuth::Mask(text);
    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, __FUNCTION__, GLOBAL_ERROR_UNEXPECTED,
                   "Incorrectly constructed response string.\n%s", masked.c_str());
    // Everything before the first '<' is dropped: 'junk<auth/>' keeps '<auth/>', and text with no
    // '<' becomes empty.
    const size_t start = stored.find('<');
    const size_t drop = start == std::string::npos ? stored.size() : start;
    // The dropped bytes are zeroed before erase, so they do not stay behind in the buffer.
    SecureZeroBytes(&stored[0], drop);
    stored.erase(0, drop);
}

bool ConnectIfcData::setOpcode(Operation operation)
{
    // Any other value is refused and the current opcode kept.
    if (operation != OPERATION_GET && operation != OPERATION_POST) {
        return false;
    }
    m_opcode = operation;
    return true;
}

void ConnectIfcData::setProxy(ProxyIfc* proxy)
{
    // Takes ownership; passing the pointer already held does nothing, so it is not freed while
    // still in use.
    if (proxy == m_pProxy) {
        return;
    }
    delete m_pProxy;
    m_pProxy = proxy;
}

void ConnectIfcData::clearProxy()
{
    delete m_pProxy;
    m_pProxy = nullptr;
}

void ConnectIfcData::parseHostText(const std::string& text, bool fallbackHost)
{
    // The URL comes from the text before the first '#'; the rest is scanned as '#'-separated
    // fragments, and the first one starting 'pxdtoken=' sets the posture token, e.g.
    // 'host/x#a#pxdtoken=T1' gives URL 'host/x' and token 'T1'.
    const size_t hash = text.find('#');
    std::string urlText = hash == std::string::npos ? text : text.substr(0, hash);
    if (hash != std::string::npos) {
        size_t start = hash + 1;
        while (true) {
            const size_t next = text.find('#', start);
            const std::string fragment =
                text.substr(start, next == std::string::npos ? std::string::npos : next - start);
            // An empty last fragment ends the scan; an empty one in the middle, as in 'a##b', is
            // just skipped.
            if (next == std::string::npos && fragment.empty()) {
                break;
            }
            static const std::string key = "pxdtoken=";
            // compare on a fragment shorter than the key only sees what exists, so 'pxd' alone
            // does not match.
            if (fragment.compare(0, key.size(), key) == 0) {
                m_pxdToken = fragment.substr(key.size());
                break;
            }
            if (next == std::string::npos) {
                break;
            }
            start = next + 1;
        }
    }
    const unsigned long rc = m_url.setURL(urlText);
    // Only for setHost: text that won't parse is kept whole as the host with an unspecified
    // protocol; setURL leaves the failed parse's result in place.
    if (rc != 0 && fallbackHost) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to parse URL %s.", urlText.c_str());
        m_url.clear();
        m_url.m_protocol = URL::PROTOCOL_UNSPECIFIED;
        m_url.m_host = urlText;
        m_url.m_port.clear();
        m_url.m_location.clear();
    }
}

void ConnectIfcData::setHost(const std::string& text)
{
    // Empty text leaves both the URL and the posture token as they were.
    if (text.empty()) {
        return;
    }
    parseHostText(text, true);
}

void ConnectIfcData::setURL(const std::string& text)
{
    if (text.empty()) {
        return;
    }
    parseHostText(text, false);
}

std::string ConnectIfcData::getPXDWaitUrl() const
{
    return m_pxdWaitUrl.empty() ? std::string(kDefaultWaitUrl) : m_pxdWaitUrl;
}

void ConnectIfcData::setUsePxdApi()
{
    // Each of these accessors takes the shared lock for its single read or write, so another
    // thread may poll them while the connection runs.
    ScopedLock lock;
    m_bUsePxdApi = true;
}
void ConnectIfcData::clearUsePxdApi()
{
    ScopedLock lock;
    m_bUsePxdApi = false;
}
bool ConnectIfcData::getUsePxdApi() const
{
    ScopedLock lock;
    return m_bUsePxdApi;
}
void ConnectIfcData::setPxdApiInitialized()
{
    ScopedLock lock;
    m_bPxdApiInitialized = true;
}
void ConnectIfcData::clearPxdApiInitialized()
{
    ScopedLock lock;
    m_bPxdApiInitialized = false;
}
bool ConnectIfcData::isPxdApiInitialized() const
{
    ScopedLock lock;
    return m_bPxdApiInitialized;
}
void ConnectIfcData::setPXDApiState(PXDApiStateType state)
{
    ScopedLock lock;
    m_pxdApiState = state;
}
void ConnectIfcData::resetPXDApiState()
{
    ScopedLock lock;
    m_pxdApiState = PXD_API_STATE_LAUNCHED;
}
PXDApiStateType ConnectIfcData::getPXDApiState() const
{
    ScopedLock lock;
    return m_pxdApiState;
}
void ConnectIfcData::setPxdErrorText(const std::string& text)
{
    ScopedLock lock;
    // String texts are copied in and out under the lock, so readers get their own copy.
    m_pxdErrorText = text;
}
void ConnectIfcData::resetPxdErrorText()
{
    ScopedLock lock;
    m_pxdErrorText = kDefaultPostureText;
}
std::string ConnectIfcData::getPxdErrorText() const
{
    ScopedLock lock;
    return m_pxdErrorText;
}
void ConnectIfcData::setProbixText(const std::string& text)
{
    ScopedLock lock;
    m_probixText = text;
}
void ConnectIfcData::resetProbixText()
{
    ScopedLock lock;
    m_probixText = kDefaultPostureText;
}
std::string ConnectIfcData::getProbixText() const
{
    ScopedLock lock;
    return m_probixText;
}
void ConnectIfcData::setCertAuthTimedOut(bool timedOut)
{
    ScopedLock lock;
    m_bCertAuthTimedOut = timedOut;
}
bool ConnectIfcData::isCertAuthTimedOut() const
{
    ScopedLock lock;
    return m_bCertAuthTimedOut;
}
void ConnectIfcData::clearAggAuthData()
{
    // The wipe of the aggregate-auth document runs under the shared lock.
    ScopedLock lock;
    wipe(m_aggAuthRequest);
}

void ConnectIfcData::clearResponseBlob()
{
    // The bytes are zeroed before freeing; delete[] of null does nothing, so the test only guards
    // the zeroing.
    if (m_pResponseBlob != nullptr) {
        SecureZeroBytes(m_pResponseBlob, m_responseBlobLength);
    }
    delete[] m_pResponseBlob;
    m_pResponseBlob = nullptr;
    m_responseBlobLength = 0;
}

void ConnectIfcData::clearMultiClientCertRequestInfo()
{
    m_multiCertRequestData.clear();
    m_hashAlgorithm = HASH_ALG_NONE;
    m_authIdleTimeout = 0;
    // The certificate pointer is only forgotten here, not freed.
    m_pAggAuthClientCert = nullptr;
    m_bClientAuthCertAccepted = false;
    m_bMultiCertRequested = false;
    m_bMultiCertRequired = false;
    m_bMultiCertAuthenticated = false;
}

void ConnectIfcData::addCredential(const std::string& name, const std::string& value)
{
    m_credentials.emplace(name, SecureString<std::string>(value));
}

std::list<std::string>& ConnectIfcData::getCredentialNames(std::list<std::string>& names) const
{
    for (const auto& pair : m_credentials) {
        names.push_back(pair.first);
    }
    return names;
}

SecureString<std::string>& ConnectIfcData::getCredentialValue(const std::string& name)
{
    auto found = m_credentials.find(name);
    // An absent name returns a reference to the member m_emptyValue, so the reference stays valid
    // past the call.
    return found == m_credentials.end() ? m_emptyValue : found->second;
}

std::map<std::string, SecureString<std::string>>& ConnectIfcData::getCredentialMapCopy(
    std::map<std::string, SecureString<std::string>>& copy) const
{
    // Adds into copy without clearing it; a name already in copy keeps its value, since
    // std::map::emplace does not overwrite.
    for (const auto& pair : m_credentials) {
        copy.emplace(pair.first, pair.second);
    }
    return copy;
}

bool ConnectIfcData::hasPXDData() const
{
    // Posture data counts only when all four are set: token, ticket, stub URL and start URL.
    return !m_pxdToken.empty() && !m_pxdTicket.empty() && !m_pxdStubUrl.empty() && !m_pxdStartUrl.empty();
}

void ConnectIfcData::clearPXDData()
{
    // Clears only these four fields; the verified, processed and event flags are reset separately.
    m_pxdToken.clear();
    m_pxdTicket.clear();
    m_pxdStubUrl.clear();
    m_pxdStartUrl.clear();
}

std::string ConnectIfcData::getPXDEventName() const
{
    // The name is 'Local\\' followed by the SHA-1 digest of the token plus kPostureEventId, in the
    // form GetHash produces; an empty token or any hash failure gives an empty name.
    if (m_pxdToken.empty()) {
        return std::string();
    }
    long rc = 0;
    COpenSSLHash hash(rc, "sha1");
    if (rc != 0) {
        return std::string();
    }
    std::string input = m_pxdToken + kPostureEventId;
    const unsigned int length = static_cast<unsigned int>(input.size());
    std::string digest;
    if (hash.Update(reinterpret_cast<unsigned char*>(&input[0]), length) != 0 || hash.GetHash(digest) != 0) {
        return std::string();
    }
    return "Local\\" + digest;
}

bool ConnectIfcData::createPXDEvent()
{
    if (m_pPxdEvent != nullptr) {
        // Another caller already waits on this event: keep it.
        return true;
    }
    // An empty name means no event is created and the caller gets false.
    const std::string name = getPXDEventName();
    if (name.empty()) {
        return false;
    }
    long rc = 0;
    CCEvent* event = new CCEvent(rc, 0, static_cast<CCEvent::EVENT_HANDLE_TYPE>(-1), name.c_str());
    // On failure nothing is kept, so a later call tries again.
    if (rc != 0) {
        delete event;
        return false;
    }
    m_pPxdEvent = event;
    return true;
}

void ConnectIfcData::removePXDEvent()
{
    // Deleting null is harmless, so this may run with no event.
    delete m_pPxdEvent;
    m_pPxdEvent = nullptr;
}

long ConnectIfcData::updateHostAddresses(const std::string& primary, const std::string& secondary)
{
    // Both are cleared first: a bad primary leaves neither set, a bad secondary leaves only the
    // primary.
    m_primaryIPAddress.clearIPAddress();
    m_secondaryIPAddress.clearIPAddress();
    if (primary.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Primary IP address is not available.");
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    long rc = 0;
    CIPAddr first(rc, primary.c_str());
    // An unparseable address becomes GLOBAL_ERROR_BAD_PARAMETER; any other constructor error is
    // passed through.
    if (rc == static_cast<long>(IPADDR_ERROR_INVALID_IP_ADDRESS)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid primary address %s", primary.c_str());
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPAddr::CIPAddr", rc);
        return rc;
    }
    m_primaryIPAddress = first;
    // The secondary address is optional.
    if (secondary.empty()) {
        return 0;
    }
    CIPAddr second(rc, secondary.c_str());
    if (rc == static_cast<long>(IPADDR_ERROR_INVALID_IP_ADDRESS)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid secondary address %s", secondary.c_str());
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPAddr::CIPAddr", rc);
        return rc;
    }
    m_secondaryIPAddress = second;
    return 0;
}

void ConnectIfcData::setSsoAuthPollExpireTime(unsigned long milliseconds)
{
    CTimeVal deadline;
    deadline.TimeStamp();
    // The delay is split into seconds and microseconds: 2500 ms adds 2 s and 500000 µs.
    deadline += CTimeVal(static_cast<int64_t>(milliseconds / 1000), static_cast<int32_t>((milliseconds % 1000) * 1000));
    m_ssoAuthPollExpireTime = deadline;
}

bool ConnectIfcData::isSsoAuthPollTimeExpired() const
{
    CTimeVal now;
    now.TimeStamp();
    // Expired once the deadline is at or before now.
    return m_ssoAuthPollExpireTime.CompareTime(now) <= 0;
}

long ConnectIfcData::HashAndSignMultiCertRequestData(CertObj* certificate, std::string& signature)
{
    // A certificate, request data and a hash algorithm are all needed, else
    // GLOBAL_ERROR_BAD_PARAMETER.
    if (certificate == nullptr || m_multiCertRequestData.empty() || m_hashAlgorithm == HASH_ALG_NONE) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    const std::vector<unsigned char> data(m_multiCertRequestData.begin(), m_multiCertRequestData.end());
    std::vector<unsigned char> signed_;
    const unsigned long rc = certificate->HashAndSignData(data, signed_, m_hashAlgorithm);
    // A bad certificate password is returned without an error log; other failures are logged.
    if (rc == CERTIFICATE_ERROR_BAD_PASSWORD) {
        return static_cast<long>(rc);
    }
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CertObj::HashAndSignData", rc);
        return static_cast<long>(rc);
    }
    // The signed bytes are Base64-encoded with lBase64 into signature, which is left unchanged on
    // any failure above.
    std::istringstream in(std::string(signed_.begin(), signed_.end()));
    std::ostringstream out;
    lBase64::Encode(in, out, 64);
    signature = out.str();
    return 0;
}

std::string ConnectIfcData::GetContentTypeString(ContentType type)
{
    const uint32_t index = static_cast<uint32_t>(type);
    // A value past the table gives 'undefined' instead of reading beyond it.
    return index <= CONTENT_UNKNOWN ? kContentTypeNames[index] : "undefined";
}

std::string ConnectIfcData::GetResponseTypeString(ResponseType type)
{
    const uint32_t index = static_cast<uint32_t>(type);
    return index <= RESPONSE_TYPE_LAST ? kResponseTypeNames[index] : "undefined";
}

// ---- connection-data message ----

#define VLM_SET(call, name)                                            \
    do {                                                               \
        const long setRc = (call);                                     \
        if (setRc != 0) {                                              \
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (name), setRc);      \
            return setRc;                                              \
        }                                                              \
    } while (0)

// Writes the record into the message field by field; the first setter failure is logged and
// returned, leaving the message partly filled.
long ConnectIfcData::populateTlvFromData(CConnectIfcDataTLV& message)
{
    VLM_SET(message.SetConnectMessageResult(static_cast<long>(m_connectMessageResult)),
            "CConnectIfcDataTLV::SetConnectMessageResult");
    VLM_SET(message.SetPID(m_pid), "CConnectIfcDataTLV::SetPID");
    VLM_SET(message.SetLastConnectError(m_lastErrorText), "CConnectIfcDataTLV::SetLastConnectError");
    VLM_SET(message.SetConfigCookie(m_configCookie), "CConnectIfcDataTLV::SetConfigCookie");
    VLM_SET(message.SetAuthCookie(m_authCookie), "CConnectIfcDataTLV::SetAuthCookie");
    VLM_SET(message.SetResponseString(m_responseString), "CConnectIfcDataTLV::SetResponseString");
    VLM_SET(message.SetCertMatchPattern(m_certMatchPattern), "CConnectIfcDataTLV::SetCertMatchPattern");
    VLM_SET(message.SetEnrollmentCAHref(m_enrollmentCAHref), "CConnectIfcDataTLV::SetEnrollmentCAHref");
    VLM_SET(message.SetResponseType(static_cast<unsigned short>(m_responseType)),
            "CConnectIfcDataTLV::SetResponseType");
    VLM_SET(message.SetOpCode(static_cast<unsigned short>(m_opcode)), "CConnectIfcDataTLV::SetOpCode");
    VLM_SET(message.SetServerCertThumbprint(m_serverCertThumbprint), "CConnectIfcDataTLV::SetServerCertThumbprint");
    VLM_SET(message.SetClientCertThumbprint(m_clientCertThumbprint), "CConnectIfcDataTLV::SetClientCertThumbprint");
    // The store type is sent only when there is a client certificate.
    if (m_pClientAuthCert != nullptr) {
        VLM_SET(message.SetClientCertStoreType(m_pClientAuthCert->GetStoreType()),
                "CConnectIfcDataTLV::SetClientCertStoreType");
    }
    VLM_SET(message.SetClientAuthCertNeeded(m_bClientAuthCertNeeded), "CConnectIfcDataTLV::SetClientAuthCertNeeded");
    VLM_SET(message.SetPeerUrl(getURL()), "CConnectIfcDataTLV::SetPeerUrl");
    VLM_SET(message.SetOrigPeerUrl(getOrigURL()), "CConnectIfcDataTLV::SetOrigPeerUrl");
    // An unset address goes out as an empty string, which populateDataFromTlv reads back as none.
    const std::string primary = m_primaryIPAddress.isZero() ? std::string() : m_primaryIPAddress.getIPAddrStr();
    VLM_SET(message.SetPeerPrimaryIPAddress(primary), "CConnectIfcDataTLV::SetPeerPrimaryIPAddress");
    const std::string secondary =
        m_secondaryIPAddress.isZero() ? std::string() : m_secondaryIPAddress.getIPAddrStr();
    VLM_SET(message.SetPeerSecondaryIPAddress(secondary), "CConnectIfcDataTLV::SetPeerSecondaryIPAddress");
    VLM_SET(message.SetUsePeerPrimaryIPAddress(m_bUsePrimaryIPAddress),
            "CConnectIfcDataTLV::SetUsePeerPrimaryIPAddress");
    VLM_SET(message.SetVpnTunnelScope(m_tunnelScope), "CConnectIfcDataTLV::SetVpnTunnelScope");
    VLM_SET(message.SetProxyString(m_cachedProxyString), "CConnectIfcDataTLV::SetProxyString");
    VLM_SET(message.SetGroupURLCookie(m_groupUrlCookie), "CConnectIfcDataTLV::SetGroupURLCookie");
    // Each name is followed by its value, in the map's order; the count is written after the
    // pairs.
    for (const auto& pair : m_credentials) {
        VLM_SET(message.AddCredentialsName(pair.first), "CConnectIfcDataTLV::AddCredentialsName");
        VLM_SET(message.AddCredentialsValue(pair.second), "CConnectIfcDataTLV::AddCredentialsValue");
    }
    // The count must fit an unsigned short: more than 65535 credentials fail, after the pairs were
    // already added.
    if (m_credentials.size() > 0xFFFF) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    VLM_SET(message.SetCredentialsCount(static_cast<unsigned short>(m_credentials.size())),
            "CConnectIfcDataTLV::SetCredentialsCount");
    VLM_SET(message.SetContentType(static_cast<unsigned short>(m_contentType)), "CConnectIfcDataTLV::SetContentType");
    if (m_pResponseBlob != nullptr) {
        // The length must fit an unsigned short: 65535 bytes is the most sent, 65536 fails.
        if (m_responseBlobLength >= 0x10000) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CConnectIfcDataTLV::SetDataBlobBuffer",
                       TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
            return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
        }
        VLM_SET(message.SetDataBlobBuffer(static_cast<unsigned short>(m_responseBlobLength), m_pResponseBlob),
                "CConnectIfcDataTLV::SetDataBlobBuffer");
    }
    VLM_SET(message.SetDestFilePath(m_destFilePath), "CConnectIfcDataTLV::SetDestFilePath");
    VLM_SET(message.SetPXDToken(m_pxdToken), "CConnectIfcDataTLV::SetPXDToken");
    VLM_SET(message.SetPXDTicket(m_pxdTicket), "CConnectIfcDataTLV::SetPXDTicket");
    VLM_SET(message.SetPXDStubUrl(m_pxdStubUrl), "CConnectIfcDataTLV::SetPXDStubUrl");
    VLM_SET(message.SetPXDStartUrl(m_pxdStartUrl), "CConnectIfcDataTLV::SetPXDStartUrl");
    VLM_SET(message.SetPXDTokenVerified(m_pxdTokenVerified), "CConnectIfcDataTLV::SetPXDTokenVerified");
    VLM_SET(message.SetProcessedPXDData(m_processedPxdData), "CConnectIfcDataTLV::SetProcessedPXDData");
    VLM_SET(message.SetPXDEventFired(m_pxdEventFired), "CConnectIfcDataTLV::SetPXDEventFired");
    VLM_SET(message.SetVerifyPXDTokenOnly(m_verifyPxdTokenOnly), "CConnectIfcDataTLV::SetVerifyPXDTokenOnly");
    // Proxy fields go only when a proxy exists; user, password and authority go only in their
    // encrypted forms.
    if (m_pProxy != nullptr) {
        VLM_SET(message.SetProxyHost(m_pProxy->m_host), "CConnectIfcDataTLV::SetProxyHost");
        VLM_SET(message.SetProxyPort(m_pProxy->m_port), "CConnectIfcDataTLV::SetProxyPort");
        VLM_SET(message.SetProxyRealm(m_pProxy->m_realm), "CConnectIfcDataTLV::SetProxyRealm");
        VLM_SET(message.SetProxyMessage(m_pProxy->m_message), "CConnectIfcDataTLV::SetProxyMessage");
        VLM_SET(message.SetProxyType(static_cast<unsigned short>(m_pProxy->m_type)), "CConnectIfcDataTLV::SetProxyType");
        struct Item {
            bool present;
            const std::vector<unsigned char>* bytes;
            long (CConnectIfcDataTLV::*setter)(unsigned short, unsigned char*);
            const char* name;
        };
        const Item items[] = {
            {!m_pProxy->getProxyUser().empty(), m_pProxy->getEncryptedProxyUser(),
             &CConnectIfcDataTLV::SetProxyEnPrincipal, "CConnectIfcDataTLV::SetProxyEnPrincipal"},
            {!m_pProxy->getProxyPswd().empty(), m_pProxy->getEncryptedProxyPswd(),
             &CConnectIfcDataTLV::SetProxyEnPassword, "CConnectIfcDataTLV::SetProxyEnPassword"},
            {!m_pProxy->getProxyAuthority().empty(), m_pProxy->getEncryptedProxyAuthority(),
             &CConnectIfcDataTLV::SetProxyEnAuthority, "CConnectIfcDataTLV::SetProxyEnAuthority"},
        };
        for (const Item& item : items) {
            // A secret is skipped when its plain value is empty or no encrypted form exists.
            if (!item.present || item.bytes == nullptr) {
                continue;
            }
            // The limit is below 0xFFFF, so 65534 bytes is the most; unlike the blob, 0xFFFF
            // itself fails.
            if (item.bytes->size() >= 0xFFFF) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, item.name, TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
                return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
            }
            // The setter takes a non-const pointer, so it gets a copy of the encrypted bytes, not
            // the proxy's own vector.
            std::vector<unsigned char> copy(*item.bytes);
            VLM_SET((message.*item.setter)(static_cast<unsigned short>(copy.size()), copy.data()), item.name);
        }
    }
    VLM_SET(message.SetProtocolType(m_protocolType), "CConnectIfcDataTLV::SetProtocolType");
    VLM_SET(message.SetProtocolVersion(m_protocolVersion), "CConnectIfcDataTLV::SetProtocolVersion");
    VLM_SET(message.SetIKEAuthMethod(m_ikeAuthMethod), "CConnectIfcDataTLV::SetIKEAuthMethod");
    VLM_SET(message.SetIKEIdentity(m_ikeIdentity), "CConnectIfcDataTLV::SetIKEIdentity");
    VLM_SET(message.SetAggAuthRequest(m_aggAuthRequest), "CConnectIfcDataTLV::SetAggAuthRequest");
    VLM_SET(message.SetAggAuthFlag(m_aggAuthFlag), "CConnectIfcDataTLV::SetAggAuthFlag");
    VLM_SET(message.SetIsSBL(m_bStartBeforeLogon), "CConnectIfcDataTLV::SetIsSBL");
    // Both STRAP keys go through one setter; the reader takes them back with two getters.
    VLM_SET(message.SetStrapPubKey(m_strapPubKey, m_strapDHPubKey), "CConnectIfcDataTLV::SetStrapPubKey");
    VLM_SET(message.SetSGFriendlyHostName(m_sgFriendlyHostName), "CConnectIfcDataTLV::SetSGFriendlyHostName");
    return 0;
}

#undef VLM_SET

// Like VLM_SET, except that a field absent from the message is not a failure and the read goes on.
#define VLM_GET(call, name)                                            \
    do {                                                               \
        const long getRc = (call);                                     \
        if (getRc != 0 && !isAbsent(getRc)) {                          \
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (name), getRc);      \
            return getRc;                                              \
        }                                                              \
    } while (0)

// Rebuilds the record from the message after reset(); any getter failure other than an absent
// field returns early with only the fields read so far.
long ConnectIfcData::populateDataFromTlv(CConnectIfcDataTLV& message)
{
    reset();
    // Seeded with the current value, so the field keeps it when the getter leaves the variable
    // untouched.
    long longValue = static_cast<long>(m_connectMessageResult);
    VLM_GET(message.GetConnectMessageResult(longValue), "CConnectIfcDataTLV::GetConnectMessageResult");
    m_connectMessageResult = longValue;
    int pid = m_pid;
    VLM_GET(message.GetPID(pid), "CConnectIfcDataTLV::GetPID");
    m_pid = pid;
    VLM_GET(message.GetLastConnectError(m_lastErrorText), "CConnectIfcDataTLV::GetLastConnectError");
    VLM_GET(message.GetConfigCookie(m_configCookie), "CConnectIfcDataTLV::GetConfigCookie");
    {
        std::string text;
        // Secret fields pass through a local that is wiped after copying; the copy is made before
        // the getter's code is checked.
        const long rc = message.GetAuthCookie(text);
        m_authCookie = text;
        wipeString(text);
        VLM_GET(rc, "CConnectIfcDataTLV::GetAuthCookie");
    }
    {
        std::string text;
        const long rc = message.GetResponseString(text);
        m_responseString = text;
        wipeString(text);
        VLM_GET(rc, "CConnectIfcDataTLV::GetResponseString");
    }
    VLM_GET(message.GetCertMatchPattern(m_certMatchPattern), "CConnectIfcDataTLV::GetCertMatchPattern");
    VLM_GET(message.GetEnrollmentCAHref(m_enrollmentCAHref), "CConnectIfcDataTLV::GetEnrollmentCAHref");
    // Set to 0 before each read, so an absent field gives 0 rather than the value left from the
    // field before.
    unsigned short shortValue = 0;
    VLM_GET(message.GetResponseType(shortValue), "CConnectIfcDataTLV::GetResponseType");
    m_responseType = static_cast<ResponseType>(shortValue);
    shortValue = 0;
    VLM_GET(message.GetOpCode(shortValue), "CConnectIfcDataTLV::GetOpCode");
    m_opcode = static_cast<Operation>(shortValue);
    VLM_GET(message.GetServerCertThumbprint(m_serverCertThumbprint), "CConnectIfcDataTLV::GetServerCertThumbprint");
    VLM_GET(message.GetClientCertThumbprint(m_clientCertThumbprint), "CConnectIfcDataTLV::GetClientCertThumbprint");
    VLM_GET(message.GetClientAuthCertNeeded(m_bClientAuthCertNeeded), "CConnectIfcDataTLV::GetClientAuthCertNeeded");
    std::string text;
    VLM_GET(message.GetPeerUrl(text), "CConnectIfcDataTLV::GetPeerUrl");
    // Goes straight to the URL type, not through parseHostText, so a '#pxdtoken=' part is not
    // split off here; the token has its own field.
    m_url = text;
    VLM_GET(message.GetOrigPeerUrl(text), "CConnectIfcDataTLV::GetOrigPeerUrl");
    m_origUrl = text;
    VLM_GET(message.GetPeerPrimaryIPAddress(text), "CConnectIfcDataTLV::GetPeerPrimaryIPAddress");
    // An empty address stays cleared by reset; a malformed one aborts the whole read.
    if (!text.empty()) {
        const unsigned long rc = m_primaryIPAddress.setIPAddress(text.c_str());
        if (rc != 0) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CIPAddr::setIPAddress", rc, "invalid primary IP address %s",
                           text.c_str());
            return static_cast<long>(rc);
        }
    }
    VLM_GET(message.GetPeerSecondaryIPAddress(text), "CConnectIfcDataTLV::GetPeerSecondaryIPAddress");
    if (!text.empty()) {
        const unsigned long rc = m_secondaryIPAddress.setIPAddress(text.c_str());
        if (rc != 0) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CIPAddr::setIPAddress", rc,
                           "invalid secondary IP address %s", text.c_str());
            return static_cast<long>(rc);
        }
    }
    VLM_GET(message.GetUsePeerPrimaryIPAddress(m_bUsePrimaryIPAddress),
            "CConnectIfcDataTLV::GetUsePeerPrimaryIPAddress");
    VLM_GET(message.GetVpnTunnelScope(m_tunnelScope), "CConnectIfcDataTLV::GetVpnTunnelScope");
    VLM_GET(message.GetProxyString(m_cachedProxyString), "CConnectIfcDataTLV::GetProxyString");
    VLM_GET(message.GetGroupURLCookie(m_groupUrlCookie), "CConnectIfcDataTLV::GetGroupURLCookie");
    shortValue = 0;
    VLM_GET(message.GetCredentialsCount(shortValue), "CConnectIfcDataTLV::GetCredentialsCount");
    // Reads the pairs by index up to the count; a name whose value is absent is added with an
    // empty value.
    for (unsigned int i = 0; i < shortValue; ++i) {
        std::string name;
        std::string value;
        VLM_GET(message.GetCredentialsName(name, i), "CConnectIfcDataTLV::GetCredentialsName");
        const long rc = message.GetCredentialsValue(value, i);
        // On failure the value is wiped before returning, as it may hold part of a secret.
        if (rc != 0 && !isAbsent(rc)) {
            wipeString(value);
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CConnectIfcDataTLV::GetCredentialsValue", rc);
            return rc;
        }
        addCredential(name, value);
        // The local value is wiped once addCredential has stored its own SecureString copy.
        wipeString(value);
    }
    shortValue = 0;
    VLM_GET(message.GetContentType(shortValue), "CConnectIfcDataTLV::GetContentType");
    m_contentType = static_cast<ContentType>(shortValue);
    {
        unsigned int length = 0;
        // Two-step read: the first call, without a buffer, asks for the length;
        // TLV_ERROR_INSUFFICIENT_BUFFER, or success with a non-zero length, means a blob exists
        // and is read into a buffer of that size.
        long rc = message.GetDataBlobBuffer(length, nullptr);
        if (rc == static_cast<long>(TLV_ERROR_INSUFFICIENT_BUFFER) || (rc == 0 && length > 0)) {
            std::unique_ptr<unsigned char[]> blob(new unsigned char[length]);
            rc = message.GetDataBlobBuffer(length, blob.get());
            VLM_GET(rc, "CConnectIfcDataTLV::GetDataBlobBuffer");
            // The record owns the buffer only after the second read succeeded; on failure
            // unique_ptr frees it.
            m_pResponseBlob = blob.release();
            m_responseBlobLength = length;
        } else {
            // No blob: an absent field passes, any other error returns.
            VLM_GET(rc, "CConnectIfcDataTLV::GetDataBlobBuffer");
        }
    }
    VLM_GET(message.GetDestFilePath(m_destFilePath), "CConnectIfcDataTLV::GetDestFilePath");
    VLM_GET(message.GetPXDToken(m_pxdToken), "CConnectIfcDataTLV::GetPXDToken");
    VLM_GET(message.GetPXDTicket(m_pxdTicket), "CConnectIfcDataTLV::GetPXDTicket");
    VLM_GET(message.GetPXDStubUrl(m_pxdStubUrl), "CConnectIfcDataTLV::GetPXDStubUrl");
    VLM_GET(message.GetPXDStartUrl(m_pxdStartUrl), "CConnectIfcDataTLV::GetPXDStartUrl");
    VLM_GET(message.GetPXDTokenVerified(m_pxdTokenVerified), "CConnectIfcDataTLV::GetPXDTokenVerified");
    VLM_GET(message.GetProcessedPXDData(m_processedPxdData), "CConnectIfcDataTLV::GetProcessedPXDData");
    VLM_GET(message.GetPXDEventFired(m_pxdEventFired), "CConnectIfcDataTLV::GetPXDEventFired");
    VLM_GET(message.GetVerifyPXDTokenOnly(m_verifyPxdTokenOnly), "CConnectIfcDataTLV::GetVerifyPXDTokenOnly");
    VLM_GET(message.GetProtocolType(m_protocolType), "CConnectIfcDataTLV::GetProtocolType");
    VLM_GET(message.GetProtocolVersion(m_protocolVersion), "CConnectIfcDataTLV::GetProtocolVersion");
    VLM_GET(message.GetIKEAuthMethod(m_ikeAuthMethod), "CConnectIfcDataTLV::GetIKEAuthMethod");
    VLM_GET(message.GetIKEIdentity(m_ikeIdentity), "CConnectIfcDataTLV::GetIKEIdentity");
    {
        std::string request;
        const long rc = message.GetAggAuthRequest(request);
        m_aggAuthRequest = request;
        wipeString(request);
        VLM_GET(rc, "CConnectIfcDataTLV::GetAggAuthRequest");
    }
    VLM_GET(message.GetAggAuthFlag(m_aggAuthFlag), "CConnectIfcDataTLV::GetAggAuthFlag");
    VLM_GET(message.GetIsSBL(m_bStartBeforeLogon), "CConnectIfcDataTLV::GetIsSBL");

    std::string proxyHost;
    VLM_GET(message.GetProxyHost(proxyHost), "CConnectIfcDataTLV::GetProxyHost");
    // A proxy is rebuilt only when the message names a host; setProxy hands it to the record at
    // once, so an early return below still leaves it owned and freed by the record.
    if (!proxyHost.empty()) {
        ProxyIfc* proxy = new ProxyIfc(static_cast<ProxyType>(0), false);
        setProxy(proxy);
        proxy->m_host = proxyHost;
        VLM_GET(message.GetProxyPort(proxy->m_port), "CConnectIfcDataTLV::GetProxyPort");
        VLM_GET(message.GetProxyRealm(proxy->m_realm), "CConnectIfcDataTLV::GetProxyRealm");
        VLM_GET(message.GetProxyMessage(text), "CConnectIfcDataTLV::GetProxyMessage");
        if (!text.empty()) {
            proxy->m_message = text;
        }
        shortValue = 0;
        VLM_GET(message.GetProxyType(shortValue), "CConnectIfcDataTLV::GetProxyType");
        // The type is read last of the plain fields and overrides the type the constructor was
        // given.
        proxy->m_type = static_cast<ProxyType>(shortValue);
        struct Item {
            long (CConnectIfcDataTLV::*getter)(unsigned int&, unsigned char*) const;
            long (ProxyIfc::*store)(const std::string&);
            const char* name;
        };
        const Item items[] = {
            {&CConnectIfcDataTLV::GetProxyEnPrincipal, &ProxyIfc::setProxyUser, "CConnectIfcDataTLV::GetProxyEnPrincipal"},
            {&CConnectIfcDataTLV::GetProxyEnPassword, &ProxyIfc::setProxyPswd, "CConnectIfcDataTLV::GetProxyEnPassword"},
            {&CConnectIfcDataTLV::GetProxyEnAuthority, &ProxyIfc::setProxyAuthority,
             "CConnectIfcDataTLV::GetProxyEnAuthority"},
        };
        // Each encrypted secret is read into this 512-byte buffer, zeroed before the read and
        // again after decryption.
        unsigned char buffer[512];
        for (const Item& item : items) {
            SecureZeroBytes(buffer, sizeof(buffer));
            // length goes in as the buffer size and is then passed on as the number of bytes to
            // decrypt.
            unsigned int length = sizeof(buffer);
            const long rc = (message.*item.getter)(length, buffer);
            // An absent secret is skipped, leaving that proxy field unset.
            if (isAbsent(rc)) {
                continue;
            }
            VLM_GET(rc, item.name);
            std::string plain;
            // Decrypts into plain; a failure wipes plain and stops the whole read.
            const long decipher = ProxyIfc::getUnencryptedProxyString(length, buffer, plain);
            SecureZeroBytes(buffer, sizeof(buffer));
            if (decipher != 0) {
                wipeString(plain);
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ProxyIfc::getUnencryptedProxyString", decipher);
                return decipher;
            }
            (proxy->*item.store)(plain);
            // The decrypted text is wiped once the matching ProxyIfc setter has it.
            wipeString(plain);
        }
    }
    // The STRAP keys come back through two getters, though one setter wrote them.
    VLM_GET(message.GetStrapPubKey(m_strapPubKey), "CConnectIfcDataTLV::GetStrapPubKey");
    VLM_GET(message.GetStrapDHPubKey(m_strapDHPubKey), "CConnectIfcDataTLV::GetStrapDHPubKey");
    VLM_GET(message.GetSGFriendlyHostName(m_sgFriendlyHostName), "CConnectIfcDataTLV::GetSGFriendlyHostName");
    return 0;
}

#undef VLM_GET
