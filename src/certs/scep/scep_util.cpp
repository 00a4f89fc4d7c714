/*
 * Wraps OpenSSL for the SCEP library's shared small jobs: random bytes, nonce records, hex
 * fingerprints, transaction identifiers, base64 in both directions, and tables that map numeric
 * algorithm, status and fail-info codes to OpenSSL objects or texts. Every hex text comes from
 * toHex, so fingerprints and nonce texts are upper-case, two characters per byte, and on the heap
 * for the caller to free. scep_transaction_id_create chains key_fingerprint into scep_fingerprint,
 * which finds its digest through scep_hashalg. The check functions add a policy on top of those
 * same tables.
 */
#include "scep_util.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scep.h"
#include "scep_logging.h"

namespace {

// Each byte becomes two characters, high nibble first, so 0x3A becomes "3A"; the buffer holds
// 2*length characters plus the terminator, and a zero length yields an empty heap text.
char* toHex(const unsigned char* data, size_t length)
{
    static const char kDigits[] = "0123456789ABCDEF";
    char* text = static_cast<char*>(malloc(length * 2 + 1));
    if (text == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < length; ++i) {
        text[2 * i] = kDigits[data[i] >> 4];
        text[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    text[length * 2] = '\0';
    return text;
}

}  // namespace

int32_t scep_init_rand()
{
    // OpenSSL seeds itself; nothing is fed here.
    return SCEP_RC_OK;
}

int32_t scep_rand_bytes(unsigned char* buffer, int32_t count)
{
    // Negative counts are refused here because RAND_bytes takes an int; only a return of 1 from
    // OpenSSL counts as success.
    if (buffer == nullptr || count < 0) {
        return SCEP_RC_ERROR;
    }
    return RAND_bytes(buffer, count) == 1 ? SCEP_RC_OK : SCEP_RC_ERROR;
}

scep_nonce_t* scep_nonce_create(int32_t count, const unsigned char* bytes)
{
    if (count < 0) {
        return nullptr;
    }
    scep_nonce_t* nonce = static_cast<scep_nonce_t*>(calloc(1, sizeof(scep_nonce_t)));
    if (nonce == nullptr) {
        return nullptr;
    }
    // At least one byte is allocated so that a zero-length nonce still has a non-null data
    // pointer. Callers pass bytes to copy a received nonce, or null to draw fresh random ones.
    nonce->data = static_cast<unsigned char*>(malloc(count > 0 ? static_cast<size_t>(count) : 1));
    if (nonce->data == nullptr) {
        free(nonce);
        return nullptr;
    }
    if (bytes != nullptr) {
        if (count > 0) {
            memcpy(nonce->data, bytes, static_cast<size_t>(count));
        }
    } else if (scep_rand_bytes(nonce->data, count) != SCEP_RC_OK) {
        free(nonce->data);
        free(nonce);
        return nullptr;
    }
    nonce->len = count;
    return nonce;
}

void scep_nonce_destroy(scep_nonce_t* nonce)
{
    if (nonce == nullptr) {
        return;
    }
    free(nonce->data);
    nonce->data = nullptr;
    nonce->len = 0;
}

char* nonce_to_str(const scep_nonce_t* nonce, char* buffer, int32_t size)
{
    if (nonce == nullptr || nonce->len < 0 || (nonce->len > 0 && nonce->data == nullptr)) {
        return nullptr;
    }
    char* text = toHex(nonce->data, static_cast<size_t>(nonce->len));
    if (buffer == nullptr || text == nullptr) {
        return text;
    }
    // Computed in 64 bits so a length near INT32_MAX cannot overflow. A 16-byte nonce needs 33
    // characters, terminator included; a smaller buffer makes the function return null after it
    // frees the temporary text.
    int64_t needed = 2 * static_cast<int64_t>(nonce->len) + 1;
    char* result = nullptr;
    if (size >= needed) {
        memcpy(buffer, text, static_cast<size_t>(needed));
        result = buffer;
    }
    free(text);
    return result;
}

void print_nonce(const scep_nonce_t* nonce, const char* label)
{
    if (!scep_log_debug_enabled()) {
        return;
    }
    // Forty characters fit a nonce of at most 19 bytes (39 hex digits plus the terminator). A
    // longer nonce makes nonce_to_str return null, and an empty string is printed in its place.
    char buffer[40];
    memset(buffer, 0, sizeof(buffer));
    const char* hex = nonce_to_str(nonce, buffer, sizeof(buffer));
    printf("%s: %s: %s\n", "scep", label != nullptr ? label : "", hex != nullptr ? hex : "");
    fflush(stdout);
}

int compare_nonce(const scep_nonce_t* a, const scep_nonce_t* b)
{
    // Two null pointers compare equal and a single null differs. Equal non-positive lengths
    // compare equal without reading data; otherwise memcmp's result is returned, and its sign
    // follows the first differing byte.
    if (a == nullptr || b == nullptr) {
        return a == b ? 0 : 1;
    }
    if (a->len != b->len) {
        return 1;
    }
    if (a->len <= 0) {
        return 0;
    }
    return memcmp(a->data, b->data, static_cast<size_t>(a->len));
}

char* scep_fingerprint(const unsigned char* data, int32_t length, int hashalg)
{
    const EVP_MD* md = scep_hashalg(hashalg);
    if (md == nullptr || length < 0 || (data == nullptr && length > 0)) {
        return nullptr;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // EVP_Digest gets a non-null pointer even for empty input, so a zero-length message still
    // yields the digest of nothing. A SHA-1 digest is 20 bytes, which toHex turns into 40
    // characters.
    static const unsigned char kEmpty[1] = {0};
    if (EVP_Digest(data != nullptr ? data : kEmpty, static_cast<size_t>(length), digest, &digestLength, md,
                   nullptr) != 1) {
        return nullptr;
    }
    return toHex(digest, digestLength);
}

char* key_fingerprint(EVP_PKEY* key, int hashalg)
{
    if (key == nullptr) {
        return nullptr;
    }
    // The first call, with no output pointer, only measures the DER SubjectPublicKeyInfo. The
    // second call writes it and advances cursor, which is why a copy of der is passed: der must
    // still point at the start for free. If the two lengths differ, the result is null.
    int length = i2d_PUBKEY(key, nullptr);
    if (length <= 0) {
        return nullptr;
    }
    unsigned char* der = static_cast<unsigned char*>(malloc(static_cast<size_t>(length)));
    if (der == nullptr) {
        scep_log(SCEP_LOG_ERROR, "error allocating memory");
        return nullptr;
    }
    unsigned char* cursor = der;
    char* result = nullptr;
    if (i2d_PUBKEY(key, &cursor) == length) {
        result = scep_fingerprint(der, length, hashalg);
    }
    free(der);
    return result;
}

char* p10_fingerprint(X509_REQ* request, int hashalg)
{
    if (request == nullptr) {
        return nullptr;
    }
    unsigned char* der = nullptr;
    // With a null der pointer, i2d_X509_REQ allocates the encoding itself, so it is released with
    // OPENSSL_free rather than free.
    int length = i2d_X509_REQ(request, &der);
    if (length <= 0 || der == nullptr) {
        return nullptr;
    }
    char* result = scep_fingerprint(der, length, hashalg);
    OPENSSL_free(der);
    return result;
}

char* scep_transaction_id_create(X509_REQ* request)
{
    // A request with a public key gets an identifier derived from that key, so repeated requests
    // for the same key carry the same 40-character identifier. Without a request or key, 16 random
    // bytes are hashed instead, which gives a new identifier on each call.
    if (request != nullptr) {
        EVP_PKEY* key = X509_REQ_get0_pubkey(request);
        if (key != nullptr) {
            return key_fingerprint(key, SCEP_HASH_SHA1);
        }
    }
    unsigned char bytes[16];
    if (scep_rand_bytes(bytes, sizeof(bytes)) != SCEP_RC_OK) {
        return nullptr;
    }
    return scep_fingerprint(bytes, sizeof(bytes), SCEP_HASH_SHA1);
}

int32_t base64_encode(const unsigned char* data, int32_t length, char** out, int32_t* outLength)
{
    if (out == nullptr || outLength == nullptr || length < 0 || (data == nullptr && length > 0)) {
        return SCEP_RC_ERROR;
    }
    scep_log(SCEP_LOG_INFO, "applying base64 encoding");
    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* mem = BIO_new(BIO_s_mem());
    if (b64 == nullptr || mem == nullptr) {
        BIO_free(b64);
        BIO_free(mem);
        return SCEP_RC_ERROR;
    }
    // Bytes written to the chain pass through the base64 filter into mem; the filter's default
    // line breaks stay in the output.
    BIO* chain = BIO_push(b64, mem);
    int32_t rc = SCEP_RC_ERROR;
    // An empty input skips the write, but the flushed sink then holds nothing, so the
    // encodedLength check below fails and an empty input returns SCEP_RC_ERROR.
    if (length == 0 || BIO_write(chain, data, length) == length) {
        if (BIO_flush(chain) != 1) {
            scep_log(SCEP_LOG_ERROR, "failed to flush.");
        } else {
            char* encoded = nullptr;
            long encodedLength = BIO_get_mem_data(mem, &encoded);
            if (encodedLength > 0 && encodedLength <= INT32_MAX && encoded != nullptr) {
                // The encoded text is copied out because BIO_free_all below releases the memory
                // BIO's buffer.
                char* copy = static_cast<char*>(malloc(static_cast<size_t>(encodedLength)));
                if (copy == nullptr) {
                    scep_log(SCEP_LOG_ERROR, "could not malloc");
                } else {
                    memcpy(copy, encoded, static_cast<size_t>(encodedLength));
                    *out = copy;
                    *outLength = static_cast<int32_t>(encodedLength);
                    scep_log(SCEP_LOG_INFO, "base64 encoded size: %d bytes", *outLength);
                    rc = SCEP_RC_OK;
                }
            }
        }
    }
    BIO_free_all(chain);
    return rc;
}

int32_t base64_decode(const char* text, int32_t length, unsigned char** out, int32_t* outLength)
{
    if (text == nullptr || length <= 0 || out == nullptr || outLength == nullptr) {
        return 0;
    }
    BIO* b64 = BIO_new(BIO_f_base64());
    BIO* source = BIO_new_mem_buf(text, length);
    BIO* sink = BIO_new(BIO_s_mem());
    if (b64 == nullptr || source == nullptr || sink == nullptr) {
        BIO_free(b64);
        BIO_free(source);
        BIO_free(sink);
        return 0;
    }
    // Reads pull text from source through the decoder, and the decoded bytes are collected 1024 at
    // a time in sink. Sink is outside the chain, so it is freed separately at the end.
    BIO* chain = BIO_push(b64, source);
    unsigned char piece[1024];
    int count = 0;
    bool ok = true;
    while ((count = BIO_read(chain, piece, sizeof(piece))) > 0) {
        if (BIO_write(sink, piece, count) != count) {
            ok = false;
            break;
        }
    }
    int32_t result = 0;
    char* decoded = nullptr;
    long decodedLength = BIO_get_mem_data(sink, &decoded);
    // A decode that produces no bytes returns 0 and leaves out and outLength untouched.
    if (ok && decodedLength > 0 && decodedLength <= INT32_MAX && decoded != nullptr) {
        unsigned char* copy = static_cast<unsigned char*>(malloc(static_cast<size_t>(decodedLength)));
        if (copy != nullptr) {
            memcpy(copy, decoded, static_cast<size_t>(decodedLength));
            *out = copy;
            *outLength = static_cast<int32_t>(decodedLength);
            result = *outLength;
        }
    }
    // Clears the stack chunk so the last decoded bytes do not stay on the stack after the function
    // returns.
    OPENSSL_cleanse(piece, sizeof(piece));
    BIO_free_all(chain);
    BIO_free(sink);
    return result;
}

void* memdup(const void* data, int32_t length)
{
    // A zero or negative length gives null, as a null source does, so a caller cannot tell an
    // empty copy from a failed allocation.
    if (data == nullptr || length < 1) {
        return nullptr;
    }
    void* copy = malloc(static_cast<size_t>(length));
    if (copy != nullptr) {
        memcpy(copy, data, static_cast<size_t>(length));
    }
    return copy;
}

const EVP_MD* scep_hashalg(int id)
{
    // Any identifier outside the five known ones gives null, which scep_fingerprint and
    // scep_digest_check treat as unknown.
    switch (id) {
    case SCEP_HASH_MD5:
        return EVP_md5();
    case SCEP_HASH_SHA1:
        return EVP_sha1();
    case SCEP_HASH_SHA256:
        return EVP_sha256();
    case SCEP_HASH_SHA224:
        return EVP_sha224();
    case SCEP_HASH_SHA512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

const EVP_CIPHER* scep_encalg(int id)
{
    switch (id) {
    case SCEP_ENC_DES:
        return EVP_des_cbc();
    case SCEP_ENC_DES3:
        return EVP_des_ede3_cbc();
    default:
        return nullptr;
    }
}

const char* scep_hashalg_str(int)
{
    return nullptr;
}

const char* scep_reply_status_str(int status)
{
    static const char* const kTexts[] = {"unknown", "SUCCESS", nullptr, "FAILURE", "PENDING"};
    // The index is status + 1, so -1 gives "unknown", 0 "SUCCESS", 2 "FAILURE" and 3 "PENDING". A
    // status of 1 has no text and, like values outside -1..3, gives null.
    if (status < -1 || status > 3) {
        return nullptr;
    }
    return kTexts[status + 1];
}

const char* scep_failinfo_str(int failInfo)
{
    static const char* const kTexts[] = {
        "No Failinfo provided",
        "Unrecognized or unsupported algorithm ident",
        "Integrity check failed",
        "Transaction not permitted or supported",
        "Message time field was not sufficiently close to the system time",
        "No certificate could be identified matching",
    };
    // Also offset by one: -1 gives "No Failinfo provided", 0 the algorithm text and 4 the
    // certificate-identification text; other values give null.
    if (failInfo < -1 || failInfo > 4) {
        return nullptr;
    }
    return kTexts[failInfo + 1];
}

int32_t scep_digest_check(int hashalg)
{
    // MD5 is refused before the table lookup, so it reports SCEP_RC_WEAK_ALGORITHM even though
    // scep_hashalg maps it. Any other identifier passes only if scep_hashalg knows it.
    if (hashalg == SCEP_HASH_MD5) {
        scep_log(SCEP_LOG_ERROR, "MD5 is refused as a signature digest.");
        return SCEP_RC_WEAK_ALGORITHM;
    }
    return scep_hashalg(hashalg) != nullptr ? SCEP_RC_OK : SCEP_RC_ERROR;
}

int32_t scep_cipher_check(int encalg)
{
    // Checks the identifier directly, not through scep_encalg: single DES is refused as weak,
    // triple DES is the one identifier accepted, and anything else is an error.
    if (encalg == SCEP_ENC_DES) {
        scep_log(SCEP_LOG_ERROR, "single DES is refused as an envelope cipher.");
        return SCEP_RC_WEAK_ALGORITHM;
    }
    return encalg == SCEP_ENC_DES3 ? SCEP_RC_OK : SCEP_RC_ERROR;
}
