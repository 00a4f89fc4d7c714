/*
 * Checks the host-profile XML reader: each HostEntry, at any depth under any root, becomes a
 * HostProfile, and lists such as BackupServerList go to whichever owner is open, the host entry or
 * the ClientInitialization settings. ParsedProfile runs one parse and moves the reader's raw
 * HostProfile and HostInitSettings pointers into unique_ptrs, so each test frees them whatever the
 * outcome. The tests then check which owner each value reached, and what a nested, misplaced or
 * cut-off document leaves behind.
 */
#include "XmlProfMgr.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "HostInitSettings.h"
#include "HostProfile.h"
#include "XmlParser.h"

namespace {

using Strings = std::list<std::string>;

// Parses a document and takes over what the reader built.
struct ParsedProfile {
    // The pointers are taken over even when parsing fails, which the malformed-document test
    // relies on to inspect the partial result.
    explicit ParsedProfile(const std::string& xml)
    {
        XmlProfMgr reader;
        XmlParser parser(&reader, true);
        // Only a zero result from parseXml counts as well-formed.
        wellFormed = parser.parseXml(xml) == 0;
        for (HostProfile* entry : reader.m_HostProfileList)
            hosts.emplace_back(entry);
        settings.reset(reader.m_pHostInitSettings);
    }
    bool wellFormed = false;
    std::vector<std::unique_ptr<HostProfile>> hosts;
    std::unique_ptr<HostInitSettings> settings;
};

TEST(XmlProfMgrTest, HostEntriesAtAnyDepthUnderAnyRoot)
{
    // The trailing spaces and newline in the first HostName are trimmed, giving "Corp".
    ParsedProfile p("<Anything><Deep><ServerList>"
                    "<HostEntry><HostName>Corp  \n</HostName><HostAddress>vpn.corp.example</HostAddress>"
                    "<PrimaryProtocol>IPsec</PrimaryProtocol></HostEntry>"
                    "<HostEntry><HostName>Second</HostName></HostEntry>"
                    "</ServerList></Deep></Anything>");
    ASSERT_TRUE(p.wellFormed);
    ASSERT_EQ(2u, p.hosts.size());
    EXPECT_EQ("Corp", p.hosts[0]->getHostName());
    EXPECT_EQ("vpn.corp.example", p.hosts[0]->getHostAddress());
    EXPECT_EQ("IPsec", p.hosts[0]->getPrimaryProtocol());
    // Entries read from the document are marked as coming from the profile.
    EXPECT_TRUE(p.hosts[0]->getHostInProfile());
    EXPECT_EQ("Second", p.hosts[1]->getHostName());
}

TEST(XmlProfMgrTest, NoSectionsYieldsNothing)
{
    // With neither a HostEntry nor a ClientInitialization section open, the HostName and
    // BackupServerList have no owner and are dropped, yet a settings object is still returned.
    ParsedProfile p("<Profile><HostName a=\"b\">lost</HostName><BackupServerList><x>b</x></BackupServerList>"
                    "</Profile>");
    ASSERT_TRUE(p.wellFormed);
    EXPECT_TRUE(p.hosts.empty());
    ASSERT_NE(nullptr, p.settings);
    EXPECT_TRUE(p.settings->m_BackupServerList.empty());
    EXPECT_TRUE(p.settings->m_CertificatePinList.empty());
}

TEST(XmlProfMgrTest, ServerListsGoToTheOpenReceiver)
{
    // The same list name lands by section: the ClientInitialization list goes to the settings and
    // the one inside HostEntry to that host; only the Pin text is checked, not its Subject
    // attribute.
    ParsedProfile p("<Profile><ClientInitialization>"
                    "<BackupServerList><HostAddress>ci1</HostAddress><HostAddress>ci2</HostAddress>"
                    "</BackupServerList></ClientInitialization>"
                    "<ServerList><HostEntry><HostName>h</HostName>"
                    "<BackupServerList><HostAddress>b1</HostAddress><HostAddress>b2</HostAddress></BackupServerList>"
                    "<LoadBalancingServerList><HostAddress>lb1</HostAddress></LoadBalancingServerList>"
                    "<CertificatePinList><Pin Subject=\"x\">pin1</Pin></CertificatePinList>"
                    "</HostEntry></ServerList></Profile>");
    ASSERT_TRUE(p.wellFormed);
    ASSERT_EQ(1u, p.hosts.size());
    EXPECT_EQ((Strings{"b1", "b2"}), p.hosts[0]->m_BackupServerList);
    EXPECT_EQ((Strings{"lb1"}), p.hosts[0]->m_LoadBalancingServerList);
    EXPECT_EQ((Strings{"pin1"}), p.hosts[0]->m_CertificatePinList);
    EXPECT_EQ((Strings{"ci1", "ci2"}), p.settings->m_BackupServerList);
}

TEST(XmlProfMgrTest, DomainListsCountOnlyInsideMobileInfo)
{
    // Inside MobileHostEntryInfo each domain list takes its children's text whatever they are
    // named; the AlwaysConnectDomainList after it is not treated as a domain list, so its
    // UserGroup child is read as the host's user group.
    ParsedProfile p("<P><HostEntry><HostName>h</HostName>"
                    "<MobileHostEntryInfo><AlwaysConnectDomainList><D>a.example</D></AlwaysConnectDomainList>"
                    "<NeverConnectDomainList><D>n.example</D></NeverConnectDomainList>"
                    "<ConnectIfNeededDomainList><D>c.example</D></ConnectIfNeededDomainList>"
                    "</MobileHostEntryInfo>"
                    "<AlwaysConnectDomainList><UserGroup>outside</UserGroup></AlwaysConnectDomainList>"
                    "</HostEntry></P>");
    ASSERT_EQ(1u, p.hosts.size());
    const HostProfile& h = *p.hosts[0];
    EXPECT_EQ((Strings{"a.example"}), h.getAlwaysConnectDomainList());
    EXPECT_EQ((Strings{"n.example"}), h.getNeverConnectDomainList());
    EXPECT_EQ((Strings{"c.example"}), h.getConnectIfNeededDomainList());
    // Outside the mobile part the children keep their own names.
    EXPECT_EQ("outside", h.getUserGroup());
}

TEST(XmlProfMgrTest, AttributesReachTheHostEntry)
{
    // Attributes of CAURL set the challenge-password flag and the CA thumbprint alongside the
    // element's URL text.
    ParsedProfile p("<P><HostEntry><HostName>h</HostName>"
                    "<CAURL PromptForChallengePW=\"true\" Thumbprint=\"AB12\">http://ca.example</CAURL>"
                    "</HostEntry></P>");
    ASSERT_EQ(1u, p.hosts.size());
    EXPECT_EQ("http://ca.example", p.hosts[0]->getCAURL());
    EXPECT_TRUE(p.hosts[0]->getPromptForChallengePW());
    EXPECT_EQ("AB12", p.hosts[0]->getCAThumbprint());
}

TEST(XmlProfMgrTest, NestedHostEntryEndsBothEntries)
{
    // The late UserGroup comes after the inner entry has closed, and neither entry receives it, so
    // no entry is open at that point.
    ParsedProfile p("<P><HostEntry><HostName>outer</HostName>"
                    "<HostEntry><HostName>inner</HostName></HostEntry>"
                    "<UserGroup>late</UserGroup></HostEntry></P>");
    ASSERT_EQ(2u, p.hosts.size());
    EXPECT_EQ("outer", p.hosts[0]->getHostName());
    EXPECT_EQ("inner", p.hosts[1]->getHostName());
    EXPECT_EQ("", p.hosts[0]->getUserGroup());
    EXPECT_EQ("", p.hosts[1]->getUserGroup());
}

TEST(XmlProfMgrTest, HostEntryInsideClientInitializationTakesPrecedence)
{
    // The list inside the nested HostEntry goes to the host and the one after it to the settings;
    // the child names (A) do not matter.
    ParsedProfile p("<P><ClientInitialization>"
                    "<HostEntry><HostName>h</HostName>"
                    "<BackupServerList><A>b1</A></BackupServerList></HostEntry>"
                    "<BackupServerList><A>ci</A></BackupServerList>"
                    "</ClientInitialization></P>");
    ASSERT_EQ(1u, p.hosts.size());
    EXPECT_EQ((Strings{"b1"}), p.hosts[0]->m_BackupServerList);
    EXPECT_EQ((Strings{"ci"}), p.settings->m_BackupServerList);
}

TEST(XmlProfMgrTest, MalformedDocumentKeepsWhatWasBuilt)
{
    // The document breaks off inside a closing tag: parsing fails, but the completed first entry
    // and the settings object survive.
    ParsedProfile p("<P><HostEntry><HostName>h</HostName></HostEntry><HostEntry><HostName>x</Host");
    EXPECT_FALSE(p.wellFormed);
    EXPECT_GE(p.hosts.size(), 1u);
    EXPECT_NE(nullptr, p.settings);
}

}  // namespace
