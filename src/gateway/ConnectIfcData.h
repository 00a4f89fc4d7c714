// The record of one connection attempt to a secure gateway. The connection
// manager embeds one and hands it to every gateway request (ConnectIfc),
// which fills in what the gateway answered; the agent link keeps a copy that
// crosses to the agent as the connection-data message (populateTlvFromData /
// populateDataFromTlv).
//
// A plain class with public members: the gateway exchange and the connection
// manager read and write many of them directly. The record itself is not
// locked; the class-wide recursive lock guards only the posture-library
// members that the posture callback changes from its own thread (the
// accessors that say so). Secrets (session cookie, reply text, credentials,
// the request document, single-sign-on ids) are wiped when replaced or
// released and never logged.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "CIPAddr.h"
#include "CManualLock.h"
#include "CTimeVal.h"
#include "CertificateTypes.h"
#include "ProtocolTypes.h"
#include "SecureString.h"
#include "URL.h"
#include "UserAuthMethod.h"
#include "VpnSessionTypes.h"

class CCEvent;
class CConnectIfcDataTLV;
class CertObj;
class ProxyIfc;

// State of the posture library as its callback reports it.
enum PXDApiStateType : uint32_t {
    PXD_API_STATE_LAUNCHED = 0,
    PXD_API_STATE_SCANNING = 1,
    PXD_API_STATE_SCAN_DONE = 2,
};

class ConnectIfcData {
public:
    // The names of 15 to 18 and 28 to 32 read "undefined" (GetResponseTypeString).
    enum ResponseType : int32_t {
        RESPONSE_FAILED = 0,
        RESPONSE_CONNECTED = 1,
        RESPONSE_REQUEST_CLIENT_CERT = 2,
        RESPONSE_REQUEST_CLIENT_CERT_PIN = 3,
        RESPONSE_REQUEST_PROXY_AUTH = 4,
        RESPONSE_USER_AUTHENTICATED = 5,
        RESPONSE_DOWNLOADER_SUCCESS = 6,
        RESPONSE_UPDATE_FILE_SUCCESS = 7,
        RESPONSE_PXD_STUB_SUCCESS = 8,
        RESPONSE_PXD_FAILED = 9,
        RESPONSE_PXD_TOKEN_VALID = 10,
        RESPONSE_PXD_EVENT_FIRED = 11,
        RESPONSE_PXD_BYPASS_SUCCESS = 12,
        RESPONSE_HOST_UNREACHABLE = 13,
        RESPONSE_SERVER_CERT_ERROR = 14,
        RESPONSE_GATEWAY_DATA_ERROR = 15,      // gateway data not processed; set by no part of the client
        RESPONSE_HTTPS_NOT_ALLOWED = 16,       // the gateway's policy refuses HTTPS access
        RESPONSE_UNTRUSTED_SERVER_CERT = 17,   // server certificate not trusted; only from the agent
        RESPONSE_PEER_CERT_REJECTED = 18,
        RESPONSE_NOT_SUPPORTED_BY_PROFILE = 19,
        RESPONSE_DNS_RESOLUTION_FAILED = 20,
        RESPONSE_NO_SOURCE_ADDRESS = 21,
        RESPONSE_IPV6_NOT_SUPPORTED = 22,
        RESPONSE_NO_NETWORK = 23,
        RESPONSE_INTERNAL_ERROR = 24,
        RESPONSE_CAPTIVE_PORTAL = 25,
        RESPONSE_LOCAL_PROXY_NOT_ALLOWED = 26,
        RESPONSE_WAITING_FOR_AUTH = 27,
        RESPONSE_MULTI_CERT_REQUESTED = 28,    // the gateway asks for two client certificates
        RESPONSE_SSL_HANDSHAKE_FAILED = 30,
        RESPONSE_CLIENT_CERT_SIGN_FAILED = 31,
        RESPONSE_NO_AGENT_RESPONSE = 32,       // the agent did not answer a connect-host notification
        RESPONSE_CONNECT_PENDING = 33,
        RESPONSE_TYPE_LAST = RESPONSE_CONNECT_PENDING,  // the greatest value: the name table's last entry
    };
    enum ContentType : int32_t {
        CONTENT_XML = 0,
        CONTENT_HTML = 1,
        CONTENT_PKCS12 = 2,
        CONTENT_TEXT = 3,
        CONTENT_UNKNOWN = 4,
    };
    enum Operation : int32_t {
        OPERATION_GET = 1,
        OPERATION_POST = 2,
    };

    ConnectIfcData();
    // Default members, then the assignment below.
    ConnectIfcData(const ConnectIfcData& other);
    // Copies the members that describe the exchange (not the posture event,
    // the protocol settings, the single-sign-on or multi-certificate state).
    ConnectIfcData& operator=(const ConnectIfcData& other);
    virtual ~ConnectIfcData();

    // Back to the connection-start state (keeps the server thumbprint, the
    // client certificate, the request document and a few more).
    void reset();

    // Writes the record as connection-data items: 0 or the first failure (logged).
    long populateTlvFromData(CConnectIfcDataTLV& message);
    // reset(), then reads the items; absent items are skipped. 0 or the first
    // other failure (logged); what was read before stays.
    long populateDataFromTlv(CConnectIfcDataTLV& message);

    void setLastError(const char* text, long code, bool flag);

    void setConfigCookie(const std::string& cookie) { m_configCookie = cookie; }
    std::string& getConfigCookie() { return m_configCookie; }
    bool hasConfigCookie() const { return !m_configCookie.empty(); }
    void clearConfigCookie() { m_configCookie.clear(); }
    void setGroupURLCookie(const std::string& cookie) { m_groupUrlCookie = cookie; }
    std::string& getGroupURLCookie() { return m_groupUrlCookie; }
    bool hasGroupURLCookie() const { return !m_groupUrlCookie.empty(); }
    // Wipes the old value first.
    void setAuthCookie(const std::string& cookie);
    SecureString<std::string>& getAuthCookie() { return m_authCookie; }
    bool hasAuthCookie() const { return m_authCookie.length() != 0; }
    void clearAuthCookie() { wipe(m_authCookie); }
    void setAvailableVersion(const std::string& version) { m_availableVersion = version; }
    std::string& getAvailableVersion() { return m_availableVersion; }
    bool hasAvailableVersion() const { return !m_availableVersion.empty(); }
    void clearAvailableVersion() { m_availableVersion.clear(); }
    // Stores the reply text; with response type 0, characters before the
    // first "<" are dropped (logged once, session secrets masked).
    void setResponseString(const std::string& text);
    SecureString<std::string>& getResponseString() { return m_responseString; }
    void clearResponseString() { wipe(m_responseString); }
    void setCertMatchPattern(const std::string& pattern) { m_certMatchPattern = pattern; }
    std::string& getCertMatchPattern() { return m_certMatchPattern; }
    void setEnrollmentCAHref(const std::string& href) { m_enrollmentCAHref = href; }
    std::string getEnrollmentCAHref() const { return m_enrollmentCAHref; }
    bool hasEnrollmentCAHref() const { return !m_enrollmentCAHref.empty(); }
    void setUseEnrollmentCA(bool use) { m_bUseEnrollmentCA = use; }
    bool useEnrollmentCA() const { return m_bUseEnrollmentCA; }
    void setResponseType(ResponseType type) { m_responseType = type; }
    ResponseType getResponseType() const { return m_responseType; }
    // Stores only 1 and 2; false (nothing stored) for any other value.
    bool setOpcode(Operation operation);
    Operation getOpcode() const { return m_opcode; }
    void setServerCertThumbprint(const std::string& thumbprint) { m_serverCertThumbprint = thumbprint; }
    std::string getServerCertThumbprint() const { return m_serverCertThumbprint; }
    bool hasServerCertHash() const { return !m_serverCertThumbprint.empty(); }
    void clearServerCertHash() { m_serverCertThumbprint.clear(); }
    // The certificate objects are never owned by the record.
    void setClientAuthCert(CertObj* cert) { m_pClientAuthCert = cert; }
    CertObj* getClientAuthCert() const { return m_pClientAuthCert; }
    bool hasClientAuthCert() const { return m_pClientAuthCert != nullptr; }
    void clearClientAuthCert() { m_pClientAuthCert = nullptr; }
    void setClientAuthCertAccepted() { m_bClientAuthCertAccepted = true; }
    void clearClientAuthCertAccepted() { m_bClientAuthCertAccepted = false; }
    void setAggAuthClientCert(CertObj* cert) { m_pAggAuthClientCert = cert; }
    CertObj* getAggAuthClientCert() const { return m_pAggAuthClientCert; }
    bool hasAggAuthClientCert() const { return m_pAggAuthClientCert != nullptr; }
    void clearAggAuthClientCert() { m_pAggAuthClientCert = nullptr; }
    // Takes ownership, deleting the proxy held before.
    void setProxy(ProxyIfc* proxy);
    ProxyIfc* getProxy() const { return m_pProxy; }
    bool hasProxy() const { return m_pProxy != nullptr; }
    void clearProxy();

    // Gateway URL; a "#pxdtoken=" fragment sets the posture token.
    void setHost(const std::string& text);
    void setURL(const std::string& text);
    bool hasHost() const { return !m_url.m_host.empty(); }
    std::string getHost() const { return m_url.m_host; }
    std::string getHostURL() const { return m_url.getHostURL(URL::PROTOCOL_HTTPS); }
    void setPort(const std::string& port) { m_url.m_port = port; }
    bool hasPort() const { return !m_url.m_port.empty(); }
    std::string getPort() const { return m_url.m_port; }
    void setLocation(const std::string& location) { m_url.setLocation(location); }
    std::string getLocation() const { return m_url.m_location; }
    std::string getURL() const { return m_url.getURL(URL::PROTOCOL_HTTPS); }
    void setOrigURL() { m_origUrl = m_url; }
    void setOrigURL(const std::string& text) { m_origUrl = text; }
    std::string getOrigURL() const { return m_origUrl.getURL(URL::PROTOCOL_HTTPS); }
    std::string getOrigLocation() const { return m_origUrl.m_location; }

    void setCachedProxyString(const std::string& text) { m_cachedProxyString = text; }
    std::string getCachedProxyString() const { return m_cachedProxyString; }
    void clearCachedProxyString() { m_cachedProxyString.clear(); }
    void setDetermineProxy(bool determine) { m_bDetermineProxy = determine; }
    bool getDetermineProxy() const { return m_bDetermineProxy; }
    void setDestFilePath(const std::string& path) { m_destFilePath = path; }
    std::string getDestFilePath() const { return m_destFilePath; }

    void setPXDTokenVerified() { m_pxdTokenVerified = 1; }
    void clearPXDTokenVerified() { m_pxdTokenVerified = 0; }
    int32_t isPXDTokenVerified() const { return m_pxdTokenVerified; }
    void setProcessedPXDData() { m_processedPxdData = 1; }
    void clearProcessedPXDData() { m_processedPxdData = 0; }
    int32_t getProcessedPXDData() const { return m_processedPxdData; }
    void setVerifyPXDTokenOnly() { m_verifyPxdTokenOnly = 1; }
    void clearVerifyPXDTokenOnly() { m_verifyPxdTokenOnly = 0; }
    int32_t getVerifyPXDTokenOnly() const { return m_verifyPxdTokenOnly; }
    void setPXDEventFired() { m_pxdEventFired = 1; }
    void clearPXDEventFired() { m_pxdEventFired = 0; }
    int32_t hasPXDEventFired() const { return m_pxdEventFired; }
    void setUserPromptDisplayed() { m_bUserPromptDisplayed = true; }
    void clearUserPromptDisplayed() { m_bUserPromptDisplayed = false; }
    bool getUserPromptDisplayed() const { return m_bUserPromptDisplayed; }
    void setGUI(bool gui) { m_bGUI = gui; }
    bool isGUI() const { return m_bGUI; }
    // The wait page of the posture token check (a default path when unset).
    std::string getPXDWaitUrl() const;

    // Under the class lock.
    void setUsePxdApi();
    void clearUsePxdApi();
    bool getUsePxdApi() const;
    void setPxdApiInitialized();
    void clearPxdApiInitialized();
    bool isPxdApiInitialized() const;
    void setPXDApiState(PXDApiStateType state);
    void resetPXDApiState();
    PXDApiStateType getPXDApiState() const;
    void setPxdErrorText(const std::string& text);
    void resetPxdErrorText();
    std::string getPxdErrorText() const;
    void setProbixText(const std::string& text);
    void resetProbixText();
    std::string getProbixText() const;
    void setCertAuthTimedOut(bool timedOut);
    bool isCertAuthTimedOut() const;
    // Wipes the request document, under the class lock.
    void clearAggAuthData();

    void clearResponseBlob();
    void clearMultiClientCertRequestInfo();

    // A name already present keeps its first value.
    void addCredential(const std::string& name, const std::string& value);
    bool hasCredentials() const { return !m_credentials.empty(); }
    // Appends the names in ascending byte order; returns the list given.
    std::list<std::string>& getCredentialNames(std::list<std::string>& names) const;
    // The value, or an empty value for an absent name.
    SecureString<std::string>& getCredentialValue(const std::string& name);
    std::map<std::string, SecureString<std::string>>& getCredentialMapCopy(
        std::map<std::string, SecureString<std::string>>& copy) const;
    void clearCredentialsMap() { m_credentials.clear(); }
    static void clearCredentialsMap(std::map<std::string, SecureString<std::string>>& map) { map.clear(); }

    // Token, ticket, stub and start URL all set.
    bool hasPXDData() const;
    bool hasPXDToken() const { return !m_pxdToken.empty(); }
    void clearPXDData();
    // "Local\" and the SHA-1 of token and a fixed identifier (40 hex digits);
    // empty without a token or when hashing fails.
    std::string getPXDEventName() const;
    // Creates the named posture event. A record already holding one keeps it
    // (true): a second caller never destroys the event the first one waits on.
    bool createPXDEvent();
    CCEvent* getPXDEvent() const { return m_pPxdEvent; }
    void removePXDEvent();

    // GLOBAL_ERROR_BAD_PARAMETER for an empty or invalid primary address or an
    // invalid secondary one (the primary then stays); other failures passed on.
    long updateHostAddresses(const std::string& primary, const std::string& secondary);

    void setSsoSessionId(const std::string& id) { m_ssoSessionId = id; }
    bool hasSsoSessionId() const { return m_ssoSessionId.length() != 0; }
    const SecureString<std::string>& getSsoSessionId() const { return m_ssoSessionId; }
    void clearSsoSessionId() { wipe(m_ssoSessionId); }
    void setSsoSessionIdBase64(const std::string& id) { m_ssoSessionIdBase64 = id; }
    bool hasSsoSessionIdBase64() const { return m_ssoSessionIdBase64.length() != 0; }
    const SecureString<std::string>& getSsoSessionIdBase64() const { return m_ssoSessionIdBase64; }
    void clearSsoSessionIdBase64() { wipe(m_ssoSessionIdBase64); }
    void setSsoSessionIdHash(const std::string& hash) { m_ssoSessionIdHash = hash; }
    bool hasSsoSessionIdHash() const { return !m_ssoSessionIdHash.empty(); }
    const std::string& getSsoSessionIdHash() const { return m_ssoSessionIdHash; }
    void clearSsoSessionIdHash() { m_ssoSessionIdHash.clear(); }
    void setSsoSessionIdHashBase64(const std::string& hash) { m_ssoSessionIdHashBase64 = hash; }
    bool hasSsoSessionIdHashBase64() const { return !m_ssoSessionIdHashBase64.empty(); }
    const std::string& getSsoSessionIdHashBase64() const { return m_ssoSessionIdHashBase64; }
    void clearSsoSessionIdHashBase64() { m_ssoSessionIdHashBase64.clear(); }
    void setSsoAuthPollExpireTime(unsigned long milliseconds);
    // True unless the deadline is strictly later than now (never set: true).
    bool isSsoAuthPollTimeExpired() const;
    bool isSsoBrowserModeExternal() const { return m_ssoBrowserMode == "external"; }

    // Base64 (64-character lines) signature of m_multiCertRequestData with
    // m_hashAlgorithm; GLOBAL_ERROR_BAD_PARAMETER without certificate, data or
    // algorithm; CERTIFICATE_ERROR_BAD_PASSWORD passed on unlogged.
    long HashAndSignMultiCertRequestData(CertObj* certificate, std::string& signature);

    static std::string GetContentTypeString(ContentType type);
    static std::string GetResponseTypeString(ResponseType type);

    // The agent link's view of its copy.
    bool isAgentResponseReceived() const { return m_bAgentResponseReceived; }
    void setAgentResponseReceived(bool received) { m_bAgentResponseReceived = received; }

    static CManualLock sm_ConnectIfcDataLock;

    std::string m_lastErrorText;
    std::string m_configCookie;
    std::string m_groupUrlCookie;
    SecureString<std::string> m_authCookie;
    std::string m_availableVersion;
    SecureString<std::string> m_responseString;
    std::string m_certMatchPattern;
    std::string m_enrollmentCAHref;
    SecureString<std::string> m_emptyValue;
    ResponseType m_responseType;
    Operation m_opcode;
    std::string m_serverCertThumbprint;
    bool m_bClientAuthCertNeeded;
    bool m_bCertAuthFailed;
    bool m_bClientAuthCertAccepted;
    bool m_bMultiCertReplySent;
    CertObj* m_pClientAuthCert;
    std::string m_clientCertThumbprint;
    ProxyIfc* m_pProxy;
    URL m_url;
    URL m_origUrl;
    CIPAddr m_primaryIPAddress;
    CIPAddr m_secondaryIPAddress;
    bool m_bUsePrimaryIPAddress;
    VPN_TUNNEL_SCOPE m_tunnelScope;
    std::string m_cachedProxyString;
    bool m_bDetermineProxy;
    std::map<std::string, SecureString<std::string>> m_credentials;
    bool m_bRestartConnect;
    bool m_bUseEnrollmentCA;
    ContentType m_contentType;
    unsigned char* m_pResponseBlob;
    uint32_t m_responseBlobLength;
    std::string m_destFilePath;
    std::string m_pxdToken;
    std::string m_pxdTicket;
    std::string m_pxdStubUrl;
    std::string m_pxdStartUrl;
    std::string m_pxdWaitUrl;
    std::string m_pxdErrorText;
    std::string m_probixText;
    int32_t m_pxdTokenVerified;
    int32_t m_processedPxdData;
    int32_t m_verifyPxdTokenOnly;
    bool m_bUsePxdApi;
    bool m_bPxdApiInitialized;
    bool m_bUserPromptDisplayed;
    PXDApiStateType m_pxdApiState;
    CCEvent* m_pPxdEvent;
    int32_t m_pxdEventFired;
    bool m_bGUI;
    int64_t m_connectMessageResult;
    int64_t m_lastErrorCode;
    bool m_bLastErrorFlag;
    bool m_bAgentResponseReceived;
    int32_t m_pid;
    ConnectProtocolType m_protocolType;
    ProtocolVersion m_protocolVersion;
    USER_AUTH_METHOD m_ikeAuthMethod;
    std::string m_ikeIdentity;
    SecureString<std::string> m_aggAuthRequest;
    std::string m_aggAuthFlag;
    std::string m_basePackageUri;
    bool m_bStartBeforeLogon;
    bool m_bCertAuthTimedOut;
    bool m_bProxyBlockedByAlwaysOn;
    bool m_bProxyMayBeNeeded;
    SecureString<std::string> m_ssoSessionId;
    SecureString<std::string> m_ssoSessionIdBase64;
    std::string m_ssoSessionIdHash;
    std::string m_ssoSessionIdHashBase64;
    CTimeVal m_ssoAuthPollExpireTime;
    std::string m_ssoLoginUrl;
    std::string m_ssoLogoutUrl;
    std::string m_ssoLoginFinalUrl;
    std::string m_ssoLogoutFinalUrl;
    std::string m_ssoTokenCookieName;
    std::string m_ssoErrorCookieName;
    std::string m_ssoBrowserMode;
    eHashAlg m_hashAlgorithm;
    std::string m_hashAlgorithmName;
    std::string m_multiCertRequestData;
    bool m_bMultiCertRequested;
    bool m_bMultiCertRequired;
    bool m_bMultiCertAuthenticated;
    CertObj* m_pAggAuthClientCert;
    std::list<std::string> m_certificatePins;
    int32_t m_authIdleTimeout;
    std::string m_strapPubKey;
    std::string m_strapDHPubKey;
    std::string m_sgFriendlyHostName;

    // Overwrites the text with zero bytes and empties it.
    static void wipe(SecureString<std::string>& text) { SecureString<std::string>::Reset(text); }

private:
    void setDefaults();
    void parseHostText(const std::string& text, bool fallbackHost);
};
