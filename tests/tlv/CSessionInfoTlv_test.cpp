/*
 * Tests CSessionInfoTlv from the agent's side. Each message starts as a parse of an empty type-8,
 * id-16 frame, is filled through the setters, then framed and parsed again to read values back.
 * Expected frames are built by hand from 16-bit item types and lengths. An item whose type has the
 * top bit set carries a 16-bit value in its length field, as with proxy port 8080 sent as 0x1F90.
 * Route and firewall-rule getters take a buffer and its size; if the buffer is too small they
 * return TLV_ERROR_INSUFFICIENT_BUFFER and set the size to the full amount needed. Further tests
 * cover missing items, records sent with odd lengths, the message size limit and malformed
 * received frames.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "CSessionInfoTlv.h"
#include "ReturnCodes.h"
#include "TlvTestSupport.h"

namespace {

// The agent's side of the format: a session information parsed from an
// empty frame, then filled with the setters.
class CSessionInfoTlvTest : public ::testing::Test {
protected:
    // SetUp asserts through parse that the empty frame is accepted before any setter runs.
    void SetUp() override { info = parse(plainHeader(0, 8, 16)); }

    // Returns the parsed object even when construction failed. With no result pointer the code
    // must be 0; with one, the code goes to the caller so that failures can be tested.
    static std::unique_ptr<CSessionInfoTlv> parse(const Bytes& bytes, long* result = nullptr)
    {
        ReceivedMessage received(bytes);
        long rc = -1;
        std::unique_ptr<CSessionInfoTlv> parsed(new CSessionInfoTlv(rc, received.get()));
        if (result != nullptr) {
            *result = rc;
        } else {
            EXPECT_EQ(0, rc);
        }
        return parsed;
    }

    // A zeroed ROUTE with only the first two address bytes and the prefix length set, matching the
    // wire form from routeBytes.
    static ROUTE route(unsigned char a, unsigned char b, unsigned char prefix)
    {
        ROUTE r;
        std::memset(&r, 0, sizeof(r));
        r.address[0] = a;
        r.address[1] = b;
        r.prefixLength = prefix;
        return r;
    }

    std::unique_ptr<CSessionInfoTlv> info;
};

// Wire form of such a route, 18 bytes: bytes 0 and 1 are the address bytes, byte 17 is the prefix
// length and every other byte is zero.
Bytes routeBytes(unsigned char a, unsigned char b, unsigned char prefix)
{
    Bytes r(18, 0);
    r[0] = a;
    r[1] = b;
    r[17] = prefix;
    return r;
}

}  // namespace

TEST_F(CSessionInfoTlvTest, GoldenFrameAndRoundTrip)
{
    ASSERT_EQ(0, info->setClientIPv4Addr("10.0.0.5"));
    ASSERT_EQ(0, info->setProxyPort(8080));
    ASSERT_EQ(0, info->SetTunnelingMode(ADDR_FAMILY_IPV6, TUNNELING_MODE_SPLIT_INCLUDE));
    // The trailing true asks for the size-checked add, which SizeCheckedRouteNearTheMessageLimit
    // shows refusing an item past the message limit.
    ASSERT_EQ(0, info->AddSecureRoute(ADDR_FAMILY_IPV4, route(10, 1, 16), true));
    ASSERT_EQ(0, info->SetClientOperatingMode(0x12));
    ASSERT_EQ(0, info->SetVpnProtocol(PROTOCOL_TYPE_IPSEC));
    ASSERT_EQ(0, info->SetDynamicSplitTunDomains(DYN_SPLIT_TUN_INCLUDE, "a.b"));
    FW_RULE rule;
    std::memset(&rule, 0, sizeof(rule));
    rule.interfaceType = 2;
    rule.permission = 1;
    rule.protocol = 1;
    rule.dstPortFirst = 443;
    rule.dstPortLast = 443;
    std::strcpy(rule.dstAddress, "10.2.0.0");
    rule.dstPrefixLength = 16;
    ASSERT_EQ(0, info->AddFwRule(rule));

    // Wire form of the rule, 88 bytes in all: interface type, permission and protocol as
    // host-order 32-bit values, then four 16-bit fields (the first two zero, then 443 twice), a
    // 64-byte NUL-padded destination address and a 32-bit prefix.
    Bytes ruleBytes = hostBytes<uint32_t>(2) + hostBytes<uint32_t>(1) + hostBytes<uint32_t>(1) +
                      hostBytes<uint16_t>(0) + hostBytes<uint16_t>(0) + hostBytes<uint16_t>(443) +
                      hostBytes<uint16_t>(443);
    Bytes address(64, 0);
    std::memcpy(address.data(), "10.2.0.0", 8);
    ruleBytes = ruleBytes + address + hostBytes<uint32_t>(16);
    // Items in set order: the IPv4 text (9 bytes with NUL); proxy port 8080, the IPv6 tunneling
    // mode as 1 and the VPN protocol as 2, each in the length field of its top-bit type word; the
    // 18-byte route; the operating mode as a host-order uint32; the domain text; and the 88-byte
    // rule (0x58).
    const Bytes body = Bytes{0x00, 0x01, 0x00, 0x09, '1', '0', '.', '0', '.', '0', '.', '5', 0} +
                       Bytes{0x80, 0x07, 0x1F, 0x90} + Bytes{0x80, 0x09, 0x00, 0x01} +
                       Bytes{0x00, 0x0A, 0x00, 0x12} + routeBytes(10, 1, 16) +
                       Bytes{0x00, 0x18, 0x00, 0x04} + hostBytes<uint32_t>(0x12) + Bytes{0x80, 0x1E, 0x00, 0x02} +
                       Bytes{0x00, 0x0E, 0x00, 0x04, 'a', '.', 'b', 0} + Bytes{0x00, 0x1D, 0x00, 0x58} + ruleBytes;
    const Bytes framed = frame(*info);
    ASSERT_EQ(plainHeader(static_cast<unsigned int>(body.size()), 8, 16) + body, framed);

    auto parsed = parse(framed);
    std::string text = "old";
    EXPECT_EQ(0, parsed->getClientIPv4Addr(text));
    EXPECT_EQ("10.0.0.5", text);
    unsigned short port = 0;
    EXPECT_EQ(0, parsed->getProxyPort(port));
    EXPECT_EQ(8080, port);
    TUNNELING_MODE mode = TUNNELING_MODE_NOT_APPLICABLE;
    EXPECT_EQ(0, parsed->GetTunnelingMode(ADDR_FAMILY_IPV6, mode));
    EXPECT_EQ(TUNNELING_MODE_SPLIT_INCLUDE, mode);
    unsigned int operatingMode = 0;
    EXPECT_EQ(0, parsed->GetClientOperatingMode(operatingMode));
    EXPECT_EQ(0x12u, operatingMode);
    ConnectProtocolType protocol = PROTOCOL_TYPE_UNKNOWN;
    EXPECT_EQ(0, parsed->GetVpnProtocol(protocol));
    EXPECT_EQ(PROTOCOL_TYPE_IPSEC, protocol);
    EXPECT_EQ(0, parsed->GetDynamicSplitTunDomains(DYN_SPLIT_TUN_INCLUDE, text));
    EXPECT_EQ("a.b", text);
    // Only the include list was set, so the exclude list is missing.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed->GetDynamicSplitTunDomains(DYN_SPLIT_TUN_EXCLUDE, text));

    unsigned char buffer[sizeof(FW_RULES_STATUS)];
    unsigned int size = sizeof(buffer);
    // GetFwRules fills the caller's buffer and sets size to what it wrote: 4 bytes ahead of the
    // rules plus one 88-byte rule give 92.
    ASSERT_EQ(0, parsed->GetFwRules(reinterpret_cast<FW_RULES_STATUS*>(buffer), size));
    FW_RULES_STATUS rules;
    std::memcpy(&rules, buffer, sizeof(rules));
    EXPECT_EQ(92u, size);
    EXPECT_EQ(1, rules.count);
    // The rule read back matches the added rule byte for byte, unset fields included.
    EXPECT_EQ(0, std::memcmp(&rule, &rules.rules[0], sizeof(rule)));
}

TEST_F(CSessionInfoTlvTest, RouteAttributeFollowsTheFamily)
{
    const struct {
        ADDR_FAMILY family;
        unsigned char secure, dynSecure, nonsecure, dynNonsecure;
    } cases[] = {
        {ADDR_FAMILY_ANY, 10, 12, 17, 19},
        {ADDR_FAMILY_IPV4, 10, 12, 17, 19},
        {ADDR_FAMILY_IPV6, 11, 13, 18, 20},
        {ADDR_FAMILY_NONE, 10, 12, 17, 19},
    };
    DYN_ROUTE dyn;
    std::memset(&dyn, 0, sizeof(dyn));
    // Each family adds one route of each of the four kinds to a fresh message. IPv6 selects item
    // types 11, 13, 18 and 20, while ANY, IPv4 and NONE all give 10, 12, 17 and 19.
    for (const auto& c : cases) {
        auto message = parse(plainHeader(0, 8, 16));
        ASSERT_EQ(0, message->AddSecureRoute(c.family, route(1, 2, 8), false));
        ASSERT_EQ(0, message->AddDynamicSecureRoute(c.family, dyn, false));
        ASSERT_EQ(0, message->AddNonsecureRoute(c.family, route(1, 2, 8), false));
        ASSERT_EQ(0, message->AddDynamicNonsecureRoute(c.family, dyn, false));
        const Bytes framed = frame(*message);
        // A 26-byte header, two 22-byte route items (4-byte head plus 18) and two 122-byte dynamic
        // route items (4 plus 118). Each item's type low byte sits one byte into the item, and its
        // length low byte three bytes in.
        ASSERT_EQ(26u + 22 + 122 + 22 + 122, framed.size());
        EXPECT_EQ(c.secure, framed[27]) << c.family;
        EXPECT_EQ(18, framed[29]);
        EXPECT_EQ(c.dynSecure, framed[26 + 22 + 1]) << c.family;
        EXPECT_EQ(118, framed[26 + 22 + 3]);
        EXPECT_EQ(c.nonsecure, framed[26 + 144 + 1]) << c.family;
        EXPECT_EQ(c.dynNonsecure, framed[26 + 166 + 1]) << c.family;
    }
}

TEST_F(CSessionInfoTlvTest, RouteListIsSizedThenCopiedInOrder)
{
    info->setSGHostName("gw");
    // Secure and nonsecure routes are added alternately, then one IPv6 secure route, so the IPv4
    // secure getter must pick out its three items by type.
    for (unsigned char i = 1; i <= 3; ++i) {
        ASSERT_EQ(0, info->AddSecureRoute(ADDR_FAMILY_IPV4, route(10, i, 16 + i), false));
        ASSERT_EQ(0, info->AddNonsecureRoute(ADDR_FAMILY_IPV4, route(192, i, 24), false));
    }
    info->AddSecureRoute(ADDR_FAMILY_IPV6, route(0x20, 0x01, 64), false);
    auto parsed = parse(frame(*info));

    unsigned int size = 0;
    // A null buffer with size 0 asks only for the size: a 2-byte count plus 18 bytes per route, 2
    // + 3 * 18 = 56.
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, parsed->GetSecureRoutes(ADDR_FAMILY_IPV4, nullptr, size));
    EXPECT_EQ(2u + 3 * 18, size);

    // Room for two routes only: still the full size is asked for.
    std::vector<unsigned char> small(2 + 2 * 18, 0xEE);
    unsigned int smallSize = static_cast<unsigned int>(small.size());
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER,
              parsed->GetSecureRoutes(ADDR_FAMILY_IPV4, reinterpret_cast<ROUTES_STATUS*>(small.data()), smallSize));
    EXPECT_EQ(56u, smallSize);

    std::vector<unsigned char> buffer(size, 0xEE);
    ASSERT_EQ(0, parsed->GetSecureRoutes(ADDR_FAMILY_IPV4, reinterpret_cast<ROUTES_STATUS*>(buffer.data()), size));
    EXPECT_EQ(56u, size);
    // The count is a host-order 16-bit value, followed by the routes in the order they were added.
    EXPECT_EQ(hostBytes<uint16_t>(3), Bytes(buffer.begin(), buffer.begin() + 2));
    for (unsigned char i = 1; i <= 3; ++i) {
        const auto at = buffer.begin() + 2 + (i - 1) * 18;
        EXPECT_EQ(routeBytes(10, i, 16 + i), Bytes(at, at + 18)) << int(i);
    }

    // 2 + 18 bytes hold the one IPv6 route exactly.
    unsigned int v6Size = 20;
    std::vector<unsigned char> v6(v6Size);
    ASSERT_EQ(0, parsed->GetSecureRoutes(ADDR_FAMILY_IPV6, reinterpret_cast<ROUTES_STATUS*>(v6.data()), v6Size));
    EXPECT_EQ(hostBytes<uint16_t>(1), Bytes(v6.begin(), v6.begin() + 2));
    EXPECT_EQ(routeBytes(0x20, 0x01, 64), Bytes(v6.begin() + 2, v6.end()));
}

TEST_F(CSessionInfoTlvTest, EmptyListsAndMessagesWithoutItems)
{
    // Items but no rule: the fixed part alone.
    info->setSGAddr("1.2.3.4");
    auto parsed = parse(frame(*info));
    unsigned int size = 0;
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, parsed->GetFwRules(nullptr, size));
    EXPECT_EQ(4u, size);
    unsigned char four[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(0, parsed->GetFwRules(reinterpret_cast<FW_RULES_STATUS*>(four), size));
    // The first two bytes read back as zero, so the empty list reports no rules.
    EXPECT_EQ(0, four[0] | four[1]);

    // No items at all: success, nothing written.
    ROUTES_STATUS status;
    status.count = 77;
    unsigned int statusSize = sizeof(status);
    auto empty = parse(plainHeader(0, 8, 16));
    EXPECT_EQ(0, empty->GetSecureRoutes(ADDR_FAMILY_IPV4, &status, statusSize));
    // Neither the count nor the size was touched.
    EXPECT_EQ(77, status.count);
    EXPECT_EQ(sizeof(status), statusSize);

    unsigned int nonZero = 5;
    // A null buffer paired with a nonzero size is refused rather than treated as a size query.
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, info->GetFwRules(nullptr, nonZero));
}

TEST_F(CSessionInfoTlvTest, PeerRecordsAreBoundedToTheirFields)
{
    // A dynamic route whose host names fill the field without a NUL, a short
    // firewall rule and an oversized route, as a faulty agent might send.
    Bytes dyn = routeBytes(10, 0, 8) + Bytes(100, 'a');
    // The dynamic route item holds 118 bytes: 18 route bytes and 100 'a' bytes. The rule item
    // holds only its first 4 bytes, interface type 2. The type-17 nonsecure route item holds 19
    // bytes of 1.
    const Bytes body = Bytes{0x00, 0x0C, 0x00, 0x76} + dyn + Bytes{0x00, 0x1D, 0x00, 0x04} + hostBytes<uint32_t>(2) +
                       Bytes{0x00, 0x11, 0x00, 0x13} + Bytes(19, 1);
    auto parsed = parse(plainHeader(static_cast<unsigned int>(body.size()), 8, 16) + body);

    std::vector<unsigned char> dynBuffer(2 + 118);
    unsigned int size = static_cast<unsigned int>(dynBuffer.size());
    ASSERT_EQ(0, parsed->GetDynamicSecureRoutes(ADDR_FAMILY_IPV4, reinterpret_cast<DYN_ROUTES_STATUS*>(dynBuffer.data()),
                                                size));
    DYN_ROUTE read;
    std::memcpy(&read, dynBuffer.data() + 2, sizeof(read));
    // A length of 99 shows that the last of the 100 'a' bytes was replaced by a NUL.
    EXPECT_EQ(99u, std::strlen(read.hostNames));

    std::vector<unsigned char> ruleBuffer(4 + 88, 0xEE);
    size = static_cast<unsigned int>(ruleBuffer.size());
    ASSERT_EQ(0, parsed->GetFwRules(reinterpret_cast<FW_RULES_STATUS*>(ruleBuffer.data()), size));
    FW_RULE rule;
    std::memcpy(&rule, ruleBuffer.data() + 4, sizeof(rule));
    // Fields past the short item's 4 bytes come back as zero, not as the 0xEE fill.
    EXPECT_EQ(2u, rule.interfaceType);
    EXPECT_EQ(0u, rule.permission);
    EXPECT_EQ(0, rule.dstAddress[0]);

    std::vector<unsigned char> routeBuffer(2 + 18);
    size = static_cast<unsigned int>(routeBuffer.size());
    // The 19-byte route is longer than an 18-byte ROUTE, so a buffer sized for exactly one route
    // is reported as too small.
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER,
              parsed->GetNonsecureRoutes(ADDR_FAMILY_IPV4, reinterpret_cast<ROUTES_STATUS*>(routeBuffer.data()), size));
}

TEST_F(CSessionInfoTlvTest, TextSetters)
{
    // Empty text is refused by these five setters, and a null C string by the host-name setter.
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, info->SetProfileName(""));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, info->SetDAPUserMessage(""));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, info->SetAdministrativeDomain(""));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, info->SetOnConnectScriptName(""));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, info->SetOnDisconnectScriptName(""));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, info->setSGHostName(static_cast<const char*>(nullptr)));
    // 65535 characters plus the NUL would exceed the 16-bit length; both the std::string and
    // C-string overloads refuse them.
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, info->setProxyHostName(std::string(65535, 'x')));
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, info->setProxyHostName(std::string(65535, 'x').c_str()));
    // None of the refused calls left an item behind.
    EXPECT_EQ(0u, info->GetAttributeCount());

    // An empty friendly host name is accepted and stored as a lone NUL (type 0x24, length 1).
    ASSERT_EQ(0, info->SetSGFriendlyHostName(""));
    ASSERT_EQ(0, info->SetProfileName("first"));
    ASSERT_EQ(0, info->SetProfileName("second"));  // replaces
    // Body of 16 bytes = the 5-byte friendly-name item + the 11-byte profile item; the second
    // profile name replaced the first.
    const Bytes expected = plainHeader(16, 8, 16) + Bytes{0x00, 0x24, 0x00, 0x01, 0x00} +
                           Bytes{0x00, 0x20, 0x00, 0x07, 's', 'e', 'c', 'o', 'n', 'd', 0};
    EXPECT_EQ(expected, frame(*info));

    // Each pair is set to a distinct value, v1 to v6, and read back after reframing, so two texts
    // sharing an item type would show up as a wrong value.
    const struct {
        long (CSessionInfoTlv::*set)(const std::string&);
        long (CSessionInfoTlv::*get)(std::string&) const;
    } texts[] = {
        {&CSessionInfoTlv::SetInvokedByCode, &CSessionInfoTlv::GetInvokedByCode},
        {&CSessionInfoTlv::SetDAPUserMessage, &CSessionInfoTlv::GetDAPUserMessage},
        {&CSessionInfoTlv::SetAdministrativeDomain, &CSessionInfoTlv::GetAdministrativeDomain},
        {&CSessionInfoTlv::SetOnConnectScriptName, &CSessionInfoTlv::GetOnConnectScriptName},
        {&CSessionInfoTlv::SetOnDisconnectScriptName, &CSessionInfoTlv::GetOnDisconnectScriptName},
        {&CSessionInfoTlv::SetExternalSSOLogoutUrl, &CSessionInfoTlv::GetExternalSSOLogoutUrl},
    };
    int n = 0;
    for (const auto& t : texts) {
        ASSERT_EQ(0, ((*info).*t.set)("v" + std::to_string(++n)));
    }
    auto parsed = parse(frame(*info));
    n = 0;
    for (const auto& t : texts) {
        std::string value;
        EXPECT_EQ(0, ((*parsed).*t.get)(value));
        EXPECT_EQ("v" + std::to_string(++n), value);
    }
}

TEST_F(CSessionInfoTlvTest, MissingBasicValues)
{
    ASSERT_EQ(0, info->SetTunnelingMode(ADDR_FAMILY_IPV4, TUNNELING_MODE_SPLIT_EXCLUDE));
    auto parsed = parse(frame(*info));
    TUNNELING_MODE mode = TUNNELING_MODE_DROP_ALL;
    // Only the IPv4 mode was set, and asking for ADDR_FAMILY_ANY returns it.
    EXPECT_EQ(0, parsed->GetTunnelingMode(ADDR_FAMILY_ANY, mode));
    EXPECT_EQ(TUNNELING_MODE_SPLIT_EXCLUDE, mode);
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed->GetTunnelingMode(ADDR_FAMILY_IPV6, mode));
    // A missing tunneling mode resets the output to TUNNELING_MODE_TUNNEL_ALL.
    EXPECT_EQ(TUNNELING_MODE_TUNNEL_ALL, mode);

    unsigned short count = 9;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed->GetAppliedSecureRouteCount(ADDR_FAMILY_IPV4, count));
    // The route count, quarantine state and scope getters also zero their output when the item is
    // missing.
    EXPECT_EQ(0, count);
    auto quarantine = static_cast<QUARANTINE_STATE>(1);
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed->GetQuarantineState(quarantine));
    EXPECT_EQ(0u, static_cast<uint32_t>(quarantine));
    auto scope = static_cast<CSessionInfoTlv::SESSION_INFO_SCOPE>(1);
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed->GetSessionInfoScope(scope));
    EXPECT_EQ(0u, static_cast<uint32_t>(scope));

    unsigned short port = 443;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed->getProxyPort(port));
    // Proxy port and VPN protocol, by contrast, keep the caller's value when missing.
    EXPECT_EQ(443, port);
    ConnectProtocolType protocol = PROTOCOL_TYPE_SSL;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed->GetVpnProtocol(protocol));
    EXPECT_EQ(PROTOCOL_TYPE_SSL, protocol);
}

TEST_F(CSessionInfoTlvTest, SizeCheckedRouteNearTheMessageLimit)
{
    const struct {
        size_t textLength;  // framed size = 26 + 4 + textLength + 1
        long expected;
    } cases[] = {
        {65389, TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED},  // framed 65420
        {65382, 0},                                    // 65413 + 122 = 65535
    };
    DYN_ROUTE dyn;
    std::memset(&dyn, 0, sizeof(dyn));
    for (const auto& c : cases) {
        auto message = parse(plainHeader(0, 8, 16));
        ASSERT_EQ(0, message->SetDAPUserMessage(std::string(c.textLength, 'm')));
        // The checked add refuses the 122-byte dynamic route item only when the framed size would
        // go past 65535; reaching 65535 exactly is allowed.
        EXPECT_EQ(c.expected, message->AddDynamicSecureRoute(ADDR_FAMILY_IPV4, dyn, true)) << c.textLength;
        // The unchecked add succeeds in both cases, even past the limit.
        EXPECT_EQ(0, message->AddDynamicSecureRoute(ADDR_FAMILY_IPV4, dyn, false));
    }
}

TEST_F(CSessionInfoTlvTest, ReceivingChecksIdTypeAndBody)
{
    long rc = 0;
    // Id 15 and type byte 4 are refused with TLV_ERROR_BAD_PARAMETER; only type byte 8 with id 16
    // parses here.
    parse(plainHeader(0, 8, 15), &rc);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    parse(plainHeader(0, 4, 16), &rc);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    // Body length beyond the bytes present, and an item cut short.
    parse(plainHeader(30, 8, 16) + Bytes{0x00, 0x01, 0x00, 0x02, 'a', 0}, &rc);
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, rc);
    auto truncated = parse(plainHeader(6, 8, 16) + Bytes{0x00, 0x01, 0x00, 0x09, 'a', 0}, &rc);
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, rc);
    // The failed parse keeps no items, yet the object is still returned and can be queried.
    EXPECT_EQ(0u, truncated->GetAttributeCount());
}
