/*
 * Checks how HostProfile fills its fields from a HostEntry element and how it copies, describes
 * and validates them. parseEntry feeds one entry inside ServerList through ProfileEventFeeder and
 * returns a copy of the single host the feeder collected. Other tests build entries directly and
 * drive the setters or setActiveElementValue. Invalid enumerations and text are expected to be
 * logged with an 'E' importance and to fall back to Auto, SSL or the previous value. Flags accept
 * only the exact text "true".
 */
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "HostInitSettings.h"
#include "HostProfile.h"
#include "ProfileEventFeeder.h"
#include "support/LogRecorder.h"

namespace {

using Strings = std::list<std::string>;

// Feeds one HostEntry document and hands back the copy of its entry.
HostProfile parseEntry(const std::string& entryBody)
{
    // The settings and feeder live only for this call. Returning by value hands the caller an
    // entry that outlives them.
    HostInitSettings settings;
    ProfileEventFeeder feeder(settings);
    EXPECT_TRUE(feeder.feed("<ClientProfile><ServerList><HostEntry>" + entryBody +
                            "</HostEntry></ServerList></ClientProfile>"));
    EXPECT_EQ(1u, feeder.hosts.size());
    // If no host was collected, the EXPECT above has already failed. A fresh in-profile entry is
    // returned so the caller's checks fail cleanly instead of dereferencing an empty list.
    return feeder.hosts.empty() ? HostProfile(true) : *feeder.hosts.front();
}

TEST(HostProfileTest, FullEntryFillsEveryField)
{
    HostProfile entry = parseEntry(
        "<HostName>Main Office</HostName>"
        "<HostAddress>vpn.example.test</HostAddress>"
        "<UserGroup>staff</UserGroup>"
        "<BackupServerList><HostAddress>b1.example.test</HostAddress>"
        "<HostAddress>b1.example.test</HostAddress></BackupServerList>"
        "<LoadBalancingServerList><HostAddress>lb.example.test</HostAddress></LoadBalancingServerList>"
        "<CertificatePinList><Pin Subject=\"x\">pin-a</Pin><Pin>pin-b</Pin></CertificatePinList>"
        "<AutomaticSCEPHost>vpn.example.test/scep</AutomaticSCEPHost>"
        "<CAURL PromptForChallengePW=\"true\" Thumbprint=\"AB:CD\">http://ca.example.test</CAURL>"
        "<MobileHostEntryInfo>"
        "<ConnectOnDemand>true</ConnectOnDemand>"
        "<AlwaysConnectDomainList><Domain>a.test</Domain><Domain>b.test</Domain></AlwaysConnectDomainList>"
        "<NeverConnectDomainList><Domain>n.test</Domain></NeverConnectDomainList>"
        "<ConnectIfNeededDomainList><Domain>c.test</Domain></ConnectIfNeededDomainList>"
        "<ActivateOnImport>true</ActivateOnImport>"
        "</MobileHostEntryInfo>"
        "<CertificatePolicy>Manual</CertificatePolicy>"
        "<PrimaryProtocol>IPsec<StandardAuthenticationOnly>true</StandardAuthenticationOnly>"
        "<AuthMethodDuringIKENegotiation>EAP-MD5</AuthMethodDuringIKENegotiation>"
        "<IKEIdentity>id@example.test</IKEIdentity></PrimaryProtocol>");

    EXPECT_EQ("Main Office", entry.getHostName());
    EXPECT_EQ("vpn.example.test", entry.getHostAddress());
    EXPECT_EQ("staff", entry.getUserGroup());
    // The backup list keeps duplicates in document order.
    EXPECT_EQ((Strings{"b1.example.test", "b1.example.test"}), entry.m_BackupServerList);
    EXPECT_EQ((Strings{"lb.example.test"}), entry.m_LoadBalancingServerList);
    // The Subject attribute on Pin does not affect the collected text.
    EXPECT_EQ((Strings{"pin-a", "pin-b"}), entry.m_CertificatePinList);
    EXPECT_EQ("vpn.example.test/scep", entry.getAutomaticSCEPHost());
    EXPECT_EQ("http://ca.example.test", entry.getCAURL());
    // The thumbprint and the prompt flag come from attributes of CAURL, not from its text.
    EXPECT_EQ("AB:CD", entry.getCAThumbprint());
    EXPECT_TRUE(entry.getPromptForChallengePW());
    EXPECT_TRUE(entry.isConnectOnDemandEnabled());
    EXPECT_TRUE(entry.isActiveOnImportEnabled());
    EXPECT_EQ((Strings{"a.test", "b.test"}), entry.getAlwaysConnectDomainList());
    EXPECT_EQ((Strings{"n.test"}), entry.getNeverConnectDomainList());
    EXPECT_EQ((Strings{"c.test"}), entry.getConnectIfNeededDomainList());
    EXPECT_EQ("Manual", entry.getCertificatePolicy());
    // The protocol is the text before the nested children, which fill their own fields.
    EXPECT_EQ("IPsec", entry.getPrimaryProtocol());
    EXPECT_TRUE(entry.getStandardAuthOnly());
    EXPECT_EQ("EAP-MD5", entry.getAuthMethodDuringIKENegotiation());
    EXPECT_EQ("id@example.test", entry.getIKEIdentity());
    // Entries read from a profile are marked as being in the profile.
    EXPECT_TRUE(entry.isHostInProfile());
}

TEST(HostProfileTest, NewEntryDefaultsAndDescription)
{
    // The constructor argument sets the in-profile mark, and the other fields start at Auto, SSL
    // and empty.
    HostProfile entry(false);
    EXPECT_EQ("Auto", entry.getCertificatePolicy());
    EXPECT_EQ("SSL", entry.getPrimaryProtocol());
    EXPECT_FALSE(entry.getStandardAuthOnly());
    EXPECT_FALSE(entry.getHostInProfile());
    // The description is one key=value line per field. Booleans print as 0 or 1, and the
    // in-profile key is spelled HostinProfile.
    EXPECT_EQ(
        "Name=\nHost=\nCertPolicy=Auto\nCertHash=\nStandardAuthOnly=0\nIKEAuthMode=\nIKEIdentity=\n"
        "ProtocolType=SSL\nHostinProfile=0\n",
        entry.GetDescription());
    EXPECT_NE(std::string::npos, HostProfile(true).GetDescription().find("HostinProfile=1\n"));
}

TEST(HostProfileTest, AddressFallsBackToNameButDescriptionShowsStoredAddress)
{
    // Trailing spaces and the newline are trimmed from the name.
    HostProfile entry = parseEntry("<HostName>gw.example.test  \n</HostName>");
    EXPECT_EQ("gw.example.test", entry.getHostName());
    // With no HostAddress element, getHostAddress returns the name, while the description below
    // shows the stored address as empty.
    EXPECT_EQ("gw.example.test", entry.getHostAddress());
    EXPECT_NE(std::string::npos, entry.GetDescription().find("Name=gw.example.test\nHost=\n"));
}

TEST(HostProfileTest, RefusedProfileValuesAreLoggedAndDefaulted)
{
    struct Case {
        const char* element;
        const char* text;
        const char* policy;
        const char* protocol;
        const char* log;
    } cases[] = {
        {"PrimaryProtocol", "ipsec", "Auto", "SSL", "Invalid PrimaryProtocol \"ipsec\" specified in profile. Defaulting to SSL."},
        {"PrimaryProtocol", "IKEv2", "Auto", "SSL", "Invalid PrimaryProtocol \"IKEv2\""},
        {"PrimaryProtocol", "IPsec", "Auto", "IPsec", nullptr},
        {"CertificatePolicy", "auto", "Auto", "SSL",
         "Invalid certificate policy \"auto\" specified in profile. Defaulting to Automatic."},
        {"CertificatePolicy", "None", "None", "SSL", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.element) + "=" + c.text);
        LogRecorder log;
        HostProfile entry =
            parseEntry(std::string("<") + c.element + ">" + c.text + "</" + c.element + ">");
        EXPECT_EQ(c.policy, entry.getCertificatePolicy());
        EXPECT_EQ(c.protocol, entry.getPrimaryProtocol());
        // A null log entry means the value is accepted, so no line containing "Invalid" may
        // appear.
        if (c.log != nullptr)
            EXPECT_TRUE(log.contains(c.log, 'E'));
        else
            EXPECT_FALSE(log.contains("Invalid"));
    }
}

TEST(HostProfileTest, FlagsTakeOnlyExactTrue)
{
    // Only the exact text "true" turns a flag on. "True", "1" and "yes" all leave the three flags
    // false.
    for (const char* text : {"True", "1", "yes"}) {
        HostProfile entry = parseEntry(std::string("<MobileHostEntryInfo><ConnectOnDemand>") + text +
                                       "</ConnectOnDemand></MobileHostEntryInfo>"
                                       "<StandardAuthenticationOnly>" + text + "</StandardAuthenticationOnly>"
                                       "<CAURL PromptForChallengePW=\"" + text + "\">u</CAURL>");
        EXPECT_FALSE(entry.isConnectOnDemandEnabled()) << text;
        EXPECT_FALSE(entry.getStandardAuthOnly()) << text;
        EXPECT_FALSE(entry.getPromptForChallengePW()) << text;
    }
}

TEST(HostProfileTest, CaAttributesOnOtherElementsAreIgnored)
{
    LogRecorder log;
    // CA attributes count only on CAURL. Elsewhere they are dropped without any log line
    // mentioning an attribute.
    HostProfile entry = parseEntry("<HostAddress PromptForChallengePW=\"true\" Thumbprint=\"AB\">h</HostAddress>");
    EXPECT_FALSE(entry.getPromptForChallengePW());
    EXPECT_EQ("", entry.getCAThumbprint());
    EXPECT_FALSE(log.contains("attribute"));
}

TEST(HostProfileTest, DomainListOutsideMobileInfoHandsChildrenOverByTheirOwnNames)
{
    // Outside MobileHostEntryInfo the domain list does not collect its children. The HostName
    // child is handled by its own name and sets the host name.
    HostProfile entry =
        parseEntry("<AlwaysConnectDomainList><HostName>x.test</HostName></AlwaysConnectDomainList>");
    EXPECT_TRUE(entry.getAlwaysConnectDomainList().empty());
    EXPECT_EQ("x.test", entry.getHostName());
}

TEST(HostProfileTest, UnknownElementLeavesActiveNameSet)
{
    HostProfile entry(true);
    entry.m_ActiveElementName = "Unknown";
    // An unrecognised name stores nothing and is left set. A recognised one stores the text and
    // clears the active name.
    entry.setActiveElementValue("v");
    EXPECT_EQ("Unknown", entry.m_ActiveElementName);
    entry.m_ActiveElementName = "UserGroup";
    entry.setActiveElementValue("g");
    EXPECT_EQ("", entry.m_ActiveElementName);
}

TEST(HostProfileTest, EnumerationSettersMapAndRefuse)
{
    LogRecorder log;
    HostProfile entry(true);
    entry.setCertificatePolicy(CERT_AUTH_MODE_MANUAL);
    EXPECT_EQ("Manual", entry.getCertificatePolicy());
    entry.setCertificatePolicy(CERT_AUTH_MODE_NONE);
    EXPECT_EQ("None", entry.getCertificatePolicy());
    // Out-of-range modes fall back to Auto and log the number.
    entry.setCertificatePolicy(static_cast<CertAuthMode>(7));
    EXPECT_EQ("Auto", entry.getCertificatePolicy());
    EXPECT_TRUE(log.contains("Invalid cert auth mode: 7. Defaulting to Automatic.", 'E'));

    entry.setPrimaryProtocol(PROTOCOL_TYPE_IPSEC);
    EXPECT_EQ("IPsec", entry.getPrimaryProtocol());
    // PROTOCOL_TYPE_UNKNOWN is rejected like any other value, falling back to SSL with its number
    // 0 in the log.
    entry.setPrimaryProtocol(PROTOCOL_TYPE_UNKNOWN);
    EXPECT_EQ("SSL", entry.getPrimaryProtocol());
    EXPECT_TRUE(log.contains("Invalid ConnectProtocolType: 0. Defaulting to SSL.", 'E'));

    const struct {
        USER_AUTH_METHOD method;
        const char* name;
    } methods[] = {{USER_AUTH_METHOD_IKE_RSA, "IKE-RSA"},
                   {USER_AUTH_METHOD_IKE_ECDSA, "IKE-ECDSA"},
                   {USER_AUTH_METHOD_EAP_MD5, "EAP-MD5"},
                   {USER_AUTH_METHOD_EAP_MSCHAPV2, "EAP-MSCHAPv2"},
                   {USER_AUTH_METHOD_EAP_GTC, "EAP-GTC"}};
    for (const auto& m : methods) {
        // The flag is cleared before each call to show that setting an auth method turns standard
        // authentication back on.
        entry.setStandardAuthOnly(false);
        entry.setAuthMethodDuringIKENegotiation(m.method);
        EXPECT_EQ(m.name, entry.getAuthMethodDuringIKENegotiation());
        EXPECT_TRUE(entry.getStandardAuthOnly());
    }
    // Value 2 matches none of the named methods. It is logged, and the previous method, EAP-GTC,
    // and the flag stay as they were.
    entry.setAuthMethodDuringIKENegotiation(static_cast<USER_AUTH_METHOD>(2));
    EXPECT_EQ("EAP-GTC", entry.getAuthMethodDuringIKENegotiation());
    EXPECT_TRUE(entry.getStandardAuthOnly());
    EXPECT_TRUE(log.contains("Unexpected auth method: 2.", 'E'));
    // NONE clears the method name and turns standard authentication off.
    entry.setAuthMethodDuringIKENegotiation(USER_AUTH_METHOD_NONE);
    EXPECT_EQ("", entry.getAuthMethodDuringIKENegotiation());
    EXPECT_FALSE(entry.getStandardAuthOnly());
}

TEST(HostProfileTest, NameAndAddressStopAtZeroCharacter)
{
    HostProfile entry(true);
    // The explicit length keeps the zero character inside the std::string, so the cut at that
    // character is made by the setter.
    entry.setHostName(std::string("abc\0def", 7));
    entry.setHostAddress(std::string("h\0x", 3));
    EXPECT_EQ("abc", entry.getHostName());
    EXPECT_EQ("h", entry.getHostAddress());
}

TEST(HostProfileTest, CopiesKeepListsAndSelfAssignmentChangesNothing)
{
    HostProfile source = parseEntry(
        "<HostName>n</HostName><UserGroup>g</UserGroup>"
        "<BackupServerList><HostAddress>b2</HostAddress><HostAddress>b1</HostAddress></BackupServerList>"
        "<CertificatePinList><Pin>p1</Pin></CertificatePinList>"
        "<MobileHostEntryInfo><NeverConnectDomainList><D>z</D><D>a</D></NeverConnectDomainList>"
        "</MobileHostEntryInfo>");
    // Fields not read from the profile, the pending element name and the hash, are set by hand so
    // the copies can be checked for them too.
    source.m_ActiveElementName = "Pending";
    source.setCertAuthHash("hash");

    HostProfile copy(source);
    // The target starts out of profile, so reading true afterwards shows the mark was copied.
    HostProfile assigned(false);
    assigned = source;
    for (const HostProfile* entry : {&copy, &assigned}) {
        EXPECT_EQ((Strings{"b2", "b1"}), entry->m_BackupServerList);
        EXPECT_EQ((Strings{"p1"}), entry->m_CertificatePinList);
        // Domain lists keep document order, z before a, and are not sorted.
        EXPECT_EQ((Strings{"z", "a"}), entry->getNeverConnectDomainList());
        EXPECT_EQ("Pending", entry->m_ActiveElementName);
        EXPECT_EQ("g", entry->getUserGroup());
        EXPECT_EQ("hash", entry->getCertAuthHash());
        EXPECT_TRUE(entry->isHostInProfile());
    }

    // Assigning through a reference makes a self-assignment. Lists and name must survive it.
    HostProfile& alias = assigned;
    assigned = alias;
    EXPECT_EQ((Strings{"b2", "b1"}), assigned.m_BackupServerList);
    EXPECT_EQ("n", assigned.getHostName());
}

TEST(HostProfileTest, BuildingFromInterfaceTakesOnlyInterfaceFields)
{
    HostProfile source = parseEntry(
        "<HostName>n</HostName><UserGroup>g</UserGroup><CertificatePolicy>None</CertificatePolicy>"
        "<PrimaryProtocol>IPsec</PrimaryProtocol><IKEIdentity>i</IKEIdentity>"
        "<AuthMethodDuringIKENegotiation>IKE-RSA</AuthMethodDuringIKENegotiation>"
        "<StandardAuthenticationOnly>true</StandardAuthenticationOnly>"
        "<BackupServerList><HostAddress>b</HostAddress></BackupServerList>"
        "<CertificatePinList><Pin>p</Pin></CertificatePinList>"
        "<AutomaticSCEPHost>s</AutomaticSCEPHost><CAURL Thumbprint=\"t\" PromptForChallengePW=\"true\">c</CAURL>"
        "<MobileHostEntryInfo><ConnectOnDemand>true</ConnectOnDemand><ActivateOnImport>true</ActivateOnImport>"
        "<AlwaysConnectDomainList><D>d</D></AlwaysConnectDomainList></MobileHostEntryInfo>");
    source.setCertAuthHash("h");
    const IHostData& base = source;
    // Building from the IHostData interface copies only what it exposes: name, certificate policy,
    // protocol, IKE identity, auth method, hash and standard-auth flag. Lists, user group, CA and
    // mobile fields start empty.
    HostProfile built(base);

    EXPECT_EQ("n", built.getHostName());
    // The host address is empty, so it falls back to the copied name.
    EXPECT_EQ("n", built.getHostAddress());
    EXPECT_EQ("None", built.getCertificatePolicy());
    EXPECT_EQ("IPsec", built.getPrimaryProtocol());
    EXPECT_EQ("i", built.getIKEIdentity());
    EXPECT_EQ("IKE-RSA", built.getAuthMethodDuringIKENegotiation());
    EXPECT_EQ("h", built.getCertAuthHash());
    EXPECT_TRUE(built.getStandardAuthOnly());
    EXPECT_TRUE(built.isHostInProfile());
    EXPECT_EQ("", built.getUserGroup());
    EXPECT_TRUE(built.m_BackupServerList.empty());
    EXPECT_TRUE(built.m_CertificatePinList.empty());
    EXPECT_TRUE(built.getAlwaysConnectDomainList().empty());
    EXPECT_EQ("", built.getAutomaticSCEPHost());
    EXPECT_EQ("", built.getCAURL());
    EXPECT_EQ("", built.getCAThumbprint());
    EXPECT_FALSE(built.getPromptForChallengePW());
    EXPECT_FALSE(built.isConnectOnDemandEnabled());
    EXPECT_FALSE(built.isActiveOnImportEnabled());
}

}  // namespace
