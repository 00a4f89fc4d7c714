// Certificate enrolment message (id 27, type 12): the agent's enrolment
// requests (show a status, ask for certificate information, import or
// delete a certificate) and the client's answers with the request's type
// and a result.
#pragma once

#include <string>
#include <vector>

#include "CIPCTLV.h"

// Request kind: 1 display a status, 2 certificate information, 3 import,
// 5 delete; values are the agent's.
enum SCEP_TLV_TYPE : uint32_t {};
// What a certificate-information request asks for; values are the agent's.
enum SCEP_INFO_REQUEST_TYPE : uint32_t {};
// Which status a display request shows; values are the agent's.
enum SCEP_NOTIFICATION_TYPE : uint32_t {};

class SCEPTlv : public CIPCTLV {
public:
    enum ATTRIBUTE : unsigned short {
        ATTR_MESSAGE_TYPE = 1,
        ATTR_MESSAGE_STATUS = 2,
        ATTR_INFO_REQUEST_TYPE = 3,
        ATTR_PROFILE_NAME = 4,
        ATTR_SG_HOST = 5,
        ATTR_NOTIFICATION_ID = 6,
        ATTR_DIST_NAME = 7,
        ATTR_CA_PASS = 8,
        ATTR_P12_DATA = 9,
        ATTR_P12_COOKIE = 10,
        ATTR_CERT_THUMBPRINT = 11,
        ATTR_CERT_EXPIRY = 12,
        ATTR_CERT_ACCESS_CONTROL = 13,
    };

    // Sending forms: no response expected, a request answered through
    // `callback`, or the answer to `request`. TLV_ERROR_BAD_PARAMETER for an
    // id other than 27.
    SCEPTlv(long& result, IPC_MESSAGE_ID id);
    SCEPTlv(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* callback);
    SCEPTlv(long& result, IPC_MESSAGE_ID id, CIpcResponseInfo& request);
    // A received message; TLV_ERROR_BAD_PARAMETER unless `expected` and the
    // message's id are 27 and its type 12.
    SCEPTlv(long& result, CIpcMessage& message, IPC_MESSAGE_ID expected);
    ~SCEPTlv() override;

    // 0 for 27, TLV_ERROR_BAD_PARAMETER for any other id.
    static long validateMessageId(IPC_MESSAGE_ID id);

    // Setters replace a value already present. Texts:
    // TLV_ERROR_MAX_VALUE_LEN_EXCEEDED for 65535 characters or more; byte
    // vectors: for 65536 bytes or more. Getters give TLV_ERROR_NO_ATTRIBUTE
    // when missing and change their output only when the value was read;
    // the basic and byte-vector getters log their failures.
    long SetMessageType(SCEP_TLV_TYPE type);
    long GetMessageType(SCEP_TLV_TYPE& type) const;
    long SetMessageStatus(long status);
    long GetMessageStatus(long& status) const;
    long SetInfoRequestType(SCEP_INFO_REQUEST_TYPE type);
    long GetInfoRequestType(SCEP_INFO_REQUEST_TYPE& type) const;
    long SetProfileName(const std::string& name);
    long GetProfileName(std::string& name) const;
    long SetSGHost(const std::string& host);
    long GetSGHost(std::string& host) const;
    long SetNotificationID(SCEP_NOTIFICATION_TYPE id);
    long GetNotificationID(SCEP_NOTIFICATION_TYPE& id) const;
    long SetDistName(const std::vector<unsigned char>& name);
    // An empty value leaves the vector as it was.
    long GetDistName(std::vector<unsigned char>& name) const;
    long SetCAPass(const std::string& password);
    long GetCAPass(std::string& password) const;
    long SetP12Data(const std::vector<unsigned char>& data);
    // An empty value leaves the vector as it was.
    long GetP12Data(std::vector<unsigned char>& data) const;
    long SetP12Cookie(const std::string& cookie);
    long GetP12Cookie(std::string& cookie) const;
    long SetCertThumbprint(const std::string& thumbprint);
    long GetCertThumbprint(std::string& thumbprint) const;
    long SetCertExpiry(long expiry);
    long GetCertExpiry(long& expiry) const;
    long SetCertAccessControl(int accessControl);
    long GetCertAccessControl(int& accessControl) const;

private:
    long getBasic(const char* function, unsigned short type, unsigned short& value) const;
    long getBytes(const char* function, unsigned short type, std::vector<unsigned char>& bytes) const;
};
