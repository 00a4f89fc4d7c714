/*
 * Checks that the VPNStats and ProtocolInfo label members match their string tables, that an
 * untranslated label comes back unchanged, and how a ProtocolInfo record maps its values to text.
 */
#include <gtest/gtest.h>

#include "ProtocolInfo.h"
#include "VPNStats.h"

TEST(VPNStatsLabels, MembersFollowTheTable)
{
    // Each index must hold the exact text of the named member, including any trailing space,
    // because lookups compare whole strings.
    const char* const* table = VPNStatsBase::getVpnStatsStringTable();
    const struct {
        int index;
        const std::string& member;
        const char* text;
    } cases[] = {
        {0, VPNStats::State, "Connection State: "},
        {2, VPNStats::BytesSent, "Bytes Sent: "},
        {21, VPNStats::OutboundBypassed, "Outbound Bypassed Packets: "},
        {29, VPNStats::TunnelingMode, "Connection Mode (IPv4):"},
        {33, VPNStats::Enabled, "Enabled"},
        {41, VPNStats::ZELHost, "Appliance:"},
        {42, VPNStats::ZELStatus, "KVT Status:"},
        {46, VPNStats::MgmtTunState, "Management Connection State: "},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.text, table[c.index]) << c.index;
        EXPECT_EQ(c.text, c.member) << c.index;
    }
    EXPECT_STREQ("Protocol Compression: ", ProtocolInfo::getProtocolInfoStringTable()[3]);
    EXPECT_EQ("Protocol Compression: ", ProtocolInfo::Compression);
}

TEST(VPNStatsLabels, UntranslatedLabelsComeBackUnchanged)
{
    EXPECT_EQ("Bytes Sent: ", VPNStats::getTranslatedLabel(VPNStats::BytesSent));
}

TEST(ProtocolInfoRecord, TextsAndLookups)
{
    // Version 77 and compression 9 lie outside the known values and fall back to "Unknown" and
    // "None"; a label outside the four protocol labels gives an empty string.
    ProtocolInfo record(STATE_PAUSED, static_cast<ProtocolVersion>(77), PROTOCOL_CIPHER_UNKNOWN,
                        static_cast<COMPR_ALGORITHM>(9), false);
    EXPECT_EQ("Paused", record.getProtocolValue(ProtocolInfo::State));
    EXPECT_EQ("Unknown", record.getProtocolValue(ProtocolInfo::Protocol));
    EXPECT_EQ("Unknown", record.getProtocolValue(ProtocolInfo::Cipher));
    EXPECT_EQ("None", record.getProtocolValue(ProtocolInfo::Compression));
    EXPECT_EQ("", record.getProtocolValue("Bytes Sent: "));
    EXPECT_EQ(4u, record.getProtocolMap().size());

    // Copying through the pointer keeps both the map and the inactive flag; a null pointer gives
    // an empty map.
    ProtocolInfo copy(&record);
    EXPECT_FALSE(copy.isActive());
    EXPECT_EQ(record.getProtocolMap(), copy.getProtocolMap());
    ProtocolInfo none(nullptr);
    EXPECT_TRUE(none.getProtocolMap().empty());
}
