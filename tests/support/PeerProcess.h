// A simulated peer (tests/peers/*.py) as a child process for one test: its
// standard output and input on pipes, ready once its first line is
// "PORT <n>"; stopped by stop() or the destructor (SIGTERM, then SIGKILL
// after 5 s), also when the test fails.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts argv (argv[0] a path); true once the child printed "PORT <n>"
    // within the limit. A child that did not is still stopped at the end.
    bool start(const std::vector<std::string>& argv,
               std::chrono::milliseconds limit = std::chrono::milliseconds(20000));
    // The next line the child printed (without its line end) within the
    // limit; "" when none came.
    std::string readLine(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
    // Writes the line and a line end to the child's standard input; false
    // when not all of it could be written.
    bool writeLine(const std::string& line);
    // Stops the child and closes the pipes; nothing when it does not run.
    void stop();

    // The port the child printed, 0 before it did.
    int port() const { return m_port; }

    // The Python 3 interpreter that runs the peers.
    static std::string python();
    // The path of a peer script in tests/peers.
    static std::string script(const std::string& name);
    // Runs a program to its end, within the limit (then it is killed); its
    // exit status, -1 when it did not exit by itself.
    static int runToEnd(const std::vector<std::string>& argv,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(120000));

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    int m_port = 0;
    std::string m_buffer;
};
