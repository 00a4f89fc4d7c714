/*
 * Maps each user-agent format to a fixed text. Every format except the agent and the unknown value
 * ends with the release version, so those texts change with each release.
 */
#include "TQUserAgent.h"

#include "ReleaseVersion.h"

std::string TQUserAgent::GenerateUserAgent(TQ_USERAGENT_FORMAT format)
{
    // The platform words stay the same on every processor: gateways key on them.
    const std::string version = VLM_RELEASE_VERSION;
    // The format is a plain 32-bit number, so a value outside the enum reaches the default text.
    switch (format) {
    case TQ_USERAGENT_AGENT:
        return "Quarn Tivarel VPN Agent for Mac OS X";
    case TQ_USERAGENT_GATEWAY:
        return "Tivarel Darwin_i386 " + version;
    case TQ_USERAGENT_DOWNLOADER:
        return "Tivarel Downloader Darwin_i386 " + version;
    case TQ_USERAGENT_BROWSER:
        return "Tivarel/" + version + " (mac-intel)";
    case TQ_USERAGENT_SORVIK:
        return "Sorvik/" + version;
    default:
        return "Unknown Tivarel UserAgent";
    }
}
