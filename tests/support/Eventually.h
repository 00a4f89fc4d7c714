// Polls a condition until it holds or the limit runs out (then tests it a
// last time): for outcomes that arrive on another thread or process.
#pragma once

#include <chrono>
#include <functional>

// True once test() held; interval is the pause between two tries.
bool eventually(const std::function<bool()>& test,
                std::chrono::milliseconds limit = std::chrono::milliseconds(10000),
                std::chrono::milliseconds interval = std::chrono::milliseconds(20));
