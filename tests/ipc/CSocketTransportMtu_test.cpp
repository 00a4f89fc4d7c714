/*
 * Checks that CTcpTransport::getTransportMTU yields 0 and logs 'Invalid local address.' whenever
 * it has no usable local address: over a loopback connection, with or without an address hint, and
 * before any connection. Each test runs its own reactor context and ignores every transport
 * callback through NullOwner.
 */
#include <gtest/gtest.h>

#include <memory>

#include "CIPAddr.h"
#include "CTcpTransport.h"
#include "LoopbackFixture.h"
#include "support/LogRecorder.h"

namespace {

class NullOwner : public ISocketTransportCB {
public:
    void OnTransportInitiateComplete(long) override {}
    void OnSocketReadComplete(long, unsigned char*, unsigned, void*) override {}
    void OnSocketWriteComplete(long, unsigned char*, unsigned, void*) override {}
};

// Builds a CIPAddr from text and fails the current test if the constructor's rc is not 0.
CIPAddr address(const char* text)
{
    long rc = -1;
    CIPAddr a(rc, text);
    EXPECT_EQ(0, rc);
    return a;
}

}  // namespace

// The loopback interface is never one of the listed interface addresses, so
// a loopback connection has no usable local address; a hint that no
// interface carries does not help either.
TEST(SocketTransportMtu, LocalAddressMustBeAnInterfaceAddress)
{
    loopback::ReactorContext reactor{62};
    loopback::Listener listener;
    NullOwner owner;
    long rc = -1;
    CTcpTransport transport(rc, reactor.id, &owner);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, transport.connectTransport(address("127.0.0.1"), listener.port, nullptr, 0, "", ""));
    int peer = listener.acceptOne();
    ASSERT_GE(peer, 0);

    const CIPAddr unknownHint = address("192.0.2.1");
    // A missing hint and an address from the documentation range that no interface carries must
    // both give the same result.
    const CIPAddr* hints[] = {nullptr, &unknownHint};
    for (const CIPAddr* hint : hints) {
        LogRecorder log;
        EXPECT_EQ(0u, transport.getTransportMTU(hint));
        EXPECT_TRUE(log.contains("Invalid local address.", 'W'));
    }
    ::close(peer);
}

TEST(SocketTransportMtu, UnconnectedTransportGivesZero)
{
    loopback::ReactorContext reactor{63};
    NullOwner owner;
    long rc = -1;
    CTcpTransport transport(rc, reactor.id, &owner);
    ASSERT_EQ(0, rc);
    LogRecorder log;
    // Without a connection there is no local address at all, so the same warning appears; its
    // level is not checked here.
    EXPECT_EQ(0u, transport.getTransportMTU(nullptr));
    EXPECT_TRUE(log.contains("Invalid local address."));
}
