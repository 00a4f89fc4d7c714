// Entry point of the command-line program: one command word per run, at most
// one attach, one request and one detach. Every phase runs under a time
// bound, so that no command waits for ever on an agent service that does not
// answer (see the bounds below).
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CLIClientImpl.h"
#include "SecureString.h"

namespace {

// Time bounds, in milliseconds.
// Attaching (the agent link's first try) and the capability check.
constexpr uint32_t kAttachLimitMs = 10000;
// The wait for the callback that answers each command.
constexpr uint32_t kStateWaitMs = 10000;
constexpr uint32_t kStatsWaitMs = 10000;
constexpr uint32_t kDisconnectWaitMs = 30000;
constexpr uint32_t kShowGroupsWaitMs = 60000;
constexpr uint32_t kConnectWaitMs = 240000;  // beyond the agent's own 180 s for starting a tunnel
// Extra time for a blocking API call made while a command runs.
constexpr uint32_t kCallGraceMs = 10000;
// Detaching (the closing handshake allows 5 s) and dismantling the API.
constexpr uint32_t kDetachLimitMs = 15000;

const char kAttachFailed[] = "Failed to contact vpn service, check log\n";

void usage()
{
    printf("usage: example [connect <host> <username> <pswd>, disconnect, stats, state, hosts, defaultHost, "
           "showGroups <host>]\n");
}

// Ends the process when a phase overruns its bound: a blocking API call that
// never returns cannot be interrupted otherwise. It prints one line and
// leaves with the armed status, without running any further API code.
class Watchdog {
public:
    Watchdog() : m_thread(&Watchdog::run, this) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void arm(uint32_t limitMs, const std::string& message, int status)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        m_message = message;
        m_status = status;
        m_armed = true;
        m_wake.notify_all();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        while (!m_stop) {
            if (!m_armed) {
                m_wake.wait(hold);
                continue;
            }
            if (m_wake.wait_until(hold, m_deadline) == std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= m_deadline && !m_stop) {
                expire();
            }
        }
    }

    [[noreturn]] void expire()
    {
        // The main thread may be stuck inside printf; flush only when stdout is free.
        if (ftrylockfile(stdout) == 0) {
            fflush_unlocked(stdout);
            funlockfile(stdout);
        }
        ssize_t ignored = write(STDOUT_FILENO, m_message.data(), m_message.size());
        (void)ignored;
        _exit(m_status);
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_armed = false;
    std::chrono::steady_clock::time_point m_deadline;
    std::string m_message;
    int m_status = 1;
    std::thread m_thread;
};

std::string gaveUp(uint32_t limitMs)
{
    return "No answer from the VPN service within " + std::to_string(limitMs / 1000) + " seconds, giving up.\n";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        usage();
        return 0;
    }
    const std::string command = argv[1];

    // The password is moved into wiped storage at once and its argument
    // overwritten, so that it does not stay readable in the process's
    // arguments (ps, /proc/<pid>/cmdline).
    SecureString<std::string> password;
    if (command == "connect" && argc >= 5) {
        password = SecureString<std::string>::GetAndClear(argv[4]);
    }

    Watchdog watchdog;
    int status = 0;
    {
        std::unique_ptr<CLIClientImpl> client(new CLIClientImpl());
        bool wait = true;

        if (command == "hosts") {
            client->printHostList();
        } else if (command == "defaultHost") {
            client->printDefaultHost();
        } else {
            watchdog.arm(kAttachLimitMs, kAttachFailed, 1);
            // The program asks for the full capability; an agent that cannot
            // be reached leaves the API attached but without it.
            if (!client->attach(ClientType_CLI, true, true) || !client->hasFullCapabilities()) {
                printf("%s", kAttachFailed);
                fflush(stdout);
                watchdog.arm(kDetachLimitMs, "", 1);
                client->detach();
                client.reset();
                return 1;
            }

            uint32_t waitLimit = 0;
            if (command == "connect" && argc >= 5) {
                waitLimit = kConnectWaitMs;
                watchdog.arm(waitLimit + kCallGraceMs, gaveUp(waitLimit), 1);
                client->connect(argv[2], argv[3], password, argc == 6 ? argv[5] : "");
                password = SecureString<std::string>();
            } else if (command == "disconnect") {
                waitLimit = kDisconnectWaitMs;
                watchdog.arm(waitLimit + kCallGraceMs, gaveUp(waitLimit), 1);
                client->disconnect();
            } else if (command == "stats") {
                waitLimit = kStatsWaitMs;
                watchdog.arm(waitLimit + kCallGraceMs, gaveUp(waitLimit), 1);
                client->getStats();
            } else if (command == "state") {
                waitLimit = kStateWaitMs;
                watchdog.arm(waitLimit + kCallGraceMs, gaveUp(waitLimit), 1);
                client->SetRequestType(CLIClientImpl::REQUEST_STATE);
                printf("%s\n", client->isConnected(false) ? "Tunnel up" : "Tunnel down");
            } else if (command == "showGroups" && argc == 3) {
                waitLimit = kShowGroupsWaitMs;
                watchdog.arm(waitLimit + kCallGraceMs, gaveUp(waitLimit), 1);
                client->showGroups(argv[2]);
            } else {
                wait = false;
                usage();
            }

            if (wait && !client->ProcessEvents(waitLimit)) {
                status = 1;
            }
            fflush(stdout);
            watchdog.arm(kDetachLimitMs,
                         "Detaching from the VPN service took longer than " +
                             std::to_string(kDetachLimitMs / 1000) + " seconds, exiting.\n",
                         1);
            client->detach();
        }
        watchdog.arm(kDetachLimitMs,
                     "Shutting down the VPN API took longer than " + std::to_string(kDetachLimitMs / 1000) +
                         " seconds, exiting.\n",
                     status == 0 ? 1 : status);
        client.reset();
    }
    fflush(stdout);
    return status;
}
