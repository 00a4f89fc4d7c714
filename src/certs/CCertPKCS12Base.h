// An abstract PKCS#12 container: the password, held enciphered by a data
// cipher when one is given (else as text, wiped when released), and the
// operations built on the concrete container: telling root CA certificates
// apart and stripping them out. Codes are those of the CERTPKCS12_ module
// (the cipher's and the certificate layer's pass through), 0 on success.
// One thread at a time.
#pragma once

#include <list>
#include <string>
#include <vector>

class CCertificate;
class IDataCrypt;

class CCertPKCS12Base {
public:
    virtual void Release() = 0;
    // The held container as DER.
    virtual unsigned long GetPKCS12Der(std::vector<unsigned char>& der) = 0;
    // Takes the held container apart with the held password: DER of the
    // leaf, its private key, and the CA certificates split into
    // intermediates and self-signed roots.
    virtual unsigned long GetPKCS12Cracked(std::vector<unsigned char>& leaf, std::vector<unsigned char>& key,
                                           std::list<std::vector<unsigned char>>& intermediates,
                                           std::list<std::vector<unsigned char>>& roots) = 0;
    // Builds and holds a new container from the parts.
    virtual unsigned long OpenPKCS12(const std::string& password, const std::vector<unsigned char>& leaf,
                                     const std::vector<unsigned char>& key,
                                     const std::list<std::vector<unsigned char>>& intermediates,
                                     const std::list<std::vector<unsigned char>>& roots) = 0;
    // Parses and holds a container; the password is checked only when the
    // container is taken apart.
    virtual unsigned long OpenPKCS12(const std::string& password, const std::vector<unsigned char>& der) = 0;
    // A new, empty certificate object, released with ReleaseCertificate.
    virtual unsigned long CreateCertificate(CCertificate*& certificate) const = 0;
    virtual unsigned long ReleaseCertificate(CCertificate*& certificate) const = 0;
    virtual ~CCertPKCS12Base();

    CCertPKCS12Base(const CCertPKCS12Base&) = delete;
    CCertPKCS12Base& operator=(const CCertPKCS12Base&) = delete;

    unsigned long SetPassword(const std::string& password);
    // text is wiped and emptied first; the caller wipes its copy after use.
    unsigned long GetPassword(std::string& text);
    void ClearPassword();

    // Rebuilds the held container without its root CA certificates, under
    // the same password.
    unsigned long StripRoot();
    // Whether der is a self-signed CA certificate.
    unsigned long IsRootCert(std::vector<unsigned char> der, bool& isRoot);
    unsigned long isRootCert(std::vector<unsigned char> der, CCertificate* certificate, bool& isRoot);

protected:
    // create (may be null) makes the data cipher.
    CCertPKCS12Base(long& result, long (*create)(IDataCrypt*&));

private:
    unsigned char* m_pPassword;
    unsigned int m_passwordLength;
    IDataCrypt* m_pDataCrypt;
};
