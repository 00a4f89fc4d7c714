// Message-type registration (id 0, type 5): the IPC message types an
// application wants (request) or was granted (answer, notice), with the
// application's name and the depot's registration data.
#pragma once

#include <string>

#include "CIPCTLV.h"

class CMessageTypeBitmapTlv : public CIPCTLV {
public:
    enum ATTRIBUTE : unsigned short {
        ATTR_BITMAP = 1,
        ATTR_APPLICATION_NAME = 2,
        ATTR_NOTIFICATION_FLAG = 3,
        ATTR_PID = 4,
        ATTR_APP_OPERATING_MODE = 5,
        ATTR_ACTIVE_CLIENT_POLICY = 6,
        ATTR_NUM_SAME_APP_REGISTRATION = 7,
        ATTR_TOKEN = 8,
    };

    // A registration carrying `bitmap` (bit n: type n) as attribute 1; a
    // failure to add it is logged and reported through `result`.
    CMessageTypeBitmapTlv(long& result, const unsigned int& bitmap);
    // A received registration; TLV_ERROR_BAD_PARAMETER unless id 0, type 5.
    CMessageTypeBitmapTlv(long& result, CIpcMessage& message);
    ~CMessageTypeBitmapTlv() override;

    // Setters replace an attribute already present. String setters refuse a
    // text of 65535 characters or more (TLV_ERROR_MAX_VALUE_LEN_EXCEEDED) and
    // a null pointer (TLV_ERROR_BAD_PARAMETER). Getters give
    // TLV_ERROR_NO_ATTRIBUTE for a missing attribute, output unchanged
    // (the notification flag then reads false).
    long GetMessageTypeBitmap(unsigned int& bitmap) const;
    long SetApplicationName(const std::string& name);
    long SetApplicationName(const char* name);
    long GetApplicationName(std::string& name) const;
    long SetNotificationFlag(bool notification);
    long GetNotificationFlag(bool& notification) const;
    long SetPID(const int& pid);
    long GetPID(int& pid) const;
    long SetAppOperatingMode(unsigned int mode);
    long GetAppOperatingMode(unsigned int& mode) const;
    long SetActiveClientPolicy(unsigned int policy);
    long GetActiveClientPolicy(unsigned int& policy) const;
    long SetNumSameAppRegistration(unsigned int count);
    long GetNumSameAppRegistration(unsigned int& count) const;
    long SetToken(const std::string& token);
    long SetToken(const char* token);
    long GetToken(std::string& token) const;
};
