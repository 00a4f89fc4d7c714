/*
 * Builds and reads user-authentication messages of type 12, each carrying one of seven kinds held
 * in the kind item TLV_USER_AUTH_TYPE. Every composite setter begins with startKind, which clears
 * all items and writes the kind. It then adds its items in a fixed order and stops at the first
 * failure, logging it under the step's name. Every composite getter first checks the kind and then
 * reads its items in the same order. Certificate records are a serialized CCertificateInfoTlv kept
 * as one value item, so the thumbprint and PKCS7 setters read, change and rewrite the whole
 * record.
 */
#include "UserAuthenticationTlv.h"

#include "CAppLog.h"
#include "CertificateInfoItem.h"

namespace {
const IPC_MESSAGE_ID kUserAuthenticationId = IPC_MESSAGE_ID_USER_AUTHENTICATION;
const IPC_MESSAGE_TYPE kUserAuthenticationType = 12;
const Logging::DebugImportance kAuthError = Logging::IMPORTANCE_ERROR;
}  // namespace

// One step of a composite operation: a failure is logged under the step's
// name and returned.
#define USERAUTH_STEP(callee, call)                   \
    do {                                              \
        const long stepRc = (call);                   \
        if (stepRc != 0) {                            \
            VLM_LOG_RC(kAuthError, (callee), stepRc); \
            return stepRc;                            \
        }                                             \
    } while (0)

// The kind check of a composite getter.
#define USERAUTH_REQUIRE_KIND(kind, text)          \
    do {                                           \
        if (!isType(kind)) {                       \
            VLM_LOG_DEBUG(kAuthError, "%s", text); \
            return TLV_ERROR_UNKNOWN;              \
        }                                          \
    } while (0)

// The base part is built with the factory before it is checked. A null factory then sets
// TLV_ERROR_BAD_PARAMETER whatever the base reported, and only a base failure with a factory
// present is logged. The other two constructors follow the same rule.
UserAuthenticationTlv::UserAuthenticationTlv(long& result, IIpcResponseCB* responseCB, PFDataCryptCreate factory)
    : CIPCTLV(result, kUserAuthenticationId, kUserAuthenticationType, responseCB, factory)
{
    if (factory == nullptr) {
        result = TLV_ERROR_BAD_PARAMETER;
    } else if (result != 0) {
        VLM_LOG_RC(kAuthError, "CIPCTLV", result);
    }
}

UserAuthenticationTlv::UserAuthenticationTlv(long& result, CIpcResponseInfo& info, PFDataCryptCreate factory)
    : CIPCTLV(result, kUserAuthenticationId, kUserAuthenticationType, info, factory)
{
    if (factory == nullptr) {
        result = TLV_ERROR_BAD_PARAMETER;
    } else if (result != 0) {
        VLM_LOG_RC(kAuthError, "CIPCTLV", result);
    }
}

UserAuthenticationTlv::UserAuthenticationTlv(long& result, CIpcMessage& message, PFDataCryptCreate factory)
    : CIPCTLV(result, message, factory)
{
    if (factory == nullptr) {
        result = TLV_ERROR_BAD_PARAMETER;
    } else if (result != 0) {
        VLM_LOG_RC(kAuthError, "CIPCTLV", result);
    }
}

UserAuthenticationTlv::~UserAuthenticationTlv() {}

// ---- kind ----

long UserAuthenticationTlv::setUserAuthType(USERAUTHTYPE type) { return setBasicAttribute(TLV_USER_AUTH_TYPE, type); }

// The kind is a 16-bit basic item. A failure is logged and leaves type as the caller set it.
long UserAuthenticationTlv::getUserAuthType(USERAUTHTYPE& type) const
{
    unsigned short value = 0;
    const long rc = GetInfoByType(TLV_USER_AUTH_TYPE, value, 0);
    if (rc != 0) {
        VLM_LOG_RC(kAuthError, "UserAuthenticationTlv::GetInfoByType", rc);
        return rc;
    }
    type = static_cast<USERAUTHTYPE>(value);
    return 0;
}

// A message whose kind cannot be read counts as matching no kind, so every composite getter
// rejects it. The starting value of held is always overwritten before the comparison, because it
// is compared only after a successful read.
bool UserAuthenticationTlv::isType(USERAUTHTYPE type) const
{
    USERAUTHTYPE held = USERAUTHTYPE_AGG_AUTH;
    const long rc = getUserAuthType(held);
    if (rc != 0) {
        VLM_LOG_RC(kAuthError, "UserAuthenticationTlv::getUserAuthType", rc);
        return false;
    }
    return held == type;
}

// Clear comes first so that a reused object carries no items of an earlier kind. Without it,
// SetAggAuthResponse after SetCertSigningRequest would keep the hash data, and its thumbprint step
// would edit the old certificate record instead of a new one.
long UserAuthenticationTlv::startKind(USERAUTHTYPE type)
{
    Clear();
    return setUserAuthType(type);
}

// These set only the kind and, unlike startKind, keep every item already present.
long UserAuthenticationTlv::SetTypeAsAggAuth() { return setUserAuthType(USERAUTHTYPE_AGG_AUTH); }
long UserAuthenticationTlv::SetTypeAsEapCredentials() { return setUserAuthType(USERAUTHTYPE_EAP_CREDENTIALS); }
long UserAuthenticationTlv::SetTypeAsCertThumbprint() { return setUserAuthType(USERAUTHTYPE_CERT_THUMBPRINT); }
long UserAuthenticationTlv::SetTypeAsCertSigning() { return setUserAuthType(USERAUTHTYPE_CERT_SIGNING); }
long UserAuthenticationTlv::SetTypeAsAuthComplete() { return setUserAuthType(USERAUTHTYPE_AUTH_COMPLETE); }
long UserAuthenticationTlv::SetTypeAsServerCert() { return setUserAuthType(USERAUTHTYPE_SERVER_CERT); }
long UserAuthenticationTlv::SetTypeAsAggAuthCertThumbprint()
{
    return setUserAuthType(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT);
}
// Each IsType* returns false both for another kind and for a kind that cannot be read.
bool UserAuthenticationTlv::IsTypeAggAuth() const { return isType(USERAUTHTYPE_AGG_AUTH); }
bool UserAuthenticationTlv::IsTypeEapCredentials() const { return isType(USERAUTHTYPE_EAP_CREDENTIALS); }
bool UserAuthenticationTlv::IsTypeCertThumbprint() const { return isType(USERAUTHTYPE_CERT_THUMBPRINT); }
bool UserAuthenticationTlv::IsTypeCertSigning() const { return isType(USERAUTHTYPE_CERT_SIGNING); }
bool UserAuthenticationTlv::IsTypeAuthComplete() const { return isType(USERAUTHTYPE_AUTH_COMPLETE); }
bool UserAuthenticationTlv::IsTypeServerCert() const { return isType(USERAUTHTYPE_SERVER_CERT); }
bool UserAuthenticationTlv::IsTypeAggAuthCertThumbprint() const
{
    return isType(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT);
}

// ---- kind 1 ----

long UserAuthenticationTlv::SetAggAuthRequest(const std::string& xml)
{
    USERAUTH_STEP("UserAuthenticationTlv::SetTypeAsAggAuth", startKind(USERAUTHTYPE_AGG_AUTH));
    USERAUTH_STEP("UserAuthenticationTlv::setAggAuthMessage", setAggAuthMessage(xml));
    return 0;
}

long UserAuthenticationTlv::GetAggAuthRequest(std::string& xml) const
{
    USERAUTH_REQUIRE_KIND(USERAUTHTYPE_AGG_AUTH, "Trying to process GetAggAuthRequest with a non-AggAuth Tlv");
    // A missing message item ends the call with its code, after the kind check has passed.
    USERAUTH_STEP("UserAuthenticationTlv::getAggAuthMessage", getAggAuthMessage(xml));
    return 0;
}

long UserAuthenticationTlv::SetAggAuthResponse(const std::string& xml, bool clientCert, bool bannerAccepted,
                                               bool aggAuthCert)
{
    USERAUTH_STEP("UserAuthenticationTlv::SetTypeAsAggAuth", startKind(USERAUTHTYPE_AGG_AUTH));
    USERAUTH_STEP("UserAuthenticationTlv::setAggAuthMessage", setAggAuthMessage(xml));
    // Each certificate flag is sent as a certificate record holding an empty thumbprint: the
    // client record for clientCert, the agg-auth record for aggAuthCert.
    if (clientCert) {
        USERAUTH_STEP("UserAuthenticationTlv::setCertThumbprint", setCertThumbprint(""));
    }
    if (aggAuthCert) {
        USERAUTH_STEP("UserAuthenticationTlv::setAggAuthCertThumbprint", setAggAuthCertThumbprint(""));
    }
    // The banner item is written only when the banner was not accepted, because GetAggAuthResponse
    // treats a missing banner item as accepted.
    if (bannerAccepted) {
        return 0;
    }
    USERAUTH_STEP("UserAuthenticationTlv::SetBannerAccepted", setUserAcceptedBannerResult(false));
    return 0;
}

long UserAuthenticationTlv::GetAggAuthResponse(std::string& xml, bool& clientCert, bool& bannerAccepted,
                                               bool& aggAuthCert) const
{
    // All three flags are cleared before the kind check, so any failure, including a kind
    // mismatch, returns them false.
    clientCert = false;
    bannerAccepted = false;
    aggAuthCert = false;
    USERAUTH_REQUIRE_KIND(USERAUTHTYPE_AGG_AUTH, "Trying to process GetAggAuthResponse with a non-AggAuth Tlv");
    USERAUTH_STEP("UserAuthenticationTlv::getAggAuthMessage", getAggAuthMessage(xml));

    // The two records are walked in step with the two flags: index 0 pairs the client record with
    // clientCert, index 1 the agg-auth record with aggAuthCert. An absent record leaves its flag
    // false; a present one that fails to decode ends the call.
    const TLVTYPE records[] = {TLV_CERTIFICATE_INFO, TLV_AGG_AUTH_CERTIFICATE_INFO};
    bool* flags[] = {&clientCert, &aggAuthCert};
    for (int i = 0; i < 2; ++i) {
        if (!HasAttribute(records[i])) {
            continue;
        }
        CCertificateInfoTlv info;
        // This is reached only after HasAttribute, so a missing record cannot fail here.
        const long rc = getRecord(records[i], info);
        USERAUTH_STEP("UserAuthenticationTlv::getCertificateInfo", rc);
        *flags[i] = info.HasThumbprint();
    }

    // The banner result defaults to accepted. A missing item keeps true, any other failure is
    // returned, and a stored zero byte gives false.
    bool accepted = true;
    const long rc = getUserAcceptedBannerResult(accepted);
    if (rc != TLV_ERROR_NO_ATTRIBUTE) {
        USERAUTH_STEP("UserAuthenticationTlv::getUserAcceptedBannerResult", rc);
    }
    bannerAccepted = accepted;
    return 0;
}

// Failure responses of every kind carry only the kind and a status code.
long UserAuthenticationTlv::SetAggAuthFailureResponse(long status)
{
    USERAUTH_STEP("UserAuthenticationTlv::SetTypeAsAggAuth", startKind(USERAUTHTYPE_AGG_AUTH));
    USERAUTH_STEP("UserAuthenticationTlv::setStatusCode", setStatusCode(status));
    return 0;
}

long UserAuthenticationTlv::GetAggAuthFailureResponse(long& status) const
{
    USERAUTH_REQUIRE_KIND(USERAUTHTYPE_AGG_AUTH, "Trying to process GetAggAuthResponse with a non-AggAuth Tlv");
    // A missing status is not logged by getStatusCode, but the step still logs it here and returns
    // TLV_ERROR_NO_ATTRIBUTE.
    USERAUTH_STEP("UserAuthenticationTlv::getStatusCode", getStatusCode(status));
    return 0;
}

// ---- kind 2 ----

long UserAuthenticationTlv::SetEapCredentialsRequest(const std::string& message, const std::string& identity,
                                                     const std::string& password, const std::string& verifyPassword)
{
    // Items go in the order message, identity, password, verify password. A failing step leaves
    // the kind and the earlier items in place, so the object then holds a partial request.
    USERAUTH_STEP("UserAuthenticationTlv::SetTypeAsEapCredentials", startKind(USERAUTHTYPE_EAP_CREDENTIALS));
    USERAUTH_STEP("UserAuthenticationTlv::setCredentialsMessage", setCredentialsMessage(message));
    USERAUTH_STEP("UserAuthenticationTlv::setCredentialsIdentity", setCredentialsIdentity(identity));
    USERAUTH_STEP("UserAuthenticationTlv::setCredentialsPassword", setCredentialsPassword(password));
    USERAUTH_STEP("UserAuthenticationTlv::setCredentialsVerifyPassword", setCredentialsVerifyPassword(verifyPassword));
    return 0;
}

long UserAuthenticationTlv::GetEapCredentialsRequest(std::string& message, std::string& identity,
                                                     std::string& password, std::string& verifyPassword) const
{
    USERAUTH_REQUIRE_KIND(USERAUTHTYPE_EAP_CREDENTIALS,
                          "Trying to process GetEapCredentialsRequest with a non-EapCredentials Tlv");
    // The reads follow the setter's order, and the first failure returns with the earlier outputs
    // already filled.
    USERAUTH_STEP("UserAuthenticationTlv::getCredentialsMessage", getCredentialsMessage(message));
    USERAUTH_STEP("UserAuthenticationTlv::getCredentialsIdentity", getCredentialsIdentity(identity));
    USERAUTH_STEP("UserAuthenticationTlv::getCredentialsPassword", getCredentialsPassword(password));
    USERAUTH_STEP("UserAuthenticationTlv::getCredentialsVerifyPassword", getCredentialsVerifyPassword(verifyPassword));
    return 0;
}

long UserAuthenticationTlv::SetEapCredentialsResponse(const std::string& identity, const std::string& password)
{
    // The response carries only identity and password, without the message and verification items
    // of the request.
    USERAUTH_STEP("UserAuthenticationTlv::SetTypeAsEapCredentials", startKind(USERAUTHTYPE_EAP_CREDENTIALS));
    USERAUTH_STEP("UserAuthenticationTlv::setCredentialsIdentity", setCredentialsIdentity(identity));
    USERAUTH_STEP("UserAuthenticationTlv::setCredentialsPassword", setCredentialsPassword(password));
    return 0;
}

long UserAuthenticationTlv::GetEapCredentialsResponse(std::string& identity, std::string& password) const
{
    USERAUTH_REQUIRE_KIND(USERAUTHTYPE_EAP_CREDENTIALS,
                          "Trying to process GetEapCredentialsResponse with a non-EapCredentials Tlv");
    USERAUTH_STEP("UserAuthenticationTlv::getCredentialsIdentity", getCredentialsIdentity(identity));
    USERAUTH_STEP("UserAuthenticationTlv::getCredentialsPassword", getCredentialsPassword(password));
    return 0;
}

// ---- kind 3 ----

long UserAuthenticationTlv::SetCertThumbprintRequest(USER_AUTH_METHOD method)
{
    USERAUTH_STEP("UserAuthenticationTlv::SetTypeAsCertThumbprint", startKind(USERAUTHTYPE_CERT_THUMBPRINT));
    USERAUTH_STEP("UserAuthenticationTlv::setCertType", setCertType(method));
    return 0;
}

long UserAuthenticationTlv::GetCertThumbprintRequest(USER_AUTH_METHOD& method) const
{
    // Unlike the other composite getters, a wrong kind sets method to 0 and returns
    // TLV_ERROR_UNEXPECTED rather than TLV_ERROR_UNKNOWN.
    if (!isType(USERAUTHTYPE_CERT_THUMBPRINT)) {
        method = static_cast<USER_AUTH_METHOD>(0);
        VLM_LOG_DEBUG(kAuthError, "Trying to process GetCertThumbprintRequest with a non-CertThumbprint Tlv");
        return TLV_ERROR_UNEXPECTED;
    }
    USERAUTH_STEP("UserAuthenticationTlv::getCertType", getCertType(method));
    return 0;
}

long UserAuthenticationTlv::SetCertThumbprintResponse(const CCertificateInfoTlv& info)
{
    USERAUTH_STEP("UserAuthenticationTlv::SetTypeAsCertThumbprint", startKind(USERAUTHTYPE_CERT_THUMBPRINT));
    // The certificate information goes into the client record, TLV_CERTIFICATE_INFO, as one
    // serialized value.
    USERAUTH_STEP("UserAuthenticationTlv::setCertificateInfo", setCertificateInfo(info));
    return 0;
}

long UserAuthenticationTlv::GetCertThumbprintResponse(CCertificateInfoTlv& info) const
{
    USERAUTH_REQUIRE_KIND(USERAUTHTYPE_CERT_THUMBPRINT, "GetCertThumbprintResponse not valid for non Cert Thumbprint Tlv");
    USERAUTH_STEP("UserAuthenticationTlv::getCertificateInfo", getCertificateInfo(info));
    return 0;
}

long UserAuthenticationTlv::SetCertThumbprintFailureResponse(long status)
{
    USERAUTH_STEP("UserAuthenticationTlv::SetTypeAsCertThumbprint", startKind(USERAUTHTYPE_CERT_THUMBPRINT));
    USERAUTH_STEP("UserAuthenticationTlv::setStatusCode", setStatusCode(status));
    return 0;
}

long UserAuthenticationTlv::GetCertThumbprintFailureResponse(long& status) const
{
    USERAUTH_REQUIRE_KIND(USERAUTHTYPE_CERT_THUMBPRINT, "GetCertThumbprintResponse not valid for non Cert Thumbprint Tlv");
    USERAUTH_STEP("UserAuthenticationTlv::getStatusCode", getStatusCode(status));
    return 0;
}

// ---- kind 4 ----

long UserAuthenticationTlv::SetCertSigningRequest(const std::string& thumbprint, unsigned int storeType,
                                                  const std::vector<unsigned char>& hashData, unsigned int hashAlg)
{
    USERAUTH_STEP("UserAuthenticationTlv::SetTypeAsCertSigning", startKind(USERAUTHTYPE_CERT_SIGNING));
    // The thumbprint is not an item of its own. startKind has just removed any record, so
    // setCertThumbprint builds a fresh client record holding only the thumbprint.
    USERAUTH_STEP("UserAuthenticationTlv::setCertThumbprint", setCertThumbprint(thumbprint));
    USERAUTH_STEP("UserAuthenticationTlv::setCertStoreType", setCertStoreType(storeType));
    USERAUTH_STEP("UserAuthenticationTlv::setHashData", setHashData(hashData));
    USERAUTH_STEP("UserAuthenticationTlv::setHashAlg", setHashAlg(hashAlg));
    return 0;
}

long UserAuthenticationTlv::GetCertSigningRequest(std::string& thumbprint, unsigned int& storeType,
                                                  std::vector<unsigned char>& hashData, unsigned int& hashAlg) const
{
    USERAUTH_REQUIRE_KIND(USERAUTHTYPE_CERT_SIGNING, "GetCertSigningRequest not valid for non Cert Signing Tlv");
    // The thumbprint is read out of the decoded client record, so a message without that record
    // fails at this step.
    USERAUTH_STEP("UserAuthenticationTlv::getCertThumbprint", getCertThumbprint(thumbprint));
    USERAUTH_STEP("UserAuthenticationTlv::getCertStoreType", getCertStoreType(storeType));
    USERAUTH_STEP("UserAuthenticationTlv::getHashData", getHashData(hashData));
    USERAUTH_STEP("UserAuthenticationTlv::getHashAlg", getHashAlg(hashAlg));
    return 0;
}

long UserAuthenticationTlv::SetCertSigningResponse(const std::vector<unsigned char>& signature,
                                                   const CCertificateInfoTlv& info)
{
    USERAUTH_STEP("UserAuthenticationTlv::SetTypeAsCertSigning", startKind(USERAUTHTYPE_CERT_SIGNING));
    // The signature reuses the hash-data item, TLV_HASH_DATA, that carries the hash in the
    // request; GetCertSigningResponse reads it back with getHashData.
    USERAUTH_STEP("UserAuthenticationTlv::setHashData", setHashData(signature));
    USERAUTH_STEP("UserAuthenticationTlv::setCertificateInfo", setCertificateInfo(info));
    return 0;
}

long UserAuthenticationTlv::GetCertSigningResponse(std::vector<unsigned char>& signature,
                                                   CCertificateInfoTlv& info) const
{
    USERAUTH_REQUIRE_KIND(USERAUTHTYPE_CERT_SIGNING, "GetCertSigningResponse not valid for non Cert Signing Tlv");
    USERAUTH_STEP("UserAuthenticationTlv::getHashData", getHashData(signature));
    USERAUTH_STEP("UserAuthenticationTlv::getCertificateInfo", getCertificateInfo(info));
    return 0;
}

long UserAuthenticationTlv::SetCertSigningFailureResponse(long status)
{
    USERAUTH_STEP("UserAuthenticationTlv::SetTypeAsCertSigning", startKind(USERAUTHTYPE_CERT_SIGNING));
    USERAUTH_STEP("UserAuthenticationTlv::setStatusCode", setStatusCode(status));
    return 0;
}

long UserAuthenticationTlv::GetCertSigningFailureResponse(long& status) const
{
    USERAUTH_REQUIRE_KIND(USERAUTHTYPE_CERT_SIGNING, "GetCertSigningResponse not valid for non Cert Signing Tlv");
    USERAUTH_STEP("UserAuthenticationTlv::getStatusCode", getStatusCode(status));
    return 0;
}

// ---- kind 5 ----

long UserAuthenticationTlv::SetAuthCompleteRequest(const std::string& token, const std::string& id,
                                                   const std::vector<unsigned char>& data, const std::string& profileURI,
                                                   const std::string& profileHash, const std::string& primaryAddress,
                                                   const std::string& secondaryAddress, const std::string& banner)
{
    USERAUTH_STEP("UserAuthenticationTlv::SetTypeAsAuthComplete", startKind(USERAUTHTYPE_AUTH_COMPLETE));
    USERAUTH_STEP("UserAuthenticationTlv::setAuthToken", setAuthToken(token));
    USERAUTH_STEP("UserAuthenticationTlv::setAuthID", setAuthID(id));
    // Auth data is optional: an empty vector writes no item, and GetAuthCompleteRequest accepts
    // its absence.
    if (!data.empty()) {
        USERAUTH_STEP("UserAuthenticationTlv::setAuthData", setAuthData(data));
    }
    USERAUTH_STEP("UserAuthenticationTlv::setProfileURI", setProfileURI(profileURI));
    USERAUTH_STEP("UserAuthenticationTlv::setProfileHash", setProfileHash(profileHash));
    USERAUTH_STEP("UserAuthenticationTlv::setPrimarySGIPAddress", setPrimarySGIPAddress(primaryAddress));
    USERAUTH_STEP("UserAuthenticationTlv::setSecondarySGIPAddress", setSecondarySGIPAddress(secondaryAddress));
    USERAUTH_STEP("UserAuthenticationTlv::setBanner", setBanner(banner));
    return 0;
}

// This short form writes only the two gateway addresses. Its reader is the two-address
// GetAuthCompleteRequest, which reads only these items.
long UserAuthenticationTlv::SetAuthCompleteRequest(const std::string& primaryAddress,
                                                   const std::string& secondaryAddress)
{
    USERAUTH_STEP("UserAuthenticationTlv::SetTypeAsAuthComplete", startKind(USERAUTHTYPE_AUTH_COMPLETE));
    USERAUTH_STEP("UserAuthenticationTlv::setPrimarySGIPAddress", setPrimarySGIPAddress(primaryAddress));
    USERAUTH_STEP("UserAuthenticationTlv::setSecondarySGIPAddress", setSecondarySGIPAddress(secondaryAddress));
    return 0;
}

long UserAuthenticationTlv::GetAuthCompleteRequest(std::string& token, std::string& id,
                                                   std::vector<unsigned char>& data, std::string& profileURI,
                                                   std::string& profileHash, std::string& primaryAddress,
                                                   std::string& secondaryAddress, std::string& banner) const
{
    // Reads in the order the long setter writes: token, ID, optional auth data, profile URI and
    // hash, both addresses, banner. The first failing step ends the call.
    USERAUTH_REQUIRE_KIND(USERAUTHTYPE_AUTH_COMPLETE, "GetAuthCompleteRequest not valid for non Auth Complete Tlv");
    USERAUTH_STEP("UserAuthenticationTlv::getAuthToken", getAuthToken(token));
    USERAUTH_STEP("UserAuthenticationTlv::getAuthID", getAuthID(id));
    const long rc = getAuthData(data);
    // TLV_ERROR_NO_ATTRIBUTE for the auth data is not a failure, matching the setter, which skips
    // an empty vector; any other code ends the call.
    if (rc != TLV_ERROR_NO_ATTRIBUTE) {
        USERAUTH_STEP("UserAuthenticationTlv::getAuthData", rc);
    }
    USERAUTH_STEP("UserAuthenticationTlv::getProfileURI", getProfileURI(profileURI));
    USERAUTH_STEP("UserAuthenticationTlv::getProfileHash", getProfileHash(profileHash));
    USERAUTH_STEP("UserAuthenticationTlv::getPrimarySGIPAddress", getPrimarySGIPAddress(primaryAddress));
    USERAUTH_STEP("UserAuthenticationTlv::getSecondarySGIPAddress", getSecondarySGIPAddress(secondaryAddress));
    USERAUTH_STEP("UserAuthenticationTlv::getBanner", getBanner(banner));
    return 0;
}

long UserAuthenticationTlv::GetAuthCompleteRequest(std::string& primaryAddress, std::string& secondaryAddress) const
{
    USERAUTH_REQUIRE_KIND(USERAUTHTYPE_AUTH_COMPLETE, "GetAuthCompleteRequest not valid for non Auth Complete Tlv");
    USERAUTH_STEP("UserAuthenticationTlv::getPrimarySGIPAddress", getPrimarySGIPAddress(primaryAddress));
    USERAUTH_STEP("UserAuthenticationTlv::getSecondarySGIPAddress", getSecondarySGIPAddress(secondaryAddress));
    return 0;
}

long UserAuthenticationTlv::SetAuthCompleteResponse(long status)
{
    // This is a status response; GetAuthCompleteResponse reads the status back after checking the
    // same kind.
    USERAUTH_STEP("UserAuthenticationTlv::SetTypeAsAuthComplete", startKind(USERAUTHTYPE_AUTH_COMPLETE));
    USERAUTH_STEP("UserAuthenticationTlv::setStatusCode", setStatusCode(status));
    return 0;
}

long UserAuthenticationTlv::GetAuthCompleteResponse(long& status) const
{
    USERAUTH_REQUIRE_KIND(USERAUTHTYPE_AUTH_COMPLETE, "GetAuthCompleteResponse not valid for non Auth  Complete Tlv");
    USERAUTH_STEP("UserAuthenticationTlv::getStatusCode", getStatusCode(status));
    return 0;
}

// ---- kind 6 ----

long UserAuthenticationTlv::SetServerCertRequest(const std::string& serverAddress,
                                                 const std::vector<unsigned char>& pkcs7)
{
    USERAUTH_STEP("UserAuthenticationTlv::SetTypeAsServerCert", startKind(USERAUTHTYPE_SERVER_CERT));
    // The address is a text item of its own, but the PKCS7 lands inside the client record.
    // startKind has emptied that record, so it holds only the PKCS7.
    USERAUTH_STEP("UserAuthenticationTlv::setCertServerAddress", setCertServerAddress(serverAddress));
    USERAUTH_STEP("UserAuthenticationTlv::setCertPKCS7", setCertPKCS7(pkcs7));
    return 0;
}

long UserAuthenticationTlv::GetServerCertRequest(std::string& serverAddress, std::vector<unsigned char>& pkcs7) const
{
    USERAUTH_REQUIRE_KIND(USERAUTHTYPE_SERVER_CERT, "Trying to process GetServerCertRequest with a non-Server Cert Tlv");
    USERAUTH_STEP("UserAuthenticationTlv::getCertServerAddress", getCertServerAddress(serverAddress));
    USERAUTH_STEP("UserAuthenticationTlv::getCertPKCS7", getCertPKCS7(pkcs7));
    return 0;
}

long UserAuthenticationTlv::SetServerCertResponse(long status)
{
    USERAUTH_STEP("UserAuthenticationTlv::SetTypeAsServerCert", startKind(USERAUTHTYPE_SERVER_CERT));
    USERAUTH_STEP("UserAuthenticationTlv::setStatusCode", setStatusCode(status));
    return 0;
}

long UserAuthenticationTlv::GetServerCertResponse(long& status) const
{
    USERAUTH_REQUIRE_KIND(USERAUTHTYPE_SERVER_CERT,
                          "Trying to process GetServerCertResponse with a non-Server Cert Tlv");
    USERAUTH_STEP("UserAuthenticationTlv::getStatusCode", getStatusCode(status));
    return 0;
}

// ---- kind 7 ----

long UserAuthenticationTlv::SetAggAuthCertThumbprintRequest()
{
    // The request carries nothing but the kind.
    USERAUTH_STEP("UserAuthenticationTlv::SetTypeAsAggAuthCertThumbprint",
                  startKind(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT));
    return 0;
}

long UserAuthenticationTlv::SetAggAuthCertThumbprintResponse(const CCertificateInfoTlv& info)
{
    USERAUTH_STEP("UserAuthenticationTlv::SetTypeAsAggAuthCertThumbprint",
                  startKind(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT));
    // The information goes into the agg-auth record, TLV_AGG_AUTH_CERTIFICATE_INFO, which is
    // separate from the client record used by the other kinds.
    USERAUTH_STEP("UserAuthenticationTlv::setAggAuthCertificateInfo", setAggAuthCertificateInfo(info));
    return 0;
}

long UserAuthenticationTlv::GetAggAuthCertThumbprintResponse(CCertificateInfoTlv& info) const
{
    // info is cleared before the kind check, so a mismatch returns it empty.
    info.Clear();
    USERAUTH_REQUIRE_KIND(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT,
                          "GetAggAuthCertThumbprintResponse not valid for non agg auth cert thumbprint Tlv");
    USERAUTH_STEP("UserAuthenticationTlv::getAggAuthCertificateInfo", getAggAuthCertificateInfo(info));
    return 0;
}

long UserAuthenticationTlv::SetAggAuthCertThumbprintFailureResponse(long status)
{
    USERAUTH_STEP("UserAuthenticationTlv::SetTypeAsAggAuthCertThumbprint",
                  startKind(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT));
    USERAUTH_STEP("UserAuthenticationTlv::setStatusCode", setStatusCode(status));
    return 0;
}

long UserAuthenticationTlv::GetAggAuthCertThumbprintFailureResponse(long& status) const
{
    // status is preset so that a kind mismatch returns TLV_ERROR_UNKNOWN both as the result and in
    // status.
    status = TLV_ERROR_UNKNOWN;
    USERAUTH_REQUIRE_KIND(USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT,
                          "GetAggAuthCertThumbprintFailureResponse not valid for non agg auth cert thumbprint Tlv");
    USERAUTH_STEP("UserAuthenticationTlv::getStatusCode", getStatusCode(status));
    return 0;
}

// ---- single items ----

long UserAuthenticationTlv::setBytes(TLVTYPE type, const std::vector<unsigned char>& bytes)
{
    // The size is checked before narrowing to unsigned int, so a vector too long for one value is
    // rejected and never stored with a wrapped length.
    if (bytes.size() > MAX_VALUE_LENGTH) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    return setValueAttribute(type, static_cast<unsigned int>(bytes.size()), bytes.data());
}

// Text items are written with setStringAttribute and read with getStringValue by item type alone.
// These accessors do not log; the composite steps log their failures.
long UserAuthenticationTlv::setAggAuthMessage(const std::string& text) { return setStringAttribute(TLV_AGG_AUTH_MESSAGE, text); }
long UserAuthenticationTlv::getAggAuthMessage(std::string& text) const { return getStringValue(TLV_AGG_AUTH_MESSAGE, text); }
long UserAuthenticationTlv::setCredentialsMessage(const std::string& text)
{
    return setStringAttribute(TLV_CREDENTIALS_MESSAGE, text);
}
long UserAuthenticationTlv::getCredentialsMessage(std::string& text) const
{
    return getStringValue(TLV_CREDENTIALS_MESSAGE, text);
}
long UserAuthenticationTlv::setCredentialsIdentity(const std::string& text)
{
    return setStringAttribute(TLV_CREDENTIALS_IDENTITY, text);
}
long UserAuthenticationTlv::getCredentialsIdentity(std::string& text) const
{
    return getStringValue(TLV_CREDENTIALS_IDENTITY, text);
}
long UserAuthenticationTlv::setCredentialsPassword(const std::string& text)
{
    return setStringAttribute(TLV_CREDENTIALS_PASSWORD, text);
}
long UserAuthenticationTlv::getCredentialsPassword(std::string& text) const
{
    return getStringValue(TLV_CREDENTIALS_PASSWORD, text);
}
long UserAuthenticationTlv::setCredentialsVerifyPassword(const std::string& text)
{
    return setStringAttribute(TLV_CREDENTIALS_VERIFY_PASSWORD, text);
}
long UserAuthenticationTlv::getCredentialsVerifyPassword(std::string& text) const
{
    return getStringValue(TLV_CREDENTIALS_VERIFY_PASSWORD, text);
}

long UserAuthenticationTlv::setCertStoreType(unsigned int type) { return setNumberAttribute(TLV_CERT_STORE_TYPE, type); }
// The store-type, hash-algorithm and hash-data getters log every failure, including a missing
// item.
long UserAuthenticationTlv::getCertStoreType(unsigned int& type) const
{
    const long rc = getNumberAttribute(TLV_CERT_STORE_TYPE, type);
    if (rc != 0) {
        VLM_LOG_RC(kAuthError, "UserAuthenticationTlv::GetInfoByType", rc);
    }
    return rc;
}
long UserAuthenticationTlv::setHashAlg(unsigned int alg) { return setNumberAttribute(TLV_HASH_ALG, alg); }
long UserAuthenticationTlv::getHashAlg(unsigned int& alg) const
{
    const long rc = getNumberAttribute(TLV_HASH_ALG, alg);
    if (rc != 0) {
        VLM_LOG_RC(kAuthError, "UserAuthenticationTlv::GetInfoByType", rc);
    }
    return rc;
}

// Hash data goes through setBytes, so its length limit is MAX_VALUE_LENGTH.
long UserAuthenticationTlv::setHashData(const std::vector<unsigned char>& data) { return setBytes(TLV_HASH_DATA, data); }
long UserAuthenticationTlv::getHashData(std::vector<unsigned char>& data) const
{
    const long rc = getVectorValue(TLV_HASH_DATA, data);
    if (rc != 0) {
        VLM_LOG_RC(kAuthError, "UserAuthenticationTlv::GetInfoByType", rc);
    }
    return rc;
}

long UserAuthenticationTlv::setAuthToken(const std::string& text) { return setStringAttribute(TLV_AUTH_TOKEN, text); }
long UserAuthenticationTlv::getAuthToken(std::string& text) const { return getStringValue(TLV_AUTH_TOKEN, text); }
long UserAuthenticationTlv::setAuthID(const std::string& text) { return setStringAttribute(TLV_AUTH_ID, text); }
long UserAuthenticationTlv::getAuthID(std::string& text) const { return getStringValue(TLV_AUTH_ID, text); }
long UserAuthenticationTlv::setAuthData(const std::vector<unsigned char>& data) { return setBytes(TLV_AUTH_DATA, data); }
// Not logged here, since GetAuthCompleteRequest treats a missing auth-data item as normal.
long UserAuthenticationTlv::getAuthData(std::vector<unsigned char>& data) const { return getVectorValue(TLV_AUTH_DATA, data); }
long UserAuthenticationTlv::setProfileURI(const std::string& text) { return setStringAttribute(TLV_PROFILE_URI, text); }
long UserAuthenticationTlv::getProfileURI(std::string& text) const { return getStringValue(TLV_PROFILE_URI, text); }
long UserAuthenticationTlv::setProfileHash(const std::string& text) { return setStringAttribute(TLV_PROFILE_HASH, text); }
long UserAuthenticationTlv::getProfileHash(std::string& text) const { return getStringValue(TLV_PROFILE_HASH, text); }

// DER is stored as a plain value item, not inside the certificate record.
long UserAuthenticationTlv::setCertDER(const std::vector<unsigned char>& der) { return setBytes(TLV_CERT_DER, der); }
long UserAuthenticationTlv::getCertDER(std::vector<unsigned char>& der) const
{
    // A failure is logged twice: once in getVectorAttribute and again here.
    const long rc = getVectorAttribute(der, TLV_CERT_DER);
    if (rc != 0) {
        VLM_LOG_RC(kAuthError, "UserAuthenticationTlv::getVectorAttribute", rc);
    }
    return rc;
}

long UserAuthenticationTlv::getVectorAttribute(std::vector<unsigned char>& bytes, TLVTYPE type) const
{
    const long rc = getVectorValue(type, bytes);
    if (rc != 0) {
        VLM_LOG_RC(kAuthError, "UserAuthenticationTlv::GetInfoByType", rc);
    }
    return rc;
}

long UserAuthenticationTlv::setStatusCode(long status) { return setNumberAttribute(TLV_STATUS_CODE, status); }
long UserAuthenticationTlv::getStatusCode(long& status) const
{
    // A missing status returns TLV_ERROR_NO_ATTRIBUTE without a log; any other failure is logged.
    const long rc = getNumberAttribute(TLV_STATUS_CODE, status);
    if (rc != 0 && rc != TLV_ERROR_NO_ATTRIBUTE) {
        VLM_LOG_RC(kAuthError, "UserAuthenticationTlv::GetInfoByType", rc);
    }
    return rc;
}

long UserAuthenticationTlv::setUserAcceptedBannerResult(bool accepted)
{
    // Stored as a one-byte value item, 1 for accepted and 0 for not. The getter reads the single
    // byte back and takes any nonzero value as accepted.
    const unsigned char byte = accepted ? 1 : 0;
    return setValueAttribute(TLV_USER_ACCEPTED_BANNER_RESULT, 1, &byte);
}
long UserAuthenticationTlv::getUserAcceptedBannerResult(bool& accepted) const
{
    unsigned char byte = 0;
    // accepted is written only on success. A missing item is returned unlogged so that the caller
    // can apply its own default.
    const long rc = getNumberAttribute(TLV_USER_ACCEPTED_BANNER_RESULT, byte);
    if (rc == 0) {
        accepted = byte != 0;
    } else if (rc != TLV_ERROR_NO_ATTRIBUTE) {
        VLM_LOG_RC(kAuthError, "UserAuthenticationTlv::GetInfoByType", rc);
    }
    return rc;
}

long UserAuthenticationTlv::setPrimarySGIPAddress(const std::string& text)
{
    return setStringAttribute(TLV_PRIMARY_SG_IP_ADDRESS, text);
}
long UserAuthenticationTlv::getPrimarySGIPAddress(std::string& text) const
{
    return getStringValue(TLV_PRIMARY_SG_IP_ADDRESS, text);
}
long UserAuthenticationTlv::setSecondarySGIPAddress(const std::string& text)
{
    return setStringAttribute(TLV_SECONDARY_SG_IP_ADDRESS, text);
}
long UserAuthenticationTlv::getSecondarySGIPAddress(std::string& text) const
{
    return getStringValue(TLV_SECONDARY_SG_IP_ADDRESS, text);
}
long UserAuthenticationTlv::setCertServerAddress(const std::string& text)
{
    return setStringAttribute(TLV_CERT_SERVER_ADDRESS, text);
}
long UserAuthenticationTlv::getCertServerAddress(std::string& text) const
{
    return getStringValue(TLV_CERT_SERVER_ADDRESS, text);
}
long UserAuthenticationTlv::setBanner(const std::string& text) { return setStringAttribute(TLV_BANNER, text); }
long UserAuthenticationTlv::getBanner(std::string& text) const { return getStringValue(TLV_BANNER, text); }

long UserAuthenticationTlv::setCertType(USER_AUTH_METHOD method)
{
    // The method is narrowed to 16 bits and stored as a basic item.
    return setBasicAttribute(TLV_CERT_TYPE, static_cast<unsigned short>(method));
}
long UserAuthenticationTlv::getCertType(USER_AUTH_METHOD& method) const
{
    unsigned short value = 0;
    // method is written only on success, and failures are not logged here.
    const long rc = GetInfoByType(TLV_CERT_TYPE, value, 0);
    if (rc == 0) {
        method = static_cast<USER_AUTH_METHOD>(value);
    }
    return rc;
}

// ---- certificate records ----

long UserAuthenticationTlv::setRecord(TLVTYPE type, const CCertificateInfoTlv& info)
{
    // Serializes the record and rejects a result above MAX_VALUE_LENGTH before narrowing its size
    // to unsigned int. It then stores the bytes as the value item of type; each failing step is
    // logged under its own name.
    std::vector<unsigned char> bytes;
    long rc = info.Serialize(bytes);
    if (rc != 0) {
        VLM_LOG_RC(kAuthError, "CCertificateInfoTlv::Serialize", rc);
        return rc;
    }
    if (bytes.size() > MAX_VALUE_LENGTH) {
        VLM_LOG_RC(kAuthError, "CCertificateInfoTlv::Serialize", TLV_ERROR_MAX_VALUE_LEN_EXCEEDED);
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    rc = setValueAttribute(type, static_cast<unsigned int>(bytes.size()), bytes.data());
    if (rc != 0) {
        VLM_LOG_RC(kAuthError, "UserAuthenticationTlv::AddAttribute", rc);
    }
    return rc;
}

long UserAuthenticationTlv::getRecord(TLVTYPE type, CCertificateInfoTlv& info) const
{
    // Reads the first item of type and decodes it. Failures are logged under getRecord's name,
    // with a missing record reported as TLV_ERROR_NO_ATTRIBUTE.
    return CertificateInfoItem::Read(*this, type, info, __FUNCTION__, "UserAuthenticationTlv::GetInfoByType");
}

long UserAuthenticationTlv::currentRecord(TLVTYPE type, CCertificateInfoTlv& info) const
{
    // A missing record is not an error here: the call returns 0 with info untouched, so a setter
    // that starts from a fresh CCertificateInfoTlv creates the record.
    if (!HasAttribute(type)) {
        return 0;
    }
    return getRecord(type, info);
}

long UserAuthenticationTlv::setCertificateInfo(const CCertificateInfoTlv& info)
{
    return setRecord(TLV_CERTIFICATE_INFO, info);
}
// Both record getters fail when the record is absent, since they call getRecord without a presence
// check.
long UserAuthenticationTlv::getCertificateInfo(CCertificateInfoTlv& info) const
{
    return getRecord(TLV_CERTIFICATE_INFO, info);
}
long UserAuthenticationTlv::setAggAuthCertificateInfo(const CCertificateInfoTlv& info)
{
    return setRecord(TLV_AGG_AUTH_CERTIFICATE_INFO, info);
}
long UserAuthenticationTlv::getAggAuthCertificateInfo(CCertificateInfoTlv& info) const
{
    return getRecord(TLV_AGG_AUTH_CERTIFICATE_INFO, info);
}

long UserAuthenticationTlv::setRecordThumbprint(TLVTYPE type, const std::string& thumbprint)
{
    CCertificateInfoTlv info;
    // Read, change and rewrite: other fields of an existing record survive. For example, after
    // setCertPKCS7, setCertThumbprint keeps the PKCS7 and adds the thumbprint.
    USERAUTH_STEP("UserAuthenticationTlv::getCertificateInfo", currentRecord(type, info));
    USERAUTH_STEP("CCertificateInfoTlv::SetThumbprint", info.SetThumbprint(thumbprint));
    return setRecord(type, info);
}

long UserAuthenticationTlv::setCertThumbprint(const std::string& thumbprint)
{
    return setRecordThumbprint(TLV_CERTIFICATE_INFO, thumbprint);
}
long UserAuthenticationTlv::getCertThumbprint(std::string& thumbprint) const
{
    CCertificateInfoTlv info;
    // Unlike the setters, a missing record fails here, because getRecord is called without the
    // presence check.
    const long rc = getRecord(TLV_CERTIFICATE_INFO, info);
    return rc != 0 ? rc : info.GetThumbprint(thumbprint);
}
long UserAuthenticationTlv::setAggAuthCertThumbprint(const std::string& thumbprint)
{
    return setRecordThumbprint(TLV_AGG_AUTH_CERTIFICATE_INFO, thumbprint);
}
long UserAuthenticationTlv::getAggAuthCertThumbprint(std::string& thumbprint) const
{
    // Cleared first, so a failure to read the record leaves an empty thumbprint, whereas
    // getCertThumbprint leaves the caller's text as it was.
    thumbprint.clear();
    CCertificateInfoTlv info;
    const long rc = getRecord(TLV_AGG_AUTH_CERTIFICATE_INFO, info);
    return rc != 0 ? rc : info.GetThumbprint(thumbprint);
}

long UserAuthenticationTlv::setCertPKCS7(const std::vector<unsigned char>& pkcs7)
{
    CCertificateInfoTlv info;
    // Works like setRecordThumbprint, but changes the PKCS7 field of the client record and keeps
    // its other fields.
    USERAUTH_STEP("UserAuthenticationTlv::getCertificateInfo", currentRecord(TLV_CERTIFICATE_INFO, info));
    USERAUTH_STEP("CCertificateInfoTlv::SetCertPKCS7", info.SetCertPKCS7(pkcs7));
    return setRecord(TLV_CERTIFICATE_INFO, info);
}
long UserAuthenticationTlv::getCertPKCS7(std::vector<unsigned char>& pkcs7) const
{
    CCertificateInfoTlv info;
    // Fails when the client record is absent; otherwise the PKCS7 comes from the decoded record.
    const long rc = getRecord(TLV_CERTIFICATE_INFO, info);
    return rc != 0 ? rc : info.GetCertPKCS7(pkcs7);
}
