// Fixture of the gateway document tests: machine-id files in a private
// temporary folder, empty class-wide device identity, the emulated system
// version restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "CoreServices.h"
#include "ReleaseVersion.h"
#include "XmlAggAuthWriter.h"
#include "support/TempFolder.h"

class GatewayDocTest : public ::testing::Test {
protected:
    // SetUp points both machine-id candidates inside the private folder, with the agent candidate
    // first. It also empties the two static identity maps, so each test starts with no device
    // identity.
    void SetUp() override
    {
        // With an empty path, the candidates would become "/agent/machine.json" and
        // "/machine.json", so the fixture stops before setting them.
        ASSERT_FALSE(m_folder.path().empty());
        m_dir = m_folder.path();
        m_machineFile = m_dir + "/machine.json";
        // The agent candidate stays absent unless a test creates it; writeMachineFile only ever
        // fills the second candidate, m_machineFile.
        XmlAggAuthWriter::setMachineIdFilesForTest({m_dir + "/agent/machine.json", m_machineFile});
        XmlAggAuthWriter::sm_deviceIDAttribs.clear();
        XmlAggAuthWriter::sm_macAddressMap.clear();
    }
    void TearDown() override
    {
        // The candidate list, both static maps and the emulated system version are process-wide,
        // so each is reset here or it would carry into the next test.
        XmlAggAuthWriter::setMachineIdFilesForTest({});
        XmlAggAuthWriter::sm_deviceIDAttribs.clear();
        XmlAggAuthWriter::sm_macAddressMap.clear();
        ResetEmulatedSystemVersionForTest();
    }
    void writeMachineFile(const std::string& json)
    {
        // Each call replaces the whole file; the temporary stream is flushed and closed at the end
        // of the statement.
        std::ofstream(m_machineFile) << json;
    }

    // Head of a version-1 document of the given type, up to "device-id".
    static std::string headV1(const std::string& type)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"" + type +
               "\">\n<version who=\"vpn\">" VLM_RELEASE_VERSION "</version>\n<device-id>mac-intel</device-id>";
    }
    // headV2 is the same head as headV1 plus the aggregate-auth-version attribute; neither carries
    // device-id attributes, which matches the cleared identity maps.
    static std::string headV2(const std::string& type)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"" + type +
               "\" aggregate-auth-version=\"2\">\n<version who=\"vpn\">" VLM_RELEASE_VERSION
               "</version>\n<device-id>mac-intel</device-id>";
    }
    // The first three auth methods are always present; the external-browser method is added only
    // when asked, which is the four-method case of the capabilities test.
    static std::string capabilities(bool externalBrowser)
    {
        return std::string("\n<capabilities>\n<auth-method>multiple-cert</auth-method>\n<auth-method>single-sign-on"
                           "</auth-method>\n<auth-method>single-sign-on-v2</auth-method>") +
               (externalBrowser ? "\n<auth-method>single-sign-on-external-browser</auth-method>" : "") +
               "</capabilities>";
    }
    static const char* tail() { return "\n</config-auth>\n"; }

    TempFolder m_folder;
    std::string m_dir;
    std::string m_machineFile;
};
