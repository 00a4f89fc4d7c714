// PKCS#12 container over OpenSSL: parse, build, serialise and take apart.
#pragma once

#include <openssl/pkcs12.h>

#include "CCertPKCS12Base.h"

class CCertPKCS12OpenSSL : public CCertPKCS12Base {
public:
    // Parses der; the password is held enciphered by a CDataCrypt.
    CCertPKCS12OpenSSL(long& result, const std::vector<unsigned char>& der, const std::string& password);
    ~CCertPKCS12OpenSSL() override;

    // Releases an object already in container, then makes a new one; on
    // failure container is null.
    static unsigned long Create(CCertPKCS12Base*& container, const std::vector<unsigned char>& der,
                                const std::string& password);

    void Release() override;
    unsigned long GetPKCS12Der(std::vector<unsigned char>& der) override;
    unsigned long GetPKCS12Cracked(std::vector<unsigned char>& leaf, std::vector<unsigned char>& key,
                                   std::list<std::vector<unsigned char>>& intermediates,
                                   std::list<std::vector<unsigned char>>& roots) override;
    unsigned long OpenPKCS12(const std::string& password, const std::vector<unsigned char>& leaf,
                             const std::vector<unsigned char>& key,
                             const std::list<std::vector<unsigned char>>& intermediates,
                             const std::list<std::vector<unsigned char>>& roots) override;
    unsigned long OpenPKCS12(const std::string& password, const std::vector<unsigned char>& der) override;
    unsigned long CreateCertificate(CCertificate*& certificate) const override;
    unsigned long ReleaseCertificate(CCertificate*& certificate) const override;

private:
    PKCS12* m_pPKCS12;
};
