/*
 * Reports no token software and refuses passcode generation with
 * SWSOFTOKENIFC_ERROR_NOT_IMPLEMENTED.
 */
#include "CSWSofTokenIfc.h"

#include "ReturnCodes.h"

CSWSofTokenIfc::CSWSofTokenIfc(long& result) : m_available(false)
{
    result = 0;
}

CSWSofTokenIfc::~CSWSofTokenIfc() = default;

long CSWSofTokenIfc::GeneratePasscode(const std::string&, std::string&)
{
    return SWSOFTOKENIFC_ERROR_NOT_IMPLEMENTED;
}
