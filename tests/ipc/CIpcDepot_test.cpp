/*
 * Exercises the IPC depot singleton over loopback sockets. The fixture creates the depot, makes it
 * listen on an ephemeral port, and connects client transports. App records what each client
 * receives: messages, negotiation results and announcements about other applications. Handler
 * records what the depot routes to a handler registered for message types. Nothing is delivered
 * until the reactor is pumped on the test thread, so every expectation that depends on a socket
 * event first waits with pumpUntil or pumpFor. Connections that a peer has closed are removed by
 * calling cleanupDepot, and several tests call it before they check getTransportCount.
 */
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CAcceptedSocketInfo.h"
#include "CAcknowledge.h"
#include "CInstanceSmartPtr.h"
#include "CIpcDepot.h"
#include "CIpcMessage.h"
#include "CIpcResponseInfo.h"
#include "CIpcTransport.h"
#include "IIpcDepotMessageCB.h"
#include "IIpcTransportCB.h"
#include "LoopbackFixture.h"
#include "ReturnCodes.h"

namespace {

// The same context is passed to the reactor, to the depot's listening call and to every client
// connect.
const CExecutionContext::INSTANCE_ID kContext = 61;
// A response handle that asks for the answer through the requester's main callback; the tests
// expect depot answers to carry it back unchanged.
const uint64_t kMainCallback = CIpcResponseInfo::RESPONSE_HANDLE_MAIN_CALLBACK;
const unsigned kFullSet = CIpcDepot::FULL_SET_MASK;
const unsigned kPrincipal = CIpcDepot::PRINCIPAL_APP_BIT;
const unsigned kMgmt = CIpcDepot::MGMT_APP_BIT;

// One negotiation outcome seen by a client. Entries made by OnOtherApplicationNegotiation fill
// only bitmap and name, leaving rc, policy and count at zero.
struct Negotiation {
    long rc;
    unsigned bitmap;
    std::string name;
    unsigned policy;
    unsigned count;
};

// Summary of one delivered message; ackValue stays -1 unless the message is of type 0 and parses
// as an acknowledgement.
struct Received {
    uint32_t id;
    uint32_t type;
    uint32_t requestId;
    uint64_t handle;
    int ackValue;  // for acknowledgements
};

// Client-side callback sink. Every callback appends to a vector, so a test can wait for a vector
// to grow and then read the entries in arrival order.
class App : public IIpcTransportCB {
public:
    void OnIpcMessageReceived(long rc, CIpcMessage* message, void*) override
    {
        // A nonzero rc or a missing message is kept only as its code;
        // ShutDownClosesEveryConnection expects the peer-shutdown code here.
        if (rc != 0 || message == nullptr) {
            failures.push_back(rc);
            return;
        }
        Received r{message->getMessageId(), message->getMessageType(), message->getRequestId(),
                   message->getResponseHandle(), -1};
        if (message->getMessageType() == 0) {
            long parseRc = 0;
            // Parsing failures leave ackValue at -1 rather than failing the callback.
            CAcknowledge ack(parseRc, *message, message->getMessageId());
            if (parseRc == 0)
                ack.getAckValue(r.ackValue);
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

    // The fixture owns each App, so these transports are destroyed with the fixture, after
    // TearDown has stopped listening and released the depot.
    std::unique_ptr<CIpcTransport> transport;
    std::vector<Received> messages;
    std::vector<long> failures;
    std::vector<Negotiation> negotiations;
    std::vector<Negotiation> others;
};

// Depot-side handler. It records each routed message with its role flags and its routing data,
// answers incapable on request, counts principal and management arrivals and departures, and
// supplies the policy that negotiations report back to clients.
class Handler : public IIpcDepotMessageCB {
public:
    void OnIpcDepotMessage(CIpcMessage& message, bool principal, bool uiOnly, bool mgmt, bool& incapable) override
    {
        seen.push_back({message.getMessageId(), principal, uiOnly, mgmt,
                        CIpcResponseInfo(message.getResponseHandle(), message.getRequestId(), message.getPeerId())});
        // When set, the depot answers the requester with the incapable acknowledgement;
        // UnhandledRequestIsAnsweredIncapable relies on this.
        incapable = answerIncapable;
    }
    void OnPrincipalAppRegistered(CMessageTypeBitmapTlv&) override { ++principalRegistered; }
    void OnPrincipalAppGone() override { ++principalGone; }
    void OnMgmtAppRegistered(CMessageTypeBitmapTlv&) override { ++mgmtRegistered; }
    void OnMgmtAppGone() override { ++mgmtGone; }
    void QueryActiveClientPolicy(unsigned& value) override { value = policy; }

    struct Seen {
        uint32_t id;
        bool principal, uiOnly, mgmt;
        CIpcResponseInfo routing;
    };
    std::vector<Seen> seen;
    bool answerIncapable = false;
    unsigned policy = 0;
    int principalRegistered = 0, principalGone = 0, mgmtRegistered = 0, mgmtGone = 0;
};

// A depot listening on an ephemeral loopback port, pumped on the test's thread.
class IpcDepotTest : public ::testing::Test {
protected:
    // Port 0 makes the depot bind an ephemeral port, and GetBoundDepotPort reports which one. A
    // failed ASSERT here stops the test before its body runs.
    void SetUp() override
    {
        // This has to run before initiateIpcListening for the port choice to take effect.
        CIpcDepot::SetListenPortForTesting(0);
        ASSERT_EQ(0, CIpcDepot::CreateSingletonInstance(depot));
        ASSERT_EQ(0, depot->initiateIpcListening(kContext, IPCDEPOT_ID_AGENT));
        ASSERT_EQ(0, depot->GetBoundDepotPort(port));
        ASSERT_NE(0, port);
    }
    void TearDown() override
    {
        // depot stays null if CreateSingletonInstance failed, so there is nothing to release.
        if (depot != nullptr) {
            depot->terminateIpcListening();
            depot->releaseInstance();
        }
        // Restores the fixed port so that tests which do not set it, such as the static ones, see
        // the default.
        CIpcDepot::SetListenPortForTesting(CIpcDepot::AGENT_DEPOT_PORT);
    }

    // Connects a client and waits until the depot tracks it.
    App& connect()
    {
        apps.emplace_back(new App());
        App& app = *apps.back();
        long rc = -1;
        app.transport.reset(new CIpcTransport(rc, &app, nullptr));
        EXPECT_EQ(0, rc);
        // The count is taken before connecting, so the wait below detects this connection being
        // accepted rather than an earlier one.
        const size_t before = depot->getTransportCount();
        EXPECT_EQ(0, app.transport->connectIpc(kContext, IPCDEPOT_ID_AGENT, port));
        EXPECT_TRUE(reactor.pumpUntil([&] { return depot->getTransportCount() > before; }));
        return app;
    }
    // Waits for the first negotiation reply. A test that expects no reply, such as a refused
    // management application, must use connect and negotiateMessageTypes directly, or this wait
    // would fail.
    App& negotiated(unsigned bitmap, const std::string& name)
    {
        App& app = connect();
        EXPECT_EQ(0, app.transport->negotiateMessageTypes(bitmap, name, 0));
        EXPECT_TRUE(reactor.pumpUntil([&] { return !app.negotiations.empty(); }));
        return app;
    }
    // Sends a request of the given id and type asking for an answer through the main callback.
    void sendRequest(App& app, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type)
    {
        CIpcMessage* message = nullptr;
        // UnhandledRequestIsAnsweredIncapable presets the request id with SetNextRequestId before
        // calling this and expects that id echoed in the depot's answer.
        ASSERT_EQ(0, CIpcMessage::buildIpcMessage(message, 0, id, type, CIpcResponseInfo(kMainCallback, 0, 0), false));
        EXPECT_EQ(0, app.transport->writeIpc(*message, nullptr));
        message->destroyIpcMessage();
    }

    // Runs the socket callbacks of the depot and of every client on the test thread.
    loopback::ReactorContext reactor{kContext};
    CIpcDepot* depot = nullptr;
    unsigned short port = 0;
    std::vector<std::unique_ptr<App>> apps;
};

// Trace of the second case: 0x0C asks for bits 2 and 3; bits 4 and 12 are absent, so bit 2 is
// withheld and only 0x08 is granted. In the third case, bit 11 is likewise dropped from
// management, leaving 0x18.
TEST_F(IpcDepotTest, GrantsRequestedTypesOnlyWithTheFullSet)
{
    struct Case {
        unsigned requested;
        unsigned granted;
    } cases[] = {
        {kFullSet | kPrincipal, kFullSet | kPrincipal},
        {0x0C, 0x08},                 // bit 2 without 4 and 12
        {kMgmt | 0x18, 0x18},         // bit 11 without 12
        {kFullSet | kMgmt, kFullSet | kMgmt},
        {CIpcDepot::UI_ONLY_BITMAP, CIpcDepot::UI_ONLY_BITMAP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        App& app = negotiated(c.requested, "app");
        ASSERT_EQ(1u, app.negotiations.size());
        EXPECT_EQ(0, app.negotiations[0].rc);
        EXPECT_EQ(c.granted, app.negotiations[0].bitmap);
        // Let the next case start without a principal or management application.
        app.transport->terminateIpcConnection(false, 0);
        // Gives the depot time to see the close before cleanupDepot removes the connection.
        reactor.pumpFor(50);
        CIpcDepot::cleanupDepot();
    }
    // Every case's connection has been removed by the cleanups inside the loop.
    EXPECT_EQ(0u, depot->getTransportCount());
}

// The handler is registered for type 5 only so that the depot has a handler to send principal
// events and policy queries to.
TEST_F(IpcDepotTest, SecondPrincipalIsDiminishedAndOthersAreNotified)
{
    Handler handler;
    handler.policy = 7;
    ASSERT_EQ(0, depot->registerMessageCBInterface(1u << 5, &handler));

    App& first = negotiated(kFullSet | kPrincipal, "ui");
    ASSERT_EQ(1u, first.negotiations.size());
    EXPECT_EQ(kFullSet | kPrincipal, first.negotiations[0].bitmap);
    // The name and count in a reply describe other registrations: the first application gets
    // "undefined", and the second gets the first's "ui" with a count of 1.
    EXPECT_EQ("undefined", first.negotiations[0].name);
    EXPECT_EQ(7u, first.negotiations[0].policy);
    EXPECT_EQ(1, handler.principalRegistered);

    App& second = negotiated(kFullSet | kPrincipal, "ui");
    ASSERT_EQ(1u, second.negotiations.size());
    // The second principal loses both the principal bit and bit 12, while principalRegistered
    // stays at 1.
    EXPECT_EQ(kFullSet & ~(1u << 12), second.negotiations[0].bitmap);
    EXPECT_EQ("ui", second.negotiations[0].name);
    EXPECT_EQ(1u, second.negotiations[0].count);  // one other "ui" registration
    EXPECT_EQ(1, handler.principalRegistered);

    // The first application hears about the second's reduced bitmap through
    // OnOtherApplicationNegotiation.
    ASSERT_TRUE(reactor.pumpUntil([&] { return !first.others.empty(); }));
    EXPECT_EQ(kFullSet & ~(1u << 12), first.others[0].bitmap);
    EXPECT_EQ("ui", first.others[0].name);
    EXPECT_TRUE(depot->IsAppRegistered(2, CIpcDepot::APP_FILTER_PRINCIPAL));
    // The only non-principal application lacks bit 12, so this lookup finds nothing.
    EXPECT_FALSE(depot->IsAppRegistered(12, CIpcDepot::APP_FILTER_NOT_PRINCIPAL));
}

TEST_F(IpcDepotTest, SecondManagementAppIsRefusedAndRemoved)
{
    Handler handler;
    ASSERT_EQ(0, depot->registerMessageCBInterface(1u << 5, &handler));
    App& first = negotiated(kFullSet | kMgmt, "mgmt");
    EXPECT_EQ(kFullSet | kMgmt, first.negotiations[0].bitmap);
    EXPECT_EQ(1, handler.mgmtRegistered);

    // Negotiation is called directly because no reply is expected; negotiated() would wait for
    // one.
    App& second = connect();
    ASSERT_EQ(0, second.transport->negotiateMessageTypes(kFullSet | kMgmt, "mgmt2", 0));
    reactor.pumpFor(100);
    EXPECT_TRUE(second.negotiations.empty());  // answered nothing
    // The refused connection is still counted until cleanupDepot runs.
    EXPECT_EQ(2u, depot->getTransportCount());

    CIpcDepot::cleanupDepot();
    EXPECT_EQ(1u, depot->getTransportCount());
    // Once removed, the refused client receives the peer-shutdown code as its negotiation result.
    ASSERT_TRUE(reactor.pumpUntil([&] { return !second.negotiations.empty(); }));
    EXPECT_EQ(static_cast<long>(IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN), second.negotiations[0].rc);
    EXPECT_EQ(0, handler.mgmtGone);  // the refused one never held bit 11

    first.transport->terminateIpcConnection(false, 0);
    // cleanupDepot runs inside the predicate because the close has to reach the depot through the
    // reactor before cleanup can drop the connection.
    ASSERT_TRUE(reactor.pumpUntil([&] {
        CIpcDepot::cleanupDepot();
        return depot->getTransportCount() == 0;
    }));
    EXPECT_EQ(1, handler.mgmtGone);
}

TEST_F(IpcDepotTest, PrincipalLeavingIsAnnouncedWithAllOnes)
{
    Handler handler;
    ASSERT_EQ(0, depot->registerMessageCBInterface(1u << 5, &handler));
    App& principal = negotiated(kFullSet | kPrincipal, "ui");
    App& other = negotiated(CIpcDepot::UI_ONLY_BITMAP, "tray");
    // Discards any announcements received while the two applications registered, so that others[0]
    // is the departure notice.
    reactor.pumpFor(50);
    other.others.clear();

    principal.transport->terminateIpcConnection(false, 0);
    ASSERT_TRUE(reactor.pumpUntil([&] {
        CIpcDepot::cleanupDepot();
        // One connection remains: the user-interface-only application.
        return depot->getTransportCount() == 1;
    }));
    ASSERT_TRUE(reactor.pumpUntil([&] { return !other.others.empty(); }));
    EXPECT_EQ(CIpcDepot::PRINCIPAL_GONE_BITMAP, other.others[0].bitmap);
    EXPECT_EQ("ui", other.others[0].name);
    EXPECT_EQ(1, handler.principalGone);
    EXPECT_EQ(0, handler.mgmtGone);
}

// The handler takes type 7 and always answers incapable; no handler takes type 12. Both cases must
// produce the same acknowledgement.
TEST_F(IpcDepotTest, UnhandledRequestIsAnsweredIncapable)
{
    Handler handler;
    handler.answerIncapable = true;
    ASSERT_EQ(0, depot->registerMessageCBInterface(1u << 7, &handler));
    App& app = negotiated(kFullSet, "app");

    struct Case {
        IPC_MESSAGE_ID id;
        IPC_MESSAGE_TYPE type;
        // A cumulative count of handler calls, since seen is not cleared between cases: 0 after
        // type 12, 1 after type 7.
        size_t handlerCalls;
    } cases[] = {
        {static_cast<IPC_MESSAGE_ID>(30), 12, 0},  // no handler for type 12
        {static_cast<IPC_MESSAGE_ID>(31), 7, 1},   // the handler asks for it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        app.messages.clear();
        CIpcTransport::SetNextRequestId(500 + c.type);
        sendRequest(app, c.id, c.type);
        ASSERT_TRUE(reactor.pumpUntil([&] { return !app.messages.empty(); }));
        EXPECT_EQ(static_cast<uint32_t>(IPC_MESSAGE_ID_ACK_DEPOT_INCAPABLE), app.messages[0].id);
        // The acknowledgement's value carries the id of the refused message.
        EXPECT_EQ(static_cast<int>(c.id), app.messages[0].ackValue);
        EXPECT_EQ(500u + c.type, app.messages[0].requestId);
        EXPECT_EQ(kMainCallback, app.messages[0].handle);
        EXPECT_EQ(c.handlerCalls, handler.seen.size());
    }
    // An incapable answer leaves the connection open.
    EXPECT_EQ(1u, depot->getTransportCount());
}

// The handler takes type 12. The client negotiates the user-interface set plus bit 12, so it
// counts as neither principal, nor user-interface-only, nor management.
TEST_F(IpcDepotTest, HandledRequestIsRoutedAndAnsweredThroughPeerId)
{
    Handler handler;
    ASSERT_EQ(0, depot->registerMessageCBInterface(1u << 12, &handler));
    // This connection takes peer id 1, so the negotiated application is expected at peer 2.
    connect();  // a first connection, so that the peer ids differ from 1
    App& app = negotiated(CIpcDepot::UI_ONLY_BITMAP | (1u << 12), "app");

    sendRequest(app, static_cast<IPC_MESSAGE_ID>(33), 12);
    ASSERT_TRUE(reactor.pumpUntil([&] { return !handler.seen.empty(); }));
    const Handler::Seen& seen = handler.seen[0];
    EXPECT_EQ(33u, seen.id);
    EXPECT_FALSE(seen.principal);
    EXPECT_FALSE(seen.uiOnly);  // bit 12 on top of the user-interface set
    EXPECT_FALSE(seen.mgmt);
    EXPECT_EQ(2u, seen.routing.getPeerId());

    CIpcResponseInfo routing = seen.routing;
    long rc = -1;
    // The acknowledgement reuses the recorded routing, so writeIpc delivers it only to the peer
    // named in it.
    CAcknowledge answer(rc, IPC_MESSAGE_ID_ACK_AGENT_PRETUNNEL_RESULT, routing);
    ASSERT_EQ(0, rc);
    answer.setAckValue(1);
    CIpcMessage* message = nullptr;
    ASSERT_EQ(0, answer.getIpcMessage(message));
    bool written = false;
    EXPECT_EQ(0, depot->writeIpc(*message, CIpcDepot::APP_FILTER_ALL, nullptr, &written));
    EXPECT_TRUE(written);
    message->destroyIpcMessage();
    ASSERT_TRUE(reactor.pumpUntil([&] { return !app.messages.empty(); }));
    EXPECT_EQ(static_cast<uint32_t>(IPC_MESSAGE_ID_ACK_AGENT_PRETUNNEL_RESULT), app.messages[0].id);

    // A response for a connection that does not exist.
    routing.setPeerId(99);
    CAcknowledge stray(rc, IPC_MESSAGE_ID_ACK_AGENT_PRETUNNEL_RESULT, routing);
    ASSERT_EQ(0, stray.getIpcMessage(message));
    EXPECT_EQ(static_cast<long>(IPCDEPOT_ERROR_UNKNOWN_TRANSPORT),
              depot->writeIpc(*message, CIpcDepot::APP_FILTER_ALL, nullptr, &written));
    EXPECT_FALSE(written);
    message->destroyIpcMessage();
}

// Three clients: principal and plain both hold types 3 and 12, and deaf holds 0x10, which lacks
// bit 3. The cases expect deaf never to receive anything. A request (nonzero handle) on type 3 is
// refused as non-exclusive, yet one on type 12 is sent. The filters decide which of the two
// holders receive a message.
TEST_F(IpcDepotTest, WritesGoToApplicationsByTypeAndFilter)
{
    App& principal = negotiated(kFullSet | kPrincipal | (1u << 12), "ui");
    App& plain = negotiated(0x18 | (1u << 12), "other");
    App& deaf = negotiated(0x10, "deaf");

    struct Case {
        IPC_MESSAGE_TYPE type;
        uint64_t handle;
        CIpcDepot::APP_FILTER filter;
        long rc;
        int toPrincipal, toPlain, toDeaf;
    } cases[] = {
        {3, 0, CIpcDepot::APP_FILTER_ALL, 0, 1, 1, 0},
        {3, kMainCallback, CIpcDepot::APP_FILTER_ALL, IPCDEPOT_ERROR_REQUEST_FOR_NON_EXCL_MSG_TYPE, 0, 0, 0},
        {12, kMainCallback, CIpcDepot::APP_FILTER_ALL, 0, 1, 1, 0},
        {12, kMainCallback, CIpcDepot::APP_FILTER_NOT_PRINCIPAL, 0, 0, 1, 0},
        {12, 0, CIpcDepot::APP_FILTER_PRINCIPAL, 0, 1, 0, 0},
        {12, 0, CIpcDepot::APP_FILTER_MGMT, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.filter);
        for (App* app : {&principal, &plain, &deaf})
            app->messages.clear();
        CIpcMessage* message = nullptr;
        ASSERT_EQ(0, CIpcMessage::buildIpcMessage(message, 0, static_cast<IPC_MESSAGE_ID>(40), c.type,
                                                  CIpcResponseInfo(c.handle, 0, 0), false));
        bool written = false;
        unsigned requestId = 0;
        EXPECT_EQ(c.rc, depot->writeIpc(*message, c.filter, &requestId, &written));
        message->destroyIpcMessage();
        const bool any = c.toPrincipal + c.toPlain + c.toDeaf > 0;
        EXPECT_EQ(any, written);
        if (any) {
            // First waits for the expected deliveries, then pumps a little longer so that any
            // extra delivery would be counted and caught.
            ASSERT_TRUE(reactor.pumpUntil([&] {
                return static_cast<int>(principal.messages.size()) == c.toPrincipal &&
                       static_cast<int>(plain.messages.size()) == c.toPlain;
            }));
        }
        reactor.pumpFor(30);
        EXPECT_EQ(c.toPrincipal, static_cast<int>(principal.messages.size()));
        EXPECT_EQ(c.toPlain, static_cast<int>(plain.messages.size()));
        EXPECT_EQ(0u, deaf.messages.size());
        // A request that was sent reports a nonzero request id through the out parameter.
        if (c.handle != 0 && c.rc == 0 && any) {
            EXPECT_NE(0u, requestId);
        }
    }
}

TEST_F(IpcDepotTest, ShutDownClosesEveryConnection)
{
    App& a = negotiated(kFullSet, "a");
    App& b = connect();
    // A second listen while one is active is refused.
    EXPECT_EQ(static_cast<long>(IPCDEPOT_ERROR_TRANSPORT_ALREADY_IN_USE),
              depot->initiateIpcListening(kContext, IPCDEPOT_ID_AGENT));

    // Closes every connection at once, including b, which never negotiated, and leaves no bound
    // port and no usable writes.
    EXPECT_EQ(0, depot->terminateIpcListening());
    EXPECT_EQ(0u, depot->getTransportCount());
    unsigned short bound = 0;
    EXPECT_EQ(static_cast<long>(IPCDEPOT_ERROR_NO_LISTENING_TRANSPORT), depot->GetBoundDepotPort(bound));
    CIpcMessage* message = nullptr;
    ASSERT_EQ(0, CIpcMessage::buildIpcMessage(message, 0, static_cast<IPC_MESSAGE_ID>(40), 3, CIpcResponseInfo(), false));
    bool written = true;
    EXPECT_EQ(static_cast<long>(IPCDEPOT_ERROR_NOT_INITIALIZED),
              depot->writeIpc(*message, CIpcDepot::APP_FILTER_ALL, nullptr, &written));
    EXPECT_FALSE(written);
    message->destroyIpcMessage();

    // Both clients see their connection fail; a is expected to report the peer-shutdown code.
    ASSERT_TRUE(reactor.pumpUntil([&] { return !a.failures.empty() && !b.failures.empty(); }));
    EXPECT_EQ(static_cast<long>(IPCTRANSPORT_ERROR_PEER_SHUTTING_DOWN), a.failures[0]);

    // Listening again works, on a fresh port.
    EXPECT_EQ(0, depot->initiateIpcListening(kContext, IPCDEPOT_ID_AGENT));
    // port is updated because the new listener may be on a different ephemeral port, and connect()
    // uses it.
    EXPECT_EQ(0, depot->GetBoundDepotPort(port));
    connect();
}

TEST_F(IpcDepotTest, AbortedAcceptListensAgainOnTheSamePort)
{
    // Makes the depot treat the current ephemeral port as its fixed port.
    CIpcDepot::SetListenPortForTesting(port);  // as the fixed depot port would be
    CAcceptedSocketInfo record(kContext);
    record.m_lastError = ECONNABORTED;
    // The accept error is returned to the caller, yet the depot is expected to stay bound to the
    // same port and to accept the next client.
    EXPECT_EQ(static_cast<long>(SOCKETTRANSPORT_ERROR_ACCEPT),
              depot->OnSocketAcceptComplete(SOCKETTRANSPORT_ERROR_ACCEPT, record));
    unsigned short bound = 0;
    ASSERT_EQ(0, depot->GetBoundDepotPort(bound));
    EXPECT_EQ(port, bound);
    connect();
    EXPECT_EQ(1u, depot->getTransportCount());
}

// Masks select message types by bit: 0x6 is types 1 and 2, and 0xA is types 1 and 3. A
// registration clashing on any type is rejected as a whole. Deregistering one from type 1 frees it
// for two, but type 2 stays with one, so two's 0x4 is refused.
TEST_F(IpcDepotTest, RegistrationOfHandlers)
{
    Handler one, two;
    EXPECT_EQ(static_cast<long>(IPCDEPOT_ERROR_BAD_PARAMETER), depot->registerMessageCBInterface(0, &one));
    EXPECT_EQ(static_cast<long>(IPCDEPOT_ERROR_BAD_PARAMETER), depot->registerMessageCBInterface(1, nullptr));
    EXPECT_EQ(0, depot->registerMessageCBInterface(0x6, &one));
    EXPECT_EQ(0, depot->registerMessageCBInterface(0x2, &one));  // the same handler again
    EXPECT_EQ(static_cast<long>(IPCDEPOT_ERROR_CB_ALREADY_REGISTERED_FOR_MESSAGE_TYPE),
              depot->registerMessageCBInterface(0xA, &two));  // type 1 is taken
    EXPECT_EQ(0, depot->registerMessageCBInterface(0x8, &two));  // nothing changed: type 3 is free
    EXPECT_EQ(static_cast<long>(IPCDEPOT_ERROR_BAD_PARAMETER), depot->deregisterMessageCBInterface(nullptr, 1));
    EXPECT_EQ(static_cast<long>(IPCDEPOT_ERROR_BAD_PARAMETER), depot->deregisterMessageCBInterface(&one, 0));
    EXPECT_EQ(0, depot->deregisterMessageCBInterface(&one, 0x2));
    EXPECT_EQ(0, depot->registerMessageCBInterface(0x2, &two));
    EXPECT_EQ(static_cast<long>(IPCDEPOT_ERROR_CB_ALREADY_REGISTERED_FOR_MESSAGE_TYPE),
              depot->registerMessageCBInterface(0x4, &two));
}

// Not a fixture test, so it creates and releases the depot itself and must leave no instance
// behind.
TEST(IpcDepotStatics, SingletonTokenAndPort)
{
    unsigned short port = 7;
    EXPECT_EQ(static_cast<long>(IPCDEPOT_ERROR_BAD_PARAMETER), CIpcDepot::GetDepotPort(static_cast<IPCDEPOT_ID>(2), port));
    // A rejected id leaves the output port untouched.
    EXPECT_EQ(7, port);
    EXPECT_EQ(0, CIpcDepot::GetDepotPort(IPCDEPOT_ID_AGENT, port));
    EXPECT_EQ(29754, port);

    std::string token = "x";
    // Without an instance, both the token query and acquireInstance fail.
    EXPECT_EQ(static_cast<long>(IPCDEPOT_ERROR_NO_INSTANCE), CIpcDepot::GetDepotToken(token));
    EXPECT_EQ(nullptr, CIpcDepot::acquireInstance());

    CIpcDepot* depot = nullptr;
    ASSERT_EQ(0, CIpcDepot::CreateSingletonInstance(depot));
    CIpcDepot* again = nullptr;
    EXPECT_EQ(static_cast<long>(IPCDEPOT_ERROR_INSTANCE_ALREADY_EXISTS), CIpcDepot::CreateSingletonInstance(again));
    EXPECT_EQ(0, CIpcDepot::GetDepotToken(token));
    EXPECT_EQ("", token);
    {
        CInstanceSmartPtr<CIpcDepot> held(CIpcDepot::acquireInstance());
        EXPECT_EQ(depot, held.get());
        // Creation holds one acquisition and the smart pointer adds a second, which it gives back
        // when it leaves scope.
        EXPECT_EQ(2u, CIpcDepot::GetAcquisitionCount());
    }
    EXPECT_EQ(1u, CIpcDepot::GetAcquisitionCount());
    EXPECT_EQ(static_cast<long>(IPCDEPOT_ERROR_BAD_PARAMETER),
              depot->initiateIpcListening(kContext, static_cast<IPCDEPOT_ID>(2)));
    depot->releaseInstance();
    // The last release removes the instance, so acquireInstance returns null again.
    EXPECT_EQ(0u, CIpcDepot::GetAcquisitionCount());
    EXPECT_EQ(nullptr, CIpcDepot::acquireInstance());
    CIpcDepot::cleanupDepot();  // nothing marked: nothing to do
}

TEST(IpcDepotStatics, FilterMatchesByNegotiatedBitmap)
{
    CAcceptedSocketInfo none;
    long rc = 0;
    // A null transport sets BAD_PARAMETER, but the tracker is still used below as a bitmap holder
    // for filter checks.
    CIpcDepot::CIpcTransportTracker tracker(rc, nullptr, none, 1);
    EXPECT_EQ(static_cast<long>(IPCDEPOT_ERROR_BAD_PARAMETER), rc);

    const unsigned ui = CIpcDepot::UI_ONLY_BITMAP;
    struct Case {
        unsigned bitmap;
        // Trace for kMgmt: filters 0, 1, 2 and 6 match. Filter 0 matches every bitmap here, and
        // filter 7 matches none.
        bool expected[8];  // filters 0 to 7
    } cases[] = {
        {0x18, {true, true, true, true, false, false, false, false}},
        {kPrincipal, {true, false, false, true, true, true, false, false}},
        {ui, {true, true, false, true, false, true, false, false}},
        {kMgmt, {true, true, true, false, false, false, true, false}},
    };
    for (const Case& c : cases) {
        // Only the bitmap is changed, so each case checks isMatchingTransport purely on the
        // negotiated bitmap.
        tracker.m_bitmap = c.bitmap;
        for (unsigned filter = 0; filter < 8; ++filter)
            EXPECT_EQ(c.expected[filter],
                      CIpcDepot::isMatchingTransport(tracker, static_cast<CIpcDepot::APP_FILTER>(filter)))
                << c.bitmap << " filter " << filter;
    }
}

}  // namespace
