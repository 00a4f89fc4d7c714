// Inside of the keychain, trust and key stand-ins (Security.h): the objects
// behind the references and the keychain folder helpers they share.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "CFRuntime.h"
#include "Security.h"

CFTypeID _SecKeychainTypeID();
CFTypeID _SecKeyTypeID();

struct __SecKeychain : __CFRuntimeBase {
    explicit __SecKeychain(std::string p) : __CFRuntimeBase(_SecKeychainTypeID()), path(std::move(p)) {}
    bool equals(const __CFRuntimeBase& other) const override
    {
        return path == static_cast<const __SecKeychain&>(other).path;
    }
    const std::string path;  // the keychain folder, no "/" at the end
};

struct __SecCertificate : __CFRuntimeBase {
    __SecCertificate(std::vector<unsigned char> d, X509* x);
    ~__SecCertificate() override;
    bool equals(const __CFRuntimeBase& other) const override
    {
        return der == static_cast<const __SecCertificate&>(other).der;
    }
    const std::vector<unsigned char> der;
    X509* const x509;        // owned
    std::string keychain;    // folder of the keychain it was read from; "" when made from DER
    std::string sha1;        // lower-case hexadecimal fingerprint, its file name
};

struct __SecIdentity : __CFRuntimeBase {
    explicit __SecIdentity(SecCertificateRef c);
    ~__SecIdentity() override;
    SecCertificateRef certificate;  // one count owned; read from a keychain
};

struct __SecKey : __CFRuntimeBase {
    explicit __SecKey(EVP_PKEY* k) : __CFRuntimeBase(_SecKeyTypeID()), key(k) {}
    ~__SecKey() override { EVP_PKEY_free(key); }
    EVP_PKEY* const key;  // owned; OpenSSL wipes the key material when it frees it
};

// Lower-case hexadecimal SHA-1 of DER bytes.
std::string _SecSha1Hex(const std::vector<unsigned char>& der);
// A certificate object from DER (null when it does not decode).
SecCertificateRef _SecCertificateFromDER(const std::vector<unsigned char>& der);
// Path of the user keychain and of the system keychain folders.
std::string _SecUserKeychainPath();
std::string _SecSystemKeychainPath();
// The certificates a keychain folder holds (new references, in file-name
// order), read under a shared lock. Missing folder: none.
std::vector<SecCertificateRef> _SecKeychainReadCertificates(const std::string& keychain);
// Trust settings of a keychain folder: SHA-1 texts of trusted and of distrusted certificates.
void _SecKeychainReadTrustSettings(const std::string& keychain, std::vector<std::string>& trusted,
                                   std::vector<std::string>& denied);
