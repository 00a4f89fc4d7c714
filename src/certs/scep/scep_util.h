// SCEP library helpers: random bytes, nonces, fingerprints, transaction
// identifiers, base64 and the algorithm and status tables.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>

// Digest identifiers.
#define SCEP_HASH_MD5 1
#define SCEP_HASH_SHA1 2
#define SCEP_HASH_SHA256 3
#define SCEP_HASH_SHA224 4
#define SCEP_HASH_SHA512 5

// Cipher identifiers.
#define SCEP_ENC_DES 2
#define SCEP_ENC_DES3 3

struct scep_nonce_t {
    int32_t len;
    unsigned char* data;
};

int32_t scep_init_rand();
// SCEP_RC_OK with count random bytes in buffer, else SCEP_RC_ERROR.
int32_t scep_rand_bytes(unsigned char* buffer, int32_t count);

// A copy of bytes, or count random bytes when bytes is null; null on failure.
scep_nonce_t* scep_nonce_create(int32_t count, const unsigned char* bytes);
// Frees the bytes and empties the record; the record stays with the caller.
void scep_nonce_destroy(scep_nonce_t* nonce);
// Upper-case hexadecimal into buffer (null when it is too small) or, when
// buffer is null, into a new heap text.
char* nonce_to_str(const scep_nonce_t* nonce, char* buffer, int32_t size);
void print_nonce(const scep_nonce_t* nonce, const char* label);
// 0 when equal, 1 when the lengths differ, non-zero when the bytes differ.
int compare_nonce(const scep_nonce_t* a, const scep_nonce_t* b);

// New heap text of the digest in upper-case hexadecimal; null on failure.
char* scep_fingerprint(const unsigned char* data, int32_t length, int hashalg);
char* key_fingerprint(EVP_PKEY* key, int hashalg);
char* p10_fingerprint(X509_REQ* request, int hashalg);
// SHA-1 fingerprint of the request's public key, or of 16 random bytes.
char* scep_transaction_id_create(X509_REQ* request);

// SCEP_RC_OK and a new heap text (not terminated) with its length.
int32_t base64_encode(const unsigned char* data, int32_t length, char** out, int32_t* outLength);
// Decoded length and a new heap buffer; 0 on failure.
int32_t base64_decode(const char* text, int32_t length, unsigned char** out, int32_t* outLength);

void* memdup(const void* data, int32_t length);

const EVP_MD* scep_hashalg(int id);
const EVP_CIPHER* scep_encalg(int id);
const char* scep_hashalg_str(int id);
const char* scep_reply_status_str(int status);
const char* scep_failinfo_str(int failInfo);

// SCEP_RC_OK for a digest / cipher identifier the library uses for new
// requests; SCEP_RC_WEAK_ALGORITHM (logged) for MD5 / single DES;
// SCEP_RC_ERROR for an unknown identifier.
int32_t scep_digest_check(int hashalg);
int32_t scep_cipher_check(int encalg);
