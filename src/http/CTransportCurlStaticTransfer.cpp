// The gateway transport's transfer: SendRequest with its retries, the body
// and header callbacks, the response taken out of libcurl, and the mapping
// of libcurl failures.
#include "CTransportCurlStatic.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "CAppLog.h"
#include "CInstanceSmartPtr.h"
#include "CStringUtils.h"
#include "Preference.h"
#include "PreferenceBase.h"
#include "PreferenceMgr.h"
#include "ProxyIfc.h"
#include "ReturnCodes.h"
#include "SysUtils.h"

namespace {

// Frees every chunk's array and empties the list, so the list never keeps pointers that were
// already deleted; with wipe set, each chunk's bytes are zeroed before they are freed.
void freeChunks(std::list<std::pair<unsigned char*, int32_t>>& chunks, bool wipe)
{
    for (auto& chunk : chunks) {
        if (wipe)
            SecureZeroBytes(chunk.first, static_cast<size_t>(chunk.second));
        delete[] chunk.first;
    }
    chunks.clear();
}

}  // namespace

// A member rather than a free function, because an SSL connect failure is refined by flags on the
// transport: a SignHash failure is checked before a password failure, and plain handshake failure
// is the fallback. Any code without a case gives CTRANSPORT_ERROR_CONN_UNKNOWN, and CURLE_OK gives
// 0.
long CTransportCurlStatic::mapCurlError(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return 0;
    case CURLE_FAILED_INIT:
        return CTRANSPORT_ERROR_INIT;
    case CURLE_URL_MALFORMAT:
        return CTRANSPORT_ERROR_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
        return CTRANSPORT_ERROR_HOST_RESOLUTION;
    case CURLE_COULDNT_CONNECT:
        return CTRANSPORT_ERROR_CONNECT_FAILED;
    case CURLE_PARTIAL_FILE:
        return CTRANSPORT_ERROR_PARTIAL_DATA;
    case CURLE_WRITE_ERROR:
        return CTRANSPORT_ERROR_PARSE_RESPONSE;
    case CURLE_OPERATION_TIMEDOUT:
        return CTRANSPORT_ERROR_TIMEOUT;
    case CURLE_SSL_CONNECT_ERROR:
        if (m_signHashError) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "user cert SignHash error");
            return CTRANSPORT_ERROR_USER_CERT_SIGNHASH;
        }
        if (m_passwordError) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "user cert password error");
            return CTRANSPORT_ERROR_USER_CERT_PASSWORD;
        }
        return CTRANSPORT_ERROR_SSL_HANDSHAKE;
    case CURLE_GOT_NOTHING:
        return CTRANSPORT_ERROR_EMPTY_REPLY;
    case CURLE_SEND_ERROR:
        return CTRANSPORT_ERROR_SEND_FAILED;
    case CURLE_RECV_ERROR:
        return CTRANSPORT_ERROR_RECV;
    case CURLE_SSL_CERTPROBLEM:
        return CTRANSPORT_ERROR_USER_CERT;
    case CURLE_SSL_CIPHER:
        return CTRANSPORT_ERROR_CIPHER_LIST;
    case CURLE_PEER_FAILED_VERIFICATION:
        return CTRANSPORT_ERROR_PEER_CERT;
    default:
        return CTRANSPORT_ERROR_CONN_UNKNOWN;
    }
}

// libcurl treats any return other than size * count as a write failure and ends the transfer with
// CURLE_WRITE_ERROR. Returning 0 on refusal is how the body limit and file errors stop a download;
// requestResult then tells the two apart by m_bodyLimitReached and m_downloadWriteFailed.
size_t CTransportCurlStatic::CurlDataCB(void* data, size_t size, size_t count, void* object)
{
    CTransportCurlStatic* transport = static_cast<CTransportCurlStatic*>(object);
    if (transport == nullptr)
        return 0;
    const size_t n = size * count;
    if (n == 0)
        return 0;
    const bool taken = transport->takeBody(static_cast<const unsigned char*>(data), n);
    // No response byte stays in library memory.
    SecureZeroBytes(data, n);
    return taken ? n : 0;
}

// The body goes to the download file only while that file is open and libcurl reports a 2xx
// status; otherwise it is buffered in memory up to kDocumentBodyLimit. Each path checks its own
// running total against its own limit.
bool CTransportCurlStatic::takeBody(const unsigned char* data, size_t n)
{
    long status = 0;
    const bool toFile = m_downloadFile.is_open() &&
                        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200 &&
                        status <= 299;
    const uint32_t limit = toFile ? m_downloadLimit : kDocumentBodyLimit;
    const uint64_t held = toFile ? m_bodyWritten : m_bodyLength;
    // The check is made before anything is stored, so an over-limit chunk is dropped whole.
    // Recording the limit lets requestResult report the size and lets SendRequest skip its own log
    // of the same failure.
    if (held + n > limit) {
        m_bodyLimitReached = limit;
        return false;
    }
    if (toFile) {
        m_downloadFile.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
        // The count grows even when the write fails, so m_bodyWritten stays nonzero and the retry
        // loop or the failure path will reopen the file through restartFileDownload.
        m_bodyWritten += n;
        if (!m_downloadFile) {
            m_downloadWriteFailed = true;
            return false;
        }
        return true;
    }
    if (m_bodyLength + n > m_bodyCapacity) {
        // Capacity starts at 16384, then doubles, is capped at the limit and is never below what
        // is needed. With capacity 16384, 16000 bytes held and 1000 arriving, the buffer becomes
        // 32768 bytes; with a limit of 20000 it becomes 20000 bytes.
        size_t capacity = m_bodyCapacity < 16384 ? 16384 : m_bodyCapacity * 2;
        if (capacity > limit)
            capacity = static_cast<size_t>(limit);
        if (capacity < m_bodyLength + n)
            capacity = m_bodyLength + n;
        unsigned char* grown = new (std::nothrow) unsigned char[capacity];
        // A failed allocation returns false, so CurlDataCB stops the transfer, while the old
        // buffer stays valid and still owned.
        if (grown == nullptr)
            return false;
        if (m_body != nullptr) {
            std::memcpy(grown, m_body, m_bodyLength);
            // The old buffer is zeroed before it is freed, so no copy of earlier body bytes is
            // left in released memory.
            SecureZeroBytes(m_body, m_bodyLength);
            delete[] m_body;
        }
        m_body = grown;
        m_bodyCapacity = capacity;
    }
    std::memcpy(m_body + m_bodyLength, data, n);
    m_bodyLength += n;
    return true;
}

size_t CTransportCurlStatic::CurlHeaderCB(void* data, size_t size, size_t count, void* object)
{
    CTransportCurlStatic* transport = static_cast<CTransportCurlStatic*>(object);
    if (transport == nullptr)
        return 0;
    const size_t n = size * count;
    // libcurl passes each header line separately and without a terminator. The copy adds a NUL,
    // but the stored length is n, without it.
    unsigned char* copy = new unsigned char[n + 1];
    std::memcpy(copy, data, n);
    copy[n] = 0;
    // Behind a proxy only the last header block (the gateway's, not the
    // proxy's CONNECT answer) is kept.
    if (!transport->m_headerChunks.empty() && transport->m_proxy &&
        transport->m_proxy->m_type != PROXY_TYPE_NONE) {
        const auto& last = transport->m_headerChunks.back();
        // A chunk that is exactly "\r\n" ends a header block, so a line that arrives after it
        // starts a new block and the chunks before it are dropped. Without a proxy, every block is
        // kept and concatenated.
        if (last.second == 2 && last.first[0] == '\r' && last.first[1] == '\n')
            freeChunks(transport->m_headerChunks, false);
    }
    transport->m_headerChunks.emplace_back(copy, static_cast<int32_t>(n));
    return n;
}

// Resets every per-attempt field, so each attempt in SendRequest starts with no headers, an empty
// body, zero bytes written and no limit or file failure recorded. m_rawResponseHeader and
// m_responseData are left alone.
void CTransportCurlStatic::clearLocalTransferBuffers()
{
    freeChunks(m_headerChunks, false);
    if (m_body != nullptr) {
        SecureZeroBytes(m_body, m_bodyLength);
        delete[] m_body;
    }
    m_body = nullptr;
    m_bodyLength = 0;
    m_bodyCapacity = 0;
    m_bodyWritten = 0;
    m_bodyLimitReached = 0;
    m_downloadWriteFailed = false;
}

// Joins the header chunks into m_rawResponseHeader and parses it, cutting each chunk at its first
// NUL. On success the status code string is returned through code; a parse failure gives
// CTRANSPORT_ERROR_UNKNOWN.
long CTransportCurlStatic::setResponseHeaders(std::string& code)
{
    for (auto& chunk : m_headerChunks) {
        std::string text(reinterpret_cast<const char*>(chunk.first), static_cast<size_t>(chunk.second));
        m_rawResponseHeader += text.substr(0, text.find('\0'));
    }
    freeChunks(m_headerChunks, false);
    if (!m_responseHeader.set(m_rawResponseHeader))
        return CTRANSPORT_ERROR_UNKNOWN;
    code = m_responseHeader.getResponseCode();
    return 0;
}

long CTransportCurlStatic::setResponseData()
{
    // A download went to its file as it arrived.
    if (m_downloadFile.is_open() && m_bodyWritten != 0) {
        m_downloadFile.flush();
        return m_downloadFile ? 0 : static_cast<long>(CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED);
    }
    if (m_bodyLength == 0)
        return 0;
    // The attempt's buffer becomes the response body: no second copy.
    clearResponseData();
    // Ownership of m_body moves to m_responseData, so the local fields are reset to stop
    // clearLocalTransferBuffers from wiping and freeing the same memory.
    m_responseData.data = m_body;
    m_responseData.length = static_cast<uint32_t>(m_bodyLength);
    m_body = nullptr;
    m_bodyLength = 0;
    m_bodyCapacity = 0;
    if (m_downloadFile.is_open()) {
        m_downloadFile.write(reinterpret_cast<const char*>(m_responseData.data), m_responseData.length);
        if (!m_downloadFile)
            return CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED;
    } else if (m_responseHeader.isContentTypePKCS12()) {
        // The receiver takes the body over.
        m_wipeResponseOnDestroy = false;
    }
    return 0;
}

long CTransportCurlStatic::SendRequest()
{
    // Work proceeds in order: peer checks, optional address pinning, placing the request text,
    // timeouts for a client certificate, buffer reset and options, then the attempt loop. Any
    // failure before the loop returns at once.
    const URL peer(GetPeerURL());
    if (!isInitialized())
        return CTRANSPORT_ERROR_NOT_INITIALIZED;
    if (peer.m_host.empty())
        return CTRANSPORT_ERROR_PEER_NOT_SPECIFIED;

    const std::string context = "Send Request URL '" + CStringUtils::removeUserInfo(peer.getNetworkLocation()) + "'";
    const std::string hostAndPort = peer.getHostAndPort(true);

    // Address pinning for a name whose address is already known.
    bool pinned = false;
    long rc = pinPeerAddress(peer, hostAndPort, context, pinned);
    if (rc != 0)
        return rc;

    // Method and body.
    const bool useGet = GetUseHttpGet();
    if (!useGet && m_requestString.empty())
        return CTRANSPORT_ERROR_BAD_PARAMETER;
    // CURLOPT_POSTFIELDS points into m_bodyText without copying it, so the text has to live until
    // after curl_easy_perform. The guard zeroes it on every return path from here on, early ones
    // included.
    struct BodyWipe {
        std::string& text;
        ~BodyWipe()
        {
            if (!text.empty())
                SecureZeroBytes(&text[0], text.size());
        }
    } bodyWipe{m_bodyText};
    rc = placeRequestString(useGet, context);
    if (rc != 0)
        return rc;

    // A client certificate may wait for the user (PIN, password): longer limits.
    extendLimitsForClientCert();

    clearLocalTransferBuffers();
    rc = setRequestOptions();
    if (rc != 0)
        return rc;

    // The attempts come to sm_uiMaxRetries plus one: for example, with 2 retries there are at most
    // 3 performs. The elapsed time is computed by unsigned subtraction, so a millisecond counter
    // that wraps still gives the right span.
    m_retriesLeft = sm_uiMaxRetries;
    const uint32_t start = GetCurrentTimeMillis();
    CURLcode code;
    long httpStatus = 0;
    for (;;) {
        // Each attempt parses only its own header block, and writes its own
        // download from the start.
        if (m_bodyWritten != 0 && !restartFileDownload())
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::restartFileDownload",
                       CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED);
        clearLocalTransferBuffers();
        code = curl_easy_perform(m_curl);
        // A body stopped at its limit is reported below, once.
        if (code != CURLE_OK && m_errorBuffer[0] != '\0' && m_bodyLimitReached == 0) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "CURL error '%d' is '%s'. %s.", code, m_errorBuffer,
                          context.c_str());
            // The buffer is cleared after logging, so a later attempt that leaves no message does
            // not log this one again.
            std::memset(m_errorBuffer, 0, sizeof(m_errorBuffer));
        }
        // A certificate verification result ends the request at once with no retry, and it is
        // reset so the next request starts without it.
        if (m_verificationResult != 0) {
            const long translated = static_cast<long>(TranslateCertificateErrors(m_verificationResult));
            m_verificationResult = 0;
            return translated;
        }
        if (m_retriesLeft == 0 || GetCurrentTimeMillis() - start >= sm_uiTotalRetryTime)
            break;
        bool retry = false;
        if (code == CURLE_HTTP_RETURNED_ERROR) {
            CURLcode info = curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &httpStatus);
            if (info != CURLE_OK) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "curl_easy_getinfo", static_cast<unsigned int>(mapCurlError(info)));
                return mapCurlError(info);
            }
            // Only the gateway-side statuses 500, 502, 503 and 504 and a timeout are retried; any
            // other failure, and any success, leaves the loop with its code.
            retry = httpStatus == 500 || httpStatus == 502 || httpStatus == 503 || httpStatus == 504;
        } else if (code == CURLE_OPERATION_TIMEDOUT) {
            retry = true;
        }
        if (!retry)
            break;
        --m_retriesLeft;
    }

    // A failed download leaves no part of the file behind.
    if (code != CURLE_OK && m_bodyWritten != 0 && !restartFileDownload())
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTransport::restartFileDownload",
                   CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED);

    if (pinned) {
        // A "-host:port" entry removes the pinned address from libcurl's DNS cache, so the pin
        // applies to this request only and a later request resolves the name again.
        curl_slist_free_all(m_resolveList);
        m_resolveList = curl_slist_append(nullptr, ("-" + hostAndPort).c_str());
        CURLcode set = curl_easy_setopt(m_curl, CURLOPT_RESOLVE, m_resolveList);
        if (set != CURLE_OK) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_setopt", CTRANSPORT_ERROR_SET_RESOLVE_LIST,
                           "CURL error '%d' is '%s'. %s.", set, curl_easy_strerror(set), context.c_str());
            return CTRANSPORT_ERROR_SET_RESOLVE_LIST;
        }
    }

    return requestResult(code, context);
}

long CTransportCurlStatic::pinPeerAddress(const URL& peer, const std::string& hostAndPort,
                                          const std::string& context, bool& pinned)
{
    const std::string verbose = CAppLog::IsLogVerboseMessage(kCurlComponent, 1);
    // Pinning applies only to a host given by name whose address is already known (nonzero); an IP
    // literal needs no resolving. The entry has libcurl's "host:port:address" form.
    if (!CIPAddr::IsIPv6Address(peer.m_host.c_str()) && !CIPAddr::IsIPv4Address(peer.m_host.c_str()) &&
        !m_peerAddress.isZero()) {
        const std::string entry = hostAndPort + ":" + m_peerAddress.getIPAddrStr();
        curl_slist* list = curl_slist_append(m_resolveList, entry.c_str());
        // If the append fails, m_resolveList keeps its old list and the resolve option is cleared
        // with nullptr; the request is still marked as pinned.
        if (list != nullptr)
            m_resolveList = list;
        if (!verbose.empty()) {
            for (curl_slist* item = m_resolveList; item != nullptr; item = item->next)
                CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO, verbose, 1,
                                           "Populating resolve cache for next request with entry '%s'. %s.",
                                           item->data, context.c_str());
        }
        CURLcode code = curl_easy_setopt(m_curl, CURLOPT_RESOLVE, list != nullptr ? m_resolveList : nullptr);
        if (code != CURLE_OK) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_setopt", CTRANSPORT_ERROR_SET_RESOLVE_LIST,
                           "CURL error '%d' is '%s'. %s.", code, curl_easy_strerror(code), context.c_str());
            return CTRANSPORT_ERROR_SET_RESOLVE_LIST;
        }
        pinned = true;
    } else if (!verbose.empty()) {
        CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO, verbose, 1,
                                   "Not populating resolve cache for host '%s'. %s.", peer.m_host.c_str(),
                                   context.c_str());
    }
    return 0;
}

long CTransportCurlStatic::placeRequestString(bool useGet, const std::string& context)
{
    // For a GET, the request string becomes the query of the peer URL, and the temporary full URL
    // is wiped after SetPeerURL. A GET with an empty string leaves the URL as it is.
    if (useGet && !m_requestString.empty()) {
        std::string withQuery = GetPeerURL() + "?" + m_requestString;
        long rc = SetPeerURL(withQuery, true);
        SecureString<std::string>::Reset(withQuery);
        if (rc != 0)
            return rc;
    } else if (!useGet) {
        // The earlier body text is wiped before it is replaced. The size is set before the
        // pointer, so libcurl does not need to measure the text with strlen.
        SecureString<std::string>::Reset(m_bodyText);
        m_bodyText = m_requestString;
        CURLcode code = curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(m_bodyText.size()));
        if (code == CURLE_OK)
            code = curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, m_bodyText.c_str());
        if (code != CURLE_OK) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_setopt", CTRANSPORT_ERROR_SET_POSTREQ,
                           "CURL error '%d' is '%s'. %s.", code, curl_easy_strerror(code), context.c_str());
            return CTRANSPORT_ERROR_SET_POSTREQ;
        }
    }
    return 0;
}

void CTransportCurlStatic::extendLimitsForClientCert()
{
    if (GetClientCert() != nullptr) {
        // Any connect timeout below 120 is raised to 120.
        if (GetConnectTimeout() <= 119)
            SetConnectTimeout(120);
        CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
        if (preferences.get() == nullptr) {
            VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        } else {
            Preference* preference = nullptr;
            // A missing preference manager or preference only logs a warning; the receive timeout
            // then stays as it is.
            unsigned long rc = preferences->getPreference(AuthenticationTimeout, preference);
            if (rc != 0 || preference == nullptr) {
                VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "PreferenceMgr::getPreference",
                               static_cast<unsigned int>(rc), "%s", "AuthenticationTimeout");
            } else if (!preference->getPreferenceAttribute(Available)) {
                // The stored receive timeout already holds the connect time:
                // compare its own part, so that repeated requests do not add
                // the connect time again and again.
                const int receivePart = GetReceiveTimeout() - m_curlConnectTimeout;
                // For example, a stored receive timeout of 150 with a connect time of 120 gives a
                // part of 30, so 120 is set; a part of 200 is kept as 200.
                SetReceiveTimeout(receivePart > 120 ? receivePart : 120);
            }
        }
    }
}

long CTransportCurlStatic::setRequestOptions()
{
    // A cookie given before any peer belongs to the first server it goes to.
    const std::string peerHost = CStringUtils::toLower(m_peerURL.getHostAndPort(true));
    if (m_cookie.length() != 0 && m_cookieHost.empty())
        m_cookieHost = peerHost;
    if (!m_groupCookie.empty() && m_groupCookieHost.empty())
        m_groupCookieHost = peerHost;
    // The session cookie comes first; the group cookie is used only when cookieForPeer gives
    // nothing for the session cookie. A null result clears CURLOPT_COOKIE for this request.
    const char* cookie = cookieForPeer(m_cookie, m_cookieHost);
    if (cookie == nullptr)
        cookie = cookieForPeer(m_groupCookie, m_groupCookieHost);
    curl_easy_setopt(m_curl, CURLOPT_COOKIE, cookie);
    // libcurl sends no Expect header; one suppressing line is enough.
    if (!headerListHas("Expect:")) {
        long rc = AddRequestHeader("Expect", "", false);
        if (rc != 0)
            return rc;
    }

    // libcurl formats its trace only while somebody logs it.
    curl_easy_setopt(m_curl, CURLOPT_VERBOSE, CAppLog::IsLogVerboseMessage(kCurlComponent, 2).empty() ? 0L : 1L);
    return 0;
}

long CTransportCurlStatic::requestResult(CURLcode code, const std::string& context)
{
    // A proxy that refused the tunnel fails the request whatever its status
    // and whatever libcurl made of it; its header stays readable.
    long connectStatus = 0;
    // A CONNECT code of 0 means no tunnel answer was recorded, so only a recorded status outside
    // 200 to 299 counts. The headers are still parsed so the caller can read the proxy's answer.
    if (m_proxy && m_proxy->m_type != PROXY_TYPE_NONE &&
        curl_easy_getinfo(m_curl, CURLINFO_HTTP_CONNECTCODE, &connectStatus) == CURLE_OK && connectStatus != 0 &&
        (connectStatus < 200 || connectStatus > 299)) {
        clearResponseBuffers();
        std::string status;
        setResponseHeaders(status);
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_perform", CTRANSPORT_ERROR_HTTP_RETURNED_ERROR,
                       "Proxy CONNECT status received '%ld'. %s.", connectStatus, context.c_str());
        return CTRANSPORT_ERROR_HTTP_RETURNED_ERROR;
    }

    if (code == CURLE_OK) {
        clearResponseBuffers();
        std::string status;
        if (setResponseHeaders(status) != 0)
            return CTRANSPORT_ERROR_SET_RESPONSE_HEADER;
        // atoi gives 0 for a missing or non-numeric status, so no body is taken. The body is taken
        // only for 2xx; other statuses return 0 with headers only.
        const int number = std::atoi(status.c_str());
        if (number >= 200 && number <= 299 && setResponseData() != 0)
            return CTRANSPORT_ERROR_SET_RESPONSE_DATA;
        return 0;
    }
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        long httpStatus = 0;
        CURLcode info = curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &httpStatus);
        if (info != CURLE_OK) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "curl_easy_getinfo", static_cast<unsigned int>(mapCurlError(info)));
            return mapCurlError(info);
        }
        // With no parsed header, the response code is stored by itself, so callers can still read
        // the status. A 502 gets its own error code.
        m_responseHeader.setResponseCode(std::to_string(httpStatus));
        const uint32_t rc = httpStatus == 502 ? CTRANSPORT_ERROR_BAD_GATEWAY : CTRANSPORT_ERROR_HTTP_RETURNED_ERROR;
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_perform", rc, "HTTP status code received '%d'. %s.",
                       static_cast<int>(httpStatus), context.c_str());
        return rc;
    }
    // Both checks come before mapCurlError, which would report every CURLE_WRITE_ERROR as a parse
    // failure.
    if (code == CURLE_WRITE_ERROR && m_bodyLimitReached != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_perform", CTRANSPORT_ERROR_PARSE_RESPONSE,
                       "Response body larger than %u bytes, transfer stopped. %s.", m_bodyLimitReached,
                       context.c_str());
        return CTRANSPORT_ERROR_PARSE_RESPONSE;
    }
    if (code == CURLE_WRITE_ERROR && m_downloadWriteFailed) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "std::ofstream::write", CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED,
                       "%s.", context.c_str());
        return CTRANSPORT_ERROR_WRITE_TO_FILE_FAILED;
    }
    const long rc = mapCurlError(code);
    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "curl_easy_perform", static_cast<unsigned int>(rc),
                   "CURL error '%d' is '%s'. %s.", code, curl_easy_strerror(code), context.c_str());
    return rc;
}
