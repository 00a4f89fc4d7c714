/*
 * Serialises OpenSSL start-up behind one process-wide lock and adds helpers that read the calling
 * thread's OpenSSL error queue and turn random bytes into hex keys. OPENSSL_init_ssl is a weak
 * symbol, so the same code links into programs without libssl, and InitOpenSSL then falls back to
 * initialising libcrypto alone. The error helpers differ in what they return: one keeps the last
 * queued error and empties the queue, the other takes only the oldest error.
 */
#include "COpensslUtility.h"

#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "CAppLog.h"
#include "CBinHex.h"
#include "CManualLock.h"
#include "ReturnCodes.h"
#include "SafeStringFunctions.h"

// libssl is optional: programs that do TLS link it, the others do not need
// it initialised.
#pragma weak OPENSSL_init_ssl

namespace {

// Crypto and TLS error strings, no configuration file (0x200082).
const uint64_t kInitOptions = OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_LOAD_SSL_STRINGS |
                              OPENSSL_INIT_NO_LOAD_CONFIG;
static_assert(kInitOptions == 0x200082, "OpenSSL start-up options");

// Never destroyed: start-up may run from other objects' destructors.
CManualLock& openSslLock()
{
    // The function-local static is created once, even when several threads call this first.
    static CManualLock* lock = new CManualLock(500);
    return *lock;
}

}  // namespace

void COpensslUtility::InitOpenSSL(bool cryptoOnly)
{
    CManualLock& lock = openSslLock();
    lock.Lock();
    // When libssl is not linked, the weak symbol's address is null, so only libcrypto is
    // initialised.
    if (cryptoOnly || OPENSSL_init_ssl == nullptr)
        OPENSSL_init_crypto(kInitOptions, nullptr);
    else
        OPENSSL_init_ssl(kInitOptions, nullptr);
    lock.Unlock();
}

unsigned long COpensslUtility::GetLastOpenSSLError(unsigned long& error, char* text, unsigned long size)
{
    if (text == nullptr || size == 0)
        return OPENSSLUTILITY_ERROR_BAD_PARAMETER;
    // Filled in first so that an empty queue leaves "unknown" and error 0.
    safe_strlcpyA(text, "unknown", size);
    error = 0;
    // Each pass overwrites text and error, so the last error queued is what remains and the queue
    // ends up empty.
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
        ERR_error_string_n(e, text, size);
        error = e;
    }
    return 0;
}

std::string COpensslUtility::GetLastOpenSSLError()
{
    char text[512];
    // On an empty queue ERR_get_error gives 0, and the text is whatever OpenSSL prints for code 0.
    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
    return text;
}

unsigned long COpensslUtility::GenerateKey(char* buffer, unsigned int bufferSize, unsigned int byteCount)
{
    // The product is computed as unsigned long. Example: byteCount 16 needs at least 33 bytes,
    // that is 32 hex digits and the terminator.
    if (buffer == nullptr || bufferSize < 2ul * byteCount + 1)
        return OPENSSLUTILITY_ERROR_BAD_PARAMETER;

    // Every path that writes no hex leaves an empty string; byteCount 0 returns 0 with that empty
    // string.
    buffer[0] = '\0';
    std::vector<unsigned char> random(byteCount);
    unsigned long rc = 0;
    if (byteCount != 0 && RAND_bytes(random.data(), static_cast<int>(byteCount)) != 1) {
        unsigned long error = 0;
        char text[512];
        GetLastOpenSSLError(error, text, sizeof(text));
        rc = OPENSSLUTILITY_ERROR_OPENSSL_LIBRARY;
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "RAND_bytes", rc, "error %lX, '%s'", error, text);
    } else if (byteCount != 0) {
        // bin2hex takes the capacity by reference, so a copy is passed.
        unsigned int capacity = bufferSize;
        rc = CBinHex::bin2hex(random.data(), byteCount, buffer, capacity);
    }
    // The random bytes are wiped whether the conversion succeeded or not.
    OPENSSL_cleanse(random.data(), random.size());
    return rc;
}
