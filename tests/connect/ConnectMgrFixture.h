// Test fixture for the connection manager: the API core's fixture (temporary
// install root and home, recording application object, agent port nobody
// listens on) plus helpers that run a gateway form through the manager.
#pragma once

#include <memory>
#include <string>

#include "../api/ClientIfcCoreFixture.h"
#include "ConnectMgr.h"
#include "XmlIfcMgr.h"

class ConnectMgrTest : public ClientIfcCoreTest {
protected:
    void TearDown() override
    {
        dropClient();
        ClientIfcCoreTest::TearDown();
    }

    // Detaches before destroying: callbacks that the IPC thread delivers on
    // its own thread must not reach an application object half destroyed.
    void dropClient()
    {
        if (m_client)
            m_client->detach();
        m_client.reset();
    }

    // The manager of an API object that is not attached: its thread does not
    // run, so the test owns its queue and timers.
    ConnectMgr& idleManager()
    {
        if (!m_client)
            m_client.reset(new RecordingClient());
        return *m_client->core().getConnectMgr();
    }
    // The manager of an attached command-line client (notices are delivered);
    // without an agent its thread leaves queued events alone.
    ConnectMgr& attachedManager()
    {
        if (!m_client)
            m_client = attachedClient();
        return *m_client->core().getConnectMgr();
    }
    AgentIfc& agent() { return *m_client->core().getAgentIfc(true); }

    // Parses a plain form page and builds its prompt set; the result of
    // setPromptAttributes.
    bool buildPrompt(ConnectMgr& manager, const std::string& xml, ConnectPromptInfo& prompt)
    {
        XmlIfcMgr parser;
        EXPECT_EQ(0u, manager.processXml(parser, xml));
        return manager.setPromptAttributes(parser, prompt);
    }
    static std::string form(const std::string& body)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<auth id=\"main\">" + body + "</auth>";
    }
    static std::string value(const ConnectPromptInfo& prompt, const std::string& name)
    {
        const PromptEntry* entry = prompt.getPromptEntry(name);
        return entry != nullptr ? entry->getValue() : "<absent>";
    }
    static std::list<std::string> names(const ConnectPromptInfo& prompt)
    {
        std::list<std::string> list;
        prompt.getListPromptNames(list);
        return list;
    }

    std::unique_ptr<RecordingClient> m_client;
};
