// The statistics object handed to the application (StatsCB): the label texts
// of every statistic and session item, their translation, and the model's
// accessors. Labels are stored untranslated as map keys and double as
// message-catalogue ids: show getTranslatedLabel(label) beside
// getStatValue(label). Thread safety as VPNStatsBase.
#pragma once

#include <string>

#include "VPNStatsBase.h"

class VPNStats : public VPNStatsBase {
public:
    VPNStats();
    VPNStats(const VPNStats& other) = default;
    VPNStats& operator=(const VPNStats& other) = default;
    ~VPNStats() override;

    // The label's translation, or the label itself when there is none.
    static std::string getTranslatedLabel(const std::string& label);

    // Labels, in the order of VPNStatsBase::getVpnStatsStringTable().
    static const std::string State;
    static const std::string TimeConnected;
    static const std::string BytesSent;
    static const std::string BytesReceived;
    static const std::string PacketsSent;
    static const std::string PacketsReceived;
    static const std::string ControlBytesSent;
    static const std::string ControlBytesReceived;
    static const std::string ControlPacketsSent;
    static const std::string ControlPacketsReceived;
    static const std::string EncryptedBytesSent;
    static const std::string EncryptedBytesReceived;
    static const std::string EncryptedPacketsSent;
    static const std::string EncryptedPacketsReceived;
    static const std::string CompressedBytesSent;
    static const std::string CompressedBytesReceived;
    static const std::string CompressedPacketsSent;
    static const std::string CompressedPacketsReceived;
    static const std::string InboundDiscarded;
    static const std::string OutboundDiscarded;
    static const std::string InboundBypassed;
    static const std::string OutboundBypassed;
    static const std::string ClientAddress;
    static const std::string ServerAddress;
    static const std::string ClientAddressV6;
    static const std::string ServerHostName;
    static const std::string ProxyAddress;
    static const std::string ProxyHostName;
    static const std::string ProxyPort;
    static const std::string TunnelingMode;
    static const std::string TunnelingModeV6;
    static const std::string DynamicTunnelExclusion;
    static const std::string DynamicTunnelInclusion;
    // Value texts, never keys.
    static const std::string Enabled;
    static const std::string Disabled;
    static const std::string Unconfirmed;
    static const std::string FipsMode;
    static const std::string TrustedNetworkDetectionMode;
    static const std::string AlwaysOnMode;
    static const std::string NetworkStatus;
    static const std::string DAPMessage;
    static const std::string ZELHost;
    static const std::string ZELStatus;
    static const std::string AdministrativeDomain;
    static const std::string ProfileName;
    static const std::string SessionDisconnect;
    static const std::string MgmtTunState;
};
