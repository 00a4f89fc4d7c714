// The gateway exchange's URLs (base and package URLs from the
// configuration cookie or the aggregate-auth configuration), the logout
// request and the agent's answer to the connect-host notification.
#include "ConnectIfc.h"

#include <cstdlib>
#include <set>

#include "CAppLog.h"
#include "CHttpHeader.h"
#include "CHttpHeaderResponse.h"
#include "CIPAddr.h"
#include "CStringUtils.h"
#include "CTransport.h"
#include "ConnectIfcPrivate.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "URL.h"

using ConnectIfcPrivate::isCode;
using ConnectIfcPrivate::wipeGatewayText;

namespace {

// File name requested under each candidate base URL in getPackageURL; a 200 answer for it is what
// marks that base as the package location.
const char kPlatformFile[] = "Darwin_i386";

}  // namespace

// ---------------------------------------------------------------- URLs, logout, agent answer

void ConnectIfc::TrimWhiteSpace(std::string& text)
{
    // Delegates to the HTTP header helper, so connection text is trimmed the same way as header
    // values.
    CHttpHeader::TrimWhiteSpace(text);
}

// Removes trailing slashes only, in any number: "/CACHE/stc//" becomes "/CACHE/stc", and "/"
// becomes empty. A leading slash is kept unless the whole string is slashes.
void ConnectIfc::TrimSlashes(std::string& text)
{
    while (!text.empty() && text.back() == '/')
        text.pop_back();
}

// A non-empty aggregate-auth flag selects the aggregate configuration; in that case slotOffset and
// useSlot are ignored.
std::string ConnectIfc::getBaseURL(ConnectIfcData& data, int slotOffset, bool useSlot)
{
    if (!data.m_aggAuthFlag.empty())
        return getBaseURLFromAggConfig(data);
    return getBaseURLFromCfgCookie(data, slotOffset, useSlot);
}

std::string ConnectIfc::getBaseURLFromAggConfig(ConnectIfcData& data)
{
    URL url;
    url.m_protocol = URL::PROTOCOL_HTTPS;
    url.m_host = data.getHost();
    url.m_port = data.getPort();
    // Appends the slash to the stored member itself, not to a copy. The check on the last
    // character keeps repeated calls from adding a second slash.
    if (!data.m_basePackageUri.empty() && data.m_basePackageUri.back() != '/')
        data.m_basePackageUri += "/";
    url.m_location = data.m_basePackageUri.empty() ? std::string("/") : data.m_basePackageUri;
    return url.getURL(URL::PROTOCOL_HTTPS);
}

std::string ConnectIfc::getBaseURLFromCfgCookie(ConnectIfcData& data, int slotOffset, bool useSlot)
{
    // Both a configuration cookie and a host are required; without either, the result is an empty
    // string rather than a bare host URL.
    const std::string& cookie = data.getConfigCookie();
    if (cookie.empty() || !data.hasHost())
        return std::string();
    std::string basePath;
    std::string slot;
    bool haveBase = false;
    bool haveSlot = false;
    size_t start = 0;
    // Walks the '&'-separated entries and stops once both values are found. The first valid "bu:"
    // and the first valid "iu:" win; later duplicates are skipped. Entries with other prefixes,
    // including empty ones from "&&", are ignored.
    while (start <= cookie.size() && !(haveBase && haveSlot)) {
        size_t end = cookie.find('&', start);
        if (end == std::string::npos)
            end = cookie.size();
        const std::string entry = cookie.substr(start, end - start);
        start = end + 1;
        if (!haveBase && entry.compare(0, 3, "bu:") == 0) {
            std::string value = entry.substr(3);
            TrimSlashes(value);
            // The base path counts only if it still starts with '/' after trimming. "bu:/" trims
            // to empty and is rejected.
            if (!value.empty() && value[0] == '/') {
                basePath = value;
                haveBase = true;
            }
        } else if (!haveSlot && entry.compare(0, 3, "iu:") == 0) {
            std::string value = entry.substr(3);
            TrimSlashes(value);
            // The slot must be a single digit after trimming, so "iu:1/" is accepted and "iu:12"
            // is not.
            if (value.size() == 1 && value[0] >= '0' && value[0] <= '9') {
                slot = value;
                haveSlot = true;
            }
        }
        if (end == cookie.size())
            break;
    }
    std::string path = basePath;
    if (useSlot && haveSlot) {
        // The offset moves the slot to a neighbouring package directory. For example,
        // "bu:/CACHE/stc&iu:1" with offset 2 gives the path "/CACHE/stc/3". The result is cut to
        // four characters, so a large or negative offset cannot produce a longer path segment.
        std::string number = std::to_string(std::atoi(slot.c_str()) + slotOffset);
        if (number.size() > 4)
            number.resize(4);
        path += "/" + number;
    }
    URL url;
    url.m_protocol = URL::PROTOCOL_HTTPS;
    url.m_host = data.getHost();
    url.m_port = data.getPort();
    // With neither a base path nor a slot, the URL still gets the root location "/".
    url.m_location = path.empty() ? std::string("/") : path;
    return url.getURL(URL::PROTOCOL_HTTPS);
}

int ConnectIfc::GetPackageSlot(std::string url)
{
    size_t cut = url.rfind('/');
    if (cut == std::string::npos)
        return 0;
    url.erase(cut);
    cut = url.rfind('/');
    if (cut == std::string::npos)
        return 0;
    return std::atoi(url.c_str() + cut + 1);
}

std::string ConnectIfc::getPackageURL(ConnectIfcData& data)
{
    long code = 0;
    std::string result;
    // Every exit goes through this lambda, so the last error is set on success too (code 0). It
    // returns result, which is filled only on the 200 path.
    auto finish = [&](long rc) {
        code = rc;
        data.setLastError(TranslateStatusCode(code), code, false);
        return result;
    };
    if (m_pTransport == nullptr)
        return finish(CONNECTIFC_ERROR_UNKNOWN);
    if (m_exchangeState != STATE_AUTHENTICATED)
        return finish(CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED);
    if (!data.hasHost())
        return finish(CONNECTIFC_ERROR_HOST_NOT_SPECIFIED);
    // With a session cookie already in place, the transport must still be aimed at the same host
    // (compared case-insensitively). Otherwise the lookup stops.
    if (hasCookie(COOKIE_SESSION) &&
        CStringUtils::toLower(m_pTransport->GetHost()) != CStringUtils::toLower(data.getHost())) {
        return finish(CONNECTIFC_ERROR_HOST_CHANGED);
    }
    // Aggregate authentication without a base package URI has nothing to search. It ends with an
    // empty result and code 0.
    if (!data.m_aggAuthFlag.empty() && data.m_basePackageUri.empty())
        return finish(0);
    // The transport is configured once before the loop: GET, an empty request body, and the proxy
    // choice. A NONE-type proxy is set as "no proxy" rather than passed on. Any failure here ends
    // the lookup with that code.
    long rc = m_pTransport->SetUseHttpGet(true);
    if (rc == 0)
        rc = m_pTransport->SetRequestString("");
    if (rc == 0 && data.hasProxy())
        rc = data.getProxy()->m_type == PROXY_TYPE_NONE ? m_pTransport->SetNoProxy()
                                                         : m_pTransport->SetProxy(data.getProxy());
    if (rc != 0)
        return finish(rc);
    m_pTransport->SetClientCert(nullptr);

    // The search is bounded: a base URL already tried, or too many attempts,
    // ends it with an empty result.
    std::set<std::string> tried;
    int offset = 0;
    long last = 0;
    // Each attempt builds the base URL from the current offset. It first asks for index.html
    // there, then for the platform file. Offset changes only on a followed redirect or a 404.
    for (int attempt = 0; attempt < kMaxPackageAttempts; ++attempt) {
        const std::string base = getBaseURL(data, offset, true);
        // An empty base means the cookie could not yield a URL. The code from the previous 404, or
        // 0, is reported.
        if (base.empty())
            return finish(last);
        m_pTransport->SetPeerURL(base + "/index.html", true);
        // A peer address is set only when the request does not go through a proxy.
        if (!usesProxy(data)) {
            const CIPAddr* address = selectedAddress(data);
            if (address == nullptr)
                return finish(CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA);
            m_pTransport->SetPeerAddress(*address);
        }
        // A failure to attach the session cookie is only logged; the request is still sent.
        const long cookieRc = m_pTransport->SetGwsessCookie(data.getAuthCookie());
        if (cookieRc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CTransport::SetGwsessCookie", cookieRc);
        // The header is populated again before each SendRequest, here and for the platform-file
        // request below.
        populateStrapHeader(data.m_strapPubKey, data.m_strapDHPubKey);
        rc = m_pTransport->SendRequest();
        if (rc != 0)
            return finish(rc);
        if (m_pTransport->GetResponseHeader().isRedirect()) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Redirect encountered after authentication. This indicates the secure gateway did not "
                          "receive a valid credential.\nCheck the security settings in Internet Explorer; they may "
                          "be set too high.");
            const std::string location = m_pTransport->GetResponseHeader().getLocation();
            const int slot = GetPackageSlot(location);
            // A redirect is followed only when its target equals a URL this code would build for
            // that slot. Example: a redirect to ".../stc/3/index.html" gives slot 3, which is
            // compared against the base built with offset 2. Each location is followed at most
            // once, through the tried set. Any other redirect ends with an empty result and code
            // 0.
            if (slot != 0 && location == getBaseURL(data, slot - 1, true) + "/index.html" &&
                tried.insert(location).second) {
                offset = slot - 1;
                continue;
            }
            return finish(0);
        }
        m_pTransport->SetPeerURL(base + "/" + kPlatformFile, true);
        populateStrapHeader(data.m_strapPubKey, data.m_strapDHPubKey);
        rc = m_pTransport->SendRequest();
        const int status = responseStatus();
        // A 404 for the platform file moves on to the next slot. If this base has already 404'd,
        // the lookup ends with DOWNLOADER_NOT_FOUND instead of looping.
        if (isCode(rc, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR) && status == 404) {
            last = rc;
            if (!tried.insert(base).second)
                return finish(CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND);
            ++offset;
            continue;
        }
        if (rc != 0)
            return finish(rc);
        if (m_pTransport->GetResponseHeader().isRedirect())
            return finish(0);
        if (status == 200) {
            // The answer is read back from the transport after setting the base, so the returned
            // URL is in the transport's form of the peer URL.
            m_pTransport->SetPeerURL(base, true);
            result = m_pTransport->GetPeerURL();
            return finish(0);
        }
        // For any other status, the offset stays the same, so the next attempt asks the same base
        // again. This is bounded by kMaxPackageAttempts.
        last = CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND;
    }
    return finish(CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND);
}

long ConnectIfc::requestLogout(ConnectIfcData& data)
{
    long rc = 0;
    // The checks run in order, and the first failure sets rc. The host comparison is
    // case-insensitive, as in getPackageURL.
    if (m_pTransport == nullptr)
        rc = CONNECTIFC_ERROR_NOT_INITIALIZED;
    else if (!data.hasHost())
        rc = CONNECTIFC_ERROR_HOST_NOT_SPECIFIED;
    else if (CStringUtils::toLower(m_pTransport->GetHost()) != CStringUtils::toLower(data.getHost()))
        rc = CONNECTIFC_ERROR_HOST_CHANGED;
    else if (!data.hasConfigCookie())
        rc = CONNECTIFC_ERROR_NEED_CONFIG_COOKIE;
    if (rc == 0) {
        // The configuration cookie is sent as the gwsessc cookie. The local copy holding it is
        // wiped right after the header is added.
        std::string cookie = "gwsessc=" + data.getConfigCookie();
        rc = m_pTransport->AddRequestHeader("Cookie", cookie, false);
        wipeGatewayText(cookie);
        if (rc == 0) {
            // The logout path is built on the base URL without the slot segment.
            rc = sendRequest(data, getBaseURL(data, 0, false) + "/logout", 30, false, true, "");
            if (rc == 0) {
                m_pTransport->RemoveLastFromRequestHeader("Cookie");
                // A non-redirect answer completes the logout and clears the last error. A redirect
                // is followed once: its location is stored as the connection URL and requested.
                if (!m_pTransport->GetResponseHeader().isRedirect()) {
                    data.setLastError(nullptr, 0, false);
                    return 0;
                }
                data.setURL(m_pTransport->GetResponseHeader().getLocation());
                rc = sendRequest(data, data.getURL(), 30, false, true, "");
                if (rc == 0)
                    return 0;
            }
        }
    }
    // Every failure path ends here. The code is logged, the response type is marked failed, and
    // the translated code is recorded as the last error.
    VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfc::requestLogout", rc);
    data.setResponseType(ConnectIfcData::RESPONSE_FAILED);
    data.setLastError(TranslateStatusCode(rc), rc, false);
    return rc;
}

long ConnectIfc::processNotifyAgentConnectResponse(
    bool connectContinue, CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON stopReason, const std::string& primaryAddress,
    const std::string& secondaryAddress, const std::string& proxyString, const std::string& strapPublicKey,
    const std::string& strapDHPublicKey, bool hostRequiresProxyWithAlwaysOn, bool hostMightRequireProxyWithAlwaysOn,
    bool determineProxy, ConnectIfcData& data)
{
    // The strap keys are stored whether the agent allows or stops the connection.
    data.m_strapPubKey = strapPublicKey;
    data.m_strapDHPubKey = strapDHPublicKey;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_TRACE, "Populating ConnectIfcData with public key: %s", strapPublicKey.c_str());
    // Only when the agent determined the proxy: a non-empty proxy string is cached. An empty one
    // clears the cache and installs an explicit no-proxy setting. The always-on flags are copied
    // in either case.
    if (determineProxy) {
        if (!proxyString.empty()) {
            data.setCachedProxyString(proxyString);
        } else {
            data.clearCachedProxyString();
            data.setProxy(new ProxyIfc(PROXY_TYPE_NONE, false));
        }
        data.m_bProxyBlockedByAlwaysOn = hostRequiresProxyWithAlwaysOn;
        data.m_bProxyMayBeNeeded = hostMightRequireProxyWithAlwaysOn;
    }
    // When the agent lets the connection continue, the only further work is taking its resolved
    // addresses. The result of that update is returned.
    if (connectContinue) {
        const long rc = data.updateHostAddresses(primaryAddress, secondaryAddress);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ConnectIfcData::updateHostAddresses", rc);
        return rc;
    }
    const uint32_t reason = static_cast<uint32_t>(stopReason);
    // Through a proxy the gateway is resolved and reached by the proxy: the
    // reasons about this machine's own name resolution and addresses (2 to 8)
    // do not stop the connection. Every other reason applies as without one.
    const bool viaProxy = data.m_protocolType == static_cast<ConnectProtocolType>(1) &&
                          (usesProxy(data) || !data.getCachedProxyString().empty());
    if (viaProxy && reason >= 2 && reason <= 8)
        return 0;
    struct Row {
        ConnectIfcData::ResponseType type;
        const char* text;
    };
    // The table is indexed directly by stop reason, 1 through 12. Index 0 is never used, because
    // reason 0 is rejected below. Reason 13 has no row and is handled separately.
    static const Row rows[] = {
        {ConnectIfcData::RESPONSE_FAILED, nullptr},
        {ConnectIfcData::RESPONSE_INTERNAL_ERROR,
         "The VPN connection failed due to an unexpected internal error encountered by the VPN client."},
        {ConnectIfcData::RESPONSE_DNS_RESOLUTION_FAILED,
         "The VPN connection failed due to unsuccessful domain name resolution."},
        {ConnectIfcData::RESPONSE_NOT_SUPPORTED_BY_PROFILE,
         "The IPProtocolSupport profile setting for the specified secure gateway requires an IPv4 connection, but the "
         "secure gateway could only be resolved to an IPv6 address."},
        {ConnectIfcData::RESPONSE_NOT_SUPPORTED_BY_PROFILE,
         "The IPProtocolSupport profile setting for the specified secure gateway requires an IPv6 connection, but the "
         "secure gateway could only be resolved to an IPv4 address."},
        {ConnectIfcData::RESPONSE_NO_SOURCE_ADDRESS,
         "The VPN connection to the selected secure gateway requires a routable IPv4 physical adapter address. Please "
         "move to an IPv4 network and retry the connection or select a different secure gateway."},
        {ConnectIfcData::RESPONSE_NO_SOURCE_ADDRESS,
         "The VPN connection to the selected secure gateway requires a routable IPv6 physical adapter address. Please "
         "move to an IPv6 network and retry the connection or select a different secure gateway."},
        {ConnectIfcData::RESPONSE_NO_SOURCE_ADDRESS,
         "The VPN connection to the selected secure gateway requires a routable IPv4 or IPv6 physical adapter "
         "address."},
        {ConnectIfcData::RESPONSE_IPV6_NOT_SUPPORTED,
         "The IPProtocolSupport profile setting for the selected secure gateway requires an IPv6 connection, which is "
         "not supported on this operating system."},
        {ConnectIfcData::RESPONSE_NO_NETWORK,
         "Could not connect to server.  Please verify Internet connectivity and server address."},
        {ConnectIfcData::RESPONSE_CAPTIVE_PORTAL, nullptr},
        {ConnectIfcData::RESPONSE_LOCAL_PROXY_NOT_ALLOWED,
         "The VPN connection is not allowed via a local proxy. This can be changed through Quarn Velmora profile "
         "settings."},
        {ConnectIfcData::RESPONSE_CONNECT_PENDING,
         "Another connection is already pending, the VPN connection is not possible at this time."},
    };
    if (reason == 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid connect stop reason");
        return CONNECTIFC_ERROR_BAD_PARAMETER;
    }
    // Reason 13 returns the denied code without setting a response type or error text.
    if (reason == 13)
        return CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT;
    if (reason > 13) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid connect stop reason");
        return CONNECTIFC_ERROR_BAD_PARAMETER;
    }
    const Row& row = rows[reason];
    data.setResponseType(row.type);
    // Reason 10's row has no text. Its message comes from the callback when one is set, and from
    // the built-in text otherwise.
    if (reason == 10) {
        const std::string text =
            m_pCallback != nullptr
                ? m_pCallback->GetCaptivePortalDetectedMsg()
                : std::string("You need to log on with the service provider before you can establish a VPN session. "
                              "You can try this by visiting any website with your browser.");
        data.setLastError(text.c_str(), GLOBAL_ERROR_UNKNOWN, true);
    } else {
        data.setLastError(row.text, GLOBAL_ERROR_UNKNOWN, false);
    }
    data.setResponseString(ConnectIfcData::GetResponseTypeString(row.type));
    // Each valid stop reason that reaches this point ends with the same denied code. The response
    // type and error text are what tell the reasons apart.
    return CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT;
}
