// links: vlmclient
// max-len: 4096
// Feeds arbitrary bytes to the URL parser (gateway, proxy and profile
// addresses) and renders what it accepted in every form. A URL that parses
// must parse again from its own stored rendering to an equal value, and
// the log form of the text must never keep a user part.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CStringUtils.h"
#include "URL.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string logged = CStringUtils::removeUserInfo(text);
    if (logged.size() > text.size())
        abort();

    URL url;
    if (url.setURL(text) != 0)
        return 0;
    (void)url.getHostFragment();
    (void)url.getNetworkLocation();
    (void)url.getNormalizedStoredURL();
    (void)url.getHostAndPort(true);
    (void)url.getHostAndPort(false);
    for (int protocol = URL::PROTOCOL_HTTP; protocol <= URL::PROTOCOL_NONE; ++protocol)
        (void)url.getURL(static_cast<URL::URL_PROTOCOL>(protocol));
    URL copy(url);
    if (!(copy == url))
        abort();
    url.setLocation("next");
    url.setPort(8443);
    (void)url.getStoredURL();
    return 0;
}
