/*
 * Feeds hand-built agent IPC messages to an attached RecordingClient's handleIpcMessage and checks
 * where each one went, using the log and the recorded callbacks. Message owns a CIpcMessage,
 * either built from a raw ID or adopted from a TLV, and destroys it at scope end.
 * AgentMessagesTest attaches a fresh client before each test and releases it before the base
 * TearDown runs.
 */
#include <gtest/gtest.h>

#include "CIpcMessage.h"
#include "CIpcResponseInfo.h"
#include "ClientIfcCoreFixture.h"

namespace {

// Owns one built message and destroys it.
struct Message {
    Message(uint32_t id, unsigned int type)
    {
        // buildIpcMessage fills message through its reference argument. The ASSERT_NE after
        // construction catches a null result, and the destructor skips a null message.
        CIpcMessage::buildIpcMessage(message, 0, static_cast<IPC_MESSAGE_ID>(id), type, CIpcResponseInfo(), false);
    }
    explicit Message(CIpcMessage* built) : message(built) {}
    ~Message()
    {
        if (message != nullptr)
            message->destroyIpcMessage();
    }
    CIpcMessage* message = nullptr;
};

}  // namespace

class AgentMessagesTest : public ClientIfcCoreTest {
protected:
    void SetUp() override
    {
        ClientIfcCoreTest::SetUp();
        client = attachedClient();
    }
    void TearDown() override
    {
        client.reset();
        ClientIfcCoreTest::TearDown();
    }
    std::unique_ptr<RecordingClient> client;
};

TEST_F(AgentMessagesTest, RoutingByMessageId)
{
    // A null message is rejected outright.
    EXPECT_FALSE(client->handleIpcMessage(nullptr));

    Message unknown(46, 0);
    ASSERT_NE(nullptr, unknown.message);
    EXPECT_FALSE(client->handleIpcMessage(unknown.message));
    EXPECT_TRUE(m_log.contains("Unknown IPC message ID", 'E'));

    // To the connection manager, which answers them itself: an empty request
    // without a connection behind it is refused there, not here.
    for (uint32_t id : {24u, 25u, 28u, 34u, 38u}) {
        m_log.clear();
        Message routed(id, 0);
        client->handleIpcMessage(routed.message);
        EXPECT_FALSE(m_log.contains("Unknown IPC message ID")) << id;
        EXPECT_TRUE(m_log.contains("ConnectMgr::")) << id;
    }

    // Enrolment messages go to the enrolment link, which refuses for now.
    Message scep(27, 0);
    EXPECT_FALSE(client->handleIpcMessage(scep.message));
    EXPECT_TRUE(m_log.contains("SCEPIfc::processIpcMessage", 'E'));
}

TEST_F(AgentMessagesTest, EventNotificationsReachTheApplicationObject)
{
    // An event notification that cannot be parsed is handled (true) and dropped.
    Message broken(45, 0);
    // An event notification that cannot be parsed still returns true, and no event code reaches
    // the application.
    EXPECT_TRUE(client->handleIpcMessage(broken.message));
    EXPECT_TRUE(m_log.contains("CEventNotificationTlv::CEventNotificationTlv", 'E'));
    EXPECT_TRUE(client->eventCodes.empty());

    long result = 0;
    CEventNotificationTlv tlv(result);
    ASSERT_EQ(0, result);
    ASSERT_EQ(0, tlv.SetEventCode(static_cast<CEventNotificationTlv::EVENT_CODE>(2)));
    CIpcMessage* built = nullptr;
    ASSERT_EQ(0, tlv.getIpcMessage(built));
    Message changed(built);
    EXPECT_TRUE(client->handleIpcMessage(changed.message));

    // This call adds an event code of its own after the one delivered from the TLV, giving {2, 3}.
    client->signalDisconnectedToEventNtfctnThread();
    EXPECT_EQ((std::vector<uint32_t>{2, 3}), client->eventCodes);
}

TEST_F(AgentMessagesTest, StatisticsRequestsNeedTheAttachedQueue)
{
    // While attached, getStats delivers one stats callback at once. After detach neither call adds
    // one, and a warning is logged instead.
    client->getStats();
    EXPECT_EQ(1, client->stats);
    client->detach();
    m_log.clear();
    client->getStats();
    client->startStats();
    EXPECT_EQ(1, client->stats);
    EXPECT_TRUE(m_log.contains("Called when API service not ready.", 'W'));
}

TEST_F(AgentMessagesTest, ManagementTunnelHostIsTheFirstWithAGroupPath)
{
    // Releases the fixture's client before the profile is written, so the next attach is the one
    // that reads it.
    client.reset();
    writeProfile("corp.xml", "",
                 hostEntry("Plain", "plain.example") + hostEntry("Mgmt", "mgmt.example/machines") +
                     hostEntry("Later", "later.example/other"));
    auto withPath = attachedClient();
    // The second host is chosen because it is the first whose address has a path after the slash.
    // The third also has a path but comes later. Without any such host the name is empty.
    EXPECT_EQ("Mgmt", withPath->getMgmtTunnelHostname());
    withPath.reset();

    writeProfile("corp.xml", "", hostEntry("Plain", "plain.example") + hostEntry("Other", "other.example"));
    auto plain = attachedClient();
    EXPECT_EQ("", plain->getMgmtTunnelHostname());
}
