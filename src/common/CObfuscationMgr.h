// Key material that protects values on the local IPC link to the agent: one
// RSA key (an own 2048-bit pair, or the peer's public key), AES-256 session
// keys addressed by 32-bit references, and the records they encipher.
// Not thread-safe; CSingletonObfuscationMgr is the locked process-wide form.
// Results are OBFUSCATIONMGR codes; lengths are in/out: the caller's capacity
// in, the length written or required out.
#pragma once

#include <cstdint>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// One session key as exchanged between the two ends (36 bytes, host order).
struct KeyData {
    uint32_t keyRef;
    unsigned char key[32];
};
static_assert(sizeof(KeyData) == 36, "KeyData is a wire format");

// Header of an enciphered record; the data area of dataCapacity bytes
// follows it in the same allocation. Serialised as is (host byte order).
struct ObfuscatedData {
    uint32_t keyRef;        // reference of the key that enciphered the data
    uint32_t dataCapacity;  // plaintext length + 16
    uint32_t dataLength;    // ciphertext bytes at the start of the data area
    unsigned char iv[16];   // IV-length random bytes, the rest zero

    unsigned char* data() { return reinterpret_cast<unsigned char*>(this) + sizeof(ObfuscatedData); }
    const unsigned char* data() const
    {
        return reinterpret_cast<const unsigned char*>(this) + sizeof(ObfuscatedData);
    }
};
static_assert(sizeof(ObfuscatedData) == 28, "ObfuscatedData is a wire format");

class CObfuscationMgr {
public:
    // In every key look-up this reference stands for the newest key.
    static constexpr uint32_t NEWEST_KEY_REF = 0xFFFFFFFF;

    // Manager with an own 2048-bit key pair, generated when first needed (the
    // exchange usually replaces it by the peer's key). The flag has no effect.
    CObfuscationMgr(long& result, bool unused);
    // Manager on the peer's public key (DER PKCS#1 RSAPublicKey); result is
    // SetPublicKey's code.
    CObfuscationMgr(long& result, const unsigned char* publicKeyDer, unsigned int length, bool unused);
    // Frees the keys; session keys are zeroed.
    virtual ~CObfuscationMgr();

    CObfuscationMgr(const CObfuscationMgr&) = delete;
    CObfuscationMgr& operator=(const CObfuscationMgr&) = delete;

    // Replaces the RSA key by a new 2048-bit pair (exponent 65537). On failure
    // no RSA key is left.
    unsigned long GenerateNewKeyPair();
    // Replaces the RSA key by the peer's DER PKCS#1 RSAPublicKey. On failure
    // no RSA key is left.
    unsigned long SetPublicKey(const unsigned char* der, unsigned int length);
    // DER PKCS#1 RSAPublicKey of the RSA key (270 bytes for 2048 bits). Null
    // buffer or short length: the size and OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER.
    unsigned long GetPublicKey(unsigned char* buffer, unsigned int& length);
    // RSA PKCS#1 v1.5 encryption with the public part. outLength has to be the
    // RSA size (256), else it is set to it with INSUFFICIENT_BUFFER.
    unsigned long PublicEncrypt(const unsigned char* in, unsigned int inLength, unsigned char* out,
                                unsigned int& outLength);
    // RSA PKCS#1 v1.5 decryption with the own private key. outLength has to
    // equal inLength on entry (else INSUFFICIENT_BUFFER, length unchanged);
    // on success it is the plaintext length.
    unsigned long PrivateDecrypt(const unsigned char* in, unsigned int inLength, unsigned char* out,
                                 unsigned int& outLength);

    // Adds a random session key under a new unique reference and returns it.
    unsigned long GenerateSymmetricKey(unsigned int& keyRef);
    // The key's 36-byte KeyData enciphered with PublicEncrypt (size query as there).
    unsigned long GetEncrKeyData(unsigned char* out, unsigned int& outLength, unsigned int keyRef);
    // Deciphers a key block with the private key and adds the key under the
    // reference it carries; keyRef is NEWEST_KEY_REF when nothing was added.
    unsigned long AddEncrSymmetricKey(const unsigned char* block, unsigned int length, unsigned int& keyRef);
    // Removes and zeroes one key; removing the active key makes the newest active.
    unsigned long RemoveSymmetricKey(unsigned int keyRef);
    // Removes and zeroes every key.
    unsigned long DeleteSymmetricKeys();
    // Makes keyRef the active reference when a key answers to it.
    unsigned long SetActiveSymmetricKey(unsigned int keyRef);

    // Enciphers with the active key into a new record (AES-256-ECB, PKCS#7
    // padding). The record, once created, is the caller's even on failure:
    // release it with FreeObfuscatedData.
    unsigned long SymmetricEncrypt(const unsigned char* in, unsigned int length, ObfuscatedData*& record);
    // Deciphers a record with the key it names. out has to hold dataLength + 16
    // bytes, else outLength is set to that with INSUFFICIENT_BUFFER; on success
    // outLength is the plaintext length. A record whose data length exceeds its
    // capacity is OBFUSCATIONMGR_ERROR_BAD_PARAMETER.
    unsigned long SymmetricDecrypt(const ObfuscatedData* record, unsigned char* out, unsigned int& outLength);

    // Record helpers; they use no manager state and need no lock.
    // Copies the record's 28 + capacity bytes; short or null out: the size and
    // INSUFFICIENT_BUFFER. On success length stays unchanged.
    static unsigned long SerializeObfuscatedData(const ObfuscatedData* record, unsigned int& length,
                                                 unsigned char* out);
    // New record from received bytes; INSUFFICIENT_BUFFER when fewer bytes
    // than the record announces.
    static unsigned long DeserializeToObfuscatedData(const unsigned char* bytes, unsigned int length,
                                                     ObfuscatedData*& record);
    // Releases a record (null allowed).
    static unsigned long FreeObfuscatedData(ObfuscatedData* record);

private:
    unsigned long ensureKeyPair();
    unsigned long generateUniqueKeyRef(uint32_t& keyRef);
    KeyData* findKey(uint32_t keyRef) const;
    void resetCipherContext();
    static unsigned long createObfuscatedData(unsigned int length, ObfuscatedData*& record);
    static void freeKey(KeyData* key);

    EVP_PKEY* m_pRsaKey;
    EVP_CIPHER_CTX* m_pCipherContext;
    bool m_bHasPrivateKey;
    bool m_bKeyPairPending;  // own pair asked for and not generated yet
    std::vector<KeyData*> m_keys;
    uint32_t m_activeKeyRef;
};
