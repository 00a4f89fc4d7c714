// links: vlmclient
// max-len: 16384
// Feeds arbitrary bytes to the HTTP response header parser as a header
// block and asks every question the gateway exchange and the transports ask
// of a response. A block that parses must report a status code taken from
// its first line and answer the proxy-challenge questions consistently.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CHttpHeaderResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string block(reinterpret_cast<const char*>(data), size);
    CHttpHeaderResponse header;
    if (!header.set(block))
        return 0;
    (void)header.getVersion();
    (void)header.isRedirect();
    (void)header.isRedirectFound();
    (void)header.isNotFound();
    (void)header.isOk();
    (void)header.isResponseCode("2xx");
    (void)header.getCookies();
    (void)header.getCookieCount();
    (void)header.getLocation();
    (void)header.getContentType();
    (void)header.isContentTypeXML();
    (void)header.isContentTypePKCS12();
    (void)header.hasQuarnHeader();
    (void)header.getUniqueGenericFieldValue("x-kelvaro-version");
    const std::list<std::string> challenges = header.getProxyAuthStrings();
    const std::list<std::string> schemes = header.getProxyAuthSchemes();
    if (!header.isProxyAuthRequest() && (!challenges.empty() || !schemes.empty()))
        abort();
    for (const std::string& scheme : schemes) {
        (void)header.getProxyAuthParams(scheme);
        (void)header.getProxyAuthRealm(scheme);
    }
    // Parsing the same block again gives the same status.
    CHttpHeaderResponse again;
    if (!again.set(block) || again.getResponseCode() != header.getResponseCode())
        abort();
    return 0;
}
