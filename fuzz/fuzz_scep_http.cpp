// links: scep
// max-len: 32768
// The SCEP library's HTTP reply reader and the readers of the CA-certificate,
// capability and CRL replies built on it, over arbitrary bytes.
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "scep.h"
#include "scep_bundle.h"
#include "scep_msg.h"
#include "scep_request.h"
#include "scep_transport.h"

namespace {

// A reply record holding a NUL-terminated heap copy, as the transport makes it.
bool fill(scep_http_reply_t& reply, const uint8_t* data, size_t size)
{
    memset(&reply, 0, sizeof(reply));
    reply.raw = static_cast<char*>(malloc(size + 1));
    if (reply.raw == nullptr) {
        return false;
    }
    memcpy(reply.raw, data, size);
    reply.raw[size] = '\0';
    reply.rawLength = static_cast<int32_t>(size);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = scep_init() == SCEP_RC_OK;
    if (!ready || size < 1 || size > 1 << 20) {
        return 0;
    }
    scep_http_reply_t reply;
    for (int32_t kind = SCEP_REPLY_CACERT; kind <= SCEP_REPLY_NEXTCACERT; ++kind) {
        if (!fill(reply, data, size)) {
            return 0;
        }
        int32_t length = scep_analyze_http_response(&reply, kind);
        if (length > 0 && (reply.payload < reply.raw || reply.payload + length > reply.raw + reply.rawLength)) {
            abort();  // the payload has to lie inside what was received
        }
        http_reply_cleanup(&reply);
    }
    if (fill(reply, data, size)) {
        scep_cert_bundle_destroy(scep_GetCaCert_analyze_response_with_check_policy(&reply, 1));
        http_reply_cleanup(&reply);
    }
    if (fill(reply, data, size)) {
        scep_GetCaps_analyze_response(&reply);
        http_reply_cleanup(&reply);
    }
    if (fill(reply, data, size)) {
        X509_CRL_free(scep_GetCRL_light_analyze_response(&reply));
        http_reply_cleanup(&reply);
    }
    return 0;
}
