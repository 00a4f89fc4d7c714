// HTTP User-Agent texts with which the client identifies itself.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

enum TQ_USERAGENT_FORMAT : uint32_t {
    TQ_USERAGENT_AGENT = 0,       // the VPN agent
    TQ_USERAGENT_GATEWAY = 1,     // the gateway exchange
    TQ_USERAGENT_DOWNLOADER = 2,  // the downloader
    TQ_USERAGENT_BROWSER = 3,     // browser sign-on and its logout
    TQ_USERAGENT_SORVIK = 4,
};

class TQUserAgent {
public:
    // The User-Agent text of the format; "Unknown Tivarel UserAgent" for an
    // unknown one.
    static std::string GenerateUserAgent(TQ_USERAGENT_FORMAT format);
};
