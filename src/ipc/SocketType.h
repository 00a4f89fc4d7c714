// Kind of socket a socket transport drives.
#pragma once

#include <cstdint>

enum SOCKTYPE : uint32_t {
    SOCKTYPE_TCP = 1,             // stream, TCP
    SOCKTYPE_UDP = 2,             // datagram, UDP
    SOCKTYPE_STREAM_DEFAULT = 99, // stream, system default protocol
    SOCKTYPE_SEQPACKET = 100,     // sequenced packets, default protocol
};
