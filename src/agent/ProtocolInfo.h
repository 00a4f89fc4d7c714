// Protocol record of one tunnel in the statistics: whether it is the active
// tunnel, and four display texts (state, protocol version, cipher,
// compression) keyed by the label texts below. Guarded by
// VPNStatsBase::sm_statsLock while it belongs to a statistics object.
#pragma once

#include <map>
#include <string>

#include "ProtocolTypes.h"
#include "VpnSessionTypes.h"

class ProtocolInfo {
public:
    ProtocolInfo(STATE state, ProtocolVersion version, ProtocolCipher cipher, COMPR_ALGORITHM compression,
                 bool active);
    // Copies the flag and the texts; null gives an inactive, empty record.
    explicit ProtocolInfo(const ProtocolInfo* other);

    std::map<std::string, std::string>& getProtocolMap() { return m_protocolMap; }
    // The value of a label, or EmptyString when the record has none.
    const std::string& getProtocolValue(const std::string& label) const;
    bool isActive() const { return m_bActive; }

    static const char* const* getProtocolInfoStringTable() { return sm_pProtocolInfoStringTable; }

    static const char* const sm_pProtocolInfoStringTable[4];
    static const std::string State;
    static const std::string Protocol;
    static const std::string Cipher;
    static const std::string Compression;
    static const std::string EmptyString;

private:
    bool m_bActive;
    std::map<std::string, std::string> m_protocolMap;
};
