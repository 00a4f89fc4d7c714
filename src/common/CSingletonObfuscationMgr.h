// The process-wide obfuscation manager: counted acquisitions, every key and
// cipher operation under the instance lock, so the IPC thread and the
// connection-manager thread may use it at the same time. The record helpers
// need no lock. Results are OBFUSCATIONMGR codes.
#pragma once

#include "CManualLock.h"
#include "CObfuscationMgr.h"

class CSingletonObfuscationMgr : private CObfuscationMgr {
public:
    using CObfuscationMgr::NEWEST_KEY_REF;

    // Creates the instance on the peer's public key (non-null and length > 0)
    // or with an own key pair; out is the new object whatever its result. On
    // success it is registered with one acquisition (the creator's); on
    // failure it is not, and releaseInstance deletes it. While an instance or
    // an acquisition exists: OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED, out null.
    static unsigned long createSingletonInstance(CSingletonObfuscationMgr*& out, const unsigned char* publicKeyDer,
                                                 unsigned int length, bool unused);
    // The registered instance with one more acquisition, or null.
    static CSingletonObfuscationMgr* acquireInstance();
    // Gives one acquisition back; the last one deletes the instance. Any other
    // non-null object is deleted at once.
    static unsigned long releaseInstance(CSingletonObfuscationMgr* instance);

    unsigned long SetPublicKey(const unsigned char* der, unsigned int length);
    unsigned long PublicEncrypt(const unsigned char* in, unsigned int inLength, unsigned char* out,
                                unsigned int& outLength);
    unsigned long PrivateDecrypt(const unsigned char* in, unsigned int inLength, unsigned char* out,
                                 unsigned int& outLength);
    // Writes into buffer as CObfuscationMgr::GetPublicKey; nothing is allocated.
    unsigned long GetPublicKey(unsigned char*& buffer, unsigned int& length);
    unsigned long GenerateNewKeyPair();
    unsigned long GenerateSymmetricKey(unsigned int& keyRef);
    unsigned long GetEncrKeyData(unsigned char* out, unsigned int& outLength, unsigned int keyRef);
    unsigned long AddEncrSymmetricKey(const unsigned char* block, unsigned int length, unsigned int& keyRef);
    unsigned long RemoveSymmetricKey(unsigned int keyRef);
    unsigned long DeleteSymmetricKeys();
    unsigned long SetActiveSymmetricKey(unsigned int keyRef);
    unsigned long SymmetricEncrypt(const unsigned char* in, unsigned int length, ObfuscatedData*& record);
    unsigned long SymmetricDecrypt(const ObfuscatedData* record, unsigned char* out, unsigned int& outLength);

    using CObfuscationMgr::DeserializeToObfuscatedData;
    using CObfuscationMgr::FreeObfuscatedData;
    using CObfuscationMgr::SerializeObfuscatedData;

private:
    CSingletonObfuscationMgr(long& result, bool unused);
    CSingletonObfuscationMgr(long& result, const unsigned char* publicKeyDer, unsigned int length, bool unused);
    // Lets an operation in progress finish before the keys go.
    ~CSingletonObfuscationMgr() override;

    static CManualLock& classLock();

    CManualLock m_instanceLock;

    static CSingletonObfuscationMgr* sm_pInstance;
    static unsigned int sm_uiAcquisitionCount;
};
