#include "CSingletonObfuscationMgr.h"

#include "CAppLog.h"
#include "ReturnCodes.h"

// Both statics are read and written only while classLock() is held.
CSingletonObfuscationMgr* CSingletonObfuscationMgr::sm_pInstance = nullptr;
unsigned int CSingletonObfuscationMgr::sm_uiAcquisitionCount = 0;

// The function-local static is created on the first call, with initialisation that C++11 makes
// thread-safe, so callers need not run in any set order.
CManualLock& CSingletonObfuscationMgr::classLock()
{
    // Never destroyed: releases may run from other objects' destructors at exit.
    static CManualLock* lock = new CManualLock(500);
    return *lock;
}

// Failure is reported through result, which the base constructor fills in, not by throwing.
CSingletonObfuscationMgr::CSingletonObfuscationMgr(long& result, bool unused)
    : CObfuscationMgr(result, unused), m_instanceLock(500)
{
}

CSingletonObfuscationMgr::CSingletonObfuscationMgr(long& result, const unsigned char* publicKeyDer,
                                                   unsigned int length, bool unused)
    : CObfuscationMgr(result, publicKeyDer, length, unused), m_instanceLock(500)
{
}

// releaseInstance deletes while holding the class lock, so the lock order is class lock first,
// then instance lock; the forwarding methods never take the class lock, so that order is never
// reversed.
CSingletonObfuscationMgr::~CSingletonObfuscationMgr()
{
    m_instanceLock.Lock();
    m_instanceLock.Unlock();
}

unsigned long CSingletonObfuscationMgr::createSingletonInstance(CSingletonObfuscationMgr*& out,
                                                                const unsigned char* publicKeyDer,
                                                                unsigned int length, bool unused)
{
    // Holding the class lock across the check and the registration stops two concurrent creators
    // from both passing the check.
    CManualLockGuard hold(classLock());
    out = nullptr;
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0)
        return OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED;

    long result = 0;
    // Example: a non-null key with length 0 takes the own-key-pair constructor.
    if (publicKeyDer != nullptr && length != 0)
        out = new CSingletonObfuscationMgr(result, publicKeyDer, length, unused);
    else
        out = new CSingletonObfuscationMgr(result, unused);
    // The failed object stays in out unregistered; passing it to releaseInstance deletes it at
    // once because it is not sm_pInstance.
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CSingletonObfuscationMgr::CSingletonObfuscationMgr",
                   static_cast<unsigned int>(result));
        return static_cast<unsigned long>(result);
    }
    sm_pInstance = out;
    sm_uiAcquisitionCount = 1;
    return 0;
}

CSingletonObfuscationMgr* CSingletonObfuscationMgr::acquireInstance()
{
    CManualLockGuard hold(classLock());
    // With no registered instance, nothing is counted, so a null result needs no matching release.
    if (sm_pInstance != nullptr)
        ++sm_uiAcquisitionCount;
    return sm_pInstance;
}

unsigned long CSingletonObfuscationMgr::releaseInstance(CSingletonObfuscationMgr* instance)
{
    if (instance == nullptr)
        return 0;
    CManualLockGuard hold(classLock());
    if (instance != sm_pInstance) {
        delete instance;
        return 0;
    }
    // The zero guard keeps an extra release from wrapping the count. Example: count 2 needs two
    // releases, 2 to 1 and then 1 to 0, and only the second clears the pointer and deletes.
    // Because the pointer is cleared under the lock, any acquire that follows sees null.
    if (sm_uiAcquisitionCount != 0)
        --sm_uiAcquisitionCount;
    if (sm_uiAcquisitionCount == 0) {
        sm_pInstance = nullptr;
        delete instance;
    }
    return 0;
}

unsigned long CSingletonObfuscationMgr::SetPublicKey(const unsigned char* der, unsigned int length)
{
    // The lock covers only this one base call, so a sequence such as SetActiveSymmetricKey
    // followed by SymmetricEncrypt is not atomic: another thread may change the keys between the
    // two calls.
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::SetPublicKey(der, length);
}

unsigned long CSingletonObfuscationMgr::PublicEncrypt(const unsigned char* in, unsigned int inLength,
                                                      unsigned char* out, unsigned int& outLength)
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::PublicEncrypt(in, inLength, out, outLength);
}

unsigned long CSingletonObfuscationMgr::PrivateDecrypt(const unsigned char* in, unsigned int inLength,
                                                       unsigned char* out, unsigned int& outLength)
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::PrivateDecrypt(in, inLength, out, outLength);
}

unsigned long CSingletonObfuscationMgr::GetPublicKey(unsigned char*& buffer, unsigned int& length)
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::GetPublicKey(buffer, length);
}

unsigned long CSingletonObfuscationMgr::GenerateNewKeyPair()
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::GenerateNewKeyPair();
}

unsigned long CSingletonObfuscationMgr::GenerateSymmetricKey(unsigned int& keyRef)
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::GenerateSymmetricKey(keyRef);
}

unsigned long CSingletonObfuscationMgr::GetEncrKeyData(unsigned char* out, unsigned int& outLength,
                                                       unsigned int keyRef)
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::GetEncrKeyData(out, outLength, keyRef);
}

unsigned long CSingletonObfuscationMgr::AddEncrSymmetricKey(const unsigned char* block, unsigned int length,
                                                            unsigned int& keyRef)
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::AddEncrSymmetricKey(block, length, keyRef);
}

unsigned long CSingletonObfuscationMgr::RemoveSymmetricKey(unsigned int keyRef)
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::RemoveSymmetricKey(keyRef);
}

unsigned long CSingletonObfuscationMgr::DeleteSymmetricKeys()
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::DeleteSymmetricKeys();
}

unsigned long CSingletonObfuscationMgr::SetActiveSymmetricKey(unsigned int keyRef)
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::SetActiveSymmetricKey(keyRef);
}

unsigned long CSingletonObfuscationMgr::SymmetricEncrypt(const unsigned char* in, unsigned int length,
                                                         ObfuscatedData*& record)
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::SymmetricEncrypt(in, length, record);
}

unsigned long CSingletonObfuscationMgr::SymmetricDecrypt(const ObfuscatedData* record, unsigned char* out,
                                                         unsigned int& outLength)
{
    CManualLockGuard hold(m_instanceLock);
    return CObfuscationMgr::SymmetricDecrypt(record, out, outLength);
}
