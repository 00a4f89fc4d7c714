/*
 * Builds the display texts of one tunnel's protocol record and looks them up by label. The
 * constructor turns the state, version, cipher and compression values into strings through the
 * agent's converters and the message catalog. It stores them under the four label keys. The copy
 * constructor takes the flag and the map from another record.
 */
#include "ProtocolInfo.h"

#include "AgentIfc.h"
#include "ApiUtil.h"
#include "CProtocolTranslator.h"
#include "ClientIfcBase.h"
#include "MsgCatalog.h"

const char* const ProtocolInfo::sm_pProtocolInfoStringTable[4] = {
    "Protocol State: ",
    "Protocol: ",
    "Protocol Cipher: ",
    "Protocol Compression: ",
};
// The label keys are built from the table, so both always hold the same texts.
const std::string ProtocolInfo::State = sm_pProtocolInfoStringTable[0];
const std::string ProtocolInfo::Protocol = sm_pProtocolInfoStringTable[1];
const std::string ProtocolInfo::Cipher = sm_pProtocolInfoStringTable[2];
const std::string ProtocolInfo::Compression = sm_pProtocolInfoStringTable[3];
const std::string ProtocolInfo::EmptyString;

namespace {
std::string translateProtocolText(const std::string& text)
{
    std::string out;
    MsgCatalog::getMessage(text.c_str(), out);
    return out;
}
}  // namespace

ProtocolInfo::ProtocolInfo(STATE state, ProtocolVersion version, ProtocolCipher cipher,
                           COMPR_ALGORITHM compression, bool active)
    : m_bActive(active)
{
    // State texts come translated already; cipher names are shown as they
    // are, only "Unknown" is a word to translateProtocolText.
    m_protocolMap.insert({State, ClientIfcBase::getStateText(AgentIfc::convertToVPNState(state), VPNSS_NORMAL,
                                                             NETENV_NETWORK_ACCESSIBLE, "")});
    // The version string is used as a catalog key and replaced by the catalog's text.
    m_protocolMap.insert({Protocol, translateProtocolText(CProtocolTranslator::ProtocolVersionToString(version))});
    const std::string cipherText = CProtocolTranslator::ProtocolCipherToString(cipher);
    m_protocolMap.insert({Cipher, cipher == PROTOCOL_CIPHER_UNKNOWN ? translateProtocolText(cipherText) : cipherText});
    m_protocolMap.insert({Compression, translateProtocolText(CProtocolTranslator::CompressionToString(compression))});
}

ProtocolInfo::ProtocolInfo(const ProtocolInfo* other) : m_bActive(other != nullptr && other->m_bActive)
{
    if (other != nullptr)
        ApiUtil::ApiStringMapCopy(other->m_protocolMap, m_protocolMap);
}

const std::string& ProtocolInfo::getProtocolValue(const std::string& label) const
{
    const auto found = m_protocolMap.find(label);
    // The reference points into the map or to the static EmptyString, so it stays valid until that
    // entry is erased or the record is destroyed.
    return found == m_protocolMap.end() ? EmptyString : found->second;
}
