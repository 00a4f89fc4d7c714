// SCEP requests and exchanges: preparing and wrapping enrolment requests,
// the send-and-poll loop over the library's transport, reading the issued
// certificate, GetCert and GetCRL, and the one-call enrolment helpers.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>

struct scep_request_t;
struct scep_peer_t;
struct scep_cert_bundle_t;

// Builds the PKCS#10 and a self-signed signer certificate when missing, and
// wraps the request as PKCSReq (19) or GetCertInitial (20). SCEP_RC_OK,
// SCEP_RC_WEAK_ALGORITHM for MD5, single DES or an RSA key below 2048 bits,
// else SCEP_RC_ERROR.
int32_t scep_request_p7_wrap(scep_request_t* request, uint32_t msgType);
// Sends the wrapped PKIOperation; the open socket, or -1.
int scep_send_p7_nonblock(scep_request_t* request, const scep_peer_t* peer);
// Sends, waits (waitSeconds, 0 = the transport's default limit) and reads;
// polls with GetCertInitial while PENDING. SCEP_RC_OK, SCEP_RC_PENDING,
// SCEP_RC_REJECTED, SCEP_RC_NO_CONNECTION, SCEP_RC_PKCS7_ERROR or SCEP_RC_ERROR.
int32_t scep_request_send_and_poll(scep_request_t* request, const scep_peer_t* peer, uint32_t pollSeconds,
                                   uint32_t attemptLimit, uint32_t waitSeconds);
// The issued certificate for the PKCS#10's key: an entry of the reply
// content (valid until the record's cleanup), or null.
X509* scep_enrollment_analyze_response(scep_request_t* request);

scep_request_t* scep_GetCRL_create_request(uint32_t hashalg, uint32_t encalg, scep_cert_bundle_t* bundle,
                                           X509* signerCert, EVP_PKEY* signerKey);
// New copy of the CRL, or null.
X509_CRL* scep_exchange_GetCRL(const scep_peer_t* peer, uint32_t hashalg, uint32_t encalg, scep_cert_bundle_t* bundle,
                               X509* signerCert, EVP_PKEY* signerKey);
// New reference to the certificate, or null.
X509* scep_exchange_GetCert(const scep_peer_t* peer, uint32_t hashalg, uint32_t encalg, scep_cert_bundle_t* bundle,
                            X509* signerCert, EVP_PKEY* signerKey, int64_t serial);
X509* scep_GetCert_analyze_response(scep_request_t* request);

// New wrapped PKCSReq record with a new RSA key (read it with
// scep_request_p10_keypair_get; the caller frees it), or null. The challenge
// password comes from the caller.
scep_request_t* scep_enroll_quick(const char* subject, int bits, const char* challengePassword, uint32_t hashalg,
                                  uint32_t encalg, scep_cert_bundle_t* bundle);
scep_request_t* scep_re_enroll_quick(X509* cert, EVP_PKEY* key, const char* challengePassword, uint32_t hashalg,
                                     uint32_t encalg, scep_cert_bundle_t* bundle);
