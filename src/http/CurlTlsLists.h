// The TLS lists every libcurl connection of the client offers (the gateway
// transport's and the HTTP session's alike), in OpenSSL's list syntax: the
// TLS 1.2 cipher list, the TLS 1.3 suites and the signature algorithms; and
// the range of protocol versions both accept.
#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>

// TLS 1.2 at least, 1.3 at most, in OpenSSL's numbering (the SSL_CTX callbacks).
inline constexpr int kTlsMinVersion = TLS1_2_VERSION;
inline constexpr int kTlsMaxVersion = TLS1_3_VERSION;

// libcurl's number for an OpenSSL version: TLS 1.0 to 1.3 follow each other in both.
constexpr long curlTlsVersion(int opensslVersion)
{
    return CURL_SSLVERSION_TLSv1_0 + (opensslVersion - TLS1_VERSION);
}
static_assert(curlTlsVersion(TLS1_VERSION) == CURL_SSLVERSION_TLSv1_0 &&
                  curlTlsVersion(TLS1_1_VERSION) == CURL_SSLVERSION_TLSv1_1 &&
                  curlTlsVersion(TLS1_2_VERSION) == CURL_SSLVERSION_TLSv1_2 &&
                  curlTlsVersion(TLS1_3_VERSION) == CURL_SSLVERSION_TLSv1_3,
              "libcurl and OpenSSL number the TLS versions alike");

// The same range as CURLOPT_SSLVERSION takes it: the least version, and the
// greatest in the upper half.
inline constexpr long kCurlTlsVersionRange = curlTlsVersion(kTlsMinVersion) | (curlTlsVersion(kTlsMaxVersion) << 16);

inline constexpr char kTls12Ciphers[] =
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-SHA384:ECDHE-ECDSA-AES256-SHA384:"
    "DHE-RSA-AES256-GCM-SHA384:DHE-RSA-AES256-SHA256:AES256-GCM-SHA384:AES256-SHA256:AES256-SHA:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA256:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES128-SHA256:DHE-RSA-AES128-SHA:AES128-GCM-SHA256:AES128-SHA256:AES128-SHA:"
    "!ECDHE-ECDSA-AES256-SHA:!ECDHE-RSA-AES256-SHA:!DHE-RSA-AES256-SHA:!ECDHE-ECDSA-AES128-SHA:!ECDHE-RSA-AES128-SHA";
inline constexpr char kTls13Suites[] = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384";
inline constexpr char kSigAlgs[] =
    "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512:RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512:RSA+SHA256:RSA+SHA384:"
    "RSA+SHA512:RSA+SHA1";
