// Test helper: the simulated agent service (tests/peers/agent.py) as a child
// process on a free loopback port, with its JSON-lines log. The child is
// always stopped by the destructor (SIGTERM, then SIGKILL after 5 s).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

class AgentPeer {
public:
    AgentPeer(const std::string& logPath, const std::vector<std::string>& options) : m_logPath(logPath)
    {
        int out[2];
        int in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> args = {"/usr/bin/python3", std::string(VLM_TEST_PEERS) + "/agent.py",
                                         "--port", "0", "--log", logPath, "--max-runtime", "120"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            dup2(in[0], 0);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        m_stdout = out[0];
        m_stdin = in[1];
        if (m_pid < 0)
            return;
        // "PORT <n>" once it listens.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline && line.find('\n') == std::string::npos) {
            pollfd p = {m_stdout, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue;
            char buffer[64];
            const ssize_t n = read(m_stdout, buffer, sizeof buffer);
            if (n <= 0)
                break;
            line.append(buffer, static_cast<size_t>(n));
        }
        if (line.compare(0, 5, "PORT ") == 0)
            m_port = static_cast<unsigned short>(std::atoi(line.c_str() + 5));
    }

    ~AgentPeer() { stop(); }
    AgentPeer(const AgentPeer&) = delete;
    AgentPeer& operator=(const AgentPeer&) = delete;

    unsigned short port() const { return m_port; }

    // One control command on the service's standard input.
    void command(const std::string& line)
    {
        const std::string text = line + "\n";
        if (m_stdin >= 0 && write(m_stdin, text.data(), text.size()) < 0)
            ADD_FAILURE() << "command not written: " << line;
    }

    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (waitpid(m_pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    kill(m_pid, SIGKILL);
                    waitpid(m_pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            m_pid = -1;
        }
        if (m_stdout >= 0)
            close(m_stdout);
        if (m_stdin >= 0)
            close(m_stdin);
        m_stdout = m_stdin = -1;
    }

    std::string log() const
    {
        std::ifstream in(m_logPath);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Log lines holding every fragment.
    std::vector<std::string> lines(const std::vector<std::string>& fragments) const
    {
        std::vector<std::string> found;
        std::ifstream in(m_logPath);
        std::string line;
        while (std::getline(in, line)) {
            bool all = true;
            for (const std::string& fragment : fragments)
                all = all && line.find(fragment) != std::string::npos;
            if (all)
                found.push_back(line);
        }
        return found;
    }

    // Messages of that name the service received.
    size_t received(const std::string& name) const
    {
        return lines({"\"dir\": \"in\"", "\"name\": \"" + name + "\""}).size();
    }
    size_t events(const std::string& event) const
    {
        return lines({"\"dir\": \"event\"", "\"event\": \"" + event + "\""}).size();
    }

    // Waits until the condition holds or the time is up.
    static bool waitFor(const std::function<bool()>& condition, int milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    std::string m_logPath;
    pid_t m_pid = -1;
    int m_stdout = -1;
    int m_stdin = -1;
    unsigned short m_port = 0;
};
