// Test helper: runs the simulated SCEP CA (tests/peers/scep_ca.py) on a free
// loopback port for one test and always stops it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ScepCaPeer {
public:
    // Starts the CA with the given options; port() is 0 when it did not start.
    explicit ScepCaPeer(const std::vector<std::string>& options = {});
    ~ScepCaPeer();
    ScepCaPeer(const ScepCaPeer&) = delete;
    ScepCaPeer& operator=(const ScepCaPeer&) = delete;

    int port() const { return m_port; }
    // SHA-1 fingerprint of the CA certificate, upper-case hexadecimal.
    const std::string& fingerprint() const { return m_fingerprint; }
    std::string url() const;
    // One JSON line per request the CA received.
    std::vector<std::string> log() const;

private:
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_fingerprint;
    std::string m_folder;
    std::string m_logPath;
};
