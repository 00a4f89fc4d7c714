/*
 * Plain-HTTP transport for SCEP. A peer record holds the server host and port, an optional proxy,
 * the CGI path, a timeout and capability bits. Its functions parse a URL into a peer, build the
 * request text, open an IPv4 TCP connection with a time limit, send, and read the whole reply.
 * send_msg chains them: scep_get_dest_info picks the proxy or the server, scep_open_connection
 * connects, scep_send_message writes, scep_read_response reads until the peer closes, and the raw
 * reply is stored in the reply record. Capability bit 4 makes PKIOperation a POST with a raw DER
 * body; otherwise the message is base64-encoded and URL-escaped into a GET query.
 */
#include "scep_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "scep.h"
#include "scep_logging.h"
#include "scep_util.h"

namespace {

// A timeout of 0 stands for SCEP_DEFAULT_TIMEOUT_SECS here. Connect, poll and socket options all
// go through this.
uint32_t effectiveLimit(uint32_t seconds)
{
    return seconds != 0 ? seconds : SCEP_DEFAULT_TIMEOUT_SECS;
}

int32_t replaceText(char** field, const char* text)
{
    // A null or empty text is refused and the old value is kept. The old value is freed only after
    // the copy succeeds.
    if (text == nullptr || text[0] == '\0') {
        return SCEP_RC_ERROR;
    }
    char* copy = strdup(text);
    if (copy == nullptr) {
        return SCEP_RC_ERROR;
    }
    free(*field);
    *field = copy;
    return SCEP_RC_OK;
}

void freeTransportSecret(char* text)
{
    if (text != nullptr) {
        // Zeroes the password bytes before release, so the proxy password does not stay in freed
        // memory.
        memset(text, 0, strlen(text));
        free(text);
    }
}

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    // Case-insensitive and compares only the prefix's length, so "HTTP:x" matches "http:".
    return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

}  // namespace

scep_peer_t* scep_peer_new()
{
    // Zeroed fields: transport 0 makes scep_get_dest_info refuse until
    // scep_peer_transport_set(SCEP_TRANSPORT_HTTP) is called. Port 0 and timeout 0 fall back to
    // defaults later.
    return static_cast<scep_peer_t*>(calloc(1, sizeof(scep_peer_t)));
}

void scep_peer_destroy(scep_peer_t* peer)
{
    if (peer == nullptr) {
        return;
    }
    free(peer->host);
    free(peer->proxyHost);
    free(peer->proxyUser);
    freeTransportSecret(peer->proxyPassword);
    free(peer->cgiPath);
    free(peer);
}

int32_t scep_peer_host_set(scep_peer_t* peer, const char* host, uint32_t port)
{
    if (peer == nullptr || replaceText(&peer->host, host) != SCEP_RC_OK) {
        return SCEP_RC_ERROR;
    }
    peer->port = port != 0 ? port : SCEP_DEFAULT_PORT;
    return SCEP_RC_OK;
}

const char* scep_peer_host_get(const scep_peer_t* peer, uint16_t* port)
{
    if (peer == nullptr) {
        return nullptr;
    }
    // The stored port is a uint32_t and is cut to 16 bits here.
    if (port != nullptr) {
        *port = static_cast<uint16_t>(peer->port);
    }
    return peer->host;
}

int32_t scep_peer_proxy_set(scep_peer_t* peer, const char* host, uint32_t port, const char* user,
                            const char* password)
{
    if (peer == nullptr || host == nullptr || host[0] == '\0') {
        return SCEP_RC_ERROR;
    }
    // All copies are made before anything is replaced, so if any strdup fails the previous proxy
    // settings stay. An empty user or password is stored as null. Port 0 is stored as is and
    // becomes SCEP_DEFAULT_PORT in scep_get_dest_info.
    char* hostCopy = strdup(host);
    char* userCopy = user != nullptr && user[0] != '\0' ? strdup(user) : nullptr;
    char* passwordCopy = password != nullptr && password[0] != '\0' ? strdup(password) : nullptr;
    if (hostCopy == nullptr || (user != nullptr && user[0] != '\0' && userCopy == nullptr) ||
        (password != nullptr && password[0] != '\0' && passwordCopy == nullptr)) {
        free(hostCopy);
        free(userCopy);
        freeTransportSecret(passwordCopy);
        return SCEP_RC_ERROR;
    }
    free(peer->proxyHost);
    free(peer->proxyUser);
    freeTransportSecret(peer->proxyPassword);
    peer->proxyHost = hostCopy;
    peer->proxyPort = port;
    peer->proxyUser = userCopy;
    peer->proxyPassword = passwordCopy;
    return SCEP_RC_OK;
}

int32_t scep_peer_transport_set(scep_peer_t* peer, uint32_t transport)
{
    // SCEP_TRANSPORT_HTTP is the only transport accepted.
    if (peer == nullptr || transport != SCEP_TRANSPORT_HTTP) {
        return SCEP_RC_ERROR;
    }
    peer->transport = transport;
    return SCEP_RC_OK;
}

uint32_t scep_peer_transport_get(const scep_peer_t* peer)
{
    return peer != nullptr ? peer->transport : 0;
}

int32_t scep_peer_timeout_set(scep_peer_t* peer, uint32_t seconds)
{
    if (peer == nullptr) {
        return SCEP_RC_ERROR;
    }
    peer->timeout = seconds;
    return SCEP_RC_OK;
}

int32_t scep_peer_cgi_set(scep_peer_t* peer, const char* path)
{
    if (peer == nullptr) {
        return SCEP_RC_ERROR;
    }
    // The result of replaceText is not checked; success is judged by cgiPath being non-null. A
    // null or empty path therefore returns SCEP_RC_OK and keeps the previous path when one is set.
    replaceText(&peer->cgiPath, path);
    return peer->cgiPath != nullptr ? SCEP_RC_OK : SCEP_RC_ERROR;
}

const char* scep_peer_cgi_get(const scep_peer_t* peer)
{
    return peer != nullptr ? peer->cgiPath : nullptr;
}

int32_t scep_peer_caps_add(scep_peer_t* peer, uint32_t caps)
{
    if (peer == nullptr) {
        return SCEP_RC_ERROR;
    }
    // Bits are only ever ORed in; no function here clears them.
    peer->caps |= caps;
    return SCEP_RC_OK;
}

uint32_t scep_peer_caps_get(const scep_peer_t* peer)
{
    return peer != nullptr ? peer->caps : 0;
}

int32_t scep_peer_url_get(const scep_peer_t* peer, char* buffer, int32_t size)
{
    if (peer == nullptr || peer->host == nullptr) {
        return 0;
    }
    std::string url = std::string("http://") + peer->host;
    if (peer->port != SCEP_DEFAULT_PORT) {
        url += ":" + std::to_string(peer->port);
    }
    url += peer->cgiPath != nullptr ? peer->cgiPath : SCEP_DEFAULT_CGI_PATH;
    int32_t needed = static_cast<int32_t>(url.size()) + 1;
    if (buffer == nullptr) {
        return needed;
    }
    if (size < needed) {
        return 0;
    }
    memcpy(buffer, url.c_str(), static_cast<size_t>(needed));
    return needed;
}

scep_peer_t* scep_url_to_peer(const char* url)
{
    if (url == nullptr || url[0] == '\0') {
        return nullptr;
    }
    std::string text(url);
    size_t colonSlash = text.find('/');
    std::string scheme = text.substr(0, colonSlash);
    if (scheme.empty()) {
        return nullptr;
    }
    if (startsWithNoCase(scheme, "https:")) {
        // Sending an https address as plain HTTP would drop the protection its
        // owner asked for; the library has no TLS of its own.
        scep_log(SCEP_LOG_ERROR, "https SCEP address refused: the SCEP transport speaks plain HTTP only");
        return nullptr;
    }
    // The scheme must be exactly the five characters "http:" in any case, so "httpx:" is refused
    // here.
    if (!startsWithNoCase(scheme, "http:") || scheme.size() != 5) {
        scep_log(SCEP_LOG_ERROR, "Unknown transport %s", scheme.c_str());
        return nullptr;
    }
    // A URL with no '/' at all, such as "http:", passes the scheme check but has no authority, so
    // it is refused.
    if (colonSlash == std::string::npos) {
        return nullptr;
    }
    // One leading slash is dropped, because the first slash is already consumed by the split. The
    // example then continues as "h1:8080/cgi-bin/pkiclient.exe", with authority "h1:8080" and path
    // "cgi-bin/pkiclient.exe".
    std::string rest = text.substr(colonSlash + 1);
    if (!rest.empty() && rest[0] == '/') {
        rest.erase(0, 1);  // the usual "//"
    }
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (authority.empty()) {
        return nullptr;
    }
    if (authority.find('@') != std::string::npos) {
        scep_log(SCEP_LOG_ERROR, "username and password encoding in the url is not yet supported.");
        return nullptr;
    }
    std::string host = authority;
    uint32_t port = SCEP_DEFAULT_PORT;
    size_t colon = authority.find(':');
    if (colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = 0;
        // Digits are read until the first non-digit; what follows them is ignored, so "h1:80x"
        // gives port 80. "h1:" gives port 0, which scep_peer_host_set turns into
        // SCEP_DEFAULT_PORT. Any value above 65535 rejects the URL.
        for (size_t i = colon + 1; i < authority.size() && authority[i] >= '0' && authority[i] <= '9'; ++i) {
            port = port * 10 + static_cast<uint32_t>(authority[i] - '0');
            if (port > 65535) {
                return nullptr;
            }
        }
    }
    scep_peer_t* peer = scep_peer_new();
    if (peer == nullptr || scep_peer_host_set(peer, host.c_str(), port) != SCEP_RC_OK) {
        scep_peer_destroy(peer);
        return nullptr;
    }
    // The slash removed when splitting is put back, so the stored path is
    // "/cgi-bin/pkiclient.exe".
    if (!path.empty() && scep_peer_cgi_set(peer, ("/" + path).c_str()) != SCEP_RC_OK) {
        scep_peer_destroy(peer);
        return nullptr;
    }
    return peer;
}

int32_t scep_get_dest_info(const scep_peer_t* peer, const char** host, uint16_t* port, uint32_t* seconds)
{
    if (peer == nullptr || host == nullptr || port == nullptr || seconds == nullptr) {
        return SCEP_RC_ERROR;
    }
    // A set proxy host takes precedence: the connection goes to the proxy, and
    // make_http_get_string then puts the server's absolute URL in the request line.
    bool viaProxy = peer->proxyHost != nullptr;
    const char* chosenHost = viaProxy ? peer->proxyHost : peer->host;
    uint32_t chosenPort = viaProxy ? peer->proxyPort : peer->port;
    if (chosenHost == nullptr) {
        return SCEP_RC_ERROR;
    }
    if (peer->transport != SCEP_TRANSPORT_HTTP) {
        scep_log(SCEP_LOG_ERROR, "transport is not HTTP");
        return SCEP_RC_ERROR;
    }
    if (chosenPort == 0) {
        chosenPort = SCEP_DEFAULT_PORT;
    }
    *host = chosenHost;
    *port = static_cast<uint16_t>(chosenPort);
    *seconds = peer->timeout;
    return SCEP_RC_OK;
}

int scep_open_connection(const char* host, uint16_t port, uint32_t seconds)
{
    if (host == nullptr) {
        return -1;
    }
    uint32_t limit = effectiveLimit(seconds);
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    // IPv4 only, and only the first address getaddrinfo returns is tried.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    char service[8];
    // The largest port, "65535", needs 6 bytes, so the 8-byte buffer always fits.
    snprintf(service, sizeof(service), "%u", static_cast<unsigned>(port));
    int rc = getaddrinfo(host, service, &hints, &result);
    if (rc != 0 || result == nullptr) {
        scep_log(SCEP_LOG_ERROR, "unknown host '%s' getaddrinfo %s", host, gai_strerror(rc));
        return -1;
    }
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        scep_log(SCEP_LOG_ERROR, "cannot open socket: %s", strerror(errno));
        freeaddrinfo(result);
        return -1;
    }
    timeval tv;
    // Send and receive timeouts both use the limit, so the blocking writes and reads after connect
    // cannot wait longer than that.
    tv.tv_sec = static_cast<time_t>(limit);
    tv.tv_usec = 0;
    if (setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0) {
        scep_log(SCEP_LOG_ERROR, "Error setting Snd Timeout for Blocking: %s", strerror(errno));
        close(sock);
        freeaddrinfo(result);
        return -1;
    }
    if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
        scep_log(SCEP_LOG_ERROR, "Error setting Timeout for Blocking: %s", strerror(errno));
        close(sock);
        freeaddrinfo(result);
        return -1;
    }
    // Connect without blocking so that the wait for the peer has the limit too.
    int flags = fcntl(sock, F_GETFL, 0);
    fcntl(sock, F_SETFL, flags | O_NONBLOCK);
    int connected = connect(sock, result->ai_addr, result->ai_addrlen);
    freeaddrinfo(result);
    // EINPROGRESS is the usual result of a non-blocking connect; poll waits up to limit seconds
    // for writability, and SO_ERROR then tells whether the connect succeeded.
    if (connected != 0 && errno == EINPROGRESS) {
        pollfd pfd{sock, POLLOUT, 0};
        int ready = poll(&pfd, 1, static_cast<int>(limit * 1000));
        int error = 0;
        socklen_t length = sizeof(error);
        if (ready == 1 && getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
            connected = 0;
        } else {
            // errno is set so the log below shows the cause: ETIMEDOUT when poll ran out,
            // otherwise the socket's pending error, otherwise poll's own errno.
            errno = ready == 0 ? ETIMEDOUT : (error != 0 ? error : errno);
        }
    }
    if (connected != 0) {
        scep_log(SCEP_LOG_ERROR, "cannot connect socket: %s", strerror(errno));
        close(sock);
        return -1;
    }
    // Blocking mode is restored, so later send and read calls rely on SO_SNDTIMEO and SO_RCVTIMEO.
    fcntl(sock, F_SETFL, flags);
    return sock;
}

void scep_close_connection(int* sock)
{
    // Sets the caller's descriptor to -1, so closing twice does nothing.
    if (sock != nullptr && *sock >= 0) {
        close(*sock);
        *sock = -1;
    }
}

int32_t scep_send_message(int sock, const unsigned char* data, int32_t length)
{
    if (sock < 0 || data == nullptr || length < 1) {
        return 0;
    }
    int32_t total = 0;
    while (total < length) {
        // Loops until every byte is out or send fails. EINTR is retried. MSG_NOSIGNAL turns a
        // closed peer into an error return instead of SIGPIPE. The return value is the number of
        // bytes actually sent, so callers compare it with length.
        ssize_t sent = send(sock, data + total, static_cast<size_t>(length - total), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            break;
        }
        total += static_cast<int32_t>(sent);
    }
    if (total == 0) {
        scep_log(SCEP_LOG_ERROR, "cannot send: %s", strerror(errno));
    }
    return total;
}

int32_t scep_read_response(int sock, char** out)
{
    if (out == nullptr) {
        return 0;
    }
    *out = nullptr;
    if (sock < 0) {
        return 0;
    }
    // The whole reply has to arrive within the socket's receive limit.
    timeval tv{0, 0};
    socklen_t tvLength = sizeof(tv);
    uint32_t limit = SCEP_DEFAULT_TIMEOUT_SECS;
    // The limit is read back from the SO_RCVTIMEO that scep_open_connection set. The default is
    // used when it cannot be read or is under one second.
    if (getsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, &tvLength) == 0 && tv.tv_sec > 0) {
        limit = static_cast<uint32_t>(tv.tv_sec);
    }
    // One deadline for the whole reply, not per read, so a peer that trickles bytes is still cut
    // off.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    std::vector<char> buffer;
    int emptyReads = 0;
    char piece[1024];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            scep_log(SCEP_LOG_ERROR, "reply not complete within %u seconds", limit);
            return 0;
        }
        pollfd pfd{sock, POLLIN, 0};
        int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            scep_log(SCEP_LOG_ERROR, "reply not complete within %u seconds", limit);
            return 0;
        }
        ssize_t n = read(sock, piece, sizeof(piece));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            scep_log(SCEP_LOG_ERROR, "cannot read reply: %s", strerror(errno));
            return 0;
        }
        // The reply ends when the peer closes the connection. A zero-byte read before any data is
        // retried up to three times; the fourth such read, or any after data has arrived, ends the
        // loop.
        if (n == 0) {
            if (buffer.empty() && ++emptyReads <= 3) {
                continue;
            }
            break;
        }
        // A reply that would exceed SCEP_MAX_REPLY_BYTES is dropped whole, not truncated.
        if (buffer.size() + static_cast<size_t>(n) > SCEP_MAX_REPLY_BYTES) {
            scep_log(SCEP_LOG_ERROR, "reply longer than %d bytes dropped", SCEP_MAX_REPLY_BYTES);
            return 0;
        }
        buffer.insert(buffer.end(), piece, piece + n);
    }
    if (buffer.empty()) {
        return 0;
    }
    // The copy gets a NUL after the data so it can be read as text; the returned length does not
    // count that NUL.
    char* copy = static_cast<char*>(malloc(buffer.size() + 1));
    if (copy == nullptr) {
        return 0;
    }
    memcpy(copy, buffer.data(), buffer.size());
    copy[buffer.size()] = '\0';
    *out = copy;
    return static_cast<int32_t>(buffer.size());
}

int scep_wait_for_data(int sock, uint32_t seconds)
{
    pollfd pfd{sock, POLLIN, 0};
    int ready = 0;
    do {
        // Each retry after EINTR waits the full limit again. Returns 1 when ready, 0 on timeout,
        // and -1 on error.
        ready = poll(&pfd, 1, static_cast<int>(effectiveLimit(seconds) * 1000));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        scep_log(SCEP_LOG_ERROR, "select failed: %s", strerror(errno));
        return -1;
    }
    if (ready == 0) {
        scep_log(SCEP_LOG_ERROR, "select timed out");
        return 0;
    }
    // Hangup and error count as ready so that the caller's next read reports end of stream or the
    // error.
    if ((pfd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        scep_log(SCEP_LOG_ERROR, "select said we have data, but we don't?");
        return -1;
    }
    return ready;
}

void scep_sleep(uint32_t seconds)
{
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

char* url_encode(const char* data, int32_t length)
{
    if (data == nullptr || length < 0) {
        return nullptr;
    }
    std::string text;
    // Only newline, '+', '-' and '=' are escaped; every other byte, '/' included, is copied
    // unchanged. For example, "ab+c=\n" becomes "ab%2Bc%3D%0A".
    for (int32_t i = 0; i < length; ++i) {
        switch (data[i]) {
        case '\n':
            text += "%0A";
            break;
        case '+':
            text += "%2B";
            break;
        case '-':
            text += "%2D";
            break;
        case '=':
            text += "%3D";
            break;
        default:
            text += data[i];
        }
    }
    return strdup(text.c_str());
}

char* make_http_get_string(const scep_peer_t* peer, const char* operation, const char* message, int32_t length,
                           int32_t* outLength)
{
    if (peer == nullptr || operation == nullptr || message == nullptr || length < 0) {
        return nullptr;
    }
    // POST is used only for PKIOperation when capability bit 4 is set; every other case is a GET.
    bool post = (peer->caps & 4) != 0 && strcmp(operation, "PKIOperation") == 0;
    std::string prefix;
    // Through a proxy, the request line needs the server's absolute URL, built the same way as in
    // scep_peer_url_get.
    if (peer->proxyHost != nullptr && peer->host != nullptr) {
        prefix = std::string("http://") + peer->host;
        if (peer->port != SCEP_DEFAULT_PORT) {
            prefix += ":" + std::to_string(peer->port);
        }
    }
    const char* path = peer->cgiPath != nullptr ? peer->cgiPath : SCEP_DEFAULT_CGI_PATH;
    std::string header = std::string("Content-Length: ") + std::to_string(post ? length : 0);
    std::string text;
    // The POST body is appended raw with Content-Length equal to length, and may hold NUL bytes,
    // so callers must use *outLength, not strlen.
    if (post) {
        text = "POST " + prefix + path + "?operation=" + operation + " HTTP/1.0\r\n" + header + "\r\n\r\n";
        text.append(message, static_cast<size_t>(length));
    } else {
        // The GET form reads message as a NUL-terminated string, ignores length, and sends
        // Content-Length: 0. For example: "GET /cgi?operation=PKIOperation&message=abc
        // HTTP/1.0\r\nContent-Length: 0\r\n\r\n".
        text = "GET " + prefix + path + "?operation=" + operation + "&message=" + std::string(message) +
               " HTTP/1.0\r\n" + header + "\r\n\r\n";
    }
    char* result = static_cast<char*>(malloc(text.size() + 1));
    if (result == nullptr) {
        return nullptr;
    }
    memcpy(result, text.data(), text.size());
    result[text.size()] = '\0';
    if (outLength != nullptr) {
        *outLength = static_cast<int32_t>(text.size());
    }
    return result;
}

char* scep_pkcs_create_msg(const scep_peer_t* peer, const unsigned char* p7, int32_t length, int32_t* outLength)
{
    if (peer == nullptr || p7 == nullptr || length < 1) {
        return nullptr;
    }
    // With capability bit 4, the DER goes unencoded into a POST body. Otherwise it is
    // base64-encoded, URL-escaped and placed in the GET query; the intermediate buffers are freed
    // on every path.
    if ((peer->caps & 4) != 0) {
        return make_http_get_string(peer, "PKIOperation", reinterpret_cast<const char*>(p7), length, outLength);
    }
    char* base64 = nullptr;
    int32_t base64Length = 0;
    if (base64_encode(p7, length, &base64, &base64Length) != SCEP_RC_OK) {
        return nullptr;
    }
    char* escaped = url_encode(base64, base64Length);
    free(base64);
    if (escaped == nullptr) {
        return nullptr;
    }
    char* text = make_http_get_string(peer, "PKIOperation", escaped, static_cast<int32_t>(strlen(escaped)),
                                      outLength);
    free(escaped);
    return text;
}

int scep_send_msg(const scep_peer_t* peer, const char* data, int32_t length)
{
    if (peer == nullptr || data == nullptr || length < 1) {
        return -1;
    }
    const char* host = nullptr;
    uint16_t port = 0;
    uint32_t seconds = 0;
    // Sends to the proxy when one is set, else to the server.
    if (scep_get_dest_info(peer, &host, &port, &seconds) != SCEP_RC_OK) {
        return -1;
    }
    int sock = scep_open_connection(host, port, seconds);
    if (sock < 0) {
        return -1;
    }
    int32_t sent = scep_send_message(sock, reinterpret_cast<const unsigned char*>(data), length);
    // A partial send counts as failure and the socket is closed. On success the socket stays open
    // and the caller must read the reply and close it.
    if (sent != length) {
        scep_log(SCEP_LOG_ERROR, "Bytes sent wasn't what we asked to be sent.");
        scep_close_connection(&sock);
        return -1;
    }
    scep_log(SCEP_LOG_INFO, "Sent %d bytes", sent);
    return sock;
}

int32_t send_msg(const scep_peer_t* peer, scep_http_reply_t* reply, const char* request, int32_t length)
{
    if (peer == nullptr || reply == nullptr || request == nullptr) {
        return SCEP_RC_NO_CONNECTION;
    }
    if (length < 0) {
        // A negative length falls back to strlen, which only suits the text GET form; a POST with
        // a binary body needs its real length.
        length = static_cast<int32_t>(strlen(request));
    }
    int sock = scep_send_msg(peer, request, length);
    if (sock < 0) {
        return SCEP_RC_NO_CONNECTION;
    }
    char* raw = nullptr;
    int32_t rawLength = scep_read_response(sock, &raw);
    // The socket is closed right after the read, whether or not a reply came.
    scep_close_connection(&sock);
    if (rawLength < 1 || raw == nullptr) {
        free(raw);
        scep_log(SCEP_LOG_ERROR, "No reply received.");
        return SCEP_RC_ERROR;
    }
    // The reply's previous raw buffer is replaced only when a new reply arrived; on failure the
    // reply record is left as it was.
    free(reply->raw);
    reply->raw = raw;
    reply->rawLength = rawLength;
    return SCEP_RC_OK;
}

void http_reply_cleanup(scep_http_reply_t* reply)
{
    if (reply == nullptr) {
        return;
    }
    free(reply->raw);
    // Zeroes the whole record after freeing raw, so every field, not just the buffer, is reset.
    memset(reply, 0, sizeof(*reply));
}
