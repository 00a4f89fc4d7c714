// A TLV list read and written through typed, numbered fields: each field is
// one value item whose type is the field id.
#pragma once

#include "COpaqueDataAccessorBase.h"
#include "CTLV.h"

class CSmartTLV : public CTLV, public COpaqueDataAccessorBase {
public:
    CSmartTLV();
    ~CSmartTLV() override;

    // Sets field `id` to the bytes: replaces the first item of that id, else
    // appends one. TLV_ERROR_BAD_PARAMETER (logged) for a null buffer with a
    // non-zero length, a length of 65536 or more, or an id above 32767.
    long setDataHelper(unsigned int id, const unsigned char* data, unsigned long length) override;
    // Reads a field: a null buffer is the size query (length 0 on entry).
    // GLOBAL_ERROR_INSUFFICIENT_BUFFER with the needed length when the room is
    // too small; TLV_ERROR_NO_ATTRIBUTE (logged) for a missing field.
    long getDataHelper(unsigned int id, unsigned char* buffer, unsigned long& length, unsigned int occurrence,
                       unsigned int) const override;
};
