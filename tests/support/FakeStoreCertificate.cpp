/*
 * Overrides three members of COpenSSLCertificate. The store type is the one given at construction,
 * a password call only records whether one was passed, and a deletion adds one to the owning
 * store's counter.
 */
#include "support/FakeStoreCertificate.h"

#include "ReturnCodes.h"
#include "support/FakeCertStore.h"

FakeStoreCertificate::FakeStoreCertificate(long& result, unsigned int storeType, FakeCertStore* store)
    : COpenSSLCertificate(result), m_fakeStoreType(storeType), m_store(store)
{
}

unsigned long FakeStoreCertificate::SetPassword(const char* password)
{
    m_passwordSet = password != nullptr;
    return 0;
}

unsigned long FakeStoreCertificate::DeleteFromStore()
{
    if (m_store == nullptr) {
        return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
    }
    ++m_store->deletions;
    return 0;
}
