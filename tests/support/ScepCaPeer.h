// The simulated SCEP CA (tests/peers/scep_ca.py) on a free loopback port for
// one test, logging every request into a temporary folder; always stopped
// by the destructor.
#pragma once

#include <string>
#include <vector>

#include "support/PeerProcess.h"
#include "support/TempFolder.h"

class ScepCaPeer {
public:
    // Starts the CA with the given options; port() is 0 when it did not start.
    explicit ScepCaPeer(const std::vector<std::string>& options = {});
    ScepCaPeer(const ScepCaPeer&) = delete;
    ScepCaPeer& operator=(const ScepCaPeer&) = delete;

    int port() const { return m_process.port(); }
    // SHA-1 fingerprint of the CA certificate, upper-case hexadecimal.
    const std::string& fingerprint() const { return m_fingerprint; }
    // The enrolment URL on the CA.
    std::string url() const;
    // One JSON line per request the CA received.
    std::vector<std::string> log() const;

private:
    TempFolder m_folder;  // outlives the process, which writes the log into it
    PeerProcess m_process;
    std::string m_fingerprint;
};
