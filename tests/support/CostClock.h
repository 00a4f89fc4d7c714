// Wall-clock bounds of the tests that tell linear cost from quadratic cost
// (documents of many names, attributes or errors): the work takes well under
// a second in the ordinary build, and many seconds when the cost grows with
// the square of the input. ThreadSanitizer runs the same code about ten
// times slower, so its build allows that much more.
#pragma once

#include <chrono>

#ifdef __SANITIZE_THREAD__
constexpr double kLinearCostSeconds = 20.0;
#else
constexpr double kLinearCostSeconds = 1.0;
#endif

inline double secondsSince(std::chrono::steady_clock::time_point began)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}
