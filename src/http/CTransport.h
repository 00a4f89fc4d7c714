// The HTTPS transport through which the gateway exchange talks to a secure
// gateway: everything a request needs that does not depend on the HTTP
// library (peer and original URL, resolved address, timeouts, user agent,
// body and method, request headers, proxy, client certificate, pins) and the
// response (parsed header, raw header text, body, optional download file).
// CTransportCurlStatic is the implementation.
//
// One transport per conversation, used by one thread at a time (the
// connection-manager thread); no lock. Results are CTRANSPORT_ codes, 0 on
// success; failures of called operations are logged where they happen.
#pragma once

#include <cstdint>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "CHttpHeaderResponse.h"
#include "CIPAddr.h"
#include "URL.h"
#include "xml_guard.h"

class CCertificate;
class ITransportCB;
class LocalTQPolicyInfo;
class ProxyIfc;

class CTransport {
public:
    // A response body: owned bytes and their count.
    struct ResponseData {
        unsigned char* data = nullptr;
        uint32_t length = 0;
    };

    // Most decoded bytes of one response body: a gateway document is held
    // in memory, a download goes to its file as it arrives. A body that
    // grows past its limit ends the transfer as a failure.
    static const uint32_t kDocumentBodyLimit = XML_MAX_DOCUMENT_BYTES;
    static const uint32_t kDownloadBodyLimit = 64u << 20;

    CTransport();
    virtual ~CTransport();
    CTransport(const CTransport&) = delete;
    CTransport& operator=(const CTransport&) = delete;

    // Empty text: CTRANSPORT_ERROR_BAD_PARAMETER, nothing changed. Else the
    // peer URL becomes the parsed text and, with cacheAsOriginal, the
    // original URL a copy of it.
    virtual long SetPeerURL(const std::string& url, bool cacheAsOriginal);
    virtual void SetPeerAddress(const CIPAddr& address);
    // Seconds.
    virtual long SetConnectTimeout(const int& seconds);
    virtual long SetReceiveTimeout(const int& seconds);
    virtual long SetSendTimeout(const int& seconds);
    virtual long SetHttpUserAgent(const std::string& userAgent);
    // Wipes the old request string, then stores the new one.
    virtual long SetRequestString(const std::string& request);
    virtual long SetUseHttpGet(bool useGet);
    virtual long SetHttpVersion(const std::string& version);
    // Appends "name: value"; persistent lines are never removed by name.
    virtual long AddRequestHeader(const std::string& name, const std::string& value, bool persistent);
    // Removes every non-persistent "name: " line; calls OnRequestHeaderRemoved
    // when one went.
    virtual long RemoveRequestHeader(const std::string& name);
    virtual long ReplaceRequestHeader(const std::string& name, const std::string& value);
    // Rewrites the peer URL to the resolved address and carries the name in
    // a Host header (not with a proxy or without an address).
    virtual long PreparePeerUrlAndHeaderForRequest();
    // Removes the last non-persistent "name: " line.
    virtual long RemoveLastFromRequestHeader(const std::string& name);
    // Keeps an own copy of the proxy settings (null: none).
    virtual long SetProxy(ProxyIfc* proxy);
    // A held proxy copy becomes type 3 (no proxy).
    virtual long SetNoProxy();
    // Appends "name:" (asks the library to send no such header).
    virtual long clearRequestHeader(const std::string& name, bool persistent);
    virtual long SetGroupURLCookie(const std::string& cookie);
    virtual long SendRequest() = 0;
    virtual bool IsInternetConnected();
    virtual long Disconnect() = 0;
    // Not owned; null clears it. True when stored.
    virtual bool SetClientCert(CCertificate* certificate);
    virtual long SetGwsessCookie(const std::string& value) = 0;
    virtual void SetClientAuthCertNeeded();
    virtual bool IsClientAuthCertNeeded();
    virtual bool GetUserCertSelectPrompt();
    virtual void SetUserCertSelectPrompt(bool prompt);
    // CTRANSPORT_ERROR_NOT_IMPLEMENTED.
    virtual long PopulateDNSCache(const std::string& host, unsigned short port, const CIPAddr& address);
    // Entries left the header list: the implementation rebuilds its own.
    virtual long OnRequestHeaderRemoved() = 0;

    // Fills the local policy record from the preference manager
    // (PREFERENCEMGR_ERROR_NO_INSTANCE without one).
    long InitializePolicyInfo();
    void CachePeerURLAsOrigURL();
    // The peer URL rendered as HTTPS.
    std::string GetPeerURL() const;
    std::string GetHost() const;
    std::string GetLocation() const;
    const URL& GetOriginalURL() const { return m_origURL; }
    int GetConnectTimeout() const { return m_connectTimeout; }
    int GetReceiveTimeout() const { return m_receiveTimeout; }
    int GetSendTimeout() const { return m_sendTimeout; }
    const std::string& GetHttpUserAgent() const { return m_userAgent; }
    const std::string& GetHttpVersion() const { return m_httpVersion; }
    const std::string& GetRequestString() const { return m_requestString; }
    bool GetUseHttpGet() const { return m_useGet; }
    void setInitialized() { m_initialized = true; }
    void resetInitialized() { m_initialized = false; }
    bool isInitialized() const { return m_initialized; }
    // Connect 8 s, receive 30 s, send 8 s through the virtual setters.
    long setDefaultTimeouts();
    void clearResponseData();
    void clearResponseBuffers();
    void clearRequestBuffers();
    const CHttpHeaderResponse& GetResponseHeader() const { return m_responseHeader; }
    const std::string& GetRawResponseHeader() const { return m_rawResponseHeader; }
    // The body record; the bytes stay owned by the transport.
    const ResponseData& GetResponseData() const { return m_responseData; }
    CCertificate* GetClientCert() const { return m_clientCert; }
    void ClearClientCert() { m_clientCert = nullptr; }
    unsigned int getCertConfirmReasons() const { return m_certConfirmReasons; }
    void setCertConfirmReasons(unsigned int reasons) { m_certConfirmReasons = reasons; }
    const std::string& GetPeerCertThumbprint() const { return m_peerCertThumbprint; }
    // False when a file is already open; else opens path (binary, truncated).
    // Until CloseFileDownloader the bodies of successful answers go to the
    // file, at most limit bytes each; a failed request leaves it empty.
    bool SetFileDownloader(const std::string& path, uint32_t limit = kDownloadBodyLimit);
    void CloseFileDownloader();
    bool IsAlwaysOnEnabled();
    // "NTLM" over "Basic" over "" from the last response's proxy challenges.
    std::string PickProxyAuthScheme() const;
    // Maps a server-certificate check result to a CTRANSPORT_ code (logged).
    uint32_t TranslateCertificateErrors(long code) const;
    void SetCertificatePins(const std::list<std::string>& pins) { m_certificatePins = pins; }
    const std::list<std::string>& GetCertificatePins() const { return m_certificatePins; }
    const LocalTQPolicyInfo* GetPolicyInfo() const { return m_policyInfo.get(); }
    const ProxyIfc* GetProxy() const { return m_proxy.get(); }
    // Lines of the header list in order with their persistent flags.
    const std::list<std::pair<std::string, bool>>& GetRequestHeaderList() const { return m_requestHeaders; }

    // The owner's callback object, set once right after construction; not owned.
    ITransportCB* m_pTransportCB;

protected:
    URL m_peerURL;
    URL m_origURL;
    CIPAddr m_peerAddress;
    int m_connectTimeout;
    int m_receiveTimeout;
    int m_sendTimeout;
    unsigned int m_certConfirmReasons;
    std::string m_userAgent;
    std::string m_requestString;
    std::string m_httpVersion;
    bool m_initialized;
    bool m_useGet;
    std::unique_ptr<LocalTQPolicyInfo> m_policyInfo;
    CHttpHeaderResponse m_responseHeader;
    std::string m_rawResponseHeader;
    ResponseData m_responseData;
    std::unique_ptr<unsigned char[]> m_requestBuffer;
    std::unique_ptr<CCertificate> m_serverCert;
    CCertificate* m_clientCert;
    std::string m_peerCertThumbprint;
    // Empties the open download file for a new attempt; false when it
    // cannot be opened again.
    bool restartFileDownload();

    std::ofstream m_downloadFile;
    std::string m_downloadPath;
    uint32_t m_downloadLimit;
    std::list<std::pair<std::string, bool>> m_requestHeaders;
    bool m_wipeResponseOnDestroy;
    std::unique_ptr<ProxyIfc> m_proxy;
    std::list<std::string> m_certificatePins;
};
