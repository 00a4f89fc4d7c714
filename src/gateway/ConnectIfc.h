// The HTTPS conversation with the secure gateway for one connection attempt:
// the first request (connect, through a configured proxy, the public proxies
// or directly), the later form and aggregate-auth requests (send), redirects
// and captive portals, gateway recognition and cookies, the package-area
// URLs, the logout of a plain session, the agent's answer to a connect-host
// notification, and the posture and downloader fetches.
//
// Every operation takes the connection record, reports through its result
// code and leaves a response type and a last error in the record. Runs on
// the connection manager's thread only; no lock. Owns the transport.
//
// Credentials, one-time passwords and session cookies travel only in request
// bodies and headers, never in a URL query, and are never logged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CNotifyAgentPreTunnelTlv.h"
#include "ConnectIfcData.h"
#include "ITransportCB.h"
#include "ProtocolTypes.h"

class CHttpHeaderResponse;
class CIPAddr;
class CTransport;

// The connection manager's side of the exchange; also the transport's
// server-certificate callback.
class IConnectIfcCB : public ITransportCB {
public:
    ~IConnectIfcCB() override {}
    // Tells the agent the next gateway host and waits for its answer, which is
    // applied to the record (processNotifyAgentConnectResponse) before it
    // returns. CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT stops the redirect.
    virtual long NotifyAgentOfConnectHostCB(const std::string& host, bool determineProxy) = 0;
    virtual long NotifyAgentOfAcceptableServerCert(const CIPAddr& address) = 0;
    virtual std::string GetCaptivePortalDetectedMsg() = 0;
};

class ConnectIfc {
public:
    enum CookieType : uint32_t {
        COOKIE_SESSION = 0,            // "gwsess="
        COOKIE_CONFIG = 1,             // "gwsessc="
        COOKIE_CLIENT_CERT_FAILED = 2, // "ClientCertAuthFailed"
    };
    enum ExchangeState : uint32_t {
        STATE_IDLE = 0,
        STATE_CONNECTED = 1,
        STATE_AUTHENTICATED = 2,
    };

    // rc 0, or the transport's construction failure (the object then has no
    // transport). The callback is not owned and may be null.
    ConnectIfc(long& rc, ConnectProtocolType protocol, IConnectIfcCB* cb);
    virtual ~ConnectIfc();
    ConnectIfc(const ConnectIfc&) = delete;
    ConnectIfc& operator=(const ConnectIfc&) = delete;

    // First request of a connection; refused unless idle.
    long connect(ConnectIfcData& data);
    // A later request; refused unless connected or authenticated.
    long send(ConnectIfcData& data);
    // One request on the transport to url. A GET never carries requestText in
    // its query: a non-empty text is posted as the body instead.
    long sendRequest(ConnectIfcData& data, const std::string& url, int timeoutSeconds, bool useClientCert,
                     bool useGet, const std::string& requestText);
    // The aggregate-auth document when the record speaks it, else the form
    // text of the credentials.
    std::string getRequestString(ConnectIfcData& data, const char* separator, int encode);
    // Operation 1 (the form: GET, or POST of the credentials form when there
    // are credentials) or 2 (POST of the aggregate-auth document with exactly
    // one "X-Aggregate-Auth" field).
    long changeHttpRequestType(ConnectIfcData& data, bool useGet);
    long initTransportData(ConnectIfcData& data, unsigned int& timeoutSeconds);
    void SetAggregateAuthFlag(ConnectIfcData& data, const CHttpHeaderResponse& header);
    bool getCookie(CookieType type, std::string& value);
    bool hasCookie(CookieType type);
    void convertContentTypeToXML(ConnectIfcData& data);
    // User text of a failure, null for success and the codes without one.
    static const char* TranslateStatusCode(long code);
    void populateStrapHeader(const std::string& pubKey, const std::string& dhPubKey);
    // True destroys the transport.
    void setHttpNotAllowed(bool notAllowed);
    long AddPersistentHeaders();

    long handleRedirects(ConnectIfcData& data);

    std::string getRequestStringFromCredentials(ConnectIfcData& data, const char* separator, int encode);
    // As CHttpHeader::TrimWhiteSpace: leading and trailing spaces and carriage returns.
    static void TrimWhiteSpace(std::string& text);
    static void TrimSlashes(std::string& text);
    std::string getBaseURL(ConnectIfcData& data, int slotOffset, bool useSlot);
    std::string getBaseURLFromAggConfig(ConnectIfcData& data);
    std::string getBaseURLFromCfgCookie(ConnectIfcData& data, int slotOffset, bool useSlot);
    static int GetPackageSlot(std::string url);
    // Empty when the gateway offers none; the reason is the record's last error.
    std::string getPackageURL(ConnectIfcData& data);
    long requestLogout(ConnectIfcData& data);
    long processNotifyAgentConnectResponse(bool connectContinue, CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON stopReason,
                                           const std::string& primaryAddress, const std::string& secondaryAddress,
                                           const std::string& proxyString, const std::string& strapPublicKey,
                                           const std::string& strapDHPublicKey, bool hostRequiresProxyWithAlwaysOn,
                                           bool hostMightRequireProxyWithAlwaysOn, bool determineProxy,
                                           ConnectIfcData& data);

    long checkPXDTokenValidity(ConnectIfcData& data);
    long getPXDUpdateFileContent(ConnectIfcData& data);
    long getPxdDllFileContent(ConnectIfcData& data);
    long getPXDStub(ConnectIfcData& data);
    long doPXDBypass(ConnectIfcData& data);
    long getUpdateFileContent(ConnectIfcData& data);
    long getDownloader(ConnectIfcData& data);

    // Milliseconds the token check waits in each posture-library state (index
    // 3: the stub form).
    static int64_t sm_PXDApiStateTimeoutValues[4];
    // Milliseconds slept between token-check passes and after a failed one;
    // tests shorten them.
    static unsigned int sm_pollSleepMs;
    static unsigned int sm_failedPollSleepMs;
    // Most attempts of the package URL search.
    static const int kMaxPackageAttempts = 16;
    static const char* const sm_cookieStrs[3];
    static const char kDownloaderScriptName[];

    CTransport* m_pTransport;
    uint32_t m_exchangeState;
    bool m_bWaitingForPosture;
    bool m_bHttpNotAllowed;
    IConnectIfcCB* m_pCallback;

private:
    long sendFirstRequest(ConnectIfcData& data, unsigned int timeout);
    long proxyWalk(ConnectIfcData& data, unsigned int timeout);
    long goDirect(ConnectIfcData& data, unsigned int timeout, bool fellBack);
    // Sends the record's request text (wiped afterwards) to the record's URL.
    long sendRecordRequest(ConnectIfcData& data, unsigned int timeout);
    // Tells the callback, when there is one, that the selected address's
    // server certificate was accepted; a refusal is only logged.
    void notifyAcceptableServerCert(ConnectIfcData& data);
    // A client-certificate request for the record when the gateway's cookie
    // says the client certificate failed.
    void noteClientCertFailure(ConnectIfcData& data);
    // 0, or CTRANSPORT_ERROR_NON_QUARN_GATEWAY for a connect to another product.
    long completeExchange(ConnectIfcData& data, bool fromConnect);
    void classifyConnectFailure(ConnectIfcData& data, long rc);
    void classifySendFailure(ConnectIfcData& data, long rc);
    bool usesProxy(const ConnectIfcData& data) const;
    const CIPAddr* selectedAddress(const ConnectIfcData& data) const;
    void noteGroupUrlCookie(ConnectIfcData& data);
    bool isProxyAuthReply() const;
    int responseStatus() const;
    std::string responseBody() const;
    void finishFetch(ConnectIfcData& data, long rc, bool removeCookie);
    // Adds the posture token's cookie; added tells whether it was.
    long addPostureCookie(ConnectIfcData& data, bool& added);
    long sameHostCheck(ConnectIfcData& data);
    // The first failure of: a transport, stateCheck (the exchange state's
    // verdict, 0 when it suits), a host; else 0.
    long requestPreconditions(ConnectIfcData& data, long stateCheck);
    // The response as the update file: its text when it is text, then as XML.
    void takeUpdateFile(ConnectIfcData& data);
    long checkPostureStubState(ConnectIfcData& data);
    long downloaderPreconditions(ConnectIfcData& data);
    // The package URL (empty when the gateway offers none); without
    // aggregate auth only with a configuration cookie, and of the session
    // cookie's host.
    long findPackageURL(ConnectIfcData& data, std::string& package);
};
