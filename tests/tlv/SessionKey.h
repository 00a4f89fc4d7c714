// Test helper: the process-wide obfuscation key manager with one session key,
// so that messages built with CDataCrypt::CreateDataCrypt obfuscate for real.
#pragma once

#include "CSingletonObfuscationMgr.h"

class SessionKey {
public:
    SessionKey()
    {
        if (CSingletonObfuscationMgr::createSingletonInstance(m_mgr, nullptr, 0, false) == 0) {
            unsigned int keyRef = 0;
            m_ready = m_mgr->GenerateSymmetricKey(keyRef) == 0;
        }
    }
    ~SessionKey()
    {
        if (m_mgr != nullptr) {
            CSingletonObfuscationMgr::releaseInstance(m_mgr);
        }
    }
    SessionKey(const SessionKey&) = delete;
    SessionKey& operator=(const SessionKey&) = delete;
    bool ready() const { return m_ready; }

private:
    CSingletonObfuscationMgr* m_mgr = nullptr;
    bool m_ready = false;
};
