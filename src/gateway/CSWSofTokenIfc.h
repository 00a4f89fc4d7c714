// The SafeWord SofToken interface. No such token software exists on this
// system: it always reports none, and code generation is not implemented.
#pragma once

#include <string>

class CSWSofTokenIfc {
public:
    // result is always 0.
    explicit CSWSofTokenIfc(long& result);
    virtual ~CSWSofTokenIfc();
    bool IsTokenSoftwareAvailable() const { return m_available; }
    // SWSOFTOKENIFC_ERROR_NOT_IMPLEMENTED.
    long GeneratePasscode(const std::string& pin, std::string& passcode);

private:
    bool m_available;
};
