// Entry point of the command-line program: one command word per run, at most
// one attach, one request and one detach. Every phase runs under a time
// bound, so that no command waits for ever on an agent service that does not
// answer (see the bounds below).
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "CLIClientImpl.h"
#include "SecureString.h"
#include "process_dump.h"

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
// It runs on the process's real-time interval timer, whose expiry signal's
// handler only writes the line and exits: no thread of its own to start,
// wake at every phase and join at the end. Standard output is line-buffered
// (see main), so every whole line printed before is already out then.
class Watchdog {
public:
    Watchdog()
    {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = &Watchdog::expire;
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, &m_previous);
    }
    ~Watchdog()
    {
        stopTimer();
        sigaction(SIGALRM, &m_previous, nullptr);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void arm(uint32_t limitMs, const std::string& message, int status)
    {
        stopTimer();
        // The line goes into the slot not in use, which is then published
        // whole: an expiry that races with this call prints one line or the
        // other, never a mix.
        const int next = 1 - s_current.load();
        Slot& slot = s_slots[next];
        slot.length = std::min(message.size(), sizeof slot.text);
        std::memcpy(slot.text, message.data(), slot.length);
        slot.status = status;
        s_current.store(next);
        itimerval timer;
        std::memset(&timer, 0, sizeof timer);
        timer.it_value.tv_sec = static_cast<time_t>(limitMs / 1000);
        timer.it_value.tv_usec = static_cast<suseconds_t>((limitMs % 1000) * 1000);
        if (limitMs == 0)
            timer.it_value.tv_usec = 1;  // zero would stop the timer
        setitimer(ITIMER_REAL, &timer, nullptr);
    }

private:
    struct Slot {
        char text[256];
        size_t length;
        int status;
    };

    static void stopTimer()
    {
        itimerval off;
        std::memset(&off, 0, sizeof off);
        setitimer(ITIMER_REAL, &off, nullptr);
    }

    // Signal handler: async-signal-safe calls only.
    static void expire(int)
    {
        const Slot& slot = s_slots[s_current.load()];
        ssize_t ignored = write(STDOUT_FILENO, slot.text, slot.length);
        (void)ignored;
        _exit(slot.status);
    }

    static Slot s_slots[2];
    static std::atomic<int> s_current;
    struct sigaction m_previous;
};

Watchdog::Slot Watchdog::s_slots[2] = {{"", 0, 1}, {"", 0, 1}};
std::atomic<int> Watchdog::s_current(0);
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

std::string gaveUp(uint32_t limitMs)
{
    return "No answer from the VPN service within " + std::to_string(limitMs / 1000) + " seconds, giving up.\n";
}

}  // namespace

int main(int argc, char** argv)
{
    process_disable_dump();  // before any secret is read
    if (argc < 2) {
        usage();
        return 0;
    }
    const std::string command = argv[1];
    // Whole lines reach the output as they are printed, also when it is a
    // pipe or a file, so that a run ended by the watchdog loses none.
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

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
            // A word that names no command (or a command with the wrong
            // number of arguments) only prints the usage text.
            const bool runsCommand = (command == "connect" && argc >= 5) || command == "disconnect" ||
                                     command == "stats" || command == "state" ||
                                     (command == "showGroups" && argc == 3);
            watchdog.arm(kAttachLimitMs, kAttachFailed, 1);
            // An agent that cannot be reached leaves the API attached but
            // without a link: a failure for the commands, which need it, not
            // for the usage text. Another program holding the agent's
            // principal role leaves this one a diminished link, which still
            // serves state and statistics.
            if (!client->attach(ClientType_CLI, true, true) || (runsCommand && !client->isAgentConnected())) {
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
