/*
 * Lists, checks and manages certificates for the client API through one CCertHelper. That helper
 * is created at construction from the current login name and the stores the local policy does not
 * exclude. If it cannot be built it stays null, and every method then returns
 * CERTIFICATE_ERROR_NOT_INITIALIZED, false or an empty list. getCertList fills two owned lists:
 * the helper's client certificates, which are freed through the helper, and CertObj wrappers of
 * the valid ones, which the overloads return by copy and isClientThumbprintValid searches. Server
 * certificates are verified against pins from the preferences, and are imported to or searched in
 * stores chosen from sm_serverCertImportStoreList.
 */
#include "ApiCert.h"

#include <pwd.h>
#include <unistd.h>

#include "CAppLog.h"
#include "CCertHelper.h"
#include "CCertificate.h"
#include "CertObj.h"
#include "LocalTQPolicyInfo.h"
#include "PreferenceMgr.h"
#include "ReturnCodes.h"

#define LOG_E(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, __VA_ARGS__)
#define LOG_W(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, __VA_ARGS__)
#define LOG_I(...) VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, __VA_ARGS__)
#define LOG_RC_E(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_ERROR, (callee), static_cast<unsigned int>(rc))
#define LOG_RC_W(callee, rc) VLM_LOG_RC(Logging::IMPORTANCE_WARNING, (callee), static_cast<unsigned int>(rc))

namespace {

// Fills policy from the preferences singleton and then releases the instance. On any failure the
// error is logged and policy keeps whatever its constructor set.
void readLocalPolicy(LocalTQPolicyInfo& policy)
{
    if (PreferenceMgr* preferences = PreferenceMgr::acquireInstance()) {
        unsigned long rc = preferences->getLocalPolicyInfo(policy);
        if (rc != 0) {
            LOG_RC_E("PreferenceMgr::getLocalPolicyInfo", rc);
        }
        preferences->releaseInstance();
    } else {
        LOG_RC_E("PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
    }
}

}  // namespace

// Stores tried for server certificate import, in order of preference; OpenCertStore keeps only
// those the local policy allows.
const std::list<unsigned int> ApiCert::sm_serverCertImportStoreList = {CERT_STORE_MAC};

ApiCert::ApiCert() : m_pCertHelper(nullptr), m_serverCertImportStore(0), m_serverCertFindStores(0)
{
    OpenCertStore();
}

ApiCert::~ApiCert()
{
    deleteCertList();
    delete m_pCertHelper;
}

std::string ApiCert::getUserName()
{
    struct passwd entry;
    struct passwd* found = nullptr;
    // getpwuid_r writes the entry's strings into this buffer. A missing entry, an error such as a
    // buffer that is too small, or a null name all give an empty login name.
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        return found->pw_name;
    }
    return "";
}

void ApiCert::OpenCertStore()
{
    const std::string login = getUserName();
    LocalTQPolicyInfo policy;
    readLocalPolicy(policy);
    // Every store bit the policy does not exclude is allowed. This one mask both builds the helper
    // and filters the server stores below.
    const unsigned int allowed = ~policy.ExcludeCertStores();
    long result = 0;
    m_pCertHelper = new CCertHelper(result, allowed, login);
    if (result != 0) {
        LOG_RC_E("CCertHelper::CCertHelper", result);
        // A helper that failed is not kept, so the null checks in every other method report the
        // object as uninitialized.
        delete m_pCertHelper;
        m_pCertHelper = nullptr;
        return;
    }
    // The first allowed store in list order becomes the import store, and every allowed one is
    // searched. If policy excludes CERT_STORE_MAC, both stay 0 and the messages below are logged.
    for (unsigned int store : sm_serverCertImportStoreList) {
        if ((allowed & store) == 0) {
            continue;
        }
        if (m_serverCertImportStore == 0) {
            m_serverCertImportStore = store;
        }
        m_serverCertFindStores |= store;
    }
    if (m_serverCertImportStore == 0) {
        LOG_W("No certificate store available for server certificate import.Untrusted server certificatre import "
              "feature will not function.");
    }
    if (m_serverCertFindStores == 0) {
        LOG_E("No certificate store available to find imported server certificate.");
    }
}

void ApiCert::deleteCertList()
{
    // The helper is only set in the constructor and getCertList returns early without it, so with
    // no helper nothing was listed and there is nothing to free.
    if (m_pCertHelper == nullptr) {
        return;
    }
    for (CertObj* object : m_certObjects) {
        delete object;
    }
    m_certObjects.clear();
    // The certificates themselves go back through the helper that produced them.
    m_pCertHelper->FreeCertificates(m_clientCertificates);
}

void ApiCert::getCertList(CERT_ENTRY* filter, CCertNameList* issuers, const std::string& storeGroup,
                          ConnectProtocolType, USER_AUTH_METHOD authMethod, bool machineOnly)
{
    if (m_pCertHelper == nullptr) {
        return;
    }
    // Earlier wrappers and certificates are freed first, so any pointers returned by a previous
    // listing are no longer valid.
    deleteCertList();
    // "System" picks the machine stores, without smart cards when machineOnly is set, "Login"
    // picks the user stores and "All" picks every store. Any other group is logged and also
    // searches every store; suffix only names the stores in the count line.
    unsigned int mask = CERT_STORE_ALL;
    std::string suffix;
    if (storeGroup == "System") {
        mask = machineOnly ? CERT_STORE_MACHINE_NO_SMARTCARD_MASK : CERT_STORE_MACHINE_MASK;
        suffix = machineOnly ? " in the machine certificate store (system, vpn machine file)" : " in system stores";
    } else if (storeGroup == "Login") {
        mask = CERT_STORE_USER_MASK;
        suffix = " in user stores";
    } else if (storeGroup != "All") {
        LOG_E("Unknown certificate store type");
    }
    unsigned long rc = m_pCertHelper->GetClientCertificates(filter, issuers, m_clientCertificates, mask);
    if (rc != 0) {
        LOG_RC_E("CCertHelper::GetClientCertificates", rc);
        return;
    }
    // Keep the key types the authentication method can use.
    const eCertKeyType dropped = authMethod == USER_AUTH_METHOD_IKE_RSA     ? CERT_KEY_TYPE_ECDSA
                                 : authMethod == USER_AUTH_METHOD_IKE_ECDSA ? CERT_KEY_TYPE_RSA
                                                                            : CERT_KEY_TYPE_UNKNOWN;
    for (auto it = m_clientCertificates.begin(); it != m_clientCertificates.end();) {
        if (*it == nullptr) {
            // A null entry ends this pass, and entries after it keep every key type.
            LOG_E("NULL entry in embedded cert list");
            break;
        }
        CERT_PROPERTIES* properties = nullptr;
        rc = (*it)->GetProperties(properties);
        if (rc != 0 || properties == nullptr) {
            // A certificate whose properties cannot be read is kept.
            LOG_RC_W("CCertificate::GetProperties", rc);
            ++it;
            continue;
        }
        const bool drop = properties->keyType == dropped;
        (*it)->FreeProperties(properties);
        if (drop) {
            // A dropped certificate is deleted before it is erased, so the list never holds a
            // freed pointer.
            delete *it;
            it = m_clientCertificates.erase(it);
        } else {
            ++it;
        }
    }
    m_pCertHelper->SortCertList(m_clientCertificates);
    for (CCertificate* certificate : m_clientCertificates) {
        if (certificate == nullptr) {
            continue;
        }
        // Only valid certificates get a wrapper in m_certObjects. An invalid one is traced when
        // verbose certificate logging is on and its wrapper is deleted, while the certificate
        // stays in m_clientCertificates until the next deleteCertList.
        CertObj* object = new CertObj(certificate, CertTypeClient, false);
        if (object->isCertificateValid()) {
            m_certObjects.push_back(object);
            continue;
        }
        const std::string component = CAppLog::IsLogVerboseMessage(kCertificateComponent, 3);
        if (!component.empty()) {
            CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_TRACE, component, 3,
                                       "Ignoring invalid client certificate. Certificate details:\n %s",
                                       object->toString().c_str());
        }
        delete object;
    }
    LOG_I("Number of certificates found%s: %u", suffix.c_str(), static_cast<unsigned int>(m_certObjects.size()));
}

std::list<CertObj*> ApiCert::getCertList(CERT_ENTRY* filter, const std::string& storeGroup,
                                         ConnectProtocolType protocol, USER_AUTH_METHOD authMethod, bool machineOnly)
{
    getCertList(filter, nullptr, storeGroup, protocol, authMethod, machineOnly);
    // The copy holds the same pointers, which stay owned by this object until the next listing or
    // its destruction.
    return m_certObjects;
}

std::list<CertObj*> ApiCert::getCertList(const std::string& storeGroup)
{
    // No filter or issuer list, and both enums at zero; storeGroup alone picks the stores.
    return getCertList(nullptr, storeGroup, static_cast<ConnectProtocolType>(0), static_cast<USER_AUTH_METHOD>(0),
                       false);
}

std::list<CertObj*> ApiCert::getCertList(std::string, const std::string& storeGroup)
{
    // The first argument is not used.
    return getCertList(storeGroup);
}

unsigned long ApiCert::PromptUserToSelectCert(CertObj*&)
{
    return GLOBAL_ERROR_NOT_IMPLEMENTED;
}

bool ApiCert::isClientThumbprintValid(std::string thumbprint)
{
    if (m_pCertHelper == nullptr) {
        return false;
    }
    // Only wrappers from the latest getCertList are searched, so that call must come first, and
    // the thumbprint must match exactly.
    for (CertObj* object : m_certObjects) {
        if (object != nullptr && object->getCertThumbprint() == thumbprint) {
            return true;
        }
    }
    return false;
}

unsigned long ApiCert::VerifyServerCertificate(const std::vector<unsigned char>& pkcs7, eCertContextID context,
                                               const char* host, unsigned int& reasons,
                                               eCertVerifyRevocationType revocation, bool allowConfirm)
{
    // reasons is cleared first so an early return never leaves earlier bits in it.
    reasons = 0;
    if (m_pCertHelper == nullptr) {
        LOG_RC_E("ApiCert not initialized", CERTIFICATE_ERROR_NOT_INITIALIZED);
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    PreferenceMgr* preferences = PreferenceMgr::acquireInstance();
    if (preferences == nullptr) {
        LOG_RC_E("PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    unsigned long rc = 0;
    // Pins are looked up only for the SSL and IPsec server contexts, by host (empty when null) and
    // the matching protocol. Other contexts keep the helper's current pin list.
    if (context == CERT_CONTEXT_SSL_SERVER || context == CERT_CONTEXT_IPSEC_SERVER) {
        const ConnectProtocolType protocol =
            context == CERT_CONTEXT_SSL_SERVER ? PROTOCOL_TYPE_SSL : PROTOCOL_TYPE_IPSEC;
        const std::list<std::string> pins = preferences->GetCertificatePins(host != nullptr ? host : "", protocol);
        rc = m_pCertHelper->SetCertificatePinList(pins);
        if (rc != 0) {
            LOG_RC_E("CCertHelper::SetCertificatePinList", rc);
            // The preferences instance is released on every path before the method returns.
            preferences->releaseInstance();
            return rc;
        }
    }
    LocalTQPolicyInfo policy;
    const unsigned long policyRc = preferences->getLocalPolicyInfo(policy);
    if (policyRc != 0) {
        LOG_RC_E("PreferenceMgr::getLocalPolicyInfo", policyRc);
    }
    preferences->releaseInstance();
    rc = m_pCertHelper->VerifyServerCertificate(pkcs7, context, host, reasons, revocation, allowConfirm,
                                                CERT_STORE_MAC);
    if (rc != 0) {
        LOG_RC_E("CCertHelper::VerifyServerCertificate", rc);
    }
    return rc;
}

unsigned long ApiCert::GetServerCertificate(const std::vector<unsigned char>& pkcs7, std::vector<unsigned char>& der)
{
    if (m_pCertHelper == nullptr) {
        LOG_RC_E("ApiCert not initialized", CERTIFICATE_ERROR_NOT_INITIALIZED);
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    return m_pCertHelper->GetServerCertificate(pkcs7, der);
}

unsigned long ApiCert::GetFingerprintPKCS7(const std::vector<unsigned char>& pkcs7, std::string& thumbprint,
                                           eHashAlg hash)
{
    if (m_pCertHelper == nullptr) {
        LOG_RC_E("ApiCert not initialized", CERTIFICATE_ERROR_NOT_INITIALIZED);
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    unsigned long rc = m_pCertHelper->GetCertThumbprintPKCS7(pkcs7, thumbprint, hash);
    if (rc != 0) {
        LOG_RC_E("CCertHelper::GetCertThumbprintPKCS7", rc);
    }
    return rc;
}

unsigned long ApiCert::GetFingerprint(const std::vector<unsigned char>& der, std::string& thumbprint, eHashAlg hash)
{
    if (m_pCertHelper == nullptr) {
        LOG_RC_E("ApiCert not initialized", CERTIFICATE_ERROR_NOT_INITIALIZED);
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    unsigned long rc = m_pCertHelper->GetCertThumbprint(der, thumbprint, hash);
    if (rc != 0) {
        LOG_RC_E("CCertHelper::GetCertThumbprint", rc);
    }
    return rc;
}

unsigned long ApiCert::DeleteCertificate(const std::string& thumbprint)
{
    if (m_pCertHelper == nullptr) {
        LOG_RC_E("ApiCert not initialized", CERTIFICATE_ERROR_NOT_INITIALIZED);
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    // Deletion is limited to the user stores of the current login name.
    return m_pCertHelper->DeleteCertificate(thumbprint, CERT_STORE_USER_MASK, getUserName());
}

unsigned long ApiCert::GetCertPKCS7(std::string thumbprint, std::vector<unsigned char>& pkcs7)
{
    if (m_pCertHelper == nullptr) {
        LOG_RC_E("ApiCert not initialized", CERTIFICATE_ERROR_NOT_INITIALIZED);
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    return m_pCertHelper->GetCertPKCS7(thumbprint, pkcs7);
}

unsigned long ApiCert::ImportServerCert(const std::vector<unsigned char>& der)
{
    if (m_pCertHelper == nullptr) {
        LOG_RC_E("ApiCert not Initialized", CERTIFICATE_ERROR_NOT_INITIALIZED);
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    if (der.empty()) {
        // An empty certificate is refused before the helper is called, with no log line.
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    // Imports into m_serverCertImportStore, which is 0 when the policy excluded every listed
    // store.
    return m_pCertHelper->ImportCertificate(der, "", CERT_TYPE_SERVER, m_serverCertImportStore, nullptr);
}

bool ApiCert::FindServerCert(const std::vector<unsigned char>& der)
{
    if (m_pCertHelper == nullptr) {
        LOG_E("ApiCert not Initialized");
        return false;
    }
    if (der.empty()) {
        LOG_E("Bad Parameter");
        return false;
    }
    // Searches every allowed store from sm_serverCertImportStoreList, not only the import store.
    return m_pCertHelper->FindCertInStore(der, m_serverCertFindStores, CERT_TYPE_SERVER);
}

unsigned long ApiCert::RemoveCertOfType(const std::string& group, std::list<CertObj*>& certs)
{
    // Only the caller's list changes; matching entries are unlinked from it, not deleted.
    unsigned int mask = 0;
    if (group == "Machine") {
        mask = CERT_STORE_MACHINE_MASK;
    } else if (group == "User") {
        mask = CERT_STORE_USER_MASK;
    } else if (group == "All") {
        // "All" empties the list, while an unknown group returns CERTIFICATE_ERROR_BAD_PARAMETER
        // and leaves the list unchanged.
        certs.clear();
        return 0;
    } else {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    for (auto it = certs.begin(); it != certs.end();) {
        // Example: for "User", an entry whose store type has any bit of CERT_STORE_USER_MASK is
        // removed; null entries stay.
        if (*it != nullptr && ((*it)->GetStoreType() & mask) != 0) {
            it = certs.erase(it);
        } else {
            ++it;
        }
    }
    return 0;
}
