// Tunnel statistics (id 4, type 8), sent by the agent: one bytes attribute
// holding a serialised CExtensibleStats (at most 64 records, 1024 bytes).
#pragma once

#include "CIPCTLV.h"

class CExtensibleStats;

class CStatisticsTlv : public CIPCTLV {
public:
    enum ATTRIBUTE : unsigned short {
        ATTR_STATISTICS_INFO = 1,
    };
    // Largest serialised statistics.
    static const unsigned int MAX_STATISTICS_LENGTH = 1024;

    // A received statistics message; TLV_ERROR_BAD_PARAMETER unless id 4, type 8.
    CStatisticsTlv(long& result, CIpcMessage& message);
    ~CStatisticsTlv() override;

    // Serialises the statistics into attribute 1 (replacing one already
    // present); the serialiser's failure is logged and returned.
    long SetStatisticsInfo(CExtensibleStats& stats);
    // Loads attribute 1 into `stats`: TLV_ERROR_NO_ATTRIBUTE when missing,
    // TLV_ERROR_INSUFFICIENT_BUFFER for more than 1024 bytes (nothing
    // loaded); the loader's failure is logged and returned.
    long GetStatisticsInfo(CExtensibleStats& stats) const;
};
