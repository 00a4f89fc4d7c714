// SCEP peer and plain-HTTP transport: the server record, URL parsing, the
// request texts, and blocking sockets whose every wait has a time limit.
#pragma once

#include <cstdint>

#define SCEP_TRANSPORT_HTTP 0
#define SCEP_TRANSPORT_HTTPS 1
#define SCEP_DEFAULT_PORT 80
#define SCEP_DEFAULT_CGI_PATH "/cgi-bin/pkiclient.exe"
// Limit in seconds that stands for a time limit of 0 (none given).
#define SCEP_DEFAULT_TIMEOUT_SECS 60
// Largest reply the library reads; a longer one is dropped.
#define SCEP_MAX_REPLY_BYTES (16 * 1024 * 1024)

struct scep_peer_t {
    char* host;
    uint32_t port;
    uint32_t transport;
    char* proxyHost;
    uint32_t proxyPort;
    char* proxyUser;
    char* proxyPassword;
    char* cgiPath;
    uint32_t timeout;  // seconds; 0 = SCEP_DEFAULT_TIMEOUT_SECS
    uint32_t caps;
};

struct scep_http_reply_t {
    int32_t contentKind;
    int32_t status;
    char* raw;  // heap, NUL-terminated
    int32_t rawLength;
    char* payload;  // into raw
    int32_t payloadLength;
};

scep_peer_t* scep_peer_new();
void scep_peer_destroy(scep_peer_t* peer);
int32_t scep_peer_host_set(scep_peer_t* peer, const char* host, uint32_t port);
const char* scep_peer_host_get(const scep_peer_t* peer, uint16_t* port);
int32_t scep_peer_proxy_set(scep_peer_t* peer, const char* host, uint32_t port, const char* user,
                            const char* password);
// Only SCEP_TRANSPORT_HTTP is accepted.
int32_t scep_peer_transport_set(scep_peer_t* peer, uint32_t transport);
uint32_t scep_peer_transport_get(const scep_peer_t* peer);
int32_t scep_peer_timeout_set(scep_peer_t* peer, uint32_t seconds);
int32_t scep_peer_cgi_set(scep_peer_t* peer, const char* path);
const char* scep_peer_cgi_get(const scep_peer_t* peer);
int32_t scep_peer_caps_add(scep_peer_t* peer, uint32_t caps);
uint32_t scep_peer_caps_get(const scep_peer_t* peer);
// Text length + 1 (written when buffer is given and large enough), or 0.
int32_t scep_peer_url_get(const scep_peer_t* peer, char* buffer, int32_t size);
// New peer from an "http://host[:port][/path]" URL, or null. An "https" URL
// is refused: the library speaks plain HTTP only.
scep_peer_t* scep_url_to_peer(const char* url);
int32_t scep_get_dest_info(const scep_peer_t* peer, const char** host, uint16_t* port, uint32_t* seconds);

// Connected TCP socket (connect, send and receive limited to seconds, 0 =
// the default limit), or -1.
int scep_open_connection(const char* host, uint16_t port, uint32_t seconds);
void scep_close_connection(int* sock);
// Bytes sent; 0 when nothing could be sent.
int32_t scep_send_message(int sock, const unsigned char* data, int32_t length);
// Reads until the server closes the connection, within the socket's receive
// limit for the whole reply. Length and a new NUL-terminated buffer; 0 and
// no buffer for an empty, failed, timed-out or oversized reply.
int32_t scep_read_response(int sock, char** out);
// Positive when readable, 0 at the limit (0 seconds = the default limit), negative on failure.
int scep_wait_for_data(int sock, uint32_t seconds);
void scep_sleep(uint32_t seconds);

// New NUL-terminated text with LF, '+', '-' and '=' escaped.
char* url_encode(const char* data, int32_t length);
// New request text (GET, or POST with the raw message after the header).
char* make_http_get_string(const scep_peer_t* peer, const char* operation, const char* message, int32_t length,
                           int32_t* outLength);
// PKIOperation request text for the signed message.
char* scep_pkcs_create_msg(const scep_peer_t* peer, const unsigned char* p7, int32_t length, int32_t* outLength);
// Socket after a complete send, or -1.
int scep_send_msg(const scep_peer_t* peer, const char* data, int32_t length);
// SCEP_RC_OK with the raw reply in the record; SCEP_RC_ERROR when nothing
// came back; SCEP_RC_NO_CONNECTION when connecting or sending failed.
// length -1 = strlen(request).
int32_t send_msg(const scep_peer_t* peer, scep_http_reply_t* reply, const char* request, int32_t length);
void http_reply_cleanup(scep_http_reply_t* reply);
