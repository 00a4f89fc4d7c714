/*
 * Calls test() on the calling thread with a sleep between tries until the deadline. A final try
 * after the deadline means even a zero limit tests once.
 */
#include "support/Eventually.h"

#include <thread>

bool eventually(const std::function<bool()>& test, std::chrono::milliseconds limit, std::chrono::milliseconds interval)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (test())
            return true;
        std::this_thread::sleep_for(interval);
    }
    return test();
}
