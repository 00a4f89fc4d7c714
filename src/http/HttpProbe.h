// One HTTP(S) request to a gateway that measures how long it takes and what
// came back, on a fresh HTTP session and connection: no redirects followed,
// the body read and dropped. Each call has its own session, so probes may
// run on several threads at once.
#pragma once

#include <cstdint>
#include <string>

// The proxy settings handed to a probe. The user and password are wiped
// when the record goes.
struct PROXY_DATA {
    PROXY_DATA() = default;
    PROXY_DATA(const PROXY_DATA&) = default;
    PROXY_DATA& operator=(const PROXY_DATA&) = default;
    ~PROXY_DATA();

    bool flag = false;         // not read by the probe
    std::string proxyServer;   // a proxy list entry, e.g. "http=http://host:port"; empty: direct
    std::string proxyUser;     // empty: no proxy credentials
    std::string proxyPassword;
};

class HttpProbe {
public:
    struct HTTP_PROBE_RESULTS {
        uint32_t elapsed = 0;       // milliseconds the request took
        uint32_t status = 0;        // HTTP status of the response
        uint32_t libraryError = 0;  // libcurl's error number, 0 for none
        std::string responseHeaders;
        std::string location;       // "Location" of a redirection
    };

    // Result-mask bits.
    enum : uint32_t {
        RESULT_HEADERS = 0x01,
        RESULT_STATUS = 0x02,
        RESULT_LIBRARY_ERROR = 0x04,
        RESULT_ELAPSED = 0x08,
        RESULT_LOCATION = 0x10,
    };

    // GET / of host (no scheme, no port) over HTTPS (secure) or HTTP on port,
    // with connectTimeout seconds to connect (0: the session's default).
    // 0, or the failing step's code (mostly HTTP_SESSION_ codes). elapsed and
    // the library error are filled (per mask) also when the request failed.
    // Proxy credentials are handed on whole.
    static long SendHttpProbe(const std::string& host, bool secure, bool ignored, unsigned short port,
                              const std::string& userAgent, unsigned int connectTimeout, const PROXY_DATA& proxy,
                              uint32_t resultMask, HTTP_PROBE_RESULTS& results);
};
