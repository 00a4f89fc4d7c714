// User authentication (id 24, type 12): the agent asks the API for help with
// authenticating a tunnel (aggregate authentication, EAP credentials,
// certificate thumbprint or signature, completion, server certificate) and
// the API answers with a response of the same kind on the request's routing.
// Values are always obfuscated: every constructor needs the factory.
//
// Accessors return 0 or a code; a missing item reads as TLV_ERROR_NO_ATTRIBUTE.
// Single-item setters replace the item; composite setters first remove every
// item, then add item 0 (the kind) and the kind's items, and leave what they
// added when a step fails. String and bytes getters empty the output first;
// number, flag and kind getters change it only on success. Composite getters
// of another kind return TLV_ERROR_UNKNOWN (logged) and leave the outputs,
// except where stated.
#pragma once

#include <string>
#include <vector>

#include "CCertificateInfoTlv.h"
#include "CIPCTLV.h"
#include "UserAuthMethod.h"

class UserAuthenticationTlv : public CIPCTLV {
public:
    enum USERAUTHTYPE : unsigned short {
        USERAUTHTYPE_AGG_AUTH = 1,
        USERAUTHTYPE_EAP_CREDENTIALS = 2,
        USERAUTHTYPE_CERT_THUMBPRINT = 3,
        USERAUTHTYPE_CERT_SIGNING = 4,
        USERAUTHTYPE_AUTH_COMPLETE = 5,
        USERAUTHTYPE_SERVER_CERT = 6,
        USERAUTHTYPE_AGG_AUTH_CERT_THUMBPRINT = 7,
    };

    enum TLVTYPE : unsigned short {
        TLV_USER_AUTH_TYPE = 0,
        TLV_AGG_AUTH_MESSAGE = 1,
        TLV_CREDENTIALS_MESSAGE = 2,
        TLV_CREDENTIALS_IDENTITY = 3,
        TLV_CREDENTIALS_PASSWORD = 4,
        TLV_CREDENTIALS_VERIFY_PASSWORD = 5,
        TLV_CERT_STORE_TYPE = 7,
        TLV_HASH_ALG = 8,
        TLV_HASH_DATA = 9,
        TLV_AUTH_TOKEN = 10,
        TLV_AUTH_ID = 11,
        TLV_AUTH_DATA = 12,
        TLV_PROFILE_URI = 13,
        TLV_PROFILE_HASH = 14,
        TLV_CERT_DER = 15,
        TLV_STATUS_CODE = 17,
        TLV_USER_ACCEPTED_BANNER_RESULT = 18,
        TLV_PRIMARY_SG_IP_ADDRESS = 19,
        TLV_SECONDARY_SG_IP_ADDRESS = 20,
        TLV_CERT_SERVER_ADDRESS = 21,
        TLV_CERTIFICATE_INFO = 22,
        TLV_BANNER = 23,
        TLV_CERT_TYPE = 24,
        TLV_AGG_AUTH_CERTIFICATE_INFO = 25,
    };

    // Each constructor gives TLV_ERROR_BAD_PARAMETER for a null factory; a
    // failure of the base (logged) stays in `result`.
    // A request answered through `responseCB`.
    UserAuthenticationTlv(long& result, IIpcResponseCB* responseCB, PFDataCryptCreate factory);
    // A response on the routing of the request it answers.
    UserAuthenticationTlv(long& result, CIpcResponseInfo& info, PFDataCryptCreate factory);
    // A received message, values revealed; id and type are not checked (the
    // kind tests decide what is read).
    UserAuthenticationTlv(long& result, CIpcMessage& message, PFDataCryptCreate factory);
    ~UserAuthenticationTlv() override;

    // Kind 1, aggregate authentication. The response flags: a client
    // certificate record (item 22, empty thumbprint), the banner accepted
    // (item 18 = 0 only when not), an aggregate-auth certificate record (25).
    long SetAggAuthRequest(const std::string& xml);
    long GetAggAuthRequest(std::string& xml) const;
    long SetAggAuthResponse(const std::string& xml, bool clientCert, bool bannerAccepted, bool aggAuthCert);
    // Sets the three flags to false first; banner accepted when item 18 is absent.
    long GetAggAuthResponse(std::string& xml, bool& clientCert, bool& bannerAccepted, bool& aggAuthCert) const;
    long SetAggAuthFailureResponse(long status);
    long GetAggAuthFailureResponse(long& status) const;

    // Kind 2, EAP credentials.
    long SetEapCredentialsRequest(const std::string& message, const std::string& identity,
                                  const std::string& password, const std::string& verifyPassword);
    long GetEapCredentialsRequest(std::string& message, std::string& identity, std::string& password,
                                  std::string& verifyPassword) const;
    long SetEapCredentialsResponse(const std::string& identity, const std::string& password);
    long GetEapCredentialsResponse(std::string& identity, std::string& password) const;

    // Kind 3, certificate thumbprint. The request getter of another kind sets
    // the method to 0 and returns TLV_ERROR_UNEXPECTED.
    long SetCertThumbprintRequest(USER_AUTH_METHOD method);
    long GetCertThumbprintRequest(USER_AUTH_METHOD& method) const;
    long SetCertThumbprintResponse(const CCertificateInfoTlv& info);
    long GetCertThumbprintResponse(CCertificateInfoTlv& info) const;
    long SetCertThumbprintFailureResponse(long status);
    long GetCertThumbprintFailureResponse(long& status) const;

    // Kind 4, certificate signing.
    long SetCertSigningRequest(const std::string& thumbprint, unsigned int storeType,
                               const std::vector<unsigned char>& hashData, unsigned int hashAlg);
    long GetCertSigningRequest(std::string& thumbprint, unsigned int& storeType,
                               std::vector<unsigned char>& hashData, unsigned int& hashAlg) const;
    long SetCertSigningResponse(const std::vector<unsigned char>& signature, const CCertificateInfoTlv& info);
    long GetCertSigningResponse(std::vector<unsigned char>& signature, CCertificateInfoTlv& info) const;
    long SetCertSigningFailureResponse(long status);
    long GetCertSigningFailureResponse(long& status) const;

    // Kind 5, authentication complete. Empty auth data adds no item 12 and
    // reads back as an empty vector.
    long SetAuthCompleteRequest(const std::string& token, const std::string& id,
                                const std::vector<unsigned char>& data, const std::string& profileURI,
                                const std::string& profileHash, const std::string& primaryAddress,
                                const std::string& secondaryAddress, const std::string& banner);
    long SetAuthCompleteRequest(const std::string& primaryAddress, const std::string& secondaryAddress);
    long GetAuthCompleteRequest(std::string& token, std::string& id, std::vector<unsigned char>& data,
                                std::string& profileURI, std::string& profileHash, std::string& primaryAddress,
                                std::string& secondaryAddress, std::string& banner) const;
    long GetAuthCompleteRequest(std::string& primaryAddress, std::string& secondaryAddress) const;
    long SetAuthCompleteResponse(long status);
    long GetAuthCompleteResponse(long& status) const;

    // Kind 6, server certificate.
    long SetServerCertRequest(const std::string& serverAddress, const std::vector<unsigned char>& pkcs7);
    long GetServerCertRequest(std::string& serverAddress, std::vector<unsigned char>& pkcs7) const;
    long SetServerCertResponse(long status);
    long GetServerCertResponse(long& status) const;

    // Kind 7, aggregate-auth certificate thumbprint. The response getter
    // clears `info` before the kind check; the failure getter sets `status`
    // to TLV_ERROR_UNKNOWN before it.
    long SetAggAuthCertThumbprintRequest();
    long SetAggAuthCertThumbprintResponse(const CCertificateInfoTlv& info);
    long GetAggAuthCertThumbprintResponse(CCertificateInfoTlv& info) const;
    long SetAggAuthCertThumbprintFailureResponse(long status);
    long GetAggAuthCertThumbprintFailureResponse(long& status) const;

    // Item 0 without removing anything else.
    long SetTypeAsAggAuth();
    long SetTypeAsEapCredentials();
    long SetTypeAsCertThumbprint();
    long SetTypeAsCertSigning();
    long SetTypeAsAuthComplete();
    long SetTypeAsServerCert();
    long SetTypeAsAggAuthCertThumbprint();
    // Whether item 0 holds the kind; false (logged) when it cannot be read.
    bool IsTypeAggAuth() const;
    bool IsTypeEapCredentials() const;
    bool IsTypeCertThumbprint() const;
    bool IsTypeCertSigning() const;
    bool IsTypeAuthComplete() const;
    bool IsTypeServerCert() const;
    bool IsTypeAggAuthCertThumbprint() const;

    // Single items.
    long setUserAuthType(USERAUTHTYPE type);
    long getUserAuthType(USERAUTHTYPE& type) const;
    long setAggAuthMessage(const std::string& text);
    long getAggAuthMessage(std::string& text) const;
    long setCredentialsMessage(const std::string& text);
    long getCredentialsMessage(std::string& text) const;
    long setCredentialsIdentity(const std::string& text);
    long getCredentialsIdentity(std::string& text) const;
    long setCredentialsPassword(const std::string& text);
    long getCredentialsPassword(std::string& text) const;
    long setCredentialsVerifyPassword(const std::string& text);
    long getCredentialsVerifyPassword(std::string& text) const;
    long setCertStoreType(unsigned int type);
    long getCertStoreType(unsigned int& type) const;
    long setHashAlg(unsigned int alg);
    long getHashAlg(unsigned int& alg) const;
    // Bytes items refuse 65536 bytes or more (TLV_ERROR_MAX_VALUE_LEN_EXCEEDED).
    long setHashData(const std::vector<unsigned char>& data);
    long getHashData(std::vector<unsigned char>& data) const;
    long setAuthToken(const std::string& text);
    long getAuthToken(std::string& text) const;
    long setAuthID(const std::string& text);
    long getAuthID(std::string& text) const;
    long setAuthData(const std::vector<unsigned char>& data);
    long getAuthData(std::vector<unsigned char>& data) const;
    long setProfileURI(const std::string& text);
    long getProfileURI(std::string& text) const;
    long setProfileHash(const std::string& text);
    long getProfileHash(std::string& text) const;
    long setCertDER(const std::vector<unsigned char>& der);
    long getCertDER(std::vector<unsigned char>& der) const;
    long setStatusCode(long status);
    long getStatusCode(long& status) const;
    long setUserAcceptedBannerResult(bool accepted);
    long getUserAcceptedBannerResult(bool& accepted) const;
    long setPrimarySGIPAddress(const std::string& text);
    long getPrimarySGIPAddress(std::string& text) const;
    long setSecondarySGIPAddress(const std::string& text);
    long getSecondarySGIPAddress(std::string& text) const;
    long setCertServerAddress(const std::string& text);
    long getCertServerAddress(std::string& text) const;
    long setBanner(const std::string& text);
    long getBanner(std::string& text) const;
    long setCertType(USER_AUTH_METHOD method);
    long getCertType(USER_AUTH_METHOD& method) const;
    // Records: an empty record gives CERTIFICATEINFO_ERROR_NO_DATA and adds
    // nothing; the getters load the record with Deserialize.
    long setCertificateInfo(const CCertificateInfoTlv& info);
    long getCertificateInfo(CCertificateInfoTlv& info) const;
    long setAggAuthCertificateInfo(const CCertificateInfoTlv& info);
    long getAggAuthCertificateInfo(CCertificateInfoTlv& info) const;
    // Fields of the records: set one field in the record already held (an
    // absent record counts as empty) and store it again.
    long setCertThumbprint(const std::string& thumbprint);
    long getCertThumbprint(std::string& thumbprint) const;
    long setAggAuthCertThumbprint(const std::string& thumbprint);
    long getAggAuthCertThumbprint(std::string& thumbprint) const;
    long setCertPKCS7(const std::vector<unsigned char>& pkcs7);
    long getCertPKCS7(std::vector<unsigned char>& pkcs7) const;
    // Any bytes item; every failure logged.
    long getVectorAttribute(std::vector<unsigned char>& bytes, TLVTYPE type) const;

private:
    // Removes every item and sets item 0 to `type`.
    long startKind(USERAUTHTYPE type);
    bool isType(USERAUTHTYPE type) const;
    long setBytes(TLVTYPE type, const std::vector<unsigned char>& bytes);
    long setRecord(TLVTYPE type, const CCertificateInfoTlv& info);
    long getRecord(TLVTYPE type, CCertificateInfoTlv& info) const;
    // The record of `type`, empty when absent.
    long currentRecord(TLVTYPE type, CCertificateInfoTlv& info) const;
    long setRecordThumbprint(TLVTYPE type, const std::string& thumbprint);
};
