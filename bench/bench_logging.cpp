// links: common
// Cost per call of the logging path into a sink that discards the text (one
// thread, and four threads beside it: the CPU per call should barely grow), and
// the heap allocations per call: 0 on the logging path (per-thread buffers);
// the tiny values of the threaded runs are the benchmark's own thread starts.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "CAppLog.h"
#include "ILogger.h"

namespace {

std::atomic<long> g_allocations{0};

class DiscardingLogger : public ILogger {
public:
    unsigned long Log(Logging::Severity, const char* text, const char*, Logging::MessageID,
                      Logging::DebugImportance) override
    {
        benchmark::DoNotOptimize(text[0]);
        return 0;
    }
};

struct LoggerScope {
    LoggerScope() : log(result, "vlm_bench", new DiscardingLogger) {}
    long result = 0;
    CAppLog log;
};

void reportAllocations(benchmark::State& state, long before)
{
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_LogReturnCode(benchmark::State& state)
{
    LoggerScope scope;
    const long before = g_allocations.load();
    for (auto _ : state) {
        CAppLog::LogReturnCode("BM_LogReturnCode", __FILE__, __LINE__, 'E', "callee", 0xFE370032u, nullptr,
                               "handle %p, retry %d", static_cast<void*>(&scope), 3);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_LogReturnCode)->Threads(1)->Threads(4);

void BM_LogReturnCodeErrno(benchmark::State& state)
{
    LoggerScope scope;
    const long before = g_allocations.load();
    for (auto _ : state) {
        VLM_LOG_RC('E', "open", 2u);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_LogReturnCodeErrno);

void BM_LogDebugMessage(benchmark::State& state)
{
    LoggerScope scope;
    const long before = g_allocations.load();
    for (auto _ : state) {
        VLM_LOG_DEBUG('I', "Connection to %s established after %d ms", "gateway.example", 120);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_LogDebugMessage)->Threads(1)->Threads(4);

}  // namespace

// Counts every allocation made through operator new in this program.
void* operator new(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

// Replacement pairs: memory from the operator new above goes back to free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop
