/*
 * Keeps token codes and a PIN for a software token whose library flag starts false and is not set
 * true by any method here. StartDLL, and through it GetCodes, GetNextCode, GenerateCodes and
 * setTokenTime, therefore fail with RSASECURIDSDI_ERROR_DLL_UNAVAILABLE. Code and PIN strings are
 * wiped through SecureString before reuse and at destruction. The cancel flag is read and written
 * only under m_cancelLock.
 */
#include "CRSASecurIDSDI.h"

#include "CAppLog.h"
#include "ReturnCodes.h"

std::map<std::string, time_t> CRSASecurIDSDI::m_PasscodeMap;

CRSASecurIDSDI::CRSASecurIDSDI(long& result)
    : m_tokenService(nullptr),
      m_lastTokenError(0),
      m_tokenTimeOffset(0),
      m_codesTime(0),
      m_started(false),
      m_tokenServiceMode(true),
      m_libraryAvailable(false),
      m_cancelRequested(false),
      m_cancelLock(500)
{
    result = 0;
}

CRSASecurIDSDI::~CRSASecurIDSDI()
{
    SecureZeroCodes();
    SecureZeroPIN();
    // Puts the token clock back to offset 0; with an offset still set this goes through
    // setTokenTime, which needs StartDLL, so a failure is only logged.
    const long rc = resetTokenTime();
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CRSASecurIDSDI::resetTokenTime", rc);
    StopDLL();
}

long CRSASecurIDSDI::StartDLL()
{
    // A second call after a success returns 0 without checking the library again.
    if (m_started)
        return 0;
    if (!m_libraryAvailable)
        return RSASECURIDSDI_ERROR_DLL_UNAVAILABLE;
    m_started = true;
    return 0;
}

void CRSASecurIDSDI::StopDLL()
{
    if (!m_started)
        return;
    m_started = false;
}

long CRSASecurIDSDI::GetCodes()
{
    const long rc = StartDLL();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CRSASecurIDSDI::StartDLL", rc);
        return rc;
    }
    m_codesTime = time(nullptr);
    return 0;
}

void CRSASecurIDSDI::GetErrorInfo()
{
    m_lastTokenError = 0;
    m_lastTokenErrorText.clear();
}

long CRSASecurIDSDI::GenerateCodes(const std::string& pin, bool)
{
    // Wipes the previous PIN before storing the new one; the result is GetCodes's.
    SecureZeroPIN();
    m_pin = pin;
    return GetCodes();
}

long CRSASecurIDSDI::GetCode(bool passcode, std::string& code)
{
    code = passcode ? static_cast<const std::string&>(m_passcode) : static_cast<const std::string&>(m_tokencode);
    return 0;
}

long CRSASecurIDSDI::GetNextCode(bool passcode, std::string& code)
{
    // Refreshes through GetCodes first; on failure code is left as it was.
    const long rc = GetCodes();
    if (rc != 0)
        return rc;
    code = passcode ? static_cast<const std::string&>(m_nextPasscode)
                    : static_cast<const std::string&>(m_nextTokencode);
    return 0;
}

void CRSASecurIDSDI::RequestCancel()
{
    m_cancelLock.Lock();
    m_cancelRequested = true;
    m_cancelLock.Unlock();
}

void CRSASecurIDSDI::ResetRequestCancel()
{
    m_cancelLock.Lock();
    m_cancelRequested = false;
    m_cancelLock.Unlock();
}

bool CRSASecurIDSDI::isRequestCanceled()
{
    m_cancelLock.Lock();
    const bool canceled = m_cancelRequested;
    m_cancelLock.Unlock();
    return canceled;
}

long CRSASecurIDSDI::setTokenTime(long offsetSeconds)
{
    const long rc = StartDLL();
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CRSASecurIDSDI::StartDLL", rc);
        return rc;
    }
    // The offset is stored only after StartDLL succeeds, so a failure keeps the old offset.
    m_tokenTimeOffset = offsetSeconds;
    return 0;
}

long CRSASecurIDSDI::advanceTokenTime(unsigned int seconds)
{
    // Relative to the current offset: with offset 30, advancing 15 asks setTokenTime for 45.
    return setTokenTime(m_tokenTimeOffset + static_cast<long>(seconds));
}

long CRSASecurIDSDI::resetTokenTime()
{
    // An untouched clock skips StartDLL entirely, so destroying a fresh object reports no error.
    if (m_tokenTimeOffset == 0)
        return 0;
    return setTokenTime(0);
}

void CRSASecurIDSDI::SecureZeroCodes()
{
    SecureString<std::string>::Reset(m_passcode);
    SecureString<std::string>::Reset(m_nextPasscode);
    SecureString<std::string>::Reset(m_tokencode);
    SecureString<std::string>::Reset(m_nextTokencode);
}

void CRSASecurIDSDI::SecureZeroPIN()
{
    SecureString<std::string>::Reset(m_pin);
}
