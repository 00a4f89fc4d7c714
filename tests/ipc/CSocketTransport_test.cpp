/*
 * Drives CTcpTransport over real loopback TCP connections, with every completion reported through
 * ISocketTransportCB and recorded in order. SocketTransportTest connects a client transport to a
 * raw listening socket and keeps the accepted descriptor as the far end, which the test reads and
 * writes directly. Completions arrive while the test pumps the reactor context, not within
 * readSocket; terminateConnection is the exception, completing everything it holds before it
 * returns. Further tests cover construction and connect refusals, a transport wrapped around an
 * accepted socket, CAcceptedSocketInfo validation and CPacketMetaData length bounds.
 */
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "CAcceptedSocketInfo.h"
#include "CIPAddr.h"
#include "CPacketMetaData.h"
#include "CTcpTransport.h"
#include "LoopbackFixture.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"

namespace {

// One callback as the owner saw it; buffer and context are the pointers handed back, compared by
// identity.
struct Completion {
    char kind;  // 'r' read, 'w' write, 'i' initiate
    long rc;
    unsigned char* buffer;
    unsigned bytes;
    void* context;
};

// Appends every callback to events in arrival order, so tests can check both order and count.
class RecordingOwner : public ISocketTransportCB {
public:
    void OnTransportInitiateComplete(long rc) override { events.push_back({'i', rc, nullptr, 0, nullptr}); }
    void OnSocketReadComplete(long rc, unsigned char* buffer, unsigned bytes, void* context) override
    {
        events.push_back({'r', rc, buffer, bytes, context});
    }
    void OnSocketWriteComplete(long rc, unsigned char* buffer, unsigned bytes, void* context) override
    {
        events.push_back({'w', rc, buffer, bytes, context});
    }
    // Counts recorded callbacks of one kind, used as a stop condition while pumping.
    size_t count(char kind) const
    {
        size_t n = 0;
        for (const auto& e : events)
            n += e.kind == kind ? 1 : 0;
        return n;
    }
    std::vector<Completion> events;
};

CIPAddr loopbackAddress()
{
    long rc = -1;
    CIPAddr address(rc, "127.0.0.1");
    EXPECT_EQ(0, rc);
    return address;
}

// A client transport connected to a raw peer socket.
class SocketTransportTest : public ::testing::Test {
protected:
    // The listener member is already bound when SetUp runs, so the connect has a port; accepting
    // then yields the raw far end.
    void SetUp() override
    {
        long rc = -1;
        transport.reset(new CTcpTransport(rc, reactor.id, &owner));
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, transport->connectTransport(loopbackAddress(), listener.port, nullptr, 0, "", ""));
        peer = listener.acceptOne();
        ASSERT_GE(peer, 0);
    }
    void TearDown() override
    {
        // Releases the transport first, then closes the far end unless a test already did.
        transport.reset();
        if (peer >= 0)
            ::close(peer);
    }
    void closePeer()
    {
        ::close(peer);
        // Marks the descriptor gone so TearDown does not close it a second time.
        peer = -1;
    }

    // Declared first so it is destroyed last, after the listener, owner and transport members.
    loopback::ReactorContext reactor{61};
    loopback::Listener listener;
    RecordingOwner owner;
    std::unique_ptr<CTcpTransport> transport;
    int peer = -1;
};

TEST_F(SocketTransportTest, ConnectedTransportDescribesBothEnds)
{
    const std::string& text = transport->getDescription();
    // The description begins with the local end and then names the listener's port as the remote
    // end.
    EXPECT_EQ(0u, text.find("Local Addr: [127.0.0.1]:"));
    EXPECT_NE(std::string::npos, text.find(", Remote Addr: [127.0.0.1]:" + std::to_string(listener.port)));
    // The connected socket must be close-on-exec and non-blocking.
    int flags = ::fcntl(transport->getSocket(), F_GETFD);
    EXPECT_TRUE(flags & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(transport->getSocket(), F_GETFL) & O_NONBLOCK);
}

// A 26-byte read arriving as 10 + 16 bytes completes once with everything,
// or with the first 10 bytes in partial mode.
TEST_F(SocketTransportTest, StreamReadCompletesWholeUnlessPartial)
{
    struct Case {
        bool partial;
        unsigned expected;
    } cases[] = {{false, 26}, {true, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.partial);
        owner.events.clear();
        // Partial mode lets a read complete with whatever one turn delivered instead of waiting
        // for the buffer to fill.
        transport->setPartialReadMode(c.partial);
        unsigned char buffer[26] = {};
        int tag = 0;
        ASSERT_EQ(0, transport->readSocket(buffer, sizeof buffer, &tag));
        // readSocket only arms the read; the completion comes from a later reactor turn.
        EXPECT_TRUE(owner.events.empty());  // nothing completes inside the call
        unsigned char data[26];
        for (unsigned i = 0; i < sizeof data; ++i)
            data[i] = static_cast<unsigned char>(i + 1);
        ASSERT_TRUE(loopback::writeAll(peer, data, 10));
        // Pumping between the two writes makes the first 10 bytes arrive on their own, which is
        // what partial mode reports.
        reactor.pumpFor(100);
        ASSERT_TRUE(loopback::writeAll(peer, data + 10, 16));
        ASSERT_TRUE(reactor.pumpUntil([&] { return owner.count('r') == 1; }));
        // Extra turns to show no second completion follows.
        reactor.pumpFor(50);
        ASSERT_EQ(1u, owner.events.size());
        EXPECT_EQ(0, owner.events[0].rc);
        EXPECT_EQ(c.expected, owner.events[0].bytes);
        EXPECT_EQ(buffer, owner.events[0].buffer);
        EXPECT_EQ(&tag, owner.events[0].context);
        EXPECT_EQ(0, std::memcmp(buffer, data, c.expected));
        if (c.partial) {  // drain the rest for the next case
            unsigned char rest[16];
            // The 16 bytes left in the socket are read with a null context so the next case starts
            // on an empty stream.
            ASSERT_EQ(0, transport->readSocket(rest, sizeof rest, nullptr));
            ASSERT_TRUE(reactor.pumpUntil([&] { return owner.count('r') == 2; }));
        }
    }
}

TEST_F(SocketTransportTest, ReadRefusals)
{
    unsigned char buffer[8];
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BAD_PARAMETER, transport->readSocket(nullptr, 8, nullptr));
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BAD_PARAMETER, transport->readSocket(buffer, 0, nullptr));
    ASSERT_EQ(0, transport->readSocket(buffer, sizeof buffer, nullptr));
    // Only one read may be pending; a second one while the first waits is refused.
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_MULTIPLE_READS, transport->readSocket(buffer, sizeof buffer, nullptr));
}

TEST_F(SocketTransportTest, PeerCloseCompletesPendingReadWithShutdown)
{
    LogRecorder log;
    unsigned char buffer[26];
    ASSERT_EQ(0, transport->readSocket(buffer, sizeof buffer, nullptr));
    ASSERT_TRUE(loopback::writeAll(peer, "abc", 3));
    // Turns before the close let the 3 bytes land in the pending read, so the shutdown completion
    // reports them.
    reactor.pumpFor(50);
    closePeer();
    ASSERT_TRUE(reactor.pumpUntil([&] { return owner.count('r') == 1; }));
    // The peer's close completes the read with TRANSPORT_SHUTDOWN rather than success while still
    // giving the 3 bytes already received.
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN, owner.events[0].rc);
    EXPECT_EQ(3u, owner.events[0].bytes);
    EXPECT_TRUE(log.contains("Socket shutdown by the operating system or remote peer", 'I'));
}

TEST_F(SocketTransportTest, TerminateCompletesWritesThenReadAndAllowsReconnect)
{
    unsigned char readBuffer[26];
    unsigned char first[4] = {1, 2, 3, 4}, second[4] = {5, 6, 7, 8};
    ASSERT_EQ(0, transport->readSocket(readBuffer, sizeof readBuffer, nullptr));
    ASSERT_EQ(0, transport->writeSocket(first, sizeof first, nullptr));
    ASSERT_EQ(0, transport->writeSocket(second, sizeof second, nullptr));
    // Everything completes inside terminateConnection itself, before any pumping: the queued
    // writes first in queue order, then the pending read.
    EXPECT_EQ(0, transport->terminateConnection());
    ASSERT_EQ(3u, owner.events.size());
    EXPECT_EQ('w', owner.events[0].kind);
    EXPECT_EQ(first, owner.events[0].buffer);
    EXPECT_EQ('w', owner.events[1].kind);
    EXPECT_EQ(second, owner.events[1].buffer);
    EXPECT_EQ('r', owner.events[2].kind);
    for (const auto& e : owner.events)
        EXPECT_EQ(SOCKETTRANSPORT_ERROR_TRANSPORT_TERMINATED, e.rc);
    // The socket handle is dropped, so reads are refused until a new connect.
    EXPECT_EQ(-1, transport->getSocket());
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE, transport->readSocket(readBuffer, 1, nullptr));
    // Further turns must bring no late completion for the terminated operations.
    reactor.pumpFor(50);
    EXPECT_EQ(3u, owner.events.size());
    // Reset: the same object connects again.
    EXPECT_EQ(0, transport->connectTransport(loopbackAddress(), listener.port, nullptr, 0, "", ""));
}

// Queued writes larger than the socket buffers go out whole and in order,
// each completed once, while the peer drains them.
TEST_F(SocketTransportTest, QueuedWritesFlowInOrderThroughPartialWrites)
{
    // 1 MiB per write, so each write goes out in several pieces across reactor turns.
    const size_t kSize = 1 << 20;
    std::vector<std::vector<unsigned char>> buffers;
    for (int i = 0; i < 3; ++i)
        buffers.emplace_back(kSize, static_cast<unsigned char>('a' + i));
    int contexts[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(0, transport->writeSocket(buffers[i].data(), kSize, &contexts[i]));
    std::vector<unsigned char> received;
    ::fcntl(peer, F_SETFL, O_NONBLOCK);
    ASSERT_TRUE(reactor.pumpUntil(
        [&] {
            unsigned char chunk[65536];
            ssize_t got;
            while ((got = ::read(peer, chunk, sizeof chunk)) > 0)
                received.insert(received.end(), chunk, chunk + got);
            // Done only when all three writes completed and every byte of the 3 MiB arrived.
            return owner.count('w') == 3 && received.size() == 3 * kSize;
        },
        10000));
    // Only writes completed, so events[i] is the i-th write; the first and last byte of each 1 MiB
    // slice show the data stayed in order.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0, owner.events[i].rc);
        EXPECT_EQ(kSize, owner.events[i].bytes);
        EXPECT_EQ(&contexts[i], owner.events[i].context);
        EXPECT_EQ(static_cast<unsigned char>('a' + i), received[i * kSize]);
        EXPECT_EQ(static_cast<unsigned char>('a' + i), received[(i + 1) * kSize - 1]);
    }
}

TEST_F(SocketTransportTest, WaitForSocketCloseReturnsAtOnceWhenPeerHasClosed)
{
    closePeer();
    auto start = std::chrono::steady_clock::now();
    // The peer's close is seen straight away, well before the 5000 ms limit.
    EXPECT_EQ(0, transport->waitForSocketClose(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST_F(SocketTransportTest, WaitForSocketCloseTimesOutWhilePeerStaysAndDiscardsItsData)
{
    unsigned char header[26];
    // A read is pending and 9 bytes wait unread while the peer keeps its end open.
    ASSERT_EQ(0, transport->readSocket(header, sizeof header, nullptr));
    ASSERT_TRUE(loopback::writeAll(peer, "late data", 9));
    auto start = std::chrono::steady_clock::now();
    // The wait runs its full 300 ms; the bounds allow 10 ms of timer slack below and scheduling
    // delay above.
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT, transport->waitForSocketClose(300));
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(290));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
    // The 9 bytes neither complete the pending 26-byte read nor cause any callback during the
    // wait.
    EXPECT_TRUE(owner.events.empty());
}

TEST_F(SocketTransportTest, BlockingWriteDeliversEverything)
{
    unsigned char data[100];
    std::memset(data, 0x5a, sizeof data);
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BAD_PARAMETER, transport->writeSocketBlocking(nullptr, 1));
    // The peer must then receive all 100 bytes intact.
    ASSERT_EQ(0, transport->writeSocketBlocking(data, sizeof data));
    unsigned char got[100];
    ASSERT_TRUE(loopback::readExactly(peer, got, sizeof got));
    EXPECT_EQ(0, std::memcmp(data, got, sizeof data));
}

TEST_F(SocketTransportTest, BlockingWriteToVanishedPeerFailsWithoutSignal)
{
    // After the peer closes, the first writes can still succeed; the failure shows only once the
    // peer's reset arrives, hence up to 50 tries 2 ms apart.
    closePeer();
    unsigned char data[4096] = {};
    long rc = 0;
    for (int i = 0; i < 50 && rc == 0; ++i) {
        rc = transport->writeSocketBlocking(data, sizeof data);
        if (rc == 0)
            ::usleep(2000);
    }
    // The failure comes back as SOCKETTRANSPORT_ERROR_WRITE; had the write raised SIGPIPE, its
    // default action would have ended the test process.
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_WRITE, rc);
}

TEST_F(SocketTransportTest, OptionsOnConnectedSocket)
{
    LogRecorder log;
    // Linger on with 5 s, read back from the socket to show the option was applied.
    EXPECT_EQ(0, transport->setLingerMode(true, 5));
    linger value{};
    socklen_t length = sizeof value;
    ASSERT_EQ(0, ::getsockopt(transport->getSocket(), SOL_SOCKET, SO_LINGER, &value, &length));
    EXPECT_EQ(1, value.l_onoff);
    EXPECT_EQ(5, value.l_linger);
    EXPECT_EQ(0, transport->setTCPNoDelayMode(true));
    EXPECT_EQ(0, transport->setBufferSize(65536, 65536));
    // Binding to an interface name that does not exist fails with BIND.
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BIND, transport->bindSocketToInterface("no-such-if0", AF_INET));
    // Both entry points report NOT_IMPLEMENTED on this transport.
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED, transport->ProtectTunnel());
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_NOT_IMPLEMENTED, transport->initiateTransport());
}

// A reactor and a recorder with no connection, for tests that build their own transports.
class UnconnectedTransportTest : public ::testing::Test {
protected:
    loopback::ReactorContext reactor{62};
    RecordingOwner owner;
};

TEST_F(UnconnectedTransportTest, ConstructionRefusals)
{
    long rc = 0;
    // No context with id 9999 has been created, so construction fails with NO_INSTANCE; rc is
    // reused because each constructor overwrites it.
    CTcpTransport noContext(rc, 9999, &owner);
    EXPECT_EQ(EXECUTIONCONTEXT_ERROR_NO_INSTANCE, rc);
    CTcpTransport noCallback(rc, reactor.id, nullptr);
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BAD_PARAMETER, rc);
    // An accepted-socket record with no socket set is refused like a null callback.
    CAcceptedSocketInfo none(reactor.id);
    CTcpTransport noSocket(rc, none, &owner);
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BAD_PARAMETER, rc);
}

TEST_F(UnconnectedTransportTest, ConnectFailuresLeaveNoSocket)
{
    long rc = -1;
    CTcpTransport transport(rc, reactor.id, &owner);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_CONNECT,
              transport.connectTransport(loopbackAddress(), loopback::closedPort(), nullptr, 0, "", ""));
    EXPECT_EQ(-1, transport.getSocket());
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_UNEXPECTED,
              transport.connectTransport(loopbackAddress(), 1, nullptr, 0, "first", ""));
    EXPECT_EQ(-1, transport.getSocket());
    CIPAddr source = loopbackAddress();
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_BAD_PARAMETER,
              transport.connectTransport(loopbackAddress(), 1, &source, 5000, "", ""));
    unsigned char byte = 0;
    // Without a socket every I/O call is refused up front and no callback is made.
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE, transport.writeSocket(&byte, 1, nullptr));
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE, transport.writeSocketBlocking(&byte, 1));
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE, transport.waitForSocketClose(10));
    EXPECT_TRUE(owner.events.empty());
}

// An accepted connection wrapped in a transport talks to a client transport
// on the same reactor.
TEST_F(UnconnectedTransportTest, AcceptedTransportExchangesWithClient)
{
    loopback::Listener listener;
    long rc = -1;
    RecordingOwner serverOwner;
    CTcpTransport client(rc, reactor.id, &owner);
    ASSERT_EQ(0, client.connectTransport(loopbackAddress(), listener.port, nullptr, 0, "", ""));
    sockaddr_storage peer{};
    // The peer's address is captured so the accepted-socket record can carry it.
    int fd = listener.acceptOne(&peer);
    ASSERT_GE(fd, 0);
    CAcceptedSocketInfo accepted(reactor.id);
    // The record takes the accepted descriptor, its type and peer; the transport built from it
    // adopts that same descriptor.
    ASSERT_EQ(0, accepted.setSocketInfo(fd, SOCKTYPE_TCP, peer, 0));
    CTcpTransport server(rc, accepted, &serverOwner);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(fd, server.getSocket());

    unsigned char message[5] = {'h', 'e', 'l', 'l', 'o'}, got[5] = {};
    ASSERT_EQ(0, server.readSocket(got, sizeof got, nullptr));
    ASSERT_EQ(0, client.writeSocket(message, sizeof message, nullptr));
    // Both transports share one reactor, so a single pump delivers the server's read and the
    // client's write completion.
    ASSERT_TRUE(reactor.pumpUntil([&] { return serverOwner.count('r') == 1 && owner.count('w') == 1; }));
    EXPECT_EQ(0, std::memcmp(message, got, sizeof got));
}

TEST(CAcceptedSocketInfo, SetSocketInfoRefusesBadValues)
{
    sockaddr_storage v4{}, v4Any{}, v6{}, other{};
    auto& in4 = reinterpret_cast<sockaddr_in&>(v4);
    in4.sin_family = AF_INET;
    in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4Any.ss_family = AF_INET;
    v6.ss_family = AF_INET6;
    other.ss_family = AF_PACKET;
    // Accepted: TCP with a loopback IPv4 peer and SEQPACKET with an IPv6-family peer. Refused: a
    // negative socket, type 3, UDP with an all-zero IPv4 address, and UDP with an AF_PACKET
    // family.
    struct Case {
        int socket;
        uint32_t type;
        const sockaddr_storage* peer;
        uint32_t expected;
    } cases[] = {
        {5, SOCKTYPE_TCP, &v4, 0},
        {5, SOCKTYPE_SEQPACKET, &v6, 0},
        {-1, SOCKTYPE_TCP, &v4, SOCKETTRANSPORT_ERROR_BAD_PARAMETER},
        {5, 3, &v4, SOCKETTRANSPORT_ERROR_BAD_PARAMETER},
        {5, SOCKTYPE_UDP, &v4Any, SOCKETTRANSPORT_ERROR_BAD_PARAMETER},
        {5, SOCKTYPE_UDP, &other, SOCKETTRANSPORT_ERROR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        CAcceptedSocketInfo info;
        EXPECT_EQ(static_cast<long>(c.expected),
                  info.setSocketInfo(c.socket, static_cast<SOCKTYPE>(c.type), *c.peer, 7));
        // On refusal m_socket stays at -1; on success it holds the given socket.
        EXPECT_EQ(c.expected == 0 ? c.socket : -1, info.m_socket);
    }
}

TEST(CPacketMetaData, AddDataLengthStaysWithinSize)
{
    unsigned char data[30];
    // The fourth argument 26 plus 4 gives 30, equal to the size 30, and is accepted; one more byte
    // would make 31 and is refused with the length left at 30.
    CPacketMetaData meta(data, 30, 0, 26);
    EXPECT_EQ(0, meta.addDataLength(4));
    EXPECT_EQ(30u, meta.m_length);
    EXPECT_EQ(static_cast<long>(GLOBAL_ERROR_BAD_PARAMETER), meta.addDataLength(1));
    EXPECT_EQ(30u, meta.m_length);
    // A default-constructed record has no data.
    EXPECT_FALSE(CPacketMetaData().hasData());
}

}  // namespace

namespace {

// A close wait that started its own read leaves nothing armed on the
// reactor: later turns make no callback and log no failure.
TEST_F(SocketTransportTest, TimedOutCloseWaitLeavesNoReadBehind)
{
    LogRecorder log;
    ASSERT_TRUE(loopback::writeAll(peer, "x", 1));
    // The wait reads the waiting 'x' while it runs and times out after 100 ms because the peer
    // stays open.
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_SHUTDOWN_TIMEOUT, transport->waitForSocketClose(100));
    ASSERT_TRUE(loopback::writeAll(peer, "y", 1));
    reactor.pumpFor(100);
    EXPECT_TRUE(owner.events.empty());
    // No read is left armed, so 'y' causes no callback and no internalReadSocket failure is
    // logged.
    EXPECT_FALSE(log.contains("internalReadSocket"));
    unsigned char buffer[1];
    EXPECT_EQ(0, transport->readSocket(buffer, 1, nullptr));
    ASSERT_TRUE(reactor.pumpUntil([&] { return owner.count('r') == 1; }));
    // A fresh read gets 'y', showing the wait took 'x' and nothing more.
    EXPECT_EQ('y', buffer[0]);
}

}  // namespace
