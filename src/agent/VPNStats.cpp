/*
 * Builds each VPNStats label from the base class's string table by index, and looks labels up in
 * the message catalogue. Because every label is a copy of one table entry, that entry's exact text
 * decides two things: the key its value is stored under, and the catalogue id used to translate
 * it.
 */
#include "VPNStats.h"

#include "MsgCatalog.h"

// Each label is the table entry of the same index (the table is constant-initialised).
const std::string VPNStats::State = VPNStatsBase::sm_pVpnStatsStringTable[0];
// Position in the table is all that ties a label to its text. Inserting an entry into
// sm_pVpnStatsStringTable would shift every later label by one: State would keep index 0, but
// TimeConnected and each label after it would take its neighbour's text.
const std::string VPNStats::TimeConnected = VPNStatsBase::sm_pVpnStatsStringTable[1];
const std::string VPNStats::BytesSent = VPNStatsBase::sm_pVpnStatsStringTable[2];
const std::string VPNStats::BytesReceived = VPNStatsBase::sm_pVpnStatsStringTable[3];
const std::string VPNStats::PacketsSent = VPNStatsBase::sm_pVpnStatsStringTable[4];
const std::string VPNStats::PacketsReceived = VPNStatsBase::sm_pVpnStatsStringTable[5];
const std::string VPNStats::ControlBytesSent = VPNStatsBase::sm_pVpnStatsStringTable[6];
const std::string VPNStats::ControlBytesReceived = VPNStatsBase::sm_pVpnStatsStringTable[7];
const std::string VPNStats::ControlPacketsSent = VPNStatsBase::sm_pVpnStatsStringTable[8];
const std::string VPNStats::ControlPacketsReceived = VPNStatsBase::sm_pVpnStatsStringTable[9];
const std::string VPNStats::EncryptedBytesSent = VPNStatsBase::sm_pVpnStatsStringTable[10];
const std::string VPNStats::EncryptedBytesReceived = VPNStatsBase::sm_pVpnStatsStringTable[11];
const std::string VPNStats::EncryptedPacketsSent = VPNStatsBase::sm_pVpnStatsStringTable[12];
const std::string VPNStats::EncryptedPacketsReceived = VPNStatsBase::sm_pVpnStatsStringTable[13];
const std::string VPNStats::CompressedBytesSent = VPNStatsBase::sm_pVpnStatsStringTable[14];
const std::string VPNStats::CompressedBytesReceived = VPNStatsBase::sm_pVpnStatsStringTable[15];
const std::string VPNStats::CompressedPacketsSent = VPNStatsBase::sm_pVpnStatsStringTable[16];
const std::string VPNStats::CompressedPacketsReceived = VPNStatsBase::sm_pVpnStatsStringTable[17];
const std::string VPNStats::InboundDiscarded = VPNStatsBase::sm_pVpnStatsStringTable[18];
const std::string VPNStats::OutboundDiscarded = VPNStatsBase::sm_pVpnStatsStringTable[19];
const std::string VPNStats::InboundBypassed = VPNStatsBase::sm_pVpnStatsStringTable[20];
const std::string VPNStats::OutboundBypassed = VPNStatsBase::sm_pVpnStatsStringTable[21];
const std::string VPNStats::ClientAddress = VPNStatsBase::sm_pVpnStatsStringTable[22];
const std::string VPNStats::ServerAddress = VPNStatsBase::sm_pVpnStatsStringTable[23];
const std::string VPNStats::ClientAddressV6 = VPNStatsBase::sm_pVpnStatsStringTable[24];
const std::string VPNStats::ServerHostName = VPNStatsBase::sm_pVpnStatsStringTable[25];
const std::string VPNStats::ProxyAddress = VPNStatsBase::sm_pVpnStatsStringTable[26];
const std::string VPNStats::ProxyHostName = VPNStatsBase::sm_pVpnStatsStringTable[27];
const std::string VPNStats::ProxyPort = VPNStatsBase::sm_pVpnStatsStringTable[28];
const std::string VPNStats::TunnelingMode = VPNStatsBase::sm_pVpnStatsStringTable[29];
const std::string VPNStats::TunnelingModeV6 = VPNStatsBase::sm_pVpnStatsStringTable[30];
const std::string VPNStats::DynamicTunnelExclusion = VPNStatsBase::sm_pVpnStatsStringTable[31];
const std::string VPNStats::DynamicTunnelInclusion = VPNStatsBase::sm_pVpnStatsStringTable[32];
// Indices 33 to 35 hold value texts, not keys. Callers translate them with getTranslatedLabel and
// store them as values; for example, FipsMode gets the translation of Enabled.
const std::string VPNStats::Enabled = VPNStatsBase::sm_pVpnStatsStringTable[33];
const std::string VPNStats::Disabled = VPNStatsBase::sm_pVpnStatsStringTable[34];
const std::string VPNStats::Unconfirmed = VPNStatsBase::sm_pVpnStatsStringTable[35];
const std::string VPNStats::FipsMode = VPNStatsBase::sm_pVpnStatsStringTable[36];
const std::string VPNStats::TrustedNetworkDetectionMode = VPNStatsBase::sm_pVpnStatsStringTable[37];
const std::string VPNStats::AlwaysOnMode = VPNStatsBase::sm_pVpnStatsStringTable[38];
const std::string VPNStats::NetworkStatus = VPNStatsBase::sm_pVpnStatsStringTable[39];
const std::string VPNStats::DAPMessage = VPNStatsBase::sm_pVpnStatsStringTable[40];
const std::string VPNStats::ZELHost = VPNStatsBase::sm_pVpnStatsStringTable[41];
const std::string VPNStats::ZELStatus = VPNStatsBase::sm_pVpnStatsStringTable[42];
const std::string VPNStats::AdministrativeDomain = VPNStatsBase::sm_pVpnStatsStringTable[43];
const std::string VPNStats::ProfileName = VPNStatsBase::sm_pVpnStatsStringTable[44];
const std::string VPNStats::SessionDisconnect = VPNStatsBase::sm_pVpnStatsStringTable[45];
// MgmtTunState takes index 46, the last slot of the 47-entry table. A new label needs both a
// larger table in the base class and a matching line here.
const std::string VPNStats::MgmtTunState = VPNStatsBase::sm_pVpnStatsStringTable[46];

// Runs the VPNStatsBase constructor, which calls init(). That zeroes the route counts and
// refreshes the shared NotAvailable text.
VPNStats::VPNStats() = default;

VPNStats::~VPNStats() = default;

// Hands the label to MsgCatalog::getMessage as a lookup key and returns whatever that call writes
// into text. The result depends only on the catalogue currently loaded.
std::string VPNStats::getTranslatedLabel(const std::string& label)
{
    std::string text;
    MsgCatalog::getMessage(label.c_str(), text);
    return text;
}
