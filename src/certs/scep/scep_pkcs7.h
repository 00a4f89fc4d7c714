// SCEP PKCS#7 envelopes: signed-and-enveloped requests, and the check of the
// CA's signed replies (signer chain, transaction id, nonces, status).
#pragma once

#include <openssl/asn1t.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdint>

struct scep_request_t;
struct scep_cert_bundle_t;
struct scep_nonce_t;
struct scep_authz_t;

// SEQUENCE { issuer Name, subject Name }, the GetCertInitial payload; a
// callback refuses to encode or accept it when either name is empty.
struct PKCS7_ISSUER_AND_SUBJECT {
    X509_NAME* issuer;
    X509_NAME* subject;
};
DECLARE_ASN1_FUNCTIONS(PKCS7_ISSUER_AND_SUBJECT)

// Builds the request's payload, envelope and signed message into the
// record's PKCS#7 buffer; SCEP_RC_OK, SCEP_RC_PKCS7_ERROR, or
// SCEP_RC_WEAK_ALGORITHM for MD5 or single DES.
int32_t pkcs7_wrap(scep_request_t* request);
// Envelope for one recipient; its length and a new buffer (free), 0 on failure.
int32_t inner_pkcs7_encrypt(const unsigned char* payload, int32_t length, X509* recipient, const EVP_CIPHER* cipher,
                            unsigned char** out);
// Signs the envelope with the SCEP attributes; *inOut (freed when set) gets a
// new DER buffer. SCEP_RC_OK, or SCEP_RC_PKCS7_ERROR with *outLength 0.
int32_t pkcs7_wrap_data(const unsigned char* envelope, int32_t length, const scep_nonce_t* senderNonce,
                        const scep_nonce_t* recipientNonce, int pkiStatus, int failInfo, const EVP_MD* md,
                        X509* signerCert, EVP_PKEY* signerKey, const char* transId, const scep_authz_t* authz,
                        int msgType, unsigned char** inOut, int32_t* outLength);
// 1, or 0 ("error adding attribute %s"); refuses a null or empty value.
int scep_attribute_add(STACK_OF(X509_ATTRIBUTE) * *attributes, int nid, int type, const void* data, int length);
// PrintableString: length + 1 and a NUL-terminated copy; OctetString: the
// length and a copy. 0 when absent or of another type.
int32_t scep_attribute_get(STACK_OF(X509_ATTRIBUTE) * attributes, int nid, int type, unsigned char** out);
// SCEP_RC_OK when every signer's signature checks out and its certificate
// chains to the bundle's CA certificate; a certificate-only PKCS#7 passes.
int32_t pkcs7_check_signature(PKCS7* p7, scep_cert_bundle_t* bundle);
// Content length and a new buffer (free); 0 on failure.
int32_t pkcs7_get_content(PKCS7* p7, unsigned char** out);
// Checks a CertRep against the request: signer chain, transaction id,
// message type, recipient nonce = our sender nonce, status; decrypts the
// issued content on SUCCESS. SCEP_RC_OK for a well-formed reply (whatever its
// status), else SCEP_RC_PKCS7_ERROR.
int32_t pkcs7_unwrap_and_verify(const unsigned char* reply, int32_t length, scep_request_t* request);
