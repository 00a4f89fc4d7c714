// The simulated agent service (tests/peers/agent.py) on a free loopback port
// for one test, with control commands on its standard input and, when given
// a log path, its JSON-lines log; stopped by the destructor, also when the
// test fails.
#pragma once

#include <string>
#include <vector>

#include "support/PeerProcess.h"

class AgentPeer {
public:
    // options: further command-line options of the service.
    explicit AgentPeer(const std::vector<std::string>& options = {});
    // The same, logging every message to logPath.
    AgentPeer(const std::string& logPath, const std::vector<std::string>& options);
    AgentPeer(const AgentPeer&) = delete;
    AgentPeer& operator=(const AgentPeer&) = delete;

    // 0 when the service did not start.
    unsigned short port() const { return static_cast<unsigned short>(m_process.port()); }

    // One control command on the service's standard input; a test failure
    // when it cannot be written.
    void command(const std::string& line);
    // Stops the service (the destructor does it too).
    void stop() { m_process.stop(); }

    // The whole log.
    std::string log() const;
    // Log lines holding every fragment.
    std::vector<std::string> lines(const std::vector<std::string>& fragments) const;
    // How many messages of that name the service received.
    size_t received(const std::string& name) const;
    // How many records of that service event ("negotiated", "closed", ...) it logged.
    size_t events(const std::string& event) const;

private:
    std::string m_logPath;
    PeerProcess m_process;
};
