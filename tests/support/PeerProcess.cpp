/*
 * Runs test peers as child processes. start forks a child whose standard output and input are
 * joined to pipes, then reads its first line through readLine, which keeps partial reads in
 * m_buffer so later calls see the rest. writeLine feeds the child's input. stop, also run by the
 * destructor, sends SIGTERM, escalates to SIGKILL after five seconds, closes both pipe ends and
 * clears the buffer, so an instance holds one child at a time. runToEnd is separate: it runs a
 * program without pipes and waits for its exit status.
 */
#include "support/PeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace {

// Builds the null-terminated char* array execv needs; the pointers refer into argv's strings, so
// argv must outlive the result.
std::vector<char*> argvOf(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    return args;
}

// Waits for the child within the limit; false when it is still running.
bool reap(pid_t pid, int& status, std::chrono::milliseconds limit)
{
    // Polls with WNOHANG every 20 ms instead of blocking, so the caller can escalate once the
    // limit passes.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

PeerProcess::~PeerProcess()
{
    stop();
}

bool PeerProcess::start(const std::vector<std::string>& argv, std::chrono::milliseconds limit)
{
    int out[2];
    int in[2];
    // O_CLOEXEC keeps these pipe ends out of other programs this process starts. The copies dup2
    // makes in the child lack the flag, so its standard input and output survive execv.
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    // Built before fork, so the child only calls dup2, execv and _exit.
    std::vector<char*> args = argvOf(argv);
    m_pid = fork();
    if (m_pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(in[0], STDIN_FILENO);
        execv(args[0], args.data());
        // Reached only when execv failed; _exit with 127 ends the child copy without running the
        // parent's exit handlers or flushing its buffers.
        _exit(127);
    }
    // The parent closes the child's ends. While out[1] stayed open here, reads would never see end
    // of file after the child exits.
    close(out[1]);
    close(in[0]);
    m_out = out[0];
    m_in = in[1];
    if (m_pid < 0)
        return false;
    // A first line of "PORT 43127" gives m_port 43127. Any other line leaves it 0, so start
    // returns false, and the child is left running for stop.
    const std::string line = readLine(limit);
    if (line.compare(0, 5, "PORT ") == 0)
        m_port = std::atoi(line.c_str() + 5);
    return m_port != 0;
}

std::string PeerProcess::readLine(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    size_t end = m_buffer.find('\n');
    // Loops until a whole line is buffered, the pipe is closed or the deadline passes; each poll
    // waits at most 200 ms, so the deadline is checked regularly.
    while (end == std::string::npos && m_out >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p = {m_out, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        char chunk[256];
        const ssize_t n = read(m_out, chunk, sizeof chunk);
        // End of file or a read error ends the wait; buffered text without a newline stays in
        // m_buffer and is not returned.
        if (n <= 0)
            break;
        m_buffer.append(chunk, static_cast<size_t>(n));
        end = m_buffer.find('\n');
    }
    if (end == std::string::npos)
        return std::string();
    std::string line = m_buffer.substr(0, end);
    // Removes the line and its newline, keeping any following bytes for the next call.
    m_buffer.erase(0, end + 1);
    // Drops a trailing carriage return, so "PORT 5\r\n" reads as "PORT 5".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

bool PeerProcess::writeLine(const std::string& line)
{
    const std::string text = line + "\n";
    return m_in >= 0 && write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void PeerProcess::stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        // Gives the child 5 s to end after SIGTERM, then kills it and waits without a limit.
        if (!reap(m_pid, status, std::chrono::milliseconds(5000))) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    if (m_out >= 0)
        close(m_out);
    if (m_in >= 0)
        close(m_in);
    // Resets the descriptors so a second call, such as the destructor after an explicit stop,
    // closes nothing again.
    m_out = m_in = -1;
    m_buffer.clear();
}

std::string PeerProcess::python()
{
    // The /usr/local path is returned without checking that it exists.
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "/usr/local/bin/python3";
}

std::string PeerProcess::script(const std::string& name)
{
    // VLM_TEST_PEERS is a preprocessor string naming the folder of the peer scripts.
    return std::string(VLM_TEST_PEERS) + "/" + name;
}

int PeerProcess::runToEnd(const std::vector<std::string>& argv, std::chrono::milliseconds limit)
{
    std::vector<char*> args = argvOf(argv);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(args[0], args.data());
        _exit(127);
    }
    if (pid < 0)
        return -1;
    int status = 0;
    // On timeout the child is killed and reaped, and -1 is returned.
    if (!reap(pid, status, limit)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    // Death by a signal also gives -1; an exit status of 127 can mean execv failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
