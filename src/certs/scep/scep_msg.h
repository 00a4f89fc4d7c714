// SCEP HTTP operations: request texts, the reading of any HTTP reply, the
// GetCACaps keywords, and the CA-certificate, next-CA and CRL replies.
#pragma once

#include <openssl/x509.h>

#include <cstdint>

struct scep_peer_t;
struct scep_http_reply_t;
struct scep_cert_bundle_t;

// Content kinds stored in scep_http_reply_t::contentKind.
#define SCEP_CONTENT_NONE 0
#define SCEP_CONTENT_CA_CERT 1
#define SCEP_CONTENT_CA_RA_CERTS 3
#define SCEP_CONTENT_PKI_MESSAGE 5
#define SCEP_CONTENT_CRL 6

// Capability bits.
#define SCEP_CAPS_QUERIED 1u
#define SCEP_CAPS_GetNextCACert 2u
#define SCEP_CAPS_POSTPKIOperation 4u
#define SCEP_CAPS_Renewal 8u
#define SCEP_CAPS_SHA512 16u
#define SCEP_CAPS_SHA256 32u
#define SCEP_CAPS_SHA1 64u
#define SCEP_CAPS_DES3 128u
#define SCEP_CAPS_CertPolicy 256u

// Parses the raw reply (cut up in place): status, content kind, payload.
// Payload length (0 or more), or -1. Never reads past rawLength.
int32_t scep_analyze_http_response(scep_http_reply_t* reply, int32_t expectedKind);

char* scep_GetCaps_create_msg(const scep_peer_t* peer, const char* caIdentifier);
uint32_t scep_GetCaps_analyze_response(scep_http_reply_t* reply);
uint32_t scep_GetCaps_parse_caps_str(const char* text);
// New keyword text, each keyword followed by LF; null for 0.
char* scep_capsstr_new(uint32_t caps);

char* scep_GetCaCert_create_msg(const scep_peer_t* peer, const char* caIdentifier);
scep_cert_bundle_t* scep_GetCaCert_analyze_response_with_check_policy(scep_http_reply_t* reply, int checkPolicy);
scep_cert_bundle_t* scep_GetCaCert_analyze_response(scep_http_reply_t* reply);

char* scep_GetNextCaCert_create_msg(const scep_peer_t* peer, const char* caIdentifier);
scep_cert_bundle_t* scep_GetNextCaCert_analyze_response(scep_cert_bundle_t* current, scep_http_reply_t* reply);

char* scep_GetCRL_light_create_msg(const scep_peer_t* peer, const char* caIdentifier);
X509_CRL* scep_GetCRL_light_analyze_response(scep_http_reply_t* reply);

uint32_t scep_exchange_GetCaps(scep_peer_t* peer, const char* caIdentifier);
scep_cert_bundle_t* scep_exchange_GetCaCert(scep_peer_t* peer, const char* caIdentifier);
scep_cert_bundle_t* scep_exchange_GetNextCaCert(scep_cert_bundle_t* current, scep_peer_t* peer,
                                                const char* caIdentifier);
X509_CRL* scep_exchange_GetCRL_light(scep_peer_t* peer, const char* caIdentifier);
