// Fixture for connection-manager tests against the simulated agent
// (tests/peers/agent.py on a free port, logging every message it receives,
// secrets included, into a temporary file) with an attached command-line
// client.
#pragma once

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ConnectMgrFixture.h"
#include "TunnelInitiationWait.h"
#include "support/AgentPeer.h"

class ConnectMgrAgentTest : public ConnectMgrTest {
protected:
    void TearDown() override
    {
        TunnelInitiationWait::SetLimitForTest(0);
        ConnectMgrTest::TearDown();
        m_peer.reset();
    }

    // Starts the agent (initially Disconnected, connecting without delay)
    // and attaches; the local policy bypasses the downloader unless told
    // otherwise. The record names the gateway "gw.corp.test" of host "Corp".
    ConnectMgr& start(const std::vector<std::string>& agentOptions, bool bypassDownloader = true)
    {
        writePolicy(std::string("<BypassDownloader>") + (bypassDownloader ? "true" : "false") +
                    "</BypassDownloader>");
        std::vector<std::string> options = {"--state", "disconnected", "--connect-delay", "0",
                                            "--log", logPath(), "--log-secrets"};
        options.insert(options.end(), agentOptions.begin(), agentOptions.end());
        m_peer.reset(new AgentPeer(options));
        EXPECT_NE(0, m_peer->port());
        ApiIpc::SetAgentPortForTest(m_peer->port());
        ConnectMgr& manager = attachedManager();
        EXPECT_TRUE(agent().isConnectedToAgent());
        manager.SetConnectHost("Corp");
        manager.m_connectIfcData.setHost("gw.corp.test");
        return manager;
    }
    // Ends client and agent, so that start() may run again in the same test.
    void stop()
    {
        dropClient();
        m_peer.reset();
        std::remove(logPath().c_str());
    }
    std::string logPath() const { return m_logFolder / "agent.log"; }

    // The JSON lines the agent logged for messages it received with this name.
    std::vector<std::string> received(const std::string& name) const
    {
        std::vector<std::string> lines;
        std::ifstream in(logPath());
        std::string line;
        while (std::getline(in, line))
            if (line.find("\"dir\": \"in\"") != std::string::npos &&
                line.find("\"name\": \"" + name + "\"") != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    TempFolder m_logFolder;
    std::unique_ptr<AgentPeer> m_peer;
};
