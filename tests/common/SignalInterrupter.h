// Interrupts the creating thread's blocking calls with SIGUSR1 (installed
// without SA_RESTART, so the calls fail with EINTR) every period until destroyed.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

class SignalInterrupter {
public:
    explicit SignalInterrupter(std::chrono::milliseconds period, int count) : m_target(pthread_self())
    {
        struct sigaction action{};
        action.sa_handler = &ignore;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &m_previous);
        m_thread = std::thread([this, period, count] {
            for (int i = 0; i < count && !m_done; ++i) {
                std::this_thread::sleep_for(period);
                if (!m_done)
                    pthread_kill(m_target, SIGUSR1);
            }
        });
    }
    ~SignalInterrupter()
    {
        m_done = true;
        m_thread.join();
        sigaction(SIGUSR1, &m_previous, nullptr);
    }

private:
    static void ignore(int) {}

    pthread_t m_target;
    struct sigaction m_previous{};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};
