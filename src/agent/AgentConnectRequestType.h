// What a connection-data request asks of the agent.
#pragma once

#include <cstdint>

enum AgentConnectRequestType : uint32_t {
    AGENT_CONNECT_REQUEST_CONNECT = 0,  // the agent connects with the data
    AGENT_CONNECT_REQUEST_SEND = 1,     // the agent takes the data
};
