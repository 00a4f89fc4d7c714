/*
 * Wraps one CCertificate and runs lookups, imports, validity checks, signing and
 * information-record filling on it, logging each failed call. The constructors open a certificate
 * by thumbprint, import PKCS#12 bytes or adopt a caller's certificate. m_borrowed marks the last
 * case, so the destructor frees only what was opened or imported here. Store access goes through
 * one CCertHelper that getCertHelperInstance builds on first use from the login name and the local
 * policy; later calls reuse it. Many methods store their status in m_lastResult, which
 * GetLastResult exposes.
 */
#include "CertObj.h"

#include <pwd.h>
#include <unistd.h>

#include <ctime>
#include <sstream>

#include "CAppLog.h"
#include "CCertHelper.h"
#include "CCertificate.h"
#include "CCertificateInfoTlv.h"
#include "LocalTQPolicyInfo.h"
#include "PreferenceBase.h"
#include "PreferenceMgr.h"
#include "PreferenceTypes.h"
#include "ReturnCodes.h"
#include "lBase64.h"

#define LOG_E(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)
// The return-code shorthands cast to unsigned int so that int64_t and unsigned long results can
// share one logging call.
#define LOG_RC_E(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(rc))
#define LOG_RC_W(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_WARNING, (callee), static_cast<unsigned int>(rc))

namespace {


// Looks up the account name of the real user ID with the reentrant getpwuid_r and a 4096-byte
// stack buffer. A failed call, a missing entry, a record too large for the buffer or a null name
// all give an empty string.
std::string loginName()
{
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        return found->pw_name;
    }
    return "";
}

}  // namespace

// Only CertTypeClient triggers a lookup, and that lookup builds the store helper as a side effect;
// other types leave the certificate null and m_lastResult at 0.
CertObj::CertObj(std::string thumbprint, CertType type, bool flag)
    : m_pCertHelper(nullptr),
      m_certType(type),
      m_flag(flag),
      m_pCertificate(nullptr),
      m_borrowed(false),
      m_lastResult(0)
{
    if (type == CertTypeClient) {
        CCertHelper* helper = getCertHelperInstance();
        m_lastResult = static_cast<int64_t>(helper->OpenClientCertificate(thumbprint, m_pCertificate, CERT_STORE_ALL));
        if (m_lastResult != 0) {
            VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CCertHelper::OpenClientCertificate",
                           static_cast<unsigned int>(m_lastResult), "Failed lookup of client certificate.");
        }
    }
}

// m_borrowed tells the destructor to leave this certificate alone; no helper is made until a
// method needs one.
CertObj::CertObj(CCertificate* certificate, CertType type, bool flag)
    : m_pCertHelper(nullptr),
      m_certType(type),
      m_flag(flag),
      m_pCertificate(certificate),
      m_borrowed(true),
      m_lastResult(0)
{
}

CertObj::CertObj(unsigned char* pkcs12, unsigned int length, std::string& password, std::string& storePassword,
                 unsigned int storeTypes)
    : m_pCertHelper(nullptr),
      m_certType(CertTypeClient),
      m_flag(false),
      m_pCertificate(nullptr),
      m_borrowed(false),
      m_lastResult(0)
{
    CCertHelper* helper = getCertHelperInstance();
    m_lastResult = static_cast<int64_t>(
        helper->ImportPKCS12(length, pkcs12, password, storePassword, m_pCertificate, storeTypes));
    if (m_lastResult != 0) {
        LOG_RC_E("CCertHelper::ImportPKCS12", m_lastResult);
    }
}

// The helper is always owned and deleted here, but the certificate is deleted only when it was
// opened or imported by this object.
CertObj::~CertObj()
{
    delete m_pCertHelper;
    if (!m_borrowed) {
        delete m_pCertificate;
    }
}

// The cached helper is returned when present, so the login name and the policy are read only on
// the first call.
CCertHelper* CertObj::getCertHelperInstance()
{
    if (m_pCertHelper != nullptr) {
        return m_pCertHelper;
    }
    const std::string login = loginName();
    // An empty login is only logged; it is still passed to the helper below.
    if (login.empty()) {
        LOG_E("failed to get login name");
    }
    // If the preference manager is missing or the policy read fails, policy keeps whatever
    // exclusion mask its default construction gives.
    LocalTQPolicyInfo policy;
    if (PreferenceMgr* preferences = PreferenceMgr::acquireInstance()) {
        unsigned long rc = preferences->getLocalPolicyInfo(policy);
        if (rc != 0) {
            LOG_RC_E("PreferenceMgr::getLocalPolicyInfo", rc);
        }
        // The instance is released on the path that acquired it.
        preferences->releaseInstance();
    } else {
        LOG_RC_E("PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
    }
    long result = 0;
    // Complementing the exclusion mask sets every store bit that is not excluded, which gives the
    // helper its allowed stores.
    m_pCertHelper = new CCertHelper(result, ~policy.ExcludeCertStores(), login);
    // A constructor failure is recorded in m_lastResult, but the helper is still kept and
    // returned, so later calls reuse it instead of trying again.
    if (result != 0) {
        LOG_RC_E("CCertHelper::CCertHelper", result);
        m_lastResult = result;
    }
    return m_pCertHelper;
}

std::string& CertObj::getCertThumbprint()
{
    // The thumbprint is computed only while the cache is empty and a certificate exists. Without a
    // certificate an empty string comes back, and the next call tries again.
    std::string& cache = m_thumbprint;
    if (cache.empty() && m_pCertificate != nullptr) {
        std::string text;
        m_lastResult = static_cast<int64_t>(m_pCertificate->GetFingerprint(text, HASH_ALG_SHA1));
        if (m_lastResult != 0) {
            LOG_RC_E("CCertificate::GetFingerprint", m_lastResult);
        }
        // The text goes into the secure cache and the temporary is then wiped, so no plain copy
        // lingers. If a failed fingerprint leaves the cache empty, the next call recomputes it.
        m_thumbprint = SecureString<std::string>(text);
        SecureString<std::string>::Reset(text);
    }
    return m_thumbprint;
}

void* CertObj::getCertificateContext()
{
    return nullptr;
}

CCertificate* CertObj::getClientCertificate() const
{
    return m_pCertificate;
}

bool CertObj::isCertificateValid()
{
    if (m_pCertificate == nullptr) {
        return false;
    }
    // getDaysUntilExpired also returns -1 when properties cannot be read, so an unreadable
    // certificate is treated as expired.
    if (getDaysUntilExpired() < 0) {
        // The details are built only when verbose level 3 is on for the certificate component,
        // because toString reads the properties again.
        const std::string component = CAppLog::IsLogVerboseMessage(kCertificateComponent, 3);
        if (!component.empty()) {
            CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_TRACE, component, 3,
                                       "Certificate is expired. Details: %s", toString().c_str());
        }
        return false;
    }
    // Starting from PreferenceEnabled means the PIN is cleared when no preference manager exists
    // or the preference is not a valid one.
    std::string clearPin = PreferenceBase::PreferenceEnabled;
    if (PreferenceMgr* preferences = PreferenceMgr::acquireInstance()) {
        if (PreferenceBase::isValidPreference(ClearSmartcardPin)) {
            unsigned long rc = preferences->getPreferenceValue(ClearSmartcardPin, clearPin);
            if (rc != 0) {
                LOG_RC_E("PreferenceMgr::getPreferenceValue", rc);
            }
        }
        preferences->releaseInstance();
    } else {
        LOG_RC_E("PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
    }
    if (clearPin == PreferenceBase::PreferenceEnabled) {
        // Passing null to SetPassword drops the cached PIN; the method still returns true
        // afterwards.
        m_pCertificate->SetPassword(nullptr);
    }
    return true;
}

int64_t CertObj::getDaysUntilExpired()
{
    if (m_pCertificate == nullptr) {
        return -1;
    }
    CERT_PROPERTIES* properties = nullptr;
    // This overwrites m_lastResult, so isCertificateValid and toString callers also change what
    // GetLastResult reports.
    m_lastResult = static_cast<int64_t>(m_pCertificate->GetProperties(properties));
    if (m_lastResult != 0 || properties == nullptr) {
        LOG_RC_W("CCertificate::GetProperties", m_lastResult);
        return -1;
    }
    // Integer division rounds down. With notAfter 90000 seconds ahead the result is 1, and with
    // 80000 seconds ahead it is 0. Once notAfter equals or passes now the result is -1, the same
    // as a read failure.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const int64_t notAfter = properties->notAfter;
    // Properties are freed before the arithmetic because only notAfter is still needed.
    m_pCertificate->FreeProperties(properties);
    return notAfter > now ? (notAfter - now) / 86400 : -1;
}

// Feeds log messages. A failed property read gives a fixed text rather than an empty one and
// leaves its code in m_lastResult.
std::string CertObj::toString()
{
    if (m_pCertificate == nullptr) {
        return "";
    }
    CERT_PROPERTIES* properties = nullptr;
    m_lastResult = static_cast<int64_t>(m_pCertificate->GetProperties(properties));
    if (m_lastResult != 0 || properties == nullptr) {
        return "Failed getting properties";
    }
    std::string text = "Subject Name: " + properties->subject + "\nIssuer Name : " + properties->issuer +
                       "\nStore : " + m_pCertificate->GetStoreTypeText();
    m_pCertificate->FreeProperties(properties);
    return text;
}

// Unlike the other property readers, this one keeps its status in a local and leaves m_lastResult
// unchanged.
VPNError CertObj::getCertificateError()
{
    if (m_pCertificate == nullptr) {
        return VPNErrorCertificate;
    }
    CERT_PROPERTIES* properties = nullptr;
    unsigned long rc = m_pCertificate->GetProperties(properties);
    if (rc != 0 || properties == nullptr) {
        LOG_RC_E("CCertificate::GetProperties", rc);
        if (properties != nullptr) {
            m_pCertificate->FreeProperties(properties);
        }
        return VPNErrorCertificate;
    }
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    VPNError error = VPNErrorNone;
    // Both comparisons are strict, so a time exactly equal to notBefore or notAfter still counts
    // as valid.
    if (now < properties->notBefore) {
        error = VPNErrorClientCertificateNotYetValid;
    } else if (now > properties->notAfter) {
        error = VPNErrorClientCertificateExpired;
    }
    m_pCertificate->FreeProperties(properties);
    return error;
}

unsigned long CertObj::isSmartCardCert(bool& fromSmartcard)
{
    // fromSmartcard is reset first, so a missing certificate reads as not from a smartcard with
    // result 0.
    fromSmartcard = false;
    if (m_pCertificate == nullptr) {
        return 0;
    }
    unsigned long rc = m_pCertificate->FromSmartcard(fromSmartcard);
    if (rc != 0) {
        LOG_RC_E("CCertificate::FromSmartcard", rc);
    }
    return rc;
}

std::string CertObj::getStoreText()
{
    return m_pCertificate != nullptr ? m_pCertificate->GetStoreTypeText() : std::string();
}

// Compares the wrapped pointers, not certificate contents, so two objects that each opened their
// own certificate compare unequal.
bool CertObj::operator==(const CertObj& other) const
{
    return m_pCertificate == other.m_pCertificate;
}

// The PIN is kept in m_pin and the by-value parameter is wiped. Without a certificate the PIN is
// only stored; otherwise the certificate receives m_pin's character buffer.
void CertObj::setCertPin(std::string pin)
{
    m_pin = SecureString<std::string>(pin);
    SecureString<std::string>::Reset(pin);
    if (m_pCertificate != nullptr) {
        m_pCertificate->SetPassword(m_pin.c_str());
    }
}

unsigned int CertObj::GetStoreType()
{
    // Without a certificate the store type reads as 0.
    return m_pCertificate != nullptr ? m_pCertificate->GetStoreType() : 0;
}

unsigned long CertObj::HashAndSignData(const std::vector<unsigned char>& data, std::vector<unsigned char>& signature,
                                       eHashAlg hash)
{
    if (m_pCertificate == nullptr) {
        LOG_RC_E("CertObj::HashAndSignData", CERTIFICATE_ERROR_NULL_POINTER);
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    // Two-pass sizing: the first call passes a null buffer to learn the signature length. For
    // example, a first answer of CERTIFICATE_ERROR_INSUFFICIENT_BUFFER with length 256 resizes
    // signature to 256 bytes and the second call writes into it. A smaller length reported back,
    // say 255, then trims the vector.
    unsigned int length = 0;
    unsigned long rc = m_pCertificate->HashAndSignData(data.data(), static_cast<unsigned int>(data.size()), nullptr,
                                                       length, hash, RSA_PADDING_PKCS1);
    bool done = false;
    // Any status other than success or a too-small buffer ends the method with that code.
    if (rc == CERTIFICATE_ERROR_INSUFFICIENT_BUFFER) {
        signature.resize(length);
    } else if (rc == 0) {
        done = true;
    } else {
        LOG_RC_E("CCertificate::HashAndSignData", rc);
        return rc;
    }
    // The second call is skipped only when the first one succeeded and reported zero length.
    if (!done || length != 0) {
        rc = m_pCertificate->HashAndSignData(data.data(), static_cast<unsigned int>(data.size()),
                                             signature.empty() ? nullptr : signature.data(), length, hash,
                                             RSA_PADDING_PKCS1);
        if (rc != 0) {
            LOG_RC_E("CCertificate::HashAndSignData", rc);
            return rc;
        }
    }
    // The vector is only shrunk here, never grown.
    if (length < signature.size()) {
        signature.resize(length);
    }
    return 0;
}

// Fills info from the certificate. When withChain is set, it reads back the thumbprint just
// stored, asks the helper for that certificate's chain as PKCS#7 bytes and stores them into info
// too. Each step stops at its first failure and returns that code.
unsigned long CertObj::GetCertificateInfo(CCertificateInfoTlv& info, bool withChain)
{
    if (m_pCertificate == nullptr) {
        LOG_RC_E("CCertificate is NULL", CERTIFICATE_ERROR_NOT_INITIALIZED);
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    unsigned long rc = m_pCertificate->GetCertificateInfo(info);
    if (rc != 0) {
        LOG_RC_E("CCertificate::GetCertificateInfo", rc);
        return rc;
    }
    if (!withChain) {
        return 0;
    }
    std::string thumbprint;
    rc = static_cast<unsigned long>(info.GetThumbprint(thumbprint));
    if (rc != 0) {
        LOG_RC_E("CCertificateInfoTlv::GetThumbprint", rc);
        return rc;
    }
    std::vector<unsigned char> pkcs7;
    // This may build the store helper on first use.
    rc = getCertHelperInstance()->GetCertPKCS7(thumbprint, pkcs7);
    if (rc != 0) {
        LOG_RC_E("CCertHelper::GetCertPKCS7", rc);
        return rc;
    }
    rc = static_cast<unsigned long>(info.SetCertPKCS7(pkcs7));
    if (rc != 0) {
        LOG_RC_E("CCertificateInfoTlv::SetCertPKCS7", rc);
    }
    return rc;
}

// Starts from the basic record, so withChain decides whether a chain is present. It then adds the
// multiple-certificate fields and a Base64 copy of the chain.
unsigned long CertObj::GetCertificateInfo(CCertificateInfoTlv& info, const std::string& store,
                                          const std::string& hashAlgorithm, const std::string& signatureBase64,
                                          bool withChain)
{
    if (m_pCertificate == nullptr) {
        LOG_RC_E("CCertificate is NULL", CERTIFICATE_ERROR_NOT_INITIALIZED);
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    unsigned long rc = GetCertificateInfo(info, withChain);
    if (rc != 0) {
        LOG_RC_E("CertObj::GetCertificateInfo", rc);
        return rc;
    }
    // Each entry pairs a setter with its value and the name logged on failure. The setters run in
    // table order, and the first nonzero result is returned without running the rest.
    struct Step {
        const char* name;
        long (CCertificateInfoTlv::*set)(const std::string&);
        const std::string& value;
    };
    // The format is always pkcs7; it is a named local so that a Step can hold a reference to it.
    const std::string format = "pkcs7";
    const Step steps[] = {
        {"CCertificateInfoTlv::SetCertAuthSignatureHashAlg", &CCertificateInfoTlv::SetCertAuthSignatureHashAlg,
         hashAlgorithm},
        {"CCertificateInfoTlv::SetCertStoreMultiCertAuth", &CCertificateInfoTlv::SetCertStoreMultiCertAuth, store},
        {"CCertificateInfoTlv::SetCertAuthSignatureBase64", &CCertificateInfoTlv::SetCertAuthSignatureBase64,
         signatureBase64},
        {"CCertificateInfoTlv::SetCertFormat", &CCertificateInfoTlv::SetCertFormat, format},
    };
    for (const Step& step : steps) {
        rc = static_cast<unsigned long>((info.*step.set)(step.value));
        if (rc != 0) {
            LOG_RC_E(step.name, rc);
            return rc;
        }
    }
    std::vector<unsigned char> pkcs7;
    info.GetCertPKCS7(pkcs7);  // empty without the chain
    std::istringstream in(std::string(pkcs7.begin(), pkcs7.end()));
    std::ostringstream out;
    // Lines are wrapped at 64 characters. With no chain the stream stays empty, so an empty Base64
    // text is stored.
    if (!pkcs7.empty()) {
        lBase64::Encode(in, out, 64);
    }
    rc = static_cast<unsigned long>(info.SetCertBase64(out.str()));
    if (rc != 0) {
        LOG_RC_E("CCertificateInfoTlv::SetCertBase64", rc);
    }
    return rc;
}
