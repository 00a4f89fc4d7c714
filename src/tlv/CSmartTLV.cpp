/*
 * Adapts a CTLV list to the COpaqueDataAccessorBase field interface. Writes are range-checked,
 * then go through ReplaceAttribute. Reads pass the caller's length to GetInfoByType as the room
 * and write back the length it reports.
 */
#include "CSmartTLV.h"

#include "CAppLog.h"
#include "ReturnCodes.h"

CSmartTLV::CSmartTLV() {}

CSmartTLV::~CSmartTLV() {}

long CSmartTLV::setDataHelper(unsigned int id, const unsigned char* data, unsigned long length)
{
    if (data == nullptr && length != 0) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Buffer is NULL");
        return TLV_ERROR_BAD_PARAMETER;
    }
    // The length and the id must fit the 16-bit casts below. An id of 0x8000 or more is refused,
    // so the top bit never reaches ReplaceAttribute.
    if (length > 0xFFFF) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Data is too large for TLV");
        return TLV_ERROR_BAD_PARAMETER;
    }
    if (id > 0x7FFF) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid field id %u", id);
        return TLV_ERROR_BAD_PARAMETER;
    }
    const long rc = ReplaceAttribute(static_cast<unsigned short>(id), static_cast<unsigned short>(length), data);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTLV::AddAttribute", static_cast<unsigned int>(rc));
    }
    return rc;
}

long CSmartTLV::getDataHelper(unsigned int id, unsigned char* buffer, unsigned long& length,
                              unsigned int occurrence, unsigned int) const
{
    // A null buffer is given zero room, so GetInfoByType is never asked to fill it.
    if (buffer == nullptr && length != 0) {
        length = 0;
    }
    // room is an unsigned int, so lengths of 0xFFFFFFFF and above are refused before the
    // narrowing.
    if (length >= 0xFFFFFFFFul) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Data is too large for TLV");
        return TLV_ERROR_BAD_PARAMETER;
    }
    unsigned int room = static_cast<unsigned int>(length);
    const long rc = GetInfoByType(id, buffer, room, occurrence);
    if (rc == 0) {
        length = room;
        return 0;
    }
    // The TLV code for too little room becomes the global one, and length carries the value
    // GetInfoByType left in room.
    if (rc == TLV_ERROR_INSUFFICIENT_BUFFER) {
        length = room;
        return GLOBAL_ERROR_INSUFFICIENT_BUFFER;
    }
    VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTLV::GetInfoByType", static_cast<unsigned int>(rc));
    return rc;
}
