// A certificate of a fake certificate store (FakeCertStore): reports the
// store's type bit, records the PIN it is given and counts deletions in its store.
#pragma once

#include "COpenSSLCertificate.h"

class FakeCertStore;

class FakeStoreCertificate : public COpenSSLCertificate {
public:
    FakeStoreCertificate(long& result, unsigned int storeType, FakeCertStore* store);
    unsigned int GetStoreType() const override { return m_fakeStoreType; }
    unsigned long SetPassword(const char* password) override;
    unsigned long DeleteFromStore() override;

    bool m_passwordSet = false;

private:
    unsigned int m_fakeStoreType;
    FakeCertStore* m_store;
};
