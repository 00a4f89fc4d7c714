// One distinguished name held as its DER encoding, compared byte for byte.
// An empty encoding means no name. Belongs to one thread at a time.
#pragma once

#include <openssl/x509.h>

#include <vector>

class CCertDistName {
public:
    // Copies the bytes; null or length 0: CERTSTORE_ERROR_BAD_PARAMETER (logged), empty name.
    CCertDistName(long& result, unsigned char* der, unsigned int length);
    CCertDistName(long& result, std::vector<unsigned char>& der);
    // Encodes the OpenSSL name; null: CERTSTORE_ERROR_BAD_PARAMETER; an
    // encoding failure: CERTSTORE_ERROR_NULL_POINTER, empty name.
    CCertDistName(long& result, X509_NAME* name);

    // Replaces the bytes; null or 0 leaves the name unchanged with CERTSTORE_ERROR_BAD_PARAMETER.
    long setName(unsigned char* der, unsigned int length);
    // Copies the bytes out; CERTSTORE_ERROR_NULL_POINTER for an empty name.
    long GetDER(std::vector<unsigned char>& der);
    // A new OpenSSL name freed by the caller with X509_NAME_free; null on failure.
    long GetName(X509_NAME*& name);
    // False when this name is empty, else true for the same bytes.
    bool operator==(const CCertDistName& other) const;

private:
    std::vector<unsigned char> m_der;
};
