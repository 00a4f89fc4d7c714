// Test helpers for the socket and IPC transports: an execution context
// pumped on the test's own thread (so every callback runs on it), and raw
// loopback sockets for the far end.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "CExecutionContext.h"

namespace loopback {

// Owns execution context `id` for the test's lifetime.
struct ReactorContext {
    explicit ReactorContext(CExecutionContext::INSTANCE_ID contextId) : id(contextId)
    {
        EXPECT_EQ(0u, CExecutionContext::CreateMultitonInstance(context, id));
    }
    ~ReactorContext()
    {
        if (context != nullptr)
            context->releaseInstance();
    }
    // Runs reactor turns until done() holds or limitMs passes; done()'s value.
    bool pumpUntil(const std::function<bool()>& done, int limitMs = 3000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            context->WaitOnTimersAndEvents(20, false);
        }
        return true;
    }
    // A few turns, for things that must NOT happen.
    void pumpFor(int ms)
    {
        pumpUntil([] { return false; }, ms);
    }
    CExecutionContext::INSTANCE_ID id;
    CExecutionContext* context = nullptr;
};

// A listening socket on 127.0.0.1 with an ephemeral port.
struct Listener {
    Listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        EXPECT_EQ(0, ::listen(fd, 4));
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~Listener()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Accepts one connection (waiting at most 3 s); -1 on failure.
    int acceptOne(sockaddr_storage* peer = nullptr)
    {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 3000) != 1)
            return -1;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int accepted = ::accept4(fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (peer != nullptr)
            *peer = address;
        return accepted;
    }
    int fd = -1;
    unsigned short port = 0;
};

// A port on 127.0.0.1 with nothing listening: bound, then closed.
inline unsigned short closedPort()
{
    Listener probe;
    unsigned short port = probe.port;
    return port;
}

// Reads exactly n bytes from a blocking descriptor within 3 s; false otherwise.
inline bool readExactly(int fd, unsigned char* out, size_t n)
{
    size_t done = 0;
    while (done < n) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 3000) != 1)
            return false;
        ssize_t got = ::read(fd, out + done, n - done);
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

inline bool writeAll(int fd, const void* data, size_t n)
{
    return ::send(fd, data, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

}  // namespace loopback
