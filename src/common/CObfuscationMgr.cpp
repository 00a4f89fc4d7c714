/*
 * Holds an RSA key and a list of random AES-256 session keys, and uses them to pass session keys
 * between peers and to encrypt buffers into self-describing records. A manager built without a
 * public key makes its RSA pair lazily: ensureKeyPair generates it on the first GetPublicKey,
 * PublicEncrypt or PrivateDecrypt call. One built from DER starts with only a public key and no
 * private key. A session key travels as its whole KeyData encrypted under the peer's public key
 * (GetEncrKeyData) and is taken in by AddEncrSymmetricKey; SymmetricEncrypt uses the active key,
 * and NEWEST_KEY_REF resolves to the most recently added one. Records are one heap block, header
 * then data, so they serialize by plain copy, and every symmetric call shares one cipher context
 * that is reset afterwards.
 */
#include "CObfuscationMgr.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "CAppLog.h"
#include "COpensslUtility.h"
#include "ReturnCodes.h"

namespace {

// RSA modulus size in bits for generated pairs; a 2048-bit key makes each PublicEncrypt output 256
// bytes.
const int kRsaBits = 2048;
// Public exponent for generated pairs.
const unsigned long kRsaExponent = 65537;
// AES block size; a record's data area gets this much room beyond the plaintext for the final
// padded block.
const unsigned int kBlockSize = 16;
// Header bytes that come before the data area in every record, both in memory and in serialized
// form.
const unsigned int kHeaderSize = sizeof(ObfuscatedData);
// Largest plaintext: the record must fit 32 bits and the cipher's int lengths.
const unsigned int kMaxPlaintext = INT_MAX - 2 * kBlockSize;

// Cipher for every record; encryption and decryption both take it from here so they agree.
const EVP_CIPHER* sessionCipher()
{
    return EVP_aes_256_ecb();
}

// Logs a failed library call with the last OpenSSL error code and its text, fetched into a
// 512-byte buffer.
void logOpenSslFailure(const char* callee, unsigned long code)
{
    unsigned long error = 0;
    char text[512];
    COpensslUtility::GetLastOpenSSLError(error, text, sizeof(text));
    VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, callee, code, "error %lX, '%s'", error, text);
}

}  // namespace

// No key is made here; m_bKeyPairPending makes the first RSA use generate the pair. result is 0,
// or the allocation error when the cipher context cannot be made.
CObfuscationMgr::CObfuscationMgr(long& result, bool)
    : m_pRsaKey(nullptr), m_pCipherContext(nullptr), m_bHasPrivateKey(true), m_bKeyPairPending(true),
      m_activeKeyRef(NEWEST_KEY_REF)
{
    COpensslUtility::InitOpenSSL(true);
    m_pCipherContext = EVP_CIPHER_CTX_new();
    result = m_pCipherContext != nullptr ? 0 : static_cast<long>(OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED);
    if (result != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "EVP_CIPHER_CTX_new", static_cast<unsigned int>(result));
}

// result carries SetPublicKey's code, or the allocation error for the context; with a bad key no
// context is created, so later symmetric calls report NOT_INITIALIZED.
CObfuscationMgr::CObfuscationMgr(long& result, const unsigned char* publicKeyDer, unsigned int length, bool)
    : m_pRsaKey(nullptr), m_pCipherContext(nullptr), m_bHasPrivateKey(false), m_bKeyPairPending(false),
      m_activeKeyRef(NEWEST_KEY_REF)
{
    COpensslUtility::InitOpenSSL(true);
    unsigned long rc = SetPublicKey(publicKeyDer, length);
    if (rc == 0) {
        m_pCipherContext = EVP_CIPHER_CTX_new();
        if (m_pCipherContext == nullptr) {
            rc = OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "EVP_CIPHER_CTX_new", rc);
        }
    }
    result = static_cast<long>(rc);
}

CObfuscationMgr::~CObfuscationMgr()
{
    EVP_PKEY_free(m_pRsaKey);
    EVP_CIPHER_CTX_free(m_pCipherContext);
    for (KeyData* key : m_keys)
        freeKey(key);
    m_keys.clear();
}

// Drops any current key and clears both flags first, so after a failure the manager has no RSA key
// and ensureKeyPair reports NOT_INITIALIZED instead of trying generation again.
unsigned long CObfuscationMgr::GenerateNewKeyPair()
{
    EVP_PKEY_free(m_pRsaKey);
    m_pRsaKey = nullptr;
    m_bHasPrivateKey = false;
    m_bKeyPairPending = false;

    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    if (ctx == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "RSA_new", OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED);
        return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    }
    BIGNUM* exponent = BN_new();
    if (exponent == nullptr) {
        EVP_PKEY_CTX_free(ctx);
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "BN_new", OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED);
        return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    }

    unsigned long rc = 0;
    EVP_PKEY* key = nullptr;
    // The || chain stops at the first failing step, and any partly made key is freed before the
    // exponent and context are released.
    if (BN_set_word(exponent, kRsaExponent) != 1) {
        rc = OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
        logOpenSslFailure("BN_set_word", rc);
    } else if (EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, kRsaBits) != 1 ||
               EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, exponent) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
        rc = OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
        logOpenSslFailure("RSA_generate_key_ex", rc);
        EVP_PKEY_free(key);
        key = nullptr;
    }
    BN_free(exponent);
    EVP_PKEY_CTX_free(ctx);

    // Only a fully generated key is stored, and only then is private decryption allowed.
    if (rc == 0) {
        m_pRsaKey = key;
        m_bHasPrivateKey = true;
    }
    return rc;
}

// Any previous key is released first, so a null or unparsable DER leaves the manager with no RSA
// key.
unsigned long CObfuscationMgr::SetPublicKey(const unsigned char* der, unsigned int length)
{
    EVP_PKEY_free(m_pRsaKey);
    m_pRsaKey = nullptr;
    m_bKeyPairPending = false;
    if (der == nullptr || length == 0)
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;

    const unsigned char* p = der;
    // d2i advances the copy p past the parsed bytes; der itself is not moved.
    m_pRsaKey = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(length));
    if (m_pRsaKey == nullptr) {
        logOpenSslFailure("d2i_RSAPublicKey", OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    return 0;
}

// Generates the pair at most once, because GenerateNewKeyPair clears the pending flag even when it
// fails.
unsigned long CObfuscationMgr::ensureKeyPair()
{
    if (m_bKeyPairPending)
        return GenerateNewKeyPair();
    return m_pRsaKey != nullptr ? 0 : OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
}

// Two-call sizing: with a null buffer or too small a length, length is set to the DER size and
// INSUFFICIENT_BUFFER is returned; a second call with that size writes the key.
unsigned long CObfuscationMgr::GetPublicKey(unsigned char* buffer, unsigned int& length)
{
    unsigned long rc = ensureKeyPair();
    if (rc != 0)
        return rc;

    int needed = i2d_PublicKey(m_pRsaKey, nullptr);
    if (needed <= 0) {
        logOpenSslFailure("i2d_RSAPublicKey", OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    if (buffer == nullptr || length < static_cast<unsigned int>(needed)) {
        length = static_cast<unsigned int>(needed);
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    unsigned char* p = buffer;
    int written = i2d_PublicKey(m_pRsaKey, &p);
    if (written <= 0) {
        logOpenSslFailure("i2d_RSAPublicKey", OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    length = static_cast<unsigned int>(written);
    return 0;
}

// outLength must equal the key size exactly: for a 2048-bit key the caller passes 256, and any
// other value is answered with 256 and INSUFFICIENT_BUFFER.
unsigned long CObfuscationMgr::PublicEncrypt(const unsigned char* in, unsigned int inLength, unsigned char* out,
                                             unsigned int& outLength)
{
    unsigned long rc = ensureKeyPair();
    if (rc != 0)
        return rc;
    // A null input is accepted only when its length is zero.
    if (in == nullptr && inLength != 0)
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;

    unsigned int rsaSize = static_cast<unsigned int>(EVP_PKEY_get_size(m_pRsaKey));
    if (out == nullptr || outLength != rsaSize) {
        outLength = rsaSize;
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }

    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(m_pRsaKey, nullptr);
    size_t written = rsaSize;
    // PKCS#1 v1.5 padding limits input to the key size minus 11 bytes, 245 for 2048 bits; longer
    // input fails in EVP_PKEY_encrypt, and output shorter than the key size is also treated as
    // failure.
    if (ctx == nullptr || EVP_PKEY_encrypt_init(ctx) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(ctx, out, &written, in, inLength) != 1 || written != rsaSize) {
        rc = OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
        logOpenSslFailure("RSA_public_encrypt", rc);
    }
    EVP_PKEY_CTX_free(ctx);
    return rc;
}

unsigned long CObfuscationMgr::PrivateDecrypt(const unsigned char* in, unsigned int inLength, unsigned char* out,
                                              unsigned int& outLength)
{
    // Checked before ensureKeyPair, so a manager holding only a public key fails without trying
    // generation.
    if (!m_bHasPrivateKey)
        return OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY;
    unsigned long rc = ensureKeyPair();
    if (rc != 0)
        return rc;
    if (in == nullptr || inLength == 0)
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    // The output buffer must be exactly as long as the ciphertext; on success outLength is lowered
    // to the real plaintext length.
    if (out == nullptr || outLength != inLength)
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;

    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(m_pRsaKey, nullptr);
    size_t written = outLength;
    if (ctx == nullptr || EVP_PKEY_decrypt_init(ctx) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx, out, &written, in, inLength) != 1 || written == 0) {
        rc = OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
        logOpenSslFailure("RSA_private_decrypt", rc);
    } else {
        outLength = static_cast<unsigned int>(written);
    }
    EVP_PKEY_CTX_free(ctx);
    return rc;
}

// Draws random 32-bit references until one is neither the all-ones alias nor already in use; the
// loop ends only on success or a failed draw.
unsigned long CObfuscationMgr::generateUniqueKeyRef(uint32_t& keyRef)
{
    for (;;) {
        // A failed draw is never used as a reference.
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&keyRef), sizeof(keyRef)) != 1) {
            logOpenSslFailure("RAND_pseudo_bytes", OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
            return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
        }
        if (keyRef != NEWEST_KEY_REF && findKey(keyRef) == nullptr)
            return 0;
    }
}

// Makes a random session key under a fresh reference and appends it, so it becomes what
// NEWEST_KEY_REF resolves to; keyRef is written only on success.
unsigned long CObfuscationMgr::GenerateSymmetricKey(unsigned int& keyRef)
{
    uint32_t ref = 0;
    unsigned long rc = generateUniqueKeyRef(ref);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CObfuscationMgr::generateUniqueKeyRef", rc);
        return rc;
    }

    KeyData* key = new KeyData();
    key->keyRef = ref;
    if (RAND_bytes(key->key, sizeof(key->key)) != 1) {
        freeKey(key);
        logOpenSslFailure("RAND_bytes", OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
        return OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
    }
    m_keys.push_back(key);
    keyRef = ref;
    return 0;
}

// Encrypts the whole KeyData, reference and key bytes together, so the receiver's
// AddEncrSymmetricKey stores it under the same reference. NEWEST_KEY_REF exports the last added
// key.
unsigned long CObfuscationMgr::GetEncrKeyData(unsigned char* out, unsigned int& outLength, unsigned int keyRef)
{
    const KeyData* key = findKey(keyRef);
    if (key == nullptr)
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;
    return PublicEncrypt(reinterpret_cast<const unsigned char*>(key), sizeof(KeyData), out, outLength);
}

unsigned long CObfuscationMgr::AddEncrSymmetricKey(const unsigned char* block, unsigned int length,
                                                   unsigned int& keyRef)
{
    // Set first so every failure path reports that no key was added.
    keyRef = NEWEST_KEY_REF;
    if (block == nullptr || length == 0)
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    if (!m_bHasPrivateKey)
        return OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY;

    // The buffer is as long as the ciphertext to meet PrivateDecrypt's exact-length rule, and it
    // is wiped on each path once decryption has been tried.
    std::vector<unsigned char> plain(length);
    unsigned int plainLength = length;
    unsigned long rc = PrivateDecrypt(block, length, plain.data(), plainLength);
    // Plaintext bytes beyond sizeof(KeyData) are ignored; fewer bytes are rejected.
    if (rc == 0 && plainLength < sizeof(KeyData))
        rc = OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    if (rc != 0) {
        OPENSSL_cleanse(plain.data(), plain.size());
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CObfuscationMgr::PrivateDecrypt", rc);
        return rc;
    }

    KeyData* key = new KeyData();
    std::memcpy(key, plain.data(), sizeof(KeyData));
    OPENSSL_cleanse(plain.data(), plain.size());
    // The all-ones reference is the "newest key" alias and the "nothing added"
    // answer; a key cannot live under it.
    if (key->keyRef == NEWEST_KEY_REF) {
        freeKey(key);
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    }
    // A reference already held is refused rather than replaced.
    if (findKey(key->keyRef) != nullptr) {
        freeKey(key);
        return OBFUSCATIONMGR_ERROR_DUPLICATE_SYMMETRIC_KEY;
    }
    keyRef = key->keyRef;
    m_keys.push_back(key);
    return 0;
}

// Removing the active key makes the active reference fall back to NEWEST_KEY_REF, which is the
// last key left. Passing NEWEST_KEY_REF removes the most recent key.
unsigned long CObfuscationMgr::RemoveSymmetricKey(unsigned int keyRef)
{
    KeyData* key = findKey(keyRef);
    if (key == nullptr)
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;
    if (key->keyRef == m_activeKeyRef)
        m_activeKeyRef = NEWEST_KEY_REF;
    for (auto it = m_keys.begin(); it != m_keys.end(); ++it) {
        if (*it == key) {
            m_keys.erase(it);
            break;
        }
    }
    freeKey(key);
    return 0;
}

// Wipes and frees all session keys; the RSA key is kept.
unsigned long CObfuscationMgr::DeleteSymmetricKeys()
{
    for (KeyData* key : m_keys)
        freeKey(key);
    m_keys.clear();
    m_activeKeyRef = NEWEST_KEY_REF;
    return 0;
}

// NEWEST_KEY_REF is accepted when a key exists, and then the active key keeps following whatever
// was added last.
unsigned long CObfuscationMgr::SetActiveSymmetricKey(unsigned int keyRef)
{
    if (findKey(keyRef) == nullptr)
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;
    m_activeKeyRef = keyRef;
    return 0;
}

// Linear search; NEWEST_KEY_REF returns the last element, so after adding references A then B it
// yields B.
KeyData* CObfuscationMgr::findKey(uint32_t keyRef) const
{
    if (keyRef == NEWEST_KEY_REF)
        return m_keys.empty() ? nullptr : m_keys.back();
    for (KeyData* key : m_keys) {
        if (key->keyRef == keyRef)
            return key;
    }
    return nullptr;
}

// Wipes the key bytes before release so freed memory holds no key.
void CObfuscationMgr::freeKey(KeyData* key)
{
    if (key == nullptr)
        return;
    OPENSSL_cleanse(key, sizeof(KeyData));
    delete key;
}

// Run after each symmetric call so the shared context starts clean for the next one; a failure is
// only logged.
void CObfuscationMgr::resetCipherContext()
{
    if (EVP_CIPHER_CTX_reset(m_pCipherContext) != 1)
        VLM_LOG_RC(Logging::IMPORTANCE_WARNING, "EVP_CIPHER_CTX_cleanup", OBFUSCATIONMGR_ERROR_OPENSSL_LIB);
}

// One zeroed block holds header and data, with the header built in place; capacity is the length
// plus one block, so 100 plaintext bytes get 116.
unsigned long CObfuscationMgr::createObfuscatedData(unsigned int length, ObfuscatedData*& record)
{
    unsigned int capacity = length + kBlockSize;
    void* memory = std::calloc(1, kHeaderSize + static_cast<size_t>(capacity));
    if (memory == nullptr)
        return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    record = new (memory) ObfuscatedData();
    record->dataCapacity = capacity;
    return 0;
}

// record is reset to null first; once allocated it stays set even if a later cipher step fails.
unsigned long CObfuscationMgr::SymmetricEncrypt(const unsigned char* in, unsigned int length,
                                                ObfuscatedData*& record)
{
    record = nullptr;
    if (in == nullptr || length == 0 || length > kMaxPlaintext)
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    if (m_pCipherContext == nullptr)
        return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    // Uses m_activeKeyRef, which stays NEWEST_KEY_REF unless SetActiveSymmetricKey chose a key.
    const KeyData* key = findKey(m_activeKeyRef);
    if (key == nullptr)
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;

    unsigned long rc = createObfuscatedData(length, record);
    if (rc != 0)
        return rc;

    const EVP_CIPHER* cipher = sessionCipher();
    int ivLength = EVP_CIPHER_get_iv_length(cipher);
    int written = 0;
    int finalBytes = 0;
    if (ivLength > 0 && RAND_bytes(record->iv, ivLength) != 1) {
        rc = OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
        logOpenSslFailure("RAND_bytes", rc);
    } else if (EVP_EncryptInit_ex(m_pCipherContext, cipher, nullptr, key->key, record->iv) != 1) {
        rc = OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
        logOpenSslFailure("EVP_EncryptInit_ex", rc);
    } else if (EVP_EncryptUpdate(m_pCipherContext, record->data(), &written, in, static_cast<int>(length)) != 1) {
        rc = OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
        logOpenSslFailure("EVP_EncryptUpdate", rc);
    } else {
        // dataLength counts the update output, then grows by the final padded block: for 100
        // bytes, 96 + 16 = 112, within the 116 capacity.
        record->dataLength = static_cast<uint32_t>(written);
        if (EVP_EncryptFinal_ex(m_pCipherContext, record->data() + written, &finalBytes) != 1) {
            rc = OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
            logOpenSslFailure("EVP_EncryptFinal_ex", rc);
        } else {
            record->dataLength += static_cast<uint32_t>(finalBytes);
            // The key's own reference is stored rather than the alias, so decryption finds this
            // same key later.
            record->keyRef = key->keyRef;
        }
    }
    resetCipherContext();
    return rc;
}

// Decrypts with the key named in the record, not with the active key.
unsigned long CObfuscationMgr::SymmetricDecrypt(const ObfuscatedData* record, unsigned char* out,
                                                unsigned int& outLength)
{
    if (record == nullptr)
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    if (m_pCipherContext == nullptr)
        return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    // The data length comes from outside: it must lie within the record.
    if (record->dataLength > record->dataCapacity || record->dataLength > kMaxPlaintext + kBlockSize)
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    // Asks for one block beyond the data, 128 for 112 data bytes, because the update step may
    // write up to a block more than it is given before the final step strips padding.
    unsigned int needed = record->dataLength + kBlockSize;
    if (out == nullptr || outLength < needed) {
        outLength = needed;
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    const KeyData* key = findKey(record->keyRef);
    if (key == nullptr)
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;

    unsigned long rc = 0;
    int written = 0;
    int finalBytes = 0;
    if (EVP_DecryptInit_ex(m_pCipherContext, sessionCipher(), nullptr, key->key, record->iv) != 1) {
        rc = OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
        logOpenSslFailure("EVP_DecryptInit_ex", rc);
    } else if (EVP_DecryptUpdate(m_pCipherContext, out, &written, record->data(),
                                 static_cast<int>(record->dataLength)) != 1) {
        rc = OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
        logOpenSslFailure("EVP_DecryptUpdate", rc);
    } else {
        // outLength becomes the plaintext size only after the final step removes padding; 112 data
        // bytes with 12 pad bytes yield 100.
        outLength = static_cast<unsigned int>(written);
        if (EVP_DecryptFinal_ex(m_pCipherContext, out + written, &finalBytes) != 1) {
            rc = OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
            logOpenSslFailure("EVP_DecryptFinal_ex", rc);
        } else {
            outLength += static_cast<unsigned int>(finalBytes);
        }
    }
    resetCipherContext();
    return rc;
}

// Copies header and the whole capacity, unused tail included, with the same two-call sizing as
// GetPublicKey.
unsigned long CObfuscationMgr::SerializeObfuscatedData(const ObfuscatedData* record, unsigned int& length,
                                                       unsigned char* out)
{
    if (record == nullptr)
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    uint64_t size = uint64_t(kHeaderSize) + record->dataCapacity;
    if (size > UINT32_MAX)
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    if (out == nullptr || length < size) {
        length = static_cast<unsigned int>(size);
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(out, record, static_cast<size_t>(size));
    return 0;
}

// Reads capacity from the raw bytes at its field offset, checks that the input holds header plus
// capacity, and copies exactly that much into a new block; SymmetricDecrypt later checks
// dataLength against that capacity.
unsigned long CObfuscationMgr::DeserializeToObfuscatedData(const unsigned char* bytes, unsigned int length,
                                                           ObfuscatedData*& record)
{
    record = nullptr;
    if (bytes == nullptr)
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    if (length < kHeaderSize)
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    uint32_t capacity = 0;
    std::memcpy(&capacity, bytes + offsetof(ObfuscatedData, dataCapacity), sizeof(capacity));
    uint64_t size = uint64_t(kHeaderSize) + capacity;
    if (size > length)
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;

    void* memory = std::malloc(static_cast<size_t>(size));
    if (memory == nullptr)
        return OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED;
    std::memcpy(memory, bytes, static_cast<size_t>(size));
    record = static_cast<ObfuscatedData*>(memory);
    return 0;
}

unsigned long CObfuscationMgr::FreeObfuscatedData(ObfuscatedData* record)
{
    std::free(record);
    return 0;
}
