// Test helper: runs the simulated agent service (tests/peers/agent.py) on a
// free loopback port for one test and stops it (by its own process id) when
// destroyed, also when the test fails.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

class AgentPeer {
public:
    // extra: further command-line options of the peer.
    explicit AgentPeer(const std::vector<std::string>& extra = {})
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        const std::string script = std::string(VLM_TEST_PEERS) + "/agent.py";
        std::vector<std::string> args = {"/usr/bin/python3", script, "--port", "0", "--max-runtime", "120"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        FILE* stream = fdopen(out[0], "r");
        if (stream == nullptr) {
            close(out[0]);
            return;
        }
        char line[128];
        unsigned int port = 0;
        if (fgets(line, sizeof(line), stream) != nullptr && sscanf(line, "PORT %u", &port) == 1)
            m_port = static_cast<unsigned short>(port);
        fclose(stream);
    }
    ~AgentPeer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    AgentPeer(const AgentPeer&) = delete;
    AgentPeer& operator=(const AgentPeer&) = delete;

    // 0 when the peer did not start.
    unsigned short port() const { return m_port; }

private:
    pid_t m_pid = -1;
    unsigned short m_port = 0;
};
