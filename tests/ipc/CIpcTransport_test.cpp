/*
 * Runs CIpcTransport over loopback sockets on a test reactor. In the fixture a client transport
 * connects to a listener, and the accepted socket serves as a raw peer: the test writes hand-built
 * frames to it and reads what the transport sent. ClientOwner and ResponseTarget record every
 * callback, and reactor pumping with a condition waits for those records to appear. The tests
 * cover framing and length bounds, refused headers, message-type negotiation and its notices,
 * response routing by handle and request id, and closing with or without the peer's help. The last
 * tests pair a client transport with a depot transport built from an accepted socket.
 */
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CIpcDepot.h"
#include "CIpcMessage.h"
#include "CIpcResponseInfo.h"
#include "CIpcTransport.h"
#include "CMessageTypeBitmapTlv.h"
#include "IIpcResponseCB.h"
#include "IIpcTransportCB.h"
#include "IIpcTransportDepotCB.h"
#include "LoopbackFixture.h"
#include "ReturnCodes.h"
#include "support/LogRecorder.h"

namespace {

// Requests written with this handle have their responses delivered to the owner's
// OnIpcMessageReceived, as the routing test shows.
const uint64_t kTransportMainCallback = CIpcResponseInfo::RESPONSE_HANDLE_MAIN_CALLBACK;

struct TransportReceived {
    long rc;
    uint32_t id;
    std::vector<unsigned char> bytes;  // copy of the whole message
};

class ClientOwner : public IIpcTransportCB {
public:
    // The message is null when the transport reports a read error, so only rc is kept then. The
    // bytes are copied by header and body length, not by buffer size.
    void OnIpcMessageReceived(long rc, CIpcMessage* message, void*) override
    {
        TransportReceived r{rc, 0, {}};
        if (message != nullptr) {
            r.id = message->getMessageId();
            r.bytes.assign(message->getBytes(),
                           message->getBytes() + message->getHeaderLength() + message->getBodyLength());
        }
        messages.push_back(r);
    }
    void OnNegotiateMessageTypesComplete(long rc, unsigned granted, std::string& name, unsigned policy,
                                         unsigned count, void*) override
    {
        negotiations.push_back({rc, granted, name, policy, count});
    }
    void OnOtherApplicationNegotiation(unsigned bitmap, std::string& name, void*) override
    {
        others.push_back({0, bitmap, name, 0, 0});
    }
    // Also used for other-application notices, where rc, policy and count stay 0.
    struct Negotiation {
        long rc;
        unsigned bitmap;
        std::string name;
        unsigned policy;
        unsigned count;
    };
    std::vector<TransportReceived> messages;
    std::vector<Negotiation> negotiations;
    std::vector<Negotiation> others;
};

class ResponseTarget : public IIpcResponseCB {
public:
    // Records only the request id of each response routed to this object.
    void OnIpcResponseReceived(CIpcMessage* response) override { ids.push_back(response->getRequestId()); }
    std::vector<uint32_t> ids;
};

// Wire bytes of one message with the given header values and body.
std::vector<unsigned char> frame(uint32_t id, uint32_t type, const std::vector<unsigned char>& body,
                                 const CIpcResponseInfo& routing = CIpcResponseInfo(), bool response = false)
{
    // Built through CIpcMessage, so the header matches what the transport itself would produce.
    // The bytes taken are exactly HEADER_LENGTH plus the body.
    CIpcMessage* message = nullptr;
    EXPECT_EQ(0, CIpcMessage::buildIpcMessage(message, static_cast<unsigned>(body.size()),
                                              static_cast<IPC_MESSAGE_ID>(id), type, routing, response));
    if (!body.empty())
        std::memcpy(message->getBytes() + CIpcMessage::HEADER_LENGTH, body.data(), body.size());
    std::vector<unsigned char> bytes(message->getBytes(), message->getBytes() + CIpcMessage::HEADER_LENGTH + body.size());
    message->destroyIpcMessage();
    return bytes;
}

std::vector<unsigned char> typeBitmapFrame(unsigned bitmap, const std::string& name, bool notification,
                                           unsigned policy, unsigned count)
{
    // Preset to -1 so that the check on the next line proves the constructor wrote a result.
    long rc = -1;
    CMessageTypeBitmapTlv tlv(rc, bitmap);
    EXPECT_EQ(0, rc);
    if (!name.empty())
        tlv.SetApplicationName(name);
    tlv.SetNotificationFlag(notification);
    tlv.SetActiveClientPolicy(policy);
    tlv.SetNumSameAppRegistration(count);
    CIpcMessage* message = nullptr;
    // The TLV produces a complete message, and only its header and body become wire bytes.
    EXPECT_EQ(0, tlv.getIpcMessage(message));
    std::vector<unsigned char> bytes(message->getBytes(),
                                     message->getBytes() + message->getHeaderLength() + message->getBodyLength());
    message->destroyIpcMessage();
    return bytes;
}

// Reads one whole message from the raw peer: header, then body.
bool readFrame(int fd, std::vector<unsigned char>& out)
{
    out.assign(CIpcMessage::HEADER_LENGTH, 0);
    if (!loopback::readExactly(fd, out.data(), out.size()))
        return false;
    uint16_t bodyLength;
    // The body length sits at offset 6 and is read in host order, which matches how the messages
    // are built.
    std::memcpy(&bodyLength, out.data() + 6, 2);
    out.resize(CIpcMessage::HEADER_LENGTH + bodyLength);
    return bodyLength == 0 || loopback::readExactly(fd, out.data() + CIpcMessage::HEADER_LENGTH, bodyLength);
}

uint32_t requestIdOf(const std::vector<unsigned char>& bytes)
{
    uint32_t id;
    // The request id sits at offset 16, after 8 bytes of magic and lengths and 8 bytes of response
    // handle.
    std::memcpy(&id, bytes.data() + 16, 4);
    return id;
}

// A client transport connected to a raw peer socket.
class IpcTransportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        long rc = -1;
        // rc starts at -1 so a constructor that reports nothing fails the assert.
        transport.reset(new CIpcTransport(rc, &owner, nullptr));
        ASSERT_EQ(0, rc);
        // The transport connects first, and then the listener accepts, giving the raw peer end.
        ASSERT_EQ(0, transport->connectIpc(reactor.id, IPCDEPOT_ID_AGENT, listener.port));
        peer = listener.acceptOne();
        ASSERT_GE(peer, 0);
    }
    void TearDown() override
    {
        // The transport is destroyed before the peer socket is closed. A peer of -1 means a test
        // has already closed it.
        transport.reset();
        if (peer >= 0)
            ::close(peer);
    }
    void send(const std::vector<unsigned char>& bytes) { ASSERT_TRUE(loopback::writeAll(peer, bytes.data(), bytes.size())); }
    // Pumps the reactor until n messages are recorded. It returns false if pumpUntil gives up
    // first.
    bool waitMessages(size_t n) { return reactor.pumpUntil([&] { return owner.messages.size() >= n; }); }

    loopback::ReactorContext reactor{63};
    loopback::Listener listener;
    ClientOwner owner;
    std::unique_ptr<CIpcTransport> transport;
    int peer = -1;
};

// A header-only message comes from the header read; a message with a body,
// sent in pieces, is delivered whole; the order is kept.
TEST_F(IpcTransportTest, DeliversHeaderOnlyAndBodyMessagesInOrder)
{
    auto headerOnly = frame(IPC_MESSAGE_ID_STATE, 4, {});
    auto withBody = frame(IPC_MESSAGE_ID_SESSION_INFO, 8, {1, 2, 3, 4, 5, 6, 7});
    send(headerOnly);
    // Only 10 bytes are sent, less than a header, so nothing from this message can be delivered
    // yet. The 50 ms pump that follows gives any early partial delivery time to show before the
    // rest is sent.
    ASSERT_TRUE(loopback::writeAll(peer, withBody.data(), 10));
    ASSERT_TRUE(waitMessages(1));
    reactor.pumpFor(50);
    ASSERT_TRUE(loopback::writeAll(peer, withBody.data() + 10, withBody.size() - 10));
    ASSERT_TRUE(waitMessages(2));
    EXPECT_EQ(0, owner.messages[0].rc);
    EXPECT_EQ(headerOnly, owner.messages[0].bytes);
    EXPECT_EQ(0, owner.messages[1].rc);
    EXPECT_EQ(withBody, owner.messages[1].bytes);
}

// Header lengths at and over the bound; a refused header stops reading.
TEST_F(IpcTransportTest, RefusedHeadersEndReading)
{
    auto badMagic = frame(IPC_MESSAGE_ID_STATE, 4, {});
    // Breaking the magic yields IPCTRANSPORT_ERROR_BAD_ID_TAG with a null message. The valid frame
    // sent after it is never delivered, and the 100 ms pump confirms that.
    badMagic[0] = 'X';
    send(badMagic);
    send(frame(IPC_MESSAGE_ID_STATE, 4, {}));
    ASSERT_TRUE(waitMessages(1));
    reactor.pumpFor(100);
    ASSERT_EQ(1u, owner.messages.size());
    EXPECT_EQ(IPCTRANSPORT_ERROR_BAD_ID_TAG, owner.messages[0].rc);
    EXPECT_TRUE(owner.messages[0].bytes.empty());
}

TEST_F(IpcTransportTest, MessageLengthBound)
{
    LogRecorder log;
    // The body is sized so that 65509 + 26 = 65535 bytes, the largest message that is delivered
    // whole.
    std::vector<unsigned char> body(65509, 0x42);
    auto largest = frame(IPC_MESSAGE_ID_STATE, 4, body);
    send(largest);
    ASSERT_TRUE(waitMessages(1));
    EXPECT_EQ(0, owner.messages[0].rc);
    EXPECT_EQ(largest, owner.messages[0].bytes);

    auto tooLarge = frame(IPC_MESSAGE_ID_STATE, 4, {});
    // 65510 + 26 = 65536 bytes, one over the bound. It is refused with
    // IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH and a warning that quotes both numbers.
    uint16_t bodyLength = 65510;
    std::memcpy(tooLarge.data() + 6, &bodyLength, 2);
    send(tooLarge);
    ASSERT_TRUE(waitMessages(2));
    EXPECT_EQ(IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH, owner.messages[1].rc);
    EXPECT_TRUE(log.contains("Message too large (65536, maximum expected 65535)", 'W'));
}

TEST_F(IpcTransportTest, NegotiationRoundTripAndNotice)
{
    // An empty application name is refused before anything reaches the peer.
    ASSERT_EQ(IPCTRANSPORT_ERROR_BAD_PARAMETER, transport->negotiateMessageTypes(5405, "", 0));
    ASSERT_EQ(0, transport->negotiateMessageTypes(5405, "vpncli", 3));
    std::vector<unsigned char> request;
    ASSERT_TRUE(readFrame(peer, request));
    CIpcMessage* message = nullptr;
    // The buffer is one byte larger than the request because the raw-bytes build needs the copy
    // length below the buffer size.
    ASSERT_EQ(0, CIpcMessage::buildIpcMessage(message, request.data(), static_cast<unsigned>(request.size()),
                                              static_cast<unsigned>(request.size()) + 1));
    long rc = -1;
    {
        CMessageTypeBitmapTlv parsed(rc, *message);
        ASSERT_EQ(0, rc);
        unsigned bitmap = 0, mode = 0;
        std::string name;
        int pid = 0;
        EXPECT_EQ(0, parsed.GetMessageTypeBitmap(bitmap));
        EXPECT_EQ(5405u, bitmap);
        EXPECT_EQ(0, parsed.GetApplicationName(name));
        EXPECT_EQ("vpncli", name);
        EXPECT_EQ(0, parsed.GetPID(pid));
        // The request carries the test process's own pid, and the operating mode is the third
        // argument passed to negotiateMessageTypes.
        EXPECT_EQ(static_cast<int>(::getpid()), pid);
        EXPECT_EQ(0, parsed.GetAppOperatingMode(mode));
        EXPECT_EQ(3u, mode);
    }
    message->destroyIpcMessage();

    // With the notification flag clear, the frame is the reply to this transport's request. It
    // reaches OnNegotiateMessageTypesComplete with policy and count, and the granted bitmap is
    // kept.
    send(typeBitmapFrame(5405, "undefined", false, 2, 1));
    ASSERT_TRUE(reactor.pumpUntil([&] { return owner.negotiations.size() == 1; }));
    EXPECT_EQ(0, owner.negotiations[0].rc);
    EXPECT_EQ(5405u, owner.negotiations[0].bitmap);
    EXPECT_EQ("undefined", owner.negotiations[0].name);
    EXPECT_EQ(2u, owner.negotiations[0].policy);
    EXPECT_EQ(1u, owner.negotiations[0].count);
    EXPECT_EQ(5405u, transport->getGrantedBitmap());

    // With the flag set, the frame is a notice about another application. Neither kind of bitmap
    // frame reaches OnIpcMessageReceived.
    send(typeBitmapFrame(0xFFFFFFFF, "other", true, 0, 0));
    ASSERT_TRUE(reactor.pumpUntil([&] { return owner.others.size() == 1; }));
    EXPECT_EQ(0xFFFFFFFFu, owner.others[0].bitmap);
    EXPECT_EQ("other", owner.others[0].name);
    EXPECT_TRUE(owner.messages.empty());
}

// The peer's closing notice ends a pending negotiation; our own close then
// sends no notice.
TEST_F(IpcTransportTest, PeerClosingDuringNegotiation)
{
    ASSERT_EQ(0, transport->negotiateMessageTypes(1, "vpncli", 0));
    std::vector<unsigned char> request;
    ASSERT_TRUE(readFrame(peer, request));
    // A peer closing notice, type 5 with no body, arrives while the negotiation is still pending.
    send(frame(IPC_MESSAGE_ID_IPC_CLOSING, 5, {}));
    ASSERT_TRUE(reactor.pumpUntil([&] { return owner.negotiations.size() == 1; }));
    EXPECT_EQ(IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN, owner.negotiations[0].rc);
    EXPECT_EQ(0u, owner.negotiations[0].bitmap);
    EXPECT_TRUE(owner.messages.empty());

    EXPECT_EQ(0, transport->terminateIpcConnection(true, 5000));
    EXPECT_FALSE(transport->isConnected());
    unsigned char byte;
    // read returns 0, end of stream with no bytes before it, so no closing notice of our own was
    // written after the peer's.
    EXPECT_EQ(0, ::read(peer, &byte, 1));  // end of stream, no closing notice
}

TEST_F(IpcTransportTest, ResponsesAreRoutedByHandleAndRequestId)
{
    LogRecorder log;
    ResponseTarget target;
    // The response handle is the target's address taken as an IIpcResponseCB pointer.
    const uint64_t targetHandle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(static_cast<IIpcResponseCB*>(&target)));
    // The first request takes 0xFFFFFFFF and the next takes 1, so the wrap skips 0. The handle-0
    // request gets id 0 and leaves no pending record, which is why the count below is 2.
    CIpcTransport::SetNextRequestId(0xFFFFFFFFu);

    struct Request {
        uint64_t handle;
        uint32_t expectedId;
    } requests[] = {{kTransportMainCallback, 0xFFFFFFFFu}, {targetHandle, 1}, {0, 0}};
    std::vector<std::vector<unsigned char>> written;
    for (const Request& r : requests) {
        CIpcMessage* message = nullptr;
        ASSERT_EQ(0, CIpcMessage::buildIpcMessage(message, 0, IPC_MESSAGE_ID_API_CMD_HOST_SELECTION, 12,
                                                  CIpcResponseInfo(r.handle, 0, 0), false));
        // Preset to 77 so the test sees the id overwritten, including to 0.
        unsigned id = 77;
        EXPECT_EQ(0, transport->writeIpc(*message, &id));
        EXPECT_EQ(r.expectedId, id);
        message->destroyIpcMessage();
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(readFrame(peer, bytes));
        EXPECT_EQ(r.expectedId, requestIdOf(bytes));
        written.push_back(bytes);
    }
    EXPECT_EQ(2u, transport->getPendingResponseCount());

    // Unknown (handle, id) is dropped; the next message still arrives.
    send(frame(IPC_MESSAGE_ID_API_CMD_HOST_SELECTION, 12, {}, CIpcResponseInfo(kTransportMainCallback, 12345, 0), true));
    // This matches the main-callback record even though peer id 9 differs, so the peer id plays no
    // part in matching.
    send(frame(IPC_MESSAGE_ID_API_CMD_HOST_SELECTION, 12, {}, CIpcResponseInfo(kTransportMainCallback, 0xFFFFFFFFu, 9), true));
    send(frame(IPC_MESSAGE_ID_API_CMD_HOST_SELECTION, 12, {}, CIpcResponseInfo(targetHandle, 1, 0), true));
    // The response with id 12345 matches no record and is dropped, and the message after it is
    // still delivered.
    ASSERT_TRUE(reactor.pumpUntil([&] { return owner.messages.size() == 1 && target.ids.size() == 1; }));
    EXPECT_EQ(0, owner.messages[0].rc);
    EXPECT_EQ(0xFFFFFFFFu, requestIdOf(owner.messages[0].bytes));
    EXPECT_EQ(1u, target.ids[0]);
    // Each matched response removes its pending record.
    EXPECT_EQ(0u, transport->getPendingResponseCount());
    EXPECT_TRUE(log.contains("CIpcTransport::verifyResponseInfo"));
}

TEST_F(IpcTransportTest, DeregisteringDropsPendingRecords)
{
    ResponseTarget target;
    const uint64_t targetHandle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(static_cast<IIpcResponseCB*>(&target)));
    unsigned ids[3];
    // Two records belong to the target and one to the main callback.
    uint64_t handles[3] = {targetHandle, targetHandle, kTransportMainCallback};
    for (int i = 0; i < 3; ++i) {
        CIpcMessage* message = nullptr;
        ASSERT_EQ(0, CIpcMessage::buildIpcMessage(message, 0, IPC_MESSAGE_ID_STATE, 4,
                                                  CIpcResponseInfo(handles[i], 0, 0), false));
        ASSERT_EQ(0, transport->writeIpc(*message, &ids[i]));
        message->destroyIpcMessage();
    }
    EXPECT_EQ(3u, transport->getPendingResponseCount());
    // Removing by request id drops just that one record.
    transport->deregisterResponseInfo(ids[2]);
    EXPECT_EQ(2u, transport->getPendingResponseCount());
    // Removing by callback drops every record that carries the target's handle.
    transport->deregisterResponseInfo(&target);
    EXPECT_EQ(0u, transport->getPendingResponseCount());
}

TEST_F(IpcTransportTest, CloseSendsNoticeAndWaitsBoundedForPeer)
{
    LogRecorder log;
    auto start = std::chrono::steady_clock::now();
    // The raw peer never closes, so the wait runs its full 300 ms. The 290 and 3000 ms bounds
    // leave room for timer slack.
    EXPECT_EQ(0, transport->terminateIpcConnection(true, 300));
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(290));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
    EXPECT_TRUE(log.contains("IPC peer has not closed socket. IPC connection will not terminate cleanly. Wait "
                             "timeout was 300 ms"));
    std::vector<unsigned char> notice;
    ASSERT_TRUE(readFrame(peer, notice));
    // The notice is a bare closing frame: type 5, no body, default routing.
    EXPECT_EQ(frame(IPC_MESSAGE_ID_IPC_CLOSING, 5, {}), notice);
    EXPECT_TRUE(owner.messages.empty());  // the aborted read stays quiet

    // The object connects again.
    ASSERT_EQ(0, transport->connectIpc(reactor.id, IPCDEPOT_ID_AGENT, listener.port));
    // After termination the same object connects again, and a second connect while connected is
    // refused.
    EXPECT_EQ(IPCTRANSPORT_ERROR_TRANSPORT_ALREADY_IN_USE, transport->connectIpc(reactor.id, IPCDEPOT_ID_AGENT, listener.port));
}

TEST_F(IpcTransportTest, PeerVanishingIsReportedOnce)
{
    ::close(peer);
    // Set to -1 so TearDown does not close the socket a second time.
    peer = -1;
    ASSERT_TRUE(waitMessages(1));
    reactor.pumpFor(50);
    // The extra 50 ms pump shows that the loss is reported only once.
    ASSERT_EQ(1u, owner.messages.size());
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_TRANSPORT_SHUTDOWN, owner.messages[0].rc);
}

class IpcTransportSetupTest : public ::testing::Test {
protected:
    loopback::ReactorContext reactor{64};
    ClientOwner owner;
};

TEST_F(IpcTransportSetupTest, ConnectToClosedPortFailsAndLeavesNothing)
{
    long rc = -1;
    CIpcTransport transport(rc, &owner, nullptr);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(SOCKETTRANSPORT_ERROR_CONNECT, transport.connectIpc(reactor.id, IPCDEPOT_ID_AGENT, loopback::closedPort()));
    EXPECT_FALSE(transport.isConnected());
    // Depot id 2 is refused as a bad parameter, and no connection is left behind.
    EXPECT_EQ(IPCDEPOT_ERROR_BAD_PARAMETER, transport.connectIpc(reactor.id, static_cast<IPCDEPOT_ID>(2), 0));
    EXPECT_FALSE(transport.isConnected());
    CIpcMessage* message = nullptr;
    ASSERT_EQ(0, CIpcMessage::buildIpcMessage(message, 0, IPC_MESSAGE_ID_STATE, 4, CIpcResponseInfo(), false));
    // Writing and negotiating before a connection fail as not initialized, and reads can only be
    // started on a depot transport.
    EXPECT_EQ(IPCTRANSPORT_ERROR_NOT_INITIALIZED, transport.writeIpc(*message, nullptr));
    message->destroyIpcMessage();
    EXPECT_EQ(IPCTRANSPORT_ERROR_NOT_INITIALIZED, transport.negotiateMessageTypes(1, "x", 0));
    EXPECT_EQ(IPCTRANSPORT_ERROR_NOT_DEPOT_TRANSPORT, transport.initiateIpcReads());
    // Terminating a transport that never connected still returns 0.
    EXPECT_EQ(0, transport.terminateIpcConnection(true, 5000));
    // A null owner makes the constructor report IPCTRANSPORT_ERROR_BAD_PARAMETER through rc.
    CIpcTransport noOwner(rc, nullptr, nullptr);
    EXPECT_EQ(IPCTRANSPORT_ERROR_BAD_PARAMETER, rc);
}

TEST(CIpcDepot, DepotPort)
{
    unsigned short port = 7;
    EXPECT_EQ(0, CIpcDepot::GetDepotPort(IPCDEPOT_ID_AGENT, port));
    // The agent depot's port is 29754.
    EXPECT_EQ(29754, port);
    port = 7;
    // On failure the output port keeps its earlier value, 7.
    EXPECT_EQ(IPCDEPOT_ERROR_BAD_PARAMETER, CIpcDepot::GetDepotPort(static_cast<IPCDEPOT_ID>(2), port));
    EXPECT_EQ(7, port);
}

class DepotOwner : public IIpcTransportDepotCB {
public:
    void OnIpcMessageReceived(long rc, CIpcMessage* message, void*) override
    {
        // The message may be null when rc reports an error, and the id is then 0.
        received.push_back({rc, message ? message->getMessageId() : 0u, {}});
    }
    void OnNegotiateMessageTypesRequest(CIpcMessage& message, void*) override
    {
        long rc = -1;
        // Parses the request and keeps only its bitmap.
        CMessageTypeBitmapTlv tlv(rc, message);
        unsigned bitmap = 0;
        tlv.GetMessageTypeBitmap(bitmap);
        requests.push_back(bitmap);
    }
    std::vector<TransportReceived> received;
    std::vector<unsigned> requests;
};

// A client-side and a depot-side transport on one reactor negotiate and
// exchange messages, then close cleanly.
TEST_F(IpcTransportSetupTest, ClientAndDepotTransportsTalk)
{
    loopback::Listener listener;
    long rc = -1;
    CIpcTransport client(rc, &owner, nullptr);
    ASSERT_EQ(0, client.connectIpc(reactor.id, IPCDEPOT_ID_AGENT, listener.port));
    sockaddr_storage peer{};
    int fd = listener.acceptOne(&peer);
    ASSERT_GE(fd, 0);
    // The accepted socket is wrapped for the reactor, and the depot transport is built from it
    // through the second constructor.
    CAcceptedSocketInfo accepted(reactor.id);
    ASSERT_EQ(0, accepted.setSocketInfo(fd, SOCKTYPE_TCP, peer, 0));
    DepotOwner depotOwner;
    CIpcTransport depot(rc, accepted, &depotOwner, nullptr);
    ASSERT_EQ(0, rc);
    // Only a client transport may negotiate, and only a depot transport may send message types.
    EXPECT_EQ(IPCTRANSPORT_ERROR_NOT_PEER_TRANSPORT, depot.negotiateMessageTypes(1, "x", 0));
    EXPECT_EQ(IPCTRANSPORT_ERROR_NOT_DEPOT_TRANSPORT, client.sendMessageTypes(false, 1, "x", 0, 0));
    // The depot reads nothing until this call, so it must come before the client's request.
    ASSERT_EQ(0, depot.initiateIpcReads());

    ASSERT_EQ(0, client.negotiateMessageTypes(7449, "vpncli", 0));
    ASSERT_TRUE(reactor.pumpUntil([&] { return depotOwner.requests.size() == 1; }));
    EXPECT_EQ(7449u, depotOwner.requests[0]);
    ASSERT_EQ(0, depot.sendMessageTypes(false, 7449, "undefined", 0, 0));
    ASSERT_TRUE(reactor.pumpUntil([&] { return owner.negotiations.size() == 1; }));
    EXPECT_EQ(7449u, owner.negotiations[0].bitmap);

    CIpcMessage* message = nullptr;
    ASSERT_EQ(0, CIpcMessage::buildIpcMessage(message, 3, IPC_MESSAGE_ID_CMD_DISCONNECT, 6, CIpcResponseInfo(), false));
    ASSERT_EQ(0, client.writeIpc(*message, nullptr));
    message->destroyIpcMessage();
    ASSERT_TRUE(reactor.pumpUntil([&] { return depotOwner.received.size() == 1; }));
    EXPECT_EQ(0, depotOwner.received[0].rc);
    EXPECT_EQ(static_cast<uint32_t>(IPC_MESSAGE_ID_CMD_DISCONNECT), depotOwner.received[0].id);

    // Even with false and a zero wait, the client's close reaches the depot as
    // IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN.
    EXPECT_EQ(0, client.terminateIpcConnection(false, 0));
    ASSERT_TRUE(reactor.pumpUntil([&] { return depotOwner.received.size() == 2; }));
    EXPECT_EQ(IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN, depotOwner.received[1].rc);
    EXPECT_EQ(0, depot.terminateIpcConnection(true, 5000));
}

}  // namespace
