/*
 * Starts the simulated SCEP CA as a PeerProcess that logs requests into this object's TempFolder.
 * It reads the CA fingerprint from the line after the port and returns the log as lines. The
 * folder member is declared before the process, so it is made first and removed last.
 */
#include "support/ScepCaPeer.h"

#include <fstream>

ScepCaPeer::ScepCaPeer(const std::vector<std::string>& options)
{
    // With no folder there is nowhere to log, so the CA is not started and port() stays 0.
    if (m_folder.path().empty())
        return;
    // The request log path lies inside the temporary folder, and "--run-seconds" bounds how long
    // the peer runs.
    std::vector<std::string> args = {PeerProcess::python(), PeerProcess::script("scep_ca.py"), "--port", "0",
                                     "--log", m_folder / "requests.jsonl", "--run-seconds", "120"};
    args.insert(args.end(), options.begin(), options.end());
    // "CAFP <fingerprint>" follows the port.
    if (m_process.start(args)) {
        // An empty or different line leaves the fingerprint empty.
        const std::string line = m_process.readLine(std::chrono::milliseconds(20000));
        if (line.compare(0, 5, "CAFP ") == 0)
            m_fingerprint = line.substr(5);
    }
}

std::string ScepCaPeer::url() const
{
    return "http://127.0.0.1:" + std::to_string(port()) + "/cgi-bin/pkiclient.exe";
}

std::vector<std::string> ScepCaPeer::log() const
{
    std::vector<std::string> lines;
    // A missing log file gives an empty vector.
    std::ifstream in(m_folder / "requests.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}
