// Redirect (id 28, type 12): the agent tells the connection manager to go on
// with another gateway, given by name and primary and secondary addresses.
#pragma once

#include <string>

#include "CIPCTLV.h"

class CRedirectTlv : public CIPCTLV {
public:
    enum ATTRIBUTE : unsigned short {
        ATTR_REDIRECT_ADDRESS = 1,
        ATTR_PRIMARY_IP_ADDRESS = 2,
        ATTR_SECONDARY_IP_ADDRESS = 3,
    };

    // A redirect expecting no response.
    explicit CRedirectTlv(long& result);
    // A received redirect; TLV_ERROR_BAD_PARAMETER unless id 28, type 12.
    CRedirectTlv(long& result, CIpcMessage& message);
    ~CRedirectTlv() override;

    // Setters replace a text already present; getters give
    // TLV_ERROR_NO_ATTRIBUTE when absent, output unchanged.
    long SetRedirectAddress(const std::string& address);
    long GetRedirectAddress(std::string& address) const;
    long SetPrimaryIPAddress(const std::string& address);
    long GetPrimaryIPAddress(std::string& address) const;
    long SetSecondaryIPAddress(const std::string& address);
    long GetSecondaryIPAddress(std::string& address) const;
};
