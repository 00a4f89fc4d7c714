// Test helper: a concrete certificate store that holds nothing and refuses
// what it cannot do; tests override the slots they need.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "CCertStore.h"
#include "ReturnCodes.h"

// Stubs every CCertStore slot this class overrides so the store can be built in tests. Enumeration
// and adding or clearing verification certificates return 0 and change nothing, and the two
// lookups report false. Opening, chaining, server verification and both imports return
// CERTSTORE_ERROR_NOT_IMPLEMENTED. The store is constructed as a CERT_STORE_FILE_USER store, and
// pins() gives tests read-only access to the base class's certificate pin list.
class TestCertStore : public CCertStore {
public:
    using CCertStore::OpenCertificate;

    TestCertStore() : CCertStore(CERT_STORE_FILE_USER) {}

    // Reports success without touching the list, so callers see an empty store.
    unsigned long Enumerate(eCertType, std::list<CCertificate*>&) override { return 0; }
    unsigned long OpenCertificate(unsigned int, const unsigned char*, CCertificate*&) override
    {
        return CERTSTORE_ERROR_NOT_IMPLEMENTED;
    }
    unsigned long GetCertChain(CCertificate*, std::list<CCertificate*>&) override
    {
        return CERTSTORE_ERROR_NOT_IMPLEMENTED;
    }
    unsigned long AddVerificationCertificate(unsigned int, const unsigned char*) override { return 0; }
    unsigned long VerifyServerCertificate(unsigned int, const unsigned char*, eCertContextID, const char*,
                                          unsigned int&, eCertVerifyRevocationType, bool) override
    {
        return CERTSTORE_ERROR_NOT_IMPLEMENTED;
    }
    unsigned long ClearVerificationCertificates() override { return 0; }
    unsigned long ImportPKCS12(unsigned int, const unsigned char*, const std::string&, const std::string&,
                               CCertificate*&) override
    {
        return CERTSTORE_ERROR_NOT_IMPLEMENTED;
    }
    unsigned long ImportCertificate(const std::vector<unsigned char>&, const std::string&, eCertType,
                                    CCertificate**) override
    {
        return CERTSTORE_ERROR_NOT_IMPLEMENTED;
    }
    // Every lookup misses, whatever the bytes or type.
    bool FindCertInStore(const std::vector<unsigned char>&, eCertType) override { return false; }
    bool ExternalVerificationNeeded() override { return false; }

    const std::list<std::string>& pins() const { return m_certificatePinList; }
};
