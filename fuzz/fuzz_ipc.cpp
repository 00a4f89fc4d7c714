// links: vlmclient
// max-len: 60000
// Feeds arbitrary bytes, as a peer would send them, to the read side of an
// IPC transport: header checks, body reads, negotiation messages, responses
// and the closing notice. The peer end is then closed; the transport must
// report the end exactly once and stay silent afterwards.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "CAcceptedSocketInfo.h"
#include "CExecutionContext.h"
#include "CIpcMessage.h"
#include "CIpcTransport.h"
#include "IIpcTransportDepotCB.h"

namespace {

const CExecutionContext::INSTANCE_ID kContextId = 90;

class Owner : public IIpcTransportDepotCB {
public:
    void OnIpcMessageReceived(long rc, CIpcMessage* message, void*) override
    {
        if (rc != 0) {
            ++failures;
            return;
        }
        // Touch every byte the transport claims is there.
        unsigned length = static_cast<unsigned>(message->getHeaderLength()) + message->getBodyLength();
        if (length > message->getBufferSize())
            __builtin_trap();
        const unsigned char* bytes = message->getBytes();
        for (unsigned i = 0; i < length; ++i)
            sum += bytes[i];
    }
    void OnNegotiateMessageTypesRequest(CIpcMessage&, void*) override {}
    unsigned failures = 0;
    unsigned sum = 0;
};

CExecutionContext* context()
{
    static CExecutionContext* instance = [] {
        CExecutionContext* created = nullptr;
        CExecutionContext::CreateMultitonInstance(created, kContextId);
        return created;
    }();
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 60000 || context() == nullptr)
        return 0;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    if (size != 0 && ::send(pair[1], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
        ::close(pair[0]);
        ::close(pair[1]);
        return 0;
    }
    ::close(pair[1]);

    sockaddr_storage peer{};
    peer.ss_family = AF_UNIX;
    CAcceptedSocketInfo accepted(kContextId);
    accepted.setSocketInfo(pair[0], SOCKTYPE_TCP, peer, 0);
    Owner owner;
    long rc = 0;
    {
        CIpcTransport transport(rc, accepted, &owner, nullptr);
        if (rc != 0 || transport.initiateIpcReads() != 0) {
            if (rc != 0)
                ::close(pair[0]);
            return 0;
        }
        // Every input ends in a failure report (the peer has closed).
        for (int turn = 0; turn < 10000 && owner.failures == 0; ++turn)
            context()->WaitOnTimersAndEvents(100, false);
        if (owner.failures != 1)
            __builtin_trap();
        for (int turn = 0; turn < 3; ++turn)
            context()->WaitOnTimersAndEvents(0, false);
        if (owner.failures != 1)
            __builtin_trap();
    }
    return 0;
}
