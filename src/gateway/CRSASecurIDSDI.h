// The interface to the RSA SecurID software-token library. This system never
// loads that library: the token software is always unavailable, so every
// operation that would ask the token for a code fails with
// RSASECURIDSDI_ERROR_DLL_UNAVAILABLE and token pages are answered by the
// user. Codes and PIN are wiped before reuse and on destruction. The cancel
// flag is guarded by the object's lock; everything else runs on the
// connection manager's thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

#include "CManualLock.h"
#include "SecureString.h"

class CRSASecurIDSDI {
public:
    explicit CRSASecurIDSDI(long& result);
    virtual ~CRSASecurIDSDI();
    CRSASecurIDSDI(const CRSASecurIDSDI&) = delete;
    CRSASecurIDSDI& operator=(const CRSASecurIDSDI&) = delete;

    bool IsTokenSoftwareAvailable() const { return false; }
    long GenerateCodes(const std::string& pin, bool next);
    // Copies the current passcode (true) or token code (false); 0.
    long GetCode(bool passcode, std::string& code);
    long GetNextCode(bool passcode, std::string& code);
    void RequestCancel();
    void ResetRequestCancel();
    bool isRequestCanceled();
    long getTokenTime() const { return m_tokenTimeOffset; }
    long setTokenTime(long offsetSeconds);
    long advanceTokenTime(unsigned int seconds);
    long resetTokenTime();
    long StartDLL();
    void StopDLL();
    long GetCodes();
    void GetErrorInfo();
    void SecureZeroCodes();
    void SecureZeroPIN();

    // Passcodes already used, with the time of use; shared by all instances.
    static std::map<std::string, time_t> m_PasscodeMap;

private:
    SecureString<std::string> m_passcode;
    SecureString<std::string> m_nextPasscode;
    SecureString<std::string> m_tokencode;
    SecureString<std::string> m_nextTokencode;
    SecureString<std::string> m_pin;
    void* m_tokenService;
    long m_lastTokenError;
    std::string m_lastTokenErrorText;
    long m_tokenTimeOffset;
    time_t m_codesTime;
    bool m_started;
    bool m_tokenServiceMode;
    bool m_libraryAvailable;
    bool m_cancelRequested;
    CManualLock m_cancelLock;
};
