/*
 * Carries a received statistics message whose single bytes attribute holds a serialised
 * CExtensibleStats. SetStatisticsInfo serialises the stats and stores the bytes, replacing any
 * earlier copy. GetStatisticsInfo copies the bytes into a stack buffer, deserialises them, then
 * wipes the buffer.
 */
#include "CStatisticsTlv.h"

#include "CAppLog.h"
#include "CExtensibleStats.h"
#include "TlvMemory.h"

namespace {
const IPC_MESSAGE_ID kStatisticsId = IPC_MESSAGE_ID_STATISTICS;
const IPC_MESSAGE_TYPE kStatisticsType = 8;
}  // namespace

CStatisticsTlv::CStatisticsTlv(long& result, CIpcMessage& message) : CIPCTLV(result, message)
{
    checkReceived(result, kStatisticsId, kStatisticsType);
}

CStatisticsTlv::~CStatisticsTlv() {}

long CStatisticsTlv::SetStatisticsInfo(CExtensibleStats& stats)
{
    unsigned char* data = nullptr;
    unsigned int length = 0;
    const long rc = static_cast<long>(stats.GetSerialized(data, length));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CExtensibleStats::Serialize", static_cast<unsigned int>(rc));
        return rc;
    }
    // A length above MAX_VALUE_LENGTH is refused before anything is stored, so an earlier
    // statistics attribute stays as it was.
    if (length > MAX_VALUE_LENGTH) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    return setValueAttribute(ATTR_STATISTICS_INFO, length, data);
}

long CStatisticsTlv::GetStatisticsInfo(CExtensibleStats& stats) const
{
    // The room passed on is 1024, so a longer stored value comes back as
    // TLV_ERROR_INSUFFICIENT_BUFFER and nothing is deserialised.
    unsigned char buffer[MAX_STATISTICS_LENGTH];
    unsigned int length = sizeof(buffer);
    long rc = GetInfoByType(ATTR_STATISTICS_INFO, buffer, length, 0);
    if (rc != 0) {
        return rc;
    }
    rc = static_cast<long>(stats.DeSerialize(buffer, length));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CExtensibleStatistics::DeSerialize", static_cast<unsigned int>(rc));
    }
    // This wipe also runs when deserialising fails, so the copied bytes never stay on the stack.
    TlvMemory::Wipe(buffer, length);
    return rc;
}
