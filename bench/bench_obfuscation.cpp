// links: common
// Cost of the obfuscation manager on the agent link: creating it (the API
// attaches on every command), generating the key pair when it is first
// needed, and protecting one 1 KiB value both ways.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "CObfuscationMgr.h"

namespace {

const unsigned int kValueSize = 1024;

void BM_CreateManager(benchmark::State& state)
{
    for (auto _ : state) {
        long result = 0;
        CObfuscationMgr mgr(result, false);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_CreateManager);

// Creation plus the first operation that needs the own RSA pair.
void BM_CreateManagerWithKeyPair(benchmark::State& state)
{
    std::vector<unsigned char> der(512);
    for (auto _ : state) {
        long result = 0;
        CObfuscationMgr mgr(result, false);
        unsigned int length = static_cast<unsigned int>(der.size());
        benchmark::DoNotOptimize(mgr.GetPublicKey(der.data(), length));
    }
}
BENCHMARK(BM_CreateManagerWithKeyPair)->Unit(benchmark::kMillisecond);

// A manager with one session key, as after the key exchange.
std::unique_ptr<CObfuscationMgr> keyedManager()
{
    long result = 0;
    std::unique_ptr<CObfuscationMgr> mgr(new CObfuscationMgr(result, false));
    unsigned int ref = 0;
    mgr->GenerateSymmetricKey(ref);
    return mgr;
}

void BM_Encipher1KiB(benchmark::State& state)
{
    std::unique_ptr<CObfuscationMgr> mgr = keyedManager();
    std::vector<unsigned char> plain(kValueSize, 0x5A);
    std::vector<unsigned char> wire(kValueSize + 44);
    for (auto _ : state) {
        ObfuscatedData* record = nullptr;
        mgr->SymmetricEncrypt(plain.data(), kValueSize, record);
        unsigned int length = static_cast<unsigned int>(wire.size());
        CObfuscationMgr::SerializeObfuscatedData(record, length, wire.data());
        CObfuscationMgr::FreeObfuscatedData(record);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kValueSize);
}
BENCHMARK(BM_Encipher1KiB);

void BM_Decipher1KiB(benchmark::State& state)
{
    std::unique_ptr<CObfuscationMgr> mgr = keyedManager();
    std::vector<unsigned char> plain(kValueSize, 0x5A);
    std::vector<unsigned char> wire(kValueSize + 44);
    ObfuscatedData* sealed = nullptr;
    mgr->SymmetricEncrypt(plain.data(), kValueSize, sealed);
    unsigned int wireLength = static_cast<unsigned int>(wire.size());
    CObfuscationMgr::SerializeObfuscatedData(sealed, wireLength, wire.data());
    CObfuscationMgr::FreeObfuscatedData(sealed);

    std::vector<unsigned char> out(kValueSize + 32);
    for (auto _ : state) {
        ObfuscatedData* record = nullptr;
        CObfuscationMgr::DeserializeToObfuscatedData(wire.data(), wireLength, record);
        unsigned int length = static_cast<unsigned int>(out.size());
        benchmark::DoNotOptimize(mgr->SymmetricDecrypt(record, out.data(), length));
        CObfuscationMgr::FreeObfuscatedData(record);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kValueSize);
}
BENCHMARK(BM_Decipher1KiB);

}  // namespace
