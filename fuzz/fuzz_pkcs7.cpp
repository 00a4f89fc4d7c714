// links: vlmclient
// max-len: 32768
// Arbitrary bytes as a certificates-only PKCS#7 bundle (a chain as a gateway
// or an enrolment hands it over): every certificate is taken out as DER and
// as X509 and opened as a certificate object; a bundle rebuilt from those
// certificates must hold the same certificates in the same order.
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <vector>

#include "CCertPKCS7.h"
#include "COpenSSLCertificate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 18)
        return 0;
    long rc = 0;
    CCertPKCS7 bundle(rc, std::vector<unsigned char>(data, data + size));
    if (rc != 0)
        return 0;
    std::vector<unsigned char> der;
    (void)bundle.GetPKCS7(der);
    STACK_OF(X509)* own = nullptr;
    (void)bundle.GetX509Stack(own);
    STACK_OF(X509)* copies = nullptr;
    if (bundle.GetX509StackAlloc(copies) == 0 && copies != nullptr)
        sk_X509_pop_free(copies, X509_free);

    std::list<std::vector<unsigned char>> certificates;
    if (bundle.GetDERCertList(certificates) != 0)
        return 0;
    std::list<CCertificate*> opened;
    for (const std::vector<unsigned char>& certificate : certificates) {
        long result = 0;
        COpenSSLCertificate* object = new COpenSSLCertificate(result);
        if (object->Open(static_cast<unsigned int>(certificate.size()), certificate.data()) != 0) {
            delete object;
            continue;
        }
        opened.push_back(object);
    }
    if (opened.size() == certificates.size()) {
        long result = 0;
        CCertPKCS7 rebuilt(result, opened);
        std::list<std::vector<unsigned char>> again;
        if (result != 0 || rebuilt.GetDERCertList(again) != 0 || again != certificates)
            std::abort();
    }
    for (CCertificate* object : opened)
        delete object;
    return 0;
}
