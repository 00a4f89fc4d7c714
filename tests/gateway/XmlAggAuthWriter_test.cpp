/*
 * These tests compare XmlAggAuthWriter output with exact expected documents. They cover the
 * version-1 and version-2 heads with and without device identity, the capabilities block chosen by
 * the emulated system version, generic element trees, and the machine-id lookup over the candidate
 * files. Every test runs in GatewayDocTest, so the static identity maps start empty and only files
 * the test writes are read. document() writes a start and end with nothing between, so its output
 * is the head followed by the closing tag.
 */
#include "XmlAggAuthWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "GatewayTestEnv.h"
#include "support/LogRecorder.h"

namespace {

std::string document(AGGAUTH_VERSION version, const std::string& type)
{
    XmlAggAuthWriter writer;
    writer.startDocument("vpn", type, version);
    writer.endDocument();
    return writer.getDocument();
}

class XmlAggAuthWriterTest : public GatewayDocTest {};

// The identity maps and the machine file are all filled here, yet version 1 ignores them:
// device-id has no attributes and no mac-address list follows.
TEST_F(XmlAggAuthWriterTest, VersionOneAckIsExactlyTheHead)
{
    XmlAggAuthWriter::sm_deviceIDAttribs = {{"device-type", "MacBook"}};
    XmlAggAuthWriter::sm_macAddressMap = {{"00-11-22-33-44-55", true}};
    writeMachineFile("{\"machineId\": \"7f0c3b9e-1a2b-4c5d-8e9f-0a1b2c3d4e5f\"}");
    EXPECT_EQ(document(AGGAUTH_VERSION_1, "ack"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"ack\">"
              "\n<version who=\"vpn\">" VLM_RELEASE_VERSION "</version>\n<device-id>mac-intel</device-id>"
              "\n</config-auth>\n");
}

TEST_F(XmlAggAuthWriterTest, VersionTwoHeadSortsDeviceAttributesAndListsMacAddresses)
{
    // The attributes are given out of order, and the expected output sorts them by name.
    // oc-machine-id from the file sits among them, keeping the braces and upper case of the file's
    // value, and the extra "other" key is ignored. Only the address mapped to true gets
    // public-interface="true".
    XmlAggAuthWriter::sm_deviceIDAttribs = {{"platform-version", "14.2"},
                                            {"device-type", "MacBookPro18,3"},
                                            {"unique-id", "ABC"},
                                            {"unique-id-global", "DEF"},
                                            {"computer-name", "host-1"}};
    XmlAggAuthWriter::sm_macAddressMap = {{"bb-00-00-00-00-02", false}, {"aa-00-00-00-00-01", true}};
    writeMachineFile("{\"machineId\": \"{7F0C3B9E-1A2B-4C5D-8E9F-0A1B2C3D4E5F}\", \"other\": 1}");

    EXPECT_EQ(document(AGGAUTH_VERSION_2, "init"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"init\" "
              "aggregate-auth-version=\"2\">\n<version who=\"vpn\">" VLM_RELEASE_VERSION "</version>"
              "\n<device-id computer-name=\"host-1\" device-type=\"MacBookPro18,3\" "
              "oc-machine-id=\"{7F0C3B9E-1A2B-4C5D-8E9F-0A1B2C3D4E5F}\" platform-version=\"14.2\" unique-id=\"ABC\" "
              "unique-id-global=\"DEF\">mac-intel</device-id>"
              "\n<mac-address-list>\n<mac-address public-interface=\"true\">aa-00-00-00-00-01</mac-address>"
              "\n<mac-address>bb-00-00-00-00-02</mac-address></mac-address-list>\n</config-auth>\n");
}

TEST_F(XmlAggAuthWriterTest, VersionTwoWithoutIdentityHasBareDeviceIdAndNoMacList)
{
    // With empty maps and no machine file, device-id has no attributes and no mac-address list is
    // written.
    EXPECT_EQ(document(AGGAUTH_VERSION_2, "ack"), headV2("ack") + tail());
}

TEST_F(XmlAggAuthWriterTest, CapabilitiesFollowTheSystemVersion)
{
    struct Case {
        int32_t major, minor;
        AGGAUTH_VERSION version;
        int methods;  // 0: no capabilities element
    };
    // In these cases, 10.14 gets three auth methods, while 10.15 and 26.0 add the external-browser
    // method. Version 1 gets no capabilities element at all, whatever the system version.
    const Case cases[] = {
        {10, 14, AGGAUTH_VERSION_2, 3},
        {10, 15, AGGAUTH_VERSION_2, 4},
        {26, 0, AGGAUTH_VERSION_2, 4},
        {26, 0, AGGAUTH_VERSION_1, 0},
    };
    for (const Case& c : cases) {
        SetEmulatedSystemVersionForTest(c.major, c.minor, 0);
        XmlAggAuthWriter writer;
        // A fresh writer holds nothing else, so the document is the capabilities element alone, or
        // empty.
        writer.addCapabilities(c.version);
        const std::string expected = c.methods == 0 ? std::string() : capabilities(c.methods == 4);
        EXPECT_EQ(writer.getDocument(), expected) << c.major << "." << c.minor;
    }
}

TEST_F(XmlAggAuthWriterTest, ElementTreeWritesAttributesInNameOrderAndWrapsMarkupText)
{
    XmlHierarchicalElement root("outer");
    root.addNVPair("z", "1");
    root.addNVPair("a", "a<b");
    XmlHierarchicalElement* child = new XmlHierarchicalElement("inner");
    child->setElementValue("a<b");
    root.addChildElement(child);
    root.addChildElement(new XmlHierarchicalElement("empty"));

    XmlAggAuthWriter writer;
    // addElement returns 0 and writes the attributes sorted, so "a" comes before "z". Markup in
    // element text is kept inside CDATA, and a childless element is written with an explicit
    // closing tag.
    EXPECT_EQ(writer.addElement(root), 0u);
    // Attribute values are escaped so that a value can never reshape the document.
    EXPECT_EQ(writer.getDocument(),
              "\n<outer a=\"a&lt;b\" z=\"1\">\n<inner><![CDATA[a<b]]></inner>\n<empty></empty></outer>");
}

TEST_F(XmlAggAuthWriterTest, MachineIdIsTakenOnlyFromAValidFile)
{
    struct Case {
        const char* name;
        const char* json;  // null: no file
        const char* expectedId;
        const char* logged;
    };
    // Every failing case returns nonzero, overwrites "stale" with an empty id and logs its own
    // message. An id without dashes is accepted as written.
    const Case cases[] = {
        {"missing", nullptr, "", "Oculent machine ID not found"},
        {"nil uuid", "{\"machineId\":\"00000000-0000-0000-0000-000000000000\"}", "",
         "Not a valid UUID retrieved from Oculent."},
        {"not a uuid", "{\"machineId\":\"hello\"}", "", "Invalid Oculent UUID string 'hello'"},
        {"bad json", "{\"machineId\":", "", "Failed to parse Oculent machine JSON"},
        {"no machineId", "{\"id\":\"x\"}", "", "Failed to parse Oculent machine JSON"},
        {"object machineId", "{\"machineId\":{\"a\":\"b\"}}", "", "Failed to parse Oculent machine JSON"},
        {"plain hex", "{\"machineId\":\"7f0c3b9e1a2b4c5d8e9f0a1b2c3d4e5f\"}", "7f0c3b9e1a2b4c5d8e9f0a1b2c3d4e5f",
         nullptr},
    };
    for (const Case& c : cases) {
        // This removes the previous case's file, so the "missing" case really has no file;
        // unlinking a missing file only fails quietly.
        unlink(m_machineFile.c_str());
        if (c.json != nullptr) {
            writeMachineFile(c.json);
        }
        // The recorder is created per case, so contains() sees only this lookup's log.
        LogRecorder log;
        std::string id = "stale";
        const unsigned long rc = XmlAggAuthWriter::identifyOcMachineId(id);
        EXPECT_EQ(id, c.expectedId) << c.name;
        EXPECT_EQ(rc == 0, c.logged == nullptr) << c.name;
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << c.name;
        }
    }
}

TEST_F(XmlAggAuthWriterTest, MachineIdCandidateThatIsAFolderIsPassedOver)
{
    // The first candidate is made a folder, so the lookup must move on to m_machineFile and still
    // return its id with status 0.
    ASSERT_EQ(mkdir((m_dir + "/agent").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((m_dir + "/agent/machine.json").c_str(), 0700), 0);
    writeMachineFile("{\"machineId\":\"7f0c3b9e-1a2b-4c5d-8e9f-0a1b2c3d4e5f\"}");
    std::string id;
    EXPECT_EQ(XmlAggAuthWriter::identifyOcMachineId(id), 0u);
    EXPECT_EQ(id, "7f0c3b9e-1a2b-4c5d-8e9f-0a1b2c3d4e5f");
    rmdir((m_dir + "/agent/machine.json").c_str());
}

}  // namespace
