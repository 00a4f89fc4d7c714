/*
 * Builds the plain GET requests of SCEP (GetCACaps, GetCACert, GetNextCACert, GetCRL) and turns
 * the HTTP replies into capability bits, certificate bundles and CRLs. Each scep_exchange_*
 * function creates its request, hands it to send_msg with a zeroed reply, analyses the reply only
 * when sending succeeded, and then frees both. Every analyser first runs
 * scep_analyze_http_response, which splits the raw reply into a status, headers and a payload
 * pointer into the raw buffer, and checks the MIME type against the expected reply kind.
 * Capabilities are cached on the peer, so later calls skip the network.
 */
#include "scep_msg.h"

#include <openssl/pkcs7.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scep.h"
#include "scep_bundle.h"
#include "scep_logging.h"
#include "scep_pkcs7.h"
#include "scep_request.h"
#include "scep_transport.h"

namespace {

// These MIME types are matched as substrings of the Content-Type value, so parameters after the
// type do not prevent a match.
const char kCaCert[] = "application/x-x509-ca-cert";
const char kCaRaCert[] = "application/x-x509-ca-ra-cert";
const char kRaCaCerts[] = "application/x-x509-ra-ca-certs";
const char kPkiMessage[] = "application/x-pki-message";
const char kCrl[] = "application/pkix-crl";

struct CapsKeyword {
    const char* keyword;
    uint32_t bit;
    const char* name;
};
// Order matters twice: parsing takes the first row whose keyword is a prefix of a token, and
// scep_capsstr_new writes the keywords in this order.
const CapsKeyword kKeywords[] = {
    {"GetNextCACert", SCEP_CAPS_GetNextCACert, "SCEP_CAPS_GetNextCACert"},
    {"POSTPKIOperation", SCEP_CAPS_POSTPKIOperation, "SCEP_CAPS_POSTPKIOperation"},
    {"CertPolicy", SCEP_CAPS_CertPolicy, "SCEP_CAPS_CertPolicy"},
    {"Renewal", SCEP_CAPS_Renewal, "SCEP_CAPS_Renewal"},
    {"SHA-512", SCEP_CAPS_SHA512, "SCEP_CAPS_SHA512"},
    {"SHA-256", SCEP_CAPS_SHA256, "SCEP_CAPS_SHA256"},
    {"SHA-1", SCEP_CAPS_SHA1, "SCEP_CAPS_SHA1"},
    {"DES3", SCEP_CAPS_DES3, "SCEP_CAPS_DES3"},
};

// Finds needle in the byte range [begin, end), which need not be NUL-terminated. A range shorter
// than the needle yields null at once.
const char* findBytes(const char* begin, const char* end, const char* needle)
{
    size_t n = strlen(needle);
    if (static_cast<size_t>(end - begin) < n) {
        return nullptr;
    }
    return static_cast<const char*>(memmem(begin, static_cast<size_t>(end - begin), needle, n));
}

// The CA identifier travels in the query: everything but unreserved
// characters is percent-encoded, so it cannot end the request line.
std::string queryEscape(const char* text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p) {
        if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '.' ||
            *p == '_' || *p == '~' || *p == '-') {
            out += static_cast<char>(*p);
        } else {
            out += '%';
            // Example: a space (0x20) becomes "%20" and '/' (0x2F) becomes "%2F", so "ca one/x" is
            // sent as "ca%20one%2Fx".
            out += kHex[*p >> 4];
            out += kHex[*p & 0x0F];
        }
    }
    return out;
}

char* createMessage(const scep_peer_t* peer, const char* operation, const char* caIdentifier)
{
    // Without an identifier, the literal text CAIdentifier is sent as the query value. The callers
    // free the returned request string with free.
    std::string message = caIdentifier != nullptr ? queryEscape(caIdentifier) : std::string("CAIdentifier");
    return make_http_get_string(peer, operation, message.c_str(), static_cast<int32_t>(message.size()), nullptr);
}

}  // namespace

// Parses reply->raw in place and returns the payload length. It returns -1 on a missing reply, a
// malformed status line, a missing end of headers or an unacceptable MIME type. The payload
// pointer points into raw, so it stays valid only as long as the raw buffer does.
int32_t scep_analyze_http_response(scep_http_reply_t* reply, int32_t expectedKind)
{
    if (reply == nullptr || reply->raw == nullptr || reply->rawLength < 1) {
        return -1;
    }
    // The output fields are reset first, so a failed parse never leaves behind a payload from an
    // earlier call.
    reply->status = -1;
    reply->contentKind = SCEP_CONTENT_NONE;
    reply->payload = nullptr;
    reply->payloadLength = 0;
    char* raw = reply->raw;
    char* end = raw + reply->rawLength;
    char* lineEnd = raw;
    while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') {
        ++lineEnd;
    }
    std::string statusLine(raw, static_cast<size_t>(lineEnd - raw));
    scep_log(SCEP_LOG_INFO, "Http response is <%s>", statusLine.c_str());
    std::vector<std::string> tokens;
    size_t start = 0;
    // Splits the status line on single spaces and skips empty pieces, so "HTTP/1.1  200 OK" gives
    // "HTTP/1.1", "200" and "OK".
    while (start < statusLine.size()) {
        size_t space = statusLine.find(' ', start);
        if (space == std::string::npos) {
            space = statusLine.size();
        }
        if (space > start) {
            tokens.push_back(statusLine.substr(start, space - start));
        }
        start = space + 1;
    }
    if (tokens.empty() || tokens[0].find("HTTP/") == std::string::npos) {
        scep_log(SCEP_LOG_ERROR, "Bad http response (no HTTP/ string).");
        return -1;
    }
    // Allowing at most nine digits keeps the code below 1,000,000,000, which fits in int32_t,
    // before strtol converts it.
    if (tokens.size() < 2 || tokens[1].empty() || tokens[1].size() > 9 ||
        tokens[1].find_first_not_of("0123456789") != std::string::npos) {
        scep_log(SCEP_LOG_ERROR, "Bad http response (no return code).");
        return -1;
    }
    reply->status = static_cast<int32_t>(strtol(tokens[1].c_str(), nullptr, 10));

    // The separators are tried in this order, searching from the end of the status line. The first
    // form found ends the headers, even if a later-listed form appears earlier in the reply.
    const char* separators[] = {"\r\n\r\n", "\n\n", "\n\r\n\r"};
    const char* separator = nullptr;
    size_t separatorLength = 0;
    for (const char* candidate : separators) {
        separator = findBytes(lineEnd, end, candidate);
        if (separator != nullptr) {
            separatorLength = strlen(candidate);
            break;
        }
    }
    if (separator == nullptr) {
        scep_log(SCEP_LOG_ERROR, "Bad http response (no data).");
        return -1;
    }
    scep_log(SCEP_LOG_INFO, "server returned status code %d", reply->status);
    char* payload = raw + (separator - raw) + separatorLength;

    std::string contentType;
    bool haveType = false;
    long announced = 0;
    const char* cursor = lineEnd;
    // Each header line runs between line breaks, up to the separator. Names are compared
    // case-insensitively as prefixes, and the value is everything after the first space, so
    // "Content-Type: application/x-pki-message" yields "application/x-pki-message".
    while (cursor < separator) {
        while (cursor < separator && (*cursor == '\r' || *cursor == '\n')) {
            ++cursor;
        }
        const char* headerEnd = cursor;
        while (headerEnd < separator && *headerEnd != '\r' && *headerEnd != '\n') {
            ++headerEnd;
        }
        if (headerEnd == cursor) {
            break;
        }
        std::string line(cursor, static_cast<size_t>(headerEnd - cursor));
        scep_log(SCEP_LOG_INFO, "header info: <%s>", line.c_str());
        size_t space = line.find(' ');
        if (strncasecmp(line.c_str(), "Content-Type", 12) == 0 && space != std::string::npos) {
            contentType = line.substr(space + 1);
            haveType = true;
        } else if (strncasecmp(line.c_str(), "Content-Length", 14) == 0 && space != std::string::npos) {
            announced = strtol(line.c_str() + space + 1, nullptr, 10);
        }
        cursor = headerEnd;
    }

    int32_t kind = SCEP_CONTENT_NONE;
    // A GetCACaps reply may arrive without any Content-Type; every other kind of reply needs one.
    bool typeNeeded = expectedKind != SCEP_REPLY_CACAPS;
    if (typeNeeded && !haveType) {
        scep_log(SCEP_LOG_ERROR, "No mime-type found in reply!");
        scep_log(SCEP_LOG_ERROR, "wrong MIME content type");
        return -1;
    }
    bool accepted = true;
    switch (expectedKind) {
    case SCEP_REPLY_CACERT:
        if (contentType.find(kCaCert) != std::string::npos) {
            kind = SCEP_CONTENT_CA_CERT;
        } else if (contentType.find(kCaRaCert) != std::string::npos ||
                   contentType.find(kRaCaCerts) != std::string::npos) {
            kind = SCEP_CONTENT_CA_RA_CERTS;
        } else {
            accepted = false;
        }
        break;
    case SCEP_REPLY_NEXTCACERT:
        if (contentType.find(kCaRaCert) != std::string::npos || contentType.find(kRaCaCerts) != std::string::npos) {
            kind = SCEP_CONTENT_CA_RA_CERTS;
        } else {
            accepted = false;
        }
        break;
    // A CRL reply with another type is still accepted here, with its kind left at
    // SCEP_CONTENT_NONE. scep_GetCRL_light_analyze_response rejects it afterwards.
    case SCEP_REPLY_CRL:
        if (contentType.find(kCrl) != std::string::npos) {
            kind = SCEP_CONTENT_CRL;
        }
        break;
    case SCEP_REPLY_CACAPS:
        break;
    // Every other expected kind is treated as a PKIOperation reply and must carry
    // application/x-pki-message.
    default:
        if (contentType.find(kPkiMessage) != std::string::npos) {
            kind = SCEP_CONTENT_PKI_MESSAGE;
        } else {
            accepted = false;
        }
        break;
    }
    if (!accepted) {
        scep_log(SCEP_LOG_ERROR, "wrong MIME content type");
        return -1;
    }
    if (kind != SCEP_CONTENT_NONE) {
        scep_log(SCEP_LOG_INFO, kind == SCEP_CONTENT_PKI_MESSAGE ? "MIME header: %s\n" : "MIME header: %s",
                 contentType.c_str());
    }
    int32_t payloadLength = static_cast<int32_t>(end - payload);
    // A Content-Length that disagrees with the bytes actually received is only logged; the
    // received length is what gets returned.
    if (announced != 0 && announced != payloadLength) {
        scep_log(SCEP_LOG_ERROR, "Header Content-Length lied! (payload is %d)", payloadLength);
    }
    if (payloadLength == 0) {
        scep_log(SCEP_LOG_ERROR, "WARNING: payload len says it is 0 (this may be OK for some exchanges)");
    }
    reply->contentKind = kind;
    reply->payload = payload;
    reply->payloadLength = payloadLength;
    return payloadLength;
}

char* scep_GetCaps_create_msg(const scep_peer_t* peer, const char* caIdentifier)
{
    return createMessage(peer, "GetCACaps", caIdentifier);
}

// Splits the text on spaces and newlines and matches each token by keyword prefix, so a
// CRLF-terminated line such as "SHA-256\r" still counts as SHA-256. Returns SCEP_CAPS_QUERIED when
// nothing matched, including for null or empty text.
uint32_t scep_GetCaps_parse_caps_str(const char* text)
{
    uint32_t caps = 0;
    std::string all = text != nullptr ? text : "";
    size_t start = 0;
    while (start <= all.size()) {
        size_t stop = all.find_first_of(" \n", start);
        if (stop == std::string::npos) {
            stop = all.size();
        }
        std::string token = all.substr(start, stop - start);
        start = stop + 1;
        if (token.empty()) {
            continue;
        }
        bool known = false;
        for (const CapsKeyword& row : kKeywords) {
            if (token.compare(0, strlen(row.keyword), row.keyword) == 0) {
                caps |= row.bit;
                scep_log(SCEP_LOG_DEBUG, "Found capability: %s", row.name);
                known = true;
                break;
            }
        }
        if (!known) {
            scep_log(SCEP_LOG_ERROR, "Unknown capability <%s>", token.c_str());
        }
    }
    if (caps == 0) {
        scep_log(SCEP_LOG_DEBUG, "No capabilities found");
        return SCEP_CAPS_QUERIED;
    }
    return caps;
}

// Writes one keyword per line, in table order, for each set bit. Zero caps give null; otherwise
// the caller frees the string.
char* scep_capsstr_new(uint32_t caps)
{
    if (caps == 0) {
        return nullptr;
    }
    std::string text;
    for (const CapsKeyword& row : kKeywords) {
        if ((caps & row.bit) != 0) {
            text += std::string(row.keyword) + "\n";
        }
    }
    return strdup(text.c_str());
}

// A failed or empty reply also counts as SCEP_CAPS_QUERIED. The payload is copied into a string so
// that the parser gets terminated text of exactly payloadLength bytes.
uint32_t scep_GetCaps_analyze_response(scep_http_reply_t* reply)
{
    if (scep_analyze_http_response(reply, SCEP_REPLY_CACAPS) < 1) {
        return SCEP_CAPS_QUERIED;
    }
    std::string text(reply->payload, static_cast<size_t>(reply->payloadLength));
    return scep_GetCaps_parse_caps_str(text.c_str());
}

char* scep_GetCaCert_create_msg(const scep_peer_t* peer, const char* caIdentifier)
{
    return createMessage(peer, "GetCACert", caIdentifier);
}

namespace {

// Certificates of a signed PKCS#7, taken out from the end (so reversed).
STACK_OF(X509) * takeCertificates(PKCS7* p7)
{
    // Popping removes each certificate from the message's own stack, so the returned list owns
    // them and later frees of the PKCS7 do not touch them. Without signed data the stack is null
    // and an empty list comes back.
    STACK_OF(X509)* certs = p7->d.sign != nullptr ? p7->d.sign->cert : nullptr;
    STACK_OF(X509)* list = sk_X509_new_null();
    if (list == nullptr) {
        return nullptr;
    }
    while (sk_X509_num(certs) > 0) {
        X509* cert = sk_X509_pop(certs);
        // If a push fails, the popped certificate and every certificate already moved are freed,
        // and null is returned.
        if (sk_X509_push(list, cert) == 0) {
            X509_free(cert);
            sk_X509_pop_free(list, X509_free);
            return nullptr;
        }
    }
    return list;
}

}  // namespace

// A single DER certificate becomes a bundle directly. A signed PKCS#7 of CA and RA certificates
// becomes a bundle whose signature is then checked against those same certificates. Any parse,
// type or signature failure returns null.
scep_cert_bundle_t* scep_GetCaCert_analyze_response_with_check_policy(scep_http_reply_t* reply, int checkPolicy)
{
    if (scep_analyze_http_response(reply, SCEP_REPLY_CACERT) < 1) {
        return nullptr;
    }
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(reply->payload);
    if (reply->contentKind == SCEP_CONTENT_CA_CERT) {
        X509* cert = d2i_X509(nullptr, &cursor, reply->payloadLength);
        if (cert == nullptr) {
            return nullptr;
        }
        scep_cert_bundle_t* bundle = scep_cert_bundle_new_with_check_policy(cert, nullptr, nullptr, checkPolicy);
        X509_free(cert);
        return bundle;
    }
    if (reply->contentKind == SCEP_CONTENT_CA_RA_CERTS) {
        PKCS7* p7 = d2i_PKCS7(nullptr, &cursor, reply->payloadLength);
        if (p7 == nullptr || !PKCS7_type_is_signed(p7)) {
            scep_log(SCEP_LOG_ERROR, "error reading getcacert data");
            PKCS7_free(p7);
            return nullptr;
        }
        STACK_OF(X509)* list = takeCertificates(p7);
        scep_cert_bundle_t* bundle = list != nullptr ? scep_stack_to_bundle(list, 1) : nullptr;
        sk_X509_pop_free(list, X509_free);
        // The check is made with the bundle just built, since p7 no longer holds its certificates.
        if (bundle != nullptr && pkcs7_check_signature(p7, bundle) != SCEP_RC_OK) {
            scep_log(SCEP_LOG_ERROR, "signature on getcacert failed.");
            scep_cert_bundle_destroy(bundle);
            bundle = nullptr;
        }
        PKCS7_free(p7);
        return bundle;
    }
    scep_log(SCEP_LOG_ERROR, "Unknown mime type in getca-analyze.");
    return nullptr;
}

scep_cert_bundle_t* scep_GetCaCert_analyze_response(scep_http_reply_t* reply)
{
    return scep_GetCaCert_analyze_response_with_check_policy(reply, 0);
}

char* scep_GetNextCaCert_create_msg(const scep_peer_t* peer, const char* caIdentifier)
{
    return createMessage(peer, "GetNextCACert", caIdentifier);
}

// Needs a CA certificate in current. The outer signature is checked with the current bundle, and
// the signed content is decoded as an inner PKCS#7. Its certificates, minus the current CA and
// duplicates, become the new bundle; any failure returns null.
scep_cert_bundle_t* scep_GetNextCaCert_analyze_response(scep_cert_bundle_t* current, scep_http_reply_t* reply)
{
    X509* currentCa = scep_cacert_get(current);
    if (currentCa == nullptr) {
        scep_log(SCEP_LOG_ERROR, "No ca cert in bundle");
        return nullptr;
    }
    if (scep_analyze_http_response(reply, SCEP_REPLY_NEXTCACERT) < 1) {
        return nullptr;
    }
    if (reply->contentKind == SCEP_CONTENT_CA_CERT) {
        scep_log(SCEP_LOG_DEBUG, "reply has wrong mime-type: %s", "application/x-x509-ca-cert");
    } else if (reply->contentKind != SCEP_CONTENT_CA_RA_CERTS) {
        scep_log(SCEP_LOG_ERROR, "Unknown mime type in getca-analyze.");
        return nullptr;
    }
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(reply->payload);
    PKCS7* p7 = d2i_PKCS7(nullptr, &cursor, reply->payloadLength);
    if (p7 == nullptr || !PKCS7_type_is_signed(p7)) {
        scep_log(SCEP_LOG_ERROR, "Could not read next-ca-cert p7-data");
        scep_log_openssl_err();
        PKCS7_free(p7);
        return nullptr;
    }
    scep_cert_bundle_t* bundle = nullptr;
    unsigned char* content = nullptr;
    int32_t length = 0;
    PKCS7* inner = nullptr;
    // The steps run in sequence and stop at the first failure; content and inner are freed at the
    // end on every path.
    if (pkcs7_check_signature(p7, current) != SCEP_RC_OK) {
        scep_log(SCEP_LOG_ERROR, "Could not verify next-ca-cert p7-data");
    } else if ((length = pkcs7_get_content(p7, &content)) < 1) {
        scep_log(SCEP_LOG_ERROR, "No payload");
    } else {
        const unsigned char* innerCursor = content;
        inner = d2i_PKCS7(nullptr, &innerCursor, length);
        STACK_OF(X509)* certs = inner != nullptr && PKCS7_type_is_signed(inner) && inner->d.sign != nullptr
                                    ? inner->d.sign->cert
                                    : nullptr;
        if (inner == nullptr) {
            scep_log(SCEP_LOG_ERROR, "Inner data is not a p7");
        } else if (certs == nullptr) {
            scep_log(SCEP_LOG_ERROR, "P7 has no certificates");
        } else {
            STACK_OF(X509)* list = sk_X509_new_null();
            for (int i = 0; list != nullptr && i < sk_X509_num(certs); ++i) {
                X509* cert = sk_X509_value(certs, i);
                // X509_cmp gives 0 for equal certificates, so the current CA and any certificate
                // already in the list are skipped.
                if (X509_cmp(cert, currentCa) == 0) {
                    continue;
                }
                bool seen = false;
                for (int j = 0; j < sk_X509_num(list) && !seen; ++j) {
                    seen = X509_cmp(sk_X509_value(list, j), cert) == 0;
                }
                if (!seen) {
                    // The inner PKCS7 still owns its stack, so each kept certificate gets its own
                    // reference, which is dropped again if the push fails.
                    X509_up_ref(cert);
                    if (sk_X509_push(list, cert) == 0) {
                        X509_free(cert);
                    }
                }
            }
            bundle = list != nullptr ? scep_stack_to_bundle(list, 1) : nullptr;
            if (bundle == nullptr) {
                scep_log(SCEP_LOG_ERROR, "Could not verify certs and create bundle");
            }
            sk_X509_pop_free(list, X509_free);
        }
    }
    free(content);
    PKCS7_free(inner);
    PKCS7_free(p7);
    return bundle;
}

char* scep_GetCRL_light_create_msg(const scep_peer_t* peer, const char* caIdentifier)
{
    return createMessage(peer, "GetCRL", caIdentifier);
}

X509_CRL* scep_GetCRL_light_analyze_response(scep_http_reply_t* reply)
{
    if (scep_analyze_http_response(reply, SCEP_REPLY_CRL) < 1) {
        scep_log(SCEP_LOG_ERROR, "No reply found.");
        return nullptr;
    }
    // The generic parser leaves the kind at SCEP_CONTENT_NONE for a non-CRL type, so such replies
    // are refused here.
    if (reply->contentKind != SCEP_CONTENT_CRL) {
        scep_log(SCEP_LOG_ERROR, "Wrong mime type returned.");
        return nullptr;
    }
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(reply->payload);
    // The returned CRL is new, and the caller frees it.
    X509_CRL* crl = d2i_X509_CRL(nullptr, &cursor, reply->payloadLength);
    if (crl == nullptr) {
        scep_log(SCEP_LOG_ERROR, "CRL could not be parsed.");
    }
    return crl;
}

// Caps are cached on the peer, so a non-zero value is returned without contacting the CA. A
// transport error stores SCEP_CAPS_QUERIED so the CA is not asked again, while any other failed
// send leaves caps unchanged so that a later call retries. A null peer gives 0.
uint32_t scep_exchange_GetCaps(scep_peer_t* peer, const char* caIdentifier)
{
    if (peer == nullptr) {
        return 0;
    }
    if (peer->caps != 0) {
        return peer->caps;
    }
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCAPS (start) =====");
    char* request = scep_GetCaps_create_msg(peer, caIdentifier);
    scep_http_reply_t reply;
    // The reply is zeroed so that every field starts empty; it is cleaned up on every path.
    memset(&reply, 0, sizeof(reply));
    int32_t sent = request != nullptr ? send_msg(peer, &reply, request, -1) : SCEP_RC_NO_CONNECTION;
    free(request);
    if (sent == SCEP_RC_OK) {
        peer->caps = scep_GetCaps_analyze_response(&reply);
    } else if (sent == SCEP_RC_ERROR) {
        peer->caps = SCEP_CAPS_QUERIED;
    }
    http_reply_cleanup(&reply);
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCAPS (end) =====");
    return peer->caps;
}

// Returns null when the request could not be built, sending failed or the reply was not accepted.
scep_cert_bundle_t* scep_exchange_GetCaCert(scep_peer_t* peer, const char* caIdentifier)
{
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCA(start) =====");
    char* request = scep_GetCaCert_create_msg(peer, caIdentifier);
    scep_http_reply_t reply;
    memset(&reply, 0, sizeof(reply));
    scep_cert_bundle_t* bundle = nullptr;
    if (request != nullptr && send_msg(peer, &reply, request, -1) == SCEP_RC_OK) {
        bundle = scep_GetCaCert_analyze_response(&reply);
    }
    free(request);
    http_reply_cleanup(&reply);
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCA(end) =====");
    return bundle;
}

scep_cert_bundle_t* scep_exchange_GetNextCaCert(scep_cert_bundle_t* current, scep_peer_t* peer,
                                                const char* caIdentifier)
{
    scep_log(SCEP_LOG_ERROR, "===== SCEP_OPERATION_GETNEXTCA(start) =====");
    uint32_t caps = scep_exchange_GetCaps(peer, caIdentifier);
    // Caps of zero, meaning no answer, do not block the request; only a known caps set without the
    // GetNextCACert bit does.
    if (caps != 0 && (caps & SCEP_CAPS_GetNextCACert) == 0) {
        scep_log(SCEP_LOG_INFO, "CA does not support GetNextCaCert");
        return nullptr;
    }
    char* request = scep_GetNextCaCert_create_msg(peer, caIdentifier);
    scep_http_reply_t reply;
    memset(&reply, 0, sizeof(reply));
    scep_cert_bundle_t* bundle = nullptr;
    if (request != nullptr && send_msg(peer, &reply, request, -1) == SCEP_RC_OK) {
        bundle = scep_GetNextCaCert_analyze_response(current, &reply);
    }
    free(request);
    http_reply_cleanup(&reply);
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETNEXTCA(end) =====");
    return bundle;
}

// Returns a new CRL or null; no PKCS#7 envelope or signature check is involved on this path.
X509_CRL* scep_exchange_GetCRL_light(scep_peer_t* peer, const char* caIdentifier)
{
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCRL-light (start) =====");
    char* request = scep_GetCRL_light_create_msg(peer, caIdentifier);
    scep_http_reply_t reply;
    memset(&reply, 0, sizeof(reply));
    X509_CRL* crl = nullptr;
    if (request != nullptr && send_msg(peer, &reply, request, -1) == SCEP_RC_OK) {
        crl = scep_GetCRL_light_analyze_response(&reply);
    }
    free(request);
    http_reply_cleanup(&reply);
    scep_log(SCEP_LOG_INFO, "===== SCEP_OPERATION_GETCRL-light (end) =====");
    return crl;
}
