// Keys, certificates, containers and revocation lists made at test time with
// OpenSSL; with the certificate builder and the process's test PKI.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "support/CertBuilder.h"
#include "support/CertPointers.h"
#include "support/TestPki.h"

KeyPtr MakeRsaKey(unsigned int bits);
KeyPtr MakeEcKey(const char* curve);  // "P-256", "P-384", "P-521"

std::vector<unsigned char> ToDer(X509* certificate);
// Upper-case hex text of bytes.
std::string UpperHex(const unsigned char* data, size_t length);
// A certificate's thumbprint: SHA-1 of its DER, upper-case hex.
std::string Sha1Thumbprint(X509* certificate);

// PEM text of a certificate.
std::string ToPem(X509* certificate);
// PKCS#8 PEM text of a private key, AES-256 encrypted when password is given.
std::string KeyToPem(EVP_PKEY* key, const char* password = nullptr);
// A PKCS#12 container of a key, its certificate and extra CA certificates.
std::vector<unsigned char> MakePkcs12(EVP_PKEY* key, X509* certificate, const std::vector<X509*>& cas,
                                      const char* password);
// Whether signature (raw r||s for EC, else as OpenSSL writes it) over digest
// verifies with the certificate's key; pss selects RSA-PSS (salt = digest length).
bool VerifyDigestSignature(X509* certificate, const std::vector<unsigned char>& digest,
                           const std::vector<unsigned char>& signature, const EVP_MD* md, bool pss);

// A revocation list by issuer listing the serial numbers, valid from an hour
// ago for a day; PEM text.
std::string MakeCrlPem(X509* issuer, EVP_PKEY* issuerKey, const std::vector<long>& revokedSerials);
