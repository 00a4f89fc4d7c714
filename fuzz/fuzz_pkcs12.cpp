// links: vlmclient
// max-len: 16384
// Arbitrary bytes as a PKCS#12 container (a client identity from a gateway
// or an enrolment), opened under a fixed password, taken apart, stripped of
// its roots and written out again, as the client does before handing it on.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "CCertPKCS12Base.h"
#include "CCertPKCS12OpenSSL.h"
#include "CCertificate.h"
#include "CSingletonObfuscationMgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The container keeps its password enciphered under the session key.
    static const bool ready = [] {
        CSingletonObfuscationMgr* mgr = nullptr;
        unsigned int keyRef = 0;
        return CSingletonObfuscationMgr::createSingletonInstance(mgr, nullptr, 0, false) == 0 &&
               mgr->GenerateSymmetricKey(keyRef) == 0;
    }();
    if (!ready || size > 1 << 16)
        return 0;
    CCertPKCS12Base* container = nullptr;
    if (CCertPKCS12OpenSSL::Create(container, std::vector<unsigned char>(data, data + size), "fuzz") != 0 ||
        container == nullptr)
        return 0;
    std::vector<unsigned char> leaf, key, der;
    std::list<std::vector<unsigned char>> intermediates, roots;
    if (container->GetPKCS12Cracked(leaf, key, intermediates, roots) == 0) {
        bool isRoot = false;
        (void)container->IsRootCert(leaf, isRoot);
        CCertificate* certificate = nullptr;
        if (container->CreateCertificate(certificate) == 0 && certificate != nullptr) {
            if (!leaf.empty())
                (void)certificate->Open(static_cast<unsigned int>(leaf.size()), leaf.data());
            container->ReleaseCertificate(certificate);
        }
        (void)container->StripRoot();
    }
    (void)container->GetPKCS12Der(der);
    container->Release();
    return 0;
}
