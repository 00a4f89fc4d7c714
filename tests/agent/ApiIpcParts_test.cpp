// Parts of the agent channel that need no agent: the re-attach back-off,
// the listener-owner lookup in the socket tables and the send queue's
// ownership of messages.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ApiIpc.h"
#include "CExecutionContext.h"
#include "CIPCTLV.h"
#include "CIpcMessage.h"
#include "CSessionCommandTlv.h"
#include "ReturnCodes.h"
#include "support/TempFolder.h"

TEST(ApiIpcBackoff, FollowsTheTableAndStaysAtItsLastEntry)
{
    ApiIpc::SetBackoffTableForTest({});
    const struct {
        uint32_t attempts;
        bool noBackoff;
        unsigned long delay;
    } cases[] = {
        {1, false, 2000}, {2, false, 2000}, {3, false, 2000},  {4, false, 5000},  {5, false, 10000},
        {6, false, 20000}, {7, false, 40000}, {8, false, 60000}, {9, false, 60000}, {100, false, 60000},
        {0, false, 60000},  // 0 - 1 wraps: the last entry
        {6, true, 2000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.delay, ApiIpc::GetBackoffDelay(c.attempts, c.noBackoff)) << c.attempts;

    ApiIpc::SetBackoffTableForTest({10, 20});
    EXPECT_EQ(10u, ApiIpc::GetBackoffDelay(1, false));
    EXPECT_EQ(20u, ApiIpc::GetBackoffDelay(5, false));
    ApiIpc::SetBackoffTableForTest({});
}

class ListenerOwnerTest : public ::testing::Test {
protected:
    void SetUp() override { ApiIpc::SetProcNetPathForTest(m_folder.path()); }
    void TearDown() override { ApiIpc::SetProcNetPathForTest(""); }

    void tables(const std::string& tcpRows, const std::string& tcp6Rows)
    {
        TempFolder::write(m_folder / "tcp", "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                                            "retrnsmt   uid  timeout inode\n" + tcpRows);
        TempFolder::write(m_folder / "tcp6", "  sl  local_address remote_address st tx_queue rx_queue tr tm->when "
                                             "retrnsmt   uid  timeout inode\n" + tcp6Rows);
    }

    TempFolder m_folder;
};

TEST_F(ListenerOwnerTest, FindsTheLocalListenerOfThePort)
{
    // 0x7446 = 29766. Rows: an established connection on the port (ignored),
    // a listener on another address (ignored), the loopback listener.
    tables("   0: 0100007F:7446 0100007F:D000 01 00000000:00000000 00:00000000 00000000  7 0 1\n"
           "   1: 0A00000A:7446 00000000:0000 0A 00000000:00000000 00:00000000 00000000  8 0 2\n"
           "   2: 0100007F:7446 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001 0 3\n",
           "");
    uid_t owner = 0;
    ASSERT_TRUE(ApiIpc::GetListenerOwner(0x7446, owner));
    EXPECT_EQ(1001u, owner);
    EXPECT_FALSE(ApiIpc::GetListenerOwner(0x7447, owner));
}

TEST_F(ListenerOwnerTest, ReadsWildcardAndIpv6Listeners)
{
    const struct {
        const char* name;
        std::string tcp;
        std::string tcp6;
        uid_t owner;
    } cases[] = {
        {"any IPv4", "   0: 00000000:7446 00000000:0000 0A 00000000:00000000 00:00000000 00000000  42 0 1\n", "", 42},
        {"any IPv6", "", "   0: 00000000000000000000000000000000:7446 00000000000000000000000000000000:0000 0A "
                         "00000000:00000000 00:00000000 00000000  43 0 1\n", 43},
        {"IPv6 loopback", "", "   0: 00000000000000000000000001000000:7446 00000000000000000000000000000000:0000 0A "
                              "00000000:00000000 00:00000000 00000000  44 0 1\n", 44},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tables(c.tcp, c.tcp6);
        uid_t owner = 0;
        ASSERT_TRUE(ApiIpc::GetListenerOwner(0x7446, owner));
        EXPECT_EQ(c.owner, owner);
    }
}

TEST_F(ListenerOwnerTest, MissingOrBrokenTablesFindNothing)
{
    uid_t owner = 0;
    EXPECT_FALSE(ApiIpc::GetListenerOwner(0x7446, owner));
    tables("   0: garbage\n   1: 0100007F:ZZZZ 00000000:0000 0A x x x 5\n", "");
    EXPECT_FALSE(ApiIpc::GetListenerOwner(0x7446, owner));
}

// Without a tables folder of its own the lookup asks the running kernel:
// a loopback listener of this process is found with this user as owner, a
// connected socket or a closed port is not a listener.
TEST(LiveListenerOwner, FindsThisProcessLoopbackListener)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    const unsigned short port = ntohs(address.sin_port);

    uid_t owner = 12345;
    EXPECT_FALSE(ApiIpc::GetListenerOwner(port, owner)) << "bound but not listening";
    ASSERT_EQ(0, listen(listener, 1));
    ASSERT_TRUE(ApiIpc::GetListenerOwner(port, owner));
    EXPECT_EQ(getuid(), owner);

    // The accepted and the connecting end share the port: neither listens.
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address));
    sockaddr_in clientAddress{};
    length = sizeof clientAddress;
    ASSERT_EQ(0, getsockname(client, reinterpret_cast<sockaddr*>(&clientAddress), &length));
    EXPECT_FALSE(ApiIpc::GetListenerOwner(ntohs(clientAddress.sin_port), owner));
    close(client);

    close(listener);
    EXPECT_FALSE(ApiIpc::GetListenerOwner(port, owner));
}

namespace {

CIpcMessage* newCommand()
{
    long rc = 0;
    CSessionCommandTlv command(rc, IPC_MESSAGE_ID_CMD_DISCONNECT);
    EXPECT_EQ(0, rc);
    CIpcMessage* message = nullptr;
    EXPECT_EQ(0, command.getIpcMessage(message));
    return message;
}

}  // namespace

// A message the queue refuses stays with the caller; one it takes is
// released by the queue (AddressSanitizer reports a double release or a leak).
TEST(ApiIpcSendQueue, OwnershipFollowsTheQueue)
{
    {
        // Without execution context 0 the channel has no send event.
        ASSERT_EQ(nullptr, CExecutionContext::acquireInstance(0));
        long rc = 0;
        ApiIpc ipc(rc, nullptr, false);
        EXPECT_EQ(static_cast<long>(EXECUTIONCONTEXT_ERROR_NO_INSTANCE), rc);
        CIpcMessage* message = newCommand();
        bool owned = true;
        EXPECT_FALSE(ipc.sendIpcMessage(message, &owned));
        EXPECT_FALSE(owned);
        message->destroyIpcMessage();
    }
    {
        CExecutionContext* context = nullptr;
        ASSERT_EQ(0u, CExecutionContext::CreateMultitonInstance(context, 0));
        {
            long rc = 0;
            ApiIpc ipc(rc, nullptr, false);
            ASSERT_EQ(0, rc);
            bool owned = false;
            EXPECT_TRUE(ipc.sendIpcMessage(newCommand(), &owned));
            EXPECT_TRUE(owned);
            EXPECT_TRUE(ipc.sendIpcMessage(newCommand(), &owned));
            // Still queued when the channel goes: the channel releases them.
        }
        context->releaseInstance();
    }
}
