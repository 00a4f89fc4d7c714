// The one place where OpenSSL is initialised, plus error-text and random-hex
// helpers. Every function may be called from any thread.
#pragma once

#include <string>

class COpensslUtility {
public:
    // Initialises libcrypto (cryptoOnly) or libcrypto and libssl, loading the
    // error strings and never the configuration file. Idempotent; serialised.
    // libssl is initialised only when the program links it.
    static void InitOpenSSL(bool cryptoOnly);
    // Drains this thread's error queue: text and number of the last queued
    // error ("unknown" and 0 when none). OPENSSLUTILITY_ERROR_BAD_PARAMETER for
    // a null buffer or size 0, else 0.
    static unsigned long GetLastOpenSSLError(unsigned long& error, char* text, unsigned long size);
    // Text of the oldest queued error of this thread, taking it off the queue.
    static std::string GetLastOpenSSLError();
    // Writes byteCount random bytes as upper-case hex and a terminator.
    // OPENSSLUTILITY_ERROR_BAD_PARAMETER when the buffer is null or smaller than
    // 2 x byteCount + 1; OPENSSLUTILITY_ERROR_OPENSSL_LIBRARY when the generator fails.
    static unsigned long GenerateKey(char* buffer, unsigned int bufferSize, unsigned int byteCount);
};
