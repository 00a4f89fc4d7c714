// The gateway exchange's reading of replies: cookies, the aggregate-auth
// field, the content type, the group URL cookie and the texts for status
// codes.
#include "ConnectIfc.h"

#include <cstring>

#include "CAppLog.h"
#include "CHttpHeaderResponse.h"
#include "CLoggingMessages.h"
#include "CTransport.h"
#include "ConnectIfcPrivate.h"
#include "ReturnCodes.h"

using ConnectIfcPrivate::isCode;
using ConnectIfcPrivate::kAggAuthHeader;
using ConnectIfcPrivate::wipeGatewayText;

namespace {

// Text returned for any nonzero code that is missing from the table and not among the silent
// codes.
const char kDefaultFailureText[] = "Connection attempt failed.  Please try again.";

// Pairs one status code with the message shown for it. Several codes may point at the same text.
struct StatusText {
    uint32_t code;
    const char* text;
};

const char kCertThreat[] =
    "Quarn Velmora cannot confirm it is connected to your secure gateway.  The local network may not be "
    "trustworthy.  Please try another network.";
const char kNetworkOrPc[] = "Connection attempt has failed due to network or PC issue.";
const char kServerComm[] = "Connection attempt has failed due to server communication errors. Please retry the connection.";
const char kInvalidHost[] = "Connection attempt has failed due to invalid host entry.";

// Searched in order, and the first matching code wins. Codes that share a cause share one of the
// texts above.
const StatusText kStatusTexts[] = {
    {CTRANSPORT_ERROR_HOST_RESOLUTION,
     "The client could not connect because of a secure gateway address resolution failure.  Please verify Internet "
     "connectivity and server address."},
    {CTRANSPORT_ERROR_PEER_CERT, kCertThreat},
    {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED, kCertThreat},
    {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON, kCertThreat},
    {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_SBL, kCertThreat},
    {CTRANSPORT_ERROR_INIT, kNetworkOrPc},
    {CTRANSPORT_ERROR_SET_TIMEOUT, kNetworkOrPc},
    {CTRANSPORT_ERROR_SET_OPTION, kNetworkOrPc},
    {CTRANSPORT_ERROR_CONNECT, kNetworkOrPc},
    {CTRANSPORT_ERROR_SEND_FAILED, kNetworkOrPc},
    {CTRANSPORT_ERROR_OPEN_REQUEST, kNetworkOrPc},
    {CTRANSPORT_ERROR_SEND_REQUEST, kNetworkOrPc},
    {CTRANSPORT_ERROR_SSL_EMPTY_CACHE, kNetworkOrPc},
    {CONNECTIFC_ERROR_TRANSPORT_INIT, kNetworkOrPc},
    {CONNECTIFC_ERROR_FILE_OPEN_FAILED, kNetworkOrPc},
    {CONNECTIFC_ERROR_FILE_NOT_SPECIFIED, kNetworkOrPc},
    {CTRANSPORT_ERROR_EMPTY_REPLY, kServerComm},
    {CTRANSPORT_ERROR_SSL_HANDSHAKE, kServerComm},
    {CTRANSPORT_ERROR_CIPHER_LIST, kServerComm},
    {CONNECTIFC_ERROR_HOST_CHANGED, kServerComm},
    {CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED, kServerComm},
    {CTRANSPORT_ERROR_INVALID_URL, kInvalidHost},
    {CONNECTIFC_ERROR_HOST_NOT_SPECIFIED, kInvalidHost},
    {CTRANSPORT_ERROR_CONNECT_FAILED,
     "Could not connect to server.  Please verify Internet connectivity and server address."},
    {CTRANSPORT_ERROR_USER_CERT, "Internal Error (client certificate error)."},
    {CTRANSPORT_ERROR_SET_RESPONSE_HEADER, "Connection attempt has failed (error in response header)."},
    {CTRANSPORT_ERROR_SET_RESPONSE_DATA, "Connection attempt has failed (error in response data)."},
    {CTRANSPORT_ERROR_TIMEOUT, "Connection attempt has timed out.  Please verify Internet connectivity."},
    {CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT,
     "The server certificate received or its chain does not meet the requirements based on the configuration. A "
     "VPN connection will not be established."},
    {CTRANSPORT_ERROR_USER_CERT_SIGNHASH, "An error occurred performing an operation using the client certificate."},
    {CTRANSPORT_ERROR_BAD_GATEWAY,
     "Connection attempt has failed: Gateway/proxy received an invalid response from the host or was unable to "
     "contact the host. Verify the host is valid."},
    {CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED,
     "Potential security threat detected with Secure Gateway's server certificate. Connection attempt has been "
     "terminated."},
    {CTRANSPORT_ERROR_NSS_INIT_FAILED,
     "Firefox certificate libraries could not be loaded. VPN connection cannot be established."},
    {CTRANSPORT_ERROR_NO_CERT_STORE, "No certificate store has been found. VPN connection cannot be established."},
    {CTRANSPORT_ERROR_CONNECTION_AVAILABLE_BUT_NOT_ACTIVE,
     "Please establish an Internet connection. If a browser or other application opened a connections dialog "
     "window, please respond so that Quarn Velmora can proceed."},
    {CTRANSPORT_ERROR_NON_QUARN_GATEWAY, "Cannot connect to this gateway. Please choose another gateway and try again"},
    {CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED,
     "The VPN connection attempt was aborted due to server certificate pin verification failure. Please contact "
     "your network administrator."},
    {CONNECTIFC_ERROR_ALREADY_CONNECTED, "Internal Error (state: not idle)."},
    {CONNECTIFC_ERROR_NOT_CONNECTED, "Internal Error (state: not connected)."},
    {CONNECTIFC_ERROR_NEED_CONFIG_COOKIE, "Internal Error (missing config cookie)."},
    {CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND,
     "The Quarn Velmora package on the secure gateway could not be located. You may be experiencing network "
     "connectivity issues. Please try connecting again."},
    {CONNECTIFC_ERROR_PXD_TOKEN_INVALID, "Posture Assessment: Failed"},
    {CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED, "Internal Error (state: not authenticated)."},
    {CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED, "Connection attempt has failed (download failed)."},
    {CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED, "HTTPS access to the gateway is not permitted due to gateway policy."},
    {CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, "The client could not handle properly an HTTP redirect."},
};

}  // namespace

// ---------------------------------------------------------------- cookies and recognition

bool ConnectIfc::getCookie(CookieType type, std::string& value)
{
    if (m_pTransport == nullptr)
        return false;
    const CHttpHeaderResponse& header = m_pTransport->GetResponseHeader();
    if (header.empty() || header.getCookieCount() == 0)
        return false;
    // Each field is split on ';' and every trimmed piece is tested. A piece only has to begin with
    // the key, so a longer name that starts with the key also matches.
    const std::string key = sm_cookieStrs[type];
    bool found = false;
    for (const std::string& field : header.getCookies()) {
        size_t start = 0;
        // The "<=" lets the piece after a trailing ';' be examined. end + 1 then passes the size,
        // which ends the loop.
        while (start <= field.size()) {
            size_t end = field.find(';', start);
            if (end == std::string::npos)
                end = field.size();
            std::string token = field.substr(start, end - start);
            TrimWhiteSpace(token);
            start = end + 1;
            if (token.compare(0, key.size(), key) != 0)
                continue;
            const size_t equals = token.find('=');
            if (equals == std::string::npos)
                continue;
            const std::string found_value = token.substr(equals + 1);
            // A cookie with an empty value is skipped, so a cleared cookie does not count as
            // present.
            if (found_value.empty())
                continue;
            wipeGatewayText(value);
            value = found_value;
            found = true;
            // This only leaves the current field. Later fields are still searched and can
            // overwrite value, so the last field with a non-empty match wins.
            break;
        }
    }
    return found;
}

bool ConnectIfc::hasCookie(CookieType type)
{
    std::string scratch;
    const bool found = getCookie(type, scratch);
    wipeGatewayText(scratch);
    return found;
}

void ConnectIfc::SetAggregateAuthFlag(ConnectIfcData& data, const CHttpHeaderResponse& header)
{
    // Two or more copies of the field count as unexpected. They are logged and the flag is cleared
    // rather than one of them being chosen.
    if (header.getGenericFieldCount(kAggAuthHeader) >= 2) {
        CAppLog::LogMessage(MID_QVNAPI_MULTIPLE_HTTP_FIELDS_NOT_EXPECTED, kAggAuthHeader);
        data.m_aggAuthFlag.clear();
        return;
    }
    data.m_aggAuthFlag = header.getUniqueGenericFieldValue(kAggAuthHeader);
}

void ConnectIfc::convertContentTypeToXML(ConnectIfcData& data)
{
    if (m_pTransport == nullptr)
        return;
    const CHttpHeaderResponse& header = m_pTransport->GetResponseHeader();
    const std::string type = header.getContentType();
    // The media types are matched as substrings, so parameters such as a charset do not matter.
    // Types that match nothing leave the content type unchanged.
    if (type.find("text/html") != std::string::npos || type.find("text/xml") != std::string::npos ||
        type.find("text/plain") != std::string::npos) {
        data.m_contentType = ConnectIfcData::CONTENT_XML;
    } else if (type.find("application/x-pkcs12") != std::string::npos) {
        data.m_contentType = ConnectIfcData::CONTENT_PKCS12;
        // Any earlier blob is cleared first. A fresh buffer of exactly the body's length is then
        // filled and left with the data, and an empty body leaves no blob.
        data.clearResponseBlob();
        const CTransport::ResponseData& body = m_pTransport->GetResponseData();
        if (body.data != nullptr && body.length != 0) {
            data.m_pResponseBlob = new unsigned char[body.length];
            std::memcpy(data.m_pResponseBlob, body.data, body.length);
            data.m_responseBlobLength = body.length;
        }
    }
}

void ConnectIfc::noteGroupUrlCookie(ConnectIfcData& data)
{
    for (const std::string& cookie : m_pTransport->GetResponseHeader().getCookies()) {
        // Each cookie field that contains "tg=0" is passed on in turn.
        if (cookie.find("tg=0") != std::string::npos)
            data.setGroupURLCookie(cookie);
    }
}

const char* ConnectIfc::TranslateStatusCode(long code)
{
    // Success and the HTTP-error, proxy-auth and captive-portal codes return null. They are not
    // logged here, which leaves their handling to the callers.
    if (code == 0 || isCode(code, CTRANSPORT_ERROR_HTTP_RETURNED_ERROR) ||
        isCode(code, CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED) || isCode(code, CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT)) {
        return nullptr;
    }
    const char* text = kDefaultFailureText;
    for (const StatusText& entry : kStatusTexts) {
        // Codes are compared as unsigned 32-bit values, so a negative long matches the code with
        // the same bit pattern.
        if (isCode(code, entry.code)) {
            text = entry.text;
            break;
        }
    }
    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "ConnectIfc::TranslateStatusCode", static_cast<unsigned int>(code),
                   "%s", text);
    return text;
}
